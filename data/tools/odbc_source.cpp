/*
 * Runs one SQL statement over an ODBC connection and hands its rows on as a data set. Connect asks
 * for the login and opens the connection, SetStatement stores the text and Open runs it;
 * SetStatement closes a running query first, so Open must be called again after it. Exceptions
 * from connecting, opening and listing end here and become a message with a false result or an
 * empty list.
 */
#include "data/tools/odbc_source.h"

#include <exception>
#include <utility>

namespace cvd::tools {

TOdbcExternalSource::TOdbcExternalSource(TAsk ask, TShowError showError)
    : ask_(std::move(ask)), showError_(std::move(showError)) {
  query_.SetConnection(&connection_);
}

TOdbcExternalSource::~TOdbcExternalSource() { Disconnect(); }

bool TOdbcExternalSource::Connect() {
  Disconnect();
  TOdbcLogin login;
  login.DataSourceName = dataSourceName_;
  // A cancelled login ends without a message, and the earlier connection is already closed by
  // then.
  if (!ask_ || !ask_(login)) return false;
  // The password is wiped once the driver has had it, whatever the outcome.
  struct TWipe {
    std::string& Text;
    ~TWipe() {
      volatile char* p = Text.data();
      for (size_t i = 0; i < Text.size(); ++i) p[i] = 0;
    }
  } wipe{login.Password};
  try {
    connection_.Open(login.DataSourceName, login.UserName, login.Password);
  } catch (const std::exception& e) {
    if (showError_) showError_(e.what());
    return false;
  }
  dataSourceName_ = login.DataSourceName;
  return true;
}

void TOdbcExternalSource::Disconnect() {
  Close();
  connection_.Close();
}

void TOdbcExternalSource::SetStatement(const std::string& sql) {
  Close();
  query_.SetSQL(sql);
}

bool TOdbcExternalSource::Open() {
  if (query_.Active()) return true;
  // A missing connection or an empty statement answers false without a message.
  if (!connection_.Connected() || query_.SQL().empty()) return false;
  try {
    query_.Open();
  } catch (const std::exception& e) {
    if (query_.Active()) query_.Close();
    if (showError_) showError_(e.what());
    return false;
  }
  return true;
}

void TOdbcExternalSource::Close() {
  if (query_.Active()) query_.Close();
}

void TOdbcExternalSource::TableNames(std::vector<std::string>& list, bool systemTables) {
  try {
    list = connection_.TableNames(systemTables);
  } catch (const std::exception& e) {
    list.clear();
    if (showError_) showError_(e.what());
  }
}

void TOdbcExternalSource::FieldNames(const std::string& table, std::vector<std::string>& list) {
  try {
    list = connection_.FieldNames(table);
  } catch (const std::exception& e) {
    list.clear();
    if (showError_) showError_(e.what());
  }
}

}  // namespace cvd::tools

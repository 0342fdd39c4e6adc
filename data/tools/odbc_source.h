// The import/export wizard's source over another database: an ODBC data
// source and one statement on it, read through an ODBC query.
//
// The connection's name, user and password are asked for by whoever holds
// the source (a window asks the user, a test names its data source); the
// source never keeps the password after the connection is made. A refused
// connection or statement is shown through the same caller's message and
// leaves the source closed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "data/tools/batch_move_wizard.h"
#include "platform/odbc/odbc_query.h"

namespace cvd::tools {

struct TOdbcLogin {
  std::string DataSourceName;
  std::string UserName;
  std::string Password;
};

class TOdbcExternalSource : public IExternalSource {
 public:
  // Ask fills the login and answers false when the user cancels;
  // ShowError shows a refused connection or statement.
  using TAsk = std::function<bool(TOdbcLogin&)>;
  using TShowError = std::function<void(const std::string&)>;
  TOdbcExternalSource(TAsk ask, TShowError showError);
  ~TOdbcExternalSource() override;

  bool Connected() const override { return connection_.Connected(); }
  bool Connect() override;
  void Disconnect() override;
  void SetStatement(const std::string& sql) override;
  bool Open() override;
  void Close() override;
  bool Active() const override { return query_.Active(); }
  db::TDataSet& DataSet() override { return query_; }
  // A refused listing is shown and lists nothing.
  void TableNames(std::vector<std::string>& list, bool systemTables) override;
  void FieldNames(const std::string& table, std::vector<std::string>& list) override;
  // The data source last connected to.
  const std::string& DataSourceName() const { return dataSourceName_; }

 private:
  TAsk ask_;
  TShowError showError_;
  odbc::TOdbcConnection connection_;
  odbc::TOdbcQuery query_;
  std::string dataSourceName_;
};

}  // namespace cvd::tools

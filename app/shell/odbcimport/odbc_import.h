// TLmxODBCImport: the rows of an SQL query on an ODBC data source appended
// to an engine table.
//
// It owns a connection, a query on it and a batch move that imports from
// the query into the destination table: append mode, columns matched by
// their position, auto-increment values taken from the source rather than
// numbered anew. The caller uses it in this order: SetDestination (an open
// table), Connect, SetSQL, Execute. Nothing is caught here: an unknown
// data source, a refused login, an SQL error of the data source or an
// engine error during the move raises EDatabaseError out of the call, and
// the table keeps the rows appended before the error.
#pragma once

#include <string>

#include "data/components/batch_move.h"
#include "data/components/table.h"
#include "platform/db/component.h"
#include "platform/odbc/odbc_query.h"

namespace cvd::shell {

class TLmxODBCImport : public db::TComponent {
 public:
  explicit TLmxODBCImport(db::TComponent* owner = nullptr);
  ~TLmxODBCImport() override;

  // The table that receives the rows; the caller opens it.
  void SetDestination(data::TCvdTable* table);
  // Closes the connection, then opens the data source named
  // DataSourceName with UserName and Password as the connect call's own
  // arguments (empty: none); the user is never asked for them.
  void Connect(const std::string& dataSourceName, const std::string& userName, const std::string& password);
  // Closes the query, makes Text its SQL text and opens it.
  void SetSQL(const std::string& text);
  // Appends every row of the open query to the destination.
  void Execute();

  odbc::TOdbcConnection& Connection() const { return *connection_; }
  odbc::TOdbcQuery& Query() const { return *query_; }
  data::TCvdBatchMove& BatchMove() const { return *batchMove_; }

 private:
  odbc::TOdbcConnection* connection_;
  odbc::TOdbcQuery* query_;
  data::TCvdBatchMove* batchMove_;
};

}  // namespace cvd::shell

// The ODBC import.
#include "app/shell/odbcimport/odbc_import.h"

#include <memory>

namespace cvd::shell {

TLmxODBCImport::TLmxODBCImport(db::TComponent* owner) : db::TComponent(owner) {
  // Own takes each component over and the members are plain pointers to them, so nothing here
  // deletes them by hand.
  connection_ = &Own(std::make_unique<odbc::TOdbcConnection>(this));
  query_ = &Own(std::make_unique<odbc::TOdbcQuery>(this));
  query_->SetConnection(connection_);
  batchMove_ = &Own(std::make_unique<data::TCvdBatchMove>(this));
  batchMove_->Direction = data::TBatchMoveDirection::bmdImport;
  batchMove_->RecalcAutoInc = false;
  batchMove_->Mode = data::TCvdBatchMode::tbmAppend;
  // The rows appended before a failure stay: scripts count on it.
  batchMove_->AllOrNothing = false;
  // The query is the source side of the move; the destination is set separately by SetDestination,
  // before Execute.
  batchMove_->SetDataSet(query_);
}

TLmxODBCImport::~TLmxODBCImport() { MarkDestroying(); }

void TLmxODBCImport::SetDestination(data::TCvdTable* table) { batchMove_->SetCvdDataSet(table); }

void TLmxODBCImport::Connect(const std::string& dataSourceName, const std::string& userName,
                             const std::string& password) {
  // The query runs on the connection, so it is closed first. This also lets Connect be called
  // again on the same object.
  query_->Close();
  connection_->Close();
  connection_->Open(dataSourceName, userName, password);
}

void TLmxODBCImport::SetSQL(const std::string& text) {
  // An open query still stands for the old text, so it is closed before the text changes. Open
  // runs the new statement, and an SQL error therefore surfaces here rather than in Execute.
  query_->Close();
  query_->SetSQL(text);
  query_->Open();
}

void TLmxODBCImport::Execute() { batchMove_->Execute(); }

}  // namespace cvd::shell

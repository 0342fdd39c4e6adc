/*
 * Builds an SQL text from picked names and runs such a text as a data set. The model gets its
 * tables and columns through two lookup functions; picking a table reloads the column list, and a
 * picked name is quoted before InsertText puts it at the caret. The query class parses, prepares
 * and executes its text when the cursor is created, then opens a cursor on the result table;
 * statement and session are held until the close.
 */
#include "data/tools/sql_editor.h"

#include <algorithm>

#include "data/components/database.h"
#include "data/components/table.h"
#include "engine/session/api/api_frame.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/database/sql_session.h"
#include "engine/sql/exec/statement.h"
#include "platform/db/db_errors.h"

namespace cvd::tools {

bool DefaultNeedsQuote(const std::string& name) {
  if (name.empty()) return true;
  return !std::all_of(name.begin(), name.end(),
                      [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_'; });
}

std::string TSqlQuoting::Quote(const std::string& name) const {
  // The star from the field list stands for all columns; inside quotes it would become a column
  // name.
  if (name == "*" || QuoteChar.empty() || QuoteChar == " ") return name;
  const bool needs = NeedsQuote ? NeedsQuote(name) : DefaultNeedsQuote(name);
  return needs ? QuoteChar + name + QuoteChar : name;
}

void InsertText(TMemoText& memo, std::string text, bool addComma) {
  // The caret may lie past the end once the text has become shorter, and insert would throw
  // std::out_of_range there.
  memo.Caret = std::min(memo.Caret, memo.Text.size());
  if (memo.Caret > 0 && !text.empty() && text[0] != ' ') {
    const char before = memo.Text[memo.Caret - 1];
    // Behind "SELECT Name", City goes in as ", City" with addComma and as " City" without; behind
    // "Name," only a blank is added.
    if (before != ' ' && before != '(') text = (addComma && before != ',' ? ", " : " ") + text;
  }
  memo.Text.insert(memo.Caret, text);
  memo.Caret += text.size();
}

// ----------------------------------------------------------------------------
// TSQLEditModel

TSQLEditModel::TSQLEditModel(std::string startTable, TSqlQuoting quoting, TFieldNamesLookup getFieldNames,
                             TTableNamesLookup getTableNames)
    : startTable_(std::move(startTable)),
      quoting_(std::move(quoting)),
      getFieldNames_(std::move(getFieldNames)),
      getTableNames_(std::move(getTableNames)) {}

void TSQLEditModel::FillTables() {
  tables_.clear();
  fields_.clear();
  selectedTable_ = -1;
  if (!getTableNames_) return;
  getTableNames_(tables_, false);
  // Sorted as the list sorts, without regard to case.
  std::sort(tables_.begin(), tables_.end(), [](const std::string& a, const std::string& b) {
    // Only a to z are folded. The unsigned comparison puts bytes above 127 behind the ASCII
    // letters instead of before them.
    auto up = [](char c) { return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c); };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return up(x) < up(y); });
  });
  if (!startTable_.empty()) {
    for (size_t i = 0; i < tables_.size(); ++i)
      if (db::SameText(tables_[i], startTable_)) {
        SelectTable(static_cast<int>(i));
        return;
      }
  }
  if (!tables_.empty()) SelectTable(0);
}

void TSQLEditModel::SelectTable(int index) {
  selectedTable_ = index >= 0 && index < static_cast<int>(tables_.size()) ? index : -1;
  fields_.clear();
  if (selectedTable_ < 0 || !getFieldNames_) return;
  getFieldNames_(tables_[static_cast<size_t>(selectedTable_)], fields_);
  if (!fields_.empty()) fields_.insert(fields_.begin(), "*");
}

void TSQLEditModel::InsertTable(TMemoText& memo) const {
  if (selectedTable_ < 0) return;
  const bool wasEmpty = memo.Text.empty();
  InsertText(memo, quoting_.Quote(tables_[static_cast<size_t>(selectedTable_)]), false);
  if (wasEmpty) memo.Caret = 0;
}

void TSQLEditModel::InsertFields(TMemoText& memo, const std::vector<int>& selected) const {
  if (memo.Text.empty()) memo.Caret = memo.Text.size();
  // Sorting a copy gives list order whatever the order of selection; InsertText moves the caret
  // behind each name, so the next one follows it.
  std::vector<int> order = selected;
  std::sort(order.begin(), order.end());
  for (int i : order)
    if (i >= 0 && i < static_cast<int>(fields_.size())) InsertText(memo, quoting_.Quote(fields_[static_cast<size_t>(i)]), false);
}

TTableNamesLookup DatabaseTableNames(data::TCvdDatabase& database) {
  // The lambda holds a reference, so the database must outlive the lookup.
  return [&database](std::vector<std::string>& list, bool systemTables) { database.GetTableNames(list, systemTables); };
}

TFieldNamesLookup DatabaseFieldNames(data::TCvdDatabase& database) {
  return [&database](const std::string& tableName, std::vector<std::string>& list) {
    data::TCvdTable table;
    table.SetDatabaseName(database.DatabaseName());
    table.SetTableName(tableName);
    table.Open();
    // Names are appended, so the caller passes an empty list, as SelectTable does.
    for (int i = 0; i < table.FieldDefsCvd().Count(); ++i) list.push_back(table.FieldDefsCvd().Items(i).Name());
    table.Close();
  };
}

// ----------------------------------------------------------------------------
// TCvdSqlQuery

TCvdSqlQuery::TCvdSqlQuery(db::TComponent* owner) : data::TCvdDataSet(owner) {}

TCvdSqlQuery::~TCvdSqlQuery() {
  MarkDestroying();
  // Closing here still reaches this class's InternalClose; from the base destructor the virtual
  // call would no longer get to it.
  if (Active()) Close();
}

void TCvdSqlQuery::SetSql(const std::u16string& sql) {
  CheckInactive();
  sql_ = sql;
}

void TCvdSqlQuery::CreateCursor() {
  data::TCvdDatabase& database = GetDatabase();
  api::TSessionRoute route = api::RouteOpenSession(database.SessionHandle);
  if (route.Route != api::TRoute::Local || route.Local == nullptr)
    db::DatabaseError("SQL-Anweisungen laufen nur auf lokalen Datenbanken", this);
  session_ = std::make_unique<TCvdDatabaseSqlSession>(*route.Local);
  statement_ = std::make_unique<TCvdStatement>(*session_);
  std::int32_t r = statement_->Parse(sql_);
  // Each step runs only if the one before it succeeded, so r holds the first error code.
  if (r >= 0) r = statement_->Prepare();
  if (r >= 0) r = statement_->Execute();
  if (r < 0) data::RaiseCorvoDBError(database.SessionHandle, "SQL", r);
  const std::uint16_t result = statement_->ResultHandle();
  if (result == 0) db::DatabaseError("Die Anweisung liefert keine Ergebnismenge", this);
  // Each session has a block of 256 table handles: session 2 with result 5 gives 261, session 1
  // with result 5 gives 5.
  const std::int32_t table = (database.SessionHandle - 1) * 256 + result;
  const std::int16_t cursor = CvdEng::OpenCursor(table, "SQL_Result");
  if (cursor < 1) data::RaiseCorvoDBError(database.SessionHandle, "SQL", cursor);
  CursorHandle = cursor;
}

void TCvdSqlQuery::InternalClose() {
  // The cursor on the result table goes first, then the statement is unprepared; it was built on
  // the session and has to be destroyed before it.
  data::TCvdDataSet::InternalClose();
  if (statement_ != nullptr) (void)statement_->Unprepare();
  statement_.reset();
  session_.reset();
}

}  // namespace cvd::tools

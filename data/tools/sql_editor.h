// The SQL statement editor without its window: names quoted where the
// source needs it, names inserted at the caret with the blank and comma
// rule, the table and field lists, and the data set that runs a statement
// on an engine database and shows its result rows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/components/dataset.h"

namespace cvd {
class TCvdStatement;
class TCvdSqlSession;
}

namespace cvd::tools {

// A name needs quotes unless every character is a digit, a letter A to Z
// or "_"; an empty name needs them.
bool DefaultNeedsQuote(const std::string& name);

struct TSqlQuoting {
  // Empty or " ": nothing is quoted.
  std::string QuoteChar;
  // Null: DefaultNeedsQuote.
  std::function<bool(const std::string&)> NeedsQuote;
  std::string Quote(const std::string& name) const;
};

// The memo's text and its caret (a position in Text).
struct TMemoText {
  std::string Text;
  size_t Caret = 0;
};
// Text at the caret, after ", " (AddComma) or " " when the character
// before the caret is neither a blank nor "(" and Text starts with none;
// the caret moves behind it.
void InsertText(TMemoText& memo, std::string text, bool addComma);

using TTableNamesLookup = std::function<void(std::vector<std::string>& list, bool systemTables)>;
using TFieldNamesLookup = std::function<void(const std::string& tableName, std::vector<std::string>& list)>;

class TSQLEditModel {
 public:
  TSQLEditModel(std::string startTable, TSqlQuoting quoting, TFieldNamesLookup getFieldNames,
                TTableNamesLookup getTableNames);
  // The table list (sorted, no system tables), the start table or the first
  // one selected and its fields listed.
  void FillTables();
  const std::vector<std::string>& Tables() const { return tables_; }
  int SelectedTable() const { return selectedTable_; }
  void SelectTable(int index);
  // "*" first when the table has fields.
  const std::vector<std::string>& Fields() const { return fields_; }
  // The double clicks: the selected table; the selected fields in list order.
  void InsertTable(TMemoText& memo) const;
  void InsertFields(TMemoText& memo, const std::vector<int>& selected) const;

 private:
  std::string startTable_;
  TSqlQuoting quoting_;
  TFieldNamesLookup getFieldNames_;
  TTableNamesLookup getTableNames_;
  std::vector<std::string> tables_, fields_;
  int selectedTable_ = -1;
};

// The lookups over an engine database: its tables and a table's columns.
TTableNamesLookup DatabaseTableNames(data::TCvdDatabase& database);
TFieldNamesLookup DatabaseFieldNames(data::TCvdDatabase& database);

// A data set over the result of an SQL text run on its database (a local
// one): the rows of the last query of the text.
class TCvdSqlQuery : public data::TCvdDataSet {
 public:
  explicit TCvdSqlQuery(db::TComponent* owner = nullptr);
  ~TCvdSqlQuery() override;
  // REQUIRES: the data set is closed.
  void SetSql(const std::u16string& sql);
  const std::u16string& Sql() const { return sql_; }

 protected:
  void CreateCursor() override;
  void InternalClose() override;

 private:
  std::u16string sql_;
  std::unique_ptr<TCvdSqlSession> session_;
  std::unique_ptr<TCvdStatement> statement_;
};

}  // namespace cvd::tools

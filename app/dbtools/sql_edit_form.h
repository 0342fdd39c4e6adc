// The SQL statement editor's window over its model (data/tools): the table
// and field lists, the statement memo where double clicks insert names, and,
// with a database, the statement run and its rows shown in a grid.
#pragma once

#include <QtWidgets/QDialog>

#include <memory>
#include <string>

#include "data/tools/sql_editor.h"
#include "platform/ui/core/prompt_service.h"

class QListWidget;
class QPlainTextEdit;
class QTableView;

namespace cvd::db {
class TDataSource;
}
namespace cvd::ui {
class TDataSetTableModel;
}

namespace cvd::dbtools {

class TSQLEditForm : public QDialog {
 public:
  TSQLEditForm(tools::TSQLEditModel& model, ui::IPromptService& prompts, QWidget* parent = nullptr);
  ~TSQLEditForm() override;
  void SetSql(const std::string& sql);
  std::string Sql() const;
  // With a database the statement can be run and its rows are shown.
  void SetDatabase(data::TCvdDatabase* database);
  void RunStatement();
  tools::TCvdSqlQuery* Query() const { return query_.get(); }

  void TableDoubleClicked();
  void FieldsDoubleClicked();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FillFields();
  tools::TMemoText Memo() const;
  void SetMemo(const tools::TMemoText& memo);

  tools::TSQLEditModel& model_;
  ui::IPromptService& prompts_;
  QListWidget *tables_, *fields_;
  QPlainTextEdit* memo_;
  QTableView* grid_;
  QWidget* runButton_;
  data::TCvdDatabase* database_ = nullptr;
  std::unique_ptr<tools::TCvdSqlQuery> query_;
  std::unique_ptr<db::TDataSource> source_;
  ui::TDataSetTableModel* gridModel_;
};

// The dialog run modally: True with OK, SQL then the memo's text.
bool EditSQL(std::string& sql, const std::string& startTable, const std::string& quoteChar,
             std::function<bool(const std::string&)> needsQuote, tools::TFieldNamesLookup getFieldNames,
             tools::TTableNamesLookup getTableNames, ui::IPromptService& prompts);

}  // namespace cvd::dbtools

/*
 * Lets the user put together an SQL statement in a text box with the help of a table list and a
 * field list, and run it when a database is set. The model owns the names and the rules for
 * inserting them: a double click hands it the text with the caret, and the result is written back
 * to the box. The row chosen in the table list decides which fields are shown. Running sends the
 * text through one query, reused between runs, into a grid. EditSQL wraps the form as a modal call
 * that returns the text on OK.
 */
#include "app/dbtools/sql_edit_form.h"

#include <QtGui/QFontMetrics>
#include <algorithm>
#include <QtGui/QTextCursor>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>

#include "app/dbtools/tool_text.h"
#include "platform/db/data_link.h"
#include "platform/ui/core/application.h"
#include "platform/ui/dbaware/dataset_table_model.h"

namespace cvd::dbtools {

TSQLEditForm::TSQLEditForm(tools::TSQLEditModel& model, ui::IPromptService& prompts, QWidget* parent)
    : QDialog(parent), model_(model), prompts_(prompts) {
  setObjectName(QStringLiteral("SQLEditForm"));
  setWindowTitle(QString::fromUtf8("SQL-Abfrage erstellen"));
  setSizeGripEnabled(true);
  auto* layout = new QVBoxLayout(this);
  auto* lists = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  auto* tablesLabel = new QLabel(QString::fromUtf8("Verfügbare &Tabellen:"), this);
  tables_ = new QListWidget(this);
  tables_->setObjectName(QStringLiteral("TableList"));
  tables_->setToolTip(QString::fromUtf8("Doppelklick fügt die gewählte Tabelle ein"));
  tablesLabel->setBuddy(tables_);
  left->addWidget(tablesLabel);
  left->addWidget(tables_);
  auto* right = new QVBoxLayout;
  auto* fieldsLabel = new QLabel(QString::fromUtf8("Verfügbare &Felder:"), this);
  fields_ = new QListWidget(this);
  fields_->setObjectName(QStringLiteral("FieldList"));
  fields_->setToolTip(QString::fromUtf8("Doppelklick fügt die gewählten Felder ein"));
  fields_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  fieldsLabel->setBuddy(fields_);
  right->addWidget(fieldsLabel);
  right->addWidget(fields_);
  lists->addLayout(left);
  lists->addLayout(right);
  layout->addLayout(lists, 1);
  layout->addWidget(new QLabel(QStringLiteral("SQL"), this));
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName(QStringLiteral("SQLMemo"));
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo_->setTabChangesFocus(false);
  // Tab stops every ten dialog units: about two and a half average characters.
  memo_->setTabStopDistance(QFontMetricsF(memo_->font()).averageCharWidth() * 2.5);
  layout->addWidget(memo_, 1);
  grid_ = new QTableView(this);
  grid_->setObjectName(QStringLiteral("ResultGrid"));
  // The grid and the run button start hidden; SetDatabase shows them, so a form without a database
  // is a plain editor.
  grid_->setVisible(false);
  // Parented to the grid, so Qt deletes the model together with it.
  gridModel_ = new ui::TDataSetTableModel(grid_);
  grid_->setModel(gridModel_);
  layout->addWidget(grid_, 1);
  auto* buttons = new QHBoxLayout;
  auto* run = new QPushButton(Q("Ausf\xFChren"), this);
  run->setObjectName(QStringLiteral("RunBtn"));
  run->setVisible(false);
  runButton_ = run;
  connect(run, &QPushButton::clicked, this, [this] { RunStatement(); });
  buttons->addWidget(run);
  buttons->addStretch();
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("OkBtn"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
  cancel->setObjectName(QStringLiteral("CancelBtn"));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  // Selecting a row updates the model first, because FillFields reads the fields of whichever
  // table the model has selected.
  connect(tables_, &QListWidget::currentRowChanged, this, [this](int row) {
    model_.SelectTable(row);
    FillFields();
  });
  connect(tables_, &QListWidget::itemDoubleClicked, this, [this] { TableDoubleClicked(); });
  connect(fields_, &QListWidget::itemDoubleClicked, this, [this] { FieldsDoubleClicked(); });
  resize(520, 420);
}

// This body runs before the members and the child widgets are destroyed. The grid model therefore
// lets go of the source while both still exist, and an open query is closed after nothing displays
// it.
TSQLEditForm::~TSQLEditForm() {
  gridModel_->SetDataSource(nullptr);
  if (query_ != nullptr && query_->Active()) query_->Close();
}

// The lists are filled on showing and not in the constructor, so reading the table names happens
// under the busy cursor and is repeated if the form is shown again.
void TSQLEditForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  ui::TBusyCursor busy;
  model_.FillTables();
  // Without the block, clearing the list would report row -1 to the model and overwrite the
  // selection that setCurrentRow is about to restore. The field list is refilled by hand below
  // because the blocked signal does not do it.
  tables_->blockSignals(true);
  tables_->clear();
  for (const std::string& t : model_.Tables()) tables_->addItem(Q(t));
  tables_->setCurrentRow(model_.SelectedTable());
  tables_->blockSignals(false);
  FillFields();
}

void TSQLEditForm::FillFields() {
  fields_->clear();
  for (const std::string& f : model_.Fields()) fields_->addItem(Q(f));
}

void TSQLEditForm::SetSql(const std::string& sql) { memo_->setPlainText(Q(sql)); }

std::string TSQLEditForm::Sql() const { return A(memo_->toPlainText()); }

// The caret counts characters of the Qt text while the text is handed over converted by A. The two
// agree as long as each character becomes one byte.
tools::TMemoText TSQLEditForm::Memo() const {
  return {A(memo_->toPlainText()), static_cast<size_t>(memo_->textCursor().position())};
}

// setPlainText puts the cursor back to the start, so the caret is set after the text. It also
// discards the undo history of the box.
void TSQLEditForm::SetMemo(const tools::TMemoText& memo) {
  memo_->setPlainText(Q(memo.Text));
  QTextCursor cursor = memo_->textCursor();
  cursor.setPosition(static_cast<int>(memo.Caret));
  memo_->setTextCursor(cursor);
}

void TSQLEditForm::TableDoubleClicked() {
  tools::TMemoText memo = Memo();
  model_.InsertTable(memo);
  SetMemo(memo);
  // Returns the focus to the text so that typing can go on right after the inserted table name.
  memo_->setFocus();
}

void TSQLEditForm::FieldsDoubleClicked() {
  std::vector<int> selected;
  // A double click inserts the whole selection and not just the row under the mouse. The rows go
  // to the model in the order Qt returns them, without sorting here.
  for (QListWidgetItem* item : fields_->selectedItems()) selected.push_back(fields_->row(item));
  tools::TMemoText memo = Memo();
  model_.InsertFields(memo, selected);
  SetMemo(memo);
}

void TSQLEditForm::SetDatabase(data::TCvdDatabase* database) {
  database_ = database;
  runButton_->setVisible(database != nullptr);
  grid_->setVisible(database != nullptr);
}

// Runs the whole text as one statement; without a database it does nothing.
void TSQLEditForm::RunStatement() {
  if (database_ == nullptr) return;
  // Detached before the query is closed and changed, so the grid does not read from it meanwhile.
  // If Open fails, the early return leaves it detached and the grid stays empty.
  gridModel_->SetDataSource(nullptr);
  if (query_ == nullptr) {
    query_ = std::make_unique<tools::TCvdSqlQuery>();
    source_ = std::make_unique<db::TDataSource>();
    source_->SetDataSet(query_.get());
  }
  if (query_->Active()) query_->Close();
  // Set again on each run, so a database changed through SetDatabase takes effect although the
  // query object is reused.
  query_->SetDatabaseName(database_->DatabaseName());
  const std::string sql = Sql();
  query_->SetSql(std::u16string(os::AnsiToWide(sql)));
  try {
    query_->Open();
  } catch (const std::exception& e) {
    prompts_.MessageBox(Q(e.what()), windowTitle(), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
    return;
  }
  gridModel_->SetDataSource(source_.get());
  // The grid fetches as many rows as it has room for.
  const int rowHeight = std::max(1, grid_->verticalHeader()->defaultSectionSize());
  // The extra row covers one that is partly visible, and at least ten are asked for. A height of
  // 200 with rows of 30 gives 7, raised to 10; a height of 600 gives 21.
  gridModel_->SetVisibleRows(std::max(10, grid_->viewport()->height() / rowHeight + 1));
}

// On Cancel it returns false and leaves sql as it was. No database is set, so the statement can be
// edited here but not run. The model is declared before the form and so outlives it.
bool EditSQL(std::string& sql, const std::string& startTable, const std::string& quoteChar,
             std::function<bool(const std::string&)> needsQuote, tools::TFieldNamesLookup getFieldNames,
             tools::TTableNamesLookup getTableNames, ui::IPromptService& prompts) {
  tools::TSQLEditModel model(startTable, {quoteChar, std::move(needsQuote)}, std::move(getFieldNames),
                             std::move(getTableNames));
  TSQLEditForm form(model, prompts);
  form.SetSql(sql);
  if (form.exec() != QDialog::Accepted) return false;
  sql = form.Sql();
  return true;
}

}  // namespace cvd::dbtools

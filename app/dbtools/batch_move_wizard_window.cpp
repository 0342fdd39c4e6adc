/*
 * Puts a page-by-page import and export wizard on screen while the wizard object decides what each
 * page offers. The constructor builds all the widgets once; after that, state moves in two
 * directions only: TakeEdits copies the widgets into the wizard's fields, and Refresh copies those
 * fields back. Most handlers therefore take the edits, call one wizard command and refresh. The
 * flag filling_ keeps the signals raised by a refresh from being taken for user input. The wizard
 * in turn reaches the user through the dialog's host methods for questions, messages and progress.
 */
#include "app/dbtools/batch_move_wizard_window.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtCore/QFileInfo>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include <cctype>
#include <optional>

#include "app/dbtools/sql_edit_form.h"
#include "app/dbtools/tool_text.h"
#include "data/tools/odbc_source.h"
#include "platform/os/path.h"

namespace cvd::dbtools {

namespace {

QString T(const char* control) { return Q(tools::BatchMoveWizardText(control)); }

// Hands the widget back with its own type, so creating, naming and storing it fit in one
// expression. The names matter at run time too: Refresh finds the assign buttons by the start of
// theirs.
template <class W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// The user names the data source, then its user and password; a refused
// connection or statement is shown as an error.
std::unique_ptr<tools::IExternalSource> OdbcSource(ui::IPromptService& prompts) {
  // Both callbacks hold the prompt service by reference, so it has to outlive the source that
  // calls them. Cancelling any of the three prompts returns false, and since login is written only
  // after the last answer, it then keeps its former values.
  auto ask = [&prompts](tools::TOdbcLogin& login) {
    const QString caption = T("SourceExternal");
    std::optional<QString> name = prompts.Input(caption, QStringLiteral("Datenquelle"), Q(login.DataSourceName), false);
    if (!name) return false;
    std::optional<QString> user = prompts.Input(caption, QStringLiteral("Benutzer"), QString(), false);
    if (!user) return false;
    std::optional<QString> password = prompts.Input(caption, QStringLiteral("Kennwort"), QString(), true);
    if (!password) return false;
    // Only the data source name loses its surrounding blanks; in a user name or password they may
    // count, so those pass as typed.
    login.DataSourceName = A(name->trimmed());
    login.UserName = A(*user);
    login.Password = A(*password);
    return true;
  };
  auto error = [&prompts](const std::string& text) {
    prompts.MessageBox(Q(text), T("SourceExternal"), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
  };
  return std::make_unique<tools::TOdbcExternalSource>(ask, error);
}

}  // namespace

// A source passed in stays the caller's and has to outlive the dialog; ownSource_ is then null.
// Otherwise ownSource_ holds the ODBC source. It is declared before wizard_ in the class, so it
// exists when wizard_ receives its pointer and is destroyed after it.
TCvdBatchMoveWizardForm::TCvdBatchMoveWizardForm(ui::IPromptService& prompts, tools::IExternalSource* external,
                                                 QWidget* parent)
    : QDialog(parent),
      prompts_(prompts),
      ownSource_(external != nullptr ? nullptr : OdbcSource(prompts)),
      wizard_(*this, external != nullptr ? external : ownSource_.get()) {
  setObjectName(QStringLiteral("CvdBatchMoveWizardForm"));
  setWindowTitle(T("Form"));
  auto* outer = new QVBoxLayout(this);
  pages_ = Named(new QStackedWidget(this), "PageControl");
  outer->addWidget(pages_, 1);

  // The data source.
  auto* source = Named(new QWidget, "DataSourceSheet");
  auto* ls = new QVBoxLayout(source);
  auto* direction = Named(new QGroupBox(T("DirectionGroup"), source), "DirectionGroup");
  auto* ld = new QGridLayout(direction);
  exportButton_ = Named(new QRadioButton(T("Export"), direction), "ExportRBtn");
  importButton_ = Named(new QRadioButton(T("Import"), direction), "ImportRBtn");
  exportAll_ = Named(new QRadioButton(direction), "ExportAll");
  exportFiltered_ = Named(new QRadioButton(direction), "ExportFiltered");
  // Radio buttons with the same parent exclude each other. All four in this box share one parent,
  // so without a group of their own, choosing all or filtered records would clear the Export
  // choice.
  auto* exportGroup = new QButtonGroup(this);
  exportGroup->addButton(exportAll_);
  exportGroup->addButton(exportFiltered_);
  ld->addWidget(exportButton_, 0, 0, 1, 2);
  ld->addWidget(exportAll_, 1, 1);
  ld->addWidget(exportFiltered_, 2, 1);
  ld->addWidget(importButton_, 3, 0, 1, 2);
  // Column 0 is empty beside the two record choices, so its minimum width of 16 indents them
  // beneath Export, which spans both columns.
  ld->setColumnMinimumWidth(0, 16);
  ls->addWidget(direction);
  auto* other = Named(new QGroupBox(T("SourceGroup"), source), "SourceGroup");
  auto* lo = new QGridLayout(other);
  fileButton_ = Named(new QRadioButton(T("SourceFile"), other), "FileRBtn");
  externalButton_ = Named(new QRadioButton(T("SourceExternal"), other), "ExternalRBtn");
  lo->addWidget(fileButton_, 0, 0, 1, 4);
  lo->addWidget(new QLabel(T("FileTypeLabel"), other), 1, 0);
  fileType_ = Named(new QComboBox(other), "FileTypeComboBox");
  // The position in this list is what the wizard receives as FileType, so the order of the entries
  // carries meaning.
  for (const char* t : tools::kBatchMoveFileTypes) fileType_->addItem(Q(t));
  lo->addWidget(fileType_, 1, 1);
  lo->addWidget(new QLabel(T("FileNameLabel"), other), 2, 0);
  fileName_ = Named(new QLineEdit(other), "FileNameEdit");
  lo->addWidget(fileName_, 2, 1, 1, 2);
  browseButton_ = Named(new QPushButton(QStringLiteral("..."), other), "BrowseBtn");
  browseButton_->setAutoDefault(false);
  lo->addWidget(browseButton_, 2, 3);
  lo->addWidget(externalButton_, 3, 0, 1, 2);
  selectButton_ = Named(new QPushButton(T("ExternalSelect"), other), "ExternalSelectBtn");
  selectButton_->setAutoDefault(false);
  lo->addWidget(selectButton_, 3, 2);
  connectedLabel_ = Named(new QLabel(T("ExternalConnected"), other), "ConnectedLabel");
  lo->addWidget(connectedLabel_, 3, 3);
  statementLabel_ = Named(new QLabel(T("StatementLabel"), other), "StatementLabel");
  lo->addWidget(statementLabel_, 4, 0, 1, 2);
  sqlMemo_ = Named(new QPlainTextEdit(other), "SqlMemo");
  sqlMemo_->setMaximumHeight(48);
  lo->addWidget(sqlMemo_, 5, 0, 1, 3);
  sqlButton_ = Named(new QPushButton(QStringLiteral("SQL..."), other), "SqlEditorBtn");
  sqlButton_->setAutoDefault(false);
  lo->addWidget(sqlButton_, 5, 3);
  ls->addWidget(other);
  pages_->addWidget(source);

  // Text file format and previews.
  auto* text = Named(new QWidget, "TextFormatSheet");
  auto* lt = new QGridLayout(text);
  columnNames_ = Named(new QCheckBox(T("ColumnNames"), text), "ColumnNamesCheckBox");
  lt->addWidget(columnNames_, 0, 0, 1, 4);
  // Editable boxes let the user type a quote or separator that is not listed. The character set
  // box is made by the same helper and then locked to its two entries.
  auto box = [text](const char* name, std::initializer_list<const char*> items) {
    auto* c = Named(new QComboBox(text), name);
    c->setEditable(true);
    for (const char* i : items) c->addItem(Q(i));
    return c;
  };
  quoteBox_ = box("QuoteComboBox", {"\"", "'"});
  separatorBox_ = box("SeparatorComboBox", {";", ","});
  charSetBox_ = box("CharSetComboBox", {"Ansi", "Oem"});
  charSetBox_->setEditable(false);
  lt->addWidget(new QLabel(T("QuoteLabel"), text), 1, 0);
  lt->addWidget(quoteBox_, 1, 1);
  lt->addWidget(new QLabel(T("SeparatorLabel"), text), 1, 2);
  lt->addWidget(separatorBox_, 1, 3);
  lt->addWidget(new QLabel(T("CharSetLabel"), text), 2, 0);
  lt->addWidget(charSetBox_, 2, 1);
  previewLabel_ = Named(new QLabel(T("PreviewLabel"), text), "PreviewLabel");
  lt->addWidget(previewLabel_, 3, 0, 1, 4);
  exportPreview_ = Named(new QPlainTextEdit(text), "ExportPreviewMemo");
  exportPreview_->setReadOnly(true);
  exportPreview_->setLineWrapMode(QPlainTextEdit::NoWrap);
  importPreview_ = Named(new QTreeWidget(text), "ImportPreviewList");
  importPreview_->setRootIsDecorated(false);
  // The import list lies over the export memo.
  lt->addWidget(exportPreview_, 4, 0, 1, 4);
  lt->addWidget(importPreview_, 4, 0, 1, 4);
  lt->setRowStretch(4, 1);
  pages_->addWidget(text);

  // The column mapping.
  auto* mapping = Named(new QWidget, "MappingSheet");
  auto* lm = new QGridLayout(mapping);
  auto* help = new QLabel(T("MappingHelp"), mapping);
  help->setWordWrap(true);
  lm->addWidget(help, 0, 0, 1, 3);
  targets_ = Named(new QListWidget(mapping), "TargetListBox");
  sources_ = Named(new QListWidget(mapping), "SourceListBox");
  auto* arrows = new QVBoxLayout;
  // Each row ties a button to the wizard method it runs. The object names are more than labels:
  // the two that begin with "Assign" are enabled and disabled together in Refresh.
  const struct {
    const char* Name;
    const char* Text;
    void (tools::TBatchMoveWizard::*Command)();
  } moves[] = {{"AssignAllBtn", "<<", &tools::TBatchMoveWizard::AssignAll},
               {"AssignBtn", "<", &tools::TBatchMoveWizard::Assign},
               {"UnassignBtn", ">", &tools::TBatchMoveWizard::Unassign},
               {"UnassignAllBtn", ">>", &tools::TBatchMoveWizard::UnassignAll}};
  arrows->addStretch();
  for (const auto& m : moves) {
    auto* b = Named(new QToolButton(mapping), m.Name);
    b->setText(QString::fromLatin1(m.Text));
    // The member pointer is copied because the click handler outlives both the loop variable and
    // the local table.
    auto command = m.Command;
    connect(b, &QToolButton::clicked, this, [this, command] {
      TakeEdits();
      (wizard_.*command)();
      Refresh();
    });
    arrows->addWidget(b);
  }
  arrows->addStretch();
  lm->addWidget(targets_, 1, 0);
  lm->addLayout(arrows, 1, 1);
  lm->addWidget(sources_, 1, 2);
  // A double click does the same as the "<" button. TakeEdits must come first, as it tells the
  // wizard which source and target rows are current.
  connect(sources_, &QListWidget::itemDoubleClicked, this, [this] {
    TakeEdits();
    wizard_.Assign();
    Refresh();
  });
  recalcAutoInc_ = Named(new QCheckBox(T("RecalcAutoInc"), mapping), "RecalcAutoIncCheckBox");
  lm->addWidget(recalcAutoInc_, 2, 0);
  sameName_ = Named(new QRadioButton(T("SameName"), mapping), "SameNameRBtn");
  samePosition_ = Named(new QRadioButton(T("SamePosition"), mapping), "SamePositionRBtn");
  auto* autoAssign = Named(new QPushButton(T("AutoAssign"), mapping), "AutoAssignBtn");
  autoAssign->setAutoDefault(false);
  connect(autoAssign, &QPushButton::clicked, this, [this] {
    TakeEdits();
    wizard_.AutoAssign();
    Refresh();
  });
  lm->addWidget(sameName_, 3, 0);
  lm->addWidget(samePosition_, 4, 0);
  lm->addWidget(autoAssign, 4, 2);
  lm->setRowStretch(1, 1);
  pages_->addWidget(mapping);

  // The mode.
  auto* mode = Named(new QWidget, "ModeSheet");
  auto* lmo = new QVBoxLayout(mode);
  auto* modes = Named(new QGroupBox(T("ModeLabel"), mode), "ModeGroup");
  auto* lmg = new QVBoxLayout(modes);
  for (const char* m : tools::kBatchMoveModes) {
    auto* r = new QRadioButton(Q(m), modes);
    // The size before the push is the button's index, giving Mode0, Mode1 and so on. The same
    // index serves as ModeIndex in TakeEdits and Refresh, so the buttons must stay in the order of
    // kBatchMoveModes.
    r->setObjectName(QStringLiteral("Mode%1").arg(modes_.size()));
    lmg->addWidget(r);
    modes_.push_back(r);
    // The choice is passed on at once, so that Refresh can ask the wizard anew whether the index
    // box is to be enabled.
    connect(r, &QRadioButton::toggled, this, [this] {
      if (filling_) return;
      TakeEdits();
      Refresh();
    });
  }
  lmo->addWidget(modes);
  auto* indexLabel = new QLabel(T("IndexLabel"), mode);
  indexLabel->setWordWrap(true);
  lmo->addWidget(indexLabel);
  indexBox_ = Named(new QComboBox(mode), "IndexComboBox");
  lmo->addWidget(indexBox_);
  lmo->addWidget(new QLabel(T("FilterLabel"), mode));
  filterEdit_ = Named(new QLineEdit(mode), "FilterEdit");
  lmo->addWidget(filterEdit_);
  ignoreCase_ = Named(new QCheckBox(T("IgnoreCase"), mode), "IgnoreCaseCheckBox");
  wildcard_ = Named(new QCheckBox(T("Wildcard"), mode), "WildcardCheckBox");
  lmo->addWidget(ignoreCase_);
  lmo->addWidget(wildcard_);
  lmo->addStretch();
  pages_->addWidget(mode);

  // The transfer.
  auto* transfer = Named(new QWidget, "TransferSheet");
  auto* ltr = new QVBoxLayout(transfer);
  ltr->addWidget(new QLabel(T("TransferLabel"), transfer));
  progress_ = Named(new QProgressBar(transfer), "ProgressBar");
  progress_->setRange(0, 100);
  ltr->addWidget(progress_);
  ltr->addWidget(new QLabel(T("ResultLabel"), transfer));
  resultMemo_ = Named(new QPlainTextEdit(transfer), "ResultMemo");
  resultMemo_->setReadOnly(true);
  ltr->addWidget(resultMemo_, 1);
  pages_->addWidget(transfer);

  auto* row = new QHBoxLayout;
  row->addStretch();
  prev_ = Named(new QPushButton(T("Prev"), this), "PrevBtn");
  next_ = Named(new QPushButton(T("Next"), this), "NextBtn");
  cancel_ = Named(new QPushButton(T("Cancel"), this), "CancelBtn");
  // Push buttons in a QDialog react to Enter by default. That is turned off here as for the
  // buttons on the pages, so Enter in an edit field does not press one of them.
  for (QPushButton* b : {prev_, next_, cancel_}) {
    b->setAutoDefault(false);
    row->addWidget(b);
  }
  outer->addLayout(row);
  connect(prev_, &QPushButton::clicked, this, [this] { PrevClicked(); });
  connect(next_, &QPushButton::clicked, this, [this] { NextClicked(); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  // One connection serves both directions: choosing Import unchecks Export, which raises this
  // signal with on false, and ChooseImport then gets true.
  connect(exportButton_, &QRadioButton::toggled, this, [this](bool on) {
    if (filling_) return;
    TakeEdits();
    wizard_.ChooseImport(!on);
    Refresh();
  });
  connect(externalButton_, &QRadioButton::toggled, this, [this](bool on) {
    if (filling_) return;
    TakeEdits();
    wizard_.ChooseExternal(on);
    Refresh();
  });
  // Refresh enables this button only while the external source is already chosen, so a click
  // repeats that choice rather than changing it.
  connect(selectButton_, &QPushButton::clicked, this, [this] {
    wizard_.ChooseExternal(true);
    Refresh();
  });
  // TakeEdits does not read the file name, so it is handed over here. The signal comes from typing
  // only, not from setText, which is why filling_ needs no check.
  connect(fileName_, &QLineEdit::textEdited, this, [this](const QString& name) {
    TakeEdits();
    wizard_.SetFileName(A(name));
    Refresh();
  });
  connect(browseButton_, &QPushButton::clicked, this, [this] { Browse(); });
  connect(sqlButton_, &QPushButton::clicked, this, [this] { EditStatement(); });
  // The statement also bypasses TakeEdits and goes to the wizard on each change. Refresh does not
  // write the memo back, so the cursor stays where the user is typing.
  connect(sqlMemo_, &QPlainTextEdit::textChanged, this, [this] {
    if (filling_) return;
    wizard_.SetStatement(A(sqlMemo_->toPlainText()));
    Refresh();
  });
  // Shared by the four format controls; Qt drops the signal arguments the handler does not take.
  // The preview is worked out before Refresh, because Refresh only displays the lines and rows the
  // wizard already holds.
  auto settings = [this] {
    if (filling_) return;
    TakeEdits();
    wizard_.UpdatePreview();
    Refresh();
  };
  connect(columnNames_, &QCheckBox::toggled, this, settings);
  connect(quoteBox_, &QComboBox::currentTextChanged, this, settings);
  connect(separatorBox_, &QComboBox::currentTextChanged, this, settings);
  connect(charSetBox_, &QComboBox::currentTextChanged, this, settings);
  resize(520, 400);
  // The first fill replaces Qt's initial widget values with the wizard's. A TakeEdits before it
  // would write those initial values into the wizard.
  Refresh();
}

// Takes no edits first: the wizard's state wins, and the refresh replaces input it has not yet
// received. SetDataSet works the same way, so both belong before the user starts.
void TCvdBatchMoveWizardForm::SetDirection(int direction) {
  wizard_.SetDirection(direction);
  Refresh();
}

void TCvdBatchMoveWizardForm::SetDataSet(db::TDataSet& dataSet) {
  wizard_.SetDataSet(dataSet);
  Refresh();
}

// The wizard prepares its state before the refresh, so the window already appears with the right
// page and captions.
void TCvdBatchMoveWizardForm::showEvent(QShowEvent* event) {
  wizard_.Show();
  Refresh();
  QDialog::showEvent(event);
}

void TCvdBatchMoveWizardForm::hideEvent(QHideEvent* event) {
  wizard_.Hide();
  QDialog::hideEvent(event);
}

// Import asks for an existing file and export for a name to save under. Cancelling either leaves
// chosen empty and returns before the wizard hears of a file, though the other edits have been
// taken by then.
void TCvdBatchMoveWizardForm::Browse() {
  TakeEdits();
  ui::TFileDialogSpec dialog;
  dialog.Title = T("FileDialogTitle");
  dialog.Filter = T("FileFilter");
  dialog.FileName = fileName_->text();
  dialog.InitialDir = QFileInfo(dialog.FileName).path();
  // The type box counts from 0 and the dialog's filters from 1, so the first file type, index 0,
  // selects filter 1.
  dialog.FilterIndex = wizard_.FileType + 1;
  QString chosen;
  if (wizard_.ImportChosen) {
    QStringList files = prompts_.OpenFiles(dialog, false);
    if (!files.isEmpty()) chosen = files.front();
  } else if (auto name = prompts_.SaveFile(dialog)) {
    chosen = *name;
  }
  if (chosen.isEmpty()) return;
  wizard_.FileChosen(os::EngineName(A(chosen)));
  Refresh();
}

// Controls without a handler, such as the filter text and the index, reach the wizard only through
// this method. A command that ends in Refresh calls it first, since Refresh would otherwise put
// older values over what the user entered. A list without a current row yields -1.
void TCvdBatchMoveWizardForm::TakeEdits() {
  wizard_.FileType = fileType_->currentIndex();
  wizard_.ExportAllChecked = exportAll_->isChecked();
  wizard_.ExportFilteredChecked = exportFiltered_->isChecked();
  wizard_.ColumnNamesChecked = columnNames_->isChecked();
  wizard_.QuoteText = A(quoteBox_->currentText());
  wizard_.SeparatorText = A(separatorBox_->currentText());
  wizard_.CharSetText = A(charSetBox_->currentText());
  wizard_.TargetSelected = targets_->currentRow();
  wizard_.SourceSelected = sources_->currentRow();
  wizard_.RecalcAutoIncChecked = recalcAutoInc_->isChecked();
  wizard_.SameNameChosen = sameName_->isChecked();
  // If no mode button is checked, ModeIndex keeps its value.
  for (size_t i = 0; i < modes_.size(); ++i)
    if (modes_[i]->isChecked()) wizard_.ModeIndex = static_cast<int>(i);
  wizard_.IndexSelected = indexBox_->currentIndex();
  wizard_.FilterText = A(filterEdit_->text());
  wizard_.IgnoreCaseChecked = ignoreCase_->isChecked();
  wizard_.WildcardChecked = wildcard_->isChecked();
}

// Rewrites the controls from the wizard's state whichever part has changed, so a handler need not
// know what its command affected. Lists are emptied and refilled, and their selection is then
// restored from the wizard's indexes.
void TCvdBatchMoveWizardForm::Refresh() {
  // The setters below raise toggled and text signals. Without this flag their handlers would read
  // half-filled controls into the wizard and call Refresh again from within itself.
  filling_ = true;
  tools::TBatchMoveWizard& w = wizard_;
  // Both buttons are set because Qt ignores unchecking the checked button of an exclusive group.
  // For an import, the first call has no effect and the second one moves the choice.
  exportButton_->setChecked(!w.ImportChosen);
  importButton_->setChecked(w.ImportChosen);
  exportButton_->setEnabled(w.ExportEnabled);
  importButton_->setEnabled(w.ImportEnabled);
  exportAll_->setText(Q(w.ExportAllCaption));
  exportFiltered_->setText(Q(w.ExportFilteredCaption));
  exportAll_->setChecked(w.ExportAllChecked);
  exportFiltered_->setChecked(w.ExportFilteredChecked);
  exportAll_->setEnabled(!w.ImportChosen && w.ExportAllEnabled);
  exportFiltered_->setEnabled(!w.ImportChosen && w.ExportFilteredEnabled);
  fileButton_->setChecked(!w.ExternalChosen);
  externalButton_->setChecked(w.ExternalChosen);
  externalButton_->setEnabled(w.ExternalEnabled);
  fileType_->setCurrentIndex(w.FileType);
  // Writing the text back unchanged would move the cursor to the end after each keystroke, as this
  // runs while the user types.
  if (A(fileName_->text()) != w.FileName) fileName_->setText(Q(w.FileName));
  selectButton_->setEnabled(w.ExternalChosen);
  // The connection is asked about only when an external source is available at all. The statement
  // controls also need that source to be the chosen one.
  const bool connected = w.ExternalEnabled && w.ExternalConnected();
  connectedLabel_->setVisible(connected);
  statementLabel_->setEnabled(connected && w.ExternalChosen);
  sqlMemo_->setEnabled(connected && w.ExternalChosen);
  sqlButton_->setEnabled(connected && w.ExternalChosen);
  columnNames_->setChecked(w.ColumnNamesChecked);
  quoteBox_->setCurrentText(Q(w.QuoteText));
  separatorBox_->setCurrentText(Q(w.SeparatorText));
  charSetBox_->setCurrentText(Q(w.CharSetText));
  // The label names a kind of preview only if there is something to show: without export lines and
  // import rows, the general caption stays.
  const bool preview = !w.ExportPreview.empty() || !w.PreviewRows.empty();
  exportPreview_->setVisible(!w.ImportChosen);
  importPreview_->setVisible(w.ImportChosen);
  previewLabel_->setText(preview ? T(w.ImportChosen ? "ImportPreviewLabel" : "ExportPreviewLabel") : T("PreviewLabel"));
  QStringList lines;
  for (const std::string& l : w.ExportPreview) lines << Q(l);
  exportPreview_->setPlainText(lines.join(QLatin1Char('\n')));
  importPreview_->clear();
  QStringList headers;
  for (const std::string& c : w.PreviewColumns) headers << Q(c);
  importPreview_->setHeaderLabels(headers);
  // The width follows the header text alone, plus 15 pixels: a heading 60 pixels wide gets a
  // column of 75. Longer cell values do not widen it.
  for (int i = 0; i < headers.size(); ++i)
    importPreview_->setColumnWidth(i, importPreview_->fontMetrics().horizontalAdvance(headers[i]) + 15);
  for (const auto& row : w.PreviewRows) {
    QStringList cells;
    for (const std::string& c : row) cells << Q(c);
    importPreview_->addTopLevelItem(new QTreeWidgetItem(cells));
  }
  targets_->clear();
  for (const std::string& t : w.TargetLines) targets_->addItem(Q(t));
  targets_->setCurrentRow(w.TargetSelected);
  sources_->clear();
  for (const std::string& s : w.SourceList) sources_->addItem(Q(s));
  sources_->setCurrentRow(w.SourceSelected);
  // The comparison is case-sensitive and looks at the start of the name, so AssignBtn and
  // AssignAllBtn match while UnassignBtn and UnassignAllBtn stay enabled.
  for (auto* b : findChildren<QToolButton*>())
    if (b->objectName().startsWith(QStringLiteral("Assign"))) b->setEnabled(w.AssignEnabled());
  recalcAutoInc_->setChecked(w.RecalcAutoIncChecked);
  sameName_->setEnabled(w.SameNameEnabled);
  sameName_->setChecked(w.SameNameChosen);
  samePosition_->setChecked(!w.SameNameChosen);
  for (size_t i = 0; i < modes_.size(); ++i) modes_[i]->setChecked(static_cast<int>(i) == w.ModeIndex);
  indexBox_->clear();
  for (const std::string& l : w.IndexLines) indexBox_->addItem(Q(l));
  indexBox_->setCurrentIndex(w.IndexSelected);
  indexBox_->setEnabled(w.IndexEnabled());
  filterEdit_->setText(Q(w.FilterText));
  ignoreCase_->setChecked(w.IgnoreCaseChecked);
  wildcard_->setChecked(w.WildcardChecked);
  QStringList result;
  for (const std::string& l : w.ResultLines) result << Q(l);
  resultMemo_->setPlainText(result.join(QLatin1Char('\n')));
  progress_->setValue(w.ProgressPercent);
  // The page value is used directly as the stack index, so the sheets must be added in the
  // constructor in the order of the wizard's page values.
  pages_->setCurrentIndex(static_cast<int>(w.Page));
  prev_->setEnabled(w.PrevEnabled);
  next_->setEnabled(w.NextEnabled);
  next_->setText(Q(w.NextCaption));
  cancel_->setText(Q(w.CancelCaption));
  filling_ = false;
}

void TCvdBatchMoveWizardForm::NextClicked() {
  TakeEdits();
  wizard_.Next();
  Refresh();
}

// Works only on a connected source. The statement is edited in a local copy, so cancelling the
// editor leaves the memo and the source as they were.
void TCvdBatchMoveWizardForm::EditStatement() {
  tools::IExternalSource* source = wizard_.External();
  if (source == nullptr || !source->Connected()) return;
  std::string sql = A(sqlMemo_->toPlainText());
  // Plain identifiers go in as they are, any other name in double quotes.
  auto needsQuote = [](const std::string& name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return true;
    for (unsigned char c : name)
      if (!std::isalnum(c) && c != '_') return true;
    return false;
  };
  auto fields = [source](const std::string& table, std::vector<std::string>& list) { source->FieldNames(table, list); };
  auto tables = [source](std::vector<std::string>& list, bool system) { source->TableNames(list, system); };
  if (!EditSQL(sql, "", "\"", needsQuote, fields, tables, prompts_)) return;
  // Changed text raises the memo's signal within this call, and as filling_ is false, its handler
  // passes the statement to the wizard. The source is then given the same text, which has to
  // happen before it is opened.
  sqlMemo_->setPlainText(Q(sql));
  source->SetStatement(sql);
  source->Open();
  Refresh();
}

void TCvdBatchMoveWizardForm::PrevClicked() {
  TakeEdits();
  wizard_.Prev();
  Refresh();
}

// Any result other than Yes counts as a refusal.
bool TCvdBatchMoveWizardForm::AskYesNo(const std::string& text, const std::string& caption) {
  return prompts_.MessageBox(Q(text), Q(caption), ui::TMessageButtons::YesNo, ui::TMessageIcon::Question) ==
         ui::TModalResult::Yes;
}

void TCvdBatchMoveWizardForm::ShowMessage(const std::string& text) {
  prompts_.MessageBox(Q(text), windowTitle(), ui::TMessageButtons::Ok, ui::TMessageIcon::None);
}

// Sets the bar directly, with percent on the 0 to 100 range given in the constructor, instead of
// running a full Refresh. Handling pending events lets the window repaint although the wizard's
// call has not yet returned to the event loop.
void TCvdBatchMoveWizardForm::ShowProgress(int percent) {
  progress_->setValue(percent);
  QApplication::processEvents();
}

}  // namespace cvd::dbtools

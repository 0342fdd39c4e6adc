/*
 * Builds the small modal dialogs in code and carries values between their widgets and the caller.
 * A constructor creates the widgets, the caller then sets the data, some showEvent overrides fill
 * or reset the widgets just before display, and the getters read the widgets after closing. Most
 * dialogs end with the usual accept or reject, while the macro and the yes/no/all dialogs pass a
 * ui::TModalResult number to done. Strings from the data and scripting side are converted with
 * FromAnsi for display, and a selected table line goes back through ToAnsi before it is parsed.
 */
#include "app/dialogs/small_dialogs.h"

#include <QtCore/QDir>
#include <QtGui/QFileSystemModel>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QVBoxLayout>

#include "app/dialogs/dialog_parts.h"
#include "app/dialogs/small_dialog_model.h"
#include "data/components/table.h"

namespace cvd::shell {

namespace {

// QDialog::done takes an int, so the enum answers are passed on by their numeric value. Callers
// must compare with the same enum and not with QDialog::Accepted.
constexpr int ResultOf(ui::TModalResult result) { return static_cast<int>(result); }

// The edit is created without a parent; the dialog takes ownership once the edit is added to its
// layout.
QLineEdit* NamedEdit(const char* name) {
  auto* edit = new QLineEdit;
  edit->setObjectName(QString::fromLatin1(name));
  return edit;
}

// A masked edit that shows a star for every character, whatever the style
// would draw.
QLineEdit* PasswordEditNamed(const char* name) {
  QLineEdit* edit = NamedEdit(name);
  edit->setEchoMode(QLineEdit::Password);
  edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
  return edit;
}

// "OK" (default, accepts) and a cancel button.
QHBoxLayout* OkCancel(QDialog* dialog, const char* cancelCaption) {
  QPushButton* ok = NamedButton("OKBtn", "OK");
  QPushButton* cancel = NamedButton("CancelBtn", cancelCaption);
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  return ButtonRow({ok, cancel});
}

}  // namespace

// ---- input ---------------------------------------------------------------------

TLmxInputDialog::TLmxInputDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("LmxInputDialog"));
  setWindowTitle(QStringLiteral("Eingabe"));
  LabelInput = NamedLabel("LabelInput", "");
  LabelInput->setWordWrap(true);
  EditInput = NamedEdit("EditInput");
  LabelInput->setBuddy(EditInput);
  auto* box = new QVBoxLayout(this);
  box->addWidget(LabelInput);
  box->addWidget(EditInput);
  box->addLayout(OkCancel(this, "Abbrechen"));
  // A prompt of several lines pushes the edit and the buttons down.
  box->setSizeConstraint(QLayout::SetMinAndMaxSize);
  // The layout holds the dialog between its own minimum and maximum size, so this width also keeps
  // the dialog from becoming narrower when the prompt is short.
  EditInput->setMinimumWidth(300);
}

// Text is both the preset and the result: it is written only after acceptance, so a cancelled
// dialog leaves the caller's string as it was. A given Run replaces exec and has to return
// QDialog::Accepted for the entry to count; any other number is taken as cancel.
bool TLmxInputDialog::Execute(const QString& caption, const QString& prompt, QString& text, bool password,
                              const TModalRun& run) {
  setWindowTitle(caption);
  LabelInput->setText(prompt);
  EditInput->setText(text);
  // Both branches set the echo mode and the style sheet, because the same dialog object can be
  // executed again and a masked run must not leave the next plain one masked.
  if (password) {
    EditInput->setEchoMode(QLineEdit::Password);
    EditInput->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
  } else {
    EditInput->setEchoMode(QLineEdit::Normal);
    EditInput->setStyleSheet(QString());
  }
  const int result = run ? run(*this) : exec();
  if (result != QDialog::Accepted) return false;
  text = EditInput->text();
  return true;
}

void TLmxInputDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  EditInput->setFocus();
  // With the preset selected, the first key typed replaces it.
  EditInput->selectAll();
}

// ---- linked tables -------------------------------------------------------------

TLmxLinkedTableDialog::TLmxLinkedTableDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("LmxLinkedTableDialog"));
  setWindowTitle(QStringLiteral("Verkn\u00FCpfungen"));
  setSizeGripEnabled(true);
  TableListBox = new QListWidget;
  TableListBox->setObjectName(QStringLiteral("TableListBox"));
  connect(TableListBox, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
  auto* box = new QVBoxLayout(this);
  box->addWidget(NamedLabel(nullptr, "W\xE4hlen Sie die gew\xFCnschte Tabelle und Verkn\xFCpfung aus dieser Liste:"));
  box->addWidget(TableListBox, 1);
  box->addLayout(OkCancel(this, "Abbruch"));
  resize(380, 300);
}

// Changing the database or the table only marks the list as outdated. It is rebuilt on the next
// Count or show, so setting both costs one build. LinksOnly has no such effect: it is read while
// building and must be set before that.
void TLmxLinkedTableDialog::SetDatabase(data::TCvdDatabase* database) {
  database_ = database;
  listBuilt_ = false;
}

void TLmxLinkedTableDialog::SetTable(data::TCvdTable* table) {
  table_ = table;
  listBuilt_ = false;
}

// Shows ready-made lines instead of computed ones. Marking the list as built keeps Count and
// showEvent from overwriting them; a later SetDatabase or SetTable gives them up again.
void TLmxLinkedTableDialog::SetLines(const QStringList& lines) {
  TableListBox->clear();
  TableListBox->addItems(lines);
  TableListBox->setCurrentRow(TableListBox->count() > 0 ? 0 : -1);
  listBuilt_ = true;
}

// Builds the list if needed, so a caller can learn the number of lines before the dialog is shown.
int TLmxLinkedTableDialog::Count() {
  if (!listBuilt_) BuildList();
  return TableListBox->count();
}

// Without a database or a table the list stays empty but still counts as built; the next
// SetDatabase or SetTable causes a new attempt. The first line is preselected so that OK has a
// selection to return.
void TLmxLinkedTableDialog::BuildList() {
  TableListBox->clear();
  if (database_ && table_) {
    for (const std::string& line : BuildLinkedTableList(*database_, *table_, LinksOnly)) {
      TableListBox->addItem(FromAnsi(line));
    }
  }
  TableListBox->setCurrentRow(TableListBox->count() > 0 ? 0 : -1);
  listBuilt_ = true;
}

// An item can be current without being selected, so both are checked; otherwise a line the user
// has deselected would still be returned. An empty string means no selection, and the link getters
// then return empty names.
std::string TLmxLinkedTableDialog::SelectedLine() const {
  const QListWidgetItem* item = TableListBox->currentItem();
  return item && item->isSelected() ? ToAnsi(item->text()) : std::string();
}

std::string TLmxLinkedTableDialog::GetSelectedTableFileName() const {
  const std::string line = SelectedLine();
  return line.empty() ? std::string() : LinkedTableFileName(line);
}

// Both outputs are always overwritten, with empty strings when nothing is selected or the line
// names no link.
void TLmxLinkedTableDialog::GetLink(std::string& tableName, std::string& fieldName) const {
  const TLinkTarget link = ParseLinkLine(SelectedLine());
  tableName = link.TableName;
  fieldName = link.FieldName;
}

// For a line "auftrag (über AUFTRAG.KDNR)" and a table with the base name KUNDEN this gives KDNR,
// and GetOwnLinkField gives an empty string; with the table AUFTRAG it is the other way round.
// Without a table neither can be decided and both are empty, even if SetLines has filled the list.
std::string TLmxLinkedTableDialog::GetForeignLinkField() const {
  return table_ ? ForeignLinkField(ParseLinkLine(SelectedLine()), *table_) : std::string();
}

std::string TLmxLinkedTableDialog::GetOwnLinkField() const {
  return table_ ? OwnLinkField(ParseLinkLine(SelectedLine()), *table_) : std::string();
}

void TLmxLinkedTableDialog::showEvent(QShowEvent* event) {
  // Built before the base class handles the event, so the lines are there when the window appears.
  // A list already built by Count or SetLines is kept, along with its selection.
  if (!listBuilt_) BuildList();
  QDialog::showEvent(event);
}

// ---- picture options -----------------------------------------------------------

TLmxPictureOptionDialog::TLmxPictureOptionDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("LmxPictureOptionDialog"));
  setWindowTitle(QStringLiteral("Optionen beim Import"));
  RadioButtonEmbed = new QRadioButton(QStringLiteral("Einbetten"));
  RadioButtonEmbed->setObjectName(QStringLiteral("RadioButtonEmbed"));
  // Embedding is the preset. The two radio buttons exclude each other because the layout makes
  // them children of the same dialog.
  RadioButtonEmbed->setChecked(true);
  RadioButtonLink = new QRadioButton(FromAnsi("Verkn\xFCpfen"));
  RadioButtonLink->setObjectName(QStringLiteral("RadioButtonLink"));
  auto* box = new QVBoxLayout(this);
  QLabel* intro = NamedLabel(nullptr,
                             "Es gibt mehrere M\xF6glichkeiten, wie Sie das Bild mit dem Dokument verbinden k\xF6nnen.");
  intro->setWordWrap(true);
  box->addWidget(intro);
  auto* grid = new QGridLayout;
  grid->addWidget(RadioButtonEmbed, 0, 0);
  grid->addWidget(NamedLabel(nullptr, "Das gesamte Bild wird in das Dokument aufgenommen."), 0, 1);
  grid->addWidget(RadioButtonLink, 1, 0);
  grid->addWidget(NamedLabel(nullptr, "Das Dokument enth\xE4lt nur einen Verweis auf die Datei mit dem Bild."), 1, 1);
  box->addLayout(grid);
  box->addLayout(OkCancel(this, "Abbrechen"));
}

// False means linking, as one of the two buttons is checked at any time.
bool TLmxPictureOptionDialog::IsEmbedSelected() const { return RadioButtonEmbed->isChecked(); }

// ---- macros --------------------------------------------------------------------

TLmxProcedureDialog::TLmxProcedureDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("LmxProcedureDialog"));
  setWindowTitle(QStringLiteral("Makros"));
  setSizeGripEnabled(true);
  ProcedureListBox = new QListWidget;
  ProcedureListBox->setObjectName(QStringLiteral("ProcedureListBox"));
  // The list sorts itself, so the module order in which MacroProcedures returns the names is not
  // kept on screen.
  ProcedureListBox->setSortingEnabled(true);
  RunButton = NamedButton("RunButton", "&Starten");
  RunButton->setDefault(true);
  DebugButton = NamedButton("DebugButton", "&Debuggen");
  QPushButton* cancel = NamedButton("CancelButton", "&Abbrechen");
  // The dialog offers only running.
  DebugButton->setEnabled(false);
  DebugButton->setVisible(false);
  // Running is reported as Yes, not as QDialog::Accepted, while cancel ends with the usual
  // QDialog::Rejected. A double click on a macro gives the same answer as this button.
  connect(RunButton, &QPushButton::clicked, this, [this] { done(ResultOf(ui::TModalResult::Yes)); });
  // No stands for debugging here, not for a refusal.
  connect(DebugButton, &QPushButton::clicked, this, [this] { done(ResultOf(ui::TModalResult::No)); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ProcedureListBox, &QListWidget::itemDoubleClicked, this,
          [this] { done(ResultOf(ui::TModalResult::Yes)); });
  auto* box = new QVBoxLayout(this);
  box->addWidget(NamedLabel(nullptr, "Im Modul enthaltene Makros"));
  box->addWidget(ProcedureListBox, 1);
  box->addLayout(ButtonRow({RunButton, DebugButton, cancel}));
  resize(300, 280);
}

void TLmxProcedureDialog::FillList() {
  ProcedureListBox->clear();
  // A module takes precedence over the Procedures list, and only its names pass through the filter
  // of MacroProcedures; Procedures is shown as given. The conditional yields a temporary vector,
  // which the range-based for keeps alive for the whole loop.
  for (const std::string& name : Module ? MacroProcedures(*Module) : Procedures)
    ProcedureListBox->addItem(FromAnsi(name));
  // Because the list is sorted, row 0 is the alphabetically first macro. An empty list is left
  // without a current row.
  if (ProcedureListBox->count() > 0) ProcedureListBox->setCurrentRow(0);
}

void TLmxProcedureDialog::showEvent(QShowEvent* event) {
  // Filled on each show, so the names follow the present state of Module or Procedures, and an
  // earlier choice is replaced by the first row.
  FillList();
  QDialog::showEvent(event);
  // With the focus in the list the arrow keys choose a macro and Enter starts it through the
  // default button.
  ProcedureListBox->setFocus();
}

// ---- yes, no, all --------------------------------------------------------------

TLmxYesNoAllDialog::TLmxYesNoAllDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("LmxYesNoAllDialog"));
  setWindowTitle(FromAnsi("Best\xE4tigen"));
  // The constructor leaves %s as it is, so the label needs its final text before the dialog is
  // shown.
  InfoLabel = NamedLabel("InfoLabel", "Tabelle ''%s'' ist schreibgesch\xFCtzt - Schreibschutz jetzt entfernen?");
  InfoLabel->setWordWrap(true);
  struct TAnswer {
    const char* Name;
    const char* Caption;
    ui::TModalResult Result;
  };
  const TAnswer answers[] = {{"YesButton", "Ja", ui::TModalResult::Yes},
                             {"NoButton", "Nein", ui::TModalResult::No},
                             {"YesToAllButton", "Ja alle", ui::TModalResult::YesToAll},
                             {"NoToAllButton", "Nein alle", ui::TModalResult::NoToAll}};
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  for (const TAnswer& answer : answers) {
    QPushButton* button = NamedButton(answer.Name, answer.Caption);
    // The lambda takes the number by value, since the loop variable and the local array are gone
    // by the time a button is clicked.
    const int result = ResultOf(answer.Result);
    connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    // Enter therefore answers for all cases at once, not just for the present one. Escape runs
    // none of these handlers but goes through QDialog::reject.
    if (answer.Result == ui::TModalResult::YesToAll) button->setDefault(true);
    row->addWidget(button);
  }
  auto* box = new QVBoxLayout(this);
  box->addWidget(InfoLabel);
  box->addLayout(row);
}

// ---- element password and key --------------------------------------------------

TLmxPasswordInputDialog::TLmxPasswordInputDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("LmxPasswordInputDialog"));
  setWindowTitle(QStringLiteral("Passwort eingeben"));
  CommentLabel = NamedLabel("CommentLabel",
                            "Das Element ist gesch\xFCtzt. Bitte geben Sie Passwort und Schl\xFCssel ein.");
  CommentLabel->setWordWrap(true);
  PasswordEdit = PasswordEditNamed("PasswordEdit");
  KeyEdit = NamedEdit("KeyEdit");
  auto* grid = new QGridLayout;
  QLabel* passwordLabel = NamedLabel(nullptr, "Passwort");
  passwordLabel->setBuddy(PasswordEdit);
  QLabel* keyLabel = NamedLabel(nullptr, "Schl\xFCssel");
  keyLabel->setBuddy(KeyEdit);
  grid->addWidget(passwordLabel, 0, 0);
  grid->addWidget(PasswordEdit, 0, 1);
  grid->addWidget(keyLabel, 1, 0);
  grid->addWidget(KeyEdit, 1, 1);
  auto* box = new QVBoxLayout(this);
  box->addWidget(CommentLabel);
  box->addLayout(grid);
  box->addLayout(OkCancel(this, "Abbrechen"));
  setMinimumWidth(340);
}

void TLmxPasswordInputDialog::showEvent(QShowEvent* event) {
  // Both edits are emptied before each display, so no earlier entry appears. The caller has to
  // read them after closing and before the dialog is shown again.
  PasswordEdit->clear();
  KeyEdit->clear();
  QDialog::showEvent(event);
  PasswordEdit->setFocus();
}

// ---- administrator password ----------------------------------------------------

TLmxAdministratorPasswordDialog::TLmxAdministratorPasswordDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("LmxAdministratorPasswordDialog"));
  setWindowTitle(QStringLiteral("Administrator-Passwort"));
  PasswordEdit = PasswordEditNamed("PasswordEdit");
  // The literal is split after \xF6 because the following "f" is a hex digit and would be read as
  // part of the escape. The carriage return is removed afterwards, which leaves the line feed
  // alone to break the line.
  QLabel* text = NamedLabel(nullptr, "Geben Sie das Administrator-Passwort ein. Ohne \r\n"
                                     "Passwort wird das Projekt im User-Modus ge\xF6" "ffnet.");
  text->setText(text->text().remove(QLatin1Char('\r')));
  QLabel* passwordLabel = NamedLabel(nullptr, "Passwort");
  passwordLabel->setBuddy(PasswordEdit);
  auto* row = new QHBoxLayout;
  row->addWidget(passwordLabel);
  row->addWidget(PasswordEdit, 1);
  auto* box = new QVBoxLayout(this);
  box->addWidget(text);
  box->addLayout(row);
  box->addLayout(OkCancel(this, "Abbrechen"));
}

void TLmxAdministratorPasswordDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  PasswordEdit->setFocus();
}

// ---- string editor -------------------------------------------------------------

TLmxStringEditorDialog::TLmxStringEditorDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("LmxStringEditorDialog"));
  setWindowTitle(QStringLiteral("Texteingabe"));
  Memo = new QPlainTextEdit;
  Memo->setObjectName(QStringLiteral("Memo"));
  QLabel* label = NamedLabel(nullptr, "Text");
  label->setBuddy(Memo);
  auto* box = new QVBoxLayout(this);
  box->addWidget(label);
  box->addWidget(Memo, 1);
  box->addLayout(OkCancel(this, "Abbrechen"));
  resize(400, 280);
}

// Brings all line ends to the single line feed the memo works with. The pair must be replaced
// first: with the lone carriage return first, "\r\n" would turn into two line breaks. "a\r\nb\rc"
// becomes "a\nb\nc".
void TLmxStringEditorDialog::SetText(const QString& text) {
  QString plain = text;
  plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  Memo->setPlainText(plain);
}

QString TLmxStringEditorDialog::GetText() const {
  // Every line break comes back as "\r\n", whichever form SetText was given, so a text with other
  // line ends is returned changed even when the user has edited nothing.
  return Memo->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

// ---- folder tree ---------------------------------------------------------------

TLmxChooseFolderDialog::TLmxChooseFolderDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("LmxChooseFolderDialog"));
  setWindowTitle(QStringLiteral("Ordner suchen"));
  setSizeGripEnabled(true);
  // The dialog is the model's parent and deletes it; the view only refers to it.
  model_ = new QFileSystemModel(this);
  // Files are not in the filter, so the tree offers folders and drives only.
  model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  // Setting the root path makes the model start reading the file system. The view gets no root
  // index of its own, so the tree begins at the model's top level and is not confined to one
  // folder.
  model_->setRootPath(QDir::rootPath());
  ShellTreeView = new QTreeView;
  ShellTreeView->setObjectName(QStringLiteral("ShellTreeView"));
  ShellTreeView->setModel(model_);
  ShellTreeView->setContextMenuPolicy(Qt::NoContextMenu);
  ShellTreeView->setHeaderHidden(true);
  ShellTreeView->setSortingEnabled(true);
  ShellTreeView->sortByColumn(0, Qt::AscendingOrder);
  // Column 0 holds the name; the remaining columns, such as size and date, are hidden.
  for (int column = 1; column < model_->columnCount(); ++column) ShellTreeView->hideColumn(column);
  auto* box = new QVBoxLayout(this);
  box->addWidget(ShellTreeView, 1);
  box->addLayout(OkCancel(this, "Abbrechen"));
  resize(340, 400);
}

// A relative path is resolved against the working directory, and an empty one means that directory
// itself. If the model finds no entry for the path, the present selection stays.
void TLmxChooseFolderDialog::SetPath(const QString& path) {
  const QModelIndex index = model_->index(QDir(path).absolutePath());
  if (!index.isValid()) return;
  ShellTreeView->setCurrentIndex(index);
  ShellTreeView->scrollTo(index);
}

// Returns an empty string while no folder is current. Otherwise the path is absolute and uses "/"
// as separator, as is usual in Qt.
QString TLmxChooseFolderDialog::GetPath() const {
  const QModelIndex index = ShellTreeView->currentIndex();
  return index.isValid() ? QDir(model_->filePath(index)).absolutePath() : QString();
}

}  // namespace cvd::shell

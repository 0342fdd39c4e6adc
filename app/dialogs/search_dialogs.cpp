/*
 * Builds the Qt dialogs for searching, entering formulas, replacing, showing expression errors and
 * choosing an index, and moves text between their widgets and the window-free model functions. The
 * constructors lay out the widgets, and the getters read them afresh whenever they are called, so
 * the widgets themselves hold the state. The condition dialog and the formula assistant check
 * their input in done(), which accept() reaches through QDialog, and a message there keeps the
 * dialog open. The replace dialog runs both of them as helpers and copies their text back only
 * when they were accepted. Data sets, tables, modules and the formula assistant are held by
 * pointer or reference and must outlive their use here.
 */
#include "app/dialogs/search_dialogs.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

#include "app/dialogs/dialog_parts.h"
#include "app/dialogs/name_text.h"
#include "app/dialogs/search_dialog_model.h"
#include "data/components/dataset.h"
#include "data/components/table.h"

namespace cvd::shell {

namespace {

// Q and U carry UTF-16 text between the widgets and the model. Names of tables and fields are
// Windows-1252 and go through FromAnsi and ToAnsi instead.
QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }
std::u16string U(const QString& text) { return text.toStdU16String(); }

// The widget is made without a parent. It gets one when the layout it is added to belongs to a
// widget, and that parent then deletes it.
QComboBox* NamedCombo(const QString& name, bool editable) {
  auto* combo = new QComboBox;
  combo->setObjectName(name);
  combo->setEditable(editable);
  // Without this, Enter in an editable combo would add the typed text to its list. The value lists
  // are meant to grow only in TLmxByConditionDialog::done.
  if (editable) combo->setInsertPolicy(QComboBox::NoInsert);
  return combo;
}

QLineEdit* NamedEdit(const QString& name) {
  auto* edit = new QLineEdit;
  edit->setObjectName(name);
  return edit;
}

QListWidget* NamedList(const char* name) {
  auto* list = new QListWidget;
  list->setObjectName(QString::fromLatin1(name));
  return list;
}

void FillCombo(QComboBox* combo, std::span<const char* const> items) {
  for (const char* item : items) combo->addItem(FromAnsi(item));
  // Qt makes the first item added to an empty combo the current one. Resetting to -1 leaves the
  // combo blank, so currentText() is empty until the user picks something.
  combo->setCurrentIndex(-1);
}

// A label that answers a click, for the sorting switch of the field lists.
class TClickLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // Run after each mouse release on the label; while it is empty a click does nothing.
  std::function<void()> OnClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    QLabel::mouseReleaseEvent(event);
    if (OnClick) OnClick();
  }
};

// The colour of the sorting switch: silver while the lists are sorted, blue
// while they are not.
void SetLabelColour(QLabel* label, bool sorted) {
  label->setStyleSheet(sorted ? QStringLiteral("color: #C0C0C0") : QStringLiteral("color: #0000FF"));
}

// Enter presses this button because it is the default. The click goes through accept() to the
// virtual done(), so a dialog that overrides done() can still refuse to close.
QPushButton* OkButton(QDialog* dialog, const char* caption) {
  QPushButton* ok = NamedButton("OKBtn", caption);
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  return ok;
}

// The click ends in done() with Rejected, which the overrides of done() in this code pass on
// without checking the input.
QPushButton* CancelButton(QDialog* dialog, const char* caption) {
  QPushButton* cancel = NamedButton("CancelBtn", caption);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  return cancel;
}

}  // namespace

// ---- search by condition -------------------------------------------------------

TLmxByConditionDialog::TLmxByConditionDialog(ui::IPromptService& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts) {
  setObjectName(QStringLiteral("LmxByConditionDialog"));
  setWindowTitle(QStringLiteral("Suchen mit Bedingung"));

  auto* linesPage = new QWidget;
  linesPage->setObjectName(QStringLiteral("TabSheet1"));
  auto* grid = new QGridLayout(linesPage);
  // Grid columns 0 to 3 carry these headers in row 0, and column 4 holds the clear buttons without
  // one. The texts are Windows-1252, hence the escapes.
  const char* const headers[] = {"Verkn\xFCpfung", "Feld", "Vergleich", "Wert"};
  for (int c = 0; c < 4; ++c) grid->addWidget(NamedLabel(nullptr, headers[c]), 0, c);
  // Line n sits in grid row n + 1. The first line has no junction, so the junction arrays run one
  // behind: for n = 1 the row is 2 and the combo is JunctionOperatorComboBox[0], named
  // JunctionOperator1ComboBox.
  for (int n = 0; n < 3; ++n) {
    const int row = n + 1;
    FieldComboBox[n] = NamedCombo(QStringLiteral("Field%1ComboBox").arg(n + 1), false);
    CompareOperatorComboBox[n] = NamedCombo(QStringLiteral("CompareOperator%1ComboBox").arg(n + 1), false);
    FillCombo(CompareOperatorComboBox[n], kConditionComparisons);
    ValueComboBox[n] = NamedCombo(QStringLiteral("Value%1ComboBox").arg(n + 1), true);
    ClearLineButton[n] = NamedButton("", "X");
    ClearLineButton[n]->setObjectName(QStringLiteral("ClearLine%1Button").arg(n + 1));
    ClearLineButton[n]->setToolTip(QStringLiteral("Zeile leeren"));
    ClearLineButton[n]->setFixedWidth(28);
    // n is captured by value, since the loop variable is gone by the time the button is clicked.
    connect(ClearLineButton[n], &QPushButton::clicked, this, [this, n] { ClearLine(n); });
    if (n > 0) {
      JunctionOperatorComboBox[n - 1] = NamedCombo(QStringLiteral("JunctionOperator%1ComboBox").arg(n), false);
      FillCombo(JunctionOperatorComboBox[n - 1], kConditionJunctions);
      grid->addWidget(JunctionOperatorComboBox[n - 1], row, 0);
    }
    grid->addWidget(FieldComboBox[n], row, 1);
    grid->addWidget(CompareOperatorComboBox[n], row, 2);
    grid->addWidget(ValueComboBox[n], row, 3);
    grid->addWidget(ClearLineButton[n], row, 4);
  }
  // Spare width is shared 2 to 3 between the field and value columns; the others keep their
  // natural width.
  grid->setColumnStretch(1, 2);
  grid->setColumnStretch(3, 3);
  auto* sortLabel = new TClickLabel(QStringLiteral("Liste sortieren"));
  sortLabel->setObjectName(QStringLiteral("SortFieldsLabel"));
  sortLabel->setToolTip(QStringLiteral("Alphabetische Sortierung der Feldlisten ein- und ausschalten"));
  sortLabel->setCursor(Qt::PointingHandCursor);
  // The handler is set through the local pointer of the derived type. The label is a child of this
  // dialog, so the captured this stays valid as long as the label can be clicked.
  sortLabel->OnClick = [this] { SortFieldsClick(); };
  SortFieldsLabel = sortLabel;
  SetLabelColour(SortFieldsLabel, false);
  grid->addWidget(SortFieldsLabel, 4, 1);
  // The empty row 5 takes the spare height and so keeps the three lines and the sorting switch
  // together at the top.
  grid->setRowStretch(5, 1);

  auto* directPage = new QWidget;
  directPage->setObjectName(QStringLiteral("TabSheet2"));
  auto* directBox = new QVBoxLayout(directPage);
  UseSearchConditionCheckBox = new QCheckBox(QStringLiteral("Suchbedingung direkt eingeben"));
  UseSearchConditionCheckBox->setObjectName(QStringLiteral("UseSearchConditionCheckBox"));
  SearchConditionMemo = new QPlainTextEdit;
  SearchConditionMemo->setObjectName(QStringLiteral("SearchConditionMemo"));
  // Lets eventFilter see the keys typed into the memo before the memo handles them.
  SearchConditionMemo->installEventFilter(this);
  directBox->addWidget(UseSearchConditionCheckBox);
  directBox->addWidget(SearchConditionMemo, 1);

  PageControl = new QTabWidget;
  PageControl->setObjectName(QStringLiteral("PageControl"));
  PageControl->addTab(linesPage, QStringLiteral("Bedingung"));
  PageControl->addTab(directPage, QStringLiteral("Direkt"));
  // Leaving the lines for the direct input starts it from their condition.
  connect(PageControl, &QTabWidget::currentChanged, this, [this](int index) {
    // The signal brings only the new index, so page_ remembers the one being left. With the check
    // box set the memo holds the user's own condition and must not be overwritten; with it clear,
    // GetCondition composes the text from the lines.
    if (page_ == 0 && index != 0 && !UseSearchConditionCheckBox->isChecked()) {
      SearchConditionMemo->setPlainText(GetCondition());
    }
    page_ = index;
  });

  ActionRadioGroup = new QGroupBox(QStringLiteral("Aktion"));
  ActionRadioGroup->setObjectName(QStringLiteral("ActionRadioGroup"));
  auto* actionBox = new QVBoxLayout(ActionRadioGroup);
  // kConditionActions must hold at least four items, and their order fixes the numbers that
  // ActionIndex and SetActionIndex use.
  for (int i = 0; i < 4; ++i) {
    actions_[i] = new QRadioButton(FromAnsi(kConditionActions[static_cast<size_t>(i)]));
    actions_[i]->setObjectName(QStringLiteral("Action%1").arg(i));
    actionBox->addWidget(actions_[i]);
  }
  // The radio buttons share one parent and so exclude each other. Checking the first here means
  // ActionIndex has a choice to report from the start.
  actions_[0]->setChecked(true);
  SwitchCheckBox = new QCheckBox(
      FromAnsi("Falls passende Datens\xE4tze gefunden wurden, Anzeige auf diese beschr\xE4nken"));
  SwitchCheckBox->setObjectName(QStringLiteral("SwitchCheckBox"));

  auto* box = new QVBoxLayout(this);
  box->addWidget(PageControl, 1);
  box->addWidget(ActionRadioGroup);
  box->addWidget(SwitchCheckBox);
  box->addLayout(ButtonRow({OkButton(this, "Ok"), CancelButton(this, "Abbrechen")}));
  resize(560, 400);
}

// The pointer is kept for the check in done(), so the data set must live as long as the dialog can
// be confirmed. With null the field lists get no names and done() skips the check.
void TLmxByConditionDialog::SetDataSet(data::TCvdDataSet* dataSet) {
  dataSet_ = dataSet;
  FillFieldLists();
}

// Adds the names to whatever the combos hold already. A caller that wants them replaced has to
// clear the combos first, as SortFieldsClick does.
void TLmxByConditionDialog::FillFieldLists() {
  QStringList names;
  if (dataSet_) {
    data::TCvdFieldDefs& defs = dataSet_->FieldDefsCvd();
    for (int i = 0; i < defs.Count(); ++i) names << FromAnsi(defs[i].Name());
  }
  // Without sorting, the names keep the order of the field definitions.
  if (sorted_) names.sort(Qt::CaseInsensitive);
  for (QComboBox* combo : FieldComboBox) {
    combo->addItems(names);
    combo->setCurrentIndex(-1);
  }
}

void TLmxByConditionDialog::SortFieldsClick() {
  // Must come before FillFieldLists, which appends; otherwise each name would be listed twice. The
  // three field choices are lost with the items, while comparisons, values and junctions stay.
  for (QComboBox* combo : FieldComboBox) combo->clear();
  sorted_ = !sorted_;
  FillFieldLists();
  SetLabelColour(SortFieldsLabel, sorted_);
}

void TLmxByConditionDialog::ClearLine(int line) {
  FieldComboBox[line]->setCurrentIndex(-1);
  CompareOperatorComboBox[line]->setCurrentIndex(-1);
  if (line > 0) JunctionOperatorComboBox[line - 1]->setCurrentIndex(-1);
  // Only the edit text is emptied; the values offered in the drop-down list remain.
  ValueComboBox[line]->setEditText(QString());
}

// The check box alone decides the source, not the visible page. While it is set, the memo's text
// is returned as typed and the three lines are ignored.
QString TLmxByConditionDialog::GetCondition() const {
  if (UseSearchConditionCheckBox->isChecked()) return SearchConditionMemo->toPlainText();
  TConditionLine lines[3];
  for (int n = 0; n < 3; ++n) {
    lines[n] = {U(FieldComboBox[n]->currentText()), U(CompareOperatorComboBox[n]->currentText()),
                U(ValueComboBox[n]->currentText())};
  }
  return Q(ComposeCondition(lines, U(JunctionOperatorComboBox[0]->currentText()),
                            U(JunctionOperatorComboBox[1]->currentText())));
}

int TLmxByConditionDialog::ActionIndex() const {
  for (int i = 0; i < 4; ++i) {
    if (actions_[i]->isChecked()) return i;
  }
  return -1;
}

void TLmxByConditionDialog::SetActionIndex(int index) {
  // An index outside 0 to 3 leaves the present choice as it is.
  if (index >= 0 && index < 4) actions_[index]->setChecked(true);
}

// Both accept() and reject() end here. Only an accepted dialog is checked, and returning before
// QDialog::done leaves it open with its input intact.
void TLmxByConditionDialog::done(int result) {
  if (result == QDialog::Accepted) {
    // Every value ever confirmed stays offered, the newest first.
    for (QComboBox* combo : ValueComboBox) {
      const QString text = combo->currentText();
      if (text.isEmpty()) continue;
      combo->insertItem(0, text);
      // Selecting the new first item keeps the edit text the same as before, so GetCondition below
      // still reads the confirmed value.
      combo->setCurrentIndex(0);
    }
    // Without a data set there are no cursors to compile against, so the condition is accepted
    // unchecked.
    if (dataSet_) {
      if (const auto message = CheckSearchCondition(*dataSet_, U(GetCondition()))) {
        prompts_.MessageBox(Q(*message), QStringLiteral("Fehler"), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
        return;
      }
    }
  }
  QDialog::done(result);
}

void TLmxByConditionDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (PageControl->currentIndex() == 0) {
    FieldComboBox[0]->setFocus();
  } else if (SearchConditionMemo->isEnabled()) {
    SearchConditionMemo->setFocus();
  }
}

bool TLmxByConditionDialog::eventFilter(QObject* watched, QEvent* event) {
  // Keys that produce no text, such as the arrow keys, leave the check box alone, so moving about
  // in the memo does not switch to direct input.
  if (watched == SearchConditionMemo && event->type() == QEvent::KeyPress &&
      !static_cast<QKeyEvent*>(event)->text().isEmpty()) {
    UseSearchConditionCheckBox->setChecked(true);
  }
  // The key is passed on, so the memo still receives the character that set the check box.
  return QDialog::eventFilter(watched, event);
}

// ---- keyword search ------------------------------------------------------------

TLmxFulltextSearchDialog::TLmxFulltextSearchDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("LmxFulltextSearchDialog"));
  setWindowTitle(FromAnsi("Suche mit Schl\xFCsselw\xF6rtern"));
  setSizeGripEnabled(true);
  KeywordTablesComboBox = NamedCombo(QStringLiteral("KeywordTablesComboBox"), false);
  auto* words = new QGroupBox(QStringLiteral("Suchbegriffe"));
  auto* wordsBox = new QVBoxLayout(words);
  wordsBox->addWidget(NamedLabel(nullptr, "Die folgenden Stichw\xF6rter sollen alle vorkommen"));
  auto* row = new QHBoxLayout;
  for (int i = 0; i < 3; ++i) {
    KeyWordEdit[i] = NamedEdit(QStringLiteral("KeyWord%1Edit").arg(i + 1));
    if (i > 0) row->addWidget(NamedLabel(nullptr, "und"));
    row->addWidget(KeyWordEdit[i], 1);
  }
  wordsBox->addLayout(row);
  DirectInputCheckBox = new QCheckBox(QStringLiteral("Suchbedingung direkt eingeben"));
  DirectInputCheckBox->setObjectName(QStringLiteral("DirectInputCheckBox"));
  ConditionMemo = new QPlainTextEdit;
  ConditionMemo->setObjectName(QStringLiteral("ConditionMemo"));
  // Starts disabled to match the unchecked box; from then on the toggled signal keeps the two in
  // step.
  ConditionMemo->setEnabled(false);
  ConditionMemo->setMinimumHeight(60);
  connect(DirectInputCheckBox, &QCheckBox::toggled, ConditionMemo, &QWidget::setEnabled);
  wordsBox->addWidget(DirectInputCheckBox);
  wordsBox->addWidget(ConditionMemo, 1);
  auto* operators = new QGroupBox;
  auto* operatorsBox = new QVBoxLayout(operators);
  operatorsBox->addWidget(NamedLabel(nullptr, "Bedeutung der Operatoren\n, = AND | + = OR | - = NOT"));

  auto* box = new QVBoxLayout(this);
  QLabel* tablesLabel = NamedLabel(nullptr, "Zu verwendende Stichworttabelle");
  tablesLabel->setBuddy(KeywordTablesComboBox);
  box->addWidget(tablesLabel);
  box->addWidget(KeywordTablesComboBox);
  box->addWidget(words, 1);
  box->addWidget(operators);
  box->addLayout(ButtonRow({OkButton(this, "OK"), CancelButton(this, "Abbrechen")}));
  resize(480, 340);
}

QString TLmxFulltextSearchDialog::GetIndexName() const { return KeywordTablesComboBox->currentText(); }

// Both sources are passed along and the check box picks one. With \"Haus\" and \"Garten\" entered
// and the third edit empty, the result is \"Haus , Garten\", where the comma is the AND of the
// operator hint.
QString TLmxFulltextSearchDialog::GetSearchText() const {
  const std::u16string words[3] = {U(KeyWordEdit[0]->text()), U(KeyWordEdit[1]->text()), U(KeyWordEdit[2]->text())};
  return Q(FulltextSearchText(DirectInputCheckBox->isChecked(), U(ConditionMemo->toPlainText()), words));
}

void TLmxFulltextSearchDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  KeyWordEdit[0]->setFocus();
}

// ---- formula assistant ---------------------------------------------------------

TLmxExpressionDialog::TLmxExpressionDialog(ui::IPromptService& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts) {
  setObjectName(QStringLiteral("LmxExpressionDialog"));
  setWindowTitle(QStringLiteral("Formel-Assistent"));
  setSizeGripEnabled(true);
  EditFormula = NamedEdit(QStringLiteral("EditFormula"));
  ComboBoxTables = NamedCombo(QStringLiteral("ComboBoxTables"), false);
  ListBoxFields = NamedList("ListBoxFields");
  ListBoxFunctions = NamedList("ListBoxFunctions");
  // The list sorts itself, so the routines appear alphabetically and not group by group as
  // ExpressionFunctionNames delivers them.
  ListBoxFunctions->setSortingEnabled(true);
  // Choosing another table refills the field list. FillLists blocks this signal while it rebuilds
  // the combo.
  connect(ComboBoxTables, &QComboBox::currentIndexChanged, this, [this] { FillFieldList(); });
  connect(ListBoxFields, &QListWidget::itemDoubleClicked, this, [this] { InsertField(); });
  connect(ListBoxFunctions, &QListWidget::itemDoubleClicked, this, [this] { InsertFunction(); });

  // The literal is split because c is a hexadecimal digit and would otherwise be read as part of
  // the escape before it.
  QPushButton* undo = NamedButton("ButtonUndoFormula", "R\xFC" "ckg\xE4ngig");
  connect(undo, &QPushButton::clicked, EditFormula, &QLineEdit::undo);
  auto* formulaRow = new QHBoxLayout;
  formulaRow->addWidget(EditFormula, 1);
  formulaRow->addWidget(undo);

  // A button group of the insertion buttons of Table, Columns to a row.
  auto buttonGroup = [this](const char* caption, std::span<const TInsertButton> table, int columns) {
    auto* group = new QGroupBox(FromAnsi(caption));
    auto* grid = new QGridLayout(group);
    grid->setSpacing(2);
    int i = 0;
    for (const TInsertButton& row : table) {
      QPushButton* button = NamedButton(row.Name, row.Caption);
      // A line edit drops its selection when a click moves the focus to another widget. Without
      // focus on these buttons the selection survives the click, and InsertPair can wrap it.
      button->setFocusPolicy(Qt::NoFocus);
      const QString left = FromAnsi(row.Left);
      // A row with a Right part wraps the selection, one without simply inserts Left. The texts
      // are captured by value because the lambdas outlive this loop.
      if (row.Right) {
        const QString right = FromAnsi(row.Right);
        connect(button, &QPushButton::clicked, this, [this, left, right] { InsertPair(left, right); });
      } else {
        connect(button, &QPushButton::clicked, this, [this, left] { InsertText(left); });
      }
      // Fills the grid row by row: with 4 columns the fifth button, i = 4, lands in row 1, column
      // 0.
      grid->addWidget(button, i / columns, i % columns);
      ++i;
    }
    return group;
  };

  // Returns a layout without a parent; the addLayout call that receives it takes ownership. The
  // insert button may be null and is then left out.
  auto column = [](const char* caption, QWidget* widget, QPushButton* insert) {
    auto* box = new QVBoxLayout;
    QLabel* label = NamedLabel(nullptr, caption);
    label->setBuddy(widget);
    box->addWidget(label);
    box->addWidget(widget, 1);
    if (insert) box->addWidget(insert);
    return box;
  };
  QPushButton* insertTable = NamedButton("ButtonInsertTable", "Tabelle einf\xFCgen");
  QPushButton* insertField = NamedButton("ButtonInsertField", "Feld einf\xFCgen");
  QPushButton* insertFunction = NamedButton("ButtonInsertFunction", "Funktion einf\xFCgen");
  connect(insertTable, &QPushButton::clicked, this, [this] { InsertTable(); });
  connect(insertField, &QPushButton::clicked, this, [this] { InsertField(); });
  connect(insertFunction, &QPushButton::clicked, this, [this] { InsertFunction(); });

  auto* tablesBox = new QVBoxLayout;
  QLabel* tablesLabel = NamedLabel(nullptr, "Tabellen");
  tablesLabel->setBuddy(ComboBoxTables);
  tablesBox->addWidget(tablesLabel);
  tablesBox->addWidget(ComboBoxTables);
  tablesBox->addWidget(insertTable);
  tablesBox->addLayout(column("Felder", ListBoxFields, insertField), 1);
  auto* lists = new QHBoxLayout;
  lists->addLayout(tablesBox, 1);
  lists->addLayout(column("Funktionen", ListBoxFunctions, insertFunction), 1);
  auto* groups = new QVBoxLayout;
  groups->addWidget(buttonGroup("Operatoren", kOperatorButtons, 4));
  groups->addWidget(buttonGroup("Sonderzeichen", kSpecialCharButtons, 4));
  groups->addStretch(1);
  lists->addLayout(groups);

  auto* box = new QVBoxLayout(this);
  QLabel* formulaLabel = NamedLabel(nullptr, "Formel");
  formulaLabel->setBuddy(EditFormula);
  box->addWidget(formulaLabel);
  box->addLayout(formulaRow);
  box->addLayout(lists, 1);
  box->addLayout(ButtonRow({OkButton(this, "OK"), CancelButton(this, "Abbrechen")}));
  resize(720, 420);
}

// setText also clears the edit's undo history, so the undo button cannot go back beyond the
// formula set here.
void TLmxExpressionDialog::SetFormula(const QString& text) { EditFormula->setText(text); }
QString TLmxExpressionDialog::GetFormula() const { return EditFormula->text(); }

// Looks the data set up in Tables, so Tables must be filled first. The combo follows PrimaryIndex
// only when FillLists next runs.
void TLmxExpressionDialog::SetPrimaryTable(data::TCvdDataSet* dataSet) { PrimaryIndex = PrimaryIndexOf(Tables, dataSet); }

// Replaces the selection if there is one, otherwise inserts at the cursor, and returns the focus
// so that typing can go on at once.
void TLmxExpressionDialog::InsertText(const QString& text) {
  EditFormula->insert(text);
  EditFormula->setFocus();
}

void TLmxExpressionDialog::InsertPair(const QString& left, const QString& right) {
  // The selected text is read before insert() replaces it. With \"(\" and \")\" a selected a+b
  // becomes (a+b); with nothing selected just the pair is inserted.
  EditFormula->insert(left + EditFormula->selectedText() + right);
  EditFormula->setFocus();
}

void TLmxExpressionDialog::InsertField() {
  const QListWidgetItem* field = ListBoxFields->currentItem();
  if (!field) return;
  // The model works on Windows-1252 names, hence the conversions both ways. Field Name of table
  // Kunden goes in as Name when Kunden is the primary table, otherwise as Kunden.Name.
  InsertText(FromAnsi(FieldInsertText(ToAnsi(ComboBoxTables->currentText()), ToAnsi(field->text()),
                                      ComboBoxTables->currentIndex(), PrimaryIndex)));
}

void TLmxExpressionDialog::InsertTable() {
  if (ComboBoxTables->currentIndex() >= 0) InsertText(ComboBoxTables->currentText());
}

void TLmxExpressionDialog::InsertFunction() {
  if (const QListWidgetItem* item = ListBoxFunctions->currentItem()) InsertText(item->text());
}

void TLmxExpressionDialog::FillLists() {
  {
    // Clearing, adding and selecting would each emit currentIndexChanged and refill the fields
    // from a half-built combo. The block ends with this scope, and one explicit FillFieldList
    // follows.
    const QSignalBlocker quiet(ComboBoxTables);
    ComboBoxTables->clear();
    for (data::TCvdTable* table : Tables) {
      // The table pointer travels as item data, which is where FillFieldList finds it again. The
      // tables must therefore stay alive while the combo lists them.
      if (table) ComboBoxTables->addItem(FromAnsi(TableLineText(*table)), QVariant::fromValue<void*>(table));
    }
    // A primary index beyond the listed tables selects nothing, which leaves the field list empty.
    ComboBoxTables->setCurrentIndex(PrimaryIndex < ComboBoxTables->count() ? PrimaryIndex : -1);
  }
  FillFieldList();
  ListBoxFunctions->clear();
  // The routine names are UTF-8, unlike the table and field names, so FromAnsi would be wrong
  // here.
  for (const std::string& name : ExpressionFunctionNames()) ListBoxFunctions->addItem(QString::fromStdString(name));
}

void TLmxExpressionDialog::FillFieldList() {
  ListBoxFields->clear();
  // With no current item the data is an invalid QVariant, which yields a null pointer, and the
  // field list stays empty.
  auto* table = static_cast<data::TCvdTable*>(ComboBoxTables->currentData().value<void*>());
  if (!table) return;
  db::TFields& fields = table->Fields();
  for (int i = 0; i < fields.Count(); ++i) ListBoxFields->addItem(FromAnsi(fields[i].FieldName));
}

// The lists are rebuilt at each showing, so changes made to Tables or PrimaryIndex between two
// runs take effect. Selecting the whole formula lets the first key typed replace it.
void TLmxExpressionDialog::showEvent(QShowEvent* event) {
  FillLists();
  QDialog::showEvent(event);
  EditFormula->setFocus();
  EditFormula->selectAll();
}

void TLmxExpressionDialog::done(int result) {
  if (result == QDialog::Accepted) {
    TFormulaContext context;
    context.Module = Module;
    context.ContextId = ContextId;
    context.ConditionMode = ConditionMode;
    // With an index outside Tables, PrimaryTable stays null, as it is by default in the context.
    if (PrimaryIndex >= 0 && PrimaryIndex < static_cast<int>(Tables.size())) context.PrimaryTable = Tables[PrimaryIndex];
    const std::u16string formula = U(EditFormula->text());
    if (const auto message = CheckFormula(context, formula)) {
      prompts_.MessageBox(Q(*message), QStringLiteral("Fehler"), ui::TMessageButtons::Ok, ui::TMessageIcon::None);
      return;
    }
    // Without a module the trimmed formula replaces the typed one, so GetFormula returns it
    // without outer blanks. With a module, or when only blanks were entered, the text stays as
    // typed.
    if (!Module && !Trimmed(formula).empty()) EditFormula->setText(Q(Trimmed(formula)));
  }
  QDialog::done(result);
}

// ---- search and replace --------------------------------------------------------

TLmxSearchReplaceDialog::TLmxSearchReplaceDialog(TLmxExpressionDialog& assistant, QWidget* parent)
    : QDialog(parent), assistant_(assistant) {
  setObjectName(QStringLiteral("LmxSearchReplaceDialog"));
  setWindowTitle(QStringLiteral("Suchen und Ersetzen"));
  ComboBoxFieldNames = NamedCombo(QStringLiteral("ComboBoxFieldNames"), false);
  EditExpression = NamedEdit(QStringLiteral("EditExpression"));
  ListBoxExpressionList = NamedList("ListBoxExpressionList");
  // Lets several replacements be marked at once, which RemoveExpression deletes together.
  ListBoxExpressionList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  MemoCondition = new QPlainTextEdit;
  MemoCondition->setObjectName(QStringLiteral("MemoCondition"));

  auto tool = [](const char* name, const char* caption, const char* hint) {
    QPushButton* button = NamedButton(name, caption);
    button->setToolTip(FromAnsi(hint));
    button->setFixedWidth(32);
    return button;
  };
  QPushButton* expressionAssistant = tool("ButtonExpressionAssistent", "...", "Assistent");
  QPushButton* add = tool("ButtonAddExpression", "+", "Ersetzung hinzuf\xFCgen");
  QPushButton* remove = tool("ButtonRemoveExpression", "-", "Ersetzung entfernen");
  QPushButton* conditionAssistant = tool("ButtonConditionAssistent", "...", "Assistent");
  connect(expressionAssistant, &QPushButton::clicked, this, [this] { ExpressionAssistant(); });
  connect(add, &QPushButton::clicked, this, [this] { AddExpression(); });
  connect(remove, &QPushButton::clicked, this, [this] { RemoveExpression(); });
  connect(conditionAssistant, &QPushButton::clicked, this, [this] { ConditionAssistant(); });

  auto* grid = new QGridLayout;
  grid->addWidget(NamedLabel(nullptr, "Inhalt von Feld"), 0, 0);
  grid->addWidget(NamedLabel(nullptr, "ersetzen durch"), 0, 1);
  grid->addWidget(ComboBoxFieldNames, 1, 0);
  grid->addWidget(EditExpression, 1, 1);
  grid->addWidget(expressionAssistant, 1, 2);
  grid->addWidget(add, 1, 3);
  grid->setColumnStretch(1, 1);
  grid->addWidget(NamedLabel(nullptr, "Liste der Ersetzungen"), 2, 0, 1, 2);
  grid->addWidget(ListBoxExpressionList, 3, 0, 1, 3);
  grid->addWidget(remove, 3, 3, Qt::AlignTop);
  grid->addWidget(NamedLabel(nullptr, "In Datens\xE4tzen, auf die folgende Bedingung zutrifft"), 4, 0, 1, 3);
  grid->addWidget(MemoCondition, 5, 0, 1, 3);
  grid->addWidget(conditionAssistant, 5, 3, Qt::AlignTop);

  auto* box = new QVBoxLayout(this);
  box->addLayout(grid, 1);
  box->addLayout(ButtonRow({OkButton(this, "&OK"), CancelButton(this, "&Abbrechen")}));
  resize(520, 400);
}

// RunModal, when set, takes the place of exec(). It has to answer a QDialog result code, because
// the callers compare with Accepted.
int TLmxSearchReplaceDialog::Run(QDialog& dialog) { return RunModal ? RunModal(dialog) : dialog.exec(); }

// The list widget is the only store of the replacements. The lines are read back in display order,
// changed as a copy by the model functions and then written to the widget.
std::vector<std::u16string> TLmxSearchReplaceDialog::Replacements() const {
  std::vector<std::u16string> lines;
  for (int i = 0; i < ListBoxExpressionList->count(); ++i) lines.push_back(U(ListBoxExpressionList->item(i)->text()));
  return lines;
}

QString TLmxSearchReplaceDialog::ReplacementText() const { return Q(DelimitedReplacements(Replacements())); }

void TLmxSearchReplaceDialog::AddExpression() {
  std::vector<std::u16string> lines = Replacements();
  // With no field chosen the name is empty, and AddReplacement then answers nothing, just as for
  // an empty expression.
  const std::u16string field = ComboBoxFieldNames->currentIndex() >= 0 ? U(ComboBoxFieldNames->currentText()) : u"";
  const auto added = AddReplacement(lines, field, U(EditExpression->text()));
  if (!added) return;
  ListBoxExpressionList->addItem(Q(lines.back()));
  ListBoxExpressionList->clearSelection();
  ListBoxExpressionList->setCurrentRow(*added);
}

void TLmxSearchReplaceDialog::RemoveExpression() {
  std::vector<std::u16string> lines = Replacements();
  if (lines.empty()) return;
  std::vector<int> selected;
  for (int i = 0; i < ListBoxExpressionList->count(); ++i) {
    if (ListBoxExpressionList->item(i)->isSelected()) selected.push_back(i);
  }
  // The current row is handed over before the widget is cleared, since clear() loses it along with
  // the selection.
  const int select = RemoveReplacements(lines, selected, ListBoxExpressionList->currentRow());
  ListBoxExpressionList->clear();
  for (const std::u16string& line : lines) ListBoxExpressionList->addItem(Q(line));
  // An answer of -1 leaves no row current.
  ListBoxExpressionList->setCurrentRow(select);
}

// The assistant belongs to someone else and keeps its settings between runs, so module, context,
// mode and formula are set before each one. Tables and PrimaryIndex are used as they stand, and
// cancelling leaves the expression unchanged.
void TLmxSearchReplaceDialog::ExpressionAssistant() {
  assistant_.ContextId = ContextId;
  assistant_.Module = Module;
  assistant_.ConditionMode = false;
  assistant_.SetFormula(EditExpression->text());
  if (Run(assistant_) == QDialog::Accepted) EditExpression->setText(assistant_.GetFormula());
}

void TLmxSearchReplaceDialog::ConditionAssistant() {
  if (!ConditionDialog) return;
  // Only the condition text is taken from this run, so the action and the display switch have no
  // effect here and are disabled.
  ConditionDialog->ActionRadioGroup->setEnabled(false);
  ConditionDialog->SwitchCheckBox->setEnabled(false);
  if (Run(*ConditionDialog) == QDialog::Accepted) MemoCondition->setPlainText(ConditionDialog->GetCondition());
  // Runs after Cancel as well as OK, so that the dialog can offer both controls again when it is
  // used elsewhere.
  ConditionDialog->ActionRadioGroup->setEnabled(true);
  ConditionDialog->SwitchCheckBox->setEnabled(true);
}

// ---- expression error ----------------------------------------------------------

TLmxCorvoExpressionErrorDialog::TLmxCorvoExpressionErrorDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("LmxCorvoExpressionErrorDialog"));
  setWindowTitle(QStringLiteral("Corvo Expression Fehler"));
  ReasonMemo = new QPlainTextEdit;
  ReasonMemo->setObjectName(QStringLiteral("ReasonMemo"));
  ReasonMemo->setReadOnly(true);
  // font() gives no way to change the widget's font in place, so a copy is made bold and set back.
  QFont bold = ReasonMemo->font();
  bold.setBold(true);
  ReasonMemo->setFont(bold);
  ReasonMemo->setFrameShape(QFrame::NoFrame);
  ReasonMemo->setMaximumHeight(90);
  auto* reasonGroup = new QGroupBox;
  reasonGroup->setObjectName(QStringLiteral("ReasonGroup"));
  // The selectors name ReasonGroup, so the white background covers this group and its memo but no
  // other widget of the dialog.
  reasonGroup->setStyleSheet(QStringLiteral("QGroupBox#ReasonGroup, QGroupBox#ReasonGroup QPlainTextEdit "
                                            "{ background: white; }"));
  auto* reasonBox = new QVBoxLayout(reasonGroup);
  reasonBox->addWidget(ReasonMemo);

  auto readOnly = [](const char* name) {
    QLineEdit* edit = NamedEdit(QString::fromLatin1(name));
    edit->setReadOnly(true);
    return edit;
  };
  ElementEdit = readOnly("ElementEdit");
  ErrorLineEdit = readOnly("ErrorLineEdit");
  ModulEdit = readOnly("ModulEdit");

  // Split before the e, which is a hexadecimal digit and would extend the escape.
  QPushButton* close = NamedButton("OKBtn", "Schlie\xDF" "en");
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  QPushButton* help = NamedButton("HelpButton", "Hilfe");
  connect(help, &QPushButton::clicked, this, [this] { HelpClick(); });

  auto* box = new QVBoxLayout(this);
  box->addWidget(reasonGroup);
  // The captions differ from the member names: the edit called ModulEdit stands under Hinter and
  // is filled by SetBehindText.
  const std::pair<const char*, QLineEdit*> rows[] = {
      {"Element", ElementEdit}, {"Ausdruck", ErrorLineEdit}, {"Hinter", ModulEdit}};
  for (const auto& [caption, edit] : rows) {
    QLabel* label = NamedLabel(nullptr, caption);
    label->setBuddy(edit);
    box->addWidget(label);
    box->addWidget(edit);
  }
  box->addLayout(ButtonRow({close, help}));
  resize(440, 330);
}

// Both setters call this with whatever the other value is at the time, so they may be called in
// either order. Title Corvo and number -12 give \"Corvo [12]\".
void TLmxCorvoExpressionErrorDialog::RenewCaption() {
  setWindowTitle(FromAnsi(ExpressionErrorCaption(ToAnsi(title_), errorNumber_)));
}

void TLmxCorvoExpressionErrorDialog::SetTitle(const QString& title) {
  title_ = title;
  RenewCaption();
}

void TLmxCorvoExpressionErrorDialog::SetErrorNumber(int number) {
  errorNumber_ = number;
  RenewCaption();
}

// Escape and the window's close button arrive here. Turning them into accept() means that closing
// the display this way gives the same result as its button.
void TLmxCorvoExpressionErrorDialog::reject() { accept(); }

void TLmxCorvoExpressionErrorDialog::SetExpressionText(const QString& text) { ErrorLineEdit->setText(text); }
void TLmxCorvoExpressionErrorDialog::SetBehindText(const QString& text) { ModulEdit->setText(text); }
void TLmxCorvoExpressionErrorDialog::SetReason(const QString& text) { ReasonMemo->setPlainText(text); }

void TLmxCorvoExpressionErrorDialog::HelpClick() {
  // Error number -7 leads to the topic ctxErr007. Without a router the help button does nothing.
  if (HelpRouter) HelpRouter(ExpressionErrorHelpTopic(errorNumber_));
}

// ---- index choice --------------------------------------------------------------

TLmxIndexDialog::TLmxIndexDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("LmxIndexDialog"));
  setWindowTitle(QStringLiteral("Indexauswahl"));
  ListBoxIndexes = NamedList("ListBoxIndexes");
  // A double click on an entry confirms it just as OK does. The list is empty after construction
  // and has to be filled from outside.
  connect(ListBoxIndexes, &QListWidget::itemDoubleClicked, this, [this] {
    if (ListBoxIndexes->currentRow() >= 0) accept();
  });
  auto* box = new QVBoxLayout(this);
  box->addWidget(NamedLabel(nullptr, "W\xE4hlen sie aus der Liste der vorhandenen Sortierungen"));
  box->addWidget(ListBoxIndexes, 1);
  box->addLayout(ButtonRow({OkButton(this, "OK"), CancelButton(this, "Abbrechen")}));
  resize(320, 280);
}

}  // namespace cvd::shell

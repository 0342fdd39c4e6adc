/*
 * Shows a five-page wizard for creating or renewing a full-text index, while the decisions are
 * left to the wizard object it holds. The form and that object exchange state through two methods:
 * Take copies the controls into the wizard, and Show copies the wizard back into the controls. A
 * button handler calls Take, then one step of the wizard, then Show, so input is not lost and the
 * screen follows the wizard's state. The flag filling_ is set while Show writes to the controls,
 * so that the signals this sets off do not start another round. Messages and progress reach the
 * user through ShowMessage and ShowProgress.
 */
#include "app/dbtools/fulltext_wizard_form.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/dbtools/tool_text.h"

namespace cvd::dbtools {

namespace {

// The texts are whole sentences, so the label wraps them to the width of the page.
QLabel* Text(const char* ansi, QWidget* parent) {
  auto* label = new QLabel(Q(ansi), parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// wizard_ receives the form while the form is still being built: at that point none of the
// controls exist, so Show and Take must not run before the body is through.
TFxtPimbelForm::TFxtPimbelForm(ui::IPromptService& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts), wizard_(*this) {
  setObjectName(QStringLiteral("FxtPimbelForm"));
  setWindowTitle(Q(tools::kFulltextWizardCaption));
  auto* layout = new QVBoxLayout(this);
  // The pages must be added in the order of the steps, because Show uses wizard_.Page() directly
  // as the index: 0 is the first sheet and 4 the progress sheet.
  pages_ = new QStackedWidget(this);
  pages_->setObjectName(QStringLiteral("PimbelPageControl"));
  layout->addWidget(pages_, 1);

  auto* step1 = new QWidget;
  step1->setObjectName(QStringLiteral("Step1Sheet"));
  auto* l1 = new QVBoxLayout(step1);
  l1->addWidget(Text("F\xFCr diese Tabelle exitiert bereits ein Volltext-Index. Sie k\xF6nnen einen bestehenden Index "
                     "erneuern oder einen neuen erstellen.",
                     step1));
  // The two radio buttons exclude each other without a button group because they share the parent
  // step1.
  refreshButton_ = new QRadioButton(QStringLiteral("Bestehenden Volltext-Index erneuern"), step1);
  refreshButton_->setObjectName(QStringLiteral("RefreshIndexRBtn"));
  relTables_ = new QComboBox(step1);
  relTables_->setObjectName(QStringLiteral("RelTablesComboBox"));
  // The name of the keyword table can be typed as well as picked, so Take reads the text of the
  // box and not its index.
  relTables_->setEditable(true);
  newButton_ = new QRadioButton(QStringLiteral("Neuen Volltext-Index erzeugen"), step1);
  newButton_->setObjectName(QStringLiteral("NewIndexRBtn"));
  l1->addWidget(refreshButton_);
  l1->addWidget(relTables_);
  l1->addWidget(newButton_);
  l1->addStretch();
  pages_->addWidget(step1);

  auto* step2 = new QWidget;
  step2->setObjectName(QStringLiteral("Step2Sheet"));
  auto* l2 = new QVBoxLayout(step2);
  l2->addWidget(Text("Geben Sie den Namen der Tabelle an, die die gefundenen Stichw\xF6rter enthalten soll.", step2));
  tableEdit_ = new QLineEdit(step2);
  tableEdit_->setObjectName(QStringLiteral("TableSelectEdit"));
  l2->addWidget(tableEdit_);
  l2->addWidget(Text("Vergeben Sie nun einen Namen f\xFCr das Feld der Haupttabelle, in dem die Stichw\xF6rter aus der "
                     "Stichworttabelle angezeigt werden.",
                     step2));
  fieldEdit_ = new QLineEdit(step2);
  fieldEdit_->setObjectName(QStringLiteral("FieldSelectEdit"));
  // The limit also cuts text set by code, so a longer name from the wizard would be shortened by
  // Show and read back that way by the next Take.
  fieldEdit_->setMaxLength(40);
  l2->addWidget(fieldEdit_);
  auto* lengthRow = new QHBoxLayout;
  lengthRow->addWidget(new QLabel(Q("Maximale Stichwortl\xE4nge"), step2));
  maxLength_ = new QSpinBox(step2);
  maxLength_->setObjectName(QStringLiteral("MaxLengthSpinEdit"));
  // The spin box clamps what Show puts in: a MaxLength of 0 appears as 1, 300 as 255, and the next
  // Take writes the clamped value back to the wizard.
  maxLength_->setRange(1, 255);
  lengthRow->addWidget(maxLength_);
  lengthRow->addStretch();
  l2->addLayout(lengthRow);
  unicodeInfo_ = Text("Die Tabelle enth\xE4lt ein oder mehrere Unicode-Felder.", step2);
  unicodeInfo_->setObjectName(QStringLiteral("UnicodeInfoLabel"));
  unicode_ = new QCheckBox(Q("Unicode im Volltext-Index unterst\xFCtzten"), step2);
  unicode_->setObjectName(QStringLiteral("UseUnicodeCheckBox"));
  l2->addWidget(unicodeInfo_);
  l2->addWidget(unicode_);
  l2->addStretch();
  pages_->addWidget(step2);

  auto* step3 = new QWidget;
  step3->setObjectName(QStringLiteral("Step3Sheet"));
  auto* l3 = new QVBoxLayout(step3);
  l3->addWidget(Text("Suchen Sie nun die Spalten aus, deren Inhalt bei der Erstellung des Volltex-Index ber\xFC"
                     "cksichtigt werden sollen.",
                     step3));
  auto* lists = new QHBoxLayout;
  columns_ = new QListWidget(step3);
  columns_->setObjectName(QStringLiteral("ColumnsListBox"));
  ftFields_ = new QListWidget(step3);
  ftFields_->setObjectName(QStringLiteral("FTFieldsListBox"));
  auto* middle = new QVBoxLayout;
  middle->addStretch();
  // Makes one of the four buttons between the lists. Take runs first because the wizard needs the
  // selected rows, and Show then refills both lists. The inner lambda copies run, since the
  // parameter is gone by the time of a click.
  auto button = [&](const char* name, const char* text, std::function<void(tools::TFulltextWizard&)> run) {
    auto* b = new QToolButton(step3);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(QString::fromLatin1(text));
    b->setFixedWidth(32);
    connect(b, &QToolButton::clicked, this, [this, run] {
      Take();
      run(wizard_);
      Show();
    });
    middle->addWidget(b);
  };
  button("InsertBtn", ">", [](tools::TFulltextWizard& w) { w.Insert(); });
  button("InsertAllBtn", ">>", [](tools::TFulltextWizard& w) { w.InsertAll(); });
  button("DeleteBtn", "<", [](tools::TFulltextWizard& w) { w.Delete(); });
  button("DeleteAllBtn", "<<", [](tools::TFulltextWizard& w) { w.DeleteAll(); });
  middle->addStretch();
  lists->addWidget(columns_, 1);
  lists->addLayout(middle);
  lists->addWidget(ftFields_, 1);
  l3->addLayout(lists, 1);
  pages_->addWidget(step3);

  auto* step4 = new QWidget;
  step4->setObjectName(QStringLiteral("Step4Sheet"));
  auto* l4 = new QVBoxLayout(step4);
  l4->addWidget(Text("Um die Effizienz des Volltext-Index zu erh\xF6hen sollten W\xF6rter, die sehr oft vorkommen, "
                     "weggelassen werden.",
                     step4));
  auto* limitRow = new QFormLayout;
  upperLimitEdit_ = new QLineEdit(step4);
  upperLimitEdit_->setObjectName(QStringLiteral("UpperLimitEdit"));
  upperLimitEdit_->setMaxLength(4);
  // A 9 in the mask permits a digit without requiring one, so up to four digits can be entered and
  // the field may stay empty. text() omits unused places: an entry of 50 is read as 50.
  upperLimitEdit_->setInputMask(QStringLiteral("9999"));
  limitRow->addRow(Q("Obergrenze f\xFCr die H\xE4ufigkeit"), upperLimitEdit_);
  l4->addLayout(limitRow);
  l4->addWidget(Text("Bedeutungslose sollten W\xF6rter unber\xFC" "cksichtigt bleiben. Geben Sie hier eine Datei an, in "
                     "der die W\xF6rter enthalten sind, die nicht in den Volltext-Index aufgenommen werden sollen. "
                     "(Format: Ein Wort pro Zeile)",
                     step4));
  auto* fileRow = new QHBoxLayout;
  stopWordsEdit_ = new QLineEdit(step4);
  stopWordsEdit_->setObjectName(QStringLiteral("ConterWordsFile"));
  auto* search = new QPushButton(QStringLiteral("..."), step4);
  search->setObjectName(QStringLiteral("SearchBtn"));
  search->setFixedWidth(28);
  // Only fills in the path; the wizard gets it with the next Take. An empty result, as after
  // cancelling, keeps the path already entered.
  connect(search, &QPushButton::clicked, this, [this] {
    ui::TFileDialogSpec dialog;
    dialog.Title = QStringLiteral("Select Textfile with conterwords");
    dialog.Filter = QStringLiteral("Textfile|*.txt");
    dialog.DefaultExt = QStringLiteral("txt");
    dialog.FileName = QStringLiteral("*.txt");
    const QStringList files = prompts_.OpenFiles(dialog, false);
    if (!files.isEmpty()) stopWordsEdit_->setText(files.first());
  });
  fileRow->addWidget(stopWordsEdit_, 1);
  fileRow->addWidget(search);
  l4->addLayout(fileRow);
  l4->addStretch();
  pages_->addWidget(step4);

  auto* step5 = new QWidget;
  step5->setObjectName(QStringLiteral("Step5Sheet"));
  auto* l5 = new QVBoxLayout(step5);
  l5->addWidget(Text("Schritt 1: Struktur der beteiligten Tabellen bearbeiten", step5));
  // Both bars keep the default range of 0 to 100, which matches the percentages given to
  // ShowProgress.
  updateProgress_ = new QProgressBar(step5);
  updateProgress_->setObjectName(QStringLiteral("UpdateProgressBar"));
  l5->addWidget(updateProgress_);
  l5->addWidget(Text("Schritt 2: Volltextindizierung durchf\xFChren", step5));
  createProgress_ = new QProgressBar(step5);
  createProgress_->setObjectName(QStringLiteral("CreateIndexProgressBar"));
  l5->addWidget(createProgress_);
  l5->addStretch();
  pages_->addWidget(step5);

  auto* bevel = new QFrame(this);
  bevel->setObjectName(QStringLiteral("Bevel1"));
  bevel->setFrameShape(QFrame::HLine);
  layout->addWidget(bevel);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  // The literal is split because the c after the escape is a hex digit and would be read as part
  // of it. The ampersand makes Z the shortcut key.
  prev_ = new QPushButton(Q("< &Zur\xFC" "ck"), this);
  prev_->setObjectName(QStringLiteral("PrevBtn"));
  next_ = new QPushButton(QStringLiteral("&Weiter >"), this);
  next_->setObjectName(QStringLiteral("NextBtn"));
  auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
  cancel->setObjectName(QStringLiteral("CancelBtn"));
  buttons->addWidget(prev_);
  buttons->addWidget(next_);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(prev_, &QPushButton::clicked, this, [this] { PrevClicked(); });
  connect(next_, &QPushButton::clicked, this, [this] { NextClicked(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  // Common handler for input that can alter which buttons are available: the wizard takes the new
  // values, works out its buttons, and the form is drawn again.
  auto changed = [this] {
    if (filling_) return;
    Take();
    wizard_.UpdateButtons();
    Show();
  };
  connect(refreshButton_, &QRadioButton::clicked, this, changed);
  connect(newButton_, &QRadioButton::clicked, this, changed);
  // Unlike clicked and textEdited, this signal is also raised when code changes the text, as Show
  // does. Here the filling_ check in the handler keeps Show from calling itself.
  connect(relTables_, &QComboBox::currentTextChanged, this, changed);
  connect(tableEdit_, &QLineEdit::textEdited, this, changed);
  connect(fieldEdit_, &QLineEdit::textEdited, this, changed);
  // Raised when the field loses focus or Return is pressed, so the wizard handles the finished
  // name and not each keystroke.
  connect(fieldEdit_, &QLineEdit::editingFinished, this, [this] {
    Take();
    wizard_.FieldSelectExit();
  });
  // Take does not read this check box. Its state reaches the wizard only as the argument of
  // FillColumns, and Show afterwards sets the box from wizard_.UseUnicode.
  connect(unicode_, &QCheckBox::clicked, this, [this](bool on) {
    Take();
    wizard_.FillColumns(on);
    wizard_.UpdateButtons();
    Show();
  });
  resize(487, 280);
}

// Show runs whatever the result, so the controls match the wizard even when it reports that it is
// not ready. The caller gets that result and decides whether to run the dialog.
bool TFxtPimbelForm::Prepare(data::TCvdTable& table) {
  const bool ready = wizard_.Prepare(table);
  Show();
  return ready;
}

// Copies the controls into the wizard. While Show is running it does nothing, because controls not
// yet written would overwrite the wizard's new values with old ones.
void TFxtPimbelForm::Take() {
  if (filling_) return;
  wizard_.RefreshIndex = refreshButton_->isChecked();
  wizard_.RelTableText = A(relTables_->currentText());
  wizard_.TableSelectText = A(tableEdit_->text());
  wizard_.FieldSelectText = A(fieldEdit_->text());
  wizard_.MaxLength = maxLength_->value();
  // currentRow is -1 when no row is selected, and the wizard receives it as such.
  wizard_.SelectedColumn = columns_->currentRow();
  wizard_.SelectedFTField = ftFields_->currentRow();
  wizard_.UpperLimitText = A(upperLimitEdit_->text());
  wizard_.StopWordFile = A(stopWordsEdit_->text());
}

// Writes the whole state of the wizard to the controls. It can run after every keystroke, so it
// takes care not to disturb a field being typed in.
void TFxtPimbelForm::Show() {
  filling_ = true;
  pages_->setCurrentIndex(wizard_.Page());
  refreshButton_->setChecked(wizard_.RefreshIndex);
  newButton_->setChecked(!wizard_.RefreshIndex);
  // Clearing the box also discards the text in its edit field, so the list is refilled only when
  // the number of entries differs. The line after the block then restores the text.
  if (relTables_->count() != static_cast<int>(wizard_.RelTables.size())) {
    relTables_->clear();
    for (const std::string& r : wizard_.RelTables) relTables_->addItem(Q(r));
  }
  if (A(relTables_->currentText()) != wizard_.RelTableText) relTables_->setEditText(Q(wizard_.RelTableText));
  // setText moves the cursor to the end. Typing an x in the middle of a name leads here through
  // Take, which has already made both texts equal, so the field is not touched and the cursor
  // stays put.
  if (A(tableEdit_->text()) != wizard_.TableSelectText) tableEdit_->setText(Q(wizard_.TableSelectText));
  if (A(fieldEdit_->text()) != wizard_.FieldSelectText) fieldEdit_->setText(Q(wizard_.FieldSelectText));
  maxLength_->setValue(wizard_.MaxLength);
  for (QWidget* w : std::initializer_list<QWidget*>{tableEdit_, fieldEdit_, maxLength_, unicode_})
    w->setEnabled(wizard_.KeywordControlsEnabled);
  // setChecked does not raise clicked, so the handler that refills the columns is not started from
  // here.
  unicode_->setChecked(wizard_.UseUnicode);
  unicode_->setVisible(wizard_.UnicodeVisible);
  unicodeInfo_->setVisible(wizard_.UnicodeVisible);
  // Clearing the lists loses their current rows. They are restored from the wizard, which is why
  // handlers call Take before they call Show.
  columns_->clear();
  for (const std::string& c : wizard_.Columns) columns_->addItem(Q(c));
  columns_->setCurrentRow(wizard_.SelectedColumn);
  ftFields_->clear();
  for (const std::string& c : wizard_.FTFields) ftFields_->addItem(Q(c));
  ftFields_->setCurrentRow(wizard_.SelectedFTField);
  // These two edits can be written without a comparison, since typing in them is not connected to
  // a handler that calls Show.
  upperLimitEdit_->setText(Q(wizard_.UpperLimitText));
  stopWordsEdit_->setText(Q(wizard_.StopWordFile));
  prev_->setVisible(wizard_.PrevVisible());
  next_->setEnabled(wizard_.NextEnabled());
  next_->setText(Q(wizard_.NextCaption()));
  // Must be reached on every way out of Show: while the flag is set, Take copies nothing and the
  // form would ignore all further input.
  filling_ = false;
}

// The result is looked at only after the step and after Show. Ok and Cancel close the dialog with
// the matching code; with any other result it stays open on the page the wizard has chosen.
void TFxtPimbelForm::NextClicked() {
  Take();
  wizard_.Next();
  Show();
  if (wizard_.Result() == tools::TWizardResult::Ok) accept();
  if (wizard_.Result() == tools::TWizardResult::Cancel) reject();
}

// Take comes first here too, so entries on the page being left are kept for when the user returns
// to it.
void TFxtPimbelForm::PrevClicked() {
  Take();
  wizard_.Prev();
  Show();
}

void TFxtPimbelForm::ShowMessage(const std::string& text) {
  prompts_.MessageBox(Q(text), windowTitle(), ui::TMessageButtons::Ok, ui::TMessageIcon::None);
}

// Phase 0 moves the first bar, any other phase the second: (0, 40) sets the structure step to 40
// percent, (1, 10) the indexing step to 10. Events are processed at once, because otherwise the
// bars would not be repainted until the work returns to the event loop.
void TFxtPimbelForm::ShowProgress(int phase, int percent) {
  (phase == 0 ? updateProgress_ : createProgress_)->setValue(percent);
  QApplication::processEvents();
}

}  // namespace cvd::dbtools

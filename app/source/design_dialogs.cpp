/*
 * Builds small modal dialogs in code and hands their contents over through plain setters and
 * getters. Most of them end in the button row made by OkCancel, which closes with result 1 for OK
 * and 2 for cancel. The symbol choice has no buttons, so it closes itself on a double click or the
 * Enter key. Each dialog keeps its state in its widgets; the symbol choice also holds a copy of
 * its member lines, which its description label reads whenever the row changes. Nothing is written
 * back on OK, so a caller checks the result and then asks the getters.
 */
#include "app/source/design_dialogs.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QFontComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QVBoxLayout>

#include "platform/db/db_errors.h"

namespace cvd::design {
namespace {

// Makes the button row and wires it to the dialog, which owns it as its parent. The results are
// passed to done() directly: 1 equals QDialog::Accepted, while the cancel button gives 2 and
// Escape goes through QDialog's reject and gives 0. A caller should therefore test for 1 and not
// for one particular cancel value.
QDialogButtonBox* OkCancel(QDialog* dialog, const QString& cancel = QStringLiteral("Abbrechen")) {
  auto* box = new QDialogButtonBox(dialog);
  auto* ok = box->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("OKBtn"));
  // Makes Enter in a single-line field confirm the dialog.
  ok->setDefault(true);
  box->addButton(cancel, QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("CancelBtn"));
  QObject::connect(box, &QDialogButtonBox::accepted, dialog, [dialog] { dialog->done(1); });
  QObject::connect(box, &QDialogButtonBox::rejected, dialog, [dialog] { dialog->done(2); });
  return box;
}

// The buddy ties the label to its field, so the field has to exist before its caption is made.
QLabel* Caption(const QString& text, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setBuddy(buddy);
  return label;
}

}  // namespace

TLmxGotoLineNoDialog::TLmxGotoLineNoDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Gehe zu Zeile"));
  LineNoEdit = new QLineEdit(QStringLiteral("1"), this);
  LineNoEdit->setObjectName(QStringLiteral("LineNoEdit"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Caption(QStringLiteral("Zeilen-Nummer:"), LineNoEdit, this));
  layout->addWidget(LineNoEdit);
  layout->addWidget(OkCancel(this));
}

// Blanks around the number are accepted, so " 12 " gives 12; an empty edit, "12a" or a number too
// large for int raises the error, which quotes the text untrimmed. Zero and negative numbers are
// returned as they are, which leaves the valid range to the caller.
int TLmxGotoLineNoDialog::LineNo() const {
  bool ok = false;
  int value = LineNoEdit->text().trimmed().toInt(&ok);
  if (!ok)
    throw db::EConvertError("'" + LineNoEdit->text().toStdString() + "' ist kein gültiger Integerwert");
  return value;
}

TLmxSourceEditorOptionsDialog::TLmxSourceEditorOptionsDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Editor Einstellungen"));
  FontNameComboBox = new QFontComboBox(this);
  FontNameComboBox->setObjectName(QStringLiteral("FontNameComboBox"));
  FontNameComboBox->setFontFilters(QFontComboBox::MonospacedFonts);
  // SetFontName works through the edit text, which a combo box ignores unless it is editable. This
  // also lets a font name stay visible that the filtered list does not offer.
  FontNameComboBox->setEditable(true);
  FontSizeEdit = new QSpinBox(this);
  FontSizeEdit->setObjectName(QStringLiteral("FontSizeEdit"));
  // The spin boxes clamp to their ranges, in the setters too: SetTabWidth(30) is read back as 20.
  FontSizeEdit->setRange(0, 1000);
  TabWidthEdit = new QSpinBox(this);
  TabWidthEdit->setObjectName(QStringLiteral("TabWidthEdit"));
  TabWidthEdit->setRange(0, 20);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Caption(QStringLiteral("Schriftart"), FontNameComboBox, this));
  layout->addWidget(FontNameComboBox);
  layout->addWidget(Caption(QStringLiteral("Schriftgrad"), FontSizeEdit, this));
  layout->addWidget(FontSizeEdit);
  layout->addWidget(Caption(QStringLiteral("Tabulator"), TabWidthEdit, this));
  layout->addWidget(TabWidthEdit);
  layout->addWidget(OkCancel(this));
}

QString TLmxSourceEditorOptionsDialog::FontName() const { return FontNameComboBox->currentText(); }
void TLmxSourceEditorOptionsDialog::SetFontName(const QString& name) { FontNameComboBox->setEditText(name); }
int TLmxSourceEditorOptionsDialog::FontSize() const { return FontSizeEdit->value(); }
void TLmxSourceEditorOptionsDialog::SetFontSize(int size) { FontSizeEdit->setValue(size); }
int TLmxSourceEditorOptionsDialog::TabWidth() const { return TabWidthEdit->value(); }
void TLmxSourceEditorOptionsDialog::SetTabWidth(int width) { TabWidthEdit->setValue(width); }

TLmxStringEditorDialog::TLmxStringEditorDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Texteingabe"));
  Memo = new QPlainTextEdit(this);
  Memo->setObjectName(QStringLiteral("Memo"));
  // Without wrapping, each line on screen is one line of the text, and long lines are reached with
  // the horizontal scroll bar.
  Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Caption(QStringLiteral("Text"), Memo, this));
  layout->addWidget(Memo);
  layout->addWidget(OkCancel(this));
}

// The memo keeps lines as blocks, so text set with CR LF line ends is read back by Text() with
// plain LF.
void TLmxStringEditorDialog::SetText(const QString& text) { Memo->setPlainText(text); }
QString TLmxStringEditorDialog::Text() const { return Memo->toPlainText(); }

TSymbolChoiceDialog::TSymbolChoiceDialog(QWidget* parent) : QDialog(parent, Qt::FramelessWindowHint) {
  resize(249, 296);
  SymbolListBox = new QListWidget(this);
  SymbolListBox->setObjectName(QStringLiteral("SymbolListBox"));
  auto* panel = new QWidget(this);
  panel->setFixedHeight(48);
  // A child widget does not paint its own window colour by default; without this the white palette
  // set below would have no effect.
  panel->setAutoFillBackground(true);
  QPalette white = panel->palette();
  white.setColor(QPalette::Window, Qt::white);
  panel->setPalette(white);
  DescriptionLabel = new QLabel(panel);
  DescriptionLabel->setObjectName(QStringLiteral("DescriptionLabel"));
  DescriptionLabel->setWordWrap(true);
  auto* panelLayout = new QVBoxLayout(panel);
  panelLayout->setContentsMargins(4, 2, 4, 2);
  panelLayout->addWidget(DescriptionLabel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(SymbolListBox);
  layout->addWidget(panel);
  // Keeps the description in step with the selection, whether the keyboard, the mouse or
  // SetMembers moved it.
  connect(SymbolListBox, &QListWidget::currentRowChanged, this, [this](int row) {
    // The row is -1 when nothing is selected, and the check also keeps a row outside members_ from
    // being read.
    if (row < 0 || row >= static_cast<int>(members_.size())) {
      DescriptionLabel->clear();
      return;
    }
    const std::string& line = members_[static_cast<size_t>(row)];
    auto eq = line.find('=');
    // Everything after the first '=' is shown, further '=' signs included; a line without one has
    // an empty description.
    DescriptionLabel->setText(eq == std::string::npos ? QString() : QString::fromStdString(line.substr(eq + 1)));
  });
  connect(SymbolListBox, &QListWidget::itemDoubleClicked, this, [this] { done(1); });
}

// Row n of the list must stay line n of members_, because the description is looked up by row. The
// list shows the part before the first '=', or the whole line if there is none.
void TSymbolChoiceDialog::SetMembers(const std::vector<std::string>& members) {
  // Stored before the list changes, since selecting row 0 below already runs the handler that
  // reads members_.
  members_ = members;
  SymbolListBox->clear();
  for (const auto& line : members) SymbolListBox->addItem(QString::fromStdString(line.substr(0, line.find('='))));
  if (!members.empty()) SymbolListBox->setCurrentRow(0);
}

QString TSymbolChoiceDialog::Symbol() const {
  auto* item = SymbolListBox->currentItem();
  return item ? item->text() : QString();
}

// With no default button to react to Enter, the key is handled here: 1 with a current item, 2
// without one, so an empty list cannot be confirmed. Other keys go to QDialog, where Escape
// rejects with 0.
void TSymbolChoiceDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    done(SymbolListBox->currentItem() ? 1 : 2);
    return;
  }
  QDialog::keyPressEvent(event);
}

TLmxFormEditorGridDialog::TLmxFormEditorGridDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Rastereinstellungen"));
  CheckBoxDisplayGrid = new QCheckBox(QStringLiteral("Rasterpunkte anzeigen"), this);
  CheckBoxDisplayGrid->setObjectName(QStringLiteral("CheckBoxDisplayGrid"));
  CheckBoxSnapToGrid = new QCheckBox(QStringLiteral("An Rasterpunkten einrasten"), this);
  CheckBoxSnapToGrid->setObjectName(QStringLiteral("CheckBoxSnapToGrid"));
  SpinEditGridSize = new QSpinBox(this);
  SpinEditGridSize->setObjectName(QStringLiteral("SpinEditGridSize"));
  // SetGridSize is clamped to this range as well, so a size of 0 or 1 becomes 2 and GridSize()
  // does not return a zero spacing.
  SpinEditGridSize->setRange(2, 100);
  SpinEditGridSize->setValue(2);
  auto* size = new QHBoxLayout;
  size->addWidget(Caption(QStringLiteral("Abstand  der Rasterpunkte"), SpinEditGridSize, this));
  size->addWidget(SpinEditGridSize);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(CheckBoxDisplayGrid);
  layout->addWidget(CheckBoxSnapToGrid);
  layout->addLayout(size);
  layout->addWidget(OkCancel(this));
}

bool TLmxFormEditorGridDialog::DisplayGrid() const { return CheckBoxDisplayGrid->isChecked(); }
void TLmxFormEditorGridDialog::SetDisplayGrid(bool value) { CheckBoxDisplayGrid->setChecked(value); }
bool TLmxFormEditorGridDialog::SnapToGrid() const { return CheckBoxSnapToGrid->isChecked(); }
void TLmxFormEditorGridDialog::SetSnapToGrid(bool value) { CheckBoxSnapToGrid->setChecked(value); }
int TLmxFormEditorGridDialog::GridSize() const { return SpinEditGridSize->value(); }
void TLmxFormEditorGridDialog::SetGridSize(int value) { SpinEditGridSize->setValue(value); }

TLmxTabOrderDialog::TLmxTabOrderDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Reihenfolge"));
  setMinimumSize(280, 270);
  lsbControls = new QListWidget(this);
  lsbControls->setObjectName(QStringLiteral("lsbControls"));
  // Lines can be dragged within the list as well as moved with the buttons; in both cases the
  // order of the items is the result.
  lsbControls->setDragDropMode(QAbstractItemView::InternalMove);
  bbtMoveUp = new QPushButton(QStringLiteral("\u25B2"), this);
  bbtMoveUp->setObjectName(QStringLiteral("bbtMoveUp"));
  bbtMoveDown = new QPushButton(QStringLiteral("\u25BC"), this);
  bbtMoveDown->setObjectName(QStringLiteral("bbtMoveDown"));
  connect(bbtMoveUp, &QPushButton::clicked, this, [this] { MoveCurrent(-1); });
  connect(bbtMoveDown, &QPushButton::clicked, this, [this] { MoveCurrent(1); });
  auto* moves = new QVBoxLayout;
  moves->addWidget(bbtMoveUp);
  moves->addWidget(bbtMoveDown);
  moves->addStretch();
  auto* list = new QHBoxLayout;
  list->addWidget(lsbControls);
  list->addLayout(moves);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Caption(QStringLiteral("Kontrollelemente in der Reihenfolge der Eingabe"), lsbControls, this));
  layout->addLayout(list);
  layout->addWidget(OkCancel(this));
}

void TLmxTabOrderDialog::MoveCurrent(int delta) {
  const int row = lsbControls->currentRow();
  const int target = row + delta;
  // The row is tested on its own because -1 stands for no current line: moving down from it would
  // give target 0 and pass the other two checks.
  if (row < 0 || target < 0 || target >= lsbControls->count()) return;
  // takeItem removes the item without deleting it, so the same object, with the data the caller
  // attached, goes back in. The target needs no correction after the removal: in A, B, C, moving A
  // down takes it out and inserts it at 1, giving B, A, C.
  QListWidgetItem* item = lsbControls->takeItem(row);
  lsbControls->insertItem(target, item);
  // The selection follows the moved line, so repeated clicks carry the same line further.
  lsbControls->setCurrentRow(target);
}

TLmxEnumAliasDialog::TLmxEnumAliasDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Anzeige-Texte"));
  resize(352, 227);
  auto* explanation = new QLabel(
      QStringLiteral("Hier können Sie die möglichen Werten des Auswahlfeldes mit Anzeige-Texten versehen."), this);
  explanation->setWordWrap(true);
  ValueListEditor = new QTableWidget(0, 2, this);
  ValueListEditor->setObjectName(QStringLiteral("ValueListEditor"));
  ValueListEditor->setHorizontalHeaderLabels({QStringLiteral("Werte"), QStringLiteral("Anzeige-Texte")});
  ValueListEditor->setColumnWidth(0, 150);
  ValueListEditor->setColumnWidth(1, 181);
  ValueListEditor->verticalHeader()->hide();
  ValueListEditor->horizontalHeader()->setStretchLastSection(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(explanation);
  layout->addWidget(ValueListEditor);
  layout->addWidget(OkCancel(this, QStringLiteral("Abbrechen")));
}

// Fills both cells of each row, which Lines() relies on when it reads them. The split is at the
// first '=', so "1=a=b" becomes value "1" and text "a=b".
void TLmxEnumAliasDialog::SetLines(const QStringList& lines) {
  ValueListEditor->setRowCount(static_cast<int>(lines.size()));
  for (int row = 0; row < lines.size(); ++row) {
    const QString& line = lines[row];
    const qsizetype eq = line.indexOf(u'=');
    auto* key = new QTableWidgetItem(eq < 0 ? line : line.left(eq));
    // Takes the edit flag from the value cell alone; the text cell keeps the default flags and can
    // be edited.
    key->setFlags(key->flags() & ~Qt::ItemIsEditable);
    ValueListEditor->setItem(row, 0, key);
    ValueListEditor->setItem(row, 1, new QTableWidgetItem(eq < 0 ? QString() : line.mid(eq + 1)));
  }
}

// Joins the rows in table order. A line that came without '=' gains one: "5" is returned as "5="
// if its text stays empty.
QStringList TLmxEnumAliasDialog::Lines() const {
  QStringList lines;
  for (int row = 0; row < ValueListEditor->rowCount(); ++row)
    lines << ValueListEditor->item(row, 0)->text() + u'=' + ValueListEditor->item(row, 1)->text();
  return lines;
}

}  // namespace cvd::design

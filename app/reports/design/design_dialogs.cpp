/*
 * Builds four dialogs in code and hands their input back through getters. Three of them end
 * through the button box that OkCancel makes, while the symbol choice has no buttons and ends
 * itself on Enter or a double click. Both ways use the same result codes, 1 for taken and 2 for
 * cancelled. The input widgets are Qt children of their dialog and the getters read them directly,
 * so values have to be fetched while the dialog object still exists.
 */
#include "app/reports/design/design_dialogs.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QDialogButtonBox>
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

// Escape does not pass through this box: QDialog rejects with 0. Callers should therefore test for
// 1 and treat everything else as cancelled, not look for 2 alone.
QDialogButtonBox* OkCancel(QDialog* dialog, const QString& cancel = QStringLiteral("Abbrechen")) {
  auto* box = new QDialogButtonBox(dialog);
  auto* ok = box->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("OKBtn"));
  ok->setDefault(true);
  box->addButton(cancel, QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("CancelBtn"));
  QObject::connect(box, &QDialogButtonBox::accepted, dialog, [dialog] { dialog->done(1); });
  QObject::connect(box, &QDialogButtonBox::rejected, dialog, [dialog] { dialog->done(2); });
  return box;
}

// The buddy must exist already, which is why the constructors create their input widgets first and
// the captions only while filling the layout.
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

// Blanks around the number are dropped, so " 12 " gives 12, while "", "1.5" or a number too large
// for int raises the error, which quotes the untrimmed text. There is no range check: 0 and
// negative numbers are returned as they are.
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
  // SetFontName writes into the edit field, which exists only while the combo box is editable.
  // FontName reads the same field, so a typed name comes back even if it is not in the list.
  FontNameComboBox->setEditable(true);
  FontSizeEdit = new QSpinBox(this);
  FontSizeEdit->setObjectName(QStringLiteral("FontSizeEdit"));
  // The spin boxes clamp to their ranges without an error: SetFontSize(1500) reads back as 1000
  // and SetTabWidth(25) as 20.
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
  // Without wrapping, each line on screen is one line of the text. Enter starts a new line in the
  // memo instead of pressing the default OK button.
  Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Caption(QStringLiteral("Text"), Memo, this));
  layout->addWidget(Memo);
  layout->addWidget(OkCancel(this));
}

// Line ends are not kept byte for byte: "a\r\nb" set here comes back from Text as "a\nb".
void TLmxStringEditorDialog::SetText(const QString& text) { Memo->setPlainText(text); }
QString TLmxStringEditorDialog::Text() const { return Memo->toPlainText(); }

TSymbolChoiceDialog::TSymbolChoiceDialog(QWidget* parent) : QDialog(parent, Qt::FramelessWindowHint) {
  resize(249, 296);
  SymbolListBox = new QListWidget(this);
  SymbolListBox->setObjectName(QStringLiteral("SymbolListBox"));
  auto* panel = new QWidget(this);
  panel->setFixedHeight(48);
  // A plain child widget does not paint its palette's window colour by itself; without this the
  // white set below would not show.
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
  // The row doubles as the index into members_, so the list must hold one item per member in the
  // same order. Row -1, reported when the selection goes away, clears the description.
  connect(SymbolListBox, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row < 0 || row >= static_cast<int>(members_.size())) {
      DescriptionLabel->clear();
      return;
    }
    const std::string& line = members_[static_cast<size_t>(row)];
    auto eq = line.find('=');
    // For "Sum=Adds|Sum(a)" eq is 3 and the label shows "Adds|Sum(a)". The npos check matters
    // because npos + 1 wraps to 0, which would show the whole line as its own description.
    DescriptionLabel->setText(eq == std::string::npos ? QString() : QString::fromStdString(line.substr(eq + 1)));
  });
  connect(SymbolListBox, &QListWidget::itemDoubleClicked, this, [this] { done(1); });
}

// members_ is replaced before the list changes, because clear and setCurrentRow can fire the row
// handler, which reads it. A line without '=' is listed whole. Selecting the first row lets Enter
// accept at once; with no members nothing is selected and Symbol stays empty.
void TSymbolChoiceDialog::SetMembers(const std::vector<std::string>& members) {
  members_ = members;
  SymbolListBox->clear();
  for (const auto& line : members) SymbolListBox->addItem(QString::fromStdString(line.substr(0, line.find('='))));
  if (!members.empty()) SymbolListBox->setCurrentRow(0);
}

QString TSymbolChoiceDialog::Symbol() const {
  auto* item = SymbolListBox->currentItem();
  return item ? item->text() : QString();
}

// There is no default button for QDialog to press, so Enter is handled here: it accepts only with
// a current item and otherwise counts as cancel. Other keys, Escape among them, keep QDialog's
// behaviour.
void TSymbolChoiceDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    done(SymbolListBox->currentItem() ? 1 : 2);
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace cvd::design

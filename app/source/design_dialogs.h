// The small modal dialogs of the design tools that the source editor uses:
// go to line, editor options (fixed-pitch fonts only), text input and the
// symbol choice at the caret. Callers fill them, show them modally and read
// them back after OK (1).
#pragma once

#include <QtWidgets/QDialog>

#include <string>
#include <vector>

class QFontComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QCheckBox;
class QTableWidget;

namespace cvd::design {

class TLmxGotoLineNoDialog : public QDialog {
 public:
  explicit TLmxGotoLineNoDialog(QWidget* parent = nullptr);
  QLineEdit* LineNoEdit;
  // The edit's text as an integer; raises db::EConvertError on other text.
  int LineNo() const;
};

class TLmxSourceEditorOptionsDialog : public QDialog {
 public:
  explicit TLmxSourceEditorOptionsDialog(QWidget* parent = nullptr);
  QFontComboBox* FontNameComboBox;
  QSpinBox* FontSizeEdit;
  QSpinBox* TabWidthEdit;
  QString FontName() const;
  void SetFontName(const QString& name);
  int FontSize() const;
  void SetFontSize(int size);
  int TabWidth() const;
  void SetTabWidth(int width);
};

class TLmxStringEditorDialog : public QDialog {
 public:
  explicit TLmxStringEditorDialog(QWidget* parent = nullptr);
  QPlainTextEdit* Memo;
  void SetText(const QString& text);
  QString Text() const;
};

// A member line of the module is "name=description|signature".
class TSymbolChoiceDialog : public QDialog {
 public:
  explicit TSymbolChoiceDialog(QWidget* parent = nullptr);
  QListWidget* SymbolListBox;
  QLabel* DescriptionLabel;
  void SetMembers(const std::vector<std::string>& members);
  // The name of the selected line; empty without a selection.
  QString Symbol() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::vector<std::string> members_;
};

class TLmxFormEditorGridDialog : public QDialog {
 public:
  explicit TLmxFormEditorGridDialog(QWidget* parent = nullptr);
  QCheckBox* CheckBoxDisplayGrid;
  QCheckBox* CheckBoxSnapToGrid;
  QSpinBox* SpinEditGridSize;
  bool DisplayGrid() const;
  void SetDisplayGrid(bool value);
  bool SnapToGrid() const;
  void SetSnapToGrid(bool value);
  int GridSize() const;
  void SetGridSize(int value);
};

// The caller fills the lines with their objects and reads the order back.
class TLmxTabOrderDialog : public QDialog {
 public:
  explicit TLmxTabOrderDialog(QWidget* parent = nullptr);
  QListWidget* lsbControls;
  QPushButton* bbtMoveUp;
  QPushButton* bbtMoveDown;
  // Moves the current line one place; the first line does not move up, the
  // last not down.
  void MoveCurrent(int delta);
};

// Lines "value=text": the values are fixed, the texts are edited.
class TLmxEnumAliasDialog : public QDialog {
 public:
  explicit TLmxEnumAliasDialog(QWidget* parent = nullptr);
  QTableWidget* ValueListEditor;
  void SetLines(const QStringList& lines);
  QStringList Lines() const;
};

}  // namespace cvd::design

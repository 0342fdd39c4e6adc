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
class QSpinBox;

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

}  // namespace cvd::design

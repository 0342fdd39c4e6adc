// The dialog that reports one error of the language to the author: the
// reason, the faulty source line, the module and the position, with a
// button that opens the help topic of the error code.
#pragma once

#include <QtWidgets/QDialog>

#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace cvd::design {

// "ctxErr" and the positive error number in three digits.
std::string ErrorHelpTopic(int errorCode);

class TLmxCorvoPLErrorDialog : public QDialog {
 public:
  explicit TLmxCorvoPLErrorDialog(QWidget* parent = nullptr);

  QPlainTextEdit* ReasonMemo;
  QLabel* LineLabel;
  QLineEdit* ErrorLineEdit;
  QLabel* ModulLabel;
  QLineEdit* ModulEdit;
  QLabel* PositionLabel;
  QPushButton* OKBtn;
  QPushButton* HelpButton;

  // The frame's help router: opens a topic of the help.
  std::function<void(const std::string& topic)> HelpRouter;

  // Error codes are the language's negative codes.
  void SetErrorCode(int code);
  void SetCaptionBase(const QString& text);
  void SetLine(int line);
  void SetColumn(int column);
  void SetModuleName(const QString& text);
  void SetErrorLine(const QString& text);
  void SetReason(const QString& text);

  int ErrorCode() const { return errorCode_; }
  int Line() const { return line_; }
  int Column() const { return column_; }
  void ShowHelp();

 private:
  void UpdateCaption();
  void UpdatePosition();

  int column_ = 0;
  int line_ = 0;
  int errorCode_ = 0;
  QString captionBase_;
};

}  // namespace cvd::design

// The evaluate dialog of the debugger: an expression, evaluated on the
// paused program's session; a name of the paused procedure's local
// variables answers with that variable's value.
#pragma once

#include <QtWidgets/QDialog>

#include "app/shell/debug/debugger.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace cvd::shell {

class TLmxEvaluateDialog : public QDialog {
 public:
  explicit TLmxEvaluateDialog(QWidget* parent = nullptr);

  QLineEdit* ExpressionEdit;
  QPlainTextEdit* ResultMemo;
  QPushButton* EvaluateButton;

  // Set by the opener.
  scripting::TCvdMelloScripting* Scripting = nullptr;
  TLocalVariables Locals;

  void SetExpression(const QString& text);
  // Evaluates the expression and shows the value or the error.
  void EvaluateExpression();
};

// The value of Expression (Windows-1252): a local variable's by its name
// (letter case ignored), else the session's evaluation; an error gives its
// message.
std::string EvaluateForDebugger(scripting::TCvdMelloScripting* scripting, const TLocalVariables& locals,
                                const std::string& expression);

}  // namespace cvd::shell

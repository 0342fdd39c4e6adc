/*
 * Turns an expression typed by the user into a text result and shows it in a small dialog. The
 * opener fills Scripting and Locals and calls SetExpression; EvaluateExpression then passes the
 * text to EvaluateForDebugger, which tries the local variables before it asks the session. Qt's
 * UTF-16 text is converted to the ANSI code page on the way in and back on the way out.
 */
#include "app/shell/debug/evaluate_dialog.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cctype>

#include "platform/db/variant.h"
#include "platform/os/text_codec.h"

namespace cvd::shell {
namespace {

QString FromAnsi(const std::string& text) { return QString::fromStdU16String(os::AnsiToWide(text)); }
std::string ToAnsi(const QString& text) { return os::WideToAnsi(text.toStdU16String()); }

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

std::string EvaluateForDebugger(scripting::TCvdMelloScripting* scripting, const TLocalVariables& locals,
                                const std::string& expression) {
  std::string wanted = expression;
  // For " k " this leaves "k ", and the next line "k". With blanks only, npos erases the whole
  // text, and npos + 1 wraps to 0, which is valid on the empty string.
  wanted.erase(0, wanted.find_first_not_of(" \t"));
  wanted.erase(wanted.find_last_not_of(" \t") + 1);
  // A local hides a session variable of the same name, and it is answered without the session, so
  // this part also works when scripting is null.
  for (const auto& [name, value] : locals)
    if (SameText(name, wanted)) return value;
  if (scripting == nullptr || wanted.empty()) return {};
  try {
    db::TVariant value;
    scripting->Evaluate(0, os::AnsiToWide(wanted), value, nullptr);
    return value.AsString();
  } catch (const db::Exception& e) {
    // The message takes the place of the value, so a caller cannot tell an error from a result by
    // the return type.
    return e.Message();
  }
}

TLmxEvaluateDialog::TLmxEvaluateDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("LmxEvaluateDialog"));
  setWindowTitle(QStringLiteral("Auswerten"));
  auto* layout = new QVBoxLayout(this);
  auto* expressionLabel = new QLabel(QStringLiteral("&Ausdruck"), this);
  layout->addWidget(expressionLabel);
  ExpressionEdit = new QLineEdit(this);
  ExpressionEdit->setObjectName(QStringLiteral("ExpressionEdit"));
  // The buddy makes the label's Alt+A shortcut move the focus to the edit, as a QLabel takes none
  // itself.
  expressionLabel->setBuddy(ExpressionEdit);
  layout->addWidget(ExpressionEdit);
  auto* resultLabel = new QLabel(QStringLiteral("&Ergebnis"), this);
  layout->addWidget(resultLabel);
  ResultMemo = new QPlainTextEdit(this);
  resultLabel->setBuddy(ResultMemo);
  ResultMemo->setObjectName(QStringLiteral("ResultMemo"));
  ResultMemo->setReadOnly(true);
  layout->addWidget(ResultMemo);
  auto* buttons = new QHBoxLayout;
  EvaluateButton = new QPushButton(QStringLiteral("A&uswerten"), this);
  // Enter in the expression line triggers this button, so the user can evaluate repeatedly without
  // closing the dialog.
  EvaluateButton->setDefault(true);
  auto* close = new QPushButton(QStringLiteral("&Schließen"), this);
  connect(EvaluateButton, &QPushButton::clicked, this, [this] { EvaluateExpression(); });
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addStretch(1);
  buttons->addWidget(EvaluateButton);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  resize(360, 220);
}

void TLmxEvaluateDialog::SetExpression(const QString& text) {
  ExpressionEdit->setText(text);
  // The old result would otherwise stand under an expression it does not belong to; nothing is
  // evaluated yet.
  ResultMemo->clear();
}

void TLmxEvaluateDialog::EvaluateExpression() {
  ResultMemo->setPlainText(FromAnsi(EvaluateForDebugger(Scripting, Locals, ToAnsi(ExpressionEdit->text()))));
}

}  // namespace cvd::shell

/*
 * Shows expression errors in a single dialog that is made on first use and then kept. Each report
 * overwrites the texts of the one before, and the dialog then runs modally through RunModal or,
 * when that is not set, exec.
 */
#include "app/forms/window/expression_error_display.h"

#include <QtWidgets/QLineEdit>

#include "app/dialogs/search_dialogs.h"
#include "platform/os/text_codec.h"

namespace cvd::window {

namespace {

QString FromAnsi(const std::string& text) { return QString::fromStdU16String(os::AnsiToWide(text)); }

}  // namespace

TLmxExpressionErrorDisplay::TLmxExpressionErrorDisplay(QWidget* parent) : parent_(parent) {}

TLmxExpressionErrorDisplay::~TLmxExpressionErrorDisplay() = default;

shell::TLmxCorvoExpressionErrorDialog& TLmxExpressionErrorDisplay::Dialog() {
  // A QPointer turns null when its object is deleted, so if the parent destroys the dialog, the
  // next call makes a new one.
  if (dialog_) return *dialog_;
  auto dialog = std::make_unique<shell::TLmxCorvoExpressionErrorDialog>(parent_);
  dialog_ = dialog.get();
  // With a parent the parent owns it; without one, this display does.
  if (parent_ == nullptr)
    ownDialog_ = std::move(dialog);
  else
    dialog.release();
  return *dialog_;
}

void TLmxExpressionErrorDisplay::ShowExpressionError(const TExpressionErrorReport& report) {
  shell::TLmxCorvoExpressionErrorDialog& dialog = Dialog();
  dialog.SetTitle(FromAnsi(report.Title));
  dialog.ElementEdit->setText(FromAnsi(report.Element));
  dialog.SetReason(FromAnsi(report.Reason));
  dialog.SetExpressionText(QString::fromStdU16String(report.Expression));
  dialog.SetBehindText(QString::fromStdU16String(report.Behind));
  dialog.SetErrorNumber(report.ErrorNumber);
  // Copied at each showing, so a router set after the dialog was made still takes effect.
  dialog.HelpRouter = HelpRouter;
  if (RunModal)
    RunModal(dialog);
  else
    dialog.exec();
}

}  // namespace cvd::window

// The expression error display of the data windows on the shared dialog:
// what a rule or expression that did not compile or evaluate shows, in the
// one error dialog the application keeps for all its windows. The
// application makes it once and hands it to every window it opens.
#pragma once

#include <QtCore/QPointer>
#include <functional>
#include <memory>
#include <string>

#include "app/forms/window/form_rules.h"

class QDialog;
class QWidget;

namespace cvd::shell {
class TLmxCorvoExpressionErrorDialog;
}

namespace cvd::window {

class TLmxExpressionErrorDisplay : public IExpressionErrorDisplay {
 public:
  // Parent: the dialog's owner (the main frame), or none.
  explicit TLmxExpressionErrorDisplay(QWidget* parent = nullptr);
  ~TLmxExpressionErrorDisplay() override;
  TLmxExpressionErrorDisplay(const TLmxExpressionErrorDisplay&) = delete;
  TLmxExpressionErrorDisplay& operator=(const TLmxExpressionErrorDisplay&) = delete;

  // Shows the dialog modally; exec when not set.
  std::function<int(QDialog&)> RunModal;
  // The application's help router for the dialog's help button.
  std::function<void(const std::string& topic)> HelpRouter;

  // Made on first use.
  shell::TLmxCorvoExpressionErrorDialog& Dialog();
  void ShowExpressionError(const TExpressionErrorReport& report) override;

 private:
  QWidget* parent_;
  QPointer<shell::TLmxCorvoExpressionErrorDialog> dialog_;
  // The dialog when it has no parent to own it.
  std::unique_ptr<shell::TLmxCorvoExpressionErrorDialog> ownDialog_;
};

}  // namespace cvd::window

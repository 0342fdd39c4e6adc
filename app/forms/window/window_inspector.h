// The data window's own rows in the form editor's inspector, while the
// window is designed: its colour, its five event procedures, its table
// page, its size and its validity rule with the rule's message.
//
// The rows' labels, buttons and value lists are a table (WindowInspectorRows).
// The six rule and procedure rows take "<Neues Makro>" (a procedure named
// "Form" + the property without its "Mello" prefix, made by the window's
// OnNewMacro hook) and "<Formel-Assistent>" (the shared expression dialog
// on the property's text and the window's table); every other value is
// stored through the window's setters, which refuse a text that does not
// compile and keep the old one.
#pragma once

#include <QtCore/QPointer>
#include <functional>
#include <span>

#include "platform/ui/design/inspector_source.h"

class QDialog;

namespace cvd::shell {
class TLmxExpressionDialog;
}

namespace cvd::window {

class TLmxDataWindow;

struct TWindowInspectorRow {
  const char* Property;
  const char* Label;  // Windows-1252
  ui::TButtonType Button;
  bool Macro;  // the procedure list, "<Neues Makro>" and "<Formel-Assistent>"
};

// The rows in the order the window publishes them.
std::span<const TWindowInspectorRow> WindowInspectorRows();

class TLmxDataWindowInspector : public ui::IInspectorSource {
 public:
  explicit TLmxDataWindowInspector(TLmxDataWindow& window);
  ~TLmxDataWindowInspector() override;

  // Shows the expression dialog modally; exec when not set.
  std::function<int(QDialog&)> RunModal;

  QStringList Properties() const override;
  QString Caption(const QString& property) const override;
  QString Value(const QString& property) const override;
  ui::TButtonType ButtonType(const QString& property) const override;
  QStringList ValuesList(const QString& property) const override;
  bool ReadOnly(const QString&) const override { return false; }
  bool ExternalEditorEnabled(const QString&) const override { return false; }
  bool CallEditor(const QString&, bool& enableDefault) override {
    enableDefault = true;
    return false;
  }
  ui::TInspectorSetResult SetValue(const QString& property, const QString& value) override;

 private:
  // Stores Text through the property's setter; false when it refused.
  bool Store(const std::string& property, const std::string& text);

  TLmxDataWindow& window_;
  QPointer<shell::TLmxExpressionDialog> expressionDialog_;
};

}  // namespace cvd::window

// TEditorStyle: borders as CSS, states as pseudo-states.
#include "platform/ui/widgets/editor_style.h"

#include <QtGui/QPalette>
#include <QtWidgets/QWidget>

namespace cvd::ui {

// Turns borders and colours kept per state into Qt style sheet text and palette entries. The
// setters fill one look per state, StyleSheet writes a rule for each look through BorderCss, and
// Apply puts the result on a widget. A style keeps no link to the widget, so after a later change
// Apply has to be called again.
void TEditorStyle::SetFrameType(TFrameType frame) {
  for (TLook& look : looks_) look.Border = frame;
}

QString TEditorStyle::BorderCss(TFrameType frame) {
  switch (frame) {
    case TFrameType::None: return QStringLiteral("border: none;");
    case TFrameType::Standard: return QStringLiteral("border: 2px inset #808080;");
    case TFrameType::Thin: return QStringLiteral("border: 1px solid #000000;");
    case TFrameType::Thick: return QStringLiteral("border: 2px solid #000000;");
    case TFrameType::Underline: return QStringLiteral("border: none; border-bottom: 1px solid #000000;");
    case TFrameType::Flat: return QStringLiteral("border: 1px solid #808080;");
    case TFrameType::UltraFlat: return QStringLiteral("border: 1px solid #c0c0c0;");
  }
  // Reached only by a value outside the enumeration, which gets the Standard border.
  return QStringLiteral("border: 2px inset #808080;");
}

QString TEditorStyle::StyleSheet(const QString& selector) const {
  const std::pair<TEditorState, const char*> states[] = {
      {TEditorState::Normal, ""}, {TEditorState::Hot, ":hover"},
      {TEditorState::Focused, ":focus"}, {TEditorState::Disabled, ":disabled"}};
  QString css;
  // Later rules win in Qt's style sheets: disabled over focus over hover.
  for (const auto& [state, pseudo] : states) {
    const TLook& look = Look(state);
    QString rule = BorderCss(look.Border);
    // With selector QLineEdit, a Standard border and a Normal colour of #ffffff the rule is
    // "QLineEdit { border: 2px inset #808080; background-color: #ffffff; }"; an invalid colour
    // adds no declaration.
    if (look.Color.isValid()) rule += QStringLiteral(" background-color: %1;").arg(look.Color.name());
    if (look.TextColor.isValid()) rule += QStringLiteral(" color: %1;").arg(look.TextColor.name());
    css += QStringLiteral("%1%2 { %3 }\n").arg(selector, QLatin1String(pseudo), rule);
  }
  return css;
}

void TEditorStyle::Apply(QWidget& widget) const {
  // A type selector keeps the rules off child widgets of other classes. className() names the
  // nearest class with Q_OBJECT, so a subclass without that macro is styled under its base's name.
  widget.setStyleSheet(StyleSheet(QString::fromLatin1(widget.metaObject()->className())));
  QPalette palette = widget.palette();
  if (Look(TEditorState::Normal).Color.isValid()) palette.setColor(QPalette::Base, Look(TEditorState::Normal).Color);
  if (Look(TEditorState::Normal).TextColor.isValid()) {
    palette.setColor(QPalette::Text, Look(TEditorState::Normal).TextColor);
  }
  widget.setPalette(palette);
}

}  // namespace cvd::ui

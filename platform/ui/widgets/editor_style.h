// The look of an editor control in its four states (normal, disabled,
// focused, hot) with the platform's seven frame types, turned into a Qt
// style sheet and palette.
//
// Setting the frame type gives all four states the same border, as the
// platform's controls do; a state's border can still be set alone.
#pragma once

#include <QtGui/QColor>
#include <QtCore/QString>
#include <array>

class QWidget;

namespace cvd::ui {

enum class TFrameType { None, Standard, Thin, Thick, Underline, Flat, UltraFlat };
enum class TEditorState { Normal, Disabled, Focused, Hot };

class TEditorStyle {
 public:
  TFrameType FrameType() const { return Look(TEditorState::Normal).Border; }
  void SetFrameType(TFrameType frame);

  TFrameType Border(TEditorState state) const { return Look(state).Border; }
  void SetBorder(TEditorState state, TFrameType frame) { Look(state).Border = frame; }
  // An invalid colour: the palette's.
  QColor Color(TEditorState state) const { return Look(state).Color; }
  void SetColor(TEditorState state, const QColor& color) { Look(state).Color = color; }
  QColor TextColor(TEditorState state) const { return Look(state).TextColor; }
  void SetTextColor(TEditorState state, const QColor& color) { Look(state).TextColor = color; }

  // The CSS border of one frame type.
  static QString BorderCss(TFrameType frame);
  // Rules for Selector in its normal state, :disabled, :focus and :hover.
  QString StyleSheet(const QString& selector) const;
  // Sets Widget's style sheet (selector: its class) and the palette's base
  // and text colours of the normal state.
  void Apply(QWidget& widget) const;

 private:
  struct TLook {
    TFrameType Border = TFrameType::Standard;
    QColor Color;
    QColor TextColor;
  };
  TLook& Look(TEditorState state) { return looks_[static_cast<size_t>(state)]; }
  const TLook& Look(TEditorState state) const { return looks_[static_cast<size_t>(state)]; }

  std::array<TLook, 4> looks_;
};

}  // namespace cvd::ui

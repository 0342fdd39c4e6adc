// TMaskEdit: key handling through the mask engine, and its validator.
//
// Texts cross between Qt and the engine as Windows-1252 bytes, the
// system's 8-bit text: the engine works on single-byte characters, and a
// character Windows-1252 lacks becomes '?', which only an any-character
// position takes.
#include "platform/ui/widgets/mask_edit.h"

#include <QtGui/QKeyEvent>

#include "platform/os/text_codec.h"

namespace cvd::ui {

// Binds a line edit to the mask engine, which does the masking on byte strings while this code
// converts, shows the result and places the cursor. Key presses go through keyPressEvent to an
// engine operation and back through Show; text changed in other ways reaches validate, which
// rewrites it. With an empty mask both step aside and QLineEdit works as usual.
QValidator::State TMaskValidator::validate(QString& input, int& pos) const {
  if (engine_->Empty()) return Acceptable;
  const std::string conformed = engine_->Conform(TMaskEdit::ToBytes(input));
  const QString text = TMaskEdit::FromBytes(conformed);
  if (text != input) {
    input = text;
    pos = std::min<int>(pos, static_cast<int>(input.size()));
  }
  return engine_->IsComplete(conformed) ? Acceptable : Intermediate;
}

// The validator points at engine_, so engine_ has to live as long and be assigned in place. As a
// member, validator_ is destroyed before the QLineEdit base and leaves the child list before the
// base would delete it.
TMaskEdit::TMaskEdit(QWidget* parent) : QLineEdit(parent), validator_(&engine_, this) {}

std::string TMaskEdit::ToBytes(const QString& text) { return os::WideToAnsi(text.toStdU16String()); }

QString TMaskEdit::FromBytes(const std::string& bytes) { return QString::fromStdU16String(os::AnsiToWide(bytes)); }

void TMaskEdit::SetEditMask(const QString& mask, TMaskLocale locale) {
  // Read while the old mask still applies, since Text() depends on engine_; SetText then fits the
  // value into the new mask.
  const QString value = Text();
  mask_ = mask;
  engine_ = TMaskEngine(ToBytes(mask), locale);
  setValidator(engine_.Empty() ? nullptr : &validator_);
  SetText(value);
}

QString TMaskEdit::Text() const {
  if (engine_.Empty()) return QLineEdit::text();
  return FromBytes(engine_.Text(ToBytes(EditText())));
}

void TMaskEdit::SetText(const QString& value) {
  if (engine_.Empty()) {
    QLineEdit::setText(value);
    return;
  }
  Show({engine_.EditTextOf(ToBytes(value)), 0});
}

void TMaskEdit::Show(const TMaskEditState& state) {
  QLineEdit::setText(FromBytes(state.Text));
  setCursorPosition(static_cast<int>(state.Cursor));
}

void TMaskEdit::keyPressEvent(QKeyEvent* event) {
  if (engine_.Empty() || isReadOnly()) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  TMaskEditState state{ToBytes(EditText()), static_cast<size_t>(cursorPosition())};
  const bool plain = (event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) == 0;
  if (hasSelectedText() && (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete ||
                            (plain && !event->text().isEmpty() && event->text()[0].isPrint()))) {
    // A selection is blanked first, then the key acts at its start.
    state.Cursor = static_cast<size_t>(selectionStart());
    // Literals inside the selection survive and the cursor stays at its start. With mask
    // "00-00;1;_" and "2-3" selected in "12-34", typing 5 first gives "1_-_4", then "15-_4" with
    // the cursor at 3.
    state = engine_.Delete(state, static_cast<size_t>(selectedText().size()));
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
      Show(state);
      event->accept();
      return;
    }
  }
  if (event->key() == Qt::Key_Backspace) {
    Show(engine_.Backspace(state));
  } else if (event->key() == Qt::Key_Delete) {
    Show(engine_.Delete(state, 1));
  } else if (plain && event->text().size() == 1 && event->text()[0].isPrint()) {
    const QChar ch = event->text()[0];
    const char byte = static_cast<char>(os::WideCharToAnsi(ch.unicode()));
    // A refused character changes nothing, yet the event is still accepted below, so QLineEdit
    // does not insert it.
    if (const auto typed = engine_.Type(state, byte)) Show(*typed);
  } else {
    QLineEdit::keyPressEvent(event);
    return;
  }
  event->accept();
}

}  // namespace cvd::ui

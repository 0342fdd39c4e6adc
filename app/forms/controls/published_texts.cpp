// Published property texts of the labels and edits.
#include "app/forms/controls/published_texts.h"

#include <charconv>

#include "app/forms/controls/inspectable.h"

namespace cvd::controls {

namespace {

// Never returns, which lets the functions below end on a call to it without a return value. The
// message is in a single-byte encoding, where \xFC is the u with umlaut.
[[noreturn]] void Refuse(const std::string& text, const char* what) {
  throw ELmxPropertyError("'" + text + "' ist kein g\xFCltiger Wert f\xFCr " + what + ".");
}

}  // namespace

std::string BooleanText(bool value) { return value ? "True" : "False"; }

// The comparison is exact, so "true" or an empty text is refused.
bool BooleanFromText(const std::string& text) {
  if (text == "True") return true;
  if (text == "False") return false;
  Refuse(text, "einen Wahrheitswert");
}

uint8_t ByteFromText(const std::string& text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be digits: "12a" stops before its end, an empty text and "-1" give an
  // error, and "300" parses but is too large. "007" is accepted as 7.
  if (error != std::errc() || end != text.data() + text.size() || value > 255) Refuse(text, "eine Zahl von 0 bis 255");
  return static_cast<uint8_t>(value);
}

std::string AlignmentText(TAlignment alignment) {
  switch (alignment) {
    case taCenter: return "taCenter";
    case taRightJustify: return "taRightJustify";
    // Covers taLeftJustify and any value without a case of its own.
    default: return "taLeftJustify";
  }
}

TAlignment AlignmentFromText(const std::string& text) {
  if (text == "taLeftJustify") return taLeftJustify;
  if (text == "taCenter") return taCenter;
  if (text == "taRightJustify") return taRightJustify;
  Refuse(text, "Alignment");
}

std::string ActionTypeText(TLmxActionType type) { return type == atUrl ? "atUrl" : "atMacro"; }

TLmxActionType ActionTypeFromText(const std::string& text) {
  if (text == "atMacro") return atMacro;
  if (text == "atUrl") return atUrl;
  Refuse(text, "ActionType");
}

}  // namespace cvd::controls

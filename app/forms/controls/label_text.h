// What the labels compute without a window: the display text of a formula
// label's value, the number a formula label shares between its line count
// and its decimals, and the height a label takes from its line count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/db/variant.h"

namespace cvd::controls {

// The formula label's display kinds (its element's result format).
inline constexpr uint16_t kDisplayLines = 1;
inline constexpr uint16_t kDisplayDecimals = 6;

// One stored byte serves a formula label as its number of lines (display
// kind 1) or its number of decimals (any other kind, written as 6).
class TFormulaNumber {
 public:
  uint8_t Number() const { return number_; }
  uint16_t DisplayKind() const { return kind_; }
  // The element's values as they are, whatever the kind.
  void Assign(uint16_t displayKind, uint8_t number) {
    kind_ = displayKind;
    number_ = number;
  }

  // The number for display kind 1, else 1.
  uint8_t LineCount() const { return kind_ == kDisplayLines ? number_ : 1; }
  // The number for any kind but 1, else 0: a value shown over lines has no
  // decimals.
  uint8_t DecNum() const { return kind_ != kDisplayLines ? number_ : 0; }
  void SetLineCount(uint8_t lines) { Assign(kDisplayLines, lines); }
  void SetDecNum(uint8_t decimals) { Assign(kDisplayDecimals, decimals); }
  // Word wrap goes with lines: on for kind 1 unless it is a single line.
  bool WordWrap() const { return kind_ == kDisplayLines && number_ != 1; }

 private:
  uint8_t number_ = 1;
  uint16_t kind_ = kDisplayLines;
};

// The display text of a computed value: empty for NULL (or no value); a
// double with DecNum decimals when its text reads as a number (leading
// blanks the width would give are not kept), else its text; any other
// value its text.
std::string FormatValue(const db::TVariant& value, int decNum);

// The height of a label with LineCount lines of TextHeight pixels: the lines
// plus 8 (a plain label) or 6 (a formula or reference label), the lines alone
// inside a string grid's cell; none for line count 0 (the height is left as
// it is).
enum class TLabelKind { Plain, Formula };
std::optional<int> LabelHeight(int lineCount, int textHeight, TLabelKind kind, bool inStringGrid);

}  // namespace cvd::controls

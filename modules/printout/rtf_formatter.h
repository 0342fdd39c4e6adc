// ThvRTFFormatter: a flat token reader over Rich Text Format, just enough
// for memo text with bold and italic runs and paragraph breaks. It knows
// five control words and the group braces; everything else comes back as
// "not understood" (kind 1) for the consumer to pass over. No document
// tree, no style stack: the consumer switches styles as tokens arrive.
//
// Calling order: SetText, Reset, then NextToken until Kind() is kRtfEnd.
// Every call consumes at least one character or answers kRtfEnd, so a
// loop over NextToken ends on any input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cvd::printout {

enum TRtfTokenKind : uint8_t {
  kRtfEnd = 0,        // end of text; empty token text
  kRtfUnknown = 1,    // control word not in the table (the word), or a skipped "\*" group
  kRtfGroupStart = 2, // "{"
  kRtfGroupEnd = 3,   // "}"
  kRtfPar = 4,        // "par"
  kRtfText = 5,       // plain text, decoded
  kRtfItalicOn = 6,   // "i"
  kRtfItalicOff = 7,  // "i0"
  kRtfBoldOn = 8,     // "b"
  kRtfBoldOff = 9,    // "b0"
};

class ThvRTFFormatter {
 public:
  // Stores Text (8-bit); the position stays where it was.
  void SetText(std::string text) { text_ = std::move(text); }
  // Back to the first character after the document's opening "{".
  void Reset();
  // Reads the next token into Kind() and TokenText().
  void NextToken();

  TRtfTokenKind Kind() const noexcept { return kind_; }
  const std::string& TokenText() const noexcept { return token_; }
  // 1-based index of the next character to read.
  size_t Position() const noexcept { return pos_ + 1; }

  // At least five characters starting with "{\rtf".
  static bool IsRtf(std::string_view text) noexcept;

 private:
  // One token; inside a skipped group a nested "\*" is passed over
  // (answers false) instead of opening a second skip.
  bool ReadOne(bool skipping);
  void ReadControlWord();
  void ReadPlainText();
  // Whether the backslash at I opens a control word or a skipped group.
  bool StartsControl(size_t i) const noexcept;

  std::string text_;
  size_t pos_ = 1;  // 0-based
  std::string token_;
  TRtfTokenKind kind_ = kRtfUnknown;
};

}  // namespace cvd::printout

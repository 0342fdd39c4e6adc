// The RTF token reader: control-word table, token loop, plain-text runs.
#include "modules/printout/rtf_formatter.h"

#include <array>

namespace cvd::printout {

namespace {

struct TControlWord {
  std::string_view Word;
  TRtfTokenKind Kind;
};

// Sorted by word (byte order): the lookup halves it.
constexpr std::array<TControlWord, 5> kControlWords = {{
    {"b", kRtfBoldOn},
    {"b0", kRtfBoldOff},
    {"i", kRtfItalicOn},
    {"i0", kRtfItalicOff},
    {"par", kRtfPar},
}};

TRtfTokenKind LookUp(std::string_view word) {
  size_t lo = 0, hi = kControlWords.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const int c = word.compare(kControlWords[mid].Word);
    if (c == 0) return kControlWords[mid].Kind;
    if (c < 0) hi = mid;
    else lo = mid + 1;
  }
  return kRtfUnknown;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Upper-case digits read like lower-case ones.
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ThvRTFFormatter::IsRtf(std::string_view text) noexcept {
  return text.size() >= 5 && text.substr(0, 5) == "{\\rtf";
}

void ThvRTFFormatter::Reset() {
  pos_ = 1;
  kind_ = kRtfUnknown;
  token_.clear();
}

bool ThvRTFFormatter::StartsControl(size_t i) const noexcept {
  if (i >= text_.size() || text_[i] != '\\' || i + 1 >= text_.size()) return false;
  const char next = text_[i + 1];
  return next != '\'' && next != '\\' && next != '{' && next != '}';
}

void ThvRTFFormatter::NextToken() {
  if (!ReadOne(false)) return;
  // "\*": everything up to the first group end is thrown away; nested
  // groups inside are not counted.
  do {
    ReadOne(true);
  } while (kind_ != kRtfGroupEnd && kind_ != kRtfEnd);
}

// Answers true for a "\*" (the skip is still to be done) when not already
// skipping, false for a token that is complete; inside a skip a "\*" is
// consumed and answers false with kind kRtfUnknown.
bool ThvRTFFormatter::ReadOne(bool skipping) {
  while (pos_ < text_.size() && (text_[pos_] == '\n' || text_[pos_] == '\r')) ++pos_;
  token_.clear();
  if (pos_ >= text_.size()) {
    kind_ = kRtfEnd;
    return false;
  }
  const char c = text_[pos_];
  if (c == '}' || c == '{') {
    ++pos_;
    kind_ = c == '}' ? kRtfGroupEnd : kRtfGroupStart;
    token_.assign(1, c);
    return false;
  }
  if (c == '\\' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
    pos_ += 2;
    kind_ = kRtfUnknown;
    return !skipping;
  }
  if (StartsControl(pos_)) {
    ReadControlWord();
    return false;
  }
  ReadPlainText();
  return false;
}

void ThvRTFFormatter::ReadControlWord() {
  ++pos_;  // the backslash
  const size_t start = pos_;
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == '\n' || c == '\r' || c == ' ' || c == '\\' || c == '{' || c == '}') break;
    ++pos_;
  }
  token_.assign(text_, start, pos_ - start);
  if (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  kind_ = LookUp(token_);
}

void ThvRTFFormatter::ReadPlainText() {
  kind_ = kRtfText;
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == '{' || c == '}') break;
    if (c == '\\') {
      if (StartsControl(pos_)) break;  // also "\*"
      if (pos_ + 1 < text_.size()) {
        const char next = text_[pos_ + 1];
        if (next == '\'' && pos_ + 3 < text_.size()) {
          const int hi = HexValue(text_[pos_ + 2]), lo = HexValue(text_[pos_ + 3]);
          if (hi >= 0 && lo >= 0) {
            token_.push_back(static_cast<char>(hi * 16 + lo));
            pos_ += 4;
            continue;
          }
        } else if (next == '\\' || next == '{' || next == '}') {
          token_.push_back(next);
          pos_ += 2;
          continue;
        }
      }
    }
    token_.push_back(c);
    ++pos_;
  }
}

}  // namespace cvd::printout

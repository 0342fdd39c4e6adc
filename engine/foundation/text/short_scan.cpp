/*
 * Steps a caller's 1-based position through a text, over blanks or over a decimal number, so that
 * calls can be chained on one position; a position of 0 is taken as 1.
 */
#include "engine/foundation/text/short_scan.h"

namespace cvd {

void SkipBlanksShort(std::string_view s, size_t& position) {
  if (position < 1) position = 1;
  while (position <= s.size() && (s[position - 1] == ' ' || s[position - 1] == '\t')) ++position;
}

uint16_t ScanShortNumber(std::string_view s, size_t& position) {
  if (position < 1) position = 1;
  uint16_t value = 0;
  while (position <= s.size() && s[position - 1] >= '0' && s[position - 1] <= '9') {
    if (value < 6500) value = static_cast<uint16_t>(value * 10 + (s[position - 1] - '0'));
    ++position;
  }
  return value;
}

}  // namespace cvd

/*
 * Turns the text of a literal into a number, picking the parser by the characters it contains. The
 * text is folded to upper-case ASCII, then one pass counts dots and notes underscores and colons.
 * Those marks lead to the time stamp parser and a day count; other texts are tried as an integer
 * before a floating-point number. Errors return negative codes and leave both outputs untouched.
 */
#include "engine/foundation/time/number_literal.h"

#include <charconv>
#include <cmath>
#include <string>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/time/date_text.h"
#include "engine/foundation/time/date_time.h"

namespace cvd {
namespace {

// Only ASCII can belong to a literal; anything else becomes a character no
// parser accepts, so the text fails as the number it is not.
std::string UpperAscii(std::u16string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char16_t c : text) {
    if (c >= u'a' && c <= u'z') {
      s.push_back(static_cast<char>(c - u'a' + 'A'));
    } else if (c < 0x80) {
      s.push_back(static_cast<char>(c));
    } else {
      s.push_back('\x01');
    }
  }
  return s;
}

bool ParseTimeStampDays(const std::string& s, double& days) {
  TCvdTimeStamp ts;
  if (StrToTimeStamp(s, ts) != 0) return false;
  days = TimeStampToDays(ts);
  return true;
}

}  // namespace

int16_t ReadNumberOrDate(std::u16string_view text, double& floatValue, int64_t& intValue) {
  const std::string s = UpperAscii(text);
  size_t dots = 0;
  bool underscore = false;
  bool colon = false;
  for (char c : s) {
    if (c == '.') ++dots;
    if (c == '_') underscore = true;
    if (c == ':') colon = true;
  }
  if (underscore || dots == 2 || colon) {
    double days = 0;
    if (!ParseTimeStampDays(s, days)) return -kErrInvalidTimeStamp;
    floatValue = days;
    if (!underscore && dots == 2) {
      intValue = std::llround(days);
      return 1;
    }
    return 0;
  }
  if (dots > 2) return -kErrIncompleteExpression;
  const char* first = s.data();
  const char* last = s.data() + s.size();
  int64_t i = 0;
  // The whole text must be consumed: "12.5" stops at the point and falls through to the
  // floating-point attempt, as does an integer too large for 64 bits.
  if (auto [end, ec] = std::from_chars(first, last, i);
      ec == std::errc() && end == last && !s.empty()) {
    intValue = i;
    return 1;
  }
  double d = 0;
  // from_chars also reads "INF" and "NAN", which the isfinite test refuses.
  if (auto [end, ec] = std::from_chars(first, last, d);
      ec == std::errc() && end == last && !s.empty() && std::isfinite(d)) {
    floatValue = d;
    return 0;
  }
  return -kErrNotANumber;
}

}  // namespace cvd

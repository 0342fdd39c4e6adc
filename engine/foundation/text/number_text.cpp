// Number texts and rounding: fixed-point and 15-digit texts, grouped
// formatting, the engine's rounding rules and the locale-free readers.
#include "engine/foundation/text/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace cvd {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void StripTrailingZerosAndPoint(std::string& s) {
  // Without a '.' the zeros belong to the integer: "100" must not become "1".
  if (s.find('.') == std::string::npos) return;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
}

// Counts the digits between an optional '-' and the first other character: "-12.5" gives 2, "inf"
// gives 0.
size_t IntegerDigits(const std::string& fixed) {
  const size_t start = (!fixed.empty() && fixed[0] == '-') ? 1 : 0;
  size_t end = start;
  while (end < fixed.size() && IsDigit(fixed[end])) ++end;
  return end - start;
}

// |X| rounded to 15 significant digits with every integer digit written.
std::string FifteenSignificantIntegerText(double x) {
  char buffer[64];
  // Precision 14 means one digit before the point and 14 behind it, which makes the 15 significant
  // digits.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(x),
                                    std::chars_format::scientific, 14);
  const std::string_view sci(buffer, static_cast<size_t>(result.ptr - buffer));
  const size_t e = sci.find('e');
  int exponent = 0;
  // from_chars takes a '-' but no '+', so a '+' behind the 'e' is stepped over here. 1e17 is
  // written with "e+17" and gives exponent 17; its 15 digits are then filled up with zeros to 18.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (IsDigit(c)) digits += c;
  }
  // Callers pass |x| >= 1e16, so the exponent is at least 16 > 14 digits.
  digits.resize(static_cast<size_t>(exponent) + 1, '0');
  return (x < 0 ? "-" : "") + digits;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Parses [+-]digits[.digits][(e|E)[+-]digits] exactly (after trimming).
bool ParseFloat(std::string_view text, double& value) {
  std::string_view s = TrimBlanks(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Check the grammar and find the decimal order of the first non-zero digit,
  // which tells an underflow from an overflow.
  size_t i = 0;
  // Together these give the decimal order of the number: "00123" counts 3 integer digits,
  // "0.00123" counts 2 leading fraction zeros. Zeros in front of the first other digit do not
  // count as integer digits.
  int intDigits = 0, leadingFractionZeros = 0;
  bool anyDigit = false, nonZeroSeen = false;
  while (i < s.size() && IsDigit(s[i])) {
    anyDigit = true;
    if (s[i] != '0') nonZeroSeen = true;
    if (nonZeroSeen) ++intDigits;
    ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) {
      anyDigit = true;
      if (s[i] != '0') nonZeroSeen = true;
      if (!nonZeroSeen) ++leadingFractionZeros;
      ++i;
    }
  }
  if (!anyDigit) return false;
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negativeExponent = s[i++] == '-';
    if (i == s.size() || !IsDigit(s[i])) return false;
    while (i < s.size() && IsDigit(s[i])) {
      // The cap keeps an endless row of exponent digits from overflowing, and is still far beyond
      // the range of a double.
      exponent = std::min(exponent * 10 + (s[i] - '0'), 1'000'000'000LL);
      ++i;
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (i != s.size()) return false;

  double parsed = 0;
  // The sign was removed above because from_chars refuses a leading '+'; it is put back when Value
  // is set. The grammar check has already kept out "inf" and "nan", which from_chars would accept.
  const auto result = std::from_chars(s.data(), s.data() + s.size(), parsed);
  if (result.ec == std::errc::result_out_of_range) {
    // from_chars reports both ends of the range with the same error, so the order decides: "1e400"
    // has 1 + 400 = 401 and fails, "1e-400" has 1 - 400 = -399 and reads as zero.
    const long long order = (intDigits > 0 ? intDigits : -leadingFractionZeros) + exponent;
    if (order > 0) return false;  // too large for a double
    parsed = 0.0;                 // too small: reads as zero
  } else if (result.ec != std::errc() || result.ptr != s.data() + s.size()) {
    return false;
  }
  value = negative ? -parsed : parsed;
  return true;
}

// Wide text of ASCII characters only, as 8-bit text; false for anything else.
bool NarrowAscii(std::u16string_view s, std::string& out) {
  out.clear();
  for (char16_t c : s) {
    // Such characters must be refused, not narrowed: U+0131 cut to one byte would become the digit
    // '1'.
    if (c > 0x7F) return false;
    out += static_cast<char>(c);
  }
  return true;
}

// German digit words, Windows-1252.
constexpr const char* kDigitWords[10] = {"null",    "eins",  "zwei",   "drei", "vier",
                                         "f\xFCnf", "sechs", "sieben", "acht", "neun"};

}  // namespace

std::string FloatToFixedText(double x, int decimals) {
  if (decimals < 0) decimals = 0;
  // The largest double has 309 integer digits; with the sign, the point and the decimals it still
  // fits, so to_chars cannot run out of room and its error code is not looked at.
  std::vector<char> buffer(330 + static_cast<size_t>(decimals));
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x,
                                    std::chars_format::fixed, decimals);
  std::string s(buffer.data(), result.ptr);
  // The sign goes only when nothing but zeros and the point follow it; "-0.01" and "-inf" keep
  // theirs.
  if (!s.empty() && s[0] == '-' && s.find_first_not_of("0.", 1) == std::string::npos) {
    s.erase(0, 1);  // -0.00 reads as 0.00
  }
  return s;
}

std::string IntToStrWidth(int16_t value, int width) {
  std::string s = std::to_string(value);
  const size_t target = static_cast<size_t>(std::clamp(width, 0, 10));
  // Width only pads. A longer number is kept whole: 12345 with width 3 stays "12345".
  if (s.size() < target) s.append(target - s.size(), ' ');
  return s;
}

std::string FloatToStrDec(int16_t decimals, double x) {
  return decimals >= 0 ? FloatToFixedText(x, decimals) : FloatToStr15(x);
}

std::string FloatToStr15(double x) {
  std::string s = FloatToFixedText(x, 15);
  if (!std::isfinite(x)) return s;
  // Up to 16 integer digits fit into the 17 characters kept below together with the point. From 17
  // on the cut would remove integer digits, so the other routine writes the number.
  if (IntegerDigits(s) > 16) return FifteenSignificantIntegerText(x);
  // With at most 16 integer digits the '.' lies inside the kept characters.
  s.resize(std::min(s.size(), size_t{17} + (s[0] == '-' ? 1 : 0)));
  StripTrailingZerosAndPoint(s);
  return s;
}

void FloatToPChar(char* dest, int maxLen, double x) {
  const size_t room = static_cast<size_t>(std::max(maxLen, 0));
  std::string s = FloatToFixedText(x, 15);
  const size_t point = s.find('.');
  // Point is also the length of the integer part, sign included. If just that much fits, the text
  // ends before the point.
  if ((point == std::string::npos ? s.size() : point) > room) {
    // Cut integer digits would spell another number: the exponent form with
    // as many digits as fit instead, or no text at all.
    s.clear();
    // Tries 15 significant digits first and drops one per round until the text fits: 12345678 with
    // room for 7 characters ends as "1.2E+07".
    for (int digits = 14; digits >= 0 && s.empty(); --digits) {
      char buffer[40];
      auto [end, ec] =
          std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific, digits);
      if (ec != std::errc() || static_cast<size_t>(end - buffer) > room) continue;
      s.assign(buffer, end);
      for (char& c : s) c = c == 'e' ? 'E' : c;
    }
    if (s.empty()) {
      throw EhvConvertError("The number does not fit in " + std::to_string(maxLen) + " characters");
    }
  }
  // Decimals are cut here, not rounded: 2.75 with room for 3 characters gives "2.7".
  const size_t length = std::min(s.size(), room);
  std::memcpy(dest, s.data(), length);
  dest[length] = '\0';
}

std::string FloatToShortStr(double x) {
  if (!std::isfinite(x) || x == std::trunc(x)) return FloatToFixedText(x, 0);
  // Truncating first keeps the count of integer digits right: 9.7 printed with 0 decimals would
  // round to "10" and count 2.
  const double whole = std::trunc(std::fabs(x));
  const int intDigits = whole < 1 ? 0 : static_cast<int>(IntegerDigits(FloatToFixedText(whole, 0)));
  // 1234.5 has 4 integer digits and gets 11 decimals before the zeros are stripped. The lower
  // bound matters for values such as 4503599627370495.5, which have a fraction behind 16 integer
  // digits.
  std::string s = FloatToFixedText(x, std::max(15 - intDigits, 0));
  StripTrailingZerosAndPoint(s);
  return s;
}

std::string FormatNumber(int width, int decimals, char thousandSep, double x, char fill,
                         char decimalChar) {
  const int d = std::min(decimals, 11);
  std::string s = FloatToFixedText(x, d);
  // 1-based position of the decimal point, or one past the end.
  const size_t point = s.find('.');
  size_t p = point == std::string::npos ? s.size() + 1 : point + 1;
  if (d > 0 && point != std::string::npos) s[point] = decimalChar;
  if (thousandSep != '\0') {
    // Works from the point to the left, so an insertion never shifts a position still to be
    // visited. For "1234567.00" P goes 8, 5, 2 and gives "1,234,567.00".
    while (p > 4) {
      p -= 3;
      // A separator needs a digit on its left: in "-123456" the second stop finds the '-' and
      // inserts nothing, so the text is "-123,456".
      if (IsDigit(s[p - 2])) s.insert(p - 1, 1, thousandSep);
    }
  }
  // Padding follows the grouping, so fill characters get no separators. Sign and separators count
  // towards the width, and a longer text is not cut.
  const size_t target = static_cast<size_t>(std::clamp(width, 0, 80));
  if (s.size() < target) s.insert(0, target - s.size(), fill);
  return s;
}

int32_t RoundToInt(double x) {
  // NaN passes both range checks below, and its conversion to an integer would be undefined.
  if (std::isnan(x)) return 0;
  if (x > 2147483647.0) return 2147483647;
  if (x < -2147483647.0) return -2147483647;
  const double floor = std::floor(x);
  const double fraction = x - floor;
  double rounded = floor;
  // Floor rounds down for negative values too, so Fraction is never negative. 2.5 has the even
  // floor 2 and stays there; -2.5 has the odd floor -3 and goes up to -2.
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(floor, 2.0) != 0.0)) rounded += 1.0;
  return static_cast<int32_t>(rounded);
}

void RoundDecimals(double& x, int n) {
  if (n < 0) n = 0;
  std::string s = FloatToShortStr(x);
  const size_t point = s.find('.');
  // No point means an integral value, an infinity or NaN; X stays as it is.
  if (point == std::string::npos) return;
  const size_t decimals = s.size() - point - 1;
  if (decimals <= static_cast<size_t>(n)) return;
  // Forcing the first dropped digit from 5 to 6 makes the fixed-point
  // rounding below go up, whatever binary value lies under the text.
  char& firstDropped = s[point + static_cast<size_t>(n) + 1];
  if (firstDropped >= '5') firstDropped = '6';
  // One digit beyond N is enough for the rounding. 2.345 with N = 2 becomes "2.346" and then 2.35;
  // 2.3449 becomes "2.344" and then 2.34.
  s.resize(point + static_cast<size_t>(n) + 2);
  x = StrToFloatDot(FloatToFixedText(StrToFloatDot(s), n));
}

int32_t ProgressInterval(int32_t total) { return std::max(total / 100, 1); }

double StrToFloatDot(std::string_view s) {
  double value = 0;
  if (!ParseFloat(s, value)) {
    throw EhvConvertError(std::string(s) + " is not a valid floating point number");
  }
  return value;
}

int TryStrToInt64(std::u16string_view s, int64_t& value) {
  std::string narrow;
  if (!NarrowAscii(s, narrow)) return -1;
  std::string_view text = TrimBlanks(narrow);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !IsDigit(text[0])) return -1;
  uint64_t magnitude = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // Refuses trailing characters, as in "12a", and magnitudes that do not fit 64 bits.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return -1;
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // The negative range reaches one further: 9223372036854775808 is accepted only behind a '-'.
  if (magnitude > kMaxPositive + (negative ? 1 : 0)) return -1;
  // Negating as unsigned also works for the lowest value, whose magnitude has no positive int64_t.
  value =
      negative ? static_cast<int64_t>(uint64_t{0} - magnitude) : static_cast<int64_t>(magnitude);
  return 0;
}

int TryStrToFloat(std::u16string_view s, double& value) {
  std::string narrow;
  double parsed = 0;
  if (!NarrowAscii(s, narrow) || !ParseFloat(narrow, parsed)) return -1;
  value = parsed;
  return 0;
}

int32_t HexToInt(std::string_view s) {
  // Lower case only: "1f" gives 15 + 1 * 16 = 31, while "1F" raises. An empty text gives 0.
  static constexpr std::string_view kDigits = "0123456789abcdef";
  uint32_t value = 0;
  uint32_t weight = 1;
  for (size_t i = s.size(); i-- > 0;) {
    const size_t digit = kDigits.find(s[i]);
    if (digit == std::string_view::npos) {
      throw EhvConvertError(std::string(s) + " is not a valid hexadecimal number");
    }
    value += static_cast<uint32_t>(digit) * weight;
    // After eight digits the weight wraps to 0, so digits further left are checked but add
    // nothing.
    weight *= 16;
  }
  return static_cast<int32_t>(value);
}

std::string DigitWords(int64_t value) {
  // The sign is dropped, and the unsigned subtraction also holds the magnitude of the lowest
  // int64_t.
  const uint64_t magnitude =
      value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string words;
  for (char digit : std::to_string(magnitude)) {
    if (!words.empty()) words += '*';
    words += kDigitWords[digit - '0'];
  }
  return words;
}

// ===== Short-text scanners =====

void SkipBlanksShort(std::string_view s, size_t& position) {
  // Position is unsigned, so position - 1 would wrap around for 0.
  if (position < 1) position = 1;
  while (position <= s.size() && (s[position - 1] == ' ' || s[position - 1] == '\t')) ++position;
}

uint16_t ScanShortNumber(std::string_view s, size_t& position) {
  if (position < 1) position = 1;
  uint16_t value = 0;
  while (position <= s.size() && s[position - 1] >= '0' && s[position - 1] <= '9') {
    // The largest value that still grows is 6499, giving at most 64999. "65000" stops at 6500, but
    // its last digit is consumed all the same.
    if (value < 6500) value = static_cast<uint16_t>(value * 10 + (s[position - 1] - '0'));
    ++position;
  }
  return value;
}

}  // namespace cvd

// Numbers, dates and times in the locale's forms.
#include "engine/foundation/time/locale_numbers.h"

#include <charconv>
#include <cmath>

#include "engine/foundation/text/number_text.h"
#include "engine/foundation/time/date_text.h"
#include "engine/foundation/time/locale_settings.h"
#include "platform/os/text_codec.h"

namespace cvd {
namespace {

// A plain ASCII comparison, so neither the C locale nor a negative char from a Windows-1252 letter
// affects the answer.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An empty text passes too, so a caller that needs at least one digit must test for emptiness
// itself.
bool AllDigits(std::string_view s) {
  for (char c : s)
    if (!IsDigit(c)) return false;
  return true;
}

// Integer digits with Separator between groups of three: "1.234.567".
bool IsGrouped(std::string_view s, char separator) {
  // The checks below require one to three digits before the first separator.
  size_t first = s.find(separator);
  // A leading zero never starts a grouped number: "0.125" is a decimal.
  if (first == std::string_view::npos || first == 0 || first > 3 || s[0] == '0' || !AllDigits(s.substr(0, first)))
    return false;
  // Each step of four lands on the next separator: in "1.234.567" pos is 1, then 5, and 9 ends the
  // loop. "1.23" fails because 1 + 4 is past its size of 4, and "1.2345" because position 5 holds
  // a digit.
  for (size_t pos = first; pos < s.size(); pos += 4) {
    if (s[pos] != separator || pos + 4 > s.size() || !AllDigits(s.substr(pos + 1, 3))) return false;
  }
  return true;
}

// Drops the separators without looking at group sizes, so the text must have passed IsGrouped
// first.
std::string Ungrouped(std::string_view s, char separator) {
  std::string out;
  for (char c : s)
    if (c != separator) out += c;
  return out;
}

// The number in the fixed form from_chars reads: sign, integer digits,
// '.', decimals, exponent. False for a text that is no number.
bool FixedForm(std::string_view text, std::string& sign, std::string& whole, std::string& decimals,
               std::string& exponent) {
  const TCvdLocaleSettings& locale = LocaleSettings();
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // A plus is dropped rather than stored, because from_chars rejects a leading '+'. Blanks after
  // the sign are not skipped, so "- 5" fails as a number.
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    if (text.front() == '-') sign = "-";
    text.remove_prefix(1);
  }
  // The exponent comes off first, so the separator search sees only the mantissa: "1,5e3" leaves
  // "1,5" and "e3". An 'e' without digits after it is refused.
  size_t e = text.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view exp = text.substr(e + 1);
    std::string_view digits = !exp.empty() && (exp[0] == '+' || exp[0] == '-') ? exp.substr(1) : exp;
    if (digits.empty() || !AllDigits(digits)) return false;
    exponent = "e" + std::string(exp);
    text = text.substr(0, e);
  }
  std::string_view intPart = text, fraction;
  bool hasPoint = false;
  // The locale's separator takes precedence over the point. Only its first occurrence splits the
  // text; a second one ends up in the fraction and fails the digit check there.
  size_t dec = text.find(locale.DecimalSeparator);
  if (dec != std::string_view::npos) {
    intPart = text.substr(0, dec);
    fraction = text.substr(dec + 1);
    hasPoint = true;
  } else if (locale.DecimalSeparator != '.' && text.find('.') != std::string_view::npos &&
             !(locale.ThousandSeparator == '.' && IsGrouped(text, '.'))) {
    // The fixed form's point, where the text is no grouped number.
    dec = text.find('.');
    // With German settings "3.5" and "12.3456" arrive here and split at the point, while "1.234"
    // counts as grouped and stays whole for the ungrouping below.
    intPart = text.substr(0, dec);
    fraction = text.substr(dec + 1);
    hasPoint = true;
  }
  // A separator of 0 means the locale has no grouping. Only the integer part may be grouped; a
  // separator among the decimals fails the later digit check.
  if (locale.ThousandSeparator != 0 && intPart.find(locale.ThousandSeparator) != std::string_view::npos) {
    if (!IsGrouped(intPart, locale.ThousandSeparator)) return false;
    whole = Ungrouped(intPart, locale.ThousandSeparator);
  } else {
    if (!AllDigits(intPart)) return false;
    whole = std::string(intPart);
  }
  if (!AllDigits(fraction)) return false;
  decimals = std::string(fraction);
  // One side may be empty, as in ",5" or "5,", but a lone sign or separator holds no digit and is
  // refused.
  if (whole.empty() && decimals.empty()) return false;
  (void)hasPoint;
  return true;
}

// Inserts from the right, so the positions still to come do not shift: "1234567" gets a separator
// at 4, then at 1. Digits must carry no sign, or "-123" would become "-.123".
void Group(std::string& digits, char separator) {
  if (separator == 0) return;
  for (int pos = static_cast<int>(digits.size()) - 3; pos > 0; pos -= 3)
    digits.insert(static_cast<size_t>(pos), 1, separator);
}

}  // namespace

std::string LocaleFloatText(double x, int decimals, bool thousands) {
  const TCvdLocaleSettings& locale = LocaleSettings();
  std::string text;
  if (decimals >= 0) {
    text = FloatToFixedText(x, decimals);
  } else {
    char buf[64];
    // Without a precision, to_chars writes the shortest text that reads back as x, choosing
    // exponent notation where that is shorter. Such a text takes the exponent branch below.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
    if (ec != std::errc()) return {};
    text.assign(buf, end);
  }
  if (text.find_first_of("eEn") != std::string::npos) {
    // Exponent form, infinity or NaN: only the point changes.
    for (char& c : text)
      if (c == '.') c = locale.DecimalSeparator;
    return text;
  }
  // The sign is set aside so that Group counts digits only.
  std::string sign;
  if (!text.empty() && text[0] == '-') {
    sign = "-";
    text.erase(0, 1);
  }
  size_t point = text.find('.');
  std::string whole = text.substr(0, point);
  std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
  if (thousands) Group(whole, locale.ThousandSeparator);
  std::string out = sign + whole;
  // Without decimals the separator is left out as well.
  if (!fraction.empty()) out += locale.DecimalSeparator + fraction;
  return out;
}

bool LocaleTextToFloat(std::string_view text, double& value) {
  std::string sign, whole, decimals, exponent;
  if (!FixedForm(text, sign, whole, decimals, exponent)) return false;
  // Rebuilds the text for from_chars: "-1.234,5e2" was split into "-", "1234", "5" and "e2" and
  // becomes "-1234.5e2", and ",5" becomes "0.5".
  std::string fixed = sign + (whole.empty() ? "0" : whole) + (decimals.empty() ? "" : "." + decimals) + exponent;
  double v = 0;
  auto [end, ec] = std::from_chars(fixed.data(), fixed.data() + fixed.size(), v);
  // Overflow such as "1e999" is refused through ec. The caller's value is written only after these
  // checks.
  if (ec != std::errc() || end != fixed.data() + fixed.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool LocaleTextToInt(std::string_view text, int64_t& value) {
  std::string sign, whole, decimals, exponent;
  // An exponent is refused even where the result would be whole, so "1e3" is no integer here.
  if (!FixedForm(text, sign, whole, decimals, exponent) || !exponent.empty() || whole.empty()) return false;
  // "12,00" passes as 12 and "12,5" fails; empty decimals pass because nothing is found in them.
  if (decimals.find_first_not_of('0') != std::string::npos) return false;
  std::string fixed = sign + whole;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(fixed.data(), fixed.data() + fixed.size(), v);
  if (ec != std::errc() || end != fixed.data() + fixed.size()) return false;
  value = v;
  return true;
}

std::string LocaleDateText(const TCvdTimeStamp& ts) {
  std::string date, time;
  // Only the calendar part is formatted, so the time of day is set to zero.
  TCvdTimeStamp day{ts.Date, 0};
  TimeStampToLocaleParts(day, date, time);
  return date;
}

std::string LocaleDateTimeText(const TCvdTimeStamp& ts, bool dropMidnight) {
  std::string date, time;
  if (!TimeStampToLocaleParts(ts, date, time)) return {};
  // Only a time of exactly 0 counts as midnight; one millisecond later the time is shown.
  if (dropMidnight && ts.Time == 0) return date;
  return date + ' ' + time;
}

std::string LocaleTimeText(int32_t milliseconds) {
  std::string date, time;
  // The formatter needs a full time stamp, so a fixed valid date carries the time and its text is
  // discarded.
  TimeStampToLocaleParts(TCvdTimeStamp{EncodeDatePacked(2000, 1, 1), milliseconds}, date, time);
  return time;
}

bool LocaleTextToTimeStamp(std::string_view text, TCvdTimeStamp& ts) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // A separator typed after the year ("24.12.2025.") changes nothing.
  if (text.size() > 1 && text.back() == LocaleSettings().DateSeparator) text.remove_suffix(1);
  if (text.empty()) return false;
  TCvdTimeStamp read;
  // The parser answers 0 for success, also for an empty text, and takes UTF-16, hence the
  // conversion.
  if (TextToTimeStamp(os::AnsiToWide(text), read) != 0 || read.Date == 0) return false;
  int year = 0, month = 0, day = 0;
  DecodeDate(read.Date, year, month, day);
  // Time must lie within one day, the day's end excluded. Ts is assigned only after this, so a
  // refused text leaves it as it was.
  if (!IsCalendarDate(year, month, day) || read.Time < 0 || read.Time >= kMillisecondsPerDay) return false;
  ts = read;
  return true;
}

bool LocaleTextToTime(std::string_view text, int32_t& milliseconds) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return false;
  std::string fixed(text);
  const char separator = LocaleSettings().TimeSeparator;
  // StrToMilliseconds expects colons, so with '.' as time separator "14.30" becomes "14:30".
  for (char& c : fixed)
    if (c == separator) c = ':';
  int32_t ms = 0;
  // The parser accepts "24:00" as a duration of a whole day; the upper bound refuses it as a time
  // of day.
  if (StrToMilliseconds(fixed, ms) != 0 || ms >= kMillisecondsPerDay) return false;
  milliseconds = ms;
  return true;
}

}  // namespace cvd

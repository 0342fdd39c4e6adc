// TVariant conversions and the date-time arithmetic of the platform.
//
//   conversions   — one routine per target kind, each a visit over the kinds
//   dates         — civil dates <-> day numbers (proleptic Gregorian), and
//                   the time stamp the field buffers store
#include "platform/db/variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/db/db_errors.h"
#include "platform/os/text_codec.h"

namespace cvd::db {
namespace {

// Converts a variant's value to the kind a caller asks for, and translates between date-time
// numbers, civil dates, time stamps and text. The accessors look at the stored kind and throw
// EConvertError where it has no such form; numbers in text go through two strict parsers. Dates
// meet in day counts: the civil routines count from 1970, kEpoch18991230 moves that to the
// platform's day zero, and kDateDelta moves it on to time stamps. In a negative date-time the
// whole part names the day and the fraction's size is the time, so code that splits or joins them
// must handle the sign.
constexpr double kMSecsPerDay = 86400000.0;
// The time stamp of 1899-12-30: days from 0001-01-01 to it, plus one.
constexpr std::int32_t kDateDelta = 693594;

// Being noreturn, it can end an accessor's default branch without a return value there.
[[noreturn]] void CannotConvert(const char* to) {
  throw EConvertError(std::string("Variant value cannot be converted to ") + to);
}

// Strips spaces only, then requires the rest to be consumed completely: " 2.5 " gives 2.5, while
// "4x" and blank text throw. The parser ignores the locale and takes no leading plus sign.
double TextToFloat(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  return v;
}

// Same rules for whole numbers. "2.5" fails here because parsing stops at the point; AsLargeInt
// relies on that failure to try a float next.
std::int64_t TextToInt(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return v;
}

std::int64_t FloatToInt(double v) {
  // The range is tested before the cast, which would be undefined outside it. The upper limit is
  // 2^63, itself too large, hence >=; -2^63 still fits, hence <. Infinity and NaN can arrive from
  // text such as "inf".
  if (!std::isfinite(v) || v >= 9.2233720368547758e18 || v < -9.2233720368547758e18) CannotConvert("Int64");
  // The platform rounds half to even on a float to integer conversion.
  return static_cast<std::int64_t>(std::nearbyint(v));
}

std::string FloatText(double v) {
  char buf[32];
  // Writes the shortest text that reads back as the same double, at most 24 characters, so the
  // buffer suffices.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  return std::string(buf, end);
}

// Days since 1970-01-01 of a civil date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the very end; January and February
  // belong to the year before.
  y -= m <= 2;
  // Rounds down for negative years too; plain division would round toward zero. An era is 400
  // years, or 146097 days.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0. The 153 is the length of five months from March, which
  // yields the 30/31 pattern: 30 December gives (153 * 9 + 2) / 5 + 30 - 1 = 304.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 days lie between 0000-03-01 and 1970-01-01. For 1899-12-30: 4 * 146097 + 109511 -
  // 719468 = -25569.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years: -25569 leads to era 4, year 299
// of it and day 304, and so back to 1899-12-30.
void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far, so that dividing by 365 does not run into the next year
  // early.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted with the previous year, so they get the 1 back.
  year = static_cast<int>(y + (month <= 2));
}

const std::int64_t kEpoch18991230 = DaysFromCivil(1899, 12, 30);

}  // namespace

// ----------------------------------------------------------------------------
// Conversions

TVariant TVariant::Null() {
  TVariant v;
  // A default-constructed variant is Empty; only the tag makes it Null, and the two do not compare
  // equal.
  v.value_ = TNullTag{};
  return v;
}

bool TVariant::AsBoolean() const {
  switch (Type()) {
    case TVarType::Boolean: return std::get<bool>(value_);
    case TVarType::Int32: return std::get<std::int32_t>(value_) != 0;
    case TVarType::Int64: return std::get<std::int64_t>(value_) != 0;
    case TVarType::Double: return std::get<double>(value_) != 0;
    case TVarType::String:
    case TVarType::WideString: {
      std::string s = AsString();
      // The cast matters: tolower is undefined for negative values, which characters above 0x7F
      // have where char is signed.
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (s == "true") return true;
      if (s == "false") return false;
      // Other text counts as a number: "0.0" is False, "2" is True, and "yes" throws.
      return TextToFloat(s) != 0;
    }
    default: CannotConvert("Boolean");
  }
}

std::int64_t TVariant::AsLargeInt() const {
  switch (Type()) {
    case TVarType::Boolean: return std::get<bool>(value_) ? -1 : 0;
    case TVarType::Int32: return std::get<std::int32_t>(value_);
    case TVarType::Int64: return std::get<std::int64_t>(value_);
    case TVarType::Double: return FloatToInt(std::get<double>(value_));
    // Rounds to the nearest day instead of cutting the time off: 1.75, an evening, becomes 2.
    case TVarType::DateTime: return FloatToInt(std::get<TDateTime>(value_).Value);
    case TVarType::String:
    case TVarType::WideString: {
      std::string s = AsString();
      // Whole numbers are tried first to stay exact; 9007199254740993 would lose its last digit as
      // a double. Text like "2.5" falls through and rounds to 2, and digits too large for 64 bits
      // are then refused by FloatToInt.
      try {
        return TextToInt(s);
      } catch (const EConvertError&) {
        return FloatToInt(TextToFloat(s));
      }
    }
    default: CannotConvert("Int64");
  }
}

std::int32_t TVariant::AsInteger() const {
  std::int64_t v = AsLargeInt();
  // Checked before narrowing, so 2^40 throws instead of losing its upper bits.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    CannotConvert("Integer");
  return static_cast<std::int32_t>(v);
}

double TVariant::AsFloat() const {
  switch (Type()) {
    case TVarType::Boolean: return std::get<bool>(value_) ? -1 : 0;
    case TVarType::Int32: return std::get<std::int32_t>(value_);
    // Beyond 2^53 not every integer has a double, so large values may be rounded.
    case TVarType::Int64: return static_cast<double>(std::get<std::int64_t>(value_));
    case TVarType::Double: return std::get<double>(value_);
    case TVarType::DateTime: return std::get<TDateTime>(value_).Value;
    case TVarType::String:
    case TVarType::WideString: return TextToFloat(AsString());
    default: CannotConvert("Double");
  }
}

TDateTime TVariant::AsDateTime() const {
  if (Type() == TVarType::String || Type() == TVarType::WideString) {
    std::string s = AsString();
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    int n = std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &se);
    // Either the date alone or all six numbers: "2024-02-29 12:00" yields five and is refused.
    // With three, the time stays midnight.
    if (n != 3 && n != 6) throw EConvertError("'" + s + "' is not a valid date and time");
    TDateTime date = EncodeDate(y, mo, d);
    TDateTime time = EncodeTime(h, mi, se, 0);
    // Before day zero the time is subtracted, so that 1899-12-29 06:00 becomes -1 - 0.25 = -1.25.
    return TDateTime{date.Value >= 0 ? date.Value + time.Value : date.Value - time.Value};
  }
  return TDateTime{AsFloat()};
}

std::string TVariant::AsString() const {
  switch (Type()) {
    case TVarType::Boolean: return std::get<bool>(value_) ? "True" : "False";
    case TVarType::Int32: return std::to_string(std::get<std::int32_t>(value_));
    case TVarType::Int64: return std::to_string(std::get<std::int64_t>(value_));
    case TVarType::Double: return FloatText(std::get<double>(value_));
    case TVarType::DateTime: return DateTimeToText(std::get<TDateTime>(value_));
    case TVarType::String: return std::get<std::string>(value_);
    case TVarType::WideString: return os::WideToAnsi(std::get<std::u16string>(value_));
    case TVarType::Bytes: {
      const TBytes& b = std::get<TBytes>(value_);
      return std::string(b.begin(), b.end());
    }
    default: CannotConvert("String");
  }
}

std::u16string TVariant::AsWideString() const {
  if (Type() == TVarType::WideString) return std::get<std::u16string>(value_);
  // Other kinds take their Windows-1252 text first, so they fail exactly where AsString fails.
  return os::AnsiToWide(AsString());
}

TVariant::TBytes TVariant::AsBytes() const {
  if (Type() == TVarType::Bytes) return std::get<TBytes>(value_);
  if (Type() == TVarType::String) {
    const std::string& s = std::get<std::string>(value_);
    return TBytes(s.begin(), s.end());
  }
  CannotConvert("bytes");
}

// Returns a reference into this variant, valid only while the variant lives and keeps its value.
const TVariant::TArray& TVariant::AsArray() const {
  if (Type() != TVarType::Array) CannotConvert("array");
  return std::get<TArray>(value_);
}

bool operator==(const TVariant& a, const TVariant& b) {
  auto numeric = [](TVarType t) {
    return t == TVarType::Int32 || t == TVarType::Int64 || t == TVarType::Double;
  };
  auto text = [](TVarType t) { return t == TVarType::String || t == TVarType::WideString; };
  if (numeric(a.Type()) && numeric(b.Type())) {
    // Two integers are compared as integers, since as doubles 2^53 and 2^53 + 1 would look equal.
    if (a.Type() != TVarType::Double && b.Type() != TVarType::Double) return a.AsLargeInt() == b.AsLargeInt();
    return a.AsFloat() == b.AsFloat();
  }
  if (text(a.Type()) && text(b.Type())) return a.AsWideString() == b.AsWideString();
  // Different kinds are unequal here. Booleans are not in the numeric group, so True does not
  // equal -1 although it converts to it.
  return a.value_ == b.value_;
}

// ----------------------------------------------------------------------------
// Dates

TDateTime EncodeDate(int year, int month, int day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month is checked before it indexes kDays; the order of these tests matters.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > kDays[month - 1] + (month == 2 && leap ? 1 : 0))
    throw EConvertError("Invalid argument to date encode");
  return TDateTime{static_cast<double>(DaysFromCivil(year, month, day) - kEpoch18991230)};
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
    throw EConvertError("Invalid argument to time encode");
  // Noon is 43200000 / 86400000 = 0.5.
  return TDateTime{((hour * 3600.0 + minute * 60.0 + second) * 1000.0 + msec) / kMSecsPerDay};
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  // Truncates toward zero, not down: -1.25 belongs to day -1, 1899-12-29.
  CivilFromDays(static_cast<std::int64_t>(std::trunc(value.Value)) + kEpoch18991230, year, month, day);
}

std::string DateTimeToText(TDateTime value) {
  // Going through the time stamp rounds to milliseconds first, so a time that rounds up to
  // midnight changes the date as well.
  TTimeStamp ts = DateTimeToTimeStamp(value);
  int y = 0, m = 0, d = 0;
  CivilFromDays(static_cast<std::int64_t>(ts.Date) - kDateDelta + kEpoch18991230, y, m, d);
  char buf[40];
  if (ts.Time == 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  } else {
    // Milliseconds are dropped, not rounded: 59999 prints as 00:00:59.
    int s = ts.Time / 1000;
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, s / 3600, s / 60 % 60, s % 60);
  }
  return buf;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  double whole = std::trunc(value.Value);
  double days = whole + kDateDelta;
  // Accepts day 1, 0001-01-01, to day 3652059, 9999-12-31. NaN needs its own test because it
  // passes both comparisons.
  if (!std::isfinite(value.Value) || days < 1 || days > 3652059)
    throw EConvertError("'" + FloatText(value.Value) + "' is not a valid timestamp");
  TTimeStamp ts;
  ts.Date = static_cast<std::int32_t>(days);
  // The absolute value makes the time count forward for negative input too: -1.25 gives 0.25 of a
  // day, 21600000 ms.
  ts.Time = static_cast<std::int32_t>(std::llround(std::fabs(value.Value - whole) * kMSecsPerDay));
  if (ts.Time >= kMSecsPerDay) {  // rounding reached the next midnight
    ts.Time = 0;
    ts.Date += value.Value < 0 ? -1 : 1;
  }
  return ts;
}

TDateTime TimeStampToDateTime(TTimeStamp stamp) {
  if (stamp.Date < 1 || stamp.Time < 0 || stamp.Time >= kMSecsPerDay)
    throw EConvertError("Invalid timestamp " + std::to_string(stamp.Date) + "." + std::to_string(stamp.Time));
  double days = static_cast<double>(stamp.Date) - kDateDelta;
  double frac = stamp.Time / kMSecsPerDay;
  // Mirrors the split in DateTimeToTimeStamp: date 693593 at 06:00 is day -1 and gives -1 - 0.25.
  return TDateTime{days < 0 ? days - frac : days + frac};
}

double TimeStampToMSecs(TTimeStamp stamp) { return stamp.Date * kMSecsPerDay + stamp.Time; }

TTimeStamp MSecsToTimeStamp(double msecs) {
  // Dates start at 1, so the smallest valid count is one full day.
  if (!std::isfinite(msecs) || msecs < kMSecsPerDay) throw EConvertError("Invalid time stamp in milliseconds");
  TTimeStamp ts;
  ts.Date = static_cast<std::int32_t>(std::floor(msecs / kMSecsPerDay));
  ts.Time = static_cast<std::int32_t>(msecs - ts.Date * kMSecsPerDay);
  return ts;
}

}  // namespace cvd::db

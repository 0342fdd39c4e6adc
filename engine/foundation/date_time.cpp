// Calendar values of the engine. Sections: calendar arithmetic, times and
// ticks, time stamps, platform date-time and local time, formatting, parsing.
#include "engine/foundation/date_time.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "engine/foundation/locale_settings.h"
#include "engine/foundation/process_helpers.h"
#include "platform/os/local_time.h"
#include "platform/os/text_codec.h"

namespace cvd {
namespace {

// Day number of 30 December 1899, day 0 of the platform's date-time.
constexpr int64_t kDateTimeZeroDay = 693960;
// Day number of 1 January 1970, day 0 of the Unix clock.
constexpr int64_t kUnixZeroDay = 719529;
// Day number of 1 January of year 1, day 1 of the platform's time stamp, is
// one more than this.
constexpr int32_t kPlatformDateOffset = 366;

// C++ division rounds toward zero, so an inexact quotient of operands with opposite signs is one
// too high and is lowered here. FloorDiv(-1, 7) is -1 and FloorMod(-1, 7) is 6; this pairing
// splits an instant before a reference day into an earlier day and a time counted forward from
// midnight.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// REQUIRES: b > 0.
int64_t FloorMod(int64_t a, int64_t b) {
  int64_t r = a % b;
  return r < 0 ? r + b : r;
}

// The platform's rounding: half to even.
double RoundHalfEven(double value) { return std::nearbyint(value); }

// The range is tested before the cast because converting NaN, an infinity or too large a double to
// an integer is undefined. The lower bound itself passes, since -2^63 is a valid int64 while +2^63
// is not.
int64_t CheckedRoundToInt64(double value, const char* message) {
  double rounded = RoundHalfEven(value);
  // 2^63 is exact in a double; anything from there on has no int64 form.
  if (!std::isfinite(rounded) || rounded >= 9223372036854775808.0 ||
      rounded < -9223372036854775808.0)
    throw std::out_of_range(message);
  return static_cast<int64_t>(rounded);
}

int32_t DayNumberFromInt64(int64_t dayNumber) {
  // Wraps like the 32-bit arithmetic it stands for; callers keep in range.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(dayNumber)));
}

// The upper year limit is a rule of this check; the packed form has room for larger years, and the
// day number conversions do not enforce it.
bool IsCalendarDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

}  // namespace

// ============================================================================
// Calendar arithmetic
// ============================================================================

TCvdPackedDate EncodeDatePacked(int year, int month, int day) {
  // The day takes the low 5 bits, the month the next 4 and the year the rest, so 29 February 2024
  // is 2024 * 512 + 2 * 32 + 29 = 1036381. With the year on top, packed dates of real days compare
  // as integers in calendar order. Nothing is range-checked: a day above 31 would spill into the
  // month bits.
  return static_cast<TCvdPackedDate>((static_cast<uint32_t>(year) << 9) |
                                     (static_cast<uint32_t>(month) << 5) |
                                     static_cast<uint32_t>(day));
}

TCvdPackedDate EncodeDateChecked(int year, int month, int day) {
  // Real dates pack to positive numbers, so a negative result is free to mark an invalid one;
  // StrToDate tests for exactly that.
  if (!IsCalendarDate(year, month, day)) return -1;
  return EncodeDatePacked(year, month, day);
}

void DecodeDate(TCvdPackedDate date, int& year, int& month, int& day) {
  // Date 0 stands for no date. It decodes to year 0, which no date accepted by IsCalendarDate has,
  // so the formatting functions test the year to detect it.
  if (date == 0) {
    year = 0;
    month = 1;
    day = 0;
    return;
  }
  year = date >> 9;
  month = (date >> 5) & 15;
  day = date & 31;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Returning 0 for a bad month makes every day of it fail a check of the form day <= DaysInMonth.
  if (month < 1 || month > 12) return 0;
  return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

// Counts the leap years from year 0 up to the year before the given one; the final + 1 is year 0
// itself, which IsLeapYear accepts. For 1970 that is 492 - 19 + 4 + 1 = 478. Year 0 needs its own
// case because nothing lies before it, yet the formula would still give 1.
int LeapDaysBefore(int year) {
  if (year == 0) return 0;
  int y = year - 1;
  return y / 4 - y / 100 + y / 400 + 1;
}

// Adds up the whole years, their leap days, the full months of the current year and the day. 1
// January 1970 gives 478 + 365 * 1970 + 1 = 719529, which is kUnixZeroDay. Date 0 maps to day
// number 0 and back, so "no date" survives a round trip. A negative date is read by its absolute
// value.
TCvdDayNumber DateToDayNumber(TCvdPackedDate date) {
  if (date == 0) return 0;
  int64_t absDate = std::llabs(static_cast<int64_t>(date));
  int year = static_cast<int>(absDate >> 9);
  int month = static_cast<int>((absDate >> 5) & 15);
  int day = static_cast<int>(absDate & 31);
  int64_t result = LeapDaysBefore(year) + int64_t{365} * year + day;
  for (int m = 1; m < month; ++m) result += DaysInMonth(year, m);
  return DayNumberFromInt64(result);
}

// Dividing by 365 ignores leap days, so the first guess of the year can be too late, and the loop
// steps back until the day of the year is at least 1. For 719529 the guess is 1971 with 114 - 478
// = -364 left; one step back to 1970 adds 365 and leaves 1, hence 1 January. A negative day number
// is read by its absolute value.
TCvdPackedDate DayNumberToDate(TCvdDayNumber dayNumber) {
  if (dayNumber == 0) return 0;
  int64_t n = std::llabs(static_cast<int64_t>(dayNumber));
  int year = static_cast<int>(n / 365);
  int64_t rest = n % 365 - LeapDaysBefore(year);
  while (rest < 1) {
    --year;
    rest += IsLeapYear(year) ? 366 : 365;
  }
  // From here rest is the day of the year counted from 1, and taking off full months turns it into
  // the day of the month.
  int month = 1;
  while (month < 12 && rest > DaysInMonth(year, month)) {
    rest -= DaysInMonth(year, month);
    ++month;
  }
  return EncodeDatePacked(year, month, static_cast<int>(rest));
}

TCvdPackedDate Today() {
  auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(os::WallClockNow().time_since_epoch())
          .count();
  // The shift to local time comes before the split into days, since the local date can differ from
  // the UTC date. FloorDiv keeps instants before 1970 on the right day.
  int64_t localMs = os::UtcToLocalMilliseconds(now);
  return DayNumberToDate(DayNumberFromInt64(FloorDiv(localMs, kMillisecondsPerDay) + kUnixZeroDay));
}

// Date and Time come from one reading of the clock. Combining Today with CurrentTimeTicks would
// read it twice and could pair the old date with a time just after midnight.
void CurrentTimeStamp(TCvdTimeStamp& ts) {
  auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(os::WallClockNow().time_since_epoch())
          .count();
  const int64_t localMs = os::UtcToLocalMilliseconds(now);
  ts.Date =
      DayNumberToDate(DayNumberFromInt64(FloorDiv(localMs, kMillisecondsPerDay) + kUnixZeroDay));
  ts.Time = static_cast<int32_t>(FloorMod(localMs, kMillisecondsPerDay));
}

// Finds the Thursday of the week, Monday to Sunday, that holds the day. FloorMod(n + 4, 7) counts
// the days since Monday: day 719529, a Thursday, gives 3 and maps to itself, a Monday moves 3 days
// on and a Sunday 3 days back.
TCvdDayNumber WeekThursday(TCvdDayNumber dayNumber) {
  int64_t n = dayNumber;
  return DayNumberFromInt64(n + 3 - FloorMod(n + 4, 7));
}

// ISO 8601 numbering: a week belongs to the year its Thursday falls in, and 4 January is in week 1
// of its year. 1 January 2021 was a Friday, so its Thursday is 31 December 2020; that lies 364
// days after the first Thursday, 2 January 2020, giving 364 / 7 + 1 = week 53. Dates below 1 give
// 0.
int WeekOfYear(TCvdPackedDate date) {
  if (date < 1) return 0;
  TCvdDayNumber thursday = WeekThursday(DateToDayNumber(date));
  int year, month, day;
  DecodeDate(DayNumberToDate(thursday), year, month, day);
  TCvdDayNumber firstThursday = WeekThursday(DateToDayNumber(EncodeDatePacked(year, 1, 4)));
  return static_cast<int>((int64_t{thursday} - firstThursday) / 7 + 1);
}

void DayOfWeekName(TCvdDayNumber dayNumber, std::string& s) {
  // The offset 5 makes Sunday index 0, the order FormatDateTime uses too: day 719529, a Thursday,
  // gives 4. Names are cut to ten bytes.
  s = LocaleSettings().LongDayNames[FloorMod(int64_t{dayNumber} + 5, 7)].substr(0, 10);
}

// ============================================================================
// Times and ticks
// ============================================================================

int32_t EncodeTimeChecked(int hour, int min, int sec, int msec) {
  if (hour < 0 || hour >= 24 || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 ||
      msec >= 1000)
    return -1;
  // The largest result, for 23:59:59.999, is 86,399,999, so it fits 32 bits, and -1 cannot be
  // mistaken for a time.
  return ((hour * 60 + min) * 60 + sec) * 1000 + msec;
}

// Mind the parameter order: msec comes before sec here and in ParseTimeParts, but after it in
// DecodeTicks. All are int references, so a swapped call would still compile.
void DecodeMilliseconds(int32_t ms, int& hour, int& min, int& msec, int& sec) {
  hour = ms / 3'600'000;
  min = ms / 60'000 % 60;
  sec = ms / 1000 % 60;
  msec = ms % 1000;
}

// Hours are not reduced to a day, so a span of 30 hours decodes to hour 30. What is left below one
// millisecond goes to subMs, in ticks.
void DecodeTicks(TCvdTicks ticks, int64_t& hour, int& min, int& sec, int& msec, int& subMs) {
  hour = ticks / kTicksPerHour;
  min = static_cast<int>(ticks / kTicksPerMinute % 60);
  sec = static_cast<int>(ticks / kTicksPerSecond % 60);
  msec = static_cast<int>(ticks / kTicksPerMillisecond % 1000);
  subMs = static_cast<int>(ticks % kTicksPerMillisecond);
}

TCvdTicks MillisecondsToTicks(int32_t ms) { return ms * kTicksPerMillisecond; }

int64_t TicksToMilliseconds(TCvdTicks ticks) { return ticks / kTicksPerMillisecond; }

// Fractions of a tick are rounded half to even. A product that does not fit int64, or is NaN,
// throws std::out_of_range.
TCvdTicks MinutesToTicks(double minutes) {
  return CheckedRoundToInt64(minutes * static_cast<double>(kTicksPerMinute),
                             "Invalid argument to MinutesToTicks");
}

double TicksToMinutes(TCvdTicks ticks) { return static_cast<double>(ticks) / 10'000.0 / 60'000.0; }

// Integer division drops a started minute: 899,999,999 ticks, just under one and a half minutes,
// give 1.
int64_t TicksToWholeMinutes(TCvdTicks ticks) { return ticks / 10'000 / 60'000; }

// The local time of day, not an absolute instant; it starts again from 0 at local midnight and
// moves in steps of whole milliseconds.
TCvdTicks CurrentTimeTicks() {
  auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(os::WallClockNow().time_since_epoch())
          .count();
  return FloorMod(os::UtcToLocalMilliseconds(now), kMillisecondsPerDay) * kTicksPerMillisecond;
}

// ============================================================================
// Time stamps
// ============================================================================

void EncodeTimeStamp(TCvdPackedDate date, int32_t time, TCvdTimeStamp& ts) {
  ts.Date = date;
  ts.Time = time;
}

// Ticks of a day or more are not carried into the date; the caller passes a time within the day.
// Parts of a millisecond are dropped.
void DayAndTicksToTimeStamp(TCvdDayNumber dayNumber, TCvdTimeStamp& ts, TCvdTicks ticks) {
  ts.Date = DayNumberToDate(dayNumber);
  ts.Time = static_cast<int32_t>(TicksToMilliseconds(ticks));
}

void TicksToTimeStamp(TCvdTimeStamp& ts, TCvdTicks ticks) { DayAndTicksToTimeStamp(0, ts, ticks); }

int TimeStampHour(const TCvdTimeStamp& ts) { return ts.Time / 3'600'000; }
int TimeStampMinute(const TCvdTimeStamp& ts) { return ts.Time / 60'000 % 60; }
int TimeStampSecond(const TCvdTimeStamp& ts) { return ts.Time % 60'000 / 1000; }
int TimeStampMillisecond(const TCvdTimeStamp& ts) { return ts.Time % 1000; }

int CompareTimeStamps(const TCvdTimeStamp& a, const TCvdTimeStamp& b) {
  // Only the times are checked. The dates are compared in packed form, which follows the calendar
  // because the year sits above the month and the month above the day.
  Precondition(
      a.Time >= 0 && a.Time < kMillisecondsPerDay && b.Time >= 0 && b.Time < kMillisecondsPerDay,
      "Invalid time stamp in CompareTimeStamps");
  if (a.Date != b.Date) return a.Date < b.Date ? -1 : 1;
  if (a.Time != b.Time) return a.Time < b.Time ? -1 : 1;
  return 0;
}

void IncTimeStamp(const TCvdTimeStamp& ts, TCvdTimeStamp& result, int64_t msec) {
  // Saturates instead of overflowing; such a move leaves the calendar anyway.
  int64_t t;
  if (__builtin_add_overflow(int64_t{ts.Time}, msec, &t)) t = msec < 0 ? INT64_MIN : INT64_MAX;
  // Floored division moves the date back for negative sums. From 01:00, a step of -7,200,000 gives
  // t = -3,600,000, so days is -1 and time is 82,800,000, which is 23:00 of the day before.
  int64_t days = FloorDiv(t, kMillisecondsPerDay);
  int32_t time = static_cast<int32_t>(FloorMod(t, kMillisecondsPerDay));
  TCvdPackedDate date = DayNumberToDate(DayNumberFromInt64(DateToDayNumber(ts.Date) + days));
  // Written after the last read of ts, so both parameters may name the same object.
  result.Date = date;
  result.Time = time;
}

int64_t DiffTimeStamps(const TCvdTimeStamp& a, const TCvdTimeStamp& b) {
  // Widened to 64 bits before multiplying, because 25 days of milliseconds already exceed an
  // int32. The result is positive when a is the later one.
  return (int64_t{DateToDayNumber(a.Date)} - DateToDayNumber(b.Date)) * kMillisecondsPerDay +
         (int64_t{a.Time} - b.Time);
}

// Moves ts onto a grid of unit milliseconds that starts at base. With ts 100 minutes after base
// and a unit of 60 minutes, k is 1; mode 0 gives the interval's start at 60 minutes, mode 1 its
// middle at 90 and mode 2 its end at 120. A ts exactly on a grid point opens a new interval, so
// mode 2 takes it to the next point.
void AlignTimeStamp(const TCvdTimeStamp& ts, int mode, const TCvdTimeStamp& base,
                    TCvdTimeStamp& result, int64_t unit) {
  if (unit < 1) throw std::invalid_argument("Invalid interval in AlignTimeStamp");
  int64_t k = DiffTimeStamps(ts, base) / unit;
  switch (mode) {
    case 0: IncTimeStamp(base, result, k * unit); break;
    case 1: IncTimeStamp(base, result, k * unit + unit / 2); break;
    case 2: IncTimeStamp(base, result, (k + 1) * unit); break;
    default: throw std::invalid_argument("Invalid mode in AlignTimeStamp");
  }
}

// ============================================================================
// Platform date-time, platform time stamp, local time
// ============================================================================

namespace {

// Whole days and the milliseconds of the fraction of a day count; the
// fraction counts forward from midnight also for negative counts, and one
// that rounds to a whole day moves on to the next day. Throws
// std::out_of_range with Message for a count of 2e9 days or more.
void SplitDayCount(double count, const char* message, int64_t& days, int32_t& time) {
  // isfinite is tested separately because a comparison with NaN is false and would let it through.
  // The throw comes before either output is written.
  if (!std::isfinite(count) || std::fabs(count) >= 2.0e9) throw std::out_of_range(message);
  // Day and fraction are taken apart toward zero, so -1.25 is day -1 at 06:00, not day -2 at
  // 18:00.
  double whole = std::trunc(count);
  days = static_cast<int64_t>(whole);
  int64_t ms = static_cast<int64_t>(RoundHalfEven(std::fabs(count - whole) * kMillisecondsPerDay));
  // Rounding can produce a full day, which is no valid time. The carry goes away from zero: a
  // count just above -2 has whole part -1 and ends as day -2 at midnight.
  if (ms >= kMillisecondsPerDay) {
    ms -= kMillisecondsPerDay;
    days += count < 0 ? -1 : 1;
  }
  time = static_cast<int32_t>(ms);
}

}  // namespace

// 2.5 becomes day number 693962, 1 January 1900, at noon. Counts before year 1 get date 0 but keep
// their time of day.
void DateTimeToTimeStamp(TCvdTimeStamp& ts, double dateTime) {
  int64_t days;
  SplitDayCount(dateTime, "Invalid date-time value", days, ts.Time);
  // The platform decodes no date before 1 January of year 1.
  int64_t dayNumber = days + kDateTimeZeroDay;
  ts.Date =
      dayNumber - kPlatformDateOffset >= 1 ? DayNumberToDate(DayNumberFromInt64(dayNumber)) : 0;
}

double TimeStampToDateTime(const TCvdTimeStamp& ts) {
  double datePart = 0;
  // A stamp without a date contributes 0 days, so its result is the bare fraction of the time.
  if (ts.Date >= 1) {
    int year, month, day;
    DecodeDate(ts.Date, year, month, day);
    if (!IsCalendarDate(year, month, day))
      throw std::out_of_range("Invalid argument to date encode");
    datePart = static_cast<double>(DateToDayNumber(ts.Date) - kDateTimeZeroDay);
  }
  if (ts.Time < 0 || ts.Time >= kMillisecondsPerDay)
    throw std::out_of_range("Invalid argument to time encode");
  double timePart = static_cast<double>(ts.Time) / kMillisecondsPerDay;
  // Mirrors SplitDayCount: for days before the zero day the fraction grows away from zero, so day
  // -1 at 06:00 gives -1.25.
  return datePart >= 0 ? datePart + timePart : datePart - timePart;
}

// Unlike DateTimeToTimeStamp, the count is the engine's own day number, with no shift by
// kDateTimeZeroDay. TimeStampToDays is the way back.
void DaysToTimeStamp(TCvdTimeStamp& ts, double days) {
  int64_t dayNumber;
  SplitDayCount(days, "Invalid day count", dayNumber, ts.Time);
  ts.Date = DayNumberToDate(DayNumberFromInt64(dayNumber));
}

double TimeStampToDays(const TCvdTimeStamp& ts) {
  return DateToDayNumber(ts.Date) + static_cast<double>(ts.Time) / kMillisecondsPerDay;
}

void TimeStampToPlatform(const TCvdTimeStamp& ts, TCvdPlatformTimeStamp& platformTs) {
  int32_t date = DateToDayNumber(ts.Date) - kPlatformDateOffset;
  // Day 1 is the smallest date passed on, so date 0 turns into 1 January of year 1 and does not
  // come back as 0 from PlatformToTimeStamp.
  platformTs.Date = date < 1 ? 1 : date;
  platformTs.Time = ts.Time;
}

void PlatformToTimeStamp(const TCvdPlatformTimeStamp& platformTs, bool roundToSeconds,
                         TCvdTimeStamp& ts) {
  int64_t dayNumber = int64_t{platformTs.Date} + kPlatformDateOffset;
  int64_t time = platformTs.Time;
  if (roundToSeconds) {
    // Rounds to the nearest second, half up. 86,399,500 becomes 86,400,000, a full day, which the
    // next step turns into midnight of the following day.
    time = (time + 500) / 1000 * 1000;
    if (time >= kMillisecondsPerDay) {
      time -= kMillisecondsPerDay;
      ++dayNumber;
    }
  }
  ts.Date = DayNumberToDate(DayNumberFromInt64(dayNumber));
  ts.Time = static_cast<int32_t>(time);
}

namespace {

using TZoneShift = int64_t (*)(int64_t);

// A date below 1 stands for the platform's day 0 on the way through and comes
// back as date 0.
void ShiftTimeStamp(const TCvdTimeStamp& ts, TCvdTimeStamp& result, TZoneShift shift) {
  // The zone functions take milliseconds since 1970, so a stamp without a date borrows 30 December
  // 1899 to get a defined instant. Its time may wrap past midnight, but the result keeps date 0.
  int64_t dayNumber = ts.Date >= 1 ? DateToDayNumber(ts.Date) : kDateTimeZeroDay;
  int64_t ms = shift((dayNumber - kUnixZeroDay) * kMillisecondsPerDay + ts.Time);
  int64_t days = FloorDiv(ms, kMillisecondsPerDay);
  int32_t time = static_cast<int32_t>(FloorMod(ms, kMillisecondsPerDay));
  result.Date = ts.Date >= 1 ? DayNumberToDate(DayNumberFromInt64(days + kUnixZeroDay)) : 0;
  result.Time = time;
}

}  // namespace

void TimeStampLocalToUtc(const TCvdTimeStamp& ts, TCvdTimeStamp& result) {
  ShiftTimeStamp(ts, result, &os::LocalToUtcMilliseconds);
}

void TimeStampUtcToLocal(const TCvdTimeStamp& ts, TCvdTimeStamp& result) {
  ShiftTimeStamp(ts, result, &os::UtcToLocalMilliseconds);
}

// ============================================================================
// Formatting
// ============================================================================

namespace {

// Format numbers shared by the whole process: -1 takes the locale's format, 0 to 3 choose a fixed
// one, and others match no format. Each is atomic by itself but the pair is not, so a reader
// running beside SetDateTimeFormats can see one new and one old value.
std::atomic<int16_t> dateFormat{0};
std::atomic<int16_t> timeFormat{0};

struct TDateTimeFields {
  int Year = 0, Month = 0, Day = 0, DayOfWeek = 0;  // DayOfWeek: Sunday 0
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// The prefix must be given in lower case, as only the text is folded. pos may equal text.size()
// but not exceed it, or the unsigned subtraction would wrap.
bool StartsWithNoCase(std::string_view text, size_t pos, std::string_view prefix) {
  if (text.size() - pos < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[pos + i])) != prefix[i]) return false;
  return true;
}

// minDigits pads with zeros and does not cut: hour 120 with two digits still prints as 120.
void AppendNumber(std::string& out, int64_t value, int minDigits) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%0*lld", minDigits, static_cast<long long>(value));
  out += buffer;
}

// Whether a 12-hour marker (am/pm or a/p) follows in the format text, outside
// quotes; it turns every hour before it into a 12-hour clock.
bool TwelveHourMarkerFollows(std::string_view format, size_t pos) {
  // Holds the quote character that opened the literal, so the other kind inside it counts as plain
  // text.
  char quote = 0;
  for (size_t i = pos; i < format.size(); ++i) {
    char c = format[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (StartsWithNoCase(format, i, "am/pm") || StartsWithNoCase(format, i, "a/p")) {
      return true;
    }
  }
  return false;
}

// The platform's date-time formatting for the notation of the format tables.
std::string FormatDateTime(std::string_view format, const TDateTimeFields& f,
                           const TCvdLocaleSettings& locale) {
  std::string out;
  // Decides whether "m" means minutes or the month. Quoted text and am/pm markers leave the loop
  // body early and so do not change it, which is why "mm" after hh":" is still a minute.
  bool lastWasHour = false;
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Repeats are counted without regard to case, and each token then cuts the run to the length
    // it understands; surplus letters are read again as a new token.
    size_t run = 1;
    while (i + run < format.size() &&
           std::tolower(static_cast<unsigned char>(format[i + run])) == lower)
      ++run;
    bool hourToken = false;
    if (c == '"' || c == '\'') {
      size_t end = format.find(c, i + 1);
      // A quote that is not closed takes the rest of the format as literal text.
      if (end == std::string_view::npos) end = format.size();
      out.append(format.substr(i + 1, end - i - 1));
      i = end < format.size() ? end + 1 : end;
      continue;
    }
    // The markers are tested before the switch, where their letters would be taken for plain text
    // and a month or minute. The case of the first letter sets the case of the output.
    if (StartsWithNoCase(format, i, "am/pm")) {
      bool upper = std::isupper(static_cast<unsigned char>(c)) != 0;
      out += f.Hour >= 12 ? (upper ? "PM" : "pm") : (upper ? "AM" : "am");
      i += 5;
      continue;
    }
    if (StartsWithNoCase(format, i, "a/p")) {
      bool upper = std::isupper(static_cast<unsigned char>(c)) != 0;
      out += f.Hour >= 12 ? (upper ? 'P' : 'p') : (upper ? 'A' : 'a');
      i += 3;
      continue;
    }
    switch (lower) {
      case 'y':
        if (run <= 2)
          AppendNumber(out, f.Year % 100, 2);
        else
          AppendNumber(out, f.Year, 4);
        break;
      case 'm':
        if (lastWasHour && run <= 2) {
          AppendNumber(out, f.Minute, static_cast<int>(run));
        } else if (run <= 2) {
          AppendNumber(out, f.Month, static_cast<int>(run));
        } else {
          // Three letters give the short name and four the long one. A month outside 1 to 12 adds
          // nothing, which keeps the name lookup inside its array.
          run = std::min<size_t>(run, 4);
          const auto& names = run == 3 ? locale.ShortMonthNames : locale.LongMonthNames;
          if (f.Month >= 1 && f.Month <= 12) out += names[f.Month - 1];
        }
        break;
      case 'd':
        run = std::min<size_t>(run, 4);
        if (run <= 2)
          AppendNumber(out, f.Day, static_cast<int>(run));
        else
          out += (run == 3 ? locale.ShortDayNames : locale.LongDayNames)[f.DayOfWeek];
        break;
      case 'h': {
        run = std::min<size_t>(run, 2);
        int hour = f.Hour;
        // The search starts behind the hour token, as the marker comes later in the text. With a
        // marker, hour 0 and hour 12 both print as 12, and 13 as 1.
        if (TwelveHourMarkerFollows(format, i + run)) {
          hour %= 12;
          if (hour == 0) hour = 12;
        }
        AppendNumber(out, hour, static_cast<int>(run));
        hourToken = true;
        break;
      }
      case 'n':
        run = std::min<size_t>(run, 2);
        AppendNumber(out, f.Minute, static_cast<int>(run));
        break;
      case 's':
        run = std::min<size_t>(run, 2);
        AppendNumber(out, f.Second, static_cast<int>(run));
        break;
      case 'z':
        run = run >= 3 ? 3 : 1;
        AppendNumber(out, f.Millisecond, static_cast<int>(run));
        break;
      // Unquoted "/" and ":" stand for the locale's separators. The fixed formats quote theirs so
      // that they print unchanged.
      case '/':
        run = 1;
        out += locale.DateSeparator;
        break;
      case ':':
        run = 1;
        out += locale.TimeSeparator;
        break;
      default:
        run = 1;
        out += c;
        break;
    }
    // Blanks and separators between an hour and "m" keep "m" a minute.
    if (hourToken)
      lastWasHour = true;
    else if (std::isalpha(static_cast<unsigned char>(c)))
      lastWasHour = false;
    i += run;
  }
  return out;
}

// Fixed-width pieces of the fixed forms: hh, nn, ss (at least two digits) and
// zzz.
void AppendFixedTime(std::string& s, int64_t hours, int minutes, int seconds, int msec,
                     int precision) {
  AppendNumber(s, hours, 2);
  if (precision >= 2) {
    s += ':';
    AppendNumber(s, minutes, 2);
  }
  if (precision >= 3) {
    s += ':';
    AppendNumber(s, seconds, 2);
  }
  if (precision >= 4) {
    s += '.';
    AppendNumber(s, msec, 3);
  }
}

}  // namespace

void SetDateTimeFormats(int16_t newDateFormat, int16_t newTimeFormat) {
  dateFormat.store(newDateFormat);
  timeFormat.store(newTimeFormat);
}

int16_t DateFormat() { return dateFormat.load(); }
int16_t TimeFormat() { return timeFormat.load(); }

// An unknown format number leaves s as it was. DateToDisplayStr passes an empty string and
// therefore shows nothing in that case.
void GetDateFormatString(std::string& s) {
  switch (dateFormat.load()) {
    case -1: s = LocaleSettings().ShortDateFormat; break;
    case 0: s = "dd\".\"mm\".\"yyyy"; break;
    case 1: s = "d\".\"mm\".\"yy"; break;
    case 2: s = "m\"/\"d\"/\"yy"; break;
    case 3: s = "yyyy\"-\"mm\"-\"dd"; break;
    default: break;
  }
}

// Precision 1 is hours, and each step up to 4 adds minutes, seconds and milliseconds. The tables
// write minutes as "n", which needs no hour before it to be understood. A precision or format
// number outside its range leaves s unchanged.
void GetTimeFormatString(int precision, std::string& s) {
  static constexpr const char* kFormats[4][4] = {
      {"hh", "hh\":\"nn", "hh\":\"nn\":\"ss", "hh\":\"nn\":\"ss\".\"zzz"},
      {"h", "h\":\"nn", "h\":\"nn\":\"ss", "h\":\"nn\":\"ss\",\"zzz"},
      {"h am/pm", "h\":\"nn am/pm", "h\":\"nn\":\"ss am/pm", "h\":\"nn\":\"ss\".\"zzz am/pm"},
      {"h", "h\":\"nn", "h\":\"nn\":\"ss", "h\":\"nn\":\"ss\".\"zzz"},
  };
  if (precision < 1 || precision > 4) return;
  int16_t format = timeFormat.load();
  if (format == -1) {
    s = precision <= 2 ? LocaleSettings().ShortTimeFormat : LocaleSettings().LongTimeFormat;
  } else if (format >= 0 && format <= 3) {
    s = kFormats[format][precision - 1];
  }
}

void DateToStrDMY(TCvdPackedDate date, std::string& s) {
  int year, month, day;
  DecodeDate(date, year, month, day);
  s.clear();
  if (year == 0) return;
  AppendNumber(s, day, 2);
  s += '.';
  AppendNumber(s, month, 2);
  s += '.';
  AppendNumber(s, year, 4);
}

// Hours run past 23, so a span of 25 hours prints as 25:00 with precision 2. A precision below 1
// leaves s untouched, while negative ticks clear it.
void TicksToStr(int precision, std::string& s, TCvdTicks ticks) {
  if (precision < 1) return;
  s.clear();
  if (ticks < 0) return;
  int64_t hours;
  int minutes, seconds, msec, subMs;
  DecodeTicks(ticks, hours, minutes, seconds, msec, subMs);
  AppendFixedTime(s, hours, minutes, seconds, msec, precision);
}

void MillisecondsToStr(int32_t ms, int precision, std::string& s) {
  TicksToStr(precision, s, MillisecondsToTicks(ms));
}

// Gives texts such as 29.02.2024_13:05, which StrToTimeStamp can read. A stamp with date 0 prints
// as the bare time, without the underscore.
void TimeStampToStr(const TCvdTimeStamp& ts, int precision, std::string& s) {
  std::string dateText;
  DateToStrDMY(ts.Date, dateText);
  std::string timeText;
  MillisecondsToStr(ts.Time, precision, timeText);
  s = dateText;
  if (!s.empty()) s += '_';
  s += timeText;
}

void DateToDisplayStr(TCvdPackedDate date, std::string& s) {
  s.clear();
  int year, month, day;
  DecodeDate(date, year, month, day);
  if (year == 0 || !IsCalendarDate(year, month, day)) return;
  std::string format;
  GetDateFormatString(format);
  TDateTimeFields fields;
  fields.Year = year;
  fields.Month = month;
  fields.Day = day;
  fields.DayOfWeek = static_cast<int>(FloorMod(int64_t{DateToDayNumber(date)} + 5, 7));
  s = FormatDateTime(format, fields, LocaleSettings()).substr(0, 10);
}

void MillisecondsToDisplayStr(int32_t ms, int precision, std::string& s) {
  // Unlike MillisecondsToStr, which accepts longer spans, this needs a time of day, because the
  // formats may use a 12-hour clock.
  if (ms < 0 || ms >= kMillisecondsPerDay)
    throw std::out_of_range("Invalid argument to time encode");
  std::string format;
  GetTimeFormatString(precision, format);
  TDateTimeFields fields;
  DecodeMilliseconds(ms, fields.Hour, fields.Minute, fields.Millisecond, fields.Second);
  s = FormatDateTime(format, fields, LocaleSettings()).substr(0, 20);
}

void TimeStampToDisplayStr(const TCvdTimeStamp& ts, int precision, std::string& s) {
  std::string dateText;
  DateToDisplayStr(ts.Date, dateText);
  // Without a displayable date the whole text is empty. The time is then not looked at, so an
  // out-of-range one does not throw.
  if (dateText.empty()) {
    s.clear();
    return;
  }
  std::string timeText;
  MillisecondsToDisplayStr(ts.Time, precision, timeText);
  s = dateText;
  s += dateFormat.load() == 0 && timeFormat.load() == 0 ? '_' : ' ';
  s += timeText;
}

// Depends on the locale alone, not on the numbers set by SetDateTimeFormats. An invalid date or
// time gives an empty text rather than an exception, and the result is not cut in length.
void TimeStampToLocaleStr(const TCvdTimeStamp& ts, std::string& s) {
  s.clear();
  TDateTimeFields fields;
  DecodeDate(ts.Date, fields.Year, fields.Month, fields.Day);
  if (fields.Year == 0 || !IsCalendarDate(fields.Year, fields.Month, fields.Day) || ts.Time < 0 ||
      ts.Time >= kMillisecondsPerDay) {
    return;
  }
  fields.DayOfWeek = static_cast<int>(FloorMod(int64_t{DateToDayNumber(ts.Date)} + 5, 7));
  DecodeMilliseconds(ts.Time, fields.Hour, fields.Minute, fields.Millisecond, fields.Second);
  const TCvdLocaleSettings& locale = LocaleSettings();
  s = FormatDateTime(locale.ShortDateFormat, fields, locale);
  s += ' ';
  s += FormatDateTime(locale.LongTimeFormat, fields, locale);
}

// ============================================================================
// Parsing
// ============================================================================

namespace {

// Reads an optional separator and then up to five digits: digits are taken
// while the value so far is below 10000. Pos is 0-based here. The result is 0
// when no digit follows; a missing separator leaves Pos where it was.
int ParseNumber(std::string_view s, char separator, size_t& pos) {
  if (separator != 0) {
    if (pos >= s.size() || s[pos] != separator) return 0;
    ++pos;
  }
  int value = 0;
  // Testing the value before adding a digit caps it at 99999, so it cannot overflow. A longer
  // number leaves digits unread, which the callers then reject as trailing text.
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && value < 10000) {
    value = value * 10 + (s[pos] - '0');
    ++pos;
  }
  return value;
}

// Hours, minutes, seconds and milliseconds of a fixed-form time; false for an
// invalid text.
bool ParseTimeParts(std::string_view s, int& hour, int& min, int& msec, int& sec) {
  size_t pos = 0;
  hour = ParseNumber(s, 0, pos);
  min = ParseNumber(s, ':', pos);
  sec = ParseNumber(s, ':', pos);
  // Read as a count of milliseconds, not as a decimal fraction: ".5" is 5 ms and ".500" is 500 ms.
  // Missing parts count as 0, so an empty text is midnight.
  msec = ParseNumber(s, '.', pos);
  if (pos < s.size()) {
    std::string_view rest = s.substr(pos);
    // The one ending allowed is a single blank with am or pm, and the hour must then be 1 to 12.
    // 12 am becomes hour 0 and 12 pm stays 12.
    if (rest.size() != 3 || rest[0] != ' ') return false;
    bool pm = StartsWithNoCase(rest, 1, "pm");
    if (!pm && !StartsWithNoCase(rest, 1, "am")) return false;
    if (hour < 1 || hour > 12 || min >= 60 || sec >= 60 || msec >= 1000) return false;
    if (hour == 12) hour = 0;
    if (pm) hour += 12;
    return true;
  }
  if (hour < 24 && min < 60 && sec < 60 && msec < 1000) return true;
  // 24:00 is accepted as the end of the day. StrToMilliseconds then returns 86,400,000, one past
  // the last time of day that CompareTimeStamps and MillisecondsToDisplayStr accept.
  return hour == 24 && min == 0 && sec == 0 && msec == 0;
}

}  // namespace

int StrToTicks(std::string_view s, TCvdTicks& ticks) {
  int hour, min, msec, sec;
  if (!ParseTimeParts(s, hour, min, msec, sec)) {
    ticks = 0;
    return 1;
  }
  ticks = hour * kTicksPerHour + min * kTicksPerMinute + sec * kTicksPerSecond +
          msec * kTicksPerMillisecond;
  return 0;
}

int StrToMilliseconds(std::string_view s, int32_t& ms) {
  int hour, min, msec, sec;
  if (!ParseTimeParts(s, hour, min, msec, sec)) {
    ms = 0;
    return 1;
  }
  ms = hour * 3'600'000 + min * 60'000 + sec * 1000 + msec;
  return 0;
}

// The separator decides the order: "." is day, month, year; "/" is month, day, year; "-" is year,
// month, day. An empty text succeeds with date 0; a failure returns 1 and also leaves date 0.
int StrToDate(std::string_view s, TCvdPackedDate& date) {
  date = 0;
  if (s.empty()) return 0;
  char separator = s.find('.') != std::string_view::npos   ? '.'
                   : s.find('/') != std::string_view::npos ? '/'
                                                           : '-';
  size_t pos = 0;
  int first = ParseNumber(s, 0, pos);
  size_t firstDigits = pos;
  int second = ParseNumber(s, separator, pos);
  size_t yearStart = pos;
  int third = ParseNumber(s, separator, pos);
  // Also catches mixed separators and overlong numbers, since ParseNumber stops in front of what
  // it cannot use.
  if (pos != s.size()) return 1;
  int day, month, year;
  size_t yearDigits;
  if (separator == '-') {
    year = first;
    yearDigits = firstDigits;
    month = second;
    day = third;
  } else {
    if (separator == '.') {
      day = first;
      month = second;
    } else {
      month = first;
      day = second;
    }
    year = third;
    yearDigits = pos - yearStart;
    if (yearDigits > 0) --yearDigits;  // the separator
  }
  // A date without a year is not a date.
  if (yearDigits == 0) return 1;
  // One- and two-digit years fall into 1930 to 2029: 29 becomes 2029 and 30 becomes 1930. It goes
  // by digits typed, so 0024 stays year 24 and is not moved.
  if (yearDigits < 3) year += year < 30 ? 2000 : 1900;
  if (EncodeDateChecked(year, month, day) < 0) return 1;
  date = EncodeDatePacked(year, month, day);
  return 0;
}

int StrToTimeStamp(std::string_view s, TCvdTimeStamp& ts) {
  ts = TCvdTimeStamp{};
  size_t split = s.find('_');
  // The underscore is looked for first; a blank divides date and time only when there is none.
  if (split == std::string_view::npos) split = s.find(' ');
  if (split == 0) return 1;
  std::string_view timeText;
  bool hasTime = false;
  int result;
  if (split == std::string_view::npos && s.find(':') != std::string_view::npos) {
    // A time alone is put on 1 January of year 1, not on date 0, so the stamp has a real date.
    ts.Date = EncodeDatePacked(1, 1, 1);
    timeText = s;
    hasTime = true;
    result = 0;
  } else {
    result = StrToDate(s.substr(0, split), ts.Date);
    if (split != std::string_view::npos) {
      timeText = s.substr(split + 1);
      hasTime = true;
    }
  }
  if (result != 0 || !hasTime) return result;
  // If the time is bad, 1 is returned with the parsed date still in ts and a time of 0.
  return StrToMilliseconds(timeText, ts.Time);
}

int StrToMinutes(std::string_view s, int32_t& minutes) {
  minutes = 0;
  if (s.empty()) return 0;
  size_t pos = 0;
  int hour = ParseNumber(s, 0, pos);
  int min = 0;
  // With a colon the text is a 24-hour time and nothing may follow. Otherwise am or pm is required
  // and minutes come after a dot: "7.30pm" gives 19 * 60 + 30 = 1170.
  if (pos < s.size() && s[pos] == ':') {
    min = ParseNumber(s, ':', pos);
    if (pos != s.size()) return 1;
  } else {
    min = ParseNumber(s, '.', pos);
    while (pos < s.size() && s[pos] == ' ') ++pos;
    bool pm = StartsWithNoCase(s, pos, "pm");
    if (!pm && !StartsWithNoCase(s, pos, "am")) return 1;
    if (pos + 2 != s.size()) return 1;
    if (hour == 12) hour = 0;
    if (pm) hour += 12;
  }
  // Also catches hours that pm pushed too far, such as 13 pm, which becomes 25. 24:00 is allowed
  // and gives 1440.
  if (!((hour < 24 && min < 60) || (hour == 24 && min == 0))) return 1;
  minutes = hour * 60 + min;
  return 0;
}

namespace {

// The platform's reading of a date and time under the locale's settings:
// a date of two or three numbers between date separators, in the order of the
// short date format, then optionally blanks and a time of hours and minutes
// (seconds and ".milliseconds" optional) between time separators and an
// optional am/pm; or a time alone, on the platform's day 0.
bool LocaleTextToTimeStamp(std::string_view s, TCvdTimeStamp& ts) {
  const TCvdLocaleSettings& locale = LocaleSettings();
  size_t pos = 0;
  auto skipBlanks = [&] {
    while (pos < s.size() && s[pos] == ' ') ++pos;
  };
  auto number = [&](int& value, size_t& digits) {
    size_t start = pos;
    value = 0;
    // Nine digits are the most that surely fit an int; further digits stay unread and make the
    // text fail later.
    while (pos < s.size() && pos - start < 9 && std::isdigit(static_cast<unsigned char>(s[pos])))
      value = value * 10 + (s[pos++] - '0');
    digits = pos - start;
    return digits > 0;
  };

  skipBlanks();
  // Date part.
  int parts[3] = {0, 0, 0};
  size_t digits[3] = {0, 0, 0};
  int count = 0;
  size_t save = pos;
  if (number(parts[0], digits[0])) {
    count = 1;
    while (count < 3 && pos < s.size() && s[pos] == locale.DateSeparator) {
      ++pos;
      if (!number(parts[count], digits[count])) return false;
      ++count;
    }
  }
  bool hasDate = count >= 2;
  // A single number is not a date, so reading goes back to its start and the time part takes it as
  // the hour.
  if (!hasDate) pos = save;
  int year = 0, month = 0, day = 0;
  if (hasDate) {
    auto nowDays = std::chrono::floor<std::chrono::days>(os::WallClockNow());
    int currentYear = static_cast<int>(std::chrono::year_month_day{nowDays}.year());
    // The first of the letters d, m and y in the short date format sets the order; day first is
    // the default.
    char order = 'd';
    for (char c : locale.ShortDateFormat) {
      char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == 'd' || lower == 'm' || lower == 'y') {
        order = lower;
        break;
      }
    }
    size_t yearDigits = 4;
    // With two numbers the current year is used. A format that starts with the year then counts as
    // month first. yearDigits stays 4, so the window for short years below is skipped.
    if (count == 2) {
      year = currentYear;
      if (order == 'd')
        day = parts[0], month = parts[1];
      else
        month = parts[0], day = parts[1];
    } else if (order == 'm') {
      month = parts[0], day = parts[1], year = parts[2], yearDigits = digits[2];
    } else if (order == 'y') {
      year = parts[0], month = parts[1], day = parts[2], yearDigits = digits[0];
    } else {
      day = parts[0], month = parts[1], year = parts[2], yearDigits = digits[2];
    }
    if (yearDigits <= 2) {
      // Within fifty years of the current year.
      year += currentYear - currentYear % 100;
      if (year > currentYear + 50)
        year -= 100;
      else if (year <= currentYear - 50)
        year += 100;
    }
    if (!IsCalendarDate(year, month, day)) return false;
    skipBlanks();
  }
  // Time part.
  int hour = 0, min = 0, sec = 0, msec = 0;
  bool hasTime = false;
  if (pos < s.size()) {
    size_t n;
    if (!number(hour, n)) return false;
    hasTime = true;
    bool hasMinutes = false;
    if (pos < s.size() && s[pos] == locale.TimeSeparator) {
      ++pos;
      if (!number(min, n)) return false;
      hasMinutes = true;
      if (pos < s.size() && s[pos] == locale.TimeSeparator) {
        ++pos;
        if (!number(sec, n)) return false;
        if (pos < s.size() && s[pos] == '.') {
          ++pos;
          if (!number(msec, n)) return false;
        }
      }
    }
    skipBlanks();
    bool twelveHour = false, pm = false;
    if (StartsWithNoCase(s, pos, "am") || StartsWithNoCase(s, pos, "pm")) {
      twelveHour = true;
      pm = StartsWithNoCase(s, pos, "pm");
      pos += 2;
      skipBlanks();
    }
    // A bare number such as "7" is too vague to be a time; it needs minutes or am/pm.
    if (!hasMinutes && !twelveHour) return false;
    if (twelveHour) {
      if (hour < 1 || hour > 12) return false;
      if (hour == 12) hour = 0;
      if (pm) hour += 12;
    }
  }
  if (pos != s.size() || (!hasDate && !hasTime)) return false;
  // Range check for all four parts. Hour 24 fails here, although the fixed forms accept 24:00.
  int32_t time = EncodeTimeChecked(hour, min, sec, msec);
  if (time < 0) return false;
  // ts is written on success alone, so a failed attempt leaves it as the caller had it.
  ts.Date = hasDate ? EncodeDatePacked(year, month, day) : DayNumberToDate(kDateTimeZeroDay);
  ts.Time = time;
  return true;
}

}  // namespace

int TextToTimeStamp(std::u16string_view text, TCvdTimeStamp& ts) {
  if (text.empty()) {
    ts = TCvdTimeStamp{};
    return 0;
  }
  std::string ansi = os::WideToAnsi(text);
  // The locale's reading goes first and wins where both would accept the text, so 03/04/2024 can
  // be 3 April under a day-first locale with that separator, while StrToDate would read 4 March.
  if (LocaleTextToTimeStamp(ansi, ts)) return 0;
  // The cut applies to the fixed forms alone; the locale reader has already seen the full text.
  if (ansi.size() > 255) ansi.resize(255);
  return StrToTimeStamp(ansi, ts);
}

}  // namespace cvd

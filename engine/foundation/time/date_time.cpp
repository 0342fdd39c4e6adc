// Calendar values of the engine. Sections: calendar arithmetic, times and
// ticks, time stamps, platform date-time and local time.
#include "engine/foundation/time/date_time.h"

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "engine/foundation/base/precondition.h"
#include "engine/foundation/time/calendar_constants.h"
#include "engine/foundation/time/locale_settings.h"
#include "platform/os/local_time.h"
#include "platform/os/text_codec.h"

namespace cvd {

using namespace calendar_internal;

namespace {

// A calendar value outside what the engine can hold.
[[noreturn]] void RaiseOutOfRange(const char* message) {
  throw ECvdEngineText(kErrOutOfRange, message);
}

// The platform's rounding: half to even.
double RoundHalfEven(double value) { return std::nearbyint(value); }

int64_t CheckedRoundToInt64(double value, const char* message) {
  // The range test runs on the rounded value and before the cast, because converting a double that
  // int64 cannot hold is undefined behaviour. Ties go to the even neighbour: 2.5 gives 2 and 3.5
  // gives 4.
  double rounded = RoundHalfEven(value);
  // 2^63 is exact in a double; anything from there on has no int64 form.
  if (!std::isfinite(rounded) || rounded >= 9223372036854775808.0 ||
      rounded < -9223372036854775808.0)
    RaiseOutOfRange(message);
  return static_cast<int64_t>(rounded);
}

int32_t DayNumberFromInt64(int64_t dayNumber) {
  // Wraps like the 32-bit arithmetic it stands for; callers keep in range.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(dayNumber)));
}

// The date of a day number that arithmetic produced: the days of the year 0
// count as the conversions make them (day 0 is no date); a day before that
// or after 31.12.9999 is error 43, never a wrapped date.
TCvdPackedDate CalendarDateOfDay(int64_t dayNumber) {
  // Worked out once, on the first call: 365 * 9999 + 2425 leap days + 365 = 3652425.
  static const int64_t lastDay = DateToDayNumber(EncodeDatePacked(9999, 12, 31));
  if (dayNumber < 0 || dayNumber > lastDay) {
    RaiseEngineError(kErrOutOfRange, std::string_view("date outside 0.0.0000 - 31.12.9999"));
  }
  return DayNumberToDate(static_cast<TCvdDayNumber>(dayNumber));
}

}  // namespace

bool IsCalendarDate(int year, int month, int day) {
  // The month is tested before DaysInMonth supplies the upper limit for the day, so 29.2.2000
  // passes and 29.2.1900 does not.
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

// ============================================================================
// Calendar arithmetic
// ============================================================================

TCvdPackedDate EncodeDatePacked(int year, int month, int day) {
  // Day takes the low 5 bits, month the next 4, year the rest: 1.1.2000 is 1024000 + 32 + 1 =
  // 1024033. Nothing is masked, so a day above 31 or a month above 15 would run into the field
  // beside it.
  return static_cast<TCvdPackedDate>((static_cast<uint32_t>(year) << 9) |
                                     (static_cast<uint32_t>(month) << 5) |
                                     static_cast<uint32_t>(day));
}

TCvdPackedDate EncodeDateChecked(int year, int month, int day) {
  if (!IsCalendarDate(year, month, day)) return -1;
  return EncodeDatePacked(year, month, day);
}

void DecodeDate(TCvdPackedDate date, int& year, int& month, int& day) {
  // The bits of 0 would decode to month 0, so "no date" is answered separately with month 1.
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
  // Also keeps the table index in range, since callers may pass an unchecked month.
  if (month < 1 || month > 12) return 0;
  return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

// Adds 1 for year 0, itself a leap year, to the usual count up to the year before. For 2000: 499 -
// 19 + 4 + 1 = 485. Year 0 needs its own answer because the formula would already count its leap
// day.
int LeapDaysBefore(int year) {
  if (year == 0) return 0;
  int y = year - 1;
  return y / 4 - y / 100 + y / 400 + 1;
}

TCvdDayNumber DateToDayNumber(TCvdPackedDate date) {
  if (date == 0) return 0;
  // Widened before the sign is dropped, since the lowest int32 has no positive counterpart in 32
  // bits.
  int64_t absDate = std::llabs(static_cast<int64_t>(date));
  int year = static_cast<int>(absDate >> 9);
  int month = static_cast<int>((absDate >> 5) & 15);
  int day = static_cast<int>(absDate & 31);
  // Days of the full years, their leap days and the day itself; the loop then adds the full months
  // before this one. 1.3.2000 gives 485 + 730000 + 1, then 31 and 29, in all 730546.
  int64_t result = LeapDaysBefore(year) + int64_t{365} * year + day;
  for (int m = 1; m < month; ++m) result += DaysInMonth(year, m);
  return DayNumberFromInt64(result);
}

TCvdPackedDate DayNumberToDate(TCvdDayNumber dayNumber) {
  if (dayNumber == 0) return 0;
  int64_t n = std::llabs(static_cast<int64_t>(dayNumber));
  // Dividing by 365 ignores leap days, so the estimate is the right year or a later one, never an
  // earlier one. The loop below therefore only has to step back.
  int year = static_cast<int>(n / 365);
  int64_t rest = n % 365 - LeapDaysBefore(year);
  // Each step back adds the length of the year entered. Day 730485 starts as year 2001 with rest
  // 120 - 486 = -366, becomes 0 in 2000 and 365 in 1999, which the month loop turns into
  // 31.12.1999.
  while (rest < 1) {
    --year;
    rest += IsLeapYear(year) ? 366 : 365;
  }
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
  int64_t localMs = os::UtcToLocalMilliseconds(now);
  // Division rounds down so that moments before 1970 land on their own day: -1 ms belongs to day
  // -1, where truncation would give day 0. The shift to local time must come first, as it can
  // change the day.
  return DayNumberToDate(DayNumberFromInt64(FloorDiv(localMs, kMillisecondsPerDay) + kUnixZeroDay));
}

void CurrentTimeStamp(TCvdTimeStamp& ts) {
  auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(os::WallClockNow().time_since_epoch())
          .count();
  // Date and time both come from this one value; separate clock readings could pair the old date
  // with a time after midnight.
  const int64_t localMs = os::UtcToLocalMilliseconds(now);
  ts.Date =
      DayNumberToDate(DayNumberFromInt64(FloorDiv(localMs, kMillisecondsPerDay) + kUnixZeroDay));
  ts.Time = static_cast<int32_t>(FloorMod(localMs, kMillisecondsPerDay));
}

TCvdDayNumber WeekThursday(TCvdDayNumber dayNumber) {
  int64_t n = dayNumber;
  // FloorMod(n + 4, 7) is 0 on Monday and 6 on Sunday, so the result lies between three days ahead
  // and three days back. Saturday 1.1.2000 is 730486, the remainder is 5, and the answer is
  // 730484, 30.12.1999.
  return DayNumberFromInt64(n + 3 - FloorMod(n + 4, 7));
}

int WeekOfYear(TCvdPackedDate date) {
  if (date < 1) return 0;
  // A week belongs to the year that holds its Thursday, so the year is taken from there and not
  // from the date. 1.1.2000 counts in 1999.
  TCvdDayNumber thursday = WeekThursday(DateToDayNumber(date));
  int year, month, day;
  DecodeDate(DayNumberToDate(thursday), year, month, day);
  // 4 January is always in week 1, so its Thursday is the first of the year. For 1.1.2000 that is
  // 730127, and (730484 - 730127) / 7 + 1 = 52.
  TCvdDayNumber firstThursday = WeekThursday(DateToDayNumber(EncodeDatePacked(year, 1, 4)));
  return static_cast<int>((int64_t{thursday} - firstThursday) / 7 + 1);
}

void DayOfWeekName(TCvdDayNumber dayNumber, std::string& s) {
  // The index is 0 on Sunday and 6 on Saturday: 730486 + 5 leaves 6.
  s = LocaleSettings().LongDayNames[FloorMod(int64_t{dayNumber} + 5, 7)].substr(0, 10);
}

// ============================================================================
// Times and ticks
// ============================================================================

int32_t EncodeTimeChecked(int hour, int min, int sec, int msec) {
  if (hour < 0 || hour >= 24 || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 ||
      msec >= 1000)
    return -1;
  // The largest result is 86,399,999, for 23:59:59.999.
  return ((hour * 60 + min) * 60 + sec) * 1000 + msec;
}

void DecodeMilliseconds(int32_t ms, int& hour, int& min, int& msec, int& sec) {
  // The hour takes all that is left above the minutes: 90,061,001 gives 25 hours, 1 minute, 1
  // second and 1 millisecond.
  hour = ms / 3'600'000;
  min = ms / 60'000 % 60;
  sec = ms / 1000 % 60;
  msec = ms % 1000;
}

void DecodeTicks(TCvdTicks ticks, int64_t& hour, int& min, int& sec, int& msec, int& subMs) {
  hour = ticks / kTicksPerHour;
  min = static_cast<int>(ticks / kTicksPerMinute % 60);
  sec = static_cast<int>(ticks / kTicksPerSecond % 60);
  msec = static_cast<int>(ticks / kTicksPerMillisecond % 1000);
  subMs = static_cast<int>(ticks % kTicksPerMillisecond);
}

// The constant is 64 bits wide, so the product cannot overflow for any int32 value.
TCvdTicks MillisecondsToTicks(int32_t ms) { return ms * kTicksPerMillisecond; }

int64_t TicksToMilliseconds(TCvdTicks ticks) { return ticks / kTicksPerMillisecond; }

TCvdTicks MinutesToTicks(double minutes) {
  return CheckedRoundToInt64(minutes * static_cast<double>(kTicksPerMinute),
                             "Invalid argument to MinutesToTicks");
}

double TicksToMinutes(TCvdTicks ticks) { return static_cast<double>(ticks) / 10'000.0 / 60'000.0; }

// Cut towards zero, so 119 seconds give 1 and -59 seconds give 0.
int64_t TicksToWholeMinutes(TCvdTicks ticks) { return ticks / 10'000 / 60'000; }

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

void DayAndTicksToTimeStamp(TCvdDayNumber dayNumber, TCvdTimeStamp& ts, TCvdTicks ticks) {
  ts.Date = dayNumber == 0 ? 0 : CalendarDateOfDay(dayNumber);
  // Ticks below a millisecond are dropped, and full days are not carried into the date. Callers
  // pass ticks of less than one day to get a valid Time.
  ts.Time = static_cast<int32_t>(TicksToMilliseconds(ticks));
}

void TicksToTimeStamp(TCvdTimeStamp& ts, TCvdTicks ticks) { DayAndTicksToTimeStamp(0, ts, ticks); }

int TimeStampHour(const TCvdTimeStamp& ts) { return ts.Time / 3'600'000; }
int TimeStampMinute(const TCvdTimeStamp& ts) { return ts.Time / 60'000 % 60; }
int TimeStampSecond(const TCvdTimeStamp& ts) { return ts.Time % 60'000 / 1000; }
int TimeStampMillisecond(const TCvdTimeStamp& ts) { return ts.Time % 1000; }

int CompareTimeStamps(const TCvdTimeStamp& a, const TCvdTimeStamp& b) {
  // Both times are checked even when the dates already decide the order.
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
  // Rounding down keeps the time in 0..86,399,999 for backward moves too: Time 1000 moved by -2000
  // gives t = -1000, that is day -1 and time 86,399,000.
  int64_t days = FloorDiv(t, kMillisecondsPerDay);
  int32_t time = static_cast<int32_t>(FloorMod(t, kMillisecondsPerDay));
  // A time alone stays a time alone while it stays inside its day.
  TCvdPackedDate date =
      ts.Date == 0 && days == 0 ? 0 : CalendarDateOfDay(int64_t{DateToDayNumber(ts.Date)} + days);
  // Written only after everything is read and checked, so ts and result may be the same variable,
  // and a raised error leaves result as it was.
  result.Date = date;
  result.Time = time;
}

int64_t DiffTimeStamps(const TCvdTimeStamp& a, const TCvdTimeStamp& b) {
  // Widened before subtracting and multiplying, so the product stays within 64 bits. Date 0 counts
  // as day 0.
  return (int64_t{DateToDayNumber(a.Date)} - DateToDayNumber(b.Date)) * kMillisecondsPerDay +
         (int64_t{a.Time} - b.Time);
}

void AlignTimeStamp(const TCvdTimeStamp& ts, int mode, const TCvdTimeStamp& base,
                    TCvdTimeStamp& result, int64_t unit) {
  // Checked before the division below, which a unit of 0 would break.
  if (unit < 1) throw ECvdEngineText(kErrBadParameter, "Invalid interval in AlignTimeStamp");
  // Before the base the interval holding TS starts further back: a
  // truncating division would move it towards the base.
  const int64_t k = FloorDiv(DiffTimeStamps(ts, base), unit);
  switch (mode) {
    case 0: IncTimeStamp(base, result, k * unit); break;
    case 1: IncTimeStamp(base, result, k * unit + unit / 2); break;
    // A time stamp exactly on a grid line starts a new interval, so this answers the next line and
    // not the time stamp itself.
    case 2: IncTimeStamp(base, result, (k + 1) * unit); break;
    default: throw ECvdEngineText(kErrBadParameter, "Invalid mode in AlignTimeStamp");
  }
}

// ============================================================================
// Platform date-time, platform time stamp, local time
// ============================================================================

namespace {

// Whole days and the milliseconds of the fraction of a day count; the
// fraction counts forward from midnight also for negative counts, and one
// that rounds to a whole day moves on to the next day. Throws
// error 43 with Message for a count of 2e9 days or more.
void SplitDayCount(double count, const char* message, int64_t& days, int32_t& time) {
  // The limit also keeps the conversion to an integer below well defined.
  if (!std::isfinite(count) || std::fabs(count) >= 2.0e9) RaiseOutOfRange(message);
  double whole = std::trunc(count);
  days = static_cast<int64_t>(whole);
  // The sign is taken off the fraction only: -1.25 gives day -1 and 21,600,000 ms, which is 6:00.
  int64_t ms = static_cast<int64_t>(RoundHalfEven(std::fabs(count - whole) * kMillisecondsPerDay));
  if (ms >= kMillisecondsPerDay) {
    ms -= kMillisecondsPerDay;
    days += count < 0 ? -1 : 1;
  }
  time = static_cast<int32_t>(ms);
}

}  // namespace

void DateTimeToTimeStamp(TCvdTimeStamp& ts, double dateTime) {
  int64_t days;
  SplitDayCount(dateTime, "Invalid date-time value", days, ts.Time);
  // The platform decodes no date before 1 January of year 1.
  int64_t dayNumber = days + kDateTimeZeroDay;
  // An earlier day loses its date but keeps its time, so only a day after 31.12.9999 can raise
  // here.
  ts.Date = dayNumber - kPlatformDateOffset >= 1 ? CalendarDateOfDay(dayNumber) : 0;
}

double TimeStampToDateTime(const TCvdTimeStamp& ts) {
  double datePart = 0;
  if (ts.Date >= 1) {
    int year, month, day;
    DecodeDate(ts.Date, year, month, day);
    // A packed date can hold impossible days such as 31.2., which DateToDayNumber would count
    // without complaint.
    if (!IsCalendarDate(year, month, day))
      RaiseOutOfRange("Invalid argument to date encode");
    datePart = static_cast<double>(DateToDayNumber(ts.Date) - kDateTimeZeroDay);
  }
  if (ts.Time < 0 || ts.Time >= kMillisecondsPerDay)
    RaiseOutOfRange("Invalid argument to time encode");
  double timePart = static_cast<double>(ts.Time) / kMillisecondsPerDay;
  // The inverse of SplitDayCount: before day 0 the time is subtracted, so 29.12.1899 6:00 becomes
  // -1 - 0.25 = -1.25.
  return datePart >= 0 ? datePart + timePart : datePart - timePart;
}

void DaysToTimeStamp(TCvdTimeStamp& ts, double days) {
  int64_t dayNumber;
  SplitDayCount(days, "Invalid day count", dayNumber, ts.Time);
  // The time already came from the absolute fraction, so dropping the sign here completes it:
  // -800.5 is read as day 800, noon.
  dayNumber = dayNumber < 0 ? -dayNumber : dayNumber;
  ts.Date = dayNumber == 0 ? 0 : CalendarDateOfDay(dayNumber);
}

double TimeStampToDays(const TCvdTimeStamp& ts) {
  // Noon on 1.1.2000 gives 730486.5.
  return DateToDayNumber(ts.Date) + static_cast<double>(ts.Time) / kMillisecondsPerDay;
}

void TimeStampToPlatform(const TCvdTimeStamp& ts, TCvdPlatformTimeStamp& platformTs) {
  int32_t date = DateToDayNumber(ts.Date) - kPlatformDateOffset;
  // A time stamp without a date is sent as platform day 1; PlatformToTimeStamp brings it back as
  // 1.1.0001, not as date 0.
  platformTs.Date = date < 1 ? 1 : date;
  platformTs.Time = ts.Time;
}

void PlatformToTimeStamp(const TCvdPlatformTimeStamp& platformTs, bool roundToSeconds,
                         TCvdTimeStamp& ts) {
  int64_t dayNumber = int64_t{platformTs.Date} + kPlatformDateOffset;
  int64_t time = platformTs.Time;
  if (roundToSeconds) {
    // Half a second rounds up: 499 gives 0 and 500 gives 1000. 86,399,500 becomes a full day,
    // which the next test turns into time 0 of the following day.
    time = (time + 500) / 1000 * 1000;
    if (time >= kMillisecondsPerDay) {
      time -= kMillisecondsPerDay;
      ++dayNumber;
    }
  }
  ts.Date = CalendarDateOfDay(dayNumber);
  ts.Time = static_cast<int32_t>(time);
}

namespace {

using TZoneShift = int64_t (*)(int64_t);

// A date below 1 stands for the platform's day 0 on the way through and comes
// back as date 0.
void ShiftTimeStamp(const TCvdTimeStamp& ts, TCvdTimeStamp& result, TZoneShift shift) {
  int64_t dayNumber = ts.Date >= 1 ? DateToDayNumber(ts.Date) : kDateTimeZeroDay;
  // The shift routines work on milliseconds counted from 1.1.1970, so the day is rebased before
  // the call and back afterwards.
  int64_t ms = shift((dayNumber - kUnixZeroDay) * kMillisecondsPerDay + ts.Time);
  int64_t days = FloorDiv(ms, kMillisecondsPerDay);
  int32_t time = static_cast<int32_t>(FloorMod(ms, kMillisecondsPerDay));
  // For a time alone a change of day is dropped and only the time wraps: 23:30 moved on by one
  // hour becomes 0:30 with date 0.
  result.Date = ts.Date >= 1 ? CalendarDateOfDay(days + kUnixZeroDay) : 0;
  result.Time = time;
}

}  // namespace

void TimeStampLocalToUtc(const TCvdTimeStamp& ts, TCvdTimeStamp& result) {
  ShiftTimeStamp(ts, result, &os::LocalToUtcMilliseconds);
}

void TimeStampUtcToLocal(const TCvdTimeStamp& ts, TCvdTimeStamp& result) {
  ShiftTimeStamp(ts, result, &os::UtcToLocalMilliseconds);
}

}  // namespace cvd

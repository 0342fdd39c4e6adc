// The engine's calendar values and their routines: packed dates, day numbers,
// milliseconds of the day, 100-ns ticks and time stamps; arithmetic, ISO week
// numbers, conversion with the platform's date-time, local time and UTC. Their
// text forms are in date_text.h.
//
// Out-parameters follow the engine's calling convention: routines that answer
// a text or a time stamp write it into the caller's variable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cvd {

// Year shl 9 or Month shl 5 or Day; 0 is "no date". Integer order is calendar
// order; 31.12.9999 is 5119903.
using TCvdPackedDate = int32_t;
// Days with 1 January of year 0 as day 1 (year 0 a leap year, Gregorian rules
// throughout): 1.1.0001 is 367, 1.1.2000 is 730486. 0 stays "no date".
using TCvdDayNumber = int32_t;
// 100-ns units: a time of day or a duration.
using TCvdTicks = int64_t;

// Ordered by Date, then Time. Time is milliseconds of the day, 0..86,399,999.
struct TCvdTimeStamp {
  int32_t Date = 0;  // TCvdPackedDate
  int32_t Time = 0;
  bool operator==(const TCvdTimeStamp&) const = default;
};

// The platform's time stamp: milliseconds of the day and days with 1 January
// of year 1 as day 1.
struct TCvdPlatformTimeStamp {
  int32_t Time = 0;
  int32_t Date = 0;
  bool operator==(const TCvdPlatformTimeStamp&) const = default;
};

inline constexpr int32_t kMillisecondsPerDay = 86'400'000;
inline constexpr TCvdTicks kTicksPerMillisecond = 10'000;
inline constexpr TCvdTicks kTicksPerSecond = 10'000'000;
inline constexpr TCvdTicks kTicksPerMinute = 600'000'000;
inline constexpr TCvdTicks kTicksPerHour = 36'000'000'000;
inline constexpr TCvdTicks kTicksPerDay = 864'000'000'000;

// ---- Packed dates and day numbers -------------------------------------------

// Unchecked.
TCvdPackedDate EncodeDatePacked(int year, int month, int day);
// -1 unless year 1..9999, month 1..12 and day 1..days of that month.
TCvdPackedDate EncodeDateChecked(int year, int month, int day);
// Date 0 gives (0, 1, 0).
void DecodeDate(TCvdPackedDate date, int& year, int& month, int& day);
// Both map 0 to 0 and take a negative argument by its absolute value.
TCvdDayNumber DateToDayNumber(TCvdPackedDate date);
TCvdPackedDate DayNumberToDate(TCvdDayNumber dayNumber);
// 0 for a month outside 1..12.
int DaysInMonth(int year, int month);
bool IsLeapYear(int year);
// True for a date of 1.1.0001 .. 31.12.9999.
bool IsCalendarDate(int year, int month, int day);
// Leap days of the years 0 .. Year - 1 (year 0 counts).
int LeapDaysBefore(int year);
// Today's local date, from the installed wall clock.
TCvdPackedDate Today();
// The current local date and time (one reading of the installed wall clock).
void CurrentTimeStamp(TCvdTimeStamp& ts);
// The Thursday of the Monday-to-Sunday week holding the day.
TCvdDayNumber WeekThursday(TCvdDayNumber dayNumber);
// ISO 8601 week number; 0 for a date below 1.
int WeekOfYear(TCvdPackedDate date);
// The locale's long weekday name (at most 10 characters).
void DayOfWeekName(TCvdDayNumber dayNumber, std::string& s);

// ---- Times and ticks ---------------------------------------------------------

// Milliseconds of the day, or -1 unless 0 <= hour < 24, 0 <= min, sec < 60 and
// 0 <= msec < 1000.
int32_t EncodeTimeChecked(int hour, int min, int sec, int msec);
// Hours are not reduced modulo 24. Note the order: milliseconds before seconds.
void DecodeMilliseconds(int32_t ms, int& hour, int& min, int& msec, int& sec);
// SubMs is the ticks below one millisecond.
void DecodeTicks(TCvdTicks ticks, int64_t& hour, int& min, int& sec, int& msec, int& subMs);
TCvdTicks MillisecondsToTicks(int32_t ms);
// Truncated.
int64_t TicksToMilliseconds(TCvdTicks ticks);
// Rounded half to even. Raises error 43 for a value with no 64-bit tick
// count.
TCvdTicks MinutesToTicks(double minutes);
double TicksToMinutes(TCvdTicks ticks);
int64_t TicksToWholeMinutes(TCvdTicks ticks);
// The current local time of day in ticks, from the installed wall clock.
TCvdTicks CurrentTimeTicks();

// ---- Time stamps ---------------------------------------------------------------

void EncodeTimeStamp(TCvdPackedDate date, int32_t time, TCvdTimeStamp& ts);
void DayAndTicksToTimeStamp(TCvdDayNumber dayNumber, TCvdTimeStamp& ts, TCvdTicks ticks);
// Date 0.
void TicksToTimeStamp(TCvdTimeStamp& ts, TCvdTicks ticks);

int TimeStampHour(const TCvdTimeStamp& ts);
int TimeStampMinute(const TCvdTimeStamp& ts);
int TimeStampSecond(const TCvdTimeStamp& ts);
int TimeStampMillisecond(const TCvdTimeStamp& ts);

// -1, 0 or 1. REQUIRES: both times in 0..86,399,999; otherwise throws
// EhvPreconditionFailed (a std::logic_error) "Invalid time stamp in
// CompareTimeStamps".
int CompareTimeStamps(const TCvdTimeStamp& a, const TCvdTimeStamp& b);
// Moves by MSec milliseconds (either sign) across day boundaries. A result
// outside 1.1.0001 .. 31.12.9999 raises error 43 (a time stamp without date
// keeps date 0 while it stays inside its day).
void IncTimeStamp(const TCvdTimeStamp& ts, TCvdTimeStamp& result, int64_t msec);
// A - B in milliseconds.
int64_t DiffTimeStamps(const TCvdTimeStamp& a, const TCvdTimeStamp& b);
// Snaps TS to the grid of Unit milliseconds laid from Base (on either side of
// it, the interval that holds TS): Mode 0 the start of
// the interval, 1 its middle, 2 its end. Raises error 49 for a Unit below 1
// or another Mode.
void AlignTimeStamp(const TCvdTimeStamp& ts, int mode, const TCvdTimeStamp& base,
                    TCvdTimeStamp& result, int64_t unit);

// The platform's date-time: days since 30 December 1899, time as fraction
// (before that day the fraction still counts forward from midnight).
// A date before 1 January of year 1 becomes date 0, one after 31.12.9999
// raises error 43, as does a value that is not a number or lies 2e9 days or
// more from day 0.
void DateTimeToTimeStamp(TCvdTimeStamp& ts, double dateTime);
// Raises error 43 for a date that is not a calendar date of the years
// 1..9999 or a time outside the day.
double TimeStampToDateTime(const TCvdTimeStamp& ts);

// A day count whose integer part is a day number and whose fraction is the
// time (negative counts are taken by their absolute value). A time that
// rounds up to a full day moves to the next day. Day 0 gives date 0; any
// other day outside 1.1.0001 .. 31.12.9999 raises error 43, and so do the
// values DateTimeToTimeStamp refuses.
void DaysToTimeStamp(TCvdTimeStamp& ts, double days);
double TimeStampToDays(const TCvdTimeStamp& ts);

// The platform date is at least 1.
void TimeStampToPlatform(const TCvdTimeStamp& ts, TCvdPlatformTimeStamp& platformTs);
// With RoundToSeconds the time is rounded to whole seconds; a time that
// rounds up to a full day moves to the next day. A day past 31.12.9999
// raises error 43.
void PlatformToTimeStamp(const TCvdPlatformTimeStamp& platformTs, bool roundToSeconds,
                         TCvdTimeStamp& ts);

// By the local time zone's rules at that time. A date below 1 (a time alone)
// gives date 0 in the result; a result outside 1.1.0001 .. 31.12.9999
// raises error 43.
void TimeStampLocalToUtc(const TCvdTimeStamp& ts, TCvdTimeStamp& result);
void TimeStampUtcToLocal(const TCvdTimeStamp& ts, TCvdTimeStamp& result);

}  // namespace cvd

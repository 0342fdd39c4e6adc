// The date and time routines of the engine language (group 200): parts of
// dates and times, their texts, ISO weeks, interval bounds and the Make*
// constructors. The interpreter reaches them through its routine table;
// the kernels take evaluated arguments so that the SQL processor's function
// nodes share them.
//
// A time stamp's packed date 0 (NULL read as a time stamp) reaches every
// kernel unchanged: the parts of "no date" are 0, its week 0 and its date
// text empty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/session/variant.h"
#include "engine/foundation/time/date_time.h"

namespace cvd {

class TCvdLanguageRegistry;
class TCvdCoreSolver;

int64_t RoutineDay(const TCvdTimeStamp& ts);
int64_t RoutineMonth(const TCvdTimeStamp& ts);
int64_t RoutineYear(const TCvdTimeStamp& ts);
int64_t RoutineHour(const TCvdTimeStamp& ts);
int64_t RoutineMinute(const TCvdTimeStamp& ts);
int64_t RoutineSecond(const TCvdTimeStamp& ts);
int64_t RoutineMillisecond(const TCvdTimeStamp& ts);
// ISO 8601 week; 0 for packed date 0.
int64_t RoutineWeek(const TCvdTimeStamp& ts);
// Monday 1 .. Sunday 7.
int64_t RoutineWeekDayNo(const TCvdTimeStamp& ts);
// The weekday's name from the engine's table, at most 10 characters.
std::u16string RoutineDayOfWeek(const TCvdTimeStamp& ts);
// In the engine's display format; empty for date 0.
std::u16string RoutineDateStr(const TCvdTimeStamp& ts);

// The precision level (2, 3 or 4) of a Precision argument.
int TimeTextLevel(int64_t precision);
// The time of day in the engine's time format of the precision's level.
// A time outside the day gives NULL and, while executing, error 49 "Time".
void RoutineTimeStr(TCvdCoreSolver& solver, const TCvdTimeStamp& ts, int64_t precision,
                    TCvdVariant& value);
// Date text, separator, time text. A date outside 0 .. 31.12.9999 gives NULL
// and error 49 "Date" (while executing), a time outside the day as TimeStr.
void RoutineDateTimeStr(TCvdCoreSolver& solver, const TCvdTimeStamp& ts, int64_t precision,
                        TCvdVariant& value);
// The text read as a time stamp; NULL and, while executing, error 137 with
// the text when it is none.
void RoutineDateTimeVal(TCvdCoreSolver& solver, std::u16string_view text, TCvdVariant& value);
// The start (Bound 0 and any unknown bound), middle (1) or end (2) of the
// interval of Interval milliseconds holding TimeStamp, intervals laid from
// Offset (both day counts). An interval below 1 ms is error 49, a result
// outside the calendar error 43 (raised).
void RoutineIntervalBound(double timeStamp, int64_t interval, int64_t bound, double offset,
                          TCvdVariant& value);

// While executing: the checked date, time or time stamp, or error 137 (the
// date as "y-m-d") or 140 (the time as "h:m:s.ms") and no value. In a type
// probe: today and the time 0, so that only the type is learnt.
void RoutineMakeDate(TCvdCoreSolver& solver, int64_t year, int64_t month, int64_t day,
                     TCvdVariant& value);
void RoutineMakeTime(TCvdCoreSolver& solver, int64_t hour, int64_t minute, int64_t second,
                     int64_t millisecond, TCvdVariant& value);
void RoutineMakeDateTime(TCvdCoreSolver& solver, int64_t year, int64_t month, int64_t day,
                         int64_t hour, int64_t minute, int64_t second, int64_t millisecond,
                         TCvdVariant& value);

// Enters group 200 into Registry's routine table.
void InstallDateRoutines(TCvdLanguageRegistry& registry);

}  // namespace cvd

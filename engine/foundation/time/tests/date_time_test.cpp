// Calendar arithmetic, ticks, time stamps and the conversions with the
// platform's date-time and the local time zone. Day numbers and weekdays are
// checked against std::chrono over the whole calendar.
#include "engine/foundation/time/date_text.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <string>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/precondition.h"
#include "engine/foundation/time/locale_settings.h"
#include "platform/os/local_time.h"

namespace cvd {
namespace {

using namespace std::chrono;

// Day number = days since 1970-01-01 + this.
constexpr int kUnixDayNumber = 719529;

// Packs the date without a range check but the time with one: StampOf(0, 1, 1) works as a day of
// year 0, while a time part out of range leaves Time at -1.
TCvdTimeStamp StampOf(int year, int month, int day, int hour = 0, int min = 0, int sec = 0,
                 int msec = 0) {
  return {EncodeDatePacked(year, month, day), EncodeTimeChecked(hour, min, sec, msec)};
}

// Walks from 1.1.0001 to 31.12.9999 and compares both day-number conversions, the checked encoder,
// the weekday name and the week number with chrono. The results are gathered in one flag per day,
// so a broken rule shows up as a count and not as millions of messages.
TEST(DateCalendar, EveryDayMatchesChronoBothWaysWithWeekdayAndIsoWeek) {
  const TCvdLocaleSettings& names = LocaleSettings();
  std::string name;
  int failures = 0;
  for (sys_days day = sys_days{year{1} / January / 1}; day <= sys_days{year{9999} / December / 31};
       day += days{1}) {
    year_month_day ymd{day};
    int y = static_cast<int>(ymd.year());
    int m = static_cast<int>(static_cast<unsigned>(ymd.month()));
    int d = static_cast<int>(static_cast<unsigned>(ymd.day()));
    TCvdPackedDate packed = EncodeDatePacked(y, m, d);
    // 1 January 2000 lies 10957 days after 1970-01-01, so its expected number is 10957 + 719529 =
    // 730486.
    int expected = static_cast<int>(day.time_since_epoch().count()) + kUnixDayNumber;

    bool ok = DateToDayNumber(packed) == expected && DayNumberToDate(expected) == packed &&
              EncodeDateChecked(y, m, d) == packed;
    DayOfWeekName(expected, name);
    // c_encoding counts Sunday as 0, so LongDayNames has to start with Sunday for this index to
    // fit.
    ok = ok && name == names.LongDayNames[weekday{day}.c_encoding()];
    // ISO week, from chrono: the Thursday of the week decides the year.
    sys_days thursday = day - (weekday{day} - Monday) + days{3};
    // The difference of two chrono weekdays is 0 to 6, so a Sunday goes back six days to its
    // Monday. Saturday 1.1.2005 goes 5 back and 3 on to Thursday 30.12.2004; that is 364 days
    // after 1.1.2004, and 364 / 7 + 1 gives week 53 of 2004.
    year isoYear = year_month_day{thursday}.year();
    int isoWeek = static_cast<int>((thursday - sys_days{isoYear / January / 1}).count() / 7 + 1);
    ok = ok && WeekOfYear(packed) == isoWeek;
    // The short circuit raises the count for failed days only; the first five are printed, and the
    // check after the loop fails on the total.
    if (!ok && ++failures <= 5)
      ADD_FAILURE() << y << "-" << m << "-" << d << ": day number " << DateToDayNumber(packed)
                    << " expected " << expected << ", week " << WeekOfYear(packed) << " expected "
                    << isoWeek << ", name " << name;
  }
  EXPECT_EQ(failures, 0);
}

TEST(DateCalendar, FixedPoints) {
  // Day 1 is the first day of year 0, whose 366 days put 1.1.0001 at 367. The unchecked encoder is
  // needed here, because EncodeDateChecked refuses year 0.
  EXPECT_EQ(DateToDayNumber(EncodeDatePacked(0, 1, 1)), 1);
  EXPECT_EQ(DateToDayNumber(EncodeDatePacked(1, 1, 1)), 367);
  EXPECT_EQ(DateToDayNumber(EncodeDatePacked(2000, 1, 1)), 730486);
  EXPECT_EQ(DayNumberToDate(1), EncodeDatePacked(0, 1, 1));
  EXPECT_EQ(DayNumberToDate(366), EncodeDatePacked(0, 12, 31));  // year 0 is a leap year
  EXPECT_EQ(DayNumberToDate(367), EncodeDatePacked(1, 1, 1));
  EXPECT_EQ(DayNumberToDate(730486), EncodeDatePacked(2000, 1, 1));
  // 9999 * 512 + 12 * 32 + 31 = 5119903: the day sits in the low five bits, the month in the next
  // four and the year above them.
  EXPECT_EQ(EncodeDatePacked(9999, 12, 31), 5119903);
  // 0 stays 0; negatives count by their absolute value.
  EXPECT_EQ(DateToDayNumber(0), 0);
  EXPECT_EQ(DayNumberToDate(0), 0);
  EXPECT_EQ(DayNumberToDate(-730486), EncodeDatePacked(2000, 1, 1));
  EXPECT_EQ(DateToDayNumber(-EncodeDatePacked(2000, 1, 1)), 730486);
  // INT32_MIN has no positive counterpart in 32 bits, so a plain negation would overflow at this
  // one input.
  EXPECT_NO_THROW(DayNumberToDate(INT32_MIN));

  int y, m, d;
  DecodeDate(0, y, m, d);
  // The packed value 0 decodes with month 1, not 0; year and day are what show that the date is
  // empty.
  EXPECT_EQ((std::array{y, m, d}), (std::array{0, 1, 0}));
  DecodeDate(5119903, y, m, d);
  EXPECT_EQ((std::array{y, m, d}), (std::array{9999, 12, 31}));

  std::string name;
  DayOfWeekName(730486, name);
  EXPECT_EQ(name, "Samstag");
}

TEST(DateCalendar, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(IsLeapYear(0));
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2023));
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2023, 4), 30);
  // An impossible month answers 0 days instead of an error.
  EXPECT_EQ(DaysInMonth(2023, 13), 0);
  EXPECT_EQ(LeapDaysBefore(0), 0);
  EXPECT_EQ(LeapDaysBefore(1), 1);
  // 1999 / 4 - 1999 / 100 + 1999 / 400 = 499 - 19 + 4 = 484, and year 0 adds one more.
  EXPECT_EQ(LeapDaysBefore(2000), 485);  // 484 leap years 1..1999 and year 0

  // The checked encoder signals a bad date by -1, which no valid packed date equals. It takes the
  // years 1 to 9999, so it refuses year 0 although the day-number functions handle it.
  EXPECT_EQ(EncodeDateChecked(2023, 2, 29), -1);
  EXPECT_EQ(EncodeDateChecked(0, 1, 1), -1);
  EXPECT_EQ(EncodeDateChecked(10000, 1, 1), -1);
  EXPECT_EQ(EncodeDateChecked(2024, 0, 1), -1);
  EXPECT_EQ(EncodeDateChecked(2024, 1, 0), -1);
}

TEST(DateCalendar, IsoWeeks) {
  // Dates around New Year, where the week can belong to the neighbouring year: 29.12.2003 is a
  // Monday whose Thursday is 1.1.2004, so it is in week 1, while Friday 1.1.2021 still counts to
  // week 53 of 2020.
  struct Case {
    int y, m, d, week;
  } cases[] = {
      {2005, 1, 1, 53}, {2005, 1, 3, 1},    {2003, 12, 29, 1},  {2021, 1, 1, 53},
      {2021, 1, 4, 1},  {2020, 12, 31, 53}, {2004, 12, 31, 53}, {2008, 12, 29, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WeekOfYear(EncodeDatePacked(c.y, c.m, c.d)), c.week)
        << c.y << "-" << c.m << "-" << c.d;
  // An empty or negative date has week 0, which no real date has.
  EXPECT_EQ(WeekOfYear(0), 0);
  EXPECT_EQ(WeekOfYear(-5), 0);
  // 30 December 1999 is the Thursday of the week of 1 January 2000.
  EXPECT_EQ(WeekThursday(730486), 730484);
}

TEST(DateTimes, EncodeDecodeAndTicks) {
  // The last millisecond of a day is 86'400'000 - 1. Each part is then pushed one step outside its
  // range alone, so 24:00 and second 60 are refused rather than carried over.
  EXPECT_EQ(EncodeTimeChecked(23, 59, 59, 999), 86'399'999);
  EXPECT_EQ(EncodeTimeChecked(24, 0, 0, 0), -1);
  EXPECT_EQ(EncodeTimeChecked(0, 60, 0, 0), -1);
  EXPECT_EQ(EncodeTimeChecked(0, 0, 60, 0), -1);
  EXPECT_EQ(EncodeTimeChecked(0, 0, 0, 1000), -1);
  EXPECT_EQ(EncodeTimeChecked(-1, 0, 0, 0), -1);

  int h, m, s, ms;
  // 25 h + 1 min + 1 s + 1 ms = 90'000'000 + 60'000 + 1'000 + 1.
  DecodeMilliseconds(90'061'001, h, m, ms, s);  // more than a day: hours unreduced
  EXPECT_EQ((std::array{h, m, s, ms}), (std::array{25, 1, 1, 1}));

  int64_t hours;
  int subMs;
  // The hours go to a 64-bit value and are not reduced to a day, as ticks can span far more than
  // 24 hours. The last output is the rest below one millisecond, in ticks: 42 here.
  DecodeTicks(30 * kTicksPerHour + 15 * kTicksPerMinute + 7 * kTicksPerSecond +
                  3 * kTicksPerMillisecond + 42,
              hours, m, s, ms, subMs);
  EXPECT_EQ(hours, 30);
  EXPECT_EQ((std::array{m, s, ms, subMs}), (std::array{15, 7, 3, 42}));

  EXPECT_EQ(MillisecondsToTicks(1500), 15'000'000);
  // One millisecond is 10'000 ticks, so 15'009'999 is one tick short of 1501 ms and the rest is
  // dropped.
  EXPECT_EQ(TicksToMilliseconds(15'009'999), 1500);
  EXPECT_EQ(TicksToMilliseconds(-9'999), 0);  // truncated towards zero
  EXPECT_EQ(MinutesToTicks(1.5), 900'000'000);
  EXPECT_EQ(MinutesToTicks(-0.25), -150'000'000);
  // The product cannot be held in 64 bits, and converting such a double to an integer is undefined
  // in C++, so the function has to refuse it first.
  EXPECT_THROW(MinutesToTicks(1e300), ECvdEngine);
  EXPECT_DOUBLE_EQ(TicksToMinutes(900'000'000), 1.5);
  // One tick short of two minutes is still one whole minute.
  EXPECT_EQ(TicksToWholeMinutes(1'199'999'999), 1);
}

TEST(DateTimeStamps, FieldsAndConstruction) {
  TCvdTimeStamp ts;
  // 45'296'789 ms = 12 * 3'600'000 + 34 * 60'000 + 56 * 1'000 + 789.
  EncodeTimeStamp(EncodeDatePacked(2024, 5, 6), 45'296'789, ts);
  EXPECT_EQ(TimeStampHour(ts), 12);
  EXPECT_EQ(TimeStampMinute(ts), 34);
  EXPECT_EQ(TimeStampSecond(ts), 56);
  EXPECT_EQ(TimeStampMillisecond(ts), 789);

  // Ticks below a millisecond are cut off on the way into a stamp: 15'009'999 becomes 1500 ms.
  DayAndTicksToTimeStamp(730486, ts, 15'009'999);
  EXPECT_EQ(ts, (TCvdTimeStamp{EncodeDatePacked(2000, 1, 1), 1500}));
  // Ticks without a day give a stamp with Date 0, a time alone; 36'000'000'000 ticks are one hour.
  TicksToTimeStamp(ts, 36'000'000'000);
  EXPECT_EQ(ts, (TCvdTimeStamp{0, 3'600'000}));
}

TEST(DateTimeStamps, CompareOrdersByDateThenTimeAndChecksTimes) {
  // 23:00 on the first day comes before midnight of the second although its Time is larger, so the
  // dates must be compared first.
  EXPECT_EQ(CompareTimeStamps(StampOf(2000, 1, 1, 23), StampOf(2000, 1, 2)), -1);
  EXPECT_EQ(CompareTimeStamps(StampOf(2000, 1, 2), StampOf(2000, 1, 1, 23)), 1);
  EXPECT_EQ(CompareTimeStamps(StampOf(2000, 1, 1, 1), StampOf(2000, 1, 1, 2)), -1);
  EXPECT_EQ(CompareTimeStamps(StampOf(2000, 1, 1, 1), StampOf(2000, 1, 1, 1)), 0);
  // The two nearest values outside a day, one on either side of 0 to 86'399'999. A bad stamp is
  // tried in both argument positions, so a check on just one of them would be noticed.
  for (int32_t badTime : {86'400'000, -1}) {
    TCvdTimeStamp bad{EncodeDatePacked(2000, 1, 1), badTime};
    try {
      CompareTimeStamps(StampOf(2000, 1, 1), bad);
      ADD_FAILURE() << "no exception for time " << badTime;
    } catch (const EhvPreconditionFailed& e) {
      EXPECT_STREQ(e.what(), "Invalid time stamp in CompareTimeStamps");
    }
    EXPECT_THROW(CompareTimeStamps(bad, StampOf(2000, 1, 1)), EhvPreconditionFailed);
  }
}

TEST(DateTimeStamps, IncrementDifferenceAndAlignment) {
  // Each case is used twice: adding msec to from must give to, and the difference must give msec
  // back. The year 2000 cases cross 29 February in both directions; the last one starts after
  // 29.2.2024, so 365 days make exactly one year.
  struct Case {
    TCvdTimeStamp from;
    int64_t msec;
    TCvdTimeStamp to;
  } cases[] = {
      {StampOf(2000, 1, 1), -1, StampOf(1999, 12, 31, 23, 59, 59, 999)},
      {StampOf(1999, 12, 31, 23, 59, 59, 999), 1, StampOf(2000, 1, 1)},
      {StampOf(2000, 2, 28, 12), 86'400'000, StampOf(2000, 2, 29, 12)},
      {StampOf(2000, 3, 1, 1), -2 * int64_t{86'400'000} - 3'600'000, StampOf(2000, 2, 28)},
      {StampOf(2024, 6, 1, 10), 365LL * 86'400'000, StampOf(2025, 6, 1, 10)},
  };
  for (const Case& c : cases) {
    TCvdTimeStamp result;
    IncTimeStamp(c.from, result, c.msec);
    EXPECT_EQ(result, c.to) << c.msec;
    EXPECT_EQ(DiffTimeStamps(c.to, c.from), c.msec);
  }
  // 28 February to 1 March is two days in a leap year: 2 * 86'400'000.
  EXPECT_EQ(DiffTimeStamps(StampOf(2000, 3, 1), StampOf(2000, 2, 28)), 172'800'000);

  // Quarter-hour grid from midnight.
  TCvdTimeStamp base = StampOf(2024, 1, 1);
  TCvdTimeStamp result;
  // Mode 0 gives the start of the interval that holds the stamp, mode 1 its middle and mode 2 its
  // end.
  AlignTimeStamp(StampOf(2024, 1, 1, 10, 7, 30), 0, base, result, 15 * 60'000);
  EXPECT_EQ(result, StampOf(2024, 1, 1, 10, 0));
  // 10:07:30 happens to be the middle of 10:00 to 10:15, so the stamp comes back unchanged.
  AlignTimeStamp(StampOf(2024, 1, 1, 10, 7, 30), 1, base, result, 15 * 60'000);
  EXPECT_EQ(result, StampOf(2024, 1, 1, 10, 7, 30));
  // The interval 23:45 to 24:00 ends at midnight, which must be written as time 0 of the next day,
  // since 86'400'000 is no valid time.
  AlignTimeStamp(StampOf(2024, 1, 1, 23, 50), 2, base, result, 15 * 60'000);
  EXPECT_EQ(result, StampOf(2024, 1, 2, 0, 0));
  // Each pair has a single fault: a unit of 0 with a valid mode, then mode 3 with a valid unit.
  for (const auto& [mode, unit] : {std::pair{0, 0}, std::pair{3, 1000}}) {
    try {
      AlignTimeStamp(StampOf(2024, 1, 1), mode, base, result, unit);
      ADD_FAILURE() << mode << " " << unit;
    } catch (const ECvdEngine& e) {
      EXPECT_EQ(e.ErrorCode(), kErrBadParameter);
    }
  }
}

// The interval that holds the stamp, on either side of the grid's base:
// before the base the start lies further back, not towards the base.
TEST(DateTimeStamps, AlignmentBeforeTheBaseFindsTheIntervalHoldingTheStamp) {
  // 9:30 is -30 minutes from this base. Division that cuts towards zero would make that interval 0
  // and answer 10:00; rounding down makes it interval -1 and answers 9:00.
  const TCvdTimeStamp base = StampOf(2024, 1, 1, 10);
  constexpr int64_t kHour = 3'600'000;
  struct Case {
    TCvdTimeStamp stamp;
    TCvdTimeStamp start;
  } cases[] = {
      {StampOf(2024, 1, 1, 9, 30), StampOf(2024, 1, 1, 9)},     // inside the hour before
      {StampOf(2024, 1, 1, 9, 59, 59, 999), StampOf(2024, 1, 1, 9)},
      {StampOf(2024, 1, 1, 9), StampOf(2024, 1, 1, 9)},         // on an edge before
      {StampOf(2024, 1, 1, 8, 0, 0, 1), StampOf(2024, 1, 1, 8)},
      {StampOf(2023, 12, 31, 23, 15), StampOf(2023, 12, 31, 23)},  // the day before
      {StampOf(2024, 1, 1, 10), StampOf(2024, 1, 1, 10)},       // at the base
      {StampOf(2024, 1, 1, 10, 0, 0, 1), StampOf(2024, 1, 1, 10)},
      {StampOf(2024, 1, 1, 11), StampOf(2024, 1, 1, 11)},       // on an edge after
      {StampOf(2024, 1, 1, 11, 59), StampOf(2024, 1, 1, 11)},
  };
  for (const Case& c : cases) {
    // Labels a failure with the signed distance to the base in milliseconds, -1'800'000 for 9:30.
    SCOPED_TRACE(DiffTimeStamps(c.stamp, base));
    TCvdTimeStamp start, middle, end;
    AlignTimeStamp(c.stamp, 0, base, start, kHour);
    AlignTimeStamp(c.stamp, 1, base, middle, kHour);
    AlignTimeStamp(c.stamp, 2, base, end, kHour);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(DiffTimeStamps(middle, start), kHour / 2);
    EXPECT_EQ(DiffTimeStamps(end, start), kHour);
    // The interval includes its start and excludes its end, so a stamp on an edge belongs to the
    // interval that begins there.
    EXPECT_LE(CompareTimeStamps(start, c.stamp), 0);
    EXPECT_GT(CompareTimeStamps(end, c.stamp), 0);
  }
}

TEST(DateTimeStamps, PlatformDateTime) {
  // The platform counts days from 30.12.1899, day number 693960. That makes 36526 the day 730486,
  // and -693593 the day 367, which is 1.1.0001.
  struct Case {
    double dateTime;
    TCvdTimeStamp ts;
  } cases[] = {
      {0.0, StampOf(1899, 12, 30)},
      {0.25, StampOf(1899, 12, 30, 6)},
      {45000.5, StampOf(2023, 3, 15, 12)},
      {36526.0, StampOf(2000, 1, 1)},
      // Before day 0 the fraction still counts forward from midnight.
      {-1.25, StampOf(1899, 12, 29, 6)},
      {-693593.0, StampOf(1, 1, 1)},
  };
  for (const Case& c : cases) {
    TCvdTimeStamp ts;
    DateTimeToTimeStamp(ts, c.dateTime);
    EXPECT_EQ(ts, c.ts) << c.dateTime;
    EXPECT_DOUBLE_EQ(TimeStampToDateTime(c.ts), c.dateTime);
  }
  TCvdTimeStamp ts;
  // The day before 1.1.0001 is dropped and just the time of day is kept: 0.5 becomes 43'200'000 ms
  // with Date 0. Converting back gives 0.5, so the day cannot be recovered.
  DateTimeToTimeStamp(ts, -693594.5);  // before year 1: no date
  EXPECT_EQ(ts, (TCvdTimeStamp{0, 43'200'000}));
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(TCvdTimeStamp{0, 43'200'000}), 0.5);
  // A fraction that rounds to a whole day moves on to the next day.
  DateTimeToTimeStamp(ts, 36526.0 - 1e-10);
  // The fraction is under 0.01 ms short of a day and rounds to 86'400'000, which is no valid time,
  // so it has to carry into the date.
  EXPECT_EQ(ts, StampOf(2000, 1, 1));
  try {
    // NaN is neither below nor above a limit, so a range test that looks for values outside would
    // let it pass.
    DateTimeToTimeStamp(ts, std::nan(""));
    ADD_FAILURE() << "NaN accepted";
  } catch (const ECvdEngine& e) {
    EXPECT_EQ(e.ErrorCode(), kErrOutOfRange);
    EXPECT_STREQ(e.what(), "Invalid date-time value");
  }
  // Both halves of a stamp are checked on the way out: first an impossible date, then a time one
  // past the last millisecond.
  EXPECT_THROW(TimeStampToDateTime(TCvdTimeStamp{EncodeDatePacked(2023, 2, 29), 0}),
               ECvdEngine);
  EXPECT_THROW(TimeStampToDateTime(TCvdTimeStamp{EncodeDatePacked(2023, 2, 1), 86'400'000}),
               ECvdEngine);
}

TEST(DateTimeStamps, DayCountsAndPlatformTimeStamps) {
  TCvdTimeStamp ts;
  // A day count is the day number plus the fraction of the day, so .75 is 18:00.
  DaysToTimeStamp(ts, 730486.75);
  EXPECT_EQ(ts, StampOf(2000, 1, 1, 18));
  EXPECT_DOUBLE_EQ(TimeStampToDays(StampOf(2000, 1, 1, 18)), 730486.75);
  // 86'399'999.6 ms rounds up to a full day and moves on to 2 January.
  DaysToTimeStamp(ts, 730486.0 + 86'399'999.6 / 86'400'000);
  EXPECT_EQ(ts, StampOf(2000, 1, 2));

  TCvdPlatformTimeStamp platform;
  TimeStampToPlatform(StampOf(1, 1, 1, 0, 0, 1), platform);
  EXPECT_EQ(platform, (TCvdPlatformTimeStamp{1000, 1}));
  // The platform stamp counts 1.1.0001 as day 1, where the day number is 367, so it is 366 lower:
  // 730486 - 366 = 730120.
  TimeStampToPlatform(StampOf(2000, 1, 1), platform);
  EXPECT_EQ(platform.Date, 730120);
  // A stamp without a date goes out as day 1, the same as 1.1.0001, so the receiver can't tell the
  // two apart.
  TimeStampToPlatform(TCvdTimeStamp{0, 5}, platform);
  EXPECT_EQ(platform, (TCvdPlatformTimeStamp{5, 1}));

  // The flag chooses whole seconds: without it 1499 ms stay, with it they round down to 1 s and
  // 1500 ms round up to 2 s.
  PlatformToTimeStamp({1499, 730120}, false, ts);
  EXPECT_EQ(ts, StampOf(2000, 1, 1, 0, 0, 1, 499));
  PlatformToTimeStamp({1499, 730120}, true, ts);
  EXPECT_EQ(ts, StampOf(2000, 1, 1, 0, 0, 1));
  PlatformToTimeStamp({1500, 730120}, true, ts);
  EXPECT_EQ(ts, StampOf(2000, 1, 1, 0, 0, 2));
  // Rounding to 86'400'000 has to carry into the date here as well.
  PlatformToTimeStamp({86'399'600, 730120}, true, ts);
  EXPECT_EQ(ts, StampOf(2000, 1, 2));
}

// Values far outside the calendar come from damaged records and bad
// arguments: they give some value, never undefined behaviour or a crash.
TEST(DateExtremes, OutOfRangeArgumentsStayDefined) {
  std::string s;
  // INT32_MIN is the input whose negation overflows, and INT32_MIN + 1 is its neighbour that can
  // still be negated. Most results are ignored: the calls pass by returning, and the checked texts
  // by staying short.
  for (int32_t v : {INT32_MIN, INT32_MIN + 1, -1, INT32_MAX}) {
    DayNumberToDate(v);
    DateToDayNumber(v);
    WeekOfYear(v);
    WeekThursday(v);
    DayOfWeekName(v, s);
    DateToStrDMY(v, s);
    EXPECT_LE(s.size(), 30u);
    DateToDisplayStr(v, s);
    MillisecondsToStr(v, 4, s);
    TimeStampToStr(TCvdTimeStamp{v, v}, 4, s);
    EXPECT_LE(s.size(), 30u);
  }
  TCvdTimeStamp result;
  // Unlike the conversions above, arithmetic that overflows has to throw instead of answering some
  // value.
  EXPECT_THROW(IncTimeStamp(TCvdTimeStamp{INT32_MAX, INT32_MAX}, result, INT64_MAX), ECvdEngine);
  EXPECT_THROW(IncTimeStamp(TCvdTimeStamp{INT32_MIN, INT32_MIN}, result, INT64_MIN), ECvdEngine);
  DiffTimeStamps(TCvdTimeStamp{INT32_MAX, INT32_MAX}, TCvdTimeStamp{INT32_MIN, INT32_MIN});
  EXPECT_THROW(AlignTimeStamp(TCvdTimeStamp{INT32_MAX, 0}, 2, TCvdTimeStamp{INT32_MIN, 0}, result,
                              INT64_MAX),
               ECvdEngine);
  // INT64_MIN cannot be negated in 64 bits, so taking hours and minutes from it must not go
  // through its absolute value as a signed number.
  for (TCvdTicks t : {INT64_MIN, INT64_MAX}) {
    int64_t hours;
    int m, sec, ms, sub;
    DecodeTicks(t, hours, m, sec, ms, sub);
    TicksToStr(4, s, t);
    EXPECT_LE(s.size(), 20u);
    TicksToTimeStamp(result, t);
  }
  EXPECT_THROW(DaysToTimeStamp(result, 1e12), ECvdEngine);
  EXPECT_THROW(DateTimeToTimeStamp(result, -1e300), ECvdEngine);
  // Rounded to a whole second, this time would be 2'147'484'000, which no longer fits in 32 bits.
  TCvdPlatformTimeStamp platform{INT32_MAX, INT32_MAX};
  EXPECT_THROW(PlatformToTimeStamp(platform, true, result), ECvdEngine);
  TimeStampToPlatform(TCvdTimeStamp{INT32_MIN, 0}, platform);
}

// Runs with a fixed time zone (Central European rules, no zone files
// needed) and a fixed wall clock; restores both.
class LocalTimeTest : public testing::Test, public os::TWallClock {
 protected:
  // The old TZ is copied before setenv, because the pointer from getenv may not survive a change
  // of the environment. tzset then makes the C library read the new rules.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz != nullptr) savedTz_ = tz;
    // In this notation the sign is reversed: CET-1 is one hour ahead of UTC. Summer time runs from
    // the last Sunday in March, 2:00 by default, to the last Sunday in October, 3:00.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    os::SetWallClock(this);
  }
  // The clock is taken out first, since the fixture that serves as clock is about to be destroyed.
  void TearDown() override {
    os::SetWallClock(nullptr);
    // An empty savedTz_ means that TZ was not set at all, which is not the same as an empty TZ, so
    // it is removed.
    if (savedTz_)
      setenv("TZ", savedTz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  system_clock::time_point Now() override { return now_; }

  // The instant that Now reports, in UTC; a test sets it before it calls code that asks for the
  // current time.
  system_clock::time_point now_{};
  std::optional<std::string> savedTz_;
};

TEST_F(LocalTimeTest, ConvertsByTheRulesAtThatDate) {
  // The offset is one hour in winter and two in summer. On 31.3.2024 local time jumps from 2:00 to
  // 3:00 at 1:00 UTC, so 3:00 is the first local time after the gap.
  struct Case {
    TCvdTimeStamp local, utc;
  } cases[] = {
      {StampOf(2024, 1, 15, 12), StampOf(2024, 1, 15, 11)},                        // winter
      {StampOf(2024, 7, 15, 12, 0, 0, 250), StampOf(2024, 7, 15, 10, 0, 0, 250)},  // summer
      {StampOf(2024, 1, 1, 0, 30), StampOf(2023, 12, 31, 23, 30)},                 // across the year
      {StampOf(2024, 3, 31, 3, 0), StampOf(2024, 3, 31, 1, 0)},                    // just after the change
  };
  for (const Case& c : cases) {
    TCvdTimeStamp result;
    TimeStampLocalToUtc(c.local, result);
    EXPECT_EQ(result, c.utc);
    TimeStampUtcToLocal(c.utc, result);
    EXPECT_EQ(result, c.local);
  }
  // A time alone keeps no date.
  TCvdTimeStamp result;
  // The time moves by one hour, from 1:00 to 2:00, and Date stays 0.
  TimeStampUtcToLocal(TCvdTimeStamp{0, 3'600'000}, result);
  EXPECT_EQ(result, (TCvdTimeStamp{0, 7'200'000}));
  // 0:30 less one hour is -1'800'000 ms, which wraps to 23:30 since there is no date to borrow
  // from.
  TimeStampLocalToUtc(TCvdTimeStamp{0, 1'800'000}, result);
  EXPECT_EQ(result, (TCvdTimeStamp{0, 86'400'000 - 1'800'000}));
}

TEST_F(LocalTimeTest, TodayAndCurrentTimeFollowTheWallClockInLocalTime) {
  // 2024-06-30 22:30:15.250 UTC is 1 July 00:30:15.250 local summer time.
  now_ = sys_days{2024y / June / 30} + 22h + 30min + 15s + 250ms;
  // The UTC date is still 30 June, so this fails if the date is taken before the shift to local
  // time.
  EXPECT_EQ(Today(), EncodeDatePacked(2024, 7, 1));
  EXPECT_EQ(CurrentTimeTicks(), MillisecondsToTicks(EncodeTimeChecked(0, 30, 15, 250)));
}

// Arithmetic that leaves the day numbers 0 .. 31.12.9999 answers error 43;
// the days of the year 0 move like any other (the conversions make them),
// and the last representable instants on both sides still work.
TEST(DateRange, ResultsOutsideTheCalendarAreError43) {
  // Runs an operation and answers its error number, or 0 when nothing is thrown. Exceptions of
  // another type pass through and fail the test.
  auto code = [](auto operation) {
    try {
      operation();
    } catch (const ECvdEngine& e) {
      return int(e.ErrorCode());
    }
    return 0;
  };
  // The operations capture this stamp by reference and overwrite it in turn; the table checks just
  // the error numbers, and the values are checked after the loop.
  TCvdTimeStamp r;
  const TCvdTimeStamp first = StampOf(1, 1, 1), last = StampOf(9999, 12, 31, 23, 59, 59, 999);
  // 2^50 ms are about 13 million days, while the calendar has about 3.65 million. One day back
  // from 1.1.0000 is day number 0 and still inside, so that case needs the extra millisecond to
  // leave the range.
  struct Case {
    const char* what;
    std::function<void()> operation;
    int expected;
  } cases[] = {
      {"back 2^50 ms", [&] { IncTimeStamp(StampOf(2024, 1, 1), r, -(int64_t{1} << 50)); }, 43},
      {"forward 2^50 ms", [&] { IncTimeStamp(StampOf(2024, 1, 1), r, int64_t{1} << 50); }, 43},
      {"past the last", [&] { IncTimeStamp(last, r, 1); }, 43},
      {"into the year 0", [&] { IncTimeStamp(first, r, -1); }, 0},
      {"before the year 0", [&] { IncTimeStamp(StampOf(0, 1, 1), r, -kMillisecondsPerDay - 1); }, 43},
      {"the last", [&] { IncTimeStamp(last, r, 0); }, 0},
      {"the first", [&] { IncTimeStamp(StampOf(1, 1, 1, 0, 0, 0, 1), r, -1); }, 0},
      {"date-time 1.9e9", [&] { DateTimeToTimeStamp(r, 1.9e9); }, 43},
      {"date-time after 9999", [&] { DateTimeToTimeStamp(r, 2958466.0); }, 43},
      {"date-time 31.12.9999", [&] { DateTimeToTimeStamp(r, 2958465.5); }, 0},
      {"day count of year 0", [&] { DaysToTimeStamp(r, 366.0); }, 0},
      {"day count 1.1.0001", [&] { DaysToTimeStamp(r, 367.0); }, 0},
      {"day count 1.9e9", [&] { DaysToTimeStamp(r, 1.9e9); }, 43},
      {"platform past 9999",
       [&] {
         PlatformToTimeStamp({0, 3652060}, false, r);
       },
       43},
  };
  for (const Case& c : cases) EXPECT_EQ(code(c.operation), c.expected) << c.what;
  DateTimeToTimeStamp(r, 2958465.5);
  EXPECT_EQ(r, StampOf(9999, 12, 31, 12));
  DaysToTimeStamp(r, 367.0);
  EXPECT_EQ(r, StampOf(1, 1, 1));
  // Day 3 is the third day of year 0, and .25 is 6:00.
  DaysToTimeStamp(r, 3.25);
  EXPECT_EQ(r, StampOf(0, 1, 3, 6));
  // The same stamp is source and result, so the function must not write its result before it has
  // finished reading.
  IncTimeStamp(r, r, kMillisecondsPerDay);
  EXPECT_EQ(r, StampOf(0, 1, 4, 6));
  IncTimeStamp(first, r, -1);
  EXPECT_EQ(r, StampOf(0, 12, 31, 23, 59, 59, 999));
  // A time alone moves inside its day without getting a date.
  IncTimeStamp(TCvdTimeStamp{0, 1000}, r, 500);
  EXPECT_EQ(r, (TCvdTimeStamp{0, 1500}));
}

}  // namespace
}  // namespace cvd

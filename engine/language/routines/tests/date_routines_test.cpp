// The date and time routines run from compiled text, against Python's
// proleptic Gregorian calendar (tests/data/calendar_cases.txt) and the
// cases of the calendar's edges.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/time/date_time.h"
#include "engine/foundation/time/locale_settings.h"
#include "engine/language/routines/date_routines.h"
#include "engine/language/routines/tests/routine_fixture.h"
#include "engine/language/values/byte_code.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

class DateRoutines : public RoutineTest {};

std::u16string DateCall(const char* routine, int y, int m, int d) {
  return os::AnsiToWide(std::string(routine) + "(MakeDate(" + std::to_string(y) + ", " +
                        std::to_string(m) + ", " + std::to_string(d) + "))");
}

TEST_F(DateRoutines, CalendarMatchesPythonsProlepticGregorianCalendar) {
  std::ifstream in(std::string(CVD_TEST_DATA_DIR) + "/calendar_cases.txt");
  ASSERT_TRUE(in.good());
  const auto& dayNames = LocaleSettings().LongDayNames;
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int y = 0, m = 0, d = 0, isoWeekday = 0, isoWeek = 0;
    int64_t ordinal = 0;
    fields >> y >> m >> d >> isoWeekday >> isoWeek >> ordinal;
    SCOPED_TRACE(line);
    // Day numbers count 1 January of year 0 as day 1, a leap year of 366
    // days before Python's day 1.
    const std::u16string make = DateCall("", y, m, d);  // "(MakeDate(y, m, d))"
    EXPECT_EQ(Value(make).AsDayNumber(), ordinal + 366);
    EXPECT_EQ(IntegerOf(DateCall("Week", y, m, d)), isoWeek);
    EXPECT_EQ(IntegerOf(DateCall("WeekDayNo", y, m, d)), isoWeekday);
    EXPECT_EQ(IntegerOf(DateCall("Year", y, m, d)), y);
    EXPECT_EQ(IntegerOf(DateCall("Month", y, m, d)), m);
    EXPECT_EQ(IntegerOf(DateCall("Tag", y, m, d)), d);
    EXPECT_EQ(TextOf(DateCall("DayOfWeek", y, m, d)),
              os::AnsiToWide(dayNames[static_cast<size_t>(isoWeekday % 7)]));
    ++cases;
  }
  EXPECT_GT(cases, 600);
}

TEST_F(DateRoutines, WeeksAndWeekdaysAtTheYearsEdges) {
  EXPECT_EQ(IntegerOf(u"Week(MakeDate(2005, 1, 1))"), 53);  // a Saturday
  EXPECT_EQ(IntegerOf(u"Week(MakeDate(2005, 1, 3))"), 1);   // a Monday
  EXPECT_EQ(IntegerOf(u"Week(MakeDate(2003, 12, 29))"), 1);
  EXPECT_EQ(IntegerOf(u"WeekDayNo(MakeDate(2005, 1, 3))"), 1);
  EXPECT_EQ(IntegerOf(u"WeekDayNo(MakeDate(2005, 1, 9))"), 7);
  // NULL is the time stamp without a date: its parts are 0 and its text empty.
  EXPECT_EQ(IntegerOf(u"Week(NULL)"), 0);
  EXPECT_EQ(IntegerOf(u"Day(NULL)"), 0);
  EXPECT_EQ(IntegerOf(u"Month(NULL)"), 0);
  EXPECT_EQ(IntegerOf(u"Year(NULL)"), 0);
  EXPECT_EQ(TextOf(u"DateStr(NULL)"), u"");
}

TEST_F(DateRoutines, MakeRoutinesCheckTheirRangesWhileExecuting) {
  struct Case {
    const char16_t* text;
    uint16_t error;
    const char16_t* errorText;
  } cases[] = {
      {u"MakeDate(2001, 2, 29)", kErrInvalidDate, u"2001-2-29"},
      {u"MakeDate(2001, 13)", kErrInvalidDate, u"2001-13-1"},
      {u"MakeDate(0)", kErrInvalidDate, u"0-1-1"},
      {u"MakeDate(10000, 1, 1)", kErrInvalidDate, u"10000-1-1"},
      {u"MakeDate(4294969297, 1, 1)", kErrInvalidDate, u"4294969297-1-1"},  // 2^32 + 2001
      {u"MakeTime(24)", kErrInvalidTime, u"24:0:0.0"},
      {u"MakeTime(23, 60)", kErrInvalidTime, u"23:60:0.0"},
      {u"MakeTime(0, 0, 0, 1000)", kErrInvalidTime, u"0:0:0.1000"},
      {u"MakeTime(-1)", kErrInvalidTime, u"-1:0:0.0"},
      // The date is checked first.
      {u"MakeDateTime(2001, 2, 30, 24)", kErrInvalidDate, u"2001-2-30"},
      {u"MakeDateTime(2001, 2, 28, 24)", kErrInvalidTime, u"24:0:0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(c.text)));
    EXPECT_EQ(Run(c.text), c.error);
    EXPECT_EQ(s.ErrorText(), c.errorText);
    // No value: what the interpreter shows after an error.
    EXPECT_TRUE(VariantIsEmpty(value) || VariantIsNull(value));
    // The compiler's type probe learns the type without the check.
    EXPECT_EQ(Run(c.text, 0), 0);
    EXPECT_FALSE(VariantIsEmpty(value));
  }

  EXPECT_EQ(Value(u"MakeDate(2000, 2, 29)").ValueType(), mtDate);
  EXPECT_EQ(value.AsDayNumber(), DateToDayNumber(EncodeDatePacked(2000, 2, 29)));
  EXPECT_EQ(Value(u"MakeDate(2001)").AsDayNumber(), DateToDayNumber(EncodeDatePacked(2001, 1, 1)));
  EXPECT_EQ(Value(u"MakeTime(23, 59, 59, 999)").ValueType(), mtTime);
  EXPECT_EQ(value.AsTicks(), int64_t{86'399'999} * 10'000);
  const TCvdVariant& stamp = Value(u"MakeDateTime(2024, 12, 31, 13, 5, 7, 250)");
  ASSERT_EQ(stamp.ValueType(), mtTimeStamp);
  EXPECT_EQ(stamp.AsTimeStamp(), (TCvdTimeStamp{EncodeDatePacked(2024, 12, 31), 47'107'250}));
}

TEST_F(DateRoutines, PartsAndTextsOfATimeStamp) {
  const std::u16string t = u"MakeDateTime(2024, 12, 31, 13, 5, 7, 250)";
  EXPECT_EQ(IntegerOf(u"Hour(" + t + u")"), 13);
  EXPECT_EQ(IntegerOf(u"Minute(" + t + u")"), 5);
  EXPECT_EQ(IntegerOf(u"Sekunde(" + t + u")"), 7);
  EXPECT_EQ(IntegerOf(u"Millisecond(" + t + u")"), 250);
  // Precision 0 is level 3, 1 and negatives level 2, 5 and more level 4.
  const struct {
    const char16_t* precision;
    const char16_t* text;
  } levels[] = {{u"", u"13:05"},    {u", 0", u"13:05:07"},     {u", 1", u"13:05"},
                {u", -4", u"13:05"}, {u", 3", u"13:05:07"},     {u", 4", u"13:05:07.250"},
                {u", 7", u"13:05:07.250"}};
  for (const auto& l : levels) {
    EXPECT_EQ(TextOf(u"TimeStr(" + t + l.precision + u")"), l.text);
    EXPECT_EQ(TextOf(u"DateTimeStr(" + t + l.precision + u")"),
              std::u16string(u"31.12.2024_") + l.text);
  }
  EXPECT_EQ(TextOf(u"DateStr(" + t + u")"), u"31.12.2024");
  // The text of DateTimeStr reads back as the same time stamp.
  EXPECT_EQ(Value(u"DateTimeVal(DateTimeStr(" + t + u", 4))").AsTimeStamp(),
            (TCvdTimeStamp{EncodeDatePacked(2024, 12, 31), 47'107'250}));
  EXPECT_EQ(IntegerOf(u"Hour(CombineDateTime(MakeDate(2024, 12, 31), MakeTime(13, 5)))"), 13);
}

TEST_F(DateRoutines, RefusedTextsAndTimes) {
  EXPECT_EQ(Run(u"DateTimeVal('31.13.2024')"), kErrInvalidDate);
  EXPECT_EQ(s.ErrorText(), u"31.13.2024");
  EXPECT_EQ(Run(u"DateTimeVal('31.13.2024')", 0), 0);
  EXPECT_TRUE(VariantIsNull(value));

  // Time stamps no script value carries, a time beyond its day and a date
  // beyond the calendar, handed to the kernels from a routine of the
  // test's own: NULL, and error 49 only while executing.
  ASSERT_TRUE(s.Registry().SetRoutine(0xCF, 248, [](TCvdCoreSolver& solver, uint8_t, TCvdVariant& v) {
    RoutineTimeStr(solver, TCvdTimeStamp{EncodeDatePacked(2024, 1, 1), 90'000'000}, 2, v);
  }));
  ASSERT_TRUE(s.Registry().SetRoutine(0xCF, 247, [](TCvdCoreSolver& solver, uint8_t, TCvdVariant& v) {
    RoutineDateTimeStr(solver, TCvdTimeStamp{5'119'904, 0}, 2, v);
  }));
  const std::pair<std::string, const char16_t*> refused[] = {{"\xCF\xF8", u"Time"},
                                                             {"\xCF\xF7", u"Date"}};
  for (const auto& [code, text] : refused) {
    EXPECT_EQ(RunCode(code), kErrBadParameter);
    EXPECT_EQ(s.ErrorText(), text);
    EXPECT_EQ(RunCode(code, 0), 0);
    EXPECT_TRUE(VariantIsNull(value));
  }
  s.Registry().SetRoutine(0xCF, 248, nullptr);
  s.Registry().SetRoutine(0xCF, 247, nullptr);
}

TEST_F(DateRoutines, IntervalBoundsFromTheOffset) {
  // 1.1.2000 09:36 as a day count; hours counted from day 0.
  const std::u16string t = u"730486.4";
  struct {
    const char16_t* rest;
    int64_t hour, minute;
  } cases[] = {{u", 3600000)", 9, 0},    {u", 3600000, 0)", 9, 0}, {u", 3600000, 1)", 9, 30},
               {u", 3600000, 2)", 10, 0}, {u", 3600000, 7)", 9, 0},
               // Hours laid from 00:20.
               {u", 3600000, 0, 730486.0138888889)", 9, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(c.rest)));
    const std::u16string call = u"IntervalBound(" + t + c.rest;
    EXPECT_EQ(IntegerOf(u"Hour(" + call + u")"), c.hour);
    EXPECT_EQ(IntegerOf(u"Minute(" + call + u")"), c.minute);
  }
  // A time stamp is its day count.
  EXPECT_EQ(IntegerOf(u"Hour(IntervalBound(MakeDateTime(2000, 1, 1, 9, 36), 3600000, 2))"), 10);
  EXPECT_EQ(Run(u"IntervalBound(" + t + u", 0)"), kErrBadParameter);
}

// A Real day count of the year 0 is a DateTime as the Integer of its day is.
TEST_F(DateRoutines, RealDayCountsOfTheYearZeroAreDateTimes) {
  for (const char16_t* days : {u"3", u"3.0"}) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(days)));
    EXPECT_EQ(Run(u"Day(" + std::u16string(days) + u" as DateTime)"), 0);
    EXPECT_EQ(IntegerOf(u"Day(" + std::u16string(days) + u" as DateTime)"), 3);
    EXPECT_EQ(IntegerOf(u"Year(" + std::u16string(days) + u" as DateTime)"), 0);
  }
  EXPECT_EQ(IntegerOf(u"Day(366.5 as DateTime)"), 31);
  EXPECT_EQ(IntegerOf(u"Hour(366.5 as DateTime)"), 12);
  EXPECT_EQ(IntegerOf(u"Year(367.0 as DateTime)"), 1);
}

// Moving a Date or a DateTime: the days of the year 0 move like any other
// (the conversions make them); leaving day 0 .. 31.12.9999 is error 43.
TEST_F(DateRoutines, DatesAndTimeStampsMoveInsideTheCalendarOnly) {
  struct {
    const char16_t* text;
    uint16_t error;
    const char16_t* shown;  // the result when there is no error
  } cases[] = {
      {u"DateStr(MakeDate(9999, 12, 31) + 1)", kErrOutOfRange, nullptr},
      {u"DateStr(31.12.9999 + 1)", kErrOutOfRange, nullptr},
      {u"DateStr(MakeDate(9999, 12, 31) - -1)", kErrOutOfRange, nullptr},
      {u"DateStr(MakeDate(1, 1, 1) - 1000000)", kErrOutOfRange, nullptr},
      {u"DateStr(01.01.0001 - 1000000)", kErrOutOfRange, nullptr},
      {u"DateStr(MakeDate(1, 1, 1) + -1000000.0)", kErrOutOfRange, nullptr},
      {u"DateStr(MakeDate(2000, 1, 1) + 9223372036854775807)", kErrOutOfRange, nullptr},
      {u"DateStr(MakeDate(9999, 12, 30) + 1)", 0, u"31.12.9999"},
      {u"DateStr(MakeDate(1, 1, 2) - 1.0)", 0, u"01.01.0001"},
      {u"Str(Day(MakeDate(1, 1, 1) - 1))", 0, u"31"},  // 31.12.0000, whose text is empty
      {u"Str(Year((3.0 as DateTime) + 1))", 0, u"0"},
      {u"Str(Day((3.0 as DateTime) + 1))", 0, u"4"},
      {u"Str(Day((367.0 as DateTime) - 1))", 0, u"31"},
      {u"Str(Month((367.0 as DateTime) - 1))", 0, u"12"},
      {u"Str(Hour(IntervalBound(3.25, 3600000)))", 0, u"6"},
      {u"Str(Day(IntervalBound(3.25, 3600000)))", 0, u"3"},
      {u"Str(Day((1.0 as DateTime) - 2))", kErrOutOfRange, nullptr},
      {u"Str(Day(MakeDateTime(9999, 12, 31, 12, 0) + 1))", kErrOutOfRange, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(c.text)));
    const uint16_t error = Run(c.text);
    EXPECT_EQ(error, c.error);
    if (error == 0) {
      EXPECT_EQ(value.Text(), c.shown != nullptr ? c.shown : u"(an error)");
    }
  }
}

// An offset after the stamp lays the grid backwards from it: the bound is
// still that of the interval holding the stamp.
TEST_F(DateRoutines, IntervalBoundsBeforeTheOffset) {
  // Hours laid from 1.1.2000 10:00; the stamps around it.
  const std::u16string offset = u", MakeDateTime(2000, 1, 1, 10, 0))";
  struct {
    const char16_t* stamp;
    int64_t startHour, startMinute, endHour;
  } cases[] = {{u"MakeDateTime(2000, 1, 1, 9, 36)", 9, 0, 10},
               {u"MakeDateTime(2000, 1, 1, 9, 0)", 9, 0, 10},
               {u"MakeDateTime(2000, 1, 1, 7, 59)", 7, 0, 8},
               {u"MakeDateTime(2000, 1, 1, 10, 0)", 10, 0, 11},
               {u"MakeDateTime(2000, 1, 1, 10, 1)", 10, 0, 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(c.stamp)));
    const std::u16string call = u"IntervalBound(" + std::u16string(c.stamp) + u", 3600000, ";
    EXPECT_EQ(IntegerOf(u"Hour(" + call + u"0" + offset + u")"), c.startHour);
    EXPECT_EQ(IntegerOf(u"Minute(" + call + u"0" + offset + u")"), c.startMinute);
    EXPECT_EQ(IntegerOf(u"Minute(" + call + u"1" + offset + u")"), 30);
    EXPECT_EQ(IntegerOf(u"Hour(" + call + u"2" + offset + u")"), c.endHour);
  }
}

TEST_F(DateRoutines, MissingArgumentsAndForeignTypes) {
  EXPECT_EQ(RunCode("\xC8\x11"), kErrTooFewArguments);             // MakeDate without '('
  std::string oneArgument = "\xC8\x0E(";
  AppendRealLiteral(oneArgument, 1.5);
  EXPECT_EQ(RunCode(oneArgument + ")"), kErrTooFewArguments);
  EXPECT_EQ(Run(u"Day('x')"), kErrTypeMismatch);
}

}  // namespace
}  // namespace cvd::test

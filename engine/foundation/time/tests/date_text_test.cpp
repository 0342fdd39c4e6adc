// Text forms of dates and times: the fixed forms and their parsers, the
// display forms under each setting and under replaced locale settings.
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/time/date_text.h"
#include "engine/foundation/time/locale_settings.h"

namespace cvd {
namespace {

TCvdTimeStamp Ts(int year, int month, int day, int hour = 0, int min = 0, int sec = 0,
                 int msec = 0) {
  return {EncodeDatePacked(year, month, day), EncodeTimeChecked(hour, min, sec, msec)};
}

constexpr TCvdTicks H = kTicksPerHour, M = kTicksPerMinute, S = kTicksPerSecond,
                    MS = kTicksPerMillisecond;

// Display settings and locale are process-wide: every test leaves them as
// it found them.
class DateTextTest : public testing::Test {
 protected:
  void TearDown() override {
    SetDateTimeFormats(0, 0);
    // The tests install pointers to their own local settings, which are gone once the test body
    // ends, so the pointer must be reset before another test reads it.
    SetLocaleSettings(nullptr);
  }
};

TEST_F(DateTextTest, FixedFormsIgnoreTheSettings) {
  // Under date format 2 this date would display as "2/1/24", so a fixed form that consulted the
  // settings would show up here.
  SetDateTimeFormats(2, 2);
  std::string s = "x";
  DateToStrDMY(EncodeDatePacked(2024, 2, 1), s);
  EXPECT_EQ(s, "01.02.2024");
  DateToStrDMY(EncodeDatePacked(5, 1, 1), s);
  EXPECT_EQ(s, "01.01.0005");
  DateToStrDMY(0, s);
  EXPECT_EQ(s, "");

  // Precision 1 shows hours, 2 adds minutes, 3 seconds and 4 or more milliseconds. Finer parts are
  // cut, not rounded: 9:59 at precision 1 is "09", and the 9999 extra ticks of the first case
  // vanish. Negative ticks give an empty text.
  struct Case {
    TCvdTicks ticks;
    int precision;
    const char* text;
  } cases[] = {
      {10 * H + 15 * M + 30 * S + 250 * MS + 9999, 4, "10:15:30.250"},
      {10 * H + 15 * M + 30 * S + 250 * MS, 3, "10:15:30"},
      {10 * H + 15 * M + 30 * S, 2, "10:15"},
      {9 * H + 59 * M, 1, "09"},
      {5 * MS, 7, "00:00:00.005"},
      {0, 4, "00:00:00.000"},
      // Durations of a day and more stay unreduced.
      {24 * H, 4, "24:00:00.000"},
      {30 * H + 15 * M, 4, "30:15:00.000"},
      {125 * H, 2, "125:00"},
      {-1, 4, ""},
  };
  for (const Case& c : cases) {
    // Refilled each round, so the empty result for -1 must come from the call itself.
    s = "x";
    TicksToStr(c.precision, s, c.ticks);
    EXPECT_EQ(s, c.text) << c.ticks;
  }
  // Precision 0 writes nothing, unlike a negative time, which clears the string.
  s = "unchanged";
  TicksToStr(0, s, 5 * H);
  EXPECT_EQ(s, "unchanged");
  // 36,000,000 + 1,200,000 + 30,000 + 500 milliseconds are 10 hours, 20 minutes, 30 seconds and
  // 500 milliseconds.
  MillisecondsToStr(37'230'500, 4, s);
  EXPECT_EQ(s, "10:20:30.500");
  MillisecondsToStr(-1, 4, s);
  EXPECT_EQ(s, "");

  TimeStampToStr(Ts(2024, 12, 31, 23, 59, 59, 999), 4, s);
  EXPECT_EQ(s, "31.12.2024_23:59:59.999");
  // With date 0 the text is the time alone, without the joining underscore; 37,800,000 ms are ten
  // and a half hours.
  TimeStampToStr(TCvdTimeStamp{0, 37'800'000}, 2, s);
  EXPECT_EQ(s, "10:30");
}

TEST_F(DateTextTest, DisplayFormsFollowTheSettings) {
  // Day and month are both single digits and differ, so padding and field order are visible in
  // each expected text.
  const TCvdPackedDate date = EncodeDatePacked(2024, 3, 5);
  struct DateCase {
    int16_t format;
    const char* text;
  } dateCases[] = {
      {-1, "05.03.2024"}, {0, "05.03.2024"}, {1, "5.03.24"}, {2, "3/5/24"}, {3, "2024-03-05"},
  };
  std::string s;
  for (const DateCase& c : dateCases) {
    SetDateTimeFormats(c.format, 0);
    DateToDisplayStr(date, s);
    EXPECT_EQ(s, c.text) << c.format;
  }

  const int32_t morning = EncodeTimeChecked(7, 5, 9, 45);
  const int32_t evening = EncodeTimeChecked(19, 5, 9, 45);
  // Format 2 is the twelve-hour clock, where hours 0 and 12 both show as 12. Format -1 takes the
  // locale's patterns: the short one at precision 2 and the long one at 4, which has no
  // milliseconds by default.
  struct TimeCase {
    int16_t format;
    int precision;
    int32_t ms;
    const char* text;
  } timeCases[] = {
      {0, 1, morning, "07"},
      {0, 2, morning, "07:05"},
      {0, 3, morning, "07:05:09"},
      {0, 4, morning, "07:05:09.045"},
      {1, 2, morning, "7:05"},
      {1, 4, morning, "7:05:09,045"},
      {2, 1, evening, "7 pm"},
      {2, 2, morning, "7:05 am"},
      {2, 4, evening, "7:05:09.045 pm"},
      {2, 2, 0, "12:00 am"},
      {2, 2, EncodeTimeChecked(12, 30, 0, 0), "12:30 pm"},
      {3, 3, evening, "19:05:09"},
      {-1, 2, morning, "07:05"},
      {-1, 4, morning, "07:05:09"},
  };
  for (const TimeCase& c : timeCases) {
    SetDateTimeFormats(0, c.format);
    MillisecondsToDisplayStr(c.ms, c.precision, s);
    EXPECT_EQ(s, c.text) << c.format << "/" << c.precision;
  }

  // The date format also decides the joint between date and time: an underscore under format 0, a
  // blank under format 3.
  SetDateTimeFormats(0, 0);
  TimeStampToDisplayStr(Ts(2024, 3, 5, 7, 5), 2, s);
  EXPECT_EQ(s, "05.03.2024_07:05");
  SetDateTimeFormats(3, 0);
  TimeStampToDisplayStr(Ts(2024, 3, 5, 7, 5), 2, s);
  EXPECT_EQ(s, "2024-03-05 07:05");
  // A stamp without a date displays as empty, although TimeStampToStr writes its time.
  s = "x";
  TimeStampToDisplayStr(TCvdTimeStamp{0, 37'800'000}, 2, s);
  EXPECT_EQ(s, "");

  // Not a calendar date: empty rather than an exception.
  DateToDisplayStr(EncodeDatePacked(2023, 2, 29), s);
  EXPECT_EQ(s, "");
  DateToDisplayStr(0, s);
  EXPECT_EQ(s, "");
  // 86,400,000 ms is the first value past the end of a day; it throws, where an invalid date only
  // yields an empty text.
  EXPECT_THROW(MillisecondsToDisplayStr(86'400'000, 2, s), ECvdEngine);
}

TEST_F(DateTextTest, FormatStringsAndSettingsOutsideTheTable) {
  std::string s;
  // The separators are quoted in the format strings, which makes them literal text instead of
  // placeholders for the locale's separators.
  GetDateFormatString(s);
  EXPECT_EQ(s, "dd\".\"mm\".\"yyyy");
  GetTimeFormatString(4, s);
  EXPECT_EQ(s, "hh\":\"nn\":\"ss\".\"zzz");
  // Neither number has a format, so both getters must leave the string alone. Below, precision 5
  // has the same effect under a valid format.
  SetDateTimeFormats(4, 7);
  s = "keep";
  GetDateFormatString(s);
  GetTimeFormatString(2, s);
  EXPECT_EQ(s, "keep");
  SetDateTimeFormats(0, 0);
  GetTimeFormatString(5, s);
  EXPECT_EQ(s, "keep");
}

TEST_F(DateTextTest, LocaleSettingsAreReplaceable) {
  TCvdLocaleSettings us;
  us.ShortDateFormat = "dddd m/d/yyyy";
  us.LongTimeFormat = "h:mm:ss AM/PM";
  us.ShortTimeFormat = "h:mm a/p";
  us.DateSeparator = '-';
  us.TimeSeparator = '.';
  us.LongDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  SetLocaleSettings(&us);
  // -1 selects the locale's own patterns; under format 0 the replaced settings would not show in
  // the date.
  SetDateTimeFormats(-1, -1);

  std::string s;
  // "/" and ":" are the locale's separators; the long form is cut at 10.
  DateToDisplayStr(EncodeDatePacked(2024, 3, 5), s);
  // Uncut, the text would be "Tue 3-5-2024", twelve characters long.
  EXPECT_EQ(s, "Tue 3-5-20");
  // "mm" after an hour means minutes, not the month, so 15:04:05 gives "3.04.05 PM".
  MillisecondsToDisplayStr(EncodeTimeChecked(15, 4, 5, 0), 3, s);
  EXPECT_EQ(s, "3.04.05 PM");
  // Precision 1 uses the short pattern as it stands, minutes included, and hour 0 becomes 12.
  MillisecondsToDisplayStr(EncodeTimeChecked(0, 4, 5, 0), 1, s);
  EXPECT_EQ(s, "12.04 a");
  // The default names would give a German weekday; "Sat" is the last entry of the replaced
  // LongDayNames, which start with Sunday.
  DayOfWeekName(730486, s);
  EXPECT_EQ(s, "Sat");

  // Only the date pattern changes here, so the month name comes from the German defaults, with its
  // umlaut as a single Windows-1252 byte.
  TCvdLocaleSettings names;
  names.ShortDateFormat = "d. mmmm yy";
  SetLocaleSettings(&names);
  DateToDisplayStr(EncodeDatePacked(2024, 3, 5), s);
  EXPECT_EQ(s, "5. M\xE4rz 24");
}

TEST(DateParse, StrToDate) {
  // The separator decides the field order: dots mean day first, slashes month first, dashes year
  // first. One- and two-digit years turn at 30, so 29 is 2029, 30 is 1930 and "0" is 2000, while
  // "0000" is taken literally and refused. 1900 has no 29 February because it is divisible by 100
  // but not by 400.
  struct Case {
    const char* text;
    int result;
    TCvdPackedDate date;
  } cases[] = {
      {"", 0, 0},
      {"1.2.30", 0, EncodeDatePacked(1930, 2, 1)},
      {"1.2.29", 0, EncodeDatePacked(2029, 2, 1)},
      {"01.02.0099", 0, EncodeDatePacked(99, 2, 1)},  // three or more digits stay as written
      {"12/31/99", 0, EncodeDatePacked(1999, 12, 31)},
      {"2024-02-29", 0, EncodeDatePacked(2024, 2, 29)},
      {"2023-02-29", 1, 0},
      {"29.2.1900", 1, 0},
      {"29.2.2000", 0, EncodeDatePacked(2000, 2, 29)},
      {"31.4.2024", 1, 0},
      {"31.12.9999", 0, 5119903},
      {"1.1.10000", 1, 0},
      {"0.1.2024", 1, 0},
      {"1.13.2024", 1, 0},
      {"1.1.0", 0, EncodeDatePacked(2000, 1, 1)},
      {"1.1.0000", 1, 0},
      {"1.2", 1, 0},
      {"1.2.", 1, 0},
      {"1.2.2024x", 1, 0},
      {" 1.2.2024", 1, 0},
      {"1-2-2024", 1, 0},
      {"abc", 1, 0},
  };
  for (const Case& c : cases) {
    // Starts at a value no case expects, which shows that a refused text resets the date to 0.
    TCvdPackedDate date = 12345;
    EXPECT_EQ(StrToDate(c.text, date), c.result) << c.text;
    EXPECT_EQ(date, c.date) << c.text;
  }
}

TEST(DateParse, StrToTicksAndMilliseconds) {
  // "24:00" is accepted as the end of a day, but nothing beyond it. With AM or PM the hour must be
  // 1 to 12 with a single blank before the suffix, so "0:30 AM" and "13:00 PM" fail.
  struct Case {
    const char* text;
    int result;
    TCvdTicks ticks;
  } cases[] = {
      {"", 0, 0},
      {"12:00 AM", 0, 0},
      {"12:30 PM", 0, 12 * H + 30 * M},
      {"1:15:20 pm", 0, 13 * H + 15 * M + 20 * S},
      {"11:59:59.999 Am", 0, 11 * H + 59 * M + 59 * S + 999 * MS},
      {"13:00 PM", 1, 0},
      {"0:30 AM", 1, 0},
      {"10:00 XM", 1, 0},
      {"10:00  PM", 1, 0},
      {"24:00", 0, 24 * H},
      {"24:00:00.000", 0, 24 * H},
      {"24:01", 1, 0},
      {"24:00:00.001", 1, 0},
      {"10:15:30.250", 0, 10 * H + 15 * M + 30 * S + 250 * MS},
      {"10:15:30.5", 0, 10 * H + 15 * M + 30 * S + 5 * MS},  // digits are milliseconds
      {"10:15:30.1000", 1, 0},
      {"7", 0, 7 * H},
      {"23:60", 1, 0},
      {"23:59:60", 1, 0},
      {"99999", 1, 0},
      {"10:15x", 1, 0},
      {"x", 1, 0},
  };
  for (const Case& c : cases) {
    TCvdTicks ticks = -7;
    EXPECT_EQ(StrToTicks(c.text, ticks), c.result) << c.text;
    EXPECT_EQ(ticks, c.ticks) << c.text;
    int32_t ms = -7;
    EXPECT_EQ(StrToMilliseconds(c.text, ms), c.result) << c.text;
    // Both parsers must agree on each text, so the expected milliseconds are derived from the
    // ticks.
    EXPECT_EQ(ms, c.ticks / MS) << c.text;
  }
}

TEST(DateParse, StrToTimeStamp) {
  // A time alone lands on 1 January of year 1. A bad date clears the whole stamp, whereas a bad
  // time after a good date keeps the date with time 0, so callers must check the result and not
  // just the stamp.
  struct Case {
    const char* text;
    int result;
    TCvdTimeStamp ts;
  } cases[] = {
      {"31.12.2024_23:59:59.999", 0, Ts(2024, 12, 31, 23, 59, 59, 999)},
      {"31.12.2024 23:59", 0, Ts(2024, 12, 31, 23, 59)},
      {"31.12.2024", 0, Ts(2024, 12, 31)},
      {"2024-12-31_7:05 pm", 0, Ts(2024, 12, 31, 19, 5)},
      {"10:30", 0, Ts(1, 1, 1, 10, 30)},
      {"", 0, {}},
      {"_10:30", 1, {}},
      {" 10:30", 1, {}},
      {"31.12.2024_", 0, Ts(2024, 12, 31)},
      {"31.12.2024_25:00", 1, {EncodeDatePacked(2024, 12, 31), 0}},
      {"32.12.2024_10:00", 1, {}},
      // 24:00 ends a duration but is no time of day.
      {"13.2.2016_24", 1, {EncodeDatePacked(2016, 2, 13), 0}},
      {"24:", 1, {EncodeDatePacked(1, 1, 1), 0}},
  };
  for (const Case& c : cases) {
    TCvdTimeStamp ts{99, 99};
    EXPECT_EQ(StrToTimeStamp(c.text, ts), c.result) << c.text;
    EXPECT_EQ(ts, c.ts) << c.text;
  }
}

TEST(DateParse, FixedFormsReadBackWhatTheyWrite) {
  std::string s;
  for (TCvdDayNumber n = 367; n <= DateToDayNumber(5119903); n += 997) {
    // The multiplier spreads the times over the day, and LL keeps the product from overflowing 32
    // bits at later dates. The first stamp gets 367 * 7919 = 2,906,273 ms, which is 00:48:26.273.
    TCvdTimeStamp ts{DayNumberToDate(n), static_cast<int32_t>(n * 7919LL % kMillisecondsPerDay)};
    TimeStampToStr(ts, 4, s);
    TCvdTimeStamp back;
    // ASSERT ends the test at the first mismatch instead of repeating the failure for the
    // remaining dates.
    ASSERT_EQ(StrToTimeStamp(s, back), 0) << s;
    ASSERT_EQ(back, ts) << s;
  }
}

TEST(DateParse, StrToMinutes) {
  // A text needs a colon or an am/pm suffix, so a bare "10" is refused. "10.30 PM" is 22 * 60 + 30
  // = 1350 minutes, while 12 am is 0 and 12 PM is 720.
  struct Case {
    const char* text;
    int result;
    int32_t minutes;
  } cases[] = {
      {"", 0, 0},
      {"10:30", 0, 630},
      {"24:00", 0, 1440},
      {"24:01", 1, 0},
      {"23:60", 1, 0},
      {"10:30 PM", 1, 0},  // after a colon the text ends with the minutes
      {"10.30 PM", 0, 1350},
      {"10.30pm", 0, 1350},
      {"12 am", 0, 0},
      {"12 PM", 0, 720},
      {"10", 1, 0},
      {"10 PMx", 1, 0},
  };
  for (const Case& c : cases) {
    int32_t minutes = -1;
    EXPECT_EQ(StrToMinutes(c.text, minutes), c.result) << c.text;
    EXPECT_EQ(minutes, c.minutes) << c.text;
  }
}

TEST_F(DateTextTest, TextToTimeStampTriesTheLocaleFirst) {
  struct Case {
    const char16_t* text;
    int result;
    TCvdTimeStamp ts;
  } cases[] = {
      {u"", 0, {}},
      {u"5.3.2024 7:05", 0, Ts(2024, 3, 5, 7, 5)},
      {u"5.3.2024 7:05:09.045", 0, Ts(2024, 3, 5, 7, 5, 9, 45)},
      {u"05.03.2024", 0, Ts(2024, 3, 5)},
      // A time alone is on the platform's day 0.
      {u"10:30", 0, Ts(1899, 12, 30, 10, 30)},
      // Not the locale's form: the fixed form reads it.
      {u"2024-03-05_10:30", 0, Ts(2024, 3, 5, 10, 30)},
      {u"31.2.2024", 1, {}},
      {u"gestern", 1, {}},
  };
  for (const Case& c : cases) {
    // Preset to a stamp no case expects, so both the empty and the refused texts must be seen to
    // clear it.
    TCvdTimeStamp ts{99, 99};
    EXPECT_EQ(TextToTimeStamp(c.text, ts), c.result);
    EXPECT_EQ(ts, c.ts);
  }

  TCvdLocaleSettings us;
  us.ShortDateFormat = "m/d/yyyy";
  us.DateSeparator = '/';
  SetLocaleSettings(&us);
  TCvdTimeStamp ts;
  // Month first makes this 5 March, and PM turns 7 into 19 although the long time pattern is still
  // the default 24-hour one.
  EXPECT_EQ(TextToTimeStamp(u"3/5/2024 7:05 PM", ts), 0);
  EXPECT_EQ(ts, Ts(2024, 3, 5, 19, 5));
}

}  // namespace
}  // namespace cvd

// Numbers, dates and times as a user reads and types them: German by
// default, other settings when installed, whatever the C locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>

#include "engine/foundation/time/locale_numbers.h"
#include "engine/foundation/time/locale_settings.h"

namespace cvd {
namespace {

TEST(LocaleNumbers, GermanTextsReadAndWritten) {
  struct TCase {
    const char* text;
    bool ok;
    double value;
  };
  // A point is a thousand mark when exactly three digits follow it and the part before can be a
  // group: "1.234" is 1234, but "3.5" and "0.125" are decimal fractions. Groups of the wrong
  // length, as in "1.23,4", make the text invalid.
  const TCase cases[] = {
      {"3,5", true, 3.5},         {"1.234,50", true, 1234.5},   {"-0,25", true, -0.25},
      {" 12 ", true, 12},         {"1.234", true, 1234},        {"1.234.567", true, 1234567},
      {"3.5", true, 3.5},         {"0.125", true, 0.125},       {",5", true, 0.5},
      {"1e3", true, 1000},        {"12x", false, 0},            {"1,2,3", false, 0},
      {"12.34,5", false, 0},      {"1.2.3", false, 0},          {"", false, 0},
      {"-", false, 0},            {"1,5e", false, 0},           {"1.23,4", false, 0},
  };
  for (const TCase& c : cases) {
    // The odd start value shows that a text that is refused leaves the output alone.
    double value = -99;
    EXPECT_EQ(LocaleTextToFloat(c.text, value), c.ok) << c.text;
    EXPECT_DOUBLE_EQ(value, c.ok ? c.value : -99) << c.text;
  }
  EXPECT_EQ(LocaleFloatText(3.5), "3,5");
  // Grouping is off unless the third argument asks for it; the second argument fixes the number of
  // decimals and rounds to it, so .126 is written as ,13.
  EXPECT_EQ(LocaleFloatText(1234.5, 2), "1234,50");
  EXPECT_EQ(LocaleFloatText(-1234567.126, 2, true), "-1.234.567,13");
  EXPECT_EQ(LocaleFloatText(0.1), "0,1");
  EXPECT_EQ(LocaleFloatText(12, 0), "12");

  int64_t whole = 0;
  EXPECT_TRUE(LocaleTextToInt("1.234", whole));
  EXPECT_EQ(whole, 1234);
  // A fraction of zeros still counts as whole, while "3,5" is refused and not rounded. Twenty
  // digits exceed the 64-bit range and are refused too.
  EXPECT_TRUE(LocaleTextToInt("-7,00", whole));
  EXPECT_EQ(whole, -7);
  EXPECT_FALSE(LocaleTextToInt("3,5", whole));
  EXPECT_FALSE(LocaleTextToInt("99999999999999999999", whole));
}

TEST(LocaleNumbers, TheCLocaleChangesNothing) {
  const char* saved = std::setlocale(LC_ALL, nullptr);
  // The text that setlocale returns can be overwritten by the next call, so it is copied before
  // the locale changes.
  std::string keep = saved != nullptr ? saved : "C";
  // A locale whose decimal point is ',' where the system has one; "C" else.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) std::setlocale(LC_ALL, "C");
  double value = 0;
  EXPECT_TRUE(LocaleTextToFloat("2,75", value));
  EXPECT_DOUBLE_EQ(value, 2.75);
  EXPECT_EQ(LocaleFloatText(2.75), "2,75");
  // The C locale belongs to the whole process, so the old one has to come back for later tests.
  std::setlocale(LC_ALL, keep.c_str());
}

TEST(LocaleNumbers, OtherSettingsAreFollowed) {
  TCvdLocaleSettings english;
  english.DecimalSeparator = '.';
  english.ThousandSeparator = ',';
  english.ShortDateFormat = "mm/dd/yyyy";
  english.DateSeparator = '/';
  // The roles of point and comma are now swapped, and the month comes first in a date. Reading and
  // writing must both follow.
  SetLocaleSettings(&english);
  double value = 0;
  EXPECT_TRUE(LocaleTextToFloat("1,234.5", value));
  EXPECT_DOUBLE_EQ(value, 1234.5);
  EXPECT_EQ(LocaleFloatText(1234.5, 1, true), "1,234.5");
  TCvdTimeStamp ts;
  ASSERT_TRUE(LocaleTextToTimeStamp("12/24/2025", ts));
  EXPECT_EQ(LocaleDateText(ts), "12/24/2025");
  // A null pointer brings back the German defaults, on which the next test relies.
  SetLocaleSettings(nullptr);
}

TEST(LocaleNumbers, DatesAndTimes) {
  struct TCase {
    const char* text;
    bool ok;
    int year, month, day, ms;
  };
  // One trailing point is accepted, two are not, and the ISO form is read alongside the German
  // one. 14:30 is 14 * 3'600'000 + 30 * 60'000 = 52'200'000 ms.
  const TCase cases[] = {
      {"24.12.2025", true, 2025, 12, 24, 0},
      {"01.03.2024", true, 2024, 3, 1, 0},
      {"1.3.2024", true, 2024, 3, 1, 0},
      {"24.12.2025.", true, 2025, 12, 24, 0},
      {"24.12.2025..", false, 0, 0, 0, 0},
      {"2025-12-24", true, 2025, 12, 24, 0},
      {"24.12.2025 14:30", true, 2025, 12, 24, 52200000},
      {"29.02.2024", true, 2024, 2, 29, 0},
      {"31.02.2024", false, 0, 0, 0, 0},
      {"2024-02-31", false, 0, 0, 0, 0},
      {"24.12.2025 25:00", false, 0, 0, 0, 0},
      {"Heiligabend", false, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    TCvdTimeStamp ts;
    EXPECT_EQ(LocaleTextToTimeStamp(c.text, ts), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(ts.Date, EncodeDatePacked(c.year, c.month, c.day)) << c.text;
    EXPECT_EQ(ts.Time, c.ms) << c.text;
  }
  const TCvdTimeStamp evening{EncodeDatePacked(2025, 12, 24), 52200000};
  EXPECT_EQ(LocaleDateText(evening), "24.12.2025");
  EXPECT_EQ(LocaleDateTimeText(evening, true), "24.12.2025 14:30:00");
  // At midnight the time is left out even though seconds are asked for.
  EXPECT_EQ(LocaleDateTimeText({evening.Date, 0}, true), "24.12.2025");
  EXPECT_EQ(LocaleTimeText(52200000), "14:30:00");

  int32_t ms = 0;
  EXPECT_TRUE(LocaleTextToTime("14:30", ms));
  EXPECT_EQ(ms, 52200000);
  // 24:00 is refused, not read as midnight of the next day.
  EXPECT_FALSE(LocaleTextToTime("24:00", ms));
  EXPECT_FALSE(LocaleTextToTime("14:3x", ms));
}

}  // namespace
}  // namespace cvd

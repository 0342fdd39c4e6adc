/*
 * Checks, by one table, how a UTF-16 literal is read as an integer, real, date, time or date with
 * time. A result of 1 fills the integer and 0 the floating value; a plain date answers 1 and fills
 * both, and a negative result leaves both outputs alone.
 */
#include "engine/foundation/time/number_literal.h"

#include <gtest/gtest.h>

namespace cvd {
namespace {

// 1.1.2000 is day 730486; 2000 is a leap year.
constexpr double kFeb1st2001 = 730486 + 366 + 31;
// A time without a date is placed on this day, so 12:30 reads as 367.5208.
constexpr double kJan1stYear1 = 367;
constexpr double kHalfPastTwelve = (12 * 60 + 30) / 1440.0;

TEST(NumberLiteral, ReadsEachLiteralForm) {
  struct Case {
    std::u16string_view text;
    int16_t result;
    double floatValue;
    int64_t intValue;
  };
  const double untouched = -7.0;
  const int64_t untouchedInt = -7;
  const Case cases[] = {
      {u"12", 1, untouched, 12},
      {u"-9223372036854775808", 1, untouched, INT64_MIN},
      {u"12.5", 0, 12.5, untouchedInt},
      {u"1e3", 0, 1000.0, untouchedInt},
      {u"99999999999999999999", 0, 1e20, untouchedInt},  // too wide for 64 bits
      {u"1.2.2001", 1, kFeb1st2001, 730883},
      {u"12:30", 0, kJan1stYear1 + kHalfPastTwelve, untouchedInt},
      {u"1.2.2001_12:30", 0, kFeb1st2001 + kHalfPastTwelve, untouchedInt},
      {u"1.2.3.4", -41, untouched, untouchedInt},
      {u"abc", -46, untouched, untouchedInt},
      {u"", -46, untouched, untouchedInt},
      {u" 1", -46, untouched, untouchedInt},
      {u"inf", -46, untouched, untouchedInt},
      {u"nan", -46, untouched, untouchedInt},
      {u"1\u00e9", -46, untouched, untouchedInt},
      {u"31.2.2001", -158, untouched, untouchedInt},
      {u"25:99", -158, untouched, untouchedInt},
      {u"_", -158, untouched, untouchedInt},
  };
  for (const Case& c : cases) {
    // Both outputs start at -7, so a row can also prove that a value was not written.
    double f = untouched;
    int64_t i = untouchedInt;
    std::string label(c.text.begin(), c.text.end());
    EXPECT_EQ(ReadNumberOrDate(c.text, f, i), c.result) << label;
    // Dates with a time are sums of binary fractions, hence the tolerance; 1e-9 days are under 0.1
    // ms.
    EXPECT_NEAR(f, c.floatValue, 1e-9) << label;
    EXPECT_EQ(i, c.intValue) << label;
  }
}

}  // namespace
}  // namespace cvd

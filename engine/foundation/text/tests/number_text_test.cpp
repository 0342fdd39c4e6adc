/*
 * Checks turning numbers into text, rounding them and reading them back. The writers differ in how
 * they limit decimals and total length, and the readers in how they refuse bad input: some throw
 * EhvConvertError, others answer -1 and leave the target variable alone. The last tests cover
 * small scanners that move a 1-based position through a text.
 */
#include "engine/foundation/text/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace cvd {
namespace {

TEST(NumberText, FloatToStr15) {
  struct Case {
    double x;
    const char* text;
  };
  const Case cases[] = {
      {0.1, "0.1"},
      {2.0, "2"},
      {-2.5, "-2.5"},
      {0.0, "0"},
      {-0.0, "0"},
      {1.0 / 3.0, "0.333333333333333"},  // 15 decimals: 17 characters
      {-1.0 / 3.0, "-0.333333333333333"},
      {123456.789, "123456.789"},
      {98765.4321012345678, "98765.43210123456"},  // cut after 17 characters
      {1234567890123456.0, "1234567890123456"},    // 16 integer digits stay whole
      {1e16, "10000000000000000"},
      {1e17, "100000000000000000"},  // never cut to "1"
      {-1e17, "-100000000000000000"},
      {123456789012345678.0, "123456789012346000"},
      {9999999999999999.5, "10000000000000000"},
      {1e-20, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToStr15(c.x), c.text) << c.x;
  // With -1 the text takes just the decimals it needs; a count of 0 or more fixes them, so 2.0
  // becomes "2.00".
  EXPECT_EQ(FloatToStrDec(-1, 0.1), "0.1");
  EXPECT_EQ(FloatToStrDec(-1, 2.0), "2");
  EXPECT_EQ(FloatToStrDec(2, 2.0), "2.00");
  EXPECT_EQ(FloatToStrDec(0, 2.5), "2");  // correctly rounded: ties to even
  // A value that rounds to zero loses its minus sign.
  EXPECT_EQ(FloatToStrDec(2, -0.001), "0.00");
  EXPECT_EQ(FloatToStrDec(1, 0.05), "0.1");  // 0.05 is a little above in binary
}

TEST(NumberText, ShortStrAndPChar) {
  EXPECT_EQ(FloatToShortStr(2.0), "2");
  EXPECT_EQ(FloatToShortStr(1e20), "100000000000000000000");
  EXPECT_EQ(FloatToShortStr(2.345), "2.345");
  EXPECT_EQ(FloatToShortStr(-1234.5678), "-1234.5678");
  EXPECT_EQ(FloatToShortStr(0.123456789012345678), "0.123456789012346");
  EXPECT_EQ(FloatToShortStr(1.0 / 3.0 * 1000), "333.333333333333");

  char buffer[32];
  // The second argument limits the characters before the terminator. Here 15 decimals end the text
  // first; with 4 the text "-0.5" fills the limit exactly.
  FloatToPChar(buffer, 31, 0.5);
  EXPECT_STREQ(buffer, "0.500000000000000");
  FloatToPChar(buffer, 4, -0.5);
  EXPECT_STREQ(buffer, "-0.5");
  // Integer digits are never cut.
  FloatToPChar(buffer, 7, 2147483647.5);
  EXPECT_STREQ(buffer, "2.1E+09");
  FloatToPChar(buffer, 10, 2147483647.5);
  EXPECT_STREQ(buffer, "2147483647");
  FloatToPChar(buffer, 8, -123456789.0);
  EXPECT_STREQ(buffer, "-1.2E+08");
  EXPECT_THROW(FloatToPChar(buffer, 4, 2147483647.5), EhvConvertError);
}

TEST(NumberText, FormatNumber) {
  EXPECT_EQ(FormatNumber(0, 2, '.', -1234567.891, ' ', ','), "-1.234.567,89");
  // The formatted number has 13 characters, so width 15 puts two fills in front of the sign.
  EXPECT_EQ(FormatNumber(15, 2, '.', -1234567.891, '*', ','), "**-1.234.567,89");
  EXPECT_EQ(FormatNumber(0, 0, '.', 123.4, ' ', ','), "123");
  EXPECT_EQ(FormatNumber(0, 0, '.', -123456, ' ', ','), "-123.456");
  EXPECT_EQ(FormatNumber(0, 0, '\'', 1234, ' ', ','), "1'234");
  // A zero character as thousands separator turns grouping off.
  EXPECT_EQ(FormatNumber(0, 3, '\0', 1234.5, ' ', ','), "1234,500");
  EXPECT_EQ(FormatNumber(0, 20, '\0', 1.5, ' ', '.'), "1.50000000000");  // 11 decimals at most
  // The requested width of 200 is held to 80.
  EXPECT_EQ(FormatNumber(200, 0, '\0', 7, '0', '.').size(), 80u);
}

TEST(NumberText, Rounding) {
  struct Case {
    double x;
    int n;
    double rounded;
  };
  // Halves go away from zero. 1.005 is stored slightly below its decimal value, so rounding the
  // exact binary value would give 1.00, yet 1.01 is expected.
  const Case cases[] = {
      {2.345, 2, 2.35}, {2.344, 2, 2.34}, {-2.345, 2, -2.35}, {1.005, 2, 1.01},
      {2.5, 0, 3.0},    {2.4, 0, 2.0},    {7.0, 2, 7.0},      {0.125, 5, 0.125},
  };
  for (const Case& c : cases) {
    double x = c.x;
    RoundDecimals(x, c.n);
    EXPECT_EQ(x, c.rounded) << c.x << " to " << c.n;
  }

  // Unlike RoundDecimals, ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  EXPECT_EQ(RoundToInt(2.5), 2);
  EXPECT_EQ(RoundToInt(3.5), 4);
  EXPECT_EQ(RoundToInt(-2.5), -2);
  EXPECT_EQ(RoundToInt(-2.6), -3);
  EXPECT_EQ(RoundToInt(1e12), 2147483647);
  // The lower limit mirrors the upper one, so it is -2147483647 and not the smallest int.
  EXPECT_EQ(RoundToInt(-1e12), -2147483647);
  EXPECT_EQ(RoundToInt(-2147483647.0), -2147483647);
  EXPECT_EQ(RoundToInt(std::numeric_limits<double>::quiet_NaN()), 0);

  EXPECT_EQ(ProgressInterval(50), 1);
  // A hundredth of the total without its fraction, 1234 to 12, but at least 1.
  EXPECT_EQ(ProgressInterval(1234), 12);
  EXPECT_EQ(ProgressInterval(0), 1);
}

TEST(NumberText, SmallTexts) {
  EXPECT_EQ(IntToStrWidth(-5, 4), "-5  ");
  EXPECT_EQ(IntToStrWidth(12345, 2), "12345");
  // Padding stops well before the requested 50.
  EXPECT_EQ(IntToStrWidth(1, 50), "1         ");
  EXPECT_EQ(DigitWords(123), "eins*zwei*drei");
  EXPECT_EQ(DigitWords(-405), "vier*null*f\xFCnf");
  EXPECT_EQ(DigitWords(0), "null");
  // The smallest int64 has no positive counterpart in its type, so negating it there would
  // overflow.
  EXPECT_EQ(DigitWords(std::numeric_limits<int64_t>::min()).substr(0, 9), "neun*zwei");
  EXPECT_EQ(HexToInt("ff"), 255);
  EXPECT_EQ(HexToInt("7fffffff"), 2147483647);
  // Eight digits fill all 32 bits, and the top bit makes the result negative.
  EXPECT_EQ(HexToInt("ffffffff"), -1);
  EXPECT_EQ(HexToInt(""), 0);
  EXPECT_THROW(HexToInt("FF"), EhvConvertError);
}

TEST(NumberText, Readers) {
  EXPECT_EQ(StrToFloatDot("1.5"), 1.5);
  EXPECT_EQ(StrToFloatDot(" -2.5e3 "), -2500.0);
  EXPECT_EQ(StrToFloatDot("+.5"), 0.5);
  EXPECT_EQ(StrToFloatDot("7."), 7.0);
  // Too small a number reads as 0, while too large a one, such as 1e400 below, throws.
  EXPECT_EQ(StrToFloatDot("1e-400"), 0.0);
  EXPECT_EQ(StrToFloatDot("0.000001E-399"), 0.0);
  // The last text has an exponent that fits a double by itself; together with its 20 digits the
  // value is about 1.2e319 and overflows.
  for (const char* bad : {"", "1,5", "abc", "1e", "1.5x", "inf", "nan", "--1", "1e400", "0x10",
                          "12345678901234567890e300"}) {
    EXPECT_THROW(StrToFloatDot(bad), EhvConvertError) << bad;
  }
  // The loop above already requires "1,5" to throw, so this step is about the message.
  try {
    StrToFloatDot("1,5");
  } catch (const EhvConvertError& e) {
    EXPECT_STREQ(e.what(), "1,5 is not a valid floating point number");
  }

  int64_t i = 7;
  EXPECT_EQ(TryStrToInt64(u"-9223372036854775808", i), 0);
  EXPECT_EQ(i, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(TryStrToInt64(u" +42 ", i), 0);
  EXPECT_EQ(i, 42);
  for (const char16_t* bad :
       {u"", u"9223372036854775808", u"1.0", u"1 000", u"+-1", u"-", u"\u0661"}) {
    // Set again before each call, so that the 7 checked below shows that this failed call wrote
    // nothing.
    i = 7;
    EXPECT_EQ(TryStrToInt64(bad, i), -1);
    EXPECT_EQ(i, 7);
  }
  double d = 0;
  EXPECT_EQ(TryStrToFloat(u"3.25", d), 0);
  EXPECT_EQ(d, 3.25);
  EXPECT_EQ(TryStrToFloat(u"3,25", d), -1);
  EXPECT_EQ(d, 3.25);
}

TEST(ShortScan, ScanShortNumberStopsGrowingAt6500) {
  struct Case {
    std::string_view text;
    size_t start;
    uint16_t value;
    size_t end;
  };
  // A digit is added while the value is below 6500, so the largest result is 6499 * 10 + 9 =
  // 64999, which fits 16 bits. "65535" stops growing at 6553, but the position still passes the
  // remaining digits and ends at 6.
  const Case cases[] = {
      {"64999", 1, 64999, 6}, {"65535", 1, 6553, 6}, {"6500123", 1, 6500, 8},
      {"12ab", 1, 12, 3},     {"ab12", 3, 12, 5},    {"x", 1, 0, 1},
      {"", 1, 0, 1},          {"007", 1, 7, 4},      {"99999999999999999999", 1, 9999, 21},
  };
  for (const Case& c : cases) {
    size_t position = c.start;
    EXPECT_EQ(ScanShortNumber(c.text, position), c.value) << c.text;
    EXPECT_EQ(position, c.end) << c.text;
  }
}

TEST(ShortScan, SkipBlanksShortSkipsSpacesAndTabsOnly) {
  size_t position = 1;
  SkipBlanksShort(" \t x", position);
  EXPECT_EQ(position, 4u);
  position = 2;
  SkipBlanksShort("a\n b", position);
  EXPECT_EQ(position, 2u);  // a line break is no blank
  position = 1;
  SkipBlanksShort("   ", position);
  EXPECT_EQ(position, 4u);  // one past the end, never beyond
  // A position already beyond the end is left where it is, not pulled back.
  position = 9;
  SkipBlanksShort("ab", position);
  EXPECT_EQ(position, 9u);
}

}  // namespace

}  // namespace cvd

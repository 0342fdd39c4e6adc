// The labels' logic without a window: formula values as text, the number a
// formula label shares between lines and decimals, heights from line counts.
#include <gtest/gtest.h>

#include <limits>

#include "app/forms/controls/label_text.h"

namespace cvd::controls {
namespace {

// The decimal count bears on floating-point values alone: 2.675 at one decimal gives "2.7", while
// the integer 42, the string "3.14159" and a boolean come out unchanged at two. Null and a default
// variant both give an empty text.
TEST(FormulaLabelText, ValuesAsText) {
  struct TCase {
    const char* name;
    db::TVariant value;
    int decNum;
    const char* text;
  };
  const TCase cases[] = {
      {"null", db::TVariant::Null(), 2, ""},
      {"no value", db::TVariant(), 2, ""},
      {"two decimals", db::TVariant(3.14159), 2, "3.14"},
      {"shown over lines: no decimals", db::TVariant(3.14159), 0, "3"},
      {"rounded up", db::TVariant(2.675), 1, "2.7"},
      {"decimals added", db::TVariant(2.5), 3, "2.500"},
      {"negative", db::TVariant(-0.5), 2, "-0.50"},
      {"large", db::TVariant(123456789.126), 2, "123456789.13"},
      {"integer as its text", db::TVariant(int32_t{42}), 2, "42"},
      {"text as it is", db::TVariant("3.14159"), 2, "3.14159"},
      {"boolean", db::TVariant(true), 2, "True"},
  };
  // The row's name is printed with a mismatch, since the two texts alone would not tell which case
  // failed.
  for (const TCase& c : cases) EXPECT_EQ(FormatValue(c.value, c.decNum), c.text) << c.name;
}

// Infinity has no digits to cut, so the check leaves its spelling open and asks just for a
// non-empty text without blanks.
TEST(FormulaLabelText, NumberThatReadsAsNoNumberStaysItsText) {
  std::string text = FormatValue(db::TVariant(std::numeric_limits<double>::infinity()), 2);
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_FALSE(text.empty());
}

TEST(FormulaNumber, LinesAndDecimalsShareOneByte) {
  TFormulaNumber n;
  EXPECT_EQ(n.DisplayKind(), kDisplayLines);
  EXPECT_EQ(n.LineCount(), 1);
  EXPECT_EQ(n.DecNum(), 0);
  EXPECT_FALSE(n.WordWrap());

  // Each setter also switches the display kind, so the number's former meaning falls back to its
  // default: after SetDecNum(2) the stored 2 no longer counts lines and LineCount gives 1.
  n.SetDecNum(2);
  EXPECT_EQ(n.DisplayKind(), kDisplayDecimals);
  EXPECT_EQ(n.DecNum(), 2);
  EXPECT_EQ(n.LineCount(), 1);
  EXPECT_EQ(n.Number(), 2);
  EXPECT_FALSE(n.WordWrap());

  n.SetLineCount(3);
  EXPECT_EQ(n.DisplayKind(), kDisplayLines);
  EXPECT_EQ(n.LineCount(), 3);
  EXPECT_EQ(n.DecNum(), 0);
  EXPECT_TRUE(n.WordWrap());

  // A stored kind other than 1 or 6 still counts decimals.
  n.Assign(4, 5);
  EXPECT_EQ(n.DecNum(), 5);
  EXPECT_EQ(n.LineCount(), 1);
}

TEST(LabelHeights, LinesTimesTextHeightPlusFrame) {
  // Two lines of 13 plus 8 for a plain label's frame make 34; a formula label adds 6 and gives 32.
  // With the last argument true nothing is added, hence 26.
  EXPECT_EQ(LabelHeight(2, 13, TLabelKind::Plain, false), 34);
  EXPECT_EQ(LabelHeight(2, 13, TLabelKind::Formula, false), 32);
  EXPECT_EQ(LabelHeight(1, 16, TLabelKind::Plain, false), 24);
  EXPECT_EQ(LabelHeight(2, 13, TLabelKind::Plain, true), 26);
  // Zero lines yield no height at all, which lets the caller keep the present one.
  EXPECT_EQ(LabelHeight(0, 13, TLabelKind::Formula, false), std::nullopt);
}

}  // namespace
}  // namespace cvd::controls

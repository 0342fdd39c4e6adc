/*
 * Pins the limits of two scanners that move a 1-based position through a text: when a number stops
 * growing although its digits are still consumed, and which characters count as blanks.
 */
#include "engine/foundation/text/short_scan.h"

#include <gtest/gtest.h>

namespace cvd {
namespace {

TEST(ShortScan, ScanShortNumberStopsGrowingAt6500) {
  struct Case {
    std::string_view text;
    size_t start;
    uint16_t value;
    size_t end;
  };
  // A digit is added while the value is below 6500, so 64999 is the largest result and fits 16
  // bits; 65535 stops at 6553 but its last digit is still passed over.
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
  position = 9;
  SkipBlanksShort("ab", position);
  EXPECT_EQ(position, 9u);
}

}  // namespace
}  // namespace cvd

/*
 * Checks random lower-case strings: repeatable from a seeded generator, within the length range
 * with both ends reached, and different from call to call without one.
 */
#include "engine/foundation/files/random_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace cvd {
namespace {

TEST(RandomText, LettersAndLengthsFromASeededGenerator) {
  std::mt19937 a(42), b(42);
  std::set<size_t> lengths;
  for (int n = 0; n < 200; ++n) {
    const std::u16string s = RandomLowerCaseString(3, 6, a);
    EXPECT_EQ(s, RandomLowerCaseString(3, 6, b));  // reproducible from the seed
    lengths.insert(s.size());
    EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](char16_t c) { return c >= u'a' && c <= u'z'; }));
  }
  EXPECT_EQ(lengths, (std::set<size_t>{3, 4, 5, 6}));

  const std::string t = RandomLowerCaseText(1000, a);
  EXPECT_EQ(t.size(), 1000u);
  EXPECT_EQ(std::set<char>(t.begin(), t.end()).size(), 26u);
  // Odd lengths do not fail: a negative one gives an empty text, and a maximum below the minimum
  // gives the minimum.
  EXPECT_EQ(RandomLowerCaseText(-1), "");
  EXPECT_EQ(RandomLowerCaseString(5, 2).size(), 5u);
  EXPECT_NE(RandomLowerCaseText(32), RandomLowerCaseText(32));
}

}  // namespace
}  // namespace cvd

// The string-position routines from compiled text, the edge cases of each
// kernel, and Pos and Scan against a brute-force search over random texts
// of a small alphabet (so that overlaps are common).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/routines/position_routines.h"
#include "engine/language/routines/tests/routine_fixture.h"

namespace cvd::test {
namespace {

class PositionRoutines : public RoutineTest {};

TEST_F(PositionRoutines, PositionsAndCountsFromCompiledText) {
  const std::pair<const char16_t*, int64_t> cases[] = {
      {u"Pos('b', 'abc')", 2},
      {u"Pos('abc', 'abc')", 1},
      {u"Pos('B', 'abc')", 0},  // exact case
      {u"Pos('', 'abc')", 0},
      {u"Pos('abcd', 'abc')", 0},
      {u"Pos('ä€', 'xä€ä€')", 2},
      {u"Scan('aa', 'aaa')", 2},  // overlapping occurrences count
      {u"Scan('a', 'banana')", 3},
      {u"Scan('ana', 'banana')", 2},
      {u"Scan('', 'abc')", 0},
      {u"Scan('x', '')", 0},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(IntegerOf(text), expected) << ::testing::PrintToString(std::u16string(text));
    EXPECT_EQ(value.ValueType(), mtInteger);
  }
}

TEST_F(PositionRoutines, SubPathAndTrimsFromCompiledText) {
  ExpectTexts({
      // The prefix of the part's length goes wherever the part was found.
      {u"SubPath('xyzabc', 'abc')", u"abc"},
      {u"SubPath('/data/x.dat', '/data/')", u"x.dat"},
      {u"SubPath('xyzabc', 'q')", u"xyzabc"},
      {u"SubPath('abc', '')", u"abc"},
      {u"SubPath('abc', 'abc')", u""},
      {u"LTrim('  a b  ')", u"a b  "},
      {u"RTrim('  a b  ')", u"  a b"},
      {u"LTrim('00120', '0')", u"120"},
      {u"RTrim('12.500', '0xyz')", u"12.5"},  // only the first fill character
      {u"LTrim('xxx', 'x')", u""},
      {u"RTrim('', '')", u""},
      {u"LTrim(' x', '')", u"x"},  // an empty fill text trims blanks
  });
}

TEST_F(PositionRoutines, MissingArgumentsAreErrors) {
  EXPECT_EQ(Run(u"Pos('a')"), kErrTooFewArguments);
  EXPECT_EQ(Run(u"SubPath('a')"), kErrTooFewArguments);
  // The type probe answers the result types.
  EXPECT_EQ(Run(u"Scan('a', 'aa')", 0), 0);
  EXPECT_EQ(value.ValueType(), mtInteger);
  EXPECT_EQ(Run(u"RTrim('a ')", 0), 0);
  EXPECT_EQ(value.ValueType(), mtString);
}

// Brute force: the text compared with the part at every position.
int64_t PositionBruteCount(std::u16string_view part, std::u16string_view text, int64_t& first) {
  int64_t count = 0;
  first = 0;
  for (size_t i = 0; !part.empty() && i + part.size() <= text.size(); ++i) {
    bool same = true;
    for (size_t k = 0; k < part.size(); ++k) same = same && text[i + k] == part[k];
    if (!same) continue;
    if (count++ == 0) first = static_cast<int64_t>(i) + 1;
  }
  return count;
}

TEST(PositionKernels, PosAndScanAgreeWithABruteForceSearch) {
  std::mt19937 random(45);
  auto randomText = [&](int maxLength) {
    std::u16string s(std::uniform_int_distribution<int>(0, maxLength)(random), u'a');
    for (char16_t& c : s) c = static_cast<char16_t>(u'a' + random() % 2);
    return s;
  };
  for (int round = 0; round < 2000; ++round) {
    const std::u16string text = randomText(24), part = randomText(4);
    int64_t first = 0;
    const int64_t count = PositionBruteCount(part, text, first);
    ASSERT_EQ(RoutineScan(part, text), count) << round;
    ASSERT_EQ(RoutinePos(part, text), first) << round;
    ASSERT_EQ(RoutineSubPath(text, part), count > 0 ? text.substr(part.size()) : text);
  }
}

}  // namespace
}  // namespace cvd::test

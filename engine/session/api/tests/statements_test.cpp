// The engine language through the handle API: its built-in words by group,
// checked against the word table itself.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/values/word_table.h"
#include "engine/session/api/cvd_eng.h"

namespace cvd::apitest {
namespace {

TEST(ApiBuiltinWords, EveryWordIsListedOnceUnderItsGroup) {
  int total = 0;
  // A multiset keeps duplicates, so a word listed under two groups makes the two sides differ. A
  // set would hide it.
  std::multiset<std::string> listed;
  // Tries every value a group byte can take, so no word can sit in a group that was not asked for.
  for (int group = 0; group <= 255; ++group) {
    const int16_t count = CvdEng::GetBuiltinWordCount(static_cast<uint8_t>(group));
    ASSERT_GE(count, 0);
    total += count;
    for (int16_t i = 1; i <= count; ++i) {
      char name[32] = {};
      // Starts below the valid range, so a call that leaves it unset fails the check.
      int32_t info = -1;
      ASSERT_EQ(CvdEng::GetBuiltinWord(static_cast<uint8_t>(group), i, name, 31, info), 0);
      EXPECT_NE(name[0], 0);
      EXPECT_GE(info, 0);
      listed.insert(name);
    }
  }
  EXPECT_EQ(total, kResWordCount);
  std::multiset<std::string> table;
  for (int n = 1; n <= kResWordCount; ++n) table.insert(ResWordText(n));
  EXPECT_EQ(listed, table);
}

TEST(ApiBuiltinWords, AnIndexBeyondTheGroupGivesAnEmptyNameAndKeepsInfo) {
  const uint8_t group = ResWord(1).Group;
  const int16_t count = CvdEng::GetBuiltinWordCount(group);
  ASSERT_GT(count, 0);
  // Valid indexes run from 1 to count, and these lie just outside both ends. The answer is still
  // 0, so a caller sees the end only by the empty name.
  for (const int16_t index : {int16_t(count + 1), int16_t{0}, int16_t{-1}}) {
    char name[8] = {'x', 'x'};
    int32_t info = 4711;
    EXPECT_EQ(CvdEng::GetBuiltinWord(group, index, name, 7, info), 0);
    EXPECT_EQ(name[0], 0);
    EXPECT_EQ(info, 4711);
  }
  int32_t info = 0;
  EXPECT_EQ(CvdEng::GetBuiltinWord(group, 1, nullptr, 5, info), kApiBufferTooSmall);
}

}  // namespace
}  // namespace cvd::apitest

// The OS random source, its replacement slot and random names.
#include "platform/os/random.h"

#include <cstring>
#include <deque>
#include <set>

#include <gtest/gtest.h>

#include "platform/os/temp_dir.h"

namespace cvd::os {
namespace {

// Hands out the queued 32-bit values in order.
class TScriptedRandom final : public TRandomSource {
 public:
  // Each call uses up one queued value, so a test must queue at least as many as the code under
  // test draws; front() on an empty deque is undefined.
  void Fill(void* buffer, size_t size) override {
    ASSERT_EQ(size, sizeof(uint32_t));
    uint32_t v = values.front();
    values.pop_front();
    std::memcpy(buffer, &v, sizeof v);
  }
  std::deque<uint32_t> values;
};

TEST(Random, BelowRejectsTheBiasedTopSlice) {
  TScriptedRandom scripted;
  SetRandomSource(&scripted);
  // For bound 10 the values from 4294967290 up would favour 0..5.
  scripted.values = {4294967295u, 4294967290u, 4294967289u, 7u};
  // 2^32 % 10 is 6, so the top six values are redrawn: this call consumes three entries and leaves
  // 7 for the next.
  EXPECT_EQ(RandomBelow(10), 9u);  // 4294967289 % 10
  EXPECT_EQ(RandomBelow(10), 7u);
  // The queue is empty by now, so a zero bound has to return without drawing.
  EXPECT_EQ(RandomBelow(0), 0u);
  scripted.values = {0u, 1u, 25u};
  EXPECT_EQ(RandomLowerCaseName(3), "abz");
  // Clear the slot before the local source it points to goes out of scope.
  SetRandomSource(nullptr);
}

TEST(Random, QuickDrawIsSteeredByAReplacementAndOtherwiseSpreads) {
  TScriptedRandom scripted;
  SetRandomSource(&scripted);
  // 3001 % 3000 = 1.
  scripted.values = {3001u};
  EXPECT_EQ(QuickRandomBelow(3000), 1u);
  SetRandomSource(nullptr);
  EXPECT_EQ(QuickRandomBelow(0), 0u);
  std::set<uint32_t> seen;
  for (int i = 0; i < 4000; ++i) {
    const uint32_t v = QuickRandomBelow(8);
    ASSERT_LT(v, 8u);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 8u);
}

TEST(Random, SystemSourceVaries) {
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) names.insert(RandomLowerCaseName(12));
  EXPECT_EQ(names.size(), 20u);
}

}  // namespace
}  // namespace cvd::os

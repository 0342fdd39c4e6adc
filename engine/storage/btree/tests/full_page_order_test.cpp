// The full-page insertion order, written out for small counts: m keys
// directly, then m stacked, m + 1 directly and the stack popped, the rest of
// the stack last; an insert that fails stops the walk.
#include <gtest/gtest.h>

#include <vector>

#include "engine/storage/btree/full_page_order.h"

namespace cvd {
namespace {

std::vector<int32_t> Order(int32_t count, int32_t run) {
  std::vector<int32_t> order;
  EXPECT_TRUE(InsertInFullPageOrder(count, run, [&](int32_t i) {
    order.push_back(i);
    return true;
  }));
  return order;
}

TEST(FullPageOrder, SmallCounts) {
  using V = std::vector<int32_t>;
  EXPECT_EQ(Order(0, 2), V{});
  EXPECT_EQ(Order(2, 2), (V{0, 1}));
  EXPECT_EQ(Order(3, 2), (V{0, 1, 2}));
  EXPECT_EQ(Order(4, 2), (V{0, 1, 3, 2}));
  EXPECT_EQ(Order(10, 2), (V{0, 1, 4, 5, 6, 3, 2, 9, 8, 7}));
  EXPECT_EQ(Order(5, 1), (V{0, 2, 3, 1, 4}));
  // A run below 1 counts as 1.
  EXPECT_EQ(Order(5, 0), Order(5, 1));
}

TEST(FullPageOrder, AFailedInsertStopsTheWalk) {
  int calls = 0;
  EXPECT_FALSE(InsertInFullPageOrder(10, 2, [&](int32_t) { return ++calls < 4; }));
  EXPECT_EQ(calls, 4);
}

}  // namespace
}  // namespace cvd

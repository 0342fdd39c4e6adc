/*
 * Checks relation handle sets from the single bit up: layout, set operations, conversion to handle
 * lists and the walk over the bits. Inputs mostly come from SetOf, so the tests lean on
 * ClearHandleSet and IncludeHandle. The edges get cases of their own: handles 0, 254 and 255,
 * numbers outside the set, the negative end mark and lists that are too long.
 */
#include "engine/foundation/schema/relation_set.h"

#include <gtest/gtest.h>

#include <vector>

namespace cvd {
namespace {

TCvdRelationSet SetOf(std::initializer_list<int> handles) {
  TCvdRelationSet s;
  // A std::array declared without an initializer has indeterminate bytes, so it must be cleared
  // before bits are added.
  ClearHandleSet(s);
  for (int h : handles) IncludeHandle(s, h);
  return s;
}

TEST(RelationSet, LayoutAndSingleHandles) {
  TCvdRelationSet s = SetOf({1, 9, 254});
  // Handle 1 is bit 1 of byte 0, 9 is bit 1 of byte 1, and 254 = 31 * 8 + 6 is bit 6 of byte 31,
  // which is 0x40.
  EXPECT_EQ(s[0], 0x02);
  EXPECT_EQ(s[1], 0x02);
  EXPECT_EQ(s[31], 0x40);
  for (int ignored : {256, 300, -1}) {
    TCvdRelationSet t = s;
    IncludeHandle(t, ignored);
    ExcludeHandle(t, ignored);
    EXPECT_EQ(t, s);
    EXPECT_FALSE(HandleInSet(s, ignored));
  }
  TCvdRelationSet one;
  // The set is still uninitialized here, so the empty result shows that it is cleared even for an
  // ignored handle.
  HandleSetOf(300, one);
  EXPECT_TRUE(IsEmptyHandleSet(one));
  HandleSetOf(7, one);
  EXPECT_TRUE(HandleInSet(one, 7));
  ExcludeHandle(s, 9);
  EXPECT_FALSE(HandleInSet(s, 9));
}

TEST(RelationSet, AlgebraAndComplement) {
  TCvdRelationSet all, none = SetOf({}), r;
  FillHandleSet(all);
  ComplementHandleSet(none, r);
  EXPECT_EQ(r, all);
  EXPECT_FALSE(HandleInSet(r, 0));
  EXPECT_FALSE(HandleInSet(r, 255));
  ComplementHandleSet(SetOf({0, 5, 255}), r);  // 0 and 255 never come back
  EXPECT_FALSE(HandleInSet(r, 0));
  EXPECT_FALSE(HandleInSet(r, 5));
  EXPECT_TRUE(HandleInSet(r, 6));

  UnionHandleSets(SetOf({1, 2}), SetOf({2, 3}), r);
  EXPECT_EQ(r, SetOf({1, 2, 3}));
  SubtractHandleSet(r, SetOf({2}));
  EXPECT_EQ(r, SetOf({1, 3}));
  AddHandleSet(r, SetOf({200}));
  // r is source and result at once; WithHandle copies before it adds, so this works.
  WithHandle(r, 4, r);
  EXPECT_EQ(r, SetOf({1, 3, 4, 200}));

  EXPECT_TRUE(IsHandleSubset(none, SetOf({})));
  EXPECT_TRUE(IsHandleSubset(none, all));
  EXPECT_TRUE(IsHandleSubset(SetOf({3, 200}), r));
  // 201 lies in byte 25 like 200, so the difference shows only in the bits, not in which bytes are
  // used.
  EXPECT_FALSE(IsHandleSubset(SetOf({3, 201}), r));
}

TEST(RelationSet, ListConversions) {
  TCvdHandleList list;
  // The filler shows how far the list is written: entry 3 becomes -1, entry 4 keeps its 99.
  list.fill(99);
  HandleSetToList(SetOf({3, 1, 254}), list);
  EXPECT_EQ(std::vector<int>(list.begin(), list.begin() + 5),
            (std::vector<int>{1, 3, 254, -1, 99}));
  EXPECT_EQ(HandleListIndexOf(list, 254), 2);
  EXPECT_EQ(HandleListIndexOf(list, 99), -1);  // after the terminator
  // The order of the list decides: 3 stands at index 1, before 254.
  EXPECT_EQ(FirstHandleInSet(list, SetOf({254, 3})), 3);
  EXPECT_EQ(FirstHandleInSet(list, SetOf({99})), 0);

  TCvdRelationSet all;
  FillHandleSet(all);
  HandleSetToList(all, list);
  // A full list has no end mark, so the search below must stop by count.
  for (int i = 0; i < kMaxRelationHandle; ++i) ASSERT_EQ(list[i], i + 1);
  EXPECT_EQ(HandleListIndexOf(list, 254), 253);

  std::vector<std::int16_t> longList(300, 5);
  longList[260] = 7;  // beyond the 254 entries a list may have
  EXPECT_EQ(HandleListIndexOf(longList, 7), -1);
  EXPECT_EQ(FirstHandleInSet(longList, SetOf({7})), 0);
}

// The walk over a set's bits gives what a test of every handle would: in
// order, across the 64-bit words, never 0 or 255, none below First.
TEST(RelationSet, WalksTheHandlesOfASetInOrder) {
  const auto walk = [](const TCvdRelationSet& set, int first) {
    std::vector<int> seen;
    ForEachHandleInSet(set, [&](int h) { seen.push_back(h); }, first);
    return seen;
  };
  EXPECT_EQ(walk(SetOf({254, 1, 63, 64, 65, 128, 200}), 1),
            (std::vector<int>{1, 63, 64, 65, 128, 200, 254}));
  // 63 is the last bit of the first 64-bit word and 64 the first of the second, so this start
  // falls exactly on the word boundary.
  EXPECT_EQ(walk(SetOf({254, 1, 63, 64, 65, 128, 200}), 64),
            (std::vector<int>{64, 65, 128, 200, 254}));
  EXPECT_TRUE(walk(SetOf({}), 1).empty());
  TCvdRelationSet raw{};
  raw.fill(0xFF);  // bits 0 and 255 too, which name no relation
  const std::vector<int> every = walk(raw, 1);
  // ASSERT stops the test here, since front and back of an empty vector are undefined.
  ASSERT_EQ(every.size(), static_cast<size_t>(kMaxRelationHandle));
  EXPECT_EQ(every.front(), 1);
  EXPECT_EQ(every.back(), kMaxRelationHandle);
}

}  // namespace
}  // namespace cvd

/*
 * Tests the hit set of a full-text search, which keeps one bit for each of a fixed number of
 * records. Hits builds a set from record numbers, and the tests then combine it with bookmark
 * lists, other results and plain bit arrays and read it back record by record. Record numbers
 * start at 1 but bits at 0, so bit 4 stands for record 5. A combination never adds records beyond
 * the number the result was created with.
 */
#include "engine/storage/relation/fulltext_result.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/foundation/session/bookmark_list.h"

namespace cvd {
namespace {

std::vector<int32_t> Live(const TCvdBookmarkList& list) {
  std::vector<int32_t> out(static_cast<size_t>(list.LiveCount()));
  list.CopyLiveTo(out);
  return out;
}

std::unique_ptr<TCvdFulltextResult> Hits(int32_t count, std::initializer_list<int32_t> records) {
  auto r = std::make_unique<TCvdFulltextResult>("ft", u"text", count);
  for (int32_t n : records) r->AddHit(n);
  return r;
}

TEST(FulltextResult, HitsOutsideTheCoveredRecordsAreIgnored) {
  auto held = Hits(10, {1, 10, 11, 0, -3});
  TCvdFulltextResult& r = *held;
  EXPECT_EQ(r.Count(), 10);
  EXPECT_TRUE(r.IsHit(1));
  EXPECT_TRUE(r.IsHit(10));
  EXPECT_FALSE(r.IsHit(11));
  EXPECT_FALSE(r.IsHit(0));
  EXPECT_FALSE(r.IsHit(-3));
  r.RemoveHit(0);
  r.RemoveHit(-8);
  r.RemoveHit(11);
  r.RemoveHit(10);
  EXPECT_FALSE(r.IsHit(10));
  r.SetAll();
  EXPECT_EQ(r.Hits().CountSet(), 10u);  // no bit beyond record 10
  r.ClearAll();
  EXPECT_EQ(r.Hits().CountSet(), 0u);
  EXPECT_EQ(r.GetWeight(), 0);
  EXPECT_EQ(TCvdFulltextResult("x", u"", -5).Count(), 0);
}

TEST(FulltextResult, ApplyToListModes) {
  const auto r = Hits(10, {2, 5, 7});
  struct Case {
    uint16_t mode;
    std::vector<int32_t> before;
    std::vector<int32_t> after;
  };
  // Mode 1 replaces the list by the hits. Mode 2 toggles: from {5, 9} the hit 5 goes and 2 and 7
  // are appended. Mode 3 removes hits and mode 6 keeps only hits, both treating duplicates alike.
  // Modes 0 and 4 leave the list as it is.
  const Case cases[] = {
      {1, {9, 1}, {2, 5, 7}}, {2, {5, 9}, {9, 2, 7}}, {3, {2, 9, 5, 5}, {9}},
      {6, {2, 5, 9}, {2, 5}}, {6, {9, 5, 5}, {5, 5}}, {4, {9, 1}, {9, 1}},
      {0, {3}, {3}},
  };
  for (const Case& c : cases) {
    TCvdBookmarkList list;
    for (int32_t n : c.before) list.Add(n);
    r->ApplyToList(list, c.mode);
    EXPECT_EQ(Live(list), c.after) << "mode " << c.mode;
  }
}

TEST(FulltextResult, IntersectionWithASmallerResultClearsItsTail) {
  auto big = Hits(40, {1, 3, 12, 13, 20, 39});
  // Records 13, 20 and 39 lie beyond the smaller result and count there as no hit, so they must be
  // cleared too.
  big->IntersectWith(*Hits(12, {3, 12}));
  for (int32_t n = 1; n <= 40; ++n) EXPECT_EQ(big->IsHit(n), n == 3 || n == 12) << n;

  auto other = Hits(40, {5, 9, 30});
  TCvdBitArray bits(9, false);  // records 1..9, the 9th inside the second byte
  bits.Include(4);
  bits.Include(8);
  other->IntersectWithBits(bits);
  for (int32_t n = 1; n <= 40; ++n) EXPECT_EQ(other->IsHit(n), n == 5 || n == 9) << n;
}

TEST(FulltextResult, UnionAndAssignBits) {
  auto held = Hits(10, {1});
  TCvdFulltextResult& r = *held;
  r.UnionWith(*Hits(16, {2, 10, 15}));  // 15 lies beyond the records r covers
  EXPECT_TRUE(r.IsHit(1));
  EXPECT_TRUE(r.IsHit(2));
  EXPECT_TRUE(r.IsHit(10));
  EXPECT_EQ(r.Hits().CountSet(), 3u);

  auto holder = Hits(30, {1, 20, 30});
  TCvdFulltextResult& a = *holder;
  TCvdBitArray bits(8, false);
  bits.Include(3);
  // Assigning replaces everything: records 20 and 30, beyond the eight bits given, lose their hits
  // as well.
  a.AssignBits(bits);
  for (int32_t n = 1; n <= 30; ++n) EXPECT_EQ(a.IsHit(n), n == 4) << n;
}

}  // namespace
}  // namespace cvd

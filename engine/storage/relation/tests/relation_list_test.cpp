// The process-wide relation list: handle arithmetic, range of open handles,
// and readers running while a session registers and clears its slots.
#include "engine/storage/relation/relation_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd::test {
namespace {

TEST(RelationList, HandleArithmetic) {
  // The global handle is (session - 1) * 256 + local handle: 1 * 256 + 5 = 261, and 99 * 256 + 254
  // = 25598 below.
  EXPECT_EQ(TRelationList::GlobalHandle(2, 5), 261);
  EXPECT_EQ(TRelationList::SessionNo(261), 2);
  EXPECT_EQ(TRelationList::LocalHandle(261), 5);
  // A local handle of zero or less comes back unchanged, without the session mixed in.
  EXPECT_EQ(TRelationList::GlobalHandle(3, 0), 0);
  EXPECT_EQ(TRelationList::GlobalHandle(3, -1), -1);
  EXPECT_EQ(TRelationList::GlobalHandle(100, 254), 25598);
  EXPECT_EQ(TRelationList::SessionNo(25598), 100);
  EXPECT_EQ(TRelationList::LocalHandle(25598), 254);
  TCvdRelationSet set;
  // Takes the global handle but enters only its local part: 261 sets 5.
  TRelationList::HandleSet(261, set);
  EXPECT_TRUE(HandleInSet(set, 5));
  EXPECT_FALSE(HandleInSet(set, 6));
}

TEST(RelationList, OpenRelationsOnlyInsideTheHandleRange) {
  TCvdServices services(100);
  TMemoryRelation relation(services, 4, "t.dat");
  relation.AddColumnPrototype(std::make_unique<TCvdColumnDef>("Nr", 0u, ctLongInt));
  TRelationList& list = TRelationList::Instance();
  // Session 100 with local handle 254 gives 25598, the highest handle in the range; the loop below
  // tries 25599, the next one up.
  const TCvdTableHandle last = TRelationList::GlobalHandle(100, 254);
  list.SetRelation(last, &relation);
  EXPECT_EQ(list.GetRelation(last), &relation);
  EXPECT_EQ(list.GetRelationOf(100, 254), &relation);
  EXPECT_FALSE(list.IsOpenRelation(last));  // registered but closed
  ASSERT_EQ(relation.Open(false), 0);
  EXPECT_TRUE(list.IsOpenRelation(last));
  EXPECT_TRUE(list.IsOpenRelationOf(100, 254));
  // Outside the range nothing is ever open or stored.
  for (TCvdTableHandle h :
       {TCvdTableHandle{0}, TCvdTableHandle{-1}, TCvdTableHandle{25599}, TCvdTableHandle{32767}}) {
    // Storing outside the range is ignored without an error, so the slot reads back as null.
    list.SetRelation(h, &relation);
    EXPECT_FALSE(list.IsOpenRelation(h)) << h;
    EXPECT_EQ(list.GetRelation(h), nullptr) << h;
  }
  // Local part 0 or 255 is no relation handle.
  list.SetRelation(256, &relation);
  // 256 is session 2 with local part 0, and 255 is session 1 with local part 255.
  list.SetRelation(255, &relation);
  EXPECT_FALSE(list.IsOpenRelation(256));
  EXPECT_FALSE(list.IsOpenRelation(255));
  // The list is shared by the whole process, so pointers to this test's relation must not stay in
  // it.
  list.ClearRelation(256);
  list.ClearRelation(255);
  list.ClearRelation(last);
  EXPECT_FALSE(list.IsOpenRelation(last));
  EXPECT_EQ(list.GetRelation(last), nullptr);
}

// Readers see a slot either empty or holding a live, open relation while a
// session thread registers and clears its handles.
TEST(RelationList, ReadersRunWhileASessionRegistersAndClears) {
  TCvdServices services(7);
  std::vector<std::unique_ptr<TMemoryRelation>> relations;
  for (int i = 0; i < 8; ++i) {
    relations.push_back(std::make_unique<TMemoryRelation>(services, 4, "t.dat"));
    relations.back()->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Nr", 0u, ctLongInt));
    ASSERT_EQ(relations.back()->Open(false), 0);
  }
  TRelationList& list = TRelationList::Instance();
  const char* scale = std::getenv("CVD_TEST_SCALE");
  // A scale of 3 gives 6000 rounds; text that is no number reads as 0 and is raised to 1, which
  // keeps the 2000.
  const int rounds = 2000 * (scale ? std::max(1, std::atoi(scale)) : 1);
  std::atomic<bool> done{false};
  std::atomic<int> seen{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        for (int local = 1; local <= 8; ++local) {
          const TCvdTableHandle h = TRelationList::GlobalHandle(7, local);
          if (list.IsOpenRelation(h)) seen.fetch_add(1, std::memory_order_relaxed);
          TCvdRelation* relation = list.GetRelation(h);
          // Compares addresses only: a slot may be empty or hold its own relation, never that of
          // another slot.
          if (relation != nullptr && relation != relations[static_cast<size_t>(local - 1)].get())
            ADD_FAILURE() << "slot " << h << " holds a stranger";
        }
      }
    });
  }
  for (int i = 0; i < rounds; ++i) {
    const int local = 1 + i % 8;
    const TCvdTableHandle h = TRelationList::GlobalHandle(7, local);
    list.SetRelation(h, relations[static_cast<size_t>(local - 1)].get());
    list.ClearRelation(h);
    // Every third round leaves the slot filled until its turn comes again eight rounds later, so
    // readers get a longer look at open relations.
    if (i % 3 == 0) list.SetRelation(h, relations[static_cast<size_t>(local - 1)].get());
  }
  done = true;
  // The readers use the relations and counters by reference, so they must end before the slots are
  // cleared and those locals are destroyed.
  for (auto& t : readers) t.join();
  for (int local = 1; local <= 8; ++local)
    list.ClearRelation(TRelationList::GlobalHandle(7, local));
  // Reported but not checked, since timing alone decides how often a reader meets an open slot.
  SUCCEED() << seen.load() << " open sightings";
}

}  // namespace
}  // namespace cvd::test

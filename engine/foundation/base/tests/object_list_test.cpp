/*
 * Checks the object lists, the critical section, the precondition helpers and the replaceable
 * clock. The list tests put tracked items into owning and non-owning lists and read from a shared
 * log which of them were destroyed, and in which order. The thread tests check that concurrent
 * adds are all kept and that a section belongs to the thread that entered it. The last tests
 * install a fake clock and see the engine's tick count and sleep follow it.
 */
#include "engine/foundation/base/object_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/foundation/base/critical_section.h"
#include "engine/foundation/base/precondition.h"
#include "engine/foundation/base/ticks.h"
#include "platform/os/clock.h"

namespace cvd {
namespace {

// Records the order in which items are destroyed.
struct TTracked {
  TTracked(int id, std::vector<int>* log) : id(id), log(log) {}
  ~TTracked() { log->push_back(id); }
  int id;
  // Borrowed from the test, so the log has to outlive each tracked item.
  std::vector<int>* log;
};

class ObjectListTest : public ::testing::Test {
 protected:
  // The caller owns the new item until it hands it to an owning list.
  TTracked* Make(int id) { return new TTracked(id, &destroyed); }
  std::vector<int> destroyed;
};

TEST_F(ObjectListTest, ClearDestroysEveryNonNilItemOnceFirstToLast) {
  ThvObjectList<TTracked> list(true);
  list.Add(Make(1));
  list.Add(nullptr);
  list.Add(Make(3));
  EXPECT_EQ(list.Count(), 3);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(destroyed, (std::vector<int>{1, 3}));
}

TEST_F(ObjectListTest, SetCountShrinksLastFirstAndGrowsWithNil) {
  ThvObjectList<TTracked> list(true);
  for (int id = 1; id <= 3; ++id) list.Add(Make(id));
  list.SetCount(5);
  EXPECT_EQ(list.Count(), 5);
  EXPECT_EQ(list.Items(4), nullptr);
  // Shrinking destroys from the back, giving 3, 2, 1, while Clear goes from the front. The two nil
  // slots leave no trace in the log.
  list.SetCount(0);
  EXPECT_EQ(destroyed, (std::vector<int>{3, 2, 1}));
  EXPECT_THROW(list.SetCount(-1), EhvListError);
}

TEST_F(ObjectListTest, RemoveDeleteAndSetItem) {
  ThvObjectList<TTracked> list(true);
  TTracked* a = Make(1);
  TTracked* b = Make(2);
  // Lives on the stack, so an owning list that deleted an item it does not hold would fail here.
  TTracked stranger(9, &destroyed);
  list.Add(a);
  list.Add(b);
  EXPECT_EQ(list.Remove(&stranger), -1);
  EXPECT_TRUE(destroyed.empty());
  // Remove returns the index the item had, and the later items move up, so b is at 0 afterwards.
  EXPECT_EQ(list.Remove(a), 0);
  EXPECT_EQ(destroyed, (std::vector<int>{1}));
  EXPECT_EQ(list.Items(0), b);

  // nil replaces an owned item: the old one goes, the nil slot still counts.
  list.SetItem(0, nullptr);
  EXPECT_EQ(destroyed, (std::vector<int>{1, 2}));
  EXPECT_EQ(list.Count(), 1);

  // Putting an item back into its own slot must not destroy it.
  TTracked* c = Make(3);
  list.SetItem(0, c);
  list.SetItem(0, c);
  EXPECT_EQ(destroyed, (std::vector<int>{1, 2}));
  list.Delete(0);
  EXPECT_EQ(destroyed, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(ObjectListTest, ExtractHandsOwnershipBack) {
  TTracked* a = Make(1);
  TTracked* b = Make(2);
  {
    ThvObjectList<TTracked> list(true);
    list.Add(a);
    list.Add(b);
    EXPECT_EQ(list.Extract(a), a);
    EXPECT_EQ(list.Extract(a), nullptr);
    EXPECT_EQ(list.ExtractAt(0), b);
    EXPECT_EQ(list.Count(), 0);
  }
  // The list has gone out of scope by now. An item still held by it would have been logged.
  EXPECT_TRUE(destroyed.empty());
  delete a;
  delete b;
}

TEST_F(ObjectListTest, NonOwningListDestroysNothing) {
  TTracked a(1, &destroyed);
  {
    ThvObjectList<TTracked> list(false);
    list.Add(&a);
    // The same pointer may be in the list twice, and IndexOf gives the first place. An owning list
    // would destroy such an item twice.
    list.Add(&a);
    EXPECT_EQ(list.IndexOf(&a), 0);
    list.Delete(0);
    list.SetCount(0);
  }
  EXPECT_TRUE(destroyed.empty());
}

TEST_F(ObjectListTest, OutOfRangeIndexRaisesAndLeavesTheListUnchanged) {
  ThvObjectList<TTracked> list(true);
  list.Add(Make(1));
  list.Add(Make(2));
  EXPECT_THROW(list.Items(2), EhvListError);
  EXPECT_THROW(list.Items(-1), EhvListError);
  EXPECT_THROW(list.SetItem(2, nullptr), EhvListError);
  EXPECT_THROW(list.Delete(5), EhvListError);
  EXPECT_THROW(list.ExtractAt(2), EhvListError);
  EXPECT_THROW(list.Exchange(0, 2), EhvListError);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0)->id, 1);
  // No failed call has destroyed an item, not even SetItem, which would have replaced one.
  EXPECT_TRUE(destroyed.empty());
  list.Exchange(0, 1);
  EXPECT_EQ(list.Items(0)->id, 2);
  list.SetCapacity(100);
  EXPECT_GE(list.Capacity(), 100);
  EXPECT_EQ(list.Count(), 2);
}

TEST_F(ObjectListTest, SynchronizedListOwnsItsItemsUntilExtracted) {
  TTracked* kept = Make(2);
  {
    ThvSynchronizedObjectList<TTracked> list;
    list.Add(Make(1));
    list.Add(kept);
    EXPECT_EQ(list.Extract(kept), kept);
    // Holding the lock across both calls keeps other threads from changing the list between Count
    // and Items.
    list.Acquire();
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0)->id, 1);
    list.Release();
  }
  EXPECT_EQ(destroyed, (std::vector<int>{1}));
  delete kept;
}

TEST(SynchronizedObjectList, ConcurrentAddsAreAllKept) {
  ThvSynchronizedObjectList<int> list;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&list] {
      for (int i = 0; i < 500; ++i) list.Add(new int(i));
    });
  }
  // The joins come before the count, so all 4 * 500 adds are finished.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(list.Count(), 2000);
}

TEST(CriticalSection, TryEnterFailsForOtherThreadsAndNestsForTheHolder) {
  ThvCriticalSection section;
  section.Enter();
  // Entries are counted, so the two made here need the two Leave calls further down before another
  // thread gets in.
  EXPECT_TRUE(section.TryEnter());  // the holder enters again
  std::atomic<int> otherGot{-1};
  // Runs on a thread of its own because the holder would get in again. The join makes the result
  // final before it is compared.
  std::thread([&] { otherGot = section.TryEnter() ? 1 : 0; }).join();
  EXPECT_EQ(otherGot, 0);
  section.Leave();
  section.Leave();
  std::thread([&] {
    otherGot = section.TryEnter() ? 1 : 0;
    // The section belongs to the thread that entered it, so this thread has to leave it before it
    // ends.
    if (otherGot == 1) section.Leave();
  }).join();
  EXPECT_EQ(otherGot, 1);
}

TEST(ProcessHelpers, PreconditionRaisesWithTheCallersMessage) {
  EXPECT_NO_THROW(Precondition(true, "never"));
  try {
    Precondition(false, "Invalid time stamp in CompareTimeStamps");
    FAIL();
  } catch (const EhvPreconditionFailed& e) {
    EXPECT_STREQ(e.what(), "Invalid time stamp in CompareTimeStamps");
  }
  DebugAssert(false, "does nothing");
}

// Time moves just when Sleep is called, so waiting costs the test no real time.
class TFakeClock : public os::TClock {
 public:
  uint32_t TickCount() override { return now; }
  void Sleep(uint32_t milliseconds) override { now += milliseconds; }
  // Starts 16 ms before the 32-bit counter wraps: 0xFFFFFFF0 + 0x20 gives 0x10, and the difference
  // is still 0x20.
  uint32_t now = 0xFFFFFFF0u;
};

TEST(ProcessHelpers, TickCountAndSleepUseTheInstalledClock) {
  TFakeClock clock;
  os::SetClock(&clock);
  const uint32_t start = GetTickCount();
  Sleep(0x20);
  EXPECT_EQ(GetTickCount(), 0x10u);
  EXPECT_EQ(os::TicksSince(start, GetTickCount()), 0x20u);
  // Has to happen before the fake clock goes out of scope, or the process would keep a pointer to
  // a dead object.
  os::SetClock(nullptr);
}

}  // namespace
}  // namespace cvd

// B-tree stepping from its cursor: a walk costs a comparison or two per key,
// not a search from the root; the cursor is given up after this tree's
// inserts and deletes (splits, merges, a root that grows or shrinks), after
// another tree's changes on the same file, after pages re-read from a file
// another process changed, and when the caller hands in another key.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include "engine/storage/btree/btree.h"
#include "engine/storage/testing/btree_test_keys.h"
#include "engine/storage/testing/memory_file_system.h"

namespace cvd {
namespace {

using test::KeyOf;
using test::ValueOf;

struct Counted {
  int64_t Comparisons = 0;
};

// Keys are 8-byte big-endian numbers: byte order is key order.
bool CountingLess(void* param, const uint8_t* x, const uint8_t* y, uint8_t*) {
  ++static_cast<Counted*>(param)->Comparisons;
  return std::memcmp(x, y, 8) < 0;
}

std::unique_ptr<TCvdBTree> MakeTree(TCvdPageManager& manager, ThvFileSystem& fs, int16_t level,
                                    Counted& counted) {
  auto tree = std::make_unique<TCvdBTree>(std::make_unique<TCvdClientStorage>(manager, 1, fs));
  tree->SetLevel(level);
  tree->SetCompare(&counted, &CountingLess);
  return tree;
}

// A new level-4 tree of 8-byte keys on 256-byte nodes whose comparisons
// are counted.
struct CountedTree {
  test::TMemoryFileSystem fs{8192};
  TCvdPageManager manager;
  Counted counted;
  std::unique_ptr<TCvdBTree> tree;
  CountedTree() {
    tree = MakeTree(manager, fs, 4, counted);
    tree->CreateNew("t.idx", 256, 8);
  }
};

TEST(BTreeCursor, AWalkComparesOnceOrTwicePerKeyBothWays) {
  CountedTree t;
  auto& tree = t.tree;
  Counted& counted = t.counted;
  ASSERT_EQ(tree->ErrorCode(), 0);
  const uint64_t n = 20000;
  for (uint64_t v = 0; v < n; ++v) {
    ASSERT_EQ(tree->Insert(KeyOf(v * 7919 % n).data()), 0);
  }
  ASSERT_GE(tree->Height(), 4);

  std::vector<uint8_t> key(8);
  counted.Comparisons = 0;
  uint64_t expected = 0;
  for (int r = tree->First(key.data()); r == 0; r = tree->Next(key.data())) {
    ASSERT_EQ(ValueOf(key.data()), expected++);
  }
  EXPECT_EQ(expected, n);
  // One comparison per step checks that the walk moves on; a search from the
  // root would cost about log2(n) = 14.
  EXPECT_LE(counted.Comparisons, static_cast<int64_t>(n + 100));

  counted.Comparisons = 0;
  for (int r = tree->Last(key.data()); r == 0; r = tree->Prior(key.data())) {
    ASSERT_EQ(ValueOf(key.data()), --expected);
  }
  EXPECT_EQ(expected, 0u);
  EXPECT_LE(counted.Comparisons, static_cast<int64_t>(n + 100));

  // From a key found by FindAtLeast and by Find, too.
  key = KeyOf(500);
  ASSERT_EQ(tree->Delete(key.data()), 0);
  ASSERT_EQ(tree->FindAtLeast(key.data()), 0);
  EXPECT_EQ(ValueOf(key.data()), 501u);
  counted.Comparisons = 0;
  ASSERT_EQ(tree->Next(key.data()), 0);
  EXPECT_EQ(ValueOf(key.data()), 502u);
  EXPECT_LE(counted.Comparisons, 2);
  key = KeyOf(499);
  ASSERT_EQ(tree->Find(key.data()), 0);
  counted.Comparisons = 0;
  ASSERT_EQ(tree->Next(key.data()), 0);
  EXPECT_EQ(ValueOf(key.data()), 501u);
  EXPECT_LE(counted.Comparisons, 2);
}

TEST(BTreeCursor, RunsOfKeysAreTheStepsOfAWalk) {
  CountedTree t;
  auto& tree = t.tree;
  Counted& counted = t.counted;
  ASSERT_EQ(tree->ErrorCode(), 0);
  const uint64_t n = 5000;
  for (uint64_t v = 0; v < n; ++v) ASSERT_EQ(tree->Insert(KeyOf(v * 7919 % n).data()), 0);
  ASSERT_GE(tree->Height(), 3);

  // Runs end at a leaf's last key or at Room; inner keys come one at a
  // time. Either way the keys are those of a walk, each once, and every
  // step of the walk still costs about one comparison.
  for (int room : {1, 3, 20, 1000}) {
    std::vector<uint8_t> key(8);
    std::vector<uint8_t> run(static_cast<size_t>(room) * 8);
    ASSERT_EQ(tree->First(key.data()), 0);
    uint64_t expected = 1;
    counted.Comparisons = 0;
    int count = 0;
    int r;
    while ((r = tree->NextKeys(key.data(), run.data(), room, count)) == 0) {
      ASSERT_GE(count, 1);
      ASSERT_LE(count, room);
      for (int i = 0; i < count; ++i) ASSERT_EQ(ValueOf(run.data() + i * 8), expected++) << room;
      ASSERT_EQ(ValueOf(key.data()), expected - 1);
    }
    EXPECT_EQ(r, 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(expected, n) << room;
    EXPECT_LE(counted.Comparisons, static_cast<int64_t>(n + 100)) << room;
  }

  // A change between two runs gives up the cursor: the next run searches.
  std::vector<uint8_t> key = KeyOf(100);
  std::vector<uint8_t> run(8 * 50);
  int count = 0;
  ASSERT_EQ(tree->NextKeys(key.data(), run.data(), 50, count), 0);
  ASSERT_EQ(tree->Delete(KeyOf(101 + count).data()), 0);
  ASSERT_EQ(tree->Insert(KeyOf(n + 1).data()), 0);
  const uint64_t after = ValueOf(key.data());
  ASSERT_EQ(tree->NextKeys(key.data(), run.data(), 50, count), 0);
  EXPECT_EQ(ValueOf(run.data()), after + 2);
}

TEST(BTreeCursor, AnotherKeyThanTheLastAnsweredIsSearched) {
  CountedTree t;
  auto& tree = t.tree;
  for (uint64_t v = 0; v < 3000; v += 3) ASSERT_EQ(tree->Insert(KeyOf(v).data()), 0);
  std::vector<uint8_t> key(8);
  ASSERT_EQ(tree->First(key.data()), 0);
  ASSERT_EQ(tree->Next(key.data()), 0);
  ASSERT_EQ(ValueOf(key.data()), 3u);
  // A key the tree does not hold, one it holds elsewhere, the last one.
  key = KeyOf(1000);
  EXPECT_EQ(tree->Next(key.data()), 1);
  key = KeyOf(1500);
  ASSERT_EQ(tree->Next(key.data()), 0);
  EXPECT_EQ(ValueOf(key.data()), 1503u);
  ASSERT_EQ(tree->Prior(key.data()), 0);
  EXPECT_EQ(ValueOf(key.data()), 1500u);
  key = KeyOf(2997);
  EXPECT_EQ(tree->Next(key.data()), 1);
  EXPECT_EQ(ValueOf(key.data()), 2997u);
  // The end answered 1: the cursor is gone, the next step searches.
  ASSERT_EQ(tree->Prior(key.data()), 0);
  EXPECT_EQ(ValueOf(key.data()), 2994u);
}

struct ChangeCase {
  const char* Name;
  int16_t Level;
  int32_t NodeSize;
};

class BTreeCursorChanges : public ::testing::TestWithParam<ChangeCase> {};

// Walks forward and back while keys come and go around the walk's key:
// every step must answer the model's neighbour of the key handed in, through
// splits, merges, borrows, and a root that grows and shrinks.
TEST_P(BTreeCursorChanges, StepsAfterInsertsAndDeletesFollowTheModel) {
  const ChangeCase& c = GetParam();
  test::TMemoryFileSystem fs(8192);
  TCvdPageManager manager;
  Counted counted;
  auto tree = MakeTree(manager, fs, c.Level, counted);
  tree->CreateNew("t.idx", c.NodeSize, 8);
  ASSERT_EQ(tree->ErrorCode(), 0);
  std::set<uint64_t> model;
  std::mt19937_64 random(c.Level * 31 + c.NodeSize);
  for (int i = 0; i < 600; ++i) {
    uint64_t v = random() % 4000;
    if (model.insert(v).second) {
      ASSERT_EQ(tree->Insert(KeyOf(v).data()), 0);
    }
  }
  std::vector<uint8_t> key(8);
  ASSERT_EQ(tree->First(key.data()), 0);
  bool forward = true;
  int heights = 0;
  for (int step = 0; step < 20000; ++step) {
    const uint64_t at = ValueOf(key.data());
    // Changes near the key, then sometimes far away; the key itself may go.
    const int changes = static_cast<int>(random() % 3);
    const bool growing = (step / 2000) % 2 == 0;
    for (int k = 0; k < changes; ++k) {
      const uint64_t v = random() % 2 == 0 ? at + random() % 20 - 10 : random() % 4000;
      if (v >= 4000) continue;
      if (growing ? random() % 4 != 0 : random() % 4 == 0) {
        ASSERT_EQ(tree->Insert(KeyOf(v).data()), model.insert(v).second ? 0 : 1);
      } else {
        ASSERT_EQ(tree->Delete(KeyOf(v).data()), model.erase(v) ? 0 : 1);
      }
    }
    heights = std::max<int>(heights, tree->Height());
    const int r = forward ? tree->Next(key.data()) : tree->Prior(key.data());
    ASSERT_NE(r, 2) << tree->ErrorCode();
    if (!model.count(at)) {
      // A key no longer held is not stepped from.
      ASSERT_EQ(r, 1);
    } else if (forward) {
      auto next = model.upper_bound(at);
      ASSERT_EQ(r, next == model.end() ? 1 : 0) << at;
      if (r == 0) {
        ASSERT_EQ(ValueOf(key.data()), *next);
      }
    } else {
      auto it = model.lower_bound(at);
      ASSERT_EQ(r, it == model.begin() ? 1 : 0) << at;
      if (r == 0) {
        ASSERT_EQ(ValueOf(key.data()), *std::prev(it));
      }
    }
    if (r == 1 || random() % 500 == 0) {
      if (model.empty()) {
        ASSERT_EQ(tree->Insert(KeyOf(2000).data()), 0);
        model.insert(2000);
      }
      // Start again from a key the model holds, sometimes turning round.
      forward = random() % 2 == 0;
      auto it = model.lower_bound(random() % 4000);
      if (it == model.end()) --it;
      key = KeyOf(*it);
      ASSERT_EQ(tree->FindAtLeast(key.data()), 0);
    }
  }
  EXPECT_GE(heights, 3);
  int32_t keyCount = 0;
  int32_t errors = 0;
  tree->CheckOrder(keyCount, errors);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(static_cast<size_t>(keyCount), model.size());
}

INSTANTIATE_TEST_SUITE_P(Layouts, BTreeCursorChanges,
                         ::testing::Values(ChangeCase{"Level3", 3, 256},
                                           ChangeCase{"Level4", 4, 256},
                                           ChangeCase{"Level2", 2, 256}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(BTreeCursor, AnotherTreeOnTheSameFileMovesTheCursorOn) {
  test::TMemoryFileSystem fs(8192);
  TCvdPageManager manager;
  Counted counted;
  auto walker = MakeTree(manager, fs, 4, counted);
  walker->CreateNew("t.idx", 256, 8);
  for (uint64_t v = 0; v < 2000; v += 2) ASSERT_EQ(walker->Insert(KeyOf(v).data()), 0);
  walker->Commit();
  auto writer = MakeTree(manager, fs, 4, counted);
  ASSERT_EQ(writer->Open("t.idx", false, false), 0);

  std::vector<uint8_t> key(8);
  ASSERT_EQ(walker->First(key.data()), 0);
  ASSERT_EQ(walker->Next(key.data()), 0);
  ASSERT_EQ(ValueOf(key.data()), 2u);
  // The key beside the walk's goes in, and with it enough keys to split the
  // walker's leaf; then the walk's own key goes.
  for (uint64_t v = 3; v < 200; v += 2) ASSERT_EQ(writer->Insert(KeyOf(v).data()), 0);
  ASSERT_EQ(walker->Next(key.data()), 0);
  EXPECT_EQ(ValueOf(key.data()), 3u);
  ASSERT_EQ(writer->Delete(KeyOf(3).data()), 0);
  EXPECT_EQ(walker->Next(key.data()), 1);
  key = KeyOf(4);
  ASSERT_EQ(walker->Next(key.data()), 0);
  EXPECT_EQ(ValueOf(key.data()), 5u);
  ASSERT_EQ(writer->Delete(KeyOf(6).data()), 0);
  ASSERT_EQ(walker->Next(key.data()), 0);
  EXPECT_EQ(ValueOf(key.data()), 7u);
  writer->Clear();
  EXPECT_EQ(walker->Next(key.data()), 1);
}

TEST(BTreeCursor, PagesReadAgainAfterAnotherProcessChangedTheFileMoveTheCursorOn) {
  // Another process: a page manager of its own over the same files.
  test::TMemoryFileSystem fs(8192);
  TCvdPageManager here;
  TCvdPageManager there;
  Counted counted;
  auto walker = MakeTree(here, fs, 4, counted);
  walker->CreateNew("t.idx", 256, 8);
  for (uint64_t v = 0; v < 2000; v += 2) ASSERT_EQ(walker->Insert(KeyOf(v).data()), 0);
  walker->Commit();
  walker->Close();
  ASSERT_EQ(walker->Open("t.idx", false, false), 0);
  std::vector<uint8_t> key(8);
  ASSERT_EQ(walker->First(key.data()), 0);
  ASSERT_EQ(walker->Next(key.data()), 0);
  ASSERT_EQ(ValueOf(key.data()), 2u);

  auto other = MakeTree(there, fs, 4, counted);
  ASSERT_EQ(other->Open("t.idx", false, false), 0);
  for (uint64_t v = 3; v < 400; v += 2) ASSERT_EQ(other->Insert(KeyOf(v).data()), 0);
  ASSERT_EQ(other->Delete(KeyOf(4).data()), 0);
  other->Commit();
  ASSERT_EQ(other->ErrorCode(), 0);
  // Re-read the way the table's rollback and refresh do, past the tree.
  walker->Storage().Reload();
  ASSERT_EQ(walker->Next(key.data()), 0);
  EXPECT_EQ(ValueOf(key.data()), 3u);
  ASSERT_EQ(walker->Next(key.data()), 0);
  EXPECT_EQ(ValueOf(key.data()), 5u);

  ASSERT_EQ(other->Delete(KeyOf(6).data()), 0);
  other->Commit();
  walker->Storage().DiscardChanges();
  walker->Storage().Reload();
  ASSERT_EQ(walker->Next(key.data()), 0);
  EXPECT_EQ(ValueOf(key.data()), 7u);
}

// Two threads, each with its own tree on one file, serialised by a lock as
// the table's lock serialises them: one walks, the other inserts and deletes
// odd keys. The walk sees every even key once, in order.
TEST(BTreeCursor, AWalkWhileAnotherThreadChangesTheTree) {
  test::TMemoryFileSystem fs(8192);
  TCvdPageManager manager;
  manager.AddCacheLimit(64);
  Counted walkerCount;
  Counted writerCount;
  auto walker = MakeTree(manager, fs, 4, walkerCount);
  walker->CreateNew("t.idx", 256, 8);
  const uint64_t n = 6000;
  for (uint64_t v = 0; v < n; v += 2) ASSERT_EQ(walker->Insert(KeyOf(v).data()), 0);
  walker->Commit();
  auto writer = MakeTree(manager, fs, 4, writerCount);
  ASSERT_EQ(writer->Open("t.idx", false, false), 0);

  std::mutex tableLock;
  std::atomic<bool> done{false};
  std::thread changer([&] {
    std::mt19937_64 random(7);
    while (!done.load()) {
      std::lock_guard guard(tableLock);
      const uint64_t v = (random() % (n / 2)) * 2 + 1;
      if (writer->Insert(KeyOf(v).data()) == 1) writer->Delete(KeyOf(v).data());
    }
  });
  std::vector<uint64_t> evens;
  std::vector<uint8_t> key(8);
  uint64_t last = 0;
  bool failed = false;
  for (int walk = 0; walk < 3 && !failed; ++walk) {
    evens.clear();
    int r;
    {
      std::lock_guard guard(tableLock);
      r = walker->First(key.data());
    }
    bool first = true;
    while (r == 0) {
      const uint64_t v = ValueOf(key.data());
      if (!first && v <= last) failed = true;
      first = false;
      last = v;
      if (v % 2 == 0) evens.push_back(v);
      std::lock_guard guard(tableLock);
      // An odd key may be gone by now: go on from the even one before it.
      if (v % 2 == 1) key = KeyOf(v - 1);
      r = walker->Next(key.data());
      if (r == 0 && v % 2 == 1 && ValueOf(key.data()) == v) r = walker->Next(key.data());
    }
    ASSERT_EQ(r, 1) << walker->ErrorCode();
    ASSERT_EQ(evens.size(), n / 2);
    for (size_t i = 0; i < evens.size(); ++i) ASSERT_EQ(evens[i], 2 * i);
  }
  done = true;
  changer.join();
  EXPECT_FALSE(failed);
}

// ---- an insert where the search before it missed ----

// Keys as an index has them: a 4-byte record number (little-endian) and one
// 4-byte big-endian part; equal parts clear the flag and the record numbers
// decide.
bool PartThenRecordLess(void* param, const uint8_t* x, const uint8_t* y, uint8_t* flag) {
  ++static_cast<Counted*>(param)->Comparisons;
  const int c = std::memcmp(x + 4, y + 4, 4);
  if (c != 0) return c < 0;
  *flag = 0;
  uint32_t rx;
  uint32_t ry;
  std::memcpy(&rx, x, 4);
  std::memcpy(&ry, y, 4);
  return rx < ry;
}

std::vector<uint8_t> IndexKey(uint32_t part, uint32_t record) {
  std::vector<uint8_t> key(8);
  std::memcpy(key.data(), &record, 4);
  for (int i = 0; i < 4; ++i) key[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(part >> (24 - 8 * i));
  return key;
}

struct PlacedTrees {
  test::TMemoryFileSystem fs{8192};
  TCvdPageManager manager;
  Counted counted;
  std::unique_ptr<TCvdBTree> tree;
  explicit PlacedTrees(int16_t level = 4, int32_t nodeSize = 256) {
    tree = MakeTree(manager, fs, level, counted);
    tree->SetCompare(&counted, &PartThenRecordLess);
    tree->CreateNew("t.idx", nodeSize, 8);
  }
};

// Two trees built from the same keys end alike: the same shape, no fault,
// and the same keys in the same order.
void ExpectSameTrees(PlacedTrees& one, PlacedTrees& other) {
  const TCvdBTree::TShape a = one.tree->Shape();
  const TCvdBTree::TShape b = other.tree->Shape();
  EXPECT_EQ(a.Fault, "");
  EXPECT_EQ(a.Nodes, b.Nodes);
  EXPECT_EQ(a.Entries, b.Entries);
  std::vector<uint8_t> x(8);
  std::vector<uint8_t> y(8);
  int rx = one.tree->First(x.data());
  int ry = other.tree->First(y.data());
  while (rx == 0 && ry == 0) {
    ASSERT_EQ(x, y);
    rx = one.tree->Next(x.data());
    ry = other.tree->Next(y.data());
  }
  EXPECT_EQ(rx, 1);
  EXPECT_EQ(ry, 1);
}

// A unique check's search for (part, 0) that misses, then the insert of
// (part, record): one descent for a new part, the same tree and the same
// flag as without the search, through sharing, splits and root splits, in
// either order. A part already held (a non-unique index's) is searched.
TEST(BTreePlace, AnInsertTakesThePlaceItsUniqueCheckLeft) {
  for (const bool ascending : {true, false}) {
    PlacedTrees checked(3, 256);
    PlacedTrees plain(3, 256);
    ASSERT_EQ(checked.tree->ErrorCode(), 0);
    ASSERT_EQ(plain.tree->ErrorCode(), 0);
    std::mt19937 random(ascending ? 5 : 9);
    const uint32_t n = 3000;
    std::set<uint32_t> parts;
    for (uint32_t i = 1; i <= n; ++i) {
      // Every tenth part is a duplicate of an earlier one (a non-unique
      // index's keys): its place is found, its flag is cleared.
      const uint32_t part = ascending ? i * 2 : random() % 100000;
      const uint32_t used = i % 10 == 0 ? (ascending ? part - 2 : part) : part;
      std::vector<uint8_t> probe = IndexKey(used, 0);
      (void)checked.tree->FindAtLeast(probe.data());
      checked.counted.Comparisons = 0;
      checked.tree->CompareFlag() = 1;
      plain.tree->CompareFlag() = 1;
      const std::vector<uint8_t> key = IndexKey(used, i);
      ASSERT_EQ(checked.tree->Insert(key.data()), 0);
      ASSERT_EQ(plain.tree->Insert(key.data()), 0);
      ASSERT_EQ(checked.tree->CompareFlag(), plain.tree->CompareFlag()) << i;
      // Two neighbours at each level, where a search takes ~log2 of a node.
      if (!parts.insert(used).second) continue;
      ASSERT_LE(checked.counted.Comparisons, 2 * checked.tree->Height()) << i;
    }
    EXPECT_GE(checked.tree->Height(), 3);
    // The first key makes the root.
    EXPECT_EQ(checked.tree->InsertCounts().Placed, static_cast<int64_t>(parts.size()) - 1);
    EXPECT_EQ(plain.tree->InsertCounts().Placed, 0);
    ExpectSameTrees(checked, plain);
  }
}

// With places after inserts, an ascending run of Find-then-Insert (a
// full-text flush's) costs the neighbours' comparisons per key while its
// leaf has room, and leaves the tree that searches from the root leave.
// Find still finds what is stored and searches for what lies elsewhere.
TEST(BTreePlace, AscendingRunsFindAndInsertFromThePlaceTheLastInsertLeft) {
  PlacedTrees run;
  PlacedTrees plain;
  run.tree->SetPlaceAfterInserts(true);
  // Older keys around and inside the runs: parts 0, 50, 100, ...
  for (uint32_t part = 0; part <= 5000; part += 50) {
    ASSERT_EQ(run.tree->Insert(IndexKey(part, 1).data()), 0);
    ASSERT_EQ(plain.tree->Insert(IndexKey(part, 1).data()), 0);
  }
  int64_t cheap = 0;
  int64_t inserts = 0;
  for (uint32_t part = 7; part < 5000; part += 13) {
    if (part % 50 == 0) continue;
    for (uint32_t record = 1; record <= 40; ++record) {
      // Now and then the key of an older part, which is found.
      const bool older = record == 20 && part % 50 < 13;
      for (PlacedTrees* t : {&run, &plain}) {
        std::vector<uint8_t> key = older ? IndexKey(part - part % 50, 1) : IndexKey(part, record);
        t->counted.Comparisons = 0;
        const int found = t->tree->Find(key.data());
        ASSERT_EQ(found, older ? 0 : 1) << part << " " << record;
        if (found == 0) continue;
        ASSERT_EQ(t->tree->Insert(key.data()), 0);
        if (t == &run) {
          ++inserts;
          if (t->counted.Comparisons <= 4 * t->tree->Height()) ++cheap;
        }
      }
    }
  }
  // Most keys went into a leaf with room (at most 20 to a node here),
  // right after their predecessor.
  EXPECT_GT(cheap, inserts / 2) << cheap << " of " << inserts;
  // The key just inserted (the place's neighbour) and others are found,
  // absent ones elsewhere are searched and missed.
  for (const auto& [part, record, found] :
       {std::tuple{4999u, 40u, 0}, {20u, 13u, 0}, {21u, 5u, 1}, {5000u, 2u, 1}}) {
    std::vector<uint8_t> key = IndexKey(part, record);
    EXPECT_EQ(run.tree->Find(key.data()), found) << part << " " << record;
  }
  run.tree->Commit();
  plain.tree->Commit();
  EXPECT_TRUE(run.fs.Contents("t.idx") == plain.fs.Contents("t.idx"));
  ExpectSameTrees(run, plain);
}

// The place is given up, and the insert searches, when the key does not
// belong there or the tree changed since: by this tree or another on the
// same file, by a savepoint put back, or when the search found its key.
TEST(BTreePlace, AKeyElsewhereOrAChangedTreeSearches) {
  PlacedTrees t;
  for (uint32_t part = 10; part <= 4000; part += 10) ASSERT_EQ(t.tree->Insert(IndexKey(part, part).data()), 0);
  const auto missAt = [&](uint32_t part) {
    std::vector<uint8_t> probe = IndexKey(part, 0);
    ASSERT_EQ(t.tree->FindAtLeast(probe.data()), 0);
  };
  const auto placed = [&] { return t.tree->InsertCounts().Placed; };
  const auto holds = [&](uint32_t part, uint32_t record) {
    std::vector<uint8_t> key = IndexKey(part, record);
    return t.tree->Find(key.data()) == 0;
  };

  // Between the same neighbours: placed.
  missAt(1005);
  ASSERT_EQ(t.tree->Insert(IndexKey(1007, 1).data()), 0);
  EXPECT_EQ(placed(), 1);
  // Elsewhere in the tree, and just past a neighbour: searched.
  missAt(1015);
  ASSERT_EQ(t.tree->Insert(IndexKey(3015, 1).data()), 0);
  missAt(1025);
  ASSERT_EQ(t.tree->Insert(IndexKey(1030, 2000).data()), 0);
  EXPECT_EQ(placed(), 1);
  // The key the place's neighbour holds: searched, and refused as present.
  missAt(1035);
  EXPECT_EQ(t.tree->Insert(IndexKey(1040, 1040).data()), 1);
  EXPECT_EQ(placed(), 1);
  // A place is used once; any change of the tree in between gives it up.
  missAt(1045);
  ASSERT_EQ(t.tree->Insert(IndexKey(2045, 1).data()), 0);
  ASSERT_EQ(t.tree->Insert(IndexKey(1045, 1).data()), 0);
  missAt(1055);
  ASSERT_EQ(t.tree->Delete(IndexKey(2500, 2500).data()), 0);
  ASSERT_EQ(t.tree->Insert(IndexKey(1055, 1).data()), 0);
  EXPECT_EQ(placed(), 1);
  // A search that found its key leaves no place.
  missAt(1065);
  std::vector<uint8_t> found = IndexKey(1070, 1070);
  ASSERT_EQ(t.tree->Find(found.data()), 0);
  ASSERT_EQ(t.tree->Insert(IndexKey(1065, 1).data()), 0);
  EXPECT_EQ(placed(), 1);
  // Another tree on the same file changes it between the search and the
  // insert (another table object of the same index).
  {
    t.tree->Commit();
    auto other = MakeTree(t.manager, t.fs, 4, t.counted);
    other->SetCompare(&t.counted, &PartThenRecordLess);
    ASSERT_EQ(other->Open("t.idx", false, false), 0);
    missAt(1075);
    ASSERT_EQ(other->Insert(IndexKey(1076, 1).data()), 0);
    ASSERT_EQ(t.tree->Insert(IndexKey(1075, 1).data()), 0);
    EXPECT_EQ(placed(), 1);
    other->Close();
  }
  // A savepoint put back: the search's nodes are the ones before it.
  t.tree->Storage().BeginSavepoint();
  ASSERT_EQ(t.tree->Insert(IndexKey(1085, 2).data()), 0);
  missAt(1084);
  t.tree->Storage().EndSavepoint(true);
  ASSERT_EQ(t.tree->Insert(IndexKey(1084, 1).data()), 0);
  EXPECT_EQ(placed(), 1);
  EXPECT_FALSE(holds(1085, 2));

  for (uint32_t part : {1005u, 1015u, 1025u, 1035u, 1045u, 1055u, 1065u, 1075u, 1085u}) {
    EXPECT_FALSE(holds(part, 0)) << part;
  }
  for (auto [part, record] : std::vector<std::pair<uint32_t, uint32_t>>{
           {1007, 1}, {3015, 1}, {1030, 2000}, {2045, 1}, {1045, 1}, {1055, 1}, {1065, 1}, {1075, 1},
           {1076, 1}, {1084, 1}, {1040, 1040}}) {
    EXPECT_TRUE(holds(part, record)) << part;
  }
  EXPECT_FALSE(holds(2500, 2500));
  EXPECT_EQ(t.tree->Shape().Fault, "");
}

}  // namespace
}  // namespace cvd

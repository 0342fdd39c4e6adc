// B-tree: random operation sequences against a std::set model at the narrow
// and the wide layout (with the tree's shape checked after every batch, and
// orders small enough that sharing and splits reach every level), the
// split/merge edge cases, the node-count limit, and a large tree under a
// small cache, reopened under a fresh page manager.
#include "engine/storage/btree/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>

#include "engine/foundation/crypto/table_encryption.h"
#include "engine/storage/testing/btree_test_keys.h"
#include "engine/storage/testing/memory_file_system.h"

namespace cvd {
namespace {

using test::KeyOf;
using test::LessBytes;
using test::ValueOf;

class BTreeFixture {
 public:
  BTreeFixture(int16_t level, int32_t tileSize = 8192) : fs_(tileSize) { MakeTree(level); }

  void MakeTree(int16_t level) {
    tree_ = std::make_unique<TCvdBTree>(std::make_unique<TCvdClientStorage>(*manager_, 1, fs_));
    tree_->SetLevel(level);
    tree_->SetCompare(&keySize_, &LessBytes);
  }

  void Create(int32_t nodeSize) {
    tree_->CreateNew("t.idx", nodeSize, keySize_);
    ASSERT_EQ(tree_->ErrorCode(), 0);
  }

  // A key of the tree's size: V big-endian, then bytes that follow from V
  // (so a walk that hands back a torn entry is noticed).
  std::vector<uint8_t> Key(uint64_t v) const {
    std::vector<uint8_t> key = KeyOf(v);
    key.resize(keySize_ < 8 ? 8 : keySize_);
    for (size_t i = 8; i < key.size(); ++i) key[i] = static_cast<uint8_t>(v * 31 + i);
    return key;
  }

  std::set<uint64_t> Walk() {
    std::set<uint64_t> keys;
    if (tree_->Height() == 0) return keys;
    std::vector<uint8_t> key(std::max<size_t>(8, keySize_));
    for (int r = tree_->First(key.data()); r == 0; r = tree_->Next(key.data())) {
      keys.insert(ValueOf(key.data()));
      EXPECT_EQ(key, Key(ValueOf(key.data())));
    }
    EXPECT_EQ(tree_->ErrorCode(), 0);
    return keys;
  }

  // Every rule of the shape holds, and the entries are the model's.
  void ExpectSound(size_t count) {
    const TCvdBTree::TShape shape = tree_->Shape();
    ASSERT_EQ(tree_->ErrorCode(), 0);
    ASSERT_EQ(shape.Fault, "");
    ASSERT_EQ(static_cast<int32_t>(shape.Nodes.size()), tree_->Height());
    int64_t entries = 0;
    for (int64_t n : shape.Entries) entries += n;
    ASSERT_EQ(entries, static_cast<int64_t>(count));
  }

  void ExpectOrdered(size_t count) {
    int32_t keyCount = -1;
    int32_t errors = -1;
    tree_->CheckOrder(keyCount, errors);
    ASSERT_EQ(tree_->ErrorCode(), 0);
    ASSERT_EQ(errors, 0);
    ASSERT_EQ(static_cast<size_t>(keyCount), count);
  }

  test::TMemoryFileSystem fs_;
  std::unique_ptr<TCvdPageManager> manager_ = std::make_unique<TCvdPageManager>();
  uint16_t keySize_ = 8;
  std::unique_ptr<TCvdBTree> tree_;
};

struct ModelCase {
  const char* Name;
  int16_t Level;
  int32_t NodeSize;
  int32_t TileSize;
  uint16_t KeySize = 8;
};

class BTreeModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(BTreeModel, RandomOperationsMatchTheSet) {
  const ModelCase& c = GetParam();
  BTreeFixture f(c.Level, c.TileSize);
  f.keySize_ = c.KeySize;
  f.Create(c.NodeSize);
  std::set<uint64_t> model;
  std::mt19937_64 random(c.Level * 7919 + c.NodeSize + c.KeySize);
  auto pick = [&] { return random() % 3000; };
  int32_t highest = 0;
  for (int batch = 0; batch < 40; ++batch) {
    const bool growing = batch % 8 < 5;
    for (int op = 0; op < 250; ++op) {
      uint64_t v = pick();
      auto key = f.Key(v);
      switch (random() % 4) {
        case 0:
        case 1:
          if (growing) {
            ASSERT_EQ(f.tree_->Insert(key.data()), model.insert(v).second ? 0 : 1) << v;
            highest = std::max(highest, f.tree_->Height());
            break;
          }
          [[fallthrough]];
        case 2: ASSERT_EQ(f.tree_->Delete(key.data()), model.erase(v) ? 0 : 1) << v; break;
        default: {
          if (model.empty()) break;
          auto it = model.lower_bound(v);
          int r = f.tree_->FindAtLeast(key.data());
          if (it == model.end()) {
            ASSERT_EQ(r, 1);
          } else {
            ASSERT_EQ(r, 0);
            ASSERT_EQ(ValueOf(key.data()), *it);
            auto next = std::next(it);
            ASSERT_EQ(f.tree_->Next(key.data()), next == model.end() ? 1 : 0);
            if (next != model.end()) {
              ASSERT_EQ(ValueOf(key.data()), *next);
            }
            key = f.Key(*it);
            int p = f.tree_->Prior(key.data());
            ASSERT_EQ(p, it == model.begin() ? 1 : 0);
            if (p == 0) {
              ASSERT_EQ(ValueOf(key.data()), *std::prev(it));
            }
          }
        }
      }
    }
    f.ExpectSound(model.size());
    f.ExpectOrdered(model.size());
    ASSERT_EQ(f.Walk(), model);
    if (!model.empty() && f.tree_->NodeCount() <= 1000) {
      uint64_t probe = pick();
      auto key = f.Key(probe);
      auto expected = std::distance(model.begin(), model.lower_bound(probe)) + 1;
      ASSERT_EQ(f.tree_->KeyOrdinal(key.data()), expected);
    }
    if (batch % 10 == 9) f.tree_->Commit();
  }
  // Full nodes shared entries with both neighbours, and pairs of full nodes
  // became three at the leaves and above them; the deletes ran on them.
  const TCvdBTree::TInsertCounts& counts = f.tree_->InsertCounts();
  EXPECT_GT(counts.SharedLeft, 0);
  EXPECT_GT(counts.SharedRight, 0);
  EXPECT_GT(counts.RootSplits, 0);
  EXPECT_GT(counts.Splits[0], 0);
  if (highest >= 3) {
    EXPECT_GT(counts.Splits[1], 0);
  }
  EXPECT_GE(highest, c.KeySize > 8 ? 4 : 2);
  // Drain: the tree shrinks back to an empty root leaf.
  for (uint64_t v : std::vector<uint64_t>(model.begin(), model.end())) {
    auto key = f.Key(v);
    ASSERT_EQ(f.tree_->Delete(key.data()), 0);
  }
  EXPECT_EQ(f.tree_->Height(), 1);
  f.ExpectOrdered(0);
  f.ExpectSound(0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, BTreeModel,
                         ::testing::Values(ModelCase{"Level3Small", 3, 256, 8192},
                                           ModelCase{"Level4Small", 4, 256, 8192},
                                           ModelCase{"Level4PagesSpanTiles", 4, 1024, 512},
                                           ModelCase{"Level2NoFreeList", 2, 512, 8192},
                                           ModelCase{"Level5", 5, 4096, 8192},
                                           // MaxEntries 2, 4 and 6: deep trees.
                                           ModelCase{"Level4Order1", 4, 256, 8192, 60},
                                           ModelCase{"Level4Order2", 4, 256, 8192, 40},
                                           ModelCase{"Level2Order3", 2, 256, 8192, 36}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Runs of ascending and descending keys into a tree of MaxEntries 4: full
// nodes share with the left and the right neighbour and pairs of full
// nodes become three at every level below the root; deleting every key
// afterwards, in random order, keeps every rule at each step.
TEST(BTree, SharingAndSplitsReachEveryLevelAndDeletesFollow) {
  BTreeFixture f(4);
  f.keySize_ = 40;
  f.Create(256);
  ASSERT_EQ(f.tree_->MaxEntries(), 4);
  std::vector<uint64_t> keys;
  const TCvdBTree::TInsertCounts& counts = f.tree_->InsertCounts();
  auto everyLevel = [&] {
    for (int32_t level = 0; level + 1 < f.tree_->Height(); ++level) {
      if (counts.Splits[static_cast<size_t>(level)] == 0) return false;
    }
    return f.tree_->Height() >= 6;
  };
  for (uint64_t run = 0; run < 100 && !everyLevel(); ++run) {
    // Ascending runs fill nodes from the left, descending ones from the
    // right, and runs land between the keys of earlier runs.
    for (uint64_t i = 0; i < 200; ++i) {
      const uint64_t v = (run % 2 == 0 ? i : 199 - i) * 1000 + run;  // run < 1000
      ASSERT_EQ(f.tree_->Insert(f.Key(v).data()), 0);
      keys.push_back(v);
    }
    f.ExpectSound(keys.size());
  }
  EXPECT_TRUE(everyLevel()) << f.tree_->Height();
  EXPECT_GT(counts.SharedLeft, 0);
  EXPECT_GT(counts.SharedRight, 0);
  std::mt19937_64 random(3);
  std::shuffle(keys.begin(), keys.end(), random);
  std::set<uint64_t> model(keys.begin(), keys.end());
  for (uint64_t v : keys) {
    ASSERT_EQ(f.tree_->Delete(f.Key(v).data()), 0) << v;
    model.erase(v);
    if (model.size() % 97 == 0) {
      f.ExpectSound(model.size());
      ASSERT_EQ(f.Walk(), model);
    }
  }
  EXPECT_EQ(f.tree_->Height(), 1);
  f.ExpectSound(0);
}

// Keys of a unique check's shape: 4-byte parts (big-endian) then a 4-byte
// record number; equal parts clear the compare flag and the record numbers
// decide.
bool LessPartsThenRecord(void*, const uint8_t* x, const uint8_t* y, uint8_t* flag) {
  if (const int c = std::memcmp(x, y, 4); c != 0) return c < 0;
  *flag = 0;
  return std::memcmp(x + 4, y + 4, 4) < 0;
}

// Appends search from the right edge first: every answer, the "already
// there", and the compare flag (a stored byte: the keys are all distinct)
// stay those of a bisection, also when a search lands below the edge, the
// edge moves down by deletes, or a key goes in between.
TEST(BTree, AppendsAtTheRightEdgeKeepAnswersAndTheCompareFlag) {
  for (int16_t level : {2, 4}) {
    BTreeFixture f(level);
    f.Create(256);
    f.tree_->SetCompare(nullptr, &LessPartsThenRecord);
    // Record R carries parts R / 3: runs of three equal parts.
    auto key = [](uint64_t record) { return KeyOf((record / 3) << 32 | record); };
    std::set<uint64_t> model;
    std::mt19937_64 random(level);
    for (uint64_t r = 1; r <= 3000; ++r) {
      f.tree_->CompareFlag() = 1;
      ASSERT_EQ(f.tree_->Insert(key(r).data()), 0) << r;
      // Cleared exactly when the last key shares the new key's parts.
      const bool shared = !model.empty() && *model.rbegin() / 3 == r / 3;
      ASSERT_EQ(f.tree_->CompareFlag(), shared ? 0 : 1) << r;
      model.insert(r);
      switch (r % 50) {
        case 7: {
          // The same key again: found, not a second entry.
          ASSERT_EQ(f.tree_->Insert(key(r).data()), 1) << r;
          break;
        }
        case 19: {
          // A search below the edge, then one past it.
          const uint64_t probe = random() % (r + 1);
          auto k = KeyOf((probe / 3) << 32);
          auto it = model.lower_bound(probe / 3 * 3);
          ASSERT_EQ(f.tree_->FindAtLeast(k.data()), it == model.end() ? 1 : 0) << r;
          if (it != model.end()) {
            ASSERT_EQ(ValueOf(k.data()), ValueOf(key(*it).data()));
          }
          k = key(r + 1);
          ASSERT_EQ(f.tree_->FindAtLeast(k.data()), 1) << r;
          break;
        }
        case 31: {
          // The last keys go, one goes in between: the edge moved.
          for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(f.tree_->Delete(key(*model.rbegin()).data()), 0);
            model.erase(std::prev(model.end()));
          }
          const uint64_t gap = *model.rbegin() - 1;
          if (model.insert(gap).second) {
            ASSERT_EQ(f.tree_->Insert(key(gap).data()), 0) << r;
          }
          break;
        }
        default: break;
      }
    }
    EXPECT_GE(f.tree_->Height(), 3);
    f.ExpectSound(model.size());
    std::set<uint64_t> walked;
    std::vector<uint8_t> k(8);
    for (int r = f.tree_->First(k.data()); r == 0; r = f.tree_->Next(k.data())) {
      walked.insert(ValueOf(k.data()) & 0xFFFFFFFF);
    }
    EXPECT_EQ(walked, model);
  }
}

TEST(BTree, FirstInsertSplitAndLastDelete) {
  BTreeFixture f(4);
  f.Create(256);
  const int m = f.tree_->MinEntries();
  ASSERT_EQ(m, ((256 - 6) / 12) / 2);
  auto one = KeyOf(1000);
  ASSERT_EQ(f.tree_->Insert(one.data()), 0);
  EXPECT_EQ(f.tree_->Height(), 1);
  EXPECT_EQ(f.tree_->NodeCount(), 1);
  EXPECT_EQ(f.tree_->Insert(one.data()), 1);
  for (int i = 1; i <= 2 * m; ++i) {
    auto key = KeyOf(static_cast<uint64_t>(i));
    ASSERT_EQ(f.tree_->Insert(key.data()), 0);
  }
  // 2m + 1 keys in one leaf split into a root holding the median and two
  // leaves of m entries; page 1 stays the root.
  EXPECT_EQ(f.tree_->Height(), 2);
  EXPECT_EQ(f.tree_->NodeCount(), 3);
  std::vector<uint8_t> key(8);
  ASSERT_EQ(f.tree_->Last(key.data()), 0);
  EXPECT_EQ(ValueOf(key.data()), 1000u);
  EXPECT_EQ(f.tree_->Next(key.data()), 1);
  ASSERT_EQ(f.tree_->First(key.data()), 0);
  EXPECT_EQ(ValueOf(key.data()), 1u);
  EXPECT_EQ(f.tree_->Prior(key.data()), 1);
  key = KeyOf(5000);
  EXPECT_EQ(f.tree_->FindAtLeast(key.data()), 1);
  int32_t page = 0;
  int depth = 0;
  int position = 0;
  auto median = KeyOf(static_cast<uint64_t>(m + 1));
  ASSERT_EQ(f.tree_->Search(median.data(), page, depth, position), 0);
  EXPECT_EQ(page, 1);
  EXPECT_EQ(depth, 1);
  for (uint64_t v = 1; v <= static_cast<uint64_t>(2 * m); ++v) {
    auto k = KeyOf(v);
    ASSERT_EQ(f.tree_->Delete(k.data()), 0);
  }
  ASSERT_EQ(f.tree_->Delete(one.data()), 0);
  EXPECT_EQ(f.tree_->Delete(one.data()), 1);
  EXPECT_EQ(f.tree_->Height(), 1);
  f.ExpectOrdered(0);
}

TEST(BTree, FindHandsBackTheStoredKey) {
  for (int16_t level : {2, 4}) {
    BTreeFixture f(level);
    f.Create(256);
    for (uint64_t v = 1; v <= 600; v += 2)
      ASSERT_EQ(f.tree_->Insert(KeyOf(v << 32 | (v * 3)).data()), 0);
    // From here on only the upper four bytes take part in the order.
    f.keySize_ = 4;
    for (uint64_t v = 0; v <= 600; ++v) {
      auto key = KeyOf(v << 32 | 0xFFFF);
      if (v % 2 == 1) {
        ASSERT_EQ(f.tree_->Find(key.data()), 0) << v;
        EXPECT_EQ(ValueOf(key.data()), v << 32 | (v * 3));
      } else {
        ASSERT_EQ(f.tree_->Find(key.data()), 1) << v;
        EXPECT_EQ(ValueOf(key.data()), v << 32 | 0xFFFF);
      }
    }
  }
}

TEST(BTree, FreedNodesAreReusedFromLevelThreeOnly) {
  for (int16_t level : {2, 3, 4}) {
    BTreeFixture f(level);
    f.Create(256);
    for (uint64_t v = 0; v < 400; ++v) ASSERT_EQ(f.tree_->Insert(KeyOf(v).data()), 0);
    for (uint64_t v = 0; v < 300; ++v) ASSERT_EQ(f.tree_->Delete(KeyOf(v).data()), 0);
    const int32_t nodes = f.tree_->NodeCount();
    const int32_t freeHead = f.tree_->FreeHead();
    if (level < 3) {
      EXPECT_EQ(freeHead, 0);
      EXPECT_EQ(f.tree_->FreeListLength(), 0);
      continue;
    }
    ASSERT_GT(freeHead, 0) << level;
    const int32_t freeNodes = f.tree_->FreeListLength();
    ASSERT_GT(freeNodes, 1);
    // The next split takes the most recently freed node.
    uint64_t v = 1000;
    while (f.tree_->FreeHead() == freeHead) ASSERT_EQ(f.tree_->Insert(KeyOf(v++).data()), 0);
    EXPECT_EQ(f.tree_->NodeCount(), nodes);
    EXPECT_EQ(f.tree_->FreeListLength(), freeNodes - 1);
    f.ExpectOrdered(100 + (v - 1000));
  }
}

TEST(BTree, NodeCountLimitLeavesTheTreeUnchanged) {
  // Ascending keys into a level-3 tree: find the insert that splits a full
  // leaf under a full root (three new nodes). With only two nodes left below
  // the 32766 limit it must fail with 171 before anything changed.
  uint64_t doubleSplitKey = 0;
  {
    BTreeFixture dry(3);
    dry.Create(256);
    while (dry.tree_->Height() < 3) ASSERT_EQ(dry.tree_->Insert(KeyOf(doubleSplitKey++).data()), 0);
    --doubleSplitKey;
  }
  BTreeFixture f(3);
  f.Create(256);
  std::set<uint64_t> model;
  for (uint64_t v = 0; v < doubleSplitKey; ++v) {
    ASSERT_EQ(f.tree_->Insert(KeyOf(v).data()), 0);
    model.insert(v);
  }
  ASSERT_EQ(f.tree_->Height(), 2);
  const int32_t nodes = f.tree_->NodeCount();
  auto& header = f.tree_->Storage().MainSite();
  header.GotoPage(0);
  header.WriteWord(8, 32766 - 2);
  EXPECT_EQ(f.tree_->Insert(KeyOf(doubleSplitKey).data()), 2);
  EXPECT_EQ(f.tree_->ErrorCode(), 171);
  EXPECT_EQ(header.ReadWord(8), 32766 - 2);
  header.WriteWord(8, static_cast<uint16_t>(nodes));
  EXPECT_EQ(f.tree_->Height(), 2);
  EXPECT_EQ(f.Walk(), model);
  f.ExpectOrdered(model.size());
  // With three nodes to spare the same insert succeeds.
  header.WriteWord(8, 32766 - 3);
  EXPECT_EQ(f.tree_->Insert(KeyOf(doubleSplitKey).data()), 0);
  EXPECT_EQ(f.tree_->Height(), 3);
}

TEST(BTree, KeyOrdinalEstimateAndCapacity) {
  BTreeFixture f(4);
  f.Create(256);
  EXPECT_EQ(f.tree_->MaxKeyCount(), 2147483647);
  for (uint64_t v = 1; v <= 20000; ++v) ASSERT_EQ(f.tree_->Insert(KeyOf(v * 2).data()), 0);
  const int32_t nodes = f.tree_->NodeCount();
  ASSERT_GT(nodes, 1000);
  // Above 1000 nodes the root alone gives the estimate.
  EXPECT_EQ(f.tree_->KeyOrdinal(KeyOf(0).data()), 1);
  const double all = nodes * 1.5 * f.tree_->MinEntries();
  EXPECT_EQ(f.tree_->KeyOrdinal(KeyOf(1000000).data()),
            static_cast<int32_t>(std::nearbyint(all)) + 1);
  BTreeFixture narrow(3);
  narrow.Create(256);
  EXPECT_EQ(narrow.tree_->MaxKeyCount(), 24 * 65535);
}

TEST(BTree, NodeSizeForAndGeometryErrors) {
  BTreeFixture f(4);
  EXPECT_EQ(f.tree_->NodeSizeFor(100), 4096);
  EXPECT_EQ(f.tree_->NodeSizeFor(200), 8192);
  EXPECT_EQ(f.tree_->NodeSizeFor(8), 4096);
  f.tree_->SetLevel(3);
  EXPECT_EQ(f.tree_->NodeSizeFor(1000), 16384);  // capped by the level's maximum
  for (int32_t bad : {128, 32768, 3000}) {
    f.tree_->CreateNew("bad.idx", bad, 8);
    EXPECT_EQ(f.tree_->ErrorCode(), 98) << bad;
  }
  f.tree_->CreateNew("bad.idx", 256, 300);  // no room for two entries
  EXPECT_EQ(f.tree_->ErrorCode(), 98);
}

TEST(BTree, OpenRefusesWrongLevelShortAndDamagedFiles) {
  BTreeFixture f(4);
  f.Create(4096);
  for (uint64_t v = 0; v < 2000; ++v) ASSERT_EQ(f.tree_->Insert(KeyOf(v).data()), 0);
  f.tree_->Commit();
  f.tree_->Close();
  f.tree_->SetLevel(5);
  EXPECT_EQ(f.tree_->Open("t.idx", false, false), -2);
  EXPECT_EQ(f.tree_->ErrorCode(), 2);
  f.tree_->SetLevel(3);
  EXPECT_EQ(f.tree_->Open("t.idx", false, false), -2);
  f.tree_->SetLevel(4);
  EXPECT_EQ(f.tree_->Open("missing.idx", false, false), -2);
  ASSERT_EQ(f.tree_->Open("t.idx", false, false), 0);
  f.tree_->Close();

  auto saved = f.fs_.Contents("t.idx");
  // A file shorter than its node count says.
  f.fs_.Contents("t.idx").resize(8192);
  EXPECT_EQ(f.tree_->Open("t.idx", false, false), -2);
  // A root whose count exceeds the maximum answers "damaged" (1) at open.
  f.fs_.Contents("t.idx") = saved;
  ASSERT_EQ(f.tree_->Open("t.idx", false, false), 0);
  int32_t nodeSize = f.tree_->NodeSize();
  f.tree_->Close();
  f.fs_.Contents("t.idx")[static_cast<size_t>(nodeSize) + 4] = 0xFF;
  f.fs_.Contents("t.idx")[static_cast<size_t>(nodeSize) + 5] = 0xFF;
  EXPECT_EQ(f.tree_->Open("t.idx", false, false), -1);
  EXPECT_EQ(f.tree_->ErrorCode(), 1);
}

struct LargeCase {
  const char* Name;
  int16_t Level;
};

class BTreeLarge : public ::testing::TestWithParam<LargeCase> {};

// 100 000 random keys under a 1 MB cache, half deleted, reopened under a fresh
// page manager; freed nodes are reused afterwards.
TEST_P(BTreeLarge, SurvivesEvictionAndReopen) {
  const int16_t level = GetParam().Level;
  BTreeFixture f(level);
  f.manager_->AddCacheLimit(1024);
  f.Create(f.tree_->NodeSizeFor(8));
  std::mt19937_64 random(42 + level);
  std::vector<uint64_t> keys;
  std::set<uint64_t> model;
  while (model.size() < 100000) {
    uint64_t v = random() >> 8;
    if (!model.insert(v).second) continue;
    keys.push_back(v);
    ASSERT_EQ(f.tree_->Insert(KeyOf(v).data()), 0);
    if (model.size() % 10000 == 0) f.tree_->Commit();
  }
  for (size_t i = 0; i < keys.size(); i += 2) {
    ASSERT_EQ(f.tree_->Delete(KeyOf(keys[i]).data()), 0);
    model.erase(keys[i]);
    if (i % 20000 == 0) f.tree_->Commit();
  }
  f.tree_->Commit();
  ASSERT_EQ(f.tree_->ErrorCode(), 0);
  EXPECT_LE(f.manager_->CacheSize(), 2 * 1024 * 1024);
  f.tree_.reset();
  ASSERT_TRUE(f.manager_->IsConsistent());
  ASSERT_EQ(f.manager_->StorageCount(), 0);

  f.manager_ = std::make_unique<TCvdPageManager>();
  f.manager_->AddCacheLimit(1024);
  f.MakeTree(level);
  ASSERT_EQ(f.tree_->Open("t.idx", false, false), 0);
  f.ExpectOrdered(model.size());
  for (size_t i = 1; i < keys.size(); i += 998) {
    std::vector<uint8_t> key = KeyOf(keys[i]);
    ASSERT_EQ(f.tree_->FindAtLeast(key.data()), 0);
    ASSERT_EQ(ValueOf(key.data()), keys[i]);
  }
  const int32_t nodes = f.tree_->NodeCount();
  ASSERT_GT(f.tree_->FreeListLength(), 0);
  for (int i = 0; i < 20000 && f.tree_->FreeHead() != 0; ++i) {
    uint64_t v = random() >> 8;
    if (model.insert(v).second) {
      ASSERT_EQ(f.tree_->Insert(KeyOf(v).data()), 0);
    }
  }
  EXPECT_EQ(f.tree_->NodeCount(), nodes);
  f.ExpectOrdered(model.size());
  ASSERT_TRUE(f.manager_->IsConsistent());
}

INSTANTIATE_TEST_SUITE_P(Levels, BTreeLarge,
                         ::testing::Values(LargeCase{"Level3", 3}, LargeCase{"Level4", 4}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The cache holds 4 KB nodes in 4 KB units, or in whole tiles: the index file
// comes out byte for byte the same, under a limit that writes nodes back
// early, with an odd number of pages, and enciphered (which keeps tiles).
TEST(BTree, NodesInUnitsOrTilesLeaveTheSameFile) {
  TCvdFastEncryption cipher(0xC0FFEEu);
  for (TCvdEncryption* encryption :
       {static_cast<TCvdEncryption*>(nullptr), static_cast<TCvdEncryption*>(&cipher)}) {
    std::vector<std::vector<uint8_t>> files;
    for (const bool smallUnits : {true, false}) {
      BTreeFixture f(4);
      f.manager_->SetSmallUnits(smallUnits);
      f.manager_->AddCacheLimit(64);
      if (encryption != nullptr) f.tree_->SetEncryption(encryption);
      f.Create(4096);
      EXPECT_EQ(f.tree_->Storage().Storage().UnitSize,
                smallUnits && encryption == nullptr ? 4096 : 8192);
      std::mt19937_64 random(5);
      for (int i = 0; i < 30000; ++i) {
        const uint64_t v = random() % 50000;
        if (f.tree_->Insert(KeyOf(v).data()) == 1) {
          ASSERT_EQ(f.tree_->Delete(KeyOf(v).data()), 0);
        }
        if (i % 7000 == 6999) f.tree_->Commit();
      }
      f.tree_->Commit();
      if (f.tree_->NodeCount() % 2 == 1) {  // one node more: an odd page count
        uint64_t v = 50000;
        for (int32_t nodes = f.tree_->NodeCount(); f.tree_->NodeCount() == nodes;) {
          ASSERT_EQ(f.tree_->Insert(KeyOf(v++).data()), 0);
        }
        f.tree_->Commit();
      }
      ASSERT_EQ(f.tree_->ErrorCode(), 0);
      f.tree_->Close();
      files.push_back(f.fs_.Contents("t.idx"));
      EXPECT_EQ(files.back().size() % 8192, 0u);
    }
    EXPECT_EQ(files[0], files[1]) << (encryption != nullptr ? "enciphered" : "plain");
  }
}

}  // namespace
}  // namespace cvd

namespace cvd {
namespace {

struct BuildCase {
  const char* Name;
  int16_t Level;
  int32_t NodeSize;
  uint16_t KeySize;
  int64_t Count;
};

class BTreeBuild : public ::testing::TestWithParam<BuildCase> {};

// Sorted keys written bottom-up: every rule of the shape holds, the leaves
// are about nine tenths full (none above that, none below MinEntries), the
// nodes are exactly those of the tree, the file holds nothing more after
// the commit, and the tree then takes inserts and deletes like any other.
TEST_P(BTreeBuild, SortedKeysFillNodesBottomUp) {
  const BuildCase& c = GetParam();
  BTreeFixture f(c.Level);
  f.keySize_ = c.KeySize;
  f.Create(c.NodeSize);
  // A tree of other keys first: the build replaces it whole.
  for (uint64_t v = 0; v < 3000; ++v) ASSERT_EQ(f.tree_->Insert(f.Key(v * 7 + 1).data()), 0);
  f.tree_->Commit();
  std::set<uint64_t> model;
  int64_t handed = 0;
  const int r = f.tree_->Build(c.Count, [&](uint8_t* key) {
    const uint64_t v = static_cast<uint64_t>(handed++) * 3;
    model.insert(v);
    std::memcpy(key, f.Key(v).data(), f.keySize_);
    return true;
  });
  ASSERT_EQ(r, 0);
  EXPECT_EQ(handed, c.Count);
  f.ExpectSound(model.size());
  ASSERT_EQ(f.Walk(), model);
  const TCvdBTree::TShape shape = f.tree_->Shape();
  const int64_t m = f.tree_->MinEntries();
  const int64_t max = f.tree_->MaxEntries();
  const int64_t fill = std::max(m, max * 9 / 10);
  int64_t nodes = 0;
  for (size_t d = 0; d < shape.Nodes.size(); ++d) {
    nodes += shape.Nodes[d];
    if (d == 0) continue;
    // Shares of a level differ by one entry at most; where MinEntries
    // forbids the fill (nodes of one entry), one node takes one more.
    EXPECT_LE(shape.Entries[d], shape.Nodes[d] * fill + (fill == m ? 1 : 0)) << d;
    EXPECT_GE(shape.Entries[d], shape.Nodes[d] * m) << d;
  }
  EXPECT_EQ(nodes, f.tree_->NodeCount());
  EXPECT_EQ(shape.FreeNodes, 0);
  if (max >= 20 && !shape.Entries.empty() && shape.Nodes.back() > 10) {
    EXPECT_GE(static_cast<double>(shape.Entries.back()) / (shape.Nodes.back() * max), 0.85);
  }
  f.tree_->Commit();
  // Nothing past the nodes but the rest of the last tile.
  const int64_t kept = f.tree_->SizeInBytes() - int64_t{f.tree_->NodeCount() + 1} * c.NodeSize;
  EXPECT_GE(kept, 0);
  EXPECT_LT(kept, 8192);

  std::mt19937_64 random(c.Count);
  for (int i = 0; i < 2000; ++i) {
    const uint64_t v = random() % (static_cast<uint64_t>(c.Count) * 3 + 10);
    if (random() % 3 == 0) {
      ASSERT_EQ(f.tree_->Delete(f.Key(v).data()), model.erase(v) ? 0 : 1) << v;
    } else {
      ASSERT_EQ(f.tree_->Insert(f.Key(v).data()), model.insert(v).second ? 0 : 1) << v;
    }
  }
  f.ExpectSound(model.size());
  ASSERT_EQ(f.Walk(), model);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, BTreeBuild,
    ::testing::Values(BuildCase{"Empty", 4, 256, 8, 0}, BuildCase{"OneKey", 4, 256, 8, 1},
                      BuildCase{"OneFullLeaf", 4, 256, 8, 20},
                      BuildCase{"TwoLeaves", 4, 256, 8, 21},
                      BuildCase{"JustOverTwoLeaves", 4, 256, 8, 43},
                      BuildCase{"ThreeLevels", 4, 256, 8, 5000},
                      BuildCase{"Level3Deep", 3, 256, 8, 60000},
                      BuildCase{"Level2Order1", 2, 256, 100, 700},
                      BuildCase{"Level5Wide", 5, 4096, 8, 100000}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(BTreeBuildFailures, UnorderedKeysAStopAndTheNodeLimitLeaveAnEmptyTree) {
  BTreeFixture f(3);
  f.Create(256);
  auto fromList = [&](std::vector<uint64_t> values) {
    size_t at = 0;
    return f.tree_->Build(static_cast<int64_t>(values.size()), [&, values](uint8_t* key) {
      if (at == values.size()) return false;
      std::memcpy(key, KeyOf(values[at++]).data(), 8);
      return true;
    });
  };
  std::vector<uint64_t> ascending(500);
  for (size_t i = 0; i < ascending.size(); ++i) ascending[i] = i;
  struct Case {
    const char* Name;
    std::vector<uint64_t> Values;
    int64_t Count;  // handed to Build; -1 the values' number
    int Result;
    uint16_t Error;
  } cases[] = {
      {"a key twice", {1, 2, 3, 3, 4}, -1, 2, 1},
      {"a key out of order", {1, 2, 9, 4, 5}, -1, 2, 1},
      {"fewer keys than counted", {1, 2, 3}, 40, 1, 0},
      // 24 entries a node, 21 in a full one: past 32766 nodes before a key
      // is read.
      {"too many nodes", {}, 1000000, 2, 171},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(fromList(ascending), 0);
    size_t at = 0;
    const int64_t count = c.Count < 0 ? static_cast<int64_t>(c.Values.size()) : c.Count;
    const int r = f.tree_->Build(count, [&](uint8_t* key) {
      if (at == c.Values.size()) return false;
      std::memcpy(key, KeyOf(c.Values[at++]).data(), 8);
      return true;
    });
    EXPECT_EQ(r, c.Result) << c.Name;
    EXPECT_EQ(f.tree_->ErrorCode(), c.Error) << c.Name;
    EXPECT_EQ(f.tree_->Height(), 0) << c.Name;
    EXPECT_EQ(f.tree_->NodeCount(), 0) << c.Name;
    if (c.Count == 1000000) {
      EXPECT_EQ(at, 0u);
    }
    // The tree takes keys again.
    ASSERT_EQ(f.tree_->Insert(KeyOf(7).data()), 0) << c.Name;
    f.ExpectSound(1);
  }
}

}  // namespace
}  // namespace cvd

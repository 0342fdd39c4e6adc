// Rewriting a key in place: two trees with one history, one taking Replace,
// the other Delete then Insert, must hold the same file bytes and the same
// compare flag after every step, at the narrow and the wide layout, with
// small nodes so that leaves at their minimum, keys in inner nodes and
// neighbours with equal parts come up often.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <set>

#include "engine/storage/btree/btree.h"
#include "engine/storage/testing/btree_test_keys.h"
#include "engine/storage/testing/memory_file_system.h"

namespace cvd {
namespace {

using test::KeyOf;

// Keys are 8 bytes, a big-endian number: bytes 0-5 the parts, bytes 6-7 the
// tie-breaker (a record number); equal parts clear the flag.
bool LessParts(void*, const uint8_t* x, const uint8_t* y, uint8_t* flag) {
  const int parts = std::memcmp(x, y, 6);
  if (parts != 0) return parts < 0;
  *flag = 0;
  return std::memcmp(x + 6, y + 6, 2) < 0;
}

struct TTree {
  TTree(int16_t level, int32_t nodeSize) {
    tree = std::make_unique<TCvdBTree>(std::make_unique<TCvdClientStorage>(manager, 1, fs));
    tree->SetLevel(level);
    tree->SetCompare(nullptr, &LessParts);
    tree->CreateNew("t.idx", nodeSize, 8);
  }
  std::vector<uint8_t> Bytes() {
    tree->Commit();
    return fs.Contents("t.idx");
  }
  // The owner's part of an insert: the flag goes in and comes back.
  int Insert(uint64_t v) {
    tree->CompareFlag() = flag;
    const int r = tree->Insert(KeyOf(v).data());
    flag = tree->CompareFlag();
    return r;
  }

  test::TMemoryFileSystem fs{8192};
  TCvdPageManager manager;
  std::unique_ptr<TCvdBTree> tree;
  uint8_t flag = 1;
};

struct RewriteCase {
  const char* Name;
  int16_t Level;
  int32_t NodeSize;
};

class BTreeRewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(BTreeRewrite, LeavesTheNodesOfDeleteThenInsert) {
  const RewriteCase& c = GetParam();
  TTree fast(c.Level, c.NodeSize);
  TTree slow(c.Level, c.NodeSize);
  ASSERT_EQ(fast.tree->ErrorCode(), 0);
  std::set<uint64_t> model;
  std::mt19937_64 random(static_cast<uint64_t>(c.Level) * 31 + static_cast<uint64_t>(c.NodeSize));
  // Few distinct parts: many keys differ only in the tie-breaker.
  auto pick = [&] { return ((random() % 400) << 16) | (random() % 64); };
  for (int i = 0; i < 1500; ++i) {
    const uint64_t v = pick();
    if (model.insert(v).second) {
      ASSERT_EQ(fast.Insert(v), 0);
      ASSERT_EQ(slow.Insert(v), 0);
    }
  }
  int rewritten = 0;
  int refused = 0;
  for (int step = 0; step < 3000; ++step) {
    // Now and then the owner finds its keys distinct again.
    if (step % 100 == 0) fast.flag = slow.flag = 1;
    // Shrink and grow in turns, so that leaves pass their minimum.
    if (random() % 3 == 0) {
      const uint64_t v = pick();
      const bool shrink = step / 500 % 2 == 1;
      if (shrink && model.erase(v) == 1) {
        ASSERT_EQ(fast.tree->Delete(KeyOf(v).data()), 0);
        ASSERT_EQ(slow.tree->Delete(KeyOf(v).data()), 0);
      } else if (!shrink && model.insert(v).second) {
        ASSERT_EQ(fast.Insert(v), 0);
        ASSERT_EQ(slow.Insert(v), 0);
      }
      continue;
    }
    if (model.empty()) continue;
    auto it = model.begin();
    std::advance(it, static_cast<long>(random() % model.size()));
    const uint64_t from = *it;
    uint64_t to;
    switch (random() % 4) {
      case 0: to = (from & ~0xFFFFull) | (random() % 64); break;  // another record number
      case 1: to = from + 1; break;
      case 2: to = from - 1; break;
      default: to = pick();
    }
    if (to != from && model.count(to) == 1) continue;
    fast.tree->CompareFlag() = fast.flag;
    const int r = fast.tree->Replace(KeyOf(from).data(), KeyOf(to).data());
    ASSERT_NE(r, 2) << fast.tree->ErrorCode();
    ASSERT_EQ(fast.tree->CompareFlag(), fast.flag) << "the flag as the caller set it";
    if (r == 0) {
      ++rewritten;
    } else {
      ++refused;
      ASSERT_EQ(fast.tree->Delete(KeyOf(from).data()), 0);
      ASSERT_EQ(fast.Insert(to), 0);
    }
    ASSERT_EQ(slow.tree->Delete(KeyOf(from).data()), 0);
    ASSERT_EQ(slow.Insert(to), 0);
    model.erase(from);
    model.insert(to);
    ASSERT_EQ(fast.flag, slow.flag) << step;
    if (step % 97 == 0) {
      ASSERT_EQ(fast.Bytes(), slow.Bytes()) << step;
    }
  }
  EXPECT_EQ(fast.Bytes(), slow.Bytes());
  int32_t keys = 0;
  int32_t errors = 0;
  fast.tree->CheckOrder(keys, errors);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(static_cast<size_t>(keys), model.size());
  // Both ways were taken often.
  EXPECT_GT(rewritten, 300);
  EXPECT_GT(refused, 300);
}

INSTANTIATE_TEST_SUITE_P(Layouts, BTreeRewrite,
                         ::testing::Values(RewriteCase{"Level3", 3, 256},
                                           RewriteCase{"Level5", 5, 256},
                                           RewriteCase{"Level5Wider", 5, 512}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(BTreeRewrite, RefusesWithTheTreeUnchanged) {
  // Keys 1..40 built into 256-byte nodes (10 to 20 entries): leaves 1-13,
  // 15-27 and 29-40 under the separators 14 and 28; without 1 to 3 the
  // first leaf is at the minimum.
  TTree t(5, 256);
  uint64_t next = 1;
  ASSERT_EQ(t.tree->Build(40, [&](uint8_t* key) {
    std::memcpy(key, KeyOf(next++ << 16).data(), 8);
    return true;
  }), 0);
  for (uint64_t v = 1; v <= 3; ++v) ASSERT_EQ(t.tree->Delete(KeyOf(v << 16).data()), 0);
  ASSERT_EQ(t.tree->Height(), 2);
  const TCvdBTree::TShape shape = t.tree->Shape();
  ASSERT_EQ(shape.Fault, "");
  ASSERT_EQ(shape.Entries, (std::vector<int64_t>{2, 35}));
  const std::vector<uint8_t> before = t.Bytes();
  struct Refusal {
    const char* What;
    uint64_t From;
    uint64_t To;
  };
  const Refusal refusals[] = {
      {"absent", 41ull << 16, 42ull << 16},
      {"past the next key", 30ull << 16, 32ull << 16},
      {"equal to the next key", 30ull << 16, 31ull << 16},
      {"before the prior key", 30ull << 16, 28ull << 16},
      {"in an inner node", 28ull << 16, (28ull << 16) | 1},
      {"in a leaf at its minimum", 5ull << 16, (5ull << 16) | 1},
      {"past the separator after the leaf", 27ull << 16, (28ull << 16) | 1},
  };
  for (const Refusal& r : refusals) {
    t.tree->CompareFlag() = 1;
    EXPECT_EQ(t.tree->Replace(KeyOf(r.From).data(), KeyOf(r.To).data()), 1) << r.What;
    EXPECT_EQ(t.Bytes(), before) << r.What;
  }
  // A neighbour with equal parts while the flag is set: the Insert might
  // clear it, so the caller has to take the two calls.
  const std::vector<uint8_t> from = KeyOf(30ull << 16);
  const std::vector<uint8_t> to = KeyOf((29ull << 16) | 1);
  t.tree->CompareFlag() = 1;
  EXPECT_EQ(t.tree->Replace(from.data(), to.data()), 1);
  EXPECT_EQ(t.tree->CompareFlag(), 1);
  t.tree->CompareFlag() = 0;
  EXPECT_EQ(t.tree->Replace(from.data(), to.data()), 0);
  EXPECT_NE(t.Bytes(), before);
  std::vector<uint8_t> key = KeyOf(29ull << 16);
  ASSERT_EQ(t.tree->Next(key.data()), 0);
  EXPECT_EQ(key, to);
}

}  // namespace
}  // namespace cvd

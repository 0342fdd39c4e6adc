// The stored B-tree does not depend on how the cache gets there: fixed
// sequences of random inserts and deletes, under a limit that forces early
// write-back and under none, leave the same bytes, and a tree whose every
// rule holds (the shape check) with the keys the sequence leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "engine/storage/btree/btree.h"
#include "engine/storage/testing/memory_file_system.h"

namespace cvd {
namespace {

bool LessBigEndian(void*, const uint8_t* x, const uint8_t* y, uint8_t*) {
  return std::memcmp(x, y, 8) < 0;
}

std::array<uint8_t, 8> FixedKeyOf(uint64_t v) {
  std::array<uint8_t, 8> key{};
  for (int i = 0; i < 8; ++i) key[static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (56 - 8 * i));
  return key;
}

struct BytesCase {
  const char* Name;
  int16_t Level;
  int32_t NodeSize;
  int32_t CacheKilobytes;
  uint64_t Seed;
};

class BTreeFileBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(BTreeFileBytes, RandomInsertsAndDeletesLeaveTheSameFileUnderAnyCache) {
  const BytesCase& c = GetParam();
  std::vector<std::vector<uint8_t>> files;
  for (const int32_t cacheKilobytes : {c.CacheKilobytes, 0}) {
    test::TMemoryFileSystem fs(8192);
    TCvdPageManager manager;
    if (cacheKilobytes > 0) manager.AddCacheLimit(cacheKilobytes);
    TCvdBTree tree(std::make_unique<TCvdClientStorage>(manager, 1, fs));
    tree.SetLevel(c.Level);
    tree.SetCompare(nullptr, &LessBigEndian);
    tree.CreateNew("t.idx", c.NodeSize, 8);
    ASSERT_EQ(tree.ErrorCode(), 0);
    std::mt19937_64 random(c.Seed);
    std::set<uint64_t> model;
    // Grow, then churn: inserts of present keys turn into deletes, so
    // splits, sharing, borrows, merges and the free list all take part.
    for (int i = 0; i < 40000; ++i) {
      const uint64_t v = random() % (i < 20000 ? 1000000 : 30000);
      const auto key = FixedKeyOf(v);
      if (tree.Insert(key.data()) == 1) {
        ASSERT_EQ(tree.Delete(key.data()), 0);
        model.erase(v);
      } else {
        model.insert(v);
      }
      if (i % 9000 == 8999) tree.Commit();
    }
    for (int i = 0; i < 8000; ++i) {
      auto key = FixedKeyOf(random() % 1000000);
      if (tree.FindAtLeast(key.data()) == 0) {
        ASSERT_EQ(tree.Delete(key.data()), 0);
        uint64_t v = 0;
        for (uint8_t b : key) v = (v << 8) | b;
        model.erase(v);
      }
    }
    tree.Commit();
    ASSERT_EQ(tree.ErrorCode(), 0);
    const TCvdBTree::TShape shape = tree.Shape();
    ASSERT_EQ(shape.Fault, "");
    int64_t entries = 0;
    for (int64_t n : shape.Entries) entries += n;
    EXPECT_EQ(entries, static_cast<int64_t>(model.size()));
    tree.Close();
    files.push_back(fs.Contents("t.idx"));
  }
  EXPECT_EQ(files[0], files[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, BTreeFileBytes,
    ::testing::Values(BytesCase{"Wide4KTight", 4, 4096, 64, 11},
                      BytesCase{"Wide4KTighter", 4, 4096, 32, 12},
                      BytesCase{"Level3Nodes1KTight", 3, 1024, 48, 13},
                      BytesCase{"Narrow2KTight", 2, 2048, 96, 14}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace cvd

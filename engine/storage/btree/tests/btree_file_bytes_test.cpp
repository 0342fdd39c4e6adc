// The stored layout of the B-tree does not depend on how the cache or the
// tree's own search get there: fixed sequences of random inserts and deletes,
// under a limit that forces early write-back and under none, leave files whose
// bytes hash to the values recorded when the layout was settled. A change of
// the search, the split path, the eviction choice or the write-back order must
// leave these files exactly as they are.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/storage/btree/btree.h"
#include "engine/storage/testing/memory_file_system.h"

namespace cvd {
namespace {

bool LessBigEndian(void*, const uint8_t* x, const uint8_t* y, uint8_t*) {
  return std::memcmp(x, y, 8) < 0;
}

std::array<uint8_t, 8> KeyOf(uint64_t v) {
  std::array<uint8_t, 8> key{};
  for (int i = 0; i < 8; ++i) key[static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (56 - 8 * i));
  return key;
}

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

struct BytesCase {
  const char* Name;
  int16_t Level;
  int32_t NodeSize;
  int32_t CacheKilobytes;  // 0: no limit
  uint64_t Seed;
  size_t Size;
  uint64_t Hash;
};

class BTreeFileBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(BTreeFileBytes, RandomInsertsAndDeletesLeaveTheRecordedFile) {
  const BytesCase& c = GetParam();
  test::TMemoryFileSystem fs(8192);
  TCvdPageManager manager;
  if (c.CacheKilobytes > 0) manager.AddCacheLimit(c.CacheKilobytes);
  TCvdBTree tree(std::make_unique<TCvdClientStorage>(manager, 1, fs));
  tree.SetLevel(c.Level);
  tree.SetCompare(nullptr, &LessBigEndian);
  tree.CreateNew("t.idx", c.NodeSize, 8);
  ASSERT_EQ(tree.ErrorCode(), 0);
  std::mt19937_64 random(c.Seed);
  // Grow, then churn: inserts of present keys turn into deletes, so splits,
  // borrows, merges and the free list all take part.
  for (int i = 0; i < 40000; ++i) {
    const uint64_t v = random() % (i < 20000 ? 1000000 : 30000);
    const auto key = KeyOf(v);
    if (tree.Insert(key.data()) == 1) {
      ASSERT_EQ(tree.Delete(key.data()), 0);
    }
    if (i % 9000 == 8999) tree.Commit();
  }
  for (int i = 0; i < 8000; ++i) {
    auto key = KeyOf(random() % 1000000);
    if (tree.FindAtLeast(key.data()) == 0) {
      ASSERT_EQ(tree.Delete(key.data()), 0);
    }
  }
  tree.Commit();
  ASSERT_EQ(tree.ErrorCode(), 0);
  tree.Close();
  const std::vector<uint8_t>& bytes = fs.Contents("t.idx");
  EXPECT_EQ(bytes.size(), c.Size);
  EXPECT_EQ(Fnv1a(bytes), c.Hash) << std::hex << Fnv1a(bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, BTreeFileBytes,
    ::testing::Values(BytesCase{"Wide4KTight", 4, 4096, 64, 11, 524288, 11280905327044558947ull},
                      BytesCase{"Wide4KNoLimit", 4, 4096, 0, 12, 475136, 18010473567182115786ull},
                      BytesCase{"Level3Nodes1KTight", 3, 1024, 48, 13, 434176,
                                6221774223351599611ull},
                      BytesCase{"Narrow2KTight", 2, 2048, 96, 14, 450560, 4755442654797492007ull}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace cvd

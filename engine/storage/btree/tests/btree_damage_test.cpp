// Damaged B-tree files: each fixture is a sound tree written to a file and
// then patched the way a torn write or a hostile file can leave it. Every
// operation must answer "damaged node" (2 with ErrorCode 1, or -1 from Open)
// instead of crashing, writing out of bounds or walking for ever.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/storage/btree/btree.h"
#include "engine/storage/testing/btree_test_keys.h"
#include "engine/storage/testing/memory_file_system.h"

namespace cvd {
namespace {

using test::KeyOf;

constexpr int32_t kNodeSize = 256;  // level 4: entries of 12 bytes, 10 .. 20 per node
constexpr int kEntriesAt = 6;
constexpr int kEntrySize = 12;

bool DamageLessBytes(void*, const uint8_t* x, const uint8_t* y, uint8_t*) {
  return std::memcmp(x, y, 8) < 0;
}

// Builds a level-4 tree of the keys 1 .. Count (ascending, so every leaf but
// the last holds exactly the minimum), writes it and closes it; the test
// patches the file and reopens it.
class DamagedTree {
 public:
  explicit DamagedTree(uint64_t count) {
    tree_ = std::make_unique<TCvdBTree>(std::make_unique<TCvdClientStorage>(manager_, 1, fs_));
    tree_->SetLevel(4);
    tree_->SetCompare(nullptr, &DamageLessBytes);
    tree_->CreateNew("d.idx", kNodeSize, 8);
    EXPECT_EQ(tree_->ErrorCode(), 0);
    for (uint64_t v = 1; v <= count; ++v) EXPECT_EQ(tree_->Insert(KeyOf(v).data()), 0);
  }

  // Page and depth of the node that holds Key.
  std::pair<int32_t, int> NodeOf(uint64_t v) {
    int32_t page = 0;
    int depth = 0;
    int position = 0;
    EXPECT_EQ(tree_->Search(KeyOf(v).data(), page, depth, position), 0);
    return {page, depth};
  }

  void Write() {
    tree_->Commit();
    tree_->Close();
  }

  uint8_t* Node(int32_t page) { return fs_.Contents("d.idx").data() + page * kNodeSize; }
  void SetChild(int32_t page, int index, int32_t child) {
    uint8_t* node = Node(page);
    ThvMemory::WriteInteger(index == 0 ? node : node + kEntriesAt + (index - 1) * kEntrySize, 0,
                            child);
  }
  void SetCount(int32_t page, uint16_t count) { ThvMemory::WriteSmallInt(Node(page), 4, count); }
  void SetKey(int32_t page, int index, uint64_t v) {
    std::memcpy(Node(page) + kEntriesAt + (index - 1) * kEntrySize + 4, KeyOf(v).data(), 8);
  }
  int32_t ChildOf(int32_t page, int index) {
    const uint8_t* node = Node(page);
    return ThvMemory::ReadInteger(index == 0 ? node : node + kEntriesAt + (index - 1) * kEntrySize,
                                  0);
  }

  int Open() { return tree_->Open("d.idx", false, false); }
  TCvdBTree& Tree() { return *tree_; }

  void ExpectDamaged(int result) {
    EXPECT_EQ(result, 2);
    EXPECT_EQ(tree_->ErrorCode(), 1);
  }

 private:
  test::TMemoryFileSystem fs_;
  TCvdPageManager manager_;
  std::unique_ptr<TCvdBTree> tree_;
};

TEST(BTreeDamage, ChildPointingBackToTheRoot) {
  DamagedTree t(21);  // a root with one separator over two leaves
  t.Write();
  t.SetChild(1, 0, 1);
  ASSERT_EQ(t.Open(), 0);
  std::vector<uint8_t> key(8);
  t.ExpectDamaged(t.Tree().Delete(KeyOf(1).data()));
  t.ExpectDamaged(t.Tree().Insert(KeyOf(0).data()));
  t.ExpectDamaged(t.Tree().First(key.data()));
}

TEST(BTreeDamage, ParentWithoutSeparators) {
  DamagedTree t(400);
  ASSERT_EQ(t.Tree().Height(), 3);
  // The inner node above key 1's leaf loses its count: deleting key 1 would
  // underflow that leaf under a parent with no separator to merge with.
  t.Write();
  const int32_t inner = t.ChildOf(1, 0);
  t.SetCount(inner, 0);
  ASSERT_EQ(t.Open(), 0);
  std::vector<uint8_t> key(8);
  t.ExpectDamaged(t.Tree().Delete(KeyOf(1).data()));
  t.ExpectDamaged(t.Tree().Insert(KeyOf(0).data()));
  t.ExpectDamaged(t.Tree().First(key.data()));
}

TEST(BTreeDamage, EmptyRootOverSubtreesFailsToOpen) {
  DamagedTree t(21);
  t.Write();
  t.SetCount(1, 0);
  EXPECT_EQ(t.Open(), -1);
  EXPECT_EQ(t.Tree().ErrorCode(), 1);
}

TEST(BTreeDamage, WalksThatDoNotMoveOn) {
  // Height 2: key 11 separates the leaves 1..10 and 12..21. A key below the
  // separator in the right leaf would send Next back into the left leaf, a
  // key above it in the left leaf would send Prior back to the right.
  struct {
    const char* Name;
    uint64_t Patched;
    int Entry;
    uint64_t Value;
    bool Forward;
  } cases[] = {{"next", 12, 1, 5, true}, {"prior", 10, 10, 15, false}};
  for (const auto& c : cases) {
    DamagedTree t(21);
    const int32_t leaf = t.NodeOf(c.Patched).first;
    t.Write();
    t.SetKey(leaf, c.Entry, c.Value);
    ASSERT_EQ(t.Open(), 0) << c.Name;
    std::vector<uint8_t> key(8);
    int r = c.Forward ? t.Tree().First(key.data()) : t.Tree().Last(key.data());
    int steps = 0;
    while (r == 0 && steps++ < 100)
      r = c.Forward ? t.Tree().Next(key.data()) : t.Tree().Prior(key.data());
    t.ExpectDamaged(r);
    EXPECT_LT(steps, 30) << c.Name;
  }
  // Two equal keys side by side.
  DamagedTree t(8);
  t.Write();
  t.SetKey(1, 2, 1);
  ASSERT_EQ(t.Open(), 0);
  auto key = KeyOf(1);
  t.ExpectDamaged(t.Tree().Next(key.data()));
}

TEST(BTreeDamage, ARunOfKeysStopsBeforeAKeyThatDoesNotMoveOn) {
  // One leaf 1..8 whose fifth key reads 2: the run from 1 hands out 2, 3
  // and 4, and the next run meets the fault as Next would.
  DamagedTree t(8);
  t.Write();
  t.SetKey(1, 5, 2);
  ASSERT_EQ(t.Open(), 0);
  auto key = KeyOf(1);
  std::vector<uint8_t> run(8 * 20);
  int count = -1;
  ASSERT_EQ(t.Tree().NextKeys(key.data(), run.data(), 20, count), 0);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(std::memcmp(run.data() + 16, KeyOf(4).data(), 8), 0);
  EXPECT_EQ(key, KeyOf(4));
  t.ExpectDamaged(t.Tree().NextKeys(key.data(), run.data(), 20, count));
  EXPECT_EQ(count, 0);
}

TEST(BTreeDamage, SharedSubtreesAreSeenTwice) {
  DamagedTree t(400);
  ASSERT_EQ(t.Tree().Height(), 3);
  t.Write();
  // Every child of the root names the same subtree.
  const int32_t shared = t.ChildOf(1, 0);
  const int rootCount = ThvMemory::ReadSmallInt(t.Node(1), 4);
  for (int i = 1; i <= rootCount; ++i) t.SetChild(1, i, shared);
  ASSERT_EQ(t.Open(), 0);
  int32_t keys = -1;
  int32_t errors = -1;
  t.Tree().CheckOrder(keys, errors);
  EXPECT_EQ(t.Tree().ErrorCode(), 1);
  EXPECT_EQ(t.Tree().KeyOrdinal(KeyOf(399).data()), 0);
  EXPECT_EQ(t.Tree().ErrorCode(), 1);
}

TEST(BTreeDamage, FreeListLinksAreCheckedBeforeUse) {
  for (int32_t link : {INT32_MIN, 5, -1, -100000}) {
    DamagedTree t(400);
    for (uint64_t v = 1; v <= 300; ++v) ASSERT_EQ(t.Tree().Delete(KeyOf(v).data()), 0);
    ASSERT_GT(t.Tree().FreeListLength(), 2);
    const int32_t head = t.Tree().FreeHead();
    t.Write();
    const int32_t second = -t.ChildOf(head, 0);
    // A bad link behind the head: open succeeds, the walk and the
    // allocations that reach it answer damaged.
    t.SetChild(second, 0, link);
    ASSERT_EQ(t.Open(), 0) << link;
    EXPECT_EQ(t.Tree().FreeListLength(), -1) << link;
    EXPECT_EQ(t.Tree().ErrorCode(), 1);
    int r = 0;
    for (uint64_t v = 1000; r == 0 && v < 2000; ++v) r = t.Tree().Insert(KeyOf(v).data());
    t.ExpectDamaged(r);
    t.Tree().Close();
    // The same link at the head: Open refuses the file.
    t.SetChild(head, 0, link);
    EXPECT_EQ(t.Open(), -1) << link;
  }
}

}  // namespace
}  // namespace cvd

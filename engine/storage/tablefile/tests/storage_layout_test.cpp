// Stored layouts of B-tree, index, memo and blob files, written by hand from
// the field tables: what the engine writes must match them byte for byte
// where the layout defines the bytes, and files built from them by hand must
// read back. Bytes the layout leaves undefined (node tails, the header page
// beyond the owner data, payload after a value's end) are not compared, and
// the hand-built files fill them with junk that readers must ignore.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/schema/index_fields.h"
#include "engine/storage/btree/btree.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/tablefile/blob_file.h"
#include "engine/storage/testing/btree_test_keys.h"
#include "engine/storage/testing/memory_file_system.h"

namespace cvd {
namespace {

constexpr uint8_t kJunk = 0xA5;

// A file image with a mask of the bytes its layout defines.
class TStorageLayout {
 public:
  explicit TStorageLayout(size_t size) : bytes_(size, kJunk), defined_(size, false) {}

  void Byte(size_t at, uint8_t value) {
    bytes_.at(at) = value;
    defined_.at(at) = true;
  }
  void U16(size_t at, uint16_t value) {
    for (size_t i = 0; i < 2; ++i) Byte(at + i, static_cast<uint8_t>(value >> (8 * i)));
  }
  void U32(size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) Byte(at + i, static_cast<uint8_t>(value >> (8 * i)));
  }
  // An index field entry: column, byte length, type code.
  void Field(size_t at, uint16_t column, uint16_t length, uint8_t type) {
    U16(at, column);
    U16(at + 2, length);
    Byte(at + 4, type);
  }
  void Text(size_t at, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) Byte(at + i, static_cast<uint8_t>(text[i]));
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

  // Every defined byte of the layout equals the file's byte at its offset.
  void ExpectMatches(const std::vector<uint8_t>& file) const {
    ASSERT_GE(file.size(), bytes_.size());
    int reported = 0;
    for (size_t i = 0; i < bytes_.size(); ++i) {
      if (!defined_[i] || file[i] == bytes_[i]) continue;
      ADD_FAILURE() << "offset " << i << ": file " << int{file[i]} << ", layout " << int{bytes_[i]};
      if (++reported == 8) return;
    }
  }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<bool> defined_;
};

// ---- B-tree ----

// Keys of the B-tree tests: the value in the first byte, the rest its
// letter repeated; byte order is key order.
std::vector<uint8_t> TreeKey(uint8_t value, size_t size) {
  std::vector<uint8_t> key(size, static_cast<uint8_t>('a' + value));
  key[0] = value;
  return key;
}

bool LayoutLessBytes(void* param, const uint8_t* x, const uint8_t* y, uint8_t*) {
  return std::memcmp(x, y, *static_cast<size_t*>(param)) < 0;
}

struct TreeFixture {
  TreeFixture(int16_t level, size_t keySize) : level(level), keySize(keySize) {
    tree = std::make_unique<TCvdBTree>(std::make_unique<TCvdClientStorage>(manager, 1, fs));
    tree->SetLevel(level);
    tree->SetCompare(&this->keySize, &LayoutLessBytes);
  }

  void Insert(std::initializer_list<uint8_t> values) {
    for (uint8_t v : values) ASSERT_EQ(tree->Insert(TreeKey(v, keySize).data()), 0);
  }

  std::vector<uint8_t> Committed() {
    tree->Commit();
    EXPECT_EQ(tree->ErrorCode(), 0);
    return fs.Contents("t.idx");
  }

  // The keys of a tree opened from File, in order.
  std::vector<uint8_t> ReadBack(const std::vector<uint8_t>& file) {
    tree->Close();
    fs.Contents("t.idx") = file;
    EXPECT_EQ(tree->Open("t.idx", true, false), 0);
    std::vector<uint8_t> values;
    if (tree->Height() == 0) return values;
    std::vector<uint8_t> key(keySize);
    for (int r = tree->First(key.data()); r == 0; r = tree->Next(key.data())) {
      EXPECT_EQ(key, TreeKey(key[0], keySize));
      values.push_back(key[0]);
    }
    EXPECT_EQ(tree->ErrorCode(), 0);
    return values;
  }

  test::TMemoryFileSystem fs;
  TCvdPageManager manager;
  int16_t level;
  size_t keySize;
  std::unique_ptr<TCvdBTree> tree;
};

// Header page of a narrow (levels 1-3) tree.
void NarrowHeader(TStorageLayout& file, uint16_t nodeSize, uint16_t keySize, uint16_t height,
                  uint16_t nodeCount, uint16_t minEntries, bool freeList, uint16_t freeHead) {
  file.U16(0, nodeSize);
  file.U16(2, keySize);
  file.U16(4, static_cast<uint16_t>(keySize + 2));
  file.U16(6, height);
  file.U16(8, nodeCount);
  file.U16(10, minEntries);
  file.U16(12, static_cast<uint16_t>(2 * minEntries));
  if (freeList) file.U16(nodeSize - 2u, freeHead);
}

// Header page of a wide (levels 4-5) tree.
void WideHeader(TStorageLayout& file, uint16_t level, uint32_t nodeSize, uint16_t keySize, uint16_t height,
                uint32_t nodeCount, uint16_t minEntries, uint32_t freeHead) {
  file.U32(0, 0x00E537AF);
  file.U16(4, level);
  file.U32(6, nodeSize);
  file.U16(10, keySize);
  file.U16(12, static_cast<uint16_t>(keySize + 4));
  file.U16(14, height);
  file.U32(16, nodeCount);
  file.U16(20, minEntries);
  file.U16(22, static_cast<uint16_t>(2 * minEntries));
  file.U32(24, freeHead);
}

struct TEntry {
  int32_t Page;
  uint8_t Value;
};

// Node page Page: P0, count, then the entries (page number, key).
void Node(TStorageLayout& file, bool wide, size_t nodeSize, size_t keySize, size_t page, int32_t p0,
          const std::vector<TEntry>& entries) {
  const size_t base = page * nodeSize;
  const size_t pageWidth = wide ? 4 : 2;
  auto putPage = [&](size_t at, int32_t value) {
    if (wide) {
      file.U32(at, static_cast<uint32_t>(value));
    } else {
      file.U16(at, static_cast<uint16_t>(value));
    }
  };
  putPage(base, p0);
  file.U16(base + pageWidth, static_cast<uint16_t>(entries.size()));
  size_t at = base + pageWidth + 2;  // after P0 and count
  for (const TEntry& e : entries) {
    putPage(at, e.Page);
    const auto key = TreeKey(e.Value, keySize);
    for (size_t i = 0; i < keySize; ++i) file.Byte(at + pageWidth + i, key[i]);
    at += pageWidth + keySize;
  }
}

TEST(StorageLayout, Level3TreeWithThreeKeys) {
  // Node size 256, key size 6: entry 8, MinEntries ((256 - 4) div 8) div 2 = 15.
  TreeFixture f(3, 6);
  f.tree->CreateNew("t.idx", 256, 6);
  ASSERT_EQ(f.tree->ErrorCode(), 0);
  f.Insert({3, 1, 2});
  TStorageLayout expected(512);
  NarrowHeader(expected, 256, 6, 1, 1, 15, true, 0);
  Node(expected, false, 256, 6, 1, 0, {{0, 1}, {0, 2}, {0, 3}});
  // The first entry sits right after P0 and count, the keys 8 bytes apart.
  EXPECT_EQ(expected.Bytes()[256 + 4 + 2], 1);
  EXPECT_EQ(expected.Bytes()[256 + 4 + 2 * 8 + 2], 3);
  expected.ExpectMatches(f.Committed());
  EXPECT_EQ(f.ReadBack(expected.Bytes()), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(StorageLayout, Level4TreeWithThreeKeys) {
  // Node size 256, key size 6: entry 10, MinEntries ((256 - 6) div 10) div 2 = 12.
  TreeFixture f(4, 6);
  f.tree->CreateNew("t.idx", 256, 6);
  ASSERT_EQ(f.tree->ErrorCode(), 0);
  f.Insert({2, 3, 1});
  TStorageLayout expected(512);
  WideHeader(expected, 4, 256, 6, 1, 1, 12, 0);
  Node(expected, true, 256, 6, 1, 0, {{0, 1}, {0, 2}, {0, 3}});
  EXPECT_EQ(expected.Bytes()[0], 0xAF);
  EXPECT_EQ(expected.Bytes()[256 + 6 + 4], 1);
  expected.ExpectMatches(f.Committed());
  EXPECT_EQ(f.ReadBack(expected.Bytes()), (std::vector<uint8_t>{1, 2, 3}));
}

// A root split, the new key landing after, at or before the median: the new
// right node is taken first (page 2), then the page the old root's contents
// move to (page 3); page 1 stays the root with P0 = 3 and one entry, the
// median, pointing at page 2. Deleting the greatest key merges
// the leaves into page 3 (page 2 freed), the empty root then takes page 3's
// contents and page 3 goes on the free list in front of page 2.
struct SplitCase {
  const char* Name;
  int16_t Level;
  uint16_t MinEntries;  // key size 60 in 256-byte nodes
  std::vector<uint8_t> Keys;
};

class SplitLayout : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitLayout, RootSplitAndFreeList) {
  const SplitCase& c = GetParam();
  const bool wide = c.Level >= 4;
  const size_t n = c.Keys.size();  // 2m + 1 distinct keys
  TreeFixture f(c.Level, 60);
  f.tree->CreateNew("t.idx", 256, 60);
  ASSERT_EQ(f.tree->ErrorCode(), 0);
  ASSERT_EQ(f.tree->MinEntries(), c.MinEntries);
  for (uint8_t v : c.Keys) ASSERT_EQ(f.tree->Insert(TreeKey(v, 60).data()), 0);

  std::vector<uint8_t> sorted = c.Keys;
  std::sort(sorted.begin(), sorted.end());
  const uint8_t median = sorted[c.MinEntries];
  std::vector<TEntry> left;
  std::vector<TEntry> right;
  for (size_t i = 0; i < n; ++i) {
    if (i < c.MinEntries) left.push_back({0, sorted[i]});
    if (i > c.MinEntries) right.push_back({0, sorted[i]});
  }
  TStorageLayout split(4 * 256);
  if (wide) {
    WideHeader(split, static_cast<uint16_t>(c.Level), 256, 60, 2, 3, c.MinEntries, 0);
  } else {
    NarrowHeader(split, 256, 60, 2, 3, c.MinEntries, c.Level == 3, 0);
  }
  Node(split, wide, 256, 60, 1, 3, {{2, median}});
  Node(split, wide, 256, 60, 2, 0, right);
  Node(split, wide, 256, 60, 3, 0, left);
  split.ExpectMatches(f.Committed());
  EXPECT_EQ(f.ReadBack(split.Bytes()).size(), n);

  // Delete from the hand-built file, junk in its undefined bytes.
  f.tree->Close();
  ASSERT_EQ(f.tree->Open("t.idx", false, true), 0);
  ASSERT_EQ(f.tree->Delete(TreeKey(sorted.back(), 60).data()), 0);
  std::vector<TEntry> merged;
  for (size_t i = 0; i + 1 < n; ++i) merged.push_back({0, sorted[i]});
  TStorageLayout shrunk(4 * 256);
  if (wide) {
    WideHeader(shrunk, static_cast<uint16_t>(c.Level), 256, 60, 1, 3, c.MinEntries, 3);
    Node(shrunk, wide, 256, 60, 3, -2, {});  // next free: page 2, negated
    Node(shrunk, wide, 256, 60, 2, 0, {});   // end of the list
  } else if (c.Level == 3) {
    NarrowHeader(shrunk, 256, 60, 1, 3, c.MinEntries, true, 3);
    Node(shrunk, wide, 256, 60, 3, -2, {});
    Node(shrunk, wide, 256, 60, 2, 0, {});
  } else {
    NarrowHeader(shrunk, 256, 60, 1, 3, c.MinEntries, false, 0);  // no free list
  }
  Node(shrunk, wide, 256, 60, 1, 0, merged);
  shrunk.ExpectMatches(f.Committed());
  EXPECT_EQ(f.tree->FreeHead(), c.Level >= 3 ? 3 : 0);
  EXPECT_EQ(f.ReadBack(shrunk.Bytes()).size(), n - 1);
}

// Key size 60: entry 62 narrow ((252 div 62) div 2 = 2), 64 wide ((250 div
// 64) div 2 = 1).
INSTANTIATE_TEST_SUITE_P(Levels, SplitLayout,
                         testing::Values(SplitCase{"Level2AtMedian", 2, 2, {5, 1, 4, 2, 3}},
                                         SplitCase{"Level3AfterMedian", 3, 2, {1, 2, 3, 4, 5}},
                                         SplitCase{"Level3BeforeMedian", 3, 2, {5, 4, 2, 1, 0}},
                                         SplitCase{"Level4AtMedian", 4, 1, {3, 1, 2}},
                                         SplitCase{"Level4BeforeMedian", 4, 1, {3, 2, 1}},
                                         SplitCase{"Level5AfterMedian", 5, 1, {1, 2, 3}}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- index files ----

struct IndexFixture {
  explicit IndexFixture(int16_t level) {
    index = std::make_unique<TCvdIndexFile>(std::make_unique<TCvdClientStorage>(manager, 1, fs));
    index->SetLevel(level);
    index->SetName("Ort");
    index->SetFileName("adr.i02");
    index->OnCompare = &test::CompareIndexKeys;
  }

  // Two fields: column 3, 2 bytes, type 5; column 7 descending, 3 bytes, type 1.
  void SetTwoFields() {
    TCvdIndexFields fields{};
    index_fields::SetEntry(fields, 1, 3, 2, 5);
    index_fields::SetEntry(fields, 2, 0x8007, 3, 1);
    ASSERT_EQ(index->SetFields(fields), 0);
    ASSERT_EQ(index->KeySize(), 9);
  }

  static std::vector<uint8_t> Key(int32_t record, const char* fieldBytes) {
    std::vector<uint8_t> key(9);
    for (size_t i = 0; i < 4; ++i) key[i] = static_cast<uint8_t>(record >> (8 * i));
    std::memcpy(key.data() + 4, fieldBytes, 5);
    return key;
  }

  void InsertThree() {
    ASSERT_EQ(index->InsertKey(Key(7, "BBxyz").data()), 0);
    ASSERT_EQ(index->InsertKey(Key(2, "AAxyz").data()), 0);
    ASSERT_EQ(index->InsertKey(Key(9, "BBxyz").data()), 0);  // equal fields: not distinct
  }

  // The leaf of the three keys, entries of KeySize 9 after a page number.
  static void ExpectLeaf(TStorageLayout& file, size_t nodeSize, bool wide) {
    const size_t pageWidth = wide ? 4 : 2;
    const size_t base = nodeSize;
    if (wide) {
      file.U32(base, 0);
    } else {
      file.U16(base, 0);
    }
    file.U16(base + pageWidth, 3);
    size_t at = base + (wide ? 6 : 4);
    for (const auto& key : {Key(2, "AAxyz"), Key(7, "BBxyz"), Key(9, "BBxyz")}) {
      if (wide) {
        file.U32(at, 0);
      } else {
        file.U16(at, 0);
      }
      for (size_t i = 0; i < key.size(); ++i) file.Byte(at + pageWidth + i, key[i]);
      at += pageWidth + key.size();
    }
  }

  // A fresh index over File.
  static std::unique_ptr<IndexFixture> Over(const std::vector<uint8_t>& file, int16_t level) {
    auto g = std::make_unique<IndexFixture>(level);
    g->fs.CloseFile(g->fs.CreateFile("adr.i02"));
    g->fs.Contents("adr.i02") = file;
    return g;
  }

  std::vector<uint8_t> Committed() {
    EXPECT_EQ(index->Commit(), 0);
    return fs.Contents("adr.i02");
  }

  // Opens File from scratch and checks the definition read from it.
  void ExpectReadBack(const std::vector<uint8_t>& file, int16_t level, bool unique) {
    index.reset();
    auto g = Over(file, level);
    ASSERT_EQ(g->index->Open(), 0);
    EXPECT_EQ(g->index->KeySize(), 9);
    EXPECT_EQ(g->index->FieldCount(), 2);
    EXPECT_EQ(g->index->IsUnique(), unique);
    EXPECT_EQ(g->index->FieldColumn(1), 3);
    EXPECT_EQ(g->index->FieldLength(1), 2);
    EXPECT_EQ(g->index->FieldType(1), 5);
    EXPECT_TRUE(g->index->IsAscending(1));
    EXPECT_EQ(g->index->FieldColumn(2), 7);
    EXPECT_EQ(g->index->FieldLength(2), 3);
    EXPECT_EQ(g->index->FieldType(2), 1);
    EXPECT_FALSE(g->index->IsAscending(2));
    EXPECT_EQ(g->index->ReadKeyCount(), 3);
    EXPECT_EQ(g->index->ReadDistinctFlag(), 0);
    std::vector<uint8_t> key(9);
    ASSERT_EQ(g->index->FirstKey(key.data()), 0);
    EXPECT_EQ(key, Key(2, "AAxyz"));
    ASSERT_EQ(g->index->NextKey(key.data()), 0);
    EXPECT_EQ(key, Key(7, "BBxyz"));
    ASSERT_EQ(g->index->NextKey(key.data()), 0);
    EXPECT_EQ(key, Key(9, "BBxyz"));
    EXPECT_EQ(g->index->NextKey(key.data()), 1);
  }

  test::TMemoryFileSystem fs;
  TCvdPageManager manager;
  std::unique_ptr<TCvdIndexFile> index;
};

TEST(StorageLayout, Level3IndexHeaderAndKeys) {
  IndexFixture f(3);
  f.SetTwoFields();
  f.index->SetUnique(true);
  ASSERT_EQ(f.index->CreateIndex(256), 0);
  f.InsertThree();
  // Entry size 11: MinEntries ((256 - 4) div 11) div 2 = 11.
  TStorageLayout expected(512);
  NarrowHeader(expected, 256, 9, 1, 1, 11, true, 0);
  const size_t owner = 14;
  expected.Field(owner + 0, 3, 2, 5);
  expected.Field(owner + 5, 0x8007, 3, 1);
  for (size_t i = 10; i < 45; ++i) expected.Byte(owner + i, 0);  // entries 3..9: end of list
  expected.Field(owner + 45, 0, 0, 255);                         // entry 10: unique mark
  expected.Byte(owner + 50, 0);  // distinct flag: the last key met an equal one
  expected.U32(owner + 51, 3);   // key count
  expected.U16(owner + 55, 9);   // key size
  IndexFixture::ExpectLeaf(expected, 256, false);
  expected.ExpectMatches(f.Committed());
  f.ExpectReadBack(expected.Bytes(), 3, true);
}

TEST(StorageLayout, Level4IndexHeaderAndKeys) {
  IndexFixture f(4);
  f.SetTwoFields();
  ASSERT_EQ(f.index->CreateIndex(256), 0);
  f.InsertThree();
  // Entry size 13: MinEntries ((256 - 6) div 13) div 2 = 9.
  TStorageLayout expected(512);
  WideHeader(expected, 4, 256, 9, 1, 1, 9, 0);
  const size_t owner = 30;
  expected.U32(owner + 0, 3);   // key count
  expected.Byte(owner + 4, 0);  // distinct flag
  expected.Byte(owner + 5, 0);  // not an expression
  expected.Byte(owner + 6, 0);  // not unique
  expected.U16(owner + 7, 2);   // field count
  expected.Field(owner + 9, 3, 2, 5);
  expected.Field(owner + 14, 0x8007, 3, 1);
  expected.U16(owner + 19, 9);  // key size
  IndexFixture::ExpectLeaf(expected, 256, true);
  expected.ExpectMatches(f.Committed());
  f.ExpectReadBack(expected.Bytes(), 4, false);
}

// The expression text lives in the field area as a 1-byte-length string at
// byte 10; entry 1 holds column 0xFFFF and the expression's length and type.
TEST(StorageLayout, Level3ExpressionIndexHeader) {
  IndexFixture f(3);
  TCvdIndexFields fields{};
  index_fields::SetEntry(fields, 1, index_fields::kExpressionColumn, 20, 1);
  fields[10] = 5;
  std::memcpy(&fields[11], "Upper", 5);
  ASSERT_EQ(f.index->SetFields(fields), 0);
  ASSERT_EQ(f.index->KeySize(), 260);
  ASSERT_EQ(f.index->CreateIndex(1024), 0);
  TStorageLayout expected(1024);
  // Entry 262: MinEntries ((1024 - 4) div 262) div 2 = 1.
  NarrowHeader(expected, 1024, 260, 0, 0, 1, true, 0);
  const size_t owner = 14;
  expected.Field(owner + 0, 0xFFFF, 20, 1);
  expected.Byte(owner + 10, 5);
  expected.Text(owner + 11, "Upper");
  expected.Byte(owner + 50, 1);  // distinct flag
  expected.U32(owner + 51, 0);   // key count
  expected.U16(owner + 55, 260);
  expected.ExpectMatches(f.Committed());
  f.index.reset();

  auto g = IndexFixture::Over(expected.Bytes(), 3);
  ASSERT_EQ(g->index->Open(), 0);
  EXPECT_TRUE(g->index->IsExpressionIndex());
  EXPECT_EQ(g->index->ExpressionText(), u"Upper");
  EXPECT_EQ(g->index->FieldLength(1), 20);
  EXPECT_EQ(g->index->FieldType(1), 1);
  EXPECT_EQ(g->index->KeySize(), 260);
  EXPECT_FALSE(g->index->IsUnique());
}

// ---- memo and blob files ----

class BlockLayout : public testing::Test {
 protected:
  std::unique_ptr<TCvdClientStorage> NewStorage(const std::string& name) {
    auto storage = std::make_unique<TCvdClientStorage>(manager_, 1, fs_);
    storage->SetFileName(std::u16string(name.begin(), name.end()));
    return storage;
  }

  template <class TFile>
  std::unique_ptr<TFile> Make(const std::string& name, int32_t blockSize) {
    auto file = std::make_unique<TFile>(NewStorage(name));
    file->SetLevel(5);
    if (blockSize > 0) file->SetBlockSize(blockSize);
    EXPECT_EQ(file->CreateFile(), 0);
    file->Close();
    EXPECT_EQ(file->Open(false, true), 0);
    return file;
  }

  // Opens a hand-built image and reads the value whose chain starts at First.
  template <class TFile>
  std::string ReadBack(const std::string& name, const std::vector<uint8_t>& image, int32_t first) {
    fs_.Contents(name) = image;
    TFile file(NewStorage(name));
    file.SetLevel(5);
    EXPECT_EQ(file.Open(true, false), 0);
    EXPECT_FALSE(file.Damaged());
    std::string value;
    EXPECT_EQ(file.ReadValue(first, value), 0);
    return value;
  }

  test::TMemoryFileSystem fs_;
  TCvdPageManager manager_;
};

TEST_F(BlockLayout, MemoWithOneShortText) {
  auto memo = Make<TCvdMemoFile>("t.mmo", 0);
  ASSERT_EQ(memo->WriteValue(0, "Zeile 1\r\nZeile 2\n!"), 1);
  memo->Flush();
  TStorageLayout expected(2 * 256);
  expected.U32(0, 2);    // first free: last block + 1
  expected.U32(4, 1);    // last block
  expected.U32(8, 256);  // block size
  expected.U32(256, 0xFFFFFFFF);
  expected.Text(260, std::string("Zeile 1\rZeile 2\r!") + '\0');
  expected.ExpectMatches(fs_.Contents("t.mmo"));
  memo->Close();
  EXPECT_EQ(ReadBack<TCvdMemoFile>("t.mmo", expected.Bytes(), 1), "Zeile 1\r\nZeile 2\r\n!");
}

TEST_F(BlockLayout, MemoFillingOneBlockEndsInTheNext) {
  auto memo = Make<TCvdMemoFile>("t.mmo", 0);
  const std::string text(252, 'm');
  ASSERT_EQ(memo->WriteValue(0, text), 1);
  memo->Flush();
  TStorageLayout expected(3 * 256);
  expected.U32(0, 3);
  expected.U32(4, 2);
  expected.U32(8, 256);
  expected.U32(256, 2);  // link to block 2
  expected.Text(260, text);
  expected.U32(512, 0xFFFFFFFF);
  expected.Byte(516, 0);
  expected.ExpectMatches(fs_.Contents("t.mmo"));
  memo->Close();
  EXPECT_EQ(ReadBack<TCvdMemoFile>("t.mmo", expected.Bytes(), 1), text);
}

// A memo file ignores the header's block size, and its reader masks the top
// four bits of every link.
TEST_F(BlockLayout, MemoReaderTakesFixedBlocksAndMaskedLinks) {
  auto memo = Make<TCvdMemoFile>("t.mmo", 0);
  memo->Close();
  TStorageLayout image(3 * 256);
  image.U32(0, 3);
  image.U32(4, 2);
  image.U32(8, 0);  // not the memo's block size: ignored
  image.U32(256, 0xF0000002);
  image.Text(260, std::string(252, 'x'));
  image.U32(512, 0xFFFFFFFF);
  image.Text(516, std::string("yz") + '\x1A');  // 26 ends the text as well
  EXPECT_EQ(ReadBack<TCvdMemoFile>("t.mmo", image.Bytes(), 1), std::string(252, 'x') + "yz");
}

TEST_F(BlockLayout, BlobSpanningTwoBlocks) {
  auto blob = Make<TCvdBlobFile>("t.blb", 256);
  std::string value(300, '\0');
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>(i * 7 + 1);
  ASSERT_EQ(blob->WriteValue(0, value), 1);
  blob->Flush();
  TStorageLayout expected(3 * 256);
  expected.U32(0, 3);
  expected.U32(4, 2);
  expected.U32(8, 256);
  expected.U32(256, 2);    // link
  expected.U32(260, 300);  // total length
  expected.Text(264, value.substr(0, 248));
  expected.U32(512, 0xFFFFFFFF);
  expected.Text(516, value.substr(248));  // the remaining 52 bytes
  expected.ExpectMatches(fs_.Contents("t.blb"));
  blob->Close();
  EXPECT_EQ(ReadBack<TCvdBlobFile>("t.blb", expected.Bytes(), 1), value);
}

}  // namespace
}  // namespace cvd

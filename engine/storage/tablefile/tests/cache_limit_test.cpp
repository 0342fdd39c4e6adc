// The page cache under a B-tree and a record file written without a flush:
// after every batch the cache holds at most its limit plus the pages still
// pinned, and what was used last is still cached (reading it again costs no
// file read). Changed pages of storages in no flush group are written back
// early to keep the limit; the files read back whole afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "engine/storage/btree/btree.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/testing/btree_test_keys.h"
#include "engine/storage/testing/memory_file_system.h"

namespace cvd {
namespace {

using test::KeyOf;
using test::LessBytes;

int64_t PinnedBytes(TCvdPageManager& manager, std::initializer_list<TCvdClientStorage*> clients) {
  std::lock_guard guard(manager.Lock());
  int64_t bytes = 0;
  for (TCvdClientStorage* client : clients) {
    TCvdStorage& storage = client->Storage();
    for (auto& [tile, page] : storage.Pages) {
      if (page->PinCount > 0) bytes += page->Size();
    }
    for (auto& page : storage.Stale) bytes += page->Size();
  }
  return bytes;
}

TEST(CacheLimit, BTreeAndRecordsStayUnderTheLimitAndKeepTheHotPages) {
  constexpr int64_t kLimit = 1024 * 1024;
  constexpr int kKeys = 100000;
  constexpr int kBatch = 2000;
  test::TMemoryFileSystem fs;
  TCvdPageManager manager;
  manager.AddCacheLimit(1024);

  uint16_t keySize = 8;
  TCvdBTree tree(std::make_unique<TCvdClientStorage>(manager, 1, fs));
  tree.SetLevel(4);
  tree.SetCompare(&keySize, &LessBytes);
  tree.CreateNew("t.idx", tree.NodeSizeFor(8), keySize);
  ASSERT_EQ(tree.ErrorCode(), 0);

  auto storage = std::make_unique<TCvdClientStorage>(manager, 1, fs);
  storage->SetFileName(u"t.dat");
  TCvdClientStorage* records = storage.get();
  TCvdDataFile1 file(std::move(storage), [](uint16_t, const std::string&) {});
  file.SetLevel(4);
  file.SetSecurityLevel(TCvdEncryptionMethod::temNone);
  TCvdNamedDefs keys;
  TCvdNamedDefs foreign;
  ASSERT_EQ(file.AddColumn("Text", ctString, 99, 0, "", ""), 0);
  ASSERT_EQ(file.CreateFile(keys, foreign), 0);
  ASSERT_EQ(file.RecordSize(), 100);

  std::mt19937_64 random(16);
  std::set<uint64_t> model;
  std::vector<uint64_t> order;
  std::vector<uint8_t> record(100);
  std::vector<uint8_t> key(8);
  int32_t recordCount = 0;
  while (model.size() < kKeys) {
    for (int i = 0; i < kBatch; ++i) {
      uint64_t v = random() >> 8;
      if (!model.insert(v).second) continue;
      order.push_back(v);
      ASSERT_EQ(tree.Insert(KeyOf(v).data()), 0);
      std::memset(record.data(), 0, record.size());
      record[0] = 8;
      std::memcpy(&record[1], &v, 8);
      ASSERT_EQ(file.AppendRecord(record.data()), ++recordCount);
    }
    ASSERT_LE(manager.CacheSize(), kLimit + PinnedBytes(manager, {&tree.Storage(), records}))
        << "after " << model.size() << " keys";
    // The pages used last are still cached.
    const int32_t reads = fs.ReadCount();
    for (size_t i = order.size() - 5; i < order.size(); ++i) {
      key = KeyOf(order[i]);
      ASSERT_EQ(tree.FindAtLeast(key.data()), 0);
      ASSERT_EQ(key, KeyOf(order[i]));
    }
    for (int32_t n = recordCount - 5; n <= recordCount; ++n) {
      ASSERT_EQ(file.ReadRecord(n, record.data()), 0);
    }
    EXPECT_EQ(fs.ReadCount(), reads) << "after " << model.size() << " keys";
    ASSERT_TRUE(manager.IsConsistent());
  }
  tree.Commit();
  ASSERT_EQ(tree.ErrorCode(), 0);
  ASSERT_EQ(file.Flush(), 0);
  EXPECT_LE(manager.CacheSize(), kLimit + PinnedBytes(manager, {&tree.Storage(), records}));

  // Everything written early or at the flush reads back.
  int32_t keyCount = -1;
  int32_t errors = -1;
  tree.CheckOrder(keyCount, errors);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(keyCount, kKeys);
  for (int32_t n = 1; n <= recordCount; n += 97) {
    ASSERT_EQ(file.ReadRecord(n, record.data()), 0);
    uint64_t v = 0;
    std::memcpy(&v, &record[1], 8);
    ASSERT_EQ(v, order[static_cast<size_t>(n - 1)]);
  }
  EXPECT_TRUE(manager.IsConsistent());
}

}  // namespace
}  // namespace cvd

// The key storage tests again on real files through the OS file system:
// sharing by identity, a large tree under a small cache reopened under a fresh
// page manager, cutting on flush, and enciphered node pages on disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

#include "engine/foundation/compound/compound_file_intf.h"
#include "engine/foundation/crypto/table_encryption.h"
#include "engine/foundation/files/os_file_system.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/testing/low_work_factors.h"

namespace cvd {
namespace {

namespace fs = std::filesystem;

class OsStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes that run at the same time out of each
    // other's directories.
    dir_ = fs::temp_directory_path() /
           ("cvd_storage_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that ended before TearDown may have left files under the same name, and a leftover
    // file would change sizes and open results.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    files_.SetRootDirectory(dir_.string());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reads the file past the page cache and the cipher, so the result is what the disk really
  // holds.
  std::vector<uint8_t> Bytes(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir_;
  ThvOSFileSystem files_;
};

// Strict byte order over all 12 bytes, so the record number in the first four bytes weighs more
// than the value behind it.
bool StorageLessBytes(void*, const uint8_t* x, const uint8_t* y, uint8_t*) {
  return std::memcmp(x, y, 12) < 0;
}

std::vector<uint8_t> KeyOf(int32_t record, uint64_t v) {
  std::vector<uint8_t> key(12);
  std::memcpy(key.data(), &record, 4);
  // Most significant byte first, so that memcmp orders keys of equal record number by value: v =
  // 0x0102 puts 1 into key[10] and 2 into key[11].
  for (int i = 0; i < 8; ++i)
    key[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (56 - 8 * i));
  return key;
}

TEST_F(OsStorage, SharesByIdentity) {
  TCvdPageManager manager;
  files_.CloseFile(files_.CreateFile("Kunden.dat"));
  int32_t a = manager.OpenStorage(files_, u"Kunden.dat", false, false);
  EXPECT_EQ(manager.OpenStorage(files_, u"KUNDEN.DAT", false, false), a);
  // Two paths alike in their first 255 characters are two files.
  std::string deep(200, 'd');
  // The paths first differ after 200 + 1 + 100 = 301 characters, while each single name stays
  // below the usual limit of 255.
  fs::create_directories(dir_ / deep);
  std::string one = deep + "/" + std::string(100, 'n') + "1.dat";
  std::string two = deep + "/" + std::string(100, 'n') + "2.dat";
  files_.CloseFile(files_.CreateFile(one));
  files_.CloseFile(files_.CreateFile(two));
  int32_t h1 = manager.OpenStorage(files_, std::u16string(one.begin(), one.end()), false, false);
  int32_t h2 = manager.OpenStorage(files_, std::u16string(two.begin(), two.end()), false, false);
  EXPECT_NE(h1, h2);
  // Handle a is closed twice because it was opened twice; the shared storage goes away only with
  // its last close.
  for (int32_t h : {a, a, h1, h2}) manager.CloseStorage(h);
  EXPECT_EQ(manager.StorageCount(), 0);
}

// Inside a compound file a name may be spelt with either separator and in
// any letter case; the cache must still see one file.
TEST_F(OsStorage, SharesByIdentityInsideACompoundFile) {
  ThvCompoundFileIntf compound(OSCompoundHosts());
  compound.FileName = (dir_ / "db.cvc").string();
  compound.CreateCompoundFile();
  compound.Open();
  ASSERT_TRUE(compound.CreateDirectory("Daten"));
  compound.CloseFile(compound.CreateFile("Daten\\Kunden.dat"));
  compound.CloseFile(compound.CreateFile("Daten\\Lieferanten.dat"));
  {
    // The inner block destroys the manager, which works on the compound file's file system, before
    // the compound file is closed.
    TCvdPageManager manager;
    int32_t a = manager.OpenStorage(compound, u"Daten\\Kunden.dat", false, false);
    EXPECT_EQ(manager.OpenStorage(compound, u"daten/KUNDEN.DAT", false, false), a);
    int32_t b = manager.OpenStorage(compound, u"Daten\\Lieferanten.dat", false, false);
    EXPECT_NE(b, a);
    for (int32_t h : {a, a, b}) manager.CloseStorage(h);
    EXPECT_EQ(manager.StorageCount(), 0);
  }
  compound.Close();
}

TEST_F(OsStorage, FlushCutsTheFile) {
  TCvdPageManager manager;
  TCvdClientStorage client(manager, 1, files_);
  client.SetFileName(u"cut.dat");
  client.SetPageSize(4096);
  client.CreateNew();
  auto site = client.NewSite();
  // Pages 0 to 5 at 4096 bytes are 24576 bytes, which is the three tiles of 8192 expected after
  // the flush.
  site->GotoNewPage(5);
  site->WriteInteger(0, 77);
  client.Flush();
  EXPECT_EQ(fs::file_size(dir_ / "cut.dat"), 3u * 8192);
  // Two pages are 8192 bytes, so one tile remains. The file itself shrinks only at the Flush
  // below.
  client.SetPageCount(2);
  // The site still stands on page 5, which the cut has just given up.
  site->LeavePage();
  client.Flush();
  EXPECT_EQ(fs::file_size(dir_ / "cut.dat"), 8192u);
}

TEST_F(OsStorage, LargeTreeReopenedUnderAFreshCache) {
  // The fixed seed repeats the same keys on every run.
  std::mt19937_64 random(5);
  std::vector<uint64_t> keys;
  std::set<uint64_t> model;
  int32_t nodes = 0;
  {
    TCvdPageManager manager;
    manager.AddCacheLimit(1024);
    TCvdBTree tree(std::make_unique<TCvdClientStorage>(manager, 1, files_));
    tree.SetLevel(4);
    tree.SetCompare(nullptr, &StorageLessBytes);
    tree.CreateNew("big.idx", tree.NodeSizeFor(12), 12);
    ASSERT_EQ(tree.ErrorCode(), 0);
    while (model.size() < 100000) {
      uint64_t v = random();
      // Duplicates are skipped so that the tree and the model hold the same set.
      if (!model.insert(v).second) continue;
      keys.push_back(v);
      ASSERT_EQ(tree.Insert(KeyOf(0, v).data()), 0);
      if (model.size() % 10000 == 0) tree.Commit();
    }
    // Deleting every second key leaves 50000 of 100000 and should empty enough nodes to fill the
    // free list.
    for (size_t i = 0; i < keys.size(); i += 2) {
      ASSERT_EQ(tree.Delete(KeyOf(0, keys[i]).data()), 0);
      model.erase(keys[i]);
    }
    tree.Commit();
    ASSERT_EQ(tree.ErrorCode(), 0);
    nodes = tree.NodeCount();
    tree.Close();
  }
  TCvdPageManager manager;
  manager.AddCacheLimit(1024);
  TCvdBTree tree(std::make_unique<TCvdClientStorage>(manager, 1, files_));
  tree.SetLevel(4);
  tree.SetCompare(nullptr, &StorageLessBytes);
  ASSERT_EQ(tree.Open("big.idx", false, false), 0);
  EXPECT_EQ(tree.NodeCount(), nodes);
  int32_t count = 0;
  int32_t errors = 0;
  tree.CheckOrder(count, errors);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(static_cast<size_t>(count), model.size());
  ASSERT_GT(tree.FreeListLength(), 0);
  // Inserts go on only while a freed node is at hand, so splits are expected to reuse freed nodes
  // and the node count to stay as it was.
  for (int i = 0; i < 20000 && tree.FreeHead() != 0; ++i) {
    uint64_t v = random();
    if (model.insert(v).second) {
      ASSERT_EQ(tree.Insert(KeyOf(0, v).data()), 0);
    }
  }
  EXPECT_EQ(tree.NodeCount(), nodes);
  EXPECT_TRUE(manager.IsConsistent());
}

TEST_F(OsStorage, EncipheredIndexOnDisk) {
  // Declared first so that it outlives both indexes, which get only a pointer to it.
  auto cipherOwner = test::MakeTableCipher<TCvdRijndaelEncryption>(u"Geheim");
  TCvdRijndaelEncryption& cipher = *cipherOwner;
  {
    TCvdPageManager manager;
    TCvdIndexFile index(std::make_unique<TCvdClientStorage>(manager, 1, files_), &cipher);
    index.SetLevel(4);
    TCvdIndexFields fields{};
    index_fields::SetEntry(fields, 1, 1, 8, 1);
    index.SetFields(fields);
    index.SetFileName("geheim.idx");
    index.OnCompare = &StorageLessBytes;
    ASSERT_EQ(index.CreateIndex(4096), 0);
    for (int32_t r = 0; r < 2000; ++r) {
      auto key = KeyOf(r, 0);
      std::memcpy(key.data() + 4, "KUNDE", 5);
      // The record number is repeated behind the text: r = 300 gives key[9] = 44 and key[10] = 1.
      // Byte 11 stays 0.
      key[9] = static_cast<uint8_t>(r);
      key[10] = static_cast<uint8_t>(r >> 8);
      ASSERT_EQ(index.InsertKey(key.data()), 0);
    }
    ASSERT_EQ(index.Commit(), 0);
  }
  auto bytes = Bytes("geheim.idx");
  const std::string secret = "KUNDE";
  // A search that reaches the end found no key text in plain form anywhere in the file.
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), secret.begin(), secret.end()), bytes.end());
  TCvdPageManager manager;
  TCvdIndexFile index(std::make_unique<TCvdClientStorage>(manager, 1, files_), &cipher);
  index.SetLevel(4);
  index.SetFileName("geheim.idx");
  index.OnCompare = &StorageLessBytes;
  ASSERT_EQ(index.Open(), 0);
  EXPECT_EQ(index.ReadKeyCount(), 2000);
  int32_t count = 0;
  int32_t errors = 0;
  index.Tree().CheckOrder(count, errors);
  EXPECT_EQ(count, 2000);
  EXPECT_EQ(errors, 0);
}

}  // namespace
}  // namespace cvd

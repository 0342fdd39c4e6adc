// Compound file over in-memory host files: the client interface, virtual
// file edge cases, allocation and the FAT's growth checked by the independent
// reader, the access protocol between clients, and damaged files.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/compound/compound_file_intf.h"
#include "engine/foundation/compound/tests/compound_test_support.h"
#include "engine/foundation/testing/memory_compound_host.h"
#include "platform/os/clock.h"

namespace cvd {
namespace {

using test::TMemoryHosts;

const std::string kName = "db.cvc";

std::string Sha256Hex(const std::vector<uint8_t>& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned char c : digest) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  std::minstd_rand r(seed);
  for (auto& b : v) b = uint8_t(r());
  return v;
}

class CompoundFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ThvCompoundFileIntf creator(hosts_);
    creator.FileName = kName;
    creator.CreateCompoundFile();
  }

  std::unique_ptr<ThvCompoundFileIntf> OpenIntf(bool shared = true, bool readOnly = false) {
    auto fs = std::make_unique<ThvCompoundFileIntf>(hosts_);
    fs->FileName = kName;
    fs->SharedOpen = shared;
    fs->ReadOnly = readOnly;
    fs->Open();
    return fs;
  }

  int32_t Header(int offset) {
    return ThvMemory::ReadInteger(hosts_.Bytes(kName).data(), size_t(offset));
  }
  int32_t FatEntry(int32_t tile) {
    // Only for tiles whose entry lies in tile 0.
    return ThvMemory::ReadInteger(hosts_.Bytes(kName).data(), size_t(FatEntryOffset(tile)));
  }

  void WriteAll(ThvFileSystem& fs, const std::string& name, const std::vector<uint8_t>& data) {
    int32_t h = fs.CreateFile(name);
    ASSERT_GE(h, 32) << name << " error " << fs.GetLastError();
    ASSERT_EQ(fs.WriteFile(h, data.data(), 0, int32_t(data.size())), int32_t(data.size()));
    fs.CloseFile(h);
  }

  // Grows a file through its virtual file: the interface's SetFileSize only
  // cuts, as the operating system's does.
  void GrowTo(ThvCompoundFileIntf& fs, const std::string& name, int64_t size) {
    ThvCompoundAccess access(*fs.Impl(), fs.Client(), true);
    ASSERT_TRUE(access.Ok());
    ThvVirtualFile* file = fs.Impl()->FindFile(name);
    ASSERT_NE(file, nullptr);
    file->SetSize(size);
  }

  std::vector<uint8_t> ReadAll(ThvFileSystem& fs, const std::string& name) {
    int32_t h = fs.OpenFile(name, fmOpenRead);
    if (h < 0) return {};
    std::vector<uint8_t> data(size_t(fs.GetFileSize(h)));
    EXPECT_EQ(fs.ReadFile(h, data.data(), 0, int32_t(data.size())), int32_t(data.size()));
    fs.CloseFile(h);
    return data;
  }

  test::TFastCompoundTimings timings_;
  TMemoryHosts hosts_;
};

TEST_F(CompoundFileTest, NewFileIsEmptyAndListsNothing) {
  EXPECT_EQ(hosts_.Bytes(kName), NewCompoundFileBytes());
  auto fs = OpenIntf();
  ThvFindFileRec rec;
  EXPECT_FALSE(fs->FindFirst("*", 0, rec));
  EXPECT_EQ(fs->GetLastError(), 0);
  EXPECT_FALSE(fs->FindFirst("\\", 0, rec));
  ASSERT_TRUE(fs->FindFirst("\\", faDirectory, rec));
  EXPECT_EQ(rec.Attr, faDirectory);
  EXPECT_EQ(rec.Size, 109);
  EXPECT_EQ(fs->GetRootDirectory(), "\\");
  EXPECT_EQ(fs->ExpandFileName("a.dat"), "\\a.dat");
  EXPECT_EQ(fs->ExpandFileName("x\\a.dat"), "x\\a.dat");
  EXPECT_EQ(fs->GetTileSize(), 8192);
  fs->Close();
  // Opening and closing without a write leaves the bytes alone.
  EXPECT_EQ(hosts_.Bytes(kName), NewCompoundFileBytes());
}

TEST_F(CompoundFileTest, DataSurvivesCloseAndReopen) {
  std::vector<uint8_t> big = Pattern(3 * 8192 + 17, 1), small = Pattern(100, 2);
  {
    auto fs = OpenIntf();
    ASSERT_TRUE(fs->CreateDirectory("sub"));
    WriteAll(*fs, "sub\\big.dat", big);
    WriteAll(*fs, "\\small.dat", small);
  }
  auto fs = OpenIntf();
  EXPECT_EQ(ReadAll(*fs, "SUB\\BIG.DAT"), big);
  EXPECT_EQ(ReadAll(*fs, "small.dat"), small);
  EXPECT_TRUE(fs->FileExists("sub\\big.dat"));
  EXPECT_FALSE(fs->FileExists("sub"));
  EXPECT_FALSE(fs->FileExists("nothing"));
  fs->Close();
  auto check = test::CheckCompoundBytes(hosts_.Bytes(kName), "reopen");
  EXPECT_EQ(check.Status, 0) << check.Output;
  EXPECT_NE(check.Output.find("F \\sub\\big.dat 24593 " + Sha256Hex(big)), std::string::npos)
      << check.Output;
}

TEST_F(CompoundFileTest, HandlesAndLastError) {
  auto fs = OpenIntf();
  int32_t a = fs->CreateFile("a");
  EXPECT_EQ(a, 32);
  fs->CloseFile(a);
  int32_t b = fs->OpenFile("a", fmOpenRead);
  EXPECT_EQ(b, 33);  // a closed handle is never given out again
  uint8_t byte = 0;
  EXPECT_EQ(fs->ReadFile(a, &byte, 0, 1), -1);
  EXPECT_EQ(fs->GetLastError(), 6);
  EXPECT_EQ(fs->GetLastError(), 0);
  EXPECT_EQ(fs->GetFileSize(99), -1);
  EXPECT_TRUE(fs->IsEndOfFile(99, 0));
  fs->SetFileSize(99, 5);
  EXPECT_EQ(fs->GetLastError(), 6);
  EXPECT_EQ(fs->OpenFile("missing", fmOpenRead), -1);
  EXPECT_EQ(fs->GetLastError(), 2);
}

TEST_F(CompoundFileTest, TransfersAtTheEdges) {
  auto fs = OpenIntf();
  int32_t h = fs->CreateFile("f");
  std::vector<uint8_t> data = Pattern(8192 + 10, 3);
  ASSERT_EQ(fs->WriteFile(h, data.data(), 0, int32_t(data.size())), int32_t(data.size()));
  std::vector<uint8_t> back(40);
  // Across the tile boundary.
  ASSERT_EQ(fs->ReadFile(h, back.data(), 8192 - 20, 40), 30);
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 30, data.begin() + 8192 - 20));
  EXPECT_EQ(fs->ReadFile(h, back.data(), 8202, 5), 0);
  EXPECT_EQ(fs->ReadFile(h, back.data(), 9000, 5), 0);
  EXPECT_FALSE(fs->IsEndOfFile(h, 8201));
  EXPECT_TRUE(fs->IsEndOfFile(h, 8202));
  // A write past the end fills the gap with zeros.
  uint8_t x = 0xAB;
  ASSERT_EQ(fs->WriteFile(h, &x, 20000, 1), 1);
  EXPECT_EQ(fs->GetFileSize(h), 20001);
  std::vector<uint8_t> gap(20001 - 8202);
  ASSERT_EQ(fs->ReadFile(h, gap.data(), 8202, int32_t(gap.size())), int32_t(gap.size()));
  EXPECT_TRUE(std::all_of(gap.begin(), gap.end() - 1, [](uint8_t c) { return c == 0; }));
  EXPECT_EQ(gap.back(), 0xAB);
  // Cutting, then growing again, shows zeros, not the old bytes.
  fs->SetFileSize(h, 30000);
  EXPECT_EQ(fs->GetFileSize(h), 20001);  // only cuts
  fs->SetFileSize(h, 100);
  ASSERT_EQ(fs->WriteFile(h, &x, 8999, 1), 1);
  std::vector<uint8_t> regrown(9000);
  ASSERT_EQ(fs->ReadFile(h, regrown.data(), 0, 9000), 9000);
  EXPECT_TRUE(std::equal(regrown.begin(), regrown.begin() + 100, data.begin()));
  EXPECT_TRUE(
      std::all_of(regrown.begin() + 100, regrown.end() - 1, [](uint8_t c) { return c == 0; }));
  fs->CloseFile(h);
  // Growing the virtual file itself zeroes the old tail as well.
  h = fs->CreateFile("g");
  ASSERT_EQ(fs->WriteFile(h, data.data(), 0, 5000), 5000);
  fs->SetFileSize(h, 10);
  GrowTo(*fs, "g", 3 * 8192);
  std::vector<uint8_t> grown(3 * 8192);
  ASSERT_EQ(fs->ReadFile(h, grown.data(), 0, int32_t(grown.size())), int32_t(grown.size()));
  EXPECT_TRUE(std::equal(grown.begin(), grown.begin() + 10, data.begin()));
  EXPECT_TRUE(std::all_of(grown.begin() + 10, grown.end(), [](uint8_t c) { return c == 0; }));
}

TEST_F(CompoundFileTest, NewOwnerNeverSeesDeletedBytes) {
  auto fs = OpenIntf();
  WriteAll(*fs, "secret", std::vector<uint8_t>(5 * 8192, 0x5A));
  WriteAll(*fs, "tail", {1});  // keeps the secret's tiles from being cut off
  ASSERT_TRUE(fs->DeleteFile("secret"));
  fs->Impl()->ReleaseIdleLock();  // committed: the tiles are free for reuse
  int32_t tiles = Header(kHeaderTileCountOffset);
  int32_t h = fs->CreateFile("next");
  GrowTo(*fs, "next", 5 * 8192);
  fs->CloseFile(h);
  fs->Close();
  EXPECT_EQ(Header(kHeaderTileCountOffset), tiles);  // the freed tiles were reused
  fs = OpenIntf();
  std::vector<uint8_t> next = ReadAll(*fs, "next");
  ASSERT_EQ(next.size(), 5u * 8192);
  EXPECT_TRUE(std::all_of(next.begin(), next.end(), [](uint8_t c) { return c == 0; }));
}

TEST_F(CompoundFileTest, DeletedTilesJoinTheFreeListInFront) {
  auto fs = OpenIntf();
  WriteAll(*fs, "a", Pattern(2 * 8192, 4));  // tiles 2, 3
  WriteAll(*fs, "b", Pattern(8192, 5));      // tile 4
  WriteAll(*fs, "c", Pattern(8192, 6));      // tile 5
  ASSERT_TRUE(fs->DeleteFile("b"));
  ASSERT_TRUE(fs->DeleteFile("a"));
  fs->Close();
  EXPECT_EQ(Header(kHeaderFreeHeadOffset), 2);
  EXPECT_EQ(FatEntry(2), 3);
  EXPECT_EQ(FatEntry(3), 4);  // the previous head
  EXPECT_EQ(FatEntry(4), kNoTile);
  EXPECT_EQ(Header(kHeaderTileCountOffset), 6);
  fs = OpenIntf();
  ThvFindFileRec rec;
  ASSERT_TRUE(fs->FindFirst("*", 0, rec));
  EXPECT_EQ(rec.Name, "c");
  EXPECT_FALSE(fs->FindNext(rec));
  // Deleting the file at the end cuts the compound file back.
  ASSERT_TRUE(fs->DeleteFile("c"));
  fs->Close();
  EXPECT_EQ(Header(kHeaderTileCountOffset), 2);
  EXPECT_EQ(Header(kHeaderFreeHeadOffset), kNoTile);
  EXPECT_EQ(hosts_.Bytes(kName).size(), 2u * 8192);
  auto check = test::CheckCompoundBytes(hosts_.Bytes(kName), "freelist");
  EXPECT_EQ(check.Status, 0) << check.Output;
}

TEST_F(CompoundFileTest, NameOperations) {
  auto fs = OpenIntf();
  ASSERT_TRUE(fs->CreateDirectory("d"));
  WriteAll(*fs, "d\\x", {1, 2, 3});
  WriteAll(*fs, "d\\w", {5});
  WriteAll(*fs, "y", {4});
  struct TCase {
    const char* what;
    bool ok;
    int32_t error;
    std::function<bool()> run;
  };
  std::vector<TCase> cases = {
      {"directory exists", false, 183, [&] { return fs->CreateDirectory("D"); }},
      {"directory over a file", false, 183, [&] { return fs->CreateDirectory("y"); }},
      {"parent missing", false, 3, [&] { return fs->CreateDirectory("no\\e"); }},
      {"remove non-empty", false, 145, [&] { return fs->RemoveDirectory("d"); }},
      {"remove a file", false, 2, [&] { return fs->RemoveDirectory("y"); }},
      {"remove root", false, 2, [&] { return fs->RemoveDirectory("\\"); }},
      {"rename across directories", false, 1, [&] { return fs->RenameFile("d\\x", "x"); }},
      {"rename onto existing", false, 183, [&] { return fs->RenameFile("d\\x", "d\\W"); }},
      {"rename missing", false, 2, [&] { return fs->RenameFile("nope", "nope2"); }},
      {"rename a directory", false, 5, [&] { return fs->RenameFile("d", "e"); }},
      {"delete a directory", false, 5, [&] { return fs->DeleteFile("d"); }},
      {"delete missing", false, 2, [&] { return fs->DeleteFile("d\\zz"); }},
      {"bad name", false, 123, [&] { return fs->CreateDirectory("a*b"); }},
      {"rename", true, 0, [&] { return fs->RenameFile("y", "Y2"); }},
      {"rename to own name in other case", true, 0, [&] { return fs->RenameFile("y2", "Y2"); }},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.run(), c.ok) << c.what;
    EXPECT_EQ(fs->GetLastError(), c.error) << c.what;
  }
  EXPECT_EQ(fs->CreateFile("d"), -1);
  EXPECT_EQ(fs->GetLastError(), 5);
  EXPECT_EQ(fs->CreateFile("no\\f"), -1);
  EXPECT_EQ(fs->GetLastError(), 3);
  EXPECT_EQ(fs->OpenFile("d", fmOpenRead), -1);
  EXPECT_EQ(fs->GetLastError(), 2);
  // Open files cannot be deleted, renamed or recreated.
  int32_t h = fs->OpenFile("Y2", fmOpenReadWrite);
  EXPECT_FALSE(fs->DeleteFile("y2"));
  EXPECT_EQ(fs->GetLastError(), 32);
  EXPECT_FALSE(fs->RenameFile("y2", "y3"));
  EXPECT_EQ(fs->GetLastError(), 32);
  EXPECT_EQ(fs->CreateFile("y2"), -1);
  EXPECT_EQ(fs->GetLastError(), 32);
  fs->CloseFile(h);
  // Recreating empties the file.
  h = fs->CreateFile("y2");
  EXPECT_EQ(fs->GetFileSize(h), 0);
  fs->CloseFile(h);
  ASSERT_TRUE(fs->DeleteFile("d\\x"));
  ASSERT_TRUE(fs->DeleteFile("d\\w"));
  EXPECT_TRUE(fs->RemoveDirectory("d\\"));
  // Names of 80 characters or more are refused (206): stored cut, two of
  // them would be one entry and creating the second would empty the first.
  const std::string longest(79, 'n');
  WriteAll(*fs, longest, {9});
  for (const std::string& longer : {longest + "n", longest + "x", std::string(300, 'n')}) {
    EXPECT_EQ(fs->CreateFile(longer), -1);
    EXPECT_EQ(fs->GetLastError(), 206);
    EXPECT_FALSE(fs->CreateDirectory(longer));
    EXPECT_EQ(fs->GetLastError(), 206);
    EXPECT_FALSE(fs->RenameFile("y2", longer));
    EXPECT_EQ(fs->GetLastError(), 206);
    EXPECT_EQ(fs->OpenFile(longer, fmOpenRead), -1);
    EXPECT_EQ(fs->GetLastError(), 2);
  }
  EXPECT_EQ(ReadAll(*fs, longest), std::vector<uint8_t>{9});
  ThvFindFileRec rec;
  ASSERT_TRUE(fs->FindFirst(longest, 0, rec));
  EXPECT_EQ(rec.Name, longest);
  EXPECT_FALSE(fs->FindFirst(longest + "n", 0, rec));
  EXPECT_TRUE(fs->FindFirst("n*", 0, rec));
  EXPECT_FALSE(fs->FindFirst("*.dat", 0, rec));
  fs->Close();
  auto check = test::CheckCompoundBytes(hosts_.Bytes(kName), "names");
  EXPECT_EQ(check.Status, 0) << check.Output;
}

// Caches key per-file state by identity: every spelling that reaches one
// entry must give the same key, or two caches would write one file.
TEST_F(CompoundFileTest, IdentityIsOneForEverySpellingOfAName) {
  auto fs = OpenIntf();
  ASSERT_TRUE(fs->CreateDirectory("Daten"));
  WriteAll(*fs, "Daten\\Kunden.dat", {1});
  std::string longName(79, 'n');
  WriteAll(*fs, longName, {2});
  const std::string id = fs->FileIdentity("Daten\\Kunden.dat");
  ASSERT_FALSE(id.empty());
  for (const char* spelling : {"\\DATEN\\KUNDEN.DAT", "daten/kunden.dat", "/Daten/Kunden.DAT"})
    EXPECT_EQ(fs->FileIdentity(spelling), id) << spelling;
  EXPECT_EQ(fs->FileIdentity(std::string(79, 'N')), fs->FileIdentity(longName));
  EXPECT_EQ(fs->FileIdentity(longName + "n"), "");  // no entry can hold it
  EXPECT_NE(fs->FileIdentity(longName), id);
  EXPECT_EQ(fs->FileIdentity("Daten\\nope.dat"), "");
  EXPECT_EQ(fs->FileIdentity("Daten"), "");  // a directory is no file
  fs->Close();
}

TEST_F(CompoundFileTest, NewEntryTakesTheFirstFreeEntry) {
  auto fs = OpenIntf();
  WriteAll(*fs, "a", {1});
  WriteAll(*fs, "b", {2});
  WriteAll(*fs, "c", {3});
  ASSERT_TRUE(fs->DeleteFile("a"));
  WriteAll(*fs, "d", {4});
  ThvFindFileRec rec;
  ASSERT_TRUE(fs->FindFirst("*", 0, rec));
  EXPECT_EQ(rec.Name, "d");
  fs->Close();
  EXPECT_EQ(Header(kHeaderRootSizeOffset), 3 * 109);
}

// A directory of more entries than one tile holds: entries straddle tile
// boundaries, freed entries are reused, nested directories commit in order.
TEST_F(CompoundFileTest, LargeDirectoriesAcrossTiles) {
  auto fs = OpenIntf();
  ASSERT_TRUE(fs->CreateDirectory("a"));
  ASSERT_TRUE(fs->CreateDirectory("a\\b"));
  for (int i = 0; i < 200; ++i) WriteAll(*fs, "a\\b\\f" + std::to_string(i), {uint8_t(i)});
  for (int i = 0; i < 200; i += 2) ASSERT_TRUE(fs->DeleteFile("a\\b\\F" + std::to_string(i)));
  for (int i = 0; i < 50; ++i) WriteAll(*fs, "a\\b\\g" + std::to_string(i), {uint8_t(i), 1});
  fs->Close();
  fs = OpenIntf();
  std::set<std::string> names;
  ThvFindFileRec rec;
  for (bool ok = fs->FindFirst("a\\b\\*", 0, rec); ok; ok = fs->FindNext(rec))
    names.insert(rec.Name);
  fs->FindClose(rec);
  EXPECT_EQ(names.size(), 150u);
  EXPECT_TRUE(names.count("f199") && names.count("g49") && !names.count("f0"));
  EXPECT_EQ(ReadAll(*fs, "a\\b\\f77"), std::vector<uint8_t>{77});
  fs->Close();
  auto check = test::CheckCompoundBytes(hosts_.Bytes(kName), "dirs");
  ASSERT_EQ(check.Status, 0) << check.Output;
  EXPECT_NE(check.Output.find("F \\a\\b\\g49 2 "), std::string::npos);
}

// Random writes, resizes and deletes on several files, compared with an
// in-memory model, with a small cache so that eviction commits tiles early,
// and checked by the independent reader after each round.
TEST_F(CompoundFileTest, RandomActivityStaysConsistent) {
  size_t savedLimit = ThvVirtualFile::CacheLimit();
  ThvVirtualFile::SetCacheLimit(3);
  std::map<std::string, std::vector<uint8_t>> model;
  std::minstd_rand rnd(42);
  const std::vector<std::string> names = {"a.dat", "b.dat", "dir\\c.dat", "dir\\sub\\d.dat",
                                          "e.dat"};
  for (int round = 0; round < 6; ++round) {
    auto fs = OpenIntf();
    fs->CreateDirectory("dir");
    fs->CreateDirectory("dir\\sub");
    // The allocation table grows into its second tile in the middle of it all,
    // and the big file later shrinks around it.
    if (round == 2) {
      model["dir\\big.dat"] = Pattern(1800 * 8192 + 99, 11);
      WriteAll(*fs, "dir\\big.dat", model["dir\\big.dat"]);
    } else if (round == 4) {
      int32_t h = fs->OpenFile("dir\\big.dat", fmOpenReadWrite);
      fs->SetFileSize(h, 50000);
      fs->CloseFile(h);
      model["dir\\big.dat"].resize(50000);
    }
    for (int op = 0; op < 60; ++op) {
      const std::string& name = names[rnd() % names.size()];
      int kind = int(rnd() % 10);
      if (kind == 0) {
        bool existed = model.erase(name) > 0;
        EXPECT_EQ(fs->DeleteFile(name), existed) << name;
        continue;
      }
      int32_t h = model.count(name) ? fs->OpenFile(name, fmOpenReadWrite) : fs->CreateFile(name);
      ASSERT_GE(h, 32) << name;
      auto& m = model[name];
      if (kind <= 6) {
        int64_t pos = int64_t(rnd() % (m.size() + 30000));
        if (rnd() % 3 == 0) pos -= pos % 8192;  // whole tiles bypass the cache
        std::vector<uint8_t> data = Pattern(rnd() % 40000 + 1, uint32_t(rnd()));
        ASSERT_EQ(fs->WriteFile(h, data.data(), pos, int32_t(data.size())), int32_t(data.size()));
        if (m.size() < size_t(pos) + data.size()) m.resize(size_t(pos) + data.size(), 0);
        std::copy(data.begin(), data.end(), m.begin() + pos);
      } else if (kind <= 8) {
        int64_t size = int64_t(rnd() % 70000);
        if (size < int64_t(m.size())) {
          fs->SetFileSize(h, size);
        } else {
          GrowTo(*fs, name, size);
        }
        m.resize(size_t(size), 0);
      } else {
        std::vector<uint8_t> back(m.size());
        ASSERT_EQ(fs->ReadFile(h, back.data(), 0, int32_t(back.size())), int32_t(back.size()));
        ASSERT_EQ(back, m) << name;
      }
      ASSERT_EQ(fs->GetFileSize(h), int64_t(m.size()));
      fs->CloseFile(h);
    }
    fs->Close();
    auto check = test::CheckCompoundBytes(hosts_.Bytes(kName), "random");
    ASSERT_EQ(check.Status, 0) << check.Output;
    if (round >= 2) {
      EXPECT_NE(check.Output.find(" fat 2"), std::string::npos) << check.Output;
    }
    for (const auto& [name, data] : model) {
      EXPECT_NE(check.Output.find("F \\" + name + " " + std::to_string(data.size()) + " " +
                                  Sha256Hex(data)),
                std::string::npos)
          << name << "\n"
          << check.Output;
    }
  }
  ThvVirtualFile::SetCacheLimit(savedLimit);
}

TEST_F(CompoundFileTest, FatGrowsPastItsFirstTile) {
  auto fs = OpenIntf();
  // 1800 tiles of data plus a second FAT tile.
  std::vector<uint8_t> data = Pattern(1800 * 8192, 7);
  WriteAll(*fs, "big", data);
  WriteAll(*fs, "after", Pattern(3 * 8192, 8));
  ASSERT_TRUE(fs->DeleteFile("after"));
  fs->Close();
  std::vector<uint8_t> bytes = hosts_.Bytes(kName);
  int32_t tileCount = Header(kHeaderTileCountOffset);
  EXPECT_GT(tileCount, 1792);
  int32_t secondFatTile = FatEntry(0);
  EXPECT_GT(secondFatTile, 1);
  auto check = test::CheckCompoundBytes(bytes, "fat");
  EXPECT_EQ(check.Status, 0) << check.Output;
  EXPECT_NE(check.Output.find("fat 2"), std::string::npos) << check.Output;
  fs = OpenIntf();
  EXPECT_EQ(ReadAll(*fs, "big"), data);
  // Shrinking back frees tiles on both sides of the FAT's second tile.
  int32_t h = fs->OpenFile("big", fmOpenReadWrite);
  fs->SetFileSize(h, 10);
  fs->CloseFile(h);
  fs->Close();
  check = test::CheckCompoundBytes(hosts_.Bytes(kName), "fat2");
  EXPECT_EQ(check.Status, 0) << check.Output;
}

// ---------------------------------------------------------------------------
// Accesses between clients of one process

TEST_F(CompoundFileTest, ExclusiveLockRangeBlocksOtherClients) {
  auto a = OpenIntf();
  auto b = OpenIntf();
  EXPECT_EQ(a->Impl(), b->Impl());
  int32_t ha = a->CreateFile("f");
  a->WriteFile(ha, "abc", 0, 3);
  int32_t hb = b->OpenFile("f", fmOpenRead);  // visible at once
  ASSERT_GE(hb, 32);
  ASSERT_EQ(a->LockRange(ha, true, 0, 1), 1);
  char c;
  EXPECT_EQ(b->ReadFile(hb, &c, 0, 1), -1);
  EXPECT_EQ(b->GetLastError(), 32);
  EXPECT_EQ(b->LockRange(hb, false, 0, 1), 0);
  // The lock holder keeps working, also from another thread.
  EXPECT_EQ(a->ReadFile(ha, &c, 1, 1), 1);
  std::thread([&] { EXPECT_EQ(a->UnlockRange(ha, true, 0, 1), 1); }).join();
  EXPECT_EQ(b->ReadFile(hb, &c, 2, 1), 1);
  EXPECT_EQ(c, 'c');
  EXPECT_EQ(a->UnlockRange(ha, true, 0, 1), 0);  // nothing left to unlock
}

TEST_F(CompoundFileTest, WriteAccessNeedsTheOnlyReadAccess) {
  auto a = OpenIntf();
  auto b = OpenIntf();
  int32_t ha = a->CreateFile("f");
  int32_t hb = b->OpenFile("f", fmOpenReadWrite);
  ASSERT_EQ(a->LockRange(ha, false, 0, 1), 1);
  EXPECT_EQ(b->WriteFile(hb, "x", 0, 1), -1);
  EXPECT_EQ(b->GetLastError(), 32);
  EXPECT_EQ(a->WriteFile(ha, "y", 0, 1), 1);
  a->UnlockRange(ha, false, 0, 1);
  EXPECT_EQ(b->WriteFile(hb, "x", 0, 1), 1);
}

TEST_F(CompoundFileTest, UnbalancedAccessesAndClosingWithAnAccess) {
  auto a = OpenIntf();
  ThvCompoundFileImpl* impl = a->Impl();
  try {
    impl->EndWrite(a->Client());
    FAIL();
  } catch (const EhvCompoundFileError& e) {
    EXPECT_STREQ(e.what(), "EndWrite without BeginWrite called.");
  }
  EXPECT_THROW(impl->EndRead(a->Client()), EhvCompoundFileError);
  ASSERT_TRUE(impl->BeginRead(a->Client()));
  try {
    impl->Close();
    FAIL();
  } catch (const EhvCompoundInOutError& e) {
    EXPECT_STREQ(e.what(), "Closing compound file with active lock.");
  }
  impl->EndRead(a->Client());
  a->Close();
  EXPECT_FALSE(a->IsAttached());
}

TEST_F(CompoundFileTest, ReadOnlyClientAndClosedInterface) {
  {
    auto w = OpenIntf();
    WriteAll(*w, "f", {1, 2});
  }
  auto r = OpenIntf(true, true);
  int32_t h = r->OpenFile("f", fmOpenRead);
  ASSERT_GE(h, 32);
  try {
    r->WriteFile(h, "x", 0, 1);
    FAIL();
  } catch (const EhvCompoundInOutError& e) {
    EXPECT_EQ(std::string(e.what()), "Compound file \"db.cvc\" not open for writing.");
  }
  EXPECT_EQ(r->GetFileSize(h), 2);
  EXPECT_FALSE(r->IsRangeLocked(h, 0, 10));  // a query needs no write access
  EXPECT_EQ(r->LockRange(h, false, 0, 4), 1);
  EXPECT_TRUE(r->IsRangeLocked(h, 3, 10));
  EXPECT_EQ(r->UnlockRange(h, false, 0, 4), 1);
  ThvCompoundFileIntf closed(hosts_);
  closed.FileName = "x.cvc";
  try {
    closed.OpenFile("f", 0);
    FAIL();
  } catch (const EhvCompoundInOutError& e) {
    EXPECT_EQ(std::string(e.what()), "Compound file \"x.cvc\" not open.");
  }
}

// Two objects that do not share the implementation lock against each other
// like two processes: one holds a reader byte, a writer gives up after its
// retries, and succeeds once the reader has been idle.
TEST_F(CompoundFileTest, UnsharedObjectsLockLikeProcesses) {
  test::TFastCompoundTimings fast(5, 20);
  auto reader = OpenIntf(false);
  auto writer = OpenIntf(false);
  ASSERT_NE(reader->Impl(), writer->Impl());
  int32_t hw = writer->CreateFile("f");
  ASSERT_EQ(writer->WriteFile(hw, "old", 0, 3), 3);
  writer->CloseFile(hw);
  // The writer's lock goes once it is idle.
  int32_t hr = -1;
  for (int i = 0; i < 200 && hr < 0; ++i) {
    hr = reader->OpenFile("f", fmOpenRead);
    if (hr < 0) os::Sleep(5);
  }
  ASSERT_GE(hr, 32);
  ASSERT_EQ(reader->LockRange(hr, false, 0, 1), 1);
  EXPECT_EQ(reader->Impl()->LockState(), 1);
  hw = writer->OpenFile("f", fmOpenReadWrite);  // readers share
  ASSERT_GE(hw, 32);
  EXPECT_NE(writer->Impl()->ReaderByte(), reader->Impl()->ReaderByte());
  EXPECT_EQ(writer->WriteFile(hw, "new", 0, 3), -1);
  EXPECT_EQ(writer->GetLastError(), 32);
  char buf[3];
  ASSERT_EQ(reader->ReadFile(hr, buf, 0, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "old");
  reader->UnlockRange(hr, false, 0, 1);
  int32_t n = -1;
  for (int i = 0; i < 200 && n < 0; ++i) {
    n = writer->WriteFile(hw, "new", 0, 3);
    if (n < 0) os::Sleep(5);
  }
  ASSERT_EQ(n, 3);
  // The change counter makes the reader drop its cached tile.
  n = -1;
  for (int i = 0; i < 200 && n < 0; ++i) {
    n = reader->ReadFile(hr, buf, 0, 3);
    if (n < 0) os::Sleep(5);
  }
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::string(buf, 3), "new");
}

// Retries an operation while the other object still holds its idle lock.
template <typename TOp>
auto Retry(TOp op) {
  auto r = op();
  for (int i = 0; i < 400 && r < 0; ++i) {
    os::Sleep(5);
    r = op();
  }
  return r;
}

// The writer's retry policy with its default numbers, on a clock that only
// counts: 100 attempts, 10 to 19 ms apart, then error 32.
TEST_F(CompoundFileTest, WriterRetriesHundredRoundsOnTheInstalledClock) {
  class TCountingClock final : public os::TClock {
   public:
    uint32_t TickCount() override { return now; }
    void Sleep(uint32_t ms) override {
      sleeps.push_back(ms);
      now += ms;
    }
    uint32_t now = 0;
    std::vector<uint32_t> sleeps;
  } clock;
  TCompoundTimings defaults;
  defaults.IdleReleaseMs = 1000000;  // the holder keeps its lock throughout
  SetCompoundTimings(defaults);
  auto reader = OpenIntf(false);
  auto writer = OpenIntf(false);
  int32_t hr = reader->OpenFile("missing", fmOpenRead);
  EXPECT_EQ(hr, -1);  // the reader byte is taken and kept
  EXPECT_EQ(reader->Impl()->LockState(), 1);
  os::SetClock(&clock);
  EXPECT_FALSE(writer->CreateDirectory("d"));
  os::SetClock(nullptr);
  EXPECT_EQ(writer->GetLastError(), 32);
  ASSERT_EQ(clock.sleeps.size(), 99u);
  for (uint32_t ms : clock.sleeps) {
    EXPECT_GE(ms, 10u);
    EXPECT_LE(ms, 19u);
  }
  // A reader gets another byte without waiting.
  clock.sleeps.clear();
  os::SetClock(&clock);
  ThvFindFileRec rec;
  EXPECT_FALSE(writer->FindFirst("*", 0, rec));
  os::SetClock(nullptr);
  EXPECT_EQ(writer->GetLastError(), 0);
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_NE(writer->Impl()->ReaderByte(), reader->Impl()->ReaderByte());
}

// Entries that another process emptied or reused are looked up afresh: a
// directory known here does not turn into the file that took its entry.
TEST_F(CompoundFileTest, EntriesReusedByAnotherProcess) {
  test::TFastCompoundTimings fast(5, 5);
  auto a = OpenIntf(false);
  auto b = OpenIntf(false);
  ASSERT_TRUE(Retry([&] { return a->CreateDirectory("sub") ? 0 : -1; }) == 0);
  ASSERT_GE(Retry([&] { return a->CreateFile("sub\\x"); }), 32);
  a->Close();
  a = OpenIntf(false);
  int32_t hb = Retry([&] { return b->OpenFile("sub\\x", fmOpenRead); });
  ASSERT_GE(hb, 32);
  b->CloseFile(hb);
  ASSERT_EQ(Retry([&] { return a->DeleteFile("sub\\x") ? 0 : -1; }), 0);
  ASSERT_TRUE(a->RemoveDirectory("sub"));
  int32_t ha = a->CreateFile("y");  // takes the entry "sub" had
  ASSERT_EQ(a->WriteFile(ha, "yy", 0, 2), 2);
  a->CloseFile(ha);
  EXPECT_EQ(Retry([&] { return b->OpenFile("sub\\x", fmOpenRead); }), -1);
  EXPECT_EQ(b->GetLastError(), 2);
  hb = Retry([&] { return b->OpenFile("y", fmOpenRead); });
  ASSERT_GE(hb, 32);
  char buf[2];
  EXPECT_EQ(Retry([&] { return b->ReadFile(hb, buf, 0, 2); }), 2);
  EXPECT_EQ(std::string(buf, 2), "yy");
}

// A reader that upgrades keeps its byte until it holds all ten, keeps it
// when the upgrade fails, and keeps byte 768 when it goes back to reading.
TEST_F(CompoundFileTest, UpgradeAndDowngradeNeverLetGoOfTheReaderByte) {
  test::TFastCompoundTimings fast(3, 1000000);  // idle locks go only when told
  auto a = OpenIntf(false);
  auto b = OpenIntf(false);
  auto locked = [&] { return hosts_.Data(kName)->Locks; };
  int32_t ha = a->CreateFile("f");
  a->CloseFile(ha);  // commits and gives up the write lock
  ha = a->OpenFile("f", fmOpenReadWrite);
  int32_t hb = b->OpenFile("f", fmOpenRead);
  ASSERT_GE(ha, 32);
  ASSERT_GE(hb, 32);
  ASSERT_EQ(a->LockRange(ha, false, 0, 1), 1);
  ASSERT_EQ(b->LockRange(hb, false, 0, 1), 1);
  int32_t aByte = a->Impl()->ReaderByte();
  ASSERT_EQ(locked().size(), 2u);
  // The upgrade fails while b reads; a still holds its byte.
  EXPECT_EQ(a->WriteFile(ha, "x", 0, 1), -1);
  EXPECT_EQ(a->GetLastError(), 32);
  EXPECT_EQ(a->Impl()->LockState(), 1);
  EXPECT_EQ(locked().size(), 2u);
  EXPECT_TRUE(locked().count(aByte));
  // Once b is gone, the upgrade succeeds while a's read access stays open.
  b->UnlockRange(hb, false, 0, 1);
  b->Impl()->ReleaseIdleLock();
  ASSERT_EQ(a->WriteFile(ha, "x", 0, 1), 1);
  EXPECT_EQ(a->Impl()->LockState(), 2);
  EXPECT_EQ(locked().size(), 10u);
  // Back to reading: everything committed, byte 768 kept throughout.
  a->Impl()->ReleaseIdleLock();
  EXPECT_EQ(a->Impl()->LockState(), 1);
  EXPECT_EQ(a->Impl()->ReaderByte(), 768);
  EXPECT_EQ(locked().size(), 1u);
  EXPECT_TRUE(locked().count(768));
  a->UnlockRange(ha, false, 0, 1);
}

TEST_F(CompoundFileTest, ExclusiveOpenTakesNoByteLocks) {
  auto fs = std::make_unique<ThvCompoundFileIntf>(hosts_);
  fs->FileName = kName;
  fs->Exclusive = true;
  fs->Open();
  int32_t h = fs->CreateFile("f");
  ASSERT_EQ(fs->WriteFile(h, "x", 0, 1), 1);
  EXPECT_TRUE(hosts_.Data(kName)->Locks.empty());
  auto other = std::make_unique<ThvCompoundFileIntf>(hosts_);
  other->FileName = kName;
  other->SharedOpen = false;
  EXPECT_THROW(other->Open(), EhvCompoundInOutError);
}

// ---------------------------------------------------------------------------
// Commit order and failures

// Sync of one handle is a durable commit of the whole compound file, and an
// independent reader finds the file.
TEST_F(CompoundFileTest, SyncCommitsTheWholeFile) {
  test::TFastCompoundTimings noIdleRelease(5, 1000000);
  auto fs = OpenIntf();
  int32_t h = fs->CreateFile("f");
  std::vector<uint8_t> data = Pattern(8192 + 3, 14);
  ASSERT_EQ(fs->WriteFile(h, data.data(), 0, int32_t(data.size())), int32_t(data.size()));
  auto log = hosts_.Data(kName);
  log->Log.clear();
  ASSERT_TRUE(fs->Sync(h));
  const auto events = log->Log;
  // The header is written, then synced: the commit is durable when Sync
  // answers.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (std::pair<int64_t, size_t>(-1, 0)));
  EXPECT_NE(std::find(events.begin(), events.end(), std::pair<int64_t, size_t>(0, 768)),
            events.end());
  auto check = test::CheckCompoundBytes(hosts_.Bytes(kName), "sync");
  EXPECT_EQ(check.Status, 0) << check.Output;
  EXPECT_NE(check.Output.find("F \\f 8195 " + Sha256Hex(data)), std::string::npos) << check.Output;
  EXPECT_FALSE(fs->Sync(h + 100));
  EXPECT_EQ(fs->GetLastError(), 6);
  fs->CloseFile(h);
  fs->Close();
}

// Within a write group the lock thread's idle release commits nothing, and
// another client of the process is kept out; the group ends with one commit
// of everything written, or (without Commit) leaves it to the next one.
TEST_F(CompoundFileTest, AWriteGroupIsCommittedWholeAtItsEnd) {
  test::TFastCompoundTimings noIdleRelease(5, 1000000);
  auto fs = OpenIntf();
  auto other = OpenIntf();
  const std::vector<uint8_t> first = Pattern(8192 + 5, 3), second = Pattern(300, 4);
  WriteAll(*fs, "a", first);
  fs->Impl()->ReleaseIdleLock();
  const std::vector<uint8_t> committed = hosts_.Bytes(kName);
  ASSERT_TRUE(fs->BeginWriteGroup());
  ASSERT_TRUE(fs->BeginWriteGroup());  // nested: only the outer end commits
  WriteAll(*fs, "b", second);
  fs->Impl()->ReleaseIdleLock();
  EXPECT_EQ(fs->Impl()->LockState(), 2);
  EXPECT_EQ(hosts_.Bytes(kName), committed);
  EXPECT_TRUE(ReadAll(*other, "b").empty());
  EXPECT_EQ(other->GetLastError(), 32);
  ASSERT_TRUE(fs->EndWriteGroup(true));
  EXPECT_EQ(hosts_.Bytes(kName), committed);
  ASSERT_TRUE(fs->EndWriteGroup(true));
  auto check = test::CheckCompoundBytes(hosts_.Bytes(kName), "group");
  EXPECT_EQ(check.Status, 0) << check.Output;
  EXPECT_NE(check.Output.find("F \\b 300 " + Sha256Hex(second)), std::string::npos)
      << check.Output;
  // Without Commit the writes wait for the lock thread.
  ASSERT_TRUE(fs->BeginWriteGroup());
  WriteAll(*fs, "c", second);
  ASSERT_TRUE(fs->EndWriteGroup(false));
  EXPECT_EQ(test::CheckCompoundBytes(hosts_.Bytes(kName), "ungrouped").Output.find("\\c"),
            std::string::npos);
  fs->Impl()->ReleaseIdleLock();
  EXPECT_EQ(ReadAll(*other, "c"), second);
  EXPECT_THROW(fs->EndWriteGroup(true), EhvCompoundFileError);
  other->Close();
  fs->Close();
}

TEST_F(CompoundFileTest, FailedCommitIsFatal) {
  test::TFastCompoundTimings noIdleRelease(5, 1000000);
  auto fs = OpenIntf();
  int32_t h = fs->CreateFile("f");
  std::vector<uint8_t> data = Pattern(2 * 8192, 10);
  hosts_.Data(kName)->FailWritesAfter = 0;
  try {
    fs->WriteFile(h, data.data(), 0, int32_t(data.size()));
    FAIL();
  } catch (const EhvCompoundFileError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Fatal compound file error: Cannot commit page 2", 0), 0u)
        << e.what();
  }
  hosts_.Data(kName)->FailWritesAfter = -1;
}

// ---------------------------------------------------------------------------
// Opening other files

TEST_F(CompoundFileTest, RefusesFilesThatAreNotCompoundFiles) {
  auto open = [&](std::vector<uint8_t> bytes) -> std::string {
    hosts_.SetBytes("other", std::move(bytes));
    ThvCompoundFileIntf fs(hosts_);
    fs.FileName = "other";
    try {
      fs.Open();
      int32_t h = fs.OpenFile("x", 0);
      if (h >= 0) {
        char c;
        fs.ReadFile(h, &c, 0, 1);
      }
      return "opened";
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  std::vector<uint8_t> good = NewCompoundFileBytes();
  EXPECT_EQ(open(std::vector<uint8_t>(100, 1)), "File other is not a valid Halvorn Compound file.");
  EXPECT_EQ(open({}), "File other is not a valid Halvorn Compound file.");
  auto v2 = good;
  v2[4] = 2;
  EXPECT_EQ(open(v2), "Do not support Halvorn Compound file version 2 (other).");
  auto v0 = good;
  v0[4] = 0;
  EXPECT_EQ(open(v0), "opened");
  auto tile = good;
  tile[9] = 0x10;
  EXPECT_NE(open(tile).find("is damaged"), std::string::npos);
  // A root entry naming a file whose chain leaves the file.
  auto chain = good;
  std::memcpy(chain.data() + 8192, "x", 2);
  ThvMemory::WriteInt64(chain.data(), 8192 + kDirSizeOffset, 5);
  ThvMemory::WriteInteger(chain.data(), 8192 + kDirFirstTileOffset, 77);
  EXPECT_NE(open(chain).find("is damaged"), std::string::npos);
  EXPECT_THROW(
      {
        ThvCompoundFileIntf fs(hosts_);
        fs.FileName = "missing";
        fs.Open();
      },
      EhvCompoundInOutError);
}

TEST_F(CompoundFileTest, IsCompoundFile) {
  hosts_.SetBytes("short", {0x81, 0x75});
  hosts_.SetBytes("other", std::vector<uint8_t>(20, 0));
  EXPECT_TRUE(ThvCompoundFileIntf::IsCompoundFile(kName, hosts_));
  EXPECT_TRUE(ThvCompoundFileIntf::IsCompoundFile("missing", hosts_));
  EXPECT_FALSE(ThvCompoundFileIntf::IsCompoundFile("short", hosts_));
  EXPECT_FALSE(ThvCompoundFileIntf::IsCompoundFile("other", hosts_));
}

}  // namespace
}  // namespace cvd

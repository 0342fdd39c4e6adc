// The way of a writer that keeps adding pages (a bracket of appends): under a
// tight limit its oldest changed pages go back to the file in runs and stay
// cached clean, pages of tiles the file does not hold yet are not read, and a
// site writes inside the page it stands on without moving, but never into a
// page that was given up or laid out for another page size.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/storage/cache/client_storage.h"
#include "engine/storage/testing/memory_file_system.h"

namespace cvd {
namespace {

constexpr int32_t kPage = 4096;

std::unique_ptr<TCvdClientStorage> OpenClient(TCvdPageManager& manager, test::TMemoryFileSystem& fs,
                                              const char* name, int32_t pageSize) {
  fs.CloseFile(fs.CreateFile(name));
  auto client = std::make_unique<TCvdClientStorage>(manager, 7, fs);
  const std::string text(name);
  client->SetFileName(std::u16string(text.begin(), text.end()));
  client->SetPageSize(pageSize);
  client->Open(false, false);
  return client;
}

// Byte I of page P.
uint8_t Pattern(int32_t p, int32_t i) { return static_cast<uint8_t>((p * 7 + i) % 253); }

int64_t PinnedBytes(TCvdPageManager& manager, TCvdClientStorage& client) {
  std::lock_guard guard(manager.Lock());
  int64_t bytes = 0;
  for (auto& [unit, page] : client.Storage().Pages) {
    if (page->PinCount > 0) bytes += page->Size();
  }
  return bytes;
}

TEST(AppendPath, AWriterAddingPagesWritesBackInRunsAndKeepsTheLimit) {
  constexpr int64_t kLimit = 1024 * 1024;
  constexpr int32_t kPages = 2048;  // 8 MB through a 1 MB cache
  test::TMemoryFileSystem fs;
  TCvdPageManager manager;
  manager.AddCacheLimit(1024);
  auto client = OpenClient(manager, fs, "a.dat", kPage);
  auto site = client->NewSite();
  std::vector<uint8_t> page(kPage);
  for (int32_t p = 0; p < kPages; ++p) {
    for (int32_t i = 0; i < kPage; ++i) page[static_cast<size_t>(i)] = Pattern(p, i);
    // Half of each tile is new to the cache, the other half lies inside the
    // tile the first half grew the file by.
    if (p < client->PageCount()) {
      site->GotoPage(p);
    } else {
      site->GotoNewPage(p);
    }
    site->Write(page.data(), kPage, 0);
    ASSERT_LE(manager.CacheSize(), kLimit + PinnedBytes(manager, *client)) << p;
    if (p % 256 == 0) {
      ASSERT_TRUE(manager.IsConsistent()) << p;
    }
  }
  // Nothing was read: no tile of the file existed before it was written.
  EXPECT_EQ(fs.ReadCount(), 0);
  // Runs, not a write per page: an eighth of the limit at least each.
  EXPECT_LE(fs.WriteCount(), kPages * kPage / (kLimit / 8) + 1);
  // The pages written beyond the need stay cached: the cache is not emptied.
  EXPECT_GE(manager.CacheSize(), kLimit - kLimit / 8);
  EXPECT_TRUE(manager.IsConsistent());

  // Pages written back early read back from the file, the rest from the cache.
  for (int32_t p = 0; p < kPages; ++p) {
    site->GotoPage(p);
    site->Read(0, page.data(), kPage);
    for (int32_t i = 0; i < kPage; i += 509) {
      ASSERT_EQ(page[static_cast<size_t>(i)], Pattern(p, i)) << p << " " << i;
    }
  }
  site->LeavePage();
  client->Flush();
  const auto& data = fs.Contents("a.dat");
  ASSERT_EQ(data.size(), static_cast<size_t>(kPages) * kPage);
  for (int32_t p = 0; p < kPages; ++p) {
    for (int32_t i = 0; i < kPage; i += 127) {
      ASSERT_EQ(data[static_cast<size_t>(p) * kPage + static_cast<size_t>(i)], Pattern(p, i));
    }
  }
  EXPECT_TRUE(manager.IsConsistent());
}

// A tile another process appended is read once this one has taken the file's
// length again; a tile only this process grew the file by is not.
TEST(AppendPath, TilesAnotherWriterAppendedAreRead) {
  test::TMemoryFileSystem fs;
  TCvdPageManager mine;
  TCvdPageManager theirs;
  auto client = OpenClient(mine, fs, "a.dat", kPage);
  auto site = client->NewSite();
  site->GotoNewPage(0);
  site->WriteInteger(0, 11);
  site->LeavePage();
  client->Flush();

  auto other = std::make_unique<TCvdClientStorage>(theirs, 7, fs);
  other->SetFileName(u"a.dat");
  other->SetPageSize(kPage);
  other->Open(false, false);
  auto otherSite = other->NewSite();
  for (int32_t p = 2; p < 6; ++p) {
    otherSite->GotoNewPage(p);
    otherSite->WriteInteger(0, 100 + p);
  }
  otherSite->LeavePage();
  other->Flush();

  client->Reload();
  ASSERT_EQ(client->PageCount(), 6);
  for (int32_t p = 2; p < 6; ++p) {
    site->GotoPage(p);
    EXPECT_EQ(site->ReadInteger(0), 100 + p) << p;
  }
  // Grown here: page 7 shares its tile with page 6, which is new.
  const int32_t reads = fs.ReadCount();
  site->GotoNewPage(6);
  site->GotoPage(7);
  EXPECT_EQ(site->ReadInteger(0), 0);
  EXPECT_EQ(fs.ReadCount(), reads);
  site->LeavePage();
  otherSite.reset();
  other->Close();
}

TEST(AppendPath, ASiteWritesHereOnlyOnItsOwnValidPage) {
  test::TMemoryFileSystem fs;
  TCvdPageManager manager;
  auto client = OpenClient(manager, fs, "a.dat", 1024);
  auto site = client->NewSite();
  for (int32_t p = 0; p < 24; ++p) site->GotoNewPage(p);
  site->LeavePage();
  client->Flush();

  site->GotoPage(3);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  uint8_t back[4] = {};
  EXPECT_TRUE(site->WriteHere(3, bytes, 4, 1020));
  EXPECT_TRUE(site->ReadHere(3, back, 4, 1020));
  EXPECT_EQ(std::memcmp(back, bytes, 4), 0);
  EXPECT_EQ(client->Storage().Dirty.size(), 1u);     // the write marked the page changed
  EXPECT_FALSE(site->WriteHere(2, bytes, 4, 0));     // another page
  EXPECT_FALSE(site->WriteHere(3, bytes, 4, 1021));  // past the page's end
  EXPECT_FALSE(site->ReadHere(3, back, -1, 0));

  // Another page size that keeps the cached units: page 3 now lies elsewhere.
  client->SetPageSize(2048);
  EXPECT_FALSE(site->WriteHere(3, bytes, 4, 0));
  EXPECT_FALSE(site->ReadHere(3, back, 4, 0));
  client->SetPageSize(1024);

  // The page was given up under the site (the file was cut short).
  site->GotoPage(20);
  client->SetPageCount(8);
  EXPECT_FALSE(site->WriteHere(20, bytes, 4, 0));
  EXPECT_FALSE(site->ReadHere(20, back, 4, 0));
  site->LeavePage();
  client->Flush();
  const auto& data = fs.Contents("a.dat");
  ASSERT_EQ(data.size(), 8192u);
  EXPECT_EQ(std::memcmp(data.data() + 3 * 1024 + 1020, bytes, 4), 0);
  EXPECT_TRUE(manager.IsConsistent());
}

}  // namespace
}  // namespace cvd

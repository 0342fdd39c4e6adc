// Compact pages: a client that tells the cache how many leading bytes of a page
// hold data lets a page it left be held by those bytes alone when the rest is
// zeros. Every read, change, write-back and reduction must see the page as if
// it were whole, and the cache must count what it really holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/foundation/testing/test_scale.h"
#include "engine/storage/cache/client_storage.h"
#include "engine/storage/testing/memory_file_system.h"

namespace cvd {
namespace {

constexpr int32_t kPage = 4096;

// The pages' own account of their data: a 16-bit length at byte 0, counting
// itself; page 0 cannot tell.
int32_t UsedBytes(void*, int32_t pageNo, const uint8_t* page, int32_t size) {
  if (pageNo == 0) return size;
  uint16_t used;
  std::memcpy(&used, page, 2);
  return used;
}

// Page P of the model: Used bytes of data (the length first), zeros after.
void MakePage(uint8_t* page, uint16_t used, uint8_t seed) {
  std::memset(page, 0, kPage);
  for (int i = 2; i < used; ++i) page[i] = static_cast<uint8_t>(seed + i % 199 + 1);
  std::memcpy(page, &used, 2);
}

struct Fixture {
  explicit Fixture(int pages) {
    fs.CloseFile(fs.CreateFile("n.dat"));
    auto& data = fs.Contents("n.dat");
    data.assign(static_cast<size_t>(pages) * kPage, 0);
    for (int p = 1; p < pages; ++p) {
      MakePage(&data[static_cast<size_t>(p) * kPage], static_cast<uint16_t>(100 + 300 * (p % 12)),
               static_cast<uint8_t>(p));
    }
    model = data;
    manager.AddCacheLimit(pages * kPage / 1024 + 64);  // room for every page
  }

  std::unique_ptr<TCvdClientStorage> Open() {
    auto client = std::make_unique<TCvdClientStorage>(manager, 7, fs);
    client->SetFileName(u"n.dat");
    client->SetPageSize(kPage);
    client->SetCompactPages(&UsedBytes, nullptr);
    client->Open(false, false);
    return client;
  }

  const uint8_t* ModelPage(int p) const { return &model[static_cast<size_t>(p) * kPage]; }
  uint16_t ModelUsed(int p) const {
    uint16_t used;
    std::memcpy(&used, ModelPage(p), 2);
    return used;
  }

  int64_t HeldBytes(TCvdClientStorage& client) {
    int64_t held = 0;
    for (auto& [unit, page] : client.Storage().Pages) held += page->Held();
    return held;
  }

  test::TMemoryFileSystem fs;
  TCvdPageManager manager;
  std::vector<uint8_t> model;
};

TCvdStoragePage& CachedPage(TCvdClientStorage& client, int pageNo) {
  return *client.Storage().Pages.at(pageNo);
}

TEST(CompactPages, PagesAreHeldByTheirUsedBytesWhenTheRestIsZeros) {
  Fixture f(8);
  // Page 5's data ends early by its own account, but a byte near its end is
  // set: it stays whole.
  f.fs.Contents("n.dat")[5 * kPage + 4000] = 9;
  f.model[5 * kPage + 4000] = 9;
  auto client = f.Open();
  auto site = client->NewSite();
  auto other = client->NewSite();
  // Read compact; made whole by a site that asks for all of it, and kept
  // whole while a second site stands on it.
  other->GotoPage(3);
  EXPECT_TRUE(CachedPage(*client, 3).IsCompact());
  other->Data();
  for (int p = 0; p < 8; ++p) site->GotoPage(p);
  site->LeavePage();
  EXPECT_FALSE(CachedPage(*client, 0).IsCompact());
  EXPECT_FALSE(CachedPage(*client, 5).IsCompact());
  EXPECT_FALSE(CachedPage(*client, 3).IsCompact());
  for (int p : {1, 2, 4, 6, 7}) {  // held by their data, rounded up a little
    EXPECT_GE(CachedPage(*client, p).Held(), f.ModelUsed(p)) << p;
    EXPECT_LT(CachedPage(*client, p).Held(), f.ModelUsed(p) + 256) << p;
  }
  other->LeavePage();
  EXPECT_TRUE(CachedPage(*client, 3).IsCompact());
  EXPECT_LT(f.HeldBytes(*client), 5 * kPage);  // of 8 pages
  EXPECT_TRUE(f.manager.IsConsistent());  // counts what it holds

  // Read back whole or in part, every page is what the file holds; reading
  // its data does not make a page whole again.
  std::vector<uint8_t> buffer(kPage);
  for (int p = 1; p < 8; ++p) {
    site->GotoPage(p);
    EXPECT_EQ(std::memcmp(site->ReadData(f.ModelUsed(p)), f.ModelPage(p), f.ModelUsed(p)), 0);
    EXPECT_EQ(site->ReadInteger(0) & 0xFFFF, f.ModelUsed(p));
    EXPECT_EQ(CachedPage(*client, p).Held() < kPage, p != 5 && f.ModelUsed(p) < kPage - 600) << p;
    site->Read(0, buffer.data(), kPage);
    EXPECT_EQ(std::memcmp(buffer.data(), f.ModelPage(p), kPage), 0) << p;
  }
  site->LeavePage();
  EXPECT_TRUE(f.manager.IsConsistent());
}

TEST(CompactPages, ChangesToCompactPagesReachTheFileWhole) {
  Fixture f(16);
  auto client = f.Open();
  auto site = client->NewSite();
  for (int p = 1; p < 16; ++p) site->GotoPage(p);
  site->LeavePage();
  // A compact page is written beyond its held bytes, one within them, and a
  // changed page is left compact: the flush writes all three whole, in one
  // run with their neighbours.
  site->GotoPage(2);
  site->WriteWord(3000, 0xBEEF);
  f.model[2 * kPage + 3000] = 0xEF;
  f.model[2 * kPage + 3001] = 0xBE;
  site->GotoPage(4);
  ASSERT_TRUE(CachedPage(*client, 4).IsCompact());
  uint8_t byte = 77;
  EXPECT_TRUE(site->WriteHere(4, &byte, 1, 10));
  f.model[4 * kPage + 10] = 77;
  EXPECT_FALSE(site->WriteHere(4, &byte, 1, 4090));  // beyond what it holds
  site->GotoPage(6);
  std::vector<uint8_t> page(kPage);
  MakePage(page.data(), 200, 42);
  site->Write(page.data(), kPage, 0);
  std::memcpy(&f.model[6 * kPage], page.data(), kPage);
  site->LeavePage();
  EXPECT_TRUE(CachedPage(*client, 4).IsCompact());
  EXPECT_TRUE(CachedPage(*client, 6).IsCompact());
  EXPECT_GT(CachedPage(*client, 6).State.load(), 0);
  EXPECT_TRUE(f.manager.IsConsistent());
  client->Flush();
  EXPECT_EQ(f.fs.Contents("n.dat"), f.model);
  EXPECT_TRUE(f.manager.IsConsistent());
}

// Random changes through a cache that holds a quarter of the file: pages go
// compact and whole again, are written back early and given up; the cache
// counts what it holds after every step, and the file ends as the model.
TEST(CompactPages, RandomChangesUnderATightLimitKeepEveryByte) {
  const int pages = 256;
  Fixture f(pages);
  f.manager.RemoveCacheLimit(static_cast<int32_t>(f.manager.CacheLimit() / 1024));
  f.manager.AddCacheLimit(pages * kPage / 4 / 1024);
  auto client = f.Open();
  std::vector<std::unique_ptr<TCvdStoragePageSite>> sites;
  for (int i = 0; i < 3; ++i) sites.push_back(client->NewSite());
  std::mt19937 random(5);
  bool sawCompact = false;
  const std::vector<uint8_t> initial = f.model;
  const int steps = 4000 * testing_support::TestScale();
  for (int step = 0; step < steps; ++step) {
    auto& site = *sites[random() % sites.size()];
    const int p = 1 + static_cast<int>(random() % (pages - 1));
    site.GotoPage(p);
    switch (random() % 4) {
      case 0: {  // data grows or shrinks, the rest stays zeros
        const auto used = static_cast<uint16_t>(2 + random() % (kPage - 2));
        std::vector<uint8_t> page(kPage);
        MakePage(page.data(), used, static_cast<uint8_t>(step));
        uint8_t* data = site.Data();
        std::memcpy(data, page.data(), kPage);
        site.Changed();
        std::memcpy(&f.model[static_cast<size_t>(p) * kPage], page.data(), kPage);
        break;
      }
      case 1: {  // a byte inside the data
        const uint16_t used = f.ModelUsed(p);
        if (used <= 2) break;
        const int32_t at = 2 + static_cast<int32_t>(random() % (used - 2));
        const auto value = static_cast<uint8_t>(random());
        site.Write(&value, 1, at);
        f.model[static_cast<size_t>(p) * kPage + static_cast<size_t>(at)] = value;
        break;
      }
      default: {  // a read of the data
        const uint16_t used = f.ModelUsed(p);
        ASSERT_EQ(std::memcmp(site.ReadData(used), f.ModelPage(p), used), 0) << step;
        break;
      }
    }
    if (step % 97 == 0) {
      ASSERT_TRUE(f.manager.IsConsistent()) << step;
      ASSERT_LE(f.manager.CacheSize(), f.manager.CacheLimit() + 3 * kPage) << step;
      for (auto& [unit, page] : client->Storage().Pages) sawCompact |= page->IsCompact();
    }
  }
  for (auto& site : sites) site->LeavePage();
  EXPECT_TRUE(sawCompact);
  EXPECT_NE(f.fs.Contents("n.dat"), initial);  // written back early
  EXPECT_TRUE(f.manager.IsConsistent());
  client->Flush();
  EXPECT_EQ(f.fs.Contents("n.dat"), f.model);
}

}  // namespace
}  // namespace cvd

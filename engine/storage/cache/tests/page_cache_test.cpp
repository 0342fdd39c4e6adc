// Page manager and client storages: sharing by file identity, the cache limit
// and reduction, failed reads and writes, tile mapping of page sites, page
// counts, write-back and discarding.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <random>
#include <thread>

#include "engine/foundation/base/precondition.h"
#include "engine/storage/cache/client_storage.h"
#include "engine/storage/cache/page_codec.h"
#include "engine/storage/testing/crash_file_system.h"
#include "engine/storage/testing/memory_file_system.h"

namespace cvd {
namespace {

struct CacheFixture {
  CacheFixture() {
    for (const char* name : {"a.dat", "b.dat"}) {
      int32_t h = fs.CreateFile(name);
      fs.CloseFile(h);
    }
  }

  std::unique_ptr<TCvdClientStorage> Client(const char16_t* name, int32_t pageSize = 0) {
    auto client = std::make_unique<TCvdClientStorage>(manager, 7, fs);
    client->SetFileName(name);
    if (pageSize) client->SetPageSize(pageSize);
    return client;
  }

  // A file of Tiles tiles whose byte i holds i mod 251.
  void Fill(const std::string& name, int tiles) {
    auto& data = fs.Contents(name);
    data.resize(static_cast<size_t>(tiles) * 8192);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251);
  }

  test::TMemoryFileSystem fs;
  TCvdPageManager manager;
};

// ===================== page manager =====================

TEST(PageManager, SharesStoragesByFileIdentityNotByNameText) {
  CacheFixture f;
  int32_t a = f.manager.OpenStorage(f.fs, u"a.dat", false, false);
  EXPECT_EQ(f.manager.OpenStorage(f.fs, u"A.DAT", false, false), a);
  EXPECT_EQ(f.manager.GetStorage(a).RefCount, 2);
  EXPECT_EQ(f.manager.FindStorage(f.fs, u"a.DaT"), a);
  // Two long names alike in their first 255 characters are two files.
  std::string base(300, 'x');
  std::string one = base + "1.dat";
  std::string two = base + "2.dat";
  f.fs.CloseFile(f.fs.CreateFile(one));
  f.fs.CloseFile(f.fs.CreateFile(two));
  int32_t h1 = f.manager.OpenStorage(f.fs, std::u16string(one.begin(), one.end()), false, false);
  int32_t h2 = f.manager.OpenStorage(f.fs, std::u16string(two.begin(), two.end()), false, false);
  EXPECT_NE(h1, h2);
  // Another file-system object makes another storage.
  test::TMemoryFileSystem other;
  other.CloseFile(other.CreateFile("a.dat"));
  int32_t second = f.manager.OpenStorage(other, u"a.dat", false, false);
  EXPECT_NE(second, a);
  f.manager.CloseStorage(second);
  f.manager.CloseStorage(a);
  EXPECT_EQ(f.manager.GetStorage(a).RefCount, 1);
  f.manager.CloseStorage(a);
  EXPECT_EQ(f.manager.FindStorage(f.fs, u"a.dat"), 0);
  EXPECT_THROW(f.manager.GetStorage(a), EhvPreconditionFailed);
}

TEST(PageManager, OpenFailures) {
  CacheFixture f;
  try {
    f.manager.OpenStorage(f.fs, u"none.dat", false, false);
    FAIL();
  } catch (const ECvdPMStorageNotFound& e) {
    EXPECT_STREQ(e.what(), "Opening storage: Storage \"none.dat\" not found");
  }
  int32_t held = f.fs.OpenFile("a.dat", fmOpenReadWrite | fmShareExclusive);
  try {
    f.manager.OpenStorage(f.fs, u"a.dat", false, false);
    FAIL();
  } catch (const ECvdPMStorageAccessDenied& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot open storage \"a.dat\""), std::string::npos);
  }
  f.fs.CloseFile(held);
  EXPECT_EQ(f.manager.StorageCount(), 0);
}

TEST(PageManager, FileSystemRegistry) {
  TCvdPageManager manager;
  auto owned = std::make_unique<test::TMemoryFileSystem>();
  ThvFileSystem* fs = owned.get();
  manager.RegisterFileSystem(u"C:\\Daten", std::move(owned));
  EXPECT_EQ(manager.AcquireFileSystem(u"c:\\daten"), fs);
  EXPECT_EQ(manager.AcquireFileSystem(u"C:\\DATEN"), fs);
  EXPECT_EQ(manager.AcquireFileSystem(u"C:\\Andere"), nullptr);
  manager.ReleaseFileSystem(fs);
  EXPECT_EQ(manager.AcquireFileSystem(u"C:\\Daten"), fs);
  manager.ReleaseFileSystem(fs);
  manager.ReleaseFileSystem(fs);  // the last release frees it
  EXPECT_EQ(manager.AcquireFileSystem(u"C:\\Daten"), nullptr);
  test::TMemoryFileSystem stranger;
  try {
    manager.ReleaseFileSystem(&stranger);
    FAIL();
  } catch (const ECvdPageManager& e) {
    EXPECT_STREQ(e.what(), "Releasing file system: File system \"\\\" not fond");
  }
}

TEST(PageManager, CacheLimitZeroKeepsOnlyPinnedAndChangedPages) {
  CacheFixture f;
  f.Fill("a.dat", 8);
  auto client = f.Client(u"a.dat");
  client->Open(false, false);
  ASSERT_EQ(f.manager.CacheLimit(), 0);
  auto pinned = client->NewSite();
  pinned->GotoPage(0);
  auto changed = client->NewSite();
  changed->GotoPage(1);
  changed->WriteWord(0, 0xBEEF);
  changed->LeavePage();
  auto walker = client->NewSite();
  for (int p = 2; p < 8; ++p) walker->GotoPage(p);
  // Every load first gave up the clean unpinned pages and freed the buffers.
  EXPECT_EQ(client->Storage().Pages.size(), 3u);  // pinned, changed, the walker's
  EXPECT_EQ(f.manager.FreePageCount(), 0);
  EXPECT_EQ(f.manager.CacheSize(), 3 * 8192);
  EXPECT_TRUE(f.manager.IsConsistent());
  // Over the limit with nothing to give up: the cache grows, nothing fails.
  std::vector<std::unique_ptr<TCvdStoragePageSite>> sites;
  for (int p = 2; p < 8; ++p) {
    sites.push_back(client->NewSite());
    sites.back()->GotoPage(p);
  }
  EXPECT_EQ(f.manager.CacheSize(), 8 * 8192);
  changed->GotoPage(1);
  EXPECT_EQ(changed->ReadWord(0), 0xBEEF);
  EXPECT_TRUE(f.manager.IsConsistent());
}

TEST(PageManager, LimitArithmeticAndTrimming) {
  CacheFixture f;
  f.manager.AddCacheLimit(100);
  f.manager.AddCacheLimit(28);
  EXPECT_EQ(f.manager.CacheLimit(), 128 * 1024);
  f.manager.RemoveCacheLimit(28);
  EXPECT_EQ(f.manager.CacheLimit(), 100 * 1024);
  f.manager.RemoveCacheLimit(500);
  EXPECT_EQ(f.manager.CacheLimit(), 0);

  // Free lists of 3 and 1 buffers: trimming frees 2 of the 3, then the rest.
  f.Fill("a.dat", 4);
  f.manager.AddCacheLimit(1024);
  auto client = f.Client(u"a.dat", 16384);
  client->Open(false, false);
  auto site = client->NewSite();
  site->GotoPage(0);
  site->GotoPage(1);
  site->LeavePage();
  auto small = f.Client(u"b.dat");
  f.Fill("b.dat", 3);
  small->Open(false, false);
  for (int p = 0; p < 3; ++p) site = small->NewSite(), site->GotoPage(p), site->LeavePage();
  f.manager.ReleaseUnusedPages();
  EXPECT_EQ(f.manager.FreePageCount(), 5);
  EXPECT_EQ(f.manager.CacheSize(), 2 * 16384 + 3 * 8192);
  f.manager.RemoveCacheLimit(1024);  // limit 0: everything free goes
  EXPECT_EQ(f.manager.FreePageCount(), 0);
  EXPECT_EQ(f.manager.CacheSize(), 0);
  // One step frees count - count / 2 of the fullest list.
  for (int p = 0; p < 3; ++p) site = small->NewSite(), site->GotoPage(p), site->LeavePage();
  EXPECT_EQ(f.manager.FreePageCount(), 0);  // limit 0: freed on every load
  f.manager.AddCacheLimit(1024);
  for (int p = 0; p < 3; ++p) site = small->NewSite(), site->GotoPage(p), site->LeavePage();
  f.manager.ReleaseUnusedPages();
  ASSERT_EQ(f.manager.FreePageCount(), 3);
  f.manager.RemoveCacheLimit(1000);  // limit 24 KB: 24 KB held, trim to 16.8 KB
  EXPECT_EQ(f.manager.FreePageCount(), 1);
  f.manager.RemoveCacheLimit(24);
  EXPECT_EQ(f.manager.FreePageCount(), 0);
  EXPECT_TRUE(f.manager.IsConsistent());
}

TEST(PageManager, FailedReadLeavesNoPage) {
  CacheFixture f;
  f.Fill("a.dat", 2);
  f.manager.AddCacheLimit(1024);
  auto client = f.Client(u"a.dat");
  client->Open(false, false);
  auto site = client->NewSite();
  f.fs.FailReadAfter(1);
  try {
    site->GotoPage(1);
    FAIL();
  } catch (const ECvdPageManager& e) {
    EXPECT_STREQ(e.what(), "Loading tile: Cannot read tile from storage");
  }
  EXPECT_TRUE(client->Storage().Pages.empty());
  EXPECT_TRUE(f.manager.IsConsistent());
  site->GotoPage(1);
  EXPECT_EQ(site->Data()[0], 8192 % 251);
}

TEST(PageManager, ClosingWithoutWriteBackLosesChanges) {
  CacheFixture f;
  f.Fill("a.dat", 1);
  auto client = f.Client(u"a.dat");
  client->Open(false, false);
  client->MainSite().GotoPage(0);
  client->MainSite().WriteWord(0, 0xFFFF);
  client->Close();
  EXPECT_EQ(f.fs.Contents("a.dat")[0], 0);
  EXPECT_TRUE(f.manager.IsConsistent());
}

TEST(PageManager, BufferOfAnotherSizeIsReadAfresh) {
  CacheFixture f;
  f.Fill("a.dat", 4);
  auto client = f.Client(u"a.dat");
  client->Open(false, false);
  TCvdStorage& storage = client->Storage();
  std::lock_guard guard(f.manager.Lock());
  TCvdStoragePage* one = f.manager.GetPage(client->StorageHandle(), 1, 2, nullptr);
  std::memset(one->Buffer(), 0xEE, 8192);  // changed but unsaved...
  f.manager.MarkDirty(*one);
  one->State = 7;
  // ...then asked for as a two-tile buffer: written first, then read whole.
  TCvdStoragePage* two = f.manager.GetPage(client->StorageHandle(), 2, 2, nullptr);
  ASSERT_EQ(two->Size(), 16384);
  EXPECT_EQ(two->Buffer()[0], 0xEE);
  EXPECT_EQ(two->Buffer()[8192], (3 * 8192) % 251);
  EXPECT_EQ(f.fs.Contents("a.dat")[2 * 8192], 0xEE);
  EXPECT_EQ(storage.Pages.size(), 1u);
  EXPECT_TRUE(f.manager.IsConsistent());
}

// ===================== client storage and sites =====================

TEST(ClientStorage, SmallPagesShareOneBuffer) {
  CacheFixture f;
  f.Fill("a.dat", 1);
  auto client = f.Client(u"a.dat", 2048);
  client->Open(false, false);
  EXPECT_EQ(client->PageCount(), 4);
  auto p0 = client->NewSite();
  auto p1 = client->NewSite();
  p0->GotoPage(0);
  p1->GotoPage(1);
  EXPECT_EQ(p1->Data() - p0->Data(), 2048);
  EXPECT_EQ(p1->Data()[0], 2048 % 251);
  EXPECT_EQ(client->Storage().Pages.size(), 1u);
}

TEST(ClientStorage, LargePagesSpanTiles) {
  CacheFixture f;
  f.Fill("a.dat", 8);
  auto client = f.Client(u"a.dat", 16384);
  client->Open(false, false);
  auto site = client->NewSite();
  site->GotoPage(3);
  ASSERT_EQ(client->Storage().Pages.count(6), 1u);
  EXPECT_EQ(client->Storage().Pages.at(6)->Size(), 16384);
  EXPECT_EQ(site->Data()[0], (6 * 8192) % 251);
  EXPECT_EQ(site->Data()[16383], (8 * 8192 - 1) % 251);
}

TEST(ClientStorage, PageRangeAndGrowth) {
  CacheFixture f;
  f.Fill("a.dat", 1);
  auto client = f.Client(u"a.dat", 4096);
  client->Open(false, false);
  auto site = client->NewSite();
  site->GotoPage(1);
  try {
    site->GotoPage(2);
    FAIL();
  } catch (const ECvdPageManager& e) {
    EXPECT_STREQ(e.what(), "Loading page: Invalid page no");
  }
  EXPECT_EQ(site->PageNo(), 1);  // keeps its former page
  EXPECT_THROW(site->GotoPage(-1), ECvdPageManager);
  site->GotoNewPage(2);
  EXPECT_EQ(client->Storage().TileCount, 2);
  EXPECT_EQ(client->PageCount(), 4);
  site->WriteInteger(4092, -5);
  EXPECT_EQ(site->ReadInteger(4092), -5);
  EXPECT_THROW(site->WriteInteger(4093, 1), ECvdPageManager);
  client->Flush();
  EXPECT_EQ(f.fs.Contents("a.dat").size(), 16384u);
}

TEST(ClientStorage, SecondClientTakesTheFirstClientsPageSize) {
  CacheFixture f;
  f.Fill("a.dat", 2);
  auto first = f.Client(u"a.dat", 4096);
  first->Open(false, false);
  auto second = f.Client(u"A.dat", 1024);
  second->Open(false, false);
  EXPECT_EQ(second->PageSize(), 4096);
  EXPECT_EQ(second->StorageHandle(), first->StorageHandle());
  // A change through one client is seen at once by the other.
  first->MainSite().GotoPage(3);
  first->MainSite().WriteWord(10, 4711);
  second->MainSite().GotoPage(3);
  EXPECT_EQ(second->MainSite().ReadWord(10), 4711);
  EXPECT_EQ(f.manager.GetStorage(first->StorageHandle()).RefCount, 2);
}

TEST(ClientStorage, PageCountAndFlushCutTheFile) {
  CacheFixture f;
  f.Fill("a.dat", 4);
  auto client = f.Client(u"a.dat", 4096);
  client->Open(false, false);
  client->Flush();  // nothing changed: the file still keeps TileCount tiles
  EXPECT_EQ(f.fs.Contents("a.dat").size(), 4u * 8192);
  auto site = client->NewSite();
  site->GotoPage(7);
  site->WriteWord(0, 1);  // changed, pinned, beyond the new end
  client->SetPageCount(3);
  EXPECT_EQ(client->Storage().TileCount, 2);
  client->Flush();
  EXPECT_EQ(f.fs.Contents("a.dat").size(), 2u * 8192);  // whole tiles
  EXPECT_THROW(site->ReadWord(0), ECvdPageManager);     // its page is gone
  client->SetPageCount(0);
  EXPECT_EQ(client->Storage().TileCount, 1);
  EXPECT_TRUE(f.manager.IsConsistent());
}

// A writer that missed another process's appends (its own cache still sees
// the shorter file) keeps them: only a shorter size it asked for cuts.
TEST(ClientStorage, FlushNeverCutsWhatAnotherWriterAppended) {
  CacheFixture f;
  f.Fill("a.dat", 1);
  TCvdPageManager otherProcess;
  auto stale = f.Client(u"a.dat");
  stale->Open(false, false);
  {
    TCvdClientStorage appender(otherProcess, 8, f.fs);
    appender.SetFileName(u"a.dat");
    appender.Open(false, false);
    for (int p = 1; p <= 100; ++p) {
      appender.MainSite().GotoNewPage(p);
      appender.MainSite().WriteInteger(0, p);
    }
    appender.Flush();
  }
  stale->MainSite().GotoPage(0);
  stale->MainSite().WriteInteger(4, 77);
  stale->Flush();
  ASSERT_EQ(f.fs.Contents("a.dat").size(), 101u * 8192);
  EXPECT_EQ(f.fs.Contents("a.dat")[4], 77);
  EXPECT_EQ(f.fs.Contents("a.dat")[100 * 8192], 100);
  // Asked for: a shorter file, cut to the size re-read from disk.
  stale->Reload();
  stale->SetPageCount(2);
  stale->Flush();
  EXPECT_EQ(f.fs.Contents("a.dat").size(), 2u * 8192);
  EXPECT_TRUE(f.manager.IsConsistent());
}

TEST(ClientStorage, FlushDurableSyncsAfterTheWrites) {
  CacheFixture f;
  f.Fill("a.dat", 2);
  test::TCrashFileSystem crash(f.fs);
  TCvdClientStorage client(f.manager, 7, crash);
  client.SetFileName(u"a.dat");
  client.Open(false, false);
  using TKind = test::TFsEvent::TKind;
  auto kinds = [&] {
    std::vector<TKind> result;
    for (auto& e : crash.Events()) result.push_back(e.Kind);
    crash.ClearEvents();
    return result;
  };
  for (TCvdDurability durability : {TCvdDurability::Full, TCvdDurability::Off}) {
    SetTableDurability(durability);
    client.MainSite().GotoPage(1);
    client.MainSite().WriteWord(0, 5);
    client.MainSite().GotoNewPage(2);
    client.MainSite().WriteWord(0, 6);
    client.FlushDurable();
    // Pages one after another in the file go in one write.
    if (durability == TCvdDurability::Full) {
      EXPECT_EQ(kinds(), (std::vector<TKind>{TKind::Write, TKind::Sync}));
    } else {
      EXPECT_EQ(kinds(), (std::vector<TKind>{TKind::Write}));
    }
  }
  SetTableDurability(TCvdDurability::Full);
}

TEST(ClientStorage, ReopenKeepsTheOpenMode) {
  CacheFixture f;
  f.Fill("a.dat", 1);
  auto reader = f.Client(u"a.dat");
  reader->Open(true, false);
  reader->Reopen();
  int32_t handle = reader->Storage().Handle;
  uint8_t byte = 1;
  EXPECT_LT(f.fs.WriteFile(handle, &byte, 0, 1), 1);  // still read-only
  reader->Close();
  auto sole = f.Client(u"a.dat");
  sole->Open(false, true);
  sole->Reopen();
  EXPECT_LT(f.fs.OpenFile("a.dat", fmOpenRead | fmShareDenyNone), 0);  // still exclusive
  EXPECT_EQ(f.fs.GetLastError(), 32);
}

TEST(ClientStorage, DiscardChangesRereadsTheFile) {
  CacheFixture f;
  f.Fill("a.dat", 2);
  auto client = f.Client(u"a.dat");
  client->Open(false, false);
  auto site = client->NewSite();
  site->GotoPage(1);
  site->WriteWord(0, 0xABCD);
  auto other = client->NewSite();
  other->GotoPage(0);
  const uint8_t* cleanBuffer = other->Data();
  client->DiscardChanges();
  EXPECT_EQ(site->ReadWord(0), (8192 % 251) | ((8193 % 251) << 8));
  EXPECT_EQ(other->Data(), cleanBuffer);  // clean pages stay cached
  client->Flush();
  EXPECT_EQ(f.fs.Contents("a.dat")[8192], 8192 % 251);
  EXPECT_TRUE(f.manager.IsConsistent());
}

// A savepoint puts back what changed in it: a page changed before it gets
// its bytes of then (and stays changed), a clean page the file's bytes, and
// the file its length, while the cache, even over its limit, writes none of
// the changes back. Kept or nested, it only counts.
TEST(ClientStorage, ASavepointPutsBackPagesAndLengthOrKeepsThem) {
  CacheFixture f;
  f.Fill("a.dat", 4);
  const std::vector<uint8_t> original = f.fs.Contents("a.dat");
  const auto fileWord = [&](size_t at) {
    return static_cast<uint16_t>(original[at] | (original[at + 1] << 8));
  };
  auto client = f.Client(u"a.dat");
  client->Open(false, false);
  f.manager.AddCacheLimit(16);
  auto site = client->NewSite();
  site->GotoPage(0);
  site->WriteWord(0, 0x1111);

  client->BeginSavepoint();
  site->WriteWord(0, 0x2222);
  site->GotoPage(1);
  site->WriteWord(2, 0x3333);
  site->GotoNewPage(5);
  site->WriteWord(0, 0x4444);
  for (int p = 2; p < 4; ++p) site->GotoPage(p);
  site->LeavePage();
  EXPECT_EQ(f.fs.Contents("a.dat"), original);  // nothing written back
  client->EndSavepoint(true);

  EXPECT_EQ(client->PageCount(), 4);
  site->GotoPage(0);
  EXPECT_EQ(site->ReadWord(0), 0x1111);
  site->GotoPage(1);
  EXPECT_EQ(site->ReadWord(2), fileWord(8192 + 2));
  EXPECT_TRUE(f.manager.IsConsistent());
  site->LeavePage();
  client->Flush();
  std::vector<uint8_t> expected = original;
  expected[0] = 0x11;
  expected[1] = 0x11;
  EXPECT_EQ(f.fs.Contents("a.dat"), expected);

  // Kept, and nested: only the outermost end decides.
  client->BeginSavepoint();
  site->GotoPage(2);
  site->WriteWord(0, 0x5555);
  client->EndSavepoint(false);
  client->BeginSavepoint();
  client->BeginSavepoint();
  site->GotoPage(3);
  site->WriteWord(0, 0x6666);
  client->EndSavepoint(false);
  client->EndSavepoint(true);
  site->GotoPage(2);
  EXPECT_EQ(site->ReadWord(0), 0x5555);
  site->GotoPage(3);
  EXPECT_EQ(site->ReadWord(0), fileWord(3 * 8192));
  EXPECT_TRUE(f.manager.IsConsistent());
  site->LeavePage();
  f.manager.RemoveCacheLimit(16);
}

// A savepoint notes only what is about to change, a written range of a
// changed page or the page of a site that writes through its buffer, and
// undoes the notes from the last: random writes through several sites on
// pages smaller and larger than the cache's unit, onto pages changed before
// and clean ones, with the file grown and cut in between, all come back to
// the bytes of the savepoint's start; kept, they stay.
TEST(ClientStorage, ASavepointOfRandomWritesComesBackExactly) {
  struct TCase {
    int32_t PageSize;
    bool SmallUnits;
  };
  for (const TCase c : {TCase{1024, false}, TCase{1024, true}, TCase{4096, false},
                        TCase{8192, true}, TCase{16384, true}}) {
    for (const bool rollBack : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.PageSize << " small " << c.SmallUnits << " back "
                                      << rollBack);
      CacheFixture f;
      f.manager.SetSmallUnits(c.SmallUnits);
      f.Fill("a.dat", 6);
      auto client = f.Client(u"a.dat", c.PageSize);
      client->Open(false, false);
      auto a = client->NewSite();
      auto b = client->NewSite();
      const int32_t ps = c.PageSize;
      const auto readAll = [&] {
        std::vector<uint8_t> bytes(static_cast<size_t>(client->PageCount()) * ps);
        for (int32_t p = 0; p < client->PageCount(); ++p) {
          a->GotoPage(p);
          a->Read(0, bytes.data() + static_cast<size_t>(p) * ps, ps);
        }
        return bytes;
      };
      // Some pages changed before the savepoint, the rest clean.
      for (int32_t p = 0; p < client->PageCount(); p += 3) {
        a->GotoPage(p);
        a->WriteInteger(4, 0x01020304 + p);
      }
      const std::vector<uint8_t> before = readAll();
      std::vector<uint8_t> model = before;
      std::mt19937 random(static_cast<uint32_t>(ps + (c.SmallUnits ? 1 : 0)));
      const auto pick = [&](int32_t n) {
        return static_cast<int32_t>(random() % static_cast<uint32_t>(n));
      };
      client->BeginSavepoint();
      for (int step = 0; step < 400; ++step) {
        TCvdStoragePageSite& site = pick(2) == 0 ? *a : *b;
        const int32_t pages = client->PageCount();
        const int32_t kind = pick(9);
        if (kind == 8) {
          // The file grows by a page or loses its last one (a whole
          // tile for the small pages); new bytes are whatever they are.
          if (pick(2) == 0 || pages <= 2) {
            site.GotoNewPage(pages);
            site.WriteWord(0, static_cast<uint16_t>(step));
          } else {
            a->LeavePage();
            b->LeavePage();
            client->SetPageCount(pages - 1);
          }
          const auto kept = static_cast<int32_t>(model.size() / static_cast<size_t>(ps));
          model.resize(static_cast<size_t>(client->PageCount()) * ps);
          for (int32_t p = std::min(kept, pages); p < client->PageCount(); ++p) {
            a->GotoPage(p);
            a->Read(0, model.data() + static_cast<size_t>(p) * ps, ps);
          }
          continue;
        }
        const int32_t page = pick(pages);
        site.GotoPage(page);
        uint8_t* at = model.data() + static_cast<size_t>(page) * ps;
        const int32_t count = 1 + pick(std::min(ps, 300));
        const int32_t offset = pick(ps - count + 1);
        std::vector<uint8_t> bytes(static_cast<size_t>(count));
        for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
        switch (kind) {
          case 0:
            site.Write(bytes.data(), count, offset);
            break;
          case 1:
            site.WriteWord(offset & ~1, static_cast<uint16_t>(step));
            storage_codec::StoreU16(model.data() + static_cast<size_t>(page) * ps + (offset & ~1),
                     static_cast<uint16_t>(step));
            continue;
          case 2: {
            const int32_t to = pick(ps - count + 1);
            site.MoveBytes(offset, to, count);
            std::memmove(at + to, at + offset, static_cast<size_t>(count));
            continue;
          }
          case 3: {
            TCvdStoragePageSite& other = &site == a.get() ? *b : *a;
            const int32_t from = pick(pages);
            other.GotoPage(from);
            const int32_t source = pick(ps - count + 1);
            site.CopyFrom(other, source, count, offset);
            std::memmove(at + offset, model.data() + static_cast<size_t>(from) * ps + source,
                         static_cast<size_t>(count));
            continue;
          }
          case 4:
            if (!site.WriteHere(page, bytes.data(), count, offset)) {
              site.Write(bytes.data(), count, offset);
            }
            break;
          default: {
            // Through the buffer, as a tree edits its nodes; several times.
            uint8_t* data = site.Data();
            std::memcpy(data + offset, bytes.data(), static_cast<size_t>(count));
            site.Changed();
            break;
          }
        }
        std::memcpy(at + offset, bytes.data(), static_cast<size_t>(count));
      }
      ASSERT_EQ(readAll(), model);
      a->LeavePage();
      b->LeavePage();
      client->EndSavepoint(rollBack);
      EXPECT_EQ(readAll(), rollBack ? before : model);
      EXPECT_TRUE(f.manager.IsConsistent());
      a->LeavePage();
      client->Flush();
      const std::vector<uint8_t> expected = rollBack ? before : model;
      std::vector<uint8_t> file = f.fs.Contents("a.dat");
      file.resize(expected.size());
      EXPECT_EQ(file, expected);
    }
  }
}

TEST(ClientStorage, FailedWriteKeepsPagesChanged) {
  CacheFixture f;
  f.Fill("a.dat", 5);
  auto client = f.Client(u"a.dat");
  client->Open(false, false);
  auto site = client->NewSite();
  // Pages apart in the file: three writes.
  for (int p = 0; p < 3; ++p) {
    site->GotoPage(2 * p);
    site->WriteWord(0, static_cast<uint16_t>(0x100 + p));
  }
  f.fs.FailWriteAfter(2);
  try {
    client->Flush();
    FAIL();
  } catch (const ECvdPageManager& e) {
    EXPECT_STREQ(e.what(), "Saving tile: Cannot write tile to storage");
  }
  EXPECT_EQ(client->Storage().Dirty.size(), 2u);
  EXPECT_TRUE(f.manager.IsConsistent());
  client->Flush();
  for (int p = 0; p < 3; ++p)
    EXPECT_EQ(f.fs.Contents("a.dat")[static_cast<size_t>(p) * 2 * 8192], p) << p;
  EXPECT_TRUE(client->Storage().Dirty.empty());
}

TEST(ClientStorage, ReloadDropsEverythingAndCopyPageTo) {
  CacheFixture f;
  f.Fill("a.dat", 2);
  auto client = f.Client(u"a.dat");
  client->Open(false, false);
  auto site = client->NewSite();
  site->GotoPage(0);
  site->WriteWord(0, 0x1234);
  site->CopyPageTo(3);
  EXPECT_EQ(site->PageNo(), 3);
  EXPECT_EQ(site->ReadWord(0), 0x1234);
  EXPECT_EQ(client->MainSite().PageNo(), 0);
  EXPECT_EQ(client->PageCount(), 4);
  f.fs.Contents("a.dat").assign(8192, 9);  // another process rewrote the file
  client->Reload();
  EXPECT_EQ(client->PageCount(), 1);
  client->MainSite().GotoPage(0);
  EXPECT_EQ(client->MainSite().ReadWord(0), 0x0909);
  EXPECT_TRUE(f.manager.IsConsistent());
}

TEST(PageManager, LimitGivesUpLeastRecentlyUsedPagesFirstAndJustEnough) {
  CacheFixture f;
  f.Fill("a.dat", 12);
  f.manager.AddCacheLimit(64);  // 8 pages of 8 KB
  auto client = f.Client(u"a.dat");
  client->Open(false, false);
  auto site = client->NewSite();
  for (int p = 0; p < 8; ++p) site->GotoPage(p);
  site->GotoPage(0);  // page 0 is used again: page 1 is now the oldest
  auto cached = [&](int tile) { return client->Storage().Pages.count(tile) == 1; };
  site->GotoPage(8);
  EXPECT_FALSE(cached(1));
  for (int t : {0, 2, 3, 4, 5, 6, 7, 8}) EXPECT_TRUE(cached(t)) << t;
  EXPECT_EQ(f.manager.CacheSize(), 64 * 1024);
  EXPECT_EQ(f.manager.FreePageCount(), 0);
  EXPECT_TRUE(f.manager.IsConsistent());

  // A changed page of a storage that holds its changes stays; the oldest
  // clean one goes instead.
  client->SetHoldChanges(true);
  site->GotoPage(2);
  site->WriteInteger(0, 4711);
  site->GotoPage(9);
  EXPECT_TRUE(cached(2));
  EXPECT_FALSE(cached(3));
  EXPECT_EQ(f.fs.Contents("a.dat")[2 * 8192], 2 * 8192 % 251);
  // Not held: the oldest changed page is written back and given up when no
  // clean page is left to give up.
  client->SetHoldChanges(false);
  auto pins = std::vector<std::unique_ptr<TCvdStoragePageSite>>();
  for (int p : {4, 5, 6, 7, 8, 9, 0}) {
    pins.push_back(client->NewSite());
    pins.back()->GotoPage(p);
  }
  site->GotoPage(10);
  EXPECT_FALSE(cached(2));
  EXPECT_EQ(f.fs.Contents("a.dat")[2 * 8192], 4711 % 256);
  EXPECT_LE(f.manager.CacheSize(), 64 * 1024);
  // Everything pinned: the cache grows past its limit, nothing fails.
  pins.push_back(client->NewSite());
  pins.back()->GotoPage(10);
  site->GotoPage(11);
  EXPECT_EQ(f.manager.CacheSize(), 9 * 8192);
  EXPECT_TRUE(f.manager.IsConsistent());
}

// A cache whose old pages are all changed (inserts into a large index) and
// whose few clean pages were loaded lately: a load past the limit writes a
// batch of the old changed pages back instead of walking past them to give
// up a clean page that is in use.
TEST(PageManager, ALongRunOfOldChangedPagesIsWrittenBackBeforeCleanPagesInUseGo) {
  CacheFixture f;
  f.Fill("a.dat", 160);
  f.manager.AddCacheLimit(1024);  // 256 pages of 4 KB
  auto client = f.Client(u"a.dat", 4096);
  client->Open(false, false);
  auto site = client->NewSite();
  for (int p = 0; p < 250; ++p) {
    site->GotoPage(p);
    site->WriteInteger(0, 1000 + p);
  }
  for (int p = 250; p < 256; ++p) site->GotoPage(p);
  auto cached = [&](int page) { return client->Storage().Pages.Find(page) != nullptr; };
  site->GotoPage(256);
  for (int p = 250; p < 257; ++p) EXPECT_TRUE(cached(p)) << p;
  EXPECT_FALSE(cached(0));
  const std::vector<uint8_t>& bytes = f.fs.Contents("a.dat");
  EXPECT_EQ(bytes[0] | bytes[1] << 8, 1000);
  EXPECT_LE(f.manager.CacheSize(), 1024 * 1024);
  EXPECT_TRUE(f.manager.IsConsistent());
  client->Flush();
  for (int p = 0; p < 250; ++p) {
    const uint8_t* at = &bytes[static_cast<size_t>(p) * 4096];
    ASSERT_EQ(at[0] | at[1] << 8, 1000 + p) << p;
  }
}

// Random changes spread over a file four times the limit: the cache writes
// its oldest changed pages back in batches (a 32nd of the limit, with their
// changed neighbours that were not used lately), stays under the limit plus
// the one pinned page after every step, keeps a page in use, and keeps every
// change: a failed batch leaves the pages it did not write changed and listed.
TEST(PageManager, EarlyWriteBackGoesInBatchesAndKeepsEveryChange) {
  CacheFixture f;
  constexpr int kPages = 1024;  // 4 MB of 4 KB pages under a 1 MB limit
  f.Fill("a.dat", kPages / 2);
  f.manager.AddCacheLimit(1024);
  auto client = f.Client(u"a.dat", 4096);
  client->Open(false, false);
  ASSERT_EQ(client->Storage().UnitSize, 4096);
  auto site = client->NewSite();
  std::vector<uint32_t> model(kPages);
  for (int p = 0; p < kPages; ++p) {
    site->GotoPage(p);
    model[static_cast<size_t>(p)] = static_cast<uint32_t>(site->ReadInteger(0));
  }
  std::mt19937 random(3);
  size_t largestDrop = 0;
  bool failedOnce = false;
  for (int i = 0; i < 6000; ++i) {
    // Page 0 is changed at every step: it stays cached, however often its
    // old, changed neighbours go back.
    site->GotoPage(0);
    site->WriteInteger(4, i);
    const int p = 1 + static_cast<int>(random() % (kPages - 1));
    if (i == 4000) f.fs.FailWriteAfter(3);
    const size_t dirtyBefore = client->Storage().Dirty.size();
    try {
      site->GotoPage(p);
    } catch (const ECvdPageManager& e) {
      EXPECT_STREQ(e.what(), "Saving tile: Cannot write tile to storage");
      ASSERT_TRUE(f.manager.IsConsistent());
      failedOnce = true;
      site->GotoPage(p);  // the next batch goes through
    }
    if (client->Storage().Dirty.size() < dirtyBefore) {
      largestDrop = std::max(largestDrop, dirtyBefore - client->Storage().Dirty.size());
    }
    site->WriteInteger(0, i);
    model[static_cast<size_t>(p)] = static_cast<uint32_t>(i);
    ASSERT_LE(f.manager.CacheSize(), 1024 * 1024 + 4096) << i;
    ASSERT_NE(client->Storage().Pages.Find(0), nullptr) << i;
    if (i % 500 == 0) {
      ASSERT_TRUE(f.manager.IsConsistent()) << i;
    }
  }
  EXPECT_TRUE(failedOnce);
  EXPECT_GE(largestDrop, 8u);  // 32 KB of 4 KB pages at once
  client->Flush();
  EXPECT_TRUE(client->Storage().Dirty.empty());
  const std::vector<uint8_t>& bytes = f.fs.Contents("a.dat");
  for (int p = 0; p < kPages; ++p) {
    const uint8_t* at = &bytes[static_cast<size_t>(p) * 4096];
    const uint32_t stored = at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
    ASSERT_EQ(stored, model[static_cast<size_t>(p)]) << p;
  }
}

// Each record operation of a large bracket runs in a savepoint of its own,
// and every load happens inside one: the cache still writes back the pages
// that earlier operations changed, so it keeps its limit, and a rollback
// still brings back exactly what its operation changed.
TEST(ClientStorage, SavepointsKeepTheLimitAndComeBackAfterEarlyWriteBack) {
  for (const int32_t pageSize : {4096, 1024}) {
    SCOPED_TRACE(pageSize);
    CacheFixture f;
    constexpr int kTiles = 128;  // 1 MB under a 128 KB limit
    f.Fill("a.dat", kTiles);
    f.manager.AddCacheLimit(128);
    auto client = f.Client(u"a.dat", pageSize);
    client->Open(false, false);
    auto site = client->NewSite();
    const int32_t pages = client->PageCount();
    std::vector<uint8_t> model = f.fs.Contents("a.dat");
    std::mt19937 random(11);
    int64_t largest = 0;
    int rolledBack = 0;
    for (int op = 0; op < 600; ++op) {
      std::vector<uint8_t> changed = model;
      client->BeginSavepoint();
      const int writes = 1 + static_cast<int>(random() % 12);
      for (int w = 0; w < writes; ++w) {
        const auto page = static_cast<int32_t>(random() % static_cast<uint32_t>(pages));
        const auto offset = static_cast<int32_t>(random() % static_cast<uint32_t>(pageSize - 8));
        const auto value = static_cast<uint32_t>(random());
        site->GotoPage(page);
        site->WriteInteger(offset, static_cast<int32_t>(value));
        for (int k = 0; k < 4; ++k) {
          changed[static_cast<size_t>(page) * pageSize + offset + k] =
              static_cast<uint8_t>(value >> (8 * k));
        }
      }
      site->LeavePage();
      const bool rollBack = random() % 3 == 0;
      client->EndSavepoint(rollBack);
      if (rollBack) {
        ++rolledBack;
      } else {
        model = std::move(changed);
      }
      largest = std::max(largest, f.manager.CacheSize());
      if (op % 100 == 0) {
        ASSERT_TRUE(f.manager.IsConsistent()) << op;
      }
    }
    EXPECT_GT(rolledBack, 100);
    // The limit and the pages one operation holds back.
    EXPECT_LE(largest, 128 * 1024 + 16 * 8192);
    client->Flush();
    EXPECT_EQ(f.fs.Contents("a.dat"), model);
    EXPECT_TRUE(f.manager.IsConsistent());
  }
}

TEST(ClientStorage, ConcurrentClientsOfOneManager) {
  // Two threads, each with its own file, load, change and flush through one
  // cache under a tight limit, as sessions and their unlock threads do.
  CacheFixture f;
  f.manager.AddCacheLimit(64);
  f.Fill("a.dat", 16);
  f.Fill("b.dat", 16);
  auto work = [&](const char16_t* name) {
    auto client = f.Client(name);
    client->Open(false, false);
    auto site = client->NewSite();
    for (int round = 0; round < 200; ++round) {
      site->GotoPage(round % 16);
      site->WriteInteger(0, round);
      if (round % 7 == 0) client->Flush();
    }
    client->Flush();
  };
  std::thread a(work, u"a.dat");
  std::thread b(work, u"b.dat");
  a.join();
  b.join();
  EXPECT_TRUE(f.manager.IsConsistent());
  EXPECT_EQ(f.fs.Contents("a.dat")[7 * 8192], 199);
}

TEST(PageSite, CachedPagesAreReachedWithoutTheManagersLock) {
  CacheFixture f;
  f.Fill("a.dat", 4);
  f.manager.AddCacheLimit(64);
  auto client = f.Client(u"a.dat", 4096);
  client->Open(false, false);
  auto site = client->NewSite();
  for (int p = 0; p < 8; ++p) site->GotoPage(p);
  // Another thread holds the manager's lock (a load, a flush) the whole
  // time: moving among cached pages and leaving them must not wait for it.
  std::unique_lock hold(f.manager.Lock());
  auto mover = std::async(std::launch::async, [&] {
    int64_t sum = 0;
    for (int round = 0; round < 100; ++round) {
      for (int p : {3, 0, 7, 5, 1}) {
        site->GotoPage(p);
        sum += site->Data()[17];
      }
    }
    site->LeavePage();
    return sum;
  });
  const bool finished = mover.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  hold.unlock();
  ASSERT_TRUE(finished);
  int64_t expected = 0;
  for (int p : {3, 0, 7, 5, 1}) expected += (p * 4096 + 17) % 251;
  EXPECT_EQ(mover.get(), 100 * expected);
  EXPECT_TRUE(f.manager.IsConsistent());
  // Nothing pinned any more: a reduction may give up every page.
  f.manager.RemoveCacheLimit(64);
  EXPECT_TRUE(client->Storage().Pages.empty());
}

TEST(PageSite, ReadersOfOneFileAndLoadsUnderATightLimit) {
  // Four threads read pages of one shared file through sites of their own
  // while the cache gives pages up around them; every read sees the file's
  // bytes and the cache stays whole.
  CacheFixture f;
  f.Fill("a.dat", 24);
  f.manager.AddCacheLimit(64);
  auto client = f.Client(u"a.dat", 4096);
  client->Open(true, false);
  std::atomic<int> wrong{0};
  auto read = [&](int seed) {
    auto site = client->NewSite();
    uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
    for (int i = 0; i < 3000; ++i) {
      x = x * 1103515245u + 12345u;
      // Most reads on a few hot pages, the rest spread over the file.
      const int page =
          (x >> 16) % 4 != 0 ? static_cast<int>((x >> 8) % 6) : static_cast<int>((x >> 8) % 48);
      const int at = static_cast<int>(x % 4096);
      site->GotoPage(page);
      if (site->Data()[at] != (page * 4096 + at) % 251) ++wrong;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(read, t);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(f.manager.IsConsistent());
  EXPECT_LE(f.manager.CacheSize(), 64 * 1024);
}

TEST(PageSite, ChangesMadeWhileAnotherThreadWritesPagesBackAreKept) {
  // One thread counts up a number on every page of its file; another reads
  // a second file, so that the cache keeps writing the first one's changed
  // pages back to stay under its limit. No count may get lost between a
  // page's write and its release.
  CacheFixture f;
  f.Fill("a.dat", 12);
  f.Fill("b.dat", 24);
  f.manager.AddCacheLimit(64);
  auto counter = f.Client(u"a.dat");
  counter->Open(false, false);
  auto reader = f.Client(u"b.dat");
  reader->Open(true, false);
  std::vector<int32_t> start(12);
  for (int p = 0; p < 12; ++p) {
    int32_t v;
    std::memcpy(&v, f.fs.Contents("a.dat").data() + p * 8192, 4);
    start[static_cast<size_t>(p)] = v;
  }
  constexpr int kRounds = 50;
  std::atomic<bool> done{false};
  std::thread reading([&] {
    auto site = reader->NewSite();
    for (int i = 0; !done.load(); ++i) site->GotoPage((i * 7) % 24);
  });
  {
    auto site = counter->NewSite();
    for (int round = 0; round < kRounds; ++round) {
      for (int p = 0; p < 12; ++p) {
        site->GotoPage(p);
        site->WriteInteger(0, site->ReadInteger(0) + 1);
      }
    }
  }
  done = true;
  reading.join();
  counter->Flush();
  for (int p = 0; p < 12; ++p) {
    int32_t v;
    std::memcpy(&v, f.fs.Contents("a.dat").data() + p * 8192, 4);
    EXPECT_EQ(v, start[static_cast<size_t>(p)] + kRounds) << p;
  }
  EXPECT_TRUE(f.manager.IsConsistent());
}

}  // namespace
}  // namespace cvd

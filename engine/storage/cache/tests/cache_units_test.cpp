// Units of the cache smaller than a tile: pages of 4 KB and less are read and
// held in 4 KB units, yet the file comes out byte for byte as whole-tile
// transfers leave it (growth, cuts, early write-back, a torn last tile), and
// enciphered storages keep whole tiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "engine/foundation/testing/test_scale.h"
#include "engine/storage/cache/client_storage.h"
#include "engine/storage/testing/memory_file_system.h"

namespace cvd {
namespace {

// One page manager and file system per way of caching.
struct Side {
  explicit Side(bool smallUnits) { manager.SetSmallUnits(smallUnits); }

  std::unique_ptr<TCvdClientStorage> Open(const std::string& name, int32_t pageSize) {
    auto client = std::make_unique<TCvdClientStorage>(manager, 7, fs);
    client->SetFileName(std::u16string(name.begin(), name.end()));
    client->SetPageSize(pageSize);
    client->Open(false, false);
    return client;
  }

  test::TMemoryFileSystem fs;
  TCvdPageManager manager;
};

// A file of Bytes bytes whose byte i holds i mod 251.
void Fill(test::TMemoryFileSystem& fs, const std::string& name, size_t bytes) {
  fs.CloseFile(fs.CreateFile(name));
  auto& data = fs.Contents(name);
  data.resize(bytes);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251);
}

struct UnitCase {
  const char* Name;
  int32_t PageSize;
  bool SmallUnits;
  int32_t Unit;
};

class CacheUnits : public ::testing::TestWithParam<UnitCase> {};

TEST_P(CacheUnits, PagesShareTheirUnitOnly) {
  const UnitCase& c = GetParam();
  Side side(c.SmallUnits);
  Fill(side.fs, "a.dat", 3 * 8192);
  auto client = side.Open("a.dat", c.PageSize);
  EXPECT_EQ(client->Storage().UnitSize, c.Unit);
  EXPECT_EQ(client->PageCount(), 3 * 8192 / c.PageSize);
  auto first = client->NewSite();
  auto second = client->NewSite();
  auto third = client->NewSite();
  // The first page of tile 1, the last page of its first 4 KB, the first
  // page of its second 4 KB.
  const int32_t page = 8192 / c.PageSize;
  const int32_t split = page + std::max(1, 4096 / c.PageSize);
  first->GotoPage(page);
  second->GotoPage(split - 1);
  third->GotoPage(split);
  EXPECT_EQ(first->Data()[5], (static_cast<int64_t>(page) * c.PageSize + 5) % 251);
  EXPECT_EQ(third->Data()[5], (static_cast<int64_t>(split) * c.PageSize + 5) % 251);
  EXPECT_EQ(first->Data() + static_cast<int64_t>(split - 1 - page) * c.PageSize, second->Data());
  // Within a unit one buffer; across units two.
  EXPECT_EQ(client->Storage().Pages.size(), c.Unit == 8192 && c.PageSize < 8192 ? 1u : 2u);
  for (auto& [unit, cached] : client->Storage().Pages) EXPECT_EQ(cached->Size(), c.Unit);
  EXPECT_TRUE(side.manager.IsConsistent());
}

INSTANTIATE_TEST_SUITE_P(Sizes, CacheUnits,
                         ::testing::Values(UnitCase{"Pages4K", 4096, true, 4096},
                                           UnitCase{"Pages4KInTiles", 4096, false, 8192},
                                           UnitCase{"Pages1K", 1024, true, 4096},
                                           UnitCase{"Pages2K", 2048, true, 4096},
                                           UnitCase{"Pages8K", 8192, true, 8192}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(CacheUnits, AnEncipheredStorageKeepsWholeTiles) {
  Side side(true);
  Fill(side.fs, "a.idx", 2 * 8192);
  TCvdFastEncryption cipher(0x5EEDu);
  auto client = std::make_unique<TCvdClientStorage>(side.manager, 7, side.fs);
  client->SetFileName(u"a.idx");
  client->SetEncryption(&cipher, 1);
  client->SetPageSize(4096);
  client->Open(false, false);
  EXPECT_EQ(client->Storage().UnitSize, 8192);
}

// The same writes through 4 KB units and through whole tiles leave the same
// bytes: pages written in any order, the file grown to an odd page count,
// re-read, and either written back early under a tight limit or cut back and
// grown again before the flush. (Early write-back and cuts are not mixed: how
// much is written early depends on the unit, and a cut drops what was not.)
struct SameBytesCase {
  const char* Name;
  int32_t LimitKilobytes;
  bool Cuts;
};

class CacheUnitsSameBytes : public ::testing::TestWithParam<SameBytesCase> {};

TEST_P(CacheUnitsSameBytes, UnitsWriteTheSameBytesAsTiles) {
  const SameBytesCase& c = GetParam();
  Side units(true);
  Side tiles(false);
  std::mt19937 random(11);
  std::vector<std::pair<Side*, std::unique_ptr<TCvdClientStorage>>> sides;
  for (Side* side : {&units, &tiles}) {
    Fill(side->fs, "t.dat", 5 * 8192 + 4096);  // a torn last tile
    if (c.LimitKilobytes > 0) side->manager.AddCacheLimit(c.LimitKilobytes);
    sides.emplace_back(side, side->Open("t.dat", 4096));
  }
  ASSERT_EQ(sides[0].second->Storage().UnitSize, 4096);
  ASSERT_EQ(sides[1].second->Storage().UnitSize, 8192);
  for (int round = 0; round < 400 * testing_support::TestScale(); ++round) {
    const int op = static_cast<int>(random() % 10);
    const int32_t count = sides[0].second->PageCount();
    const int32_t page = static_cast<int32_t>(random() % static_cast<uint32_t>(count + 3));
    const int32_t at = static_cast<int32_t>(random() % 4000);
    const uint32_t value = random();
    const int32_t cut = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(count));
    for (auto& [side, client] : sides) {
      auto site = client->NewSite();
      if (op < 6 || (op == 8 && !c.Cuts)) {
        site->GotoNewPage(page);
        site->WriteInteger(at, static_cast<int32_t>(value));
      } else if (op < 8) {
        client->Flush();
      } else if (op == 8) {
        site.reset();
        client->SetPageCount(cut);
      } else {
        client->Flush();
        client->Reload();
      }
    }
    ASSERT_EQ(sides[0].second->PageCount(), sides[1].second->PageCount()) << round;
    if (op == 6 || op == 7 || op == 9) {
      ASSERT_EQ(units.fs.Contents("t.dat"), tiles.fs.Contents("t.dat")) << round;
    }
    // Every page reads the same on both sides.
    if (round % 10 == 9) {
      for (int32_t p = 0; p < sides[0].second->PageCount(); ++p) {
        auto a = sides[0].second->NewSite();
        auto b = sides[1].second->NewSite();
        a->GotoPage(p);
        b->GotoPage(p);
        ASSERT_EQ(std::memcmp(a->Data(), b->Data(), 4096), 0) << round << " page " << p;
      }
    }
  }
  for (auto& [side, client] : sides) client->Flush();
  EXPECT_EQ(units.fs.Contents("t.dat"), tiles.fs.Contents("t.dat"));
  EXPECT_TRUE(units.manager.IsConsistent());
}

INSTANTIATE_TEST_SUITE_P(Ways, CacheUnitsSameBytes,
                         ::testing::Values(SameBytesCase{"EarlyWriteBack", 24, false},
                                           SameBytesCase{"CutAndGrow", 0, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A torn last tile (the file ends 4 KB into it): its missing half reads as
// zeros, and a write of its first half makes the file whole tiles again, the
// rest zeros, as a whole-tile write would.
TEST(CacheUnits, ATornLastTileReadsAndWritesAsAWholeTile) {
  for (const bool smallUnits : {true, false}) {
    Side side(smallUnits);
    Fill(side.fs, "t.dat", 8192 + 4096);
    auto client = side.Open("t.dat", 4096);
    EXPECT_EQ(client->PageCount(), 4);
    auto site = client->NewSite();
    site->GotoPage(3);
    EXPECT_EQ(site->ReadInteger(100), 0);
    site->GotoPage(2);
    EXPECT_EQ(site->Data()[1], (8192 + 1) % 251);
    site->WriteWord(0, 0xBEEF);
    client->Flush();
    const auto& data = side.fs.Contents("t.dat");
    ASSERT_EQ(data.size(), 2u * 8192) << smallUnits;
    EXPECT_EQ(data[8192], 0xEF);
    EXPECT_EQ(data[8192 + 2], (8192 + 2) % 251);
    EXPECT_TRUE(std::all_of(data.begin() + 12288, data.end(), [](uint8_t b) { return b == 0; }));
    // Only the first tile written: a torn tile elsewhere stays as it is.
    Fill(side.fs, "u.dat", 8192 + 4096);
    auto other = side.Open("u.dat", 4096);
    auto first = other->NewSite();
    first->GotoPage(1);
    first->WriteWord(0, 1);
    other->Flush();
    EXPECT_EQ(side.fs.Contents("u.dat").size(), 8192u + 4096) << smallUnits;
  }
}

// Changed pages one after another in the file go in one write, up to a run's
// limit; a failed run leaves all its pages changed, and the next flush
// writes them.
TEST(CacheUnits, NeighbouringPagesAreWrittenInOneRun) {
  Side side(true);
  Fill(side.fs, "r.dat", 0);
  auto client = side.Open("r.dat", 4096);
  auto site = client->NewSite();
  const int32_t pages = 400;  // after the gap 1.2 MB: two runs
  for (int32_t p = 0; p < pages; ++p) {
    if (p == 100) continue;  // a gap: the run ends there
    site->GotoNewPage(p);
    site->WriteInteger(8, p + 1);
  }
  site->LeavePage();
  side.fs.FailWriteAfter(2);
  EXPECT_THROW(client->Flush(), ECvdPageManager);
  EXPECT_EQ(client->Storage().Dirty.size(), static_cast<size_t>(pages - 1 - 100));
  const int32_t before = side.fs.WriteCount();
  client->Flush();
  EXPECT_EQ(side.fs.WriteCount() - before, 2);  // 1 MB, then the rest after the gap
  EXPECT_TRUE(client->Storage().Dirty.empty());
  const auto& data = side.fs.Contents("r.dat");
  ASSERT_EQ(data.size(), 400u * 4096);
  for (int32_t p = 0; p < pages; ++p) {
    int32_t stored;
    std::memcpy(&stored, data.data() + static_cast<size_t>(p) * 4096 + 8, 4);
    EXPECT_EQ(stored, p == 100 ? 0 : p + 1) << p;
  }
  EXPECT_TRUE(side.manager.IsConsistent());
}

TEST(PageMap, FlatAndFarUnitsAlike) {
  TCvdPageMap map;
  const int32_t far = TCvdPageMap::kFlat + 5;
  for (int32_t unit : {7, 0, far, 3}) map.Put(unit, std::make_unique<TCvdStoragePage>(512));
  map.Put(3, std::make_unique<TCvdStoragePage>(1024));  // replaces
  EXPECT_EQ(map.size(), 4u);
  EXPECT_EQ(map.at(3)->Size(), 1024);
  EXPECT_EQ(map.count(far), 1u);
  EXPECT_EQ(map.Find(8), nullptr);
  EXPECT_EQ(map.Find(-1), nullptr);
  std::vector<int32_t> units;
  for (auto& [unit, page] : map) units.push_back(unit);
  EXPECT_EQ(units, (std::vector<int32_t>{0, 3, 7, far}));
  EXPECT_NE(map.Take(far), nullptr);
  EXPECT_EQ(map.Take(far), nullptr);
  EXPECT_NE(map.Take(0), nullptr);
  EXPECT_EQ(map.size(), 2u);
  units.clear();
  for (auto& [unit, page] : map) units.push_back(unit);
  EXPECT_EQ(units, (std::vector<int32_t>{3, 7}));
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_TRUE(map.begin() == map.end());
}

}  // namespace
}  // namespace cvd

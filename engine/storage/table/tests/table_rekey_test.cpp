// Deletes that re-key the moved record in place: two tables with one
// history, one re-keying in place where it can and one always with a key
// deletion and an insertion, must leave the same files byte for byte; a
// re-keying that fails halfway puts every key back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <random>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/foundation/testing/test_scale.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/testing/table/table_session.h"

namespace cvd::test {
namespace {

constexpr int kRekeyName = 2, kWert = 3;

std::map<std::string, std::vector<char>> FilesOf(const std::string& directory) {
  std::map<std::string, std::vector<char>> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] =
        std::vector<char>(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// One table: a unique index on the name and an index on a number with few
// values (so many keys differ only in the record number), in small nodes,
// beside the record-number index of the AutoInc column.
struct TSide {
  explicit TSide(int32_t sessionId) : session(dir.EngineName(), sessionId) {}

  // Creates the table with its indexes and closes it again.
  void Create(uint16_t level) {
    ASSERT_EQ(session.Create("Daten.dat", level,
                             {{"Nummer", ctAutoInc, 1, 0, ""},
                              {"Name", ctString, 20, 0, ""},
                              {"Wert", ctLongInt, 0, 0, ""}}),
              0)
        << session.Services().ErrorText();
    Open();
    ASSERT_NE(table, nullptr);
    ASSERT_GE(table->CreateIndex("Namen", "Name", nullptr, 1024, true), 0);
    ASSERT_GE(table->CreateIndex("Wert", "Wert", nullptr, 1024, false), 0);
    session.Drop(*table);
    table = nullptr;
  }

  void Open() {
    table = session.Open("Daten.dat");
    ASSERT_NE(table, nullptr) << session.Services().ErrorText();
    wertIndex = table->GetLastIndexNo();
  }

  int32_t Append(const std::string& name, int32_t wert) {
    std::vector<uint8_t> record(table->GetRecordSize());
    if (table->InitRecord(record.data()) < 0) return -9999;
    table->PutStringValue(record.data(), kRekeyName, false, name);
    table->PutIntegerValue(record.data(), kWert, false, wert);
    return table->AppendRecord(record.data());
  }

  int16_t Delete(int32_t recordNo) {
    std::vector<uint8_t> record(table->GetRecordSize());
    if (table->ReadRecord(recordNo, record.data()) < 0) return -9999;
    return table->DeleteRecord(record.data(), recordNo);
  }

  // Every index holds one key per record: as many keys as records, and
  // each record's own key (its number in front) is there.
  void ExpectKeysMatchRecords() {
    std::vector<uint8_t> record(table->GetRecordSize());
    for (int16_t slot = 1; slot <= table->GetLastIndexNo(); ++slot) {
      ASSERT_TRUE(table->EnsureIndexOpen(slot, false));
      TCvdIndexFile& index = *table->GetIndex(slot);
      EXPECT_EQ(index.ReadKeyCount(), table->GetRecordCount()) << slot;
      std::vector<uint8_t> key(index.KeySize());
      std::vector<uint8_t> found(index.KeySize());
      for (int32_t n = 1; n <= table->GetRecordCount(); ++n) {
        ASSERT_EQ(table->ReadRecord(n, record.data()), 0);
        table->KeyBuilderOf(index).Build(record.data(), key.data(), n);
        found = key;
        ASSERT_EQ(index.FindKey(found.data()), 0) << "slot " << slot << " record " << n;
        ASSERT_EQ(found, key) << "slot " << slot << " record " << n;
      }
    }
  }

  testing_support::TTempDirectory dir;
  TTableSession session;
  TCvdTableRelation* table = nullptr;
  int16_t wertIndex = -1;
};

class TableRekey : public ::testing::TestWithParam<uint16_t> {
 protected:
  void TearDown() override { TCvdTableRelation::RekeyInPlace = true; }
};

INSTANTIATE_TEST_SUITE_P(Levels, TableRekey, ::testing::Values(3, 5),
                         [](const auto& info) { return "Level" + std::to_string(info.param); });

TEST_P(TableRekey, InPlaceLeavesTheFilesOfDeleteAndInsert) {
  const int records = 2500 * testing_support::TestScale();
  std::vector<int> names(static_cast<size_t>(records));
  std::iota(names.begin(), names.end(), 0);
  std::shuffle(names.begin(), names.end(), std::mt19937(7));
  // Both start from the same files (a new level-5 table holds random
  // bytes of its own).
  TSide sides[2] = {TSide(4711), TSide(4712)};
  sides[0].Create(GetParam());
  for (const auto& entry : std::filesystem::directory_iterator(sides[0].dir.Native())) {
    std::filesystem::copy_file(entry.path(), sides[1].dir.Native(entry.path().filename().string()));
  }
  std::vector<std::map<std::string, std::vector<char>>> files;
  for (TSide& side : sides) {
    const bool inPlace = &side == &sides[0];
    TCvdTableRelation::RekeyInPlace = inPlace;
    side.Open();
    ASSERT_NE(side.table, nullptr);
    ASSERT_EQ(side.wertIndex, 3);  // after the record-number index and Namen
    ASSERT_EQ(side.table->BeginWrite(), 0);
    for (int i = 0; i < records; ++i) {
      ASSERT_EQ(side.Append("N" + std::to_string(names[static_cast<size_t>(i)]), i % 5), i + 1);
    }
    ASSERT_EQ(side.table->EndWrite(), 0);
    // Deletes from anywhere, of the last and the second-to-last record
    // among them, in brackets of several.
    std::mt19937 random(11);
    while (side.table->GetRecordCount() > 3) {
      ASSERT_EQ(side.table->BeginWrite(), 0);
      for (int i = 0; i < 40 && side.table->GetRecordCount() > 3; ++i) {
        const int32_t count = side.table->GetRecordCount();
        const uint32_t pick = random() % 10;
        const int32_t no = pick == 0   ? count
                           : pick == 1 ? count - 1
                                       : static_cast<int32_t>(random() % uint32_t(count)) + 1;
        ASSERT_EQ(side.Delete(no), 0) << "record " << no << " of " << count;
      }
      ASSERT_EQ(side.table->EndWrite(), 0);
      if (side.table->GetRecordCount() % 400 < 40) side.ExpectKeysMatchRecords();
    }
    side.ExpectKeysMatchRecords();
    side.session.Drop(*side.table);
    files.push_back(FilesOf(side.dir.Native()));
  }
  ASSERT_EQ(files[0].size(), files[1].size());
  for (const auto& [name, bytes] : files[0]) {
    ASSERT_EQ(files[1].count(name), 1u) << name;
    EXPECT_TRUE(bytes == files[1][name]) << name << " differs";
  }
}

// The moved record's key is missing from the last index: its re-keying
// fails after the indexes before it were re-keyed in place. The delete
// answers the error, and every index holds the keys it held before.
TEST_P(TableRekey, AFailedRekeyingPutsEveryKeyBack) {
  TSide side(4711);
  side.Create(GetParam());
  side.Open();
  ASSERT_NE(side.table, nullptr);
  ASSERT_EQ(side.wertIndex, 3);  // after the record-number index and Namen
  TCvdTableRelation& table = *side.table;
  ASSERT_EQ(table.BeginWrite(), 0);
  for (int i = 1; i <= 300; ++i) ASSERT_EQ(side.Append("N" + std::to_string(i), i % 5), i);
  ASSERT_EQ(table.EndWrite(), 0);
  std::vector<uint8_t> last(table.GetRecordSize());
  ASSERT_EQ(table.ReadRecord(300, last.data()), 0);
  ASSERT_TRUE(table.EnsureIndexOpen(side.wertIndex, false));
  TCvdIndexFile& wert = *table.GetIndex(side.wertIndex);
  std::vector<uint8_t> key(wert.KeySize());
  table.KeyBuilderOf(wert).Build(last.data(), key.data(), 300);
  ASSERT_EQ(wert.DeleteKey(key.data()), 0);

  EXPECT_EQ(side.Delete(100), -5);
  EXPECT_EQ(table.GetRecordCount(), 300);
  ASSERT_EQ(wert.InsertKey(key.data()), 0);
  side.ExpectKeysMatchRecords();
  // With the key back, the same delete goes through.
  ASSERT_EQ(side.Delete(100), 0);
  EXPECT_EQ(table.GetRecordCount(), 299);
  side.ExpectKeysMatchRecords();
}

}  // namespace
}  // namespace cvd::test

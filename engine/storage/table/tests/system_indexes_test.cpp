// The system index slots of a table after create and open, one row per
// arrangement of keys, AutoInc, ID list, Link columns and foreign keys;
// names from a header that cannot be file names.
#include <gtest/gtest.h>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/file_system.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/testing/table/table_session.h"

namespace cvd::test {
namespace {

struct TKeyDesc {
  const char* Name;
  const char* Columns;
  bool Primary;
};

struct TSlotCase {
  const char* Label;
  std::vector<TColumnDesc> Columns;
  std::vector<TKeyDesc> Keys;
  uint16_t IdColumn;  // 0: no ID field list
  bool UniqueId;
  // Expected: slot names from slot 1 on, the three system slots, and which
  // slots are unique.
  std::vector<std::string> Slots;
  int RecordNoSlot;
  int IdSlot;
  int PrimarySlot;
  std::vector<int> UniqueSlots;
};

const TColumnDesc kAutoInc{"Nummer", ctAutoInc, 0, 0, ""};
const TColumnDesc kSysName{"Name", ctString, 20, 0, ""};
const TColumnDesc kCode{"Code", ctLongInt, 0, 0, ""};
const TColumnDesc kLink1{"Kunde", ctLink, 0, 0, "Kunden.dat"};
const TColumnDesc kLink2{"Lieferant", ctLink, 0, 0, "Kunden.dat"};
const TColumnDesc kPlainLink{"Verweis", ctLink, 0, kcfNotIndexedLink, "Kunden.dat"};

const TSlotCase kSlotCases[] = {
    {"AutoIncWithoutKeys", {kAutoInc, kSysName}, {}, 0, false, {"sys_Inr"}, 1, 1, -1, {}},
    {"PrimaryKeyLedByAutoInc",
     {kAutoInc, kSysName},
     {{"", "$Nummer", true}},
     0,
     false,
     {"sys_Primary"},
     1,
     1,
     1,
     {1}},
    {"PrimaryKeyOnAnotherColumn",
     {kAutoInc, kSysName},
     {{"PK_Name", "$Name", true}, {"", "$Name, $Nummer", false}},
     0,
     false,
     {"PK_Name", "sys_Unique1", "sys_Inr"},
     3,
     1,
     1,
     {1, 2}},
    {"NoAutoIncIgnoresTheIdList", {kSysName, kCode}, {}, 2, true, {}, -1, -1, -1, {}},
    {"IdListWithUniqueFlag",
     {kAutoInc, kSysName, kCode},
     {},
     3,
     true,
     {"sys_Inr", "sys_Id"},
     1,
     2,
     -1,
     {2}},
    {"IdListWithoutUniqueFlag",
     {kAutoInc, kSysName, kCode},
     {},
     3,
     false,
     {"sys_Inr", "sys_Id"},
     1,
     2,
     -1,
     {}},
    {"LinkColumnsButNotTheUnindexedOne",
     {kAutoInc, kLink1, kPlainLink, kLink2},
     {},
     0,
     false,
     {"sys_Inr", "sys_In1", "sys_In2"},
     1,
     1,
     -1,
     {}},
};

class SystemIndexSlots : public ::testing::TestWithParam<TSlotCase> {
 protected:
  testing_support::TTempDirectory dir;
  TTableSession session{dir.EngineName(), 99};
};

TEST_P(SystemIndexSlots, CreateAndOpenAgree) {
  const TSlotCase& c = GetParam();
  TCvdNamedDefs keys;
  for (const TKeyDesc& k : c.Keys) {
    keys.Add(std::make_unique<TCvdCandidateKeyDef>(k.Name, k.Columns, k.Primary));
  }
  TCvdIndexFields id;
  ClearIndexFields(id);
  if (c.IdColumn > 0) index_fields::SetEntry(id, 1, c.IdColumn, 4, ctLongInt);
  ASSERT_EQ(session.Create("Tabelle.dat", 4, c.Columns, &keys, nullptr,
                           c.IdColumn > 0 ? &id : nullptr, c.UniqueId),
            0)
      << session.Services().ErrorText();
  TCvdTableRelation* table = session.Open("Tabelle.dat");
  ASSERT_NE(table, nullptr) << session.Services().ErrorText();
  table->SetUniqueId(c.UniqueId);
  std::vector<std::string> names;
  std::vector<int> unique;
  for (int16_t slot = 1; slot <= table->GetLastIndexNo(); ++slot) {
    ASSERT_NE(table->GetIndex(slot), nullptr);
    names.push_back(table->GetIndex(slot)->Name());
    if (table->GetIndex(slot)->IsUnique()) unique.push_back(slot);
  }
  EXPECT_EQ(table->GetIndex(0), nullptr);
  EXPECT_EQ(names, c.Slots);
  EXPECT_EQ(table->RecordNoIndexSlot(), c.RecordNoSlot);
  EXPECT_EQ(table->IdIndexSlot(), c.IdSlot);
  EXPECT_EQ(table->PrimaryIndexSlot(), c.PrimarySlot);
  EXPECT_EQ(table->HasPrimaryIndex(), c.PrimarySlot >= 0);
  EXPECT_EQ(unique, c.UniqueSlots);
  // Every index with a system name is open right after the open; a key
  // with a name of its own opens on first use, as user indexes do.
  for (int16_t slot = 1; slot <= table->GetLastIndexNo(); ++slot) {
    const uint8_t kind = table->ClassifyIndexName(names[slot - 1]);
    EXPECT_EQ(table->GetIndex(slot)->IsOpened(), kind == 3 || kind == 4) << names[slot - 1];
    EXPECT_TRUE(table->EnsureIndexOpen(slot, true)) << names[slot - 1];
  }
  EXPECT_EQ(table->Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Arrangements, SystemIndexSlots, ::testing::ValuesIn(kSlotCases),
                         [](const auto& info) { return std::string(info.param.Label); });

class SystemIndexTest : public ::testing::Test {
 protected:
  testing_support::TTempDirectory dir;
  TTableSession session{dir.EngineName(), 7};
};

TEST_F(SystemIndexTest, ForeignKeyGetsItsIndexAtTheFirstOpen) {
  ASSERT_EQ(session.Create("Kunden.dat", 4, {kAutoInc, kSysName}), 0);
  TCvdNamedDefs foreign;
  foreign.Add(TCvdEngineForeignKeyDef::CreateFromNames("Kd", "Kunde", "Kunden", "Nummer", 0, 0));
  ASSERT_EQ(session.Create("Rechnung.dat", 4, {kAutoInc, {"Kunde", ctLongInt, 0, 0, ""}}, nullptr,
                           &foreign),
            0)
      << session.Services().ErrorText();

  TCvdTableRelation* table = session.Open("Rechnung.dat");
  ASSERT_NE(table, nullptr) << session.Services().ErrorText();
  std::vector<std::string> names;
  for (int16_t slot = 1; slot <= table->GetLastIndexNo(); ++slot) {
    names.push_back(table->GetIndex(slot)->Name());
  }
  // The foreign key's own system index leads with its column, so no "IR_"
  // index is needed beside it.
  EXPECT_EQ(names, (std::vector<std::string>{"sys_Inr", "sys_FKKd"}));
  ASSERT_EQ(table->ForeignKeyLinks().size(), 1u);
  EXPECT_EQ(table->ForeignKeyLinks()[0].IndexSlot, 2);
  TCvdRelation* parent =
      session.RelationOf(static_cast<uint16_t>(table->ForeignKeyLinks()[0].ParentHandle));
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->Name(), "Kunden");
  EXPECT_EQ(table->ForeignKeyLinks()[0].ParentIndexSlot, 1);
  EXPECT_EQ(table->Close(), 0);
}

TEST_F(SystemIndexTest, ForeignKeyToAMissingParentFailsWith184) {
  TCvdNamedDefs foreign;
  foreign.Add(TCvdEngineForeignKeyDef::CreateFromNames("Kd", "Kunde", "Fehlt", "Nummer", 0, 0));
  ASSERT_EQ(session.Create("Rechnung.dat", 4, {kAutoInc, {"Kunde", ctLongInt, 0, 0, ""}}, nullptr,
                           &foreign),
            0);
  EXPECT_EQ(session.Open("Rechnung.dat"), nullptr);
  EXPECT_EQ(session.Services().ErrorCode(), -184);
  // A tolerant open does not resolve foreign keys.
  TCvdTableRelation* table = session.Open("Rechnung.dat", 0x0F, true);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->Close(), 0);
}

// A header whose index-name list was written with a name that would leave
// the table's directory.
TEST_F(SystemIndexTest, IndexNameOutsideTheDirectoryIsDamage) {
  ASSERT_EQ(session.Create("Artikel.dat", 4, {kAutoInc, kSysName}), 0);
  TCvdTableRelation* table = session.Open("Artikel.dat", 0x10F);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->BeginWrite(), 0);
  table->DataFile().IndexNames() = {"..\\evil", "Gut"};
  ASSERT_EQ(table->DataFile().WriteIndexNames(), 0);
  ASSERT_EQ(table->EndWrite(), 0);
  ASSERT_EQ(table->Close(), 0);

  EXPECT_EQ(session.Open("Artikel.dat"), nullptr);
  EXPECT_EQ(session.Services().ErrorCode(), -kErrDamaged);
  table = session.Open("Artikel.dat", 0x0F, true);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->FindIndex("..\\evil"), -6);
  EXPECT_EQ(table->FindIndex("Gut"), 2);
  EXPECT_EQ(table->Close(), 0);
}

}  // namespace
}  // namespace cvd::test

namespace cvd::test {
namespace {

// Builds a level-4 table with Indexed link columns and one more that is
// not indexed, then clears that column's "not indexed" flag in the stored
// header: what only a damaged (or foreign) header can hold.
int16_t OpenWithPatchedLinks(int indexed) {
  testing_support::TTempDirectory dir;
  TTableSession session(dir.EngineName(), 31);
  std::vector<TColumnDesc> columns;
  for (int i = 1; i <= indexed; ++i) {
    columns.push_back({"Link" + std::to_string(i), ctLink, 0, 0, "Kunden.dat"});
  }
  columns.push_back({"Frei", ctLink, 0, kcfNotIndexedLink, "Kunden.dat"});
  if (session.Create("Verweise.dat", 4, columns) != 0) return -9999;
  ThvFileSystem& files = session.DatabaseFiles();
  const int32_t handle = files.OpenFile("Verweise.dat", fmOpenReadWrite | fmShareExclusive);
  std::vector<uint8_t> bytes(static_cast<size_t>(files.GetFileSize(handle)));
  files.ReadFile(handle, bytes.data(), 0, static_cast<int32_t>(bytes.size()));
  const std::string text(bytes.begin(), bytes.end());
  const size_t name = text.find("Frei");
  // Name, then u16 size, u8 type, u32 flags (little-endian).
  const size_t flags = name + 4 + 3;
  if (name == std::string::npos || (bytes[flags] & kcfNotIndexedLink) == 0) return -9998;
  bytes[flags] &= static_cast<uint8_t>(~kcfNotIndexedLink);
  files.WriteFile(handle, bytes.data(), 0, static_cast<int32_t>(bytes.size()));
  files.CloseFile(handle);
  TCvdTableRelation* table = session.Open("Verweise.dat");
  if (table == nullptr) return session.Services().ErrorCode();
  const int16_t last = table->GetLastIndexNo();
  table->Close();
  return last;
}

TEST(SystemIndexLinks, ATenthIndexedLinkInAHeaderIsDamage) {
  EXPECT_EQ(OpenWithPatchedLinks(8), 9);  // the patched column is the ninth
  EXPECT_EQ(OpenWithPatchedLinks(9), -kErrDamaged);
}

}  // namespace
}  // namespace cvd::test

namespace cvd::test {
namespace {

// A stored key that names a column the table does not have: a strict open
// fails with the compiler's error, a tolerant one skips the key and leaves
// the error for the caller to see.
TEST(SystemIndexKeys, AKeyThatDoesNotCompile) {
  testing_support::TTempDirectory dir;
  TTableSession session(dir.EngineName(), 41);
  TCvdNamedDefs keys;
  keys.Add(std::make_unique<TCvdCandidateKeyDef>("PK", "$Name", true));
  ASSERT_EQ(session.Create("Artikel.dat", 4, {kAutoInc, kSysName}, &keys), 0);
  ThvFileSystem& files = session.DatabaseFiles();
  const int32_t handle = files.OpenFile("Artikel.dat", fmOpenReadWrite | fmShareExclusive);
  std::vector<uint8_t> bytes(static_cast<size_t>(files.GetFileSize(handle)));
  files.ReadFile(handle, bytes.data(), 0, static_cast<int32_t>(bytes.size()));
  const std::string text(bytes.begin(), bytes.end());
  const size_t key = text.rfind("Name");
  ASSERT_NE(key, std::string::npos);
  ASSERT_GT(key, text.find("Name"));  // the key's reference, not the column
  bytes[key + 1] = 'x';
  files.WriteFile(handle, bytes.data(), 0, static_cast<int32_t>(bytes.size()));
  files.CloseFile(handle);

  EXPECT_EQ(session.Open("Artikel.dat"), nullptr);
  const int16_t code = session.Services().ErrorCode();
  EXPECT_LT(code, 0);
  EXPECT_NE(code, -kErrDamaged);
  session.Services().ClearError();
  TCvdTableRelation* table = session.Open("Artikel.dat", 0x0F, true);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(session.Services().ErrorCode(), code);
  EXPECT_EQ(table->PrimaryIndexSlot(), -1);
  EXPECT_EQ(table->RecordNoIndexSlot(), 1);
  // The key's own name is in the index-name list: its file is still there
  // to inspect, as a plain index.
  ASSERT_EQ(table->GetLastIndexNo(), 2);
  EXPECT_EQ(table->GetIndex(2)->Name(), "PK");
  EXPECT_FALSE(table->GetIndex(2)->IsPrimary());
  EXPECT_EQ(table->Close(), 0);
}

}  // namespace
}  // namespace cvd::test

// Index management of a table: names by level, refused names, dropping a
// middle slot with the observers told, renaming without replacing, the
// order names, and the keyword-link indexes of relation tables.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/testing/table/table_session.h"
#include "engine/storage/txn/lock_file.h"
#include "platform/os/directory.h"
#include "platform/os/path.h"

namespace cvd::test {
namespace {

// Slots count from 1 and GetLastIndexNo is itself a valid slot. A slot without an index object
// appears as "<leer>", so a hole left by a wrong shift fails the caller's list comparison instead
// of dereferencing null.
std::vector<std::string> SlotNames(TCvdTableRelation& table) {
  std::vector<std::string> names;
  for (int16_t slot = 1; slot <= table.GetLastIndexNo(); ++slot) {
    names.push_back(table.GetIndex(slot) ? table.GetIndex(slot)->Name() : "<leer>");
  }
  return names;
}

// Gives each test its own directory and session. At level 4 the AutoInc column brings a system
// index with it, so the first index a test creates on this table lands in slot 2.
class TableIndexes : public ::testing::Test {
 protected:
  // Level-4 table "Artikel" with an AutoInc column (sys_Inr in slot 1).
  TCvdTableRelation& OpenArticles() {
    // EXPECT is needed here because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns a reference.
    EXPECT_EQ(session.Create("Artikel.dat", 4,
                             {{"Nummer", ctAutoInc, 0, 0, ""},
                              {"Name", ctString, 20, 0, ""},
                              {"Preis", ctLongInt, 0, 0, ""}}),
              0);
    TCvdTableRelation* table = session.Open("Artikel.dat");
    EXPECT_NE(table, nullptr) << session.Services().ErrorText();
    return *table;
  }

  bool Exists(const std::string& name) { return session.DatabaseFiles().FileExists(name); }

  // Declared before the session on purpose: members are destroyed in reverse order, so the session
  // goes first, while its directory still exists.
  testing_support::TTempDirectory dir;
  TTableSession session{dir.EngineName(), 11};
};

TEST_F(TableIndexes, LevelOneCutsTheNameToEightCharactersAndAddsInd) {
  ASSERT_EQ(session.Create("Kunden.dat", 1, {{"Name", ctString, 20, 0, ""}}), 0);
  TCvdTableRelation* table = session.Open("Kunden.dat");
  ASSERT_NE(table, nullptr);
  // "Kundennummer" has twelve characters; the first eight, "Kundennu", plus ".ind" form the index
  // name. At this level the slot name, the file and the entry in the data file's name list are the
  // same string.
  const int16_t slot = table->CreateIndex("Kundennummer", "Name", nullptr, 0, false);
  ASSERT_EQ(slot, 1) << session.Services().ErrorText();
  EXPECT_EQ(table->GetIndex(slot)->Name(), "Kundennu.ind");
  EXPECT_TRUE(Exists("Kundennu.ind"));
  EXPECT_EQ(table->DataFile().IndexNames(), std::vector<std::string>{"Kundennu.ind"});
  EXPECT_EQ(table->Close(), 0);
  table = session.Open("Kunden.dat");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(SlotNames(*table), std::vector<std::string>{"Kundennu.ind"});
  EXPECT_EQ(table->Close(), 0);
}

TEST_F(TableIndexes, NamesThatAreNoUserIndexNamesAreRefusedWith176) {
  TCvdTableRelation& table = OpenArticles();
  for (const char* name : {"sys_Name", "tmpName", "..\\evil", "a/b", "C:x"}) {
    EXPECT_EQ(table.CreateIndex(name, "Name", nullptr, 0, false), -kErrBadIndexName) << name;
    EXPECT_EQ(session.Services().ErrorCode(), -kErrBadIndexName);
  }
  // A refused creation must leave no half-made slot behind: the system index is still alone.
  EXPECT_EQ(SlotNames(table), std::vector<std::string>{"sys_Inr"});
  EXPECT_EQ(table.Close(), 0);
}

// Below level 4 the index name is the file name itself.
TEST_F(TableIndexes, BelowLevelFourNamesThatCannotBeFilesAreRefusedWith176) {
  ASSERT_EQ(session.Create("Kunden.dat", 3, {{"Name", ctString, 20, 0, ""}}), 0);
  TCvdTableRelation* table = session.Open("Kunden.dat");
  ASSERT_NE(table, nullptr);
  for (const char* name : {"", "..\\x", "a/b", "C:x", "ab\x01", "K*", "K?.ind", ".."}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(table->CreateIndex(name, "Name", nullptr, 0, false), -kErrBadIndexName);
    EXPECT_EQ(session.Services().ErrorCode(), -kErrBadIndexName);
  }
  // The index is created as "ByName" but looked up as "ByName.ind", since the extension becomes
  // part of the name at level 3 too.
  ASSERT_GT(table->CreateIndex("ByName", "Name", nullptr, 0, false), 0);
  const int16_t slot = table->FindIndex("ByName.ind");
  ASSERT_GT(slot, 0);
  // Renaming applies the same name check as creating. The slot number stays usable through the
  // loop because a refused rename moves nothing.
  for (const char* name : {"", "..\\x", "a/b", "N*", "N?"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(table->RenameIndex(slot, name), -kErrBadIndexName);
  }
  EXPECT_TRUE(Exists("ByName.ind"));
  EXPECT_EQ(table->Close(), 0);
}

// Without the full-text library's hooks no record operation could keep a
// full-text index in step: such a table does not open.
TEST_F(TableIndexes, ATableNamingAFullTextIndexNeedsTheFullTextHooksToOpen) {
  TCvdTableRelation& table = OpenArticles();
  ASSERT_EQ(table.BeginWrite(), 0);
  // Puts the name straight into the stored list, without creating an index or a file, so the
  // refusal below comes from the name alone. The list is changed and written inside a write
  // bracket, and the table is closed so that the next Open reads it afresh.
  table.DataFile().IndexNames().push_back("Volltext.ift");
  table.DataFile().WriteIndexNames();
  ASSERT_EQ(table.EndWrite(), 0);
  EXPECT_EQ(table.Close(), 0);
  EXPECT_EQ(session.Open("Artikel.dat"), nullptr);
  EXPECT_EQ(session.Services().ErrorCode(), -28);
  // The same file opens when the table object is made with 0x0F, but the full-text name is then
  // not counted as an index.
  TCvdTableRelation& tolerant = session.NewTable("Artikel.dat", 0x0F);
  EXPECT_EQ(tolerant.Open(true), 0);
  EXPECT_EQ(tolerant.FullTextIndexCount(), 0);
  EXPECT_EQ(tolerant.Close(), 0);
}

TEST_F(TableIndexes, DroppingSlotThreeOfSixShiftsTheSlotsAndTellsTheObservers) {
  TCvdTableRelation& table = OpenArticles();
  for (const char* name : {"A", "B", "C", "D", "E"}) {
    ASSERT_GT(table.CreateIndex(name, "Name", nullptr, 0, false), 0) << name;
  }
  // The lock file's count leaves out the system index: six slots are in use, sys_Inr and A to E,
  // and it reports 5.
  EXPECT_EQ(table.LockFile()->IndexCount(), 5);
  TRecordingObserver observer;
  table.AddObserver(&observer);
  // A system index and an index an observer is ordered by stay.
  EXPECT_EQ(table.DropIndex(1), -34);
  // The observer claims slot 3 as its order, which blocks the drop with -116; setting it back to
  // -1 releases the slot, and the identical call then succeeds.
  observer.orderedBy = 3;
  EXPECT_EQ(table.DropIndex(3), -116);
  observer.orderedBy = -1;

  // Slot 1 is sys_Inr, so slot 3 holds B. After the drop C, D and E move from slots 4 to 6 down to
  // 3 to 5, slot 6 reads as null, and the observer has been told the old number, 3. Slot numbers
  // kept from before a drop are therefore stale.
  ASSERT_EQ(table.DropIndex(3), 0);
  EXPECT_TRUE(table.IsConsistent());
  EXPECT_EQ(observer.removed, std::vector<int>{3});
  EXPECT_EQ(SlotNames(table), (std::vector<std::string>{"sys_Inr", "A", "C", "D", "E"}));
  EXPECT_EQ(table.GetLastIndexNo(), 5);
  EXPECT_EQ(table.GetIndex(6), nullptr);
  // At level 4 the file name is built from table name, "!", index name and ".ind", while the
  // stored list holds the bare index name.
  EXPECT_FALSE(Exists("Artikel!B.ind"));
  EXPECT_EQ(table.DataFile().IndexNames(), (std::vector<std::string>{"A", "C", "D", "E"}));
  EXPECT_EQ(table.LockFile()->IndexCount(), 4);
  // The observer is a local of this test and the table comes from the fixture's session, which
  // outlives it, so the pointer has to be taken out before the scope ends.
  table.RemoveObserver(&observer);
  EXPECT_EQ(table.Close(), 0);
  TCvdTableRelation* again = session.Open("Artikel.dat");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(SlotNames(*again), (std::vector<std::string>{"sys_Inr", "A", "C", "D", "E"}));
  EXPECT_EQ(again->Close(), 0);
}

TEST_F(TableIndexes, OrderNamesWinOverIndexNames) {
  TCvdTableRelation& table = OpenArticles();
  // The index is called "Nummer" but is built on the column Name, so the lookup below can tell the
  // order -1 from the index in slot 2.
  ASSERT_EQ(table.CreateIndex("Nummer", "Name", nullptr, 0, false), 2);
  struct TCase {
    const char* Name;
    int16_t Expected;
  } cases[] = {{"Nummer", -1}, {"NUMMER", -1}, {"Markierung", -2}, {"sys_Inr", 1}, {"Fehlt", -6}};
  for (const TCase& c : cases) EXPECT_EQ(table.IndexNoByName(c.Name), c.Expected) << c.Name;
  EXPECT_EQ(table.Close(), 0);
}

TEST_F(TableIndexes, RenameIndexNeverReplacesAFile) {
  TCvdTableRelation& table = OpenArticles();
  ASSERT_EQ(table.CreateIndex("Alt", "Name", nullptr, 0, false), 2);
  ASSERT_EQ(table.CreateIndex("Zweit", "Preis", nullptr, 0, false), 3);
  // "Zweit" already belongs to slot 3, so the rename is refused with -22, a different code from
  // the one for a malformed or reserved name.
  EXPECT_EQ(table.RenameIndex(2, "Zweit"), -22);
  EXPECT_EQ(table.RenameIndex(2, "sys_X"), -kErrBadIndexName);
  EXPECT_EQ(table.RenameIndex(2, "..\\X"), -kErrBadIndexName);
  EXPECT_EQ(table.RenameIndex(1, "Neu"), -kErrBadIndexName);  // a system index
  EXPECT_TRUE(Exists("Artikel!Alt.ind"));

  ASSERT_EQ(table.RenameIndex(2, "Neu"), 0) << session.Services().ErrorText();
  EXPECT_TRUE(table.IsConsistent());
  EXPECT_FALSE(Exists("Artikel!Alt.ind"));
  EXPECT_TRUE(Exists("Artikel!Neu.ind"));
  // A rename keeps the slot: "Neu" takes the place of "Alt" ahead of "Zweit". The list starts with
  // slot 2, as the system index is not in it.
  EXPECT_EQ(table.DataFile().IndexNames(), (std::vector<std::string>{"Neu", "Zweit"}));
  EXPECT_TRUE(table.EnsureIndexOpen(2, true));
  EXPECT_EQ(table.Close(), 0);
  TCvdTableRelation* again = session.Open("Artikel.dat");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(SlotNames(*again), (std::vector<std::string>{"sys_Inr", "Neu", "Zweit"}));
  EXPECT_TRUE(again->EnsureIndexOpen(2, true));
  EXPECT_EQ(again->Close(), 0);
}

TEST_F(TableIndexes, RebuildIndexesRefillsEveryIndex) {
  TCvdTableRelation& table = OpenArticles();
  ASSERT_EQ(table.CreateIndex("ByName", "Name", nullptr, 0, false), 2);
  ASSERT_EQ(table.BeginWrite(), 0);
  std::vector<uint8_t> record(table.GetRecordSize(), 0);
  // These appends go to the data file directly, not through the table's own AppendRecord, so the
  // key counts checked below are those after the rebuild. The zero-filled records share one Name
  // key, and the plain index still counts three entries.
  for (int i = 0; i < 3; ++i) table.DataFile().AppendRecord(record.data());
  ASSERT_EQ(table.EndWrite(), 0);
  ASSERT_EQ(table.RebuildIndexes(nullptr), 0) << session.Services().ErrorText();
  for (int16_t slot = 1; slot <= 2; ++slot) {
    ASSERT_TRUE(table.EnsureIndexOpen(slot, false));
    EXPECT_EQ(table.GetIndex(slot)->ReadKeyCount(), 3);
  }
  EXPECT_EQ(table.Close(), 0);
}

// A relation table with the two indexes of keyword links and a third.
class RelationTableIndexes : public TableIndexes {
 protected:
  // This table has no AutoInc column and so no system index, which is why the created indexes get
  // slots 1 to 3. The four identical records give a rebuilt index a known key count of 4.
  RelationTableIndexes() {
    EXPECT_EQ(session.Create("Posten.rel", 4,
                             {{"Quelle", ctLongInt, 0, 0, ""},
                              {"Ziel", ctLongInt, 0, 0, ""},
                              {"Kategorie", ctSmallInt, 0, 0, ""}}),
              0);
    table = session.Open("Posten.rel");
    EXPECT_NE(table, nullptr);
    EXPECT_EQ(table->CreateIndex("Vorwaerts", "Quelle", nullptr, 0, false), 1);
    EXPECT_EQ(table->CreateIndex("Rueckwaerts", "Ziel", nullptr, 0, false), 2);
    EXPECT_EQ(table->CreateIndex("Dritter", "Kategorie", nullptr, 0, false), 3);
    EXPECT_EQ(table->BeginWrite(), 0);
    std::vector<uint8_t> record(table->GetRecordSize(), 0);
    for (int i = 0; i < 4; ++i) table->DataFile().AppendRecord(record.data());
    EXPECT_EQ(table->EndWrite(), 0);
  }

  // Entries 1..3 of the index in Slot as {column, length, type}.
  std::vector<std::array<int, 3>> Entries(int16_t slot) {
    // Entries are numbered from 1. Three are read whatever the list's length; an unused one reads
    // as {0, 0, 0}, which lets tests see where a list ends.
    std::vector<std::array<int, 3>> entries;
    const TCvdIndexFields& f = table->GetIndex(slot)->Fields();
    for (int i = 1; i <= 3; ++i) {
      entries.push_back({index_fields::RawColumn(f, i), index_fields::Length(f, i),
                         index_fields::TypeCode(f, i)});
    }
    return entries;
  }

  TCvdTableRelation* table = nullptr;
};

TEST_F(RelationTableIndexes, OnlyTheFirstTwoLogicalIndexesAreAccepted) {
  const auto before = Entries(3);
  // The refusal is a positive 13, unlike the negative codes of CreateIndex and RenameIndex, so a
  // check for values below zero would miss it.
  EXPECT_EQ(table->ConfigureRelationTableIndex(3, 0), 13);
  EXPECT_EQ(Entries(3), before);
  EXPECT_EQ(table->ConfigureRelationTableIndex(0, 0), 13);
  EXPECT_EQ(table->Close(), 0);
}

TEST_F(RelationTableIndexes, SecondIndexGetsTheLinkReferenceAndOptionallyTheCategory) {
  ASSERT_EQ(table->ConfigureRelationTableIndex(2, 0), 0) << session.Services().ErrorText();
  using E = std::array<int, 3>;
  // Slot 2 was built on column 2 (Ziel). Its list now continues with column 1 (Quelle) under type
  // code 25, and the category argument 0 adds no third entry.
  EXPECT_EQ(Entries(2), (std::vector<E>{{2, 4, ctLongInt}, {1, 4, 25}, {0, 0, 0}}));
  EXPECT_EQ(table->GetIndex(2)->ReadKeyCount(), 4);
  // The same list again: the index is emptied and refilled in place.
  ASSERT_EQ(table->ConfigureRelationTableIndex(2, 0), 0);
  EXPECT_EQ(table->GetIndex(2)->ReadKeyCount(), 4);

  ASSERT_EQ(table->ConfigureRelationTableIndex(1, 3), 0) << session.Services().ErrorText();
  // Slot 1 is the mirror image, column 1 and then column 2. Passing 3, the number of Kategorie,
  // adds a two-byte entry whose raw column is 0xFFFF rather than 3, yet the index does not count
  // as an expression index.
  EXPECT_EQ(Entries(1), (std::vector<E>{{1, 4, ctLongInt}, {2, 4, 25}, {0xFFFF, 2, 2}}));
  EXPECT_EQ(table->GetIndex(1)->ReadKeyCount(), 4);
  EXPECT_FALSE(table->GetIndex(1)->IsExpressionIndex());
  // The three entries take 4 + 4 + 2 = 10 bytes; the key is four bytes longer than their sum.
  EXPECT_EQ(table->GetIndex(1)->KeySize(), 4 + 4 + 4 + 2);
  EXPECT_EQ(table->Close(), 0);
  // The lists are stored with the indexes.
  table = session.Open("Posten.rel");
  ASSERT_NE(table, nullptr);
  ASSERT_TRUE(table->EnsureIndexOpen(1, true));
  ASSERT_TRUE(table->EnsureIndexOpen(2, true));
  EXPECT_EQ(Entries(1), (std::vector<E>{{1, 4, ctLongInt}, {2, 4, 25}, {0xFFFF, 2, 2}}));
  EXPECT_EQ(Entries(2), (std::vector<E>{{2, 4, ctLongInt}, {1, 4, 25}, {0, 0, 0}}));
  EXPECT_EQ(table->Close(), 0);
}

// A temporary index of a table in a compound file, when the session has a
// directory of its own: an OS file there, kept up by the table's writes and
// gone with the index; the compound file never holds it, nor its name.
TEST(PrivateTempIndex, OfACompoundTableIsAnOsFileInTheSessionsDirectory) {
  testing_support::TTempDirectory dir;
  testing_support::TTempDirectory own;
  TTableSession session{dir.EngineName(), 12};
  session.UseCompoundFile(dir.EngineName() + "\\Daten.cvd");
  session.privateDirectory = own.EngineName() + "\\";
  ASSERT_EQ(session.Create("Artikel.dat", 5,
                           {{"Nummer", ctLongInt, 0, 0, ""}, {"Name", ctString, 20, 0, ""}}),
            0)
      << session.Services().ErrorText();
  TCvdTableRelation* table = session.Open("Artikel.dat");
  ASSERT_NE(table, nullptr) << session.Services().ErrorText();
  // The ASSERTs in this lambda leave only the lambda, not the test; a failed append is still
  // reported, and the checks after it go on running.
  auto append = [&](int32_t nr) {
    std::vector<uint8_t> record(table->GetRecordSize());
    table->InitRecord(record.data());
    table->PutIntegerValue(record.data(), 1, false, nr);
    ASSERT_EQ(table->BeginWrite(), 0);
    ASSERT_GT(table->AppendRecord(record.data()), 0) << session.Services().ErrorText();
    ASSERT_EQ(table->EndWrite(), 0) << session.Services().ErrorText();
  };
  // Nummer receives 1, 0, 1, 0, 1, 0, so the temporary index is filled from duplicate keys and has
  // to be created as not unique.
  for (int32_t n = 1; n <= 6; ++n) append(n % 2);
  TCvdIndexFields fields;
  ASSERT_GE(table->CompileIndexFieldsText("Nummer", fields), 0);
  const int16_t slot = table->CreateTempIndex(fields, false);
  ASSERT_GT(slot, 0) << session.Services().ErrorText();
  TCvdIndexFile& index = *table->GetIndex(slot);
  // File name and, further down, index name are copied into strings because both are needed after
  // DeleteIndex, when the reference to the index must no longer be used.
  const std::string file = index.FileName();
  // rfind with position 0 can match only at the start, so this tests that the path begins with the
  // session's directory.
  EXPECT_EQ(file.rfind(session.privateDirectory, 0), 0u) << file;
  EXPECT_TRUE(os::IsRegularFile(os::NativePath(file)));
  EXPECT_FALSE(session.DatabaseFiles().FileExists("Artikel!" + index.Name() + ".ind"));
  EXPECT_TRUE(table->DataFile().IndexNames().empty());
  append(7);
  // Six keys come from filling the index at creation and the seventh from the append just made,
  // which shows that the table's writes maintain a temporary index as well.
  EXPECT_EQ(index.ReadKeyCount(), 7);

  const std::string name = index.Name();
  table->DeleteIndex(slot);
  EXPECT_LT(table->FindIndex(name), 0);
  EXPECT_FALSE(os::IsRegularFile(os::NativePath(file)));
  EXPECT_EQ(table->Close(), 0);
  // Reopening shows that the table does not depend on the deleted index: all 6 + 1 records are
  // there.
  table = session.Open("Artikel.dat");
  ASSERT_NE(table, nullptr) << session.Services().ErrorText();
  EXPECT_EQ(table->GetRecordCount(), 7);
}

}  // namespace
}  // namespace cvd::test

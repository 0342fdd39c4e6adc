// Tables of every level through their whole life (create, open, close,
// reopen, rename), compared file by file with hand-written lists of what
// the directory must hold; damaged names in headers; missing files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/file_system.h"
#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/testing/sweep_points.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/testing/crash_file_system.h"
#include "engine/storage/testing/table/table_session.h"
#include "engine/storage/txn/lock_file.h"
#include "engine/storage/txn/table_journal.h"

namespace cvd::test {
namespace {

using Names = std::vector<std::string>;

Names Sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

// A table with an AutoInc column, a Link column, a memo and a blob.
std::vector<TColumnDesc> RichColumns() {
  return {{"Nummer", ctAutoInc, 0, 0, ""},
          {"Name", ctString, 20, 0, ""},
          {"Kunde", ctLink, 0, 0, "Kunden.dat"},
          {"Notiz", ctMemo, 0, 0, ""},
          {"Bild", ctBlob, 0, 0, ""}};
}

class TableFiles : public ::testing::Test {
 protected:
  testing_support::TTempDirectory dir;
  TTableSession session{dir.EngineName(), 4711};
};

struct TLevelCase {
  const char* Label;
  uint16_t Level;
  const char* FileName;
  Names Created;  // after create, and after close
  Names Open;     // while open (the lock and record-move files join)
  Names Renamed;  // after RenameTable("Neu") and close
};

const TLevelCase kLevelCases[] = {
    {"Level1",
     1,
     "Artikelliste.dat",
     {"Artikelliste.blb", "Artikelliste.dat", "Artikelliste.mmo", "Artikell.inr", "Artikell.in1"},
     {"Artikelliste.blb", "Artikelliste.dat", "Artikelliste.mmo", "Artikell.inr", "Artikell.in1",
      "Artikelliste.mov", "Artikelliste.net"},
     {"Neu.blb", "Neu.dat", "Neu.mmo", "Neu.inr", "Neu.in1"}},
    {"Level3",
     3,
     "Artikelliste.dat",
     {"Artikelliste.blb", "Artikelliste.dat", "Artikelliste.mmo", "Artikelliste.inr",
      "Artikelliste.in1"},
     {"Artikelliste.blb", "Artikelliste.dat", "Artikelliste.mmo", "Artikelliste.inr",
      "Artikelliste.in1", "Artikelliste.mov", "Artikelliste.net"},
     {"Neu.blb", "Neu.dat", "Neu.mmo", "Neu.inr", "Neu.in1"}},
    {"Level4",
     4,
     "Artikel.dat",
     {"Artikel!sys_In1.ind", "Artikel!sys_Inr.ind", "Artikel.blb", "Artikel.dat", "Artikel.mmo"},
     {"Artikel!sys_In1.ind", "Artikel!sys_Inr.ind", "Artikel.blb", "Artikel.dat", "Artikel.mmo",
      "Artikel.mov", "Artikel.net"},
     {"Neu!sys_In1.ind", "Neu!sys_Inr.ind", "Neu.blb", "Neu.dat", "Neu.mmo"}},
    {"Level5",
     5,
     "Artikel.dat",
     {"Artikel!sys_In1.ind", "Artikel!sys_Inr.ind", "Artikel.blb", "Artikel.dat", "Artikel.mmo"},
     {"Artikel!sys_In1.ind", "Artikel!sys_Inr.ind", "Artikel.blb", "Artikel.dat", "Artikel.mmo",
      "Artikel.mov", "Artikel.net"},
     {"Neu!sys_In1.ind", "Neu!sys_Inr.ind", "Neu.blb", "Neu.dat", "Neu.mmo"}},
    {"RelationTable",
     4,
     "Posten.rel",
     {"Posten!sys_In1.ind", "Posten!sys_Inr.ind", "Posten.blb", "Posten.mmo", "Posten.rel"},
     {"Posten!sys_In1.ind", "Posten!sys_Inr.ind", "Posten.blb", "Posten.mmo", "Posten.rel",
      "Posten.rmv", "Posten.rnt"},
     {"Neu!sys_In1.ind", "Neu!sys_Inr.ind", "Neu.blb", "Neu.mmo", "Neu.rel"}},
};

class TableLevels : public TableFiles, public ::testing::WithParamInterface<TLevelCase> {};

TEST_P(TableLevels, LifeCycleLeavesExactlyTheNamedFiles) {
  const TLevelCase& c = GetParam();
  ASSERT_EQ(session.Create(c.FileName, c.Level, RichColumns()), 0)
      << session.Services().ErrorText();
  EXPECT_EQ(FilesIn(dir.Native()), Sorted(c.Created));

  TCvdTableRelation* table = session.Open(c.FileName);
  ASSERT_NE(table, nullptr) << session.Services().ErrorCode() << session.Services().ErrorText();
  EXPECT_EQ(table->GetLevel(), c.Level);
  EXPECT_EQ(FilesIn(dir.Native()), Sorted(c.Open));
  ASSERT_NE(table->LockFile(), nullptr);
  EXPECT_EQ(table->ColumnCount(), 5);
  EXPECT_EQ(table->RecordNoIndexSlot(), 1);
  EXPECT_EQ(table->IdIndexSlot(), 1);
  EXPECT_EQ(table->GetLastIndexNo(), 2);
  EXPECT_TRUE(table->IsConsistent());
  EXPECT_EQ(table->Close(), 0);
  EXPECT_TRUE(table->IsConsistent());
  EXPECT_EQ(FilesIn(dir.Native()), Sorted(c.Created));

  table = session.Open(c.FileName);
  ASSERT_NE(table, nullptr) << session.Services().ErrorText();
  ASSERT_EQ(table->RenameTable("Neu"), 0) << session.Services().ErrorText();
  EXPECT_TRUE(table->IsOpen());
  EXPECT_EQ(table->Name(), std::string(c.FileName).ends_with(".rel") ? "Neu.rel" : "Neu");
  EXPECT_EQ(table->Close(), 0);
  EXPECT_EQ(FilesIn(dir.Native()), Sorted(c.Renamed));

  std::string renamed =
      std::string("Neu") + (std::string(c.FileName).ends_with(".rel") ? ".rel" : ".dat");
  table = session.Open(renamed);
  ASSERT_NE(table, nullptr) << session.Services().ErrorText();
  EXPECT_EQ(table->GetLastIndexNo(), 2);
  EXPECT_EQ(table->Close(), 0);
  EXPECT_EQ(FilesIn(dir.Native()), Sorted(c.Renamed));
}

INSTANTIATE_TEST_SUITE_P(AllLevels, TableLevels, ::testing::ValuesIn(kLevelCases),
                         [](const auto& info) { return std::string(info.param.Label); });

// The files inside a compound file, sorted.
Names CompoundFiles(ThvFileSystem& compound) {
  Names names;
  ThvFindFileRec rec;
  if (compound.FindFirst("*", faAnyFile & ~faDirectory, rec)) {
    do {
      names.push_back(rec.Name);
    } while (compound.FindNext(rec));
    compound.FindClose(rec);
  }
  return Sorted(names);
}

// The directory of a compound-file database without the compound file's
// own commit journal.
Names OutsideFiles(const std::string& native) {
  Names names = FilesIn(native);
  std::erase(names, "Daten.cvd-journal");
  return names;
}

TEST_F(TableFiles, CompoundDatabaseKeepsItsLockFileInTheDirectory) {
  session.UseCompoundFile(dir.EngineName() + "\\Daten.cvd");
  ASSERT_EQ(session.Create("Artikel.dat", 4, RichColumns()), 0) << session.Services().ErrorText();
  const Names inside = {"Artikel!sys_In1.ind", "Artikel!sys_Inr.ind", "Artikel.blb", "Artikel.dat",
                        "Artikel.mmo"};
  EXPECT_EQ(CompoundFiles(session.DatabaseFiles()), inside);
  EXPECT_EQ(OutsideFiles(dir.Native()), Names{"Daten.cvd"});
  TCvdTableRelation* table = session.Open("Artikel.dat");
  ASSERT_NE(table, nullptr) << session.Services().ErrorText();
  EXPECT_EQ(OutsideFiles(dir.Native()),
            Sorted({"Daten!Artikel.mov", "Daten!Artikel.net", "Daten.cvd"}));
  EXPECT_EQ(table->RenameTable("Neu"), 0) << session.Services().ErrorText();
  EXPECT_EQ(OutsideFiles(dir.Native()), Sorted({"Daten!Neu.mov", "Daten!Neu.net", "Daten.cvd"}));
  EXPECT_EQ(table->Close(), 0);
  EXPECT_EQ(CompoundFiles(session.DatabaseFiles()),
            Sorted({"Neu!sys_In1.ind", "Neu!sys_Inr.ind", "Neu.blb", "Neu.dat", "Neu.mmo"}));
  EXPECT_EQ(OutsideFiles(dir.Native()), Names{"Daten.cvd"});
}

TEST_F(TableFiles, MissingDataFileAnswers37) {
  EXPECT_EQ(session.Open("Fehlt.dat"), nullptr);
  EXPECT_EQ(session.Services().ErrorCode(), -37);
  EXPECT_TRUE(FilesIn(dir.Native()).empty());
}

TEST_F(TableFiles, MissingMemoFileFailsUnlessTolerant) {
  ASSERT_EQ(session.Create("Artikel.dat", 4, RichColumns()), 0);
  ThvOSFileSystem files;
  files.SetRootDirectory(dir.EngineName());
  ASSERT_TRUE(files.DeleteFile("Artikel.mmo"));
  EXPECT_EQ(session.Open("Artikel.dat"), nullptr);
  EXPECT_EQ(session.Services().ErrorCode(), -31);
  TCvdTableRelation* table = session.Open("Artikel.dat", 0x0F, true);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->Close(), 0);
}

TEST_F(TableFiles, SessionWithoutIdentityIsRefused) {
  ASSERT_EQ(session.Create("Artikel.dat", 4, RichColumns()), 0);
  session.Services().SessionId = 0;
  EXPECT_EQ(session.Open("Artikel.dat"), nullptr);
  EXPECT_EQ(session.Services().ErrorCode(), -107);
  // Exclusive tables keep no lock file and need no identity.
  TCvdTableRelation* table = session.Open("Artikel.dat", 0x10F);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->LockFile(), nullptr);
  EXPECT_EQ(table->GetLockInfo(), 0);
  EXPECT_EQ(FilesIn(dir.Native()), Sorted({"Artikel!sys_In1.ind", "Artikel!sys_Inr.ind",
                                           "Artikel.blb", "Artikel.dat", "Artikel.mmo"}));
  EXPECT_EQ(table->Close(), 0);
}

TEST_F(TableFiles, GetLevelOfANeverOpenedTableIsFive) {
  TCvdTableRelation& table = session.NewTable("Artikel.dat");
  EXPECT_EQ(table.GetLevel(), 5);
  EXPECT_FALSE(table.IsOpen());
}

}  // namespace
}  // namespace cvd::test

namespace cvd::test {
namespace {

class TableRename : public ::testing::Test {
 protected:
  TableRename() {
    EXPECT_EQ(session.Create("Artikel.dat", 4, RichColumns()), 0);
    EXPECT_EQ(session.Create("Kunden.dat", 4, {{"Name", ctString, 20, 0, ""}}), 0);
    table = session.Open("Artikel.dat");
    EXPECT_NE(table, nullptr);
    EXPECT_GT(table->CreateIndex("ByName", "Name", nullptr, 0, false), 0);
    original = FilesIn(dir.Native());
  }

  testing_support::TTempDirectory dir;
  TCountingFileSystem* database = nullptr;
  TTableSession session{dir.EngineName(), 5, [this](ThvFileSystem& target) {
                          auto files = std::make_unique<TCountingFileSystem>(target);
                          database = files.get();
                          return files;
                        }};
  TCvdTableRelation* table = nullptr;
  Names original;
};

TEST_F(TableRename, AFailedRenameMovesEverythingBack) {
  for (int failing : {1, 3, 6}) {
    database->Renames = 0;
    database->FailRenameAt = failing;
    EXPECT_EQ(table->RenameTable("Neu"), -kErrWriteFailed) << failing;
    EXPECT_TRUE(table->IsOpen());
    EXPECT_TRUE(table->IsConsistent());
    EXPECT_EQ(table->Name(), "Artikel");
    EXPECT_EQ(FilesIn(dir.Native()), original) << failing;
    EXPECT_EQ(table->FindIndex("ByName"), 3);
    EXPECT_TRUE(table->EnsureIndexOpen(3, true));
  }
  database->FailRenameAt = 0;
  EXPECT_EQ(table->Close(), 0);
}

TEST_F(TableRename, RefusedNamesChangeNothing) {
  struct TCase {
    const char* Name;
    int16_t Result;
  } cases[] = {{"Kunden", -72}, {"KUNDEN.dat", -72}, {"..\\Neu", -26}, {"a/b", -26},
               {"C:Neu", -26},  {"", -26},           {"Neu\x01", -26}};
  for (const TCase& c : cases) {
    database->Renames = 0;
    EXPECT_EQ(table->RenameTable(c.Name), c.Result) << c.Name;
    EXPECT_EQ(database->Renames, 0) << c.Name;
    EXPECT_TRUE(table->IsOpen());
  }
  // A side file under the new name alone is enough to refuse.
  session.DatabaseFiles().CloseFile(session.DatabaseFiles().CreateFile("Neu!ByName.ind"));
  EXPECT_EQ(table->RenameTable("Neu"), -72);
  EXPECT_EQ(table->Close(), 0);
  original.push_back("Neu!ByName.ind");
  std::erase(original, "Artikel.mov");
  std::erase(original, "Artikel.net");
  std::sort(original.begin(), original.end());
  EXPECT_EQ(FilesIn(dir.Native()), original);
}

TEST_F(TableRename, UserIndexesFollowTheTable) {
  ASSERT_EQ(table->RenameTable("Neu.dat"), 0) << session.Services().ErrorText();
  EXPECT_EQ(table->FindIndex("ByName"), 3);
  EXPECT_TRUE(table->EnsureIndexOpen(3, true));
  EXPECT_EQ(table->Close(), 0);
  EXPECT_EQ(FilesIn(dir.Native()), Sorted({"Kunden.dat", "Neu!ByName.ind", "Neu!sys_In1.ind",
                                           "Neu!sys_Inr.ind", "Neu.blb", "Neu.dat", "Neu.mmo"}));
}

}  // namespace
}  // namespace cvd::test

namespace cvd::test {
namespace {

// The wrapper of a session's database files that dies at a chosen change;
// Crash names it once the session made it.
TTableSession::TWrap CrashingFiles(TCrashFileSystem*& crash) {
  return [&crash](ThvFileSystem& target) {
    auto files = std::make_unique<TCrashFileSystem>(target);
    crash = files.get();
    return files;
  };
}

// A write bracket that dies at every change of its flush: whoever opens the
// table next finds the data file and its index either both before or both
// after the bracket, and no journal.
TEST(TableCrash, AnOpenRollsBackTheJournalOfADeadWriter) {
  bool finished = false;
  int hotJournals = 0;
  for (int64_t point = 1; !finished && point < 200; ++point) {
    testing_support::TTempDirectory dir;
    {
      TTableSession creator(dir.EngineName(), 1);
      ASSERT_EQ(creator.Create("Artikel.dat", 4,
                               {{"Nummer", ctAutoInc, 0, 0, ""}, {"Name", ctString, 20, 0, ""}}),
                0);
    }
    {
      TCrashFileSystem* crash = nullptr;
      TTableSession writer(dir.EngineName(), 2, CrashingFiles(crash));
      TCvdTableRelation* table = writer.Open("Artikel.dat");
      ASSERT_NE(table, nullptr);
      ASSERT_EQ(table->BeginWrite(), 0);
      ASSERT_TRUE(table->EnsureIndexOpen(1, false));
      TCvdIndexFile& index = *table->GetIndex(1);
      std::vector<uint8_t> record(table->GetRecordSize(), 0);
      std::vector<uint8_t> key(index.KeySize(), 0);
      for (int32_t n = 1; n <= 3; ++n) {
        table->DataFile().SetAutoIncValue(record.data(), n);
        ASSERT_GT(table->DataFile().AppendRecord(record.data()), 0);
        table->BuildKey(record.data(), index.Fields(), key.data(), n);
        ASSERT_EQ(index.InsertKey(key.data()), 0);
      }
      crash->CrashAt(point, point % 2 == 0, TCrashKind::Dead);
      table->EndWrite();
      finished = !crash->Crashed();
      // The dead writer's session goes; nothing it does now reaches the disk.
    }
    TTableSession reader(dir.EngineName(), 3);
    if (reader.DatabaseFiles().FileExists("Artikel.jnl")) ++hotJournals;
    TCvdTableRelation* table = reader.Open("Artikel.dat");
    ASSERT_NE(table, nullptr) << point << " " << reader.Services().ErrorText();
    const int32_t count = table->GetRecordCount();
    EXPECT_TRUE(count == 0 || count == 3) << point;
    if (finished) {
      EXPECT_EQ(count, 3);
    }
    ASSERT_TRUE(table->EnsureIndexOpen(1, false));
    EXPECT_EQ(table->GetIndex(1)->ReadKeyCount(), count) << point;
    EXPECT_TRUE(table->DataFile().IsConsistent()) << point;
    EXPECT_FALSE(reader.DatabaseFiles().FileExists("Artikel.jnl")) << point;
    EXPECT_EQ(table->Close(), 0);
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(hotJournals, 0);
}

}  // namespace
}  // namespace cvd::test

namespace cvd::test {
namespace {

// Index names 6 to 15 of a level-1 table live in the ".cin" side file,
// which a rename moves with the table.
TEST(TableSideFile, LevelOneSideFileFollowsTheTable) {
  testing_support::TTempDirectory dir;
  TTableSession session(dir.EngineName(), 8);
  ASSERT_EQ(session.Create("Lager.dat", 1, {{"Name", ctString, 20, 0, ""}}), 0);
  TCvdTableRelation* table = session.Open("Lager.dat");
  ASSERT_NE(table, nullptr);
  for (int i = 1; i <= 7; ++i) {
    const std::string name = "Idx" + std::to_string(i);
    ASSERT_EQ(table->CreateIndex(name, "Name", nullptr, 0, false), i) << name;
  }
  ASSERT_EQ(table->RenameTable("Halle"), 0) << session.Services().ErrorText();
  EXPECT_EQ(table->GetLastIndexNo(), 7);
  EXPECT_EQ(table->Close(), 0);
  Names renamed = {"Halle.cin", "Halle.dat"};
  for (int i = 1; i <= 7; ++i) renamed.push_back("Idx" + std::to_string(i) + ".ind");
  EXPECT_EQ(FilesIn(dir.Native()), Sorted(renamed));
  table = session.Open("Halle.dat");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetLastIndexNo(), 7);
  EXPECT_EQ(table->FindIndex("Idx7"), 7);
  EXPECT_EQ(table->Close(), 0);
}

}  // namespace
}  // namespace cvd::test

namespace cvd::test {
namespace {

// The index files of a table directory, by name, with their bytes.
std::map<std::string, std::vector<uint8_t>> IndexFiles(const std::string& directory) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().extension() != ".ind") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] =
        std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// A table whose user index took its keys one insert at a time, so that its
// rebuild lays the nodes out anew.
void MakeIndexedTable(const std::string& engineName) {
  TTableSession creator(engineName, 1);
  ASSERT_EQ(creator.Create("Artikel.dat", 4,
                           {{"Nummer", ctAutoInc, 0, 0, ""}, {"Name", ctString, 20, 0, ""}}),
            0);
  TCvdTableRelation* table = creator.Open("Artikel.dat");
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->CreateIndex("ByName", "Name", nullptr, 0, false), 2)
      << creator.Services().ErrorText();
  ASSERT_EQ(table->BeginWrite(), 0);
  std::vector<uint8_t> record(table->GetRecordSize());
  uint32_t seed = 7;
  for (int i = 0; i < 2000; ++i) {
    table->InitRecord(record.data());
    seed = seed * 1103515245u + 12345u;
    table->PutStringValue(record.data(), 2, false, "N" + std::to_string(seed % 100000));
    ASSERT_GT(table->AppendRecord(record.data()), 0) << creator.Services().ErrorText();
  }
  ASSERT_EQ(table->EndWrite(), 0);
  ASSERT_EQ(table->Close(), 0);
}

// A rebuild of every index (one bracket each) dies at each change it
// makes: after the journal's rollback every index file is as it was before
// its rebuild or as the rebuild left it, byte for byte, and opens with all
// its keys. The table is made once and copied for every cut. By default the
// cuts are the first and last few changes, the first of every phase (each
// kind of change to each kind of file, before and after that file's sync:
// the indexes, the journal, the header) and a stride through the rest whose offset moves
// from run to run; at CVD_TEST_SCALE >= 10 every change.
TEST(TableCrash, ARebuildLeavesTheOldIndexesOrTheNew) {
  std::map<std::string, std::vector<uint8_t>> before;
  std::map<std::string, std::vector<uint8_t>> after;
  testing_support::TTempDirectory made;
  MakeIndexedTable(made.EngineName());
  auto copyMade = [&made](const testing_support::TTempDirectory& to) {
    for (const auto& entry : std::filesystem::directory_iterator(made.Native()))
      std::filesystem::copy_file(entry.path(), to.Native(entry.path().filename().string()));
  };
  std::vector<int64_t> points;
  {
    testing_support::TTempDirectory dir;
    copyMade(dir);
    before = IndexFiles(dir.Native());
    TCrashFileSystem* crash = nullptr;
    TTableSession writer(dir.EngineName(), 2, CrashingFiles(crash));
    TCvdTableRelation* table = writer.Open("Artikel.dat");
    ASSERT_NE(table, nullptr);
    const size_t firstEvent = crash->Events().size();
    ASSERT_EQ(table->RebuildIndexes(nullptr), 0) << writer.Services().ErrorText();
    ASSERT_EQ(table->Close(), 0);
    after = IndexFiles(dir.Native());
    // One past the last change is the run the cut never meets.
    const std::vector<std::string> phases = crash->ChangePhases(firstEvent);
    const auto sweep = testing_support::SweepPoints(1, int64_t(phases.size()) + 1, phases);
    EXPECT_EQ(sweep.PhasesVisited, sweep.Phases);
    points = sweep.Points;
  }
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(after.size(), 2u);
  ASSERT_NE(before["Artikel!ByName.ind"], after["Artikel!ByName.ind"]);
  bool finished = false;
  int olds = 0;
  int news = 0;
  for (size_t next = 0; !finished && next < points.size() && points[next] < 400; ++next) {
    const int64_t point = points[next];
    testing_support::TTempDirectory dir;
    copyMade(dir);
    {
      TCrashFileSystem* crash = nullptr;
      TTableSession writer(dir.EngineName(), 2, CrashingFiles(crash));
      TCvdTableRelation* table = writer.Open("Artikel.dat");
      ASSERT_NE(table, nullptr);
      crash->CrashAt(point, point % 2 == 0, TCrashKind::Dead);
      table->RebuildIndexes(nullptr);
      table->Close();
      finished = !crash->Crashed();
      // A run with a change more than the counted ones goes on to the end.
      if (!finished && next + 1 == points.size()) points.push_back(point + 1);
    }
    // The journal's rollback alone, before an open could build anything.
    TTableSession reader(dir.EngineName(), 3);
    if (reader.DatabaseFiles().FileExists("Artikel.jnl")) {
      RecoverTableJournal(reader.DatabaseFiles(), "Artikel.jnl");
    }
    auto found = IndexFiles(dir.Native());
    ASSERT_EQ(found.size(), 2u) << point;
    for (const auto& [name, bytes] : found) {
      EXPECT_TRUE(bytes == before[name] || bytes == after[name]) << name << " " << point;
    }
    TCvdTableRelation* table = reader.Open("Artikel.dat");
    ASSERT_NE(table, nullptr) << point << " " << reader.Services().ErrorText();
    for (int16_t slot = 1; slot <= 2; ++slot) {
      ASSERT_TRUE(table->EnsureIndexOpen(slot, false)) << point;
      EXPECT_EQ(table->GetIndex(slot)->ReadKeyCount(), 2000) << point;
    }
    ASSERT_EQ(table->Close(), 0);
    if (found["Artikel!ByName.ind"] == before["Artikel!ByName.ind"]) ++olds;
    if (found["Artikel!ByName.ind"] == after["Artikel!ByName.ind"]) ++news;
    if (finished) {
      EXPECT_EQ(found, after);
    }
    EXPECT_FALSE(reader.DatabaseFiles().FileExists("Artikel.jnl")) << point;
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(olds, 0);
  EXPECT_GT(news, 0);
}

}  // namespace
}  // namespace cvd::test

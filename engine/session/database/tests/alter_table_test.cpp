// Structure changes of open tables: data, indexes, relation tables and
// columns kept, and every failure leaving the table as it was.
#include "engine/session/database/alter_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/testing/sweep_points.h"
#include "engine/foundation/schema/named_defs.h"
#include "engine/session/database/tests/database_fixture.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/fulltext/table_fulltext_list.h"
#include "engine/storage/relation/fulltext_result.h"
#include "engine/foundation/compound/compound_file_intf.h"
#include "engine/storage/testing/crash_file_system.h"
#include "engine/storage/table/table_relation.h"

namespace cvd::test {
namespace {

TCvdFieldSpec From(int16_t source, TCvdFieldSpec field) {
  field.ColumnNo = static_cast<uint16_t>(source);
  return field;
}

class AlterTableTest : public TDatabaseFixture {
 protected:
  // Kunden: Nr (AutoInc), Name, Ort, Notiz (memo); an index on Name; three
  // records; open under handle h_.
  void MakeCustomers(int level = 4) {
    ASSERT_EQ(Create("Kunden",
                     {Field("Nr", ctAutoInc, 1), Field("Name", ctString, 20),
                      Field("Ort", ctString, 20), Field("Notiz", ctMemo)},
                     level),
              0)
        << session_->Services().ErrorText();
    h_ = Open("Kunden");
    ASSERT_GT(h_, 0);
    ASSERT_GT(Table().CreateIndex("NachName", "Name", nullptr, 0, false), 0)
        << session_->Services().ErrorText();
    for (const char* name : {"Meier", "Huber", "Meier"}) ASSERT_GT(AppendName(name), 0);
    before_ = Rows(h_);
    ASSERT_EQ(before_.size(), 3u);
    ASSERT_EQ(before_[1].substr(before_[1].find('|')), "|Huber|Ort Huber|");
  }
  // The AutoInc value of the I-th record made by MakeCustomers.
  std::string Id(size_t i) { return before_[i].substr(0, before_[i].find('|')); }
  int32_t AppendName(const std::string& name) {
    TCvdRelation& r = Rel(h_);
    std::vector<uint8_t> record(r.GetRecordSize());
    r.InitRecord(record.data());
    r.PutStringValue(record.data(), 2, false, name);
    r.PutStringValue(record.data(), 3, false, "Ort " + name);
    if (const int16_t b = r.BeginWrite(); b < 0) return b;
    const int32_t n = r.AppendRecord(record.data());
    r.EndWrite();
    return n;
  }
  TCvdTableRelation& Table() { return *session_->TableOf(h_); }
  int16_t Alter(const std::vector<TCvdFieldSpec>& columns, TCvdNamedDefs* keys = nullptr,
                const TCvdCopyProgress& progress = nullptr, int level = 4) {
    return AlterTable(*session_, h_, "*", kNoEncryption, u"", level, 100000, columns, keys,
                      nullptr, nullptr, progress);
  }
  std::vector<std::string> Columns() {
    std::vector<std::string> names;
    for (int c = 1; c <= Rel(h_).ColumnCount(); ++c) names.push_back(Rel(h_).GetColumnDef(c).Name());
    return names;
  }
  std::vector<std::string> IndexTexts() {
    std::vector<std::string> texts;
    for (int16_t slot = Table().GetFirstIndexNo(); slot <= Table().GetLastIndexNo(); ++slot) {
      TCvdIndexFile* index = Table().GetIndex(slot);
      if (index == nullptr || index->IsSystemIndex()) continue;
      std::string fields;
      Table().GetIndexFieldsText(slot, true, fields, 0, false);
      texts.push_back(ExtractFileNameNoExt(index->Name()) + "=" + fields);
    }
    return texts;
  }
  // The table as it was made by MakeCustomers.
  void ExpectUnchanged() {
    ASSERT_EQ(session_->GetRelation(h_)->IsOpen(), true);
    EXPECT_EQ(Columns(), std::vector<std::string>({"Nr", "Name", "Ort", "Notiz"}));
    EXPECT_EQ(Rows(h_), before_);
    EXPECT_EQ(IndexTexts(), std::vector<std::string>({"NachName=Name"}));
    EXPECT_EQ(Table().AccessMode(), kTableModeAllRights);
    for (const std::string& f : Files()) EXPECT_EQ(f.find('~'), std::string::npos) << f;
  }

  int16_t h_ = 0;
  std::vector<std::string> before_;
};

TEST_F(AlterTableTest, KeepsDataAndIndexesThroughRenamedAddedAndDroppedColumns) {
  MakeCustomers();
  const std::vector<TCvdFieldSpec> columns = {
      From(1, Field("Nr", ctAutoInc, 1)), From(2, Field("Nachname", ctString, 30)),
      From(0, Field("Plz", ctLongInt)), From(4, Field("Notiz", ctMemo))};
  ASSERT_EQ(Alter(columns), 0) << session_->Services().ErrorText();
  EXPECT_EQ(session_->GetRelation(h_)->IsOpen(), true) << "the same handle";
  EXPECT_EQ(Columns(), std::vector<std::string>({"Nr", "Nachname", "Plz", "Notiz"}));
  EXPECT_EQ(Rows(h_), std::vector<std::string>(
                         {Id(0) + "|Meier|0|", Id(1) + "|Huber|0|", Id(2) + "|Meier|0|"}));
  EXPECT_EQ(IndexTexts(), std::vector<std::string>({"NachName=Nachname"}));
  EXPECT_EQ(Table().AccessMode(), kTableModeAllRights) << "its former mode";
  ASSERT_NE(session_->GetAccessor(h_), nullptr);
  EXPECT_EQ(session_->GetAccessor(h_)->Name(), "AlterTable_Base");
  for (const std::string& f : Files()) EXPECT_EQ(f.find('~'), std::string::npos) << f;
  // New records continue the AutoInc numbering.
  TCvdRelation& r = Rel(h_);
  std::vector<uint8_t> record(r.GetRecordSize());
  r.InitRecord(record.data());
  r.PutStringValue(record.data(), 2, false, "Neu");
  ASSERT_EQ(r.BeginWrite(), 0);
  EXPECT_EQ(r.AppendRecord(record.data()), 4);
  r.EndWrite();
  EXPECT_EQ(Rows(h_).back(), std::to_string(std::stoi(Id(2)) + 1) + "|Neu|0|");
}

TEST_F(AlterTableTest, FailuresBeforeTheSwapLeaveTheTableAsItWas) {
  MakeCustomers();
  const std::vector<TCvdFieldSpec> same = {From(1, Field("Nr", ctAutoInc, 1)),
                                           From(2, Field("Name", ctString, 20)),
                                           From(3, Field("Ort", ctString, 20)),
                                           From(4, Field("Notiz", ctMemo))};
  // A unique key over a column with duplicates: the change fails.
  TCvdNamedDefs keys;
  keys.Add(std::make_unique<TCvdCandidateKeyDef>("UK_Name", "Name", false));
  EXPECT_EQ(Alter(same, &keys), -kErrNotUnique);
  ExpectUnchanged();
  // The caller stops the copy.
  EXPECT_EQ(Alter(same, nullptr, [](int32_t done, int32_t) -> int16_t { return done >= 1; }),
            -kErrUserBreak);
  ExpectUnchanged();
  // A column definition the table refuses.
  EXPECT_LT(Alter({From(1, Field("Nr", ctAutoInc, 1)), From(2, Field("Nr", ctString, 20))}), 0);
  ExpectUnchanged();
}

// A progress callback that throws ends the copy by that exception, and
// neither table stays bracketed: another session writes both at once.
TEST_F(AlterTableTest, AThrowingProgressLeavesBothTablesFreeForOtherSessions) {
  MakeCustomers();
  ASSERT_EQ(Create("Kopie", {Field("Nr", ctLongInt), Field("Name", ctString, 20)}, 4), 0)
      << session_->Services().ErrorText();
  const int16_t copy = Open("Kopie");
  ASSERT_GT(copy, 0);
  std::vector<int16_t> map;
  session_->MatchColumns(h_, copy, map, true);
  const TCvdCopyProgress throwing = [](int32_t done, int32_t) -> int16_t {
    if (done >= 1) throw std::runtime_error("progress");
    return 0;
  };
  EXPECT_THROW(CopyRecords(*session_, h_, copy, map, u"", throwing, false), std::runtime_error);
  EXPECT_EQ(Rel(copy).SuspensionCount(), 0) << "its observers hear of changes again";

  // What is kept beyond the brackets goes as the unlock thread would let it.
  session_->ReleaseIdleLocks(0xFFFFFFFF);
  TTableSession other(dir_.EngineName(), 7791);
  std::vector<TCvdTableRelation*> theirs;
  for (const char* name : {"Kunden.dat", "Kopie.dat"}) {
    theirs.push_back(other.Open(name));
    ASSERT_NE(theirs.back(), nullptr) << other.Services().ErrorText();
    ASSERT_EQ(theirs.back()->TryBeginWrite(), 0) << name;
  }
  for (TCvdTableRelation* table : theirs) table->EndWrite();
}

// The whole change answers such a throw as its code and gives the table
// back as it was, open in its former mode and writable by others.
TEST_F(AlterTableTest, AThrowingProgressFailsTheChangeAndRestoresTheTable) {
  MakeCustomers();
  const std::vector<TCvdFieldSpec> same = {From(1, Field("Nr", ctAutoInc, 1)),
                                           From(2, Field("Name", ctString, 20)),
                                           From(3, Field("Ort", ctString, 20)),
                                           From(4, Field("Notiz", ctMemo))};
  EXPECT_EQ(Alter(same, nullptr,
                  [](int32_t done, int32_t) -> int16_t {
                    if (done >= 1) throw std::bad_alloc();
                    return 0;
                  }),
            -kErrOutOfMemory);
  ExpectUnchanged();
  session_->ReleaseIdleLocks(0xFFFFFFFF);
  TTableSession other(dir_.EngineName(), 7792);
  TCvdTableRelation* theirs = other.Open("Kunden.dat");
  ASSERT_NE(theirs, nullptr) << other.Services().ErrorText();
  EXPECT_EQ(theirs->TryBeginWrite(), 0);
  theirs->EndWrite();
}

// A change that fails takes along the relation table it made for a new
// Relation column: nothing is left that refuses the next attempt.
TEST_F(AlterTableTest, AFailedChangeLeavesNoRelationTableBehind) {
  MakeCustomers();
  const std::vector<TCvdFieldSpec> columns = {From(1, Field("Nr", ctAutoInc, 1)),
                                              From(2, Field("Name", ctString, 20)),
                                              From(3, Field("Ort", ctString, 20)),
                                              From(4, Field("Notiz", ctMemo)),
                                              From(0, Field("Freunde", ctRelation, 0, "@"))};
  TCvdNamedDefs keys;
  keys.Add(std::make_unique<TCvdCandidateKeyDef>("UK_Name", "Name", false));
  EXPECT_EQ(Alter(columns, &keys), -kErrNotUnique);
  ExpectUnchanged();
  for (const std::string& f : Files()) EXPECT_EQ(f.find("Freunde"), std::string::npos) << f;
  ASSERT_EQ(Alter(columns), 0) << session_->Services().ErrorText();
  EXPECT_TRUE(HasFile("Freunde.rel"));
  EXPECT_GT(session_->FindRelation("Freunde.rel"), 0);
}

TEST_F(AlterTableTest, NeedsTheRestructureRight) {
  MakeCustomers();
  session_->CloseRelation(h_, true, true);
  h_ = Open("Kunden", kamInsert | kamModify);
  ASSERT_GT(h_, 0);
  EXPECT_EQ(Alter({From(1, Field("Nr", ctAutoInc, 1))}), -kErrNoRestructureRight);
}

TEST_F(AlterTableTest, RenamedRelationColumnTakesItsRelationTableAlong) {
  ASSERT_EQ(Create("Artikel", {Field("Nr", ctAutoInc, 1), Field("Name", ctString, 20)}), 0);
  ASSERT_EQ(Create("Kunden", {Field("Nr", ctAutoInc, 1), Field("Name", ctString, 20),
                              Field("Gekauft", ctRelation, 0, "Artikel"),
                              Field("Weg", ctRelation, 0, "Artikel")}),
            0);
  const int16_t artikel = Open("Artikel");
  ASSERT_GT(artikel, 0);
  h_ = Open("Kunden");
  ASSERT_GT(h_, 0);
  const int16_t rel = session_->FindRelation("Gekauft.rel");
  ASSERT_GT(rel, 0);
  ASSERT_EQ(Append(rel, 1, "x", 1, 1), 1) << "one pair in the relation table";

  ASSERT_EQ(Alter({From(1, Field("Nr", ctAutoInc, 1)), From(2, Field("Name", ctString, 20)),
                   From(3, Field("Bestellt", ctRelation, 0, "Artikel"))}),
            0)
      << session_->Services().ErrorText();
  EXPECT_FALSE(HasFile("Gekauft.rel"));
  EXPECT_FALSE(HasFile("Weg.rel")) << "a dropped Relation column's table goes";
  ASSERT_TRUE(HasFile("Bestellt.rel"));
  const int16_t moved = session_->FindRelation("Bestellt.rel");
  ASSERT_GT(moved, 0) << "opened with its owner";
  EXPECT_EQ(Rows(moved).size(), 1u) << "the pairs moved with it";
}

TEST_F(AlterTableTest, LevelThreeIndexesGetTheirNamesBack) {
  MakeCustomers(3);
  const std::vector<TCvdFieldSpec> columns = {From(1, Field("Nr", ctAutoInc, 1)),
                                              From(2, Field("Name", ctString, 30)),
                                              From(3, Field("Ort", ctString, 20))};
  ASSERT_EQ(Alter(columns, nullptr, nullptr, 3), 0) << session_->Services().ErrorText();
  EXPECT_EQ(Rel(h_).GetLevel(), 3);
  EXPECT_EQ(IndexTexts(), std::vector<std::string>({"NachName=Name"}));
  for (const std::string& f : Files()) EXPECT_EQ(f.find("$$"), std::string::npos) << f << " of " << ::testing::PrintToString(Files());
  EXPECT_EQ(Rows(h_).size(), 3u);
}

// The database's file system, wrapped so that the n-th rename fails.
TEST_F(AlterTableTest, AFailedRenameAtAnyStepRestoresTheTable) {
  MakeCustomers();
  session_->CloseRelation(h_, true, true);
  auto os = std::make_unique<ThvOSFileSystem>();
  os->SetRootDirectory(dir_.EngineName());
  auto counting = std::make_unique<TCountingFileSystem>(*os);
  TCountingFileSystem* files = counting.get();
  ThvFileSystem* target = os.release();
  session_->Services().SetDatabaseFileSystem(ThvFileSystemRef(counting.release(), [target](ThvFileSystem* f) {
    delete f;
    delete target;
  }));
  h_ = Open("Kunden");
  ASSERT_GT(h_, 0);
  const std::vector<TCvdFieldSpec> columns = {From(1, Field("Nr", ctAutoInc, 1)),
                                              From(2, Field("Name", ctString, 30)),
                                              From(3, Field("Ort", ctString, 20)),
                                              From(4, Field("Notiz", ctMemo))};
  int16_t r = -1;
  int failAt = 1;
  for (; failAt < 40 && r != 0; ++failAt) {
    files->Renames = 0;
    files->FailRenameAt = failAt;
    r = Alter(columns);
    files->FailRenameAt = 0;
    if (r != 0) {
      SCOPED_TRACE("rename " + std::to_string(failAt) + " failed");
      ExpectUnchanged();
    }
  }
  EXPECT_EQ(r, 0) << "once no rename fails, the change goes through";
  EXPECT_GT(failAt, 3) << "the change renames files";
  EXPECT_EQ(Rows(h_).size(), 3u);
}


TEST_F(AlterTableTest, FullTextIndexesFollowTheirRenamedColumns) {
  ASSERT_EQ(Create("Stichworte", {Field("Wort", ctString, 40), Field("Id", ctAutoInc)}, 4), 0);
  const int16_t words = Open("Stichworte");
  ASSERT_GT(words, 0);
  ASSERT_GT(session_->TableOf(words)->CreateIndex("ByWort", "Wort", nullptr, 0,
                                                                     false),
            0);
  MakeCustomers(4);
  ASSERT_EQ(FullTextOf(Table())->CreateFullTextIndex("Volltext", "Name,Notiz", nullptr,
                                                     "Stichworte"),
            0)
      << session_->Services().ErrorText();
  ASSERT_EQ(Alter({From(1, Field("Nr", ctAutoInc, 1)), From(2, Field("Nachname", ctString, 30)),
                   From(4, Field("Notiz", ctMemo))},
                  nullptr, nullptr, 4),
            0)
      << session_->Services().ErrorText();
  EXPECT_TRUE(HasFile("Kunden!Volltext.ift"));
  TCvdFulltextResult result("", u"Huber", Table().GetRecordCount());
  ASSERT_EQ(Table().FullTextSearch(u"Volltext", u"Huber", 0, 1, result), 0)
      << session_->Services().ErrorText();
  std::vector<int32_t> hits;
  for (int32_t r = 1; r <= result.Count(); ++r)
    if (result.IsHit(r)) hits.push_back(r);
  EXPECT_EQ(hits, std::vector<int32_t>({2}));
}

// A database in one compound file: level-5 tables are made, restructured,
// renamed and dropped inside it.
TEST_F(AlterTableTest, TablesOfACompoundFileDatabase) {
  auto compound = std::make_unique<ThvCompoundFileIntf>();
  compound->FileName = dir_.EngineName() + "\\Daten.cvd";
  compound->CreateCompoundFile();
  compound->Open();
  session_->Services().SetDatabaseFileSystem(ThvFileSystemRef(compound.release(), [](ThvFileSystem* f) {
    f->Close();
    delete f;
  }));
  session_->Services().SetCompoundDatabase(true);
  ThvFileSystem& inside = *session_->Services().DatabaseFileSystem();

  MakeCustomers(5);
  EXPECT_TRUE(inside.FileExists("Kunden.dat"));
  EXPECT_FALSE(HasFile("Kunden.dat")) << "nothing of the table outside the compound file";
  ASSERT_EQ(Alter({From(1, Field("Nr", ctAutoInc, 1)), From(2, Field("Nachname", ctString, 30)),
                   From(4, Field("Notiz", ctMemo))},
                  nullptr, nullptr, 5),
            0)
      << session_->Services().ErrorText();
  EXPECT_EQ(Rows(h_), std::vector<std::string>({Id(0) + "|Meier|", Id(1) + "|Huber|", Id(2) + "|Meier|"}));
  EXPECT_EQ(IndexTexts(), std::vector<std::string>({"NachName=Nachname"}));
  EXPECT_FALSE(inside.FileExists("~unden.dat"));

  ASSERT_EQ(RenameTable(*session_, "Kunden", "Klienten", u""), 0) << session_->Services().ErrorText();
  EXPECT_FALSE(inside.FileExists("Kunden.dat"));
  EXPECT_TRUE(inside.FileExists("Klienten.dat"));
  ASSERT_EQ(DeleteTable(*session_, "Klienten", u"", TCvdRelationTableMode::All, {}, -1), 0)
      << session_->Services().ErrorText();
  EXPECT_FALSE(inside.FileExists("Klienten.dat"));
  EXPECT_FALSE(inside.FileExists("Klienten.mmo"));
}

// A journal is followed only where it names what a change writes.
TEST_F(AlterTableTest, RecoveryFollowsOnlyMovesOfTheTablesOwnForm) {
  ASSERT_EQ(Create("Andere", {Field("Nr", ctLongInt)}), 0);
  const auto write = [&](const std::string& name, const std::string& text) {
    FILE* f = std::fopen(dir_.Native(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  };
  write("Kunden.alc",
        "A\tAndere\tAndere.dat\nA\t../Andere.dat\t../Andere.dat~\n"
        "D\tAndere.dat\tAndere.dat\nD\tAndere.dat\tAndere.rel\nN\tAndere.dat\tAndere.ind\n");
  EXPECT_EQ(RecoverTableChange(*session_, "Kunden"), 0);
  EXPECT_TRUE(HasFile("Andere.dat"));
  EXPECT_FALSE(HasFile("Kunden.alc"));
  write("Kunden.alt",
        "I\tAndere.dat\tKunden.dat\nI\t~x\t/tmp/x\nC\tAndere.dat\tAndere.dat\n");
  EXPECT_EQ(RecoverTableChange(*session_, "Kunden"), 0);
  EXPECT_TRUE(HasFile("Andere.dat"));
  EXPECT_FALSE(HasFile("Kunden.alt"));
  EXPECT_EQ(ParseAlterJournal("A\tx\tx~\nI\t~y\ty\nB\ta\tb\nA\tcut"),
            std::vector<TCvdAlterMove>(
                {{TCvdAlterStep::Aside, "x", "x~"}, {TCvdAlterStep::Install, "~y", "y"}}));
}

// The process dies at every file change of a structure change in turn; the
// next session finds the table as it was or as it was meant to become.
class AlterTableCrashTest : public AlterTableTest {
 protected:
  // Make builds the table (and sets h_); Alter changes it; Check looks at
  // the reopened table and answers whether it is the old one. Every file
  // operation from the start of Alter on is a crash point. Where the old
  // table is found, what the crash left must not keep the change from going
  // through again. A first run without a crash counts the operations; by
  // default the crashes are at the first and last few, at the first of
  // every phase (each kind of change to each kind of file, before and after
  // that file's sync: the new table's files, the renames, the journals, the
  // removal of the old files) and at a stride through the rest whose offset moves from
  // run to run; at CVD_TEST_SCALE >= 10 at every one.
  void Sweep(const std::function<void()>& make, const std::function<int16_t()>& alter,
             const std::function<bool()>& check) {
    int befores = 0, afters = 0;
    bool crashed = true;
    std::vector<int64_t> points{0};  // 0: the run without a crash
    for (size_t next = 0; next < points.size() && points[next] < 4000; ++next) {
      const int64_t n = points[next];
      SCOPED_TRACE("crash at change " + std::to_string(n));
      session_->CloseDatabase();
      for (const std::string& f : Files()) std::remove(dir_.Native(f).c_str());
      session_->AttachDatabaseDirectory(dir_.EngineName());
      auto os = std::make_unique<ThvOSFileSystem>();
      os->SetRootDirectory(dir_.EngineName());
      auto wrapper = std::make_unique<TCrashFileSystem>(*os);
      TCrashFileSystem* crash = wrapper.get();
      ThvFileSystem* target = os.release();
      session_->Services().SetDatabaseFileSystem(
          ThvFileSystemRef(wrapper.release(), [target](ThvFileSystem* f) {
            delete f;
            delete target;
          }));
      ASSERT_NO_FATAL_FAILURE(make());
      const size_t firstEvent = crash->Events().size();
      crash->CrashAt(n, false, TCrashKind::Dead);
      alter();
      crashed = crash->Crashed();
      if (n == 0) {
        // One past the last operation is the run the crash never meets.
        const std::vector<std::string> phases = crash->ChangePhases(firstEvent);
        const auto sweep =
            testing_support::SweepPoints(1, int64_t(phases.size()) + 1, phases);
        EXPECT_EQ(sweep.PhasesVisited, sweep.Phases);
        points.insert(points.end(), sweep.Points.begin(), sweep.Points.end());
        session_->CloseDatabase();
        continue;
      }
      session_->CloseDatabase();

      // The open itself finishes or undoes what the crash left.
      session_->AttachDatabaseDirectory(dir_.EngineName());
      h_ = Open("Kunden");
      ASSERT_GT(h_, 0) << session_->Services().ErrorText() << " " << ::testing::PrintToString(Files());
      if (check()) {
        ++befores;
        ASSERT_EQ(alter(), 0) << "the change again: " << session_->Services().ErrorText()
                              << " " << ::testing::PrintToString(Files());
        EXPECT_FALSE(check()) << "the new table";
      } else {
        ++afters;
      }
      for (const std::string& f : Files()) {
        EXPECT_EQ(f.find(".al"), std::string::npos) << f;
        EXPECT_NE(f.back(), '~') << f;
        EXPECT_FALSE(f.ends_with(".jnl") || f.ends_with(".rjn")) << f;
      }
      if (HasFailure() || !crashed) break;
      // A run with an operation more than the counted ones goes on to the end.
      if (next + 1 == points.size()) points.push_back(n + 1);
    }
    EXPECT_FALSE(crashed) << "the sweep reached the end of the change";
    EXPECT_GT(befores, 0);
    EXPECT_GT(afters, 0);
    RecordProperty("crash_points", befores + afters);
  }
};

TEST_F(AlterTableCrashTest, ACrashAtAnyFileChangeLeavesTheOldOrTheNewTable) {
  const std::vector<TCvdFieldSpec> columns = {From(1, Field("Nr", ctAutoInc, 1)),
                                              From(2, Field("Nachname", ctString, 30)),
                                              From(4, Field("Notiz", ctMemo))};
  Sweep([&] { MakeCustomers(); }, [&] { return Alter(columns); },
        [&] {
          if (Columns().size() == 4) {
            EXPECT_EQ(Columns(), std::vector<std::string>({"Nr", "Name", "Ort", "Notiz"}));
            EXPECT_EQ(Rows(h_), before_);
            return true;
          }
          EXPECT_EQ(Columns(), std::vector<std::string>({"Nr", "Nachname", "Notiz"}));
          EXPECT_EQ(Rows(h_), std::vector<std::string>(
                                  {Id(0) + "|Meier|", Id(1) + "|Huber|", Id(2) + "|Meier|"}));
          EXPECT_EQ(IndexTexts(), std::vector<std::string>({"NachName=Nachname"}));
          return false;
        });
}

// Below level 4 an index file is named by the index alone: the new table's
// indexes get their names after the commit, and a crash there is finished
// by the next open.
TEST_F(AlterTableCrashTest, LevelThreeIndexNamesAreFinishedAfterACrash) {
  const std::vector<TCvdFieldSpec> columns = {From(1, Field("Nr", ctAutoInc, 1)),
                                              From(2, Field("Nachname", ctString, 30)),
                                              From(3, Field("Ort", ctString, 20))};
  Sweep([&] { MakeCustomers(3); }, [&] { return Alter(columns, nullptr, nullptr, 3); },
        [&] {
          EXPECT_EQ(Rel(h_).GetLevel(), 3);
          if (Columns().size() == 4) {
            EXPECT_EQ(Rows(h_), before_);
            EXPECT_EQ(IndexTexts(), std::vector<std::string>({"NachName=Name"}));
            return true;
          }
          EXPECT_EQ(Columns(), std::vector<std::string>({"Nr", "Nachname", "Ort"}));
          EXPECT_EQ(Rows(h_).size(), 3u);
          for (const std::string& f : Files()) EXPECT_EQ(f.find("$$"), std::string::npos) << f;
          EXPECT_EQ(IndexTexts(), std::vector<std::string>({"NachName=Nachname"}));
          return false;
        });
}

// A renamed Relation column's pairs and a dropped one's relation table: the
// table after a crash has the pairs under the name its column has, and
// nothing of a relation table it no longer has.
TEST_F(AlterTableCrashTest, RelationTablesFollowTheTableThroughACrash) {
  const auto make = [&] {
    ASSERT_EQ(Create("Artikel", {Field("Nr", ctAutoInc, 1), Field("Name", ctString, 20)}), 0);
    ASSERT_EQ(Create("Kunden", {Field("Nr", ctAutoInc, 1), Field("Name", ctString, 20),
                                Field("Gekauft", ctRelation, 0, "Artikel"),
                                Field("Weg", ctRelation, 0, "Artikel")}),
              0);
    ASSERT_GT(Open("Artikel"), 0);
    h_ = Open("Kunden");
    ASSERT_GT(h_, 0);
    for (const char* rel : {"Gekauft.rel", "Weg.rel"})
      ASSERT_EQ(Append(session_->FindRelation(rel), 1, "x", 1, 1), 1);
  };
  const std::vector<TCvdFieldSpec> columns = {From(1, Field("Nr", ctAutoInc, 1)),
                                              From(2, Field("Name", ctString, 20)),
                                              From(3, Field("Bestellt", ctRelation, 0, "Artikel"))};
  const auto pairs = [&](const char* rel) {
    const int16_t h = session_->FindRelation(rel);
    EXPECT_GT(h, 0) << rel << " opens with its owner";
    return h > 0 ? Rows(h).size() : 0u;
  };
  Sweep(make, [&] { return Alter(columns); },
        [&] {
          if (Columns().size() == 4) {
            EXPECT_EQ(pairs("Gekauft.rel"), 1u);
            EXPECT_EQ(pairs("Weg.rel"), 1u);
            return true;
          }
          EXPECT_EQ(Columns(), std::vector<std::string>({"Nr", "Name", "Bestellt"}));
          EXPECT_EQ(pairs("Bestellt.rel"), 1u);
          EXPECT_FALSE(HasFile("Gekauft.rel"));
          EXPECT_FALSE(HasFile("Weg.rel"));
          return false;
        });
}

}  // namespace
}  // namespace cvd::test

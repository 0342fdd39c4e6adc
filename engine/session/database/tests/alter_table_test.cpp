// Structure changes of open tables: data, indexes, relation tables and
// columns kept, and every failure leaving the table as it was.
#include "engine/session/database/alter_table.h"

#include <gtest/gtest.h>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/schema/named_defs.h"
#include "engine/session/database/tests/database_fixture.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/table/table_relation.h"

namespace cvd::test {
namespace {

TCvdFieldSpec From(int16_t source, TCvdFieldSpec spec) {
  spec.ColumnNo = static_cast<uint16_t>(source);
  return spec;
}

class AlterTableTest : public TDatabaseFixture {
 protected:
  // Kunden: Nr (AutoInc), Name, Ort, Notiz (memo); an index on Name; three
  // records; open under handle h_.
  void MakeCustomers(int level = 5) {
    ASSERT_EQ(Create("Kunden",
                     {Spec("Nr", ctAutoInc, 1), Spec("Name", ctString, 20),
                      Spec("Ort", ctString, 20), Spec("Notiz", ctMemo)},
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
  TCvdTableRelation& Table() { return static_cast<TCvdTableRelation&>(Rel(h_)); }
  int16_t Alter(const std::vector<TCvdFieldSpec>& columns, TCvdNamedDefs* keys = nullptr,
                const TCvdCopyProgress& progress = nullptr, int level = 5) {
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
      From(1, Spec("Nr", ctAutoInc, 1)), From(2, Spec("Nachname", ctString, 30)),
      From(0, Spec("Plz", ctLongInt)), From(4, Spec("Notiz", ctMemo))};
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
  const std::vector<TCvdFieldSpec> same = {From(1, Spec("Nr", ctAutoInc, 1)),
                                           From(2, Spec("Name", ctString, 20)),
                                           From(3, Spec("Ort", ctString, 20)),
                                           From(4, Spec("Notiz", ctMemo))};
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
  EXPECT_LT(Alter({From(1, Spec("Nr", ctAutoInc, 1)), From(2, Spec("Nr", ctString, 20))}), 0);
  ExpectUnchanged();
}

TEST_F(AlterTableTest, NeedsTheRestructureRight) {
  MakeCustomers();
  session_->CloseRelation(h_, true, true);
  h_ = Open("Kunden", kamInsert | kamModify);
  ASSERT_GT(h_, 0);
  EXPECT_EQ(Alter({From(1, Spec("Nr", ctAutoInc, 1))}), -kErrNoRestructureRight);
}

TEST_F(AlterTableTest, RenamedRelationColumnTakesItsRelationTableAlong) {
  ASSERT_EQ(Create("Artikel", {Spec("Nr", ctAutoInc, 1), Spec("Name", ctString, 20)}), 0);
  ASSERT_EQ(Create("Kunden", {Spec("Nr", ctAutoInc, 1), Spec("Name", ctString, 20),
                              Spec("Gekauft", ctRelation, 0, "Artikel"),
                              Spec("Weg", ctRelation, 0, "Artikel")}),
            0);
  const int16_t artikel = Open("Artikel");
  ASSERT_GT(artikel, 0);
  h_ = Open("Kunden");
  ASSERT_GT(h_, 0);
  const int16_t rel = session_->FindRelation("Gekauft.rel");
  ASSERT_GT(rel, 0);
  ASSERT_EQ(Append(rel, 1, "x", 1, 1), 1) << "one pair in the relation table";

  ASSERT_EQ(Alter({From(1, Spec("Nr", ctAutoInc, 1)), From(2, Spec("Name", ctString, 20)),
                   From(3, Spec("Bestellt", ctRelation, 0, "Artikel"))}),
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
  const std::vector<TCvdFieldSpec> columns = {From(1, Spec("Nr", ctAutoInc, 1)),
                                              From(2, Spec("Name", ctString, 30)),
                                              From(3, Spec("Ort", ctString, 20))};
  ASSERT_EQ(Alter(columns, nullptr, nullptr, 3), 0) << session_->Services().ErrorText();
  EXPECT_EQ(Rel(h_).GetLevel(), 3);
  EXPECT_EQ(IndexTexts(), std::vector<std::string>({"NachName=Name"}));
  for (const std::string& f : Files()) EXPECT_EQ(f.find("$$"), std::string::npos) << f;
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
  const std::vector<TCvdFieldSpec> columns = {From(1, Spec("Nr", ctAutoInc, 1)),
                                              From(2, Spec("Name", ctString, 30)),
                                              From(3, Spec("Ort", ctString, 20)),
                                              From(4, Spec("Notiz", ctMemo))};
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

}  // namespace
}  // namespace cvd::test

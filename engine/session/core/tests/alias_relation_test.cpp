// Alias relations over real tables: their own name, columns and positions,
// the target's records, and the target's notifications reaching the
// accessors on the alias.
#include "engine/session/core/alias_relation.h"
#include "engine/session/core/tests/session_fixture.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/cursor_table.h"
#include "engine/storage/table/table_relation.h"

namespace cvd::test {
namespace {

class AliasRelation : public TSessionFixture {
 protected:
  void SetUp() override {
    TSessionFixture::SetUp();
    CreateTable("Personal.dat", {{"Nr", ctLongInt, 0}, {"Name", ctString, 20}}, 5);
    ASSERT_EQ(Open("Personal.dat"), 1);
    for (int n = 1; n <= 3; ++n) ASSERT_EQ(Append(1, n, "P" + std::to_string(n)), n);
    ASSERT_EQ(session_->OpenVirtualRelation("Emp2", target()), 2);
  }
  TCvdRelation& target() { return *session_->GetRelation(1); }
  TCvdRelation& alias() { return *session_->GetRelation(2); }
};

TEST_F(AliasRelation, ShowsTheTargetsColumnsUnderItsOwnName) {
  EXPECT_TRUE(alias().IsOpen());
  EXPECT_EQ(alias().Name(), "Emp2");
  EXPECT_EQ(alias().ColumnCount(), target().ColumnCount());
  for (int c = 1; c <= target().ColumnCount(); ++c) {
    EXPECT_EQ(alias().GetColumnDef(c).Name(), target().GetColumnDef(c).Name());
    EXPECT_EQ(alias().ColumnType(c), target().ColumnType(c));
    EXPECT_NE(&alias().GetColumnDef(c), &target().GetColumnDef(c)) << "a copy of its own";
  }
  EXPECT_EQ(alias().GetRecordSize(), target().GetRecordSize());
  EXPECT_EQ(alias().GetLevel(), 5);
  EXPECT_EQ(alias().AccessMode(), target().AccessMode());
  std::string dir = "x";
  alias().GetDirectory(0, dir);
  EXPECT_EQ(dir, "");
  EXPECT_EQ(alias().GetEncryption(), nullptr);
  std::string observer;
  dynamic_cast<TCvdVirtualRelation&>(alias()).GetObserverName(observer);
  EXPECT_EQ(observer, "VirtualRelation_Emp2");

  // Closing empties the copy; opening again copies afresh.
  ASSERT_EQ(alias().Close(), 0);
  EXPECT_FALSE(alias().IsOpen());
  EXPECT_EQ(alias().ColumnCount(), 0);
  // What the target's columns are by then (here a renamed column, as a
  // structure change leaves it).
  target().GetColumnDef(2).SetName("Nachname");
  ASSERT_EQ(alias().Open(false), 0);
  EXPECT_EQ(alias().ColumnCount(), 2);
  EXPECT_EQ(alias().GetColumnDef(2).Name(), "Nachname");
  EXPECT_EQ(alias().FindColumnNo("Nachname"), 2);
}

// Which handles are aliases is kept with the handle table: a handle freed
// by an alias and taken again by a table answers as a table, and the
// target is held exactly while an alias over it is open.
TEST_F(AliasRelation, HoldsItsTargetUntilItClosesAndItsHandleForgetsIt) {
  EXPECT_TRUE(session_->IsAliasRelation(2));
  EXPECT_FALSE(session_->IsAliasRelation(1));
  EXPECT_EQ(session_->CloseRelation(1, false, true), -kErrTableStillUsed);
  ASSERT_EQ(session_->CloseRelation(2, false, true), 0);
  EXPECT_FALSE(session_->IsAliasRelation(2));
  CreateTable("Abteilung.dat", {{"Nr", ctLongInt, 0}}, 5);
  ASSERT_EQ(Open("Abteilung.dat"), 2);
  EXPECT_FALSE(session_->IsAliasRelation(2));
  // An alias over the new table in the next free handle holds that table
  // only.
  ASSERT_EQ(session_->OpenVirtualRelation("Abt2", *session_->GetRelation(2)), 3);
  EXPECT_TRUE(session_->IsAliasRelation(3));
  EXPECT_EQ(session_->CloseRelation(2, false, true), -kErrTableStillUsed);
  EXPECT_EQ(session_->CloseRelation(1, false, true), 0);
  ASSERT_EQ(session_->CloseRelation(3, false, true), 0);
  EXPECT_EQ(session_->CloseRelation(2, false, true), 0);
  EXPECT_FALSE(session_->IsAliasRelation(255));
  EXPECT_FALSE(session_->IsAliasRelation(0));
}

TEST_F(AliasRelation, PositionsAreIndependentAndRecordsShared) {
  TCvdAccessor onAlias(session_->Services(), "A", 2);
  TCvdAccessor onTarget(session_->Services(), "T", 1);
  ASSERT_EQ(onAlias.Last(), 0);
  ASSERT_EQ(onTarget.First(), 0);
  EXPECT_EQ(onAlias.RecordNo(), 3);
  EXPECT_EQ(onTarget.RecordNo(), 1);
  // Appended through the alias, seen through the target.
  ASSERT_EQ(Append(2, 4, "P4"), 4);
  EXPECT_EQ(target().GetRecordCount(), 4);
  ASSERT_EQ(onTarget.Last(), 0);
  std::string name;
  target().GetStringValue(onTarget.GetRecordBuffer(), 2, name);
  EXPECT_EQ(name, "P4");
}

TEST_F(AliasRelation, DeletesThroughTheTargetMoveAccessorsOnTheAlias) {
  TRecordingObserver onTargetObserver, onAliasObserver;
  target().AddObserver(&onTargetObserver);
  alias().AddObserver(&onAliasObserver);
  TCvdAccessor onAlias(session_->Services(), "A", 2);
  ASSERT_EQ(onAlias.GotoRecord(3), 0);

  TCvdAccessor deleter(session_->Services(), "D", 1);
  ASSERT_EQ(deleter.GotoRecord(1), 0);
  ASSERT_EQ(deleter.Delete(), 0);
  // The last record filled the gap: both sides hear the same numbers, and
  // the accessor on the alias follows its record to its new number.
  EXPECT_EQ(onTargetObserver.moves, (std::vector<std::pair<int32_t, int32_t>>{{1, 3}}));
  EXPECT_EQ(onAliasObserver.moves, onTargetObserver.moves);
  EXPECT_EQ(onAlias.RecordNo(), 1);
  int32_t nr = 0;
  alias().GetIntegerValue(onAlias.GetRecordBuffer(), 1, nr);
  EXPECT_EQ(nr, 3);
  target().RemoveObserver(&onTargetObserver);
  alias().RemoveObserver(&onAliasObserver);
}

TEST_F(AliasRelation, HoldsTheTargetsRolesAndAnswersIndexRemovedItself) {
  const TCvdRelationRoles& mine = alias().Roles();
  const TCvdRelationRoles& theirs = target().Roles();
  EXPECT_EQ(mine.Source, theirs.Source);
  EXPECT_EQ(mine.Schema, theirs.Schema);
  EXPECT_EQ(mine.Store, theirs.Store);
  EXPECT_EQ(mine.AutoInc, theirs.AutoInc);
  EXPECT_EQ(mine.Blobs, theirs.Blobs);
  EXPECT_EQ(mine.Locking, theirs.Locking);
  EXPECT_EQ(mine.SharedFiles, theirs.SharedFiles);
  ASSERT_NE(mine.Indexes, nullptr);
  EXPECT_NE(mine.Indexes, theirs.Indexes);
  // Every other index operation is the target's.
  EXPECT_EQ(alias().GetFirstIndexNo(), target().GetFirstIndexNo());
  ASSERT_EQ(alias().GetLastIndexNo(), target().GetLastIndexNo());
  for (int16_t slot = 0; slot <= target().GetLastIndexNo(); ++slot)
    EXPECT_EQ(alias().GetIndex(slot), target().GetIndex(slot));

  // A removal the alias is told of stays with the alias; one the target is
  // told of reaches the target's observers and, through the link, the
  // alias's.
  TRecordingObserver onTarget, onAlias;
  target().AddObserver(&onTarget);
  alias().AddObserver(&onAlias);
  alias().IndexRemoved(1);
  EXPECT_TRUE(onTarget.removed.empty());
  EXPECT_TRUE(onAlias.removed.empty());
  target().IndexRemoved(1);
  EXPECT_EQ(onTarget.removed, std::vector<int>{1});
  EXPECT_EQ(onAlias.removed, std::vector<int>{1});
  target().RemoveObserver(&onTarget);
  alias().RemoveObserver(&onAlias);
}

TEST_F(AliasRelation, AnAccessorOnTheAliasVetoesAndHoldsRecordsOfTheTarget) {
  TCvdTableRelation& table = *session_->TableOf(1);
  const int16_t index = table.CreateIndexByText("ByName", "Name", nullptr, 0, false);
  ASSERT_GE(index, 0);
  TRecordingObserver vetoing;
  vetoing.orderedBy = static_cast<int8_t>(index);
  alias().AddObserver(&vetoing);
  EXPECT_EQ(table.CanRemoveIndex(index), -kErrIndexInUse);
  alias().RemoveObserver(&vetoing);
  EXPECT_EQ(table.CanRemoveIndex(index), 0);

  TCvdAccessor editor(session_->Services(), "A", 2);
  TCvdAccessor other(session_->Services(), "T", 1);
  ASSERT_EQ(editor.GotoRecord(2), 0);
  ASSERT_EQ(editor.Edit(), 0);
  ASSERT_EQ(other.GotoRecord(2), 0);
  EXPECT_EQ(other.Edit(), -kErrRecordLocked);
  editor.Cancel();
  EXPECT_EQ(other.Edit(), 0);
  other.Cancel();
}

}  // namespace
}  // namespace cvd::test

namespace cvd::test {
namespace {

TEST_F(AliasRelation, CursorsOpenOnTablesAndAliasesOfTheSession) {
  const int16_t onTable = OpenCursor(session_->Services(), "Tabelle", 1);
  const int16_t onAlias = OpenCursor(session_->Services(), "Sicht", 2);
  ASSERT_GT(onTable, 0);
  ASSERT_GT(onAlias, 0);
  EXPECT_EQ(OpenCursor(session_->Services(), "Nichts", 3), kApiInvalidRelation);
  // The cursor's accessor holds its relation.
  EXPECT_EQ(session_->CloseRelation(2, false, true), -kErrTableStillUsed);
  session_->CloseDatabase();
  EXPECT_FALSE(IsValidCursor(static_cast<uint16_t>(onTable)));
  EXPECT_FALSE(IsValidCursor(static_cast<uint16_t>(onAlias)));
  EXPECT_EQ(session_->HighestHandle(), 0);
}

}  // namespace
}  // namespace cvd::test

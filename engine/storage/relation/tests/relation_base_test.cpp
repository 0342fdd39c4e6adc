// The relation base over the in-memory relation: index slots by level,
// column lookup, checked column numbers, observers and suspension, open and
// close.
#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>

#include "engine/foundation/base/engine_error.h"
#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd::test {
namespace {

// Counts what it is told; may remove itself (or another) on the first
// notification.
class RecordingObserver final : public ICvdRelationObserver {
 public:
  void GetObserverName(std::string& name) override { name = "rec"; }
  void RecordMoved(int32_t recordNo, int32_t movedFromNo) override {
    events.push_back("moved " + std::to_string(recordNo) + "<-" + std::to_string(movedFromNo));
    Leave();
  }
  void RecordChanged(int32_t recordNo) override {
    events.push_back("changed " + std::to_string(recordNo));
    Leave();
  }
  void RecordsRefreshed() override {
    events.push_back("refreshed");
    Leave();
  }
  void AllRecordsDeleted() override {
    events.push_back("all deleted");
    Leave();
  }
  void CanRemoveIndex(int8_t, bool&) override {}
  void IndexRemoved(int8_t) override {}
  bool IsEditingRecord(int32_t) override { return false; }

  // Set by a test to make this observer leave the relation at its next recorded notice; null, the
  // default, means it stays and only records.
  TCvdRelation* leaveFrom = nullptr;
  // Read only while leaveFrom is set, so on its own it has no effect.
  ICvdRelationObserver* alsoRemove = nullptr;
  // Notices in the order received, as text the tests compare whole: record 2 moving to place 1
  // gives "moved 1<-2".
  std::vector<std::string> events;

 private:
  // Runs after the notice was pushed, so the one that triggers the removal is still in events.
  // Clearing leaveFrom at the end makes this a single act; an observer that is added again later
  // would simply record.
  void Leave() {
    if (leaveFrom == nullptr) return;
    leaveFrom->RemoveObserver(this);
    if (alsoRemove) leaveFrom->RemoveObserver(alsoRemove);
    leaveFrom = nullptr;
  }
};

// The parameter is the table level handed to the relation. The fixture leaves the relation closed,
// and each test that needs columns opens it itself, because the failing open has to start from the
// closed state.
class RelationBaseTest : public ::testing::TestWithParam<uint16_t> {
 protected:
  // Columns are numbered from 1 in the order added here: Nr 1, Name 2, Namenszusatz 3, 2a 4, Firma
  // 5, Land 6. The tests use these numbers directly, so a column put in between shifts their
  // expectations.
  RelationBaseTest() : services(1), relation(services, GetParam(), "Kunden.DAT") {
    relation.AddColumnPrototype(std::make_unique<TCvdColumnDef>("Nr", 0u, ctLongInt));
    relation.AddColumnPrototype(std::make_unique<TCvdStringColumnDef>("Name", 20, 0u, ctString));
    relation.AddColumnPrototype(
        std::make_unique<TCvdStringColumnDef>("Namenszusatz", 10, 0u, ctString));
    // Starts with a digit without being a number, so the lookup has to treat it as a name and not
    // stop at column 2.
    relation.AddColumnPrototype(std::make_unique<TCvdColumnDef>("2a", 0u, ctSmallInt));
    // One link target ends in .Dat and the next in .txt, which gives Open one suffix to strip and
    // one to leave alone.
    relation.AddColumnPrototype(
        std::make_unique<TCvdAdlColumnDef>("Firma", "firmen.Dat", 0u, ctLink));
    relation.AddColumnPrototype(
        std::make_unique<TCvdAdlColumnDef>("Land", "laender.txt", 0u, ctLink));
    relation.SetAccessMode(kamInsert | kamModify | kamDelete);
  }

  // Declared before relation, which is constructed with it: members are built in this order and
  // destroyed in reverse, so the services outlast the relation.
  TCvdServices services;
  TMemoryRelation relation;
};

TEST_P(RelationBaseTest, AddIndexFillsTheSlotsOfTheLevelThenRefuses67) {
  ASSERT_EQ(relation.Open(false), 0);
  // Only the comparison with 15 below matters; the upper limit of 50 is not filled by this test.
  const int slots = GetParam() < 4 ? 15 : 50;
  for (int s = 0; s < 15; ++s) ASSERT_EQ(relation.AddIndex("i" + std::to_string(s)), s);
  EXPECT_EQ(relation.GetLastIndexNo(), 14);
  if (slots == 15) {
    // The refusal is returned and also recorded in the services, and it leaves the index list as
    // it was, with 14 still the last number.
    EXPECT_EQ(relation.AddIndex("i15"), -67);
    EXPECT_EQ(services.ErrorCode(), -67);
    EXPECT_EQ(relation.GetLastIndexNo(), 14);
  } else {
    EXPECT_EQ(relation.AddIndex("i15"), 15);
    EXPECT_EQ(relation.GetLastIndexNo(), 15);
  }
  // A freed slot is taken again before the ones above it.
  relation.RemoveIndex(3);
  // The new number equals the count of indexes left after the removal: below level 4, 15 less one
  // gives 14; from level 4 on, 16 less one gives 15.
  EXPECT_EQ(relation.AddIndex("again"), GetParam() < 4 ? 14 : 15);
}

TEST_P(RelationBaseTest, OpenStripsDatFromNameAndLinkTargetsOnly) {
  ASSERT_EQ(relation.Open(false), 0);
  // The suffix is matched without regard to case: the fixture's name ends in .DAT and the link
  // target below in .Dat.
  EXPECT_EQ(relation.Name(), "Kunden");
  // The cast to a reference throws if column 5 is not a link column, so a changed column order
  // fails the test at once.
  EXPECT_EQ(dynamic_cast<TCvdAdlColumnDef&>(relation.GetColumnDef(5)).Target(), "firmen");
  EXPECT_EQ(dynamic_cast<TCvdAdlColumnDef&>(relation.GetColumnDef(6)).Target(), "laender.txt");
}

TEST_P(RelationBaseTest, FailedOpenClosesAndClearsColumns) {
  // Arms one failure only: the second Open below succeeds without any reset.
  relation.FailNextOpen();
  EXPECT_EQ(relation.Open(false), -1);
  EXPECT_EQ(relation.ColumnCount(), 0);
  EXPECT_FALSE(relation.IsOpen());
  ASSERT_EQ(relation.Open(false), 0);
  // The prototypes outlive both a failed open and a close; only the list of live columns is
  // emptied, so opening again brings back all six.
  EXPECT_EQ(relation.ColumnCount(), 6);
  EXPECT_EQ(relation.Close(), 0);
  EXPECT_EQ(relation.ColumnCount(), 0);
}

TEST_P(RelationBaseTest, FindColumnNo) {
  ASSERT_EQ(relation.Open(false), 0);
  // Numbers start at 1, which leaves 0 free to mean that nothing was found.
  EXPECT_EQ(relation.FindColumnNo(""), 0);
  // Text made up of digits is taken as the column number itself and not looked up as a name.
  EXPECT_EQ(relation.FindColumnNo("2"), 2);
  EXPECT_EQ(relation.FindColumnNo("99"), 99);  // unchecked here; the accessors check
  EXPECT_EQ(relation.FindColumnNo("2a"), 4);
  // Whole names match without regard to case as long as CaseSensitiveNames is off.
  EXPECT_EQ(relation.FindColumnNo("NAME"), 2);
  EXPECT_EQ(relation.FindColumnNo("Na"), 0);
  services.NamePrefixOption = true;
  EXPECT_EQ(relation.FindColumnNo("Na"), 2);  // the first of Name, Namenszusatz
  EXPECT_EQ(relation.FindColumnNo("na"), 0);  // the prefix test keeps case
  services.CaseSensitiveNames = true;
  // Both ways to a match are now closed: NAME differs from Name in case, and it is no prefix of it
  // either.
  EXPECT_EQ(relation.FindColumnNo("NAME"), 0);
  // A leading $ does not count as part of the name, so this finds the same column 2 as plain Name,
  // even with case-sensitive names on.
  EXPECT_EQ(relation.FindColumn("$Name"), 2);
}

TEST_P(RelationBaseTest, ColumnNumbersOutsideTheListAreError83) {
  ASSERT_EQ(relation.Open(false), 0);
  // With six columns, 0 and -1 lie below the range, 7 is the first number past it and 99 is far
  // outside.
  for (int column : {0, -1, 7, 99}) {
    try {
      relation.ColumnType(column);
      // FAIL leaves the whole test, so the first number that does not throw hides the ones after
      // it.
      FAIL() << column;
    } catch (const ECvdEngine& e) {
      EXPECT_EQ(e.ErrorCode(), 83);
      // The error text is just the offending number, for example "7".
      EXPECT_EQ(services.ErrorText(), std::to_string(column));
    }
    std::string name;
    EXPECT_THROW(relation.GetColumnName(static_cast<int16_t>(column), name), ECvdEngine);
    EXPECT_THROW(relation.ColumnOffset(column), ECvdEngine);
    EXPECT_THROW(relation.ColumnSize(column), ECvdEngine);
    EXPECT_THROW(relation.HasColumnFlag(column, 8), ECvdEngine);
    EXPECT_THROW(relation.EnumValueName(column, 1, name), ECvdEngine);
  }
  // The fill pattern and the copy make any byte written by a refused call visible; the 64 extra
  // bytes also catch a write past the end of the record.
  std::vector<uint8_t> record(relation.GetRecordSize() + 64, 0x5A);
  const std::vector<uint8_t> before = record;
  uint32_t hasValue = 9;
  // These two report the error as a return value of -83 where the accessors above throw. Neither
  // the record nor hasValue, preset to 9, may change.
  EXPECT_EQ(relation.GetColumnData(record.data(), 7, kcdInt32, record.data(), 4, hasValue), -83);
  TCvdVariant value;
  SetVariantInteger(value, false, 1);
  EXPECT_EQ(relation.SetColumnValue(record.data(), 0, value), -83);
  EXPECT_EQ(services.ErrorText(), "0");
  EXPECT_EQ(record, before);
  EXPECT_EQ(hasValue, 9u);
  // The highest valid number still answers after all the refusals.
  EXPECT_EQ(relation.ColumnType(6), ctLink);
}

TEST_P(RelationBaseTest, SuspendedNotificationsRefreshOnceAtTheLastResume) {
  ASSERT_EQ(relation.Open(false), 0);
  RecordingObserver a, b;
  relation.AddObserver(&a);
  relation.AddObserver(&b);
  // False suspends and true resumes, and the calls nest: two suspends need two resumes before
  // anything is sent.
  relation.SuspendNotifications(false);
  relation.SuspendNotifications(false);
  std::vector<uint8_t> record(relation.GetRecordSize());
  relation.AppendRecord(record.data());
  // One suspend is still outstanding after this resume, so the append above stays untold.
  relation.SuspendNotifications(true);
  EXPECT_TRUE(a.events.empty());
  relation.SuspendNotifications(true);
  relation.SuspendNotifications(true);  // unbalanced resume: nothing more
  EXPECT_EQ(a.events, std::vector<std::string>{"refreshed"});
  EXPECT_EQ(b.events, std::vector<std::string>{"refreshed"});
}

TEST_P(RelationBaseTest, ObserversMayRemoveThemselvesDuringANotification) {
  ASSERT_EQ(relation.Open(false), 0);
  RecordingObserver a, b, c;
  relation.AddObserver(&a);
  relation.AddObserver(&b);
  relation.AddObserver(&c);
  a.leaveFrom = &relation;
  a.alsoRemove = &b;  // b has not been told yet: it is skipped
  std::vector<uint8_t> record(relation.GetRecordSize());
  // The first append reaches a, which takes itself and b out while the round is still running; c,
  // behind them, must not lose its turn.
  relation.AppendRecord(record.data());
  relation.AppendRecord(record.data());
  // Deleting record 1 of 2 puts the last record in its place, which c hears as a move from 2 to 1.
  relation.DeleteRecord(record.data(), 1);
  EXPECT_EQ(a.events, std::vector<std::string>{"refreshed"});
  EXPECT_TRUE(b.events.empty());
  EXPECT_EQ(c.events, (std::vector<std::string>{"refreshed", "refreshed", "moved 1<-2"}));
  EXPECT_EQ(relation.AccessorCount(), 1);
  // Accessors count from 0 and close up after removals, so c, once third, is now at 0; a number
  // past the end gives null.
  EXPECT_EQ(relation.GetAccessor(0), &c);
  EXPECT_EQ(relation.GetAccessor(1), nullptr);
}

// A quiet observer keeps its place among the accessors but hears no record
// notices until it listens again; the notice count tells what it missed.
TEST_P(RelationBaseTest, AQuietObserverCountsButHearsNoRecordNotices) {
  ASSERT_EQ(relation.Open(false), 0);
  RecordingObserver a, b;
  relation.AddObserver(&a);
  relation.AddObserver(&b);
  relation.SetObserverQuiet(&a, true);
  // Only the difference is compared, so notices counted earlier do not matter. Two appends and one
  // delete make 3, counted although a is quiet.
  const uint64_t before = relation.NoticeCount();
  std::vector<uint8_t> record(relation.GetRecordSize());
  relation.AppendRecord(record.data());
  relation.AppendRecord(record.data());
  relation.DeleteRecord(record.data(), 1);
  EXPECT_TRUE(a.events.empty());
  EXPECT_EQ(b.events, (std::vector<std::string>{"refreshed", "refreshed", "moved 1<-2"}));
  EXPECT_EQ(relation.NoticeCount(), before + 3);
  EXPECT_EQ(relation.AccessorCount(), 2);
  EXPECT_EQ(relation.GetAccessor(0), &a);

  relation.SetObserverQuiet(&a, false);
  relation.SetObserverQuiet(&a, false);  // woken twice, told once
  relation.NotifyRecordChanged(1);
  // What was missed while quiet is not sent afterwards: the three earlier notices do not appear
  // here.
  EXPECT_EQ(a.events, std::vector<std::string>{"changed 1"});
  // One quieted by an earlier observer of the round is not told in it.
  a.events.clear();
  b.events.clear();
  struct TQuieting final : public ICvdRelationObserver {
    void GetObserverName(std::string& name) override { name = "quieting"; }
    void RecordMoved(int32_t, int32_t) override {}
    void RecordChanged(int32_t) override { relation->SetObserverQuiet(other, true); }
    void RecordsRefreshed() override {}
    void AllRecordsDeleted() override {}
    void CanRemoveIndex(int8_t, bool&) override {}
    void IndexRemoved(int8_t) override {}
    bool IsEditingRecord(int32_t) override { return false; }
    TCvdRelation* relation = nullptr;
    ICvdRelationObserver* other = nullptr;
  } quieting;
  quieting.relation = &relation;
  quieting.other = &a;
  // Taken out and added again so that the order becomes b, quieting, a. Quieting then has its turn
  // before a and can silence it within the same round.
  relation.RemoveObserver(&a);
  relation.AddObserver(&quieting);
  relation.AddObserver(&a);
  relation.NotifyRecordChanged(1);
  EXPECT_TRUE(a.events.empty());
  EXPECT_EQ(b.events, std::vector<std::string>{"changed 1"});
  // A quiet observer that leaves is gone for good.
  relation.RemoveObserver(&a);
  EXPECT_EQ(relation.AccessorCount(), 2);
  // Waking an observer that has already left must not put it back on the list.
  relation.SetObserverQuiet(&a, false);
  relation.NotifyRefreshed();
  EXPECT_TRUE(a.events.empty());
  // The observers are locals while the relation belongs to the fixture, so they are taken out
  // before they go out of scope.
  relation.RemoveObserver(&quieting);
  relation.RemoveObserver(&b);
}

// An observer taken out and put back during a round is told in that round
// (and in a round nested in it), as one that stayed; one taken out for good
// is told in neither.
TEST_P(RelationBaseTest, AnObserverPutBackDuringARoundIsStillTold) {
  ASSERT_EQ(relation.Open(false), 0);
  struct TToggling final : public ICvdRelationObserver {
    void GetObserverName(std::string& name) override { name = "toggle"; }
    void RecordMoved(int32_t, int32_t) override {}
    void RecordChanged(int32_t) override {}
    void RecordsRefreshed() override {
      if (other == nullptr) return;
      ICvdRelationObserver* o = other;
      // Cleared before the nested round, which calls this method again: with other still set, each
      // round would start another one without end.
      other = nullptr;
      relation->RemoveObserver(o);
      if (back) relation->AddObserver(o);
      if (inner) {
        // A suspend and resume pair sends a refresh even though no record changed; the test starts
        // its outer round in the same way.
        relation->SuspendNotifications(false);
        relation->SuspendNotifications(true);
      }
    }
    void AllRecordsDeleted() override {}
    void CanRemoveIndex(int8_t, bool&) override {}
    void IndexRemoved(int8_t) override {}
    bool IsEditingRecord(int32_t) override { return false; }
    TCvdRelation* relation = nullptr;
    ICvdRelationObserver* other = nullptr;
    bool back = false;
    bool inner = false;
  };
  for (const bool back : {true, false}) {
    SCOPED_TRACE(back ? "put back" : "taken out");
    TToggling toggling;
    RecordingObserver told;
    toggling.relation = &relation;
    toggling.other = &told;
    toggling.back = back;
    toggling.inner = true;
    // Added ahead of told, so the removal happens before told has had its turn in the outer round.
    relation.AddObserver(&toggling);
    relation.AddObserver(&told);
    relation.SuspendNotifications(false);
    relation.SuspendNotifications(true);
    // Put back: told by the nested round and by the outer one.
    EXPECT_EQ(told.events.size(), back ? 2u : 0u);
    relation.RemoveObserver(&toggling);
    // In the second pass told is already out and this removal finds nothing; the count must be 0
    // either way, so that no observer is carried into the next pass.
    relation.RemoveObserver(&told);
    EXPECT_EQ(relation.AccessorCount(), 0);
  }
}

// What every relation provides is pure in its role: a relation that lacks
// an operation is refused by the compiler, not at run time.
static_assert(std::is_abstract_v<TCvdRelation>);
static_assert(std::is_abstract_v<ICvdRecordSource>);
static_assert(std::is_abstract_v<ICvdRecordStore>);
static_assert(std::is_abstract_v<ICvdAutoIncValues>);
static_assert(std::is_abstract_v<ICvdRelationIndexes>);
static_assert(std::is_abstract_v<ICvdSharedFiles>);
static_assert(std::is_abstract_v<ICvdRelationSchema>);
static_assert(std::is_abstract_v<ICvdRelationBlobs>);
static_assert(std::is_abstract_v<ICvdRelationLocking>);
// The counterpart to the checks above: the double has to implement every pure operation, or the
// fixtures could not create one.
static_assert(!std::is_abstract_v<TMemoryRelation>);

TEST_P(RelationBaseTest, EveryRoleReachesTheSameRelation) {
  ICvdRecordStore& records = relation;
  ICvdRelationIndexes& indexes = relation;
  ICvdRelationLocking& locking = relation;
  TCvdRelation& base = relation;
  // The references were converted to the role types first, so equal addresses show that the
  // accessors hand out this very relation and not a helper object.
  EXPECT_EQ(base.Store(), &records);
  EXPECT_EQ(base.Indexes(), &indexes);
  EXPECT_EQ(base.Locking(), &locking);
  std::vector<uint8_t> record(relation.GetRecordSize());
  ASSERT_EQ(locking.BeginWrite(), 0);
  // The append returns the new record's number, 1 for the first, and the count read through the
  // relation below has to agree with it.
  EXPECT_EQ(records.AppendRecord(record.data()), 1);
  EXPECT_EQ(locking.EndWrite(), 0);
  EXPECT_EQ(relation.GetRecordCount(), 1);
  EXPECT_EQ(indexes.GetFirstIndexNo(), 0);
  EXPECT_EQ(indexes.GetLastIndexNo(), relation.GetLastIndexNo());
}

TEST_P(RelationBaseTest, TableNameOfFileAndRelationTableFileName) {
  std::string name;
  TCvdRelation::TableNameOfFile("C:\\daten\\Kunden.dAt", name);
  EXPECT_EQ(name, "Kunden");
  TCvdRelation::TableNameOfFile("Kunden.rel", name);
  EXPECT_EQ(name, "Kunden.rel");
  ASSERT_EQ(relation.Open(false), 0);
  relation.RelationTableFileName("Ansprechpartner", name);
  // Below level 2 the name is cut to eight characters before the suffix is added, so
  // Ansprechpartner becomes Ansprech.
  EXPECT_EQ(name, GetParam() < 2 ? "Ansprech.rel" : "Ansprechpartner.rel");
}

// The levels lie on both sides of the two limits tested: file names are short below 2 and index
// slots fewer below 4. Level 3 combines long names with 15 slots.
INSTANTIATE_TEST_SUITE_P(Levels, RelationBaseTest, ::testing::Values(1, 3, 4),
                         [](const auto& info) { return "Level" + std::to_string(info.param); });

}  // namespace
}  // namespace cvd::test

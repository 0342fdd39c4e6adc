// The accessor on the in-memory relation with real index files: walks,
// searches and sequence numbers checked against a sorted model after random
// inserts and deletes; the edge cases of moves, ranges and orders; the
// insert/edit state machine with the lock wait on an injected clock; the
// repositioning of other accessors after a delete.
#include "engine/storage/access/accessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/precondition.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/testing/manual_clock.h"
#include "engine/foundation/testing/test_scale.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/testing/table/relation_doubles.h"
#include "platform/os/clock.h"

namespace cvd::test {
namespace {

// Short names for the three orders a test passes to SetOrder. With kIndex the second argument is
// the index slot; the physical tests here mostly pass 255.
constexpr uint8_t kPhysical = TCvdAccessor::kOrderPhysical;
constexpr uint8_t kMarked = TCvdAccessor::kOrderMarked;
constexpr uint8_t kIndex = TCvdAccessor::kOrderIndex;

// Ticks only when someone sleeps.
class AccessorTest : public ::testing::Test, protected TDoublesEnvironment {
 protected:
  // Builds a relation with two columns, numbered from 1 as they are added: Nr is 1 and Name is 2.
  // Both indexes are created while the relation is still empty, so the keys in them come from the
  // inserts and deletes a test makes.
  AccessorTest() {
    relation = std::make_unique<TMemoryRelation>(*services, 4, "Kunden.dat");
    relation->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Nr", 0u, ctLongInt));
    relation->AddColumnPrototype(std::make_unique<TCvdStringColumnDef>("Name", 20, 0u, ctString));
    EXPECT_EQ(relation->Open(false), 0);
    relation->SetAccessMode(kamRights);
    relation->maintainIndexes = true;
    // The number 3 ties the fixture together: MakeAccessor passes the same 3, which is how an
    // accessor reaches this relation. Change both or neither.
    session->Register(3, *relation);
    slot = relation->CreateIndexByText("ByNr", "Nr", nullptr, 0, false);
    EXPECT_GE(slot, 0);
    nameSlot = relation->CreateIndexByText("ByName", "Name", nullptr, 0, false);
    EXPECT_GE(nameSlot, 0);
  }
  // Runs after the test body, so the accessors and the manual clock, which are locals there, are
  // already gone. The clock pointer must be cleared here because it would otherwise outlive its
  // object and be used by the next test.
  ~AccessorTest() override {
    os::SetClock(nullptr);
    relation.reset();
  }

  std::unique_ptr<TCvdAccessor> MakeAccessor(const char* name = "Test") {
    return std::make_unique<TCvdAccessor>(*services, name, 3);
  }

  // Fills both columns. Name is derived from Nr modulo 26, so Nr 1 and Nr 27 both give "Nb" and
  // the name index gets duplicate keys. A failing ASSERT leaves only this helper; the calling test
  // goes on.
  void SetNr(uint8_t* record, int32_t nr) {
    TCvdVariant v;
    SetVariantInteger(v, false, nr);
    ASSERT_EQ(relation->SetColumnValue(record, 1, v), 0);
    SetVariantString(v, u"N" + std::u16string(1, char16_t(u'a' + nr % 26)), false);
    ASSERT_EQ(relation->SetColumnValue(record, 2, v), 0);
  }

  // Inserts a record through the accessor's state machine.
  void Insert(TCvdAccessor& a, int32_t nr) {
    ASSERT_EQ(a.NewRecord(), 0);
    SetNr(a.GetRecordBuffer(), nr);
    ASSERT_EQ(a.Post(), 0);
  }

  // Reads straight from the relation into a buffer of its own, so no accessor is moved and no
  // record buffer is touched. The result stays -1 if the column yields no value.
  int32_t NrOf(int32_t recordNo) {
    std::vector<uint8_t> record(relation->GetRecordSize());
    EXPECT_EQ(relation->ReadRecord(recordNo, record.data()), 0);
    int32_t nr = -1;
    relation->GetIntegerValue(record.data(), 1, nr);
    return nr;
  }

  // The model: (Nr, record number) of every record, in index order.
  std::vector<std::pair<int32_t, int32_t>> Model() {
    std::vector<std::pair<int32_t, int32_t>> model;
    for (int32_t r = 1; r <= relation->GetRecordCount(); ++r) model.emplace_back(NrOf(r), r);
    std::sort(model.begin(), model.end());
    return model;
  }

  // Builds a search key through the relation's own key builder, so that it has the exact form of a
  // stored key. The record number is part of the key: with 0 it sorts before each real record of
  // the same Nr, because real numbers start at 1.
  std::vector<uint8_t> KeyOf(int32_t nr, int32_t recordNo) {
    TCvdIndexFile* index = relation->GetIndex(slot);
    std::vector<uint8_t> record(relation->GetRecordSize()), key(index->KeySize());
    SetNr(record.data(), nr);
    relation->KeyBuilderOf(*index).Build(record.data(), key.data(), recordNo);
    return key;
  }

  // Any non-zero result ends the walk, not only the end of the data. An unexpected error therefore
  // shows up as a list that is too short when the caller compares it.
  std::vector<int32_t> WalkForward(TCvdAccessor& a) {
    std::vector<int32_t> seen;
    for (int16_t r = a.First(); r == 0; r = a.Next()) seen.push_back(a.RecordNo());
    return seen;
  }
  // The list is reversed at the end so that both directions can be compared with the same expected
  // sequence.
  std::vector<int32_t> WalkBackward(TCvdAccessor& a) {
    std::vector<int32_t> seen;
    for (int16_t r = a.Last(); r == 0; r = a.Prior()) seen.push_back(a.RecordNo());
    std::reverse(seen.begin(), seen.end());
    return seen;
  }

  std::unique_ptr<TMemoryRelation> relation;
  int16_t slot = -1;
  int16_t nameSlot = -1;
};

// ---- model checks -----------------------------------------------------------

TEST_F(AccessorTest, IndexOrderMatchesASortedModelAfterRandomInsertsAndDeletes) {
  auto a = MakeAccessor();
  auto other = MakeAccessor("Other");
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(2180);
  const int rounds = 4 * testing_support::TestScale();
  for (int round = 0; round < rounds; ++round) {
    // Another accessor makes the changes, so the one under test has to cope with an index that
    // changed behind it. Each round adds 150 records and deletes 40, which leaves a net gain of
    // 110: the count is never zero where it is used as a divisor below.
    for (int i = 0; i < 150; ++i) Insert(*other, static_cast<int32_t>(random() % 400));
    for (int i = 0; i < 40 && relation->GetRecordCount() > 0; ++i) {
      // Victims are drawn from 1 to the current count. The count shrinks with each delete, so it
      // is read afresh every time.
      const auto victim = static_cast<int32_t>(random() % relation->GetRecordCount()) + 1;
      ASSERT_EQ(other->GotoRecord(victim), 0);
      ASSERT_EQ(other->Delete(), 0);
    }
    const auto model = Model();
    const auto count = static_cast<int32_t>(model.size());
    std::vector<int32_t> expected;
    for (const auto& [nr, r] : model) expected.push_back(r);

    a->SetOrder(kIndex, static_cast<uint8_t>(slot));
    ASSERT_TRUE(a->IsConsistent());
    EXPECT_EQ(WalkForward(*a), expected) << "round " << round;
    EXPECT_EQ(WalkBackward(*a), expected) << "round " << round;
    EXPECT_EQ(a->RecordCount(), count);

    // GotoSequenceNo from every kind of start, and the ordinal back.
    for (int probe = 0; probe < 60; ++probe) {
      // Sequence numbers start at 1 while the vector starts at 0, hence n - 1. The second half of
      // the probe goes the other way: jump to a random record by number, ask for its place, and
      // look that place up in the model.
      const auto n = static_cast<int32_t>(random() % count) + 1;
      ASSERT_EQ(a->GotoSequenceNo(n), expected[size_t(n - 1)]) << n;
      EXPECT_EQ(a->GetSequenceNo(), n);
      ASSERT_EQ(a->GotoRecord(expected[size_t(random() % count)]), 0);
      const int32_t at = a->GetSequenceNo();
      ASSERT_GE(at, 1);
      EXPECT_EQ(expected[size_t(at - 1)], a->RecordNo()) << "KeyOrdinal of the current record";
    }

    // FindKey, exact and inexact, against lower_bound on the model.
    for (int32_t nr = -2; nr <= 402; nr += 3) {
      const auto it = std::lower_bound(model.begin(), model.end(), std::make_pair(nr, 0));
      const std::vector<uint8_t> key = KeyOf(nr, 0);
      // A known start on the first record before each exact search lets the failure branch prove
      // that neither position nor sequence number moved.
      ASSERT_EQ(a->GotoSequenceNo(1), expected[0]);
      bool exact = true;
      // The flag works in both directions. Going in it says whether only an exact match counts;
      // coming out of an inexact search it says whether the match was exact.
      const int32_t found = a->FindKey(static_cast<uint8_t>(slot), key.data(), exact);
      if (it != model.end() && it->first == nr) {
        EXPECT_EQ(found, it->second) << nr;
        EXPECT_EQ(a->RecordNo(), it->second);
      } else {
        EXPECT_EQ(found, 0) << nr;
        EXPECT_EQ(a->RecordNo(), expected[0]) << "a failed search stays put";
        EXPECT_EQ(a->SequenceNoField(), 1);
      }
      exact = false;
      // The inexact search lands on the first key not below the one asked for, just as lower_bound
      // does. If there is none it returns 0.
      const int32_t near = a->FindKey(static_cast<uint8_t>(slot), key.data(), exact);
      if (it == model.end()) {
        EXPECT_EQ(near, 0) << nr;
      } else {
        EXPECT_EQ(near, it->second) << nr;
        EXPECT_EQ(exact, it->first == nr) << nr;
      }
    }
    // After all the walks, jumps and searches no read or write lock may be left on the relation.
    EXPECT_EQ(relation->ReadLockCount(), 0);
    EXPECT_EQ(relation->WriteLockCount(), 0);
  }
}

TEST_F(AccessorTest, RangesLimitEveryOrderAndTheirCountIsWalkedOnce) {
  auto a = MakeAccessor();
  // In index order these records are 2 and 9 (Nr 10), 3, 4 and 7 (20), 1 (30), 6 (40), 5 (50) and
  // 8 (60). The repeated 10 and 20 show that a bound takes in all records with an equal value, not
  // just the first.
  for (int32_t nr : {30, 10, 20, 20, 50, 40, 20, 60, 10}) Insert(*a, nr);
  const auto model = Model();
  struct Case {
    const char* name;
    std::u16string lower, upper;
    int32_t lo, hi;  // Nr bounds of the expected records
  };
  // An empty text leaves that side open, which the model expresses as 1000 or -1000, both outside
  // the stored values. "inside" expects records 3, 4, 7, 1, 6.
  const Case cases[] = {
      {"inside", u"20", u"40", 20, 40},
      {"lower only", u"25", u"", 25, 1000},
      {"upper only", u"", u"20", -1000, 20},
      {"upper beyond every key", u"15", u"99", 15, 1000},
      {"lower beyond every key", u"70", u"99", 70, 1000},
      {"empty between keys", u"21", u"29", 21, 29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a->SetOrder(kIndex, static_cast<uint8_t>(slot));
    ASSERT_EQ(a->SetRangeText(static_cast<uint8_t>(slot), c.lower, ',', c.upper), 0);
    std::vector<int32_t> expected;
    for (const auto& [nr, r] : model) {
      if (nr >= c.lo && nr <= c.hi) expected.push_back(r);
    }
    EXPECT_EQ(WalkForward(*a), expected);
    EXPECT_EQ(WalkBackward(*a), expected);
    // Last must report -19 when the range holds nothing, even though the relation itself has
    // records.
    const int32_t last = a->Last();
    EXPECT_EQ(last, expected.empty() ? -19 : 0);
    if (!expected.empty()) {
      EXPECT_EQ(a->RecordNo(), expected.back());
    }
    // The count walks the range and leaves position and sequence alone.
    const int32_t at = a->RecordNo(), seq = a->SequenceNoField();
    EXPECT_EQ(a->RecordCount(), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(a->RecordNo(), at);
    EXPECT_EQ(a->SequenceNoField(), seq);
    EXPECT_TRUE(a->HasRange());
  }

  // The cached count follows a change of the relation.
  a->SetOrder(kIndex, static_cast<uint8_t>(slot));
  ASSERT_EQ(a->SetRangeText(static_cast<uint8_t>(slot), u"20", ',', u"40"), 0);
  EXPECT_EQ(a->RecordCount(), 5);
  auto other = MakeAccessor("Other");
  // Nr 35 falls inside 20 to 40, so the count must rise from 5 to 6 although the accessor with the
  // range did nothing itself. A cached count that ignored changes by others would still say 5.
  Insert(*other, 35);
  EXPECT_EQ(a->RecordCount(), 6);

  // Physical order: bounds are record numbers.
  a->SetOrder(kPhysical, 255);
  ASSERT_EQ(a->SetRangeText(0, u"3", ',', u"6"), 0);
  EXPECT_EQ(WalkForward(*a), (std::vector<int32_t>{3, 4, 5, 6}));
  EXPECT_EQ(WalkBackward(*a), (std::vector<int32_t>{3, 4, 5, 6}));
  // In physical order a bound must be a number. The code for text that is not one is the negated
  // character value of the full stop, -46.
  EXPECT_EQ(a->SetRangeText(0, u"x", ',', u""), -'.');
  a->ClearRange();
  EXPECT_FALSE(a->HasRange());
  EXPECT_EQ(a->RecordCount(), relation->GetRecordCount());
}

// ---- moves and orders ---------------------------------------------------------

TEST_F(AccessorTest, MovesFromNoPositionAndFromTheNewRecord) {
  auto a = MakeAccessor();
  // Nr 3, 1, 2 become records 1, 2, 3. The index order by Nr is therefore record 2, then 3, then
  // 1, which differs from the physical order at both ends.
  for (int32_t nr : {3, 1, 2}) Insert(*a, nr);
  for (const uint8_t order : {kPhysical, kIndex}) {
    SCOPED_TRACE(order);
    const std::vector<int32_t> walk =
        order == kPhysical ? std::vector<int32_t>{1, 2, 3} : std::vector<int32_t>{2, 3, 1};
    a->SetOrder(order, order == kIndex ? static_cast<uint8_t>(slot) : 255);
    a->ClearPosition();
    ASSERT_EQ(a->Next(), 0);
    EXPECT_EQ(a->RecordNo(), walk.front()) << "Next without position is First";
    a->ClearPosition();
    ASSERT_EQ(a->Prior(), 0);
    EXPECT_EQ(a->RecordNo(), walk.back()) << "Prior without position is Last";

    EXPECT_EQ(a->GotoRecord(0), -19) << "no new record in browse state";
    // While inserting, the new record has number 0 and lies behind the last record in either
    // order. Prior from it reaches the last record; Next from the last record returns -19 but
    // still moves back to 0.
    ASSERT_EQ(a->NewRecord(), 0);
    EXPECT_EQ(a->RecordNo(), 0);
    EXPECT_EQ(a->Next(), -19);
    EXPECT_EQ(a->RecordNo(), 0);
    ASSERT_EQ(a->Prior(), 0);
    EXPECT_EQ(a->RecordNo(), walk.back());
    EXPECT_EQ(a->Next(), -19) << "past the end while inserting";
    EXPECT_EQ(a->RecordNo(), 0);
    ASSERT_EQ(a->GotoRecord(walk.front()), 0);
    // The same call that was refused in browse state works now, because there is a new record to
    // return to. The sequence number -2 marks that place.
    ASSERT_EQ(a->GotoRecord(0), 0);
    EXPECT_EQ(a->SequenceNoField(), -2);
    a->Cancel();
    EXPECT_EQ(a->State(), TCvdAccessor::kBrowse);
    EXPECT_TRUE(a->IsConsistent());
  }
}

TEST_F(AccessorTest, MarkedOrderWalksTheMarksAndFallsBackWhenUnmarked) {
  auto a = MakeAccessor();
  for (int32_t nr = 1; nr <= 6; ++nr) Insert(*a, nr);
  ASSERT_EQ(a->GotoRecord(2), 0);
  a->SetOrder(kMarked, 0);
  EXPECT_EQ(a->RecordNo(), -1) << "no marks: no position";
  // Marks are walked in the order they were added, not by record number, so 5, 2, 6 is the
  // expected walk both here and in the sequence numbers: mark 2 is record 2, mark 3 is record 6,
  // and 4 is past the end.
  for (int32_t r : {5, 2, 6}) a->Marks().Add(r);
  ASSERT_EQ(a->GotoRecord(3), 0);
  a->SetOrder(kMarked, 0);
  EXPECT_EQ(a->RecordNo(), 5) << "an unmarked record moves to the first mark";
  EXPECT_EQ(WalkForward(*a), (std::vector<int32_t>{5, 2, 6}));
  EXPECT_EQ(WalkBackward(*a), (std::vector<int32_t>{5, 2, 6}));
  EXPECT_EQ(a->GotoSequenceNo(2), 2);
  EXPECT_EQ(a->GotoSequenceNo(4), -19);
  EXPECT_EQ(a->RecordCount(), 3);
  ASSERT_EQ(a->GotoRecord(6), 0);
  EXPECT_EQ(a->GetSequenceNo(), 3);
  a->SetOrder(kMarked, 254);
  EXPECT_EQ(a->SequenceNoField(), 3);
}

TEST_F(AccessorTest, AStepFromARecordNoLongerMarkedStartsAtTheEndOfTheMarks) {
  auto a = MakeAccessor();
  for (int32_t nr = 1; nr <= 6; ++nr) Insert(*a, nr);
  // The second case runs on what the first leaves behind. Unmarking 2 leaves 5, 6, 3, and Next
  // starts again at 5 rather than going on to 6. Unmarking 6 then leaves 5, 3, and Prior starts at
  // 3.
  for (int32_t r : {5, 2, 6, 3}) a->Marks().Add(r);
  a->SetOrder(kMarked, 0);
  const struct {
    bool Forward;
    int32_t Unmarked, Reached;
  } cases[] = {{true, 2, 5}, {false, 6, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Forward ? "next" : "prior");
    ASSERT_EQ(a->GotoRecord(c.Unmarked), 0);
    a->Marks().Remove(c.Unmarked);
    ASSERT_EQ(c.Forward ? a->Next() : a->Prior(), 0);
    EXPECT_EQ(a->RecordNo(), c.Reached);
    EXPECT_EQ(a->SequenceNoField(), -1) << "the place among the marks is not known";
  }
}

TEST_F(AccessorTest, SavedPositionsNestAndARestoreWithoutASaveIsRefused) {
  auto a = MakeAccessor();
  // The record with Nr n has number 6 - n here. The range 2 to 4 thus starts at record 4, and that
  // is the outer position to come back to.
  for (int32_t nr : {5, 4, 3, 2, 1}) Insert(*a, nr);
  a->SetOrder(kIndex, static_cast<uint8_t>(slot));
  ASSERT_EQ(a->SetRangeText(static_cast<uint8_t>(slot), u"2", ',', u"4"), 0);
  ASSERT_EQ(a->First(), 0);
  const int32_t outer = a->RecordNo();
  a->SavePosition();
  a->SetOrder(kPhysical, 255);
  ASSERT_EQ(a->GotoRecord(5), 0);
  // The second save lies on top of the first, so restores must come in reverse order: first
  // physical order on record 5, then the index order with its range.
  a->SavePosition();
  ASSERT_EQ(a->GotoRecord(1), 0);
  a->RestorePosition();
  EXPECT_EQ(a->RecordNo(), 5);
  EXPECT_EQ(a->Order(), kPhysical);
  // A restore sets the position but does not load the record, so the buffer must not be taken for
  // the restored record's content.
  EXPECT_FALSE(a->RecordLoaded());
  a->SetOrder(kIndex, static_cast<uint8_t>(slot));
  ASSERT_EQ(a->SetRangeText(static_cast<uint8_t>(slot), u"1", ',', u"1"), 0);
  // Asking for the count here fills the cache with 1. The outer restore must drop that value and
  // count its own range again, giving 3.
  EXPECT_EQ(a->RecordCount(), 1);
  a->RestorePosition();
  EXPECT_EQ(a->RecordNo(), outer);
  EXPECT_EQ(a->RecordCount(), 3) << "the count of the restored range";
  EXPECT_EQ(a->Order(), kIndex);
  EXPECT_TRUE(a->HasRange());
  ASSERT_EQ(a->Next(), 0);
  EXPECT_EQ(NrOf(a->RecordNo()), 3);
  EXPECT_TRUE(services->Stack().Empty());

  const int32_t here = a->RecordNo();
  // Puts a foreign block on the stack. The restore must recognise that the top block is not one of
  // its own saves and throw before it consumes anything or moves the position.
  services->Stack().Push("x", 1);
  EXPECT_THROW(a->RestorePosition(), EhvPreconditionFailed);
  EXPECT_EQ(services->Stack().BlockCount(), 1u) << "nothing below is read";
  EXPECT_EQ(a->RecordNo(), here);
}

// ---- insert and edit ------------------------------------------------------------

TEST_F(AccessorTest, RightsAreCheckedBeforeAnythingChanges) {
  auto a = MakeAccessor();
  Insert(*a, 1);
  ASSERT_EQ(a->GotoRecord(1), 0);
  struct Case {
    const char* name;
    uint16_t mode;
    int16_t (TCvdAccessor::*op)();
    int16_t expected;
  };
  // Each mode lacks exactly the right its operation needs; Delete fails even with insert and
  // modify rights together. The code must come back as the result and also be recorded in the
  // services.
  const Case cases[] = {
      {"NewRecord", kamModify, &TCvdAccessor::NewRecord, -34},
      {"AppendRecord", kamModify, &TCvdAccessor::AppendRecord, -34},
      {"Edit", kamInsert, &TCvdAccessor::Edit, -160},
      {"Delete", kamInsert | kamModify, &TCvdAccessor::Delete, -160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rights are taken away only after the one record has been inserted under full rights, so
    // a single record stays the baseline for every case.
    relation->SetAccessMode(c.mode);
    EXPECT_EQ(((*a).*c.op)(), c.expected);
    EXPECT_EQ(services->ErrorCode(), c.expected);
    EXPECT_EQ(a->RecordNo(), 1);
    EXPECT_EQ(a->State(), TCvdAccessor::kBrowse);
    EXPECT_EQ(relation->GetRecordCount(), 1);
  }
}

TEST_F(AccessorTest, EditWaitsForTheLockOnTheClockThenSeesTheOtherPost) {
  testing_support::TManualClock clock;
  os::SetClock(&clock);
  // The wait is measured on the manual clock, which moves on when someone sleeps. The full second
  // passes without real waiting, and the number of sleeps can be checked exactly: ten pauses of
  // 100 ms make 1000 ms.
  services->LockWaitTimeout = 1000;
  auto a = MakeAccessor("A");
  auto b = MakeAccessor("B");
  for (int32_t nr = 1; nr <= 8; ++nr) Insert(*a, nr);
  ASSERT_EQ(a->GotoRecord(7), 0);
  ASSERT_EQ(b->GotoRecord(7), 0);
  ASSERT_EQ(a->Edit(), 0);
  EXPECT_TRUE(a->IsEditingRecord(7));

  const uint32_t before = clock.now;
  // Both accessors stand on record 7 and the first holds its lock. The second gives up with -105
  // once the timeout is used up and must stay in browse state.
  EXPECT_EQ(b->Edit(), -105);
  EXPECT_GE(clock.now - before, 1000u);
  EXPECT_LT(clock.now - before, 1100u);
  EXPECT_EQ(clock.sleeps, 10) << "one attempt every 100 ms";
  EXPECT_EQ(b->State(), TCvdAccessor::kBrowse);

  SetNr(a->GetRecordBuffer(), 77);
  ASSERT_EQ(a->Post(), 0);
  EXPECT_TRUE(relation->RecordLocks().empty());
  // The second accessor was placed on record 7 before the change to 77. Edit has to read the
  // record again once it has the lock; an old buffer would still show 7 and a later Post would
  // undo the other change.
  ASSERT_EQ(b->Edit(), 0);
  int32_t nr = 0;
  relation->GetIntegerValue(b->GetRecordBuffer(), 1, nr);
  EXPECT_EQ(nr, 77);
  b->Cancel();
  EXPECT_TRUE(relation->RecordLocks().empty());
}

TEST_F(AccessorTest, PostOfAnEditAfterAMoveAwayIsRefusedAndStaysInEdit) {
  auto a = MakeAccessor();
  for (int32_t nr = 1; nr <= 3; ++nr) Insert(*a, nr);
  ASSERT_EQ(a->GotoRecord(2), 0);
  ASSERT_EQ(a->Edit(), 0);
  // Moving away is allowed during an edit, but the lock on record 2 and the edit state stay
  // behind. Post then refuses, since the accessor no longer stands on the record it locked. Cancel
  // is the way out and releases the lock.
  ASSERT_EQ(a->GotoRecord(3), 0);
  // Clears earlier errors so that the code checked below can only come from Post.
  services->ClearError();
  EXPECT_EQ(a->Post(), -19);
  EXPECT_EQ(services->ErrorCode(), -19);
  EXPECT_EQ(services->ErrorText(), relation->Name());
  EXPECT_EQ(a->State(), TCvdAccessor::kEdit);
  EXPECT_EQ(relation->RecordLocks().count(2), 1u);
  a->Cancel();
  EXPECT_TRUE(relation->RecordLocks().empty());
  EXPECT_EQ(a->Post(), -19) << "browse";
}

TEST_F(AccessorTest, AFailedNewRecordStaysInBrowseOnTheBlankRecord) {
  auto a = MakeAccessor();
  Insert(*a, 1);
  // Makes the relation double fail its validation with -47, a code NewRecord must pass on
  // unchanged. The position has already moved to 0 by then, and browse state on record 0 must
  // still count as consistent.
  relation->validateResult = -47;
  EXPECT_EQ(a->NewRecord(), -47);
  EXPECT_EQ(a->State(), TCvdAccessor::kBrowse);
  EXPECT_EQ(a->RecordNo(), 0);
  EXPECT_TRUE(a->IsConsistent());
}

// ---- repositioning after a delete by another accessor ------------------------

TEST_F(AccessorTest, ADeleteRepositionsTheOtherAccessorsInEachOrder) {
  struct Case {
    const char* name;
    uint8_t order;
    int32_t standOn;   // record the observer stands on
    int32_t deleted;   // record the other accessor deletes
    int32_t expected;  // where the observer is afterwards
    int32_t nextNr;    // Nr of the record a Next then reaches (0: -19)
  };
  // Records 1..6 hold Nr 10, 60, 30, 40, 50, 20; record 6 moves into a
  // deleted record's number.
  const Case cases[] = {
      {"physical: the deleted one", kPhysical, 3, 3, 4, 50},
      {"physical: the last one", kPhysical, 6, 6, 5, 0},
      {"physical: the moved last", kPhysical, 6, 2, 2, 30},
      {"index: the deleted one", kIndex, 3, 3, 4, 50},
      {"index: the last key", kIndex, 2, 2, 5, 0},
      {"index: the moved last", kIndex, 6, 2, 2, 30},
      {"marked: the deleted one", kMarked, 3, 3, 5, 0},
      {"marked: the last mark", kMarked, 5, 5, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the relation makes the numbers start at 1 again, which the record numbers in the
    // table depend on.
    relation->DeleteAll();
    auto observer = MakeAccessor("Observer");
    auto deleter = MakeAccessor("Deleter");
    for (int32_t nr : {10, 60, 30, 40, 50, 20}) Insert(*deleter, nr);
    // The marks go in before the order is set, because entering marked order without marks leaves
    // no position. When marked record 5 is deleted, record 6 takes over its number but must not
    // inherit the mark.
    if (c.order == kMarked)
      for (int32_t r : {1, 3, 5}) observer->Marks().Add(r);
    observer->SetOrder(c.order, c.order == kIndex ? static_cast<uint8_t>(slot) : 0);
    ASSERT_EQ(observer->GotoRecord(c.standOn), 0);
    ASSERT_EQ(deleter->GotoRecord(c.deleted), 0);
    ASSERT_EQ(deleter->Delete(), 0);
    EXPECT_EQ(observer->RecordNo(), c.expected);
    EXPECT_TRUE(observer->IsConsistent());
    if (c.nextNr == 0) {
      EXPECT_EQ(observer->Next(), -19);
    } else {
      ASSERT_EQ(observer->Next(), 0);
      EXPECT_EQ(NrOf(observer->RecordNo()), c.nextNr);
    }
  }
}

TEST_F(AccessorTest, AnInsertingAccessorKeepsItsNewRecordWhenTheLastRecordGoes) {
  auto inserter = MakeAccessor("Inserter");
  auto deleter = MakeAccessor("Deleter");
  for (int32_t nr = 1; nr <= 3; ++nr) Insert(*deleter, nr);
  ASSERT_EQ(inserter->GotoRecord(3), 0);
  // The inserter came from record 3, the very record that is deleted next. Its new record has no
  // number yet, so the delete must neither move it nor end the insert, and Post must still store
  // its values.
  ASSERT_EQ(inserter->NewRecord(), 0);
  ASSERT_EQ(deleter->GotoRecord(3), 0);
  ASSERT_EQ(deleter->Delete(), 0);
  EXPECT_EQ(inserter->RecordNo(), 0);
  EXPECT_EQ(inserter->State(), TCvdAccessor::kInsert);
  SetNr(inserter->GetRecordBuffer(), 9);
  ASSERT_EQ(inserter->Post(), 0);
  EXPECT_EQ(NrOf(inserter->RecordNo()), 9);
}

TEST_F(AccessorTest, OnlyAnotherAccessorInThatIndexOrderBlocksItsRemoval) {
  auto a = MakeAccessor();
  auto d = MakeAccessor("Session_Default");
  d->SetDefault(true);
  d->SetOrder(kIndex, static_cast<uint8_t>(nameSlot));
  // The flag is only ever cleared by an accessor that objects, so it stays true from call to call.
  // That is why the one refusal is tested last.
  bool allowed = true;
  // Both accessors use the name index, but this one was made the default, and it does not object
  // to losing its order. The plain accessor does object below.
  d->CanRemoveIndex(static_cast<int8_t>(nameSlot), allowed);
  EXPECT_TRUE(allowed);
  a->SetOrder(kIndex, static_cast<uint8_t>(nameSlot));
  a->CanRemoveIndex(static_cast<int8_t>(slot), allowed);
  EXPECT_TRUE(allowed);
  a->CanRemoveIndex(static_cast<int8_t>(nameSlot), allowed);
  EXPECT_FALSE(allowed);
  // Removing an index with a lower slot shifts the later ones down, so the accessor must lower its
  // own number by one. When its own index goes, it falls back to physical order, whose key is the
  // four-byte record number.
  a->IndexRemoved(static_cast<int8_t>(slot));
  EXPECT_EQ(a->IndexNo(), nameSlot - 1);
  a->IndexRemoved(static_cast<int8_t>(nameSlot - 1));
  EXPECT_EQ(a->Order(), kPhysical);
  EXPECT_EQ(a->KeySize(), 4);
}

// ---- choosing an index for a condition ----------------------------------------

// Range mode as the tests need it: a code "Column=Value" sets the accessor's
// range to the keys with that first field when its index starts with the
// column, and scores the index by a table of its own.
class TRangeSolver final : public TCvdInertSolver {
 public:
  TRangeSolver(TCvdRelation& relation, std::map<int16_t, int8_t> scores)
      : relation_(relation), scores_(std::move(scores)) {}
  // Not owned. It is set after the solver has been handed to the services, and the accessor must
  // live as long as conditions are tested.
  TCvdAccessor* accessor = nullptr;
  int tests = 0;
  bool rangeMode = false;

  // Returns 1 when the accessor's current index can serve the condition, and then leaves two
  // results behind: the range set on the accessor and the score in the status byte. Otherwise it
  // returns 0 and changes neither. The call is counted before any check, so the counter shows
  // whether the solver was asked at all.
  int16_t TestCondition(std::string_view code, int) override {
    ++tests;
    if (!rangeMode || accessor == nullptr || accessor->Order() != TCvdAccessor::kOrderIndex)
      return 0;
    const size_t eq = code.find('=');
    const int16_t column = relation_.FindColumnNo(code.substr(0, eq));
    TCvdIndexFile* index = relation_.GetIndex(accessor->IndexNo());
    uint16_t offset = 0;
    // Only an index whose first field is the column can turn an equality into one connected
    // stretch of keys, so position 1 is required. Column numbers below 1 mean the name was not
    // found.
    if (column < 1 || index == nullptr ||
        relation_.KeyFieldPosition(column, accessor->IndexNo(), offset) != 1)
      return 0;
    const std::string value(code.substr(eq + 1));
    const std::u16string text(value.begin(), value.end());
    std::vector<uint8_t> lower(index->KeySize()), upper(index->KeySize());
    // The two keys differ only in the record number, 1 and INT32_MAX. For "Nr=5" they enclose
    // every record with Nr 5 and nothing else.
    relation_.MakeSearchKey(accessor->IndexNo(), text, lower.data(), ',', 1);
    relation_.MakeSearchKey(accessor->IndexNo(), text, upper.data(), ',', INT32_MAX);
    accessor->SetRange(lower.data(), upper.data());
    // An index without an entry in the table gets the score 0.
    status_ = scores_[accessor->IndexNo()];
    return 1;
  }
  void SetRangeMode(bool on) override { rangeMode = on; }
  void ClearStatus() override { status_ = 0; }
  int8_t StatusByte() override { return status_; }

 private:
  TCvdRelation& relation_;
  std::map<int16_t, int8_t> scores_;
  int8_t status_ = 0;
};

TEST_F(AccessorTest, AConditionChoosesTheBestScoredIndexAndItsRange) {
  auto a = MakeAccessor();
  for (int32_t nr : {5, 7, 5, 9, 5}) Insert(*a, nr);
  struct Case {
    const char* name;
    const char* code;
    int8_t nrScore;
    uint8_t order;
    int32_t visible;
  };
  // Three of the five records have Nr 5. With score 10 the index and its range stay in force and 3
  // are visible. With score 0 the range set during the trial must be gone again, so all 5 are
  // visible in physical order.
  const Case cases[] = {
      {"served by the Nr index", "Nr=5", 10, kIndex, 3},
      {"served, but of no use", "Nr=5", 0, kPhysical, 5},
      {"no index on the column", "Xyz=5", 10, kPhysical, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto solver = std::make_unique<TRangeSolver>(
        *relation, std::map<int16_t, int8_t>{{slot, c.nrScore}, {nameSlot, 3}});
    // The reference is taken before ownership moves to the services. It stays good because moving
    // the pointer does not move the object.
    TRangeSolver& s = *solver;
    services->AttachSolver(std::move(solver));
    s.accessor = a.get();
    a->SetOrder(kPhysical, 255);
    a->ChooseIndexForCondition(c.code);
    EXPECT_FALSE(s.rangeMode) << "range mode is switched off again";
    EXPECT_EQ(a->Order(), c.order);
    if (c.order == kIndex) {
      EXPECT_EQ(a->IndexNo(), slot);
    }
    EXPECT_EQ(a->RecordCount(), c.visible);
    EXPECT_EQ(WalkForward(*a).size(), size_t(c.visible));
  }
  // Marked order and a range already set leave everything as it is.
  auto& s = static_cast<TRangeSolver&>(*services->Solver());
  // The counter must not change in what follows, which proves that the solver is not even asked in
  // these two situations.
  const int before = s.tests;
  a->SetOrder(kMarked, 0);
  a->ChooseIndexForCondition("Nr=5");
  a->SetOrder(kPhysical, 255);
  ASSERT_EQ(a->SetRangeText(0, u"1", ',', u"2"), 0);
  a->ChooseIndexForCondition("Nr=5");
  EXPECT_EQ(s.tests, before);
}

TEST_F(AccessorTest, AssignCopiesPositionOrderRangeAndMarksByMode) {
  auto source = MakeAccessor("Source");
  // The range 2 to 3 covers record 3 (Nr 2) and then record 1 (Nr 3). A copy that took the range
  // over reaches Nr 3 with one Next and gets -19 on the second.
  for (int32_t nr : {3, 1, 2}) Insert(*source, nr);
  source->SetOrder(kIndex, static_cast<uint8_t>(slot));
  ASSERT_EQ(source->SetRangeText(static_cast<uint8_t>(slot), u"2", ',', u"3"), 0);
  ASSERT_EQ(source->First(), 0);
  source->Marks().Add(2);
  // Mode 0 takes only the position and the record buffer. Modes 1 and 2 add order, range and
  // marks; mode 1 takes the marks away from the source, mode 2 leaves them there.
  for (const uint8_t mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    auto copy = MakeAccessor("Copy");
    copy->Assign(*source, mode);
    EXPECT_EQ(copy->RecordNo(), source->RecordNo());
    EXPECT_EQ(
        std::memcmp(copy->GetRecordBuffer(), source->GetRecordBuffer(), relation->GetRecordSize()),
        0);
    EXPECT_EQ(copy->Order(), mode == 0 ? kPhysical : kIndex);
    EXPECT_EQ(copy->HasRange(), mode != 0);
    EXPECT_EQ(copy->Marks().LiveCount(), mode == 0 ? 0 : 1);
    EXPECT_TRUE(copy->IsConsistent());
    if (mode != 0) {
      ASSERT_EQ(copy->Next(), 0);
      EXPECT_EQ(NrOf(copy->RecordNo()), 3);
      EXPECT_EQ(copy->Next(), -19);
    }
    if (mode == 1) {
      EXPECT_EQ(source->Marks().LiveCount(), 0) << "the marks moved";
      // Restores the mark that mode 1 took, as the next round expects the source to have one.
      source->Marks().Add(2);
    }
  }
}

TEST_F(AccessorTest, MarksSortAndRecordBuffersCopyWithinTheirSizes) {
  auto a = MakeAccessor();
  for (int32_t nr : {30, 10, 20}) Insert(*a, nr);
  for (int32_t r : {3, 1, 2}) a->Marks().Add(r);
  // Removing a mark and adding it again must leave exactly three live marks for the sort, without
  // a duplicate or a gap.
  a->Marks().Remove(1);
  a->Marks().Add(1);
  // An empty expression sorts by record number. Sorting by "Nr" gives 2, 3, 1, because these
  // records hold 10, 20 and 30.
  ASSERT_EQ(a->SortMarks(""), 0);
  std::vector<int32_t> live(3);
  ASSERT_EQ(a->Marks().CopyLiveTo(live), 3);
  EXPECT_EQ(live, (std::vector<int32_t>{1, 2, 3}));
  ASSERT_EQ(a->SortMarks("Nr"), 0);
  ASSERT_EQ(a->Marks().CopyLiveTo(live), 3);
  EXPECT_EQ(live, (std::vector<int32_t>{2, 3, 1})) << "by Nr: 10, 20, 30";

  ASSERT_EQ(a->GotoRecord(1), 0);
  std::vector<uint8_t> copy(relation->GetRecordSize());
  a->CopyRecordTo(copy);
  EXPECT_EQ(std::memcmp(copy.data(), relation->Records()[0].data(), copy.size()), 0);
  // A buffer one byte short is refused in both directions rather than filled or read in part.
  std::vector<uint8_t> shorter(copy.size() - 1);
  EXPECT_THROW(a->CopyRecordTo(shorter), EhvPreconditionFailed);
  EXPECT_THROW(a->SetRecordFrom(shorter), EhvPreconditionFailed);

  // Nothing is written past the caller's buffer, whatever the form.
  std::vector<uint8_t> guarded(8, 0xA5);
  uint32_t hasValue = 0;
  EXPECT_EQ(a->FormatColumn(1, kcdInt32, {guarded.data(), 4}, hasValue), 0);
  EXPECT_EQ(hasValue, 1u);
  EXPECT_LE(a->FormatColumn(2, kcdText, {guarded.data() + 4, 2}, hasValue), 0);
  EXPECT_EQ(guarded[6], 0xA5);
  EXPECT_EQ(guarded[7], 0xA5);
  EXPECT_EQ(ThvMemory::ReadInteger(guarded.data(), 0), 30);

  a->SetFulltextResult(std::make_unique<TCvdFulltextResult>("Volltext", u"x", 3));
  EXPECT_NE(a->GetFulltextResult(), nullptr);
  // The relation is emptied directly, not through the accessor. The accessor must still drop its
  // full-text result, its marks and its position.
  relation->DeleteAll();
  EXPECT_EQ(a->GetFulltextResult(), nullptr) << "gone with every record";
  EXPECT_EQ(a->Marks().LiveCount(), 0);
  EXPECT_EQ(a->RecordNo(), -1);
}

}  // namespace
}  // namespace cvd::test

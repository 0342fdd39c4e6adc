// The accessor on a real level-4 table with two indexes: walks in physical,
// marked and index order with and without ranges, searches and sequence
// numbers against a sorted model after random inserts and deletes through
// accessors, repositioning after another accessor's delete, and edits that
// wait for another accessor's record lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <random>
#include <tuple>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/schema/named_defs.h"
#include "engine/foundation/testing/child_process.h"
#include "engine/foundation/testing/manual_clock.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/foundation/testing/test_scale.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/cache/page_manager.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/session_context.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/testing/table/table_session.h"
#include "platform/os/clock.h"

namespace cvd::test {
namespace {

// Column numbers count from 1 in the order in which SetUp gives the columns to Create.
constexpr int kTableNr = 1, kTableName = 2;

// Runs accessors against a real table file in a temporary directory, with one index on Nr and one
// on Name. Tests write through one accessor and watch others on the same table object, which
// therefore meet each other's locks, deletes and moved records. What they should see comes from
// small hand-worked cases or from Model, which reads the records straight from the table and sorts
// them. A derived fixture further down adds a second process working on the same files.
class AccessorOnTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // The walk is under test here, not the disk: no syncs.
    SetTableDurability(TCvdDurability::Off);
    ASSERT_EQ(session.Create("Kunden.dat", {{"Nr", ctLongInt, 0}, {"Name", ctString, 20}}), 0)
        << session.Services().ErrorText();
    table = session.Open("Kunden.dat");
    ASSERT_NE(table, nullptr) << session.Services().ErrorText();
    // A positive answer is the index number, which the tests pass on to SetOrder, SetRangeText and
    // FindKey; anything else is a failure whose text the services hold.
    byNr = table->CreateIndex("ByNr", "Nr", nullptr, 0, false);
    ASSERT_GT(byNr, 0) << session.Services().ErrorText();
    byName = table->CreateIndex("ByName", "Name", nullptr, 0, false);
    ASSERT_GT(byName, 0) << session.Services().ErrorText();
  }
  void TearDown() override {
    // Clock and durability live outside the fixture, so both are put back here, where they are
    // reached even after a failed ASSERT in the test.
    os::SetClock(nullptr);
    SetTableDurability(TCvdDurability::Full);
  }

  std::unique_ptr<TCvdAccessor> MakeAccessor(const char* name) {
    return std::make_unique<TCvdAccessor>(session.Services(), name, table->Handle());
  }

  // Fills the fields directly in the new record's buffer and posts it. Names run from K100 to
  // K196, all of one length, and repeat every 97 numbers: 5 and 102 both give K105, so the name
  // index can hold duplicates.
  void Insert(TCvdAccessor& a, int32_t nr) {
    ASSERT_EQ(a.NewRecord(), 0) << session.Services().ErrorText();
    table->PutIntegerValue(a.GetRecordBuffer(), kTableNr, false, nr);
    table->PutStringValue(a.GetRecordBuffer(), kTableName, false, "K" + std::to_string(nr % 97 + 100));
    ASSERT_EQ(a.Post(), 0) << session.Services().ErrorText();
  }

  // Reads into a buffer of its own straight from the table, so no accessor is moved by the check.
  int32_t NrOf(int32_t recordNo) {
    std::vector<uint8_t> record(table->GetRecordSize());
    EXPECT_EQ(table->ReadRecord(recordNo, record.data()), 0);
    int32_t nr = -1;
    table->GetIntegerValue(record.data(), kTableNr, nr);
    return nr;
  }

  // Lists (Nr, record number) pairs in the order the Nr index should give; equal Nr are ordered by
  // record number, as (7, 4) before (7, 9). It is a snapshot and has to be taken again after a
  // write.
  std::vector<std::pair<int32_t, int32_t>> Model() {
    std::vector<std::pair<int32_t, int32_t>> model;
    for (int32_t r = 1; r <= table->GetRecordCount(); ++r) model.emplace_back(NrOf(r), r);
    std::sort(model.begin(), model.end());
    return model;
  }

  // Any nonzero answer ends the walk, an error as well as the end, so a failure shows up as a list
  // that is too short. A backward walk is reversed, and both directions compare with the same
  // list.
  std::vector<int32_t> Walk(TCvdAccessor& a, bool forward) {
    std::vector<int32_t> seen;
    for (int16_t r = forward ? a.First() : a.Last(); r == 0; r = forward ? a.Next() : a.Prior())
      seen.push_back(a.RecordNo());
    if (!forward) std::reverse(seen.begin(), seen.end());
    return seen;
  }

  // Members are destroyed in reverse order, so the session is gone before the directory that holds
  // its files.
  testing_support::TTempDirectory dir;
  TBareTableSession session{dir.EngineName(), 2180};
  TCvdTableRelation* table = nullptr;
  int16_t byNr = -1;
  int16_t byName = -1;
};

// Builds a table by random inserts and deletes, then compares walks, ranges, sequence numbers and
// key searches with the sorted model. The seed is fixed, so each run repeats the same operations.
TEST_F(AccessorOnTable, OrdersRangesAndSearchesMatchTheModel) {
  auto a = MakeAccessor("Walker");
  auto writer = MakeAccessor("Writer");
  std::mt19937 random(44);
  const int target = 1000 * testing_support::TestScale();
  while (table->GetRecordCount() < target) {
    // A round adds 300 records and deletes 60, a gain of 240. For a target of 1000 the loop stops
    // after five rounds, at 1200 records.
    for (int i = 0; i < 300; ++i) Insert(*writer, static_cast<int32_t>(random() % 5000));
    for (int i = 0; i < 60; ++i) {
      ASSERT_EQ(writer->GotoRecord(static_cast<int32_t>(random() % table->GetRecordCount()) + 1),
                0);
      ASSERT_EQ(writer->Delete(), 0) << session.Services().ErrorText();
    }
  }
  const auto model = Model();
  const auto count = static_cast<int32_t>(model.size());
  std::vector<int32_t> expected;
  for (const auto& [nr, r] : model) expected.push_back(r);

  // Physical order, whole and ranged (bounds at the ends of the numbers).
  std::vector<int32_t> all(static_cast<size_t>(count));
  // Record numbers have no gaps, since a delete moves the last record into the hole; physical
  // order is therefore simply 1 to count.
  for (int32_t i = 0; i < count; ++i) all[size_t(i)] = i + 1;
  EXPECT_EQ(Walk(*a, true), all);
  ASSERT_EQ(a->SetRangeText(0, u"1", ',', u"2147483647"), 0);
  EXPECT_EQ(Walk(*a, false), all);
  ASSERT_EQ(a->SetRangeText(0, u"100", ',', u"199"), 0);
  // Both bounds belong to the range: records 100 to 199 are the 100 entries at positions 99 to 198
  // of the list.
  EXPECT_EQ(Walk(*a, true), std::vector<int32_t>(all.begin() + 99, all.begin() + 199));

  // Index order, whole, then ranged.
  a->SetOrder(TCvdAccessor::kOrderIndex, static_cast<uint8_t>(byNr));
  // The range set above for physical order was not cleared; these whole walks also check that it
  // does not limit the index order.
  EXPECT_EQ(Walk(*a, true), expected);
  EXPECT_EQ(Walk(*a, false), expected);
  ASSERT_EQ(a->SetRangeText(static_cast<uint8_t>(byNr), u"1000", ',', u"1999"), 0);
  std::vector<int32_t> ranged;
  for (const auto& [nr, r] : model) {
    if (nr >= 1000 && nr <= 1999) ranged.push_back(r);
  }
  EXPECT_EQ(Walk(*a, true), ranged);
  EXPECT_EQ(Walk(*a, false), ranged);
  EXPECT_EQ(a->RecordCount(), static_cast<int32_t>(ranged.size()));
  // Sequence numbers are compared with the whole model below, so the range has to go first.
  a->ClearRange();

  std::vector<uint8_t> key(table->GetIndex(byNr)->KeySize());
  for (int probe = 0; probe < 200; ++probe) {
    const auto n = static_cast<int32_t>(random() % count) + 1;
    ASSERT_EQ(a->GotoSequenceNo(n), expected[size_t(n - 1)]) << n;
    EXPECT_EQ(a->GetSequenceNo(), n);
    // Inserted numbers end at 4999, but probes reach 5099, so some searches can run past the last
    // key.
    const auto nr = static_cast<int32_t>(random() % 5100);
    ASSERT_EQ(table->MakeSearchKey(
                  byNr,
                  std::u16string(u"") +
                      [&] {
                        // The digits are plain ASCII, so each char widens to one UTF-16 unit of
                        // the same value.
                        std::string s = std::to_string(nr);
                        return std::u16string(s.begin(), s.end());
                      }(),
                  key.data(), ',', 1),
              0);
    // Record numbers start at 1, so (nr, 0) sorts before every entry with that Nr and the bound is
    // the first duplicate. With (7, 4), (7, 9), (12, 2), a probe for 7 expects record 4. A probe
    // for 8 expects 0 from the exact search and record 2 from the near one.
    const auto it = std::lower_bound(model.begin(), model.end(), std::make_pair(nr, 0));
    bool exact = true;
    const int32_t found = a->FindKey(static_cast<uint8_t>(byNr), key.data(), exact);
    EXPECT_EQ(found, it != model.end() && it->first == nr ? it->second : 0) << nr;
    // The flag works both ways: false on entry accepts the next larger key, and on return it tells
    // whether the key found was equal. It is checked only where a key was found.
    exact = false;
    const int32_t near = a->FindKey(static_cast<uint8_t>(byNr), key.data(), exact);
    EXPECT_EQ(near, it == model.end() ? 0 : it->second) << nr;
    if (it != model.end()) {
      EXPECT_EQ(exact, it->first == nr);
    }
  }
  EXPECT_TRUE(a->IsConsistent());
}

TEST_F(AccessorOnTable, KeyColumnsAreReadFromTheKeyInIndexOrder) {
  auto a = MakeAccessor("Keys");
  // 7 and 31 have no common factor, so the numbers 1 to 30 each occur once but in mixed order (7,
  // 14, 21, 28, 4 and so on). Insertion order and name order thus differ.
  for (int32_t nr = 1; nr <= 30; ++nr) Insert(*a, nr * 7 % 31);
  a->SetOrder(TCvdAccessor::kOrderIndex, static_cast<uint8_t>(byName));
  int visited = 0;
  for (int16_t r = a->First(); r == 0; r = a->Next(), ++visited) {
    std::string name;
    table->GetStringValue(a->GetRecordBuffer(), kTableName, name);
    TCvdVariant value;
    // Mode 2 answers 0 for Name, which the ByName key holds, and 1 for Nr, which it does not. Mode
    // 1 answers 1 even for the key column. Mode 3 answers 0 here as it does outside index order,
    // so its answer alone does not tell where the value came from.
    struct {
      uint16_t mode;
      int column;
      int16_t answer;
    } const cases[] = {{2, kTableName, 0}, {1, kTableName, 1}, {3, kTableName, 0}, {2, kTableNr, 1}};
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "mode " << c.mode << " column " << c.column);
      ASSERT_EQ(a->GetKeyOrFieldValue(c.mode, c.column, value), c.answer);
      if (c.column == kTableName) {
        ASSERT_EQ(value.ValueType(), mtString);
        std::string text;
        VariantToString(value, text);
        EXPECT_EQ(text, name);
      } else {
        EXPECT_EQ(VariantToFloat(value), NrOf(a->RecordNo()));
      }
    }
  }
  // The loop ends on an error just as it does at the end of the index; only the count proves that
  // every record was visited.
  EXPECT_EQ(visited, 30);
}

// Each case places an observer, lets the writer delete a record and checks where the observer
// stands and what follows. An observer on the deleted record goes to its successor in its own
// order; one on the record that fills the hole follows it to its new number.
TEST_F(AccessorOnTable, AnotherAccessorsDeleteRepositionsInEachOrder) {
  auto writer = MakeAccessor("Writer");
  struct Case {
    const char* name;
    uint8_t order;
    int32_t standOn, deleted, expected, nextNr;
  };
  const Case cases[] = {
      {"physical: the deleted one", TCvdAccessor::kOrderPhysical, 3, 3, 4, 50},
      {"index: the deleted one", TCvdAccessor::kOrderIndex, 3, 3, 4, 50},
      {"index: the moved last", TCvdAccessor::kOrderIndex, 6, 2, 2, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // While records remain there is always a record 1, because the last one moves into the hole,
    // so deleting record 1 repeatedly empties the table.
    while (table->GetRecordCount() > 0) {
      ASSERT_EQ(writer->GotoRecord(1), 0);
      ASSERT_EQ(writer->Delete(), 0);
    }
    // Records 1 to 6 hold these values in this order. Deleting record 3 (30) moves 20 from record
    // 6 into it, yet the observer goes on to record 4 (40), with 50 next in either order. Deleting
    // record 2 (60) moves 20 there instead; the observer follows it, and the next key is 30.
    for (int32_t nr : {10, 60, 30, 40, 50, 20}) Insert(*writer, nr);
    auto observer = MakeAccessor("Observer");
    observer->SetOrder(c.order, static_cast<uint8_t>(byNr));
    ASSERT_EQ(observer->GotoRecord(c.standOn), 0);
    ASSERT_EQ(writer->GotoRecord(c.deleted), 0);
    ASSERT_EQ(writer->Delete(), 0);
    EXPECT_EQ(observer->RecordNo(), c.expected);
    ASSERT_EQ(observer->Next(), 0);
    EXPECT_EQ(NrOf(observer->RecordNo()), c.nextNr);
  }
}

// A quiet accessor still counts among the table's accessors but misses the
// other accessor's writes: listening again, it starts afresh if any went by
// and keeps its place if none did. One that edits stays listening.
TEST_F(AccessorOnTable, AQuietAccessorStartsAfreshOnlyAfterMissedNotices) {
  auto writer = MakeAccessor("Writer");
  for (int32_t nr : {10, 20, 30}) Insert(*writer, nr);
  auto idle = MakeAccessor("Idle");
  const uint16_t accessors = table->AccessorCount();
  ASSERT_EQ(idle->GotoRecord(3), 0);
  idle->SetQuiet(true);
  EXPECT_TRUE(idle->IsQuiet());
  EXPECT_EQ(table->AccessorCount(), accessors);
  idle->SetQuiet(false);
  EXPECT_EQ(idle->RecordNo(), 3);

  idle->SetQuiet(true);
  ASSERT_EQ(writer->GotoRecord(1), 0);
  ASSERT_EQ(writer->Delete(), 0);  // the last record, 30, moves into the hole
  // While quiet, the accessor keeps the number 3 although the table now has only two records; the
  // place is given up when it listens again.
  EXPECT_EQ(idle->RecordNo(), 3);
  idle->SetQuiet(false);
  EXPECT_FALSE(idle->IsQuiet());
  EXPECT_LT(idle->RecordNo(), 1);
  ASSERT_EQ(idle->First(), 0);
  EXPECT_EQ(NrOf(idle->RecordNo()), 30);

  ASSERT_EQ(idle->Edit(), 0);
  idle->SetQuiet(true);
  EXPECT_FALSE(idle->IsQuiet());
  idle->Cancel();
}

// While one accessor edits a record, another's Edit waits for the time limit and answers -105,
// still browsing. After the post the same call succeeds and shows the new content.
TEST_F(AccessorOnTable, EditWaitsForAnotherAccessorsLockAndSeesItsPost) {
  testing_support::TManualClock clock{5000};
  os::SetClock(&clock);
  session.Services().LockWaitTimeout = 500;
  auto a = MakeAccessor("A");
  auto b = MakeAccessor("B");
  for (int32_t nr = 1; nr <= 9; ++nr) Insert(*a, nr);
  ASSERT_EQ(a->GotoRecord(7), 0);
  ASSERT_EQ(b->GotoRecord(7), 0);
  ASSERT_EQ(a->Edit(), 0);
  // Nothing in the test moves the manual clock, so the 500 ticks measured below can only pass in
  // the wait for the lock.
  const uint32_t before = clock.now;
  EXPECT_EQ(b->Edit(), -105);
  EXPECT_GE(clock.now - before, 500u);
  EXPECT_EQ(b->State(), TCvdAccessor::kBrowse);
  table->PutIntegerValue(a->GetRecordBuffer(), kTableNr, false, 77);
  ASSERT_EQ(a->Post(), 0) << session.Services().ErrorText();
  ASSERT_EQ(b->Edit(), 0) << session.Services().ErrorText();
  int32_t nr = 0;
  table->GetIntegerValue(b->GetRecordBuffer(), kTableNr, nr);
  // `b` went to record 7 before the change, so 77 shows that Edit read the record again and did
  // not use what `b` had seen earlier.
  EXPECT_EQ(nr, 77);
  b->Cancel();
}

// The table alone checks the insert right of an append; an accessor answers
// the table's code as its own, also for an insert begun before the right
// went.
TEST_F(AccessorOnTable, AnAppendWithoutTheInsertRightAnswersTheTablesCode) {
  auto a = MakeAccessor("A");
  Insert(*a, 1);
  ASSERT_EQ(a->NewRecord(), 0);
  table->PutIntegerValue(a->GetRecordBuffer(), kTableNr, false, 2);
  // The right is withdrawn after NewRecord has succeeded, so the refusal must come at the post.
  table->SetAccessMode(kamModify | kamDelete);
  EXPECT_EQ(a->Post(), -kErrNoPermission);
  EXPECT_EQ(session.Services().ErrorCode(), -kErrNoPermission);
  EXPECT_EQ(a->State(), TCvdAccessor::kInsert) << "the insert can still be cancelled";
  a->Cancel();
  EXPECT_EQ(a->PutRecord(0), -kErrNoPermission);
  EXPECT_EQ(a->AppendRecord(), -kErrNoPermission);
  // Post, PutRecord and AppendRecord were each refused, and none of them left a record behind.
  EXPECT_EQ(table->GetRecordCount(), 1);
  table->SetAccessMode(0x0F);
  EXPECT_EQ(a->AppendRecord(), 0);
  EXPECT_EQ(table->GetRecordCount(), 2);
}

TEST_F(AccessorOnTable, StoredContentsReadInChunksAndCopyToANewRecord) {
  ASSERT_EQ(session.Create("Akten.dat", {{"Nr", ctLongInt, 0},
                                         {"Notiz", ctMemo, 0},
                                         {"Bild", ctBlob, 0},
                                         {"Text", ctWideMemo, 0}}),
            0)
      << session.Services().ErrorText();
  TCvdTableRelation* akten = session.Open("Akten.dat");
  ASSERT_NE(akten, nullptr) << session.Services().ErrorText();
  TCvdAccessor a(session.Services(), "Akten", akten->Handle());
  std::mt19937 random(182);
  // All three contents exceed the largest chunk of 4096 bytes, so even that size needs several
  // reads.
  std::string memo(9000, ' '), blob(7001, ' ');
  std::u16string wide(3000, u' ');
  for (char& ch : memo) ch = static_cast<char>('a' + random() % 26);
  for (char& ch : blob) ch = static_cast<char>(random() % 256);
  // The values lie between 0x100 and 0x40FF: none fits in one byte, and none falls into the
  // surrogate range.
  for (char16_t& ch : wide) ch = static_cast<char16_t>(0x100 + random() % 0x4000);
  ASSERT_EQ(a.NewRecord(), 0);
  akten->PutIntegerValue(a.GetRecordBuffer(), 1, false, 5);
  ASSERT_EQ(a.SetMemo(2, memo), 0);
  ASSERT_EQ(a.SetBlob(3, blob), 0);
  ASSERT_EQ(a.SetWideMemo(4, wide), 0);
  ASSERT_EQ(a.Post(), 0) << session.Services().ErrorText();
  EXPECT_TRUE(a.PendingValues().empty());

  // Each content loaded from the files and read back in chunks.
  const std::string wideBytes(reinterpret_cast<const char*>(wide.data()), 2 * wide.size());
  struct Case {
    int column;
    const std::string* whole;
    int32_t start;  // a blob starts with its type bytes at -2
  };
  for (const Case& c : {Case{2, &memo, 0}, Case{3, &blob, -2}, Case{4, &wideBytes, 0}}) {
    for (const int32_t chunk : {1, 7, 4096}) {
      SCOPED_TRACE(std::to_string(c.column) + " in chunks of " + std::to_string(chunk));
      uint16_t type = 0;
      const int32_t length = a.LoadTransfer(c.column, -1, type);
      ASSERT_EQ(length - c.start, static_cast<int32_t>(c.whole->size()));
      std::string back;
      std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
      // The last chunk may be shorter than asked. The blob has 7001 bytes read from -2 up to a
      // length of 6999, so chunks of 7 give 1000 full reads and a last one of 1 byte. Only the
      // bytes reported in `got` are appended.
      for (int32_t at = c.start; at < length; at += chunk) {
        const int32_t got = a.ReadTransferChunk(at, chunk, buffer);
        ASSERT_GT(got, 0);
        back.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(got));
      }
      // Ends the transfer before the next chunk size loads the same column again.
      a.EndTransfer();
      EXPECT_TRUE(back == *c.whole);
      EXPECT_EQ(a.FindPendingValue(c.column), -1) << "a loaded content goes with the transfer";
    }
  }

  // A copy of the record carries the contents into the new record.
  ASSERT_EQ(a.NewRecordFromCurrent(), 0);
  // The memo, the blob and the wide memo are each held as a pending value of the new record until
  // Post stores them.
  EXPECT_EQ(a.PendingValues().size(), 3u);
  ASSERT_EQ(a.Post(), 0) << session.Services().ErrorText();
  EXPECT_EQ(a.RecordNo(), 2);
  std::string memo2, blob2;
  std::u16string wide2;
  ASSERT_EQ(a.ReadMemo(2, memo2, -1), 0);
  ASSERT_EQ(a.ReadBlob(3, blob2, -1), 0);
  ASSERT_EQ(a.ReadWideMemo(4, wide2, -1), 0);
  EXPECT_TRUE(memo2 == memo);
  EXPECT_TRUE(blob2 == blob);
  EXPECT_TRUE(wide2 == wide);
  int32_t nr = 0;
  akten->GetIntegerValue(a.GetRecordBuffer(), 1, nr);
  EXPECT_EQ(nr, 5);
}

}  // namespace
}  // namespace cvd::test

namespace cvd::test {
namespace {

// The other session runs in its own process (posix_spawn), driven line by
// line.
class AccessorTwoProcesses : public AccessorOnTable {
 protected:
  // The unlock thread's round here: the levels kept by the brackets go.
  void Idle() { table->DelayedUnlock(os::TickCount() + 1000); }
  // Sends one command and waits for its single reply line, so commands and replies stay in step
  // and the peer has finished when this returns. Locks kept on this side are let go first, or they
  // could hold up the other process. An empty reply becomes -99999, which no check for 0 accepts.
  int Peer(const std::string& line) {
    Idle();
    peer.WriteLine(line);
    const std::string reply = peer.ReadLine();
    return reply.empty() ? -99999 : std::stoi(reply);
  }
  // As a member of the derived class the peer is destroyed before the base's session and
  // directory.
  testing_support::TChildProcess peer{CVD_ACCESS_PEER_PATH};
};

TEST_F(AccessorTwoProcesses, AnEditWaitsForTheOtherProcesssLockAndSeesItsPost) {
  auto writer = MakeAccessor("Writer");
  for (int32_t nr = 1; nr <= 9; ++nr) Insert(*writer, nr);
  ASSERT_EQ(Peer("session " + dir.EngineName()), 0);
  ASSERT_EQ(Peer("open Kunden.dat"), 0);
  ASSERT_EQ(Peer("goto 7"), 0);
  // The peer now holds the lock on record 7 and keeps it until its post below, so the first Edit
  // of `b` has to run into the time limit.
  ASSERT_EQ(Peer("edit"), 0);

  testing_support::TManualClock clock{5000};
  os::SetClock(&clock);
  session.Services().LockWaitTimeout = 300;
  auto b = MakeAccessor("B");
  ASSERT_EQ(b->GotoRecord(7), 0);
  const uint32_t before = clock.now;
  EXPECT_EQ(b->Edit(), -105);
  EXPECT_GE(clock.now - before, 300u);
  EXPECT_EQ(b->State(), TCvdAccessor::kBrowse);

  ASSERT_EQ(Peer("setnr 77"), 0);
  ASSERT_EQ(Peer("post"), 0);
  ASSERT_EQ(b->Edit(), 0) << session.Services().ErrorText();
  int32_t nr = 0;
  table->GetIntegerValue(b->GetRecordBuffer(), kTableNr, nr);
  EXPECT_EQ(nr, 77);
  b->Cancel();
}

// Covers the same deletion of record 3 as the test within one process, but made by the peer. The
// accessors here are moved only when their table notices the foreign change.
TEST_F(AccessorTwoProcesses, ADeleteInTheOtherProcessRepositionsThroughTheMoveFile) {
  auto writer = MakeAccessor("Writer");
  for (int32_t nr : {10, 60, 30, 40, 50, 20}) Insert(*writer, nr);
  auto physical = MakeAccessor("Physical");
  auto byIndex = MakeAccessor("Index");
  byIndex->SetOrder(TCvdAccessor::kOrderIndex, static_cast<uint8_t>(byNr));
  auto inserting = MakeAccessor("Inserting");
  ASSERT_EQ(physical->GotoRecord(3), 0);
  ASSERT_EQ(byIndex->GotoRecord(3), 0);
  // A new record has number 0 and no place in the table yet, so a delete elsewhere must not move
  // it.
  ASSERT_EQ(inserting->NewRecord(), 0);
  ASSERT_EQ(Peer("session " + dir.EngineName()), 0);
  ASSERT_EQ(Peer("open Kunden.dat"), 0);
  ASSERT_EQ(Peer("goto 3"), 0);
  ASSERT_EQ(Peer("delete"), 0);
  // The next bracket here catches up with the other process's changes.
  ASSERT_EQ(table->BeginRead(), 0);
  ASSERT_EQ(table->EndRead(), 0);
  EXPECT_EQ(table->GetRecordCount(), 5);
  EXPECT_EQ(physical->RecordNo(), 4) << "the following record number";
  EXPECT_EQ(NrOf(byIndex->RecordNo()), 40) << "the next key";
  EXPECT_EQ(inserting->RecordNo(), 0) << "the new record stays";
  ASSERT_EQ(byIndex->Next(), 0);
  EXPECT_EQ(NrOf(byIndex->RecordNo()), 50);
}

}  // namespace
}  // namespace cvd::test

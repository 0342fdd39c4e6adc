// A second process changes a level-5 table inside a transaction (and by a
// single delete outside one) and is killed at each named crash point; this
// process's next bracket clears the dead session and rolls its transaction
// back. The table then holds either the state before the transaction or the
// committed one, never a mix, and no log is left. Record moves of the other
// process reach this one's observers through the record-move file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/file_system.h"
#include "engine/foundation/testing/child_process.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/testing/table/table_session.h"
#include "engine/storage/txn/lock_file.h"
#include "platform/os/clock.h"

namespace cvd::test {
namespace {

// Runs a table in this process (session 111) against a child process that joins as session 222 and
// is driven by lines of text. The fixture fills a fresh table and reads every row, memo and blob
// fields included, into plain structs before the peer touches it. After the peer has worked or
// died, the rows are read again and compared with the first snapshot or with a model of the
// transaction. Reading goes through a bracket, so the second reading is also what sets off the
// recovery; anything about the state left behind has to be checked before it.
struct TRecoveryRow {
  int32_t Nummer = 0;
  std::string Name;
  std::string Notiz;
  std::string Bild;
  std::u16string Text;
  bool operator==(const TRecoveryRow&) const = default;
};

// Unset, non-numeric, or a value up to 1 gives 1000 records, since atoi answers 0 for text that is
// no number; "3" gives 3000.
int RecordCountFromEnvironment() {
  const char* scale = std::getenv("CVD_TEST_SCALE");
  return scale != nullptr && std::atoi(scale) > 1 ? 1000 * std::atoi(scale) : 1000;
}

class TableRecovery : public ::testing::Test {
 protected:
  TableRecovery() {
    saved = DefaultLockTimings();
    TCvdLockTimings timings;
    timings.RetryInterval = 2;
    timings.MaxTries = 200;
    SetDefaultLockTimings(timings);
  }
  // Puts back the lock timings found at construction, so the short ones do not carry over into
  // later tests in the same process.
  ~TableRecovery() override { SetDefaultLockTimings(saved); }

  void Fill(int count) {
    ASSERT_EQ(CreateRecoveryTable(session, "Artikel.dat", 5), 0);
    table = session.Open("Artikel.dat");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->BeginWrite(), 0);
    // The three divisors spread empty and filled fields over the records: record 15 has no Notiz
    // and no Bild but a Text, record 2 has the first two and no Text. The append must answer i, so
    // record numbers run from 1 without gaps.
    for (int i = 1; i <= count; ++i) {
      const std::string n = std::to_string(i);
      ASSERT_EQ(AppendRecoveryRecord(*table, "N" + n, i % 3 == 0 ? "" : "Notiz " + n,
                                     i % 2 == 0 ? "Bild " + n : "", i % 5 == 0 ? u"Text" : u""),
                i);
    }
    ASSERT_EQ(table->EndWrite(), 0);
  }

  // Uses EXPECT throughout because a function that returns a value cannot contain ASSERT. A failed
  // read is reported and the row is still returned.
  TRecoveryRow Row(int32_t recordNo) {
    std::vector<uint8_t> record(table->GetRecordSize());
    EXPECT_EQ(table->ReadRecord(recordNo, record.data()), 0);
    TRecoveryRow row;
    table->GetIntegerValue(record.data(), 1, row.Nummer);
    table->GetStringValue(record.data(), 2, row.Name);
    EXPECT_EQ(table->ReadMemoOf(record.data(), kRecoveryNotiz, row.Notiz, false, -1), 0);
    EXPECT_EQ(table->ReadBlobOf(record.data(), kRecoveryBild, row.Bild), 0);
    EXPECT_EQ(table->ReadWideMemoOf(record.data(), kRecoveryText, row.Text), 0);
    return row;
  }

  std::vector<TRecoveryRow> Rows() {
    std::vector<TRecoveryRow> rows;
    EXPECT_EQ(table->BeginRead(), 0);
    // The count is taken inside the bracket, after BeginRead has had the chance to roll back or
    // take in what the other process did.
    for (int32_t n = 1; n <= table->GetRecordCount(); ++n) rows.push_back(Row(n));
    EXPECT_EQ(table->EndRead(), 0);
    return rows;
  }

  // What RunRecoveryTransaction makes of Rows.
  static std::vector<TRecoveryRow> Committed(std::vector<TRecoveryRow> rows) {
    // The new row goes to the end first. With 20 rows it gets number 21, records 1 to 3 are
    // changed, then deleting record 5 moves the last record into its place: record 5 carries
    // Nummer 21 and the count is 20 again.
    const int32_t next = static_cast<int32_t>(rows.size()) + 1;
    rows.push_back({next, "Neu", "neue Notiz", "neues Bild", u"neu"});
    for (int n = 1; n <= 3; ++n) {
      rows[n - 1].Notiz = "geändert " + std::to_string(n);
      rows[n - 1].Text = u"geändert";
    }
    rows[4] = rows.back();
    rows.pop_back();
    return rows;
  }

  // Compares counts only, index by index; a key with wrong contents would not show here.
  void ExpectKeysMatchRecords() {
    for (int16_t slot = 1; slot <= table->GetLastIndexNo(); ++slot) {
      ASSERT_TRUE(table->EnsureIndexOpen(slot, false));
      EXPECT_EQ(table->GetIndex(slot)->ReadKeyCount(), table->GetRecordCount()) << slot;
    }
  }

  // The table's own check finds nothing but blocks that a rollback left out
  // of the free list.
  void ExpectCheckFindsNothingWrong() {
    EXPECT_EQ(CheckReport(session, *table), std::vector<std::string>{});
  }

  // Sends one command and waits for its one-line answer, which must be a number: stoll throws on
  // anything else, so a command that ends in "crash" cannot go through here.
  int64_t Call(const std::string& line) {
    peer.WriteLine(line);
    return std::stoll(peer.ReadLine());
  }

  // Members are destroyed in reverse order: the peer goes first, then the session, and the
  // directory holding their files last. The table pointer comes from the session and is not
  // deleted here.
  TCvdLockTimings saved;
  testing_support::TTempDirectory dir;
  TTableSession session{dir.EngineName(), 111};
  testing_support::TChildProcess peer{CVD_TABLE_PEER_PATH};
  TCvdTableRelation* table = nullptr;
};

struct TCrashCase {
  const char* Point;
  const char* Command;
  bool LogLeft;      // the dead session left its transaction log
  bool EitherState;  // the committed state is allowed as well
};

class TableCrashes : public TableRecovery, public ::testing::WithParamInterface<TCrashCase> {};

// Only a crash after commit:flushed may show the committed rows. The three single deletes leave no
// log, yet the table must still come back with the deleted record in place.
const TCrashCase kCrashCases[] = {
    {"append:keys", "transaction", true, false},    {"modify:chains", "transaction", true, false},
    {"delete:removed", "transaction", true, false}, {"commit:begin", "transaction", true, false},
    {"commit:flushed", "transaction", true, true},  {"delete:keys", "delete 7", false, false},
    {"delete:rekeyed", "delete 7", false, false},   {"delete:moved", "delete 7", false, false},
};

TEST_P(TableCrashes, TheNextBracketRollsTheDeadSessionBack) {
  const TCrashCase& c = GetParam();
  Fill(RecordCountFromEnvironment());
  const std::vector<TRecoveryRow> before = Rows();
  table->DelayedUnlock(os::TickCount() + 1000);
  ASSERT_EQ(Call("session " + dir.EngineName() + " 222"), 0);
  ASSERT_EQ(Call("timings 2 200"), 0);
  ASSERT_EQ(Call("open Artikel.dat f"), 0);
  ASSERT_EQ(Call(std::string("crashat ") + c.Point), 0);
  peer.WriteLine(c.Command);
  // Waiting for this line makes sure the peer has reached the armed point before it is killed.
  ASSERT_EQ(peer.ReadLine(), "crash");
  peer.Kill();
  // Has to come before Rows, whose bracket removes the log.
  EXPECT_EQ(session.DatabaseFiles().FileExists("Artikel.tra"), c.LogLeft);

  const std::vector<TRecoveryRow> after = Rows();
  if (c.EitherState) {
    EXPECT_TRUE(after == before || after == Committed(before));
  } else {
    EXPECT_TRUE(after == before);
  }
  ExpectKeysMatchRecords();
  ExpectCheckFindsNothingWrong();
  EXPECT_FALSE(session.DatabaseFiles().FileExists("Artikel.tra"));
  EXPECT_FALSE(table->RecoveryPending());
}

INSTANTIATE_TEST_SUITE_P(Points, TableCrashes, ::testing::ValuesIn(kCrashCases),
                         [](const auto& info) {
                           // GoogleTest allows no colon in a parameter name, so "append:keys"
                           // becomes "appendkeys".
                           std::string name = info.param.Point;
                           name.erase(std::remove(name.begin(), name.end(), ':'), name.end());
                           return name;
                         });

TEST_F(TableRecovery, ACommittedTransactionThereIsSeenHere) {
  Fill(20);
  const std::vector<TRecoveryRow> before = Rows();
  table->DelayedUnlock(os::TickCount() + 1000);
  ASSERT_EQ(Call("session " + dir.EngineName() + " 222"), 0);
  ASSERT_EQ(Call("open Artikel.dat f"), 0);
  ASSERT_EQ(Call("transaction"), 0);
  ASSERT_EQ(Call("unlock"), 0);
  EXPECT_EQ(Rows(), Committed(before));
  EXPECT_FALSE(session.DatabaseFiles().FileExists("Artikel.tra"));
}

TEST_F(TableRecovery, DeletesThereReachTheObserversHereAsMoves) {
  Fill(10);
  TRecordingObserver observer;
  // Registered before the peer deletes anything. The moves are checked after BeginRead: of 10
  // records, deleting 3 moves record 10 there, and record 9 is then the last.
  table->AddObserver(&observer);
  table->DelayedUnlock(os::TickCount() + 1000);
  ASSERT_EQ(Call("session " + dir.EngineName() + " 222"), 0);
  ASSERT_EQ(Call("open Artikel.dat f"), 0);
  ASSERT_EQ(Call("delete 3"), 0);
  ASSERT_EQ(Call("delete 9"), 0);
  ASSERT_EQ(Call("unlock"), 0);
  // The deleting session saw (3, 10) and (9, 0); here the last record's
  // delete names itself.
  EXPECT_EQ(Call("lastmove"), 9000);
  ASSERT_EQ(table->BeginRead(), 0);
  EXPECT_EQ(observer.moves, (std::vector<std::pair<int32_t, int32_t>>{{3, 10}, {9, 9}}));
  EXPECT_EQ(table->EndRead(), 0);
  // The observer lives on this function's stack while the table outlasts it, so it must be taken
  // off before the test returns.
  table->RemoveObserver(&observer);
}

}  // namespace
}  // namespace cvd::test

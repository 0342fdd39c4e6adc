// Two processes on one table: this test's session and a peer process
// (tests/peer/table_peer.cpp, started with posix_spawn and driven over a
// pipe). Brackets, table locks, new indexes, record moves, a lost system
// index rebuilt by both at once, upgrades that deadlock into a refusal,
// exclusive opens.
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/testing/child_process.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/testing/table/table_session.h"
#include "engine/storage/txn/lock_file.h"
#include "platform/os/clock.h"

namespace cvd::test {
namespace {

// Checks what one process sees of another's work on the same table, with the steps of both sides
// put in a fixed order. A test acts directly through session and sends the peer text commands;
// since Call returns only after the reply, the peer's step is finished before the next one here
// starts. Two tests need both sides busy at once, so they write the command, do their own work and
// only then read the reply. Between brackets a side may keep its lock level by delay, which is why
// many steps are followed by an unlock command or Release.
class TableProcesses : public ::testing::Test {
 protected:
  // Both sides get the same short retry settings, interval 2 and at most 50 tries, so an expected
  // refusal comes quickly. The previous defaults are saved first because the destructor puts them
  // back for later tests in this process.
  TableProcesses() {
    saved = DefaultLockTimings();
    TCvdLockTimings timings;
    timings.RetryInterval = 2;
    timings.MaxTries = 50;
    SetDefaultLockTimings(timings);
    EXPECT_EQ(session.Create("Artikel.dat", 4,
                             {{"Nummer", ctAutoInc, 0, 0, ""},
                              {"Name", ctString, 20, 0, ""},
                              {"Code", ctLongInt, 0, 0, ""}}),
              0);
    EXPECT_EQ(Call("session " + dir.EngineName() + " 222"), 0);
    EXPECT_EQ(Call("timings 2 50"), 0);
  }
  ~TableProcesses() override { SetDefaultLockTimings(saved); }

  // Sends one command and blocks until one line comes back. Every command must have its reply read
  // before the next Call, or the answers shift by one. A reply that does not start with a number
  // makes std::stoll throw.
  int64_t Call(const std::string& line) {
    peer.WriteLine(line);
    return std::stoll(peer.ReadLine());
  }

  // The level this session holds only by delay goes back at once.
  void Release(TCvdTableRelation& table) { table.DelayedUnlock(os::TickCount() + 1000); }

  TCvdLockTimings saved;
  // Declaration order matters: session takes its path from dir, and destruction runs in reverse,
  // so the peer and the session go before the directory does.
  testing_support::TTempDirectory dir;
  TTableSession session{dir.EngineName(), 111};
  testing_support::TChildProcess peer{CVD_TABLE_PEER_PATH};
};

TEST_F(TableProcesses, ReadersShareAndAWriterExcludes) {
  TCvdTableRelation* table = session.Open("Artikel.dat");
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(Call("open Artikel.dat f"), 0);

  ASSERT_EQ(table->BeginRead(), 0);
  EXPECT_EQ(Call("trybeginread"), 0);
  EXPECT_EQ(Call("trybeginwrite"), -kErrTableLocked);
  EXPECT_EQ(Call("endread"), 0);
  EXPECT_EQ(Call("unlock"), 0);
  EXPECT_EQ(table->EndRead(), 0);
  // EndRead closed the bracket but the read level may still be held by delay, and that would
  // refuse the peer's write attempt that follows.
  Release(*table);

  EXPECT_EQ(Call("trybeginwrite"), 0);
  EXPECT_EQ(table->TryBeginRead(), -kErrTableLocked);
  EXPECT_EQ(Call("append 2"), 0);
  EXPECT_EQ(Call("endwrite"), 0);
  EXPECT_EQ(table->TryBeginRead(), -kErrTableLocked);  // the level is held by delay
  EXPECT_EQ(Call("unlock"), 0);
  ASSERT_EQ(table->TryBeginRead(), 0);
  EXPECT_EQ(table->GetRecordCount(), 2);
  EXPECT_EQ(table->EndRead(), 0);
  EXPECT_EQ(Call("close"), 0);
  EXPECT_EQ(table->Close(), 0);
}

TEST_F(TableProcesses, LockTableWaitsForTheOtherProcessToClose) {
  TCvdTableRelation* table = session.Open("Artikel.dat");
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(Call("open Artikel.dat f"), 0);
  // Each side is refused while the other merely has the table open; no bracket is needed for that.
  EXPECT_EQ(table->LockTable(), -kErrTableLocked);
  EXPECT_EQ(Call("locktable"), -kErrTableLocked);
  EXPECT_EQ(Call("close"), 0);
  EXPECT_EQ(table->LockTable(), 0);
  EXPECT_EQ(Call("open Artikel.dat f"), -kErrTableLocked);  // waits on the held mutex
  EXPECT_EQ(table->UnlockTable(), 0);
  EXPECT_EQ(Call("open Artikel.dat f"), 0);
  EXPECT_EQ(Call("close"), 0);
  EXPECT_EQ(table->Close(), 0);
}

TEST_F(TableProcesses, AnIndexCreatedThereIsSetUpHereAtTheNextBracket) {
  TCvdTableRelation* table = session.Open("Artikel.dat");
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(Call("open Artikel.dat f"), 0);
  ASSERT_EQ(Call("append 3"), 0);
  EXPECT_EQ(Call("unlock"), 0);
  const int16_t last = table->GetLastIndexNo();
  // The reply is the number of the new index, one above the last number known here.
  ASSERT_EQ(Call("createindex ByName Name"), last + 1);
  EXPECT_EQ(Call("unlock"), 0);
  // Without a bracket this session still works with its old index list, so the name is unknown and
  // the answer is -6.
  EXPECT_EQ(table->FindIndex("ByName"), -6);

  ASSERT_EQ(table->BeginRead(), 0);
  EXPECT_EQ(table->GetLastIndexNo(), last + 1);
  EXPECT_EQ(table->FindIndex("ByName"), last + 1);
  EXPECT_EQ(table->EndRead(), 0);
  // The bracket made the index known by number and name; its file is opened separately before the
  // keys are counted. The 3 keys belong to records appended before the index existed.
  ASSERT_TRUE(table->EnsureIndexOpen(static_cast<int16_t>(last + 1), true));
  EXPECT_EQ(table->GetIndex(static_cast<int16_t>(last + 1))->ReadKeyCount(), 3);
  EXPECT_EQ(Call("close"), 0);
  EXPECT_EQ(table->Close(), 0);
}

TEST_F(TableProcesses, ARecordMoveThereReachesTheObserversHere) {
  TCvdTableRelation* table = session.Open("Artikel.dat");
  ASSERT_NE(table, nullptr);
  TRecordingObserver observer;
  table->AddObserver(&observer);
  ASSERT_EQ(Call("open Artikel.dat f"), 0);
  // Ten records are appended and record 3 is deleted, so record 10 fills the hole. The observer
  // gets this as the pair {3, 10}, new number first.
  ASSERT_EQ(Call("appendmove 10 3"), 0);
  EXPECT_EQ(Call("unlock"), 0);
  // Nothing is delivered when the peer makes the move; BeginRead below brings it in.
  EXPECT_TRUE(observer.moves.empty());
  ASSERT_EQ(table->BeginRead(), 0);
  EXPECT_EQ(observer.moves, (std::vector<std::pair<int32_t, int32_t>>{{3, 10}}));
  EXPECT_EQ(observer.refreshes, 1);
  EXPECT_EQ(table->EndRead(), 0);
  // The peer's own move is not played back to it.
  EXPECT_EQ(Call("beginread"), 0);
  EXPECT_EQ(Call("moves"), 0);
  EXPECT_EQ(Call("endread"), 0);
  // The observer is a local object registered by pointer, so it is taken off the table before it
  // goes out of scope.
  table->RemoveObserver(&observer);
  EXPECT_EQ(Call("close"), 0);
  EXPECT_EQ(table->Close(), 0);
}

TEST_F(TableProcesses, BothRebuildALostIdIndexIntoOneConsistentFile) {
  TCvdIndexFields id;
  ClearIndexFields(id);
  index_fields::SetEntry(id, 1, 3, 4, ctLongInt);
  ASSERT_EQ(session.Create("Liste.dat", 4,
                           {{"Nummer", ctAutoInc, 0, 0, ""},
                            {"Name", ctString, 20, 0, ""},
                            {"Code", ctLongInt, 0, 0, ""}},
                           nullptr, nullptr, &id),
            0);
  {
    TCvdTableRelation* table = session.Open("Liste.dat");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->BeginWrite(), 0);
    std::vector<uint8_t> record(table->GetRecordSize(), 0);
    for (int i = 0; i < 50; ++i) table->DataFile().AppendRecord(record.data());
    ASSERT_EQ(table->EndWrite(), 0);
    ASSERT_EQ(table->Close(), 0);
  }
  // The table is closed on this side and not yet open in the peer. With the file gone, the 50 keys
  // counted below can only come from a rebuild out of the data file.
  ASSERT_TRUE(session.DatabaseFiles().DeleteFile("Liste!sys_Id.ind"));

  // Sent without waiting for the reply, so that the peer's open can overlap the one here. With
  // Call the peer would finish its rebuild first and this session would simply find the index.
  peer.WriteLine("open Liste.dat f");
  TCvdTableRelation* table = session.Open("Liste.dat");
  ASSERT_EQ(std::stoll(peer.ReadLine()), 0);
  ASSERT_NE(table, nullptr) << session.Services().ErrorText();
  ASSERT_EQ(table->IdIndexSlot(), 2);
  EXPECT_TRUE(session.DatabaseFiles().FileExists("Liste!sys_Id.ind"));
  EXPECT_EQ(table->GetIndex(2)->ReadKeyCount(), 50);
  EXPECT_EQ(Call("indexopen 2"), 1);
  EXPECT_EQ(Call("keycount 2"), 50);
  // No temporary file of either builder is left.
  EXPECT_EQ(FilesIn(dir.Native()),
            (std::vector<std::string>{"Artikel!sys_Inr.ind", "Artikel.dat", "Liste!sys_Id.ind",
                                      "Liste!sys_Inr.ind", "Liste.dat", "Liste.mov", "Liste.net"}));
  EXPECT_EQ(Call("close"), 0);
  EXPECT_EQ(table->Close(), 0);
}

TEST_F(TableProcesses, TwoUpgradesFromReadToWriteEndInRefusals) {
  TCvdTableRelation* table = session.Open("Artikel.dat");
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(Call("open Artikel.dat f"), 0);
  ASSERT_EQ(table->BeginRead(), 0);
  ASSERT_EQ(Call("beginread"), 0);
  // Both sides hold a read level, and each upgrade needs the other's to end. The command is only
  // sent here, so that both wait together until their tries run out.
  peer.WriteLine("beginwrite");
  const int16_t here = table->BeginWrite();
  const int64_t there = std::stoll(peer.ReadLine());
  EXPECT_EQ(here, -kErrTableLocked);
  EXPECT_EQ(there, -kErrTableLocked);
  // A refused upgrade leaves the read bracket as it was: no write lock is counted, the level is
  // still 1, and EndRead remains due.
  EXPECT_EQ(table->WriteLockCount(), 0);
  EXPECT_EQ(table->LockLevel(), 1);
  EXPECT_EQ(table->EndRead(), 0);
  EXPECT_EQ(Call("endread"), 0);
  EXPECT_EQ(Call("close"), 0);
  EXPECT_EQ(table->Close(), 0);
}

TEST_F(TableProcesses, AnExclusiveOpenIsRefusedAcrossProcesses) {
  // The peer takes the mode as hex digits without a prefix: 10f matches 0x10F here. It differs
  // from the shared mode f by the bit 0x100.
  ASSERT_EQ(Call("open Artikel.dat 10f"), 0);
  EXPECT_EQ(session.Open("Artikel.dat"), nullptr);
  EXPECT_EQ(session.Services().ErrorCode(), -130);
  EXPECT_EQ(session.Open("Artikel.dat", 0x10F), nullptr);
  EXPECT_EQ(session.Services().ErrorCode(), -130);
  EXPECT_EQ(Call("close"), 0);

  TCvdTableRelation* table = session.Open("Artikel.dat");
  ASSERT_NE(table, nullptr);
  // The rule also works the other way round: an ordinary open that came first refuses a later
  // exclusive one.
  EXPECT_EQ(Call("open Artikel.dat 10f"), -130);
  EXPECT_EQ(table->Close(), 0);
}

TEST_F(TableProcesses, AnExclusiveOpenIsRefusedToAnotherSessionOfTheProcess) {
  // A second session with its own number in this same process; the peer has no part in this test,
  // so the refusal does not depend on a process boundary.
  TTableSession other(dir.EngineName(), 112);
  TCvdTableRelation* table = session.Open("Artikel.dat", 0x10F);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(other.Open("Artikel.dat"), nullptr);
  EXPECT_EQ(other.Services().ErrorCode(), -130);
  EXPECT_EQ(table->Close(), 0);
}

}  // namespace
}  // namespace cvd::test

// The lock protocol of one table: brackets and levels, the delayed release
// driven with an injected clock and watched through a counting wrapper on
// the lock file's file system, record and table locks, and what a failed
// flush does to the caller, the level and the other sessions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/testing/manual_clock.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/table/tests/unlock_thread_stand_in.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/testing/table/table_session.h"
#include "engine/storage/txn/lock_file.h"
#include "platform/os/clock.h"
#include "platform/os/random.h"

namespace cvd::test {
namespace {

// Every byte the same: 1 never draws the early release (0x01010101 % 3000
// is 1009), 0 always does.
class TFixedRandom final : public os::TRandomSource {
 public:
  void Fill(void* buffer, size_t size) override { std::memset(buffer, byte, size); }
  uint8_t byte = 1;
};

// The unlock thread until the session layer has one: every 5 ms one tick
// for all tables.
void UnlockRound(TCvdTableRelation& table, testing_support::TManualClock& clock) {
  table.DelayedUnlock(clock.TickCount());
}

class TableLocking : public ::testing::Test {
 protected:
  TableLocking() {
    os::SetClock(&clock);
    os::SetRandomSource(&random);
    TCvdLockTimings timings;
    timings.RetryInterval = 1;
    timings.MaxTries = 3;
    saved = DefaultLockTimings();
    SetDefaultLockTimings(timings);
    EXPECT_EQ(creator.Create("Artikel.dat", 4,
                             {{"Nummer", ctAutoInc, 0, 0, ""}, {"Name", ctString, 20, 0, ""}}),
              0);
  }
  ~TableLocking() override {
    SetDefaultLockTimings(saved);
    os::SetRandomSource(nullptr);
    os::SetClock(nullptr);
  }

  // A session whose lock file and database files are counted.
  std::unique_ptr<TTableSession> CountedSession(int32_t id, TCountingFileSystem*& database,
                                                TCountingFileSystem*& directory) {
    return std::make_unique<TTableSession>(
        dir.EngineName(), id,
        [&database](ThvFileSystem& target) {
          auto files = std::make_unique<TCountingFileSystem>(target);
          database = files.get();
          return files;
        },
        [&directory](ThvFileSystem& target) {
          auto files = std::make_unique<TCountingFileSystem>(target);
          directory = files.get();
          return files;
        });
  }

  // One record appended inside a write bracket: pages to flush.
  int16_t WriteOneRecord(TCvdTableRelation& table) {
    if (const int16_t r = table.BeginWrite(); r != 0) return r;
    std::vector<uint8_t> record(table.GetRecordSize(), 0);
    table.DataFile().AppendRecord(record.data());
    return table.EndWrite();
  }

  testing_support::TManualClock clock;
  TFixedRandom random;
  TCvdLockTimings saved;
  testing_support::TTempDirectory dir;
  TTableSession creator{dir.EngineName(), 1};
};

TEST_F(TableLocking, DelayedReleaseCostsNoLockFileCallWithinTenMilliseconds) {
  TCountingFileSystem* database = nullptr;
  TCountingFileSystem* lockFiles = nullptr;
  auto session = CountedSession(2, database, lockFiles);
  TCvdTableRelation* table = session->Open("Artikel.dat");
  ASSERT_NE(table, nullptr) << session->Services().ErrorText();
  EXPECT_EQ(table->LockLevel(), 0);
  EXPECT_TRUE(table->DelayedRelease());

  ASSERT_EQ(table->BeginRead(), 0);
  EXPECT_EQ(table->LockLevel(), 1);
  EXPECT_EQ(table->EndRead(), 0);
  EXPECT_EQ(table->LockLevel(), 1);

  // A round within 10 ms of the last bracket leaves the level alone, and a
  // bracket then reuses it without touching the lock file.
  clock.now += 9;
  UnlockRound(*table, clock);
  const int64_t before = lockFiles->Calls;
  ASSERT_EQ(table->BeginRead(), 0);
  EXPECT_EQ(table->EndRead(), 0);
  EXPECT_EQ(lockFiles->Calls, before);
  EXPECT_EQ(table->LockLevel(), 1);

  // Idle for 10 ms: the next round gives the level back.
  clock.now += 10;
  UnlockRound(*table, clock);
  EXPECT_EQ(table->LockLevel(), 0);
  EXPECT_GT(lockFiles->Calls, before);
  EXPECT_EQ(table->Close(), 0);
}

TEST_F(TableLocking, AnOpenReadBracketKeepsLevelOne) {
  TTableSession session(dir.EngineName(), 3);
  TCvdTableRelation* table = session.Open("Artikel.dat");
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->BeginRead(), 0);
  ASSERT_EQ(table->BeginRead(), 0);
  ASSERT_EQ(table->BeginWrite(), 0);  // the upgrade from 1 to 2
  EXPECT_EQ(table->LockLevel(), 2);
  EXPECT_TRUE(table->IsConsistent());
  EXPECT_EQ(table->EndWrite(), 0);
  clock.now += 100;
  UnlockRound(*table, clock);
  EXPECT_EQ(table->LockLevel(), 1);
  EXPECT_EQ(table->EndRead(), 0);
  clock.now += 100;
  UnlockRound(*table, clock);
  EXPECT_EQ(table->LockLevel(), 1);  // one bracket is still open
  EXPECT_EQ(table->EndRead(), 0);
  clock.now += 100;
  UnlockRound(*table, clock);
  EXPECT_EQ(table->LockLevel(), 0);
  EXPECT_EQ(table->Close(), 0);
}

// A key read takes a read bracket of its own only outside one; inside, at
// level 2 and at level 1 (after a round lowered it), it leaves the count
// alone, and reads nested deeper than the kept slots count and end theirs.
TEST_F(TableLocking, KeyReadsTakeABracketOnlyOutsideOne) {
  TTableSession session(dir.EngineName(), 4);
  TCvdTableRelation* table = session.Open("Artikel.dat");
  ASSERT_NE(table, nullptr);
  const int16_t slot = table->CreateIndex("ByName", "Name", nullptr, 0, false);
  ASSERT_GT(slot, 0) << session.Services().ErrorText();
  std::vector<uint8_t> record(table->GetRecordSize());
  ASSERT_EQ(table->BeginWrite(), 0);
  for (const char* name : {"Birne", "Apfel"}) {
    table->InitRecord(record.data());
    table->PutStringValue(record.data(), 2, false, name);
    ASSERT_GT(table->AppendRecord(record.data()), 0) << session.Services().ErrorText();
  }
  ASSERT_EQ(table->EndWrite(), 0);
  TCvdIndexFile& index = *table->GetIndex(slot);
  std::vector<uint8_t> key(index.KeySize() + 8u, 0);

  ASSERT_EQ(index.OnLock(false), 0);
  EXPECT_EQ(table->ReadLockCount(), 1);
  index.OnUnlock(false);
  EXPECT_EQ(table->ReadLockCount(), 0);

  ASSERT_EQ(table->BeginRead(), 0);
  ASSERT_EQ(table->LockLevel(), 2);  // kept from the write until a round
  EXPECT_EQ(index.FirstKey(key.data()), 0);
  EXPECT_EQ(table->ReadRecord(1, record.data()), 0);
  EXPECT_EQ(table->ReadLockCount(), 1);
  // Begun at level 2, ended at level 1.
  ASSERT_EQ(index.OnLock(false), 0);
  clock.now += 100;
  UnlockRound(*table, clock);
  ASSERT_EQ(table->LockLevel(), 1);
  index.OnUnlock(false);
  EXPECT_EQ(table->ReadLockCount(), 1);
  EXPECT_EQ(index.FirstKey(key.data()), 0);
  EXPECT_EQ(index.NextKey(key.data()), 0);
  EXPECT_EQ(table->ReadRecord(2, record.data()), 0);
  EXPECT_EQ(table->ReadLockCount(), 1);
  constexpr int kDeep = 12;
  for (int i = 0; i < kDeep; ++i) ASSERT_EQ(index.OnLock(false), 0);
  EXPECT_GT(table->ReadLockCount(), 1);
  for (int i = 0; i < kDeep; ++i) index.OnUnlock(false);
  EXPECT_EQ(table->ReadLockCount(), 1);
  EXPECT_EQ(table->EndRead(), 0);
  EXPECT_EQ(table->ReadLockCount(), 0);
  clock.now += 100;
  UnlockRound(*table, clock);
  EXPECT_EQ(table->LockLevel(), 0);
  EXPECT_EQ(table->Close(), 0);
}

TEST_F(TableLocking, AfterTheTickWrapsAnIdleTableIsReleased) {
  TTableSession session(dir.EngineName(), 3);
  TCvdTableRelation* table = session.Open("Artikel.dat");
  ASSERT_NE(table, nullptr);
  clock.now = 0xFFFFFFF8u;
  ASSERT_EQ(table->BeginRead(), 0);
  EXPECT_EQ(table->EndRead(), 0);
  clock.now = 2;  // wrapped: 10 ms have not passed, but the stamp is ahead
  UnlockRound(*table, clock);
  EXPECT_EQ(table->LockLevel(), 0);
  EXPECT_EQ(table->Close(), 0);
}

TEST_F(TableLocking, ReadLevelHeldByDelayIsGivenBackBeforeTheWriteLevel) {
  TTableSession session(dir.EngineName(), 3);
  TTableSession other(dir.EngineName(), 4);
  TCvdTableRelation* table = session.Open("Artikel.dat");
  TCvdTableRelation* second = other.Open("Artikel.dat");
  ASSERT_NE(table, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(table->BeginRead(), 0);
  EXPECT_EQ(table->EndRead(), 0);
  ASSERT_EQ(second->BeginRead(), 0);
  EXPECT_EQ(second->EndRead(), 0);
  // Both hold level 1 by delay; the writer gives its own back first and
  // then waits for the other's, which a round of its unlock thread frees.
  EXPECT_EQ(table->TryBeginWrite(), -kErrTableLocked);
  EXPECT_EQ(table->LockLevel(), 0);
  clock.now += 20;
  UnlockRound(*second, clock);
  ASSERT_EQ(table->TryBeginWrite(), 0);
  EXPECT_EQ(table->LockLevel(), 2);
  EXPECT_EQ(second->TryBeginRead(), -kErrTableLocked);
  EXPECT_EQ(table->EndWrite(), 0);
  EXPECT_EQ(table->Close(), 0);
  EXPECT_EQ(second->TryBeginRead(), 0);
  EXPECT_EQ(second->EndRead(), 0);
  EXPECT_EQ(second->Close(), 0);
}

// Nobody waits: the level goes back and the bracket ends without a pause
// (a scan of many records must not sleep at every draw).
TEST_F(TableLocking, EarlyReleaseDrawGivesTheLevelBackAtOnce) {
  TTableSession session(dir.EngineName(), 3);
  TCvdTableRelation* table = session.Open("Artikel.dat");
  ASSERT_NE(table, nullptr);
  random.byte = 0;
  ASSERT_EQ(table->BeginRead(), 0);
  const int sleeps = clock.sleeps;
  EXPECT_EQ(table->EndRead(), 0);
  EXPECT_EQ(table->LockLevel(), 0);
  EXPECT_EQ(clock.sleeps, sleeps);
  random.byte = 1;
  EXPECT_EQ(table->Close(), 0);
}

// A writer waits for the read level: the reader's early release pauses
// once for it, and the writer has the table when the reader goes on.
TEST_F(TableLocking, EarlyReleasePausesForAWaitingWriter) {
  TTableSession readerSession(dir.EngineName(), 3);
  TTableSession writerSession(dir.EngineName(), 4);
  TCvdTableRelation* reader = readerSession.Open("Artikel.dat");
  TCvdTableRelation* writer = writerSession.Open("Artikel.dat");
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(reader->BeginRead(), 0);
  // The writer's first wait (it has published itself): the reader ends its
  // bracket and draws the early release.
  bool released = false;
  int readerPauses = -1;
  clock.OnSleep = [&] {
    if (released) return;
    released = true;
    random.byte = 0;
    const int before = clock.sleeps;
    EXPECT_EQ(reader->EndRead(), 0);
    readerPauses = clock.sleeps - before;
    random.byte = 1;
  };
  ASSERT_EQ(writer->BeginWrite(), 0);
  clock.OnSleep = nullptr;
  EXPECT_TRUE(released);
  EXPECT_EQ(readerPauses, 1);
  EXPECT_EQ(reader->LockLevel(), 0);
  EXPECT_EQ(writer->LockLevel(), 2);
  EXPECT_EQ(writer->EndWrite(), 0);
  EXPECT_EQ(writer->Close(), 0);
  EXPECT_EQ(reader->Close(), 0);
}

// An index operation ends a read bracket of its own inside every record
// operation: there the level cannot fall, so no draw may pause the writer.
TEST_F(TableLocking, EarlyReleaseDrawNeverPausesAWriteBracket) {
  TTableSession session(dir.EngineName(), 3);
  TCvdTableRelation* table = session.Open("Artikel.dat");
  ASSERT_NE(table, nullptr);
  random.byte = 0;
  ASSERT_EQ(table->BeginWrite(), 0);
  const uint32_t before = clock.now;
  ASSERT_EQ(table->BeginRead(), 0);
  EXPECT_EQ(table->EndRead(), 0);
  EXPECT_EQ(table->LockLevel(), 2);
  EXPECT_EQ(clock.now, before);
  EXPECT_EQ(table->EndWrite(), 0);
  EXPECT_EQ(table->LockLevel(), 0);  // the final EndWrite still draws
  random.byte = 1;
  EXPECT_EQ(table->Close(), 0);
}

TEST_F(TableLocking, RecordLocksNestPerRecordAndRefuseAnother) {
  TTableSession session(dir.EngineName(), 3);
  TTableSession other(dir.EngineName(), 4);
  TCvdTableRelation* table = session.Open("Artikel.dat");
  TCvdTableRelation* second = other.Open("Artikel.dat");
  ASSERT_NE(table, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(table->LockRecord(5, nullptr), 0);
  EXPECT_EQ(table->LockRecord(5, nullptr), 0);
  EXPECT_EQ(table->LockRecord(7, nullptr), -105);
  EXPECT_EQ(second->LockRecord(5, nullptr), -105);
  table->UnlockRecord(5);
  EXPECT_EQ(second->LockRecord(5, nullptr), -105);
  table->UnlockRecord(5);
  EXPECT_EQ(table->RecordLockCount(), 0);
  table->UnlockRecord(5);  // nothing held: nothing happens
  EXPECT_EQ(table->RecordLockCount(), 0);
  EXPECT_EQ(second->LockRecord(5, nullptr), 0);
  second->UnlockRecord(5);
  EXPECT_EQ(table->Close(), 0);
  EXPECT_EQ(second->Close(), 0);
}

TEST_F(TableLocking, LockTableNeedsTheOnlyOpenSession) {
  TTableSession session(dir.EngineName(), 3);
  TTableSession other(dir.EngineName(), 4);
  TCvdTableRelation* table = session.Open("Artikel.dat");
  ASSERT_NE(table, nullptr);
  TCvdTableRelation* second = other.Open("Artikel.dat");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(table->GetLockInfo(), 2);
  EXPECT_EQ(table->LockTable(), -kErrTableLocked);
  EXPECT_EQ(session.Services().ErrorCode(), -kErrTableLocked);
  EXPECT_EQ(second->Close(), 0);
  EXPECT_EQ(table->LockTable(), 0);
  EXPECT_EQ(table->LockTable(), 0);
  EXPECT_EQ(table->TableLockCount(), 2);
  EXPECT_FALSE(table->DelayedRelease());
  EXPECT_EQ(table->UnlockTable(), 0);
  EXPECT_EQ(table->UnlockTable(), 0);
  EXPECT_TRUE(table->DelayedRelease());
  EXPECT_EQ(table->Close(), 0);
}

TEST_F(TableLocking, ExclusiveTableNeverWaits) {
  TTableSession session(dir.EngineName(), 3);
  TCvdTableRelation* table = session.Open("Artikel.dat", 0x10F);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->LockFile(), nullptr);
  EXPECT_EQ(table->BeginRead(), 0);
  EXPECT_EQ(table->BeginWrite(), 0);
  EXPECT_EQ(table->LockTable(), 0);
  EXPECT_EQ(table->LockRecord(3, nullptr), 0);
  EXPECT_EQ(table->LockRecord(4, nullptr), 0);
  EXPECT_EQ(table->GetLockInfo(), 0);
  std::vector<uint8_t> info;
  EXPECT_EQ(table->GetLockInfoRecord(info), 0);
  ASSERT_EQ(info.size(), kLockInfoHeaderSize);
  EXPECT_EQ(info[4], 1);
  // Close gives everything back in order.
  EXPECT_EQ(table->Close(), 0);
}

TEST_F(TableLocking, FailedFlushReachesEndWriteAndGivesTheBracketUp) {
  TCountingFileSystem* database = nullptr;
  TCountingFileSystem* lockFiles = nullptr;
  auto session = CountedSession(2, database, lockFiles);
  TTableSession other(dir.EngineName(), 4);
  TCvdTableRelation* table = session->Open("Artikel.dat");
  TCvdTableRelation* second = other.Open("Artikel.dat");
  ASSERT_NE(table, nullptr);
  ASSERT_NE(second, nullptr);

  database->FailWrites = true;
  EXPECT_EQ(WriteOneRecord(*table), -kErrWriteFailed);
  EXPECT_EQ(session->Services().ErrorCode(), -kErrWriteFailed);
  EXPECT_EQ(table->LockLevel(), 2);
  // The files and the cache hold the table as before the bracket: nothing
  // is left for a later flush, and the failure EndWrite answered is not
  // reported again.
  EXPECT_EQ(table->GetRecordCount(), 0);
  EXPECT_EQ(table->PendingWriteError(), 0);
  clock.now += 50;
  UnlockRound(*table, clock);
  EXPECT_EQ(table->LockLevel(), 0);
  ASSERT_EQ(second->TryBeginRead(), 0);
  EXPECT_EQ(second->GetRecordCount(), 0);
  EXPECT_EQ(second->EndRead(), 0);
  clock.now += 50;
  UnlockRound(*second, clock);

  database->FailWrites = false;
  EXPECT_EQ(WriteOneRecord(*table), 0);
  EXPECT_EQ(table->GetRecordCount(), 1);
  EXPECT_EQ(table->Close(), 0);
  EXPECT_EQ(second->Close(), 0);
}

TEST_F(TableLocking, CloseAfterAFailedFlushLeavesNothingHalfWritten) {
  TCountingFileSystem* database = nullptr;
  TCountingFileSystem* lockFiles = nullptr;
  auto session = CountedSession(2, database, lockFiles);
  TCvdTableRelation* table = session->Open("Artikel.dat");
  ASSERT_NE(table, nullptr);
  database->FailWrites = true;
  EXPECT_EQ(WriteOneRecord(*table), -kErrWriteFailed);
  // The failed bracket was given up and its failure answered: the close has
  // nothing left to write.
  EXPECT_EQ(table->Close(), 0);
  EXPECT_FALSE(table->IsOpen());
  database->FailWrites = false;
  // Nothing half written stays behind: the table opens with its old count.
  TCvdTableRelation* again = session->Open("Artikel.dat");
  ASSERT_NE(again, nullptr) << session->Services().ErrorText();
  EXPECT_EQ(again->GetRecordCount(), 0);
  EXPECT_EQ(again->Close(), 0);
}

TEST_F(TableLocking, FilesAreReopenedAtEveryThousandAndFirstFlush) {
  TCountingFileSystem* database = nullptr;
  TCountingFileSystem* lockFiles = nullptr;
  auto session = CountedSession(2, database, lockFiles);
  for (const uint16_t mode : {uint16_t{0x0F}, uint16_t{0x20F}}) {
    TCvdTableRelation* table = session->Open("Artikel.dat", mode);
    ASSERT_NE(table, nullptr);
    // The open itself flushed once through its levels; count from a reopen.
    while (table->DeferredFlushCount() != 0) ASSERT_EQ(table->Flush(true), 0);
    const int64_t opens = database->Opens;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(table->Flush(true), 0);
    if (mode == 0x0F) {
      EXPECT_EQ(database->Opens, opens);
      EXPECT_EQ(table->DeferredFlushCount(), 1000);
      ASSERT_EQ(table->Flush(true), 0);
      EXPECT_GT(database->Opens, opens);
      EXPECT_EQ(table->DeferredFlushCount(), 0);
    } else {
      EXPECT_GE(database->Opens, opens + 1000);
      EXPECT_EQ(table->DeferredFlushCount(), 0);
    }
    EXPECT_EQ(table->Close(), 0);
  }
}

}  // namespace
}  // namespace cvd::test

namespace cvd::test {
namespace {

// The real clock and a real thread: brackets of the session's thread and
// rounds of the unlock thread meet only in the table section.
TEST(UnlockThread, ReleasesIdleLevelsWhileBracketsRunBesideIt) {
  testing_support::TTempDirectory dir;
  TTableSession session(dir.EngineName(), 21);
  TTableSession other(dir.EngineName(), 22);
  ASSERT_EQ(session.Create("Artikel.dat", 4,
                           {{"Nummer", ctAutoInc, 0, 0, ""}, {"Name", ctString, 20, 0, ""}}),
            0);
  TCvdTableRelation* table = session.Open("Artikel.dat");
  TCvdTableRelation* second = other.Open("Artikel.dat");
  ASSERT_NE(table, nullptr);
  ASSERT_NE(second, nullptr);
  TUnlockThread unlock({table});
  std::vector<uint8_t> record(table->GetRecordSize(), 0);
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(table->BeginRead(), 0);
    EXPECT_TRUE(table->IsConsistent());
    if (i % 4 == 0) {
      ASSERT_EQ(table->BeginWrite(), 0);
      EXPECT_EQ(table->LockLevel(), 2);
      table->DataFile().AppendRecord(record.data());
      EXPECT_EQ(table->EndWrite(), 0);
    }
    EXPECT_EQ(table->EndRead(), 0);
  }
  // Idle now: a round more than 10 ms later gives the level back, and the
  // other session can write.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (table->LockLevel() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(table->LockLevel(), 0);
  ASSERT_EQ(second->BeginWrite(), 0);
  EXPECT_EQ(second->GetRecordCount(), 50);
  EXPECT_EQ(second->EndWrite(), 0);
  EXPECT_EQ(second->Close(), 0);
  EXPECT_EQ(table->Close(), 0);
}

// Keys and records read inside a read bracket while writes raise the level
// to 2 and the unlock thread lowers it again beside them.
TEST(UnlockThread, ReadsInsideABracketMeetItsRoundsOnlyInTheSection) {
  testing_support::TTempDirectory dir;
  TTableSession session(dir.EngineName(), 23);
  ASSERT_EQ(session.Create("Artikel.dat", 4,
                           {{"Nummer", ctAutoInc, 0, 0, ""}, {"Name", ctString, 20, 0, ""}}),
            0);
  TCvdTableRelation* table = session.Open("Artikel.dat");
  ASSERT_NE(table, nullptr);
  const int16_t slot = table->CreateIndex("ByName", "Name", nullptr, 0, false);
  ASSERT_GT(slot, 0) << session.Services().ErrorText();
  TCvdIndexFile& index = *table->GetIndex(slot);
  std::vector<uint8_t> key(index.KeySize() + 8u, 0);
  std::vector<uint8_t> record(table->GetRecordSize());
  TUnlockThread unlock({table});
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(table->BeginRead(), 0);
    if (i % 4 == 0) {
      ASSERT_EQ(table->BeginWrite(), 0);
      table->InitRecord(record.data());
      table->PutStringValue(record.data(), 2, false, "Name " + std::to_string(i));
      ASSERT_GT(table->AppendRecord(record.data()), 0) << session.Services().ErrorText();
      EXPECT_EQ(table->EndWrite(), 0);
    }
    int keys = 0;
    for (int r = index.FirstKey(key.data()); r == 0; r = index.NextKey(key.data())) ++keys;
    EXPECT_EQ(keys, i / 4 + 1);
    EXPECT_EQ(table->ReadRecord(1, record.data()), 0);
    EXPECT_EQ(table->ReadLockCount(), 1);
    EXPECT_EQ(table->EndRead(), 0);
  }
  EXPECT_EQ(table->ReadLockCount(), 0);
  EXPECT_EQ(table->Close(), 0);
}

}  // namespace
}  // namespace cvd::test

// The table's side of multi-user access: read and write brackets counted
// per relation, the level held on the lock file, table and record locks,
// and the delayed release of a held level by the session's unlock thread.
//
// Level transitions (each through the lock file when there is one):
//   0 -> 1        BeginReadWait with both counts and the level at 0
//   0/1 -> 2      BeginWriteWait with write count 0 (a level 1 that only a
//                 delayed release held is given back first)
//   2 -> 1/0      LowerLockLevel once the write count is 0, after a flush
//                 that succeeded (a failed one keeps level 2, so no other
//                 process reads files that lack this session's changes)
//   1 -> 0        LowerLockLevel with both counts at 0
// LowerLockLevel runs from DelayedUnlock (10 ms idle), the 1-in-3000 draw
// of a final EndRead (outside any write bracket) and EndWrite (which pause
// only while another session waits for a level), the end of a final bracket
// while another session waits, BeginWriteWait, LockTable, open and close.
//
// Flush failures reach the caller that caused them: EndWrite answers the
// -3 of its flush; only a flush no caller saw (the unlock thread's) leaves
// the pending error that the next BeginWrite reports once.
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/txn/lock_file.h"
#include "platform/os/clock.h"
#include "platform/os/random.h"

namespace cvd {

namespace {

constexpr uint32_t kIdleRelease = 10;
constexpr uint32_t kUnlockTries = 3;
constexpr uint32_t kEarlyReleaseChance = 3000;

// A lock-file request: a lock file that cannot be reached (its mutex stays
// busy, a transfer fails) refuses like a session that holds the table.
template <class TRequest>
bool Granted(TRequest request) {
  try {
    return request();
  } catch (const ECvdEngine&) {
    return false;
  }
}

}  // namespace

void TCvdTableRelation::StartDelayedRelease() {
  lastReleaseTick_ = os::TickCount();
  delayedRelease_ = true;
}

int16_t TCvdTableRelation::BeginReadWait(bool wait) {
  const TTableScope section = TableScope();
  bool changed = false;
  if (readCount_ == 0 && writeCount_ == 0 && lockLevel_ == 0) {
    if (lockFile_) {
      if (!Granted([&] { return lockFile_->Acquire(1, !wait); }))
        return Fail(kErrTableLocked, Name());
      changed = HasTableChanged();
    }
    lockLevel_ = 1;
  }
  ++readCount_;
  if (changed)
    Reload(lockFile_->ReservedValue(), lockFile_->IndexCount(), lockFile_->ChangeCounter());
  // A dead session's transaction goes back before anything is read.
  if (recoveryPending_ && readCount_ == 1 && writeCount_ == 0) RunPendingRecovery();
  return 0;
}

int16_t TCvdTableRelation::BeginWriteWait(bool wait) {
  // Before the section: a result told of the write reads its own rows,
  // from this table too.
  Services().BeforeWrite();
  // Checked inside the section: the unlock thread's flush sets it.
  const TTableScope section = TableScope();
  if (pendingWriteError_ > 0) {
    const int code = pendingWriteError_;
    pendingWriteError_ = 0;
    return Fail(code, Name());
  }
  bool changed = false;
  if (writeCount_ == 0) {
    if (lockLevel_ < 2) {
      if (lockFile_) {
        LowerLockLevel();
        if (!Granted([&] { return lockFile_->Acquire(2, !wait); })) {
          return Fail(kErrTableLocked, Name());
        }
        changed = HasTableChanged();
      }
      lockLevel_ = 2;
    }
    SyncFlushGroup();
  }
  ++writeCount_;
  if (changed)
    Reload(lockFile_->ReservedValue(), lockFile_->IndexCount(), lockFile_->ChangeCounter());
  if (recoveryPending_ && writeCount_ == 1) RunPendingRecovery();
  if (writeCount_ == 1) {
    if (const int16_t r = StartTransactionLog(); r < 0) {
      --writeCount_;
      LowerLockLevel();
      return r;
    }
  }
  return 0;
}

int16_t TCvdTableRelation::EndRead() {
  const TTableScope section = TableScope();
  if (readCount_ > 0) --readCount_;
  // Inside a write bracket the level cannot fall, so the draw could only
  // stall the writer (an index operation ends a read bracket of its own).
  if (readCount_ < 1 && writeCount_ < 1 && os::QuickRandomBelow(kEarlyReleaseChance) == 0) {
    LowerLockLevel();
    PauseAfterEarlyRelease();
  } else if (readCount_ < 1 && writeCount_ < 1 && lockLevel_ == 1 && lockFile_ &&
             lockFile_->OthersWaiting(false)) {
    // As after a write, but by what is known without the lock file's
    // mutex: reads end far too often to ask it each time.
    LowerLockLevel();
  }
  // Idle time counts from the end of the outermost bracket: the clock read
  // is too dear for every key an index reads inside one.
  if (readCount_ < 1 && writeCount_ < 1) lastReleaseTick_ = os::TickCount();
  return 0;
}

int16_t TCvdTableRelation::EndWrite() {
  const TTableScope section = TableScope();
  // A running transaction keeps its bracket open until the session ends it.
  if (writeCount_ == 1 && lockFile_ && Services().GetTransactionState() == 2) ++writeCount_;
  if (writeCount_ > 0) --writeCount_;
  int16_t result = 0;
  if (writeCount_ < 1) {
    if (os::QuickRandomBelow(kEarlyReleaseChance) == 0) {
      LowerLockLevel();
      PauseAfterEarlyRelease();
    } else if (const int16_t r = Flush(false); r < 0) {
      result = r;
    } else if (lockFile_ && lockFile_->OthersWaiting(true)) {
      // Kept for the next bracket only while nobody else wants the table:
      // a writer that asks again at once would otherwise never let the
      // waiting sessions in. Asking again, it goes behind them.
      LowerLockLevel();
    }
    if (pendingWriteError_ != 0) {
      // Reported here, so not once more by the next BeginWrite; the flush's
      // own code (a lack of memory stays one).
      const int code = pendingWriteError_;
      pendingWriteError_ = 0;
      result = Fail(code, Name());
    }
  }
  if (readCount_ < 1 && writeCount_ < 1) lastReleaseTick_ = os::TickCount();
  return result;
}

// The pause lets a waiting session take the level just given back. Only a
// session that waits is paused for: a waiter publishes itself in the lock
// file's header, which giving the level back has just read. Nobody waiting
// (or no lock file: an exclusive open), the next bracket goes on at once.
void TCvdTableRelation::PauseAfterEarlyRelease() {
  if (lockFile_ && lockFile_->Header().Waiting > 0) os::Sleep(lockFile_->Timings().RetryInterval);
}

void TCvdTableRelation::LowerLockLevel() {
  const TTableScope section = TableScope();
  const uint8_t needed = writeCount_ >= 1 ? 2 : (readCount_ > 0 ? 1 : 0);
  const uint8_t level = lockLevel_;
  if (level >= 2 && needed < 2) {
    if (Flush(true) < 0) return;
  }
  if (needed < level && lockFile_) lockFile_->ChangeLevel(level, needed);
  lockLevel_ = needed;
}

void TCvdTableRelation::DelayedUnlock(uint32_t now) {
  if (!delayedRelease_ || lockLevel_ == 0) return;
  const uint32_t stamp = lastReleaseTick_;
  // A wrapped counter (Now below the stamp) counts as idle.
  if (now >= stamp && now - stamp < kIdleRelease) return;
  for (uint32_t attempt = 0; attempt < kUnlockTries; ++attempt) {
    if (attempt > 0) os::Sleep(5);
    const TTableScope section = TryTableScope();
    if (!section.owns_lock()) continue;
    LowerLockLevel();
    return;
  }
}

bool TCvdTableRelation::HasTableChanged() {
  if (!lockFile_) return false;
  if (lockFile_->ChangeCounter() > lockFile_->SeenChangeCounter) return true;
  // The lock file counts the names of the index-name list, not slots.
  const size_t names = dataFile_ ? dataFile_->IndexNames().size() : 0;
  return lockFile_->IndexCount() > names;
}

int16_t TCvdTableRelation::LockTable() {
  const TTableScope section = TableScope();
  bool changed = false;
  if (tableLockCount_ == 0) {
    if (lockFile_) {
      if (!Granted([&] { return lockFile_->LockExclusive(); }))
        return Fail(kErrTableLocked, Name());
      changed = HasTableChanged();
    }
    StopDelayedRelease();
    LowerLockLevel();
  }
  ++tableLockCount_;
  if (changed)
    Reload(lockFile_->ReservedValue(), lockFile_->IndexCount(), lockFile_->ChangeCounter());
  return 0;
}

int16_t TCvdTableRelation::UnlockTable() {
  const TTableScope section = TableScope();
  if (tableLockCount_ == 1) {
    Flush(true);
    if (lockFile_) lockFile_->UnlockExclusive();
    StartDelayedRelease();
  }
  if (tableLockCount_ > 0) --tableLockCount_;
  return 0;
}

int16_t TCvdTableRelation::LockRecord(int32_t recordNo, ICvdRelationObserver* observer) {
  for (int i = 0; i < AccessorCount(); ++i) {
    ICvdRelationObserver* other = GetAccessor(i);
    if (other != observer && other->IsEditingRecord(recordNo)) return -kErrRecordLocked;
  }
  if (recordLockCount_ == 0) {
    if (lockFile_) {
      const TTableScope section = TableScope();
      if (!Granted([&] { return lockFile_->LockRecord(recordNo); })) return -kErrRecordLocked;
    }
  } else if (lockFile_ && lockFile_->LockedRecord() != recordNo) {
    return -kErrRecordLocked;
  }
  ++recordLockCount_;
  return 0;
}

void TCvdTableRelation::UnlockRecord(int32_t) {
  // Without a lock held there is nothing to give back.
  if (recordLockCount_ <= 0) return;
  if (recordLockCount_ == 1 && lockFile_) {
    const TTableScope section = TableScope();
    lockFile_->UnlockRecord();
  }
  --recordLockCount_;
}

void TCvdTableRelation::MoveRecordLock(int32_t oldNo, int32_t newNo) {
  if (!lockFile_) return;
  const TTableScope section = TableScope();
  lockFile_->MoveRecordLock(oldNo, newNo);
}

int16_t TCvdTableRelation::GetLockInfo() {
  if (!lockFile_) return 0;
  const TTableScope section = TableScope();
  const TCvdLockFile::TMutexScope mutex(*lockFile_);
  return static_cast<int16_t>(lockFile_->OpenSessionCount());
}

int16_t TCvdTableRelation::GetLockInfoRecord(std::vector<uint8_t>& info) {
  if (lockFile_) {
    const TTableScope section = TableScope();
    lockFile_->GetLockInfo(info);
    return 0;
  }
  info.assign(kLockInfoHeaderSize, 0);
  info[4] = 1;  // one open session: this one
  return 0;
}

}  // namespace cvd

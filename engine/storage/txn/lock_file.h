// One session's handle on a table's lock file (".net", ".rnt" for relation
// tables) and record-move file (".mov", ".rmv"), through which the sessions
// of all processes that have the table open share it: read and write
// levels, waiting, record locks, the change counter that makes readers
// reload, and the moves of records by deletes.
//
// Lock file (little-endian):
//
//   Header
//   OFFSET SIZE DESCRIPTION
//   0      4    magic 0x834BCF55
//   4      2    version 6
//   6      8    change counter (unsigned): + 1 whenever a write level is
//               given back or a dead session's slot is cleared
//   14     2    index count (written by the owner when its index list changes)
//   16     2    lock count (signed): read levels held; -1 while a writer
//               holds the write level
//   18     2    waiting: sessions waiting for a level
//   20     2    waiting writers: those among them that want the write level
//   22     2    slot count
//   24     2    open sessions: slots in use
//
//   Slot i at 26 + 56 * i
//   OFFSET SIZE DESCRIPTION
//   0      8    session identity (0: free slot)
//   8      41   user name: 1-byte length, up to 40 characters
//   49     1    held level: 0 none, 1 read, 2 write
//   50     1    wanted level while waiting: 0, 1, 2
//   51     4    locked record number (signed; 0: none)
//   55     1    255, the liveness byte: locked by the slot's owner for as
//               long as it has the table open
//   Slots are rewritten as their first 55 bytes; all 56 only when taken.
//
// Record-move file: 8-byte records {target (the moved record's new
// number), source (its former number)}, both signed 32-bit, appended.
//
// Protocol. Every read-modify-write of the header and the slots happens
// under the file mutex, an exclusive lock on bytes 0-3. A slot whose
// liveness byte nobody holds belongs to a session that died (the system
// drops the locks of a dead process); RemoveDeadSlots clears such slots,
// rebuilds the header's counters from the live slots and raises the change
// counter, because the dead session may have changed the table.
//
// Waiting. Neither the mutex nor a level is waited for without limit: both
// retry every RetryInterval (+ up to a quarter of it at random) for at most
// MaxTries attempts and at most WaitLimit milliseconds by the clock (about
// 20 s by default), whichever ends first; so do the opens of both files. A
// level wait is one wait: the mutex it takes between its tries counts
// against the same limit. A mutex that cannot be had in that time raises
// engine error 104 ("Tabelle ist von einer anderen Sitzung gesperrt"); a
// level that cannot be had answers False.
//
// A failed transfer on the lock file closes its handle, and with it this
// session's mutex and liveness byte; every later call then raises engine
// error 2 until Close (the others clear the slot as a dead one).
//
// Invariants (checked by IsConsistent against the file):
//  1. OwnSlot >= 0 exactly while the files are open; then the own slot's
//     liveness byte is locked by this object's handle.
//  2. Outside the mutex, the own slot on disk holds CurrentLevel and wanted
//     level 0.
//  3. MutexDepth > 0 exactly while bytes 0-3 are locked by this handle.
//
// States: closed -> Open -> levels 0 -> 1 -> 2 and back (Acquire,
// ChangeLevel); LockExclusive .. UnlockExclusive holds the mutex across
// calls -> Close (the last session deletes both files, under the mutex).
//
// Not thread-safe: one session's object is used by its table under the
// table's lock. Sessions of one process exclude each other as sessions of
// different processes do (the locks belong to the handle).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/foundation/files/file_system.h"
#include "engine/foundation/files/stream.h"
#include "platform/os/clock.h"

namespace cvd {

inline constexpr uint32_t kLockFileMagic = 0x834BCF55;
inline constexpr uint16_t kLockFileVersion = 6;
inline constexpr int64_t kLockHeaderSize = 26;
inline constexpr int64_t kLockSlotSize = 56;
inline constexpr int64_t kLockSlotWrittenSize = 55;
inline constexpr int64_t kLockLivenessOffset = 55;
inline constexpr size_t kLockUserNameMax = 40;
inline constexpr int64_t kMoveRecordSize = 8;

// Lock information record (GetLockInfo), little-endian:
//   OFFSET        SIZE DESCRIPTION
//   0             4    slot count
//   4             4    open sessions
//   8             4    lock count (signed)
//   12            4    waiting
//   16            4    waiting writers
//   20            4    change counter, low 32 bits
//   24            4    0 (two 16-bit zeros: the record's entries start
//                      4-byte aligned at 28)
//   28 + 276 * i  276  entry of slot i:
//     0    256  user name as a short string (1-byte length)
//     256  4    low half of the session identity
//     260  1    1 when the slot is in use
//     261  3    0 (263 is the alignment byte before the next field)
//     264  4    held level as -1 (write), 1 (read) or 0 (signed)
//     268  4    0
//     272  4    locked record number
inline constexpr size_t kLockInfoHeaderSize = 28;
inline constexpr size_t kLockInfoEntrySize = 276;

// How long lock-file operations wait. Tests shorten it.
struct TCvdLockTimings {
  uint32_t RetryInterval = 5;  // milliseconds between two attempts
  uint32_t MaxTries = 20000 / 5;
  uint32_t WaitLimit = 20000;  // milliseconds of one wait by the clock
};

// The timings that new lock files start with. Thread-safe.
TCvdLockTimings DefaultLockTimings();
void SetDefaultLockTimings(const TCvdLockTimings& timings);

struct TCvdLockHeader {
  uint32_t Magic = kLockFileMagic;
  uint16_t Version = kLockFileVersion;
  uint64_t ChangeCounter = 0;
  uint16_t IndexCount = 0;
  int16_t LockCount = 0;
  uint16_t Waiting = 0;
  uint16_t WaitingWriters = 0;
  uint16_t SlotCount = 0;
  uint16_t OpenSessions = 0;

  void Decode(const uint8_t* bytes);  // kLockHeaderSize bytes
  void Encode(uint8_t* bytes) const;
};

struct TCvdLockSlot {
  uint64_t Identity = 0;
  std::string UserName;  // at most kLockUserNameMax characters are stored
  uint8_t HeldLevel = 0;
  uint8_t WantedLevel = 0;
  int32_t LockedRecord = 0;
  uint8_t Liveness = 0;

  void Decode(const uint8_t* bytes);  // kLockSlotSize bytes
  void Encode(uint8_t* bytes) const;
};

// The sessions of one engine that wait for a level of a table, in the order
// they began to wait, by the identity of the table's lock file (two names of
// one file share one line). Only the first may take the level when it comes
// free, and a session that has not waited does not pass those that do: a
// holder that releases and asks again at once goes to the back, so every
// waiter is served within about one holder's turn. (The lock file has no
// room for an order across processes or engines; there, a writer that has
// not waited yields to the waiting writers the header counts.) The engine
// owns one and lists it among its parts; any thread.
class TCvdLockWaitQueues {
 public:
  // Whether a session waits for a level of File.
  bool Waits(const std::string& file) const;
  void Enter(const std::string& file, const void* waiter, uint8_t wanted);
  void Leave(const std::string& file, const void* waiter);
  // Whether Waiter is the first in File's line.
  bool First(const std::string& file, const void* waiter) const;
  // The writers that wait in File's line besides Waiter.
  uint16_t WritersBehind(const std::string& file, const void* waiter) const;

 private:
  struct TWaiter {
    const void* Who;
    uint8_t Wanted;
  };
  mutable std::mutex lock_;
  std::map<std::string, std::deque<TWaiter>> byFile_;
};

class TCvdLockFile {
 public:
  // No files open; OwnSlot -1.
  explicit TCvdLockFile(ThvFileSystem& fileSystem);
  // Close, without calling OnDeadSessions.
  ~TCvdLockFile();
  TCvdLockFile(const TCvdLockFile&) = delete;
  TCvdLockFile& operator=(const TCvdLockFile&) = delete;

  // Set by the owner before Open.
  uint64_t Identity = 0;
  std::string UserName;
  // The line this session's waits join (its engine's; not owned, outlives
  // the lock file). None: the waits keep only the order the header gives.
  TCvdLockWaitQueues* WaitQueues = nullptr;
  // Called inside the mutex after slots of dead sessions were cleared (the
  // owner rolls back a hot table journal with RecoverTableJournal, then what
  // they left in the transaction log).
  std::function<void()> OnDeadSessions;
  // What is left of the owner's bound on its waits, in ms: each wait ends
  // at the timings' limit or this, whichever comes first. Unset: no bound.
  std::function<uint32_t()> WaitLeft;
  // The change counter this session last took note of (the owner sets it
  // after reloading).
  uint64_t SeenChangeCounter = 0;

  void SetTimings(const TCvdLockTimings& timings) { timings_ = timings; }
  const TCvdLockTimings& Timings() const { return timings_; }

  // Opens (creating when missing) the lock file named after FileName with
  // ".rnt" (Alternative) or ".net" and the record-move file, takes a slot
  // and locks its liveness byte; level 0. Raises ECvdEngine: 3 when the lock
  // file cannot be created or opened, 185 for a file of another format
  // (left unchanged), 104 when the mutex stays busy, 109 for inconsistent
  // slots, 2/3 for failed transfers. A header cut short or all zeros (what a
  // power loss leaves) is written afresh when no slot's liveness byte is
  // held, else 185.
  void Open(const std::string& fileName, bool alternative);
  // Gives the slot back; the last session deletes both files. Never throws;
  // a session that cannot reach the mutex leaves its slot to be cleared as
  // a dead one.
  void Close();
  bool IsOpen() const { return ownSlot_ >= 0; }

  // The nested file mutex; entering at depth 0 reads the header and the own
  // slot. EnterMutex raises 104 after the timings' attempts or wait limit.
  void EnterMutex();
  void LeaveMutex();

  // Raises this session's level from CurrentLevel to Wanted (1 read, 2
  // write). NoWait: one try. Otherwise waits (published in the slot and the
  // header, so that waiting writers go before new readers) for the timings'
  // attempts, then clears dead slots and tries once more. The sessions of
  // this engine that wait are served in the order they began to wait, and
  // a wait does not pass them (nor, for a writer, the waiting writers of
  // other processes); an upgrade from read and a NoWait try do not line
  // up. False: refused.
  bool Acquire(uint8_t wanted, bool noWait);
  // Whether another session waits for a level of this table: one of this
  // engine at once; one of any process by the header as last read, or,
  // Fresh, as read now when the mutex is free.
  bool OthersWaiting(bool fresh);
  // Lowers the level: gives back From (2 raises the change counter and
  // notes it in SeenChangeCounter), takes a read level when To is 1.
  void ChangeLevel(uint8_t from, uint8_t to);
  // Granted when this is the only session that has the table open; the
  // mutex then stays held until UnlockExclusive.
  bool LockExclusive();
  void UnlockExclusive();

  // One record lock per session. False while another live session holds
  // RecordNo.
  bool LockRecord(int32_t recordNo);
  void UnlockRecord();
  int32_t LockedRecord() const { return ownSlotData_.LockedRecord; }
  // Every slot that locks OldNo locks NewNo instead.
  void MoveRecordLock(int32_t oldNo, int32_t newNo);

  // Whether the change counter passed SeenChangeCounter (reads the header).
  bool HasChanged();
  uint64_t ChangeCounter() const { return header_.ChangeCounter; }
  uint16_t IndexCount() const { return header_.IndexCount; }
  uint16_t OpenSessionCount() const { return header_.OpenSessions; }
  int32_t ReservedValue() const { return 0; }
  void SetIndexCount(uint16_t count);

  // Record moves: AppendChange publishes one (and skips it for this
  // session's own reading); ReadChange yields the next one another session
  // published. Raise ECvdEngine 2/3 on failed transfers.
  void AppendChange(int32_t source, int32_t target);
  bool ReadChange(int32_t& source, int32_t& target);

  // The lock information record (layout above), one entry per slot.
  void GetLockInfo(std::vector<uint8_t>& info);

  // Clears the slots of dead sessions (inside the mutex); True when one was
  // cleared.
  bool RemoveDeadSlots();

  uint8_t CurrentLevel() const { return currentLevel_; }
  int32_t OwnSlot() const { return ownSlot_; }
  int32_t MutexDepth() const { return mutexDepth_; }
  const TCvdLockHeader& Header() const { return header_; }
  const std::string& FileName() const { return fileName_; }
  const std::string& ChangeFileName() const { return changeFileName_; }
  // The invariants above, checked against the file (takes the mutex).
  bool IsConsistent();

  // Enters the mutex for a scope and leaves it on every way out.
  class TMutexScope {
   public:
    explicit TMutexScope(TCvdLockFile& file) : file_(file) { file_.EnterMutex(); }
    ~TMutexScope() { file_.LeaveMutex(); }
    TMutexScope(const TMutexScope&) = delete;
    TMutexScope& operator=(const TMutexScope&) = delete;

   private:
    TCvdLockFile& file_;
  };

 private:

  // What the live slots say, for RemoveDeadSlots and IsConsistent.
  struct TSlotCounts {
    int16_t LockCount = 0;
    uint16_t Waiting = 0;
    uint16_t WaitingWriters = 0;
    uint16_t Sessions = 0;
    uint16_t SlotCount = 0;
    bool Truncated = false;  // the file holds fewer slots than the header says
    bool Dead = false;
  };

  [[noreturn]] void RaiseStreamError(int16_t code, const std::string& name) const;
  void ReadHeader();
  void WriteHeader();
  TCvdLockSlot ReadSlot(int32_t index);
  void WriteSlot(int32_t index, const TCvdLockSlot& slot, int64_t size = kLockSlotWrittenSize);
  void WriteOwnSlot() { WriteSlot(ownSlot_, ownSlotData_); }
  // Slots that both the header counts and the file holds.
  int32_t SlotsInFile();
  TSlotCounts CountSlots(bool clearDead);

  void Pause() const;
  // A wait starting now, within the timings and the owner's bound.
  os::TWaitLimit NewLimit() const;
  bool TryLockMutexOnce();
  // The byte lock of the mutex within the timings' attempts and Limit;
  // raises 104.
  void LockMutex(const os::TWaitLimit& limit);
  void EnterMutex(const os::TWaitLimit& limit);
  void UnlockMutex();
  void ReadMutexState();
  bool TryEnterMutexOnce();

  // The opens are one wait: each step spends what is left of Limit.
  void OpenLockStream(const os::TWaitLimit& limit);
  void OpenMutexOnCurrentFile(const os::TWaitLimit& limit);
  void InitializeOrCheckHeader();
  void ReinitializeLostHeader(int64_t size);
  void TakeSlot();
  void OpenChangeStream(const os::TWaitLimit& limit);
  void CloseStreams(bool deleteFiles);

  // WritersBehind: the waiting writers of this process that a waiting
  // reader may pass (they came after it).
  bool TryGrant(uint8_t wanted, uint16_t writersBehind = 0);
  void SetWaiting(uint8_t wanted, int delta);
  bool OtherSlotLocks(int32_t recordNo);
  // A session of this engine waits for a level of this table.
  bool EngineWaits() const { return WaitQueues != nullptr && WaitQueues->Waits(waitKey_); }

  ThvFileSystem& fileSystem_;
  TCvdLockTimings timings_ = DefaultLockTimings();
  std::string fileName_;
  std::string changeFileName_;
  // The lock file's identity on its file system: the key of its wait line.
  std::string waitKey_;
  std::unique_ptr<ThvFileSystemStream> stream_;
  std::unique_ptr<ThvFileSystemStream> changeStream_;
  TCvdLockHeader header_;
  uint8_t currentLevel_ = 0;
  int32_t ownSlot_ = -1;
  TCvdLockSlot ownSlotData_;
  int64_t changeReadPos_ = 0;
  int32_t mutexDepth_ = 0;
  // A wait that could not be withdrawn (the mutex stayed busy); withdrawn
  // at the next entry of the mutex.
  uint8_t staleWanted_ = 0;
};

}  // namespace cvd

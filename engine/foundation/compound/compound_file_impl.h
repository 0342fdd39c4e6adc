// The one object per process and compound file: it owns the host file, the
// open virtual files with their cached tiles, the process's lock on the lock
// bytes 768..777, the tile allocation on the FAT, and the operations on names.
//
// Locking between processes: a reader holds one of the ten lock bytes, a
// writer all ten. A process keeps its lock after an access ends and a
// background thread gives it up once no client has used the file for the
// idle interval (after committing everything when it was the writer).
//
// Within the process, clients (the interface objects sharing this
// implementation) run every operation as a read or write access:
//   Begin* locks Section() (recursive) and, on success, returns with it held;
//   End* decrements the client's counter and unlocks once.
// Accesses are counted per client, not per thread: an access kept open across
// calls (a LockRange) releases the section in between and may be ended by a
// different thread.
//
// Lock states (LockState): 0 none, 1 reader byte held, 2 all ten bytes held.
//   0 -> 1 AcquireFileLock(read) in BeginRead; change counter checked.
//   0/1 -> 2 BeginWrite; change counter checked, then incremented.
//   2 -> 1/0 Downgrade (ReleaseIdleLock): everything committed first; byte 768
//            is kept while a client still reads.
//   1 -> 0 ReleaseIdleLock when no client has an access open.
//
// Commits are atomic (see compound_journal.h): every tile of the committed
// state is saved to the journal before it is overwritten in place, and the
// commit is complete when the journal is removed after the final sync. A
// crash costs at most the commit that was under way. A journal left by a
// dead writer is rolled back by the next process that takes any lock, before
// it reads. Commit order: data tiles of files, directories (deepest first),
// the free list, the FAT and tile 0, sync, the file cut to its tiles, sync,
// journal removed.
//
// The first time this object takes the write lock it checks the whole
// structure (IsConsistent); a damaged file is refused for writing.
//
// An abandoned write group takes the file back to its last commit through
// the journal (RollBackToCommit); the write lock stays, so no other process
// sees the state in between.
//
// A write group that ends without a commit (durability Off) leaves its
// writes to a later commit. So that an abandoned group never takes back
// more than its own writes, the next outermost group commits those first,
// without syncing (CommitUnsyncedGroups): the same steps in the same order,
// which a killed process cannot tear, while a power loss may (at Off nothing
// is promised against one). The transaction after such a commit saves to
// the journal without syncing too, so a group's writes in place cost no
// sync. The lock thread's commits stay synced: they run once per idle
// period, not per group, and make everything before them durable; the
// transaction after them is synced again. (A group ending with a commit
// right after unsynced ones, when the durability changed from Off to Full
// in between, writes in place before its journal is synced: its commit is
// whole against a killed process, not against a power loss.)
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/compound/compound_format.h"
#include "engine/foundation/compound/compound_host.h"
#include "engine/foundation/compound/compound_journal.h"
#include "engine/foundation/compound/compound_virtual_file.h"
#include "engine/foundation/files/file_system.h"

namespace cvd {

// Waiting and retrying. Sleeps go through the installed os clock.
struct TCompoundTimings {
  int32_t LockRounds = 100;   // attempts before an access fails with 32
  uint32_t LockWaitMs = 20000;  // and the clock's limit on them
  uint32_t RetryBaseMs = 10;  // sleep between rounds: base + random jitter
  uint32_t RetryJitterMs = 10;
  uint32_t IdleReleaseMs = 50;  // period of the lock-release thread
};
void SetCompoundTimings(const TCompoundTimings& timings);
TCompoundTimings CompoundTimings();

// Search state of a compound directory search.
class ThvCompoundFindState : public ThvFindState {
 public:
  std::string DirectoryPath;
  int32_t EntryIndex = -1;
  std::string Pattern;
  uint32_t Attr = 0;
};

class ThvCompoundFileImpl {
 public:
  explicit ThvCompoundFileImpl(ThvCompoundHostFactory& hosts);
  // REQUIRES: closed (Close called or Open failed).
  ~ThvCompoundFileImpl();
  ThvCompoundFileImpl(const ThvCompoundFileImpl&) = delete;
  ThvCompoundFileImpl& operator=(const ThvCompoundFileImpl&) = delete;

  // Set before Open.
  std::string FileName;
  bool ReadOnly = false;
  bool Exclusive = false;

  // Writes a new empty compound file under FileName, replacing any file.
  void CreateEmpty();
  // Opens the host file, checks the header, loads the FAT's tile 0 and starts
  // the lock thread. Throws (and stays closed) on failure.
  void Open(int32_t client);
  // Stops the lock thread, commits and releases the lock, closes the host.
  // Throws when a client still has an access open.
  void Close();
  bool IsOpen() const { return host_ != nullptr; }
  void CheckOpen(bool forWriting);
  uint8_t FileOpenMode() const;
  ThvFileIdentity Identity() const { return identity_; }

  // Clients.
  int32_t AddClient();
  // True when this was the last client.
  bool RemoveClient(int32_t client);

  // Accesses. See the file comment.
  bool BeginRead(int32_t client);
  bool BeginWrite(int32_t client);
  void EndRead(int32_t client);
  void EndWrite(int32_t client);
  int32_t AnyClientHolds(bool checkRead, bool checkWrite, int32_t exceptClient);
  std::recursive_mutex& Section() { return section_; }
  void ReleaseIdleLock();
  int32_t LockState() const { return lockState_; }
  int32_t ReaderByte() const { return readerByte_; }

  // Names (each runs its own access; negative results are system error numbers).
  //   CreateFile: 0, -3 no directory, -5 a directory, -32 in use or no access, -123 bad name,
  //               -206 a name over 79 characters (an entry could not hold it whole)
  int32_t CreateFile(int32_t client, const std::string& name);
  //   DeleteFile: 0, -2, -5 a directory, -32
  int32_t DeleteFile(int32_t client, const std::string& name);
  //   CreateDirectory: 0, -183 exists, -3 no parent, -32, -123, -206
  int32_t CreateDirectory(int32_t client, const std::string& name);
  //   RemoveDirectory: 0, -2 missing/root/not a directory, -145 not empty, -32
  int32_t RemoveDirectory(int32_t client, const std::string& name);
  //   RenameFile: 0, -1 different directories, -2, -5 a directory, -32, -183 target exists,
  //               -123, -206
  int32_t RenameFile(int32_t client, const std::string& oldName, const std::string& newName);
  //   FindFirst/FindNext: 1 found, 0 nothing, -3 no directory, -32. Patterns
  //   use '*' and '?' as in the operating system's searches; directories are
  //   found only when Attr includes faDirectory.
  int32_t FindFirst(int32_t client, const std::string& path, ThvFindFileRec& rec, uint32_t attr);
  int32_t FindNext(int32_t client, ThvFindFileRec& rec);

  // Handle-owned byte ranges (see the interface's LockRange). Each range
  // holds one access of its client. REQUIRES: the section held.
  // False when the range overlaps a range of any handle.
  bool AddRangeLock(int32_t client, int32_t handle, int64_t start, int64_t stop, bool write);
  // False when that exact range is not held; Write tells which access it holds.
  bool RemoveRangeLock(int32_t client, int32_t handle, int64_t start, int64_t stop, bool& write);
  // Removes every range of a handle; answers how many read and write accesses they held.
  void RemoveRangeLocks(int32_t client, int32_t handle, int32_t& reads, int32_t& writes);
  bool RangeLocked(int64_t start, int64_t stop) const;

  // REQUIRES: an access open. The open file or directory of Name (opened on
  // demand); nullptr when there is none.
  ThvVirtualFile* FindFile(const std::string& name);
  // REQUIRES: an access open or the section held. Drops one reference.
  void ReleaseFile(ThvVirtualFile* file);
  static std::string ExpandFileName(const std::string& name);

  // Checks the committed structure on disk the way an independent reader
  // would: every chain and the free list in range and disjoint, no tile
  // lost, sizes matching their chains, names well formed and unique per
  // directory. Problem gets the first fault found. Runs its own read access
  // (committing first when this process is the writer).
  bool IsConsistent(int32_t client, std::string* problem = nullptr);
  // Rebuilds the free list from the tiles that no chain reaches, when the
  // chains themselves are sound; commits. False (with Problem) when the file
  // is damaged beyond that or the write access cannot be had.
  bool Repair(int32_t client, std::string* problem = nullptr);

  // --- used by the virtual files (section held) -----------------------------
  ThvCompoundHost& Host() { return *journal_; }
  ThvCompoundJournal& Journal() { return *journal_; }
  ThvVirtualFile& Fat() { return *openFiles_[0]; }
  ThvVirtualDirectory& Root();
  int32_t GetTileCount();
  void SetTileCount(int32_t count);
  int32_t GetRootSize();
  void SetRootSize(int32_t size);
  int32_t GetFreeHead();
  void SetFreeHead(int32_t tile);
  uint32_t GetChangeCounter();
  void SetChangeCounter(uint32_t value, bool markDirty);
  int32_t GetNextTile(int32_t tile);
  void SetNextTile(int32_t tile, int32_t next);
  // Links Count new tiles after ChainEnd (kEndOfChain: a new chain); free
  // tiles first, then tiles at the end of the file (growing the FAT when
  // needed). The last one gets kEndOfChain. Returns the tiles in chain order.
  std::vector<int32_t> AllocateTiles(int32_t chainEnd, int32_t count);
  // Puts a chain in front of the free list when the next commit begins
  // writing tables: until then its tiles are not given out again, so that
  // the data written before the tables never lands in tiles that the
  // previous commit still gives to a file.
  void FreeChain(int32_t firstTile, int32_t lastTile);
  // Removes free tiles at the end of the file from the free list and the
  // tile count.
  void TrimTrailingFreeTiles();
  // Makes Tiles, in their order, the whole free list.
  void RelinkFreeList(const std::vector<int32_t>& tiles);
  // Checks a tile number read from the FAT or an entry.
  void CheckTile(int32_t tile, const char* what);
  [[noreturn]] void Damaged(const std::string& what);

  // REQUIRES: an access open. Takes the file back to its last commit: tiles
  // written in place since are restored from the journal (synced), and the
  // tiles and structure changed in memory since (directories, free list,
  // sizes) are dropped, so open objects read their entries again. Nothing
  // without the write lock. Throws when the rollback fails; the journal is
  // then hot, nothing is committed, and every later access (and commit)
  // tries again first.
  void RollBackToCommit();

  // REQUIRES: a write access open. Commits, without syncing, the writes of
  // groups that ended without a commit; nothing when there are none.
  void CommitUnsyncedGroups();
  // A write group ended without a commit.
  void NoteUncommittedGroup() { uncommittedGroups_ = true; }

  // Sync false: see CommitUnsyncedGroups. Also a test hook.
  void CommitAll(bool sync = true);

 private:
  struct TClient {
    uint16_t ReadCount = 0xFFFF;
    uint16_t WriteCount = 0xFFFF;
    bool Free() const { return ReadCount == 0xFFFF && WriteCount == 0xFFFF; }
  };
  TClient& ClientSlot(int32_t client);
  void EndAccess(int32_t client, bool write);
  bool AcquireFileLock(bool write);
  bool TryLockWriter();
  void ReleaseFileLock(bool write);
  void ReleaseReadLock();
  void Downgrade();
  void CheckChangeCounter();
  // Gives up the write lock bytes, keeping byte 768 while a client of this
  // process still reads: giving it up and taking it again would let another
  // process write unseen in between.
  void ReleaseWriteBytes();
  void Reload();
  void LockThreadLoop();
  void StopLockThread();
  void CloseHost();
  size_t AddOpenFile(std::unique_ptr<ThvVirtualFile> file);
  ThvVirtualFile* FindOpenObject(ThvVirtualDirectory* directory, int32_t index);
  void FreeOpenObject(ThvVirtualFile* file);
  ThvVirtualDirectory* FindDirectory(const std::string& path);
  int32_t DirectoryDepth(ThvVirtualFile* file);
  // REQUIRES: the write lock. Rolls back a journal left beside the file;
  // true when there was one.
  bool RollBackJournal();
  // REQUIRES: a read lock; releases and retakes it around the rollback.
  // False when the write lock for the rollback cannot be had.
  bool RollBackJournalAsReader();
  // The committed structure on disk; an empty result means sound.
  // FreeTiles gets the tiles that no chain reaches.
  std::string CheckStructure(std::vector<int32_t>* unreached);
  void CheckBeforeFirstWrite();
  // A rollback that failed is tried again before anything else reads or
  // writes the file.
  void RetryRollBack() {
    if (rollbackPending_) RollBackToCommit();
  }
  // Saves the tiles a commit will overwrite in place with one journal sync.
  void SaveCommitTiles();

  ThvCompoundHostFactory& hosts_;
  std::unique_ptr<ThvCompoundHost> host_;
  std::unique_ptr<ThvCompoundJournal> journal_;
  std::string journalName_;
  bool checked_ = false;  // the structure was checked before the first write
  std::string damage_;    // why writing is refused; empty when sound
  bool repairing_ = false;
  bool rollbackPending_ = false;  // a rollback failed; the write lock stays
  bool uncommittedGroups_ = false;  // a group's writes wait for a commit
  ThvFileIdentity identity_;
  std::vector<std::unique_ptr<ThvVirtualFile>> openFiles_;  // 0 FAT, 1 root
  std::vector<TClient> clients_;
  int32_t readerByte_ = kLockByteFirst;
  int32_t lockState_ = 0;
  bool lockBytes_[kLockByteCount] = {};
  struct TRangeLock {
    int32_t Client, Handle;
    int64_t Start, Stop;
    bool Write;
  };
  std::vector<TRangeLock> rangeLocks_;
  std::vector<std::pair<int32_t, int32_t>> pendingFree_;  // chains freed since the last commit
  std::minstd_rand random_;
  TCompoundTimings timings_;
  std::recursive_mutex section_;

  // Lock thread.
  std::thread lockThread_;
  std::mutex threadMutex_;
  std::condition_variable threadWake_;
  bool stopThread_ = false;
  std::string threadError_;
};

// Holds one access of a client for the lifetime of a scope.
class ThvCompoundAccess {
 public:
  ThvCompoundAccess(ThvCompoundFileImpl& impl, int32_t client, bool write)
      : impl_(impl), client_(client), write_(write) {
    ok_ = write ? impl.BeginWrite(client) : impl.BeginRead(client);
  }
  ~ThvCompoundAccess() {
    if (!ok_) return;
    if (write_) {
      impl_.EndWrite(client_);
    } else {
      impl_.EndRead(client_);
    }
  }
  ThvCompoundAccess(const ThvCompoundAccess&) = delete;
  ThvCompoundAccess& operator=(const ThvCompoundAccess&) = delete;
  bool Ok() const { return ok_; }

 private:
  ThvCompoundFileImpl& impl_;
  int32_t client_;
  bool write_;
  bool ok_ = false;
};

// The process's table of compound files opened for sharing, keyed by the
// host file's identity. It is not wiring of one engine but like the OS's
// open-file table: two engines of one process that open the same file must
// share its one implementation (one cache, one set of locks), so the table
// stays process-wide. Thread-safe.
std::mutex& CompoundRegistryMutex();
// REQUIRES: CompoundRegistryMutex held.
std::shared_ptr<ThvCompoundFileImpl> FindSharedCompoundFile(const ThvFileIdentity& identity);
void AddSharedCompoundFile(const std::shared_ptr<ThvCompoundFileImpl>& impl);
void RemoveSharedCompoundFile(const ThvCompoundFileImpl* impl);

}  // namespace cvd

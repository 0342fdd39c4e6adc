// The compound file implementation: opening and closing, clients and their
// accesses, the lock bytes shared with other processes, committing, tile
// allocation on the FAT, the operations on names, and the process registry.
#include "engine/foundation/compound/compound_file_impl.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/compound/compound_structure.h"
#include "engine/foundation/files/os_file_system.h"
#include "platform/os/clock.h"
#include "platform/os/os_error.h"

namespace cvd {

// ---------------------------------------------------------------------------
// Timings

namespace {

// Guards gTimings. Each compound file copies the timings when it is constructed and again when it
// opens, so a change reaches files opened later and not those already open.
std::mutex gTimingsMutex;
TCompoundTimings gTimings;

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Splits a path into its directory part (without the trailing delimiter)
// and its last component. Forward slashes count as delimiters.
void SplitName(const std::string& name, std::string& directory, std::string& last) {
  // "a/b\c" gives the directory "a\b" and the last part "c", and "\a\b" gives "a" and "b". A
  // trailing delimiter leaves the last part empty, which the lookups below treat as not found.
  std::string n = name;
  std::replace(n.begin(), n.end(), '/', '\\');
  size_t pos = n.rfind('\\');
  if (pos == std::string::npos) {
    directory.clear();
    last = n;
  } else {
    directory = n.substr(0, pos);
    last = n.substr(pos + 1);
  }
  // "\a" and "a" both lie in the root.
  if (!directory.empty() && directory[0] == '\\') directory.erase(0, 1);
}

// Stops at one character, so the root "\" stays as it is.
std::string WithoutTrailingDelimiter(std::string name) {
  while (name.size() > 1 && (name.back() == '\\' || name.back() == '/')) name.pop_back();
  return name;
}

// A name that an entry cannot hold whole.
bool TooLongName(const std::string& name) { return name.size() > size_t(kDirMaxNameLength); }

// Delimiters need no test because SplitName has cut them off before. The loop reads unsigned
// characters, so bytes above 127 are not taken for control characters.
bool BadNewName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return true;
  for (unsigned char c : name) {
    if (c < 32 || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|' ||
        c == ':') {
      return true;
    }
  }
  return false;
}

}  // namespace

void SetCompoundTimings(const TCompoundTimings& timings) {
  std::lock_guard lock(gTimingsMutex);
  gTimings = timings;
}

TCompoundTimings CompoundTimings() {
  std::lock_guard lock(gTimingsMutex);
  return gTimings;
}

// ---------------------------------------------------------------------------
// Registry

namespace {
// Holds weak pointers, so the registry does not keep a file alive. Being a local static, the map
// is built at first use.
std::map<ThvFileIdentity, std::weak_ptr<ThvCompoundFileImpl>>& Registry() {
  static std::map<ThvFileIdentity, std::weak_ptr<ThvCompoundFileImpl>> registry;
  return registry;
}
}  // namespace

// The three registry functions below do not lock this themselves. A caller has to hold it across a
// find and the add that follows, or two openers could both find nothing and each add an object for
// the same file.
std::mutex& CompoundRegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<ThvCompoundFileImpl> FindSharedCompoundFile(const ThvFileIdentity& identity) {
  auto it = Registry().find(identity);
  // An entry whose object is gone already gives null, just like a missing one.
  return it == Registry().end() ? nullptr : it->second.lock();
}

void AddSharedCompoundFile(const std::shared_ptr<ThvCompoundFileImpl>& impl) {
  Registry()[impl->Identity()] = impl;
}

void RemoveSharedCompoundFile(const ThvCompoundFileImpl* impl) {
  auto it = Registry().find(impl->Identity());
  if (it != Registry().end()) {
    auto held = it->second.lock();
    // Erases the entry if it is dead or belongs to this object. A newer object registered under
    // the same identity stays.
    if (held == nullptr || held.get() == impl) Registry().erase(it);
  }
}

// ---------------------------------------------------------------------------
// Construction, open, close

ThvCompoundFileImpl::ThvCompoundFileImpl(ThvCompoundHostFactory& hosts)
    : hosts_(hosts), random_(std::random_device{}()), timings_(CompoundTimings()) {}

ThvCompoundFileImpl::~ThvCompoundFileImpl() {
  // Destruction of an open file (after a failed Close) gives everything up
  // without committing; a destructor cannot report.
  StopLockThread();
  if (IsOpen()) {
    openFiles_.clear();
    CloseHost();
  }
}

// The host is given up when the function returns, so the new file still has to be opened with
// Open. The sync comes first, so the file's bytes are handed to the disk before anyone relies on
// them.
void ThvCompoundFileImpl::CreateEmpty() {
  int32_t error = 0;
  std::unique_ptr<ThvCompoundHost> host = hosts_.Create(FileName, error);
  if (host == nullptr) throw EhvCompoundInOutError("Cannot create file " + FileName + ".");
  std::vector<uint8_t> bytes = NewCompoundFileBytes();
  if (host->WriteAt(bytes.data(), bytes.size(), 0) < bytes.size()) {
    throw EhvCompoundInOutError("Cannot create file " + FileName + ".");
  }
  host->Sync();
}

uint8_t ThvCompoundFileImpl::FileOpenMode() const {
  uint8_t access = ReadOnly ? fmOpenRead : fmOpenReadWrite;
  return uint8_t(access | (Exclusive ? fmShareExclusive : fmShareDenyNone));
}

void ThvCompoundFileImpl::CheckOpen(bool forWriting) {
  if (!IsOpen()) throw EhvCompoundInOutError("Compound file " + Quoted(FileName) + " not open.");
  if (forWriting && ReadOnly) {
    throw EhvCompoundInOutError("Compound file " + Quoted(FileName) + " not open for writing.");
  }
}

// Takes a reader lock, rolls back a journal left behind, checks the header and then builds the two
// fixed objects: slot 0 of openFiles_ is the FAT and slot 1 the root directory. Opening an open
// file does nothing. When a step inside the try block fails, everything is given up and the
// exception goes on.
void ThvCompoundFileImpl::Open(int32_t client) {
  std::lock_guard section(section_);
  if (IsOpen()) return;
  int32_t error = 0;
  host_ = hosts_.Open(FileName, FileOpenMode(), error);
  if (host_ == nullptr) throw EhvCompoundInOutError("Cannot open file " + FileName + ".");
  timings_ = CompoundTimings();
  journalName_ = ThvCompoundJournal::NameFor(FileName);
  journal_ = std::make_unique<ThvCompoundJournal>(hosts_, *host_, journalName_);
  checked_ = false;
  damage_.clear();
  TClient& slot = ClientSlot(client);
  try {
    identity_ = host_->Identity();
    if (!AcquireFileLock(false)) throw EhvCompoundInOutError("Cannot lock file " + FileName + ".");
    lockState_ = 1;
    // The opener counts as a reader while the file is being read, without going through BeginRead.
    // Both exits set the count back to 0.
    slot.ReadCount = 1;
    // The header may be half of a dead writer's commit until its journal is
    // rolled back.
    if (ThvCompoundJournal::IsHot(hosts_, journalName_) && !RollBackJournalAsReader()) {
      throw EhvCompoundInOutError("Cannot lock file " + FileName + ".");
    }
    uint8_t bytes[kHeaderSize] = {};
    size_t n = host_->ReadAt(bytes, kHeaderSize, 0);
    ThvCompoundHeader header = ThvCompoundHeader::Decode(bytes, sizeof bytes);
    // The buffer starts zeroed, so a short file decodes as zeros past its end. Fewer than 4 bytes
    // cannot hold the magic and mean a foreign file, while the right magic with a short header
    // counts as damage.
    if (n < 4 || header.Magic != kCompoundMagic) {
      throw EhvCompoundFileError("File " + FileName + " is not a valid Halvorn Compound file.");
    }
    // Tested before the other fields, so a file of a newer version is reported as such and not as
    // damaged.
    if (header.Version > kCompoundVersion) {
      throw EhvCompoundFileError("Do not support Halvorn Compound file version " +
                                 std::to_string(header.Version) + " (" + FileName + ").");
    }
    if (n < size_t(kHeaderSize)) Damaged("header is truncated");
    if (header.TileSize != uint32_t(kTileSize)) Damaged("tile size is not 8192");
    if (header.TileCount < 2) Damaged("tile count below 2");
    if (header.RootSize < 0 || header.RootSize % kDirEntrySize != 0) Damaged("bad root size");
    // The offset of the entry after the last one is the FAT's length in bytes, and its chain
    // starts at tile 0.
    openFiles_.push_back(
        std::make_unique<ThvVirtualFile>(this, FatEntryOffset(header.TileCount), 0));
    // Header fields are read through the FAT's tile 0, so it has to be in the cache before
    // GetRootSize is called for the root directory.
    Fat().PinTileZero();
    openFiles_.push_back(
        std::make_unique<ThvVirtualDirectory>(this, GetRootSize(), kRootFirstTile));
    ReleaseReadLock();
    slot.ReadCount = 0;
  } catch (...) {
    openFiles_.clear();
    CloseHost();
    slot.ReadCount = 0;
    throw;
  }
  stopThread_ = false;
  threadError_.clear();
  // Started last, because from its first period on the thread may release the lock or commit.
  lockThread_ = std::thread([this] { LockThreadLoop(); });
}

// Stops the lock thread, finishes a pending rollback, commits through ReleaseIdleLock and then
// gives up the host. If an access is still open, it throws and the file stays open; after a failed
// rollback or commit it throws too, but the file is closed.
void ThvCompoundFileImpl::Close() {
  if (!IsOpen()) return;
  StopLockThread();
  std::lock_guard section(section_);
  // Tried here just when no client has an open access, because rolling back drops the changes held
  // in memory.
  if (rollbackPending_ && AnyClientHolds(true, true, 0) == 0) {
    try {
      RollBackToCommit();
    } catch (const std::exception& e) {
      // Given up without a commit: the journal stays hot for the next opener.
      rollbackPending_ = false;
      openFiles_.clear();
      CloseHost();
      throw EhvCompoundFileError(std::string("Compound file ") + FileName +
                                 " closed with an unfinished rollback: " + e.what());
    }
  }
  try {
    ReleaseIdleLock();
  } catch (const std::exception& e) {
    // The last commit failed. What it wrote in place goes back through the
    // journal (or the journal stays hot for the next opener), and the file
    // is given up all the same: a lock held by an object nobody can reach
    // any more would keep every later opener of this process out.
    try {
      RollBackToCommit();
    } catch (...) {
    }
    rollbackPending_ = false;
    openFiles_.clear();
    CloseHost();
    throw EhvCompoundFileError(std::string("Compound file ") + FileName +
                               " closed without its last commit: " + e.what());
  }
  // ReleaseIdleLock has left the lock in place, which means that a client still has an access
  // open.
  if (lockState_ != 0) {
    // The file stays usable: the caller may end the access and close again.
    stopThread_ = false;
    lockThread_ = std::thread([this] { LockThreadLoop(); });
    throw EhvCompoundInOutError("Closing compound file with active lock.");
  }
  while (!openFiles_.empty()) openFiles_.pop_back();
  CloseHost();
  // The lock thread has no caller to report to, so its failure is kept until here. The file is
  // closed already when the exception leaves.
  if (!threadError_.empty()) {
    std::string message = threadError_;
    threadError_.clear();
    throw EhvCompoundFileError(message);
  }
}

void ThvCompoundFileImpl::CloseHost() {
  if (host_ != nullptr && !Exclusive) {
    // Gives back each byte noted in lockBytes_. An exclusive opening takes no lock bytes, so it
    // has none to return.
    for (int i = 0; i < kLockByteCount; ++i) {
      if (lockBytes_[i]) host_->Unlock(kLockByteFirst + i, 1);
    }
  }
  std::fill(std::begin(lockBytes_), std::end(lockBytes_), false);
  lockState_ = 0;
  // The journal was built with a reference to the host, so it has to go first.
  journal_.reset();
  host_.reset();
}

// ---------------------------------------------------------------------------
// Lock thread

void ThvCompoundFileImpl::LockThreadLoop() {
  // The mutex is held while the thread waits or looks at stopThread_ and is released for the
  // commit work, so StopLockThread can set its flag without waiting for a commit to end.
  std::unique_lock lock(threadMutex_);
  for (;;) {
    threadWake_.wait_for(lock, std::chrono::milliseconds(timings_.IdleReleaseMs),
                         [this] { return stopThread_; });
    if (stopThread_) return;
    lock.unlock();
    // A busy section means a client is working: try again next period.
    if (section_.try_lock()) {
      try {
        // Takes section_ a second time on this thread, which works because the mutex is recursive.
        ReleaseIdleLock();
      } catch (const std::exception& e) {
        section_.unlock();
        lock.lock();
        // The thread ends after a failure and does not try again. Close reports the stored text.
        threadError_ = e.what();
        return;
      }
      section_.unlock();
    }
    lock.lock();
  }
}

void ThvCompoundFileImpl::StopLockThread() {
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the thread's test of
    // the flag and its wait.
    std::lock_guard lock(threadMutex_);
    stopThread_ = true;
  }
  threadWake_.notify_all();
  // Not joinable means that no thread is running, so a second call does no harm.
  if (lockThread_.joinable()) lockThread_.join();
}

// ---------------------------------------------------------------------------
// Clients and accesses

ThvCompoundFileImpl::TClient& ThvCompoundFileImpl::ClientSlot(int32_t client) {
  // Client numbers start at 1, which leaves 0 free to mean nobody in AnyClientHolds.
  if (client < 1 || size_t(client) > clients_.size() || clients_[size_t(client) - 1].Free()) {
    throw EhvCompoundFileError("Compound file client " + std::to_string(client) + " is unknown.");
  }
  return clients_[size_t(client) - 1];
}

// Takes the first free slot, so the number of a removed client is given out again. The list grows
// by ten slots at a time: the first client of an empty list gets number 1 and leaves nine spare
// slots.
int32_t ThvCompoundFileImpl::AddClient() {
  std::lock_guard section(section_);
  auto it =
      std::find_if(clients_.begin(), clients_.end(), [](const TClient& c) { return c.Free(); });
  if (it == clients_.end()) {
    clients_.resize(clients_.size() + 10);
    it = clients_.end() - 10;
  }
  it->ReadCount = it->WriteCount = 0;
  return int32_t(it - clients_.begin()) + 1;
}

bool ThvCompoundFileImpl::RemoveClient(int32_t client) {
  std::lock_guard section(section_);
  TClient& slot = ClientSlot(client);
  // A leaving client's open accesses end with it.
  slot.ReadCount = slot.WriteCount = 0xFFFF;
  return std::all_of(clients_.begin(), clients_.end(), [](const TClient& c) { return c.Free(); });
}

// Returns the number of the first client found, or 0 for none. Passing 0 as exceptClient leaves no
// one out.
int32_t ThvCompoundFileImpl::AnyClientHolds(bool checkRead, bool checkWrite, int32_t exceptClient) {
  for (size_t i = 0; i < clients_.size(); ++i) {
    const TClient& c = clients_[i];
    if (c.Free() || int32_t(i) + 1 == exceptClient) continue;
    if ((checkRead && c.ReadCount > 0) || (checkWrite && c.WriteCount > 0)) return int32_t(i) + 1;
  }
  return 0;
}

// On success section_ stays locked until the matching EndRead, so each nested level holds one lock
// level. On a false return or an exception it is unlocked again, and EndRead must not be called.
bool ThvCompoundFileImpl::BeginRead(int32_t client) {
  section_.lock();
  try {
    TClient& c = ClientSlot(client);
    RetryRollBack();
    if (c.ReadCount >= 0xFFFE)
      throw EhvCompoundFileError("Too many nested compound file accesses.");
    // A client that reads or writes already holds what it needs, so a nested read just counts.
    if (c.ReadCount > 0 || c.WriteCount > 0) {
      ++c.ReadCount;
      return true;
    }
    // Other threads wait at section_, so a writer found here is another client on this same
    // thread, which the recursive mutex lets through.
    if (AnyClientHolds(false, true, client) != 0) {
      section_.unlock();
      return false;
    }
    // lockState_ is 0 without a file lock, 1 with a reader byte and 2 with all lock bytes. The
    // lock outlives the access until ReleaseIdleLock gives it back, so accesses that follow
    // closely skip the locking and the change check.
    if (lockState_ == 0) {
      if (!AcquireFileLock(false)) {
        section_.unlock();
        return false;
      }
      lockState_ = 1;
      if (ThvCompoundJournal::IsHot(hosts_, journalName_)) {
        if (!RollBackJournalAsReader()) {
          lockState_ = 0;
          section_.unlock();
          return false;
        }
        // Tiles cached before the rollback may differ from what the journal has put back.
        Reload();
      }
      CheckChangeCounter();
    }
    ++c.ReadCount;
    return true;
  } catch (...) {
    section_.unlock();
    throw;
  }
}

// Follows the rule of BeginRead for section_: locked on success, unlocked on false or an
// exception. A client may go from its own read access to a write access, but an open access of any
// other client refuses it.
bool ThvCompoundFileImpl::BeginWrite(int32_t client) {
  section_.lock();
  try {
    TClient& c = ClientSlot(client);
    RetryRollBack();
    if (c.WriteCount >= 0xFFFE)
      throw EhvCompoundFileError("Too many nested compound file accesses.");
    if (c.WriteCount > 0) {
      ++c.WriteCount;
      return true;
    }
    // A damaged file can still be read. Writing is refused until Repair has cleared damage_.
    if (!damage_.empty() && !repairing_) {
      throw EhvCompoundFileError("Compound file " + FileName + " is damaged: " + damage_ + ".");
    }
    if (AnyClientHolds(true, true, client) != 0) {
      section_.unlock();
      return false;
    }
    if (lockState_ != 2) {
      // An idle reader byte can go first: the change counter is checked once
      // the write lock is held. A reader byte under an open read access stays
      // until all ten bytes are held, so no other process can write between.
      if (lockState_ == 1 && c.ReadCount == 0) ReleaseReadLock();
      if (!AcquireFileLock(true)) {
        section_.unlock();
        return false;
      }
      lockState_ = 2;
      // With all bytes held, a journal still there was left by a writer that did not finish. It
      // goes back before the change counter is compared.
      if (RollBackJournal()) Reload();
      CheckChangeCounter();
      CheckBeforeFirstWrite();
      // The journal begins before the first change, so the raised counter belongs to the same
      // transaction. Other processes see the new counter after the commit and reload.
      journal_->Begin(GetTileCount());
      SetChangeCounter(GetChangeCounter() + 1, true);
    }
    ++c.WriteCount;
    return true;
  } catch (...) {
    section_.unlock();
    throw;
  }
}

void ThvCompoundFileImpl::EndRead(int32_t client) { EndAccess(client, false); }

void ThvCompoundFileImpl::EndWrite(int32_t client) { EndAccess(client, true); }

// Lowers the count and returns the lock level of the matching Begin. Nothing is committed and no
// file lock is released here; that happens later in ReleaseIdleLock.
void ThvCompoundFileImpl::EndAccess(int32_t client, bool write) {
  std::lock_guard section(section_);
  TClient& c = ClientSlot(client);
  uint16_t& count = write ? c.WriteCount : c.ReadCount;
  if (count == 0) {
    throw EhvCompoundFileError(write ? "EndWrite without BeginWrite called."
                                     : "EndRead without BeginRead called.");
  }
  --count;
  // The guard above holds a level of its own, so two levels are released in all: this one and the
  // guard's at the end.
  section_.unlock();  // the level its Begin took
}

// ---------------------------------------------------------------------------
// Lock bytes

bool ThvCompoundFileImpl::TryLockWriter() {
  // Lists the bytes that this call has locked. If one is refused, just these go back: with byte 0
  // held as reader and byte 3 refused, bytes 1 and 2 are unlocked and byte 0 stays.
  int taken[kLockByteCount];
  int count = 0;
  for (int i = 0; i < kLockByteCount; ++i) {
    if (lockBytes_[i]) continue;
    if (!host_->TryLock(kLockByteFirst + i, 1)) {
      for (int j = 0; j < count; ++j) {
        host_->Unlock(kLockByteFirst + taken[j], 1);
        lockBytes_[taken[j]] = false;
      }
      return false;
    }
    lockBytes_[i] = true;
    taken[count++] = i;
  }
  return true;
}

// A reader needs one lock byte and a writer needs all of them, so several readers can share the
// file while a writer has it alone. Both try in rounds with pauses and return false after
// LockRounds rounds or once LockWaitMs has passed.
bool ThvCompoundFileImpl::AcquireFileLock(bool write) {
  if (Exclusive) {
    if (write) readerByte_ = kLockByteFirst;
    return true;
  }
  int32_t rounds = 0;
  const os::TWaitLimit limit(timings_.LockWaitMs);
  int32_t byte = readerByte_;
  for (;;) {
    if (write) {
      if (TryLockWriter()) {
        // A writer holds every byte, so its reader byte is set to the first one, which
        // ReleaseWriteBytes keeps when a read access goes on.
        readerByte_ = kLockByteFirst;
        return true;
      }
    } else {
      if (host_->TryLock(byte, 1)) {
        lockBytes_[byte - kLockByteFirst] = true;
        readerByte_ = byte;
        return true;
      }
      // A refused byte leads straight to the next one. The pause comes after the last byte, and
      // the next round starts at the first.
      if (++byte < kLockByteFirst + kLockByteCount) continue;
      byte = kLockByteFirst;
    }
    if (++rounds >= timings_.LockRounds || limit.Passed()) return false;
    // A random share keeps two waiting processes from retrying in step. With a base of 10 and a
    // jitter of 5 the pause is 10 to 14 ms. A jitter of 0 is handled apart because it cannot be a
    // divisor.
    uint32_t jitter =
        timings_.RetryJitterMs == 0 ? 0 : uint32_t(random_() % timings_.RetryJitterMs);
    os::Sleep(timings_.RetryBaseMs + jitter);
  }
}

// Without write just the reader's own byte is unlocked; with write every held byte goes.
void ThvCompoundFileImpl::ReleaseFileLock(bool write) {
  if (Exclusive) return;
  for (int i = 0; i < kLockByteCount; ++i) {
    if (lockBytes_[i] && (write || kLockByteFirst + i == readerByte_)) {
      host_->Unlock(kLockByteFirst + i, 1);
      lockBytes_[i] = false;
    }
  }
}

void ThvCompoundFileImpl::ReleaseReadLock() {
  ReleaseFileLock(false);
  lockState_ = 0;
}

// Called by the lock thread, by Close and by ReleaseFile. A write lock without an open write
// access is committed and given back even while a read access is open. A read lock goes when no
// access is open at all.
void ThvCompoundFileImpl::ReleaseIdleLock() {
  std::lock_guard section(section_);
  if (!IsOpen()) return;
  if (lockState_ == 2 && AnyClientHolds(false, true, 0) == 0) {
    Downgrade();
  } else if (lockState_ == 1 && AnyClientHolds(true, true, 0) == 0) {
    ReleaseReadLock();
  }
}

void ThvCompoundFileImpl::Downgrade() {
  if (rollbackPending_) {
    // The lock thread tries again each period; the write lock stays until
    // the journal has taken the file back, so nobody reads the state between.
    try {
      RollBackToCommit();
    } catch (const std::exception&) {
      return;
    }
  }
  // The commit comes before the unlock, so no other process can read or write a half-written
  // state. If it throws, the write lock stays.
  CommitAll();
  CheckChangeCounter();
  ReleaseWriteBytes();
}

void ThvCompoundFileImpl::ReleaseWriteBytes() {
  // With a read access still open, the loop starts at 1 and byte 0 stays locked throughout. Going
  // from all bytes to one leaves no moment in which another writer could get in.
  bool reading = AnyClientHolds(true, false, 0) != 0;
  if (!Exclusive) {
    for (int i = reading ? 1 : 0; i < kLockByteCount; ++i) {
      if (lockBytes_[i]) {
        host_->Unlock(kLockByteFirst + i, 1);
        lockBytes_[i] = false;
      }
    }
  }
  readerByte_ = kLockByteFirst;
  lockState_ = reading ? 1 : 0;
}

void ThvCompoundFileImpl::CheckChangeCounter() {
  uint8_t bytes[4];
  // Reads the counter from the host and not through the cache, which would return the value
  // already known.
  if (host_->ReadAt(bytes, 4, kHeaderChangeCounterOffset) < 4) Damaged("header is truncated");
  uint32_t stored = uint32_t(ThvMemory::ReadInteger(bytes, 0));
  if (stored != GetChangeCounter()) {
    Reload();
    // The value comes from the disk, so tile 0 is not marked dirty and a mere reader has nothing
    // to commit.
    SetChangeCounter(stored, false);
  }
}

void ThvCompoundFileImpl::Reload() {
  // Another process may have emptied or reused any entry: objects that no
  // handle needs are dropped, so that names are looked up afresh.
  std::vector<bool> needed(openFiles_.size(), false);
  // The FAT and the root directory stay for as long as the file is open.
  needed[0] = needed[1] = true;
  for (size_t i = 2; i < openFiles_.size(); ++i) {
    if (openFiles_[i] == nullptr || openFiles_[i]->References() == 0) continue;
    // An object points to its directory, so each directory up to the root is kept along with a
    // referenced file.
    for (ThvVirtualFile* f = openFiles_[i].get(); f != nullptr; f = f->Directory()) {
      for (size_t j = 0; j < openFiles_.size(); ++j) {
        if (openFiles_[j].get() == f) needed[j] = true;
      }
    }
  }
  // The loop runs down to index 2. Slots are emptied and not removed, so the other objects keep
  // their places.
  for (size_t i = openFiles_.size(); i-- > 2;) {
    if (!needed[i]) openFiles_[i].reset();
  }
  for (auto& f : openFiles_) {
    if (f != nullptr) f->Invalidate();
  }
  Fat().PinTileZero();
  // After the invalidation above, tile 0 has been read anew, so this decodes the header as it
  // stands on disk.
  uint8_t* header = Fat().cache_.at(0)->Buffer.get();
  ThvCompoundHeader h = ThvCompoundHeader::Decode(header, kHeaderSize);
  if (h.Magic != kCompoundMagic || h.TileSize != uint32_t(kTileSize) || h.TileCount < 2 ||
      h.RootSize < 0 || h.RootSize % kDirEntrySize != 0) {
    Damaged("header changed into nonsense");
  }
  // Both sizes come from the header just read. With the old ones, tiles added or cut off by
  // another process would be misjudged.
  Fat().SetRawSize(FatEntryOffset(h.TileCount));
  Root().SetRawSize(h.RootSize);
}

// ---------------------------------------------------------------------------
// Commit

int32_t ThvCompoundFileImpl::DirectoryDepth(ThvVirtualFile* file) {
  // An object in the root has depth 1, and each directory above it adds one.
  int32_t depth = 0;
  for (ThvVirtualFile* d = file->Directory(); d != nullptr; d = d->Directory()) ++depth;
  return depth;
}

void ThvCompoundFileImpl::CommitUnsyncedGroups() {
  std::lock_guard section(section_);
  // Commits without the sync, and just while the write lock is still held.
  if (uncommittedGroups_ && lockState_ == 2) CommitAll(false);
}

// Saves the old tiles to the journal, writes files, then directories, then the FAT with the
// header, and ends the journal. Until the journal has ended, an opener that finds it can restore
// the previous state. A read-only or damaged file is left alone without an error.
void ThvCompoundFileImpl::CommitAll(bool sync) {
  std::lock_guard section(section_);
  if (!IsOpen() || ReadOnly || (!damage_.empty() && !repairing_)) return;
  RetryRollBack();
  // The transaction after the commit keeps its kind: groups that end
  // without a commit (durability Off) follow one another, and their writes
  // in place then wait for no journal sync either.
  journal_->SetSyncing(sync);
  // Has to come before the first write in place, because it saves the old content of the tiles
  // that this commit overwrites.
  SaveCommitTiles();
  // 1. Data tiles of the files; their entries change only in the cache.
  for (size_t i = openFiles_.size(); i-- > 2;) {
    ThvVirtualFile* f = openFiles_[i].get();
    if (f != nullptr && !f->IsDirectory()) f->Commit();
  }
  // 2. Directories, each before the directory that holds its entry; the
  //    root last. Tiles they take come from the committed free list only.
  std::vector<ThvVirtualFile*> directories;
  for (size_t i = 2; i < openFiles_.size(); ++i) {
    ThvVirtualFile* f = openFiles_[i].get();
    if (f != nullptr && f->IsDirectory()) directories.push_back(f);
  }
  std::stable_sort(directories.begin(), directories.end(),
                   [this](ThvVirtualFile* a, ThvVirtualFile* b) {
                     return DirectoryDepth(a) > DirectoryDepth(b);
                   });
  for (ThvVirtualFile* d : directories) d->Commit();
  Root().Commit();
  // 3. Chains freed since the last commit join the free list (in the order
  //    they were freed, each in front), and free tiles at the end go. No
  //    tile is taken after this, so none of them is overwritten: the
  //    journal need not hold them.
  if (!pendingFree_.empty()) {
    // With head 3 and the freed chains 5-6-7 and 9, the first step links 7 to 3 and makes 5 the
    // head. The second links 9 to 5, so the list becomes 9, 5, 6, 7, 3.
    for (const auto& [first, last] : pendingFree_) {
      SetNextTile(last, GetFreeHead());
      SetFreeHead(first);
    }
    pendingFree_.clear();
    TrimTrailingFreeTiles();
  }
  // 4. The FAT, whose tile 0 also holds the header; the file cut to its
  //    tiles; one sync, and the commit is whole once the journal is gone.
  Fat().Commit();
  Fat().CommitTileZeroEntries();
  Fat().CommitTileZeroHeader();
  int64_t wanted = int64_t(GetTileCount()) * kTileSize;
  // The file is cut when it is longer than its tile count says and is not extended here.
  if (Host().Size() > wanted) Host().Truncate(wanted);
  if (sync) Host().Sync();
  // Ends the transaction. A crash before this leaves a journal that takes the file back, so the
  // sync of the main file has to come earlier.
  journal_->End();
  uncommittedGroups_ = false;
  // The write lock is still held, so the next changes need a journal of their own at once.
  journal_->Begin(GetTileCount());
}

// Takes the file back to its last commit and keeps the write lock. Changes of every client since
// then are lost, and the tiles freed since then belong to their chains again.
void ThvCompoundFileImpl::RollBackToCommit() {
  std::lock_guard section(section_);
  if (!IsOpen() || ReadOnly || lockState_ != 2) return;
  // Cleared after the journal has succeeded. If the rollback throws, the flag stays set, and
  // Downgrade or Close tries again.
  rollbackPending_ = true;
  // Whatever the journal manages, nothing changed in memory may reach a
  // commit any more.
  pendingFree_.clear();
  for (auto& f : openFiles_) {
    if (f != nullptr) f->Invalidate();
  }
  journal_->RollBack();
  rollbackPending_ = false;
  uncommittedGroups_ = false;
  Reload();
  // Still the writer: the next commit counts as a change like any other.
  journal_->Begin(GetTileCount());
  SetChangeCounter(GetChangeCounter() + 1, true);
}

void ThvCompoundFileImpl::SaveCommitTiles() {
  // Tile 0 is in each commit, because it holds the header.
  std::vector<int32_t> tiles{0};
  for (size_t i = 0; i < openFiles_.size(); ++i) {
    ThvVirtualFile* f = openFiles_[i].get();
    if (f == nullptr) continue;
    for (const auto& [index, e] : f->cache_) {
      // A cached tile with a negative number has no place in the file yet, so there is no old
      // content to save.
      if (e->Tile >= 0 && (e->Flags & ThvTileCacheEntry::kDirty)) {
        tiles.push_back(e->Tile);
      }
    }
    // The tiles of the entry that the commit updates.
    ThvVirtualDirectory* dir = f->Directory();
    if (dir != nullptr && f->NeedsCommit()) {
      int64_t first = int64_t(f->EntryIndex()) * kDirEntrySize;
      const std::vector<int32_t>& chain = dir->FullChain();
      // An entry may cross a tile border, so both its first and its last byte are looked up. If
      // both lie in one tile, that tile is listed twice.
      for (int64_t at : {first, first + kDirEntrySize - 1}) {
        // Beyond the end of the chain the entry has no tile yet and nothing to save.
        if (size_t(at / kTileSize) < chain.size()) tiles.push_back(chain[size_t(at / kTileSize)]);
      }
    }
  }
  journal_->Save(tiles);
}

bool ThvCompoundFileImpl::RollBackJournal() {
  // Asked again here although callers may have looked before. RollBackJournalAsReader lets its
  // reader byte go in between, and another process may have done the rollback by then.
  if (!ThvCompoundJournal::IsHot(hosts_, journalName_)) return false;
  ThvCompoundHost* target = host_.get();
  std::unique_ptr<ThvCompoundHost> writable;
  if (ReadOnly) {
    // Rolling back is no change of the committed state: a reader does it too.
    int32_t error = 0;
    writable = hosts_.Open(FileName, fmOpenReadWrite | fmShareDenyNone, error);
    if (writable == nullptr) {
      Damaged("the journal of an unfinished commit cannot be rolled back (system error " +
              std::to_string(error) + ")");
    }
    // A read-only host cannot be written, so a second, writable one serves for the rollback and is
    // closed on return.
    target = writable.get();
  }
  ThvCompoundJournal::Recover(hosts_, *target, journalName_);
  return true;
}

// True means that the journal has been dealt with and a reader byte is held again. The write lock
// is returned on an exception too, so a failed rollback does not shut other processes out.
bool ThvCompoundFileImpl::RollBackJournalAsReader() {
  // The reader byte keeps writers out; rolling back takes every byte.
  ReleaseFileLock(false);
  bool rolledBack = false;
  if (AcquireFileLock(true)) {
    try {
      RollBackJournal();
    } catch (...) {
      ReleaseFileLock(true);
      throw;
    }
    ReleaseFileLock(true);
    rolledBack = true;
  }
  return AcquireFileLock(false) && rolledBack;
}

// Runs once per opening, before the first change. The result stays in damage_, so later write
// attempts are refused without a second check.
void ThvCompoundFileImpl::CheckBeforeFirstWrite() {
  if (checked_ || repairing_) return;
  checked_ = true;
  damage_ = CheckStructure(nullptr);
  if (damage_.empty()) return;
  // Nothing is written: the write lock goes again at once.
  ReleaseWriteBytes();
  throw EhvCompoundFileError("Compound file " + FileName + " is damaged: " + damage_ + ".");
}

std::string ThvCompoundFileImpl::CheckStructure(std::vector<int32_t>* unreached) {
  return CheckCompoundStructure(*host_, unreached);
}

bool ThvCompoundFileImpl::IsConsistent(int32_t client, std::string* problem) {
  CheckOpen(false);
  ThvCompoundAccess access(*this, client, false);
  if (!access.Ok()) {
    // The problem text is optional, so it is set just when the caller has passed a string.
    if (problem != nullptr) *problem = "no access";
    return false;
  }
  // What the disk holds is what counts: this process's changes go there first.
  if (lockState_ == 2) CommitAll();
  std::string found = CheckStructure(nullptr);
  if (problem != nullptr) *problem = found;
  return found.empty();
}

// Regains tiles that no chain reaches; it does not mend a broken structure. If the check finds a
// problem, the file is not changed and the problem is returned.
bool ThvCompoundFileImpl::Repair(int32_t client, std::string* problem) {
  CheckOpen(true);
  std::string found;
  {
    // The flag lets BeginWrite past the damage test and skips the check before the first write.
    // The reset object clears it on every exit, and since the access is declared later, it ends
    // while the flag is still set.
    repairing_ = true;
    struct TReset {
      bool& flag;
      ~TReset() { flag = false; }
    } reset{repairing_};
    ThvCompoundAccess access(*this, client, true);
    if (!access.Ok()) {
      if (problem != nullptr) *problem = "no access";
      return false;
    }
    if (!checked_) {
      damage_ = CheckStructure(nullptr);
      checked_ = true;
    }
    // A damaged file holds nothing uncommitted: it was never written.
    if (damage_.empty()) CommitAll();
    std::vector<int32_t> unreached;
    found = CheckStructure(&unreached);
    if (found.empty()) {
      // The unreached tiles become the whole free list in place of the old one. Trimming then
      // drops those at the end of the file, and the result is checked once more on disk.
      RelinkFreeList(unreached);
      TrimTrailingFreeTiles();
      CommitAll();
      found = CheckStructure(nullptr);
    }
  }
  // An empty text makes the file writable again, and any other text keeps it closed to writers.
  damage_ = found;
  checked_ = true;
  if (problem != nullptr) *problem = found;
  return found.empty();
}

// ---------------------------------------------------------------------------
// Header fields and the FAT

ThvVirtualDirectory& ThvCompoundFileImpl::Root() {
  // The cast holds because Open puts a directory into slot 1, and the functions that fill or empty
  // slots start at 2.
  return static_cast<ThvVirtualDirectory&>(*openFiles_[1]);
}

int32_t ThvCompoundFileImpl::GetTileCount() {
  // Without open files there is no FAT to read the header through. 2 is the smallest count that
  // Open accepts.
  if (openFiles_.empty()) return 2;
  return ThvMemory::ReadInteger(Fat().BytesAt(kHeaderTileCountOffset, false), 0);
}

void ThvCompoundFileImpl::SetTileCount(int32_t count) {
  ThvMemory::WriteInteger(Fat().BytesAt(kHeaderTileCountOffset, true), 0, count);
  // The FAT has one entry per tile, so its size has to follow the count at once, or the entry of a
  // new tile would lie beyond its end.
  Fat().SetRawSize(FatEntryOffset(count));
}

int32_t ThvCompoundFileImpl::GetRootSize() {
  return ThvMemory::ReadInteger(Fat().BytesAt(kHeaderRootSizeOffset, false), 0);
}

void ThvCompoundFileImpl::SetRootSize(int32_t size) {
  // An unchanged size is not written, so tile 0 does not become dirty for nothing.
  if (GetRootSize() != size)
    ThvMemory::WriteInteger(Fat().BytesAt(kHeaderRootSizeOffset, true), 0, size);
}

int32_t ThvCompoundFileImpl::GetFreeHead() {
  return ThvMemory::ReadInteger(Fat().BytesAt(kHeaderFreeHeadOffset, false), 0);
}

void ThvCompoundFileImpl::SetFreeHead(int32_t tile) {
  ThvMemory::WriteInteger(Fat().BytesAt(kHeaderFreeHeadOffset, true), 0, tile);
}

uint32_t ThvCompoundFileImpl::GetChangeCounter() {
  return uint32_t(ThvMemory::ReadInteger(Fat().BytesAt(kHeaderChangeCounterOffset, false), 0));
}

void ThvCompoundFileImpl::SetChangeCounter(uint32_t value, bool markDirty) {
  ThvMemory::WriteInteger(Fat().BytesAt(kHeaderChangeCounterOffset, markDirty), 0, int32_t(value));
}

void ThvCompoundFileImpl::CheckTile(int32_t tile, const char* what) {
  // Tile 0 starts the FAT itself and cannot belong to another chain. GetNextTile and SetNextTile
  // do accept 0, because the FAT's own chain begins there.
  if (tile < 1 || tile >= GetTileCount()) {
    Damaged(std::string(what) + " " + std::to_string(tile) + " is out of range");
  }
}

void ThvCompoundFileImpl::Damaged(const std::string& what) {
  throw EhvCompoundFileError("Compound file " + FileName + " is damaged: " + what + ".");
}

int32_t ThvCompoundFileImpl::GetNextTile(int32_t tile) {
  if (tile < 0 || tile >= GetTileCount())
    Damaged("tile " + std::to_string(tile) + " is out of range");
  return ThvMemory::ReadInteger(Fat().BytesAt(FatEntryOffset(tile), false), 0);
}

void ThvCompoundFileImpl::SetNextTile(int32_t tile, int32_t next) {
  if (tile < 0 || tile >= GetTileCount())
    Damaged("tile " + std::to_string(tile) + " is out of range");
  ThvMemory::WriteInteger(Fat().BytesAt(FatEntryOffset(tile), true), 0, next);
}

// Appends count tiles to the chain that ends at chainEnd, or starts a new chain if chainEnd is
// negative, and returns them in chain order. Tiles freed since the last commit are not reused, as
// they still belong to the committed state.
std::vector<int32_t> ThvCompoundFileImpl::AllocateTiles(int32_t chainEnd, int32_t count) {
  std::vector<int32_t> tiles;
  int32_t prev = chainEnd;
  auto link = [&](int32_t t) {
    if (prev >= 0) SetNextTile(prev, t);
    prev = t;
    tiles.push_back(t);
  };
  // 1. Free tiles first.
  while (int32_t(tiles.size()) < count && GetFreeHead() >= 0) {
    int32_t t = GetFreeHead();
    CheckTile(t, "free list head");
    int32_t next = GetNextTile(t);
    // The successor is checked before it becomes the head, so a broken link does not get into the
    // header.
    if (next != kNoTile) CheckTile(next, "free list tile");
    SetFreeHead(next);
    journal_->MarkFresh(t);
    link(t);
  }
  int32_t m = count - int32_t(tiles.size());
  if (m > 0) {
    // Computed in 64 bits so that the sum cannot overflow. Twice m and 16 more leave room for the
    // FAT tiles that the new tiles may need.
    if (int64_t(GetTileCount()) + 2 * int64_t(m) + 16 >= INT32_MAX) {
      throw EhvCompoundInOutError("Compound file " + Quoted(FileName) + " is full.");
    }
    // 2. The FAT grows first when the new entries do not fit its tiles.
    int64_t fatLength = Fat().GetSize();
    // Counts the tiles the FAT needs with extra four-byte entries, rounded up. For 8192-byte tiles
    // and a fatLength of 8188, needed(0) is 1 and needed(2) is 2, so adding one tile makes the FAT
    // grow first.
    auto needed = [fatLength](int64_t extra) {
      return (fatLength + 4 * extra + kTileSize - 1) / kTileSize;
    };
    if (needed(0) < needed(m + 1)) {
      std::vector<int32_t> fatChain = Fat().FullChain();
      int32_t fatLast = fatChain.back();
      int64_t appended = 0;
      // Each tile added to the FAT needs an entry too, so the demand is worked out anew with
      // appended in every round.
      while (needed(0) + appended < needed(appended + m + 1)) {
        int32_t t = GetTileCount();
        SetTileCount(t + 1);
        int64_t index = int64_t(Fat().FullChain().size());
        // The new tile joins the FAT's chain and gets a zeroed buffer before the entries are set,
        // because the entry of a new tile may already lie in it.
        Fat().AppendToChain(t);
        Fat().AddZeroTile(t, index);
        SetNextTile(fatLast, t);
        fatLast = t;
        ++appended;
      }
      SetNextTile(fatLast, kEndOfChain);
    }
    // 3. New tiles at the end of the file.
    for (int32_t i = 0; i < m; ++i) {
      int32_t t = GetTileCount();
      SetTileCount(t + 1);
      link(t);
    }
  }
  // The end mark is set once, after all links. When count is 0, an existing chain end is simply
  // marked again.
  if (prev >= 0) SetNextTile(prev, kEndOfChain);
  return tiles;
}

void ThvCompoundFileImpl::FreeChain(int32_t firstTile, int32_t lastTile) {
  // Just notes the chain. Its tiles keep their content and stay out of AllocateTiles until
  // CommitAll links them into the free list, so a rollback finds the old data untouched.
  pendingFree_.emplace_back(firstTile, lastTile);
}

// Lowers the tile count while the last tile is free. With 10 tiles and 4, 8 and 9 free, the count
// becomes 8 and the free list keeps tile 4. The count does not go below 2.
void ThvCompoundFileImpl::TrimTrailingFreeTiles() {
  int32_t tileCount = GetTileCount();
  std::vector<int32_t> list;
  std::unordered_set<int32_t> free;
  for (int32_t t = GetFreeHead(); t != kNoTile; t = GetNextTile(t)) {
    CheckTile(t, "free list tile");
    // A tile met twice would make this walk endless.
    if (!free.insert(t).second) Damaged("free list runs in a circle");
    list.push_back(t);
  }
  int32_t newCount = tileCount;
  while (newCount > 2 && free.count(newCount - 1)) --newCount;
  if (newCount == tileCount) return;
  std::vector<int32_t> kept;
  for (int32_t t : list) {
    if (t >= newCount) {
      SetNextTile(t, kNoTile);  // the mark of a tile that left the free list
    } else {
      kept.push_back(t);
    }
  }
  RelinkFreeList(kept);
  // Lowered last, because SetNextTile refuses tiles at or beyond the count, and the loop above
  // still writes the entries of those that go.
  SetTileCount(newCount);
}

// Links the tiles in the order given and ends the list with kNoTile: for 4 and 7 the head is 4, 4
// points to 7 and 7 ends it. An empty vector gives an empty list.
void ThvCompoundFileImpl::RelinkFreeList(const std::vector<int32_t>& tiles) {
  int32_t prev = kNoTile;
  for (int32_t t : tiles) {
    if (prev == kNoTile) {
      SetFreeHead(t);
    } else {
      SetNextTile(prev, t);
    }
    prev = t;
  }
  if (prev == kNoTile) {
    SetFreeHead(kNoTile);
  } else {
    SetNextTile(prev, kNoTile);
  }
}

// ---------------------------------------------------------------------------
// Open virtual files

size_t ThvCompoundFileImpl::AddOpenFile(std::unique_ptr<ThvVirtualFile> file) {
  // Slots 0 and 1 belong to the FAT and the root. An emptied slot is used again before the vector
  // grows.
  for (size_t i = 2; i < openFiles_.size(); ++i) {
    if (openFiles_[i] == nullptr) {
      openFiles_[i] = std::move(file);
      return i;
    }
  }
  openFiles_.push_back(std::move(file));
  return openFiles_.size() - 1;
}

// An object is identified by its directory and entry index. Looking here before making one keeps a
// single object per entry, so that all handles share its size and reference count.
ThvVirtualFile* ThvCompoundFileImpl::FindOpenObject(ThvVirtualDirectory* directory, int32_t index) {
  for (size_t i = 2; i < openFiles_.size(); ++i) {
    ThvVirtualFile* f = openFiles_[i].get();
    if (f != nullptr && f->Directory() == directory && f->EntryIndex() == index) return f;
  }
  return nullptr;
}

void ThvCompoundFileImpl::FreeOpenObject(ThvVirtualFile* file) {
  for (size_t i = 2; i < openFiles_.size(); ++i) {
    if (openFiles_[i].get() == file) {
      openFiles_[i].reset();
      return;
    }
  }
}

// Resolves the path from its end by recursion: for "\a\b" it looks up "a" in the root first and
// then "b" in it. Directory objects made on the way stay open for later lookups.
ThvVirtualDirectory* ThvCompoundFileImpl::FindDirectory(const std::string& path) {
  if (path.empty() || path == "\\") return &Root();
  std::string parentPath, last;
  SplitName(path, parentPath, last);
  if (last.empty()) return nullptr;
  ThvVirtualDirectory* parent = FindDirectory(parentPath);
  if (parent == nullptr) return nullptr;
  int32_t index = parent->FindName(last);
  if (index < 0) return nullptr;
  ThvVirtualFile* open = FindOpenObject(parent, index);
  if (open == nullptr) {
    // Tested before an object is made, so a plain file in the middle of a path gives null and
    // leaves no object behind.
    if (!parent->ReadEntry(index).IsDirectory()) return nullptr;
    auto dir = std::make_unique<ThvVirtualDirectory>(parent, index);
    open = dir.get();
    AddOpenFile(std::move(dir));
  }
  return open->IsDirectory() ? static_cast<ThvVirtualDirectory*>(open) : nullptr;
}

ThvVirtualFile* ThvCompoundFileImpl::FindFile(const std::string& name) {
  std::string dirPart, last;
  SplitName(name, dirPart, last);
  if (last.empty()) return nullptr;
  ThvVirtualDirectory* dir = FindDirectory(dirPart);
  if (dir == nullptr) return nullptr;
  int32_t index = dir->FindName(last);
  if (index < 0) return nullptr;
  if (ThvVirtualFile* open = FindOpenObject(dir, index)) return open;
  std::unique_ptr<ThvVirtualFile> file;
  if (dir->ReadEntry(index).IsDirectory()) {
    file = std::make_unique<ThvVirtualDirectory>(dir, index);
  } else {
    file = std::make_unique<ThvVirtualFile>(dir, index);
  }
  // Taken before the move, because AddOpenFile becomes the owner. The pointer is borrowed and ends
  // when FreeOpenObject or Reload drops the object.
  ThvVirtualFile* result = file.get();
  AddOpenFile(std::move(file));
  return result;
}

void ThvCompoundFileImpl::ReleaseFile(ThvVirtualFile* file) {
  std::lock_guard section(section_);
  // Goes on when ReleaseReference returns true; otherwise the object and the lock stay as they
  // are.
  if (!file->ReleaseReference()) return;
  try {
    ReleaseIdleLock();
  } catch (const std::exception&) {
    // Closing a handle cannot report a commit that failed: the write lock
    // stays with what is not committed yet, and the lock thread, the next
    // access or the close commit it.
  }
  // The release may have reloaded the file (a change counter on disk that
  // is not ours), which frees every object no handle needs, this one too.
  const bool open = std::any_of(openFiles_.begin(), openFiles_.end(),
                                [file](const auto& f) { return f.get() == file; });
  // An object with changes not yet committed stays until the commit.
  if (open && !file->IsDirectory() && !file->NeedsCommit()) FreeOpenObject(file);
}

// "a" becomes "\a", while a name that contains a backslash anywhere stays as it is.
std::string ThvCompoundFileImpl::ExpandFileName(const std::string& name) {
  if (name.find('\\') == std::string::npos) return "\\" + name;
  return name;
}

// ---------------------------------------------------------------------------
// Operations on names

int32_t ThvCompoundFileImpl::CreateFile(int32_t client, const std::string& name) {
  CheckOpen(true);
  std::string dirPart, last;
  SplitName(name, dirPart, last);
  // Names are checked before the access is taken, so a bad one costs no file lock and raises no
  // change counter.
  if (BadNewName(last)) return -os::kErrorInvalidName;
  if (TooLongName(last)) return -os::kErrorFilenameTooLong;
  ThvCompoundAccess access(*this, client, true);
  if (!access.Ok()) return -os::kErrorSharingViolation;
  ThvVirtualDirectory* dir = FindDirectory(dirPart);
  if (dir == nullptr) return -os::kErrorPathNotFound;
  int32_t index = dir->FindName(last);
  if (index < 0) {
    index = dir->AddEntry(last, 0, kEndOfChain);
    AddOpenFile(std::make_unique<ThvVirtualFile>(dir, index));
    return 0;
  }
  ThvVirtualFile* file = FindFile(name);
  if (file->IsDirectory()) return -os::kErrorAccessDenied;
  if (file->References() > 0) return -os::kErrorSharingViolation;
  file->SetSize(0);
  return 0;
}

int32_t ThvCompoundFileImpl::DeleteFile(int32_t client, const std::string& name) {
  CheckOpen(true);
  ThvCompoundAccess access(*this, client, true);
  if (!access.Ok()) return -os::kErrorSharingViolation;
  ThvVirtualFile* file = FindFile(name);
  if (file == nullptr) return -os::kErrorFileNotFound;
  if (file->IsDirectory()) return -os::kErrorAccessDenied;
  if (file->References() > 0) return -os::kErrorSharingViolation;
  // The size goes to 0 first, while the object still knows its chain. Then the entry is emptied,
  // and the object goes last because the step before still asks it for its directory and index.
  file->SetSize(0);
  file->Directory()->EmptyEntry(file->EntryIndex());
  FreeOpenObject(file);
  return 0;
}

int32_t ThvCompoundFileImpl::CreateDirectory(int32_t client, const std::string& name) {
  CheckOpen(true);
  std::string dirPart, last;
  // The trailing delimiter is cut off first, so "a\" creates "a". Without that the last part would
  // be empty and the name would pass for the root.
  SplitName(WithoutTrailingDelimiter(name), dirPart, last);
  if (last.empty()) return -os::kErrorAlreadyExists;  // the root
  if (BadNewName(last)) return -os::kErrorInvalidName;
  if (TooLongName(last)) return -os::kErrorFilenameTooLong;
  ThvCompoundAccess access(*this, client, true);
  if (!access.Ok()) return -os::kErrorSharingViolation;
  ThvVirtualDirectory* parent = FindDirectory(dirPart);
  if (parent == nullptr) return -os::kErrorPathNotFound;
  if (parent->FindName(last) >= 0) return -os::kErrorAlreadyExists;
  parent->AddEntry(last, kDirAttrDirectory, kEndOfChain);
  return 0;
}

int32_t ThvCompoundFileImpl::RemoveDirectory(int32_t client, const std::string& name) {
  CheckOpen(true);
  std::string path = WithoutTrailingDelimiter(name);
  ThvCompoundAccess access(*this, client, true);
  if (!access.Ok()) return -os::kErrorSharingViolation;
  ThvVirtualFile* dir = FindFile(path);
  if (dir == nullptr || !dir->IsDirectory()) return -os::kErrorFileNotFound;
  if (!static_cast<ThvVirtualDirectory*>(dir)->IsEmpty()) return -os::kErrorDirNotEmpty;
  // An object below this directory still points to it and would be left with a dead pointer.
  for (size_t i = 2; i < openFiles_.size(); ++i) {
    if (openFiles_[i] != nullptr && openFiles_[i]->Directory() == dir) return -os::kErrorSharingViolation;
  }
  dir->SetSize(0);
  dir->Directory()->EmptyEntry(dir->EntryIndex());
  FreeOpenObject(dir);
  return 0;
}

int32_t ThvCompoundFileImpl::RenameFile(int32_t client, const std::string& oldName,
                                        const std::string& newName) {
  CheckOpen(true);
  std::string oldDir, oldLast, newDir, newLast;
  SplitName(oldName, oldDir, oldLast);
  SplitName(newName, newDir, newLast);
  // Renaming works within one directory. Different directory parts give -1 before any access is
  // taken.
  if (!SameEntryName(oldDir, newDir)) return -1;
  if (BadNewName(newLast)) return -os::kErrorInvalidName;
  if (TooLongName(newLast)) return -os::kErrorFilenameTooLong;
  ThvCompoundAccess access(*this, client, true);
  if (!access.Ok()) return -os::kErrorSharingViolation;
  ThvVirtualFile* file = FindFile(oldName);
  if (file == nullptr) return -os::kErrorFileNotFound;
  if (file->IsDirectory()) return -os::kErrorAccessDenied;
  if (file->References() > 0) return -os::kErrorSharingViolation;
  int32_t existing = file->Directory()->FindName(newLast);
  // Finding the file's own entry is no clash, as when the new name equals the old one.
  if (existing >= 0 && existing != file->EntryIndex()) return -os::kErrorAlreadyExists;
  file->SetName(newLast);
  return 0;
}

bool ThvCompoundFileImpl::AddRangeLock(int32_t client, int32_t handle, int64_t start, int64_t stop,
                                       bool write) {
  // Any overlap refuses the lock, even with the same client or between two read locks.
  if (RangeLocked(start, stop)) return false;
  rangeLocks_.push_back({client, handle, start, stop, write});
  return true;
}

bool ThvCompoundFileImpl::RangeLocked(int64_t start, int64_t stop) const {
  for (const TRangeLock& r : rangeLocks_) {
    // The stop is not part of the range: 0 to 10 and 10 to 20 can both be locked, while 5 to 15
    // collides with either.
    if (start < r.Stop && r.Start < stop) return true;
  }
  return false;
}

bool ThvCompoundFileImpl::RemoveRangeLock(int32_t client, int32_t handle, int64_t start,
                                          int64_t stop, bool& write) {
  for (auto it = rangeLocks_.begin(); it != rangeLocks_.end(); ++it) {
    // Just an exact match is removed, so a part of a locked range cannot be released. The kind of
    // the lock goes back through write.
    if (it->Client == client && it->Handle == handle && it->Start == start && it->Stop == stop) {
      write = it->Write;
      rangeLocks_.erase(it);
      return true;
    }
  }
  return false;
}

void ThvCompoundFileImpl::RemoveRangeLocks(int32_t client, int32_t handle, int32_t& reads,
                                           int32_t& writes) {
  reads = writes = 0;
  for (auto it = rangeLocks_.begin(); it != rangeLocks_.end();) {
    if (it->Client == client && it->Handle == handle) {
      // Drops every lock of the handle and counts the read and write locks apart, so the caller
      // learns how many of each kind went.
      ++(it->Write ? writes : reads);
      it = rangeLocks_.erase(it);
    } else {
      ++it;
    }
  }
}

namespace {

// The next entry at or after Start that the search wants.
int32_t FindMatch(ThvVirtualDirectory& dir, const std::string& pattern, uint32_t attr,
                  int32_t start) {
  // Walks the entries by position and returns -1 at the end. Files are considered whatever attr
  // says; directories take part just with faDirectory.
  int32_t count = dir.EntryCount();
  for (int32_t i = std::max(start, 0); i < count; ++i) {
    ThvDirectoryEntry e = dir.ReadEntry(i);
    if (e.IsFree()) continue;
    if (e.IsDirectory() && (attr & faDirectory) == 0) continue;
    if (MatchesFilePattern(pattern, e.Name)) return i;
  }
  return -1;
}

void FillFindRecord(ThvFindFileRec& rec, const ThvDirectoryEntry& e, ThvVirtualFile* open) {
  rec.Time = CompoundDateTimeToPacked(e.Modified);
  // An open file may have grown past what its entry says so far.
  rec.Size = open != nullptr ? open->GetSize() : e.Size;
  rec.Attr = e.IsDirectory() ? faDirectory : 0;
  rec.Name = e.Name;
}
}  // namespace

// Returns 1 for a match, 0 for none and a negated system error code for a failure. Each call drops
// the old search state first, so a FindNext after a failed FindFirst finds nothing.
int32_t ThvCompoundFileImpl::FindFirst(int32_t client, const std::string& path, ThvFindFileRec& rec,
                                       uint32_t attr) {
  CheckOpen(false);
  rec.State.reset();
  ThvCompoundAccess access(*this, client, false);
  if (!access.Ok()) return -os::kErrorSharingViolation;
  if (path.empty() || path == "\\" || path == "/") {
    // The root has no entry of its own, so its record is filled by hand. No state is stored, and
    // FindNext therefore ends the search at once.
    if ((attr & faDirectory) == 0) return 0;
    rec.Time = 0;
    rec.Size = Root().GetSize();
    rec.Attr = faDirectory;
    rec.Name.clear();
    return 1;
  }
  std::string dirPart, pattern;
  SplitName(path, dirPart, pattern);
  ThvVirtualDirectory* dir = FindDirectory(dirPart);
  if (dir == nullptr) return -os::kErrorPathNotFound;
  if (pattern.empty()) return 0;
  if (pattern.size() > 255) pattern.resize(255);
  int32_t index = FindMatch(*dir, pattern, attr, 0);
  if (index < 0) return 0;
  FillFindRecord(rec, dir->ReadEntry(index), FindOpenObject(dir, index));
  auto state = std::make_unique<ThvCompoundFindState>();
  // The path is stored and not the directory object, because a reload between two calls may drop
  // that object. FindNext looks the directory up again.
  state->DirectoryPath = dirPart;
  state->EntryIndex = index;
  state->Pattern = pattern;
  state->Attr = attr;
  rec.State = std::move(state);
  return 1;
}

int32_t ThvCompoundFileImpl::FindNext(int32_t client, ThvFindFileRec& rec) {
  CheckOpen(false);
  // The cast gives null both without a state and for a state of another kind, and the search then
  // ends.
  auto* state = dynamic_cast<ThvCompoundFindState*>(rec.State.get());
  if (state == nullptr) return 0;
  ThvCompoundAccess access(*this, client, false);
  if (!access.Ok()) return -os::kErrorSharingViolation;
  ThvVirtualDirectory* dir = FindDirectory(state->DirectoryPath);
  if (dir == nullptr) return 0;
  // Goes on after the last match by position. An entry that was put into an earlier free slot in
  // the meantime is not reported.
  int32_t index = FindMatch(*dir, state->Pattern, state->Attr, state->EntryIndex + 1);
  if (index < 0) return 0;
  FillFindRecord(rec, dir->ReadEntry(index), FindOpenObject(dir, index));
  state->EntryIndex = index;
  return 1;
}

}  // namespace cvd

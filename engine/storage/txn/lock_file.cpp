// TCvdLockFile: the shared lock file of a table and its record-move file.
//
// Structure:
//   1. layouts (header, slot) and timings
//   2. transfers of the header and the slots
//   3. the file mutex
//   4. open and close
//   5. levels
//   6. exclusive use, record locks, change counter
//   7. record moves
//   8. dead sessions, lock information, consistency
#include "engine/storage/txn/lock_file.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/file_utils.h"
#include "platform/os/clock.h"
#include "platform/os/random.h"
#include "platform/os/os_error.h"

namespace cvd {

namespace {

constexpr int64_t kMutexStart = 0;
constexpr int64_t kMutexLength = 4;
constexpr uint8_t kOpenShared = fmOpenReadWrite | fmShareDenyNone;

std::mutex gTimingsMutex;
TCvdLockTimings gTimings;

int64_t SlotOffset(int32_t index) { return kLockHeaderSize + kLockSlotSize * index; }

bool IsTableLocked(const ECvdEngine& e) { return e.ErrorCode() == kErrTableLocked; }

// One session's place in its engine's wait line for the time it waits.
class TQueuedWait {
 public:
  TQueuedWait(TCvdLockWaitQueues& queues, std::string file, const void* waiter, uint8_t wanted)
      : queues_(queues), file_(std::move(file)), waiter_(waiter) {
    queues_.Enter(file_, waiter_, wanted);
  }
  ~TQueuedWait() { queues_.Leave(file_, waiter_); }
  TQueuedWait(const TQueuedWait&) = delete;
  TQueuedWait& operator=(const TQueuedWait&) = delete;
  bool First() const { return queues_.First(file_, waiter_); }
  uint16_t WritersBehind() const { return queues_.WritersBehind(file_, waiter_); }

 private:
  TCvdLockWaitQueues& queues_;
  std::string file_;
  const void* waiter_;
};

}  // namespace

// ===== 1. layouts and timings ==============================================

bool TCvdLockWaitQueues::Waits(const std::string& file) const {
  const std::lock_guard<std::mutex> guard(lock_);
  const auto it = byFile_.find(file);
  return it != byFile_.end() && !it->second.empty();
}

void TCvdLockWaitQueues::Enter(const std::string& file, const void* waiter, uint8_t wanted) {
  const std::lock_guard<std::mutex> guard(lock_);
  byFile_[file].push_back({waiter, wanted});
}

void TCvdLockWaitQueues::Leave(const std::string& file, const void* waiter) {
  const std::lock_guard<std::mutex> guard(lock_);
  const auto it = byFile_.find(file);
  if (it == byFile_.end()) return;
  std::erase_if(it->second, [waiter](const TWaiter& w) { return w.Who == waiter; });
  if (it->second.empty()) byFile_.erase(it);
}

bool TCvdLockWaitQueues::First(const std::string& file, const void* waiter) const {
  const std::lock_guard<std::mutex> guard(lock_);
  const auto it = byFile_.find(file);
  return it != byFile_.end() && !it->second.empty() && it->second.front().Who == waiter;
}

uint16_t TCvdLockWaitQueues::WritersBehind(const std::string& file, const void* waiter) const {
  const std::lock_guard<std::mutex> guard(lock_);
  const auto it = byFile_.find(file);
  if (it == byFile_.end()) return 0;
  uint16_t n = 0;
  for (const TWaiter& w : it->second)
    if (w.Who != waiter && w.Wanted == 2) ++n;
  return n;
}

TCvdLockTimings DefaultLockTimings() {
  std::lock_guard<std::mutex> guard(gTimingsMutex);
  return gTimings;
}

void SetDefaultLockTimings(const TCvdLockTimings& timings) {
  std::lock_guard<std::mutex> guard(gTimingsMutex);
  gTimings = timings;
}

void TCvdLockHeader::Decode(const uint8_t* bytes) {
  Magic = static_cast<uint32_t>(ThvMemory::ReadInteger(bytes, 0));
  Version = ThvMemory::ReadSmallInt(bytes, 4);
  ChangeCounter = static_cast<uint64_t>(ThvMemory::ReadInt64(bytes, 6));
  IndexCount = ThvMemory::ReadSmallInt(bytes, 14);
  LockCount = static_cast<int16_t>(ThvMemory::ReadSmallInt(bytes, 16));
  Waiting = ThvMemory::ReadSmallInt(bytes, 18);
  WaitingWriters = ThvMemory::ReadSmallInt(bytes, 20);
  SlotCount = ThvMemory::ReadSmallInt(bytes, 22);
  OpenSessions = ThvMemory::ReadSmallInt(bytes, 24);
}

void TCvdLockHeader::Encode(uint8_t* bytes) const {
  ThvMemory::WriteInteger(bytes, 0, static_cast<int32_t>(Magic));
  ThvMemory::WriteSmallInt(bytes, 4, Version);
  ThvMemory::WriteInt64(bytes, 6, static_cast<int64_t>(ChangeCounter));
  ThvMemory::WriteSmallInt(bytes, 14, IndexCount);
  ThvMemory::WriteSmallInt(bytes, 16, static_cast<uint16_t>(LockCount));
  ThvMemory::WriteSmallInt(bytes, 18, Waiting);
  ThvMemory::WriteSmallInt(bytes, 20, WaitingWriters);
  ThvMemory::WriteSmallInt(bytes, 22, SlotCount);
  ThvMemory::WriteSmallInt(bytes, 24, OpenSessions);
}

void TCvdLockSlot::Decode(const uint8_t* bytes) {
  Identity = static_cast<uint64_t>(ThvMemory::ReadInt64(bytes, 0));
  // A stored length beyond the field is damage; the field's bytes are all
  // there is.
  const size_t length = std::min<size_t>(ThvMemory::ReadByte(bytes, 8), kLockUserNameMax);
  UserName.assign(reinterpret_cast<const char*>(bytes) + 9, length);
  HeldLevel = ThvMemory::ReadByte(bytes, 49);
  WantedLevel = ThvMemory::ReadByte(bytes, 50);
  LockedRecord = ThvMemory::ReadInteger(bytes, 51);
  Liveness = ThvMemory::ReadByte(bytes, 55);
}

void TCvdLockSlot::Encode(uint8_t* bytes) const {
  std::fill(bytes, bytes + kLockSlotSize, uint8_t{0});
  ThvMemory::WriteInt64(bytes, 0, static_cast<int64_t>(Identity));
  ThvMemory::WriteShortString(bytes, 8, UserName, static_cast<int>(kLockUserNameMax));
  ThvMemory::WriteByte(bytes, 49, HeldLevel);
  ThvMemory::WriteByte(bytes, 50, WantedLevel);
  ThvMemory::WriteInteger(bytes, 51, LockedRecord);
  ThvMemory::WriteByte(bytes, 55, Liveness);
}

// ===== 2. transfers ========================================================

TCvdLockFile::TCvdLockFile(ThvFileSystem& fileSystem) : fileSystem_(fileSystem) {}

TCvdLockFile::~TCvdLockFile() {
  // The owner is going away: no call back into it from the last cleanup.
  OnDeadSessions = nullptr;
  Close();
}

void TCvdLockFile::RaiseStreamError(int16_t code, const std::string& name) const {
  RaiseEngineError(code, std::string_view(name));
}

void TCvdLockFile::ReadHeader() {
  uint8_t bytes[kLockHeaderSize];
  if (stream_->Read(kLockHeaderSize, bytes, 0, false) < 0) {
    RaiseStreamError(kErrReadFailed, fileName_);
  }
  header_.Decode(bytes);
}

void TCvdLockFile::WriteHeader() {
  uint8_t bytes[kLockHeaderSize];
  header_.Encode(bytes);
  if (stream_->WritePlain(kLockHeaderSize, bytes, 0) < 0) {
    RaiseStreamError(kErrWriteFailed, fileName_);
  }
}

TCvdLockSlot TCvdLockFile::ReadSlot(int32_t index) {
  uint8_t bytes[kLockSlotSize] = {};
  if (stream_->Read(kLockSlotWrittenSize, bytes, SlotOffset(index), false) < 0) {
    RaiseStreamError(kErrReadFailed, fileName_);
  }
  TCvdLockSlot slot;
  slot.Decode(bytes);
  return slot;
}

void TCvdLockFile::WriteSlot(int32_t index, const TCvdLockSlot& slot, int64_t size) {
  uint8_t bytes[kLockSlotSize];
  slot.Encode(bytes);
  if (stream_->WritePlain(static_cast<uint32_t>(size), bytes, SlotOffset(index)) < 0) {
    RaiseStreamError(kErrWriteFailed, fileName_);
  }
}

int32_t TCvdLockFile::SlotsInFile() {
  const int64_t size = stream_->GetSize();
  if (size < 0) RaiseStreamError(kErrReadFailed, fileName_);
  const int64_t whole = size < kLockHeaderSize ? 0 : (size - kLockHeaderSize) / kLockSlotSize;
  return static_cast<int32_t>(std::min<int64_t>(whole, header_.SlotCount));
}

// ===== 3. the file mutex ===================================================

void TCvdLockFile::Pause() const {
  os::Sleep(timings_.RetryInterval + os::RandomBelow(timings_.RetryInterval / 4));
}

bool TCvdLockFile::TryLockMutexOnce() {
  return stream_->LockRange(true, kMutexStart, kMutexLength);
}

void TCvdLockFile::LockMutex(const os::TWaitLimit& limit) {
  // A stream that dropped its handle after a failed transfer has lost this
  // session's locks with it; waiting on it would only spend the budget.
  if (!stream_ || !stream_->IsOpen()) RaiseStreamError(kErrReadFailed, fileName_);
  for (uint32_t tries = 1; !TryLockMutexOnce(); ++tries) {
    if (tries >= timings_.MaxTries || limit.Passed()) {
      RaiseEngineError(kErrTableLocked, std::string_view(fileName_));
    }
    Pause();
  }
}

void TCvdLockFile::UnlockMutex() { stream_->UnlockRange(true, kMutexStart, kMutexLength); }

void TCvdLockFile::ReadMutexState() {
  ReadHeader();
  if (ownSlot_ < 0) return;
  const uint8_t liveness = ownSlotData_.Liveness;
  ownSlotData_ = ReadSlot(ownSlot_);
  ownSlotData_.Liveness = liveness;
  if (staleWanted_ != 0) {
    ownSlotData_.WantedLevel = 0;
    WriteOwnSlot();
    SetWaiting(staleWanted_, -1);
    WriteHeader();
    staleWanted_ = 0;
  }
}

void TCvdLockFile::EnterMutex() { EnterMutex(NewLimit()); }

os::TWaitLimit TCvdLockFile::NewLimit() const {
  return os::TWaitLimit(WaitLeft ? std::min(timings_.WaitLimit, WaitLeft()) : timings_.WaitLimit);
}

void TCvdLockFile::EnterMutex(const os::TWaitLimit& limit) {
  if (mutexDepth_ > 0) {
    ++mutexDepth_;
    return;
  }
  LockMutex(limit);
  mutexDepth_ = 1;
  try {
    ReadMutexState();
  } catch (...) {
    mutexDepth_ = 0;
    UnlockMutex();
    throw;
  }
}

bool TCvdLockFile::TryEnterMutexOnce() {
  if (mutexDepth_ > 0) {
    ++mutexDepth_;
    return true;
  }
  if (!stream_ || !stream_->IsOpen() || !TryLockMutexOnce()) return false;
  mutexDepth_ = 1;
  try {
    ReadMutexState();
  } catch (const std::exception&) {
    mutexDepth_ = 0;
    UnlockMutex();
    // A lock file that fails us is "not now" to the waiting loop; anything
    // else (a lack of memory) goes on to the operation, which answers it.
    try {
      throw;
    } catch (const ECvdEngine&) {
      return false;
    }
  }
  return true;
}

void TCvdLockFile::LeaveMutex() {
  // An unbalanced leave must not make the next enter skip the lock.
  if (mutexDepth_ <= 0) return;
  if (--mutexDepth_ == 0) UnlockMutex();
}

// ===== 4. open and close ===================================================

void TCvdLockFile::OpenLockStream(const os::TWaitLimit& limit) {
  for (uint32_t tries = 1;; ++tries) {
    if (!fileSystem_.FileExists(fileName_)) {
      std::string dir, name, ext;
      SplitFileName(fileName_, dir, name, ext);
      fileSystem_.PrepareDirectory(dir);
      // Only ever a new file: emptying an existing one would wipe the slots
      // of sessions that opened it a moment ago.
      const int32_t handle = fileSystem_.CreateNewFile(fileName_);
      if (handle >= 0) {
        fileSystem_.CloseFile(handle);
      } else if (fileSystem_.GetLastError() != os::kErrorAlreadyExists) {
        RaiseEngineError(kErrWriteFailed, std::string_view(fileName_));
      }
    }
    stream_ = std::make_unique<ThvFileSystemStream>(fileSystem_);
    if (stream_->OpenFile(fileName_, kOpenShared) == 0) return;
    stream_.reset();
    if (tries >= timings_.MaxTries || limit.Passed()) {
      RaiseEngineError(kErrWriteFailed, std::string_view(fileName_));
    }
    Pause();
  }
}

void TCvdLockFile::OpenMutexOnCurrentFile(const os::TWaitLimit& limit) {
  for (uint32_t tries = 1;; ++tries) {
    OpenLockStream(limit);
    try {
      LockMutex(limit);
    } catch (...) {
      CloseStreams(false);
      throw;
    }
    mutexDepth_ = 1;
    // The last session may have removed the file between our open and our
    // lock; then this handle is on a nameless file nobody else will see.
    if (fileSystem_.IsSameFile(stream_->Handle(), fileName_)) return;
    CloseStreams(false);
    if (tries >= timings_.MaxTries || limit.Passed()) {
      RaiseEngineError(kErrWriteFailed, std::string_view(fileName_));
    }
  }
}

void TCvdLockFile::InitializeOrCheckHeader() {
  const int64_t size = stream_->GetSize();
  if (size < 0) RaiseStreamError(kErrReadFailed, fileName_);
  if (size == 0) {
    // Whoever creates the file leaves it empty; the first session to hold
    // the mutex writes the header, so no session ever sees half of one.
    header_ = TCvdLockHeader();
    WriteHeader();
  } else if (size < kLockHeaderSize) {
    ReinitializeLostHeader(size);
  } else {
    ReadHeader();
    if (header_.Magic == 0 && header_.Version == 0) ReinitializeLostHeader(size);
  }
  ReadHeader();
  if (header_.Magic != kLockFileMagic || header_.Version != kLockFileVersion) {
    RaiseEngineError(kErrLockFileInvalid, std::string_view(fileName_));
  }
}

// A header cut short or left as zeros is what a power loss leaves of a lock
// file. Nobody can be using it when no slot's liveness byte is held: every
// slot is then dead, and a fresh file blocks nobody. While a live session
// holds its byte the file is refused as before.
void TCvdLockFile::ReinitializeLostHeader(int64_t size) {
  const int64_t slotBytes = std::max<int64_t>(size - kLockHeaderSize, 0);
  // Slot counts are 16-bit: no session can hold a byte beyond them.
  const int64_t slots =
      std::min<int64_t>((slotBytes + kLockSlotSize - 1) / kLockSlotSize + 1, 65536);
  for (int64_t i = 0; i < slots; ++i) {
    if (stream_->IsRangeLocked(SlotOffset(static_cast<int32_t>(i)) + kLockLivenessOffset, 1)) {
      RaiseEngineError(kErrLockFileInvalid, std::string_view(fileName_));
    }
  }
  if (stream_->SetSize(0) < 0) RaiseStreamError(kErrWriteFailed, fileName_);
  header_ = TCvdLockHeader();
  WriteHeader();
}

void TCvdLockFile::TakeSlot() {
  ownSlotData_ = TCvdLockSlot();
  ownSlotData_.Identity = Identity;
  // A zero identity would mark the slot free for the next session.
  while (ownSlotData_.Identity == 0) {
    os::RandomBytes(&ownSlotData_.Identity, sizeof ownSlotData_.Identity);
  }
  ownSlotData_.UserName = UserName.substr(0, std::min(UserName.size(), kLockUserNameMax));
  ownSlotData_.Liveness = 255;

  const int32_t inFile = SlotsInFile();
  int32_t index = 0;
  for (; index < inFile; ++index) {
    if (ReadSlot(index).Identity == 0 &&
        stream_->LockRange(true, SlotOffset(index) + kLockLivenessOffset, 1)) {
      break;
    }
  }
  if (index == inFile) {
    index = inFile;
    if (!stream_->LockRange(true, SlotOffset(index) + kLockLivenessOffset, 1)) {
      RaiseEngineError(kErrWriteFailed, std::string_view(fileName_));
    }
  }
  // The liveness byte is locked before the slot is published (both inside
  // the mutex, so nobody sees the order): a slot on disk is never without
  // its owner's lock.
  ownSlot_ = index;
  WriteSlot(index, ownSlotData_, kLockSlotSize);
  if (index >= header_.SlotCount) header_.SlotCount = static_cast<uint16_t>(index + 1);
  ++header_.OpenSessions;
  WriteHeader();
  currentLevel_ = 0;
  SeenChangeCounter = 0;
}

void TCvdLockFile::OpenChangeStream(const os::TWaitLimit& limit) {
  for (uint32_t tries = 1;; ++tries) {
    if (!fileSystem_.FileExists(changeFileName_)) {
      const int32_t handle = fileSystem_.CreateNewFile(changeFileName_);
      if (handle >= 0) fileSystem_.CloseFile(handle);
    }
    changeStream_ = std::make_unique<ThvFileSystemStream>(fileSystem_);
    if (changeStream_->OpenFile(changeFileName_, kOpenShared) == 0) break;
    changeStream_.reset();
    if (tries >= timings_.MaxTries || limit.Passed()) {
      RaiseEngineError(kErrWriteFailed, std::string_view(changeFileName_));
    }
    Pause();
  }
  const int64_t size = changeStream_->GetSize();
  if (size < 0) RaiseStreamError(kErrReadFailed, changeFileName_);
  changeReadPos_ = size - size % kMoveRecordSize;
}

void TCvdLockFile::Open(const std::string& fileName, bool alternative) {
  Close();
  fileName_ = ReplaceFileExtension(fileName, alternative ? ".rnt" : ".net");
  changeFileName_ = ReplaceFileExtension(fileName, alternative ? ".rmv" : ".mov");
  const os::TWaitLimit limit = NewLimit();
  OpenMutexOnCurrentFile(limit);
  try {
    InitializeOrCheckHeader();
    RemoveDeadSlots();
    TakeSlot();
    // Inside the mutex: the last session deletes the record-move file under
    // it as well, so a new session never opens one that is going away.
    OpenChangeStream(limit);
    // The file cannot go while this session holds a slot in it.
    waitKey_ = fileSystem_.FileIdentity(fileName_);
    if (waitKey_.empty()) waitKey_ = fileName_;
  } catch (...) {
    // Closing the handle drops the mutex and the liveness byte; a slot
    // already taken is then cleared as a dead one.
    ownSlot_ = -1;
    CloseStreams(false);
    throw;
  }
  LeaveMutex();
}

void TCvdLockFile::CloseStreams(bool deleteFiles) {
  if (changeStream_) {
    changeStream_->CloseFile();
    if (deleteFiles) fileSystem_.DeleteFile(changeFileName_);
    changeStream_.reset();
  }
  if (stream_) {
    // Still under the mutex: a session that opened the file meanwhile keeps
    // it (the delete refuses), one that opens it later finds it gone and
    // starts a new one.
    if (deleteFiles && stream_->IsOpen()) fileSystem_.DeleteOpenFile(stream_->Handle(), fileName_);
    stream_->CloseFile();
    stream_.reset();
  }
  mutexDepth_ = 0;
  staleWanted_ = 0;
}

void TCvdLockFile::Close() {
  if (!stream_) {
    CloseStreams(false);
    return;
  }
  bool last = false;
  try {
    EnterMutex();
    if (ownSlot_ >= 0) {
      stream_->UnlockRange(true, SlotOffset(ownSlot_) + kLockLivenessOffset, 1);
      WriteSlot(ownSlot_, TCvdLockSlot());
      ownSlot_ = -1;
      if (header_.OpenSessions > 0) --header_.OpenSessions;
      WriteHeader();
    }
    RemoveDeadSlots();
    last = header_.OpenSessions < 1;
  } catch (...) {
    // Without the mutex the slot stays; closing the handle frees its
    // liveness byte, and the next session clears it as a dead one.
    last = false;
  }
  CloseStreams(last);
  ownSlot_ = -1;
  currentLevel_ = 0;
}

// ===== 5. levels ===========================================================

bool TCvdLockFile::TryGrant(uint8_t wanted, uint16_t writersBehind) {
  if (wanted == 1 && currentLevel_ == 0) {
    // Waiting writers go first: a stream of readers must not starve them.
    // Those that came after a reader of this process wait behind it.
    if (header_.LockCount < 0 || header_.WaitingWriters > writersBehind) return false;
    ++header_.LockCount;
  } else if (wanted == 2 && (currentLevel_ == 0 || currentLevel_ == 1)) {
    // From read, only this session's own read level may be left.
    if (header_.LockCount != currentLevel_) return false;
    header_.LockCount = -1;
  } else {
    return false;
  }
  ownSlotData_.HeldLevel = wanted;
  return true;
}

void TCvdLockFile::SetWaiting(uint8_t wanted, int delta) {
  auto add = [delta](uint16_t& counter) {
    counter = static_cast<uint16_t>(std::max(0, counter + delta));
  };
  add(header_.Waiting);
  if (wanted == 2) add(header_.WaitingWriters);
}

bool TCvdLockFile::Acquire(uint8_t wanted, bool noWait) {
  // A combination that no other session can make grantable is refused
  // without spending the wait on it.
  const bool possible = (wanted == 1 && currentLevel_ == 0) || (wanted == 2 && currentLevel_ < 2);
  if (!stream_ || !possible) return false;
  const os::TWaitLimit limit = NewLimit();
  try {
    EnterMutex(limit);
  } catch (const ECvdEngine& e) {
    if (IsTableLocked(e)) return false;
    throw;
  }
  bool held = true;
  bool granted = false;
  std::optional<TQueuedWait> queued;
  try {
    // A try without waiting stays a try, and a session that holds the
    // read level already (an upgrade) is what the others wait for; any
    // other wait lines up behind the sessions already waiting.
    const bool fair = !noWait && currentLevel_ == 0;
    const bool yield = fair && (EngineWaits() ||
                                (wanted == 2 && header_.WaitingWriters > 0));
    granted = !yield && TryGrant(wanted);
    if (granted) {
      WriteOwnSlot();
      WriteHeader();
    } else if (!noWait) {
      ownSlotData_.WantedLevel = wanted;
      WriteOwnSlot();
      SetWaiting(wanted, +1);
      WriteHeader();
      if (fair && WaitQueues != nullptr) queued.emplace(*WaitQueues, waitKey_, this, wanted);
      auto turn = [&queued] { return !queued || queued->First(); };
      auto behind = [&queued] { return queued ? queued->WritersBehind() : uint16_t{0}; };
      for (uint32_t attempt = 0; attempt < timings_.MaxTries && !granted && !limit.Passed();
           ++attempt) {
        LeaveMutex();
        held = false;
        Pause();
        if (!turn() || !TryEnterMutexOnce()) continue;
        held = true;
        granted = TryGrant(wanted, behind());
      }
      if (!held) {
        // The wait is over; the mutex is only wanted to withdraw the wish,
        // which a moment's grace usually allows.
        try {
          EnterMutex(os::TWaitLimit(20 * timings_.RetryInterval));
        } catch (const ECvdEngine& e) {
          if (!IsTableLocked(e)) throw;
          staleWanted_ = wanted;  // withdrawn at the next entry of the mutex
          return false;
        }
        held = true;
      }
      if (!granted && RemoveDeadSlots() && turn()) granted = TryGrant(wanted, behind());
      queued.reset();
      // Also stores a grant obtained in the loop.
      ownSlotData_.WantedLevel = 0;
      WriteOwnSlot();
      SetWaiting(wanted, -1);
      WriteHeader();
    }
  } catch (...) {
    if (held) LeaveMutex();
    throw;
  }
  if (granted) currentLevel_ = wanted;
  LeaveMutex();
  return granted;
}

bool TCvdLockFile::OthersWaiting(bool fresh) {
  if (!stream_) return false;
  if (EngineWaits()) return true;
  if (fresh && TryEnterMutexOnce()) LeaveMutex();
  return header_.Waiting > 0;
}

void TCvdLockFile::ChangeLevel(uint8_t from, uint8_t to) {
  TMutexScope scope(*this);
  if (from == 1 && header_.LockCount > 0) --header_.LockCount;
  if (from == 2) {
    header_.LockCount = 0;
    ++header_.ChangeCounter;
    SeenChangeCounter = header_.ChangeCounter;
  }
  if (to == 1) ++header_.LockCount;
  ownSlotData_.HeldLevel = to;
  WriteOwnSlot();
  WriteHeader();
  currentLevel_ = to;
}

// ===== 6. exclusive use, record locks, change counter ======================

bool TCvdLockFile::LockExclusive() {
  if (!stream_) return false;
  // Only what the lock file raises refuses; anything else (a lack of
  // memory) goes on to the operation, which answers its code.
  try {
    EnterMutex();
  } catch (const ECvdEngine&) {
    return false;
  }
  try {
    RemoveDeadSlots();
    if (header_.OpenSessions == 1) return true;  // the mutex stays held
  } catch (const std::exception&) {
    LeaveMutex();
    try {
      throw;
    } catch (const ECvdEngine&) {
      return false;
    }
  }
  LeaveMutex();
  return false;
}

void TCvdLockFile::UnlockExclusive() { LeaveMutex(); }

bool TCvdLockFile::OtherSlotLocks(int32_t recordNo) {
  const int32_t inFile = SlotsInFile();
  for (int32_t i = 0; i < inFile; ++i) {
    if (i == ownSlot_) continue;
    const TCvdLockSlot slot = ReadSlot(i);
    if (slot.Identity != 0 && slot.LockedRecord == recordNo) return true;
  }
  return false;
}

bool TCvdLockFile::LockRecord(int32_t recordNo) {
  if (!stream_) return false;
  try {
    TMutexScope scope(*this);
    bool granted = !OtherSlotLocks(recordNo);
    if (!granted && RemoveDeadSlots()) granted = !OtherSlotLocks(recordNo);
    if (granted) {
      ownSlotData_.LockedRecord = recordNo;
      WriteOwnSlot();
    }
    return granted;
  } catch (const ECvdEngine& e) {
    if (IsTableLocked(e)) return false;  // only the mutex answers 104
    throw;
  }
}

void TCvdLockFile::UnlockRecord() {
  TMutexScope scope(*this);
  ownSlotData_.LockedRecord = 0;
  WriteOwnSlot();
}

void TCvdLockFile::MoveRecordLock(int32_t oldNo, int32_t newNo) {
  TMutexScope scope(*this);
  const int32_t inFile = SlotsInFile();
  for (int32_t i = 0; i < inFile; ++i) {
    TCvdLockSlot slot = i == ownSlot_ ? ownSlotData_ : ReadSlot(i);
    if (slot.Identity == 0 || slot.LockedRecord != oldNo) continue;
    slot.LockedRecord = newNo;
    WriteSlot(i, slot);
    if (i == ownSlot_) ownSlotData_.LockedRecord = newNo;
  }
}

bool TCvdLockFile::HasChanged() {
  TMutexScope scope(*this);
  return header_.ChangeCounter > SeenChangeCounter;
}

void TCvdLockFile::SetIndexCount(uint16_t count) {
  TMutexScope scope(*this);
  header_.IndexCount = count;
  WriteHeader();
}

// ===== 7. record moves =====================================================

void TCvdLockFile::AppendChange(int32_t source, int32_t target) {
  if (!changeStream_) RaiseStreamError(kErrWriteFailed, changeFileName_);
  const int64_t size = changeStream_->GetSize();
  if (size < 0) RaiseStreamError(kErrReadFailed, changeFileName_);
  // A record cut short by a crash is overwritten, so that every reader's
  // position stays on a record boundary.
  const int64_t end = size - size % kMoveRecordSize;
  uint8_t bytes[kMoveRecordSize];
  ThvMemory::WriteInteger(bytes, 0, target);
  ThvMemory::WriteInteger(bytes, 4, source);
  if (changeStream_->WritePlain(kMoveRecordSize, bytes, end) < 0) {
    RaiseStreamError(kErrWriteFailed, changeFileName_);
  }
  changeReadPos_ = end + kMoveRecordSize;
}

bool TCvdLockFile::ReadChange(int32_t& source, int32_t& target) {
  if (!changeStream_) return false;
  const int64_t size = changeStream_->GetSize();
  if (size < 0) RaiseStreamError(kErrReadFailed, changeFileName_);
  if (changeReadPos_ + kMoveRecordSize > size) return false;
  uint8_t bytes[kMoveRecordSize];
  if (changeStream_->Read(kMoveRecordSize, bytes, changeReadPos_, false) < 0) {
    RaiseStreamError(kErrReadFailed, changeFileName_);
  }
  target = ThvMemory::ReadInteger(bytes, 0);
  source = ThvMemory::ReadInteger(bytes, 4);
  changeReadPos_ += kMoveRecordSize;
  return true;
}

// ===== 8. dead sessions, lock information, consistency =====================

TCvdLockFile::TSlotCounts TCvdLockFile::CountSlots(bool clearDead) {
  TSlotCounts counts;
  const int64_t size = stream_->GetSize();
  if (size < 0) RaiseStreamError(kErrReadFailed, fileName_);
  for (int32_t i = 0; i < header_.SlotCount; ++i) {
    if (size < SlotOffset(i + 1)) {
      counts.SlotCount = static_cast<uint16_t>(
          size < kLockHeaderSize ? 0 : (size - kLockHeaderSize) / kLockSlotSize);
      counts.Truncated = true;
      break;
    }
    const TCvdLockSlot slot = ReadSlot(i);
    if (slot.Identity == 0) continue;
    if (i != ownSlot_ && !stream_->IsRangeLocked(SlotOffset(i) + kLockLivenessOffset, 1)) {
      counts.Dead = true;
      if (clearDead) WriteSlot(i, TCvdLockSlot());
      continue;
    }
    ++counts.Sessions;
    if (slot.WantedLevel != 0) {
      ++counts.Waiting;
      if (slot.WantedLevel == 2) ++counts.WaitingWriters;
    }
    if (slot.HeldLevel == 1) {
      if (counts.LockCount == -1) {
        RaiseEngineError(kErrNetwork, std::string_view("net file contains read and write locks"));
      }
      ++counts.LockCount;
    } else if (slot.HeldLevel == 2) {
      if (counts.LockCount != 0) {
        RaiseEngineError(kErrNetwork, std::string_view("net file contains read and write locks"));
      }
      counts.LockCount = -1;
    }
  }
  if (!counts.Truncated) counts.SlotCount = header_.SlotCount;
  return counts;
}

bool TCvdLockFile::RemoveDeadSlots() {
  const TSlotCounts counts = CountSlots(true);
  bool dirty = false;
  if (counts.Truncated) {
    // Slots the file does not hold are gone; cut the file back to whole ones.
    if (stream_->SetSize(SlotOffset(counts.SlotCount)) < 0) {
      RaiseStreamError(kErrWriteFailed, fileName_);
    }
    header_.SlotCount = counts.SlotCount;
    dirty = true;
  }
  if (header_.LockCount != counts.LockCount || header_.Waiting != counts.Waiting ||
      header_.WaitingWriters != counts.WaitingWriters || header_.OpenSessions != counts.Sessions) {
    header_.LockCount = counts.LockCount;
    header_.Waiting = counts.Waiting;
    header_.WaitingWriters = counts.WaitingWriters;
    header_.OpenSessions = counts.Sessions;
    dirty = true;
  }
  if (counts.Dead) {
    // A dead session may have written without giving its write level back
    // (which is what raises the counter); everybody reloads.
    ++header_.ChangeCounter;
    dirty = true;
  }
  if (dirty) WriteHeader();
  if (counts.Dead && OnDeadSessions) OnDeadSessions();
  return counts.Dead;
}

void TCvdLockFile::GetLockInfo(std::vector<uint8_t>& info) {
  TMutexScope scope(*this);
  const int32_t inFile = SlotsInFile();
  info.assign(kLockInfoHeaderSize + kLockInfoEntrySize * static_cast<size_t>(inFile), 0);
  uint8_t* p = info.data();
  ThvMemory::WriteInteger(p, 0, inFile);
  ThvMemory::WriteInteger(p, 4, header_.OpenSessions);
  ThvMemory::WriteInteger(p, 8, header_.LockCount);
  ThvMemory::WriteInteger(p, 12, header_.Waiting);
  ThvMemory::WriteInteger(p, 16, header_.WaitingWriters);
  ThvMemory::WriteInteger(p, 20, static_cast<int32_t>(header_.ChangeCounter & 0xFFFFFFFFu));
  for (int32_t i = 0; i < inFile; ++i) {
    const TCvdLockSlot slot = ReadSlot(i);
    if (slot.Identity == 0) continue;
    const size_t at = kLockInfoHeaderSize + kLockInfoEntrySize * static_cast<size_t>(i);
    ThvMemory::WriteShortString(p, at, slot.UserName, 255);
    ThvMemory::WriteInteger(p, at + 256, static_cast<int32_t>(slot.Identity & 0xFFFFFFFFu));
    ThvMemory::WriteByte(p, at + 260, 1);
    ThvMemory::WriteInteger(p, at + 264, slot.HeldLevel == 2 ? -1 : (slot.HeldLevel == 1 ? 1 : 0));
    ThvMemory::WriteInteger(p, at + 272, slot.LockedRecord);
  }
}

bool TCvdLockFile::IsConsistent() {
  if (!stream_) return ownSlot_ < 0 && mutexDepth_ == 0 && !changeStream_;
  if (ownSlot_ < 0) return false;
  const bool wasHeld = mutexDepth_ > 0;
  TMutexScope scope(*this);
  bool ok = false;
  try {
    const TCvdLockSlot own = ReadSlot(ownSlot_);
    const TSlotCounts counts = CountSlots(false);
    ok = stream_->IsRangeLocked(SlotOffset(ownSlot_) + kLockLivenessOffset, 1) &&
         own.Identity == ownSlotData_.Identity && own.HeldLevel == currentLevel_ &&
         own.LockedRecord == ownSlotData_.LockedRecord && (wasHeld || own.WantedLevel == 0) &&
         !counts.Truncated &&
         // Slots of dead sessions still count in the header until cleared.
         (counts.Dead ||
          (counts.LockCount == header_.LockCount && counts.Sessions == header_.OpenSessions &&
           counts.Waiting == header_.Waiting && counts.WaitingWriters == header_.WaitingWriters));
  } catch (const ECvdEngine&) {
    // A file that cannot be read is no proof; a lack of memory says nothing
    // about the file and goes on to the caller.
    ok = false;
  }
  return ok;
}

}  // namespace cvd

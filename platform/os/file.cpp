// Open files: the handle table, positioned transfers, sizes, the byte-range
// lock emulation, share modes, and the name operations that must respect them
// (delete, rename, copy).
//
// Structure:
//   1. handle table        (gFilesMutex guards gFiles and every Ranges list)
//   2. open / create / close
//   3. transfers and sizes
//   4. byte-range locks
//   5. delete, rename, copy
//   6. atomic replace
#include "platform/os/file.h"
#include "platform/os/file_replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/os/os_error.h"
#include "platform/os/path.h"
#include "platform/os/share_mode.h"

namespace cvd::os {

// ===== 1. handle table =====================================================

namespace {

// One open handle. Fd, Access and Writable never change after construction;
// Ranges is guarded by gFilesMutex. The descriptor closes with the last
// reference, so a transfer running on another thread keeps it valid.
struct TOpenFile {
  int Fd = -1;
  uint8_t Access = 0;
  bool Writable = false;  // the descriptor itself was opened for writing (lock type)
  std::vector<std::pair<int64_t, int64_t>> Ranges;  // held [start, stop)
  // The directory of a file this handle created, until a sync has made its
  // name durable too; guarded by gFilesMutex.
  std::string NewInDirectory;

  ~TOpenFile() {
    // Never retry close(): on Linux the descriptor is gone even on EINTR.
    if (Fd >= 0) ::close(Fd);
  }
};

std::mutex gFilesMutex;
std::unordered_map<THandle, std::shared_ptr<TOpenFile>> gFiles;

// A handle is a slot of this table and the slot's generation: a handle kept
// after its close never names the file that takes the slot next, as a reused
// descriptor number would. Bits 0-15 the slot, 16-30 the generation.
constexpr int32_t kSlotBits = 16;
constexpr int32_t kSlotCount = (1 << kSlotBits) - 1;
std::vector<uint16_t> gGenerations;  // per slot, guarded by gFilesMutex
std::deque<int32_t> gFreeSlots;      // oldest first: a slot rests before reuse

std::shared_ptr<TOpenFile> Lookup(THandle handle) {
  std::lock_guard<std::mutex> guard(gFilesMutex);
  auto it = gFiles.find(handle);
  if (it == gFiles.end()) {
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
  return it->second;
}

THandle Register(std::unique_ptr<TOpenFile> file) {
  std::lock_guard<std::mutex> guard(gFilesMutex);
  int32_t slot;
  if (!gFreeSlots.empty()) {
    slot = gFreeSlots.front();
    gFreeSlots.pop_front();
  } else if (static_cast<int32_t>(gGenerations.size()) < kSlotCount) {
    slot = static_cast<int32_t>(gGenerations.size());
    gGenerations.push_back(0);
  } else {
    SetLastError(kErrorTooManyOpenFiles);
    return kInvalidHandle;
  }
  uint16_t& generation = gGenerations[static_cast<size_t>(slot)];
  generation = static_cast<uint16_t>((generation + 1) & 0x7FFF);
  const THandle handle = (static_cast<int32_t>(generation) << kSlotBits) | slot;
  gFiles[handle] = std::move(file);
  return handle;
}

int RetryOpen(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// ENOENT means "file not found" when the directory exists, else "path not found".
void SetMissingError(const std::string& path, int err) {
  if (err == ENOENT) {
    std::string::size_type slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      SetLastError(kErrorPathNotFound);
      return;
    }
  }
  SetLastErrorFromErrno(err);
}

int OfdLock(int fd, short type, int64_t start, int64_t length) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  int r;
  do {
    r = ::fcntl(fd, F_OFD_SETLK, &fl);
  } while (r < 0 && errno == EINTR);
  return r;
}

// Whether some other open file description holds a lock that conflicts with
// a write lock on the range: 1 yes, 0 no, -1 error (errno set).
int OfdConflict(int fd, int64_t start, int64_t length) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return -1;
  return fl.l_type == F_UNLCK ? 0 : 1;
}

bool IsContention(int err) { return err == EAGAIN || err == EACCES; }

// A lock that failed for another reason than contention: file systems
// without open-file-description locks answer "not supported" (50), which no
// amount of retrying changes.
int32_t LockErrorFromErrno(int err) {
  if (err == ENOLCK || err == EOPNOTSUPP) return kErrorNotSupported;
  return ErrorFromErrno(err);
}

// Whether no other open file description holds a byte of the range; False
// with the reason set (32 when one does).
bool FreeOfOthers(int fd, int64_t start, int64_t length) {
  int r = OfdConflict(fd, start, length);
  if (r == 0) return true;
  if (r < 0) {
    SetLastErrorFromErrno(errno);
  } else {
    SetLastError(kErrorSharingViolation);
  }
  return false;
}

// The byte after the share bytes: whoever takes or checks share bytes holds
// it exclusively for those few calls, so that an attempt that loses leaves
// no trace that a compatible open could trip over.
constexpr int64_t kShareGate = kShareBytes + kShareByteCount;

// Holds the gate for a scope. Waits for it: holders keep it only for a few
// lock calls, never across anything that waits. A descriptor that cannot
// write cannot hold it and goes without (a file this user may only read).
class TShareGate {
 public:
  TShareGate(int fd, bool writable) : fd_(writable ? fd : -1) {
    if (fd_ < 0) return;
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kShareGate;
    fl.l_len = 1;
    int r;
    do {
      r = ::fcntl(fd_, F_OFD_SETLKW, &fl);
    } while (r < 0 && errno == EINTR);
    if (r != 0) fd_ = -1;  // no gate on this file system: the plain race stays
  }
  ~TShareGate() {
    if (fd_ >= 0) OfdLock(fd_, F_UNLCK, kShareGate, 1);
  }
  TShareGate(const TShareGate&) = delete;
  TShareGate& operator=(const TShareGate&) = delete;

 private:
  int fd_;
};

// Takes the share-mode locks of one open under the gate: first its own
// bytes, then the check of the opposite bytes; a refused open gives its
// bytes back before the gate opens again.
bool TakeShareLocks(int fd, bool writable, uint8_t access, uint8_t deny) {
  TShareGate gate(fd, writable);
  bool taken = false;
  struct TGiveBack {
    int Fd;
    bool& Taken;
    bool Keep = false;
    ~TGiveBack() {
      if (Taken && !Keep) OfdLock(Fd, F_UNLCK, kShareBytes, kShareByteCount);
    }
  } giveBack{fd, taken};
  struct TShareKind {
    bool Held;
    int64_t Byte;
    int64_t Opposite;
  };
  const TShareKind kinds[] = {
      {(access & kAccessRead) != 0, kShareBytes + 0, kShareBytes + 2},
      {(access & kAccessWrite) != 0, kShareBytes + 1, kShareBytes + 3},
      {(deny & kDenyRead) != 0, kShareBytes + 2, kShareBytes + 0},
      {(deny & kDenyWrite) != 0, kShareBytes + 3, kShareBytes + 1},
  };
  for (const TShareKind& k : kinds) {
    if (k.Held) taken = true;
    if (k.Held && OfdLock(fd, F_RDLCK, k.Byte, 1) != 0) {
      // A delete or rename in progress holds every share byte.
      if (IsContention(errno)) {
        SetLastError(kErrorSharingViolation);
      } else {
        SetLastErrorFromErrno(errno);
      }
      return false;
    }
  }
  for (const TShareKind& k : kinds) {
    if (k.Held && !FreeOfOthers(fd, k.Opposite, 1)) return false;
  }
  giveBack.Keep = true;
  return true;
}

bool CheckRegular(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  return true;
}

// Whether Path still leads to the file open on Fd. A delete or rename that
// finished between open() and the share locks took the name away; with the
// share locks held, none can finish any more. False with 2 when the name is
// gone.
bool StillNamed(int fd, const std::string& path, bool& named) {
  struct stat held, now;
  if (::fstat(fd, &held) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  if (::stat(path.c_str(), &now) != 0) {
    named = false;
    return true;
  }
  named = held.st_dev == now.st_dev && held.st_ino == now.st_ino;
  return true;
}

// Opens with Open() until the share locks are held on the file the name
// still leads to. A few rounds: each lost round means another process
// finished a delete or rename just then.
template <typename TOpen>
THandle OpenNamed(const std::string& path, TOpen open) {
  for (int round = 0;; ++round) {
    std::unique_ptr<TOpenFile> file = open();
    if (file == nullptr) return kInvalidHandle;
    bool named = false;
    if (!StillNamed(file->Fd, path, named)) return kInvalidHandle;
    if (named) return Register(std::move(file));
    if (round == 3) {
      SetLastError(kErrorSharingViolation);
      return kInvalidHandle;
    }
  }
}

}  // namespace

// ===== 2. open / create / close ============================================

bool TakeDeviceShareMode(int fd, uint8_t access, uint8_t deny) {
  if ((access & (kAccessRead | kAccessWrite)) == 0 || (access & ~(kAccessRead | kAccessWrite)) ||
      (deny & ~kDenyAll)) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  return TakeShareLocks(fd, true, access, deny);
}

THandle FileOpen(const std::string& path, uint8_t access, uint8_t deny) {
  if ((access & (kAccessRead | kAccessWrite)) == 0 || (access & ~(kAccessRead | kAccessWrite)) ||
      (deny & ~kDenyAll)) {
    SetLastError(kErrorInvalidParameter);
    return kInvalidHandle;
  }
  return OpenNamed(path, [&]() -> std::unique_ptr<TOpenFile> {
    auto file = std::make_unique<TOpenFile>();
    file->Access = access;
    file->Writable = true;
    file->Fd = RetryOpen(path.c_str(), O_RDWR | O_NONBLOCK);
    if (file->Fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY) &&
        !(access & kAccessWrite)) {
      file->Writable = false;
      file->Fd = RetryOpen(path.c_str(), O_RDONLY | O_NONBLOCK);
    }
    if (file->Fd < 0) {
      int err = errno;
      // A directory cannot be opened read-write; answer as the platform does.
      SetMissingError(path, err == EISDIR ? EACCES : err);
      return nullptr;
    }
    if (!CheckRegular(file->Fd) || !TakeShareLocks(file->Fd, file->Writable, file->Access, deny)) {
      return nullptr;
    }
    return file;
  });
}

THandle FileCreate(const std::string& path, uint8_t deny, TCreateDisposition disposition,
                   uint32_t permissions) {
  if (deny & ~kDenyAll) {
    SetLastError(kErrorInvalidParameter);
    return kInvalidHandle;
  }
  const TDirectoryStamp before = DirectoryStampOf(path);
  THandle created = OpenNamed(path, [&]() -> std::unique_ptr<TOpenFile> {
    auto file = std::make_unique<TOpenFile>();
    file->Access = kAccessRead | kAccessWrite;
    file->Writable = true;
    int flags = O_RDWR | O_CREAT | O_NONBLOCK;
    if (disposition == TCreateDisposition::CreateNew) flags |= O_EXCL | O_NOFOLLOW;
    file->Fd = RetryOpen(path.c_str(), flags, static_cast<mode_t>(permissions));
    if (file->Fd < 0) {
      int err = errno;
      SetMissingError(path, err == EISDIR ? EACCES : err);
      return nullptr;
    }
    if (!CheckRegular(file->Fd) || !TakeShareLocks(file->Fd, file->Writable, file->Access, deny)) {
      return nullptr;
    }
    // Empty the file only after the share check: a file somebody else has open
    // without sharing must not lose its contents to a refused create.
    if (disposition == TCreateDisposition::CreateAlways && ::ftruncate(file->Fd, 0) != 0) {
      SetLastErrorFromErrno(errno);
      return nullptr;
    }
    const std::string::size_type slash = path.find_last_of('/');
    file->NewInDirectory =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    return file;
  });
  // A new name joins the case-insensitive listing without a new scan.
  if (created != kInvalidHandle) NoteCreatedName(path, before);
  return created;
}

bool FileClose(THandle handle) {
  std::shared_ptr<TOpenFile> file;
  {
    std::lock_guard<std::mutex> guard(gFilesMutex);
    auto it = gFiles.find(handle);
    if (it == gFiles.end()) {
      SetLastError(kErrorInvalidHandle);
      return false;
    }
    file = std::move(it->second);
    gFiles.erase(it);
    gFreeSlots.push_back(handle & kSlotCount);
  }
  return true;  // the descriptor closes when the last user lets go
}

int32_t OpenFileCount() {
  std::lock_guard<std::mutex> guard(gFilesMutex);
  return static_cast<int32_t>(gFiles.size());
}

// ===== 3. transfers and sizes ==============================================

namespace {

// The checks common to reads and writes. Answers the open file, or nullptr
// with Failure set to what the transfer answers (0 for an unreachable
// position, -1 otherwise).
std::shared_ptr<TOpenFile> BeginTransfer(THandle handle, uint8_t accessBit, int64_t position,
                                         int32_t count, int32_t& failure) {
  failure = -1;
  auto file = Lookup(handle);
  if (!file) return nullptr;
  if (!(file->Access & accessBit)) {
    SetLastError(kErrorAccessDenied);
    return nullptr;
  }
  if (position < 0) {
    SetLastError(kErrorNegativeSeek);
    failure = 0;
    return nullptr;
  }
  // Data never reaches the share-mode bytes.
  if (count < 0 || position > kLockableLimit - count) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  return file;
}

}  // namespace

int32_t FileRead(THandle handle, void* buffer, int64_t position, int32_t count) {
  int32_t failure;
  auto file = BeginTransfer(handle, kAccessRead, position, count, failure);
  if (!file) return failure;
  auto* p = static_cast<char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(file->Fd, p + done, static_cast<size_t>(count - done), position + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      return -1;
    }
    if (n == 0) break;  // end of file
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t FileWrite(THandle handle, const void* buffer, int64_t position, int32_t count) {
  const TWritePiece piece{buffer, count};
  return FileWriteGather(handle, &piece, 1, position);
}

int32_t FileWriteGather(THandle handle, const TWritePiece* pieces, int32_t pieceCount,
                        int64_t position) {
  int64_t total = 0;
  for (int32_t i = 0; i < pieceCount; ++i) {
    if (pieces[i].Count < 0) total = -1;
    if (total >= 0) total += pieces[i].Count;
  }
  if (pieceCount < 0 || total < 0 || total > INT32_MAX) {
    SetLastError(kErrorInvalidParameter);
    return -1;
  }
  int32_t failure;
  auto file = BeginTransfer(handle, kAccessWrite, position, static_cast<int32_t>(total), failure);
  if (!file) return failure;
  std::vector<iovec> vectors;
  vectors.reserve(static_cast<size_t>(std::min<int32_t>(pieceCount, IOV_MAX)));
  int32_t next = 0;  // the first piece not wholly written
  int32_t skip = 0;  // its bytes already written
  int64_t done = 0;
  while (done < total) {
    vectors.clear();
    for (int32_t i = next; i < pieceCount && vectors.size() < IOV_MAX; ++i) {
      const int32_t from = i == next ? skip : 0;
      if (pieces[i].Count == from) continue;
      vectors.push_back(iovec{const_cast<char*>(static_cast<const char*>(pieces[i].Data)) + from,
                              static_cast<size_t>(pieces[i].Count - from)});
    }
    ssize_t n =
        ::pwritev(file->Fd, vectors.data(), static_cast<int>(vectors.size()), position + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      return -1;
    }
    if (n == 0) {  // no progress: the device takes no more
      SetLastError(kErrorDiskFull);
      return -1;
    }
    done += n;
    // A short write: on from the piece it ended in.
    while (n > 0) {
      const int64_t left = pieces[next].Count - skip;
      if (n < left) {
        skip += static_cast<int32_t>(n);
        n = 0;
      } else {
        n -= left;
        ++next;
        skip = 0;
      }
    }
  }
  return static_cast<int32_t>(total);
}

int64_t FileSize(THandle handle) {
  auto file = Lookup(handle);
  if (!file) return -1;
  struct stat st;
  if (::fstat(file->Fd, &st) != 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  return st.st_size;
}

bool FileTruncate(THandle handle, int64_t size) {
  auto file = Lookup(handle);
  if (!file) return false;
  if (!(file->Access & kAccessWrite)) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  if (size < 0 || size > kLockableLimit) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  int r;
  do {
    r = ::ftruncate(file->Fd, size);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool FileSync(THandle handle) {
  auto file = Lookup(handle);
  if (!file) return false;
  if (::fdatasync(file->Fd) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  // fdatasync makes the file's bytes durable, not its name: a file created
  // since the last sync vanishes with a power loss unless its directory is
  // synced as well. A journal that vanished after its table's pages were
  // written in place could no longer roll them back.
  std::string directory;
  {
    std::lock_guard<std::mutex> guard(gFilesMutex);
    directory = file->NewInDirectory;
  }
  if (directory.empty()) return true;
  const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  const bool synced = ::fsync(dirFd) == 0;
  const int err = errno;
  ::close(dirFd);
  if (!synced) {
    SetLastErrorFromErrno(err);
    return false;
  }
  std::lock_guard<std::mutex> guard(gFilesMutex);
  file->NewInDirectory.clear();
  return true;
}

bool FileIdentity(THandle handle, TFileId& id) {
  auto file = Lookup(handle);
  if (!file) return false;
  struct stat st;
  if (::fstat(file->Fd, &st) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

bool PathIdentity(const std::string& path, TFileId& id) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    SetMissingError(path, errno);
    return false;
  }
  id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

// ===== 4. byte-range locks =================================================

namespace {

bool ValidRange(int64_t start, int64_t stop) {
  if (start < 0 || stop <= start || stop > kLockableLimit) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  return true;
}

bool OverlapsHeld(const TOpenFile& file, int64_t start, int64_t stop) {
  return std::any_of(file.Ranges.begin(), file.Ranges.end(),
                     [&](const auto& r) { return r.first < stop && start < r.second; });
}

}  // namespace

bool FileLockRange(THandle handle, int64_t start, int64_t stop) {
  auto file = Lookup(handle);
  if (!file || !ValidRange(start, stop)) return false;
  std::lock_guard<std::mutex> guard(gFilesMutex);
  // The kernel would merge an overlapping lock of the same description into
  // the held one; the engine expects the second attempt to fail instead.
  if (OverlapsHeld(*file, start, stop)) {
    SetLastError(kErrorLockViolation);
    return false;
  }
  // A descriptor opened read-only cannot hold a write lock; a read lock still
  // keeps out every handle that can write, which is all a read-only file needs.
  short type = file->Writable ? F_WRLCK : F_RDLCK;
  if (OfdLock(file->Fd, type, start, stop - start) != 0) {
    int err = errno;
    SetLastError(IsContention(err) ? kErrorLockViolation : ErrorFromErrno(err));
    return false;
  }
  file->Ranges.emplace_back(start, stop);
  return true;
}

bool FileUnlockRange(THandle handle, int64_t start, int64_t stop) {
  auto file = Lookup(handle);
  if (!file) return false;
  std::lock_guard<std::mutex> guard(gFilesMutex);
  auto it = std::find(file->Ranges.begin(), file->Ranges.end(), std::make_pair(start, stop));
  if (it == file->Ranges.end()) {
    SetLastError(kErrorNotLocked);
    return false;
  }
  if (OfdLock(file->Fd, F_UNLCK, start, stop - start) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  file->Ranges.erase(it);
  return true;
}

TRangeState FileRangeState(THandle handle, int64_t start, int64_t stop) {
  auto file = Lookup(handle);
  if (!file) return TRangeState::Error;
  if (!ValidRange(start, stop)) return TRangeState::Error;
  std::lock_guard<std::mutex> guard(gFilesMutex);
  if (OverlapsHeld(*file, start, stop)) return TRangeState::HeldHere;
  int r = OfdConflict(file->Fd, start, stop - start);
  if (r < 0) {
    SetLastErrorFromErrno(errno);
    return TRangeState::Error;
  }
  return r ? TRangeState::HeldElsewhere : TRangeState::Free;
}

// ===== 5. delete, rename, copy =============================================

namespace {

// Keeps opens away from a name that is about to go: a descriptor on the
// file holds every share byte exclusively from the check until the name is
// gone, so an open in progress (holding its share bytes) makes the removal
// fail, and a removal in progress makes the open fail.
class TRemovalGuard {
 public:
  TRemovalGuard() = default;
  ~TRemovalGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  TRemovalGuard(const TRemovalGuard&) = delete;
  TRemovalGuard& operator=(const TRemovalGuard&) = delete;

  // Whether the name may go away: it exists (St filled) and, when it is a
  // regular file, no handle has it open and none can open it until this
  // guard ends.
  bool Take(const std::string& path, struct stat& st) {
    if (::lstat(path.c_str(), &st) != 0) {
      SetMissingError(path, errno);
      return false;
    }
    if (!S_ISREG(st.st_mode)) return true;
    bool writable = true;
    fd_ = RetryOpen(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK);
    if (fd_ < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY)) {
      writable = false;
      fd_ = RetryOpen(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    }
    if (fd_ < 0) {
      // A symlink or a file we may not read: nothing of ours can hold it
      // open through share bytes we could check.
      if (errno == ELOOP || errno == EACCES) return true;
      SetMissingError(path, errno);
      return false;
    }
    if (writable) {
      TShareGate gate(fd_, true);
      if (OfdLock(fd_, F_WRLCK, kShareBytes, kShareByteCount) != 0) {
        if (IsContention(errno)) {
          SetLastError(kErrorSharingViolation);
        } else {
          SetLastError(LockErrorFromErrno(errno));
        }
        return false;
      }
    } else if (!FreeOfOthers(fd_, kShareBytes, kShareByteCount)) {
      // A file this user may only read cannot be held exclusively; the
      // check alone is what it gets.
      return false;
    }
    // The name must still lead to the file whose bytes are held.
    struct stat held, now;
    if (::fstat(fd_, &held) != 0 || ::lstat(path.c_str(), &now) != 0 || held.st_dev != now.st_dev ||
        held.st_ino != now.st_ino) {
      SetLastError(kErrorSharingViolation);
      return false;
    }
    st = now;
    return true;
  }

 private:
  int fd_ = -1;
};

bool Unlink(const std::string& path) {
  if (::unlink(path.c_str()) != 0) {
    SetMissingError(path, errno);
    return false;
  }
  return true;
}

}  // namespace

bool FileDelete(const std::string& path) {
  struct stat st;
  TRemovalGuard guard;
  if (!guard.Take(path, st)) return false;
  if (S_ISDIR(st.st_mode)) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  return Unlink(path);
}

bool FileDeleteOpen(THandle handle, const std::string& path) {
  auto file = Lookup(handle);
  if (!file) return false;
  TFileId own, named;
  if (!FileIdentity(handle, own) || !PathIdentity(path, named)) return false;
  if (!(own == named)) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  // Asked through the handle's own description, the query sees every other
  // opener's share bytes and none of this handle's.
  return FreeOfOthers(file->Fd, kShareBytes, kShareByteCount) && Unlink(path);
}

bool FileRename(const std::string& oldPath, const std::string& newPath) {
  struct stat st;
  TRemovalGuard guard;
  if (!guard.Take(oldPath, st)) return false;
  if (::renameat2(AT_FDCWD, oldPath.c_str(), AT_FDCWD, newPath.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  int err = errno;
  // Some file systems do not know RENAME_NOREPLACE; for a file, link and
  // unlink give the same no-replace guarantee.
  if (err == EINVAL && S_ISREG(st.st_mode)) {
    if (::link(oldPath.c_str(), newPath.c_str()) != 0) {
      SetMissingError(newPath, errno);
      return false;
    }
    ::unlink(oldPath.c_str());
    return true;
  }
  SetMissingError(err == ENOENT && ::access(oldPath.c_str(), F_OK) == 0 ? newPath : oldPath, err);
  return false;
}

bool FileCopy(const std::string& source, const std::string& dest) {
  THandle in = FileOpen(source, kAccessRead, kDenyWrite);
  if (in == kInvalidHandle) return false;
  THandle out = FileCreate(dest, kDenyAll, TCreateDisposition::CreateAlways);
  if (out == kInvalidHandle) {
    int32_t err = GetLastError();
    FileClose(in);
    SetLastError(err);
    return false;
  }
  std::vector<char> buffer(64 * 1024);
  int64_t position = 0;
  bool ok = true;
  for (;;) {
    int32_t n = FileRead(in, buffer.data(), position, static_cast<int32_t>(buffer.size()));
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (FileWrite(out, buffer.data(), position, n) != n) {
      ok = false;
      break;
    }
    position += n;
  }
  int32_t err = GetLastError();
  FileClose(in);
  FileClose(out);
  if (!ok) SetLastError(err);
  return ok;
}

// ===== 6. atomic replace ===================================================

namespace {

std::atomic<TReplaceFaultHook> gReplaceFault{nullptr};

// False with 29 when a test asked this step to fail.
bool StepAllowed(TReplaceStep step) {
  const TReplaceFaultHook hook = gReplaceFault.load();
  if (hook != nullptr && hook(step)) {
    SetLastError(kErrorWriteFault);
    return false;
  }
  return true;
}

bool SyncFolder(const std::string& folder) {
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  const bool synced = ::fsync(dirFd) == 0;
  const int err = errno;
  ::close(dirFd);
  if (!synced) SetLastErrorFromErrno(err);
  return synced;
}

// Closes a handle at the end of a scope, keeping the last error of the
// operation that failed rather than the close's.
class THandleCloser {
 public:
  explicit THandleCloser(THandle handle) : handle_(handle) {}
  ~THandleCloser() {
    if (handle_ == kInvalidHandle) return;
    const int32_t err = GetLastError();
    FileClose(handle_);
    SetLastError(err);
  }
  THandleCloser(const THandleCloser&) = delete;
  THandleCloser& operator=(const THandleCloser&) = delete;

 private:
  THandle handle_;
};

// The temporary of one FileReplace: removed at the end of the scope unless
// the rename took it.
class TReplaceTemporary {
 public:
  explicit TReplaceTemporary(std::string path) : path_(std::move(path)) {}
  ~TReplaceTemporary() {
    if (handle_ != kInvalidHandle) {
      const int32_t err = GetLastError();
      FileClose(handle_);
      if (!renamed_) ::unlink(path_.c_str());
      SetLastError(err);
    }
  }
  TReplaceTemporary(const TReplaceTemporary&) = delete;
  TReplaceTemporary& operator=(const TReplaceTemporary&) = delete;

  bool Create(uint32_t mode, bool keepMode) {
    handle_ = FileCreate(path_, kDenyAll, TCreateDisposition::CreateNew, mode);
    // A temporary of this process id that nobody holds open is the remains
    // of an earlier process that died mid-save; a save of this very process
    // still running holds it and keeps it (32).
    if (handle_ == kInvalidHandle && GetLastError() == kErrorAlreadyExists &&
        FileDelete(path_)) {
      handle_ = FileCreate(path_, kDenyAll, TCreateDisposition::CreateNew, mode);
    }
    if (handle_ == kInvalidHandle) return false;
    auto file = Lookup(handle_);
    if (file == nullptr) return false;
    // A new file keeps what the umask left of its creation mode; a
    // replacement gets exactly the bits the old file had.
    if (keepMode && ::fchmod(file->Fd, static_cast<mode_t>(mode)) != 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    return true;
  }
  THandle Handle() const { return handle_; }
  const std::string& Path() const { return path_; }
  void Renamed() { renamed_ = true; }

 private:
  std::string path_;
  THandle handle_ = kInvalidHandle;
  bool renamed_ = false;
};

}  // namespace

TReplaceFaultHook SetReplaceFaultHook(TReplaceFaultHook hook) { return gReplaceFault.exchange(hook); }

bool FileReplace(const std::string& path, const void* data, int64_t size) {
  return static_cast<bool>(FileReplace(path, data, size, 0666));
}

namespace {

// The replace with the new bytes from Write, which fills the temporary's
// handle from position 0 and answers false with the reason.
template <class TWrite>
TReplaced ReplaceWith(const std::string& path, uint32_t newMode, TWrite write) {
  TReplaced result;
  if (path.empty() || path.back() == '/') {
    SetLastError(kErrorInvalidParameter);
    return result;
  }
  // The old file, held with write access until the new one has its name: a
  // handle that denies writing refuses the replace (32), a file this user may
  // not write refuses it (5), and nobody can take a deny in between.
  uint32_t mode = newMode & 0777;
  THandle old = FileOpen(path, kAccessWrite, kDenyNone);
  if (old == kInvalidHandle && GetLastError() != kErrorFileNotFound) return result;
  THandleCloser closeOld(old);
  if (old != kInvalidHandle) {
    auto file = Lookup(old);
    struct stat st;
    if (!file || ::fstat(file->Fd, &st) != 0) {
      if (file) SetLastErrorFromErrno(errno);
      return result;
    }
    mode = static_cast<uint32_t>(st.st_mode & 07777);
  }
  const std::string::size_type slash = path.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  TReplaceTemporary temporary(folder + "/." + name + "." + std::to_string(::getpid()) + ".tmp");

  if (!StepAllowed(TReplaceStep::CreateTemporary) || !temporary.Create(mode, old != kInvalidHandle))
    return result;
  if (!StepAllowed(TReplaceStep::Write) || !write(temporary.Handle())) return result;
  // The new bytes are durable before the name leads to them: a crash after
  // the rename must never find a name on unwritten blocks.
  if (!StepAllowed(TReplaceStep::Sync) || !FileSync(temporary.Handle())) return result;
  if (!StepAllowed(TReplaceStep::Rename)) return result;
  if (::rename(temporary.Path().c_str(), path.c_str()) != 0) {
    SetMissingError(path, errno);
    return result;
  }
  temporary.Renamed();
  result.Replaced = true;
  // The rename itself is durable only once the folder is; the file is in
  // place either way, and the answer says which.
  result.NameDurable = StepAllowed(TReplaceStep::SyncFolder) && SyncFolder(folder);
  return result;
}

}  // namespace

TReplaced FileReplace(const std::string& path, const void* data, int64_t size, uint32_t newMode) {
  if (size < 0 || (size > 0 && data == nullptr)) {
    SetLastError(kErrorInvalidParameter);
    return {};
  }
  return ReplaceWith(path, newMode, [data, size](THandle out) {
    const auto* bytes = static_cast<const char*>(data);
    for (int64_t done = 0; done < size;) {
      const auto count = static_cast<int32_t>(std::min<int64_t>(size - done, int64_t{1} << 30));
      if (FileWrite(out, bytes + done, done, count) != count) return false;
      done += count;
    }
    return true;
  });
}

TReplaced FileReplace(const std::string& path, THandle source, uint32_t newMode) {
  if (!Lookup(source)) return {};
  return ReplaceWith(path, newMode, [source](THandle out) {
    // A file of any size goes through one buffer, never whole into memory.
    std::vector<char> buffer(64 * 1024);
    for (int64_t position = 0;;) {
      const int32_t n = FileRead(source, buffer.data(), position, static_cast<int32_t>(buffer.size()));
      if (n < 0) return false;
      if (n == 0) return true;
      if (FileWrite(out, buffer.data(), position, n) != n) return false;
      position += n;
    }
  });
}

}  // namespace cvd::os

// ThvFileSystemStream: status-coded file access over any ThvFileSystem, with
// reopen after failures, the nested whole-file lock and buffer encryption.
#include "engine/foundation/files/stream.h"

#include <cstring>
#include <exception>
#include <limits>
#include <mutex>

#include "engine/foundation/base/engine_error.h"
#include "platform/os/clock.h"
#include "platform/os/os_error.h"
#include "platform/os/random.h"

namespace cvd {

namespace {

std::mutex gDefaultPolicyMutex;
TCvdStreamLockPolicy gDefaultPolicy;

}  // namespace

TCvdStreamLockPolicy DefaultStreamLockPolicy() {
  std::lock_guard<std::mutex> guard(gDefaultPolicyMutex);
  return gDefaultPolicy;
}

void SetDefaultStreamLockPolicy(const TCvdStreamLockPolicy& policy) {
  std::lock_guard<std::mutex> guard(gDefaultPolicyMutex);
  gDefaultPolicy = policy;
}

void ThvFileSystemStream::DropHandle() {
  fileSystem_.CloseFile(handle_);
  handle_ = -1;
}

int16_t ThvFileSystemStream::TransferFailed(uint16_t status) {
  // Another process's lock is worth waiting for on the same handle; any
  // other failure gets a fresh handle on the next operation.
  if (fileSystem_.GetLastError() == os::kErrorLockViolation) return SetStatus(stsLockViolation);
  DropHandle();
  return SetStatus(status);
}

int16_t ThvFileSystemStream::Reopen() {
  if (handle_ >= 0) DropHandle();
  handle_ = fileSystem_.OpenFile(fileName_, openMode_);
  if (handle_ < 0) {
    handle_ = -1;
    return SetStatus(stsOpenFailed);
  }
  // The whole-file lock went with the old handle: the new one must hold it
  // again before anything relies on it, or the lock is reported lost.
  if (lockDepth_ > 0) {
    int32_t r = fileSystem_.LockRange(handle_, WriteAccess(), 0, 1);
    if (r <= 0) {
      lockDepth_ = 0;
      return SetStatus(r == 0 ? stsLockViolation : stsLockFailed);
    }
  }
  return SetStatus(stsOk);
}

bool ThvFileSystemStream::EnsureOpen() {
  if (handle_ >= 0) return true;
  return Reopen() == 0;
}

int16_t ThvFileSystemStream::OpenFile(const std::string& name, uint8_t mode) {
  fileName_ = name;
  openMode_ = mode;
  return Reopen();
}

int16_t ThvFileSystemStream::CreateFile(const std::string& name, uint8_t mode) {
  fileName_ = name;
  openMode_ = mode;
  if (handle_ >= 0) DropHandle();
  // The file system creates without sharing; the stream wants its own mode.
  int32_t created = fileSystem_.CreateFile(name);
  if (created < 0) return SetStatus(stsWriteFailed);
  fileSystem_.CloseFile(created);
  return Reopen();
}

int16_t ThvFileSystemStream::CloseFile() {
  if (handle_ >= 0) {
    DropHandle();
    status_ = stsOk;
  }
  return 0;
}

int16_t ThvFileSystemStream::Read(uint32_t count, void* buffer, int64_t position, bool decrypt) {
  if (!EnsureOpen()) return static_cast<int16_t>(-status_);
  if (count > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    return SetStatus(stsReadFailed);
  }
  // A short read at the end of the file leaves the last error alone; clear it
  // so that an old lock violation is not taken for this read's reason.
  fileSystem_.SetLastError(0);
  int32_t n = fileSystem_.ReadFile(handle_, buffer, position, static_cast<int32_t>(count));
  if (n != static_cast<int32_t>(count)) {
    // The end of the file is no fault of the handle: it stays, with its locks.
    if (n >= 0 && fileSystem_.GetLastError() == 0) return SetStatus(stsReadFailed);
    return TransferFailed(stsReadFailed);
  }
  if (decrypt && encryption_ && count > 0) encryption_->Decrypt(buffer, count);
  return SetStatus(stsOk);
}

int16_t ThvFileSystemStream::Write(uint32_t count, const void* buffer, int64_t position,
                                   bool encrypt) {
  if (!EnsureOpen()) return static_cast<int16_t>(-status_);
  if (count > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    return SetStatus(stsWriteFailed);
  }
  const void* data = buffer;
  if (encrypt && encryption_ && count > 0) {
    if (workBuffer_.size() < count) workBuffer_.resize(count);
    std::memcpy(workBuffer_.data(), buffer, count);
    encryption_->Encrypt(workBuffer_.data(), count);
    data = workBuffer_.data();
  }
  fileSystem_.SetLastError(0);
  int32_t n = fileSystem_.WriteFile(handle_, data, position, static_cast<int32_t>(count));
  if (n != static_cast<int32_t>(count)) return TransferFailed(stsWriteFailed);
  return SetStatus(stsOk);
}

int16_t ThvFileSystemStream::WritePlain(uint32_t count, const void* buffer, int64_t position) {
  return Write(count, buffer, position, false);
}

int64_t ThvFileSystemStream::GetSize() {
  if (!EnsureOpen()) return -static_cast<int64_t>(status_);
  return fileSystem_.GetFileSize(handle_);
}

int16_t ThvFileSystemStream::SetSize(int64_t size) {
  if (!EnsureOpen()) return static_cast<int16_t>(-status_);
  try {
    fileSystem_.SetFileSize(handle_, size);
  } catch (const std::exception&) {
    return SetStatus(static_cast<uint16_t>(CurrentFailure(kErrWriteFailed).Code));
  }
  return SetStatus(stsOk);
}

int16_t ThvFileSystemStream::DeleteFile() {
  return SetStatus(fileSystem_.DeleteFile(fileName_) ? stsOk : stsWriteFailed);
}

int16_t ThvFileSystemStream::Lock() {
  status_ = stsOk;
  // Without a file there is nothing to wait for: retrying would only spend
  // the whole attempt budget on a handle that cannot lock.
  if (!EnsureOpen()) return static_cast<int16_t>(-status_);
  if (++lockDepth_ != 1) return 1;
  const bool exclusive = WriteAccess();
  const os::TWaitLimit limit(lockPolicy_.WaitLimitMs);
  for (uint32_t failures = 0;;) {
    int16_t r = static_cast<int16_t>(fileSystem_.LockRange(handle_, exclusive, 0, 1));
    if (r > 0) return r;
    if (r < 0) {
      --lockDepth_;
      return SetStatus(stsLockFailed);
    }
    if (++failures >= lockPolicy_.Attempts || limit.Passed()) {
      --lockDepth_;
      return SetStatus(stsLockViolation);
    }
    os::Sleep(lockPolicy_.PauseMs + os::RandomBelow(lockPolicy_.PauseJitterMs));
  }
}

void ThvFileSystemStream::Unlock() {
  if (lockDepth_ <= 0) return;
  if (--lockDepth_ == 0) fileSystem_.UnlockRange(handle_, WriteAccess(), 0, 1);
}

bool ThvFileSystemStream::LockRange(bool exclusive, int64_t position, int64_t length) {
  return fileSystem_.LockRange(handle_, exclusive, position, position + length) == 1;
}

int32_t ThvFileSystemStream::UnlockRange(bool exclusive, int64_t position, int64_t length) {
  return fileSystem_.UnlockRange(handle_, exclusive, position, position + length);
}

bool ThvFileSystemStream::IsRangeLocked(int64_t position, int64_t length) {
  return fileSystem_.IsRangeLocked(handle_, position, position + length);
}

}  // namespace cvd

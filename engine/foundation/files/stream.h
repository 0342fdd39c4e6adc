// The engine's handle on one named file: block reads and writes at 64-bit
// positions, cutting, deleting, and whole-file and byte-range locks between
// processes. Every operation reports through a small status code instead of
// throwing; the negated status is the result.
//
// States: closed (Handle -1) and open. OpenFile/CreateFile open; CloseFile
// closes; a read or write failure other than a lock violation or the end of
// the file closes the handle, and the next Read, Write, GetSize, SetSize or
// Lock reopens the same name in the same mode (taking the whole-file lock
// again when it was held). LockRange, UnlockRange and IsRangeLocked act on
// the current handle and never reopen.
//
// Invariants:
//  1. Handle >= 0 exactly while a file is open.
//  2. LockDepth counts successful Lock calls not yet matched by Unlock; byte
//     0 is locked while it is above 0 (a failed Lock leaves it unchanged).
//
// Not thread-safe: a stream belongs to one storage object and is used under
// that object's lock. Destroying a stream does not close its file (the file
// system may already be gone); owners call CloseFile first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/crypto/table_encryption.h"
#include "engine/foundation/files/file_system.h"

namespace cvd {

// Status codes.
inline constexpr uint16_t stsOk = 0;
inline constexpr uint16_t stsOpenFailed = 1;
inline constexpr uint16_t stsReadFailed = 2;
inline constexpr uint16_t stsWriteFailed = 3;
inline constexpr uint16_t stsLockFailed = 6;
inline constexpr uint16_t stsLockViolation = 9;

// How the whole-file Lock waits for a byte 0 held elsewhere: Attempts tries
// in all, with a pause of PauseMs + random(0 .. PauseJitterMs - 1) between
// two tries, and no longer than WaitLimitMs by the clock.
struct TCvdStreamLockPolicy {
  uint32_t Attempts = 1001;
  uint32_t PauseMs = 100;
  uint32_t PauseJitterMs = 100;
  uint32_t WaitLimitMs = 20000;
};

// The policy that new streams start with; tests of the layers above shorten
// it for streams they cannot reach. Thread-safe.
TCvdStreamLockPolicy DefaultStreamLockPolicy();
void SetDefaultStreamLockPolicy(const TCvdStreamLockPolicy& policy);

class TCvdStream {
 public:
  virtual ~TCvdStream() = default;
  TCvdStream(const TCvdStream&) = delete;
  TCvdStream& operator=(const TCvdStream&) = delete;

  uint16_t Status() const { return status_; }
  // The cipher of Read with Decrypt and Write with Encrypt; not owned.
  TCvdEncryption* Encryption() const { return encryption_; }
  void SetEncryption(TCvdEncryption* encryption) { encryption_ = encryption; }

  virtual int16_t OpenFile(const std::string& name, uint8_t mode) = 0;
  virtual int16_t CreateFile(const std::string& name, uint8_t mode) = 0;
  virtual int16_t CloseFile() = 0;
  // Exactly Count bytes must arrive; a short read (end of file) is a failure.
  virtual int16_t Read(uint32_t count, void* buffer, int64_t position, bool decrypt) = 0;
  // The caller's buffer stays unchanged also when encrypting.
  virtual int16_t Write(uint32_t count, const void* buffer, int64_t position, bool encrypt) = 0;
  virtual int16_t WritePlain(uint32_t count, const void* buffer, int64_t position) = 0;
  // The size, or the negated status when the file cannot be opened.
  virtual int64_t GetSize() = 0;
  virtual int16_t SetSize(int64_t size) = 0;
  virtual int16_t DeleteFile() = 0;
  // Nested whole-file lock on byte 0: 1 (or the file system's positive
  // result) on success, -9 after the policy's attempts, -6 on other failures.
  virtual int16_t Lock() = 0;
  virtual void Unlock() = 0;
  // One attempt; True when the range was locked.
  virtual bool LockRange(bool exclusive, int64_t position, int64_t length) = 0;
  virtual int32_t UnlockRange(bool exclusive, int64_t position, int64_t length) = 0;
  // Whether any byte of the range is locked (also by this stream); never
  // drops a lock this stream holds.
  virtual bool IsRangeLocked(int64_t position, int64_t length) = 0;

 protected:
  TCvdStream() = default;
  // Stores the status and answers it negated.
  int16_t SetStatus(uint16_t status) {
    status_ = status;
    return static_cast<int16_t>(-static_cast<int16_t>(status));
  }

  uint16_t status_ = stsOk;
  TCvdEncryption* encryption_ = nullptr;
  std::vector<uint8_t> workBuffer_;  // encrypted copies of written data
};

class ThvFileSystemStream final : public TCvdStream {
 public:
  // The file system is not owned and must outlive the stream's open file.
  explicit ThvFileSystemStream(ThvFileSystem& fileSystem) : fileSystem_(fileSystem) {}

  bool IsOpen() const { return handle_ >= 0; }
  int32_t Handle() const { return handle_; }
  const std::string& FileName() const { return fileName_; }
  uint8_t OpenMode() const { return openMode_; }
  int32_t LockDepth() const { return lockDepth_; }
  void SetLockPolicy(const TCvdStreamLockPolicy& policy) { lockPolicy_ = policy; }

  // Closes an open handle and opens FileName in OpenMode again; a stream
  // inside Lock takes byte 0 again on the new handle, and when that fails
  // answers the lock status with LockDepth back at 0.
  int16_t Reopen();
  // Reopen when no file is open; false (with the status set) when that
  // fails or the whole-file lock held before cannot be had again.
  bool EnsureOpen();

  int16_t OpenFile(const std::string& name, uint8_t mode) override;
  int16_t CreateFile(const std::string& name, uint8_t mode) override;
  int16_t CloseFile() override;
  int16_t Read(uint32_t count, void* buffer, int64_t position, bool decrypt) override;
  int16_t Write(uint32_t count, const void* buffer, int64_t position, bool encrypt) override;
  int16_t WritePlain(uint32_t count, const void* buffer, int64_t position) override;
  int64_t GetSize() override;
  int16_t SetSize(int64_t size) override;
  int16_t DeleteFile() override;
  int16_t Lock() override;
  void Unlock() override;
  bool LockRange(bool exclusive, int64_t position, int64_t length) override;
  int32_t UnlockRange(bool exclusive, int64_t position, int64_t length) override;
  bool IsRangeLocked(int64_t position, int64_t length) override;

 private:
  bool WriteAccess() const { return (openMode_ & 0x03) != 0; }
  void DropHandle();
  // Status of a short or failed transfer; closes the handle unless the
  // reason was a lock violation.
  int16_t TransferFailed(uint16_t status);

  ThvFileSystem& fileSystem_;
  int32_t handle_ = -1;
  std::string fileName_;
  uint8_t openMode_ = 0;
  int32_t lockDepth_ = 0;
  TCvdStreamLockPolicy lockPolicy_ = DefaultStreamLockPolicy();
};

}  // namespace cvd

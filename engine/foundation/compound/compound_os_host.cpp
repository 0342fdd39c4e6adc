// Host files of compound files on the operating system's files: names go
// through the OS layer's path mapping, locks are its handle-owned byte-range
// locks, errors its system error numbers.
#include "engine/foundation/compound/compound_host.h"

#include <algorithm>

#include "engine/foundation/compound/compound_format.h"
#include "engine/foundation/files/file_system.h"
#include "platform/os/directory.h"
#include "platform/os/file.h"
#include "platform/os/os_error.h"
#include "platform/os/path.h"

namespace cvd {

namespace {

// Serves compound file access through operating system handles. The factory at the end turns a
// name and mode into a handle and wraps it in a host object, which owns the handle and closes it
// when destroyed. A failed open or create returns null with an error number, while a failed read,
// sync, resize or size query on an open host throws with the system error in its text. Writing
// differs: it returns a short count and keeps the error number, so that the caller can name the
// tile in its own message.
class TOSHost final : public ThvCompoundHost {
 public:
  explicit TOSHost(os::THandle handle) : handle_(handle) {}
  ~TOSHost() override { os::FileClose(handle_); }
  TOSHost(const TOSHost&) = delete;
  TOSHost& operator=(const TOSHost&) = delete;

  size_t ReadAt(void* buffer, size_t count, int64_t position) override {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
      // The OS layer counts bytes in an int32_t, so a large request goes in pieces of at most 1
      // GiB: 2.5 GiB takes two full pieces and one of half a GiB.
      int32_t chunk = int32_t(std::min<size_t>(count - done, size_t(1) << 30));
      int32_t n = os::FileRead(handle_, out + done, position + int64_t(done), chunk);
      if (n < 0) Fail("read");
      // Zero bytes means the end of the file. The short count is a normal result, and callers fill
      // the rest with zeros.
      if (n == 0) break;
      done += size_t(n);
    }
    return done;
  }
  size_t WriteAt(const void* buffer, size_t count, int64_t position) override {
    const auto* in = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
      int32_t chunk = int32_t(std::min<size_t>(count - done, size_t(1) << 30));
      int32_t n = os::FileWrite(handle_, in + done, position + int64_t(done), chunk);
      // Zero counts as a failure too, since the loop would otherwise never end. The number is kept
      // now for LastErrorText, which the caller asks for after it sees the short count.
      if (n <= 0) {
        lastError_ = os::GetLastError();
        break;
      }
      done += size_t(n);
    }
    return done;
  }
  int64_t Size() override {
    int64_t size = os::FileSize(handle_);
    if (size < 0) Fail("size");
    return size;
  }
  void Truncate(int64_t size) override {
    if (!os::FileTruncate(handle_, size)) Fail("set size");
  }
  void Sync() override {
    if (!os::FileSync(handle_)) Fail("flush");
  }
  bool TryLock(int64_t start, int64_t length) override {
    // The OS layer takes the two ends of a range, not a length: start 100 with length 10 is passed
    // as 100 and 110.
    return os::FileLockRange(handle_, start, start + length);
  }
  void Unlock(int64_t start, int64_t length) override {
    os::FileUnlockRange(handle_, start, start + length);
  }
  ThvFileIdentity Identity() override {
    os::TFileId id;
    if (!os::FileIdentity(handle_, id)) Fail("identity");
    return {id.Device, id.Inode};
  }
  std::string LastErrorText() override { return "system error " + std::to_string(lastError_); }

 private:
  [[noreturn]] void Fail(const char* what) {
    // Fetched before the message is built, because later system calls may replace the number.
    lastError_ = os::GetLastError();
    throw EhvCompoundFileError(std::string("Compound file ") + what +
                               " failed: " + LastErrorText());
  }

  os::THandle handle_;
  int32_t lastError_ = 0;
};

class TOSHosts final : public ThvCompoundHostFactory {
 public:
  std::unique_ptr<ThvCompoundHost> Open(const std::string& name, uint8_t mode,
                                        int32_t& error) override {
    const uint8_t access = mode & 0x03;
    const uint8_t share = mode & 0xF0;
    // An access value of 3 has no element in kAccess, so it must be turned away before the table
    // is indexed.
    if (access == 3 || share > fmShareDenyNone) {
      error = os::kErrorInvalidParameter;
      return nullptr;
    }
    static constexpr uint8_t kAccess[] = {os::kAccessRead, os::kAccessWrite,
                                          os::kAccessRead | os::kAccessWrite};
    // A share value that matches none of the three below keeps the strictest setting.
    uint8_t deny = os::kDenyAll;
    if (share == fmShareDenyWrite) deny = os::kDenyWrite;
    if (share == fmShareDenyRead) deny = os::kDenyRead;
    if (share == fmShareDenyNone) deny = os::kDenyNone;
    os::THandle h = os::FileOpen(os::NativePath(name), kAccess[access], deny);
    if (h == os::kInvalidHandle) {
      error = os::GetLastError();
      return nullptr;
    }
    return std::make_unique<TOSHost>(h);
  }
  std::unique_ptr<ThvCompoundHost> Create(const std::string& name, int32_t& error) override {
    os::THandle h =
        os::FileCreate(os::NativePath(name), os::kDenyAll, os::TCreateDisposition::CreateAlways);
    if (h == os::kInvalidHandle) {
      error = os::GetLastError();
      return nullptr;
    }
    return std::make_unique<TOSHost>(h);
  }
  bool Identify(const std::string& name, ThvFileIdentity& identity) override {
    os::TFileId id;
    if (!os::PathIdentity(os::NativePath(name), id)) return false;
    identity = {id.Device, id.Inode};
    return true;
  }
  bool Remove(const std::string& name) override {
    // A file that is already gone counts as removed, so removing twice succeeds both times.
    return os::FileDelete(os::NativePath(name)) || os::GetLastError() == os::kErrorFileNotFound;
  }
  void SyncDirectory(const std::string& name) override {
    if (!os::DirectorySyncOf(os::NativePath(name))) {
      throw EhvCompoundFileError("Compound file directory sync failed: system error " +
                                 std::to_string(os::GetLastError()));
    }
  }
};

}  // namespace

ThvCompoundHostFactory& OSCompoundHosts() {
  // Made on the first call and shared by callers from then on; it holds no state of its own.
  static TOSHosts hosts;
  return hosts;
}

}  // namespace cvd

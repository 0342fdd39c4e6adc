// Compound-file hosts over a ThvFileSystem.
#include "engine/storage/testing/compound_hosts.h"

#include <functional>

#include "engine/foundation/compound/compound_format.h"

namespace cvd::test {

namespace {

// The number part of the identity is a hash of the string that FileIdentity gives, and the other
// part is fixed at 1. Two names therefore count as one file when the file system returns the same
// string for both.
ThvFileIdentity IdentityOf(const std::string& key) {
  return {1, static_cast<uint64_t>(std::hash<std::string>{}(key))};
}

// Owns its handle from construction until the destructor closes it. Copying is deleted because a
// second object would close the same handle again.
class THost final : public ThvCompoundHost {
 public:
  THost(ThvFileSystem& files, int32_t handle, ThvFileIdentity identity)
      : files_(files), handle_(handle), identity_(identity) {}
  ~THost() override { files_.CloseFile(handle_); }
  THost(const THost&) = delete;
  THost& operator=(const THost&) = delete;

  size_t ReadAt(void* buffer, size_t count, int64_t position) override {
    const int32_t n = files_.ReadFile(handle_, buffer, position, static_cast<int32_t>(count));
    if (n < 0) throw EhvCompoundFileError("host read failed: " + LastErrorText());
    return static_cast<size_t>(n);
  }
  // A failed write comes back as 0 bytes and does not throw, unlike a failed read, size or sync.
  // Callers must compare the result with count, as Truncate does.
  size_t WriteAt(const void* buffer, size_t count, int64_t position) override {
    const int32_t n = files_.WriteFile(handle_, buffer, position, static_cast<int32_t>(count));
    return n < 0 ? 0 : static_cast<size_t>(n);
  }
  int64_t Size() override {
    const int64_t size = files_.GetFileSize(handle_);
    if (size < 0) throw EhvCompoundFileError("host size failed: " + LastErrorText());
    return size;
  }
  void Truncate(int64_t size) override {
    const int64_t now = Size();
    // A file system's SetFileSize may only cut: a longer file gets zeros.
    if (size > now) {
      // Growing from 100 to 160 bytes writes 60 zeros at offset 100. Anything short of all 60 is
      // reported as an error.
      const std::string zeros(static_cast<size_t>(size - now), '\0');
      if (WriteAt(zeros.data(), zeros.size(), now) != zeros.size()) {
        throw EhvCompoundFileError("host grow failed: " + LastErrorText());
      }
    } else if (size < now) {
      files_.SetFileSize(handle_, size);
    }
  }
  void Sync() override {
    if (!files_.Sync(handle_)) throw EhvCompoundFileError("host sync failed: " + LastErrorText());
  }
  // The file system takes a start and an end where this interface takes a start and a length:
  // start 10, length 5 is passed as 10 and 15. Results other than 1 count as not locked. Unlock
  // must be given the same start and length to arrive at the same range.
  bool TryLock(int64_t start, int64_t length) override {
    return files_.LockRange(handle_, true, start, start + length) == 1;
  }
  void Unlock(int64_t start, int64_t length) override {
    files_.UnlockRange(handle_, true, start, start + length);
  }
  ThvFileIdentity Identity() override { return identity_; }
  std::string LastErrorText() override {
    return "system error " + std::to_string(files_.GetLastError());
  }

 private:
  ThvFileSystem& files_;
  int32_t handle_;
  ThvFileIdentity identity_;
};

}  // namespace

std::unique_ptr<ThvCompoundHost> TFileSystemCompoundHosts::Open(const std::string& name,
                                                                uint8_t mode, int32_t& error) {
  const int32_t handle = files_.OpenFile(name, mode);
  if (handle < 0) {
    // A failed open leaves a nonzero error: 2 stands in when the file system has no code of its
    // own. On success error is not written, so callers go by the returned pointer.
    error = files_.GetLastError() != 0 ? files_.GetLastError() : 2;
    return nullptr;
  }
  return std::make_unique<THost>(files_, handle, IdentityOf(files_.FileIdentity(name)));
}

std::unique_ptr<ThvCompoundHost> TFileSystemCompoundHosts::Create(const std::string& name,
                                                                  int32_t& error) {
  const int32_t handle = files_.CreateFile(name);
  if (handle < 0) {
    error = files_.GetLastError() != 0 ? files_.GetLastError() : 5;
    return nullptr;
  }
  return std::make_unique<THost>(files_, handle, IdentityOf(files_.FileIdentity(name)));
}

// Uses the same hash as Open and Create, so the result can be compared with the Identity of an
// open host. An empty key gives false and leaves identity untouched.
bool TFileSystemCompoundHosts::Identify(const std::string& name, ThvFileIdentity& identity) {
  const std::string key = files_.FileIdentity(name);
  if (key.empty()) return false;
  identity = IdentityOf(key);
  return true;
}

// A file that is already absent counts as removed; false means that it exists and could not be
// deleted.
bool TFileSystemCompoundHosts::Remove(const std::string& name) {
  return !files_.FileExists(name) || files_.DeleteFile(name);
}

}  // namespace cvd::test

// A forwarding file system that throws at the N-th call: the fault injection
// of the sweeps that check every way out of an operation by exception (no
// lock left held, a code answered, nothing half open).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/testing/file_system_wrapper.h"
#include "platform/os/os_error.h"

namespace cvd::testing_support {

// Tells the fault plan of every call that reaches a file; the plan throws
// where the test wants a fault. One plan may serve several file systems
// (a session's database and directory), so their calls count as one run.
class TFaultPlan {
 public:
  using TThrow = std::function<void()>;
  // From now on, the N-th call (1 = the next) of an operation that Only
  // names (any operation when empty) runs Throw, which throws; every call
  // after it goes through again. N = 0 disarms. The interface lets only
  // GetFileSize and SetFileSize throw (kMayThrow); a fault elsewhere tests
  // what no file system does.
  void ThrowAt(int64_t n, TThrow thrower, std::vector<std::string> only = {}) {
    calls_ = 0;
    at_ = n;
    thrower_ = std::move(thrower);
    only_ = std::move(only);
    fail_ = false;
  }
  // From now on, the N-th call of an operation that Only names fails the
  // way a file system fails it: a read or write answers -1 with the last
  // error 5, a sync answers false, a size call throws (the only calls the
  // interface lets throw).
  // N = 0 disarms.
  void FailAt(int64_t n, std::vector<std::string> only) {
    ThrowAt(n, nullptr, std::move(only));
    fail_ = n > 0;
  }
  // Calls counted since the last ThrowAt, the throwing one included.
  int64_t Calls() const { return calls_; }
  // True once the armed call has thrown.
  bool Thrown() const { return at_ > 0 && calls_ >= at_; }

  static inline const std::vector<std::string> kMayThrow{"GetFileSize", "SetFileSize"};
  // The calls that move a file's bytes and size.
  static inline const std::vector<std::string> kBytesAndSizes{"ReadFile", "WriteFile",
                                                              "GetFileSize", "SetFileSize"};

  // True when the call is to fail (FailAt); throws where ThrowAt wants it.
  bool Step(const char* operation) {
    if (!only_.empty() && std::find(only_.begin(), only_.end(), operation) == only_.end()) {
      return false;
    }
    ++calls_;
    if (at_ > 0 && calls_ == at_ && thrower_) thrower_();
    return fail_ && at_ > 0 && calls_ == at_;
  }

 private:
  int64_t calls_ = 0;
  int64_t at_ = 0;
  bool fail_ = false;
  TThrow thrower_;
  std::vector<std::string> only_;
};

class TFaultingFileSystem final : public ThvFileSystemWrapper {
 public:
  TFaultingFileSystem(ThvFileSystem& target, TFaultPlan& plan)
      : ThvFileSystemWrapper(target), plan_(plan) {}

  int32_t CreateFile(const std::string& n) override {
    Step("CreateFile");
    return ThvFileSystemWrapper::CreateFile(n);
  }
  int32_t OpenFile(const std::string& n, uint8_t m) override {
    Step("OpenFile");
    return ThvFileSystemWrapper::OpenFile(n, m);
  }
  int32_t ReadFile(int32_t h, void* b, int64_t p, int32_t c) override {
    if (Step("ReadFile")) return Failed();
    return ThvFileSystemWrapper::ReadFile(h, b, p, c);
  }
  int32_t WriteFile(int32_t h, const void* b, int64_t p, int32_t c) override {
    if (Step("WriteFile")) return Failed();
    return ThvFileSystemWrapper::WriteFile(h, b, p, c);
  }
  int64_t GetFileSize(int32_t h) override {
    if (Step("GetFileSize")) throw EhvOSError("file size", kFailedCall);
    return ThvFileSystemWrapper::GetFileSize(h);
  }
  void SetFileSize(int32_t h, int64_t s) override {
    if (Step("SetFileSize")) throw EhvOSError("file size", kFailedCall);
    ThvFileSystemWrapper::SetFileSize(h, s);
  }
  bool IsEndOfFile(int32_t h, int64_t p) override {
    Step("IsEndOfFile");
    return ThvFileSystemWrapper::IsEndOfFile(h, p);
  }
  bool Sync(int32_t h) override {
    if (Step("Sync")) return false;
    return ThvFileSystemWrapper::Sync(h);
  }
  int32_t LockRange(int32_t h, bool e, int64_t a, int64_t b) override {
    Step("LockRange");
    return ThvFileSystemWrapper::LockRange(h, e, a, b);
  }
  int32_t UnlockRange(int32_t h, bool e, int64_t a, int64_t b) override {
    Step("UnlockRange");
    return ThvFileSystemWrapper::UnlockRange(h, e, a, b);
  }
  bool IsRangeLocked(int32_t h, int64_t a, int64_t b) override {
    Step("IsRangeLocked");
    return ThvFileSystemWrapper::IsRangeLocked(h, a, b);
  }
  bool DeleteFile(const std::string& n) override {
    Step("DeleteFile");
    return ThvFileSystemWrapper::DeleteFile(n);
  }
  bool RenameFile(const std::string& a, const std::string& b) override {
    Step("RenameFile");
    return ThvFileSystemWrapper::RenameFile(a, b);
  }
  int32_t CreateNewFile(const std::string& n) override {
    Step("CreateNewFile");
    return ThvFileSystemWrapper::CreateNewFile(n);
  }

 private:
  // Closing is left alone: a close is how the engine gives back what a
  // failure left.
  bool Step(const char* operation) { return plan_.Step(operation); }
  // The system's "access denied", what a failed transfer leaves.
  static constexpr int32_t kFailedCall = os::kErrorAccessDenied;
  int32_t Failed() {
    SetLastError(kFailedCall);
    return -1;
  }

  TFaultPlan& plan_;
};

}  // namespace cvd::testing_support

// A ThvFileSystem that forwards every call to another one, so that a test can
// override a single operation (fail a read, report contention) without a
// second implementation.
#pragma once

#include "engine/foundation/files/file_system.h"

namespace cvd::testing_support {

// Passes each call with its arguments unchanged to another file system and returns that one's
// answer. It keeps no state beyond the reference, so open handles, the last error and write groups
// all live in the target. A derived class overrides the operations it wants to alter and calls the
// base version to let a call through, as TFaultingFileSystem does. Only calls made through the
// wrapper meet such an override; those the target makes on itself do not.
class ThvFileSystemWrapper : public ThvFileSystem {
 public:
  // The target is borrowed, so it must outlive the wrapper.
  explicit ThvFileSystemWrapper(ThvFileSystem& target) : target_(target) {}

  std::string GetRootDirectory() override { return target_.GetRootDirectory(); }
  int32_t GetTileSize() override { return target_.GetTileSize(); }
  void SetTileSize(int32_t v) override { target_.SetTileSize(v); }
  // An override that fakes a failure can set its code here, because GetLastError asks the same
  // target.
  void SetLastError(int32_t c) override { target_.SetLastError(c); }
  void Open() override { target_.Open(); }
  // Closes the target itself, also for others using it; destroying the wrapper does not close it.
  void Close() override { target_.Close(); }
  int32_t GetLastError() override { return target_.GetLastError(); }
  int32_t CreateFile(const std::string& n) override { return target_.CreateFile(n); }
  int32_t OpenFile(const std::string& n, uint8_t m) override { return target_.OpenFile(n, m); }
  int32_t ReadFile(int32_t h, void* b, int64_t p, int32_t c) override {
    return target_.ReadFile(h, b, p, c);
  }
  int32_t WriteFile(int32_t h, const void* b, int64_t p, int32_t c) override {
    return target_.WriteFile(h, b, p, c);
  }
  int64_t GetFileSize(int32_t h) override { return target_.GetFileSize(h); }
  void SetFileSize(int32_t h, int64_t s) override { target_.SetFileSize(h, s); }
  bool IsEndOfFile(int32_t h, int64_t p) override { return target_.IsEndOfFile(h, p); }
  // Handles are not translated, so one opened through the wrapper is equally the target's own.
  void CloseFile(int32_t h) override { target_.CloseFile(h); }
  bool Sync(int32_t h) override { return target_.Sync(h); }
  bool BeginWriteGroup() override { return target_.BeginWriteGroup(); }
  bool EndWriteGroup(bool c) override { return target_.EndWriteGroup(c); }
  bool AbortWriteGroup() override { return target_.AbortWriteGroup(); }
  int32_t LockRange(int32_t h, bool e, int64_t a, int64_t b) override {
    return target_.LockRange(h, e, a, b);
  }
  int32_t UnlockRange(int32_t h, bool e, int64_t a, int64_t b) override {
    return target_.UnlockRange(h, e, a, b);
  }
  bool IsRangeLocked(int32_t h, int64_t a, int64_t b) override {
    return target_.IsRangeLocked(h, a, b);
  }
  bool CreateDirectory(const std::string& n) override { return target_.CreateDirectory(n); }
  bool RemoveDirectory(const std::string& n) override { return target_.RemoveDirectory(n); }
  // The caller's search record goes through by reference, and the same one must be handed to
  // FindNext and FindClose.
  bool FindFirst(const std::string& p, uint32_t a, ThvFindFileRec& r) override {
    return target_.FindFirst(p, a, r);
  }
  bool FindNext(ThvFindFileRec& r) override { return target_.FindNext(r); }
  void FindClose(ThvFindFileRec& r) override { target_.FindClose(r); }
  bool DeleteFile(const std::string& n) override { return target_.DeleteFile(n); }
  bool RenameFile(const std::string& a, const std::string& b) override {
    return target_.RenameFile(a, b);
  }
  std::string ExpandFileName(const std::string& n) override { return target_.ExpandFileName(n); }
  bool PrepareDirectory(const std::string& d) override { return target_.PrepareDirectory(d); }
  int32_t CreateNewFile(const std::string& n) override { return target_.CreateNewFile(n); }
  bool IsSameFile(int32_t h, const std::string& n) override { return target_.IsSameFile(h, n); }
  // Goes straight to the target's operation, so a class that overrides only DeleteFile does not
  // see this deletion.
  bool DeleteOpenFile(int32_t h, const std::string& n) override {
    return target_.DeleteOpenFile(h, n);
  }

 private:
  // Several wrappers may share one target, and then they share its handles and last error too.
  ThvFileSystem& target_;
};

}  // namespace cvd::testing_support

// An in-memory ThvFileSystem for the storage tests: files by case-insensitive
// name, handles, positioned read/write, size, range locks and share modes
// enough for the cache. Failures can be injected per operation count.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/files/file_system.h"

namespace cvd::test {

// Stands in for a disk by holding each file's bytes in memory, with its state split between a map
// of files by name and a map of open handles. Creating or opening adds a handle that points at the
// shared file object, and reads, writes and locks then work through that handle until it is
// closed. Tests can look at contents and counters directly, or arm a failure that a later read or
// write runs into.
class TMemoryFileSystem : public ThvFileSystem {
 public:
  explicit TMemoryFileSystem(int32_t tileSize = 8192) : tileSize_(tileSize) {}

  int32_t GetTileSize() override { return tileSize_; }
  void SetTileSize(int32_t value) override { tileSize_ = value; }
  void SetLastError(int32_t code) override { lastError_ = code; }
  int32_t GetLastError() override { return lastError_; }
  int32_t CreateFile(const std::string& name) override;
  int32_t OpenFile(const std::string& name, uint8_t mode) override;
  int32_t ReadFile(int32_t handle, void* buffer, int64_t position, int32_t count) override;
  int32_t WriteFile(int32_t handle, const void* buffer, int64_t position, int32_t count) override;
  int64_t GetFileSize(int32_t handle) override;
  void SetFileSize(int32_t handle, int64_t size) override;
  bool IsEndOfFile(int32_t handle, int64_t position) override;
  void CloseFile(int32_t handle) override;
  int32_t LockRange(int32_t handle, bool exclusive, int64_t start, int64_t stop) override;
  int32_t UnlockRange(int32_t handle, bool exclusive, int64_t start, int64_t stop) override;
  bool CreateDirectory(const std::string&) override { return true; }
  bool RemoveDirectory(const std::string&) override { return true; }
  bool FindFirst(const std::string& path, uint32_t attr, ThvFindFileRec& rec) override;
  // FindFirst looks up one exact name, so there is never a second match.
  bool FindNext(ThvFindFileRec&) override { return false; }
  void FindClose(ThvFindFileRec& rec) override { rec.State.reset(); }
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& oldName, const std::string& newName) override;
  std::string ExpandFileName(const std::string& name) override { return name; }
  std::string FileIdentity(const std::string& name) override;

  // Test access.
  std::vector<uint8_t>& Contents(const std::string& name);
  bool Exists(const std::string& name) const;
  int32_t OpenHandleCount() const { return static_cast<int32_t>(handles_.size()); }
  // The Nth read / write from now (1 = the next) fails with -1; 0 = never.
  void FailReadAfter(int32_t n) { failRead_ = n; }
  // Counts from this call: 1 fails the next write, 2 lets one pass first. It fires once and is
  // then off.
  void FailWriteAfter(int32_t n) { failWrite_ = n; }
  // Counts reads on valid handles, injected failures included.
  int32_t ReadCount() const { return reads_; }
  int32_t WriteCount() const { return writes_; }

 private:
  // Owned jointly by the name map and the open handles; it goes when the last of them lets go.
  struct File {
    std::string Name;
    std::vector<uint8_t> Data;
  };
  struct Handle {
    std::shared_ptr<File> Target;
    uint8_t Mode = 0;
    // Start and stop of each held range, the stop not included.
    std::vector<std::pair<int64_t, int64_t>> Locks;
  };
  static std::string Key(const std::string& name);
  Handle* Find(int32_t handle);

  int32_t tileSize_;
  int32_t lastError_ = 0;
  // Only goes up, so a closed handle's number is not given out again and late use of it is
  // answered as an invalid handle.
  int32_t nextHandle_ = 3;
  int32_t failRead_ = 0;
  int32_t failWrite_ = 0;
  int32_t reads_ = 0;
  int32_t writes_ = 0;
  // Keyed by the upper-cased name; the spelling last given is kept in the file itself.
  std::map<std::string, std::shared_ptr<File>> files_;
  std::map<int32_t, Handle> handles_;
};

}  // namespace cvd::test

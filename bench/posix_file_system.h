// A minimal POSIX-backed ThvFileSystem for the benchmarks only: positioned
// reads and writes on real files, identity by device and inode. No share
// modes, no range locks, no name resolution.
#pragma once

#include <string>

#include "engine/foundation/file_system.h"

namespace cvd::bench {

// Carries out opening, positioned transfer, sizing, lookup and deletion on real files, and answers
// the rest of the interface with constants. Handles come from CreateFile or OpenFile and stay
// valid until CloseFile. One error code is shared by all handles, so it has to be read before
// another failure replaces it.
class TPosixBenchFileSystem : public ThvFileSystem {
 public:
  // Fixed, because SetTileSize discards its argument.
  int32_t GetTileSize() override { return 8192; }
  void SetTileSize(int32_t) override {}
  void SetLastError(int32_t code) override { lastError_ = code; }
  int32_t GetLastError() override { return lastError_; }
  int32_t CreateFile(const std::string& name) override;
  int32_t OpenFile(const std::string& name, uint8_t mode) override;
  int32_t ReadFile(int32_t handle, void* buffer, int64_t position, int32_t count) override;
  int32_t WriteFile(int32_t handle, const void* buffer, int64_t position, int32_t count) override;
  int64_t GetFileSize(int32_t handle) override;
  void SetFileSize(int32_t handle, int64_t size) override;
  // Asks for the size anew on each call, so growth is seen at once. With 100 bytes, position 99 is
  // not the end and 100 is.
  bool IsEndOfFile(int32_t handle, int64_t position) override { return GetFileSize(handle) <= position; }
  void CloseFile(int32_t handle) override;
  // Gives the same answer for every range and records nothing, so overlapping locks never exclude
  // each other.
  int32_t LockRange(int32_t, bool, int64_t, int64_t) override { return 1; }
  int32_t UnlockRange(int32_t, bool, int64_t, int64_t) override { return 1; }
  bool CreateDirectory(const std::string&) override { return false; }
  bool RemoveDirectory(const std::string&) override { return false; }
  bool FindFirst(const std::string& path, uint32_t attr, ThvFindFileRec& rec) override;
  // FindFirst yields at most one entry and holds nothing open, so there is nothing to continue or
  // close.
  bool FindNext(ThvFindFileRec&) override { return false; }
  void FindClose(ThvFindFileRec&) override {}
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string&, const std::string&) override { return false; }
  // A relative name stays relative to the working directory of the process.
  std::string ExpandFileName(const std::string& name) override { return name; }
  std::string FileIdentity(const std::string& name) override;

 private:
  int32_t lastError_ = 0;
};

}  // namespace cvd::bench

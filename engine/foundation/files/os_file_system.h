// The operating system's files as a ThvFileSystem.
//
// Names are resolved against RootDirectory (when one is set), then mapped by
// the OS layer: '\' or '/', a drive part ignored, existing names found
// ignoring letter case, Windows-1252 in memory and UTF-8 on disk. Handles
// are the OS layer's handles; their byte-range locks and share modes behave
// as the engine expects (see platform/os/file.h).
//
// Thread-safety: no state besides RootDirectory, which is set before use;
// LastError is per thread.
#pragma once

#include <string>

#include "engine/foundation/files/file_system.h"

namespace cvd {

class ThvOSFileSystem final : public ThvFileSystem {
 public:
  ThvOSFileSystem() = default;

  std::string GetRootDirectory() override { return rootDirectory_; }
  // Stores Value without a trailing separator ("C:\data\" -> "C:\data").
  void SetRootDirectory(const std::string& value);
  // Name resolved against RootDirectory (unchanged while it is empty).
  std::string ResolveName(const std::string& name) const;

  int32_t GetTileSize() override { return 8192; }
  void SetTileSize(int32_t) override {}
  void SetLastError(int32_t code) override;
  int32_t GetLastError() override;
  // Creates or empties the file; read-write, no sharing.
  int32_t CreateFile(const std::string& name) override;
  int32_t OpenFile(const std::string& name, uint8_t mode) override;
  int32_t ReadFile(int32_t handle, void* buffer, int64_t position, int32_t count) override;
  int32_t WriteFile(int32_t handle, const void* buffer, int64_t position, int32_t count) override;
  int32_t WriteFileGather(int32_t handle, const TPiece* pieces, int32_t pieceCount,
                          int64_t position) override;
  // Throws EhvOSError when the size cannot be had.
  int64_t GetFileSize(int32_t handle) override;
  // Only ever cuts the file; throws EhvInOutError when that fails.
  void SetFileSize(int32_t handle, int64_t size) override;
  bool IsEndOfFile(int32_t handle, int64_t position) override;
  void CloseFile(int32_t handle) override;
  // fdatasync, and the directory once for a file this handle created.
  bool Sync(int32_t handle) override;
  int32_t LockRange(int32_t handle, bool exclusive, int64_t start, int64_t stop) override;
  int32_t UnlockRange(int32_t handle, bool exclusive, int64_t start, int64_t stop) override;
  // A query: never locks, never unlocks.
  bool IsRangeLocked(int32_t handle, int64_t start, int64_t stop) override;
  bool CreateDirectory(const std::string& name) override;
  bool RemoveDirectory(const std::string& name) override;
  bool FindFirst(const std::string& path, uint32_t attr, ThvFindFileRec& rec) override;
  bool FindNext(ThvFindFileRec& rec) override;
  void FindClose(ThvFindFileRec& rec) override;
  bool DeleteFile(const std::string& name) override;
  // Never replaces an existing file; a change of letter case alone is allowed.
  bool RenameFile(const std::string& oldName, const std::string& newName) override;
  // The full path of Name itself, not resolved against RootDirectory.
  std::string ExpandFileName(const std::string& name) override;
  // "device:inode" of the existing file (empty when there is none).
  std::string FileIdentity(const std::string& name) override;
  // A plain name is looked up as the path layer resolves names (its exact
  // spelling, else the entry equal to it ignoring case), not by a listing
  // with every entry of the directory examined: creating the files of a
  // folder one after another stays linear.
  bool FileExists(const std::string& name) override;

  // Shared-file support: O_EXCL creation, identity by (device, inode), and a
  // delete that checks the other openers through the handle's own locks.
  int32_t CreateNewFile(const std::string& name) override;
  bool IsSameFile(int32_t handle, const std::string& name) override;
  bool DeleteOpenFile(int32_t handle, const std::string& name) override;

 private:
  std::string Native(const std::string& name) const;

  std::string rootDirectory_;
};

// Case-insensitive match of a Windows-1252 name against a pattern with '*'
// (any run) and '?' (any one character). "*.*" matches every name; an empty
// pattern only the empty name.
bool MatchesFilePattern(std::string_view pattern, std::string_view name);

// Seconds since 1970 (UTC) -> packed DOS date (high word) and time (low word)
// in local time; years before 1980 give 1980-01-01 00:00.
uint32_t DosDateTimeFromUnix(int64_t seconds);

}  // namespace cvd

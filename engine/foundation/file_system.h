// The abstract file system through which the engine reaches every file.
//
// A database in a directory uses the operating-system file system; a database
// inside one compound file uses the compound file's implementation. Callers
// never ask which one they hold. Positions and sizes are 64-bit; an open file
// is addressed by a 32-bit handle, negative meaning failure.
//
// Failures are results (negative handle, false, 0 / -1 transfer counts) with
// the reason in LastError() as a system error number:
//   2 file not found, 3 path not found, 5 access denied, 6 invalid handle,
//   32 sharing violation, 33 lock violation, 183 already exists.
// Only GetFileSize and SetFileSize throw.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace cvd {

// Open mode byte: access in bits 0-1, sharing in bits 4-7.
inline constexpr uint8_t fmOpenRead = 0x00;
inline constexpr uint8_t fmOpenWrite = 0x01;
inline constexpr uint8_t fmOpenReadWrite = 0x02;
inline constexpr uint8_t fmShareCompat = 0x00;
inline constexpr uint8_t fmShareExclusive = 0x10;
inline constexpr uint8_t fmShareDenyWrite = 0x20;  // others may read
inline constexpr uint8_t fmShareDenyRead = 0x30;   // others may write
inline constexpr uint8_t fmShareDenyNone = 0x40;   // others may read and write

inline constexpr uint32_t faDirectory = 0x10;

// Search state of one file system's FindFirst/FindNext; each implementation
// derives its own.
class ThvFindState {
 public:
  virtual ~ThvFindState() = default;
};

struct ThvFindFileRec {
  uint32_t Time = 0;  // packed DOS date (high word) and time (low word)
  int64_t Size = 0;
  uint32_t Attr = 0;
  std::string Name;  // Windows-1252, without directory
  std::unique_ptr<ThvFindState> State;
};

class ThvFileSystem {
 public:
  virtual ~ThvFileSystem() = default;
  ThvFileSystem(const ThvFileSystem&) = delete;
  ThvFileSystem& operator=(const ThvFileSystem&) = delete;

  virtual std::string GetRootDirectory() { return "\\"; }
  virtual int32_t GetTileSize() = 0;
  virtual void SetTileSize(int32_t value) = 0;
  virtual void SetLastError(int32_t code) = 0;
  virtual void Open() {}
  virtual void Close() {}
  virtual int32_t GetLastError() = 0;
  virtual int32_t CreateFile(const std::string& name) = 0;
  virtual int32_t OpenFile(const std::string& name, uint8_t mode) = 0;
  virtual int32_t ReadFile(int32_t handle, void* buffer, int64_t position, int32_t count) = 0;
  virtual int32_t WriteFile(int32_t handle, const void* buffer, int64_t position,
                            int32_t count) = 0;
  virtual int64_t GetFileSize(int32_t handle) = 0;
  virtual void SetFileSize(int32_t handle, int64_t size) = 0;
  virtual bool IsEndOfFile(int32_t handle, int64_t position) = 0;
  virtual void CloseFile(int32_t handle) = 0;
  // Locks bytes [start, stop). Nonzero on success, 0 when any byte is held by
  // another handle (or, emulating the original platform, by this handle). Never waits.
  virtual int32_t LockRange(int32_t handle, bool exclusive, int64_t start, int64_t stop) = 0;
  virtual int32_t UnlockRange(int32_t handle, bool exclusive, int64_t start, int64_t stop) = 0;
  virtual bool CreateDirectory(const std::string& name) = 0;
  virtual bool RemoveDirectory(const std::string& name) = 0;
  virtual bool FindFirst(const std::string& path, uint32_t attr, ThvFindFileRec& rec) = 0;
  virtual bool FindNext(ThvFindFileRec& rec) = 0;
  virtual void FindClose(ThvFindFileRec& rec) = 0;
  virtual bool DeleteFile(const std::string& name) = 0;
  virtual bool RenameFile(const std::string& oldName, const std::string& newName) = 0;
  virtual std::string ExpandFileName(const std::string& name) = 0;
  virtual bool PrepareDirectory(const std::string& /*directory*/) { return true; }

  // True when a search for Name finds an entry that is not a directory.
  bool FileExists(const std::string& name);

 protected:
  ThvFileSystem() = default;
};

}  // namespace cvd

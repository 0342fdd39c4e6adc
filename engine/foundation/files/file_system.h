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
//   32 sharing violation, 33 lock violation, 145 directory not empty,
//   183 already exists.
// Only GetFileSize and SetFileSize throw.
//
// Names are Windows-1252 text; relative names are resolved against the file
// system's root. Byte-range locks belong to the handle: two handles exclude
// each other even inside one process, and closing a handle releases its locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace cvd {

// Open mode byte: access in bits 0-1 (3 is rejected), sharing in bits 4-7
// (0x00 and 0x10 share nothing; values above 0x40 are rejected).
inline constexpr uint8_t fmOpenRead = 0x00;
inline constexpr uint8_t fmOpenWrite = 0x01;
inline constexpr uint8_t fmOpenReadWrite = 0x02;
inline constexpr uint8_t fmShareCompat = 0x00;
inline constexpr uint8_t fmShareExclusive = 0x10;
inline constexpr uint8_t fmShareDenyWrite = 0x20;  // others may read
inline constexpr uint8_t fmShareDenyRead = 0x30;   // others may write
inline constexpr uint8_t fmShareDenyNone = 0x40;   // others may read and write

// Attribute bits of found entries and of FindFirst's filter. Entries with
// hidden, system, volume or directory bits appear only when the filter names
// them; the other bits never hide an entry.
inline constexpr uint32_t faReadOnly = 0x01;
inline constexpr uint32_t faHidden = 0x02;
inline constexpr uint32_t faSysFile = 0x04;
inline constexpr uint32_t faVolumeID = 0x08;
inline constexpr uint32_t faDirectory = 0x10;
inline constexpr uint32_t faArchive = 0x20;
inline constexpr uint32_t faAnyFile = 0x3F;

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
  // One buffer of a gathered write.
  struct TPiece {
    const void* Data;
    int32_t Count;
  };
  // Writes the pieces one after another from Position, as one write: what
  // WriteFile answers for the joined bytes. The default joins them and calls
  // WriteFile (a file system that counts or fails writes sees one write);
  // file systems that can write from several buffers at once do so.
  virtual int32_t WriteFileGather(int32_t handle, const TPiece* pieces, int32_t pieceCount,
                                  int64_t position);
  virtual int64_t GetFileSize(int32_t handle) = 0;
  virtual void SetFileSize(int32_t handle, int64_t size) = 0;
  virtual bool IsEndOfFile(int32_t handle, int64_t position) = 0;
  virtual void CloseFile(int32_t handle) = 0;
  // Makes everything written through Handle durable: once it answers true,
  // the bytes, the size and (for a file the handle created) the name survive
  // a power loss. False with LastError when that cannot be promised. The
  // default suits a file system with nothing below it to reach (RAM files):
  // it checks nothing and answers true.
  virtual bool Sync(int32_t /*handle*/) { return true; }
  // A write group: the writes between BeginWriteGroup and EndWriteGroup
  // reach the disk together or not at all, as far as this file system can
  // promise it. A compound file keeps its own commits out of the group (its
  // lock thread commits only between groups) and, with Commit, ends the group
  // with one commit of everything written: what Sync promises, for all files
  // at once. File systems without such commits (the operating system's) have
  // nothing to do: their callers make changes across files atomic themselves
  // (flush groups). BeginWriteGroup answers false with LastError when the
  // group cannot be had (32: another client holds the compound file); then
  // no EndWriteGroup follows. EndWriteGroup answers false with LastError when
  // the commit failed; the group has ended all the same. Groups nest; only
  // the outermost end commits.
  virtual bool BeginWriteGroup() { return true; }
  virtual bool EndWriteGroup(bool /*commit*/) { return true; }
  // Ends a write group like EndWriteGroup, but takes back what was written
  // since the last commit: the file system returns at once to that commit
  // (writes that reached the disk are rolled back through its journal,
  // changes held in memory are dropped), whatever groups are still open
  // around this one; their ends then commit only what is written after.
  // Callers drop what they cached of its files. File systems without commits
  // have nothing to take back (their callers roll back through their own
  // journals). False with LastError when the rollback failed; the journal
  // then stays for the next opener.
  virtual bool AbortWriteGroup() { return EndWriteGroup(false); }
  // Locks bytes [start, stop) (full 64-bit offsets). 1 on success, 0 when any
  // byte is held by another handle or by an overlapping range of this handle
  // (LastError 33), negative on any other failure (bad handle or range).
  // Never waits. Locks are exclusive whatever Exclusive says.
  virtual int32_t LockRange(int32_t handle, bool exclusive, int64_t start, int64_t stop) = 0;
  // Releases a range locked with exactly these bounds: 1, else 0.
  virtual int32_t UnlockRange(int32_t handle, bool exclusive, int64_t start, int64_t stop) = 0;
  // Whether any byte of [start, stop) is locked, by this handle or another.
  // Never takes away a lock the handle holds. The default tries to lock the
  // range and gives it back at once; implementations that can ask without
  // locking override it.
  virtual bool IsRangeLocked(int32_t handle, int64_t start, int64_t stop);
  virtual bool CreateDirectory(const std::string& name) = 0;
  virtual bool RemoveDirectory(const std::string& name) = 0;
  // FindFirst: Path ends in a name or a pattern with '*' and '?' (compared
  // ignoring case); Attr is the filter above. The entry's Time is the
  // packed DOS date (high word) and time (low word) of its last change.
  virtual bool FindFirst(const std::string& path, uint32_t attr, ThvFindFileRec& rec) = 0;
  virtual bool FindNext(ThvFindFileRec& rec) = 0;
  virtual void FindClose(ThvFindFileRec& rec) = 0;
  virtual bool DeleteFile(const std::string& name) = 0;
  virtual bool RenameFile(const std::string& oldName, const std::string& newName) = 0;
  virtual std::string ExpandFileName(const std::string& name) = 0;
  virtual bool PrepareDirectory(const std::string& /*directory*/) { return true; }

  // True when a search for Name finds an entry that is not a directory.
  // A file system may answer a plain name (no '*' or '?') more cheaply.
  virtual bool FileExists(const std::string& name);

  // A key that is equal for two names exactly when they name the same existing
  // file of this file system (the OS file system: device and inode; a compound
  // file: the full name inside it); empty when the file does not exist. Caches
  // key their per-file state by it, never by the name text. The default is the
  // expanded name, exact in letter case.
  virtual std::string FileIdentity(const std::string& name);

  // ----- files shared by several sessions (lock files) -----
  // These let a file be created, checked and removed by whichever of its
  // users comes first or last without the others losing it. The defaults
  // suit a file system that cannot tell more.
  //
  // Creates Name only when it does not exist yet (183 when it does); never
  // empties an existing file. The handle is read-write and shares
  // everything; the caller closes it. Default: an existence test, then
  // CreateFile.
  virtual int32_t CreateNewFile(const std::string& name);
  // Whether Name still names the file that Handle has open (false when Name
  // is gone or names another file). Default: true.
  virtual bool IsSameFile(int32_t handle, const std::string& name);
  // Deletes Name, which Handle has open, unless another handle has the file
  // open as well (32). Handle stays open; the caller closes it. Default:
  // DeleteFile.
  virtual bool DeleteOpenFile(int32_t handle, const std::string& name);

 protected:
  ThvFileSystem() = default;
};

}  // namespace cvd

// The compound file as a file system: one client of the process's shared
// implementation of a compound file, with its own handles and last error.
//
// Every operation runs as one read or write access of the implementation, so
// locking against other processes and reloading after their changes happen
// underneath. Failures are results with a system error number in LastError:
// 2 no such file or directory, 3 path not found, 5 a directory where a file
// is meant, 6 invalid handle, 32 no access to the compound file (another
// process holds the lock bytes, another client of this process holds a
// conflicting access, or the file is in use), 33 a range held by another
// handle, 87 bad argument, 123 bad name, 145 directory not empty, 206 name
// over 79 characters, 158 range
// not locked, 183 already exists. Operations on a closed object, and writing operations
// of a read-only client, throw EhvCompoundInOutError.
//
// Byte-range locks: LockRange opens a read access (or, Exclusive, a write
// access) of the whole compound file and keeps it until the matching
// UnlockRange or until the handle closes; that access is what keeps other
// processes out. Within the process, the ranges themselves belong to their
// handle: a range that overlaps any other handle's range (or another of the
// same handle) is refused with 33, an unlock must name a held range exactly.
//
// An object is used by one thread at a time; a LockRange keeps its access
// open until the matching UnlockRange, which may come from another thread.
#pragma once

#include <atomic>
#include <functional>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/compound/compound_file_impl.h"
#include "engine/foundation/files/file_system.h"

namespace cvd {

class ThvCompoundFileIntf : public ThvFileSystem {
 public:
  // Hosts: where the compound file's host file comes from (the operating
  // system unless a test supplies another).
  explicit ThvCompoundFileIntf(ThvCompoundHostFactory& hosts = OSCompoundHosts());
  ~ThvCompoundFileIntf() override;

  // Set while closed. ReadOnly and Exclusive take effect when this object is
  // the one that opens the file in this process.
  std::string FileName;
  bool ReadOnly = false;
  bool Exclusive = false;
  // Share the process's implementation of the same file (by file identity).
  bool SharedOpen = true;

  // True when the file cannot be opened or starts with the magic.
  static bool IsCompoundFile(const std::string& fileName,
                             ThvCompoundHostFactory& hosts = OSCompoundHosts());
  // Writes a new empty compound file under FileName; opens nothing.
  void CreateCompoundFile();
  bool IsAttached() const { return impl_ != nullptr; }
  // The committed structure on disk is sound (see ThvCompoundFileImpl);
  // Problem gets the first fault found.
  bool IsConsistent(std::string* problem = nullptr);
  // Rebuilds the free list from the tiles no chain reaches and commits.
  bool Repair(std::string* problem = nullptr);
  ThvCompoundFileImpl* Impl() const { return impl_.get(); }
  int32_t Client() const { return client_; }

  int32_t GetTileSize() override;
  void SetTileSize(int32_t value) override { tileSizeValue_ = value; }
  void SetLastError(int32_t code) override { lastError_ = code; }
  void Open() override;
  void Close() override;
  int32_t GetLastError() override;
  int32_t CreateFile(const std::string& name) override;
  int32_t OpenFile(const std::string& name, uint8_t mode) override;
  int32_t ReadFile(int32_t handle, void* buffer, int64_t position, int32_t count) override;
  int32_t WriteFile(int32_t handle, const void* buffer, int64_t position, int32_t count) override;
  int64_t GetFileSize(int32_t handle) override;
  void SetFileSize(int32_t handle, int64_t size) override;
  bool IsEndOfFile(int32_t handle, int64_t position) override;
  void CloseFile(int32_t handle) override;
  // One commit of the whole compound file (every file's changes, not only
  // the handle's): what the commit makes durable is what Sync promises.
  bool Sync(int32_t handle) override;
  // A write access kept from BeginWriteGroup to EndWriteGroup: the lock
  // thread cannot commit while it is open, so the writes of a group reach
  // the disk in one commit (EndWriteGroup with Commit) or with a later one,
  // never split. Other clients of this process are kept out meanwhile. An
  // outermost group first commits (unsynced) what earlier groups left
  // uncommitted, so that its abort takes back its own writes only.
  bool BeginWriteGroup() override;
  bool EndWriteGroup(bool commit) override;
  // Ends a group and takes the whole compound file back to its last commit
  // (see ThvCompoundFileImpl::RollBackToCommit), also inside groups still
  // open around it; false with LastError 29 when the rollback failed.
  bool AbortWriteGroup() override;
  int32_t LockRange(int32_t handle, bool exclusive, int64_t start, int64_t stop) override;
  int32_t UnlockRange(int32_t handle, bool exclusive, int64_t start, int64_t stop) override;
  // True when a handle holds an overlapping range, or when not even a read
  // access can be had. Takes nothing, so it works for read-only clients too.
  bool IsRangeLocked(int32_t handle, int64_t start, int64_t stop) override;
  bool CreateDirectory(const std::string& name) override;
  bool RemoveDirectory(const std::string& name) override;
  bool FindFirst(const std::string& path, uint32_t attr, ThvFindFileRec& rec) override;
  bool FindNext(ThvFindFileRec& rec) override;
  void FindClose(ThvFindFileRec& rec) override;
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& oldName, const std::string& newName) override;
  std::string ExpandFileName(const std::string& name) override;
  // Names inside a compound file compare without regard to ASCII case, take
  // either separator and are stored cut to 79 characters, so the identity is
  // the path in that one canonical spelling.
  std::string FileIdentity(const std::string& name) override;

 private:
  // The end both kinds of group share: Last commits or rolls back while the
  // access is still held; its failure answers false with LastError 29.
  bool FinishWriteGroup(const char* caller, const std::function<void()>& last);
  static constexpr int32_t kFirstHandle = 32;
  void CheckOpen(bool forWriting = false);
  bool CheckHandle(int32_t handle);
  int32_t AddHandle(ThvVirtualFile* file);
  ThvVirtualFile* GetFile(int32_t handle) { return handles_[size_t(handle - kFirstHandle)]; }
  bool Result(int32_t code);
  // CheckOpen, CheckHandle and one access around Body (the handle's file);
  // Failed when the handle is bad or the access cannot be had (32).
  template <typename TResult, typename TBody>
  TResult OnHandle(int32_t handle, bool write, TResult failed, TBody body);
  // Ends the handle's ranges and releases its file.
  void ReleaseHandle(int32_t handle);

  ThvCompoundHostFactory& hosts_;
  std::shared_ptr<ThvCompoundFileImpl> impl_;
  int32_t client_ = 0;
  std::vector<ThvVirtualFile*> handles_;  // observers; each holds one reference
  // Set by the session's thread and by its unlock thread's flushes.
  std::atomic<int32_t> lastError_{0};
  int32_t writeGroups_ = 0;     // open write groups of this client
  int32_t readOnlyGroups_ = 0;  // the same of a read-only client, which hold nothing
  int32_t tileSizeValue_ = 0;
};

}  // namespace cvd

// The compound file client interface: handles, last errors and the mapping
// of file-system operations onto accesses of the shared implementation.
#include "engine/foundation/compound/compound_file_intf.h"

#include <functional>

#include "engine/foundation/base/buffer_codec.h"
#include "platform/os/os_error.h"

namespace cvd {

ThvCompoundFileIntf::ThvCompoundFileIntf(ThvCompoundHostFactory& hosts) : hosts_(hosts) {}

// A Close that throws, for instance because the client still has an access open, is swallowed
// here. Call Close directly when its failure has to be known.
ThvCompoundFileIntf::~ThvCompoundFileIntf() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the implementation gives up without commit.
  }
}

bool ThvCompoundFileIntf::IsCompoundFile(const std::string& fileName,
                                         ThvCompoundHostFactory& hosts) {
  int32_t error = 0;
  std::unique_ptr<ThvCompoundHost> host = hosts.Open(fileName, fmOpenRead | fmShareDenyNone, error);
  if (host == nullptr) return true;
  uint8_t magic[4];
  // A file shorter than four bytes answers false on the count alone, before the unfilled part of
  // magic would be looked at.
  return host->ReadAt(magic, 4, 0) == 4 &&
         uint32_t(ThvMemory::ReadInteger(magic, 0)) == kCompoundMagic;
}

void ThvCompoundFileIntf::CreateCompoundFile() {
  lastError_ = 0;
  // Works through a temporary implementation that is neither registered nor attached, so impl_
  // stays as it was and Open is still needed to use the new file.
  ThvCompoundFileImpl impl(hosts_);
  impl.FileName = FileName;
  impl.CreateEmpty();
}

bool ThvCompoundFileIntf::IsConsistent(std::string* problem) {
  CheckOpen();
  return impl_->IsConsistent(client_, problem);
}

bool ThvCompoundFileIntf::Repair(std::string* problem) {
  CheckOpen(true);
  return impl_->Repair(client_, problem);
}

// ---------------------------------------------------------------------------
// Attaching

void ThvCompoundFileIntf::Open() {
  lastError_ = 0;
  if (impl_ != nullptr) return;
  // Deferred, because only a shared open needs the registry. Once taken it stays locked until Open
  // returns: lookup, creation and registration form one step, so two threads opening the same file
  // cannot both miss it and build two implementations.
  std::unique_lock registry(CompoundRegistryMutex(), std::defer_lock);
  if (SharedOpen) {
    registry.lock();
    ThvFileIdentity identity;
    if (hosts_.Identify(FileName, identity)) {
      std::shared_ptr<ThvCompoundFileImpl> found = FindSharedCompoundFile(identity);
      if (found != nullptr && found->IsOpen()) {
        client_ = found->AddClient();
        impl_ = std::move(found);
        return;
      }
    }
  }
  auto impl = std::make_shared<ThvCompoundFileImpl>(hosts_);
  impl->FileName = FileName;
  impl->ReadOnly = ReadOnly;
  impl->Exclusive = Exclusive;
  // The client is added first because the implementation's Open takes its number. Everything stays
  // in locals until Open has succeeded, so a throw leaves impl_ empty and nothing registered.
  int32_t client = impl->AddClient();
  impl->Open(client);
  if (SharedOpen) AddSharedCompoundFile(impl);
  impl_ = std::move(impl);
  client_ = client;
  tileSizeValue_ = kTileSize;
}

void ThvCompoundFileIntf::Close() {
  lastError_ = 0;
  if (impl_ == nullptr) return;
  // Runs before impl_ is moved away, since ReleaseHandle works through it. Slots are emptied but
  // not erased, so the indexes stay valid during the loop.
  for (size_t i = handles_.size(); i-- > 0;) {
    if (handles_[i] != nullptr) ReleaseHandle(int32_t(i) + kFirstHandle);
  }
  // From here this object counts as closed, even if the implementation's Close throws below; a
  // second Close then returns at once.
  std::shared_ptr<ThvCompoundFileImpl> impl = std::move(impl_);
  int32_t client = client_;
  client_ = 0;
  // Holding the registry while the last client leaves keeps a shared Open from finding the
  // implementation and joining it between RemoveClient and its closing.
  std::lock_guard registry(CompoundRegistryMutex());
  if (impl->RemoveClient(client)) {
    RemoveSharedCompoundFile(impl.get());
    impl->Close();
  }
}

// ---------------------------------------------------------------------------
// Helpers

void ThvCompoundFileIntf::CheckOpen(bool forWriting) {
  if (impl_ == nullptr || !impl_->IsOpen()) {
    throw EhvCompoundInOutError("Compound file \"" + FileName + "\" not open.");
  }
  // The client's own flag is tested apart from the implementation's: a read-only client may share
  // an implementation that another client opened for writing.
  if (forWriting && ReadOnly) {
    throw EhvCompoundInOutError("Compound file \"" + FileName + "\" not open for writing.");
  }
  impl_->CheckOpen(forWriting);
}

bool ThvCompoundFileIntf::CheckHandle(int32_t handle) {
  // The sum is made in 64 bits so that it cannot overflow. An empty slot is a handle already
  // closed and is refused like a number out of range.
  if (handle >= kFirstHandle && int64_t(handle) < int64_t(handles_.size()) + kFirstHandle &&
      handles_[size_t(handle - kFirstHandle)] != nullptr) {
    return true;
  }
  lastError_ = os::kErrorInvalidHandle;
  return false;
}

// Takes the reference that ReleaseHandle later drops. Call it with the access that found the file
// still open, so that the file cannot go away before it is counted. Numbers are the slot index
// plus kFirstHandle, so the first handle of an empty table is kFirstHandle itself.
int32_t ThvCompoundFileIntf::AddHandle(ThvVirtualFile* file) {
  file->AddReference();
  handles_.push_back(file);
  return int32_t(handles_.size()) - 1 + kFirstHandle;
}

// Turns a code of the name operations into the last error: -32 stores 32 and answers false, 0
// stores 0 and answers true.
bool ThvCompoundFileIntf::Result(int32_t code) {
  lastError_ = -code;
  return code == 0;
}

// ---------------------------------------------------------------------------
// Operations

int32_t ThvCompoundFileIntf::GetTileSize() {
  CheckOpen();
  return kTileSize;
}

// Reading the error clears it, so a second call in a row gives 0.
int32_t ThvCompoundFileIntf::GetLastError() {
  int32_t code = lastError_;
  lastError_ = 0;
  return code;
}

int32_t ThvCompoundFileIntf::CreateFile(const std::string& name) {
  CheckOpen(true);
  // This access spans the creation, the lookup and the new reference. CreateFile runs its own
  // access nested inside it; without the outer one, another client could delete the file before
  // FindFile, which needs an open access anyway.
  ThvCompoundAccess access(*impl_, client_, true);
  if (!access.Ok()) {
    lastError_ = os::kErrorSharingViolation;
    return -1;
  }
  if (!Result(impl_->CreateFile(client_, name))) return -1;
  ThvVirtualFile* file = impl_->FindFile(name);
  if (file == nullptr) {
    lastError_ = os::kErrorFileNotFound;
    return -1;
  }
  return AddHandle(file);
}

int32_t ThvCompoundFileIntf::OpenFile(const std::string& name, uint8_t mode) {
  lastError_ = 0;
  CheckOpen();
  // Beyond its validity the mode is not looked at: a handle reads and, unless
  // the client is read-only, writes.
  if ((mode & 0x03) == 3 || (mode & 0xF0) > fmShareDenyNone) {
    lastError_ = os::kErrorInvalidParameter;
    return -1;
  }
  ThvCompoundAccess access(*impl_, client_, false);
  if (!access.Ok()) {
    lastError_ = os::kErrorSharingViolation;
    return -1;
  }
  ThvVirtualFile* file = impl_->FindFile(name);
  // A directory is answered like a missing file, so no handle from here refers to one.
  if (file == nullptr || file->IsDirectory()) {
    lastError_ = os::kErrorFileNotFound;
    return -1;
  }
  return AddHandle(file);
}

// The common path of handle operations. A closed file or a forbidden write throws; a bad handle or
// a refused access returns the caller's failed value with the last error set. The body runs while
// the access is held, and its result is formed before the access ends.
template <typename TResult, typename TBody>
TResult ThvCompoundFileIntf::OnHandle(int32_t handle, bool write, TResult failed, TBody body) {
  CheckOpen(write);
  if (!CheckHandle(handle)) return failed;
  ThvCompoundAccess access(*impl_, client_, write);
  if (!access.Ok()) {
    lastError_ = os::kErrorSharingViolation;
    return failed;
  }
  // Cleared before the body, not after it, so that an error the body sets, as in WriteFile and
  // Sync, survives.
  lastError_ = 0;
  return body(*GetFile(handle));
}

int32_t ThvCompoundFileIntf::ReadFile(int32_t handle, void* buffer, int64_t position,
                                      int32_t count) {
  return OnHandle(handle, false, int32_t(-1),
                  [&](ThvVirtualFile& file) { return file.Read(buffer, count, position); });
}

int32_t ThvCompoundFileIntf::WriteFile(int32_t handle, const void* buffer, int64_t position,
                                       int32_t count) {
  return OnHandle(handle, true, int32_t(-1), [&](ThvVirtualFile& file) {
    int32_t n = file.Write(buffer, count, position);
    // A short write still returns the number of bytes written, so callers must compare it with
    // count or look at the last error. A count of zero or less is not reported here.
    if (n != count && count > 0) lastError_ = os::kErrorInvalidParameter;
    return n;
  });
}

int64_t ThvCompoundFileIntf::GetFileSize(int32_t handle) {
  return OnHandle(handle, false, int64_t(-1), [](ThvVirtualFile& file) { return file.GetSize(); });
}

void ThvCompoundFileIntf::SetFileSize(int32_t handle, int64_t size) {
  int64_t current = GetFileSize(handle);
  // A negative current size means that GetFileSize failed; its last error is left standing. With a
  // current size of 5000, asking for 5000 or 8000 changes nothing, and only a smaller size such as
  // 3000 reaches SetSize.
  if (current == size || current < 0) return;
  if (size < 0) {
    lastError_ = os::kErrorInvalidParameter;
    return;
  }
  // As on the operating system's file system, a file grows only by writing.
  if (size > current) return;
  CheckOpen(true);
  ThvCompoundAccess access(*impl_, client_, true);
  if (!access.Ok()) {
    lastError_ = os::kErrorSharingViolation;
    return;
  }
  GetFile(handle)->SetSize(size);
  lastError_ = 0;
}

bool ThvCompoundFileIntf::IsEndOfFile(int32_t handle, int64_t position) {
  // The failed value is true, so a loop that reads until the end also stops on a bad handle or a
  // refused access.
  return OnHandle(handle, false, true, [&](ThvVirtualFile& file) { return file.IsEof(position); });
}

bool ThvCompoundFileIntf::Sync(int32_t handle) {
  CheckOpen();
  if (!CheckHandle(handle)) return false;
  // A read-only client has written nothing that a commit could carry.
  if (ReadOnly || impl_->ReadOnly) return true;
  // The handle only has to be valid: the commit covers the whole compound file, including writes
  // made through other handles and clients. The read-only test has to come first, because OnHandle
  // would throw for such a client.
  return OnHandle(handle, true, false, [&](ThvVirtualFile&) {
    try {
      impl_->CommitAll();
    } catch (const std::exception&) {
      lastError_ = os::kErrorWriteFault;
      return false;
    }
    return true;
  });
}

bool ThvCompoundFileIntf::BeginWriteGroup() {
  CheckOpen();
  // A read-only client writes nothing that a group could hold together.
  if (ReadOnly || impl_->ReadOnly) {
    // Counted apart from writeGroups_, because these groups hold no access; FinishWriteGroup takes
    // them off without touching the implementation.
    ++readOnlyGroups_;
    return true;
  }
  // The section is recursive and its locks must balance: this guard makes one, a successful
  // BeginWrite two, the unlock below takes back BeginWrite's, and the guard drops the last on
  // return. The counter is thus still changed under the section.
  std::lock_guard section(impl_->Section());
  try {
    if (!impl_->BeginWrite(client_)) {
      lastError_ = os::kErrorSharingViolation;
      return false;
    }
  } catch (const std::exception&) {
    lastError_ = os::kErrorSharingViolation;
    return false;
  }
  // An abort of this group goes back to the last commit: earlier groups'
  // writes must not be in reach of it.
  if (writeGroups_ == 0) {
    // Only for the outermost group. In a nested one this could commit the unfinished writes of the
    // group around it.
    try {
      impl_->CommitUnsyncedGroups();
    } catch (const std::exception&) {
      impl_->EndWrite(client_);
      lastError_ = os::kErrorWriteFault;
      return false;
    }
  }
  // The access stays open until EndWriteGroup; the section does not.
  impl_->Section().unlock();
  ++writeGroups_;
  lastError_ = 0;
  return true;
}

bool ThvCompoundFileIntf::EndWriteGroup(bool commit) {
  return FinishWriteGroup("EndWriteGroup", [this, commit] {
    // FinishWriteGroup lowers the count after this body, so 1 means the outermost group. With two
    // Begins, the first End sees 2 and does nothing here, and the second sees 1 and commits.
    if (writeGroups_ != 1) return;
    // A group that ends uncommitted leaves writes that the next group's
    // abort must not reach: the next outermost group commits them first.
    if (!commit) {
      impl_->NoteUncommittedGroup();
      return;
    }
    try {
      impl_->CommitAll();
    } catch (...) {
      // The group's writes must not reach the file by a later commit (the
      // lock thread's, the next group's) after its end was answered as
      // failed: the file goes back to its last commit, and every client
      // reads that state. A rollback that fails stays pending with the
      // write lock held, and is tried again before anyone reads or writes.
      try {
        impl_->RollBackToCommit();
      } catch (...) {
      }
      // Passed on so that FinishWriteGroup records the write fault and answers false; it still
      // closes the group and its access.
      throw;
    }
  });
}

bool ThvCompoundFileIntf::AbortWriteGroup() {
  // Runs at any depth: aborting an inner group also takes back what the outer groups have written
  // since the last commit, while those groups stay open and need their own End.
  return FinishWriteGroup("AbortWriteGroup", [this] { impl_->RollBackToCommit(); });
}

bool ThvCompoundFileIntf::FinishWriteGroup(const char* caller, const std::function<void()>& last) {
  CheckOpen();
  if (readOnlyGroups_ > 0) {
    --readOnlyGroups_;
    return true;
  }
  std::lock_guard section(impl_->Section());
  if (writeGroups_ == 0) throw EhvCompoundFileError(std::string(caller) + " without BeginWriteGroup.");
  bool ok = true;
  try {
    // Runs while the group's write access is still open, which both the commit and the rollback
    // need.
    last();
  } catch (const std::exception&) {
    lastError_ = os::kErrorWriteFault;
    ok = false;
  }
  --writeGroups_;
  // BeginWriteGroup gave up the section while keeping the access, and EndWrite unlocks once.
  // Without this lock it would use up the guard's, and the guard would then unlock a section it no
  // longer holds.
  impl_->Section().lock();  // taken back by the End
  impl_->EndWrite(client_);
  if (ok) lastError_ = 0;
  return ok;
}

void ThvCompoundFileIntf::CloseFile(int32_t handle) {
  CheckOpen();
  if (!CheckHandle(handle)) return;
  ReleaseHandle(handle);
}

// REQUIRES: a handle that CheckHandle accepts, since the slot is used here without a test.
void ThvCompoundFileIntf::ReleaseHandle(int32_t handle) {
  std::lock_guard section(impl_->Section());
  // The handle's ranges go with it, and the accesses they held.
  int32_t reads = 0, writes = 0;
  impl_->RemoveRangeLocks(client_, handle, reads, writes);
  // One End for each range that was held, reads first: with 2 reads and 1 write, rounds 0 and 1
  // end reads and round 2 ends the write.
  for (int32_t i = 0; i < reads + writes; ++i) {
    impl_->Section().lock();  // taken back by the End
    if (i < reads) {
      impl_->EndRead(client_);
    } else {
      impl_->EndWrite(client_);
    }
  }
  ThvVirtualFile* file = GetFile(handle);
  // Emptied before the reference is dropped, so the table never points at a file that may be gone.
  // AddHandle appends instead of filling such slots, so an old number does not come to mean
  // another file.
  handles_[size_t(handle - kFirstHandle)] = nullptr;
  impl_->ReleaseFile(file);
}

int32_t ThvCompoundFileIntf::LockRange(int32_t handle, bool exclusive, int64_t start,
                                       int64_t stop) {
  CheckOpen(exclusive);
  if (!CheckHandle(handle)) return -1;
  // An empty range is refused too: start 10 with stop 10 fails, and stop 11 is the smallest that
  // passes.
  if (start < 0 || stop <= start) {
    lastError_ = os::kErrorInvalidParameter;
    return -1;
  }
  std::lock_guard section(impl_->Section());
  bool ok = exclusive ? impl_->BeginWrite(client_) : impl_->BeginRead(client_);
  if (!ok) return 0;
  // The access is opened first because each recorded range owns one. On an overlap no range was
  // recorded to end it later, so it is ended at once.
  if (!impl_->AddRangeLock(client_, handle, start, stop, exclusive)) {
    if (exclusive) {
      impl_->EndWrite(client_);
    } else {
      impl_->EndRead(client_);
    }
    lastError_ = os::kErrorLockViolation;
    return 0;
  }
  // The access stays open until UnlockRange; the section does not.
  impl_->Section().unlock();
  lastError_ = 0;
  return 1;
}

int32_t ThvCompoundFileIntf::UnlockRange(int32_t handle, bool exclusive, int64_t start,
                                         int64_t stop) {
  CheckOpen(exclusive);
  if (!CheckHandle(handle)) return 0;
  std::lock_guard section(impl_->Section());
  bool write = false;
  if (!impl_->RemoveRangeLock(client_, handle, start, stop, write)) {
    lastError_ = os::kErrorNotLocked;  // not locked
    return 0;
  }
  impl_->Section().lock();  // taken back by the End
  // The End follows the kind recorded with the range, not the caller's exclusive flag, so the
  // counter that LockRange raised is the one that goes down.
  if (write) {
    impl_->EndWrite(client_);
  } else {
    impl_->EndRead(client_);
  }
  lastError_ = 0;
  return 1;
}

bool ThvCompoundFileIntf::IsRangeLocked(int32_t handle, int64_t start, int64_t stop) {
  CheckOpen();
  if (!CheckHandle(handle)) return false;
  std::lock_guard section(impl_->Section());
  if (impl_->RangeLocked(start, stop)) return true;
  // No range of this process overlaps, so a trial read access asks whether the file can be read at
  // all. If it is refused, any range counts as locked; if granted, it ends on return.
  ThvCompoundAccess access(*impl_, client_, false);
  return !access.Ok();
}

bool ThvCompoundFileIntf::CreateDirectory(const std::string& name) {
  CheckOpen(true);
  return Result(impl_->CreateDirectory(client_, name));
}

bool ThvCompoundFileIntf::RemoveDirectory(const std::string& name) {
  CheckOpen(true);
  return Result(impl_->RemoveDirectory(client_, name));
}

bool ThvCompoundFileIntf::FindFirst(const std::string& path, uint32_t attr, ThvFindFileRec& rec) {
  CheckOpen();
  int32_t r = impl_->FindFirst(client_, path, rec, attr);
  // Keeps the end of a search apart from a failure: 0 gives false with last error 0, while -3
  // gives false with last error 3.
  lastError_ = r < 0 ? -r : 0;
  return r == 1;
}

bool ThvCompoundFileIntf::FindNext(ThvFindFileRec& rec) {
  CheckOpen();
  int32_t r = impl_->FindNext(client_, rec);
  lastError_ = r < 0 ? -r : 0;
  return r == 1;
}

void ThvCompoundFileIntf::FindClose(ThvFindFileRec& rec) {
  lastError_ = 0;
  // Needs no open compound file, so a search can still be closed after Close.
  rec.State.reset();
}

bool ThvCompoundFileIntf::DeleteFile(const std::string& name) {
  CheckOpen(true);
  return Result(impl_->DeleteFile(client_, name));
}

bool ThvCompoundFileIntf::RenameFile(const std::string& oldName, const std::string& newName) {
  CheckOpen(true);
  return Result(impl_->RenameFile(client_, oldName, newName));
}

std::string ThvCompoundFileIntf::ExpandFileName(const std::string& name) {
  lastError_ = 0;
  return ThvCompoundFileImpl::ExpandFileName(name);
}

std::string ThvCompoundFileIntf::FileIdentity(const std::string& name) {
  // An empty result means that there is no such file, so two empty results do not show that two
  // names are the same.
  if (!FileExists(name)) return {};
  std::string identity;
  size_t pos = 0;
  // Empty parts are skipped, so leading, doubled and trailing separators make no difference. If
  // StoredEntryName leaves the parts unchanged, "dir//a.txt" and "\Dir\A.TXT" both give
  // "\DIR\A.TXT". Only the letters a to z are folded, and the loop ends because pos passes the
  // size after the last part.
  while (pos <= name.size()) {
    size_t end = name.find_first_of("\\/", pos);
    if (end == std::string::npos) end = name.size();
    if (end > pos) {
      std::string part = StoredEntryName(name.substr(pos, end - pos));
      for (char& c : part)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      identity += '\\';
      identity += part;
    }
    pos = end + 1;
  }
  return identity;
}

}  // namespace cvd

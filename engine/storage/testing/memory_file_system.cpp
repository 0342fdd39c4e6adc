// In-memory file system for the storage tests.
#include "engine/storage/testing/memory_file_system.h"
#include "platform/os/os_error.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace cvd::test {

// Keeps files in a map under upper-cased names, so "a.dat" and "A.DAT" meet in one entry.
// CreateFile and OpenFile hand out handle numbers; reads, writes, size calls and range locks go
// through Find to turn such a number back into its file. A handle shares ownership of its file
// with the map, so the bytes outlive a DeleteFile while a handle is open. Failing calls mostly
// answer -1, 0 or false and leave the reason in the last error.
std::string TMemoryFileSystem::Key(const std::string& name) {
  std::string key = name;
  for (auto& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

// The pointer stays good until that handle is closed, as map entries do not move when others come
// or go.
TMemoryFileSystem::Handle* TMemoryFileSystem::Find(int32_t handle) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) {
    lastError_ = os::kErrorInvalidHandle;
    return nullptr;
  }
  return &it->second;
}

int32_t TMemoryFileSystem::CreateFile(const std::string& name) {
  auto& file = files_[Key(name)];
  // An existing file keeps its object and is emptied in place, so handles already open on it see
  // the truncation too.
  if (!file) file = std::make_shared<File>();
  file->Name = name;
  file->Data.clear();
  int32_t h = nextHandle_++;
  handles_[h] = Handle{file, static_cast<uint8_t>(fmOpenReadWrite | fmShareExclusive), {}};
  return h;
}

int32_t TMemoryFileSystem::OpenFile(const std::string& name, uint8_t mode) {
  auto it = files_.find(Key(name));
  if (it == files_.end()) {
    lastError_ = os::kErrorFileNotFound;
    return -1;
  }
  // Share modes: an exclusive handle excludes every other.
  for (auto& [h, other] : handles_) {
    // Files are compared by object, not by name. One exclusive side is enough to refuse: a shared
    // open fails against an exclusive holder, and an exclusive open fails against a shared one.
    if (other.Target == it->second &&
        ((other.Mode & 0xF0) == fmShareExclusive || (mode & 0xF0) == fmShareExclusive)) {
      lastError_ = os::kErrorSharingViolation;
      return -1;
    }
  }
  int32_t h = nextHandle_++;
  handles_[h] = Handle{it->second, mode, {}};
  return h;
}

int32_t TMemoryFileSystem::ReadFile(int32_t handle, void* buffer, int64_t position, int32_t count) {
  Handle* h = Find(handle);
  if (!h) return -1;
  ++reads_;
  // The countdown runs only while positive: from 3, two reads pass, the third fails, and at 0
  // later reads pass again. The failed read is already in the count.
  if (failRead_ > 0 && --failRead_ == 0) {
    lastError_ = os::kErrorAccessDenied;
    return -1;
  }
  auto& data = h->Target->Data;
  if (position >= static_cast<int64_t>(data.size())) return 0;
  // A read across the end is cut short: 4 bytes asked at position 8 of a 10-byte file give 2.
  auto n =
      static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(data.size()) - position));
  std::memcpy(buffer, data.data() + position, static_cast<size_t>(n));
  return n;
}

int32_t TMemoryFileSystem::WriteFile(int32_t handle, const void* buffer, int64_t position,
                                     int32_t count) {
  Handle* h = Find(handle);
  if (!h) return -1;
  ++writes_;
  // The mode test comes first, so a write refused on a read-only handle does not use up the
  // injected failure's countdown.
  if ((h->Mode & 3) == fmOpenRead || (failWrite_ > 0 && --failWrite_ == 0)) {
    lastError_ = os::kErrorAccessDenied;
    return -1;
  }
  auto& data = h->Target->Data;
  // A write past the end fills the gap with zeros: 2 bytes at position 6 of a 4-byte file make it
  // 8 long, with bytes 4 and 5 zero.
  if (static_cast<int64_t>(data.size()) < position + count)
    data.resize(static_cast<size_t>(position + count));
  std::memcpy(data.data() + position, buffer, static_cast<size_t>(count));
  return count;
}

int64_t TMemoryFileSystem::GetFileSize(int32_t handle) {
  Handle* h = Find(handle);
  return h ? static_cast<int64_t>(h->Target->Data.size()) : 0;
}

void TMemoryFileSystem::SetFileSize(int32_t handle, int64_t size) {
  Handle* h = Find(handle);
  // Only shrinks; a size at or above the current one leaves the contents as they are.
  if (h && static_cast<int64_t>(h->Target->Data.size()) > size)
    h->Target->Data.resize(static_cast<size_t>(size));
}

bool TMemoryFileSystem::IsEndOfFile(int32_t handle, int64_t position) {
  return GetFileSize(handle) <= position;
}

// The handle's range locks go with it, since they are stored in its entry.
void TMemoryFileSystem::CloseFile(int32_t handle) { handles_.erase(handle); }

int32_t TMemoryFileSystem::LockRange(int32_t handle, bool, int64_t start, int64_t stop) {
  Handle* h = Find(handle);
  if (!h) return 0;
  for (auto& [id, other] : handles_) {
    if (other.Target != h->Target) continue;
    for (auto& [a, b] : other.Locks) {
      // Ranges are half-open: 0 to 10 and 10 to 20 do not clash, 0 to 10 and 9 to 12 do. The
      // handle's own locks count as well, and the exclusive flag plays no part.
      if (a < stop && start < b) {
        lastError_ = os::kErrorLockViolation;
        return 0;
      }
    }
  }
  h->Locks.emplace_back(start, stop);
  return 1;
}

int32_t TMemoryFileSystem::UnlockRange(int32_t handle, bool, int64_t start, int64_t stop) {
  Handle* h = Find(handle);
  if (!h) return 0;
  // Only a range with exactly the start and stop of an earlier lock is released; part of one
  // answers 0.
  auto it = std::find(h->Locks.begin(), h->Locks.end(), std::make_pair(start, stop));
  if (it == h->Locks.end()) return 0;
  h->Locks.erase(it);
  return 1;
}

bool TMemoryFileSystem::FindFirst(const std::string& path, uint32_t, ThvFindFileRec& rec) {
  auto it = files_.find(Key(path));
  if (it == files_.end()) {
    lastError_ = os::kErrorFileNotFound;
    return false;
  }
  rec.Name = it->second->Name;
  rec.Size = static_cast<int64_t>(it->second->Data.size());
  rec.Attr = 0;
  return true;
}

bool TMemoryFileSystem::DeleteFile(const std::string& name) { return files_.erase(Key(name)) > 0; }

bool TMemoryFileSystem::RenameFile(const std::string& oldName, const std::string& newName) {
  auto it = files_.find(Key(oldName));
  // The target may not exist, and a rename that changes only letter case is refused too, because
  // both names give the same key.
  if (it == files_.end() || files_.count(Key(newName))) return false;
  // This copy keeps the file alive across the erase, which ends the iterator.
  auto file = it->second;
  files_.erase(it);
  file->Name = newName;
  files_[Key(newName)] = file;
  return true;
}

std::string TMemoryFileSystem::FileIdentity(const std::string& name) {
  auto it = files_.find(Key(name));
  return it == files_.end() ? std::string() : it->first;
}

std::vector<uint8_t>& TMemoryFileSystem::Contents(const std::string& name) {
  // An unknown name throws std::out_of_range here.
  return files_.at(Key(name))->Data;
}

bool TMemoryFileSystem::Exists(const std::string& name) const {
  return files_.count(Key(name)) > 0;
}

}  // namespace cvd::test

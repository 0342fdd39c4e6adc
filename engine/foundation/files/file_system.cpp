// The file system interface's shared operations.
#include "engine/foundation/files/file_system.h"
#include "platform/os/os_error.h"

#include <cstring>
#include <vector>

namespace cvd {

int32_t ThvFileSystem::WriteFileGather(int32_t handle, const TPiece* pieces, int32_t pieceCount,
                                       int64_t position) {
  // Summed in 64 bits so that large counts cannot wrap before the INT32_MAX test; a negative count
  // ends the loop and fails the call before anything is written.
  int64_t total = 0;
  bool valid = pieceCount >= 0;
  for (int32_t i = 0; valid && i < pieceCount; ++i) {
    valid = pieces[i].Count >= 0;
    total += pieces[i].Count;
  }
  if (!valid || total > INT32_MAX) {
    SetLastError(os::kErrorInvalidParameter);
    return -1;
  }
  // With no pieces the buffer is empty and WriteFile is still called, with a count of 0.
  std::vector<uint8_t> joined(static_cast<size_t>(total));
  uint8_t* at = joined.data();
  for (int32_t i = 0; i < pieceCount; ++i) {
    std::memcpy(at, pieces[i].Data, static_cast<size_t>(pieces[i].Count));
    at += pieces[i].Count;
  }
  return WriteFile(handle, joined.data(), position, static_cast<int32_t>(total));
}

// A lock attempt that fails for any reason, a bad handle included, answers true, because LockRange
// reports those cases with 0 or a negative value.
bool ThvFileSystem::IsRangeLocked(int32_t handle, int64_t start, int64_t stop) {
  if (LockRange(handle, true, start, stop) <= 0) return true;
  UnlockRange(handle, true, start, stop);
  return false;
}

bool ThvFileSystem::FileExists(const std::string& name) {
  ThvFindFileRec rec;
  bool found = FindFirst(name, 0, rec);
  bool result = found && (rec.Attr & faDirectory) == 0;
  FindClose(rec);
  return result;
}

// A name that finds only a directory gets the empty key too, since FileExists rejects directories.
std::string ThvFileSystem::FileIdentity(const std::string& name) {
  if (!FileExists(name)) return {};
  return ExpandFileName(name);
}

int32_t ThvFileSystem::CreateNewFile(const std::string& name) {
  if (FileExists(name)) {
    SetLastError(os::kErrorAlreadyExists);
    return -1;
  }
  return CreateFile(name);
}

bool ThvFileSystem::IsSameFile(int32_t /*handle*/, const std::string& /*name*/) { return true; }

bool ThvFileSystem::DeleteOpenFile(int32_t /*handle*/, const std::string& name) {
  return DeleteFile(name);
}

}  // namespace cvd

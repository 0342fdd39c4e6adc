// The file system interface's shared operations.
#include "engine/foundation/files/file_system.h"

namespace cvd {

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

std::string ThvFileSystem::FileIdentity(const std::string& name) {
  if (!FileExists(name)) return {};
  return ExpandFileName(name);
}

int32_t ThvFileSystem::CreateNewFile(const std::string& name) {
  if (FileExists(name)) {
    SetLastError(183);
    return -1;
  }
  return CreateFile(name);
}

bool ThvFileSystem::IsSameFile(int32_t /*handle*/, const std::string& /*name*/) { return true; }

bool ThvFileSystem::DeleteOpenFile(int32_t /*handle*/, const std::string& name) {
  return DeleteFile(name);
}

}  // namespace cvd

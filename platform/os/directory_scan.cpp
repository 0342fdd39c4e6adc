/*
 * Walks a directory one entry per call over a single open stream, and reports a file system's free
 * space. Open must succeed before Next yields anything; Next joins the stored path with each name
 * to look up its details. Close may be called repeatedly.
 */
#include "platform/os/directory_scan.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

namespace cvd::os {

TDirectoryScan::TOpen TDirectoryScan::Open(const std::string& path) {
  // An earlier scan ends here even if the new open fails.
  Close();
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return errno == ENOENT || errno == ENOTDIR ? TOpen::Missing : TOpen::Failed;
  handle_ = dir;
  path_ = path;
  return TOpen::Opened;
}

bool TDirectoryScan::Next(TDirEntry& entry) {
  if (handle_ == nullptr) return false;
  for (;;) {
    const struct dirent* found = readdir(static_cast<DIR*>(handle_));
    if (found == nullptr) return false;
    const std::string name = found->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = path_ + "/" + name;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) continue;
    entry.Name = name;
    entry.IsDirectory = S_ISDIR(st.st_mode);
    entry.ReadOnly = access(path.c_str(), W_OK) != 0;
    // Unlike ListDirectory, a directory keeps the size stat reports instead of 0.
    entry.Size = static_cast<int64_t>(st.st_size);
    entry.ModifiedTime = static_cast<int64_t>(st.st_mtime);
    return true;
  }
}

void TDirectoryScan::Close() noexcept {
  if (handle_ != nullptr) closedir(static_cast<DIR*>(handle_));
  handle_ = nullptr;
}

int64_t DiskFreeBytes(const std::string& path) {
  struct statvfs vfs {};
  if (statvfs(path.c_str(), &vfs) != 0) return -1;
  // f_bavail counts blocks open to unprivileged users, in units of f_frsize: 1000 blocks of 4096
  // give 4096000.
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

}  // namespace cvd::os

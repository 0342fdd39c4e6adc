// Directory operations and process paths over POSIX.
#include "platform/os/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "platform/os/os_error.h"

namespace cvd::os {

namespace {

// Judges by the text before the last '/': "a/b" looks at "a", "/b" at "/", and a bare "b" at the
// current directory.
bool ParentExists(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  return IsDirectory(dir);
}

// ENOENT alone doesn't tell whether the last name or a folder on the way is missing, so the parent
// is looked up afterwards. For "/x/y" without "/x" the answer is kErrorPathNotFound; with "/x"
// present the plain translation of ENOENT stands. The caller passes errno as a value because that
// lookup may overwrite it.
void SetPathError(const std::string& path, int err) {
  if (err == ENOENT && !ParentExists(path)) {
    SetLastError(kErrorPathNotFound);
  } else {
    SetLastErrorFromErrno(err);
  }
}

}  // namespace

// Syncing a file doesn't by itself make its directory entry durable, so the parent is opened and
// synced; Path itself is never opened and may already be gone.
bool DirectorySyncOf(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  bool ok = ::fsync(fd) == 0;
  // Recorded before close, which may change errno.
  if (!ok) SetLastErrorFromErrno(errno);
  ::close(fd);
  return ok;
}

bool DirectoryCreate(const std::string& path) {
  // The process's umask still takes bits away from 0777.
  if (::mkdir(path.c_str(), 0777) != 0) {
    SetPathError(path, errno);
    return false;
  }
  return true;
}

bool DirectoryCreatePrivate(const std::string& path) {
  // The mode is given to mkdir itself, so there is no moment at which the directory exists with
  // wider permissions.
  if (::mkdir(path.c_str(), 0700) != 0) {
    SetPathError(path, errno);
    return false;
  }
  return true;
}

bool DirectoryRemove(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) {
    int err = errno;
    if (err == ENOTDIR) {
      SetLastError(kErrorDirectoryName);
    } else if (err == EEXIST) {
      SetLastError(kErrorDirNotEmpty);
    } else {
      SetPathError(path, err);
    }
    return false;
  }
  return true;
}

bool DirectoryChange(const std::string& path) {
  if (::chdir(path.c_str()) != 0) {
    int err = errno;
    if (err == ENOTDIR) {
      SetLastError(kErrorDirectoryName);
    } else {
      SetPathError(path, err);
    }
    return false;
  }
  return true;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat st;
  // lstat doesn't follow a link, so a dangling one counts as existing here, while IsDirectory and
  // IsRegularFile answer false for it.
  return ::lstat(path.c_str(), &st) == 0;
}

bool PathMode(const std::string& path, uint32_t& mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    SetPathError(path, errno);
    return false;
  }
  // Drops the file type bits that st_mode also carries; Mode stays untouched on failure.
  mode = static_cast<uint32_t>(st.st_mode & 07777);
  return true;
}

bool SetPathMode(const std::string& path, uint32_t mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) != 0) {
    SetPathError(path, errno);
    return false;
  }
  return true;
}

int64_t RegularFileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    SetPathError(path, errno);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    SetLastError(kErrorAccessDenied);
    return -1;
  }
  return st.st_size;
}

bool ListDirectory(const std::string& path, std::vector<TDirEntry>& entries) {
  entries.clear();
  // The deleter closes the stream on every return below.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      SetLastError(kErrorPathNotFound);
    } else {
      SetLastErrorFromErrno(err);
    }
    return false;
  }
  // "/a" becomes "/a/", while "/" stays as it is.
  const std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    struct dirent* d = ::readdir(dir.get());
    if (!d) {
      if (errno != 0) {
        SetLastErrorFromErrno(errno);
        return false;
      }
      break;
    }
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    std::string full = prefix + name;
    // An entry removed since readdir returned it is skipped like a broken link, without failing
    // the listing.
    if (::stat(full.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    TDirEntry e;
    e.Name = std::move(name);
    e.IsDirectory = S_ISDIR(st.st_mode);
    e.ReadOnly = ::access(full.c_str(), W_OK) != 0;
    e.Size = e.IsDirectory ? 0 : st.st_size;
    e.ModifiedTime = st.st_mtime;
    entries.push_back(std::move(e));
  }
  return true;
}

std::string CurrentDirectory() {
  std::string buffer(PATH_MAX, '\0');
  if (!::getcwd(buffer.data(), buffer.size())) {
    SetLastErrorFromErrno(errno);
    return "/";
  }
  // getcwd ends the path with a NUL inside the larger buffer; the string is cut there.
  buffer.resize(buffer.find('\0'));
  if (buffer.size() > 1 && buffer.back() == '/') buffer.pop_back();
  return buffer;
}

std::string ExecutablePath() {
  std::string buffer(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0) {
    SetLastErrorFromErrno(errno);
    return {};
  }
  // readlink writes no terminator, so its count alone gives the length.
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

}  // namespace cvd::os

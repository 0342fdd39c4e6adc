#include "platform/os/beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <vector>

#include "platform/os/os_error.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"

namespace cvd::os {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own walk

class TFd {
 public:
  explicit TFd(int fd = -1) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  TFd& operator=(TFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int Get() const { return fd_; }

 private:
  int fd_;
};

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// One component below Dir, a link taken as the link itself. The kernel's
// beneath rule holds the step to Dir even though the component is a plain
// name; where openat2 is missing (kernels before 5.6) a plain name with
// O_NOFOLLOW cannot leave Dir either.
int Step(int dir, const std::string& name) {
  open_how how{};
  how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  return ::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

// The folder Parts (real names, no links) leads to below Root's handle.
int Reopen(int root, const std::vector<std::string>& parts) {
  std::string rel = ".";
  for (const std::string& p : parts) rel += "/" + p;
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  int cur = ::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (const std::string& p : parts) {
    if (cur < 0) break;
    const int next = ::openat(cur, p.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(cur);
    cur = next;
  }
  return cur;
}

// The entry of Dir equal to Name but for letter case, the smallest of
// several; empty when there is none.
std::string CaseMatch(int dir, const std::string& name) {
  const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return {};
  DIR* d = ::fdopendir(listing);
  if (d == nullptr) {
    ::close(listing);
    return {};
  }
  std::string match;
  while (const dirent* e = ::readdir(d)) {
    const std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    if (SameNameIgnoringCase(entry, name) && (match.empty() || entry < match)) match = entry;
  }
  ::closedir(d);
  return match;
}

std::string Refused(int32_t code) {
  SetLastError(code);
  return {};
}

// Parts without its first Prefix.size() entries when it starts with Prefix.
bool StripPrefix(std::vector<std::string>& parts, const std::vector<std::string>& prefix) {
  if (parts.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (parts[i] != prefix[i]) return false;
  parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(prefix.size()));
  return true;
}

}  // namespace

std::string PathBeneath(const std::string& root, const std::string& name) {
  if (name.size() >= PATH_MAX) return Refused(kErrorFilenameTooLong);
  char* resolved = ::realpath(root.c_str(), nullptr);
  if (resolved == nullptr) {
    SetLastErrorFromErrno(errno);
    return {};
  }
  const std::string rootReal = resolved;
  std::free(resolved);
  const std::vector<std::string> rootParts = Components(rootReal);

  std::vector<std::string> rest = Components(name);
  if (!name.empty() && name[0] == '/' && !StripPrefix(rest, rootParts) &&
      !(root[0] == '/' && StripPrefix(rest, Components(root))))
    return Refused(kErrorAccessDenied);
  for (const std::string& part : rest)
    if (part.size() > NAME_MAX) return Refused(kErrorFilenameTooLong);

  const TFd rootFd(::open(rootReal.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (rootFd.Get() < 0) {
    SetLastErrorFromErrno(errno);
    return {};
  }
  std::deque<std::string> todo(rest.begin(), rest.end());
  std::vector<std::string> real;  // below the root, no links
  TFd cur(::fcntl(rootFd.Get(), F_DUPFD_CLOEXEC, 0));
  int links = 0;
  auto spelt = [&](const std::deque<std::string>& tail) {
    std::string path = rootReal == "/" ? "" : rootReal;
    for (const std::string& p : real) path += "/" + p;
    for (const std::string& p : tail) path += "/" + p;
    return path.empty() ? std::string("/") : path;
  };
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (real.empty()) return Refused(kErrorAccessDenied);
      real.pop_back();
      cur = TFd(Reopen(rootFd.Get(), real));
      if (cur.Get() < 0) return Refused(kErrorAccessDenied);
      continue;
    }
    TFd next(Step(cur.Get(), part));
    int err = next.Get() < 0 ? errno : 0;
    if (err == ENOENT) {
      std::string match = CaseMatch(cur.Get(), part);
      if (!match.empty()) {
        part = std::move(match);
        next = TFd(Step(cur.Get(), part));
        err = next.Get() < 0 ? errno : 0;
      }
    }
    struct stat st{};
    if (next.Get() >= 0 && ::fstat(next.Get(), &st) != 0) return Refused(kErrorAccessDenied);
    const bool missing = err == ENOENT || err == ENOTDIR;
    if (err != 0 && !missing) {
      // EXDEV, ELOOP, EACCES: the kernel would not go there.
      return Refused(err == ENAMETOOLONG ? kErrorFilenameTooLong : kErrorAccessDenied);
    }
    if (missing || (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode) && !todo.empty())) {
      // Nothing below a missing component exists, so the rest is taken as
      // written; a ".." there would be judged by text alone.
      for (const std::string& p : todo)
        if (p == "." || p == "..") return Refused(kErrorAccessDenied);
      todo.push_front(part);
      return spelt(todo);
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return Refused(kErrorAccessDenied);
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlinkat(next.Get(), "", target.data(), target.size());
      if (n <= 0 || static_cast<size_t>(n) >= target.size()) return Refused(kErrorAccessDenied);
      target.resize(static_cast<size_t>(n));
      std::vector<std::string> targetParts = Components(target);
      if (target[0] == '/') {
        // Absolute: only as a spelling of a place below the root.
        if (!StripPrefix(targetParts, rootParts)) return Refused(kErrorAccessDenied);
        real.clear();
        cur = TFd(::fcntl(rootFd.Get(), F_DUPFD_CLOEXEC, 0));
      }
      todo.insert(todo.begin(), targetParts.begin(), targetParts.end());
      continue;
    }
    real.push_back(std::move(part));
    cur = std::move(next);
  }
  return spelt({});
}

std::string NativeSpelling(std::string_view engineName) {
  std::string name = AnsiToUtf8(engineName);
  for (char& c : name)
    if (c == '\\') c = '/';
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    name.erase(0, 2);
  return name;
}

}  // namespace cvd::os

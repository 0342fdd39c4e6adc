// The private temporary directory and new files in it.
#include "platform/os/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/os/os_error.h"
#include "platform/os/random.h"

namespace cvd::os {

namespace {

// A directory that only this user can enter: ours, no link, mode 0700.
bool IsPrivate(const std::string& dir) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

std::mutex gFallbackMutex;
std::map<std::string, std::string> gFallbacks;  // base directory -> our own directory

}  // namespace

std::string PrivateTempDirectory() {
  const char* env = std::getenv("TMPDIR");
  std::string base = env && *env ? env : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string dir = base + "/cvd-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    SetLastErrorFromErrno(errno);
    return {};
  }
  if (IsPrivate(dir)) return dir;
  // Someone else made the name first in a shared directory (or opened it to
  // others): a fresh directory of our own instead, kept for the process.
  std::lock_guard<std::mutex> guard(gFallbackMutex);
  auto it = gFallbacks.find(base);
  if (it != gFallbacks.end() && IsPrivate(it->second)) return it->second;
  std::string pattern = dir + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    SetLastErrorFromErrno(errno);
    return {};
  }
  if (!IsPrivate(pattern)) {
    SetLastError(kErrorAccessDenied);
    return {};
  }
  gFallbacks[base] = pattern;
  return pattern;
}

std::string CreatePrivateSubdirectory(std::string_view prefix) {
  const std::string dir = PrivateTempDirectory();
  if (dir.empty()) return {};
  std::string pattern = dir + "/";
  pattern.append(prefix);
  pattern += "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    SetLastErrorFromErrno(errno);
    return {};
  }
  return pattern;
}

std::string RandomLowerCaseName(size_t length) {
  std::string name(length, 'a');
  for (char& c : name) c = static_cast<char>('a' + RandomBelow(26));
  return name;
}

THandle CreateTempFile(std::string_view prefix, std::string_view ext, std::string& path) {
  const std::string dir = PrivateTempDirectory();
  if (dir.empty()) return kInvalidHandle;
  // A clash with an existing name is astronomically rare; a few tries cover it.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string candidate = dir + "/";
    candidate.append(prefix);
    candidate += RandomLowerCaseName(12);
    candidate.append(ext);
    THandle h = FileCreate(candidate, kDenyAll, TCreateDisposition::CreateNew, 0600);
    if (h != kInvalidHandle) {
      path = std::move(candidate);
      return h;
    }
    if (GetLastError() != kErrorAlreadyExists) return kInvalidHandle;
  }
  return kInvalidHandle;
}

}  // namespace cvd::os

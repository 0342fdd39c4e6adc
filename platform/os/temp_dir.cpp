// The private temporary directory and new files in it.
#include "platform/os/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/os/os_error.h"
#include "platform/os/random.h"

namespace cvd::os {

std::string PrivateTempDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string dir = base && *base ? base : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  dir += "/cvd-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    SetLastErrorFromErrno(errno);
    return {};
  }
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return {};
  }
  // Someone may have made the name first in a shared /tmp: use it only when
  // it is ours and closed to everybody else.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    SetLastError(kErrorAccessDenied);
    return {};
  }
  return dir;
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

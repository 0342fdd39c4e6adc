#include "engine/language/routines/directory_helpers.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace cvd {

namespace {

bool IsAccessDenied(int error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace

int16_t ChangeDirectory(const std::string& path) {
  std::error_code ec;
  std::filesystem::current_path(path, ec);
  if (!ec) return 0;
  if (ec.value() == ENOENT) return 1;
  return IsAccessDenied(ec.value()) ? 2 : 3;
}

int16_t CreateDirectory(const std::string& path) {
  std::error_code ec;
  // False without an error: the directory is there already.
  if (std::filesystem::create_directory(path, ec)) return 0;
  if (!ec || ec.value() == EEXIST) return 1;
  return IsAccessDenied(ec.value()) ? 3 : 2;
}

int16_t RemoveDirectory(const std::string& path) {
  // std::filesystem::remove would unlink a file of that name as well; rmdir
  // removes directories only, in one step.
  if (::rmdir(path.c_str()) == 0) return 0;
  switch (errno) {
    case ENOTEMPTY:
    case EEXIST: return 1;
    case ENOENT: return 2;
    default: return IsAccessDenied(errno) ? 3 : 4;
  }
}

}  // namespace cvd

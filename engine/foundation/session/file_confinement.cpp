#include "engine/foundation/session/file_confinement.h"

#include <filesystem>
#include <system_error>

#include "platform/os/path.h"

namespace cvd {

namespace fs = std::filesystem;

TCvdFileConfinement ConfineTo(std::string_view root, bool allowLibraries, bool allowPrograms) {
  TCvdFileConfinement c;
  std::error_code ec;
  const fs::path resolved = fs::canonical(fs::path(os::NativePath(root)), ec);
  if (ec || !fs::is_directory(resolved, ec)) return c;
  c.Root = c.Current = resolved.string();
  c.AllowLibraries = allowLibraries;
  c.AllowPrograms = allowPrograms;
  return c;
}

std::string ConfinedPath(const TCvdFileConfinement& confinement, std::string_view engineName) {
  if (confinement.Root.empty() || engineName.empty()) return {};
  fs::path name(os::NativePath(engineName));
  if (name.is_relative()) name = fs::path(confinement.Current) / name;
  std::error_code ec;
  // The links of the part that exists are followed, so one inside the root
  // cannot lead out of it; ".." of the rest is taken out as written.
  const fs::path resolved = fs::weakly_canonical(name, ec);
  if (ec) return {};
  const fs::path rel = resolved.lexically_relative(fs::path(confinement.Root));
  if (rel.empty() || *rel.begin() == "..") return {};
  return resolved.string();
}

}  // namespace cvd

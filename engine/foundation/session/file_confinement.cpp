#include "engine/foundation/session/file_confinement.h"

#include <filesystem>
#include <system_error>

#include "platform/os/path.h"

namespace cvd {

namespace fs = std::filesystem;

namespace {

// Path with each component spelt as the OS layer will find it when the
// name is used: the exact entry, else the smallest entry equal to it but
// for letter case. The directories are read afresh here: the layer's own
// listings may miss an entry made in the same tick of the file system's
// clock, and a check that saw "Out" as new while the later use finds the
// link "out" would let the name through the link.
fs::path SpeltAsFound(const fs::path& path) {
  fs::path result = path.root_path();
  bool exists = true;
  for (const fs::path& part : path.relative_path()) {
    fs::path exact = result / part;
    std::error_code ec;
    if (!exists || part == "." || part == ".." || fs::exists(fs::symlink_status(exact, ec))) {
      result = std::move(exact);
      continue;
    }
    const std::string wanted = part.string();
    std::string match;
    for (const fs::directory_entry& entry : fs::directory_iterator(result, ec)) {
      const std::string name = entry.path().filename().string();
      if (os::SameNameIgnoringCase(name, wanted) && (match.empty() || name < match)) match = name;
    }
    if (match.empty()) {
      exists = false;
      result = std::move(exact);
    } else {
      result /= match;
    }
  }
  return result;
}

}  // namespace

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
  const fs::path resolved = fs::weakly_canonical(SpeltAsFound(name), ec);
  if (ec) return {};
  const fs::path rel = resolved.lexically_relative(fs::path(confinement.Root));
  if (rel.empty() || *rel.begin() == "..") return {};
  return resolved.string();
}

}  // namespace cvd

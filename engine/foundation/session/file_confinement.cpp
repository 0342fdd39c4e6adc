/*
 * Turns a root folder into a confinement and maps engine names to native paths below it. An empty
 * string means refusal in both steps, so a confinement whose root did not resolve refuses every
 * name.
 */
#include "engine/foundation/session/file_confinement.h"

#include <filesystem>
#include <system_error>

#include "platform/os/beneath.h"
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
  std::string name = os::NativeSpelling(engineName);
  if (name.empty()) return {};
  // A relative name starts at Current; an absolute one goes on unchanged and is still held to
  // Root.
  if (name[0] != '/') name = confinement.Current + "/" + name;
  return os::PathBeneath(confinement.Root, name);
}

}  // namespace cvd

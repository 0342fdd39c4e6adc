// SpecialFolder over the XDG environment variables and user-dirs.dirs.
#include "platform/os/special_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

#include "platform/os/directory.h"

namespace cvd::os {

namespace {

// Stops at one character so that the root stays "/"; "/home/ann//" becomes "/home/ann".
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string AbsoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  // Unset, empty and relative values all give "", which callers take as the sign to use their
  // fallback.
  if (value == nullptr || value[0] != '/') return "";
  return WithoutTrailingSlash(value);
}

std::string HomeFolder() {
  std::string home = AbsoluteVariable("HOME");
  if (!home.empty()) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr &&
                                                     entry->pw_dir[0] == '/')
    return WithoutTrailingSlash(entry->pw_dir);
  return "";
}

std::string ConfigFolder() {
  std::string config = AbsoluteVariable("XDG_CONFIG_HOME");
  if (!config.empty()) return config;
  std::string home = HomeFolder();
  // An empty home must stay empty, or the result would be "/.config" in the root.
  return home.empty() ? "" : home + "/.config";
}

// The documents entry of user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/..." or an
// absolute path, in double quotes; anything else is ignored.
std::string DocumentsFromUserDirs(const std::string& config, const std::string& home) {
  // A missing file needs no check: the first getline fails and the result is "".
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=\"";
  // The first usable line wins; one without a closing quote or with a relative path is skipped and
  // the search goes on.
  while (std::getline(in, line)) {
    std::string_view text = line;
    if (text.substr(0, kKey.size()) != kKey) continue;
    text.remove_prefix(kKey.size());
    size_t close = text.find('"');
    if (close == std::string_view::npos) continue;
    text = text.substr(0, close);
    // substr(5) keeps the slash after $HOME: with home "/home/ann", "$HOME/Docs" gives
    // "/home/ann/Docs".
    if (text.substr(0, 6) == "$HOME/" && !home.empty()) return WithoutTrailingSlash(home + std::string(text.substr(5)));
    if (!text.empty() && text.front() == '/') return WithoutTrailingSlash(std::string(text));
  }
  return "";
}

}  // namespace

std::string SpecialFolder(TSpecialFolder folder) {
  if (folder == TSpecialFolder::AppData) return ConfigFolder();
  const std::string home = HomeFolder();
  const std::string config = ConfigFolder();
  // Comes before the test for an empty home, since $XDG_CONFIG_HOME and an absolute entry are
  // enough without one. The entry is returned whether or not the folder exists.
  if (!config.empty()) {
    std::string documents = DocumentsFromUserDirs(config, home);
    if (!documents.empty()) return documents;
  }
  if (home.empty()) return "";
  if (IsDirectory(home + "/Documents")) return home + "/Documents";
  return home;
}

}  // namespace cvd::os

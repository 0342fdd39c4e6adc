// Mapping of engine names onto native paths, with case-insensitive
// resolution of existing components.
#include "platform/os/path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "platform/os/text_codec.h"

namespace cvd::os {

namespace {

// Upper case of the letters that Windows-1252 has; everything else unchanged.
char16_t FoldCase(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  switch (c) {
    case 0xFF: return 0x178;
    case 0x153: return 0x152;
    case 0x161: return 0x160;
    case 0x17E: return 0x17D;
    default: return c;
  }
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of Dir equal to Name ignoring case; empty when there is none.
std::string FindIgnoringCase(const std::string& dir, const std::string& name) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.empty() ? "." : dir.c_str()), ::closedir);
  if (!d) return {};
  std::string best;
  while (struct dirent* e = ::readdir(d.get())) {
    std::string_view candidate = e->d_name;
    if (SameNameIgnoringCase(candidate, name) && (best.empty() || candidate < best)) {
      best = candidate;
    }
  }
  return best;
}

}  // namespace

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a == b) return true;
  std::u16string wa = Utf8ToWide(a);
  std::u16string wb = Utf8ToWide(b);
  if (wa.size() != wb.size()) return false;
  for (size_t i = 0; i < wa.size(); ++i) {
    if (FoldCase(wa[i]) != FoldCase(wb[i])) return false;
  }
  return true;
}

std::string NativePath(std::string_view engineName) {
  std::string name(engineName);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  // "C:..." -> the path after the drive; "//server/share" stays a path from
  // the root ("//" and "/" are the same directory on Linux).
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    name.erase(0, 2);
  }
  const std::string utf8 = AnsiToUtf8(name);

  std::string result;
  size_t pos = 0;
  if (!utf8.empty() && utf8[0] == '/') {
    result = "/";
    while (pos < utf8.size() && utf8[pos] == '/') ++pos;
  }
  bool resolving = true;
  while (pos < utf8.size()) {
    size_t end = utf8.find('/', pos);
    if (end == std::string::npos) end = utf8.size();
    std::string component = utf8.substr(pos, end - pos);
    pos = end;
    while (pos < utf8.size() && utf8[pos] == '/') ++pos;
    const bool last = pos >= utf8.size();

    if (resolving && component != "." && component != ".." && !Exists(result + component)) {
      std::string match = FindIgnoringCase(result, component);
      if (match.empty()) {
        resolving = false;
      } else {
        component = std::move(match);
      }
    }
    result += component;
    if (!last || end < utf8.size()) result += '/';
  }
  return result;
}

std::string EngineName(std::string_view nativePath) {
  std::string name = Utf8ToAnsi(nativePath);
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

}  // namespace cvd::os

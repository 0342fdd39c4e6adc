// Mapping of engine names onto native paths, with case-insensitive
// resolution of existing components.
#include "platform/os/path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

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

std::u16string FoldedKey(std::string_view name) {
  std::u16string w = Utf8ToWide(name);
  for (char16_t& c : w) c = FoldCase(c);
  return w;
}

// What a directory held when it was last read, valid while its identity and
// modification time stay the same: a miss on a new name costs a stat, not a
// scan of the whole directory.
struct TDirectoryNames {
  dev_t Device = 0;
  ino_t Inode = 0;
  struct timespec Modified = {};
  std::unordered_map<std::u16string, std::string> Names;  // folded -> smallest spelling
};

std::mutex gDirectoriesMutex;
std::unordered_map<std::string, TDirectoryNames> gDirectories;
std::atomic<int64_t> gScans{0};
constexpr size_t kCachedDirectories = 64;

bool SameStamp(const TDirectoryNames& d, const struct stat& st) {
  return d.Device == st.st_dev && d.Inode == st.st_ino && d.Modified.tv_sec == st.st_mtim.tv_sec &&
         d.Modified.tv_nsec == st.st_mtim.tv_nsec;
}

// The entry of Dir equal to Name ignoring case; empty when there is none.
std::string FindIgnoringCase(const std::string& dir, const std::string& name) {
  std::string path = dir.empty() ? "." : dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  std::lock_guard<std::mutex> guard(gDirectoriesMutex);
  auto it = gDirectories.find(path);
  if (it == gDirectories.end() || !SameStamp(it->second, st)) {
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(path.c_str()), ::closedir);
    if (!d) return {};
    ++gScans;
    if (gDirectories.size() >= kCachedDirectories) gDirectories.clear();
    TDirectoryNames& names = gDirectories[path];
    names.Names.clear();
    names.Device = st.st_dev;
    names.Inode = st.st_ino;
    names.Modified = st.st_mtim;
    while (struct dirent* e = ::readdir(d.get())) {
      std::string candidate = e->d_name;
      if (candidate == "." || candidate == "..") continue;
      std::string& best = names.Names[FoldedKey(candidate)];
      if (best.empty() || candidate < best) best = std::move(candidate);
    }
    it = gDirectories.find(path);
  }
  auto found = it->second.Names.find(FoldedKey(name));
  return found == it->second.Names.end() ? std::string() : found->second;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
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
    // One character appended, not a literal assigned: g++ 12 warns falsely
    // (-Wrestrict) on the assignment once it is inlined at -O2.
    result.push_back('/');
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

TDirectoryStamp DirectoryStampOf(const std::string& path) {
  TDirectoryStamp stamp;
  struct stat st;
  if (::stat(DirectoryOf(path).c_str(), &st) != 0) return stamp;
  stamp.Known = true;
  stamp.Seconds = st.st_mtim.tv_sec;
  stamp.Nanoseconds = st.st_mtim.tv_nsec;
  return stamp;
}

void NoteCreatedName(const std::string& path, const TDirectoryStamp& before) {
  if (!before.Known) return;
  const std::string dir = DirectoryOf(path);
  std::lock_guard<std::mutex> guard(gDirectoriesMutex);
  auto it = gDirectories.find(dir);
  if (it == gDirectories.end()) return;
  TDirectoryNames& names = it->second;
  // Only a listing that was current just before this creation stays current
  // with it; anything else changed the directory meanwhile.
  if (names.Modified.tv_sec != before.Seconds || names.Modified.tv_nsec != before.Nanoseconds) {
    return;
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || st.st_dev != names.Device || st.st_ino != names.Inode) {
    gDirectories.erase(it);
    return;
  }
  const std::string name = path.substr(path.find_last_of('/') + 1);
  std::string& best = names.Names[FoldedKey(name)];
  if (best.empty() || name < best) best = name;
  names.Modified = st.st_mtim;
}

int64_t DirectoryScanCount() { return gScans; }

}  // namespace cvd::os

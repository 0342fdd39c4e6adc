// Name splitting and building, relative-path resolution, directory chains,
// media kinds, and the handle wrappers over the OS layer.
#include "engine/foundation/files/file_utils.h"

#include <cctype>
#include <vector>

#include "platform/os/directory.h"
#include "platform/os/os_error.h"
#include "platform/os/path.h"

namespace cvd {

namespace {

bool IsDelimiter(char c) { return c == '\\' || c == '/'; }

bool HasDriveLetter(std::string_view path) {
  // The cast matters: isalpha is undefined for negative values, which Windows-1252 letters above
  // 127 become where char is signed.
  return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

// Position after the last separator or drive colon: where the file name starts.
size_t FileNameStart(std::string_view path) {
  // Scans from the end, so the last separator wins: "C:\data\a.dat" gives 8 and "C:a" gives 2.
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (IsDelimiter(c) || c == ':') return i;
  }
  return 0;
}

std::string UpperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

}  // namespace

// ===== names and paths =====================================================

bool IsValidFileNamePart(std::string_view name, size_t maxLength) {
  if (name.empty() || name.size() > maxLength) return false;
  // Rejects two adjacent dots anywhere, so "a..b" fails as well as "..".
  if (name.find("..") != std::string_view::npos) return false;
  for (unsigned char c : name) {
    if (c < 32 || c == 127 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?') {
      return false;
    }
  }
  return true;
}

std::string ExtractFileNameNoExt(std::string_view path) {
  std::string_view name = path.substr(FileNameStart(path));
  // Only the last dot counts: "a.b.txt" gives "a.b", and ".cfg" gives an empty name.
  size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

bool IsAbsolutePath(std::string_view path) {
  // A drive letter alone is enough, so "C:data" counts as absolute and ExpandRelativePath returns
  // it unchanged.
  return (!path.empty() && IsDelimiter(path[0])) || HasDriveLetter(path);
}

std::string IncludeTrailingPathDelimiter(std::string_view dir) {
  std::string r(dir);
  // An empty directory stays empty; adding a separator would turn a relative name into one below
  // the root.
  if (!r.empty() && !IsDelimiter(r.back())) r += '\\';
  return r;
}

std::string ExcludeTrailingPathDelimiter(std::string_view dir) {
  std::string r(dir);
  // Removes one separator at most, so the root "\" becomes an empty string.
  if (!r.empty() && IsDelimiter(r.back())) r.pop_back();
  return r;
}

// Resolves path against baseDir by text alone, without touching the disk. With base "C:\db\main\"
// and path "..\x.dat", the base loses its trailing separator, "..\" cuts it to "C:\db", and the
// result is "C:\db\x.dat". Only leading ".\" and "..\" steps are handled; those further inside the
// path stay as they are.
std::string ExpandRelativePath(std::string_view baseDir, std::string_view path) {
  if (path.empty()) {
    std::string r = ExcludeTrailingPathDelimiter(baseDir);
    return r + '\\';
  }
  if (IsAbsolutePath(path)) return std::string(path);
  std::string dir = ExcludeTrailingPathDelimiter(baseDir);
  if (path.size() >= 2 && path[0] == '.' && IsDelimiter(path[1])) path.remove_prefix(2);
  while (path.size() >= 3 && path[0] == '.' && path[1] == '.' && IsDelimiter(path[2])) {
    path.remove_prefix(3);
    size_t cut = dir.find_last_of("\\/");
    // Once no separator is left, further "..\" steps are dropped without effect: base "C:" with
    // "..\a" gives "C:\a".
    if (cut != std::string::npos) dir.erase(cut);
  }
  return dir + '\\' + std::string(path);
}

void SplitFileName(std::string_view path, std::string& dir, std::string& name, std::string& ext) {
  size_t start = FileNameStart(path);
  dir.assign(path.substr(0, start));
  std::string_view file = path.substr(start);
  size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) {
    name.assign(file);
    ext.clear();
  } else {
    name.assign(file.substr(0, dot));
    // The extension keeps its dot and is limited to 16 characters, dot included.
    ext.assign(file.substr(dot, 16));
  }
}

std::string FileBaseName(std::string_view path) {
  std::string dir, name, ext;
  SplitFileName(path, dir, name, ext);
  return name;
}

// Makes a full path in three steps: split off the drive, put the current directory before a name
// that has no leading separator, then fold the parts and rebuild them with backslashes.
// "C:\a\.\b/..\c" becomes "C:\a\c".
std::string ExpandShortFileName(std::string_view path) {
  std::string prefix;  // drive or network part, kept as given
  std::string rest;
  if (HasDriveLetter(path)) {
    prefix.assign(path.substr(0, 2));
    path.remove_prefix(2);
  }
  if (!path.empty() && IsDelimiter(path[0])) {
    rest.assign(path);
  } else {
    rest = os::EngineName(os::CurrentDirectory()) + '\\' + std::string(path);
  }
  // For "\\srv\x" the prefix takes one backslash and rest becomes "\srv\x"; the rebuilding loop
  // adds one before each part, which restores "\\srv\x". Without this the empty first part would
  // be skipped and the network form lost.
  if (rest.size() >= 2 && IsDelimiter(rest[0]) && IsDelimiter(rest[1]) && prefix.empty()) {
    prefix = "\\";  // network prefix: keep the second leading separator
    rest.erase(0, 1);
  }
  // Fold "." and ".." the way a full-path query does; ".." never climbs
  // above the root.
  std::vector<std::string> parts;
  size_t pos = 0;
  // pos may equal the length after a trailing separator; that yields one last empty part, which is
  // skipped, and the next step ends the loop.
  while (pos <= rest.size()) {
    size_t end = rest.find_first_of("\\/", pos);
    if (end == std::string::npos) end = rest.size();
    std::string part = rest.substr(pos, end - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    pos = end + 1;
  }
  std::string result = prefix;
  for (const std::string& part : parts) result += '\\' + part;
  // A trailing separator in the input is kept, and a path folded down to nothing still names the
  // root: "C:\a\.." gives "C:\".
  if (parts.empty() || (!rest.empty() && IsDelimiter(rest.back()))) result += '\\';
  return result;
}

// The new extension must bring its own dot, as none is added here.
std::string ReplaceFileExtension(std::string_view fileName, std::string_view ext) {
  std::string dir, name, oldExt;
  SplitFileName(fileName, dir, name, oldExt);
  return dir + name + std::string(ext);
}

// Drops both the directory and the extension of fileName: "C:\db", "x\t.old" and ".dat" give
// "C:\db\t.dat". JoinPath instead keeps its name argument whole, so dots in it survive.
std::string MakeFileName(std::string_view dir, std::string_view fileName, std::string_view ext) {
  return IncludeTrailingPathDelimiter(dir) + FileBaseName(fileName) + std::string(ext);
}

std::string JoinPath(std::string_view dir, std::string_view name, std::string_view ext) {
  return IncludeTrailingPathDelimiter(dir) + std::string(name) + std::string(ext);
}

int32_t MediaTypeFromExt(std::string_view fileName) {
  std::string dir, name, ext;
  SplitFileName(fileName, dir, name, ext);
  const std::string e = UpperAscii(ext);
  if (e == ".BMP" || e == ".DIB") return 1;
  if (e == ".PCX") return 2;
  if (e == ".WAV") return 3;
  if (e == ".WMF" || e == ".EMF") return 4;
  if (e == ".GIF") return 5;
  if (e == ".JPG" || e == ".JPEG") return 6;
  return 0;
}

// ===== directories and files ===============================================

bool DirectoryExists(std::string_view path) { return os::IsDirectory(os::NativePath(path)); }

// Creates missing parents first by calling itself on the path up to the last separator, and stops
// at the first level that cannot be made. Directories already created by then remain.
bool CreateDirectoryPath(std::string_view dir) {
  std::string d = ExcludeTrailingPathDelimiter(dir);
  // Texts under three characters, such as "C:" or an empty one, count as present, which ends the
  // recursion at the drive.
  if (d.size() < 3 || DirectoryExists(d)) return true;
  size_t cut = d.find_last_of("\\/");
  if (cut == std::string::npos || cut == 0) {
    // A name in the current directory, or one right below the root.
    return os::DirectoryCreate(os::NativePath(d)) || DirectoryExists(d);
  }
  std::string parent = d.substr(0, cut);
  if (parent == d) return true;
  if (!CreateDirectoryPath(parent)) return false;
  // The second test counts a failed creation as success when the directory is there after all, for
  // example because another process made it in between.
  return os::DirectoryCreate(os::NativePath(d)) || DirectoryExists(d);
}

bool IsExistingFile(std::string_view name) { return os::IsRegularFile(os::NativePath(name)); }

int32_t CopyFile(std::string_view source, std::string_view dest) {
  // Any failure becomes the one code 101, whereas EraseFile passes on the system error number.
  return os::FileCopy(os::NativePath(source), os::NativePath(dest)) ? 0 : 101;
}

int32_t EraseFile(std::string_view name) {
  // Deleting needs no right on the file itself on this platform, so there are
  // no attributes to clear first.
  return os::FileDelete(os::NativePath(name)) ? 0 : os::GetLastError();
}

namespace {

struct TExeParts {
  std::string Directory, BaseName, Extension;
};

// The executable's path is split once, on the first call, and kept in a static, so the references
// handed out by the three accessors below stay valid after they return.
const TExeParts& ExeParts() {
  static const TExeParts parts = [] {
    TExeParts p;
    std::string name;
    SplitFileName(os::EngineName(os::ExecutablePath()), p.Directory, name, p.Extension);
    p.BaseName = name;
    return p;
  }();
  return parts;
}

}  // namespace

const std::string& ExeDirectory() { return ExeParts().Directory; }
const std::string& ExeBaseName() { return ExeParts().BaseName; }
const std::string& ExeExtension() { return ExeParts().Extension; }

// ===== wrappers over open handles ==========================================

int64_t GetFileSize64(os::THandle handle) {
  int64_t size = os::FileSize(handle);
  if (size < 0) {
    // The error code is read before the message is built, so that no later call can replace it.
    int32_t code = os::GetLastError();
    throw EhvOSError("Windows cannot determine file size (" + std::to_string(code) + ").", code);
  }
  return size;
}

bool SetFileSize(os::THandle handle, int64_t size) { return os::FileTruncate(handle, size); }

bool LockFileRange(os::THandle handle, int64_t from, int64_t to) {
  return os::FileLockRange(handle, from, to);
}

bool UnlockFileRange(os::THandle handle, int64_t from, int64_t to) {
  return os::FileUnlockRange(handle, from, to);
}

int32_t GetLastError() { return os::GetLastError(); }
void SetLastError(int32_t code) { os::SetLastError(code); }

}  // namespace cvd

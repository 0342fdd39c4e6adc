// ThvOSFileSystem: the file system interface over the OS layer, with the
// directory search (pattern, attribute filter, DOS time stamps).
#include "engine/foundation/files/os_file_system.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/text/char_case.h"
#include "engine/foundation/text/wildcard.h"
#include "platform/os/directory.h"
#include "platform/os/file.h"
#include "platform/os/local_time.h"
#include "platform/os/os_error.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// The entries of one search, filtered and ordered, and the next to hand out.
class ThvOSFindState final : public ThvFindState {
 public:
  struct TEntry {
    std::string Name;
    uint32_t Attr;
    int64_t Size;
    uint32_t Time;
  };
  // Filled once by FindFirst. FindNext only walks this list, so files created or deleted later do
  // not change a search already running.
  std::vector<TEntry> Entries;
  size_t Next = 0;
};

// Shared by FindFirst and FindNext: hands out the entry at Next and steps past it. A record
// without state, as FindClose or a failed FindFirst leaves it, ends with the same error as a list
// that has run out.
bool Deliver(ThvFindFileRec& rec) {
  auto* state = dynamic_cast<ThvOSFindState*>(rec.State.get());
  if (!state || state->Next >= state->Entries.size()) {
    os::SetLastError(os::kErrorNoMoreFiles);
    return false;
  }
  const auto& e = state->Entries[state->Next++];
  rec.Name = e.Name;
  rec.Attr = e.Attr;
  rec.Size = e.Size;
  rec.Time = e.Time;
  return true;
}

}  // namespace

bool MatchesFilePattern(std::string_view pattern, std::string_view name) {
  // "*.*" is every name, also one without a dot.
  if (pattern == "*.*") return true;
  if (pattern.empty()) return name.empty();
  // The matcher takes the name first and the pattern second, the reverse of this function's own
  // order.
  return WildcardMatchText(name, pattern);
}

// Local 2024-03-15 13:45:30 gives the date 44 << 9 | 3 << 5 | 15 = 0x586F and the time 13 << 11 |
// 45 << 5 | 15 = 0x6DAF, packed as 0x586F6DAF.
uint32_t DosDateTimeFromUnix(int64_t seconds) {
  constexpr int64_t kMsPerDay = 86'400'000;
  // Seconds far outside any file's life would overflow the milliseconds.
  seconds = std::clamp<int64_t>(seconds, -(int64_t{1} << 40), int64_t{1} << 40);
  // The shift to local time comes before the split into day and time of day, so that both parts
  // belong to the same local day.
  const int64_t localMs = os::UtcToLocalMilliseconds(seconds * 1000);
  int64_t days = localMs / kMsPerDay;
  int64_t ms = localMs % kMsPerDay;
  // Division rounds towards zero, so a moment before 1970 leaves a negative remainder. Borrowing a
  // day turns day 0, -1000 ms into day -1, 86,399,000 ms.
  if (ms < 0) {
    ms += kMsPerDay;
    --days;
  }
  const std::chrono::year_month_day ymd{
      std::chrono::sys_days{std::chrono::days{static_cast<int32_t>(days)}}};
  const int year = static_cast<int>(ymd.year());
  // Month 1, day 1 with a year field of 0 and no time: 0x00210000.
  if (year < 1980) return (1u << 5 | 1u) << 16;
  // The year field has seven bits, so 2107 is the last year it can hold. Later years keep their
  // month and day but show as 2107.
  const uint32_t date = static_cast<uint32_t>(std::min(year - 1980, 127) << 9 |
                                              static_cast<int>(unsigned(ymd.month())) << 5 |
                                              static_cast<int>(unsigned(ymd.day())));
  const int64_t secondOfDay = ms / 1000;
  // Seconds are stored in steps of two, so 59 becomes 29 and reads back as 58.
  const uint32_t time = static_cast<uint32_t>(secondOfDay / 3600 << 11 |
                                              secondOfDay / 60 % 60 << 5 | secondOfDay % 60 / 2);
  return date << 16 | time;
}

void ThvOSFileSystem::SetRootDirectory(const std::string& value) {
  rootDirectory_ = ExcludeTrailingPathDelimiter(value);
}

// With the root "C:\data", "t\a.dat" becomes "C:\data\t\a.dat". An absolute name passes unchanged,
// and an empty one gives the root itself with a trailing separator.
std::string ThvOSFileSystem::ResolveName(const std::string& name) const {
  if (rootDirectory_.empty()) return name;
  return ExpandRelativePath(rootDirectory_, name);
}

// The root is applied while the name is still an engine name with '\' separators. The mapping to
// the disk's spelling has to come last.
std::string ThvOSFileSystem::Native(const std::string& name) const {
  return os::NativePath(ResolveName(name));
}

void ThvOSFileSystem::SetLastError(int32_t code) { os::SetLastError(code); }
int32_t ThvOSFileSystem::GetLastError() { return os::GetLastError(); }

bool ThvOSFileSystem::FileExists(const std::string& name) {
  const std::string resolved = ResolveName(name);
  const size_t cut = resolved.find_last_of("\\/:");
  const std::string_view last =
      cut == std::string::npos ? std::string_view(resolved) : std::string_view(resolved).substr(cut + 1);
  // A name with no last part or with a wildcard is not one entry to look up. The base class
  // handles it and gets the name as given, not the resolved one.
  if (last.empty() || last.find_first_of("*?") != std::string_view::npos)
    return ThvFileSystem::FileExists(name);
  return os::IsRegularFile(os::NativePath(resolved));
}

std::string ThvOSFileSystem::FileIdentity(const std::string& name) {
  os::TFileId id;
  // The FileExists test comes first so that a plain name leading to a directory gives an empty
  // identity, although a directory has an inode too.
  if (!FileExists(name) || !os::PathIdentity(Native(name), id)) return {};
  return std::to_string(id.Device) + ":" + std::to_string(id.Inode);
}

int32_t ThvOSFileSystem::CreateFile(const std::string& name) {
  return os::FileCreate(Native(name), os::kDenyAll, os::TCreateDisposition::CreateAlways);
}

// The low two bits of Mode choose the access (0 read, 1 write, 2 both) and the high four bits the
// sharing. The two bits between them are ignored.
int32_t ThvOSFileSystem::OpenFile(const std::string& name, uint8_t mode) {
  static constexpr uint8_t kAccess[] = {os::kAccessRead, os::kAccessWrite,
                                        os::kAccessRead | os::kAccessWrite};
  const uint8_t access = mode & 0x03;
  const uint8_t share = mode & 0xF0;
  // Access 3 must be refused before kAccess is indexed, as the table has three entries.
  if (access == 3 || share > fmShareDenyNone) {
    os::SetLastError(os::kErrorInvalidParameter);
    return -1;
  }
  uint8_t deny = os::kDenyAll;  // compatibility and exclusive share nothing
  if (share == fmShareDenyWrite) deny = os::kDenyWrite;
  if (share == fmShareDenyRead) deny = os::kDenyRead;
  if (share == fmShareDenyNone) deny = os::kDenyNone;
  return os::FileOpen(Native(name), kAccess[access], deny);
}

int32_t ThvOSFileSystem::ReadFile(int32_t handle, void* buffer, int64_t position, int32_t count) {
  return os::FileRead(handle, buffer, position, count);
}

int32_t ThvOSFileSystem::WriteFile(int32_t handle, const void* buffer, int64_t position,
                                   int32_t count) {
  return os::FileWrite(handle, buffer, position, count);
}

int32_t ThvOSFileSystem::WriteFileGather(int32_t handle, const TPiece* pieces, int32_t pieceCount,
                                         int64_t position) {
  // The pieces are restated in the OS layer's own type. The local name os does not get in the way
  // of os:: below, because a name before '::' is looked up among namespaces and types only.
  std::vector<os::TWritePiece> os(static_cast<size_t>(std::max(pieceCount, 0)));
  for (size_t i = 0; i < os.size(); ++i) os[i] = {pieces[i].Data, pieces[i].Count};
  return os::FileWriteGather(handle, os.data(), pieceCount, position);
}

int64_t ThvOSFileSystem::GetFileSize(int32_t handle) { return GetFileSize64(handle); }

void ThvOSFileSystem::SetFileSize(int32_t handle, int64_t size) {
  int64_t current = os::FileSize(handle);
  // A file already at or below Size is left alone: 10,000 bytes are cut for 8192 but untouched for
  // 12,288. A negative size is a failed query and must not pass as short enough.
  if (current >= 0 && current <= size) return;
  // With an unknown size no cut is tried. The cvd:: prefix reaches the free function, which this
  // method's own name would hide.
  if (current < 0 || !cvd::SetFileSize(handle, size)) {
    throw EhvInOutError("Cannot set end of of file", os::GetLastError());
  }
}

bool ThvOSFileSystem::IsEndOfFile(int32_t handle, int64_t position) {
  // A failed size query is negative, so it counts as end of file for a position of 0 or more.
  return os::FileSize(handle) <= position;
}

void ThvOSFileSystem::CloseFile(int32_t handle) { os::FileClose(handle); }

bool ThvOSFileSystem::Sync(int32_t handle) { return os::FileSync(handle); }

// Returns 1 when locked, 0 when another lock is in the way and -1 for other failures, so a caller
// can retry on 0 alone. The exclusive flag has no effect.
int32_t ThvOSFileSystem::LockRange(int32_t handle, bool /*exclusive*/, int64_t start,
                                   int64_t stop) {
  if (os::FileLockRange(handle, start, stop)) return 1;
  return os::GetLastError() == os::kErrorLockViolation ? 0 : -1;
}

int32_t ThvOSFileSystem::UnlockRange(int32_t handle, bool /*exclusive*/, int64_t start,
                                     int64_t stop) {
  return os::FileUnlockRange(handle, start, stop) ? 1 : 0;
}

bool ThvOSFileSystem::IsRangeLocked(int32_t handle, int64_t start, int64_t stop) {
  // Anything but a confirmed free range counts as locked, as a failed lock
  // attempt would.
  return os::FileRangeState(handle, start, stop) != os::TRangeState::Free;
}

bool ThvOSFileSystem::CreateDirectory(const std::string& name) {
  return os::DirectoryCreate(Native(name));
}

bool ThvOSFileSystem::RemoveDirectory(const std::string& name) {
  return os::DirectoryRemove(Native(name));
}

bool ThvOSFileSystem::FindFirst(const std::string& path, uint32_t attr, ThvFindFileRec& rec) {
  // The old search is dropped first, so after a failure FindNext cannot go on with its entries.
  rec.State.reset();
  const std::string resolved = ResolveName(path);
  const size_t cut = resolved.find_last_of("\\/:");
  const std::string pattern = cut == std::string::npos ? resolved : resolved.substr(cut + 1);
  std::string dir = cut == std::string::npos ? std::string() : resolved.substr(0, cut + 1);
  if (pattern.empty()) {
    os::SetLastError(os::kErrorFileNotFound);
    return false;
  }
  std::vector<os::TDirEntry> entries;
  if (!os::ListDirectory(dir.empty() ? std::string(".") : os::NativePath(dir), entries)) {
    return false;
  }
  // Attr names the special kinds wanted in addition to ordinary files. With 0, directories are
  // left out; with faDirectory, both files and directories come back. Read-only entries are not
  // filtered by it.
  const uint32_t excluded = ~attr & (faHidden | faSysFile | faVolumeID | faDirectory);
  auto state = std::make_unique<ThvOSFindState>();
  for (const os::TDirEntry& e : entries) {
    uint32_t a = e.IsDirectory ? faDirectory : faArchive;
    if (e.ReadOnly) a |= faReadOnly;
    if (a & excluded) continue;
    // The pattern is Windows-1252, so the UTF-8 name from the disk is converted before the two are
    // compared.
    std::string name = os::Utf8ToAnsi(e.Name);
    if (!MatchesFilePattern(pattern, name)) continue;
    state->Entries.push_back({std::move(name), a, e.Size, DosDateTimeFromUnix(e.ModifiedTime)});
  }
  // The order of names ignoring case, as the platform's directories list them.
  std::sort(state->Entries.begin(), state->Entries.end(), [](const auto& x, const auto& y) {
    // Names equal but for their case, such as "README" and "readme", fall back to the exact
    // spelling, which keeps their order fixed.
    std::string ux = UpperCased(x.Name), uy = UpperCased(y.Name);
    return ux != uy ? ux < uy : x.Name < y.Name;
  });
  if (state->Entries.empty()) {
    os::SetLastError(os::kErrorFileNotFound);
    return false;
  }
  // The state is handed over only with at least one entry in it, so this first Deliver succeeds.
  rec.State = std::move(state);
  return Deliver(rec);
}

bool ThvOSFileSystem::FindNext(ThvFindFileRec& rec) { return Deliver(rec); }

void ThvOSFileSystem::FindClose(ThvFindFileRec& rec) { rec.State.reset(); }

bool ThvOSFileSystem::DeleteFile(const std::string& name) { return os::FileDelete(Native(name)); }

bool ThvOSFileSystem::RenameFile(const std::string& oldName, const std::string& newName) {
  const std::string from = Native(oldName);
  std::string to = Native(newName);
  // The new name may resolve to the old file itself when only its letter case
  // changes; then the new spelling is used as given.
  os::TFileId a, b;
  // Renaming "Data.dat" to "DATA.DAT" maps the new name back to the existing "Data.dat", so both
  // paths lead to one file. If the new name does not exist, its identity query fails and the plain
  // rename below runs.
  if (os::PathIdentity(from, a) && os::PathIdentity(to, b) && a == b) {
    const std::string given = os::AnsiToUtf8(ResolveName(newName));
    const size_t cutGiven = given.find_last_of("\\/:");
    const size_t cutTo = to.find_last_of('/');
    // The folder keeps the spelling found on disk; only the last part comes from the caller.
    to = (cutTo == std::string::npos ? std::string() : to.substr(0, cutTo + 1)) +
         (cutGiven == std::string::npos ? given : given.substr(cutGiven + 1));
    if (to == from) return true;  // already spelt that way
  }
  return os::FileRename(from, to);
}

std::string ThvOSFileSystem::ExpandFileName(const std::string& name) {
  return ExpandShortFileName(name);
}

// ----- shared-file support -----

int32_t ThvOSFileSystem::CreateNewFile(const std::string& name) {
  // Others may open the new file at once, unlike with CreateFile, which denies all sharing.
  return os::FileCreate(Native(name), os::kDenyNone, os::TCreateDisposition::CreateNew);
}

// Tells whether Name still leads to the file this handle has open. False once that file was
// renamed or replaced, and also when either query fails.
bool ThvOSFileSystem::IsSameFile(int32_t handle, const std::string& name) {
  os::TFileId open, named;
  return os::FileIdentity(handle, open) && os::PathIdentity(Native(name), named) && open == named;
}

bool ThvOSFileSystem::DeleteOpenFile(int32_t handle, const std::string& name) {
  return os::FileDeleteOpen(handle, Native(name));
}

}  // namespace cvd

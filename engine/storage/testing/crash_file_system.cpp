// The crash-point file system: counting, the crash, the event record and the
// power-loss snapshots.
#include "engine/storage/testing/crash_file_system.h"
#include "platform/os/os_error.h"

#include <cctype>
#include <set>

namespace cvd::test {

namespace {

// The form under which names are compared and snapshots are keyed, so spellings that differ only
// in case share one entry. The cast to unsigned char is needed because toupper is undefined for
// negative values.
std::string Upper(const std::string& name) {
  std::string key = name;
  for (auto& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace

TCrashFileSystem::TCrashFileSystem(ThvFileSystem& target)
    : ThvFileSystemWrapper(target), target_(target) {}

// n counts from now, not from the start: with 7 changes done, n = 3 arms the crash for change 10.
// Zero or less disarms it. A crash that has already happened stays in force until Revive.
void TCrashFileSystem::CrashAt(int64_t n, bool torn, TCrashKind kind) {
  crashAt_ = n > 0 ? changes_ + n : 0;
  torn_ = torn;
  kind_ = kind;
}

// The change counter, the events and the power-loss snapshots are kept. A further crash has to be
// armed again with CrashAt.
void TCrashFileSystem::Revive() {
  crashed_ = false;
  crashAt_ = 0;
}

// Called once by each operation that changes files, and decides its fate. With crashAt_ at 10,
// change 9 goes through, change 10 crashes and later ones are dropped without being counted.
TCrashFileSystem::TStep TCrashFileSystem::Pass() {
  if (crashed_) return TStep::Drop;
  ++changes_;
  if (crashAt_ == 0 || changes_ != crashAt_) return TStep::Go;
  // Set before the caller can throw, so that changes made while the exception unwinds, such as in
  // destructors, are dropped too.
  crashed_ = true;
  return TStep::Crash;
}

// Returns normally for the kinds that do not throw, so each caller must follow it with the result
// that a dropped operation gives.
void TCrashFileSystem::Crashing() const {
  if (kind_ == TCrashKind::Throw) throw TCrashPoint();
}

void TCrashFileSystem::Record(TFsEvent::TKind kind, const std::string& name, int64_t position,
                              int64_t count) {
  events_.push_back(TFsEvent{kind, Upper(name), position, count});
}

std::string TCrashFileSystem::NameOf(int32_t handle) const {
  auto it = names_.find(handle);
  return it == names_.end() ? std::string() : it->second;
}

// No value means that the file does not exist, while an empty vector means a file of zero bytes.
// PowerLoss depends on the difference: it deletes the first and recreates the second.
std::optional<std::vector<uint8_t>> TCrashFileSystem::ReadWhole(const std::string& name) {
  if (!target_.FileExists(name)) return std::nullopt;
  // A file already open here is read through its handle: a fresh open could
  // be refused by the share mode of that handle.
  for (const auto& [handle, known] : names_) {
    if (Upper(known) != Upper(name)) continue;
    std::vector<uint8_t> bytes(static_cast<size_t>(target_.GetFileSize(handle)));
    if (!bytes.empty())
      target_.ReadFile(handle, bytes.data(), 0, static_cast<int32_t>(bytes.size()));
    return bytes;
  }
  int32_t h = target_.OpenFile(name, fmOpenRead | fmShareDenyNone);
  if (h < 0) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(target_.GetFileSize(h)));
  if (!bytes.empty()) target_.ReadFile(h, bytes.data(), 0, static_cast<int32_t>(bytes.size()));
  target_.CloseFile(h);
  return bytes;
}

// Must run before the change reaches the target, since it saves the state that a power loss goes
// back to. Only the first touch of a name stores anything; later ones keep that older state until
// Sync replaces it or PowerLoss clears it.
void TCrashFileSystem::Touch(const std::string& name) {
  if (!trackPowerLoss_ || name.empty() || crashed_) return;
  const std::string key = Upper(name);
  if (durable_.count(key) == 0) durable_[key] = ReadWhole(name);
}

int32_t TCrashFileSystem::CreateFile(const std::string& name) {
  Touch(name);
  switch (Pass()) {
    case TStep::Go: break;
    case TStep::Drop: return OpenUnchanged(name);
    case TStep::Crash:
      Crashing();
      return OpenUnchanged(name);
  }
  int32_t h = target_.CreateFile(name);
  if (h >= 0) names_[h] = name;
  Record(TFsEvent::TKind::Create, name, 0, 0);
  return h;
}

int32_t TCrashFileSystem::CreateNewFile(const std::string& name) {
  Touch(name);
  switch (Pass()) {
    case TStep::Go: break;
    // Unlike CreateFile, this has no existing file to hand out, so after the crash it fails with
    // an error and no handle.
    case TStep::Drop: SetLastError(os::kErrorAccessDenied); return -1;
    case TStep::Crash:
      Crashing();
      SetLastError(os::kErrorAccessDenied);
      return -1;
  }
  int32_t h = target_.CreateNewFile(name);
  if (h >= 0) names_[h] = name;
  Record(TFsEvent::TKind::Create, name, 0, 0);
  return h;
}

// A dead file system empties nothing: a file that exists is handed out as
// it is (its writes are dropped like every other), and only a new one has
// no handle to give.
int32_t TCrashFileSystem::OpenUnchanged(const std::string& name) {
  const int32_t h = FileExists(name) ? target_.OpenFile(name, fmOpenReadWrite | fmShareDenyNone) : -1;
  if (h < 0) {
    SetLastError(os::kErrorAccessDenied);
    return -1;
  }
  names_[h] = name;
  return h;
}

// Opening is not a change: it skips Pass, is not counted and still works after the crash. The
// snapshot is taken here already, before anything can be written through the new handle.
int32_t TCrashFileSystem::OpenFile(const std::string& name, uint8_t mode) {
  Touch(name);
  int32_t h = target_.OpenFile(name, mode);
  if (h >= 0) names_[h] = name;
  return h;
}

int32_t TCrashFileSystem::WriteFile(int32_t handle, const void* buffer, int64_t position,
                                    int32_t count) {
  Touch(NameOf(handle));
  switch (Pass()) {
    case TStep::Go: break;
    // The full count is reported although nothing was written, so the code under test carries on
    // as if the write had worked.
    case TStep::Drop: return count;
    case TStep::Crash:
      // A torn write puts the first half on the target: of 9 bytes, 4 arrive and are recorded. A
      // single byte cannot be split and is lost whole.
      if (torn_ && count > 1) {
        target_.WriteFile(handle, buffer, position, count / 2);
        Record(TFsEvent::TKind::Write, NameOf(handle), position, count / 2);
      }
      Crashing();
      return count;
  }
  Record(TFsEvent::TKind::Write, NameOf(handle), position, count);
  return target_.WriteFile(handle, buffer, position, count);
}

void TCrashFileSystem::SetFileSize(int32_t handle, int64_t size) {
  Touch(NameOf(handle));
  switch (Pass()) {
    case TStep::Go: break;
    case TStep::Drop: return;
    case TStep::Crash: Crashing(); return;
  }
  // The new size travels in the event's position field.
  Record(TFsEvent::TKind::SetSize, NameOf(handle), size, 0);
  target_.SetFileSize(handle, size);
}

// Not counted as a change, so no crash point falls on a sync. After the crash it reports success
// without doing anything; a sync that fails on the target leaves the record and the snapshot as
// they were.
bool TCrashFileSystem::Sync(int32_t handle) {
  if (crashed_) return true;
  const std::string name = NameOf(handle);
  if (!target_.Sync(handle)) return false;
  Record(TFsEvent::TKind::Sync, name, 0, 0);
  if (trackPowerLoss_ && !name.empty()) {
    std::vector<uint8_t> bytes(static_cast<size_t>(target_.GetFileSize(handle)));
    if (!bytes.empty())
      target_.ReadFile(handle, bytes.data(), 0, static_cast<int32_t>(bytes.size()));
    // From here on a power loss goes back to these contents and no longer to those from before the
    // first touch.
    durable_[Upper(name)] = std::move(bytes);
  }
  return true;
}

// Only the handle's name is forgotten. Snapshots are kept by file name, so a power loss still
// reaches files that have been closed.
void TCrashFileSystem::CloseFile(int32_t handle) {
  names_.erase(handle);
  target_.CloseFile(handle);
}

// The snapshot outlives the deletion, so PowerLoss can bring the file back. Once crashed, the call
// reports success while the file stays.
bool TCrashFileSystem::DeleteFile(const std::string& name) {
  Touch(name);
  switch (Pass()) {
    case TStep::Go: break;
    case TStep::Drop: return true;
    case TStep::Crash: Crashing(); return true;
  }
  Record(TFsEvent::TKind::Delete, name, 0, 0);
  return target_.DeleteFile(name);
}

bool TCrashFileSystem::DeleteOpenFile(int32_t handle, const std::string& name) {
  Touch(name);
  switch (Pass()) {
    case TStep::Go: break;
    case TStep::Drop: return true;
    case TStep::Crash: Crashing(); return true;
  }
  Record(TFsEvent::TKind::Delete, name, 0, 0);
  return target_.DeleteOpenFile(handle, name);
}

// Both names are touched because a rename changes both: a power loss brings the old name back and
// returns the new one to its earlier contents or absence. It counts as one change, and the event
// carries the old name only.
bool TCrashFileSystem::RenameFile(const std::string& oldName, const std::string& newName) {
  Touch(oldName);
  Touch(newName);
  switch (Pass()) {
    case TStep::Go: break;
    case TStep::Drop: return true;
    case TStep::Crash: Crashing(); return true;
  }
  Record(TFsEvent::TKind::Rename, oldName, 0, 0);
  return target_.RenameFile(oldName, newName);
}

std::vector<std::string> TCrashFileSystem::ChangePhases(size_t from) const {
  // Indexed by the event kind, so the order must follow TKind. Syncs are never listed, but their
  // entry keeps the later ones in place.
  static const char* const kKinds[] = {"create", "write", "size", "sync", "delete", "rename"};
  std::vector<std::string> phases;
  std::set<std::string> synced;
  // A write, a sync and another write to A.IDX give "write .IDX" and "write .IDX after its sync".
  // Syncs before from are not seen, so they do not mark later changes.
  for (size_t i = from; i < events_.size(); ++i) {
    const TFsEvent& event = events_[i];
    const std::string name = Upper(event.Name);
    if (event.Kind == TFsEvent::TKind::Sync) {
      synced.insert(name);
      continue;
    }
    // Searching for separators along with the dot keeps a dot in a directory name from passing as
    // an extension: in DIR.X\FILE the last hit is the backslash, so the extension is empty.
    const size_t dot = name.find_last_of(".\\/");
    const std::string extension =
        dot != std::string::npos && name[dot] == '.' ? name.substr(dot) : std::string();
    phases.push_back(std::string(kKinds[static_cast<int>(event.Kind)]) + " " + extension +
                     (synced.count(name) != 0 ? " after its sync" : ""));
  }
  return phases;
}

// Works on the target directly, so restoring is neither counted nor recorded and also works while
// crashed. It does not end the crash; that takes Revive.
void TCrashFileSystem::PowerLoss() {
  for (auto& [name, contents] : durable_) {
    if (!contents) {
      if (target_.FileExists(name)) target_.DeleteFile(name);
      continue;
    }
    int32_t h = target_.CreateFile(name);
    if (h < 0) continue;
    if (!contents->empty())
      target_.WriteFile(h, contents->data(), 0, static_cast<int32_t>(contents->size()));
    target_.CloseFile(h);
  }
  // The restored state is the new starting point, so the next touch of a file takes a fresh
  // snapshot.
  durable_.clear();
}

}  // namespace cvd::test

// A forwarding file system for crash-point tests: it counts the operations
// that change files, stops the "process" at the N-th one (optionally after
// writing half of it), records every change and sync in order, and can play
// a power loss by taking every file back to what its last sync made durable.
//
// Crash points: CreateFile, CreateNewFile, WriteFile, SetFileSize, DeleteFile,
// DeleteOpenFile and RenameFile each count as one. At the chosen point the
// operation is left undone (a torn WriteFile writes the first half of its
// bytes), and from then on the file system is dead: every later change is
// dropped while answering success, as nothing of a killed process reaches
// the disk. In TCrashKind::Throw the crash point itself throws TCrashPoint so
// that the workload stops there; in TCrashKind::Dead it answers success and
// the workload runs on into the void (a create of a file that exists hands
// it out unchanged; only a new file fails with 5: a dead file system has no
// handle to give).
//
// Power loss: with TrackPowerLoss on, the first time a name is touched its
// contents are taken as durable; Sync of a handle makes that file's current
// contents (and its name) durable. PowerLoss() then gives every touched name
// back its durable contents, or removes it when it was never durable: unsynced
// writes, unsynced new files, unsynced deletes and renames all vanish at once.
// REQUIRES for PowerLoss: no handle of this file system is open.
//
// Not thread-safe; one workload at a time.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/testing/file_system_wrapper.h"

namespace cvd::test {

struct TCrashPoint : std::exception {
  const char* what() const noexcept override { return "crash point"; }
};

enum class TCrashKind { Throw, Dead };

struct TFsEvent {
  enum class TKind { Create, Write, SetSize, Sync, Delete, Rename };
  TKind Kind = TKind::Write;
  std::string Name;      // as the caller named the file (upper case)
  int64_t Position = 0;  // Write: where; SetSize: the size
  int64_t Count = 0;     // Write: bytes
};

class TCrashFileSystem : public testing_support::ThvFileSystemWrapper {
 public:
  explicit TCrashFileSystem(ThvFileSystem& target);

  // Crash at the N-th change from now (1 = the next); 0 never. Torn: a write
  // at the crash point puts down the first half of its bytes.
  void CrashAt(int64_t n, bool torn = false, TCrashKind kind = TCrashKind::Throw);
  bool Crashed() const { return crashed_; }
  // Brings a crashed file system back to life (for the next opener).
  void Revive();
  // Changes counted since construction (crash points passed).
  int64_t ChangeCount() const { return changes_; }
  const std::vector<TFsEvent>& Events() const { return events_; }
  void ClearEvents() { events_.clear(); }
  // The phase of each change recorded from event From on (syncs are no
  // changes): its kind, the extension of the file it changes and whether
  // that file was synced before, for sweeps that meet every kind of step.
  std::vector<std::string> ChangePhases(size_t from = 0) const;

  void TrackPowerLoss(bool on) { trackPowerLoss_ = on; }
  void PowerLoss();

  int32_t CreateFile(const std::string& name) override;
  int32_t CreateNewFile(const std::string& name) override;
  int32_t OpenFile(const std::string& name, uint8_t mode) override;
  int32_t WriteFile(int32_t handle, const void* buffer, int64_t position, int32_t count) override;
  void SetFileSize(int32_t handle, int64_t size) override;
  bool Sync(int32_t handle) override;
  void CloseFile(int32_t handle) override;
  bool DeleteFile(const std::string& name) override;
  bool DeleteOpenFile(int32_t handle, const std::string& name) override;
  bool RenameFile(const std::string& oldName, const std::string& newName) override;

 private:
  enum class TStep { Go, Drop, Crash };
  // Counts a change: Go ahead, Drop it (dead), or Crash here (the caller
  // puts down a torn write's half, then calls Crashing).
  TStep Pass();
  // Throws TCrashPoint in TCrashKind::Throw.
  void Crashing() const;
  void Record(TFsEvent::TKind kind, const std::string& name, int64_t position, int64_t count);
  std::string NameOf(int32_t handle) const;
  int32_t OpenUnchanged(const std::string& name);
  void Touch(const std::string& name);
  std::optional<std::vector<uint8_t>> ReadWhole(const std::string& name);

  ThvFileSystem& target_;
  int64_t changes_ = 0;
  int64_t crashAt_ = 0;
  bool torn_ = false;
  TCrashKind kind_ = TCrashKind::Throw;
  bool crashed_ = false;
  std::vector<TFsEvent> events_;
  std::map<int32_t, std::string> names_;
  bool trackPowerLoss_ = false;
  // Upper-case name -> durable contents (nullopt: no such file is durable).
  std::map<std::string, std::optional<std::vector<uint8_t>>> durable_;
};

}  // namespace cvd::test

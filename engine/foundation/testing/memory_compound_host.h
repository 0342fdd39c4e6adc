// In-memory host files for compound file tests: byte vectors shared by name,
// per-host exclusive byte locks (two hosts on one file lock against each
// other like two processes), share modes, and injectable write failures.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/compound/compound_host.h"

namespace cvd::test {

// Thrown by every changing host call from the stop point on: the process
// "died" there.
class TCrashStop : public std::runtime_error {
 public:
  TCrashStop() : std::runtime_error("injected crash") {}
};

class TMemoryHosts final : public ThvCompoundHostFactory {
 public:
  // A write not yet synced, as a power loss may keep or lose it.
  struct TOp {
    bool Truncate = false;
    int64_t Position = 0;  // the new size for a truncate
    std::vector<uint8_t> Bytes;
  };
  struct TData {
    std::mutex Mutex;
    std::vector<uint8_t> Bytes;
    std::map<int64_t, int> Locks;  // byte -> owner
    int Openers = 0;
    bool ExclusiveOpen = false;
    uint64_t Id = 0;
    std::string Name;
    int SyncCount = 0;
    int64_t FailWritesAfter = -1;  // writes that still succeed; -1 = no failure
    // Every write as (position, count); a sync as (-1, 0).
    std::vector<std::pair<int64_t, size_t>> Log;
    // With SnapshotOnSync, the bytes as each sync found them: what a crash
    // right after that sync would leave.
    bool SnapshotOnSync = false;
    std::vector<std::vector<uint8_t>> Snapshots;
    // With Durability: the bytes as of the last sync, the writes since, and
    // whether the file's name is on disk (a synced directory).
    std::vector<uint8_t> Durable;
    std::vector<TOp> Pending;
    bool NameDurable = true;
  };

  // Changing calls (writes, truncates, creates, removes) of all files are
  // counted; the one numbered StopAt (from 0) and all after it throw
  // TCrashStop and change nothing.
  void StopAt(int64_t op);
  int64_t ChangingCalls();
  // The phase of each changing call since StopAt: its kind, the file's
  // extension and whether that file was synced before, for sweeps that meet
  // every kind of step of a commit.
  std::vector<std::string> ChangePhases();
  bool Stopped();
  // Records what a power loss may keep (see TData).
  void TrackDurability();
  // The files a crash leaves: each file's current bytes, or with PowerLoss
  // its synced bytes plus a random subset of the writes since (in order);
  // removals and creations not yet made durable may be undone.
  std::map<std::string, std::vector<uint8_t>> CrashImage(bool powerLoss, std::mt19937& random);
  // Replaces every file by Files (no locks, no openers).
  void Restore(const std::map<std::string, std::vector<uint8_t>>& files);
  // Called by the hosts before a changing call; throws TCrashStop at and
  // after the stop point.
  void CountChange(const char* kind = "change", const std::string& name = "");
  // Called by the hosts after a sync of the file Name.
  void CountSync(const std::string& name);
  // From now on, the N-th write, size change or sync (1 = the next) of any
  // file fails once, as a broken disk fails it: the write writes nothing,
  // the size change and the sync throw. 0 disarms.
  void FailChangeAt(int64_t n);
  // True once the armed change has failed.
  bool ChangeFailed();
  // Called by the hosts before a write, size change or sync: true when it
  // is the one to fail.
  bool FailsHere();
  bool Durability() const { return durability_; }

  std::unique_ptr<ThvCompoundHost> Open(const std::string& name, uint8_t mode,
                                        int32_t& error) override;
  std::unique_ptr<ThvCompoundHost> Create(const std::string& name, int32_t& error) override;
  bool Identify(const std::string& name, ThvFileIdentity& identity) override;
  bool Remove(const std::string& name) override;
  void SyncDirectory(const std::string& name) override;

  std::shared_ptr<TData> Data(const std::string& name);
  std::vector<uint8_t> Bytes(const std::string& name);
  void SetBytes(const std::string& name, std::vector<uint8_t> bytes);

 private:
  // The file of that name, made empty when missing. REQUIRES: mutex_ held.
  std::shared_ptr<TData>& Made(const std::string& name);

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<TData>> files_;
  std::map<std::string, std::shared_ptr<TData>> removed_;  // removals not yet durable
  int64_t stopAt_ = -1;
  int64_t failAt_ = 0;
  int64_t failCount_ = 0;
  bool failed_ = false;
  int64_t changes_ = 0;
  std::set<std::string> synced_;
  std::vector<std::string> phases_;
  bool stopped_ = false;
  bool durability_ = false;
  uint64_t nextId_ = 1;
  int nextOwner_ = 1;
};

}  // namespace cvd::test

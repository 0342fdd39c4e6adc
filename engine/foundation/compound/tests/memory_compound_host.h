// In-memory host files for compound file tests: byte vectors shared by name,
// per-host exclusive byte locks (two hosts on one file lock against each
// other like two processes), share modes, and injectable write failures.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/compound/compound_host.h"

namespace cvd::test {

class TMemoryHosts final : public ThvCompoundHostFactory {
 public:
  struct TData {
    std::mutex Mutex;
    std::vector<uint8_t> Bytes;
    std::map<int64_t, int> Locks;  // byte -> owner
    int Openers = 0;
    bool ExclusiveOpen = false;
    uint64_t Id = 0;
    int SyncCount = 0;
    int64_t FailWritesAfter = -1;  // writes that still succeed; -1 = no failure
    // Every write as (position, count); a sync as (-1, 0).
    std::vector<std::pair<int64_t, size_t>> Log;
    // With SnapshotOnSync, the bytes as each sync found them: what a crash
    // right after that sync would leave.
    bool SnapshotOnSync = false;
    std::vector<std::vector<uint8_t>> Snapshots;
  };

  std::unique_ptr<ThvCompoundHost> Open(const std::string& name, uint8_t mode,
                                        int32_t& error) override;
  std::unique_ptr<ThvCompoundHost> Create(const std::string& name, int32_t& error) override;
  bool Identify(const std::string& name, ThvFileIdentity& identity) override;

  std::shared_ptr<TData> Data(const std::string& name);
  std::vector<uint8_t> Bytes(const std::string& name);
  void SetBytes(const std::string& name, std::vector<uint8_t> bytes);

 private:
  // The file of that name, made empty when missing. REQUIRES: mutex_ held.
  std::shared_ptr<TData>& Made(const std::string& name);

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<TData>> files_;
  uint64_t nextId_ = 1;
  int nextOwner_ = 1;
};

}  // namespace cvd::test

// Host files of a compound file taken from a ThvFileSystem, so that a compound
// file can sit on the crash-point file system (or any other test file system)
// and its commits meet crash points and power losses like any other file.
// Byte locks become the file system's byte-range locks; a file's identity is
// its FileIdentity; Sync is the file system's Sync.
#pragma once

#include <memory>
#include <string>

#include "engine/foundation/compound/compound_host.h"
#include "engine/foundation/files/file_system.h"

namespace cvd::test {

class TFileSystemCompoundHosts final : public ThvCompoundHostFactory {
 public:
  // Files: not owned; outlives every host opened.
  explicit TFileSystemCompoundHosts(ThvFileSystem& files) : files_(files) {}
  std::unique_ptr<ThvCompoundHost> Open(const std::string& name, uint8_t mode,
                                        int32_t& error) override;
  std::unique_ptr<ThvCompoundHost> Create(const std::string& name, int32_t& error) override;
  bool Identify(const std::string& name, ThvFileIdentity& identity) override;
  bool Remove(const std::string& name) override;
  // A created file's name is made durable by the Sync of its handle.
  void SyncDirectory(const std::string&) override {}

 private:
  ThvFileSystem& files_;
};

}  // namespace cvd::test

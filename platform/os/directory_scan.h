// A directory read entry by entry, as the entries come, for searches that
// stop at the first one that fits; and the free space of a file system.
// Paths are native.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os/directory.h"

namespace cvd::os {

class TDirectoryScan {
 public:
  enum class TOpen : uint8_t { Opened, Missing, Failed };

  TDirectoryScan() = default;
  ~TDirectoryScan() { Close(); }
  TDirectoryScan(const TDirectoryScan&) = delete;
  TDirectoryScan& operator=(const TDirectoryScan&) = delete;

  // Missing: no such directory (or a part of the path is no directory).
  TOpen Open(const std::string& path);
  // The next entry but "." and "..", false at the end. Size and time are
  // those of what a link names, or of the link itself when it names
  // nothing.
  bool Next(TDirEntry& entry);
  bool IsOpen() const noexcept { return handle_ != nullptr; }
  void Close() noexcept;

 private:
  void* handle_ = nullptr;
  std::string path_;
};

// Bytes the caller may still write on the file system that holds Path; -1
// when Path names nothing there.
int64_t DiskFreeBytes(const std::string& path);

}  // namespace cvd::os

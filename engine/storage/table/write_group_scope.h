// A write group of the table's file system (one commit of a compound file)
// held by a scope, for the table library's flushes and commits.
#pragma once

#include <string>

#include "engine/foundation/files/file_system.h"
#include "engine/storage/cache/page_manager.h"

namespace cvd {

// Ends a write group on every path; End commits. A group left by an
// exception is aborted: the compound file takes back what was written in
// it so far, which a later commit would otherwise make durable half done.
class TWriteGroupScope {
 public:
  explicit TWriteGroupScope(ThvFileSystem& files) : files_(files) {
    if (!files_.BeginWriteGroup()) {
      throw ECvdPageManager("compound file", "no write access (" +
                                                 std::to_string(files_.GetLastError()) + ")");
    }
  }
  ~TWriteGroupScope() {
    if (open_) (void)files_.AbortWriteGroup();
  }
  TWriteGroupScope(const TWriteGroupScope&) = delete;
  TWriteGroupScope& operator=(const TWriteGroupScope&) = delete;
  void End(bool commit) {
    open_ = false;
    if (!files_.EndWriteGroup(commit)) {
      throw ECvdPageManager("compound file",
                            "commit failed (" + std::to_string(files_.GetLastError()) + ")");
    }
  }

 private:
  ThvFileSystem& files_;
  bool open_ = true;
};

}  // namespace cvd

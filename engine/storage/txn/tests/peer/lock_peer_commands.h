// The line protocol of the lock-file peer: one command per line, one reply
// line (a number) per command. Used by the peer executable and, on a thread
// of the test process, as a second session in-process, so one test body
// runs against both. Engine errors answer their negated code.
//
//   timings INTERVAL TRIES   -> 0        open NAME IDENTITY USER -> 0
//   close                    -> 0        acquire LEVEL NOWAIT    -> 1/0
//   change FROM TO           -> 0        exclusive / unexclusive -> 1/0, 0
//   lockrec N / unlockrec    -> 1/0, 0   haschanged              -> 1/0
//   seen                     -> 0 (SeenChangeCounter := ChangeCounter)
//   consistent               -> 1/0
//   logstart NAME / logopen NAME -> the log's result; logappend N -> result; logflush -> result
//   logfinish                -> result
// Names contain no blanks.
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/files/os_file_system.h"
#include "engine/storage/txn/lock_file.h"
#include "engine/storage/txn/redo_log.h"

namespace cvd::testing_peer {

// The transaction logs of the peer tests: 16-byte records, 4 columns.
inline constexpr int32_t kPeerRecordSize = 16;
inline constexpr int32_t kPeerColumnCount = 4;

class TLockPeerCommands {
 public:
  std::string Execute(const std::string& line) {
    try {
      return std::to_string(Run(line));
    } catch (const ECvdEngine& e) {
      return std::to_string(-e.ErrorCode());
    }
  }

 private:
  int64_t Run(const std::string& line) {
    std::istringstream in(line);
    std::string command, name, user;
    in >> command;
    if (command == "timings") {
      in >> timings_.RetryInterval >> timings_.MaxTries;
      if (lock_) lock_->SetTimings(timings_);
      return 0;
    }
    if (command == "open") {
      uint64_t identity = 0;
      in >> name >> identity >> user;
      lock_ = std::make_unique<TCvdLockFile>(fs_);
      lock_->SetTimings(timings_);
      lock_->Identity = identity;
      lock_->UserName = user;
      lock_->Open(name, false);
      return 0;
    }
    if (command == "logstart" || command == "logopen") {
      in >> name;
      log_ = std::make_unique<TCvdRedoLog>(fs_, kPeerRecordSize, kPeerColumnCount, false, name);
      return command == "logstart" ? log_->Start() : log_->OpenExisting();
    }
    if (command == "logappend") {
      int32_t n = 0;
      in >> n;
      return log_->LogAppend(n);
    }
    if (command == "logflush") return log_->Flush();
    if (command == "logfinish") return log_->Finish();
    if (!lock_) return -1;
    int a = 0, b = 0;
    if (command == "close") {
      lock_->Close();
    } else if (command == "acquire") {
      in >> a >> b;
      return lock_->Acquire(static_cast<uint8_t>(a), b != 0) ? 1 : 0;
    } else if (command == "change") {
      in >> a >> b;
      lock_->ChangeLevel(static_cast<uint8_t>(a), static_cast<uint8_t>(b));
    } else if (command == "exclusive") {
      return lock_->LockExclusive() ? 1 : 0;
    } else if (command == "unexclusive") {
      lock_->UnlockExclusive();
    } else if (command == "lockrec") {
      in >> a;
      return lock_->LockRecord(a) ? 1 : 0;
    } else if (command == "unlockrec") {
      lock_->UnlockRecord();
    } else if (command == "haschanged") {
      return lock_->HasChanged() ? 1 : 0;
    } else if (command == "seen") {
      lock_->SeenChangeCounter = lock_->ChangeCounter();
    } else if (command == "consistent") {
      return lock_->IsConsistent() ? 1 : 0;
    } else {
      return -1;
    }
    return 0;
  }

  ThvOSFileSystem fs_;
  TCvdLockTimings timings_ = DefaultLockTimings();
  std::unique_ptr<TCvdLockFile> lock_;
  std::unique_ptr<TCvdRedoLog> log_;
};

}  // namespace cvd::testing_peer

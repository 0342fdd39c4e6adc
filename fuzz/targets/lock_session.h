// One lock-file session for the lock and move targets: waits cut to a
// single try, so that a busy mutex answers at once instead of in 20 s.
#pragma once

#include <memory>

#include "engine/storage/txn/lock_file.h"
#include "fuzz/storage_bench.h"

namespace cvd::fuzz {

inline std::unique_ptr<TCvdLockFile> LockSession(TStorageBench& bench, uint64_t identity) {
  auto session = std::make_unique<TCvdLockFile>(bench.Files);
  session->SetTimings(TCvdLockTimings{0, 1});
  session->Identity = identity;
  session->UserName = "FUZZ";
  return session;
}

}  // namespace cvd::fuzz

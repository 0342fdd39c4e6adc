// Helpers shared by the compound file tests: fast lock timings, and the
// independent reader (a Python script) run on a file's bytes.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/foundation/compound/compound_file_impl.h"

namespace cvd::test {

// Short waits so that tests of retrying and idle release run in milliseconds.
class TFastCompoundTimings {
 public:
  explicit TFastCompoundTimings(int32_t rounds = 5, uint32_t idleMs = 5)
      : saved_(CompoundTimings()) {
    TCompoundTimings t;
    t.LockRounds = rounds;
    t.RetryBaseMs = 1;
    t.RetryJitterMs = 1;
    t.IdleReleaseMs = idleMs;
    SetCompoundTimings(t);
  }
  ~TFastCompoundTimings() { SetCompoundTimings(saved_); }

 private:
  TCompoundTimings saved_;
};

inline std::string ScratchDir() {
  const char* dir = std::getenv("CVD_TEST_BINARY_DIR");
  return dir != nullptr ? dir : CVD_TEST_BINARY_DIR;
}

struct TCheckResult {
  int Status = -1;
  std::string Output;
};

// Runs a program and collects its standard output and error.
inline TCheckResult RunProgram(const std::vector<std::string>& argv) {
  TCheckResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.Output.append(buffer, size_t(n));
  }
  close(fds[0]);
  if (rc != 0) return result;
  int status = 0;
  waitpid(pid, &status, 0);
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Runs the independent reader on a host file.
inline TCheckResult CheckCompoundFile(const std::string& path) {
  // The system interpreter starts much faster than version-manager shims.
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  return RunProgram({python, std::string(CVD_TEST_DATA_DIR) + "/compound_check.py", path});
}

inline TCheckResult CheckCompoundBytes(const std::vector<uint8_t>& bytes, const std::string& tag) {
  std::string path = ScratchDir() + "/compound_check_" + tag + ".bin";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  TCheckResult r = CheckCompoundFile(path);
  std::remove(path.c_str());
  return r;
}

}  // namespace cvd::test

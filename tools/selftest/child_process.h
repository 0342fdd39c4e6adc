// A program the end-to-end tests start as a user would: its own argument
// list and environment, standard output discarded, standard error into a
// file (none: inherited). Descriptors without close-on-exec are inherited
// as they are. A child still running at the end is killed and reaped.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace cvd::selftest {

class TChildProcess {
 public:
  TChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const std::string& errFile) {
    std::vector<std::string> strings = env, args = argv;
    std::vector<char*> envp, argp;
    for (std::string& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (std::string& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!errFile.empty())
      posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argp.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;
  ~TChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool Started() const { return pid_ > 0; }
  bool Running() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }
  // Only a child not yet reaped: kill(-1, ...) would reach every process.
  void Signal(int sig) const {
    if (pid_ > 0) kill(pid_, sig);
  }
  // The wait status once it ended within Limit; -1 otherwise.
  int Wait(std::chrono::steady_clock::duration limit) {
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (!Running()) return status_;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Running() ? -1 : status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace cvd::selftest

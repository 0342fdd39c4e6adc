// A helper executable of a multi-process test, started with posix_spawn and
// driven over two pipes, one line per message. Closing its input ends it;
// Kill ends it the hard way (its handles and locks go with it).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/precondition.h"

extern char** environ;

namespace cvd::testing_support {

class TChildProcess {
 public:
  explicit TChildProcess(const std::string& path) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
      throw ECvdEngineText(kErrException, "pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::string program = path;
    char* argv[] = {program.data(), nullptr};
    int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    if (rc != 0) throw ECvdEngineText(kErrException, "posix_spawn failed");
    out_ = fdopen(toChild[1], "w");
    in_ = fdopen(fromChild[0], "r");
  }

  ~TChildProcess() {
    if (out_) fclose(out_);  // end of input: the child exits
    if (in_) fclose(in_);
    if (pid_ > 0) {
      int status;
      waitpid(pid_, &status, 0);
    }
  }

  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  void WriteLine(const std::string& line) {
    Precondition(pid_ > 0, "child is gone");
    fputs((line + "\n").c_str(), out_);
    fflush(out_);
  }

  std::string ReadLine() {
    std::string line;
    for (int c; (c = fgetc(in_)) != EOF && c != '\n';) line += static_cast<char>(c);
    return line;
  }

  // Ends its input and waits for it to end by itself: its wait status
  // (see waitpid), -1 when it was gone already.
  int Finish() {
    if (out_) fclose(out_);
    out_ = nullptr;
    if (pid_ <= 0) return -1;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) status = -1;
    pid_ = -1;
    return status;
  }

  void Kill() {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  FILE* in_ = nullptr;
};

}  // namespace cvd::testing_support

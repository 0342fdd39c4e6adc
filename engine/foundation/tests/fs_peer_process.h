// The other side of a multi-process test: either the peer executable,
// started with posix_spawn and driven over two pipes, or the same command
// interpreter inside this process.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "engine/foundation/tests/peer/fs_peer_commands.h"

extern char** environ;

namespace cvd::testing_support {

struct TPeerReply {
  int64_t Result = 0;
  int32_t Error = 0;
};

class TFsPeer {
 public:
  virtual ~TFsPeer() = default;
  virtual std::string Send(const std::string& line) = 0;
  // Ends the peer the hard way; its handles and locks go with it.
  virtual void Kill() = 0;
  virtual bool IsOtherProcess() const = 0;

  TPeerReply Call(const std::string& line) {
    std::istringstream in(Send(line));
    TPeerReply reply;
    in >> reply.Result >> reply.Error;
    return reply;
  }
};

class TInProcessPeer final : public TFsPeer {
 public:
  std::string Send(const std::string& line) override { return commands_->Execute(line); }
  // Dropping the interpreter leaves its handles open; close them one by one
  // through the commands instead. Kill is for the out-of-process peer only.
  void Kill() override { throw std::logic_error("an in-process peer cannot be killed"); }
  bool IsOtherProcess() const override { return false; }

 private:
  std::unique_ptr<testing_peer::TFsPeerCommands> commands_ =
      std::make_unique<testing_peer::TFsPeerCommands>();
};

class TChildPeer final : public TFsPeer {
 public:
  TChildPeer() {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    char path[] = CVD_FS_PEER_PATH;
    char* argv[] = {path, nullptr};
    int rc = posix_spawn(&pid_, path, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
    out_ = fdopen(toChild[1], "w");
    in_ = fdopen(fromChild[0], "r");
  }

  ~TChildPeer() override {
    if (out_) fclose(out_);  // end of input: the peer exits
    if (in_) fclose(in_);
    if (pid_ > 0) {
      int status;
      waitpid(pid_, &status, 0);
    }
  }

  std::string Send(const std::string& line) override {
    if (pid_ <= 0) throw std::logic_error("peer is gone");
    fputs((line + "\n").c_str(), out_);
    fflush(out_);
    std::string reply;
    for (int c; (c = fgetc(in_)) != EOF && c != '\n';) reply += static_cast<char>(c);
    return reply;
  }

  void Kill() override {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  bool IsOtherProcess() const override { return true; }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  FILE* in_ = nullptr;
};

}  // namespace cvd::testing_support

// The other session of a multi-session test: the peer executable, started
// with posix_spawn and driven over two pipes, or the same command
// interpreter on a thread of this process. Post sends a command without
// waiting, so that a test can let the peer block (waiting for a level)
// while it acts itself; Reply collects the answer.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/storage/tests/peer/lock_peer_commands.h"

extern char** environ;

namespace cvd::testing_support {

class TLockPeer {
 public:
  virtual ~TLockPeer() = default;
  virtual void Post(const std::string& line) = 0;
  virtual std::string Reply() = 0;
  // Ends the peer the hard way; its handles and locks go with it.
  virtual void Kill() = 0;
  virtual bool IsOtherProcess() const = 0;

  int64_t Call(const std::string& line) {
    Post(line);
    return std::stoll(Reply());
  }
};

class TThreadPeer final : public TLockPeer {
 public:
  TThreadPeer() : worker_([this] { Work(); }) {}
  ~TThreadPeer() override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }

  void Post(const std::string& line) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      requests_.push_back(line);
    }
    changed_.notify_all();
  }

  std::string Reply() override {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !replies_.empty(); });
    std::string reply = replies_.front();
    replies_.pop_front();
    return reply;
  }

  void Kill() override { throw std::logic_error("an in-process peer cannot be killed"); }
  bool IsOtherProcess() const override { return false; }

 private:
  void Work() {
    testing_peer::TLockPeerCommands commands;  // lives and dies on this thread
    for (;;) {
      std::string line;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stop_ || !requests_.empty(); });
        if (requests_.empty()) return;
        line = requests_.front();
        requests_.pop_front();
      }
      std::string reply = commands.Execute(line);
      {
        std::lock_guard<std::mutex> guard(mutex_);
        replies_.push_back(reply);
      }
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> requests_;
  std::deque<std::string> replies_;
  bool stop_ = false;
  std::thread worker_;
};

class TChildPeer final : public TLockPeer {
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
    char path[] = CVD_LOCK_PEER_PATH;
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

  void Post(const std::string& line) override {
    if (pid_ <= 0) throw std::logic_error("peer is gone");
    fputs((line + "\n").c_str(), out_);
    fflush(out_);
  }

  std::string Reply() override {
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

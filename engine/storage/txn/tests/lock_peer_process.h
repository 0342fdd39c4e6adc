// The other session of a multi-session test: the peer executable
// (child_process.h), or the same command interpreter on a thread of this
// process. Post sends a command without
// waiting, so that a test can let the peer block (waiting for a level)
// while it acts itself; Reply collects the answer.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/foundation/testing/child_process.h"
#include "engine/storage/txn/tests/peer/lock_peer_commands.h"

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
  void Post(const std::string& line) override { child_.WriteLine(line); }
  std::string Reply() override { return child_.ReadLine(); }
  void Kill() override { child_.Kill(); }
  bool IsOtherProcess() const override { return true; }

 private:
  TChildProcess child_{CVD_LOCK_PEER_PATH};
};

}  // namespace cvd::testing_support

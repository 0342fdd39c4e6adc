// The session's unlock thread until the session layer brings its own: every
// 5 ms it reads the tick once and offers it to every table it knows, under
// the lock that stands for the session's critical section. Exceptions of a
// round are dropped, as the session's thread drops them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/storage/table/table_relation.h"
#include "platform/os/clock.h"

namespace cvd::test {

class TUnlockThread {
 public:
  explicit TUnlockThread(std::vector<TCvdTableRelation*> tables)
      : tables_(std::move(tables)), thread_([this] { Run(); }) {}
  ~TUnlockThread() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  TUnlockThread(const TUnlockThread&) = delete;
  TUnlockThread& operator=(const TUnlockThread&) = delete;

  int Rounds() {
    std::lock_guard<std::mutex> guard(mutex_);
    return rounds_;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      const uint32_t now = os::TickCount();
      for (TCvdTableRelation* table : tables_) {
        try {
          table->DelayedUnlock(now);
        } catch (...) {
        }
      }
      ++rounds_;
      wake_.wait_for(lock, std::chrono::milliseconds(5), [this] { return stop_; });
    }
  }

  std::vector<TCvdTableRelation*> tables_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  int rounds_ = 0;
  std::thread thread_;
};

}  // namespace cvd::test

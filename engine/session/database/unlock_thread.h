// TCvdUnlockThread: the one second thread of a local session. Every 5 ms it
// lets the session's tables give back the lock levels they kept beyond
// their brackets once idle for 10 ms (TCvdLocalSession::ReleaseIdleLocks),
// so that another process can write while this session does nothing.
//
// States: created (not running) -> Start -> running -> Stop -> stopped.
// Stop sets the terminate flag, wakes the thread and waits for it; it ends
// within one round. The destructor stops a running thread.
//
// Thread-safety: Start and Stop belong to the session's thread. The round
// takes the session's Lock and only tries a table's critical section, so a
// client thread that holds a table's section while it waits for the session
// lock cannot deadlock with it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace cvd {

class TCvdLocalSession;

class TCvdUnlockThread {
 public:
  static constexpr uint32_t kRoundMilliseconds = 5;
  // Ticks come from Clock (the OS's 32-bit millisecond tick by default).
  explicit TCvdUnlockThread(TCvdLocalSession& session, std::function<uint32_t()> clock = {});
  ~TCvdUnlockThread();
  TCvdUnlockThread(const TCvdUnlockThread&) = delete;
  TCvdUnlockThread& operator=(const TCvdUnlockThread&) = delete;

  void Start();
  void Stop();
  bool Running() const noexcept { return thread_.joinable(); }
  // Rounds run so far (for tests: the thread is alive).
  uint64_t Rounds() const;

 private:
  void Execute();

  TCvdLocalSession& session_;
  std::function<uint32_t()> clock_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool terminated_ = false;
  uint64_t rounds_ = 0;
};

}  // namespace cvd

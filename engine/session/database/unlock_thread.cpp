/*
 * Runs a loop on a second thread that calls the session's ReleaseIdleLocks after each pause.
 * Start, Stop and the loop share the terminate flag under one mutex, and the condition variable
 * lets Stop end a pause early. The mutex is free during the release, so Rounds does not wait for
 * it.
 */
#include "engine/session/database/unlock_thread.h"

#include <chrono>

#include "engine/session/core/local_session.h"
#include "platform/os/clock.h"

namespace cvd {

TCvdUnlockThread::TCvdUnlockThread(TCvdLocalSession& session, std::function<uint32_t()> clock)
    : session_(session), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return os::TickCount(); };
}

TCvdUnlockThread::~TCvdUnlockThread() { Stop(); }

void TCvdUnlockThread::Start() {
  if (thread_.joinable()) return;
  {
    const std::lock_guard guard(mutex_);
    // Cleared before the thread exists; otherwise a restart after Stop would end at its first
    // wait.
    terminated_ = false;
  }
  thread_ = std::thread([this] { Execute(); });
}

void TCvdUnlockThread::Stop() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard guard(mutex_);
    terminated_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

uint64_t TCvdUnlockThread::Rounds() const {
  const std::lock_guard guard(mutex_);
  return rounds_;
}

void TCvdUnlockThread::Execute() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // The wait is the round's pause; a Stop cuts it short.
      if (wake_.wait_for(lock, std::chrono::milliseconds(kRoundMilliseconds),
                         [this] { return terminated_; })) {
        return;
      }
    }
    try {
      session_.ReleaseIdleLocks(clock_());
    } catch (...) {
      // Nothing may leave the thread; the next round tries again.
    }
    const std::lock_guard guard(mutex_);
    ++rounds_;
  }
}

}  // namespace cvd

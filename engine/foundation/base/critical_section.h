// The engine's re-entrant critical section.
#pragma once

#include <mutex>

namespace cvd {

// A re-entrant lock: the owning thread may Enter again and needs one Leave per
// Enter. Also usable with std::lock_guard / std::unique_lock.
// Not copyable or movable (it has identity).
class ThvCriticalSection {
 public:
  ThvCriticalSection() = default;
  ThvCriticalSection(const ThvCriticalSection&) = delete;
  ThvCriticalSection& operator=(const ThvCriticalSection&) = delete;

  // Waits until the section is free or already held by this thread.
  void Enter() { mutex_.lock(); }
  // REQUIRES: the calling thread holds the section.
  void Leave() { mutex_.unlock(); }
  // True when entered without waiting (always so for the holding thread).
  bool TryEnter() { return mutex_.try_lock(); }

  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  std::recursive_mutex mutex_;
};

}  // namespace cvd

// Time for the engine: a 32-bit millisecond tick from the monotonic clock and
// a sleep, both replaceable so that tests of waiting and retrying run in
// milliseconds instead of seconds.
//
// Callers compare ticks only by wrap-safe difference: uint32_t(now - then).
#pragma once

#include <cstdint>

namespace cvd::os {

class TClock {
 public:
  virtual ~TClock() = default;
  virtual uint32_t TickCount() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
};

// The system clock (monotonic). Thread-safe.
TClock& SystemClock();

// Installs a replacement clock for the whole process; nullptr restores the
// system clock. The caller keeps ownership and must outlive its installation.
void SetClock(TClock* clock);

// The installed clock's tick and sleep.
uint32_t TickCount();
void Sleep(uint32_t milliseconds);

// Wrap-safe elapsed milliseconds between two ticks.
inline uint32_t TicksSince(uint32_t then, uint32_t now) { return now - then; }

// The end of a wait by the installed clock: a retry loop counts its tries
// and its time, and gives up at whichever ends first, because on a loaded
// machine every try takes longer than its pause and tries alone would wait
// far beyond what the caller was promised.
class TWaitLimit {
 public:
  explicit TWaitLimit(uint32_t limitMs) : start_(TickCount()), limitMs_(limitMs) {}
  bool Passed() const { return LeftMs() == 0; }
  uint32_t LeftMs() const {
    const uint32_t spent = TicksSince(start_, TickCount());
    return spent >= limitMs_ ? 0 : limitMs_ - spent;
  }

 private:
  uint32_t start_;
  uint32_t limitMs_;
};

}  // namespace cvd::os

// A clock for tests of waiting and retrying: it moves only when set or when
// someone sleeps, and counts the sleeps.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/os/clock.h"

namespace cvd::testing_support {

class TManualClock final : public os::TClock {
 public:
  explicit TManualClock(uint32_t start = 1000) : now(start) {}
  uint32_t TickCount() override { return now; }
  void Sleep(uint32_t milliseconds) override {
    now += milliseconds;
    ++sleeps;
    if (OnSleep) OnSleep();
  }
  uint32_t now;
  int sleeps = 0;
  // Runs after every sleep: what another party does while the sleeper
  // waits (called again by a sleep of its own).
  std::function<void()> OnSleep;
};

}  // namespace cvd::testing_support

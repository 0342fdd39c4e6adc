#include "platform/os/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace cvd::os {

namespace {

class TSystemClock final : public TClock {
 public:
  uint32_t TickCount() override {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint32_t>(ms.count());
  }
  void Sleep(uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
};

std::atomic<TClock*> gClock{nullptr};

}  // namespace

TClock& SystemClock() {
  // Never destroyed: threads that outlive main (an unlock thread of a
  // session still open at exit) keep asking it for the time.
  static TSystemClock* const clock = new TSystemClock;
  return *clock;
}

void SetClock(TClock* clock) { gClock.store(clock); }

static TClock& Current() {
  TClock* c = gClock.load();
  return c ? *c : SystemClock();
}

uint32_t TickCount() { return Current().TickCount(); }
void Sleep(uint32_t milliseconds) { Current().Sleep(milliseconds); }

}  // namespace cvd::os

// TUiTimer: one clock timer while the three conditions hold.
#include "platform/ui/widgets/ui_timer.h"

#include <algorithm>

namespace cvd::ui {

TUiTimer::TUiTimer(IUiClock* clock) : clock_(clock != nullptr ? *clock : QtUiClock()) {}

TUiTimer::~TUiTimer() {
  if (id_ != 0) clock_.Stop(id_);
}

void TUiTimer::SetInterval(int ms) {
  interval_ = std::max(ms, 0);
  Restart();
}

void TUiTimer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  Restart();
}

void TUiTimer::SetOnTimer(std::function<void()> handler) {
  on_timer_ = std::move(handler);
  Restart();
}

void TUiTimer::Restart() {
  if (id_ != 0) clock_.Stop(id_);
  id_ = 0;
  if (enabled_ && interval_ > 0 && on_timer_) {
    // The handler may change the timer; it runs from a copy.
    id_ = clock_.Start(interval_, [this] {
      const std::function<void()> handler = on_timer_;
      handler();
    });
  }
}

}  // namespace cvd::ui

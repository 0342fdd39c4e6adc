// The platform's timer: it runs while it is enabled, has an interval above
// 0 and a handler. Interval 0 stops it (a Qt timer of interval 0 would fire
// on every pass of the event loop instead). Changing the interval or the
// handler starts the interval afresh.
#pragma once

#include <functional>

#include "platform/ui/core/ui_clock.h"

namespace cvd::ui {

class TUiTimer {
 public:
  // Clock: Qt's timers unless a test gives its own (it must outlive this).
  explicit TUiTimer(IUiClock* clock = nullptr);
  ~TUiTimer();
  TUiTimer(const TUiTimer&) = delete;
  TUiTimer& operator=(const TUiTimer&) = delete;

  int Interval() const { return interval_; }
  // Negative counts as 0.
  void SetInterval(int ms);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  void SetOnTimer(std::function<void()> handler);
  bool Running() const { return id_ != 0; }

 private:
  void Restart();

  IUiClock& clock_;
  int interval_ = 1000;
  bool enabled_ = true;
  std::function<void()> on_timer_;
  int id_ = 0;
};

}  // namespace cvd::ui

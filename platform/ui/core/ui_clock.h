// Timers behind an interface: the program's run on Qt's timers, the tests'
// on a manual clock that fires them when the test advances it.
#pragma once

#include <functional>
#include <memory>

namespace cvd::ui {

class IUiClock {
 public:
  virtual ~IUiClock() = default;
  // Calls Tick every Interval milliseconds (> 0) until Stop; an id > 0.
  virtual int Start(int interval_ms, std::function<void()> tick) = 0;
  // Unknown or stopped ids are ignored.
  virtual void Stop(int id) = 0;
};

// A clock of Qt's timers on the main thread (the application object owns
// the program's).
std::unique_ptr<IUiClock> MakeQtUiClock();
// The application object's clock. REQUIRES: an application object runs.
IUiClock& QtUiClock();

}  // namespace cvd::ui

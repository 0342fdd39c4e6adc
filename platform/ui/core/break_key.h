// The application's side of the user's break of a running program (Ctrl+U).
//
// A running program asks Poll every few hundred opcodes. Poll reads the
// clock and nothing more until its time budget has passed since its last
// look; then it looks at the pending events once: a Ctrl+U press among them
// breaks the run, every other key, mouse or wheel input is refused (a
// running program takes no input, and no input may start a second run),
// and what is not input (painting, posted messages) is handled, so that the
// windows stay drawn. Timers and socket notifiers wait for the run's end.
//
// Two more things end a run at its look, as the break key does: the
// application's stop request (the process was told to end: the run goes
// first, then the loop closes the frame); and the window system's close of
// a window, which the look refuses, remembers and hands to the window
// again once the run has ended.
//
// Main thread only. A look never nests in another one.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <functional>

namespace cvd::ui {

class TBreakKeyPoll {
 public:
  // Budget: the milliseconds between two looks. Clock: a millisecond tick
  // (wrap-safe); empty, the system's monotonic tick.
  explicit TBreakKeyPoll(uint32_t budgetMs = 50, std::function<uint32_t()> clock = {});

  // True when the user pressed Ctrl+U or closed a window since the last
  // look (once per press), or while the application asks to stop.
  bool Poll();

  // The looks at the pending events taken so far.
  int Looks() const { return looks_; }

  // The events a look refuses: the user's input.
  static bool IsInput(const QEvent& event);
  // A Ctrl+U press, or the shortcut Qt made of it.
  static bool IsBreakKey(const QEvent& event);

 private:
  uint32_t Now() const;
  void RedeliverClose();

  uint32_t budgetMs_;
  std::function<uint32_t()> clock_;
  uint32_t last_;
  int looks_ = 0;
  bool looking_ = false;
  // The window whose close a look refused: it closes once the run is over.
  QPointer<QWidget> refusedClose_;
};

}  // namespace cvd::ui

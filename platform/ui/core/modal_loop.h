// Modal runs: a nested event loop that ends with a modal result, and the
// guard that keeps a second script run out while one is paused inside such
// a loop (user input keeps being processed there and can re-enter).
//
// Depth counts the loops running now in the application object (main
// thread only). Each Run calls the application's OnModalBegin before and
// OnModalEnd after.
#pragma once

#include <QtCore/QEventLoop>

namespace cvd::ui {

class TApplication;

// The platform's modal results (dialog answers).
enum class TModalResult : int { None = 0, Ok = 1, Cancel = 2, Yes = 6, No = 7, NoToAll = 9, YesToAll = 10 };

class TModalLoop {
 public:
  TModalLoop() = default;
  TModalLoop(const TModalLoop&) = delete;
  TModalLoop& operator=(const TModalLoop&) = delete;

  // Processes events until End; returns End's result. An End before Run
  // makes Run return at once.
  TModalResult Run();
  // Ends the loop (the innermost one is not implied: each loop ends by its
  // own End). REQUIRES: Result != None.
  void End(TModalResult result);
  bool Running() const { return running_; }
  static int Depth();

 private:
  QEventLoop loop_;
  TModalResult result_ = TModalResult::None;
  bool running_ = false;
};

// Held for the life of a script run. While one is held, no second one can
// be: the first is paused (waiting in a modal loop, for a program or for the
// debugger) and the session's stack belongs to it.
class TScriptBusyGuard {
 public:
  TScriptBusyGuard();
  ~TScriptBusyGuard();
  TScriptBusyGuard(const TScriptBusyGuard&) = delete;
  TScriptBusyGuard& operator=(const TScriptBusyGuard&) = delete;

  // False: another run holds the script; the caller must not start one.
  bool Entered() const { return entered_; }
  static bool Busy();

 private:
  // The application whose flag this guard holds; none: nothing to guard.
  TApplication* app_;
  bool entered_;
};

}  // namespace cvd::ui

// The application object: Qt's QApplication with the hooks and calls the
// windows of the program expect of the platform's application object.
//
// - Exceptions thrown by an event handler reach OnException instead of
//   ending the program inside Qt's event dispatch.
// - Posted user messages carry a number and two parameters, as the
//   platform's WM_USER + n messages do, and are delivered in the order they
//   were posted (Qt's posted events of one receiver keep their order).
// - A posted close message closes a widget once the events are processed.
// - It holds the state every window of the program shares: the depth of the
//   modal loops, whether a script run holds the script, the lock on the
//   main window's painting and the timers' clock (TModalLoop,
//   TScriptBusyGuard, TWindowUpdateLock and QtUiClock reach it through
//   Instance; without an application object they count nothing).
// Main thread only, like every class of this library.
#pragma once

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace cvd::ui {

class IUiClock;

// The message number of the platform's close message: posting it to a widget
// closes the widget when the events are next processed.
inline constexpr int kCloseMessage = 0x0010;
// The first number of the application's own messages (WM_USER).
inline constexpr int kUserMessageBase = 0x0400;

// A posted message: Qt event type QEvent::User + Number.
class TUserMessageEvent : public QEvent {
 public:
  TUserMessageEvent(int number, intptr_t w, intptr_t l);
  int Number() const { return number_; }
  intptr_t WParam() const { return w_; }
  intptr_t LParam() const { return l_; }
  static QEvent::Type TypeOf(int number) { return static_cast<QEvent::Type>(QEvent::User + number); }

 private:
  int number_;
  intptr_t w_;
  intptr_t l_;
};

class TApplication : public QApplication {
 public:
  // The key of a key press the hook may take before the focused widget.
  using TShortCutHook = std::function<bool(int key, Qt::KeyboardModifiers modifiers)>;

  TApplication(int& argc, char** argv);
  ~TApplication() override;

  // The running application object, or nullptr.
  static TApplication* Instance();

  QString Title() const { return title_; }
  void SetTitle(const QString& title);

  // An exception escaped an event handler: its message (or "unknown"),
  // read as the Windows-1252 text that every layer below raises.
  std::function<void(const QString& message)> OnException;
  // The text of the status hint to show (a window's or an action's hint).
  std::function<void(const QString& hint)> OnHint;
  std::function<void()> OnModalBegin;
  std::function<void()> OnModalEnd;
  // Sees every key press before its widget; true takes the key.
  TShortCutHook OnShortCut;
  // Whether the process was asked to end: a running program stops at its
  // next look at the input. None: never.
  std::function<bool()> StopRequested;
  // Inside a look at the pending input of a running program (a gate is
  // installed).
  bool InputGated() const { return static_cast<bool>(inputGate_); }
  // The application's help: its contents, or how to use the help.
  enum class THelpCommand { Contents, HelpOnHelp };
  std::function<void(THelpCommand command)> OnHelpCommand;

  // Shows Hint through OnHint (when assigned).
  void Hint(const QString& hint);
  // Hands Command to OnHelpCommand; false when none is assigned.
  bool HelpCommand(THelpCommand command);

  // Posts message Number with its parameters to Receiver. Number
  // kCloseMessage closes a widget receiver when processed; any other number
  // arrives as a TUserMessageEvent. A receiver destroyed before then never
  // sees it (Qt drops the posted events of a deleted object).
  static void PostUserMessage(QObject* receiver, int number, intptr_t w, intptr_t l);

  // Handles every pending event, deferred deletions included, and returns.
  static void ProcessMessages();
  // Handles events for at most Budget milliseconds.
  static void ProcessMessagesFor(int budget_ms);

  // Ends the main loop.
  void Terminate();

  bool notify(QObject* receiver, QEvent* event) override;

  // Sees every event first while it is installed, before the shortcut hook
  // and the receiver; true refuses the event. For a look at the pending
  // input while a program runs (TBreakKeyPoll).
  using TInputGate = std::function<bool(QObject* receiver, const QEvent& event)>;
  class TInputGateScope {
   public:
    TInputGateScope(TApplication& app, TInputGate gate) : app_(app), previous_(std::move(app.inputGate_)) {
      app.inputGate_ = std::move(gate);
    }
    ~TInputGateScope() { app_.inputGate_ = std::move(previous_); }
    TInputGateScope(const TInputGateScope&) = delete;
    TInputGateScope& operator=(const TInputGateScope&) = delete;

   private:
    TApplication& app_;
    TInputGate previous_;
  };

  // The timers of the program's windows (Qt's timers).
  IUiClock& Clock() { return *clock_; }

 private:
  friend class TModalLoop;
  friend class TScriptBusyGuard;
  friend class TWindowUpdateLock;

  QString title_;
  TInputGate inputGate_;
  std::unique_ptr<IUiClock> clock_;
  // Modal loops running now.
  int modalDepth_ = 0;
  // A script run holds the script (TScriptBusyGuard).
  bool scriptBusy_ = false;
  // Nested locks on the main window's painting, and that window.
  int paintLocks_ = 0;
  QPointer<QWidget> mainWindow_;
};

// The hourglass for the life of the object (nested objects stack).
class TBusyCursor {
 public:
  TBusyCursor();
  ~TBusyCursor();
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
};

}  // namespace cvd::ui

// The frame's debugger commands over the scripting session: a procedure or
// a job run under the debugger, step over (F8), trace into (F7), continue,
// pause, reset (Ctrl+F2) and evaluate (Ctrl+F7), and the session's events:
// a pause shows its line in the module window and the local variables in
// the frame's list; while paused the frame's messages are processed in
// slices of time, so that the commands can arrive.
//
// While a run is paused no second script run may start: a run takes the
// script busy guard and a run that cannot take it is refused. Only the
// debugger commands act on a paused run.
//
// The frame's windows are behind ILmxDebuggerHost; texts are Windows-1252.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/scripting/scripting.h"
#include "platform/ui/core/break_key.h"

namespace cvd::shell {

// What each command may do in a debug state.
struct TDebugCommands {
  bool StepOver = false, TraceInto = false, Reset = false, Evaluate = false, Pause = false;
  // The debug tool bar and menu, the project window's debug flag.
  bool Visible = false;
  bool operator==(const TDebugCommands&) const = default;
};
TDebugCommands DebugCommandsFor(scripting::TMelloDebugState state);

using TLocalVariables = std::vector<std::pair<std::string, std::string>>;

// "Beim Ausführen des Makros ist ein Fehler aufgetreten:" + line break +
// error text + ".".
std::string DebugRunErrorText(const std::string& error);
// "Modul %s kompilieren...".
std::string CompileModuleHint(const std::string& moduleName);

class ILmxDebuggerHost {
 public:
  virtual ~ILmxDebuggerHost() = default;
  // The local-variables page shown and in front (true) or the hints page in
  // front (false).
  virtual void SetDebuggerActive(bool active) = 0;
  virtual void ApplyDebugCommands(const TDebugCommands& commands) = 0;
  // Opens (or activates) the module window of Module (its file name) and
  // marks Line (1-based) as the execution line; Line 0 clears the mark of
  // an open window and opens none.
  virtual void ShowExecutionLine(const std::string& module, int line) = 0;
  virtual void ShowLocalVariables(const TLocalVariables& variables) = 0;
  virtual void BringToFront() = 0;
  // Handles the frame's pending messages for a slice of time.
  virtual void ProcessMessages() = 0;
  virtual void Hint(const std::string& text) = 0;
  // A failed debug run: the box with Text and Caption, or for a runtime
  // error in design mode the language error dialog at its place.
  virtual void ShowRunError(const std::string& text, const scripting::EMelloRuntime* runtime) = 0;
  // Saves the active module or job window; false when there is none.
  virtual bool SaveActiveSourceWindow() = 0;
  // Starts the active module window's procedure or the active job window's
  // job under the debugger (through DebugRun or DebugJob).
  virtual void DebugActiveSourceWindow() = 0;
  // The word at the cursor of the active module or job window; empty when
  // none is active.
  virtual std::string WordAtCursor() = 0;
  // Shows the evaluate dialog modally with Expression.
  virtual void RunEvaluator(const std::string& expression) = 0;
};

class TLmxDebugger {
 public:
  // Connects the session's debug events (paused, message loop, before
  // compiling a module) and its break key (Ctrl+U ends any running
  // program); the session's program-needed event stays its owner's, which
  // loads the program.
  TLmxDebugger(scripting::TCvdMelloScripting& scripting, ILmxDebuggerHost& host);
  ~TLmxDebugger();
  TLmxDebugger(const TLmxDebugger&) = delete;
  TLmxDebugger& operator=(const TLmxDebugger&) = delete;

  bool DebuggerActive() const { return active_; }
  const ui::TBreakKeyPoll& BreakKey() const { return breakKey_; }
  scripting::TMelloDebugState State() const { return scripting_.DebugState(); }
  // The last paused position and its local variables.
  const std::string& PausedModule() const { return pausedModule_; }
  int PausedLine() const { return pausedLine_; }
  const TLocalVariables& LocalVariables() const { return locals_; }
  // Paused, and no command given since the pause (the session keeps asking
  // until it sees one; a second command then would override the first).
  bool AwaitingCommand() const {
    return scripting_.DebugState() == scripting::TMelloDebugState::mdsPaused && !commandPending_;
  }

  void SetDebuggerActive(bool active);
  void UpdateDebugCommands();

  // Runs Procedure (with Parameter when not empty) of Module under the
  // debugger; a failure is shown after the debugger state was cleared.
  // False when it failed or could not start (another run holds the script).
  bool DebugRun(scripting::TCvdMelloModule& module, const std::string& procedure, const std::string& parameter);
  // Runs the job of Module (its file, its table) under the debugger.
  bool DebugJob(scripting::TCvdMelloModule& module);

  // The commands.
  void StepOver();
  void TraceInto();
  void Continue();
  void Pause();
  void Reset();
  void Evaluate();
  // Continue while debugging, else the active window's run under the
  // debugger.
  void Run();

  // A module or job window of File is closing: a run paused in it is reset
  // (it ends when the message loop returns), the execution mark goes.
  void SourceWindowClosing(const std::string& file);

 private:
  void Paused();
  // Sends a command to the paused run; the commands go off until the next
  // pause.
  void Command(int16_t (scripting::TCvdMelloScripting::*command)());
  bool Started(const std::function<void()>& run);

  scripting::TCvdMelloScripting& scripting_;
  ILmxDebuggerHost& host_;
  // The user's Ctrl+U, looked for while any program of the session runs.
  ui::TBreakKeyPoll breakKey_;
  bool active_ = false;
  bool commandPending_ = false;
  std::string pausedModule_;
  int pausedLine_ = 0;
  TLocalVariables locals_;
};

}  // namespace cvd::shell

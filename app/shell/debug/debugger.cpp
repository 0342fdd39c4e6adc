/*
 * Runs script procedures and jobs under the debugger and turns the session's callbacks into calls
 * on the host. DebugRun and DebugJob both go through Started, which does not return until the
 * script has ended. While the script is paused, the session's message loop callback lets the host
 * handle messages, and commands such as StepOver or Reset arrive there, nested inside that same
 * Started call. The flag commandPending_ ties the two sides together: Paused clears it and Command
 * sets it, so one pause takes one step or continue.
 */
#include "app/shell/debug/debugger.h"

#include <algorithm>
#include <cctype>

#include "data/components/table.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/modal_loop.h"

namespace cvd::shell {
namespace {

using scripting::TMelloDebugState;

// Either separator counts, so "C:\a\kunden.mod" and "a/kunden.mod" both give "kunden.mod"; a path
// without one comes back whole.
std::string FileNamePart(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameText(const std::string& a, const std::string& b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has. The
  // unsigned parameters keep umlauts from reaching tolower as negative values, which is undefined.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

TDebugCommands DebugCommandsFor(TMelloDebugState state) {
  TDebugCommands commands;
  const bool paused = state == TMelloDebugState::mdsPaused;
  commands.StepOver = commands.TraceInto = commands.Reset = commands.Evaluate = paused;
  commands.Pause = state == TMelloDebugState::mdsRunning;
  commands.Visible = state != TMelloDebugState::mdsNone;
  return commands;
}

// The escape \xFC is the Windows-1252 ü; it ends before the h, which is no hex digit.
std::string DebugRunErrorText(const std::string& error) {
  return "Beim Ausf\xFChren des Makros ist ein Fehler aufgetreten:\r\n" + error + ".";
}

std::string CompileModuleHint(const std::string& moduleName) { return "Modul " + moduleName + " kompilieren..."; }

TLmxDebugger::TLmxDebugger(scripting::TCvdMelloScripting& scripting, ILmxDebuggerHost& host)
    : scripting_(scripting), host_(host) {
  // These callbacks capture this, so the object must stay at its address while they are set.
  scripting_.OnDebugPaused = [this](scripting::TCvdMelloScripting&) { Paused(); };
  scripting_.OnDebugMessageLoop = [this](scripting::TCvdMelloScripting&) { host_.ProcessMessages(); };
  scripting_.OnBeforeCompileModule = [this](scripting::TCvdMelloScripting&, const std::string& name) {
    host_.Hint(CompileModuleHint(name));
  };
  scripting_.OnBreakKey = [this](scripting::TCvdMelloScripting&) { return breakKey_.Poll(); };
}

TLmxDebugger::~TLmxDebugger() {
  // Emptied so that the session cannot call into a destroyed debugger; the session therefore has
  // to outlive this object.
  scripting_.OnDebugPaused = nullptr;
  scripting_.OnDebugMessageLoop = nullptr;
  scripting_.OnBeforeCompileModule = nullptr;
  scripting_.OnBreakKey = nullptr;
}

void TLmxDebugger::SetDebuggerActive(bool active) {
  active_ = active;
  host_.SetDebuggerActive(active);
}

void TLmxDebugger::UpdateDebugCommands() { host_.ApplyDebugCommands(DebugCommandsFor(scripting_.DebugState())); }

void TLmxDebugger::Paused() {
  // Opens this pause for a command. If the flag stayed set, Command would drop every step and the
  // run could not go on.
  commandPending_ = false;
  pausedModule_ = scripting_.CurrentModuleName();
  pausedLine_ = scripting_.CurrentLineNo();
  host_.ShowExecutionLine(pausedModule_, pausedLine_);
  UpdateDebugCommands();
  locals_.clear();
  const int16_t count = scripting_.GetVariableCount();
  for (int32_t i = 0; i < count; ++i) {
    std::string name, value;
    // A variable that cannot be read is left out, so the list may be shorter than count.
    if (scripting_.GetVariable(i, name, value) == 0) locals_.emplace_back(std::move(name), std::move(value));
  }
  host_.ShowLocalVariables(locals_);
  host_.BringToFront();
}

bool TLmxDebugger::Started(const std::function<void()>& run) {
  // A paused run owns the session's stack: nothing else may run on it.
  const ui::TScriptBusyGuard busy;
  // The guard is held until this function returns, through the run and the error box. A second
  // start from a message handled during a pause ends here with the hint and leaves the first run's
  // state alone.
  if (!busy.Entered() || scripting_.DebugState() != TMelloDebugState::mdsNone) {
    host_.Hint("Es wird bereits ein Programm ausgef\xFChrt.");
    return false;
  }
  // The last run may have ended with a command still marked as pending; without this, a command
  // given before the first pause would be dropped.
  commandPending_ = false;
  SetDebuggerActive(true);
  UpdateDebugCommands();
  bool ok = true;
  try {
    run();
  } catch (const scripting::EMelloRuntime& e) {
    ok = false;
    // The debugger is switched off before the error is shown, so the commands and the execution
    // mark are already cleared while the host has its box open.
    SetDebuggerActive(false);
    UpdateDebugCommands();
    host_.ShowExecutionLine(pausedModule_, 0);
    host_.ShowRunError(DebugRunErrorText(e.Message()), &e);
  } catch (const db::Exception& e) {
    ok = false;
    SetDebuggerActive(false);
    UpdateDebugCommands();
    host_.ShowExecutionLine(pausedModule_, 0);
    host_.ShowRunError(DebugRunErrorText(e.Message()), nullptr);
  }
  // A run ended by Reset also comes here and counts as success.
  if (ok) {
    SetDebuggerActive(false);
    UpdateDebugCommands();
    if (!pausedModule_.empty()) host_.ShowExecutionLine(pausedModule_, 0);
  }
  locals_.clear();
  host_.ShowLocalVariables(locals_);
  return ok;
}

bool TLmxDebugger::DebugRun(scripting::TCvdMelloModule& module, const std::string& procedure,
                            const std::string& parameter) {
  // "Rechne" with "1" becomes "Rechne(1)"; without a parameter the bare name is the statement.
  const std::string statement = parameter.empty() ? procedure : procedure + "(" + parameter + ")";
  // A module of a table runs on its table's cursor.
  if (module.CursorHandles().empty() && module.PrimaryTable && module.PrimaryTable->Active())
    module.AddCursorHandle(static_cast<int16_t>(module.PrimaryTable->CursorHandle));
  return Started([&] { scripting_.DebugStatementText(0, os::AnsiToWide(statement), &module); });
}

bool TLmxDebugger::DebugJob(scripting::TCvdMelloModule& module) {
  return Started([&] { module.DebugJob(false); });
}

void TLmxDebugger::Command(int16_t (scripting::TCvdMelloScripting::*command)()) {
  if (commandPending_) return;
  commandPending_ = true;
  (scripting_.*command)();
  // The state can still read paused here, because the session picks the command up later. The
  // running set is therefore applied directly: Pause on, the steps, Reset and Evaluate off.
  host_.ApplyDebugCommands(DebugCommandsFor(TMelloDebugState::mdsRunning));
}

void TLmxDebugger::StepOver() {
  if (scripting_.DebugState() != TMelloDebugState::mdsNone) {
    Command(&scripting::TCvdMelloScripting::DebugStepOver);
    return;
  }
  // With no run to step, the key starts one, but only after the source window was saved; if there
  // is none, nothing starts.
  if (host_.SaveActiveSourceWindow()) host_.DebugActiveSourceWindow();
}

void TLmxDebugger::TraceInto() {
  if (scripting_.DebugState() != TMelloDebugState::mdsNone) {
    Command(&scripting::TCvdMelloScripting::DebugTraceInto);
    return;
  }
  if (host_.SaveActiveSourceWindow()) host_.DebugActiveSourceWindow();
}

void TLmxDebugger::Continue() {
  if (scripting_.DebugState() != TMelloDebugState::mdsNone) Command(&scripting::TCvdMelloScripting::DebugContinue);
}

void TLmxDebugger::Pause() {
  if (scripting_.DebugState() == TMelloDebugState::mdsRunning) scripting_.DebugPause();
}

// Does not go through Command, whose early return would lose the reset after a step was sent.
// Setting the flag also keeps a later step from replacing the reset.
void TLmxDebugger::Reset() {
  if (scripting_.DebugState() == TMelloDebugState::mdsNone) return;
  // A reset wins over a command still pending.
  commandPending_ = true;
  scripting_.DebugReset();
}

void TLmxDebugger::Evaluate() { host_.RunEvaluator(host_.WordAtCursor()); }

void TLmxDebugger::Run() {
  if (scripting_.DebugState() != TMelloDebugState::mdsNone) {
    Continue();
    return;
  }
  host_.DebugActiveSourceWindow();
}

void TLmxDebugger::SourceWindowClosing(const std::string& file) {
  if (scripting_.DebugState() != TMelloDebugState::mdsPaused) return;
  // Only the file names are compared, without folders or letter case: a window of
  // "C:\Projekt\KUNDEN.mod" matches a pause in "kunden.mod".
  if (!SameText(FileNamePart(file), FileNamePart(pausedModule_))) return;
  Reset();
}

}  // namespace cvd::shell

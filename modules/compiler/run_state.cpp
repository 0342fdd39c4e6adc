// The compiler's run state and what is set aside around nested work: the
// reset and restore of the run state with their scope, the code buffer's
// scope, the compiler's own database context, and the module-use pair.
//
// Engine-stack blocks of a saved run state, pushed in this order:
//   1. TSavedRunState (fixed layout, below)
//   2. the current file name (a string block)
// RestoreRunState pops them in reverse. A code scope pushes one block of
// TSavedCode.
#include <cstring>

#include "engine/foundation/containers/scratch_stack.h"
#include "engine/foundation/session/services.h"
#include "engine/language/interpreter/module_solver.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/session/core/local_session.h"
#include "engine/storage/access/db_context.h"
#include "modules/compiler/module_compiler.h"

namespace cvd {

namespace {

struct TSavedRunState {
  uint8_t ExitFlag;
  uint8_t ModuleFlag;
  uint8_t StrictTypes;
  uint8_t ProgramStopped;
  uint8_t DebuggerMode;
  uint8_t DebuggerCommand;
  uint16_t CurrentModule;
  int32_t CurrentLine;
};

struct TSavedCode {
  int32_t Capacity;
  uint8_t CheckUserBreak;
};

}  // namespace

void TCvdCompiler::ResetRunState(bool save) {
  TCvdStack& stack = services_.Stack();
  if (save) {
    const bool strict = solver_.SetStrictTypes(false);
    solver_.SetStrictTypes(strict);
    const TSavedRunState state{static_cast<uint8_t>(ExitFlag),   static_cast<uint8_t>(ModuleFlag),
                               static_cast<uint8_t>(strict),     static_cast<uint8_t>(session_.ProgramStopped),
                               DebuggerMode,                     DebuggerCommand,
                               CurrentModule,                    CurrentLine};
    stack.Push(&state, sizeof state);
    stack.PushString(CurrentFile);
  }
  code_.Clear();
  DebuggerMode = kDebugOff;
  DebuggerCommand = kCommandNone;
  CurrentFile.clear();
  CurrentModule = 0;
  CurrentLine = 0;
  ExitFlag = false;
  ModuleFlag = true;
  solver_.SetStrictTypes(false);
  services_.ClearError();
  solver_.SetErrorObjectCode(0, u"");
  session_.ProgramStopped = false;
}

void TCvdCompiler::RestoreRunState(bool pop) {
  if (!pop) {
    DebuggerMode = kDebugOff;
    DebuggerCommand = kCommandNone;
    CurrentFile.clear();
    CurrentModule = 0;
    CurrentLine = 0;
    return;
  }
  // A run that was being debugged goes on being debugged where it was:
  // the position and the debugger state come back with the rest.
  TCvdStack& stack = services_.Stack();
  CurrentFile = stack.PopString();
  TSavedRunState state{};
  stack.Pop(&state, sizeof state);
  ExitFlag = state.ExitFlag != 0;
  ModuleFlag = state.ModuleFlag != 0;
  solver_.SetStrictTypes(state.StrictTypes != 0);
  session_.ProgramStopped = state.ProgramStopped != 0;
  DebuggerMode = state.DebuggerMode;
  DebuggerCommand = state.DebuggerCommand;
  CurrentModule = state.CurrentModule;
  CurrentLine = state.CurrentLine;
}

TCvdRunStateScope::TCvdRunStateScope(TCvdCompiler& compiler, bool save)
    : compiler_(compiler), save_(save), mark_(compiler.Services().Stack().Mark()) {
  compiler.ResetRunState(save);
}

TCvdRunStateScope::~TCvdRunStateScope() {
  TCvdStack& stack = compiler_.Services().Stack();
  // What the scope's work pushed and did not pop (it failed midway) lies
  // above the saved state: it goes first.
  const bool saved = save_ && stack.BlockCount() >= mark_ + 2;
  if (saved) stack.ReleaseToMark(mark_ + 2);
  try {
    compiler_.RestoreRunState(saved);
  } catch (...) {
    // A damaged stack leaves the state reset rather than half restored.
    stack.ReleaseToMark(mark_);
    compiler_.RestoreRunState(false);
  }
}

TCvdCodeScope::TCvdCodeScope(TCvdCompiler& compiler)
    : compiler_(compiler), mark_(compiler.Services().Stack().Mark()) {
  const TSavedCode state{compiler.Code().Capacity(), static_cast<uint8_t>(compiler.Session().CheckUserBreak)};
  compiler.Services().Stack().Push(&state, sizeof state);
  compiler.Code().Swap(saved_);
}

TCvdCodeScope::~TCvdCodeScope() {
  TCvdStack& stack = compiler_.Services().Stack();
  compiler_.Code().Swap(saved_);
  if (stack.BlockCount() < mark_ + 1) return;
  stack.ReleaseToMark(mark_ + 1);
  TSavedCode state{};
  try {
    stack.Pop(&state, sizeof state);
    compiler_.Session().CheckUserBreak = state.CheckUserBreak != 0;
  } catch (...) {
    stack.ReleaseToMark(mark_);
  }
}

void TCvdCompiler::SetDbContext(std::unique_ptr<TCvdDbContext> context) {
  if (context_ == ownContext_.get()) context_ = context.get();
  ownContext_ = std::move(context);
}

std::unique_ptr<TCvdDbContext> TCvdCompiler::OpenCompilerContext(uint16_t relation) {
  auto context = std::make_unique<TCvdDbContext>(&session_);
  context->OpenAllRelations(static_cast<int16_t>(relation), "Compiler_Context");
  std::unique_ptr<TCvdDbContext> previous = std::move(ownContext_);
  if (context_ == previous.get()) context_ = context.get();
  ownContext_ = std::move(context);
  return previous;
}

bool TCvdCompiler::UseModule(std::string_view fileName) {
  std::string name(fileName);
  if (name.find('.') == std::string::npos) name += ".mod";
  const uint16_t module = variables_.FindModuleByFileName(name);
  if (module == 0) return false;
  usedModules_.push_back(variables_.VisibleModules());
  if (!variables_.IsModuleVisible(module)) variables_.InsertVisibleModule(module);
  return true;
}

void TCvdCompiler::EndUseModule() {
  if (usedModules_.empty()) return;
  variables_.SetVisibleModules(std::move(usedModules_.back()));
  usedModules_.pop_back();
}

}  // namespace cvd

// TCvdMelloScripting: the application's one entry to program modules. It
// binds the module API to a database component's engine session, collects
// the program parts of the project, compiles and loads the program, runs
// statement texts, conditions and jobs for script objects, drives the
// debugger and registers the host's script classes and objects, whose
// script calls it routes to host handlers. It also draws the job print
// output on a page renderer.
//
// TCvdMelloModule: one module or job file of the project as the application
// holds it: its text, the cursors its code sees, its procedures,
// breakpoints and the members of a script class for the editors. Every
// operation runs through the TCvdMelloScripting set as its Scripting.
//
// Hooks. The module API's debug and print hooks and the data sets'
// evaluator belong to the application (its module host and data parts);
// the dispatch hook of host classes is a plain function without a session.
// They reach the component whose run is under way (runs nest: the
// innermost one); outside any run, the component that opened last and is
// still open, both kept in the application's routes (TCvdScriptingRoutes).
// A component that closes or goes takes only its own routing away; the
// hooks are removed when no open component is left. Without a renderer the
// print hooks draw nothing.
//
// Texts. Every message this layer raises, and every part of one (error
// text, statement, cause), is Windows-1252 as the engine's and the data
// sets' messages are, so that one message never mixes two encodings; the
// user interface converts when it shows one.
//
// Threads: the host's main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "modules/api/module_api.h"
#include "modules/printout/renderer.h"
#include "modules/printout/renderer_hooks.h"
#include "platform/db/component.h"
#include "platform/db/db_errors.h"
#include "platform/db/variant.h"

namespace cvd::data {
class TCvdTable;
}

namespace cvd::scripting {

class TCvdMelloScripting;
class TCvdMelloModule;

// The scripting components of one application: an engine part that the
// application owns. A component joins the routes of the handle API's
// engine when it is made.
struct TCvdScriptingRoutes {
  // Components that opened, oldest first, and the runs under way,
  // innermost last.
  std::vector<TCvdMelloScripting*> OpenComponents;
  std::vector<TCvdMelloScripting*> Runs;
  // The object whose expression TCvdMelloScripting::Evaluate is evaluating.
  int32_t EvaluatingObject = 0;
  // The innermost run, else the newest open component; nullptr when none.
  TCvdMelloScripting* Target() const;
};

enum class TMelloDebugState { mdsNone, mdsDebug, mdsRunning, mdsPaused };

// The handler of a registered script object: the group (233 property read,
// 235 otherwise), the member, the API-run flag, the call frame (entry 0 the
// result, entry 1 the object, arguments from entry 2) and Error, 0 at the
// call; -N makes the interpreter raise engine error N.
using TMelloCallEvent =
    std::function<void(uint16_t groupId, uint16_t commandId, bool extMode, TMelloCallFrame& stack, int16_t& error)>;
using TProgramNeededEvent = std::function<void(TCvdMelloScripting& sender, bool& programLoaded)>;
using TCompileModuleEvent = std::function<void(TCvdMelloScripting& sender, const std::string& moduleName)>;
using TMelloDebugPausedEvent = std::function<void(TCvdMelloScripting& sender)>;
using TMelloDebugMessageLoopEvent = std::function<void(TCvdMelloScripting& sender)>;

class EMelloModule : public db::Exception {
 public:
  using db::Exception::Exception;
};

// "<ErrorText> (<-ErrorCode>) beim Übersetzen von <ModuleName> in Zeile
// <Line>, Spalte <Column>\r\n<SourceLine>\r\nUrsache: <Cause>."
class EMelloCompiler : public db::Exception {
 public:
  EMelloCompiler(int16_t errorCode, std::string errorText, std::string moduleName, int32_t line, int32_t column,
                 std::string sourceLine, std::string cause);
  int16_t ErrorCode;
  std::string ErrorText;
  std::string ModuleName;
  int32_t Line;
  int32_t Column;
  std::string SourceLine;
  std::string Cause;
};

// "<ErrorText> beim Ausführen der Anweisung:\r\n<StatementText>\r\nan
// Position <Column>.\r\nUrsache: <Cause>."
class EMelloRuntime : public db::Exception {
 public:
  EMelloRuntime(int16_t errorCode, std::string errorText, std::string statementText, int32_t line, int32_t column,
                std::string moduleName, std::string cause);
  int16_t ErrorCode;
  std::string ErrorText;
  std::string StatementText;
  int32_t Line;
  int32_t Column;
  std::string ModuleName;
  std::string Cause;
};

class TCvdMelloScripting : public db::TComponent {
 public:
  explicit TCvdMelloScripting(db::TComponent* owner = nullptr);
  ~TCvdMelloScripting() override;

  // --- Published
  std::string SearchPaths;
  std::string DatabaseName;
  bool DefaultFunctions = false;
  const std::string& CurrentModuleName() const { return currentModuleName_; }
  int32_t CurrentLineNo() const { return currentLineNo_; }
  printout::ThvRenderer* Renderer() const { return printHooks_.Renderer(); }
  void SetRenderer(printout::ThvRenderer* renderer) { printHooks_.SetRenderer(renderer); }
  TMelloDebugState DebugState() const { return debugState_; }
  // True while code of this component runs (a statement text, a job, a
  // debugged run, also one paused in the debugger).
  bool ProgramRunning() const;
  TProgramNeededEvent OnProgramNeeded;
  TCompileModuleEvent OnBeforeCompileModule;  // kept for the host, never fired here
  TMelloCallEvent OnMelloCall;                // the handler type; never fired itself
  TMelloDebugPausedEvent OnDebugPaused;
  TMelloDebugMessageLoopEvent OnDebugMessageLoop;
  // Asked every few hundred opcodes while a program runs: true when the user
  // pressed the break key, which ends the run with error 114. The host keeps
  // it cheap (it looks at its input only once its time budget has passed).
  std::function<bool(TCvdMelloScripting& sender)> OnBreakKey;

  // --- Session and program
  void Open();
  void Close();
  bool IsOpen() const { return open_; }
  bool ProgramLoaded() const { return programLoaded_; }
  void CheckOpen() const;
  int32_t GetSessionHandle() const;
  void ClearProgramParts();
  void AddProgramPart(const std::string& tableName, const std::string& className, const std::string& fileName);
  const std::vector<std::string>& ProgramFiles() const { return files_; }
  void CompileProgram(const std::string& programFile);
  void CompileModuleFile(data::TCvdTable* table, const std::string& fileName);
  void LoadProgram(const std::string& programFile);
  void EnsureProgram();
  void UnloadProgram();
  void UseUnits(const std::string& units);

  // --- Running code (Module: whose cursors the code sees; may be null)
  void RunStatementText(int32_t objectHandle, const std::u16string& text, TCvdMelloModule* module);
  void DebugStatementText(int32_t objectHandle, const std::u16string& text, TCvdMelloModule* module);
  bool TestCondition(int32_t objectHandle, const std::u16string& condition, TCvdMelloModule* module);
  void CheckCondition(int32_t objectHandle, const std::u16string& condition, TCvdMelloModule* module);
  void CheckExpression(int32_t objectHandle, const std::u16string& expression, TCvdMelloModule* module);
  void Evaluate(int32_t objectHandle, const std::u16string& expression, db::TVariant& value,
                TCvdMelloModule* module);
  void RunJob(data::TCvdTable* table, TCvdMelloModule* module, bool syncPosition, const std::string& outputFile,
              int16_t printMode);
  void DebugJob(data::TCvdTable* table, bool syncPosition, const std::string& jobFile);

  // --- The debugger (the module API's results)
  int16_t DebugPause();
  int16_t DebugTraceInto();
  int16_t DebugStepOver();
  int16_t DebugReset();
  int16_t DebugContinue();
  int16_t AddBreakpoint(const std::string& moduleName, int32_t line);
  int16_t RemoveBreakpoint(const std::string& moduleName, int32_t line);
  int16_t GetVariableCount();
  // Index 0-based.
  int16_t GetVariable(int32_t index, std::string& name, std::string& value);

  // --- Script classes and objects
  int16_t RegisterMelloClass(const std::string& className, const std::string& parentClassName,
                             std::span<const ScriptFunctionDecl> declarations);
  void UnregisterMelloClass(const std::string& className);
  int32_t RegisterMelloObject(const std::string& className, TMelloCallEvent handler);
  void UnregisterMelloObject(int32_t objectHandle);

  // --- Reached by the application's hooks
  int16_t DispatchCall(uint16_t groupId, uint16_t memberId, bool extMode, TMelloCallFrame& frame);
  bool HoldsObject(int32_t handle) const { return objects_.contains(handle); }
  void DebugPaused(bool first);
  printout::TPrintHooks& PrintHooks() { return boundHooks_; }

  [[noreturn]] void RaiseCompileError(int16_t code) const;
  [[noreturn]] void RaiseRuntimeError(int16_t code) const;

 private:
  class TRunScope;
  int16_t ClassOf(int32_t objectHandle) const;
  void RunDebug(const std::function<void()>& run);

  bool open_ = false;
  bool programLoaded_ = false;
  std::string currentModuleName_;
  int32_t currentLineNo_ = 0;
  TMelloDebugState debugState_ = TMelloDebugState::mdsNone;
  std::vector<std::string> files_, tables_, classes_;
  std::unordered_map<int32_t, TMelloCallEvent> objects_;
  printout::TRendererPrintHooks printHooks_;
  printout::TPrintHooks boundHooks_;
  TCvdScriptingRoutes& routes_;
};

class TCvdMelloModule : public db::TComponent {
 public:
  explicit TCvdMelloModule(db::TComponent* owner = nullptr);
  ~TCvdMelloModule() override;

  // --- Published
  std::string DatabaseName;
  std::string FileName;
  std::string PrimaryTableName;
  data::TCvdTable* PrimaryTable = nullptr;
  printout::ThvRenderer* Renderer = nullptr;
  // --- Public
  TCvdMelloScripting* Scripting = nullptr;

  // The file's lines (empty when FileName names no file); changing the
  // list does not write the file.
  std::vector<std::string>& ModuleText();
  // Saves the lines to FileName and compiles the file; without FileName
  // raises EMelloModule before anything changes.
  void SetModuleText(const std::vector<std::string>& lines);
  void CompileModuleFile();

  int AddCursorHandle(int16_t handle);
  void ClearCursorHandles() { cursors_.clear(); }
  const std::vector<int16_t>& CursorHandles() const { return cursors_; }
  void SyncTableCursors();
  void EnsureProgram();
  int32_t GetSessionHandle() const;

  int16_t GetProcedureCount();
  std::string GetProcedureName(int index);
  std::string GetProcedureParameters(int index);
  void LoadBreakpoints();
  int GetBreakpointCount() const { return static_cast<int>(breakpoints_.size()); }
  int32_t GetBreakpointLine(int index) const { return breakpoints_.at(static_cast<size_t>(index)); }
  void ListMembers(int32_t classId);
  int GetMemberCount() const { return static_cast<int>(members_.size()); }
  std::string GetMemberName(int index) const;
  std::string GetMemberHelp(int index) const;
  int16_t GetExpressionClass(const std::vector<std::string>& lines, int column, int line);

  void Evaluate(int32_t objectHandle, const std::u16string& expression, db::TVariant& value);
  void CheckCondition(int32_t objectHandle, const std::u16string& condition);
  void CheckExpression(int32_t objectHandle, const std::u16string& expression);
  bool TestCondition(int32_t objectHandle, const std::u16string& condition);
  void RunStatementText(int32_t objectHandle, const std::u16string& text);
  void RunJob(int16_t printMode, const std::string& outputFile, bool syncPosition);
  void DebugJob(bool syncPosition);

 private:
  void WithOwnRenderer(const std::function<void()>& run);

  std::vector<std::string> text_;
  std::vector<std::string> members_;
  std::vector<int32_t> breakpoints_;
  std::vector<int16_t> cursors_;
};

// A cursor handle list of the engine API holding Handles, freed with it.
class TCursorHandleList {
 public:
  explicit TCursorHandleList(const std::vector<int16_t>& handles);
  ~TCursorHandleList();
  TCursorHandleList(const TCursorHandleList&) = delete;
  TCursorHandleList& operator=(const TCursorHandleList&) = delete;
  int16_t* Get() const { return list_; }

 private:
  int16_t* list_;
};

}  // namespace cvd::scripting

// CvdModuleApi: the flat interface through which the host reaches the
// module compiler of an engine session: compiling, loading and running
// modules, statements and compiled expressions against its cursors, the
// debugger, the procedures of a program, host script classes whose members
// call back into the host, and the print and debug hooks.
//
// Compilers: one per session, made on the first call that names the session
// and kept until FreeCompiler. The host frees it before it closes the
// session; a compiler found standing for a session that was closed (or
// whose handle now names another session) is set aside and never touched
// again, because what it points into is gone.
//
// Results: signed 16-bit; 0 or positive for success (a count, a length, a
// handle, a class id), else a result code of the engine API
// (engine_error_codes.h): -3 module or unit not loaded, -7 a run-time error
// stopped the statements, -20 breakpoint module not loaded, -43 no such
// procedure or class, -61 compile error, -62 program file or job failed,
// -101 invalid cursor or empty cursor list, -102 an exception ended the run,
// -105 session not open, -107 no job runner installed, -203 no such script
// object or invalid class declaration. The engine error that explains a
// failure stays in the session's services (the engine API's last error).
//
// Cursor lists: a TCvdTableHdlList of the engine API (NewTableHdlList), its
// count in the four bytes before the first handle; the first cursor names
// the primary table of the run. Every handle must name a local cursor of
// the session (else -101).
//
// Code blocks: a 32-bit length n, then n bytes of compiled code, as the
// engine API's ExecuteStatements returns them; a block shorter than it says
// is refused, never read past.
//
// Output texts: Buffer of Size bytes (or characters) in all; at most
// Size - 1 of them and a zero are written, nothing for Size <= 0 or a null
// buffer. Operations that answer a length answer the full length.
//
// The host: what the API keeps for one application (TCvdModuleHost, an
// engine part the application object owns): the compilers of its sessions,
// the job runner, the debug hook and the print routines. A call finds it
// through the engine of the session it names; a session whose engine has
// none has no compiler (-105).
//
// Threads: the host's main thread only; the compiler table and the hooks
// are plain data without locks. Every call is noexcept: an exception inside
// becomes a result code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/language/objects/script_objects.h"
#include "engine/language/objects/user_stack.h"
#include "modules/printout/print_hooks.h"

namespace cvd {

class TCvdModuleRunner;

class TCvdCompiler;
class TCvdDbContext;

// The call frame a dispatch function receives: entry 0 the result, entry 1
// the object's handle, the arguments from entry 2.
using TMelloCallFrame = TUserStack;

// The host's side of a registered class: (class id, group 233 for a
// property read or 235 otherwise, member number, ExtMode, frame): 0, or -N
// for engine error N.
using TCvdDispatchFunction = int16_t (*)(uint16_t classId, uint16_t groupId, uint16_t memberId,
                                         bool extMode, TMelloCallFrame* frame);
using TCvdEnumMembersCallback = void (*)(const char* name, const char* description,
                                         const char* signature, void* data);

inline constexpr uint16_t kDispatchGet = 233;
inline constexpr uint16_t kDispatchOther = 235;

// A class registered by the host: its members are served by Dispatch.
class TExternalMelloObjectClass final : public TMelloObjectClass {
 public:
  TExternalMelloObjectClass(std::string name, TCvdDispatchFunction dispatch,
                            std::vector<TMemberAttributes> members, std::string parentName);
  std::unique_ptr<TMelloObject> CreateInstance(uint16_t ownerId, uint16_t classId) override;
  TCvdDispatchFunction Dispatch;
};

class TExternalMelloObject final : public TMelloObject {
 public:
  TExternalMelloObject(uint16_t ownerId, uint16_t classId, TCvdDispatchFunction dispatch) noexcept
      : TMelloObject(ownerId, classId), Dispatch(dispatch) {}
  // Dispatch's answer unchanged; 0 without a dispatch function.
  int16_t Invoke(uint16_t member, TUserStack& stack, bool execute, bool isGet) override;
  TCvdDispatchFunction Dispatch;
};

// ---- the job runner seam ------------------------------------------------------------
// What RunJob hands the job executor: the session's compiler, the job (found
// by the name part of JobFile in the loaded program), the output (empty
// OutputFile: the print hooks), the context of the run and whether the
// debugger stops before the first statement.
struct TCvdJobRequest {
  TCvdCompiler& Compiler;
  std::string_view JobFile;
  std::string_view OutputFile;
  bool PrintFlag = false;
  bool PauseAtStart = false;
  TCvdDbContext& Context;
  // The session's interpreter, whose run the job's code goes through.
  TCvdModuleRunner* Runner = nullptr;
  // The host's print routines, copied when the job starts.
  const printout::TPrintHooks* Hooks = nullptr;
};
// 0 or the positive engine error the job ended with.
using TCvdJobRunner = std::function<int16_t(const TCvdJobRequest&)>;

// The module API's part of an application.
class TCvdModuleHost {
 public:
  TCvdModuleHost();
  // Frees the compilers of the sessions still open; the application frees
  // its host before it closes its sessions.
  ~TCvdModuleHost();
  TCvdModuleHost(const TCvdModuleHost&) = delete;
  TCvdModuleHost& operator=(const TCvdModuleHost&) = delete;

  // The job executor; empty: RunJob answers -107. Starts as the job
  // library's run (CvdModuleApi::StandardJobRunner).
  TCvdJobRunner JobRunner;
  // Called when the debugger stops; First: the run's first stop.
  std::function<void(bool first)> DebugHook;
  // Asked while a program runs, every few hundred opcodes: true when the
  // user pressed the break key (the run then ends with error 114). Empty:
  // only the session's break flag breaks.
  std::function<bool()> BreakKeyHook;
  // What a job's print output draws through when it has no output file.
  printout::TPrintHookTable PrintHooks;

  // The compilers by session (module_api.cpp).
  struct TSessions;
  TSessions& Sessions() noexcept { return *sessions_; }

 private:
  std::unique_ptr<TSessions> sessions_;
};

namespace CvdModuleApi {

// The job library's run: a job text is made a program file beside it
// first, a program file is loaded for the run, any other name is a job of
// the loaded program; an output file ending ".htm" or ".html" gets HTML.
TCvdJobRunner StandardJobRunner();

// ---- the compiler table and programs --------------------------------------------------
// The session's compiler, made on first use; nullptr when the session is
// not open. For hosts and tests that need what the flat calls do not give.
TCvdCompiler* GetCompiler(int32_t session) noexcept;
int16_t FreeCompiler(int32_t session) noexcept;
// Paths: directories separated by line ends.
int16_t SetSearchPaths(int32_t session, const char* paths) noexcept;
int16_t CompileModuleFile(int32_t session, const char* fileName, int16_t tableHandle) noexcept;
// Three parallel comma lists (file names may stand in double quotes);
// ReportErrors compiles with line information, so that run-time errors
// carry module, line and column and the debugger can stop on lines.
int16_t CompileProject(int32_t session, const char* moduleFiles, const char* tableNames,
                       const char* classNames, const char* searchPaths, const char* programFile,
                       bool reportErrors) noexcept;
int16_t LoadProgram(int32_t session, const char* programFile) noexcept;
int16_t UnloadProgram(int32_t session) noexcept;
int16_t UseUnits(int32_t session, const char* units) noexcept;
int16_t EndProgram(int32_t session) noexcept;

// ---- runs ---------------------------------------------------------------------------
int16_t RunJob(int32_t cursor, const char* jobFile, const char* outputFile, bool printFlag,
               bool syncPosition, bool pauseAtStart) noexcept;
// 0; a positive compile error code when Text does not compile (the error
// kept as the session's last error); -7 run-time error; -101; -102; -105.
int16_t RunStatementText(int32_t session, int32_t objectHandle, const int16_t* cursors,
                         const char16_t* text, int16_t debugMode) noexcept;
int16_t TestCondition(int32_t session, int32_t objectHandle, const int16_t* cursors,
                      std::span<const uint8_t> code) noexcept;
// The column type of the value written into ValueBuffer as a record field.
int16_t EvaluateCompiled(int32_t session, int32_t objectHandle, const int16_t* cursors,
                         std::span<const uint8_t> code, std::span<uint8_t> valueBuffer,
                         int32_t& valueSize, bool& hasNullByte) noexcept;
int16_t GetExpressionClass(int32_t session, const char* text, bool isJob,
                           const char* searchPaths) noexcept;
int16_t SyncContextFromCursors(int32_t session, const int16_t* cursors) noexcept;
int16_t SyncCursorFromContext(int32_t cursor, bool withOrder) noexcept;

// ---- the debugger -------------------------------------------------------------------
int16_t DebugPause(int32_t session) noexcept;
int16_t DebugTraceInto(int32_t session) noexcept;
int16_t DebugStepOver(int32_t session) noexcept;
int16_t DebugReset(int32_t session) noexcept;
int16_t DebugContinue(int32_t session) noexcept;
int16_t GetDebugPosition(int32_t session, char* moduleName, int32_t size, int32_t& line) noexcept;
int16_t GetVariableCount(int32_t session) noexcept;
int16_t GetVariable(int32_t session, int32_t index, char* name, int32_t nameSize, char* value,
                    int32_t valueSize) noexcept;
int16_t AddBreakpoint(int32_t session, const char* moduleName, int32_t line) noexcept;
int16_t RemoveBreakpoint(int32_t session, const char* moduleName, int32_t line) noexcept;
int16_t GetBreakpointCount(int32_t session, const char* moduleName) noexcept;
int16_t GetBreakpoints(int32_t session, const char* moduleName, int32_t* lines,
                       int32_t maxCount) noexcept;
int16_t GetLastCompileError(int32_t session, int32_t& line, int32_t& column, char* moduleName,
                            int32_t size) noexcept;

// ---- procedures ---------------------------------------------------------------------
int16_t GetProcedureCount(int32_t session, const char* moduleName) noexcept;
int16_t FindProcedure(int32_t session, const char* moduleName, int32_t index) noexcept;
int16_t GetProcedureName(int32_t session, int32_t procNo, char* buffer, int32_t size) noexcept;
int16_t GetProcedureParameters(int32_t session, int32_t procNo, char* buffer, int32_t size) noexcept;

// ---- script classes and objects -----------------------------------------------------
int16_t RegisterClass(int32_t session, const char* className, const char* parentClassName,
                      int32_t count, const ScriptFunctionDecl* declarations,
                      TCvdDispatchFunction dispatch) noexcept;
int16_t UnregisterClass(int32_t session, const char* className) noexcept;
int16_t CreateObject(int32_t session, const char* className) noexcept;
int16_t FreeObject(int32_t session, int32_t objectHandle) noexcept;
int16_t GetObjectClassId(int32_t session, int32_t objectHandle) noexcept;
int16_t EnumMembers(int32_t session, int32_t classId, TCvdEnumMembersCallback callback,
                    void* data) noexcept;

}  // namespace CvdModuleApi

// ---- the evaluator of the data-access components ----------------------------------
// What a data set needs of the module API to evaluate its expressions: the
// class of a module's object and EvaluateCompiled. The data-access layer
// lies below this one, so it cannot call here itself: it declares a slot of
// this shape and the host (or its start-up code) fills the slot with
// ModuleEvaluator().
struct TCvdModuleEvaluator {
  int16_t (*GetObjectClassId)(int32_t session, int32_t objectHandle) noexcept = nullptr;
  int16_t (*EvaluateCompiled)(int32_t session, int32_t objectHandle, const int16_t* cursors,
                              std::span<const uint8_t> code, std::span<uint8_t> valueBuffer,
                              int32_t& valueSize, bool& hasNullByte) noexcept = nullptr;
};
TCvdModuleEvaluator ModuleEvaluator() noexcept;

}  // namespace cvd

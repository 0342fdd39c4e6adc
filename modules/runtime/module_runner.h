// TCvdModuleRunner: the interpreter of statement code (statement_code.h)
// for one module compiler. It runs the code from a position until an end,
// a return, an exit, an error or a stop request; expressions and conditions
// in the code are evaluated by the session's solver in execute mode, in the
// compiler's database context. While it lives, the solver's calls of user
// procedures come here.
//
// Registers of one Execute call (calls nest through procedure calls):
// position, current value, string register, condition flag and a handler
// stack of at most kMaxHandlers open protected parts.
//
// Errors: every failure ends as the compiler's error code. Inside a
// protected part it is caught (the script's Error object gets it) and the
// run goes on at the handler; with continue-on-error set, the run goes on
// only when the next opcode assigns the value; otherwise the run ends, the
// session's program-stop flag is set, and with debug information the error
// is reported once with module, line and column.
//
// Not thread-safe: the session's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/foundation/session/variant.h"

namespace cvd {

class TCvdCompiler;
class TCvdDbContext;
class TCvdStatementReader;

inline constexpr int kMaxHandlers = 64;

// The opcodes of jobs (print lines, dot lines, fonts, table statements,
// data loops) run by the job library above this one while a job runs.
class TCvdJobOpcodes {
 public:
  virtual ~TCvdJobOpcodes() = default;
  // Op (already read) with its operands at R, which it moves past them (a
  // data loop: to the loop's end position). Text: what the last text
  // opcode loaded, as its raw bytes. 0 or a positive engine error.
  virtual int RunJobOpcode(uint8_t op, TCvdStatementReader& r, std::string_view text, uint16_t object) = 0;
};

class TCvdModuleRunner {
 public:
  // Installs the hooks (InstallHooks); the destructor removes them.
  explicit TCvdModuleRunner(TCvdCompiler& compiler);
  ~TCvdModuleRunner();
  TCvdModuleRunner(const TCvdModuleRunner&) = delete;
  TCvdModuleRunner& operator=(const TCvdModuleRunner&) = delete;

  // Runs from Start (1-based): 0 or the negated error code. Result gets the
  // current value at a return.
  int16_t Execute(uint16_t object, int32_t start, TCvdVariant& result);
  // The body of user procedure Procedure with Context installed (the
  // solver has bound the arguments): what Execute answers.
  int16_t CallProcedure(uint16_t object, TCvdDbContext* context, TCvdVariant& result,
                        uint16_t procedure);
  // One expression code into Value in execute mode; false with the
  // compiler's error set.
  bool EvaluateCode(uint16_t object, std::string_view code, TCvdVariant& value);
  // Clears the program-stop flag and the compiler's error, then runs the
  // program's code from its start.
  int16_t Run(TCvdVariant& result);
  // The procedure of that name with the arguments' text evaluated as a
  // call expression ("Name(args)"): 0 or the negated error; Result its value.
  int16_t CallByText(std::string_view callText, TCvdVariant& result);

  // Compiles Text (lines) for immediate execution and runs it: the
  // program's code, symbol tables and run state wait aside and come back
  // whatever happens; the text sees only what it declares itself, in a
  // context of every open relation. 0 or the positive error code of the
  // compile or the run (the compiler's error is cleared again, so that a
  // run that called it goes on). In a trial evaluation nothing runs (0).
  int16_t ExecText(std::string_view text);
  // Gives the session's solver and coder the routes into this runner and
  // its compiler: user procedure calls, Compile (a module compiled on
  // demand), immediate execution of texts (ExecProg and its kin) and the
  // module-use pair of ExecMacro.
  void InstallHooks();

  // Opcodes a run (Run, CallByText) may take before it ends as if the user
  // had broken it off; 0 for no limit. For harnesses that run code nobody
  // wrote, so that a loop that never ends still ends.
  int64_t StepLimit = 0;
  // Starts the count of StepLimit afresh (runs other than Run and
  // CallByText, such as a job's sections).
  void ResetSteps() noexcept { steps_ = 0; }

  // Set while a job runs (borrowed); without it job opcodes are refused.
  TCvdJobOpcodes* JobOpcodes = nullptr;

  // ---- the debugger ----
  // At a line marker while a debugger mode is set: pauses when the mode and
  // the breakpoints say so, calling DebugCallback(true) once and then, while
  // paused, DebugCallback(false) and Sleep after each look at the command.
  void DebugPause();
  // The host's callback; none installed calls nothing.
  std::function<void(bool)> DebugCallback;
  // The host's look at its pending input for the user's break key, asked
  // where the session's break flag is polled (every few hundred opcodes);
  // true ends the run as a break. The host keeps the look cheap: it looks
  // only once its own time budget has passed.
  std::function<bool()> BreakKey;
  // Sleeps 10 ms; tests put a callback of their own.
  std::function<void()> Sleep;

 private:
  // A procedure whose body returns the value of one Integer statement (a
  // function of numbers, "return x * 2 + 1") runs its two opcodes here,
  // without setting up a run; false where the body is another or the run
  // must look at it opcode by opcode (a step limit, a poll due, an error
  // standing), and nothing has run.
  bool ReturnAtOnce(int32_t start, TCvdVariant& result);
  // Opcode 38: the aggregates of the list accumulate, no other does.
  void MarkAggregates(TCvdStatementReader& r);
  // Compiles and runs the statement list Text (opcode 13).
  void ExecuteStatementText(uint16_t object, std::string_view text, TCvdVariant& value);

  TCvdCompiler& compiler_;
  int64_t steps_ = 0;
  // Opcodes until the user's break is asked again, counted across nested
  // runs, so that a procedure call does not ask it on its first opcode.
  uint32_t untilPoll_ = 0;
};

}  // namespace cvd

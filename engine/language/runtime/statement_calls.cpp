/*
 * Runs compiled statements, conditions and assignments for a session, finding the interpreter and,
 * where text must be compiled, the coder among its language parts. Calls that execute code hold a
 * TRunning while they do so. RunStatementLoop needs no session: it drives the step it is given and
 * relies on the same contract RunStatementAt offers, a position moved forward and a result that is
 * 0, an error or a mark.
 */
#include "engine/language/runtime/statement_calls.h"

#include <string>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/schema/relation_set.h"
#include "engine/foundation/session/services.h"
#include "engine/language/compiler/expression_compiler.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/routines/table_kernels.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/symbols/variable_objects.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

TCvdCoreSolver& InterpreterOf(TCvdServices& services) {
  auto* solver = services.LanguagePart<TCvdCoreSolver>();
  if (solver == nullptr) RaiseEngineError(kErrInternal, std::string_view("session without an interpreter"));
  return *solver;
}

TCvdCoreCoder& CompilerOf(TCvdServices& services) {
  auto* coder = services.LanguagePart<TCvdCoreCoder>();
  if (coder == nullptr) RaiseEngineError(kErrInternal, std::string_view("session without a coder"));
  return *coder;
}

// Results share 16 bits: 1 to 0x7FFF are errors, and from 0x8000 up they are negative marks, so
// 0xFFFF is the mark -1.
bool IsEngineError(uint16_t error) noexcept { return error > 0 && error < 0x8000; }

// Routines with effects act only while code runs: the running flag for one
// call, put back on every path.
class TRunning {
 public:
  // The earlier value is saved, not assumed false: a call made while code is already running must
  // leave it running.
  explicit TRunning(TCvdCoreSolver& solver) : solver_(solver), saved_(solver.Running) {
    solver_.Running = true;
  }
  ~TRunning() { solver_.Running = saved_; }
  TRunning(const TRunning&) = delete;
  TRunning& operator=(const TRunning&) = delete;

 private:
  TCvdCoreSolver& solver_;
  bool saved_;
};

}  // namespace

uint16_t RunStatementAt(TCvdServices& services, uint16_t object, std::string_view code,
                        int32_t& position) {
  TCvdCoreSolver& solver = InterpreterOf(services);
  const TRunning running(solver);
  TCvdVariant discarded;
  uint16_t level = 0;
  return solver.Evaluate(object, code, position, 3, discarded, level);
}

TCvdStatementLoopEnd RunStatementLoop(std::string_view code, const TCvdStatementStep& step) {
  const auto length = static_cast<int32_t>(code.size());
  int32_t p = 1;
  int32_t status = 0;
  while (status < 1 && p <= length) {
    const int32_t before = p;
    const uint16_t error = step(p);
    // Widened so that the sign decides: an error stays positive and ends the run, while a mark
    // such as 0xFFFF becomes -1 and lets it go on.
    status = IsEngineError(error) ? error : static_cast<int16_t>(error);
    if (status > 0) return {static_cast<uint16_t>(status), p, false};
    // Tested before the separator, so a step that stands still or moves back ends the run even if
    // it answered a mark. The position reported is where that step began.
    if (p <= before) return {kErrIncompleteExpression, before, true};
    // The last statement needs no ";": for "a" the step moves 1 to 2, past length 1, and the run
    // ends without error.
    if (p > length) break;
    // Positions count from 1, the index from 0. In "a;b;" the first step stops at 2, code[1] is
    // ";", and the next statement starts at 3.
    if (code[static_cast<size_t>(p - 1)] == ';') {
      ++p;
    } else if (status == 0) {
      return {kErrExpected, p, true};
    }
  }
  return {};
}

uint16_t NewRunObject(TCvdServices& services, uint16_t classId) {
  return InterpreterOf(services).Objects().CreateObject(classId);
}

void FreeRunObject(TCvdServices& services, uint16_t object) {
  if (object != 0) InterpreterOf(services).Objects().FreeObject(object);
}

int16_t TestCodeOnce(TCvdServices& services, uint16_t object, std::string_view code) {
  TCvdCoreSolver& solver = InterpreterOf(services);
  const TRunning running(solver);
  return solver.TestCondition(object, code, 3);
}

uint16_t AssignColumnsChecked(TCvdServices& services, std::string_view code) {
  TCvdCoreSolver& solver = InterpreterOf(services);
  const TRunning running(solver);
  uint16_t error = 0;
  AssignFieldChecked(solver, code, false, error, solver.CurrentDbContext());
  return error;
}

uint16_t FindVariableByName(TCvdServices& services, std::string_view name) {
  TCvdLanguageVariables* variables = InterpreterOf(services).Variables();
  if (variables == nullptr) return 0;
  const uint16_t number = variables->FindVariable(name);
  // The number found is checked as well, so callers get either a valid variable or 0.
  return variables->IsValidVariable(number) ? number : uint16_t{0};
}

int16_t SetVariableValueOf(TCvdServices& services, uint16_t number,
                           std::u16string_view expression, uint16_t primary) {
  TCvdCoreSolver& solver = InterpreterOf(services);
  TCvdLanguageVariables* variables = solver.Variables();
  if (variables == nullptr) return -kErrExpected;
  // A dynamic_cast of a null pointer gives null, so a number without a variable is refused here
  // together with the wrong kinds.
  if (dynamic_cast<TCvdSingleVariable*>(variables->GetVariable(number)) == nullptr)
    return -kErrExpected;
  std::string code;
  TCvdRelationSet used{};
  const int16_t compiled = CompilerOf(services).Compile(0, primary, code, used, expression);
  // Only negative results are failures; anything from 0 up means the code can be evaluated.
  if (compiled < 0) return compiled;
  const TRunning running(solver);
  TCvdVariant value;
  const uint16_t error = solver.EvaluateDefault(0, code, value);
  // The error is at most 0x7FFF here, so its negation fits int16_t: 44 becomes -44. A mark is no
  // error and goes on to the store.
  if (IsEngineError(error)) return static_cast<int16_t>(-static_cast<int16_t>(error));
  // The running flag is still set during the store, as the guard ends only after the return value
  // is computed.
  return variables->SetVariableValue(number, value);
}

}  // namespace cvd

// ICvdModuleSolver: what the program modules ask of a session's
// interpreter. The module runner evaluates the expressions and conditions
// of statements in its database context (kept as decoded trees for the
// statements that run again and again), steps counted loops, accumulates
// the aggregates of jobs, sets the running, check-only and strict-types
// switches for as long as it needs them, installs the hooks through which
// the interpreter calls back into modules (procedures, module files, texts
// run at once, module use), and reads and records errors.
//
// The language's interpreter implements it and lists itself under it among
// the session's language parts (TCvdServices::LanguagePart), so the modules
// reach it without naming the interpreter's class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/foundation/schema/relation_set.h"
#include "engine/foundation/session/variant.h"

namespace cvd {

class TCvdDbContext;
class TCvdLanguageRegistry;
class TCvdSessionObjects;
struct TCvdDecodedCode;

// What one go of a kept counted-loop step did: nothing, the step alone
// (the test is the caller's), or the step and the test.
enum class TCvdKeptStep : uint8_t { kNothing, kStepped, kBoth };

// The interpreter's calls back into the program modules; an empty function
// is a hook that is not installed.
struct TCvdModuleHooks {
  // A procedure of the symbol store run for (object, context, result,
  // result type): 0 or a negated engine error.
  std::function<int16_t(int32_t, TCvdDbContext*, TCvdVariant&, uint16_t)> OnExecuteProcedure;
  // Compile(fileName) and ExecProg(text) of the language.
  std::function<int16_t(std::u16string_view)> OnCompileModule;
  std::function<int16_t(std::u16string_view)> OnRunProgram;
  // ExecMacro's module use (see ICvdModuleCoder::SetModuleHooks).
  std::function<bool(std::string_view)> OnEnterModule;
  std::function<void()> OnLeaveModule;
};

class ICvdModuleSolver {
 public:
  virtual ~ICvdModuleSolver() = default;

  // ---- switches ----
  // Running: routines with effects outside the interpreter act (in mode 3).
  // Each setter answers the setting before, which the caller puts back.
  virtual bool IsRunning() const = 0;
  virtual bool SetRunning(bool on) = 0;
  // Check-only: evaluations check without assigning or acting.
  virtual bool CheckOnly() const = 0;
  virtual void SetCheckOnly(bool on) = 0;
  virtual bool StrictTypes() const = 0;
  virtual bool SetStrictTypes(bool on) = 0;
  virtual bool ContinueOnError() const = 0;
  virtual void SetContinueOnError(bool on) = 0;
  // Off: kept trees are not used and every code runs on the byte-code walk
  // (tests compare the two).
  virtual void SetRunDecodedCode(bool on) = 0;
  virtual TCvdModuleHooks ModuleHooks() const = 0;
  virtual void SetModuleHooks(TCvdModuleHooks hooks) = 0;

  // ---- evaluation ----
  // Code from Position (1-based) in Mode with Object the current object and
  // Context installed (nullptr: the current one); the error (0, a positive
  // engine code, or a negative mark). Position and Level receive what the
  // evaluation reached.
  virtual uint16_t EvaluateInContext(uint16_t object, std::string_view code, int32_t& position,
                                     uint8_t mode, TCvdDbContext* context, TCvdVariant& result,
                                     uint16_t& level) = 0;
  virtual bool TestConditionInContext(uint16_t object, std::string_view code, uint8_t mode,
                                      TCvdDbContext* context, uint16_t& error, uint16_t& level) = 0;
  // Error 45 for what a walk of the whole code left over from Position.
  virtual uint16_t RefuseRest(uint16_t object, std::string_view code, int32_t position) = 0;
  // The evaluations above from position 1 in mode 3 for code the caller
  // keeps decoded (null where it does not decode).
  virtual uint16_t EvaluateKept(uint16_t object, std::string_view code, const TCvdDecodedCode* decoded,
                                TCvdDbContext* context, TCvdVariant& result) = 0;
  virtual bool TestConditionKept(uint16_t object, std::string_view code, const TCvdDecodedCode* decoded,
                                 TCvdDbContext* context, uint16_t& error) = 0;
  // A kept integer assignment in one go; false, with nothing changed, where
  // EvaluateKept must run it.
  virtual bool KeptIntegerAssign(const TCvdDecodedCode& code, TCvdVariant& result) = 0;
  // A counted loop's kept step and test (see TCvdKeptStep).
  virtual TCvdKeptStep KeptCountStep(const TCvdDecodedCode& step, const TCvdDecodedCode& test,
                                     TCvdVariant& value, bool& holds) = 0;
  // A counted loop whose body is one kept integer assignment, run pass
  // after pass with the variables found once: the passes made, and in Next
  // what is due after them (the next body, the step or the test where a
  // pass could not be made this way, or the loop's end). 0 passes and
  // kBody, nothing changed, where the forms do not fit.
  enum class TLoopNext : uint8_t { kBody, kStep, kTest, kEnd };
  virtual int64_t KeptIntegerLoop(const TCvdDecodedCode& body, const TCvdDecodedCode& step,
                                  const TCvdDecodedCode& test, int64_t passes, TCvdVariant& value,
                                  TLoopNext& next) = 0;
  // Stores Value into variable VariableNo; Error is the producing
  // evaluation's error on entry and 0 or 44 on return.
  virtual void AssignVariable(uint16_t variableNo, const TCvdVariant& value, uint16_t& error) = 0;
  // Installs Context (nullptr: the session's default) and answers the one
  // before, which the caller puts back.
  virtual TCvdDbContext* SwapDbContext(TCvdDbContext* context) = 0;
  // The operands of statements: an integer argument, an optional number.
  virtual int32_t ReadIntArgument(std::string_view code, size_t& position, int16_t& error) = 0;
  virtual int64_t ReadOptionalNumber(std::string_view code, size_t& position) = 0;

  // ---- aggregates ----
  // One record's accumulation into the aggregates of Set: 0 or the negated
  // error.
  virtual int16_t CalcAggregates(const TCvdRelationSet& set) = 0;
  virtual void ResetAggregates(uint16_t level, const TCvdRelationSet& set, bool subtotal) = 0;

  // ---- values and objects ----
  virtual int16_t ConvertValue(TCvdVariant& dest, const TCvdVariant& source, TMelloType target,
                               bool keepNull) = 0;
  virtual bool IsAssignable(TMelloType targetType, TMelloType sourceType, bool strict) = 0;
  virtual int16_t CompareVariants(const TCvdVariant& a, const TCvdVariant& b, uint8_t options) = 0;
  virtual void MelloTypeName(TMelloType type, std::u16string& name) = 0;
  // A new object of ClassId: its handle, 0 when none can be made.
  virtual uint16_t NewObjectOf(TMelloType classId) = 0;
  virtual TCvdSessionObjects& Objects() = 0;
  // The routines and hooks of the session's engine.
  virtual TCvdLanguageRegistry& Registry() const = 0;

  // ---- errors ----
  // The argument of the last failure's message.
  virtual const std::u16string& ErrorText() const = 0;
  // Records a run-time error in the error variable and the error object; 0
  // clears the object.
  virtual void SetErrorObjectCode(int16_t code, std::u16string_view argument) = 0;
};

// Sets the running switch for as long as it lives, then puts the one
// before back.
class TCvdRunningScope {
 public:
  TCvdRunningScope(ICvdModuleSolver& solver, bool on) : solver_(solver), before_(solver.SetRunning(on)) {}
  ~TCvdRunningScope() { solver_.SetRunning(before_); }
  TCvdRunningScope(const TCvdRunningScope&) = delete;
  TCvdRunningScope& operator=(const TCvdRunningScope&) = delete;

 private:
  ICvdModuleSolver& solver_;
  bool before_;
};

}  // namespace cvd

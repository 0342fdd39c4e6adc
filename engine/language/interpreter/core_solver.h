// TCvdCoreSolver, the interpreter of the engine language: it runs compiled
// code (CvdCode, byte_code.h) in place and produces one engine value per
// evaluation, with the operator precedence applied while it reads (additive
// level, multiplicative level, factor), the factor dispatch over the kind
// bytes, the error field with continue-on-error, and the database context
// the code reads its tables through. One interpreter per session, reached
// through the session's services context.
//
// Code comes from files too, so it is outside input: every read goes through
// the bounds-checked readers of code_readers.h, and an element that runs past
// the end of its code is error 41, never a read beyond it.
//
// Error field: positive = an engine error that stops the evaluation; 0 none;
// negative = a mark that stops nothing (-1: the value depends on run-time
// data, set while the mode is not 3).
//
// Modes: 3 executes; every other mode is a trial (the compiler's probe,
// Execute's statements): routines with effects outside the interpreter act
// only while the running flag is set and the mode is 3 ("executing").
//
// Re-entrance: Evaluate saves mode, position, error, code, dependency level
// and current object and puts them back on every path (a guard object), so
// routines, defined variables and hooks may evaluate again in the middle of
// an evaluation. Nesting is bounded by a depth counter and by the thread's
// stack headroom: runaway recursion ends in error 60 (or -99 from
// EvaluateGuarded), never in a stack overflow.
//
// Temporaries are plain TCvdVariant values (numbers never touch the heap),
// so nothing needs popping on an error path.
//
// Thread-safety: one session's thread; no locks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/session/variant.h"
#include "engine/language/compiler/expression_compiler.h"
#include "engine/language/interpreter/decoded_code.h"
#include "engine/language/interpreter/language_registry.h"
#include "engine/language/interpreter/module_solver.h"
#include "engine/language/objects/script_objects.h"
#include "engine/language/values/code_elements.h"
#include "engine/language/values/solver.h"
#include "engine/storage/relation/language_access.h"

namespace cvd {

class TCvdAccessor;
class TCvdDbContext;
class TCvdLanguageVariables;
class TCvdRelation;
class TCvdServices;
class TCvdSessionContext;
class TCvdCoreSolver;
class TErrorMelloObject;
struct TCvdLevelPair;

// The depth of nested factors (across nested evaluations) beyond which a
// factor answers error 60.
inline constexpr int kMaxEvaluationDepth = 2000;
// Stack headroom a factor needs before it descends. The sanitizer builds'
// frames are several times the size of release frames, so the reserve is
// generous rather than the bare minimum.
inline constexpr int32_t kFactorStackReserve = 64 * 1024;
inline constexpr int32_t kGuardedStackReserve = 64 * 1024;

class TCvdCoreSolver final : public TCvdStorageSolver,
                             public TCvdLanguageSolver,
                             public TCvdTrialEvaluator,
                             public ICvdModuleSolver {
  // First of the members, so that the objects go last: whatever their
  // destructors reach of the interpreter is still there.
  TCvdSessionObjects objects_;
  TCvdObjectClassRegistry classes_{objects_};

 public:
  // Services is the owning session's context and outlives the solver; so
  // does Registry, the routines and hooks of the session's engine. When
  // its variables are the language's symbol store, the store's evaluation
  // hook becomes EvaluateGuarded for the solver's lifetime. The solver
  // evaluates no coder's trial expressions until the composition hands it
  // one (ServeTrialsOf).
  TCvdCoreSolver(TCvdServices& services, TCvdLanguageRegistry& registry);
  ~TCvdCoreSolver() override;

  // Makes the solver Coder's trial evaluator. When the solver goes first
  // and Coder is still the session's coder, the coder is left without one.
  void ServeTrialsOf(TCvdCoreCoder& coder) noexcept;

  // ---- evaluation entry points ----
  // The main evaluation from Position (1-based) in Mode with Object as the
  // current object: the error (0 or a positive engine code, or a negative
  // mark). Position and Level receive what the evaluation reached.
  uint16_t Evaluate(uint16_t object, std::string_view code, int32_t& position, uint8_t mode,
                    TCvdVariant& result, uint16_t& level);
  // Evaluate from position 1 in mode 3, the whole code as one expression:
  // elements after it are error 45, reported at the first of them.
  uint16_t EvaluateDefault(uint16_t object, std::string_view code, TCvdVariant& result);
  // Error 45 for the elements of Code from Position on, which a walk of the
  // whole code as one expression left over, reported at the first of them.
  uint16_t RefuseRest(uint16_t object, std::string_view code, int32_t position) override;
  // The symbol store's hook for defined variables: the negated error, or -99
  // (result untouched) when the stack is short.
  int16_t EvaluateGuarded(std::string_view code, uint8_t mode, TCvdVariant& result,
                          uint16_t& level);
  // Evaluate with Context installed (result emptied first); the previous
  // context is put back.
  uint16_t EvaluateInContext(uint16_t object, std::string_view code, int32_t& position,
                             uint8_t mode, TCvdDbContext* context, TCvdVariant& result,
                             uint16_t& level) override;
  bool TestConditionInContext(uint16_t object, std::string_view code, uint8_t mode,
                              TCvdDbContext* context, uint16_t& error, uint16_t& level) override;
  // The two above from position 1 in mode 3, for a caller that keeps the
  // code's tree itself (DecodeCode or DecodeCondition of Code; null where it
  // does not decode), as a statement of a program keeps it for every pass:
  // an assignment of numbers to a number variable and a comparison of
  // numbers run on the tree without a look-up of the code; anything else
  // takes the general way. Answers as the general way does.
  uint16_t EvaluateKept(uint16_t object, std::string_view code, const TCvdDecodedCode* decoded,
                        TCvdDbContext* context, TCvdVariant& result) override;
  bool TestConditionKept(uint16_t object, std::string_view code, const TCvdDecodedCode* decoded,
                         TCvdDbContext* context, uint16_t& error) override;
  // A counted loop's step kept that way: Step (an assignment, "v := v + 1")
  // and then Test (a comparison), as EvaluateKept and TestConditionKept
  // would run them one after the other, in one go where Step computes an
  // Integer from Integers into an Integer variable. kNothing: nothing was
  // done; kStepped: Step ran (Value has its value) and Test is the caller's;
  // kBoth: Holds has the test's answer too.
  using TKeptStep = TCvdKeptStep;
  // The short way of EvaluateKept for a code with an integer form of an
  // assignment or a value (TCvdIntegerForm): false, with nothing changed,
  // where EvaluateKept must run it. It calls nothing and meets no error.
  bool KeptIntegerAssign(const TCvdDecodedCode& code, TCvdVariant& result) override;
  TKeptStep KeptCountStep(const TCvdDecodedCode& step, const TCvdDecodedCode& test, TCvdVariant& value,
                          bool& holds) override;
  // A counted loop whose body is one such assignment of Integers (Body),
  // run pass after pass as KeptIntegerAssign(Body) and then
  // KeptCountStep(Step, Test) would run them, for at most Passes passes,
  // with the variables found once for all of them. Gives the passes made
  // (body, step and test each) and in Next what is due after them: the
  // next pass's body, the loop's end (the last test failed), or, where a
  // pass could not be made this way (a variable holding no Integer), the
  // statement of that pass it stopped before, for the general way to run.
  // Value has the value of the last statement run. 0 passes and Next
  // kBody, nothing changed, where the forms do not fit.
  int64_t KeptIntegerLoop(const TCvdDecodedCode& body, const TCvdDecodedCode& step,
                          const TCvdDecodedCode& test, int64_t passes, TCvdVariant& value, TLoopNext& next) override;
  // The condition walk (condition_walk.cpp): three-valued, short-circuiting
  // over skip elements, and in mode 0 with the range request set it puts
  // index ranges on the primary accessor. Mode 0 answers "undecided", 2
  // "not false", 3 "true". Error: 0 or a positive engine code (reported);
  // Level: the reject level of the whole condition, 0 after an error. Code
  // receives the skip elements the walk inserts (it is copied only then).
  bool EvaluateCondition(uint16_t object, std::string& code, uint8_t mode, uint16_t& error,
                         uint16_t& level);
  // The same on code the caller cannot take back: inserted skip elements
  // live for this walk only.
  bool EvaluateCondition(uint16_t object, std::string_view code, uint8_t mode, uint16_t& error,
                         uint16_t& level);
  // ---- entry points of compiled table expressions (native_dialect.cpp) ----
  // Mode 0 for effect: the negated error; negative marks are no error.
  int16_t Execute(uint16_t object, std::string_view code);
  // EvaluateDefault with relation RelHandle showing RecordBuffer; its own
  // record is back afterwards on every path. The error (0 or positive).
  uint16_t EvaluateOnBuffer(uint16_t relHandle, const uint8_t* recordBuffer, uint16_t evalHandle,
                            std::string_view code, TCvdVariant& result);
  // Whether Code evaluates as a condition in Mode, with no assignment
  // carried out: 0 or the negated error (the truth value is not answered).
  int16_t TestCondition(uint16_t object, std::string_view code, uint8_t mode);
  int16_t TestConditionOnBuffer(uint16_t relHandle, const uint8_t* recordBuffer,
                                uint16_t condHandle, std::string_view code, uint8_t mode);
  // The compiler's probe: mode 0 with the check-only flag set, so that no
  // assignment or routine acts; a new object of ObjectClass is the current
  // object for the call. 0, or the negated error.
  int16_t TrialEvaluate(std::string_view code, TMelloType objectClass,
                        TCvdVariant& value) override;
  uint16_t NewObjectOf(TMelloType classId) override { return objects_.CreateObject(classId); }

  // The session's objects; the class registry over them (ClassRegistry())
  // is what the value operations read.
  TCvdSessionObjects& Objects() noexcept override { return objects_; }
  const TCvdSessionObjects& Objects() const noexcept { return objects_; }

  // ---- slots of the evaluator ----
  int16_t ContextIndexOf(uint16_t handle);
  // Records a run-time error in Fehler and in the error object (code and the
  // catalogue message with Argument); 0 clears the object; 9999 takes the
  // services' kept error.
  void SetErrorObjectCode(int16_t code, std::u16string_view argument) override;
  void SetErrorObjectText(int16_t code, std::u16string_view text);
  // The error object's record: last code and text (0 and empty when clear).
  int16_t ErrorObjectCode() const;
  std::u16string ErrorObjectMessage() const;
  // The object of system variable Error; nullptr until it is declared
  // (DeclareErrorVariable, error_object.h).
  TErrorMelloObject* ErrorObject() const;
  bool IsComparable(TMelloType a, TMelloType b);
  // Aggregates (aggregates.cpp): one record's accumulation into every
  // active statistic function of the relations of Set and every user
  // aggregate: 0, or the negated error of the first argument that failed
  // (the aggregates after it are not accumulated for that record). Inert
  // while an accumulation runs.
  int16_t CalcAggregates(const TCvdRelationSet& set) override;
  // Starts aggregates afresh: Level above 0 those of that group level (Sum
  // to ZCount, every relation); level 0 with Subtotal ZSum and ZCount; else
  // all of Set. Every user aggregate's Reset runs, its errors ignored.
  void ResetAggregates(uint16_t level, const TCvdRelationSet& set, bool subtotal) override;
  // ---- record loops (record_loops.cpp; routine codes in record_loops.h) ----
  // The record-set routine Routine over the primary table of the current
  // context, Condition (an expression for SumRecs) tested on each record:
  // 0, or the negated error. The end of the records is success.
  int16_t LoopLinkedRecords(uint8_t routine, std::string_view condition, TCvdVariant& result);
  // The record-set routine over the rows of a query plan joining the
  // relations of Set (and their link masters) with the current record of
  // the context's primary table; a failure is left in the error field.
  void LoopRecordsByPlan(uint16_t object, uint8_t routine, TCvdVariant& result,
                         std::string_view condition, const TCvdRelationSet& set);
  // Stores Value into variable VarNo; Error is the producing evaluation's
  // error on entry and 0 or 44 on return.
  void AssignVariable(uint16_t variableNo, const TCvdVariant& value, uint16_t& error) override;
  uint16_t CopyVariable(uint16_t target, uint16_t source);
  int32_t ReadIntArgument(std::string_view code, size_t& position, int16_t& error) override;
  int64_t ReadOptionalNumber(std::string_view code, size_t& position) override;
  // Entries: n + 1 records of (u8 table, u16 column) as they stand in code.
  int16_t FollowLinkChain(std::span<const uint8_t> entries, int n, uint16_t& handle,
                          uint16_t& column, int32_t& recordNo);

  // ---- state ----
  int16_t Error() const noexcept { return error_; }
  void SetError(int16_t error) noexcept { error_ = error; }
  // Error := Code with Text as the message argument.
  void Fail(int16_t code, std::u16string_view text = {});
  uint8_t Mode() const noexcept { return mode_; }
  uint16_t DependencyLevel() const noexcept { return level_; }
  void RaiseLevel(uint16_t level) noexcept { level_ = level > level_ ? level : level_; }
  uint16_t CurrentObject() const noexcept { return object_; }
  std::string_view Code() const noexcept { return code_; }
  size_t Position() const noexcept { return position_; }
  void SetPosition(size_t position) noexcept { position_ = position; }
  bool Executing() const noexcept { return Running && mode_ == 3; }
  // When not executing and no error is set, the error becomes -1.
  void MarkRunTimeDependent() noexcept;
  TCvdServices& Services() const noexcept { return services_; }
  TCvdLanguageRegistry& Registry() const noexcept override { return registry_; }
  TCvdLanguageVariables* Variables() const noexcept { return variables_; }
  void SetCheckOnly(bool on) noexcept override { checkOnly_ = on; }

  // ---- the module runner's view (module_solver.h) ----
  bool IsRunning() const override { return Running; }
  bool SetRunning(bool on) override { return std::exchange(Running, on); }
  bool CheckOnly() const noexcept override { return TCvdLanguageSolver::CheckOnly(); }
  bool StrictTypes() const noexcept override { return TCvdLanguageSolver::StrictTypes(); }
  bool ContinueOnError() const noexcept override { return TCvdLanguageSolver::ContinueOnError(); }
  void SetContinueOnError(bool on) noexcept override { TCvdLanguageSolver::SetContinueOnError(on); }
  const std::u16string& ErrorText() const noexcept override { return TCvdLanguageSolver::ErrorText(); }
  int16_t CompareVariants(const TCvdVariant& a, const TCvdVariant& b, uint8_t options) override {
    return TCvdLanguageSolver::CompareVariants(a, b, options);
  }
  void SetRunDecodedCode(bool on) override { RunDecodedCode = on; }
  TCvdModuleHooks ModuleHooks() const override;
  void SetModuleHooks(TCvdModuleHooks hooks) override;
  void ListParts(TCvdEngineParts& parts) override {
    parts.Add<TCvdCoreSolver>(*this);
    parts.Add<TCvdLanguageSolver>(*this);
    parts.Add<ICvdModuleSolver>(*this);
  }

  // A kernel called with evaluated arguments from outside compiled code
  // (the SQL function nodes) acts as when executing, on a clear error
  // field; mode, running flag and error are back when the scope ends, so
  // read the kernel's Error and ErrorText inside it.
  class TKernelScope {
   public:
    explicit TKernelScope(TCvdCoreSolver& s)
        : s_(s), mode_(s.mode_), running_(s.Running), error_(s.error_) {
      s.mode_ = 3;
      s.Running = true;
      s.error_ = 0;
    }
    ~TKernelScope() {
      s_.mode_ = mode_;
      s_.Running = running_;
      s_.error_ = error_;
    }
    TKernelScope(const TKernelScope&) = delete;
    TKernelScope& operator=(const TKernelScope&) = delete;

   private:
    TCvdCoreSolver& s_;
    uint8_t mode_;
    bool running_;
    int16_t error_;
  };

  bool Running = false;
  bool SingleFactor = false;
  bool RecordLoop = false;
  // Off: every code runs on the byte-code walk (the tests set the two side
  // by side).
  bool RunDecodedCode = true;
  // Set by the module runner when a run ended in an error: assignments then
  // do not report to the error object. The session layer installs it.
  std::function<bool()> RunStopped;

  // ---- hooks of the program modules and print output (none: not called) ----
  std::function<int16_t(std::u16string_view)> OnControlCommand;
  std::function<int16_t(std::u16string_view)> OnDotParameter;
  std::function<bool(std::string_view)> OnEnterModule;
  std::function<void()> OnLeaveModule;
  std::function<int16_t(int32_t, TCvdDbContext*, TCvdVariant&, uint16_t)> OnExecuteProcedure;
  std::function<int16_t(std::u16string_view)> OnCompileModule;
  std::function<int16_t(std::u16string_view)> OnRunProgram;
  std::function<int16_t(std::u16string_view)> OnInitFont;
  std::function<int16_t(std::u16string_view, TCvdDbContext*, int)> OnPrint;
  // A positive error that ends an evaluation: (code, error text, class id of
  // the current object, code, start, position reached). Without it the
  // error goes to the services with the listing of the code and the text
  // position of the failing element.
  std::function<void(uint16_t, std::u16string_view, uint16_t, std::string_view, int32_t,
                     int32_t)>
      OnRuntimeError;

  // ---- code readers (bounds-checked; a short read sets error 41) ----
  uint8_t ReadCodeByte();
  uint16_t ReadCodeWord();
  int64_t ReadCodeInt64();
  std::u16string ReadWideLiteral();

  // ---- punctuation ----
  bool PeekCode(uint8_t b) const noexcept;
  bool AcceptCode(uint8_t b) noexcept;
  bool AcceptArgument(uint8_t b);
  bool Expect(uint8_t b);
  bool PeekCode(TCvdCodeKind kind) const noexcept { return PeekCode(CodeByte(kind)); }
  bool AcceptCode(TCvdCodeKind kind) noexcept { return AcceptCode(CodeByte(kind)); }
  bool Expect(TCvdCodeKind kind) { return Expect(CodeByte(kind)); }
  bool ExpectCloseBracket();
  uint8_t ScanOperator(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4) noexcept;
  // The kind passed over, kEnd when none of the four stands at the position.
  TCvdCodeKind ScanOperator(TCvdCodeKind k1, TCvdCodeKind k2, TCvdCodeKind k3,
                            TCvdCodeKind k4) noexcept {
    return CodeKindOf(ScanOperator(CodeByte(k1), CodeByte(k2), CodeByte(k3), CodeByte(k4)));
  }

  // ---- typed evaluation and argument readers ----
  bool EvaluatePart(TCvdVariant& value);
  bool EvaluateTyped(TMelloType type, TCvdVariant& value);
  // The type part of EvaluateTyped: Value, evaluated already, as Type.
  bool ConvertTyped(TMelloType type, TCvdVariant& value) {
    // Nothing to convert: the plain types take themselves unchanged.
    if (type == mtUntyped ||
        (value.ValueType() == type && (type == mtInteger || type == mtFloat || type == mtString))) {
      return true;
    }
    return ConvertOtherTyped(type, value);
  }
  bool ConvertOtherTyped(TMelloType type, TCvdVariant& value);
  bool ReadCharArg(char16_t& c, uint8_t sep, char16_t def, bool required);
  bool ReadIntegerArg(int64_t& n, uint8_t sep, int64_t def, bool required);
  bool ReadDateArg(int64_t& dayNumber, uint8_t sep, int64_t def, bool allowSmall, bool required);
  bool ReadTimeArg(int64_t& ticks, uint8_t sep, int64_t def, bool required);
  bool ReadTimeStampArg(TCvdTimeStamp& ts, uint8_t sep, bool allowSmall, bool required);
  bool ReadRealArg(double& x, uint8_t sep, double def, bool required);
  bool ReadStringArg(std::u16string& s, uint8_t sep, std::u16string_view def, bool required);
  bool ReadTableArg(uint16_t& handle, uint8_t sep, int64_t def, bool required);
  bool ReadValueArg(TCvdVariant& value, uint8_t sep, bool required, TMelloType type);

  // ---- helpers of the routine groups ----
  static void TypePlaceholder(TMelloType type, TCvdVariant& value);
  int16_t ColumnAtPosition(bool advance, uint16_t& handle, uint16_t& column);
  int16_t CheckNumericArray(uint16_t variableNo);
  static double AbsReal(double x) noexcept;
  static bool SoundexEqual(std::u16string_view a, std::u16string_view b);
  static std::u16string Soundex(std::u16string_view s);
  std::u16string PollKey(std::u16string_view allowed);
  // Bit-array variables (element type Bit) as bit arrays: 'L' saves A into
  // the process-wide slot Argument mod 16, 'M' copies that slot into A, 'N'
  // changes nothing; 'D' A := A and B, 'F' A := A and not B, 'G' A := A or
  // B, where B is the variable Argument (over the bytes both have). The
  // number of set bits of A afterwards, or -44 when A (or B) is no Bit
  // array.
  int32_t BitArrayOperation(char operation, uint16_t a, int64_t argument);
  TCvdRelation* RelationOfHandle(uint16_t handle);
  std::u16string& RetainedText(int i) { return retainedTexts_[i & 1]; }

  // ---- the seams ----
  // The value part answers from the value state.
  int16_t ConvertValue(TCvdVariant& dest, const TCvdVariant& source, TMelloType target,
                       bool keepNull) override {
    return TCvdLanguageSolver::ConvertValue(dest, source, target, keepNull);
  }
  bool SetStrictTypes(bool on) override { return TCvdLanguageSolver::SetStrictTypes(on); }
  void MelloTypeName(TMelloType type, std::u16string& name) override {
    TCvdLanguageSolver::MelloTypeName(type, name);
  }
  void SetErrorObject(uint16_t code, std::string_view text) override;
  void SetErrorArgument(std::u16string_view text) override { errorText_ = text; }
  bool IsAssignable(TMelloType target, TMelloType source, bool strict) override;
  int16_t EvaluateOnBuffer(uint16_t relationHandle, const uint8_t* recordBuffer,
                           TCvdVariant& value, std::string_view code) override;
  bool EvaluateCondition(std::string_view code, uint16_t& word1, uint16_t& word2,
                         int mode) override;
  int16_t TestCondition(std::string_view code, int flag) override;
  // The range request of the record scan's trial walks.
  void SetRangeMode(bool on) override { scanStart_ = on; }
  void ClearStatus() override { status_ = 0; }
  int8_t StatusByte() override { return status_; }
  int16_t FollowLinkChain(std::string_view steps, int stepCount) override;
  // Column-assignment code (assignment.cpp): KeepIndexKeys non-zero skips
  // the check of the current index's key fields, CheckOnly non-zero
  // evaluates and checks without writing. Err is not cleared on entry.
  void AssignColumn(std::string_view code, int keepIndexKeys, uint16_t& err,
                    int checkOnly) override;
  TCvdAccessor* AccessorOfHandle(uint16_t handle) override;
  TCvdDbContext* SwapDbContext(TCvdDbContext* context) override;
  TCvdDbContext* CurrentDbContext() override;
  void AssignFieldChecked(std::string_view code, int mode, uint16_t& err, uint16_t cursorHandle,
                          TCvdDbContext* context, int reserved) override;

  // ---- calls (calls.cpp) ----
  // Operator 223: procedure Procedure of the symbol store, its arguments
  // read from the code; Value holds the current object on entry.
  void CallUserFunction(uint16_t procedure, TCvdVariant& value);
  // CallUserFunction's parts while the procedure's variables stand: the
  // arguments into its parameters (false: failed, the error set), then its
  // body through the procedure hook. Kept: the kept variables the call
  // lends, by declaration, or null.
  bool BindArguments(uint16_t procedure, uint16_t parameterCount, TCvdSingleVariable* const* kept);
  void RunProcedureBody(uint16_t procedure, int32_t objectId, TMelloType resultType, TCvdVariant& value);
  // Operators 231 (external procedure), 232 (member of a global class),
  // 233/234 (property read/write) and 235 (method) on the member number;
  // for 233..235 Value holds the object on entry.
  void CallMember(uint8_t form, uint16_t member, TCvdVariant& value);
  // Operator 184: a member of the automation object Value by name.
  void OleMemberAccess(TCvdVariant& value);

  // ---- Choice, ExecMacro, font switches (choice.cpp) ----
  // Choice (kChoice): executing, the alternative the selector names (out of
  // range: the last); probing, every alternative, the result widened to
  // the widest type. The list check (kChoiceCheck) answers the entry table as
  // characters. ExecMacro (kExecMacro) runs its expressions inside the module the
  // enter hook accepts: error 37 with the name when it does not (or no hook
  // is installed). Group 209: Bold (1) and Italic (2) switch characters.
  void RoutineChoice(TCvdVariant& value);
  void RoutineChoiceCheck(TCvdVariant& value);
  void RoutineExecMacro(TCvdVariant& value);
  void RoutinesFont(uint8_t code, TCvdVariant& value);
  // At the position: 0 the end of the code, 1 a column reference, 2 else.
  int PeekColumnRefKind() const noexcept;
  // Position at a column reference's kind byte: its column type (not
  // moving), -1 when fewer than four bytes remain or no column is there.
  int PeekColumnRefType();
  // Blanks the target's record and fills it from the source's current
  // record, column by column where names match and types are compatible.
  // 0 or a negated error (-58 for a handle with no accessor).
  int16_t CopyRecordColumns(uint16_t sourceHandle, uint16_t targetHandle);
  // Its table byte and column, the position moved past it; nothing when
  // fewer than four bytes remain.
  void ReadColumnRefAt(uint8_t& table, uint16_t& column);

  // ---- levels (for the routine groups and the condition walk) ----
  void EvaluateSum(TCvdVariant& value);
  void EvaluateTerm(TCvdVariant& value);
  void EvaluateFactor(TCvdVariant& value);

  // The codes decoded so far (decoded_code.h); tests watch its count.
  const TCvdDecodeCache& DecodeCache() const noexcept { return decodeCache_; }
  const TCvdDecodeCache& ConditionCache() const noexcept { return conditionCache_; }
  // How many arguments calls on the tree were given from their nodes
  // (tests: the argument's code was not read again).
  uint64_t FedArguments() const noexcept { return fedArguments_; }

  // A column of a decoded run (decoded_run.cpp).
  enum class TColumnRead : uint8_t;
  struct TRunColumn;

 private:
  class TStateGuard;
  friend class TStateGuard;
  friend class TCvdConditionWalk;
  friend class TCvdColumnAssignment;

  // The condition walk's text comparisons of a column with a literal: the
  // literal's element and its text as last decoded, and the column's text.
  // Kept from record to record, so that a scan allocates nothing per record.
  struct TWalkTexts {
    std::string LiteralElement;
    std::u16string Literal;
    std::string ColumnBytes;
    std::u16string Column;
  };
  TWalkTexts walkTexts_;

  // Evaluate without reporting a positive error: for callers that report
  // the failure themselves, with their own code and position.
  uint16_t EvaluateUnreported(uint16_t object, std::string_view code, int32_t& position,
                              uint8_t mode, TCvdVariant& result, uint16_t& level);
  // A failure of a whole condition or assignment list: reported with class
  // id 0, from position 1 of Code to Reached.
  void ReportListError(uint16_t error, std::string_view code, size_t reached);
  // A value stored into Column of record RecordNo through Accessor, whose
  // position is saved and put back: edit, store, post. 0 or a negated error.
  int16_t WriteThroughLink(TCvdAccessor& accessor, int32_t recordNo, uint16_t column,
                           const TCvdVariant& value);

  // ---- the decoded form (decoded_run.cpp) ----
  // An evaluation from position 1 in mode 3 runs the code's decoded tree
  // when it has one, its variables resolved to their storage once for the
  // whole run: false when the walk must run it instead (nothing is changed
  // then). A failure before the run changed anything gives the code back
  // to the walk too, so errors come from one place; after that the run
  // leaves error, text and position as the walk would.
  struct TDecodedRun;
  bool RunDecoded(TCvdVariant& result);
  void DecodedNode(TDecodedRun& run, uint32_t node, TCvdVariant& value);
  // Any node but a plain variable (DecodedNode reads those itself).
  void DecodedOtherNode(TDecodedRun& run, uint32_t node, TCvdVariant& value);
  void DecodedSum(TDecodedRun& run, const TCvdDecodedNode& node, TCvdVariant& value);
  void DecodedTerm(TDecodedRun& run, const TCvdDecodedNode& node, TCvdVariant& value);
  void DecodedAssign(TDecodedRun& run, const TCvdDecodedNode& node, TCvdVariant& value);
  // A number stored into a number variable of the same type without a value
  // object; Value, when given, receives it. False: nothing was done.
  bool DecodedScalarAssign(TDecodedRun& run, const TCvdDecodedNode& node, TCvdVariant* value);
  void DecodedNLoop(TDecodedRun& run, const TCvdDecodedNode& node, TCvdVariant& value);
  // The passes of NLoop up to Last whose body is one assignment of numbers
  // run with the storages found once: the first pass not made that way.
  int64_t TightNLoop(TDecodedRun& run, const TCvdDecodedNode& node, int32_t last);
  // An assignment that extends a String variable's own text; false when the
  // run must evaluate it as any other.
  bool DecodedAppend(TDecodedRun& run, const TCvdDecodedNode& node, TCvdVariant& value);
  // A routine or procedure call: the handler reads the argument list, and
  // the arguments it evaluates are fed from their nodes (FedArgument).
  void DecodedCall(TDecodedRun& run, const TCvdDecodedNode& node, TCvdVariant& value);
  // The arguments of the decoded call being made: where EvaluateSum starts
  // at one of them in that code, the argument's node gives the value and
  // the position after it. Cleared for every nested evaluation.
  struct TArgumentFeed;
  bool FedArgument(TCvdVariant& value);
  // Every procedure the code calls exists and takes the arguments the code
  // passes; false: the walk runs the code.
  bool ProceduresMatch(const TCvdDecodedCode& code);
  // Value into the run's variable Slot, as AssignVariable stores it.
  void DecodedStore(TDecodedRun& run, uint8_t slot, const TCvdVariant& value, uint16_t& error);
  // The code's variables (kept while the store's stamp holds) and columns
  // (for this run) found; false when the walk must run the code.
  bool ResolveVariables(const TCvdDecodedCode& code);
  bool ResolveInto(const TCvdDecodedCode& code, TCvdDecodedCode::TResolved& resolved);
  bool ResolveColumns(const TCvdDecodedCode& code, TRunColumn* columns);
  // The columns of a condition as ResolveColumns finds them, kept from the
  // last run of the same tree while its context and tables stand (see
  // TKeptColumns): the kept ones, lent to the run until it gives them back
  // (keptColumnsLent_), or Local filled; nullptr where the walk must run
  // the condition. Never receives the context's relation count + 1.
  const TRunColumn* ConditionColumns(const TCvdDecodedCode& code, TRunColumn* local,
                                     uint16_t& never);
  struct TKeptColumns;
  struct TKeptColumnsDeleter {
    void operator()(TKeptColumns* kept) const noexcept;
  };
  // An executing condition over its decoded tree: -1 when the condition
  // walk must run it (it does not decode, holds no skips yet where the walk
  // would write them, or meets any error), else whether it holds, with the
  // level the walk answers.
  int RunDecodedCondition(uint16_t object, std::string_view code, bool handsBack, uint16_t& level);
  bool DecodedPart(TDecodedRun& run, uint32_t node, TCvdLevelPair& levels);
  bool DecodedCompare(TDecodedRun& run, const TCvdDecodedNode& node, TCvdLevelPair& levels);
  // The parts DecodedCompare decides from the record's bytes and plain
  // numbers, without a value made or an error met: -1 where the general way
  // must decide, else whether the part holds, with its levels.
  int QuickCompare(const TDecodedRun& run, const TCvdDecodedNode& node, TCvdLevelPair& levels);
  int QuickPart(const TDecodedRun& run, uint32_t node, TCvdLevelPair& levels);
  // The short ways of EvaluateKept and TestConditionKept: false (or -1)
  // where the general way must run the code; nothing is changed then.
  bool KeptScalarAssign(const TCvdDecodedCode& code, TCvdVariant& result);
  int KeptScalarCompare(const TCvdDecodedCode& code);
  // Whether the code's variables were found and stand for numbers plainly.
  bool KeptResolved(const TCvdDecodedCode& code);
  // The integer form of such a code (TCvdIntegerForm) run on its variables'
  // storages; false (or -1) where the scalar way must run it, with nothing
  // changed then.
  bool KeptIntegerReady(const TCvdDecodedCode& code);
  int KeptIntegerCompare(const TCvdDecodedCode& code);
  void FailAt(int16_t code, uint32_t position) noexcept {
    error_ = code;
    position_ = position;
  }

  // ---- the member call (calls.cpp), one job each ----
  struct TMemberCall;
  struct TPushedArgument;
  // The member of the form and number (the object in Value for the forms
  // on an object); false with the error set when there is none.
  bool LookUpMember(uint8_t form, uint16_t member, const TCvdVariant& value, TMemberCall& call);
  // The result slot, the object handle and the arguments read from the
  // code, each converted to its parameter's type; false with the error set.
  bool PushMemberArguments(const TMemberCall& call, TUserStackBuilder& stack,
                           std::vector<TPushedArgument>& pushed);
  void PushOmittedArgument(const TMelloSignatureEntry& p, TUserStackBuilder& stack,
                           std::vector<TPushedArgument>& pushed);
  bool PushArrayArgument(const TMelloSignatureEntry& p, TUserStackBuilder& stack,
                         std::vector<TPushedArgument>& pushed);
  bool PushScalarArgument(const TMelloSignatureEntry& p, bool executing, TUserStackBuilder& stack,
                          std::vector<TPushedArgument>& pushed);
  // The member run on the pushed stack; false with the error set.
  bool RunMember(const TMemberCall& call, TUserStackBuilder& stack);
  // Variable arguments back into their variables, the result into Value.
  void WriteBackMember(const TMemberCall& call, TUserStackBuilder& stack,
                       const std::vector<TPushedArgument>& pushed, TCvdVariant& value);

  TCvdSessionContext* Session() const;
  bool ReadNeeds(size_t n);
  void Dispatch(uint8_t kind, TCvdVariant& value);
  void RoundingSuffix(TCvdVariant& value);
  void Substring(TCvdVariant& value);
  void Variable(TCvdVariant& value);
  // The session store's value of a variable: 0 or a negated error.
  int16_t VariableValue(uint16_t number, TCvdVariant& value, uint16_t& level);
  void ArrayElement(TCvdVariant& value);
  void LinkPath(TCvdVariant& value);
  void ColumnReference(TCvdVariant& value);
  void NLoop(TCvdVariant& value);
  void Routine(uint8_t group, TCvdVariant& value);
  void NotYetBuilt(uint8_t kind);
  void ContinueAfterError();
  void ZeroValueOfColumn(TCvdRelation& relation, uint16_t column, TCvdVariant& value);
  void ReportRuntimeError(uint16_t error, std::string_view code, int32_t start, int32_t reached);
  // The optional argument protocol: the separator, or a default.
  enum class TArg { kRead, kDefault, kFailed };
  TArg BeginArgument(uint8_t sep, bool required, bool acceptArgument);
  // One argument of Type after Sep into Out (Take extracts it from the
  // evaluated value), or Default.
  template <class T, class TTake>
  bool ReadArgument(T& out, uint8_t sep, const T& def, bool required, bool acceptArgument,
                    TMelloType type, TTake take);

  TCvdServices& services_;
  TCvdLanguageRegistry& registry_;
  TCvdCoreCoder* servedCoder_ = nullptr;
  TCvdLanguageVariables* variables_ = nullptr;
  TCvdDbContext* context_ = nullptr;
  int16_t error_ = 0;
  uint8_t mode_ = 0;
  uint16_t level_ = 0;
  uint16_t object_ = 0;
  std::string_view code_;
  size_t position_ = 1;
  int8_t status_ = 0;
  int depth_ = 0;
  std::array<uint8_t, 4> conditionScratch_{0x03, CodeByte(TCvdCodeKind::kSkip), 0x00, 0x00};
  std::array<std::u16string, 2> retainedTexts_;
  TCvdDecodeCache decodeCache_;
  TCvdDecodeCache conditionCache_{DecodeCondition};
  TArgumentFeed* feed_ = nullptr;
  uint64_t fedArguments_ = 0;
  // The tree a kept statement hands to the evaluation of its own code
  // (EvaluateKept), so that the run need not find it in the cache; taken
  // by the first decoded run, which is that evaluation's.
  const TCvdDecodedCode* keptTree_ = nullptr;
  const char* keptTreeCode_ = nullptr;
  // The columns the last decoded condition found (ConditionColumns).
  std::unique_ptr<TKeptColumns, TKeptColumnsDeleter> keptColumns_;
  // A run reads the kept columns: a condition run inside it (a call's)
  // finds its own.
  bool keptColumnsLent_ = false;
};

// The open's language step of a session whose language is this one:
// attaches a compiler (over the session's symbol store) and an interpreter
// of Registry where Services has none, and when it makes both, hands the
// interpreter to the compiler as its trial evaluator. Registry outlives
// Services' solver.
void AttachCoreCoderAndSolver(TCvdServices& services, TCvdLanguageRegistry& registry);

}  // namespace cvd

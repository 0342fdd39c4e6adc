// The evaluation loop: entry points, the three levels, the factor dispatch
// and the elements that need the symbol store or the database context.
#include "engine/language/interpreter/core_solver.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/precondition.h"
#include "engine/foundation/base/stack_budget.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/text/number_text.h"
#include "engine/language/compiler/code_listing.h"
#include "engine/language/interpreter/flag_scope.h"
#include "engine/language/interpreter/interpreter_helpers.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/values/byte_code.h"
#include "engine/language/values/code_readers.h"
#include "engine/language/values/mello_types.h"
#include "engine/language/values/word_table.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/relation_bracket.h"
#include "engine/storage/relation/session_context.h"
#include "engine/foundation/base/engine_result.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// Used for codes that carry a nested piece of code or a list as raw bytes: the result has exactly
// as many units as there were bytes, and nothing is decoded through a code page.
std::u16string Narrow16(std::string_view bytes) {
  // Each byte one unit: nested code read back as a text keeps its bytes.
  std::u16string s(bytes.size(), u'\0');
  // The step through uint8_t matters where char is signed: byte 0xD3 would otherwise widen to
  // 0xFFD3 instead of 0x00D3.
  std::transform(bytes.begin(), bytes.end(), s.begin(),
                 [](char c) { return static_cast<char16_t>(static_cast<uint8_t>(c)); });
  return s;
}

std::u16string Decimal16(int64_t n) {
  const std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

}  // namespace

// ---- the state guard ----------------------------------------------------------

// The seven fields every Evaluate starts afresh and gives back on every path.
class TCvdCoreSolver::TStateGuard {
 public:
  // Only feed_ is changed here; the other six fields are merely copied, so the caller must set
  // them itself after building the guard. errorText_ is not part of the saved state: it has to
  // outlive the guard, because Evaluate reports the error after the fields have been given back.
  explicit TStateGuard(TCvdCoreSolver& s)
      : s_(s), mode_(s.mode_), position_(s.position_), error_(s.error_), code_(s.code_),
        level_(s.level_), object_(s.object_), feed_(std::exchange(s.feed_, nullptr)) {}
  // Runs after the return value of the guarded function has been formed, so EvaluateUnreported can
  // still return error_ and hand out position_ and level_ before the outer evaluation's values
  // come back.
  ~TStateGuard() {
    s_.feed_ = feed_;
    s_.mode_ = mode_;
    s_.position_ = position_;
    s_.error_ = error_;
    s_.code_ = code_;
    s_.level_ = level_;
    s_.object_ = object_;
  }
  TStateGuard(const TStateGuard&) = delete;
  TStateGuard& operator=(const TStateGuard&) = delete;

 private:
  TCvdCoreSolver& s_;
  uint8_t mode_;
  size_t position_;
  int16_t error_;
  // A view, not a copy: the code of the outer evaluation must stay alive while a nested one runs.
  std::string_view code_;
  uint16_t level_;
  uint16_t object_;
  // A nested evaluation is fed no argument of the call around it.
  TArgumentFeed* feed_;
};

namespace {

// Counts one level of nesting for as long as it lives.
class TDepth {
 public:
  // Holds a reference to the solver's counter, so the count also goes down on early returns and
  // exceptions.
  explicit TDepth(int& depth) : depth_(depth) { ++depth_; }
  ~TDepth() { --depth_; }
  TDepth(const TDepth&) = delete;
  TDepth& operator=(const TDepth&) = delete;

 private:
  int& depth_;
};

}  // namespace

// ---- construction ------------------------------------------------------------------

TCvdCoreSolver::TCvdCoreSolver(TCvdServices& services, TCvdLanguageRegistry& registry)
    : objects_(services.SessionHandle), services_(services), registry_(registry) {
  SetClassRegistry(&classes_);
  variables_ = services.LanguagePart<TCvdLanguageVariables>();
  if (variables_ != nullptr) {
    // The callback captures this, which is why the destructor must empty it. It lets the symbol
    // store have the code of a defined variable evaluated, with errors coming back as negative
    // numbers.
    variables_->OnEvaluate = [this](std::string_view code, uint8_t mode, TCvdVariant& value,
                                    uint16_t& level) {
      return EvaluateGuarded(code, mode, value, level);
    };
  }
}

TCvdCoreSolver::~TCvdCoreSolver() {
  if (variables_ != nullptr) variables_->OnEvaluate = nullptr;
  // A coder the session has since replaced is gone or no longer ours to
  // touch: only the session's current one is let go.
  if (servedCoder_ != nullptr && services_.Coder() == servedCoder_ &&
      servedCoder_->TrialEvaluator == this)
    servedCoder_->TrialEvaluator = nullptr;
}

// The coder keeps a plain pointer to this solver, without ownership. Remembering the coder is what
// allows the destructor to take that pointer back.
void TCvdCoreSolver::ServeTrialsOf(TCvdCoreCoder& coder) noexcept {
  coder.TrialEvaluator = this;
  servedCoder_ = &coder;
}

TCvdModuleHooks TCvdCoreSolver::ModuleHooks() const {
  return {OnExecuteProcedure, OnCompileModule, OnRunProgram, OnEnterModule, OnLeaveModule};
}

// Replaces all five hooks at once, so an empty member removes the hook it stands for. ModuleHooks
// returns copies, so a caller can take them first, install its own and later put the old ones back
// through this method.
void TCvdCoreSolver::SetModuleHooks(TCvdModuleHooks hooks) {
  OnExecuteProcedure = std::move(hooks.OnExecuteProcedure);
  OnCompileModule = std::move(hooks.OnCompileModule);
  OnRunProgram = std::move(hooks.OnRunProgram);
  OnEnterModule = std::move(hooks.OnEnterModule);
  OnLeaveModule = std::move(hooks.OnLeaveModule);
}

// Fills only the places that are still free: a coder or solver already attached to the session is
// kept, so a second call changes nothing. The local coder pointer stays null unless the coder was
// made here, and only such a coder gets the new solver as its trial evaluator.
void AttachCoreCoderAndSolver(TCvdServices& services, TCvdLanguageRegistry& registry) {
  TCvdCoreCoder* coder = nullptr;
  if (services.Coder() == nullptr) {
    TCvdLanguageVariables* variables = services.LanguagePart<TCvdLanguageVariables>();
    Precondition(variables != nullptr, "the session's symbol store is the language's");
    auto made = std::make_unique<TCvdCoreCoder>(services, *variables);
    // Taken before the move: afterwards the session owns the coder and made is empty, but this
    // pointer still reaches it.
    coder = made.get();
    services.AttachCoder(std::move(made));
  }
  if (services.Solver() != nullptr) return;
  auto solver = std::make_unique<TCvdCoreSolver>(services, registry);
  if (coder != nullptr) solver->ServeTrialsOf(*coder);
  services.AttachSolver(std::move(solver));
}

TCvdSessionContext* TCvdCoreSolver::Session() const { return SessionContextOf(services_); }

// ---- entry points ------------------------------------------------------------------

uint16_t TCvdCoreSolver::Evaluate(uint16_t object, std::string_view code, int32_t& position,
                                  uint8_t mode, TCvdVariant& result, uint16_t& level) {
  // Positions in code count from 1, and anything lower means the beginning. The start is kept
  // because position is overwritten with the place the walk reached, and the report needs both.
  const int32_t start = position < 1 ? 1 : position;
  const uint16_t error = EvaluateUnreported(object, code, position, mode, result, level);
  // Errors are 1 to 0x7FFF. The run-time mark -1 arrives here as 0xFFFF, so it is returned to the
  // caller but not reported.
  if (error > 0 && error < 0x8000) {
    // The state guard has given the object back: report with the one the
    // evaluation ran for.
    const uint16_t saved = std::exchange(object_, object);
    ReportRuntimeError(error, code, start, position);
    object_ = saved;
  }
  return error;
}

uint16_t TCvdCoreSolver::EvaluateUnreported(uint16_t object, std::string_view code,
                                            int32_t& position, uint8_t mode, TCvdVariant& result,
                                            uint16_t& level) {
  // Must stand before the assignments below, since it saves what they overwrite. With it in place
  // an evaluation can start another one on the same solver, for example when a variable's value is
  // itself code.
  TStateGuard guard(*this);
  mode_ = mode;
  position_ = position < 1 ? 1 : static_cast<size_t>(position);
  error_ = 0;
  code_ = code;
  level_ = 0;
  object_ = object;
  // Storage below answers some faults by exceptions; none leaves here.
  const auto keepError = [this](TCvdStatus& failure) {
    error_ = static_cast<int16_t>(CodeOf(failure.Code()));
    errorText_ = os::AnsiToWide(failure.Argument());
  };
  // The decoded run answers nearly every evaluation, so it goes first
  // without the guard's bookkeeping; what it throws is handed to the guard
  // and recorded exactly as a failure of the walk would be.
  bool decoded = false;
  std::exception_ptr thrown;
  try {
    decoded = RunDecoded(result);
  } catch (...) {
    thrown = std::current_exception();
  }
  // The flag is false in two cases: RunDecoded declined, or it threw before the assignment took
  // place. In the second case the exception is thrown again inside GuardedCall, so the normal walk
  // does not start and keepError records the failure.
  if (!decoded) {
    (void)GuardedCall(keepError, [&] {
      if (thrown) std::rethrow_exception(thrown);
      EvaluateSum(result);
    });
  }
  // After a complete walk this is code.size() + 1. Callers compare it with the size to find out
  // whether anything was left over.
  position = static_cast<int32_t>(std::min<size_t>(position_, INT32_MAX));
  level = level_;
  return static_cast<uint16_t>(error_);
}

// Evaluates a complete code in mode 3 and insists that the walk consumes all of it. The result is
// the error in Evaluate's form, positive and already reported.
uint16_t TCvdCoreSolver::EvaluateDefault(uint16_t object, std::string_view code,
                                         TCvdVariant& result) {
  int32_t position = 1;
  uint16_t level = 0;
  const uint16_t error = Evaluate(object, code, position, 3, result, level);
  // For a code of 10 bytes a complete walk ends on position 11 and returns here; position 8 means
  // that bytes 8 to 10 were not read, and RefuseRest turns that into an error. A real error
  // returns first, because it naturally leaves a rest behind.
  if ((error > 0 && error < 0x8000) || position < 1 || static_cast<size_t>(position) > code.size())
    return error;
  return RefuseRest(object, code, position);
}

// Turns the unread rest back into source text and uses it as the argument of the error, so the
// user sees which part was not accepted.
uint16_t TCvdCoreSolver::RefuseRest(uint16_t object, std::string_view code, int32_t position) {
  // A whole code is one expression: elements its walk did not reach would
  // otherwise be dropped without a word ("1 2", "(1 + 2))").
  TCvdSessionListingNames names(services_, variables_);
  uint16_t textPosition = 0;
  std::string rest;
  (void)CodeToText(names, 0, code, position, position, textPosition, rest);
  errorText_ = os::AnsiToWide(rest);
  // The evaluation is over and its guard has put the old object back, so the object is set again
  // for the report, as in Evaluate.
  const uint16_t saved = std::exchange(object_, object);
  ReportRuntimeError(kErrTextNotAllowed, code, 1, position);
  object_ = saved;
  return kErrTextNotAllowed;
}

// The entry for code of defined variables, reached through the store's OnEvaluate. Errors are
// returned negated, and a code that was not read to its end counts as an error.
int16_t TCvdCoreSolver::EvaluateGuarded(std::string_view code, uint8_t mode, TCvdVariant& result,
                                        uint16_t& level) {
  // Variables defined through other variables nest evaluations, so stack and depth are tested
  // before a new one begins. The comparison is >= here and > in EvaluateFactor because the factor
  // adds itself to depth_ before it tests: both allow the same maximum.
  if (StackAvailable() < kGuardedStackReserve || depth_ >= kMaxEvaluationDepth) {
    return -kErrOutOfMemory;
  }
  // The code around this one may be reading a single factor. Without the reset a variable defined
  // as a sum would stop after its first factor, and the remainder would be refused as left-over
  // code.
  TFlagScope single(SingleFactor, false);
  int32_t position = 1;
  uint16_t error = Evaluate(0, code, position, mode, result, level);
  // A defined variable is one expression, as a default value is.
  if (!((error > 0 && error < 0x8000) || position < 1 || static_cast<size_t>(position) > code.size()))
    error = RefuseRest(0, code, position);
  // Error 88 becomes -88. The run-time mark 0xFFFF is -1 as int16_t and becomes 1, which a caller
  // testing for rc < 0, such as Variable, does not take for an error.
  return static_cast<int16_t>(-static_cast<int16_t>(error));
}

// The database context is not among the fields of the state guard, so it is switched and given
// back here, on the normal path and on an exception alike. The context is only borrowed for the
// call.
uint16_t TCvdCoreSolver::EvaluateInContext(uint16_t object, std::string_view code,
                                           int32_t& position, uint8_t mode,
                                           TCvdDbContext* context, TCvdVariant& result,
                                           uint16_t& level) {
  ClearVariant(result);
  TCvdDbContext* previous = SwapDbContext(context);
  uint16_t error = 0;
  try {
    error = Evaluate(object, code, position, mode, result, level);
  } catch (...) {
    SwapDbContext(previous);
    throw;
  }
  SwapDbContext(previous);
  return error;
}

bool TCvdCoreSolver::TestConditionInContext(uint16_t object, std::string_view code, uint8_t mode,
                                            TCvdDbContext* context, uint16_t& error,
                                            uint16_t& level) {
  // A null context is allowed: CurrentDbContext then falls back to the session's default context.
  TCvdDbContext* previous = std::exchange(context_, context);
  bool result = false;
  try {
    result = EvaluateCondition(object, code, mode, error, level);
  } catch (...) {
    context_ = previous;
    throw;
  }
  context_ = previous;
  return result;
}

void TCvdCoreSolver::ReportRuntimeError(uint16_t error, std::string_view code, int32_t start,
                                        int32_t reached) {
  uint16_t classId = 0;
  // The handle is checked because the object may no longer exist; the report then carries class 0.
  if (object_ > 0 && objects_.IsValidHandle(object_)) classId = objects_.ObjectClassId(object_);
  // An installed handler replaces the standard report altogether. It gets the full error text,
  // while the standard report is cut to 255 units.
  if (OnRuntimeError) {
    OnRuntimeError(error, errorText_, classId, code, start, reached);
    return;
  }
  TCvdSessionListingNames names(services_, variables_);
  // The qualifier is needed: without it the name would resolve to this member function and not to
  // the free function of the namespace.
  cvd::ReportRuntimeError(services_, names, error, std::u16string_view(errorText_).substr(0, 255),
                          classId, code, start, reached, true);
}

// Evaluates in mode 0, where a value matters chiefly for its type. For a class type a temporary
// object is created, so that elements referring to the current object have one to work on; it is
// freed on every path. Errors come back negative.
int16_t TCvdCoreSolver::TrialEvaluate(std::string_view code, TMelloType objectClass,
                                      TCvdVariant& value) {
  const uint16_t object = objectClass >= mtFirstClassId ? objects_.CreateObject(objectClass) : 0;
  uint16_t error = 0;
  try {
    // Stays set for evaluations nested in this one, whatever their mode: ArrayElement consults it
    // before it stores, so a check does not alter array contents.
    TFlagScope check(checkOnly_, true);
    int32_t position = 1;
    uint16_t level = 0;
    error = Evaluate(object, code, position, 0, value, level);
  } catch (...) {
    if (object != 0) objects_.FreeObject(object);
    throw;
  }
  if (object != 0) objects_.FreeObject(object);
  // The run-time mark is not a failure of the trial: 0xFFFF gives 0 here, just as a constant
  // result does.
  return error > 0 && error < 0x8000 ? static_cast<int16_t>(-error) : 0;
}

// ---- state helpers -----------------------------------------------------------------

void TCvdCoreSolver::Fail(int16_t code, std::u16string_view text) {
  // Sets code and text together, so that the text of an earlier error cannot be reported with this
  // one.
  error_ = code;
  errorText_ = text;
}

// The mark is the value -1 in error_. The walk goes on with it, since failures are tested as
// error_ > 0. A real error is not overwritten, and in mode 3 no mark is made because the data is
// read then.
void TCvdCoreSolver::MarkRunTimeDependent() noexcept {
  if (mode_ != 3 && error_ == 0) error_ = -1;
}

// With continueOnError_ set, the error is moved into the error object and the walk resumes. Zero
// and the run-time mark are left as they are.
void TCvdCoreSolver::ContinueAfterError() {
  if (error_ > 0 && continueOnError_) {
    SetErrorObjectCode(error_, std::u16string_view(errorText_).substr(0, 255));
    error_ = 0;
  }
}

// ---- the levels --------------------------------------------------------------------

void TCvdCoreSolver::EvaluateSum(TCvdVariant& value) {
  // An argument supplied from outside takes the place of code: when FedArgument delivers the
  // value, nothing is read here.
  if (feed_ != nullptr && FedArgument(value)) return;
  EvaluateTerm(value);
  // The caller wants one factor only: operators, cast and rounding suffix stay unread for whoever
  // continues at position_.
  if (SingleFactor) return;
  // ScanOperator has four slots for kinds, so the two operators are simply given twice. kEnd as
  // its answer means that none of them follows.
  TCvdCodeKind op = ScanOperator(TCvdCodeKind::kPlus, TCvdCodeKind::kMinus, TCvdCodeKind::kMinus,
                                 TCvdCodeKind::kPlus);
  // An empty value is an error only as an operand; standing alone it passes, and callers such as
  // Variable test for it themselves.
  if (op != TCvdCodeKind::kEnd && VariantIsEmpty(value)) Fail(kErrNoValue);
  // The operators group from the left: 10 - 4 + 1 has value 10, then 6, then 7. The test is error_
  // < 1, not == 0, because a run-time mark must not keep the rest of the expression from being
  // checked.
  while (error_ < 1 && op != TCvdCodeKind::kEnd) {
    TCvdVariant right;
    EvaluateTerm(right);
    if (error_ > 0) break;
    if (VariantIsEmpty(right)) {
      Fail(kErrNoValue);
      break;
    }
    const int16_t rc =
        op == TCvdCodeKind::kPlus ? AddValues(value, right) : SubtractValues(value, right);
    // A success keeps a run-time mark that an operand left.
    if (rc != 0) error_ = static_cast<int16_t>(-rc);
    op = ScanOperator(TCvdCodeKind::kPlus, TCvdCodeKind::kMinus, TCvdCodeKind::kMinus,
                      TCvdCodeKind::kPlus);
  }
  // A cast: the type code follows; a kEnd in its place is stepped over too.
  if (ScanOperator(TCvdCodeKind::kTypeCast, TCvdCodeKind::kEnd, TCvdCodeKind::kEnd,
                   TCvdCodeKind::kEnd) == TCvdCodeKind::kTypeCast) {
    // Read after the loop, so the cast applies to the whole sum and not to its last term.
    const TMelloType type = ReadCodeWord();
    if (error_ > 0) return;
    // Outside execution the operand may be a placeholder whose conversion would fail for no
    // reason, so only the target type is put in place.
    if (Executing()) {
      const int16_t rc = ConvertValue(value, value, type, strictTypes_);
      if (rc != 0) error_ = static_cast<int16_t>(-rc);
    } else {
      SetVariantDefault(value, type);
    }
  }
  RoundingSuffix(value);
}

// Handles the suffix that gives a number of decimals. Integers take it too, but keep their value:
// the suffix is only stepped over.
void TCvdCoreSolver::RoundingSuffix(TCvdVariant& value) {
  if (error_ > 0) return;
  const TMelloType type = value.ValueType();
  if ((type != mtInteger && type != mtFloat) || !PeekCode(TCvdCodeKind::kDecimals)) return;
  // Works on a copy of the position, starting behind the suffix byte, which PeekCode has left
  // unread.
  size_t p = position_ + 1;
  int16_t err = 0;
  const int64_t n = ReadIntegerLiteral(code_, p, err);
  if (err != 0) return;  // the ';' is not ours: the position stays on it
  position_ = p;
  if (type == mtFloat) {
    double x = value.AsFloat();
    // At most 10 decimals: a suffix of 12 rounds as 10 does.
    RoundDecimals(x, n < 10 ? static_cast<int>(n) : 10);
    SetVariantFloat(value, false, mtFloat, x);
  }
}

// Built like EvaluateSum, one level below it, which is what makes these operators bind tighter: in
// 2 + 3 * 4 the sum calls this for its right operand and gets 12.
void TCvdCoreSolver::EvaluateTerm(TCvdVariant& value) {
  EvaluateFactor(value);
  if (SingleFactor) return;
  TCvdCodeKind op = ScanOperator(TCvdCodeKind::kMultiply, TCvdCodeKind::kDivide,
                                 TCvdCodeKind::kMod, TCvdCodeKind::kDiv);
  if (op != TCvdCodeKind::kEnd && VariantIsEmpty(value)) Fail(kErrNoValue);
  while (error_ < 1 && op != TCvdCodeKind::kEnd) {
    TCvdVariant right;
    EvaluateFactor(right);
    if (error_ > 0) break;
    int16_t rc = 0;
    switch (op) {
      // value is both left operand and target, so a chain such as 12 / 4 * 3 is worked off from
      // the left: 3, then 9.
      case TCvdCodeKind::kMultiply: rc = MultiplyValues(value, right, value); break;
      case TCvdCodeKind::kDivide: rc = DivideValues(value, right, value); break;
      case TCvdCodeKind::kMod: rc = ModValues(value, right, value); break;
      default: rc = IntDivValues(value, right, value); break;
    }
    if (rc != 0) {
      error_ = static_cast<int16_t>(-rc);
      if (error_ == kErrTypeMismatch) {
        std::u16string a, b;
        MelloTypeName(right.ValueType(), a);
        MelloTypeName(value.ValueType(), b);
        errorText_ = a + u" -> " + b;
      }
      // Outside mode 3 a constant divisor of 0 only probes the type.
      if ((error_ == kErrOutOfRange || error_ == kErrDivisionByZero) && mode_ != 3) error_ = 0;
    }
    if (error_ > 0) break;
    op = ScanOperator(TCvdCodeKind::kMultiply, TCvdCodeKind::kDivide, TCvdCodeKind::kMod,
                      TCvdCodeKind::kDiv);
  }
}

void TCvdCoreSolver::EvaluateFactor(TCvdVariant& value) {
  // Position size + 1 is the first one behind the code: an operator or bracket was read and
  // nothing follows it.
  if (position_ > code_.size()) {
    Fail(kErrIncompleteExpression);
    return;
  }
  TDepth depth(depth_);
  // The depth already includes this factor. Moving the position behind the end as well ensures
  // that no enclosing level goes on reading elements.
  if (depth_ > kMaxEvaluationDepth || StackAvailable() < kFactorStackReserve) {
    Fail(kErrExpressionTooLong);
    position_ = code_.size() + 1;
    return;
  }
  // The current object is the starting value, so a code that begins with a property or method acts
  // on it. Without an object the start is null, and such an element fails with kErrObjectRequired.
  if (object_ != 0 && objects_.IsValidHandle(object_)) {
    const TMelloType cls = objects_.ObjectClassId(object_);
    SetVariantObject(value, cls >= mtFirstClassId ? cls : mtObject, object_, false);
  } else {
    SetVariantNull(value);
  }
  // Each pass reads one element and applies it to value. In a.b.c the object from a is the input
  // of b, and the object from b that of c; the loop ends once no dot follows or the value is not
  // an object.
  for (;;) {
    if (position_ > code_.size()) {
      Fail(kErrIncompleteExpression);
      return;
    }
    const auto kind = static_cast<uint8_t>(code_[position_ - 1]);
    // Advanced before the dispatch, so handlers start behind their kind byte. ColumnReference and
    // LinkPath step back one position because their readers start on that byte.
    ++position_;
    Dispatch(kind, value);
    if (error_ > 0) return;
    const TMelloType type = value.ValueType();
    if ((type == mtOleObject || IsObjectType(type)) && AcceptCode(TCvdCodeKind::kDot)) continue;
    break;
  }
  // Comes after the whole chain of members, so an index on a.b cuts the text that b delivered.
  Substring(value);
}

void TCvdCoreSolver::Substring(TCvdVariant& value) {
  // For any other type the opening index is left unread, and whoever reads on at this position has
  // to deal with it.
  if (error_ > 0 || value.ValueType() != mtString || !PeekCode(TCvdCodeKind::kOpenIndex)) return;
  int64_t from = 0;
  int64_t count = 1;
  if (!ReadIntegerArg(from, CodeByte(TCvdCodeKind::kOpenIndex), 0, true)) return;
  if (!ReadIntegerArg(count, CodeByte(TCvdCodeKind::kSeparator), 1, false)) return;
  if (!Expect(TCvdCodeKind::kCloseIndex)) return;
  const std::u16string& text = value.Text();
  // Source positions count from 1. For "Hallo" with index 2,3 the start is 1 and the part "all"; a
  // first position below 1 counts as 1, without shortening the count.
  const size_t start = from < 1 ? 0 : static_cast<size_t>(std::min<int64_t>(from - 1, INT32_MAX));
  // Collected in a separate string because text refers into value, which SetVariantString
  // overwrites.
  std::u16string part;
  // substr throws when the start lies behind the end, so a position beyond the text gives an empty
  // result instead.
  if (start < text.size() && count > 0) {
    part = text.substr(start, static_cast<size_t>(std::min<int64_t>(count, INT32_MAX)));
  }
  SetVariantString(value, part, false);
}

// ORDER KIND: the interpreter's dispatch of the kind bytes that begin a factor.
void TCvdCoreSolver::Dispatch(uint8_t kind, TCvdVariant& value) {
  const TCvdCodeKind k = CodeKindOf(kind);
  switch (k) {
    case TCvdCodeKind::kOpenBracket: {
      {
        // Inside brackets a full expression is wanted even if the caller reads a single factor.
        // The inner block ends the override before the closing bracket is checked.
        TFlagScope single(SingleFactor, false);
        EvaluateSum(value);
      }
      ExpectCloseBracket();
      return;
    }
    case TCvdCodeKind::kPlus:
    case TCvdCodeKind::kMinus: {
      // The sign takes only the next factor, so in -a * b the a is negated before the
      // multiplication. Several signs in a row recurse, and EvaluateFactor's depth test limits
      // them.
      EvaluateFactor(value);
      if (k == TCvdCodeKind::kPlus || error_ > 0) return;
      const TMelloType type = value.ValueType();
      if (type == mtInteger || type == mtFloat) {
        NegateVariant(value);
      } else {
        std::u16string name;
        MelloTypeName(type, name);
        Fail(kErrOperatorMismatch, u"- & " + name);
      }
      return;
    }
    case TCvdCodeKind::kNull: SetVariantNull(value); return;
    case TCvdCodeKind::kRealLiteral: {
      int16_t err = 0;
      const double x = ReadDoubleFromCode(code_, position_, err);
      if (err != 0) return Fail(kErrIncompleteExpression);
      SetVariantFloat(value, false, mtFloat, x);
      return;
    }
    case TCvdCodeKind::kStringLiteral: {
      std::u16string text = ReadWideLiteral();
      if (error_ > 0) return;
      SetVariantString(value, text, false);
      return;
    }
    case TCvdCodeKind::kIntegerLiteral: {
      const int64_t n = ReadCodeInt64();
      // error_ may hold the run-time mark of an earlier operand, so the test is <= 0 and the
      // literal is still delivered.
      if (error_ <= 0) SetVariantInteger(value, false, n);
      return;
    }
    case TCvdCodeKind::kWordLiteral: {
      const uint16_t n = ReadCodeWord();
      if (error_ <= 0) SetVariantInteger(value, false, n);
      return;
    }
    case TCvdCodeKind::kByteLiteral: {
      const uint8_t n = ReadCodeByte();
      if (error_ <= 0) SetVariantInteger(value, false, n);
      return;
    }
    case TCvdCodeKind::kTableValue: {
      const uint8_t handle = ReadCodeByte();
      if (error_ > 0) return;
      // The element's value is the handle itself. The level is raised all the same, since the
      // expression now refers to that table.
      SetVariantInteger(value, false, handle);
      RaiseLevel(static_cast<uint16_t>(ContextIndexOf(handle)));
      return;
    }
    case TCvdCodeKind::kAtName: {
      // The name is read only to move past it; the value is an empty text.
      int16_t err = 0;
      (void)ReadShortStringFromCode(code_, position_, err);
      if (err != 0) return Fail(kErrIncompleteExpression);
      SetVariantString(value, u"", false);
      return;
    }
    case TCvdCodeKind::kTimeLiteral: {
      const int64_t ticks = ReadCodeInt64();
      if (error_ <= 0) SetVariantTime(value, ticks);
      return;
    }
    case TCvdCodeKind::kDateLiteral: {
      int16_t err = 0;
      const int32_t packed = ReadInt32FromCode(code_, position_, err);
      if (err != 0) return Fail(kErrIncompleteExpression);
      // The code carries the date in packed form, the variant holds a day number.
      SetVariantDate(value, DateToDayNumber(packed));
      return;
    }
    case TCvdCodeKind::kDateTimeLiteral: {
      const int64_t raw = ReadCodeInt64();
      if (error_ > 0) return;
      // The low 32 bits fill the first member and the high 32 bits the second: 0x0000000500000007
      // gives 7 and 5. The shift is done unsigned so that no sign bits are drawn in.
      const TCvdTimeStamp ts{static_cast<int32_t>(static_cast<uint32_t>(raw)),
                             static_cast<int32_t>(static_cast<uint64_t>(raw) >> 32)};
      SetVariantTimeStamp(value, ts);
      return;
    }
    case TCvdCodeKind::kScalarVariable:
    case TCvdCodeKind::kVariable: Variable(value); return;
    case TCvdCodeKind::kProperty:
    case TCvdCodeKind::kMethod: {
      if (VariantIsNull(value)) return Fail(kErrObjectRequired);
      const uint16_t member = ReadCodeWord();
      if (error_ > 0) return;
      // The form tells CallMember what is wanted: 235 for a method, 234 for a property about to be
      // assigned, 233 for one being read. The assignment sign is only peeked at, so CallMember
      // still finds it in the code.
      const uint8_t form = k == TCvdCodeKind::kMethod ? 235 : (PeekCode(TCvdCodeKind::kAssign) ? 234 : 233);
      return CallMember(form, member, value);
    }
    case TCvdCodeKind::kOleMember:
      if (value.ValueType() != mtOleObject && value.ValueType() != mtUntyped) {
        return Fail(kErrObjectRequired);
      }
      return OleMemberAccess(value);
    case TCvdCodeKind::kProcedureCall:
    case TCvdCodeKind::kExternalCall:
    case TCvdCodeKind::kClassFunction: {
      const uint16_t number = ReadCodeWord();
      if (error_ > 0) return;
      if (k == TCvdCodeKind::kProcedureCall) return CallUserFunction(number, value);
      return CallMember(k == TCvdCodeKind::kExternalCall ? 231 : 232, number, value);
    }
    case TCvdCodeKind::kColumn: ColumnReference(value); return;
    case TCvdCodeKind::kPrint: {
      int16_t err = 0;
      const std::string bytes = ReadShortStringFromCode(code_, position_, err);
      if (err != 0) return Fail(kErrIncompleteExpression);
      SetVariantString(value, Narrow16(bytes), false);
      // Output happens only when executing; a trial still gets the text as the value. The hook's
      // answer goes into error_ unchanged, so it must use the solver's own sign: positive for an
      // error.
      if (Executing() && OnPrint) error_ = OnPrint(value.Text(), CurrentDbContext(), 0);
      return;
    }
    case TCvdCodeKind::kAllColumns:
      SetVariantString(value, u"\u00D3", false);
      RaiseLevel(1);
      MarkRunTimeDependent();
      return;
    case TCvdCodeKind::kNLoop: NLoop(value); return;
    case TCvdCodeKind::kFields: {
      int16_t err = 0;
      const std::string bytes = ReadShortStringFromCode(code_, position_, err);
      if (err != 0) return Fail(kErrIncompleteExpression);
      SetVariantString(value, Narrow16(bytes), false);
      return;
    }
    case TCvdCodeKind::kValueList: {
      int16_t err = 0;
      const std::string bytes = ReadString32FromCode(code_, position_, err);
      if (err != 0) return Fail(kErrIncompleteExpression);
      SetVariantString(value, Narrow16(bytes), false);
      MarkRunTimeDependent();
      return;
    }
    case TCvdCodeKind::kArrayVariable: ArrayElement(value); return;
    case TCvdCodeKind::kLinkPath: LinkPath(value); return;
    case TCvdCodeKind::kChoice: RoutineChoice(value); return;
    case TCvdCodeKind::kChoiceCheck: RoutineChoiceCheck(value); return;
    case TCvdCodeKind::kExecMacro: RoutineExecMacro(value); return;
    case TCvdCodeKind::kSel:  // record-set routines
    case TCvdCodeKind::kLink:
    case TCvdCodeKind::kExists:
    case TCvdCodeKind::kCountRecs:
    case TCvdCodeKind::kLinkSum:
      // These elements live in a separately registered handler, which receives the kind byte to
      // tell them apart. If none is registered the element is refused by name.
      if (TCvdRoutineHandler entry = registry_.RecordSetRoutine()) return entry(*this, kind, value);
      NotYetBuilt(kind);
      return;
    default:
      // Here the kind byte is a group; the routine's own number follows it in the code.
      if (IsRoutineGroup(k)) return Routine(kind, value);
      Fail(kErrTextNotAllowed, std::u16string(1, static_cast<char16_t>(kind)));
  }
}

void TCvdCoreSolver::NotYetBuilt(uint8_t kind) {
  const TCvdElementKind* element = ElementKindOf(kind);
  const std::string_view meaning = element != nullptr ? element->Meaning : "element";
  Fail(kErrNotSupported, os::AnsiToWide(meaning));
}

void TCvdCoreSolver::Routine(uint8_t group, TCvdVariant& value) {
  const uint8_t code = ReadCodeByte();
  if (error_ > 0) return;
  // The registry has the first say, so a registered routine takes precedence over the built-in
  // font routines.
  if (TCvdRoutineHandler handler = registry_.Routine(group, code)) {
    handler(*this, code, value);
    return;
  }
  if (CodeKindOf(group) == TCvdCodeKind::kFontRoutine) return RoutinesFont(code, value);
  std::string name = ResWordName(code, group);
  // For a routine without a name: group 7, code 3 gives "#7/3".
  if (name.empty()) name = "#" + std::to_string(group) + "/" + std::to_string(code);
  Fail(kErrNotSupported, os::AnsiToWide(name));
}

// ---- variables and arrays ----------------------------------------------------------

int16_t TCvdCoreSolver::VariableValue(uint16_t number, TCvdVariant& value, uint16_t& level) {
  // Cleared first because the fallback below does not set it; level 0 means that the value depends
  // on no table.
  level = 0;
  if (variables_ != nullptr) return variables_->EvaluateVariable(number, mode_, value, level);
  // Another store behind the seam knows no dependency levels.
  uint16_t typeWord = 0;
  return services_.Variables().EvaluateVariable(number, mode_, typeWord, value);
}

void TCvdCoreSolver::Variable(TCvdVariant& value) {
  const uint16_t number = ReadCodeWord();
  if (error_ > 0) return;
  if (!AcceptCode(TCvdCodeKind::kAssign)) {
    uint16_t variableLevel = 0;
    const int16_t rc = VariableValue(number, value, variableLevel);
    if (rc < 0) error_ = static_cast<int16_t>(-rc);
    // A variable can be defined by an expression over table columns. Its level then becomes part
    // of this expression's level, and a trial must not treat the value as constant.
    RaiseLevel(variableLevel);
    if (variableLevel > 0) MarkRunTimeDependent();
    return;
  }
  if (variables_ == nullptr) return Fail(kErrVariableExpected);
  // Tested before the right side is evaluated, so a refused assignment has no side effects from
  // there.
  if (variables_->IsReadOnly(number)) return Fail(kErrAssignToConstant);
  EvaluateSum(value);
  if (error_ <= 0 && VariantIsEmpty(value)) Fail(kErrNoValue);
  if (error_ <= 0) {
    // Starts from the current state, so a run-time mark survives: -1 goes in as 0xFFFF and, unless
    // AssignVariable changes it, comes back as -1.
    auto produced = static_cast<uint16_t>(error_);
    AssignVariable(number, value, produced);
    if (produced != 0) error_ = static_cast<int16_t>(produced);
  }
  // With continueOnError_ the error is noted and the run goes on, except when the run has been
  // stopped: then the error must remain, or the stop would be swallowed here.
  if (error_ > 0 && continueOnError_ && !(RunStopped && RunStopped())) {
    SetErrorObjectCode(error_, std::u16string_view(errorText_).substr(0, 255));
    error_ = 0;
  }
}

// Reads the indices first and looks up the array only afterwards, then either stores or reads an
// element. Errors in an index, a store or a read can be passed over through ContinueAfterError.
void TCvdCoreSolver::ArrayElement(TCvdVariant& value) {
  const uint16_t number = ReadCodeWord();
  const uint8_t dimensions = ReadCodeByte();
  if (error_ > 0) return;
  std::vector<int32_t> indices;
  int64_t index = 0;
  if (ReadIntegerArg(index, CodeByte(TCvdCodeKind::kOpenIndex), 0, true)) {
    auto clip = [](int64_t i) {
      // Indices outside the range become the smallest int32_t. A plain cast would turn 4294967296
      // into 0 and so into a seemingly valid index.
      return i < 0 || i > INT32_MAX ? std::numeric_limits<int32_t>::min() : static_cast<int32_t>(i);
    };
    indices.push_back(clip(index));
    // The first index was read above, so this starts at 1: an array of three dimensions reads two
    // more, each of which must follow a separator.
    for (int d = 1; d < dimensions && error_ <= 0; ++d) {
      if (!PeekCode(TCvdCodeKind::kSeparator)) {
        Fail(kErrExpected, u",");
        break;
      }
      if (ReadIntegerArg(index, CodeByte(TCvdCodeKind::kSeparator), 0, true)) indices.push_back(clip(index));
    }
    if (error_ <= 0) Expect(TCvdCodeKind::kCloseIndex);
  }
  if (error_ > 0) return ContinueAfterError();
  // Compiled code names an array here; code from a file may not.
  auto* array = variables_ != nullptr
                    ? dynamic_cast<TCvdArrayVariable*>(variables_->GetVariable(number))
                    : nullptr;
  if (array == nullptr) return Fail(kErrArrayExpected);
  const TMelloType elementType = array->Type;
  if (AcceptCode(TCvdCodeKind::kAssign)) {
    EvaluateSum(value);
    // The right side is walked in every mode, so its errors show up early, but the type test and
    // the store take place only in a real run.
    if (error_ <= 0 && Executing() && !checkOnly_) {
      if (IsAssignable(elementType, value.ValueType(), strictTypes_)) {
        int16_t rc = array->CheckIndices(indices);
        if (rc == 0) rc = array->SetElement(indices, value);
        if (rc != 0) error_ = static_cast<int16_t>(-rc);
      } else {
        std::u16string a, b;
        MelloTypeName(value.ValueType(), a);
        MelloTypeName(elementType, b);
        Fail(kErrTypeMismatch, a + u" -> " + b);
      }
    }
  } else if (Executing()) {
    int16_t rc = array->CheckIndices(indices);
    if (rc == 0) rc = array->GetElement(indices, value);
    if (rc != 0) error_ = static_cast<int16_t>(-rc);
  } else {
    // Without execution the index values may be placeholders, so they are not checked; the element
    // type is all a trial needs.
    TypePlaceholder(elementType, value);
  }
  ContinueAfterError();
}

// ---- NLoop ----------------------------------------------------------------------------

void TCvdCoreSolver::NLoop(TCvdVariant& value) {
  // Runs a list of expressions for each counter value from 0 up to and including the upper bound,
  // and yields that bound. The length byte in the code gives the end of the loop, so the end is
  // known whatever the body does.
  if (!AcceptCode(TCvdCodeKind::kNLoopBody)) return Fail(kErrIncompleteExpression);
  const size_t lengthPosition = position_;
  const uint8_t length = ReadCodeByte();
  if (error_ > 0) return;
  // The loop reaches one byte further than the counted bytes: with the length byte on 5 and a
  // length of 10, end is 17. It may be size + 1 when the loop closes the code.
  const size_t end = lengthPosition + length + 2;
  if (end > code_.size() + 1) return Fail(kErrIncompleteExpression);
  if (!AcceptCode(TCvdCodeKind::kVariable)) return Fail(kErrVariableExpected);
  const uint16_t number = ReadCodeWord();
  int64_t upper = 0;
  if (error_ > 0 || !ReadIntegerArg(upper, CodeByte(TCvdCodeKind::kSeparator), 0, true)) return;
  const size_t bodyStart = position_;
  // Goes back to the first separator and evaluates the items one after the other. Their values are
  // dropped; only their effects and errors count.
  auto runBody = [&] {
    position_ = bodyStart;
    while (error_ <= 0 && AcceptCode(TCvdCodeKind::kSeparator)) {
      TCvdVariant item;
      if (!EvaluateTyped(mtUntyped, item)) break;
    }
  };
  if (Executing()) {
    const auto last = static_cast<int32_t>(upper);
    // The bound is included: 3 gives four passes, -1 gives none.
    for (int32_t i = 0; i <= last && error_ <= 0; ++i) {
      TCvdVariant counter;
      SetVariantInteger(counter, false, i);
      uint16_t produced = 0;
      if (variables_ != nullptr) AssignVariable(number, counter, produced);
      if (produced != 0) {
        error_ = static_cast<int16_t>(produced);
        break;
      }
      runBody();
      // Incrementing the counter beyond INT32_MAX would be undefined, so the loop leaves before
      // that.
      if (i == INT32_MAX) break;
    }
  } else {
    // A trial walks the body once, without setting the counter, to find its errors and run-time
    // marks.
    runBody();
  }
  if (error_ > 0) return;
  // Needed because the body may not have run at all, which leaves position_ in front of it.
  position_ = end;
  SetVariantInteger(value, false, upper);
}

// ---- table elements ----------------------------------------------------------------

int16_t TCvdCoreSolver::ContextIndexOf(uint16_t handle) {
  // The result serves as a dependency level. Without a context it is 1, so an expression on a
  // table is not mistaken for one with level 0, which depends on none.
  TCvdDbContext* context = CurrentDbContext();
  if (context == nullptr) return 1;
  return static_cast<int16_t>(context->IndexOfHandle(handle) + 1);
}

// Returns the previous context, which the caller must set again when done, as EvaluateInContext
// does.
TCvdDbContext* TCvdCoreSolver::SwapDbContext(TCvdDbContext* context) {
  return std::exchange(context_, context);
}

TCvdDbContext* TCvdCoreSolver::CurrentDbContext() {
  if (context_ != nullptr) return context_;
  TCvdSessionContext* session = Session();
  return session != nullptr ? session->DefaultContext() : nullptr;
}

TCvdAccessor* TCvdCoreSolver::AccessorOfHandle(uint16_t handle) {
  // The current context goes first, then the session's default one, so link chains can reach
  // tables that the current context does not hold. ColumnReference is stricter and asks the
  // current context only.
  if (TCvdDbContext* context = CurrentDbContext()) {
    if (TCvdAccessor* accessor = context->GetAccessor(handle)) return accessor;
  }
  TCvdSessionContext* session = Session();
  if (session == nullptr) return nullptr;
  if (TCvdDbContext* defaults = session->DefaultContext()) return defaults->GetAccessor(handle);
  return nullptr;
}

TCvdRelation* TCvdCoreSolver::RelationOfHandle(uint16_t handle) {
  if (handle < 1 || handle > TCvdDbContext::kMaxRelations) return nullptr;
  TCvdSessionContext* session = Session();
  return session != nullptr ? session->RelationOf(handle) : nullptr;
}

void TCvdCoreSolver::ZeroValueOfColumn(TCvdRelation& relation, uint16_t column,
                                       TCvdVariant& value) {
  SetVariantDefault(value, ColumnTypeToMelloType(static_cast<uint16_t>(relation.ColumnType(column))));
}

void TCvdCoreSolver::ColumnReference(TCvdVariant& value) {
  // Back to the kind byte, where ReadColumnRef begins. position_ moves only once the reference has
  // been read completely.
  size_t p = position_ - 1;
  uint8_t handle = 0;
  uint16_t column = 0;
  int16_t err = 0;
  ReadColumnRef(code_, p, handle, column, err);
  if (err != 0) return Fail(kErrIncompleteExpression);
  position_ = p;
  TCvdDbContext* context = CurrentDbContext();
  TCvdAccessor* accessor = context != nullptr ? context->GetAccessor(handle) : nullptr;
  if (accessor == nullptr) return Fail(kErrBadTableName, u"#" + Decimal16(handle));
  RaiseLevel(static_cast<uint16_t>(ContextIndexOf(handle)));
  TCvdRelation& relation = accessor->GetRelation();
  if (column < 1 || column > relation.ColumnCount()) {
    return Fail(kErrColumnNotFound, u"#" + Decimal16(column));
  }
  const auto columnType = static_cast<uint16_t>(relation.ColumnType(column));
  if (AcceptCode(TCvdCodeKind::kAssign)) {
    EvaluateSum(value);
    if (error_ > 0) return;
    // Checked in every mode, so a trial reports an unsuitable type; only the write below is tied
    // to execution.
    if (!IsAssignable(ColumnTypeToMelloType(columnType), value.ValueType(), strictTypes_)) {
      std::u16string name;
      MelloTypeName(value.ValueType(), name);
      return Fail(kErrTypeMismatch, name + u" -> " + os::AnsiToWide(ColumnTypeName(columnType)));
    }
    if (Executing()) {
      const int16_t rc = accessor->SetValue(column, value);
      if (rc < 0) {
        error_ = static_cast<int16_t>(-rc);
        if (error_ == kErrUnknownIdentifier) errorText_ = value.Text();
      }
    }
    return;
  }
  if (mode_ == 3 && columnType != ctMemo && columnType != ctBlob && columnType != ctWideMemo &&
      !accessor->OnNoRecord()) {
    // Executing, a value that lives in the record is read from the
    // accessor's record as it stands: what the accessor's general read
    // does for such a column, without finding its relation again. On no
    // record (an outer join's missing side) only the accessor knows the
    // blank bytes stand for NULL.
    relation.GetValue(accessor->GetRecordBuffer(), column, value);
  } else if (const int16_t rc = accessor->GetKeyOrFieldValue(mode_, column, value); rc < 0) {
    error_ = static_cast<int16_t>(-rc);
    return;
  }
  // Without strict types a NULL is replaced by the zero value of the column's type, so that
  // further calculation meets a typed value.
  if (!strictTypes_ && VariantIsNull(value)) ZeroValueOfColumn(relation, column, value);
}

// Reads or assigns a column reached over a chain of links. FollowLinkChain does the moving and
// leaves one saved position on the last accessor, and this method must give it back on every path.
void TCvdCoreSolver::LinkPath(TCvdVariant& value) {
  size_t p = position_ - 1;
  uint8_t n = 0;
  std::vector<uint8_t> entries;
  int16_t err = 0;
  ReadByteTriples(code_, p, n, entries, err);
  if (err != 0) return Fail(kErrIncompleteExpression);
  position_ = p;
  RaiseLevel(static_cast<uint16_t>(ContextIndexOf(entries[0])));
  uint16_t handle = 0;
  uint16_t column = 0;
  int32_t recordNo = 0;
  const int16_t rc = FollowLinkChain(entries, n, handle, column, recordNo);
  if (rc != 0) error_ = static_cast<int16_t>(-rc);
  MarkRunTimeDependent();
  // Where the chain ended (found or not), that accessor holds one saved
  // position, given back exactly once below.
  TCvdAccessor* last = (rc == 0 || rc == -kErrRecordNotFound) ? AccessorOfHandle(handle) : nullptr;
  bool restored = false;
  // The flag makes a second call harmless. That is needed because an exception can arrive in the
  // handler below after the position was already given back.
  auto restore = [&] {
    if (last != nullptr && !restored) last->RestorePosition();
    restored = true;
  };
  try {
    if (AcceptCode(TCvdCodeKind::kAssign)) {
      // A trial does not need the target record, so its absence is no error there.
      if (!Executing() && error_ == kErrRecordNotFound) error_ = 0;
      if (error_ > 0) return restore();
      // Given back before the right side is evaluated, since that may read the same table and must
      // see its real current record. The write finds its target through recordNo.
      restore();
      EvaluateSum(value);
      if (error_ > 0 || !Executing() || last == nullptr) return;
      const int16_t step = WriteThroughLink(*last, recordNo, column, value);
      if (step < 0) error_ = static_cast<int16_t>(-step);
      return;
    }
    TCvdRelation* relation = last != nullptr ? &last->GetRelation() : nullptr;
    // A missing target is no failure when reading: the value is NULL, or the column's zero value
    // without strict types.
    if (error_ == kErrRecordNotFound && relation != nullptr) {
      if (strictTypes_) {
        SetVariantNull(value);
      } else {
        ZeroValueOfColumn(*relation, column, value);
      }
      restore();
      // Cleared first, because MarkRunTimeDependent sets its mark only while error_ is 0.
      error_ = 0;
      MarkRunTimeDependent();
      return;
    }
    if (error_ <= 0 && relation != nullptr) {
      if (column < 1 || column > relation->ColumnCount()) {
        Fail(kErrColumnNotFound, u"#" + Decimal16(column));
      } else {
        // Must happen while the accessor still stands on the linked record, so before restore.
        const int16_t read = last->GetKeyOrFieldValue(mode_, column, value);
        if (read < 0) error_ = static_cast<int16_t>(-read);
        if (!strictTypes_ && VariantIsNull(value)) ZeroValueOfColumn(*relation, column, value);
      }
    }
    restore();
  } catch (...) {
    restore();
    throw;
  }
}

int16_t TCvdCoreSolver::WriteThroughLink(TCvdAccessor& accessor, int32_t recordNo,
                                         uint16_t column, const TCvdVariant& value) {
  return ReplaceOnAccessor(accessor, column, recordNo, value);
}

// Follows n links: the key read from one table is looked up as the auto-increment value of the
// next. For n = 2, key 7 from table A finds a record in B, whose column holds 42, which finds the
// record in C. On 0 and on -kErrRecordNotFound the accessor of handle carries one saved position
// that the caller must settle; other failures leave none.
int16_t TCvdCoreSolver::FollowLinkChain(std::span<const uint8_t> entries, int n,
                                        uint16_t& handle, uint16_t& column, int32_t& recordNo) {
  handle = 0;
  column = 0;
  recordNo = 0;
  // n links need n + 1 triples, the start included: for n = 2 that is 9 bytes.
  if (n < 0 || entries.size() < static_cast<size_t>(n + 1) * 3) return -kErrIncompleteExpression;
  auto tableOf = [&](int k) { return entries[static_cast<size_t>(k) * 3]; };
  auto columnOf = [&](int k) {
    const size_t i = static_cast<size_t>(k) * 3;
    // A triple is the table, then the column with its low byte first: bytes 3, 2, 1 mean table 3,
    // column 258.
    return static_cast<uint16_t>(entries[i + 1] | entries[i + 2] << 8);
  };
  auto readKey = [](TCvdAccessor& accessor, uint16_t c, int32_t& key) -> int16_t {
    TCvdRelation& relation = accessor.GetRelation();
    if (c < 1 || c > relation.ColumnCount()) return -kErrColumnNotFound;
    TCvdVariant v;
    const int16_t rc = accessor.GetFieldValue(c, v);
    if (rc < 0) return rc;
    // A value that is not an integer, NULL for instance, is looked up as key 0.
    key = static_cast<int32_t>(v.ValueType() == mtInteger ? v.AsInteger() : 0);
    return 0;
  };
  TCvdAccessor* start = AccessorOfHandle(tableOf(0));
  if (start == nullptr) return -kErrBadTableName;
  if (n == 0) {
    // No step: the start table's own column, on its current record.
    handle = tableOf(0);
    column = columnOf(0);
    recordNo = start->RecordNo();
    // Nothing was moved, but the position is saved so that the caller can restore in the same way
    // as after a real chain.
    start->SavePosition();
    return 0;
  }
  int32_t key = 0;
  if (const int16_t rc = readKey(*start, columnOf(0), key); rc < 0) return rc;
  for (int k = 1; k <= n; ++k) {
    const uint16_t h = tableOf(k);
    TCvdRelation* relation = RelationOfHandle(h);
    TCvdAccessor* accessor = relation != nullptr ? AccessorOfHandle(h) : nullptr;
    if (accessor == nullptr || !relation->HasAutoIncColumn()) return -1;
    int32_t found = 0;
    {
      // The bracket covers only the lookup and closes before any accessor is moved.
      TCvdBracket reading(*relation, false);
      if (reading.Result() < 0) return reading.Result();
      found = relation->RecordNoOfAutoInc(key);
    }
    if (found <= 0) {
      // The chain may break at any link, yet the last table is handed back: the caller needs its
      // column to choose the zero value.
      handle = tableOf(n);
      column = columnOf(n);
      recordNo = 0;
      TCvdAccessor* end = AccessorOfHandle(handle);
      if (end == nullptr) {
        handle = 0;
        return -1;
      }
      end->SavePosition();
      return -kErrRecordNotFound;
    }
    // Saved before order and record change, so that the restore brings back both the accessor's
    // place and whoever relies on it.
    accessor->SavePosition();
    accessor->SetOrder(TCvdAccessor::kOrderPhysical, 255);
    if (const int16_t rc = accessor->GotoRecord(found); rc < 0) {
      accessor->RestorePosition();
      return rc;
    }
    // The last link: the accessor stays on the found record, and its saved position passes to the
    // caller.
    if (k == n) {
      handle = h;
      column = columnOf(k);
      recordNo = found;
      return 0;
    }
    const int16_t rc = readKey(*accessor, columnOf(k), key);
    // Between links the accessor is put back as soon as the key is read, and before rc is tested,
    // so a failed read leaves no saved position behind.
    accessor->RestorePosition();
    if (rc < 0) return rc;
  }
  return 0;
}

// Variant for callers that want to stay on the record found. After success the accessor is not
// moved back; after a missing record it is restored.
int16_t TCvdCoreSolver::FollowLinkChain(std::string_view steps, int stepCount) {
  std::vector<uint8_t> entries(steps.begin(), steps.end());
  uint16_t handle = 0;
  uint16_t column = 0;
  int32_t recordNo = 0;
  const int16_t rc = FollowLinkChain(entries, stepCount, handle, column, recordNo);
  if (rc == 0 || rc == -kErrRecordNotFound) {
    // The caller keeps the reached accessor where the chain left it: the
    // chain's own saved position is dropped, not restored.
    if (TCvdAccessor* reached = AccessorOfHandle(handle)) {
      if (rc == 0) {
        // A saved position occupies several blocks on the session's stack. Dropping exactly that
        // many keeps the stack balanced without moving the accessor.
        for (size_t i = 0; i < TCvdAccessor::SavedPositionBlocks(); ++i) services_.Stack().Drop();
      } else {
        reached->RestorePosition();
      }
    }
  }
  return rc;
}

// Evaluates a code as if the given bytes were the accessor's current record. They must cover the
// full record size of the relation; errors come back negative.
int16_t TCvdCoreSolver::EvaluateOnBuffer(uint16_t relationHandle, const uint8_t* recordBuffer,
                                         TCvdVariant& value, std::string_view code) {
  TCvdAccessor* accessor = AccessorOfHandle(relationHandle);
  if (accessor == nullptr || recordBuffer == nullptr) return -kErrBadTableName;
  // A copy, because the exchange hands the buffer itself to the accessor and the caller's bytes
  // are const.
  std::vector<uint8_t> buffer(recordBuffer,
                              recordBuffer + accessor->GetRelation().GetRecordSize());
  // A swap: buffer now holds the accessor's own record. The same call again puts it back, which
  // must also happen on an exception, or the accessor would go on with the foreign bytes.
  accessor->ExchangeRecordBuffer(buffer);
  uint16_t error = 0;
  try {
    error = EvaluateDefault(0, code, value);
  } catch (...) {
    accessor->ExchangeRecordBuffer(buffer);
    throw;
  }
  accessor->ExchangeRecordBuffer(buffer);
  return error > 0 && error < 0x8000 ? static_cast<int16_t>(-error) : 0;
}

// ---- slots whose detail belongs to later pieces ------------------------------------

void TCvdCoreSolver::AssignFieldChecked(std::string_view, int, uint16_t& err, uint16_t,
                                        TCvdDbContext*, int) {
  err = kErrNotSupported;
}

}  // namespace cvd

/*
 * Turns the texts of table calculations and conditions into code with the session's coder, and
 * runs that code on the session's solver. Compile fills code_ and the evaluation methods read it,
 * so evaluation depends on an earlier successful Compile. Small guard objects change solver or
 * accessor state for one call and undo it in their destructors, which covers exceptions as well.
 * The solver entry points at the end take code directly, reuse the record and check-only guards,
 * and report engine errors through their return values.
 */
#include "engine/language/interpreter/native_dialect.h"

#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/services.h"
#include "engine/language/compiler/expression_compiler.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/relation/relation.h"

namespace cvd {

namespace {

// Returning a reference spares the callers a null test: a missing session raises here, before
// anything is dereferenced.
TCvdServices& ServicesOrFail(TCvdServices* services) {
  if (services == nullptr) RaiseEngineError(kErrInternal, std::string_view("expression without a session"));
  return *services;
}

TCvdCoreCoder& CoderOf(TCvdServices& services) {
  auto* coder = services.LanguagePart<TCvdCoreCoder>();
  if (coder == nullptr) RaiseEngineError(kErrInternal, std::string_view("session without a coder"));
  return *coder;
}

TCvdCoreSolver& SolverOf(TCvdServices& services) {
  auto* solver = services.LanguagePart<TCvdCoreSolver>();
  if (solver == nullptr) RaiseEngineError(kErrInternal, std::string_view("session without an interpreter"));
  return *solver;
}

// Error words are 16 bits wide but carry signed meaning: 1 to 0x7FFF are failures, 0 is success,
// and 0x8000 upwards are marks. The mark -1, held as 0xFFFF, is therefore not an error.
bool IsError(uint16_t error) noexcept { return error > 0 && error < 0x8000; }

// The solver's running flag and strict-types setting for one evaluation,
// put back on every path.
class TEvaluationFlags {
 public:
  // SetStrictTypes hands back the earlier setting, so one call both saves and switches it. Running
  // is read before the body overwrites it.
  explicit TEvaluationFlags(TCvdCoreSolver& solver)
      : solver_(solver), running_(solver.Running), strict_(solver.SetStrictTypes(true)) {
    solver_.Running = true;
  }
  ~TEvaluationFlags() {
    solver_.SetStrictTypes(strict_);
    solver_.Running = running_;
  }
  TEvaluationFlags(const TEvaluationFlags&) = delete;
  TEvaluationFlags& operator=(const TEvaluationFlags&) = delete;

 private:
  TCvdCoreSolver& solver_;
  bool running_;
  bool strict_;
};

// A relation's accessor showing a caller's record for one evaluation; its
// own record is back afterwards on every path.
class TRecordShown {
 public:
  // The record must hold at least GetRecordSize() bytes, because the span takes its length from
  // the relation and not from the caller. The accessor's own record is copied out first; the other
  // way round, saved_ would hold the caller's record.
  TRecordShown(TCvdAccessor& accessor, const uint8_t* record) : accessor_(accessor) {
    const size_t size = accessor.GetRelation().GetRecordSize();
    saved_.resize(size);
    accessor_.CopyRecordTo(saved_);
    accessor_.SetRecordFrom(std::span<const uint8_t>(record, size));
  }
  ~TRecordShown() { accessor_.SetRecordFrom(saved_); }
  TRecordShown(const TRecordShown&) = delete;
  TRecordShown& operator=(const TRecordShown&) = delete;

 private:
  TCvdAccessor& accessor_;
  std::vector<uint8_t> saved_;
};

// The check-only flag for one test, put back on every path.
class TCheckOnly {
 public:
  explicit TCheckOnly(TCvdCoreSolver& solver) : solver_(solver), saved_(solver.CheckOnly()) {
    solver_.SetCheckOnly(true);
  }
  ~TCheckOnly() { solver_.SetCheckOnly(saved_); }
  TCheckOnly(const TCheckOnly&) = delete;
  TCheckOnly& operator=(const TCheckOnly&) = delete;

 private:
  TCvdCoreSolver& solver_;
  bool saved_;
};

// A database context as the solver's current one for one call, the previous
// one back on every path.
class TContextInstalled {
 public:
  // SwapDbContext returns the context it displaces, so nested installs unwind in reverse order and
  // each puts back what it found.
  TContextInstalled(TCvdCoreSolver& solver, TCvdDbContext* context)
      : solver_(solver), previous_(solver.SwapDbContext(context)) {}
  ~TContextInstalled() { solver_.SwapDbContext(previous_); }
  TContextInstalled(const TContextInstalled&) = delete;
  TContextInstalled& operator=(const TContextInstalled&) = delete;

 private:
  TCvdCoreSolver& solver_;
  TCvdDbContext* previous_;
};

}  // namespace

// ---- calculation ------------------------------------------------------------------

TCvdTplCalculation::TCvdTplCalculation(TCvdServices* services, std::u16string text)
    : TCvdContextCalculation(services, std::move(text)) {}

void TCvdTplCalculation::Unprepare() {
  code_.clear();
  SetPreparedHandle(0);
}

// Compiles the text and then runs the code once as a trial. The failure branches below empty code_
// before raising, so a refused text leaves no code behind.
void TCvdTplCalculation::Compile(TCvdDbContext& context) {
  TCvdServices& services = ServicesOrFail(Services());
  TCvdCoreCoder& coder = CoderOf(services);
  TCvdCoreSolver& solver = SolverOf(services);
  TCvdRelationSet handles{};
  context.GetHandleSet(handles);
  code_.clear();
  int32_t position = 1;
  const int16_t rc = coder.CompileTextAt(0, static_cast<uint16_t>(context.Primary()), handles,
                                         code_, UsedRelations(), Text(), position);
  // The coder reports failure as a negative engine code; rc = -25 is raised as error 25.
  if (rc < 0) {
    code_.clear();
    RaiseEngineError(-rc, std::string_view(services.ErrorText()));
  }
  // The trial run must reach the end of the code: anything left over is a
  // second expression the evaluation would never read.
  TCvdVariant scratch;
  int32_t reached = 1;
  uint16_t level = 0;
  const uint16_t error = solver.Evaluate(0, code_, reached, 0, scratch, level);
  if (IsError(error)) {
    code_.clear();
    RaiseEngineError(error, std::u16string_view(solver.ErrorText()));
  }
  // The position is 1-based and names the next unread byte. Ten bytes read in full leave it at 11,
  // which passes; a stop at 7 satisfies 7 <= 10 and the text is refused.
  if (static_cast<size_t>(reached) <= code_.size()) {
    code_.clear();
    RaiseEngineError(kErrSyntax, std::u16string_view(Text()));
  }
}

void TCvdTplCalculation::EvaluateValue(TCvdDbContext& context, TCvdVariant& value) {
  TCvdServices& services = ServicesOrFail(Services());
  TCvdCoreSolver& solver = SolverOf(services);
  // Cleared first, so a caller that reuses one variant cannot take the previous result for this
  // one.
  ClearVariant(value);
  uint16_t error = 0;
  {
    // The block limits the flags to the evaluation itself, so the solver's settings are back
    // before the error check raises.
    TEvaluationFlags flags(solver);
    int32_t position = 1;
    uint16_t level = 0;
    error = solver.EvaluateInContext(0, code_, position, 3, &context, value, level);
  }
  if (IsError(error)) RaiseEngineError(error, std::u16string_view(solver.ErrorText()));
}

// ---- condition --------------------------------------------------------------------

TCvdTplCondition::TCvdTplCondition(TCvdServices* services, std::u16string text)
    : TCvdContextCondition(services, std::move(text)) {}

// The code is copied by value, so a later Unprepare of either condition leaves the other's code
// alone.
TCvdTplCondition::TCvdTplCondition(const TCvdTplCondition& source, CopyOf copy)
    : TCvdContextCondition(copy), code_(source.code_) {}

std::unique_ptr<TCvdCondition> TCvdTplCondition::Clone() const {
  // The copying constructor is private and std::make_unique could not call it, hence the plain
  // new.
  return std::unique_ptr<TCvdCondition>(new TCvdTplCondition(*this, CopyOf{*this}));
}

void TCvdTplCondition::Unprepare() {
  code_.clear();
  SetPreparedHandle(0);
}

// Has no trial run, unlike the calculation: the coder's return code alone decides. The relations
// it reports land in a local set and are not kept.
void TCvdTplCondition::Compile(TCvdDbContext& context) {
  TCvdServices& services = ServicesOrFail(Services());
  TCvdCoreCoder& coder = CoderOf(services);
  TCvdRelationSet used{};
  const int16_t rc = coder.Compile(0, static_cast<uint16_t>(context.Primary()), code_, used, Text());
  if (rc < 0) {
    code_.clear();
    RaiseEngineError(-rc, std::string_view(services.ErrorText()));
  }
}

bool TCvdTplCondition::EvaluateInContext(TCvdDbContext& context) {
  // Empty code is the sign of an unprepared condition, so it is refused before the solver is asked
  // for.
  if (code_.empty()) RaiseEngineError(kErrBadCondition, std::u16string_view(Text()));
  TCvdCoreSolver& solver = SolverOf(ServicesOrFail(Services()));
  uint16_t error = 0;
  uint16_t level = 0;
  bool result = false;
  {
    // The walk keeps the skip elements it inserts in the condition's own
    // code, so only the first evaluation pays for them.
    TContextInstalled installed(solver, &context);
    result = solver.EvaluateCondition(0, code_, 3, error, level);
  }
  // The previous context is already back when this raises, because the guard ended with its block.
  if (IsError(error)) RaiseEngineError(error, std::u16string_view(solver.ErrorText()));
  return result;
}

// The lambdas spell out their return types because that is what tells a calculation factory from a
// condition factory; both go under the same dialect.
void RegisterNativeDialect(TCvdDialectRegistry& registry) {
  registry.RegisterDialect(
      kDialectNative, [](TCvdServices* services, std::u16string text) -> std::unique_ptr<TCvdCalculation> {
        return std::make_unique<TCvdTplCalculation>(services, std::move(text));
      });
  registry.RegisterDialect(
      kDialectNative, [](TCvdServices* services, std::u16string text) -> std::unique_ptr<TCvdCondition> {
        return std::make_unique<TCvdTplCondition>(services, std::move(text));
      });
}

// ---- the interpreter's entry points for compiled table expressions ---------------

int16_t TCvdCoreSolver::Execute(uint16_t object, std::string_view code) {
  // Runs the code for its error alone and drops the value. Error 7 comes back as -7, while a mark
  // such as 0xFFFF comes back as 0.
  TCvdVariant scratch;
  int32_t position = 1;
  uint16_t level = 0;
  const uint16_t error = Evaluate(object, code, position, 0, scratch, level);
  // Negative marks (run-time dependence and the like) are no failures.
  return IsError(error) ? static_cast<int16_t>(-static_cast<int16_t>(error)) : int16_t{0};
}

// Evaluates while the accessor of relHandle shows the caller's record. Failures come back as
// positive codes here, whereas the two test methods below negate them.
uint16_t TCvdCoreSolver::EvaluateOnBuffer(uint16_t relHandle, const uint8_t* recordBuffer,
                                          uint16_t evalHandle, std::string_view code,
                                          TCvdVariant& result) {
  TCvdAccessor* accessor = AccessorOfHandle(relHandle);
  if (accessor == nullptr || recordBuffer == nullptr) return kErrBadTableName;
  TRecordShown shown(*accessor, recordBuffer);
  return EvaluateDefault(evalHandle, code, result);
}

// Evaluates under the check-only flag and ignores the yes or no, since the caller wants to know
// just whether the condition raises an error.
int16_t TCvdCoreSolver::TestCondition(uint16_t object, std::string_view code, uint8_t mode) {
  uint16_t error = 0;
  uint16_t level = 0;
  {
    TCheckOnly check(*this);
    (void)EvaluateCondition(object, code, mode, error, level);
  }
  return IsError(error) ? static_cast<int16_t>(-static_cast<int16_t>(error)) : int16_t{0};
}

// relHandle picks the accessor that shows the buffer, while condHandle goes on to TestCondition as
// its object, so the two may differ.
int16_t TCvdCoreSolver::TestConditionOnBuffer(uint16_t relHandle, const uint8_t* recordBuffer,
                                              uint16_t condHandle, std::string_view code,
                                              uint8_t mode) {
  TCvdAccessor* accessor = AccessorOfHandle(relHandle);
  if (accessor == nullptr || recordBuffer == nullptr) return -kErrBadTableName;
  TRecordShown shown(*accessor, recordBuffer);
  return TestCondition(condHandle, code, mode);
}

}  // namespace cvd

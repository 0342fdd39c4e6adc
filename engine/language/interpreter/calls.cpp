// Calls in byte code: the program's own procedures, members of script
// classes and external procedures through the member call stack, and
// members of automation objects by name.
#include "engine/language/interpreter/calls.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/time/date_time.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/values/mello_types.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// Carries out calls met while the solver walks byte code; the object, if there is one, comes in
// through value, and the result leaves there. CallUserFunction opens a frame for the procedure's
// variables, binds the arguments and runs the body through OnExecuteProcedure. CallMember looks
// the member up, pushes result slot, object handle and arguments, runs it and pops them in
// reverse, writing by-reference arguments back. OleMemberAccess collects arguments and invokes an
// automation object by name. A positive error_ means failure and holds back the later steps.
// Without Executing() the arguments are still read, but neither body nor member runs.
std::u16string Decimal16(int64_t n) {
  const std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

// The first day a Date or DateTime argument of a member may name (1 January
// of year 1): earlier days have no meaning to the callee.
constexpr int64_t kFirstMemberDay = 367;

// Operators of the member call forms.
enum : uint8_t {
  kCallExternal = 231,
  kCallGlobal = 232,
  // PushMemberArguments tests Form >= kCallGet to see whether a call has an object, so the three
  // forms on an object must keep higher numbers than the two without one.
  kCallGet = 233,
  kCallPut = 234,
  kCallMethod = 235,
};

// Types whose values travel as an integer in the result slot. The slot is pushed by this test and
// popped by type in WriteBackMember, so both have to agree on each type.
bool IsIntegerSlot(TMelloType t) {
  return IsObjectType(t) || t == mtInteger || t == mtTime || t == mtDate;
}

}  // namespace

// ---- user function calls -----------------------------------------------------------

namespace {

// Gives the symbol store back the scope of the caller on every path: the
// procedure's variables are freed, module, mark and local base restored and
// the numbers this activation pushed dropped again.
class TProcedureFrame {
 public:
  // Module, local base and frame are taken by the initialisers, in the order the members are
  // declared, and thus before SetMark in the body; the destructor needs the caller's values.
  TProcedureFrame(TCvdLanguageVariables& store, uint16_t procedure, uint16_t module)
      : store_(store), procedure_(procedure), module_(store.CurrentModule()),
        localBase_(store.LocalBase()), frame_(store.BeginFrame()) {
    mark_ = store.SetMark(module);
    if (TCvdMelloProc* proc = store.GetProcedure(procedure_)) {
      // Has to happen before DeclareFromList adds this activation's numbers. When a procedure
      // calls itself, a depth of 1 noted here grows to 2, and the destructor cuts it back to 1.
      for (const TCvdLocalVarDef& d : proc->Declarations) depths_.Push(d.Numbers.size());
    }
  }
  ~TProcedureFrame() {
    // Still to be done when the call was left, for instance by an exception in an argument, before
    // Release was reached.
    if (!released_) store_.ReleaseMark();
    store_.RestoreFrame(module_, mark_, localBase_);
    // Only the declarations this activation numbered lose a number: a
    // declaration that failed halfway must not drop the number of an outer
    // activation of the same procedure.
    if (TCvdMelloProc* proc = store_.GetProcedure(procedure_)) {
      // The depths were noted from the list as it stood at the call; the shorter of the two
      // lengths keeps both indexes in range if the number now yields another list.
      const size_t n = std::min(depths_.Size(), proc->Declarations.size());
      for (size_t i = 0; i < n; ++i) {
        std::vector<uint16_t>& numbers = proc->Declarations[i].Numbers;
        if (numbers.size() > depths_[i]) numbers.resize(depths_[i]);
      }
    }
    // The caller's look-ups hold again when the call took only its own.
    store_.EndFrame(frame_);
  }
  TProcedureFrame(const TProcedureFrame&) = delete;
  TProcedureFrame& operator=(const TProcedureFrame&) = delete;

  // Called once, after the arguments are bound and before the body runs. Earlier, the arguments
  // would no longer be read in the caller's scope.
  void Release() {
    store_.ReleaseMark();
    released_ = true;
  }

 private:
  TCvdLanguageVariables& store_;
  uint16_t procedure_;
  uint16_t module_;
  uint16_t localBase_;
  TCvdLanguageVariables::TFrameMark frame_;
  uint16_t mark_ = 0;
  bool released_ = false;
  // The declarations' depths at the call: the first few in place, so that
  // a call of a procedure with few variables allocates nothing for them.
  class TDepths {
   public:
    void Push(size_t depth) {
      // Depths 0 to 15 lie in place; the seventeenth, index 16, becomes more_[0], which is how
      // operator[] finds it.
      if (size_ < kInPlace) {
        inPlace_[size_] = depth;
      } else {
        more_.push_back(depth);
      }
      ++size_;
    }
    size_t Size() const noexcept { return size_; }
    size_t operator[](size_t i) const { return i < kInPlace ? inPlace_[i] : more_[i - kInPlace]; }

   private:
    static constexpr size_t kInPlace = 16;
    // Not initialised: entries from size_ on have no meaning, so reads must stay below Size().
    std::array<size_t, kInPlace> inPlace_;
    std::vector<size_t> more_;
    size_t size_ = 0;
  } depths_;
};

// The same scope for a procedure whose kept variables it lends
// (TCvdLanguageVariables::EnterKeptFrame); Entered false where they could
// not be lent.
class TKeptProcedureFrame {
 public:
  TKeptProcedureFrame(TCvdLanguageVariables& store, TCvdMelloProc& proc, uint16_t procedure)
      : store_(store), procedure_(procedure), entered_(store.EnterKeptFrame(proc, call_)) {}
  ~TKeptProcedureFrame() {
    if (!entered_) return;
    // Looked up again: while the call ran, its number may have come to
    // name another procedure (tables put aside), whose variables these
    // are not.
    store_.LeaveKeptFrame(store_.GetProcedure(procedure_), call_);
  }
  TKeptProcedureFrame(const TKeptProcedureFrame&) = delete;
  TKeptProcedureFrame& operator=(const TKeptProcedureFrame&) = delete;

  bool Entered() const noexcept { return entered_; }
  // To be asked only after Entered() has answered true. BindArguments takes entry i as the
  // variable of parameter i.
  TCvdSingleVariable* const* Variables() const noexcept { return call_.Kept->Made.data(); }
  void Release() noexcept { store_.ReleaseKeptMark(call_); }

 private:
  TCvdLanguageVariables& store_;
  uint16_t procedure_;
  TCvdLanguageVariables::TKeptCall call_;
  // Must stay declared after call_. Members are initialised in the order of declaration, and
  // EnterKeptFrame is handed call_ while this one is being initialised.
  bool entered_;
};

}  // namespace

// With kept variables or fresh ones the order is the same: enter the frame, bind the arguments,
// release the mark, run the body. The answer of BindArguments can be dropped because error_
// carries a failure on, and RunProcedureBody then only sets a default result.
void TCvdCoreSolver::CallUserFunction(uint16_t procedure, TCvdVariant& value) {
  if (variables_ == nullptr) return Fail(kErrUnknownIdentifier, u"#" + Decimal16(procedure));
  TCvdMelloProc* proc = variables_->GetProcedure(procedure);
  if (proc == nullptr) return Fail(kErrUnknownIdentifier, u"#" + Decimal16(procedure));
  // Read now, because RunProcedureBody clears value before it runs the body. 0 stands for a call
  // without an object.
  const int32_t objectId = IsObjectType(value.ValueType()) ? value.Extra() : 0;
  const TMelloType resultType = proc->ResultType;
  const uint16_t parameterCount = proc->ParameterCount;

  const bool savedStrict = strictTypes_;
  // The callee's setting holds from the binding of its arguments to the end of its body. The guard
  // below gives the caller's back on every way out, exceptions included.
  strictTypes_ = proc->GetStrictTypes();
  struct TStrictBack {
    bool& flag;
    bool saved;
    ~TStrictBack() { flag = saved; }
  } strictBack{strictTypes_, savedStrict};

  // A procedure of by-value scalars not running already lends the
  // variables it keeps; any other is declared afresh.
  TKeptProcedureFrame kept(*variables_, *proc, procedure);
  if (kept.Entered()) {
    (void)BindArguments(procedure, parameterCount, kept.Variables());
    kept.Release();
    return RunProcedureBody(procedure, objectId, resultType, value);
  }
  TProcedureFrame frame(*variables_, procedure, proc->Module);
  // A failure here does not return at once: with error_ positive BindArguments reads nothing and
  // the body is not run, while the frame is still closed in the usual order.
  if (const int32_t rc = variables_->DeclareFromList(proc->Declarations, true); rc < 0) {
    error_ = static_cast<int16_t>(-rc);
  }
  (void)BindArguments(procedure, parameterCount, nullptr);
  frame.Release();
  RunProcedureBody(procedure, objectId, resultType, value);
}

// Reads "(a, b)" from the code and gives each value to the matching parameter; the parameters are
// the first parameterCount entries of the procedure's declarations. Returns whether error_ is
// still free of a failure.
bool TCvdCoreSolver::BindArguments(uint16_t procedure, uint16_t parameterCount,
                                   TCvdSingleVariable* const* kept) {
  // The arguments are read while the caller's local base still stands, so
  // they name the caller's variables.
  for (uint16_t i = 0; i < parameterCount && error_ <= 0; ++i) {
    // Re-read each time: an argument may call procedures and so change
    // the declarations' number stacks (never the list itself).
    TCvdLocalVarDef& d = variables_->GetProcedure(procedure)->Declarations.at(i);
    if (d.Numbers.empty()) break;
    // The last number belongs to the innermost activation, the one being called; those below it
    // are outer activations of the same procedure.
    const uint16_t target = d.Numbers.back();
    if (!Expect(i == 0 ? TCvdCodeKind::kOpenBracket : TCvdCodeKind::kSeparator)) break;
    // Arrays and parameters with flag bit 0 take a variable and not an expression: the code must
    // name one, and CopyVariable works from its number.
    if (d.Kind == kDeclArray || (d.Flags & 1) != 0) {
      const bool array = d.Kind == kDeclArray;
      if (!AcceptCode(array ? TCvdCodeKind::kArrayVariable : TCvdCodeKind::kVariable)) {
        Fail(array ? kErrArrayExpected : kErrVariableExpected);
        break;
      }
      const uint16_t source = ReadCodeWord();
      // An array's number is followed by one more byte, which must be consumed or the next Expect
      // would read it as a separator.
      if (array) (void)ReadCodeByte();
      if (error_ > 0) break;
      const auto rc = static_cast<int16_t>(CopyVariable(target, source));
      // Either sign counts as a failure here: -5 and 5 both leave 5 in error_, as only a positive
      // value stops the loop.
      if (rc != 0) error_ = static_cast<int16_t>(rc < 0 ? -rc : rc);
      continue;
    }
    TCvdVariant argument;
    // An argument of a decoded call comes from its node at once, as the
    // evaluation of a part would feed it.
    const bool fed = feed_ != nullptr && !SingleFactor && FedArgument(argument);
    // Both ways end with a value of the declared type. A fed argument is already evaluated and has
    // only to be converted; otherwise EvaluateTyped reads it from the code.
    if (fed ? error_ > 0 || !ConvertTyped(d.Type, argument) : !EvaluateTyped(d.Type, argument)) break;
    // A kept variable still in its slot takes a value of its own type
    // as the assignment would, straight into its storage.
    if (kept != nullptr && !continueOnError_ && !checkOnly_) {
      TCvdSingleVariable* variable = kept[i];
      const TMelloType type = argument.ValueType();
      // The shortcut needs equal types, so that there is nothing to convert, and the same variable
      // still behind the number, since evaluating the argument may have run other code. In any
      // other case AssignVariable does the work.
      if (type == variable->Type && (type == mtInteger || type == mtFloat || type == mtString) &&
          variable->ValueStorage() != nullptr && variables_->GetVariableObject(target) == variable) {
        *variable->ValueStorage() = argument;
        continue;
      }
    }
    // Only a positive error_ is handed over; in this unsigned code a negative one would turn into
    // a large number, -1 into 65535.
    auto produced = static_cast<uint16_t>(error_ > 0 ? error_ : 0);
    AssignVariable(target, argument, produced);
    if (produced != 0) error_ = static_cast<int16_t>(produced);
  }
  if (parameterCount > 0 && error_ <= 0) Expect(TCvdCodeKind::kCloseBracket);
  // A procedure without parameters may be named with an empty list, "P()".
  if (parameterCount == 0 && error_ <= 0 && AcceptCode(TCvdCodeKind::kOpenBracket)) {
    Expect(TCvdCodeKind::kCloseBracket);
  }
  return error_ <= 0;
}

// Runs the body, or, after an error or when not executing, supplies the default of the result type
// so that the expression around the call can still be typed.
void TCvdCoreSolver::RunProcedureBody(uint16_t procedure, int32_t objectId, TMelloType resultType,
                                      TCvdVariant& value) {
  ClearVariant(value);
  if (error_ <= 0 && Executing() && OnExecuteProcedure) {
    const bool single = SingleFactor;
    // The body is evaluated with the flag off, whatever the caller's expression had set; both the
    // normal way and the exception put it back.
    SingleFactor = false;
    int16_t rc = 0;
    try {
      rc = OnExecuteProcedure(objectId, CurrentDbContext(), value, procedure);
    } catch (...) {
      SingleFactor = single;
      throw;
    }
    SingleFactor = single;
    // The callback answers with negative codes, so -12 becomes error 12.
    if (rc != 0) error_ = static_cast<int16_t>(-rc);
  } else {
    SetVariantDefault(value, resultType);
    // The default is no real result; the mark keeps it from being taken for a value known before
    // run time.
    MarkRunTimeDependent();
  }
}

// ---- member calls --------------------------------------------------------------------

// What the look-up of a member call found: the member's attributes (for a
// property write, the write's one-parameter form), the object it is called
// on and, for an external procedure, the table that has it.
struct TCvdCoreSolver::TMemberCall {
  uint8_t Form = 0;
  uint16_t Member = 0;
  TMemberAttributes Info;
  int32_t Handle = 0;
  ICvdExternalProcedures* External = nullptr;
  // Taken once, before the arguments are evaluated.
  bool Executing = false;
  // Entry 0 of a signature is the result and the parameters start at 1. LookUpMember refuses an
  // empty signature, so the index holds afterwards.
  TMelloType ResultType() const { return Info.Signature[0].Type; }
};

// What one pushed argument needs when the stack is read back.
struct TCvdCoreSolver::TPushedArgument {
  // Says which pop takes the argument off again: a plain one, a tagged scalar, or a tagged array
  // of integers or reals.
  enum TKind : uint8_t { kValue, kVarScalar, kVarIntegerArray, kVarRealArray } Kind = kValue;
  TMelloType Type = 0;
  // The number of the variable that receives the output; 0 for an argument by value.
  int32_t Tag = 0;
};

// When not executing, the arguments are still pushed and popped, which reads their code and checks
// their types. The result then comes from the placeholder in the result slot, for example 0 for an
// Integer or an empty String.
void TCvdCoreSolver::CallMember(uint8_t form, uint16_t member, TCvdVariant& value) {
  TMemberCall call;
  if (!LookUpMember(form, member, value, call)) return;
  call.Executing = Executing();
  TUserStackBuilder stack;
  std::vector<TPushedArgument> pushed;
  if (!PushMemberArguments(call, stack, pushed)) return;  // the builder frees what was pushed
  if (call.Executing) {
    if (!RunMember(call, stack)) return;
  } else {
    MarkRunTimeDependent();
  }
  WriteBackMember(call, stack, pushed, value);
}

bool TCvdCoreSolver::LookUpMember(uint8_t form, uint16_t member, const TCvdVariant& value,
                                  TMemberCall& call) {
  call.Form = form;
  call.Member = member;
  TMemberAttributes& info = call.Info;
  bool found = false;
  switch (form) {
    case kCallExternal:
      // The session's own table first; the engine's otherwise.
      call.External = dynamic_cast<ICvdExternalProcedures*>(&services_.ExternalCalls());
      // The session's service need not offer external procedures at all; a failed cast leaves null
      // and the registry's table is asked.
      if (call.External == nullptr) call.External = registry_.ExternalProcedures();
      found = call.External != nullptr && call.External->Info(member, info);
      break;
    case kCallGlobal: found = objects_.GetMemberInfo(member, info); break;
    default:
      if (IsObjectType(value.ValueType())) {
        call.Handle = value.Extra();
        // A live object is looked up by its actual class. Without one the type of the value
        // serves, so that a member can be checked before any object exists; RunMember refuses the
        // missing object later.
        TMelloType cls = objects_.IsValidHandle(call.Handle) ? objects_.ObjectClassId(call.Handle)
                                                             : value.ValueType();
        found = objects_.GetMemberInfoByIndex(cls, member, info);
      }
      break;
  }
  if (!found || info.Signature.empty()) {
    Fail(kErrMemberNotFound, u"#" + Decimal16(member));
    return false;
  }
  if (form == kCallPut) {
    // Kept aside because the signature is replaced below. A property of type Integer, with Integer
    // as entry 0, becomes a call with an empty result and one required Integer parameter that
    // carries the property's name.
    const TMelloType propertyType = info.Signature[0].Type;
    TMelloSignatureEntry parameter;
    parameter.Name = info.Name;
    parameter.Type = propertyType;
    info.Signature = {TMelloSignatureEntry{}, parameter};
    info.MinArgs = 1;
  }
  if (info.Signature.size() - 1 > static_cast<size_t>(kMaxMemberParams)) {
    Fail(kErrTooFewArguments);
    return false;
  }
  return true;
}

// Lays out the stack from the bottom: result slot, object handle, then one entry per parameter,
// omitted ones included. WriteBackMember relies on this order and on one record in pushed for each
// parameter.
bool TCvdCoreSolver::PushMemberArguments(const TMemberCall& call, TUserStackBuilder& stack,
                                         std::vector<TPushedArgument>& pushed) {
  const TMelloMemberSignature& signature = call.Info.Signature;
  const TMelloType resultType = call.ResultType();
  stack.Init();
  // The kind of placeholder must match the pop for the same type at the end of WriteBackMember,
  // which also reads it when the member was not run.
  if (IsIntegerSlot(resultType)) {
    stack.PushInteger(0);
  } else if (resultType == mtFloat || resultType == mtTimeStamp) {
    stack.PushReal(0);
  } else if (resultType == mtString) {
    stack.PushString(u"");
  } else {
    stack.PushEmpty();
  }
  stack.PushInteger(call.Form >= kCallGet ? call.Handle : 0);

  bool opened = false;
  for (size_t i = 1; i < signature.size() && error_ <= 0; ++i) {
    const TMelloSignatureEntry& p = signature[i];
    // With MinArgs 1 and three parameters, the first must be given and the other two may be left
    // out.
    const bool required = static_cast<int32_t>(i) <= call.Info.MinArgs;
    const TCvdCodeKind sep = call.Form == kCallPut ? TCvdCodeKind::kAssign
                             : i == 1              ? TCvdCodeKind::kOpenBracket
                                                   : TCvdCodeKind::kSeparator;
    if (AcceptCode(sep)) {
      // Remembered because a member with optional parameters only may be named without brackets; a
      // closing one is wanted only after an opening one.
      opened = true;
    } else {
      if (call.Form == kCallPut) {
        Fail(kErrExpected, u":=");
        break;
      }
      if (required) {
        Fail(kErrTooFewArguments);
        break;
      }
      // Nothing was consumed from the code, so the same position is tried again for the next
      // parameter.
      PushOmittedArgument(p, stack, pushed);
      continue;
    }
    if (p.Dims > 0) {
      if (!PushArrayArgument(p, stack, pushed)) break;
      continue;
    }
    if (IsObjectType(p.Type)) {
      TCvdVariant object;
      if (!EvaluateTyped(p.Type, object)) break;
      // An expression that yields no object goes over as handle 0.
      const int16_t pushRc =
          stack.PushObject(IsObjectType(object.ValueType()) ? object.Extra() : 0);
      if (pushRc < 0) error_ = static_cast<int16_t>(-pushRc);
      pushed.push_back({TPushedArgument::kValue, p.Type, 0});
      continue;
    }
    if (!PushScalarArgument(p, call.Executing, stack, pushed)) break;
  }
  if (error_ <= 0 && call.Form != kCallPut && opened) Expect(TCvdCodeKind::kCloseBracket);
  return error_ <= 0;
}

// Pushes exactly one entry and one record even though nothing was written, which keeps the stack
// in step with the signature. Apart from a String, a by-reference parameter left out is passed by
// value and its output is dropped.
void TCvdCoreSolver::PushOmittedArgument(const TMelloSignatureEntry& p, TUserStackBuilder& stack,
                                         std::vector<TPushedArgument>& pushed) {
  // The type's empty value; a variable String still gets a home, the input
  // variable, so that the member's output is kept.
  TPushedArgument record{TPushedArgument::kValue, p.Type, 0};
  int16_t pushRc = 0;
  if (p.Dims > 0 || IsObjectType(p.Type)) {
    pushRc = IsObjectType(p.Type) ? stack.PushObject(0) : stack.PushEmpty();
  } else if (p.Type == mtString && p.Mode == 2) {
    const uint16_t input = TCvdLanguageVariables::SystemVariableNumber(9);
    TCvdVariant current;
    if (TCvdVariable* v = variables_ != nullptr ? variables_->GetVariable(input) : nullptr) {
      v->GetValue(current);
    }
    // The present content goes in as the start value if it is a String, otherwise an empty text.
    pushRc = stack.PushVarString(input, current.ValueType() == mtString ? current.Text() : u"");
    // Recorded as a variable, so WriteBackMember assigns the member's output to it as to one named
    // in the call.
    record = {TPushedArgument::kVarScalar, mtString, input};
  } else if (p.Type == mtFloat || p.Type == mtTimeStamp) {
    pushRc = stack.PushReal(0);
  } else if (p.Type == mtString) {
    pushRc = stack.PushString(u"");
  } else {
    pushRc = stack.PushInteger(0);
  }
  if (pushRc < 0) error_ = static_cast<int16_t>(-pushRc);
  pushed.push_back(record);
}

// Accepts a variable array whose type and number of dimensions equal the parameter's; there is no
// conversion. The elements are handed over as one flat run, however many dimensions there are.
bool TCvdCoreSolver::PushArrayArgument(const TMelloSignatureEntry& p, TUserStackBuilder& stack,
                                       std::vector<TPushedArgument>& pushed) {
  if (!AcceptCode(TCvdCodeKind::kArrayVariable)) {
    Fail(kErrArrayExpected);
    return false;
  }
  const uint16_t number = ReadCodeWord();
  (void)ReadCodeByte();
  if (error_ > 0) return false;
  auto* array = variables_ != nullptr
                    ? dynamic_cast<TCvdArrayVariable*>(variables_->GetVariable(number))
                    : nullptr;
  std::vector<uint8_t>* buffer = array != nullptr ? variables_->GetArrayBuffer(number) : nullptr;
  // Only Integer and Float pass, as the copies below count on elements of 8 bytes.
  if (array == nullptr || buffer == nullptr || array->Type != p.Type ||
      array->Header().DimensionCount != p.Dims || (p.Type != mtInteger && p.Type != mtFloat)) {
    Fail(kErrArrayExpected);
    return false;
  }
  // Takes the smaller of the declared count and what the buffer really holds: 100 bytes give 12
  // whole elements, even if 20 are declared.
  const int64_t count =
      std::min<int64_t>(array->ElementCount(), static_cast<int64_t>(buffer->size() / 8));
  const auto n = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
  int16_t pushRc = 0;
  TPushedArgument record;
  if (p.Type == mtInteger) {
    std::vector<int64_t> elements(static_cast<size_t>(n));
    // The buffer is raw bytes, so the elements are copied into properly typed storage. With no
    // elements data() may be null, which memcpy must not be given.
    if (n > 0) std::memcpy(elements.data(), buffer->data(), elements.size() * 8);
    pushRc = stack.PushVarIntegerArray(number, elements.data(), n);
    record = {TPushedArgument::kVarIntegerArray, p.Type, number};
  } else {
    std::vector<double> elements(static_cast<size_t>(n));
    if (n > 0) std::memcpy(elements.data(), buffer->data(), elements.size() * 8);
    pushRc = stack.PushVarRealArray(number, elements.data(), n);
    record = {TPushedArgument::kVarRealArray, p.Type, number};
  }
  if (pushRc < 0) error_ = static_cast<int16_t>(-pushRc);
  pushed.push_back(record);
  return true;
}

bool TCvdCoreSolver::PushScalarArgument(const TMelloSignatureEntry& p, bool executing,
                                        TUserStackBuilder& stack,
                                        std::vector<TPushedArgument>& pushed) {
  // By reference a variable, by value an expression.
  const bool byReference = p.Mode == 2;
  TPushedArgument record{TPushedArgument::kValue, p.Type, 0};
  TCvdVariant argument;
  uint16_t number = 0;
  if (byReference) {
    if (!AcceptCode(TCvdCodeKind::kVariable)) {
      Fail(kErrVariableExpected);
      return false;
    }
    number = ReadCodeWord();
    if (error_ > 0) return false;
    TCvdVariable* variable = variables_ != nullptr ? variables_->GetVariable(number) : nullptr;
    // A number may also name an array, which the cast rules out.
    if (variable == nullptr || dynamic_cast<TCvdSingleVariable*>(variable) == nullptr) {
      Fail(kErrVariableExpected);
      return false;
    }
    variable->GetValue(argument);
    // The variable itself is not changed here: a copy is converted to the parameter's type, and
    // the variable gets a new value only in WriteBackMember. A null is left as it is and becomes 0
    // or an empty text below.
    if (argument.ValueType() != p.Type && !VariantIsNull(argument)) {
      if (!IsAssignable(p.Type, argument.ValueType(), StrictTypes())) {
        std::u16string from, to;
        MelloTypeName(argument.ValueType(), from);
        MelloTypeName(p.Type, to);
        Fail(kErrTypeMismatch, from + u"->" + to);
        return false;
      }
      (void)ConvertValue(argument, argument, p.Type, StrictTypes());
    }
    record = {TPushedArgument::kVarScalar, p.Type, number};
  } else if (p.Type == mtString && PeekCode(TCvdCodeKind::kColumn)) {
    // A column goes over as its text, whatever its type.
    if (!EvaluateTyped(mtUntyped, argument)) return false;
    if (argument.ValueType() != mtString) {
      std::string text;
      VariantToString(argument, text);
      SetVariantString(argument, os::AnsiToWide(text), false);
    }
  } else if (p.Type == mtInteger || p.Type == mtFloat || p.Type == mtString ||
             p.Type == mtTime || p.Type == mtDate || p.Type == mtTimeStamp) {
    if (!EvaluateTyped(p.Type, argument)) return false;
  } else {
    std::u16string name;
    MelloTypeName(p.Type, name);
    Fail(kErrTypeMismatch, name);
    return false;
  }
  const bool null = VariantIsNull(argument);
  int16_t pushRc = 0;
  switch (p.Type) {
    case mtInteger:
    case mtTime: {
      const int64_t n = null ? 0 : argument.AsInteger();
      pushRc = byReference ? stack.PushVarInteger(number, n) : stack.PushInteger(n);
      break;
    }
    case mtDate: {
      const int64_t day = null ? 0 : argument.AsDayNumber();
      // Day 366 is refused and 367 passes. A null date counts as day 0 and is refused too, but
      // only when executing; in a check the value is not yet the real one.
      if (executing && day < kFirstMemberDay) {
        Fail(kErrBadParameter, os::AnsiToWide(p.Name));
        break;
      }
      pushRc = byReference ? stack.PushVarInteger(number, day) : stack.PushInteger(day);
      break;
    }
    case mtTimeStamp: {
      TCvdTimeStamp ts;
      if (!null) VariantToTimeStamp(argument, ts);
      if (executing && DateToDayNumber(ts.Date) < kFirstMemberDay) {
        Fail(kErrBadParameter, os::AnsiToWide(p.Name));
        break;
      }
      // A DateTime travels as a real number of days, and WriteBackMember turns it back with
      // DaysToTimeStamp.
      const double days = TimeStampToDays(ts);
      pushRc = byReference ? stack.PushVarReal(number, days) : stack.PushReal(days);
      break;
    }
    case mtFloat: {
      const double x = null ? 0.0 : argument.AsFloat();
      pushRc = byReference ? stack.PushVarReal(number, x) : stack.PushReal(x);
      break;
    }
    default: {
      const std::u16string text = null ? std::u16string() : argument.Text();
      pushRc = byReference ? stack.PushVarString(number, text) : stack.PushString(text);
      break;
    }
  }
  // The Fail calls in the switch only leave the switch, with nothing pushed; this test keeps such
  // an argument from being recorded.
  if (error_ > 0) return false;
  if (pushRc < 0) error_ = static_cast<int16_t>(-pushRc);
  pushed.push_back(record);
  return true;
}

// Runs the member on the prepared stack, where it finds its arguments and leaves its result.
// Returns false with error_ set on failure, and CallMember then writes nothing back.
bool TCvdCoreSolver::RunMember(const TMemberCall& call, TUserStackBuilder& stack) {
  int16_t rc = 0;
  int32_t failing = 0;
  switch (call.Form) {
    case kCallExternal:
      // A server session runs a client's statements: no foreign code
      // unless the server allows it.
      if (const TCvdFileConfinement* confinement = services_.Confinement();
          confinement != nullptr && !confinement->AllowLibraries) {
        // Refused before the call, though the arguments have been evaluated by now. Where there is
        // no confinement, there is no restriction.
        Fail(kErrCommandNotAllowed, os::AnsiToWide(call.Info.Name));
        return false;
      }
      rc = call.External->Call(call.Member, stack.Stack());
      // The two special codes are tested before the general rc < 0 below, so that the message
      // names the procedure.
      if (rc == ICvdExternalProcedures::kCallFaulted) {
        Fail(kErrExternalProcFailed, os::AnsiToWide(call.Info.Name));
        return false;
      }
      if (rc == ICvdExternalProcedures::kCallNotFound) {
        Fail(kErrExternalProcNotFound, os::AnsiToWide(call.Info.Name));
        return false;
      }
      break;
    case kCallGlobal:
      rc = objects_.CallGlobalMember(call.Member, stack.Stack(), true);
      failing = objects_.ObjectOfMember(call.Member);
      break;
    default:
      // The first point at which a missing object is an error; when only checking, this method is
      // not reached.
      if (call.Handle <= 0) {
        Fail(kErrBadObjectReference);
        return false;
      }
      // Only reading a property has its own entry. Writing one goes through InvokeMember like a
      // method, with the new value as its single argument.
      rc = call.Form == kCallGet
               ? objects_.GetMemberProperty(call.Handle, call.Member, true, stack.Stack())
               : objects_.InvokeMember(call.Handle, call.Member, true, stack.Stack());
      failing = call.Handle;
      break;
  }
  if (rc < 0) {
    // An external procedure leaves failing at 0 and has no object to ask for a text.
    const std::u16string text =
        failing > 0 ? os::AnsiToWide(objects_.GetObjectErrorText(failing)) : std::u16string();
    Fail(static_cast<int16_t>(-rc), text);
    return false;
  }
  return true;
}

void TCvdCoreSolver::WriteBackMember(const TMemberCall& call, TUserStackBuilder& stack,
                                     const std::vector<TPushedArgument>& pushed,
                                     TCvdVariant& value) {
  const bool executing = call.Executing;
  // Back from the last argument to the first.
  for (auto it = pushed.rbegin(); it != pushed.rend() && error_ <= 0; ++it) {
    switch (it->Kind) {
      case TPushedArgument::kValue: stack.Pop(); break;
      case TPushedArgument::kVarScalar: {
        int32_t tag = 0;
        // Popped even when not executing, or the entries below would be read at the wrong place;
        // only the assignment is left out.
        TCvdVariant out = stack.PopTaggedVariant(tag);
        if (!executing) break;
        TCvdVariant typed;
        // The stack knows only integers and reals for these types. The value is given back its own
        // type before the assignment, or a Date would arrive as a plain number.
        switch (it->Type) {
          case mtTime: SetVariantTime(typed, out.AsInteger()); break;
          case mtDate: SetVariantDate(typed, out.AsInteger()); break;
          case mtTimeStamp: {
            TCvdTimeStamp ts;
            DaysToTimeStamp(ts, out.AsFloat());
            SetVariantTimeStamp(typed, ts);
            break;
          }
          default: typed = out; break;
        }
        uint16_t produced = 0;
        AssignVariable(static_cast<uint16_t>(tag), typed, produced);
        if (produced != 0) error_ = static_cast<int16_t>(produced);
        break;
      }
      case TPushedArgument::kVarIntegerArray:
      case TPushedArgument::kVarRealArray: {
        std::array<int32_t, kMaxArrayDimensions> high{};
        stack.GetArrayHigh(high);
        const uint16_t number = static_cast<uint16_t>(it->Tag);
        // The bound is the highest index from 0 on, so a high of 9 means 10 elements.
        const int64_t count = int64_t{high[0]} + 1;
        // An array whose count is unchanged keeps its own dimensions. Otherwise it is
        // redimensioned with the first bound from the stack and 0 for the others.
        if (executing && variables_ != nullptr && count != variables_->GetArrayElementCount(number)) {
          TCvdArrayVariable::TBounds bounds{};
          bounds[0] = high[0];
          if (const int16_t rc = variables_->RedimensionArray(number, bounds); rc < 0) {
            stack.Pop();
            error_ = static_cast<int16_t>(-rc);
            break;
          }
        }
        // Fetched after the redimensioning, which may have replaced or resized the storage.
        std::vector<uint8_t>* buffer =
            executing && variables_ != nullptr ? variables_->GetArrayBuffer(number) : nullptr;
        // Limits the pop to what the variable can hold. Without executing it is 0: the array still
        // comes off the stack, but nothing is copied.
        const auto room = static_cast<int32_t>(
            std::min<size_t>(buffer != nullptr ? buffer->size() / 8 : 0, INT32_MAX));
        int32_t tag = 0;
        if (it->Kind == TPushedArgument::kVarIntegerArray) {
          std::vector<int64_t> elements(static_cast<size_t>(room));
          stack.PopTaggedIntegerArray(tag, elements.data(), room);
          if (room > 0) std::memcpy(buffer->data(), elements.data(), elements.size() * 8);
        } else {
          std::vector<double> elements(static_cast<size_t>(room));
          stack.PopTaggedRealArray(tag, elements.data(), room);
          if (room > 0) std::memcpy(buffer->data(), elements.data(), elements.size() * 8);
        }
        break;
      }
    }
  }
  // A failed write-back leaves value as it was; what is still on the stack is left to the builder.
  if (error_ > 0) return;
  stack.Pop();  // the object handle
  const TMelloType resultType = call.ResultType();
  // The result slot lies at the bottom and comes last. The branches mirror the placeholders pushed
  // in PushMemberArguments, so a type added there needs its pop here.
  if (IsObjectType(resultType)) {
    const int64_t id = stack.PopInteger();
    SetVariantObject(value, resultType, static_cast<int32_t>(id), false);
  } else if (resultType == mtInteger) {
    SetVariantInteger(value, false, stack.PopInteger());
  } else if (resultType == mtTime) {
    SetVariantTime(value, stack.PopInteger());
  } else if (resultType == mtDate) {
    SetVariantDate(value, stack.PopInteger());
  } else if (resultType == mtFloat) {
    SetVariantFloat(value, false, mtFloat, stack.PopReal());
  } else if (resultType == mtTimeStamp) {
    TCvdTimeStamp ts;
    DaysToTimeStamp(ts, stack.PopReal());
    SetVariantTimeStamp(value, ts);
  } else if (resultType == mtString) {
    SetVariantString(value, stack.PopString(), false);
  } else {
    // A member without a result had an empty entry pushed, which has to come off as well.
    stack.Pop();
    ClearVariant(value);
  }
}

// ---- automation objects ------------------------------------------------------------

void TCvdCoreSolver::OleMemberAccess(TCvdVariant& value) {
  const std::u16string name = ReadWideLiteral();
  if (error_ > 0) return;
  const bool executing = Executing();
  ICvdAutomationObject* object = nullptr;
  int32_t id = 0;
  if (executing) {
    if (value.ValueType() == mtOleObject) object = dynamic_cast<ICvdAutomationObject*>(value.Disp());
    if (object == nullptr) return Fail(kErrBadObjectReference);
    // The name is resolved before the arguments are read, so an unknown member fails without any
    // of their side effects.
    if (object->DispId(name, id) < 0) return Fail(kErrMemberNotFound, name);
  }
  // The object stays alive while its arguments are evaluated, whatever
  // they do to the value it came in.
  TCvdVariant holder = value;
  std::vector<TCvdVariant> args;
  TCvdOleInvokeKind kind = TCvdOleInvokeKind::kMethodOrGet;
  if (AcceptCode(TCvdCodeKind::kOpenBracket)) {
    for (;;) {
      TCvdVariant arg;
      if (!EvaluatePart(arg) || error_ > 0) return;
      args.push_back(std::move(arg));
      if (AcceptCode(TCvdCodeKind::kSeparator)) continue;
      if (!Expect(TCvdCodeKind::kCloseBracket)) return;
      break;
    }
  }
  // The value assigned joins the list as its last argument, after any index in brackets.
  if (AcceptCode(TCvdCodeKind::kAssign)) {
    TCvdVariant arg;
    if (!EvaluatePart(arg) || error_ > 0) return;
    args.push_back(std::move(arg));
    kind = TCvdOleInvokeKind::kPropertyPut;
  }
  if (!executing) {
    // Nothing is known about the member's type before it runs, so the result stands as an
    // automation object without a reference, and further members can follow it.
    SetVariantOleObject(value, nullptr, false);
    MarkRunTimeDependent();
    return;
  }
  // Automation expects the arguments last to first. For Item(1) := 5 the list 1, 5 becomes 5, 1,
  // which puts the assigned value in front.
  std::reverse(args.begin(), args.end());
  TCvdOleResult result;
  const int32_t rc = object->Invoke(id, kind, args, result);
  // Drops the reference that came with the result on every way out, including a failed call and
  // kinds that do not use it.
  struct TDispatchRef {
    ICvdAutomationObject*& ref;
    ~TDispatchRef() {
      if (ref != nullptr) ref->Release();
    }
  } dispatchRef{result.Dispatch};
  if (rc < 0) return Fail(kErrOleFailed, object->Message(rc));
  switch (result.Kind) {
    case kOleEmpty:
    case kOleNull: ClearVariant(value); return;
    case kOleDispatch: SetVariantOleObject(value, result.Dispatch, result.Dispatch == nullptr); return;
    case kOleSingle:
    case kOleDouble:
    case kOleCurrency:
    // Singles, currency amounts and dates all arrive as Float; a date does not become a Date value
    // here.
    case kOleDate: SetVariantFloat(value, false, mtFloat, result.Real); return;
    case kOleInt16:
    case kOleInt32:
    case kOleInt8:
    case kOleByte:
    case kOleWord:
    case kOleLongWord:
    case kOleInt64:
    case kOleUInt64:
    case kOleInt:
    case kOleUInt:
    // All widths of integer end up in the one Integer type, and so does a Boolean.
    case kOleBoolean: SetVariantInteger(value, false, result.Integer); return;
    case kOleWideString:
    case kOleAnsiString:
    case kOleWidePointer: SetVariantString(value, result.Text, false); return;
    // An unlisted kind is an error that names its number, and value keeps what it held.
    default: Fail(kErrUnknownType, u"OLE type " + Decimal16(result.Kind));
  }
}

}  // namespace cvd

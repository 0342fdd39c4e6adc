// Evaluation over the decoded tree (decoded_code.h). Each routine here is
// the twin of a level of core_solver.cpp and keeps its order of checks, so
// that values, errors, texts and positions stay those of the walk; the
// positions come from the tree instead of a moving read position.
//
// Numbers take a shorter way first: a node marked Scalar is computed on
// plain Integers and Reals with the value operations' rules, and only where
// an operand is anything else or an operation would fail does the node run
// the general way, which then meets the walk's value or error itself.
#include <array>
#include <cmath>
#include <typeinfo>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/stack_budget.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/symbols/variable_objects.h"
#include "engine/language/values/mello_types.h"

namespace cvd {

namespace {

// The run recurses along the tree only (at most kMaxDecodedDepth levels of
// small frames); below this headroom the walk and its own guard take over.
constexpr int32_t kDecodedStackReserve = kFactorStackReserve + 256 * 1024;

// Keeps a decoded code from being evicted while a run reads it.
class TDecodePin {
 public:
  TDecodePin(TCvdDecodeCache& cache, size_t slot) : cache_(cache), slot_(slot) {}
  ~TDecodePin() { cache_.Release(slot_); }
  TDecodePin(const TDecodePin&) = delete;
  TDecodePin& operator=(const TDecodePin&) = delete;

 private:
  TCvdDecodeCache& cache_;
  size_t slot_;
};

bool IsPlainScalarType(TMelloType type) noexcept {
  return type >= mtInteger && type <= mtTimeStamp;
}

// An Integer or a Real while a Scalar node computes: no value object, no
// payload to release, until the result is boxed once at the end.
// No initializers: the operand stack of ScalarSteps must cost nothing to
// set up.
struct TScalar {
  bool IsReal;
  int64_t Integer;
  double Real;

  double AsReal() const noexcept { return IsReal ? Real : static_cast<double>(Integer); }
};

// The value operations' rules for two Integers: 64 bits, wrapping.
int64_t WrappedSum(int64_t a, int64_t b) noexcept {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t WrappedDifference(int64_t a, int64_t b) noexcept {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t WrappedProduct(int64_t a, int64_t b) noexcept {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// The variables of one run and what a Scalar node reads of them.
struct TScalarScope {
  const TCvdDecodedCode& Code;
  TCvdSingleVariable* const* Variables;
  const bool* Plain;
};

// Node computed as the value operations would on Integers and Reals; false
// where any operand is of another type or reads through a variable of
// another kind, or where an operation would fail: the general evaluation
// then runs the node and meets the value or the error the walk meets.
// Scalar nodes store nothing, so computing them twice changes nothing.
bool ScalarNode(const TScalarScope& scope, uint32_t index, TScalar& out) noexcept {
  const TCvdDecodedNode& node = scope.Code.Nodes[index];
  switch (node.Kind) {
    case TCvdNodeKind::kConstant: {
      const TCvdVariant& c = scope.Code.Constants[node.Arg];
      out.IsReal = c.ValueType() == mtFloat;
      if (out.IsReal) {
        out.Real = c.AsFloat();
      } else {
        out.Integer = c.AsInteger();
      }
      return true;
    }
    case TCvdNodeKind::kVariable: {
      if (!scope.Plain[node.Slot]) return false;
      const TCvdVariant* v = scope.Variables[node.Slot]->ValueStorage().get();
      if (v == nullptr) return false;
      if (v->ValueType() == mtInteger) {
        out.IsReal = false;
        out.Integer = v->AsInteger();
        return true;
      }
      if (v->ValueType() == mtFloat) {
        out.IsReal = true;
        out.Real = v->AsFloat();
        return true;
      }
      return false;
    }
    case TCvdNodeKind::kPlus:
    case TCvdNodeKind::kGroup: return ScalarNode(scope, node.Arg, out);
    case TCvdNodeKind::kNegate:
      if (!ScalarNode(scope, node.Arg, out)) return false;
      if (out.IsReal) {
        out.Real = -out.Real;
      } else {
        out.Integer = WrappedDifference(0, out.Integer);
      }
      return true;
    case TCvdNodeKind::kSum:
    case TCvdNodeKind::kTerm: {
      const TCvdDecodedLink* links = &scope.Code.Links[node.Arg];
      if (!ScalarNode(scope, links[0].Node, out)) return false;
      for (uint32_t i = 1; i < node.Count; ++i) {
        TScalar right{};
        if (!ScalarNode(scope, links[i].Node, right)) return false;
        const uint8_t op = links[i].Operator;
        if (op == '/') {
          const double divisor = right.AsReal();
          if (divisor == 0.0) return false;
          out.Real = out.AsReal() / divisor;
          out.IsReal = true;
        } else if (!out.IsReal && !right.IsReal) {
          out.Integer = op == '+'   ? WrappedSum(out.Integer, right.Integer)
                        : op == '-' ? WrappedDifference(out.Integer, right.Integer)
                                    : WrappedProduct(out.Integer, right.Integer);
          continue;
        } else {
          const double a = out.AsReal(), b = right.AsReal();
          out.Real = op == '+' ? a + b : op == '-' ? a - b : a * b;
          out.IsReal = true;
        }
        // A Real that is no finite number is the operation's range error.
        if (!std::isfinite(out.Real)) return false;
      }
      return true;
    }
    case TCvdNodeKind::kAssign:
    case TCvdNodeKind::kNLoop: return false;
  }
  return false;
}

// The steps of a Scalar node, with the rules and the refusals of
// ScalarNode.
bool ScalarSteps(const TScalarScope& scope, const TCvdDecodedNode& node, TScalar& out) noexcept {
  TScalar stack[kMaxScalarStack];
  TScalar* top = stack - 1;
  const TCvdScalarStep* step = &scope.Code.Steps[node.StepsFirst];
  const TCvdScalarStep* const end = step + node.StepsCount;
  for (; step != end; ++step) {
    if (step->Kind == TCvdStepKind::kNegate) {
      if (top->IsReal) {
        top->Real = -top->Real;
      } else {
        top->Integer = WrappedDifference(0, top->Integer);
      }
      continue;
    }
    // The operand the step names: a load's value, an operator's right one.
    TScalar operand{};
    switch (step->Source) {
      case TCvdStepSource::kStack: operand = *top--; break;
      case TCvdStepSource::kInteger:
        operand.IsReal = false;
        operand.Integer = step->Integer;
        break;
      case TCvdStepSource::kReal:
        operand.IsReal = true;
        operand.Real = step->Real;
        break;
      case TCvdStepSource::kVariable: {
        if (!scope.Plain[step->Slot]) return false;
        const TCvdVariant* v = scope.Variables[step->Slot]->ValueStorage().get();
        if (v == nullptr) return false;
        if (v->ValueType() == mtInteger) {
          operand.IsReal = false;
          operand.Integer = v->AsInteger();
        } else if (v->ValueType() == mtFloat) {
          operand.IsReal = true;
          operand.Real = v->AsFloat();
        } else {
          return false;
        }
        break;
      }
    }
    if (step->Kind == TCvdStepKind::kLoad) {
      *++top = operand;
      continue;
    }
    TScalar& a = *top;
    if (step->Kind == TCvdStepKind::kDivide) {
      const double divisor = operand.AsReal();
      if (divisor == 0.0) return false;
      a.Real = a.AsReal() / divisor;
      a.IsReal = true;
    } else if (!a.IsReal && !operand.IsReal) {
      a.Integer = step->Kind == TCvdStepKind::kAdd        ? WrappedSum(a.Integer, operand.Integer)
                  : step->Kind == TCvdStepKind::kSubtract ? WrappedDifference(a.Integer, operand.Integer)
                                                          : WrappedProduct(a.Integer, operand.Integer);
      continue;
    } else {
      const double x = a.AsReal(), y = operand.AsReal();
      a.Real = step->Kind == TCvdStepKind::kAdd        ? x + y
               : step->Kind == TCvdStepKind::kSubtract ? x - y
                                                       : x * y;
      a.IsReal = true;
    }
    // A Real that is no finite number is the operation's range error.
    if (!std::isfinite(a.Real)) return false;
  }
  out = *top;
  return true;
}

bool Scalar(const TScalarScope& scope, uint32_t index, TScalar& out) noexcept {
  const TCvdDecodedNode& node = scope.Code.Nodes[index];
  return node.StepsCount != 0 ? ScalarSteps(scope, node, out) : ScalarNode(scope, index, out);
}

void Box(const TScalar& x, TCvdVariant& value) noexcept {
  if (x.IsReal) {
    SetVariantFloat(value, false, mtFloat, x.Real);
  } else {
    SetVariantInteger(value, false, x.Integer);
  }
}

}  // namespace

struct TCvdCoreSolver::TDecodedRun {
  const TCvdDecodedCode& Code;
  // Each variable of the code resolved: reads and stores go to its storage
  // without the store's look-up.
  TScalarScope Scope;
  TCvdSingleVariable* const* Slots;
  // Set once the run has stored anything: from then on a failure is the
  // run's to report, the walk cannot start over.
  bool Effects = false;
};

bool TCvdCoreSolver::RunDecoded(TCvdVariant& result) {
  if (!RunDecodedCode || position_ != 1 || mode_ != 3 || SingleFactor || continueOnError_ || variables_ == nullptr) {
    return false;
  }
  if (depth_ + 4 * kMaxDecodedDepth >= kMaxEvaluationDepth) return false;
  if (StackAvailable() < kDecodedStackReserve) return false;
  size_t slot = 0;
  const TCvdDecodedCode* decoded = decodeCache_.Acquire(code_, slot);
  if (decoded == nullptr) return false;
  TDecodePin pin(decodeCache_, slot);
  // The numbers name the same variables as long as the store has not
  // changed since they were looked up.
  TCvdDecodedCode::TResolved& resolved = decoded->Resolved;
  if (resolved.Stamp != variables_->ChangeStamp()) {
    resolved.Usable = false;
    resolved.Stamp = variables_->ChangeStamp();
    for (size_t i = 0; i < decoded->Variables.size(); ++i) {
      TCvdVariable* variable = variables_->GetVariable(decoded->Variables[i]);
      // A defined variable evaluates code of its own on each read: the walk
      // keeps such code, so that nothing runs that could not be run again.
      if (variable == nullptr || variable->AsDefined() != nullptr) return false;
      TCvdSingleVariable* single = variable->AsSingle();
      if (single == nullptr) return false;
      resolved.Variables[i] = single;
      resolved.Plain[i] = typeid(*single) == typeid(TCvdSingleVariable);
    }
    resolved.Usable = true;
  }
  if (!resolved.Usable) return false;
  TDecodedRun run{*decoded, {*decoded, resolved.Variables.data(), resolved.Plain.data()},
                  resolved.Variables.data()};
  DecodedNode(run, decoded->Root, result);
  if (error_ == 0) {
    position_ = decoded->End;
    return true;
  }
  if (run.Effects) return true;
  error_ = 0;
  position_ = 1;
  level_ = 0;
  return false;
}

void TCvdCoreSolver::DecodedNode(TDecodedRun& run, uint32_t index, TCvdVariant& value) {
  const TCvdDecodedNode& node = run.Code.Nodes[index];
  if (node.Scalar) {
    TScalar x{};
    if (Scalar(run.Scope, index, x)) return Box(x, value);
  }
  switch (node.Kind) {
    case TCvdNodeKind::kConstant: value = run.Code.Constants[node.Arg]; return;
    case TCvdNodeKind::kVariable: {
      TCvdSingleVariable* variable = run.Slots[node.Slot];
      if (run.Scope.Plain[node.Slot]) {
        if (const TCvdVariant* storage = variable->ValueStorage().get()) {
          value = *storage;
        } else {
          ClearVariant(value);
        }
        return;
      }
      variable->Refresh();
      variable->GetValue(value);
      return;
    }
    case TCvdNodeKind::kAssign: return DecodedAssign(run, node, value);
    case TCvdNodeKind::kPlus:
    case TCvdNodeKind::kGroup: return DecodedNode(run, node.Arg, value);
    case TCvdNodeKind::kNegate: {
      DecodedNode(run, node.Arg, value);
      if (error_ > 0) return;
      const TMelloType type = value.ValueType();
      if (type == mtInteger || type == mtFloat) {
        NegateVariant(value);
      } else {
        std::u16string name;
        MelloTypeName(type, name);
        Fail(kErrOperatorMismatch, u"- & " + name);
        position_ = node.End;
      }
      return;
    }
    case TCvdNodeKind::kSum: return DecodedSum(run, node, value);
    case TCvdNodeKind::kTerm: return DecodedTerm(run, node, value);
    case TCvdNodeKind::kNLoop: return DecodedNLoop(run, node, value);
  }
}

void TCvdCoreSolver::DecodedSum(TDecodedRun& run, const TCvdDecodedNode& node,
                                TCvdVariant& value) {
  const TCvdDecodedLink* links = &run.Code.Links[node.Arg];
  DecodedNode(run, links[0].Node, value);
  if (error_ > 0) return;
  if (VariantIsEmpty(value)) return FailAt(kErrNoValue, links[1].AfterOperator);
  for (uint32_t i = 1; i < node.Count; ++i) {
    const TCvdDecodedLink& link = links[i];
    TCvdVariant right;
    DecodedNode(run, link.Node, right);
    if (error_ > 0) return;
    if (VariantIsEmpty(right)) return FailAt(kErrNoValue, link.End);
    const int16_t rc = link.Operator == '+' ? AddValues(value, right) : SubtractValues(value, right);
    if (rc != 0) return FailAt(static_cast<int16_t>(-rc), link.End);
  }
}

void TCvdCoreSolver::DecodedTerm(TDecodedRun& run, const TCvdDecodedNode& node,
                                 TCvdVariant& value) {
  const TCvdDecodedLink* links = &run.Code.Links[node.Arg];
  DecodedNode(run, links[0].Node, value);
  if (error_ > 0) return;
  if (VariantIsEmpty(value)) return FailAt(kErrNoValue, links[1].AfterOperator);
  for (uint32_t i = 1; i < node.Count; ++i) {
    const TCvdDecodedLink& link = links[i];
    TCvdVariant right;
    DecodedNode(run, link.Node, right);
    if (error_ > 0) return;
    int16_t rc = 0;
    switch (link.Operator) {
      case '*': rc = MultiplyValues(value, right, value); break;
      case '/': rc = DivideValues(value, right, value); break;
      case 0x99: rc = ModValues(value, right, value); break;
      default: rc = IntDivValues(value, right, value); break;
    }
    if (rc != 0) {
      FailAt(static_cast<int16_t>(-rc), link.End);
      if (error_ == kErrTypeMismatch) {
        std::u16string a, b;
        MelloTypeName(right.ValueType(), a);
        MelloTypeName(value.ValueType(), b);
        errorText_ = a + u" -> " + b;
      }
      return;
    }
  }
}

void TCvdCoreSolver::DecodedStore(TDecodedRun& run, uint8_t slot, const TCvdVariant& value,
                                  uint16_t& error) {
  run.Effects = true;
  TCvdSingleVariable* variable = run.Slots[slot];
  // The common case of AssignVariable without its look-up: a value of the
  // variable's own plain type goes in as it is.
  if (!checkOnly_ && value.ValueType() == variable->Type && IsPlainScalarType(variable->Type)) {
    TCvdVariant* storage = run.Scope.Plain[slot] ? variable->ValueStorage().get() : nullptr;
    if (storage != nullptr) {
      *storage = value;
    } else {
      variable->SetValue(value);
    }
    return;
  }
  // AssignVariable changes the variable's value or type, never the store's
  // table, so the slot stays valid.
  AssignVariable(run.Code.Variables[slot], value, error);
}

bool TCvdCoreSolver::DecodedScalarAssign(TDecodedRun& run, const TCvdDecodedNode& node,
                                         TCvdVariant* value) {
  if (!run.Code.Nodes[node.Arg].Scalar || checkOnly_ || !run.Scope.Plain[node.Slot]) return false;
  // A number into a variable of its own type: straight into the storage.
  TScalar x{};
  TCvdSingleVariable* variable = run.Slots[node.Slot];
  TCvdVariant* storage = variable->ValueStorage().get();
  if (storage == nullptr || !Scalar(run.Scope, node.Arg, x) ||
      variable->Type != (x.IsReal ? mtFloat : mtInteger)) {
    return false;
  }
  run.Effects = true;
  Box(x, *storage);
  if (value != nullptr) Box(x, *value);
  return true;
}

void TCvdCoreSolver::DecodedAssign(TDecodedRun& run, const TCvdDecodedNode& node,
                                   TCvdVariant& value) {
  if (run.Slots[node.Slot]->IsReadOnly()) return FailAt(kErrAssignToConstant, node.Mark);
  if (DecodedScalarAssign(run, node, &value)) return;
  if (node.Count == 1 && DecodedAppend(run, node, value)) return;
  DecodedNode(run, node.Arg, value);
  if (error_ > 0) return;
  if (VariantIsEmpty(value)) return FailAt(kErrNoValue, node.End);
  uint16_t produced = 0;
  DecodedStore(run, node.Slot, value, produced);
  if (produced != 0) FailAt(static_cast<int16_t>(produced), node.End);
}

bool TCvdCoreSolver::DecodedAppend(TDecodedRun& run, const TCvdDecodedNode& node,
                                   TCvdVariant& value) {
  // t := t + e on a String variable and a String e: the walk would copy t's
  // text, append e and store the copy over t; extending t's own text gives
  // the same text without the copy, which made building a text of n pieces
  // quadratic. e does not name t, so reading t after e changes nothing.
  TCvdSingleVariable* variable = run.Slots[node.Slot];
  const std::shared_ptr<TCvdVariant>& storage = variable->ValueStorage();
  if (checkOnly_ || variable->Type != mtString || !storage) return false;
  variable->Refresh();
  if (storage->ValueType() != mtString) return false;
  const TCvdDecodedLink& right = run.Code.Links[run.Code.Nodes[node.Arg].Arg + 1];
  TCvdVariant piece;
  DecodedNode(run, right.Node, piece);
  if (error_ > 0) return true;
  if (piece.ValueType() != mtString) {
    // Any other piece takes the walk's checks.
    variable->GetValue(value);
    if (VariantIsEmpty(piece)) {
      FailAt(kErrNoValue, right.End);
      return true;
    }
    if (const int16_t rc = AddValues(value, piece); rc != 0) {
      FailAt(static_cast<int16_t>(-rc), right.End);
      return true;
    }
    uint16_t produced = 0;
    DecodedStore(run, node.Slot, value, produced);
    if (produced != 0) FailAt(static_cast<int16_t>(produced), node.End);
    return true;
  }
  run.Effects = true;
  if (!piece.Text().empty()) storage->MutableText() += piece.Text();
  value = *storage;
  return true;
}

void TCvdCoreSolver::DecodedNLoop(TDecodedRun& run, const TCvdDecodedNode& node,
                                  TCvdVariant& value) {
  // What the walk's factor holds before NLoop gives it the bound.
  if (object_ != 0 && objects_.IsValidHandle(object_)) {
    const TMelloType cls = objects_.ObjectClassId(object_);
    SetVariantObject(value, cls >= mtFirstClassId ? cls : mtObject, object_, false);
  } else {
    SetVariantNull(value);
  }
  TCvdVariant bound;
  DecodedNode(run, node.Arg, bound);
  if (error_ > 0) return;
  if (!IsAssignable(mtInteger, bound.ValueType(), strictTypes_)) {
    std::u16string from, to;
    MelloTypeName(bound.ValueType(), from);
    MelloTypeName(mtInteger, to);
    Fail(kErrTypeMismatch, from + u"->" + to);
    position_ = node.BodyStart;
    return;
  }
  (void)ConvertValue(bound, bound, mtInteger, strictTypes_);
  const int64_t upper = bound.AsInteger();
  const TCvdDecodedLink* body = &run.Code.Links[node.Mark];
  auto runBody = [&] {
    for (uint32_t k = 0; k < node.Count; ++k) {
      // An assignment whose value nobody reads needs no value made.
      const TCvdDecodedNode& statement = run.Code.Nodes[body[k].Node];
      if (statement.Kind == TCvdNodeKind::kAssign && !run.Slots[statement.Slot]->IsReadOnly() &&
          DecodedScalarAssign(run, statement, nullptr)) {
        continue;
      }
      // One per item: a value kept from the item before would share the text
      // an in-place append extends next, and make it copy.
      TCvdVariant item;
      DecodedNode(run, body[k].Node, item);
      if (error_ > 0) break;
    }
  };
  if (Executing()) {
    const auto last = static_cast<int32_t>(upper);
    TCvdVariant counter;
    TCvdSingleVariable* variable = run.Slots[node.Slot];
    for (int32_t i = 0; i <= last && error_ <= 0; ++i) {
      // An Integer counter of the plain kind takes the number in place.
      TCvdVariant* storage = run.Scope.Plain[node.Slot] && !checkOnly_ && variable->Type == mtInteger
                                 ? variable->ValueStorage().get()
                                 : nullptr;
      if (storage != nullptr) {
        run.Effects = true;
        SetVariantInteger(*storage, false, i);
        runBody();
        if (i == INT32_MAX) break;
        continue;
      }
      SetVariantInteger(counter, false, i);
      uint16_t produced = 0;
      DecodedStore(run, node.Slot, counter, produced);
      if (produced != 0) return FailAt(static_cast<int16_t>(produced), i == 0 ? node.BodyStart : node.BodyEnd);
      runBody();
      if (i == INT32_MAX) break;
    }
  } else {
    runBody();
  }
  if (error_ > 0) return;
  SetVariantInteger(value, false, upper);
}

}  // namespace cvd

// Evaluation over the decoded tree (decoded_code.h). Each routine here is
// the twin of a level of core_solver.cpp and keeps its order of checks, so
// that values, errors, texts and positions stay those of the walk; the
// positions come from the tree instead of a moving read position.
#include <array>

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

}  // namespace

struct TCvdCoreSolver::TDecodedRun {
  const TCvdDecodedCode& Code;
  // Each variable of the code resolved once: reads and stores go to its
  // storage without the store's look-up.
  std::array<TCvdSingleVariable*, kMaxDecodedVariables> Slots{};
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
  TDecodedRun run{*decoded};
  for (size_t i = 0; i < decoded->Variables.size(); ++i) {
    TCvdVariable* variable = variables_->GetVariable(decoded->Variables[i]);
    // A defined variable evaluates code of its own on each read: the walk
    // keeps such code, so that nothing runs that could not be run again.
    if (variable == nullptr || variable->AsDefined() != nullptr) return false;
    run.Slots[i] = variable->AsSingle();
    if (run.Slots[i] == nullptr) return false;
  }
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
  switch (node.Kind) {
    case TCvdNodeKind::kConstant: value = run.Code.Constants[node.Arg]; return;
    case TCvdNodeKind::kVariable: {
      TCvdSingleVariable* variable = run.Slots[node.Slot];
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
    variable->SetValue(value);
    return;
  }
  // AssignVariable changes the variable's value or type, never the store's
  // table, so the slot stays valid.
  AssignVariable(run.Code.Variables[slot], value, error);
}

void TCvdCoreSolver::DecodedAssign(TDecodedRun& run, const TCvdDecodedNode& node,
                                   TCvdVariant& value) {
  if (run.Slots[node.Slot]->IsReadOnly()) return FailAt(kErrAssignToConstant, node.Mark);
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
  if (object_ != 0 && IsValidHandle(object_)) {
    const TMelloType cls = ObjectClassId(object_);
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
      TCvdVariant item;
      DecodedNode(run, body[k].Node, item);
      if (error_ > 0) break;
    }
  };
  if (Executing()) {
    const auto last = static_cast<int32_t>(upper);
    TCvdVariant counter;
    for (int32_t i = 0; i <= last && error_ <= 0; ++i) {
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

// Evaluation over the decoded tree (decoded_code.h). Each routine here is
// the twin of a level of core_solver.cpp and keeps its order of checks, so
// that values, errors, texts and positions stay those of the walk; the
// positions come from the tree instead of a moving read position.
//
// Numbers take a shorter way first: a node marked Scalar is computed on
// plain Integers and Reals with the value operations' rules, and only where
// an operand is anything else or an operation would fail does the node run
// the general way, which then meets the walk's value or error itself.
//
// Columns are found once per run (accessor, column definition, level) and
// read from the current record's bytes; numbers of the common column types
// go into the scalar steps without a value made for them.
//
// A decoded condition runs only where it meets no error: its comparisons
// store nothing, so on any failure the condition walk runs the condition
// afresh and reports the failure as it always did.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <typeinfo>
#include <utility>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/engine_result.h"
#include "engine/foundation/base/stack_budget.h"
#include "engine/foundation/session/services.h"
#include "engine/language/interpreter/condition_walk.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/symbols/variable_objects.h"
#include "engine/language/values/mello_types.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/field_codec.h"
#include "engine/storage/record/value_types.h"
#include "engine/storage/relation/relation.h"
#include "platform/os/text_codec.h"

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

// A literal as a scalar: a Real stays one, everything else is an Integer.
inline void ConstantScalar(const TCvdVariant& c, TScalar& out) noexcept {
  out.IsReal = c.ValueType() == mtFloat;
  if (out.IsReal) {
    out.Real = c.AsFloat();
  } else {
    out.Integer = c.AsInteger();
  }
}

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

}  // namespace

// How a column's bytes become a number without a value object.
enum class TCvdCoreSolver::TColumnRead : uint8_t { kOther, kReal, kInt16, kInt32, kInt64 };

// A column of the run with what its reads need, found once per run. No
// initializers: a run sets up room for every slot and fills only its own.
struct TCvdCoreSolver::TRunColumn {
  TCvdAccessor* Accessor;
  TCvdRelation* Relation;
  uint16_t Column;
  int16_t Type;
  TColumnRead Read;
  uint32_t Offset;
  uint16_t Size;
  int16_t StorageLevel;
  bool Nullable;
  // The table's place in the context: the dependency level of a read.
  uint16_t Level;
};

namespace {

using TRunColumn = TCvdCoreSolver::TRunColumn;
using TColumnRead = TCvdCoreSolver::TColumnRead;

// The variables and columns of one run and what a Scalar node reads of
// them.
struct TScalarScope {
  const TCvdDecodedCode& Code;
  TCvdSingleVariable* const* Variables;
  const bool* Plain;
  const TRunColumn* Columns;
  // Strict typing: a NULL column has no number (the walk keeps NULL).
  bool Strict;
};

// Column as the walk's column read gives it, when that is an Integer or a
// Real; false for any other type, and for a NULL under strict typing.
bool ColumnScalar(const TRunColumn& c, bool strict, TScalar& out) {
  using namespace CvdFieldCodec;
  if (c.Read == TColumnRead::kOther) return false;
  const uint8_t* buffer = c.Accessor->GetRecordBuffer();
  bool present = false;
  switch (c.Read) {
    case TColumnRead::kReal: {
      double d = 0;
      present = GetFloatField(buffer, c.Offset, c.Size, d, c.StorageLevel, c.Nullable);
      out.IsReal = true;
      out.Real = present ? d : 0.0;
      break;
    }
    case TColumnRead::kInt16: {
      int16_t v = 0;
      present = GetSmallIntField(buffer, c.Offset, c.Size, v, c.StorageLevel, c.Nullable);
      out.IsReal = false;
      out.Integer = present ? v : 0;
      break;
    }
    case TColumnRead::kInt32: {
      int32_t v = 0;
      present = GetIntegerField(buffer, c.Offset, c.Size, v, c.StorageLevel, c.Nullable);
      out.IsReal = false;
      out.Integer = present ? v : 0;
      break;
    }
    case TColumnRead::kInt64: {
      int64_t v = 0;
      present = GetLargeIntField(buffer, c.Offset, c.Size, v, c.StorageLevel, c.Nullable);
      out.IsReal = false;
      out.Integer = present ? v : 0;
      break;
    }
    case TColumnRead::kOther: return false;
  }
  // Not strict, a NULL reads as its type's zero, which the fields give.
  return present || !strict;
}

// Node computed as the value operations would on Integers and Reals; false
// where any operand is of another type or reads through a variable of
// another kind, or where an operation would fail: the general evaluation
// then runs the node and meets the value or the error the walk meets.
// Scalar nodes store nothing, so computing them twice changes nothing.
bool ScalarNode(const TScalarScope& scope, uint32_t index, TScalar& out) noexcept {
  const TCvdDecodedNode& node = scope.Code.Nodes[index];
  switch (node.Kind) {
    case TCvdNodeKind::kConstant: ConstantScalar(scope.Code.Constants[node.Arg], out); return true;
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
    case TCvdNodeKind::kColumn: return ColumnScalar(scope.Columns[node.Slot], scope.Strict, out);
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
    default: return false;
  }
  return false;
}

// A number of the steps in one word: an Integer's value or a Real's bits,
// with a flag saying which. A value keeps a Real's bits in its data word
// too (AsInteger gives them), so a variable's number is read in one load.
inline double RealOf(uint64_t bits) noexcept { return std::bit_cast<double>(bits); }
inline uint64_t BitsOf(double real) noexcept { return std::bit_cast<uint64_t>(real); }

// The steps of a Scalar node, with the rules and the refusals of
// ScalarNode. The top of the operand stack lives in locals and only the
// operands below it in arrays, each field on its own: copying whole
// operands through memory made every step wait for the store of the one
// before.
//
// ReadVariable(slot, real, bits) gives a variable's number, false where it
// has none: the variables' storages for one evaluation, locals for a loop
// that keeps its numbers there.
template <class TReadVariable>
bool RunSteps(const TScalarScope& scope, const TCvdDecodedNode& node, TReadVariable&& readVariable,
              TScalar& out) noexcept {
  bool belowReal[kMaxScalarStack];
  uint64_t belowBits[kMaxScalarStack];
  size_t below = 0;
  bool topReal = false;
  uint64_t top = 0;
  const TCvdScalarStep* step = &scope.Code.Steps[node.StepsFirst];
  const TCvdScalarStep* const end = step + node.StepsCount;
  // The first step is a load: it starts the stack with nothing below.
  bool first = true;
  for (; step != end; ++step) {
    const TCvdStepKind kind = step->Kind;
    if (kind == TCvdStepKind::kNegate) {
      top = topReal ? BitsOf(-RealOf(top)) : 0 - top;
      continue;
    }
    // The operand the step names: a load's value, an operator's right one.
    bool real = false;
    uint64_t bits = 0;
    switch (step->Source) {
      case TCvdStepSource::kStack:
        // The right operand is the top; the left one comes up from below.
        if (below == 0) return false;
        real = topReal;
        bits = top;
        --below;
        topReal = belowReal[below];
        top = belowBits[below];
        break;
      case TCvdStepSource::kInteger: bits = static_cast<uint64_t>(step->Integer); break;
      case TCvdStepSource::kReal:
        real = true;
        bits = BitsOf(step->Real);
        break;
      case TCvdStepSource::kColumn: {
        TScalar c;
        if (!ColumnScalar(scope.Columns[step->Slot], scope.Strict, c)) return false;
        real = c.IsReal;
        bits = real ? BitsOf(c.Real) : static_cast<uint64_t>(c.Integer);
        break;
      }
      case TCvdStepSource::kVariable:
        if (!readVariable(step->Slot, real, bits)) return false;
        break;
    }
    if (kind == TCvdStepKind::kLoad) {
      if (!first) {
        belowReal[below] = topReal;
        belowBits[below] = top;
        ++below;
      }
      first = false;
      topReal = real;
      top = bits;
      continue;
    }
    // Integers wrap in 64 bits, as the value operations do.
    if (!(topReal | real) && kind != TCvdStepKind::kDivide) {
      top = kind == TCvdStepKind::kAdd        ? top + bits
            : kind == TCvdStepKind::kSubtract ? top - bits
                                              : top * bits;
      continue;
    }
    const double x = topReal ? RealOf(top) : static_cast<double>(static_cast<int64_t>(top));
    const double y = real ? RealOf(bits) : static_cast<double>(static_cast<int64_t>(bits));
    double r;
    switch (kind) {
      case TCvdStepKind::kAdd: r = x + y; break;
      case TCvdStepKind::kSubtract: r = x - y; break;
      case TCvdStepKind::kMultiply: r = x * y; break;
      default:
        if (y == 0.0) return false;
        r = x / y;
        break;
    }
    // A Real that is no finite number is the operation's range error.
    if (!std::isfinite(r)) return false;
    top = BitsOf(r);
    topReal = true;
  }
  out.IsReal = topReal;
  if (topReal) {
    out.Real = RealOf(top);
  } else {
    out.Integer = static_cast<int64_t>(top);
  }
  return true;
}

bool ScalarSteps(const TScalarScope& scope, const TCvdDecodedNode& node, TScalar& out) noexcept {
  const auto fromStorage = [plain = scope.Plain, variables = scope.Variables](
                               uint8_t slot, bool& real, uint64_t& bits) {
    if (!plain[slot]) return false;
    const TCvdVariant* v = variables[slot]->ValueStorage().get();
    if (v == nullptr) return false;
    const TMelloType type = v->ValueType();
    if (type != mtInteger && type != mtFloat) return false;
    real = type == mtFloat;
    bits = static_cast<uint64_t>(v->AsInteger());
    return true;
  };
  return RunSteps(scope, node, fromStorage, out);
}

bool Scalar(const TScalarScope& scope, uint32_t index, TScalar& out) noexcept {
  const TCvdDecodedNode& node = scope.Code.Nodes[index];
  return node.StepsCount != 0 ? ScalarSteps(scope, node, out) : ScalarNode(scope, index, out);
}

void Box(const TScalar& x, TCvdVariant& value) noexcept {
  if (x.IsReal) {
    SetVariantFloat(value, false, mtFloat, x.Real);
  } else {
    value.SetInteger(x.Integer);
  }
}

}  // namespace

struct TCvdCoreSolver::TDecodedRun {
  const TCvdDecodedCode& Code;
  // The variables the run reads through: the code's own resolution, or a
  // copy of it where procedures are called, whose code may run this same
  // code again and resolve it for another frame.
  TCvdDecodedCode::TResolved& Resolved;
  // Each variable of the code resolved: reads and stores go to its storage
  // without the store's look-up.
  TScalarScope Scope;
  TCvdSingleVariable* const* Slots;
  // Set once the run has stored anything: from then on a failure is the
  // run's to report, the walk cannot start over.
  bool Effects = false;
  // A condition's "never" level: the context's relation count + 1.
  uint16_t Never = 0;
};

// A plain variable, the node read most, without the call of the general
// case: its value is its storage.
inline void TCvdCoreSolver::DecodedNode(TDecodedRun& run, uint32_t index, TCvdVariant& value) {
  const TCvdDecodedNode& node = run.Code.Nodes[index];
  if (node.Kind == TCvdNodeKind::kVariable && run.Scope.Plain[node.Slot]) {
    if (const TCvdVariant* storage = run.Slots[node.Slot]->ValueStorage().get()) {
      value = *storage;
    } else {
      ClearVariant(value);
    }
    return;
  }
  DecodedOtherNode(run, index, value);
}

bool TCvdCoreSolver::ResolveColumns(const TCvdDecodedCode& code, TRunColumn* columns) {
  if (code.Columns.empty()) return true;
  TCvdDbContext* context = CurrentDbContext();
  if (context == nullptr) return false;
  // The columns of one table share its accessor, relation and level,
  // found once for the run.
  int lastTable = -1;
  TCvdAccessor* accessor = nullptr;
  TCvdRelation* table = nullptr;
  int16_t storageLevel = 0;
  uint16_t level = 0;
  for (size_t i = 0; i < code.Columns.size(); ++i) {
    const TCvdDecodedColumn& ref = code.Columns[i];
    if (ref.Table != lastTable) {
      accessor = context->GetAccessor(ref.Table);
      // On no record only the accessor's general read knows what stands
      // for NULL; a missing table or column is the walk's error to report.
      if (accessor == nullptr || accessor->OnNoRecord()) return false;
      table = &accessor->GetRelation();
      storageLevel = static_cast<int16_t>(table->GetLevel());
      level = static_cast<uint16_t>(ContextIndexOf(ref.Table));
      lastTable = ref.Table;
    }
    TCvdRelation& relation = *table;
    if (ref.Column < 1 || ref.Column > relation.ColumnCount()) return false;
    const TCvdColumnDef& def = relation.GetColumnDef(ref.Column);
    const auto type = static_cast<int16_t>(def.Type());
    if (type == ctMemo || type == ctBlob || type == ctWideMemo) return false;
    TRunColumn& c = columns[i];
    c.Accessor = accessor;
    c.Relation = &relation;
    c.Column = ref.Column;
    c.Type = type;
    c.Offset = def.Offset();
    c.Size = def.Size();
    c.StorageLevel = storageLevel;
    c.Nullable = def.HasNullIndicator();
    c.Level = level;
    const TMelloType valueType = ColumnTypeToMelloType(static_cast<uint16_t>(type));
    c.Read = TColumnRead::kOther;
    if (type == ctFloat && valueType == mtFloat) {
      c.Read = TColumnRead::kReal;
    } else if (valueType == mtInteger) {
      if (type == ctSmallInt) c.Read = TColumnRead::kInt16;
      if (type == ctLongInt || type == ctAutoInc || type == ctIntegerKey) c.Read = TColumnRead::kInt32;
      if (type == ctLargeInt) c.Read = TColumnRead::kInt64;
    }
  }
  return true;
}

// What a condition's run found of its columns, for the runs of the same
// tree after it: a scan tests one condition on every record, and the
// columns, their accessors and levels stay what they were from record to
// record. They are found again when the tree is another (its serial), the
// context another or changed (an accessor came or went, the order changed:
// its stamp), or a table's relation under its handle, its column
// definitions (their stamp) or its storage level changed. Whether an
// accessor stands on no record is asked on every run, as ResolveColumns
// asks it.
struct TCvdCoreSolver::TKeptColumns {
  struct TTable {
    TCvdAccessor* Accessor;
    const TCvdRelation* Relation;
    uint64_t ColumnsStamp;
    int16_t StorageLevel;
  };
  // 0: nothing kept.
  uint64_t Serial = 0;
  const TCvdDbContext* Context = nullptr;
  uint64_t ContextStamp = 0;
  uint16_t Never = 0;
  size_t TableCount = 0;
  std::array<TTable, kMaxDecodedColumns> Tables;
  std::array<TRunColumn, kMaxDecodedColumns> Columns;
};

void TCvdCoreSolver::TKeptColumnsDeleter::operator()(TKeptColumns* kept) const noexcept {
  delete kept;
}

const TCvdCoreSolver::TRunColumn* TCvdCoreSolver::ConditionColumns(const TCvdDecodedCode& code,
                                                                   TRunColumn* local,
                                                                   uint16_t& never) {
  TCvdDbContext* context = CurrentDbContext();
  if (code.Columns.empty()) {
    never = static_cast<uint16_t>(ContextIndexOf(0));
    return local;
  }
  if (context == nullptr) return nullptr;
  if (keptColumnsLent_) {
    never = static_cast<uint16_t>(ContextIndexOf(0));
    return ResolveColumns(code, local) ? local : nullptr;
  }
  if (!keptColumns_) keptColumns_.reset(new TKeptColumns);
  TKeptColumns& kept = *keptColumns_;
  if (kept.Serial == code.Serial && kept.Context == context &&
      kept.ContextStamp == context->Stamp()) {
    bool same = true;
    for (size_t t = 0; t < kept.TableCount && same; ++t) {
      const TKeptColumns::TTable& table = kept.Tables[t];
      if (table.Accessor->OnNoRecord()) return nullptr;
      TCvdRelation& relation = table.Accessor->GetRelation();
      same = &relation == table.Relation && relation.Columns().Stamp() == table.ColumnsStamp &&
             static_cast<int16_t>(relation.GetLevel()) == table.StorageLevel;
    }
    if (same) {
      never = kept.Never;
      keptColumnsLent_ = true;
      return kept.Columns.data();
    }
  }
  kept.Serial = 0;
  if (!ResolveColumns(code, kept.Columns.data())) return nullptr;
  never = static_cast<uint16_t>(ContextIndexOf(0));
  kept.TableCount = 0;
  for (size_t i = 0; i < code.Columns.size(); ++i) {
    const TRunColumn& c = kept.Columns[i];
    const auto known =
        std::find_if(kept.Tables.begin(), kept.Tables.begin() + kept.TableCount,
                     [&](const TKeptColumns::TTable& t) { return t.Accessor == c.Accessor; });
    if (known == kept.Tables.begin() + kept.TableCount) {
      kept.Tables[kept.TableCount++] = {c.Accessor, c.Relation, c.Relation->Columns().Stamp(),
                                        c.StorageLevel};
    }
  }
  kept.Context = context;
  kept.ContextStamp = context->Stamp();
  kept.Never = never;
  kept.Serial = code.Serial;
  keptColumnsLent_ = true;
  return kept.Columns.data();
}

bool TCvdCoreSolver::ResolveVariables(const TCvdDecodedCode& code) {
  return ResolveInto(code, code.Resolved);
}

bool TCvdCoreSolver::ResolveInto(const TCvdDecodedCode& code,
                                 TCvdDecodedCode::TResolved& resolved) {
  // The numbers name the same variables as long as the store has not
  // changed since they were looked up.
  if (resolved.Stamp != variables_->ChangeStamp()) {
    resolved.Usable = false;
    resolved.AllPlain = false;
    resolved.Stamp = variables_->ChangeStamp();
    for (size_t i = 0; i < code.Variables.size(); ++i) {
      TCvdVariable* variable = variables_->GetVariable(code.Variables[i]);
      if (variable == nullptr) return false;
      // The plain scalar, nearly every variable there is, answers without
      // the two questions below.
      if (typeid(*variable) == typeid(TCvdSingleVariable)) {
        resolved.Variables[i] = static_cast<TCvdSingleVariable*>(variable);
        resolved.Plain[i] = true;
        continue;
      }
      // A defined variable evaluates code of its own on each read: the walk
      // keeps such code, so that nothing runs that could not be run again.
      if (variable->AsDefined() != nullptr) return false;
      TCvdSingleVariable* single = variable->AsSingle();
      if (single == nullptr) return false;
      resolved.Variables[i] = single;
      resolved.Plain[i] = false;
    }
    resolved.AllPlain = std::all_of(resolved.Plain.begin(), resolved.Plain.begin() + code.Variables.size(),
                                    [](bool plain) { return plain; });
    resolved.Usable = true;
  }
  return resolved.Usable;
}

bool TCvdCoreSolver::RunDecoded(TCvdVariant& result) {
  if (!RunDecodedCode || position_ != 1 || mode_ != 3 || SingleFactor || continueOnError_ || variables_ == nullptr) {
    return false;
  }
  const TCvdDecodedCode* decoded =
      keptTreeCode_ == code_.data() && keptTree_ != nullptr ? std::exchange(keptTree_, nullptr) : nullptr;
  keptTree_ = nullptr;
  if (depth_ + 4 * kMaxDecodedDepth >= kMaxEvaluationDepth) return false;
  if (StackAvailable() < kDecodedStackReserve) return false;
  // A kept tree lives as long as its statement; one of the cache is pinned
  // while it runs.
  std::optional<TDecodePin> pin;
  if (decoded == nullptr) {
    size_t slot = 0;
    decoded = decodeCache_.Acquire(code_, slot);
    if (decoded == nullptr) return false;
    pin.emplace(decodeCache_, slot);
  }
  // The variables found by an earlier run hold while the store is unchanged.
  const TCvdDecodedCode::TResolved& known = decoded->Resolved;
  if (known.Stamp == variables_->ChangeStamp() ? !known.Usable : !ResolveVariables(*decoded)) {
    return false;
  }
  if (decoded->CallsProcedures && !ProceduresMatch(*decoded)) return false;
  std::array<TRunColumn, kMaxDecodedColumns> columns;
  if (!decoded->Columns.empty() && !ResolveColumns(*decoded, columns.data())) return false;
  // Every column of such code is read (no loop holds one): each raises the
  // level as the walk's read does.
  for (size_t i = 0; i < decoded->Columns.size(); ++i) RaiseLevel(columns[i].Level);
  const auto runOn = [&](TCvdDecodedCode::TResolved& resolved) {
    TDecodedRun run{*decoded, resolved,
                    {*decoded, resolved.Variables.data(), resolved.Plain.data(), columns.data(), strictTypes_},
                    resolved.Variables.data()};
    // A number computed in steps needs no walk down the tree first.
    const TCvdDecodedNode& root = decoded->Nodes[decoded->Root];
    TScalar x;
    if (root.StepsCount != 0 && ScalarSteps(run.Scope, root, x)) {
      Box(x, result);
    } else {
      DecodedNode(run, decoded->Root, result);
    }
    return run.Effects;
  };
  bool effects = false;
  if (decoded->CallsProcedures) {
    // Made only here: clearing a copy on every run cost as much as
    // computing a short expression.
    TCvdDecodedCode::TResolved own = decoded->Resolved;
    effects = runOn(own);
    // What the run found after its last call holds for the next run as long
    // as the store has not changed since: a loop calling a procedure then
    // looks its variables up once a pass, not twice.
    // Under one stamp both found the same variables.
    if (own.Stamp == variables_->ChangeStamp() && own.Stamp != decoded->Resolved.Stamp) decoded->Resolved = own;
  } else {
    effects = runOn(decoded->Resolved);
  }
  if (error_ == 0) {
    position_ = decoded->End;
    return true;
  }
  if (effects) return true;
  error_ = 0;
  position_ = 1;
  level_ = 0;
  return false;
}

void TCvdCoreSolver::DecodedOtherNode(TDecodedRun& run, uint32_t index, TCvdVariant& value) {
  const TCvdDecodedNode& node = run.Code.Nodes[index];
  // A literal or a variable alone is copied as the walk reads it: the steps
  // would only take its number apart and box it again.
  if (node.Scalar && node.Kind != TCvdNodeKind::kVariable && node.Kind != TCvdNodeKind::kConstant) {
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
    case TCvdNodeKind::kColumn: {
      // The walk's column read of an executing evaluation.
      const TRunColumn& c = run.Scope.Columns[node.Slot];
      c.Relation->GetValue(c.Accessor->GetRecordBuffer(), c.Column, value);
      if (!strictTypes_ && VariantIsNull(value)) ZeroValueOfColumn(*c.Relation, c.Column, value);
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
    case TCvdNodeKind::kRoutine:
    case TCvdNodeKind::kProcedure: return DecodedCall(run, node, value);
    // Condition parts are no values: only the condition run reads them.
    default: Fail(kErrIncompleteExpression); return;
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
    // Two Integers (a procedure's result and a number, say): the value
    // operations' rule for them, 64 bits wrapping, without their dispatch.
    if (value.ValueType() == mtInteger && right.ValueType() == mtInteger) {
      const int64_t a = value.AsInteger();
      const int64_t b = right.AsInteger();
      value.SetInteger(link.Operator == '+' ? WrappedSum(a, b) : WrappedDifference(a, b));
      continue;
    }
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

struct TCvdCoreSolver::TArgumentFeed {
  TDecodedRun& Run;
  const TCvdDecodedLink* Arguments;
  uint32_t Count;
  const char* Code;
};

bool TCvdCoreSolver::FedArgument(TCvdVariant& value) {
  const TArgumentFeed& feed = *feed_;
  if (code_.data() != feed.Code || SingleFactor) return false;
  for (uint32_t i = 0; i < feed.Count; ++i) {
    const TCvdDecodedLink& argument = feed.Arguments[i];
    if (argument.AfterOperator != position_) continue;
    ++fedArguments_;
    DecodedNode(feed.Run, argument.Node, value);
    if (error_ <= 0) position_ = argument.End;
    return true;
  }
  return false;
}

bool TCvdCoreSolver::ProceduresMatch(const TCvdDecodedCode& code) {
  for (const TCvdDecodedNode& node : code.Nodes) {
    if (node.Kind != TCvdNodeKind::kProcedure) continue;
    const TCvdMelloProc* proc = variables_->GetProcedure(static_cast<uint16_t>(node.Mark));
    // Other counts leave the argument list, or part of it, to the code
    // after the call: only the walk reads it that way.
    if (proc == nullptr || proc->ParameterCount != node.Count) return false;
  }
  return true;
}

void TCvdCoreSolver::DecodedCall(TDecodedRun& run, const TCvdDecodedNode& node,
                                 TCvdVariant& value) {
  // A call may store, write or run code: from here a failure is the run's
  // to report, the walk cannot start over.
  run.Effects = true;
  // What the walk's factor holds before the call.
  if (object_ != 0 && objects_.IsValidHandle(object_)) {
    const TMelloType cls = objects_.ObjectClassId(object_);
    SetVariantObject(value, cls >= mtFirstClassId ? cls : mtObject, object_, false);
  } else {
    SetVariantNull(value);
  }
  TArgumentFeed feed{run, node.Count != 0 ? &run.Code.Links[node.Arg] : nullptr, node.Count,
                     code_.data()};
  {
    // The feed of any call around this one comes back on every path.
    struct TFeedScope {
      TArgumentFeed*& Feed;
      TArgumentFeed* Saved;
      ~TFeedScope() { Feed = Saved; }
    } scope{feed_, std::exchange(feed_, &feed)};
    position_ = node.BodyStart;
    if (node.Kind == TCvdNodeKind::kRoutine) {
      Routine(node.Slot, value);
    } else {
      CallUserFunction(static_cast<uint16_t>(node.Mark), value);
    }
  }
  // A procedure's frame came and went: the numbers are looked up again
  // where the store changed, and each names its variable of this frame.
  if (run.Resolved.Stamp != variables_->ChangeStamp() && !ResolveInto(run.Code, run.Resolved) &&
      error_ <= 0) {
    return Fail(kErrUnknownIdentifier);
  }
  if (error_ > 0) return;
  // A function of plain parameters reads its list to the ')' the tree
  // found, or fails; anything else would be a handler reading past it.
  if (position_ != node.End) FailAt(kErrIncompleteExpression, static_cast<uint32_t>(position_));
}

int64_t TCvdCoreSolver::TightNLoop(TDecodedRun& run, const TCvdDecodedNode& node, int32_t last) {
  // A body of one assignment of numbers into a plain number variable, with
  // a plain Integer counter, changes no variable's shape or storage: both
  // storages are found once for the loop instead of once a pass. A pass
  // whose number does not fit its target is left to the general loop,
  // which then meets it before anything of that pass was stored.
  if (node.Count != 1 || checkOnly_ || !run.Scope.Plain[node.Slot]) return 0;
  const TCvdDecodedNode& statement = run.Code.Nodes[run.Code.Links[node.Mark].Node];
  if (statement.Kind != TCvdNodeKind::kAssign || !run.Scope.Plain[statement.Slot]) return 0;
  const TCvdDecodedNode& sum = run.Code.Nodes[statement.Arg];
  if (!sum.Scalar || sum.StepsCount == 0) return 0;
  TCvdSingleVariable* counter = run.Slots[node.Slot];
  TCvdSingleVariable* target = run.Slots[statement.Slot];
  if (counter->Type != mtInteger || target->IsReadOnly() ||
      (target->Type != mtInteger && target->Type != mtFloat)) {
    return 0;
  }
  TCvdVariant* counterStorage = counter->ValueStorage().get();
  TCvdVariant* targetStorage = target->ValueStorage().get();
  if (counterStorage == nullptr || targetStorage == nullptr) return 0;
  const bool real = target->Type == mtFloat;
  // The numbers the sum reads are kept in locals for the whole loop: a pass
  // runs nothing that could read or store a variable besides the counter
  // and the target, so only those two change, and their storages are
  // written once when the loop ends or hands a pass to the general loop.
  // A variable sharing the counter's or the target's storage under another
  // number (a reference) would see them change: such loops stay general.
  const uint8_t c = node.Slot;
  const uint8_t t = statement.Slot;
  const size_t count = run.Code.Variables.size();
  std::array<uint64_t, kMaxDecodedVariables> bits;
  std::array<bool, kMaxDecodedVariables> reals{};
  std::array<bool, kMaxDecodedVariables> known{};
  for (size_t s = 0; s < count; ++s) {
    if (!run.Scope.Plain[s]) continue;
    const TCvdVariant* v = run.Slots[s]->ValueStorage().get();
    if (v == nullptr) continue;
    if ((s != c && v == counterStorage) || (s != t && v == targetStorage)) return 0;
    const TMelloType type = v->ValueType();
    if (type == mtInteger || type == mtFloat) {
      bits[s] = static_cast<uint64_t>(v->AsInteger());
      reals[s] = type == mtFloat;
      known[s] = true;
    }
  }
  const auto fromLocals = [&](uint8_t slot, bool& isReal, uint64_t& value) {
    if (!known[slot]) return false;
    isReal = reals[slot];
    value = bits[slot];
    return true;
  };
  known[c] = true;
  bool stored = false;
  int64_t i = 0;
  TScalar x;
  for (; i <= last; ++i) {
    bits[c] = static_cast<uint64_t>(i);
    reals[c] = false;
    if (!RunSteps(run.Scope, sum, fromLocals, x) || x.IsReal != real) break;
    bits[t] = x.IsReal ? BitsOf(x.Real) : static_cast<uint64_t>(x.Integer);
    reals[t] = x.IsReal;
    known[t] = true;
    stored = true;
  }
  if (last < 0) return i;
  run.Effects = true;
  // The storages as the passes left them: the target's last number, the
  // counter's (which wins where both are one variable) as the general loop
  // sets it; after the last pass the target's number is the last word.
  const auto storeTarget = [&] {
    if (reals[t]) {
      SetVariantFloat(*targetStorage, false, mtFloat, RealOf(bits[t]));
    } else {
      SetVariantInteger(*targetStorage, false, static_cast<int64_t>(bits[t]));
    }
  };
  if (i > last) {
    SetVariantInteger(*counterStorage, false, last);
    storeTarget();
  } else {
    if (stored) storeTarget();
    SetVariantInteger(*counterStorage, false, i);
  }
  return i;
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
    const int64_t first = TightNLoop(run, node, last);
    for (int32_t i = static_cast<int32_t>(std::min<int64_t>(first, INT32_MAX));
         first <= last && i <= last && error_ <= 0; ++i) {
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

// ---- conditions ---------------------------------------------------------------------

namespace {

// Windows-1252 to UTF-16 by one load a character: a scan widens the text
// of a column on every record it compares.
const std::array<char16_t, 256>& WideOfAnsi() {
  static const std::array<char16_t, 256> table = [] {
    std::array<char16_t, 256> t{};
    for (size_t c = 0; c < t.size(); ++c) t[c] = os::AnsiCharToWide(static_cast<unsigned char>(c));
    return t;
  }();
  return table;
}

// A side of a comparison as Scalar computes it, a literal read without
// the steps' loop.
inline bool CompareSide(const TScalarScope& scope, uint32_t index, TScalar& out) noexcept {
  const TCvdDecodedNode& node = scope.Code.Nodes[index];
  if (node.Kind == TCvdNodeKind::kConstant) {
    ConstantScalar(scope.Code.Constants[node.Arg], out);
    return true;
  }
  return Scalar(scope, index, out);
}

// Whether comparison operator Op (its byte) holds for the order R (1 less,
// 2 equal, 3 greater).
bool DecodedOrderHolds(uint8_t op, int r) {
  switch (CodeKindOf(op)) {
    case TCvdCodeKind::kLess: return r < 2;
    case TCvdCodeKind::kLessEqual: return r <= 2;
    case TCvdCodeKind::kEqual: return r == 2;
    case TCvdCodeKind::kGreaterEqual: return r >= 2;
    case TCvdCodeKind::kGreater: return r > 2;
    default: return r != 2;  // kNotEqual
  }
}

}  // namespace

int TCvdCoreSolver::RunDecodedCondition(uint16_t object, std::string_view code, bool handsBack,
                                        uint16_t& level) {
  if (!RunDecodedCode || SingleFactor || continueOnError_ || variables_ == nullptr ||
      services_.CaretOption) {
    return -1;
  }
  if (depth_ + 4 * kMaxDecodedDepth >= kMaxEvaluationDepth) return -1;
  if (StackAvailable() < kDecodedStackReserve) return -1;
  size_t slot = 0;
  const TCvdDecodedCode* decoded = conditionCache_.Acquire(code, slot);
  if (decoded == nullptr) return -1;
  TDecodePin pin(conditionCache_, slot);
  // The walk's first run writes the skips into code it hands back.
  if (decoded->MissingSkips && handsBack) return -1;
  // The variables found by an earlier run hold while the store is unchanged.
  const TCvdDecodedCode::TResolved& known = decoded->Resolved;
  if (known.Stamp == variables_->ChangeStamp() ? !known.Usable : !ResolveVariables(*decoded))
    return -1;
  std::array<TRunColumn, kMaxDecodedColumns> local;
  uint16_t never = 0;
  const TRunColumn* columns = ConditionColumns(*decoded, local.data(), never);
  if (columns == nullptr) return -1;
  // The kept columns go back on every path.
  struct TGiveBack {
    bool& Lent;
    bool Taken;
    ~TGiveBack() {
      if (Taken) Lent = false;
    }
  } giveBack{keptColumnsLent_, columns != local.data()};

  TCvdDecodedCode::TResolved& resolved = decoded->Resolved;
  TDecodedRun run{
      *decoded,
      resolved,
      {*decoded, resolved.Variables.data(), resolved.Plain.data(), columns, strictTypes_},
      resolved.Variables.data()};
  run.Never = never;
  TCvdLevelPair levels;
  // A condition of record texts and plain numbers alone is decided without
  // the evaluator's state: nothing it reads can fail, so none is saved. A
  // part that needs a value made runs the whole condition the general way
  // below, from its start (comparisons store nothing).
  int quick = -1;
  try {
    quick = QuickPart(run, decoded->Root, levels);
  } catch (...) {
    quick = -1;
  }
  if (quick >= 0) {
    level = levels.Reject;
    return quick;
  }
  // The state an evaluation of an operand sets, given back on every path.
  struct TKeep {
    TCvdCoreSolver& S;
    uint8_t Mode;
    size_t Position;
    int16_t Error;
    std::string_view Code;
    uint16_t Level;
    uint16_t Object;
    ~TKeep() {
      S.mode_ = Mode;
      S.position_ = Position;
      S.error_ = Error;
      S.code_ = Code;
      S.level_ = Level;
      S.object_ = Object;
    }
  } keep{*this, mode_, position_, error_, code_, level_, object_};
  mode_ = 3;
  position_ = 1;
  error_ = 0;
  code_ = code;
  level_ = 0;
  object_ = object;
  bool holds = false;
  const bool ran = static_cast<bool>(
      GuardedCall([](TCvdStatus&) {}, [&] { holds = DecodedPart(run, decoded->Root, levels); }));
  if (!ran || error_ != 0) return -1;
  level = levels.Reject;
  return holds ? 1 : 0;
}

bool TCvdCoreSolver::DecodedPart(TDecodedRun& run, uint32_t index, TCvdLevelPair& levels) {
  const TCvdDecodedNode& node = run.Code.Nodes[index];
  switch (node.Kind) {
    case TCvdNodeKind::kNot: {
      const bool holds = DecodedPart(run, node.Arg, levels);
      levels = LevelsNot(levels);
      return !holds;
    }
    case TCvdNodeKind::kAnd:
    case TCvdNodeKind::kOr: {
      const bool isOr = node.Kind == TCvdNodeKind::kOr;
      const TCvdDecodedLink* links = &run.Code.Links[node.Arg];
      const TCvdDecodedNode& first = run.Code.Nodes[links[0].Node];
      bool holds = first.Kind == TCvdNodeKind::kCompare ? DecodedCompare(run, first, levels)
                                                        : DecodedPart(run, links[0].Node, levels);
      for (uint32_t i = 1; i < node.Count && error_ == 0; ++i) {
        // Only a skip lets the walk pass over a decided right operand.
        if (links[i].AfterOperator != 0 && holds == isOr) continue;
        TCvdLevelPair right;
        // A comparison, nearly every operand, without the call around it.
        const TCvdDecodedNode& operand = run.Code.Nodes[links[i].Node];
        const bool other = operand.Kind == TCvdNodeKind::kCompare
                               ? DecodedCompare(run, operand, right)
                               : DecodedPart(run, links[i].Node, right);
        holds = isOr ? holds || other : holds && other;
        levels = isOr ? LevelsOr(levels, right) : LevelsAnd(levels, right);
      }
      return holds;
    }
    case TCvdNodeKind::kCompare: return DecodedCompare(run, node, levels);
    default: Fail(kErrIncompleteExpression); return false;
  }
}

int TCvdCoreSolver::QuickCompare(const TDecodedRun& run, const TCvdDecodedNode& node,
                                 TCvdLevelPair& levels) {
  const TCvdDecodedNode& left = run.Code.Nodes[node.Arg];
  const TCvdDecodedNode& right = run.Code.Nodes[node.Mark];
  int16_t order = 0;
  if (left.Kind == TCvdNodeKind::kColumn && right.Kind == TCvdNodeKind::kConstant &&
      run.Scope.Columns[left.Slot].Type == ctString &&
      run.Code.Constants[right.Arg].ValueType() == mtString) {
    // A String column against a text: decided from the record's bytes,
    // with the collation and options of the general comparison.
    const TRunColumn& c = run.Scope.Columns[left.Slot];
    std::string& bytes = walkTexts_.ColumnBytes;
    const bool present = CvdFieldCodec::GetStringField(c.Accessor->GetRecordBuffer(), c.Offset,
                                                       c.Size, bytes, c.StorageLevel, c.Nullable);
    // A NULL has no order under strict typing; otherwise it reads as ''.
    if (present || !strictTypes_) {
      const size_t length = present ? bytes.size() : 0;
      // Widened on the stack where it fits: most texts are short.
      std::array<char16_t, 256> shortText;
      char16_t* text = shortText.data();
      if (length > shortText.size()) {
        walkTexts_.Column.resize(length);
        text = walkTexts_.Column.data();
      }
      // Locals: stores through Text must not make the loop read the
      // string's and the table's addresses again for every character.
      const char16_t* const wide = WideOfAnsi().data();
      const char* const from = bytes.data();
      for (size_t i = 0; i < length; ++i) text[i] = wide[static_cast<unsigned char>(from[i])];
      const int sign = services_.CompareWideStrings(std::u16string_view(text, length),
                                                    run.Code.Constants[right.Arg].Text(),
                                                    services_.CompareOptions);
      order = sign < 0 ? 1 : sign == 0 ? 2 : 3;
    }
  } else {
    TScalar a{}, b{};
    if (!left.Scalar || !right.Scalar || !CompareSide(run.Scope, node.Arg, a) ||
        !CompareSide(run.Scope, node.Mark, b)) {
      return -1;
    }
    order = !a.IsReal && !b.IsReal ? CompareInt64(a.Integer, b.Integer)
                                   : CompareReal(a.AsReal(), b.AsReal());
  }
  uint16_t level = 0;
  for (uint32_t mask = node.ColumnMask; mask != 0; mask &= mask - 1) {
    const uint16_t l = run.Scope.Columns[__builtin_ctz(mask)].Level;
    if (l > level) level = l;
  }
  const bool holds = order > 0 && DecodedOrderHolds(node.Slot, order);
  levels = ComparisonLevels(holds ? TCvdTruth::kTrue : TCvdTruth::kFalse, level, run.Never);
  return holds ? 1 : 0;
}

int TCvdCoreSolver::QuickPart(const TDecodedRun& run, uint32_t index, TCvdLevelPair& levels) {
  const TCvdDecodedNode& node = run.Code.Nodes[index];
  switch (node.Kind) {
    case TCvdNodeKind::kCompare: return QuickCompare(run, node, levels);
    case TCvdNodeKind::kNot: {
      const int holds = QuickPart(run, node.Arg, levels);
      if (holds < 0) return -1;
      levels = LevelsNot(levels);
      return holds == 1 ? 0 : 1;
    }
    case TCvdNodeKind::kAnd:
    case TCvdNodeKind::kOr: {
      const bool isOr = node.Kind == TCvdNodeKind::kOr;
      const TCvdDecodedLink* links = &run.Code.Links[node.Arg];
      // A comparison, nearly every operand, without the call around it.
      const auto operand = [&](uint32_t index, TCvdLevelPair& out) {
        const TCvdDecodedNode& part = run.Code.Nodes[index];
        return part.Kind == TCvdNodeKind::kCompare ? QuickCompare(run, part, out)
                                                   : QuickPart(run, index, out);
      };
      int holds = operand(links[0].Node, levels);
      for (uint32_t i = 1; i < node.Count && holds >= 0; ++i) {
        // Only a skip lets the walk pass over a decided right operand.
        if (links[i].AfterOperator != 0 && (holds == 1) == isOr) continue;
        TCvdLevelPair right;
        const int other = operand(links[i].Node, right);
        if (other < 0) return -1;
        holds = isOr ? (holds == 1 || other == 1) : (holds == 1 && other == 1);
        levels = isOr ? LevelsOr(levels, right) : LevelsAnd(levels, right);
      }
      return holds;
    }
    default: return -1;
  }
}

bool TCvdCoreSolver::DecodedCompare(TDecodedRun& run, const TCvdDecodedNode& node,
                                    TCvdLevelPair& levels) {
  if (const int quick = QuickCompare(run, node, levels); quick >= 0) return quick == 1;
  uint16_t level = 0;
  for (uint32_t mask = node.ColumnMask; mask != 0; mask &= mask - 1) {
    const uint16_t l = run.Scope.Columns[__builtin_ctz(mask)].Level;
    if (l > level) level = l;
  }
  TCvdVariant x, y;
  DecodedNode(run, node.Arg, x);
  if (error_ != 0) return false;
  if (x.ValueType() == mtEmpty || x.ValueType() == mtUntyped) {
    error_ = kErrNoValue;
    return false;
  }
  DecodedNode(run, node.Mark, y);
  if (error_ != 0) return false;
  if (y.ValueType() == mtEmpty || y.ValueType() == mtUntyped) {
    error_ = kErrNoValue;
    return false;
  }
  const int16_t order = CompareVariants(x, y, services_.CompareOptions);
  if (order < 0) {
    error_ = static_cast<int16_t>(-order);
    return false;
  }
  const bool holds = order > 0 && DecodedOrderHolds(node.Slot, order);
  levels = ComparisonLevels(holds ? TCvdTruth::kTrue : TCvdTruth::kFalse, level, run.Never);
  return holds;
}

// ---- codes kept by their caller -------------------------------------------------------

bool TCvdCoreSolver::KeptResolved(const TCvdDecodedCode& code) {
  // The checks of RunDecoded that hold for a whole run of such code; no
  // column is read, so no context is asked.
  if (!RunDecodedCode || SingleFactor || continueOnError_ || checkOnly_ || variables_ == nullptr ||
      !code.Columns.empty() || code.CallsProcedures) {
    return false;
  }
  const TCvdDecodedCode::TResolved& known = code.Resolved;
  return known.Stamp == variables_->ChangeStamp() ? known.Usable : ResolveVariables(code);
}

namespace {

// The steps of Node where every operand is an Integer: a variable holding
// one or an Integer literal, joined by + - * and signs, as RunSteps computes
// them (64 bits, wrapping); false where any step is something else, and the
// general steps decide. No type is tracked, so a loop pass of a counter and
// a sum costs a few instructions a step.
bool IntegerSteps(const TScalarScope& scope, const TCvdDecodedNode& node, int64_t& out) noexcept {
  // One more than the steps' depth: the first load pushes a slot too.
  uint64_t below[kMaxScalarStack + 1];
  size_t depth = 0;
  uint64_t top = 0;
  const TCvdScalarStep* step = &scope.Code.Steps[node.StepsFirst];
  const TCvdScalarStep* const end = step + node.StepsCount;
  for (; step != end; ++step) {
    if (step->Kind == TCvdStepKind::kNegate) {
      top = 0 - top;
      continue;
    }
    uint64_t operand = 0;
    switch (step->Source) {
      case TCvdStepSource::kStack:
        if (depth < 2) return false;
        operand = top;
        top = below[--depth];
        break;
      case TCvdStepSource::kInteger: operand = static_cast<uint64_t>(step->Integer); break;
      case TCvdStepSource::kVariable: {
        if (!scope.Plain[step->Slot]) return false;
        const TCvdVariant* v = scope.Variables[step->Slot]->ValueStorage().get();
        if (v == nullptr || v->ValueType() != mtInteger) return false;
        operand = static_cast<uint64_t>(v->AsInteger());
        break;
      }
      default: return false;
    }
    switch (step->Kind) {
      case TCvdStepKind::kLoad:
        below[depth++] = top;
        top = operand;
        break;
      case TCvdStepKind::kAdd: top += operand; break;
      case TCvdStepKind::kSubtract: top -= operand; break;
      case TCvdStepKind::kMultiply: top *= operand; break;
      default: return false;
    }
  }
  out = static_cast<int64_t>(top);
  return true;
}

// A Scalar node as Scalar computes it, Integers alone first.
inline bool KeptScalar(const TScalarScope& scope, uint32_t index, TScalar& out) noexcept {
  const TCvdDecodedNode& node = scope.Code.Nodes[index];
  // One load: a variable or a literal read without the steps' loop.
  if (node.StepsCount == 1) {
    const TCvdScalarStep& step = scope.Code.Steps[node.StepsFirst];
    if (step.Source == TCvdStepSource::kInteger) {
      out.IsReal = false;
      out.Integer = step.Integer;
      return true;
    }
    if (step.Source == TCvdStepSource::kVariable && scope.Plain[step.Slot]) {
      if (const TCvdVariant* v = scope.Variables[step.Slot]->ValueStorage().get();
          v != nullptr && v->ValueType() == mtInteger) {
        out.IsReal = false;
        out.Integer = v->AsInteger();
        return true;
      }
    }
  }
  if (node.StepsCount != 0 && IntegerSteps(scope, node, out.Integer)) {
    out.IsReal = false;
    return true;
  }
  return Scalar(scope, index, out);
}

// A side of one step (a variable or a literal) without the steps' loop.
inline bool IntegerOperand(const TCvdIntegerStep& step, TCvdSingleVariable* const* variables,
                           int64_t& out) noexcept {
  if (step.Op == TCvdIntegerOp::kPushInteger) {
    out = step.Integer;
    return true;
  }
  const TCvdVariant* v = variables[step.Slot]->ValueStorage().get();
  if (v == nullptr || v->ValueType() != mtInteger) return false;
  out = v->AsInteger();
  return true;
}

// The integer steps [Step, End) on the plain variables Variables: false
// where a variable holds anything but an Integer (nothing is changed then).
// What IntegerSteps computes, one switch a step.
bool RunIntegerSteps(const TCvdIntegerStep* step, const TCvdIntegerStep* const end,
                     TCvdSingleVariable* const* variables, int64_t& out) noexcept {
  // One more than the steps' depth: the first push keeps a slot too.
  uint64_t below[kMaxScalarStack + 1];
  size_t depth = 0;
  uint64_t top = 0;
  uint64_t operand = 0;
  const auto read = [&](uint8_t slot) {
    const TCvdVariant* v = variables[slot]->ValueStorage().get();
    if (v == nullptr || v->ValueType() != mtInteger) return false;
    operand = static_cast<uint64_t>(v->AsInteger());
    return true;
  };
  for (; step != end; ++step) {
    switch (step->Op) {
      case TCvdIntegerOp::kPushVariable:
        if (!read(step->Slot)) return false;
        below[depth++] = top;
        top = operand;
        break;
      case TCvdIntegerOp::kPushInteger:
        below[depth++] = top;
        top = static_cast<uint64_t>(step->Integer);
        break;
      case TCvdIntegerOp::kAddVariable:
        if (!read(step->Slot)) return false;
        top += operand;
        break;
      case TCvdIntegerOp::kAddInteger: top += static_cast<uint64_t>(step->Integer); break;
      case TCvdIntegerOp::kAddStack: top = below[--depth] + top; break;
      case TCvdIntegerOp::kSubtractVariable:
        if (!read(step->Slot)) return false;
        top -= operand;
        break;
      case TCvdIntegerOp::kSubtractInteger: top -= static_cast<uint64_t>(step->Integer); break;
      case TCvdIntegerOp::kSubtractStack: top = below[--depth] - top; break;
      case TCvdIntegerOp::kMultiplyVariable:
        if (!read(step->Slot)) return false;
        top *= operand;
        break;
      case TCvdIntegerOp::kMultiplyInteger: top *= static_cast<uint64_t>(step->Integer); break;
      case TCvdIntegerOp::kMultiplyStack: top = below[--depth] * top; break;
      case TCvdIntegerOp::kNegate: top = 0 - top; break;
    }
  }
  out = static_cast<int64_t>(top);
  return true;
}

}  // namespace

bool TCvdCoreSolver::KeptIntegerReady(const TCvdDecodedCode& code) {
  // An integer form reads no column and calls nothing: what is left of
  // KeptResolved's checks, the kept variables first.
  if (!RunDecodedCode || SingleFactor || continueOnError_ || checkOnly_ || variables_ == nullptr) return false;
  const TCvdDecodedCode::TResolved& known = code.Resolved;
  if (known.Stamp == variables_->ChangeStamp()) return known.AllPlain;
  return ResolveVariables(code) && known.AllPlain;
}

bool TCvdCoreSolver::KeptIntegerAssign(const TCvdDecodedCode& code, TCvdVariant& result) {
  if (!KeptIntegerReady(code)) return false;
  TCvdSingleVariable* const* variables = code.Resolved.Variables.data();
  const TCvdIntegerStep* steps = code.IntegerSteps.data();
  if (code.IntegerForm == TCvdIntegerForm::kValue) {
    int64_t x = 0;
    if (!RunIntegerSteps(steps, steps + code.IntegerLeft, variables, x)) return false;
    result.SetInteger(x);
    return true;
  }
  // What DecodedAssign and DecodedScalarAssign decide for such a tree.
  TCvdSingleVariable* variable = variables[code.IntegerTarget];
  TCvdVariant* storage = variable->ValueStorage().get();
  if (storage == nullptr || variable->IsReadOnly() || variable->Type != mtInteger) return false;
  int64_t x = 0;
  if (!RunIntegerSteps(steps, steps + code.IntegerLeft, variables, x)) return false;
  storage->SetInteger(x);
  result.SetInteger(x);
  return true;
}

int TCvdCoreSolver::KeptIntegerCompare(const TCvdDecodedCode& code) {
  if (services_.CaretOption || !KeptIntegerReady(code)) return -1;
  TCvdSingleVariable* const* variables = code.Resolved.Variables.data();
  const TCvdIntegerStep* steps = code.IntegerSteps.data();
  const TCvdIntegerStep* middle = steps + code.IntegerLeft;
  const TCvdIntegerStep* end = steps + code.IntegerSteps.size();
  int64_t a = 0, b = 0;
  if (!(middle - steps == 1 ? IntegerOperand(*steps, variables, a) : RunIntegerSteps(steps, middle, variables, a)) ||
      !(end - middle == 1 ? IntegerOperand(*middle, variables, b) : RunIntegerSteps(middle, end, variables, b))) {
    return -1;
  }
  const int order = a < b ? 1 : a == b ? 2 : 3;
  return (code.IntegerTarget >> (order - 1)) & 1;
}

bool TCvdCoreSolver::KeptScalarAssign(const TCvdDecodedCode& code, TCvdVariant& result) {
  if (code.IntegerForm == TCvdIntegerForm::kAssign || code.IntegerForm == TCvdIntegerForm::kValue) {
    if (KeptIntegerAssign(code, result)) return true;
  }
  const TCvdDecodedNode& root = code.Nodes[code.Root];
  if (root.Scalar) {
    // A number alone (a procedure's result): computed, nothing stored.
    if (!KeptResolved(code)) return false;
    const TCvdDecodedCode::TResolved& resolved = code.Resolved;
    const TScalarScope scope{code, resolved.Variables.data(), resolved.Plain.data(), nullptr, strictTypes_};
    TScalar x;
    if (!KeptScalar(scope, code.Root, x)) return false;
    Box(x, result);
    return true;
  }
  if (root.Kind != TCvdNodeKind::kAssign || !code.Nodes[root.Arg].Scalar || !KeptResolved(code)) {
    return false;
  }
  // What DecodedAssign and DecodedScalarAssign decide for such a tree.
  const TCvdDecodedCode::TResolved& resolved = code.Resolved;
  if (!resolved.Plain[root.Slot]) return false;
  TCvdSingleVariable* variable = resolved.Variables[root.Slot];
  TCvdVariant* storage = variable->ValueStorage().get();
  if (storage == nullptr || variable->IsReadOnly()) return false;
  const TScalarScope scope{code, resolved.Variables.data(), resolved.Plain.data(), nullptr, strictTypes_};
  TScalar x;
  if (!KeptScalar(scope, root.Arg, x) || variable->Type != (x.IsReal ? mtFloat : mtInteger)) return false;
  Box(x, *storage);
  Box(x, result);
  return true;
}

int TCvdCoreSolver::KeptScalarCompare(const TCvdDecodedCode& code) {
  if (code.IntegerForm == TCvdIntegerForm::kCompare) {
    if (const int holds = KeptIntegerCompare(code); holds >= 0) return holds;
  }
  const TCvdDecodedNode& root = code.Nodes[code.Root];
  if (root.Kind != TCvdNodeKind::kCompare || !code.Nodes[root.Arg].Scalar || !code.Nodes[root.Mark].Scalar ||
      services_.CaretOption || !KeptResolved(code)) {
    return -1;
  }
  const TCvdDecodedCode::TResolved& resolved = code.Resolved;
  const TScalarScope scope{code, resolved.Variables.data(), resolved.Plain.data(), nullptr, strictTypes_};
  TScalar a, b;
  if (!KeptScalar(scope, root.Arg, a) || !KeptScalar(scope, root.Mark, b)) return -1;
  const int order = !a.IsReal && !b.IsReal ? CompareInt64(a.Integer, b.Integer)
                                           : CompareReal(a.AsReal(), b.AsReal());
  return order > 0 && DecodedOrderHolds(root.Slot, order) ? 1 : 0;
}

TCvdCoreSolver::TKeptStep TCvdCoreSolver::KeptCountStep(const TCvdDecodedCode& step,
                                                        const TCvdDecodedCode& test, TCvdVariant& value,
                                                        bool& holds) {
  if (step.IntegerForm == TCvdIntegerForm::kAssign && test.IntegerForm == TCvdIntegerForm::kCompare &&
      KeptIntegerReady(step)) {
    // The integer forms of both: v := v + k is two steps, the step of nearly
    // every counted loop.
    TCvdSingleVariable* variable = step.Resolved.Variables[step.IntegerTarget];
    TCvdVariant* storage = variable->ValueStorage().get();
    const TCvdIntegerStep* steps = step.IntegerSteps.data();
    int64_t x = 0;
    if (storage != nullptr && !variable->IsReadOnly() && variable->Type == mtInteger &&
        storage->ValueType() == mtInteger) {
      if (step.IntegerSteps.size() == 2 && steps[0].Op == TCvdIntegerOp::kPushVariable &&
          steps[0].Slot == step.IntegerTarget && steps[1].Op == TCvdIntegerOp::kAddInteger) {
        x = WrappedSum(storage->AsInteger(), steps[1].Integer);
      } else if (!RunIntegerSteps(steps, steps + step.IntegerSteps.size(), step.Resolved.Variables.data(), x)) {
        return TKeptStep::kNothing;
      }
      storage->SetInteger(x);
      value.SetInteger(x);
      const int answer = KeptIntegerCompare(test);
      if (answer < 0) return TKeptStep::kStepped;
      holds = answer == 1;
      return TKeptStep::kBoth;
    }
  }
  const TCvdDecodedNode& root = step.Nodes[step.Root];
  if (root.Kind != TCvdNodeKind::kAssign || step.Nodes[root.Arg].StepsCount == 0 || !KeptResolved(step)) {
    return TKeptStep::kNothing;
  }
  const TCvdDecodedCode::TResolved& resolved = step.Resolved;
  if (!resolved.Plain[root.Slot]) return TKeptStep::kNothing;
  TCvdSingleVariable* variable = resolved.Variables[root.Slot];
  TCvdVariant* storage = variable->ValueStorage().get();
  if (storage == nullptr || variable->IsReadOnly() || variable->Type != mtInteger) return TKeptStep::kNothing;
  const TCvdDecodedNode& arg = step.Nodes[root.Arg];
  const TCvdScalarStep* steps = &step.Steps[arg.StepsFirst];
  int64_t x = 0;
  if (arg.StepsCount == 2 && steps[0].Kind == TCvdStepKind::kLoad && steps[0].Source == TCvdStepSource::kVariable &&
      steps[0].Slot == root.Slot && steps[1].Kind == TCvdStepKind::kAdd &&
      steps[1].Source == TCvdStepSource::kInteger && storage->ValueType() == mtInteger) {
    // v := v + k, the step of nearly every counted loop.
    x = WrappedSum(storage->AsInteger(), steps[1].Integer);
  } else {
    const TScalarScope scope{step, resolved.Variables.data(), resolved.Plain.data(), nullptr, strictTypes_};
    if (!IntegerSteps(scope, arg, x)) return TKeptStep::kNothing;
  }
  storage->SetInteger(x);
  value.SetInteger(x);
  const int answer = KeptScalarCompare(test);
  if (answer < 0) return TKeptStep::kStepped;
  holds = answer == 1;
  return TKeptStep::kBoth;
}

int64_t TCvdCoreSolver::KeptIntegerLoop(const TCvdDecodedCode& body, const TCvdDecodedCode& step,
                                        const TCvdDecodedCode& test, int64_t passes, TCvdVariant& value,
                                        TLoopNext& next) {
  next = TLoopNext::kBody;
  if (body.IntegerForm != TCvdIntegerForm::kAssign || step.IntegerForm != TCvdIntegerForm::kAssign ||
      test.IntegerForm != TCvdIntegerForm::kCompare || services_.CaretOption || !KeptIntegerReady(body) ||
      !KeptIntegerReady(step) || !KeptIntegerReady(test)) {
    return 0;
  }
  // What KeptIntegerAssign and KeptCountStep ask of their targets, asked
  // once: Integer statements store numbers into number variables and
  // nothing else, so neither the variables found nor their kinds change
  // while the loop runs.
  TCvdSingleVariable* const* bodyVariables = body.Resolved.Variables.data();
  TCvdSingleVariable* target = bodyVariables[body.IntegerTarget];
  TCvdVariant* targetStorage = target->ValueStorage().get();
  TCvdSingleVariable* const* stepVariables = step.Resolved.Variables.data();
  TCvdSingleVariable* counter = stepVariables[step.IntegerTarget];
  TCvdVariant* counterStorage = counter->ValueStorage().get();
  if (targetStorage == nullptr || target->IsReadOnly() || target->Type != mtInteger ||
      counterStorage == nullptr || counter->IsReadOnly() || counter->Type != mtInteger) {
    return 0;
  }
  const TCvdIntegerStep* bodySteps = body.IntegerSteps.data();
  const TCvdIntegerStep* bodyEnd = bodySteps + body.IntegerLeft;
  const TCvdIntegerStep* stepSteps = step.IntegerSteps.data();
  const TCvdIntegerStep* stepEnd = stepSteps + step.IntegerSteps.size();
  // v := v + k, the step of nearly every counted loop.
  const bool increment = step.IntegerSteps.size() == 2 && stepSteps[0].Op == TCvdIntegerOp::kPushVariable &&
                         stepSteps[0].Slot == step.IntegerTarget &&
                         stepSteps[1].Op == TCvdIntegerOp::kAddInteger;
  TCvdSingleVariable* const* testVariables = test.Resolved.Variables.data();
  const TCvdIntegerStep* testSteps = test.IntegerSteps.data();
  const TCvdIntegerStep* testMiddle = testSteps + test.IntegerLeft;
  const TCvdIntegerStep* testEnd = testSteps + test.IntegerSteps.size();
  const auto side = [testVariables](const TCvdIntegerStep* from, const TCvdIntegerStep* to, int64_t& out) {
    return to - from == 1 ? IntegerOperand(*from, testVariables, out)
                          : RunIntegerSteps(from, to, testVariables, out);
  };
  int64_t made = 0;
  while (made < passes) {
    int64_t x = 0;
    if (!RunIntegerSteps(bodySteps, bodyEnd, bodyVariables, x)) return made;
    targetStorage->SetInteger(x);
    value.SetInteger(x);
    if (counterStorage->ValueType() != mtInteger) {
      next = TLoopNext::kStep;
      return made;
    }
    if (increment) {
      x = WrappedSum(counterStorage->AsInteger(), stepSteps[1].Integer);
    } else if (!RunIntegerSteps(stepSteps, stepEnd, stepVariables, x)) {
      next = TLoopNext::kStep;
      return made;
    }
    counterStorage->SetInteger(x);
    value.SetInteger(x);
    int64_t a = 0, b = 0;
    if (!side(testSteps, testMiddle, a) || !side(testMiddle, testEnd, b)) {
      next = TLoopNext::kTest;
      return made;
    }
    ++made;
    const int order = a < b ? 1 : a == b ? 2 : 3;
    if (((test.IntegerTarget >> (order - 1)) & 1) == 0) {
      next = TLoopNext::kEnd;
      return made;
    }
  }
  return made;
}

uint16_t TCvdCoreSolver::EvaluateKept(uint16_t object, std::string_view code, const TCvdDecodedCode* decoded,
                                      TCvdDbContext* context, TCvdVariant& result) {
  // A call is never a number alone.
  if (decoded != nullptr && !decoded->CallsProcedures && KeptScalarAssign(*decoded, result)) return 0;
  int32_t position = 1;
  uint16_t level = 0;
  keptTree_ = decoded;
  keptTreeCode_ = code.data();
  // EvaluateInContext and Evaluate in one: a statement that calls a
  // procedure comes here on every pass of its loop.
  ClearVariant(result);
  TCvdDbContext* previous = std::exchange(context_, context);
  uint16_t error = 0;
  try {
    error = EvaluateUnreported(object, code, position, 3, result, level);
    if (error > 0 && error < 0x8000) {
      // Reported in the statement's context, for the object it ran for
      // (the state guard has given the object back).
      const uint16_t saved = std::exchange(object_, object);
      ReportRuntimeError(error, code, 1, position);
      object_ = saved;
    }
  } catch (...) {
    context_ = previous;
    keptTree_ = nullptr;
    throw;
  }
  context_ = previous;
  keptTree_ = nullptr;
  if ((error > 0 && error < 0x8000) || position < 1 || static_cast<size_t>(position) > code.size()) return error;
  return RefuseRest(object, code, position);
}

bool TCvdCoreSolver::TestConditionKept(uint16_t object, std::string_view code, const TCvdDecodedCode* decoded,
                                       TCvdDbContext* context, uint16_t& error) {
  if (decoded != nullptr) {
    if (const int holds = KeptScalarCompare(*decoded); holds >= 0) {
      error = 0;
      return holds == 1;
    }
  }
  uint16_t level = 0;
  return TestConditionInContext(object, code, 3, context, error, level);
}

}  // namespace cvd

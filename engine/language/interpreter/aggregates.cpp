// CalcAggregates and ResetAggregates of the interpreter: the statistic
// functions and user aggregates of the symbol store, accumulated once per
// record and started afresh per group.
#include "engine/language/interpreter/aggregates.h"

#include <string>
#include <vector>

#include "engine/foundation/schema/relation_set.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/flag_scope.h"
#include "engine/language/symbols/symbol_store.h"

namespace cvd {

namespace {

// Feeds the current record into the aggregates of the symbol store and clears them for the next
// group. CalcAggregates evaluates a statistic function's argument from the code inside its name
// and lets Accumulate fold the value in; a user aggregate runs its own code instead. A statistic
// function's state is its shown value, FlagA, which tells that a value was stored, and Values, the
// working store of averages and extremes; ResetAggregates clears all three. While a pass runs,
// TAggregationCount holds the store's AggregationCounter above zero, so a nested CalcAggregates
// returns at once.
class TAggregationCount {
 public:
  explicit TAggregationCount(uint16_t& counter) : counter_(counter) { ++counter_; }
  // Runs on the early error returns too; a count left above zero would switch off all later
  // passes.
  ~TAggregationCount() { --counter_; }
  TAggregationCount(const TAggregationCount&) = delete;
  TAggregationCount& operator=(const TAggregationCount&) = delete;

 private:
  uint16_t& counter_;
};

TCvdRelationSet RelationsOf(const TCvdStatisticFunction& f) {
  TCvdRelationSet set;
  // The copy below does not check bounds, so the sizes have to agree.
  static_assert(sizeof(set) == sizeof(f.Definition));
  std::copy(f.Definition.begin(), f.Definition.end(), set.begin());
  return set;
}

// Inside a record loop an aggregate whose argument is one variable is not
// the loop's: it belongs to the group evaluation around the loop.
bool IsVariableArgument(const TCvdStatisticFunction& f) {
  // Exactly three bytes of argument, the first a variable code. A longer argument that merely
  // begins with a variable is an expression and does not count.
  return f.Name.size() == kAggregateArgumentOffset + 3 &&
         CodeKindOf(f.Name[kAggregateArgumentOffset]) == TCvdCodeKind::kVariable;
}

bool AccumulatesFor(const TCvdStatisticFunction& f, const TCvdRelationSet& set, bool recordLoop) {
  if (f.FlagB == 0) return false;
  TCvdRelationSet own = RelationsOf(f);
  // Handle 0 must be in both sets or in neither, which a subset test alone would miss. {3}
  // accumulates for {3,4} but not for {0,3}, and {0,3} not for {3,4}.
  if (HandleInSet(own, 0) != HandleInSet(set, 0)) return false;
  ExcludeHandle(own, 0);
  if (!IsHandleSubset(own, set)) return false;
  return !(recordLoop && IsVariableArgument(f));
}

void StoreValue(TCvdStatisticFunction& f, const TCvdVariant& value) {
  f.SetValue(value);
  f.FlagA = 1;
}

// MaxN and MinN keep the two extremes in Values (the most extreme first)
// and show the third.
void AccumulateExtremes(TCvdCoreSolver& solver, TCvdStatisticFunction& f,
                               const TCvdVariant& t, bool greatest) {
  // The comparison answers 3 for greater, and 1 is what MinN looks for. MaxN with Values {9,7}
  // showing 5 gets 8: it beats 5 and 7 but not 9, so 7 becomes the shown value and Values {9,8}.
  // Until a third value arrives nothing is shown and FlagA stays 0.
  if (VariantIsNull(t) || f.Values.size() < 2) return;
  const int16_t beats = greatest ? 3 : 1;
  if (f.FlagA != 0) {
    TCvdVariant current;
    f.GetValue(current);
    if (solver.CompareVariants(t, current, 0) != beats) return;
  }
  // Walks from the lesser extreme upwards; an empty place counts as beaten. An equal value does
  // not beat, so duplicates take places of their own.
  size_t place = 2;
  while (place > 0 && (VariantIsEmpty(f.Values[place - 1]) ||
                       solver.CompareVariants(t, f.Values[place - 1], 0) == beats))
    --place;
  if (place == 2) {
    StoreValue(f, t);
    return;
  }
  // The displaced second extreme must be shown before the shift overwrites it.
  if (!VariantIsEmpty(f.Values[1])) StoreValue(f, f.Values[1]);
  for (size_t i = 1; i > place; --i) f.Values[i] = f.Values[i - 1];
  f.Values[place] = t;
}

int16_t Accumulate(TCvdCoreSolver& solver, TCvdStatisticFunction& f, const TCvdVariant& t,
                          uint16_t pickCondition) {
  TCvdVariant value;
  f.GetValue(value);
  const bool isNull = VariantIsNull(t);
  switch (f.AggregateCode()) {
    case kAggFirst:
      if (!isNull && f.FlagA == 0) StoreValue(f, t);
      return 0;
    case kAggLast:
      if (!isNull) StoreValue(f, t);
      return 0;
    case kAggPick:
      // A picked null is stored too, unlike in First and Last.
      if (pickCondition != 0) StoreValue(f, t);
      return 0;
    case kAggSum:
    case kAggSubtotalSum: {
      // Nulls are not filtered here; AddValues decides what they do to the sum.
      const int16_t rc = solver.AddValues(value, t);
      if (rc < 0) return rc;
      StoreValue(f, value);
      return 0;
    }
    case kAggMax:
      // FlagA is tested first because before the first store there is no earlier value to compare
      // with.
      if (!isNull && (f.FlagA == 0 || solver.CompareVariants(t, value, 0) == 3)) StoreValue(f, t);
      return 0;
    case kAggMin:
      if (!isNull && (f.FlagA == 0 || solver.CompareVariants(t, value, 0) < 2)) StoreValue(f, t);
      return 0;
    case kAggMaxN:
    case kAggMinN:
      AccumulateExtremes(solver, f, t, f.AggregateCode() == kAggMaxN);
      return 0;
    case kAggCount:
    case kAggSubtotalCount:
      if (!isNull) {
        SetVariantInteger(value, false, value.AsInteger() + 1);
        StoreValue(f, value);
      }
      return 0;
    case kAggAverage: {
      if (isNull || f.Values.size() < 2) return 0;
      TCvdVariant real;
      // Converted before the sum and count are touched, so a failed conversion leaves the average
      // as it was.
      const int16_t rc = solver.ConvertValue(real, t, mtFloat, true);
      if (rc < 0) return rc;
      TCvdVariant& sum = f.Values[0];
      TCvdVariant& count = f.Values[1];
      // Values[0] is the sum and Values[1] the count; the shown mean is worked out anew each time.
      // After 2 and 4 they hold 6 and 2, and 3 is shown.
      const double total = (VariantIsEmpty(sum) ? 0.0 : sum.AsFloat()) + real.AsFloat();
      const int64_t n = (VariantIsEmpty(count) ? 0 : count.AsInteger()) + 1;
      SetVariantFloat(sum, false, mtFloat, total);
      SetVariantInteger(count, false, n);
      TCvdVariant mean;
      SetVariantFloat(mean, false, mtFloat, total / static_cast<double>(n));
      StoreValue(f, mean);
      return 0;
    }
    default: return 0;
  }
}

}  // namespace

int16_t TCvdCoreSolver::CalcAggregates(const TCvdRelationSet& set) {
  if (variables_ == nullptr || variables_->AggregationCounter != 0) return 0;
  TAggregationCount counting(variables_->AggregationCounter);
  // A copy: an argument may call procedures whose variables change the list.
  const std::vector<uint16_t> numbers = variables_->AggregateNumbers();
  for (const uint16_t n : numbers) {
    TCvdVariable* variable = variables_->GetVariableObject(n);
    if (auto* f = dynamic_cast<TCvdStatisticFunction*>(variable)) {
      if (!AccumulatesFor(*f, set, RecordLoop)) continue;
      // Copied because the evaluation may replace the variable that owns the name.
      const std::string code = f->Name;
      TCvdVariant t;
      int32_t position = static_cast<int32_t>(kAggregateArgumentOffset) + 1;
      uint16_t level = 0;
      auto error = static_cast<int16_t>(Evaluate(0, code, position, 3, t, level));
      // As a signed number a code from 0x8000 up is negative and does not stop the pass. A real
      // error comes back negated, 7 as -7.
      if (error > 0) return static_cast<int16_t>(-error);
      uint16_t hit = 0;
      if (f->AggregateCode() == kAggPick) {
        // Without a condition after the argument every value is picked.
        const auto conditionAt = static_cast<size_t>(position);  // after the separator
        // Position counts from 1, so the position of the separator is also the zero-based index of
        // the byte behind it.
        hit = 1;
        if (conditionAt < code.size()) {
          uint16_t conditionError = 0;
          hit = EvaluateCondition(0, std::string_view(code).substr(conditionAt), 3,
                                  conditionError, level)
                    ? 1
                    : 0;
          if (conditionError > 0 && conditionError < 0x8000)
            return static_cast<int16_t>(-static_cast<int16_t>(conditionError));
        }
      }
      // The evaluation may have replaced the variable.
      if (variables_->GetVariableObject(n) != f) continue;
      // An error ends the pass here; aggregates handled earlier keep their new values.
      if ((error = Accumulate(*this, *f, t, hit)) < 0) return error;
    } else if (auto* u = dynamic_cast<TCvdUserAggregate*>(variable)) {
      // User aggregates run in each pass, whatever the relation set or record loop.
      const std::string code = u->CalculateCode;
      const uint16_t object = u->ObjectId;
      TCvdVariant result;
      uint16_t error = 0;
      {
        TFlagScope running(Running, true);
        error = EvaluateDefault(object, code, result);
      }
      if (static_cast<int16_t>(error) > 0) return static_cast<int16_t>(-static_cast<int16_t>(error));
      // Only pointers are compared, so a variable replaced during the evaluation is not touched.
      if (variables_->GetVariableObject(n) == u) u->SetValue(result);
    }
  }
  return 0;
}

void TCvdCoreSolver::ResetAggregates(uint16_t level, const TCvdRelationSet& set, bool subtotal) {
  if (variables_ == nullptr) return;
  TCvdRelationSet scope = set;
  // The two bounds select by numeric order of the aggregate codes: First, Last and Pick must stay
  // below Sum, and the subtotal codes at the end.
  uint8_t firstCode = kAggFirst;
  uint8_t lastCode = kAggSubtotalCount;
  if (level > 0) {
    // A group change restarts the running aggregates of the level; First,
    // Last and Pick keep what the group before showed.
    FillHandleSet(scope);
    firstCode = kAggSum;
  } else if (subtotal) {
    FillHandleSet(scope);
    firstCode = kAggSubtotalSum;
  }
  const std::vector<uint16_t> numbers = variables_->AggregateNumbers();
  for (const uint16_t n : numbers) {
    TCvdVariable* variable = variables_->GetVariableObject(n);
    if (auto* f = dynamic_cast<TCvdStatisticFunction*>(variable)) {
      const uint8_t code = f->AggregateCode();
      if (code < firstCode || code > lastCode) continue;
      if (!IsHandleSubset(RelationsOf(*f), scope)) continue;
      // The third byte of the name holds the group level, so a change of level 2 leaves the
      // aggregates of level 1 running.
      if (level > 0 && (f->Name.size() < 3 || static_cast<uint8_t>(f->Name[2]) != level)) continue;
      if (RecordLoop && IsVariableArgument(*f)) continue;
      f->Reset();
      for (TCvdVariant& v : f->Values) ClearVariant(v);
      // With FlagA left at 1, Max and Min would compare the next group's first value with a
      // cleared one, and First would ignore it.
      f->FlagA = 0;
    } else if (auto* u = dynamic_cast<TCvdUserAggregate*>(variable)) {
      // The reset code runs for each user aggregate, whatever the level, set or subtotal.
      const std::string code = u->ResetCode;
      TCvdVariant ignored;
      TFlagScope running(Running, true);
      (void)EvaluateDefault(u->ObjectId, code, ignored);
    }
  }
}

}  // namespace cvd

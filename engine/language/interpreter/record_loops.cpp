// The record loops of the record-set routines: over the primary table of
// the current database context, and over the rows of a query execution
// plan that joins the linked tables.
#include "engine/language/interpreter/record_loops.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/schema/relation_set.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/session_context.h"

namespace cvd {

namespace {

// The plan loop's flags, put back on every path.
class TLoopFlags {
 public:
  // The initializers read the three flags before the body overwrites them; the destructor depends
  // on those copies.
  explicit TLoopFlags(TCvdCoreSolver& solver)
      : solver_(solver),
        recordLoop_(solver.RecordLoop),
        singleFactor_(solver.SingleFactor),
        scanStart_(solver.ScanStart()) {
    solver.RecordLoop = true;
    solver.SingleFactor = false;
    solver.SetScanStart(false);
  }
  ~TLoopFlags() {
    solver_.RecordLoop = recordLoop_;
    solver_.SingleFactor = singleFactor_;
    solver_.SetScanStart(scanStart_);
  }
  TLoopFlags(const TLoopFlags&) = delete;
  TLoopFlags& operator=(const TLoopFlags&) = delete;

 private:
  TCvdCoreSolver& solver_;
  bool recordLoop_;
  bool singleFactor_;
  bool scanStart_;
};

// The context's accessors of the relations of Set that the plan moves
// through accessors of its own.
struct TShownRelation {
  // The accessor through which the condition sees the row.
  TCvdAccessor* Context;
  // The plan's accessor, whose record number the loop copies to Context.
  TCvdAccessor* Plan;
};

// Pairs two accessors only where both exist and differ; if the plan moves the context's accessor
// itself, there is no position to carry over. The result holds plain pointers, so it must not
// outlive the plan.
std::vector<TShownRelation> ShownRelations(TCvdLinkPlan& plan, TCvdDbContext& context,
                                           const TCvdRelationSet& set) {
  std::vector<TShownRelation> shown;
  for (int h = 1; h <= kMaxRelationHandle; ++h) {
    if (!HandleInSet(set, h)) continue;
    TCvdAccessor* own = context.GetAccessor(static_cast<uint16_t>(h));
    TCvdAccessor* planned = plan.AccessorOf(static_cast<uint16_t>(h));
    if (own != nullptr && planned != nullptr && own != planned) shown.push_back({own, planned});
  }
  return shown;
}

}  // namespace

// Scans the primary table and reduces its rows by routine: Exists stops at the first hit, Count
// adds one per hit, Sum adds up the expression's values and Link feeds the aggregates. Returns 0
// or a negative engine code. The result starts as integer 0, which is what an empty table yields.
int16_t TCvdCoreSolver::LoopLinkedRecords(uint8_t routine, std::string_view condition,
                                          TCvdVariant& result) {
  TCvdDbContext* context = CurrentDbContext();
  TCvdAccessor* accessor = context != nullptr ? context->GetPrimaryAccessor() : nullptr;
  if (accessor == nullptr) return -kErrBadTableName;
  TCvdRelationSet own{};
  HandleSetOf(accessor->RelationHandle(), own);
  // The saved position holds the order and range as well, which the scan's
  // index choice below changes.
  accessor->SavePosition();
  // Doubles as a flag: it is set only after BeginRead has succeeded, so restore does not close a
  // read bracket that was never opened.
  TCvdRelation* reading = nullptr;
  const auto restore = [&] {
    if (reading != nullptr) (void)reading->EndRead();
    accessor->RestorePosition();
  };
  int16_t rc = 0;
  try {
    // Tested before the scan, so a faulty condition is reported even when the table has no rows.
    if (const int16_t checked = TestCondition(condition, 2); checked < 0) {
      restore();
      return checked;
    }
    // The set own holds just the primary table's handle, which confines the reset here and
    // CalcAggregates below to that relation.
    if (routine == kLoopLink) ResetAggregates(0, own, false);
    TCvdRelation& relation = accessor->GetRelation();
    if ((rc = relation.BeginRead()) < 0) {
      restore();
      return rc;
    }
    reading = &relation;
    accessor->ChooseIndexForCondition(condition);
    SetVariantInteger(result, false, 0);
    rc = accessor->First();
    while (rc == 0) {
      if (routine == kLoopSum) {
        TCvdVariant t;
        // The signed cast turns a mark such as 0xFFFF into -1, so the test for > 0 catches real
        // errors only.
        const auto error = static_cast<int16_t>(EvaluateDefault(0, condition, t));
        if (error > 0) {
          rc = static_cast<int16_t>(-error);
          break;
        }
        if ((rc = AddValues(result, t)) < 0) break;
      } else {
        uint16_t error = 0;
        uint16_t level = 0;
        const bool hit = EvaluateCondition(0, condition, 3, error, level);
        if (static_cast<int16_t>(error) > 0) {
          rc = static_cast<int16_t>(-static_cast<int16_t>(error));
          break;
        }
        if (hit) {
          if (routine == kLoopExists) {
            // Leaves the loop with rc still 0, so the early stop counts as success.
            SetVariantInteger(result, false, 1);
            break;
          }
          if (routine == kLoopLink) {
            SetVariantInteger(result, false, 1);
            if ((rc = CalcAggregates(own)) < 0) break;
          } else if (routine == kLoopCount) {
            SetVariantInteger(result, false, result.AsInteger() + 1);
          }
        }
      }
      rc = accessor->Next();
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  // Running past the last row, or finding no first one, ends the loop with -kErrRecordNotFound.
  // That is the normal finish and becomes 0.
  return rc == -kErrRecordNotFound ? 0 : rc;
}

// Walks the joined rows of a plan made from the link model. For each row it moves the context's
// accessors to the plan's records and then evaluates the condition. Errors inside the loop gather
// in loopError as positive codes and are reported at the very end, after the tables are restored.
void TCvdCoreSolver::LoopRecordsByPlan(uint16_t object, uint8_t routine, TCvdVariant& result,
                                       std::string_view condition, const TCvdRelationSet& set) {
  TLoopFlags flags(*this);
  if (routine == kLoopLink) ResetAggregates(0, set, false);
  TCvdSessionContext* session = Session();
  TCvdDbContext* context = CurrentDbContext();
  TCvdLinkModel* model = session != nullptr ? session->LinkModel() : nullptr;
  if (context == nullptr || model == nullptr) {
    Fail(kErrNotSupported, u"links");
    return;
  }
  model->SetPrimaryTable(static_cast<uint16_t>(context->Primary()));
  TCvdRelationSet extended{};
  // The extended set serves the read bracket, the accessor pairs and the positions kept for Sel;
  // the plan and the aggregates work with set itself.
  AddLinkMasters(*model, set, extended);
  if (const int16_t rc = session->BeginReadSet(extended); rc < 0) {
    SetError(static_cast<int16_t>(-rc));
    return;
  }
  ICvdQueryPlanFactory* factory = registry_.QueryPlanFactory();
  std::unique_ptr<TCvdLinkPlan> plan =
      factory != nullptr ? factory->NewPlan(*session) : session->NewLinkPlan();
  // A factory that returns no plan is not backed up by the session's own plans. The read bracket
  // is already open and has to be closed on this way out.
  if (!plan) {
    (void)session->EndReadSet(extended);
    Fail(kErrNotSupported, u"query plan");
    return;
  }
  TCvdStack& stack = services_.Stack();
  // Pairs with RestoreState on the same stack, so restore must run exactly once on each path after
  // this.
  context->SaveState(stack);
  // The kept record numbers are applied after RestoreState, which would otherwise undo them. The
  // plan is destroyed while the read bracket is still open.
  const auto restore = [&](const std::vector<std::pair<TCvdAccessor*, int32_t>>& keep) {
    context->RestoreState(stack);
    plan.reset();
    for (const auto& [accessor, recordNo] : keep) (void)accessor->GotoRecord(recordNo);
    (void)session->EndReadSet(extended);
  };
  int16_t loopError = 0;
  bool matched = false;
  bool linked = false;
  int64_t count = 0;
  double sum = 0;
  std::vector<std::pair<TCvdAccessor*, int32_t>> selected;
  try {
    int16_t rc = plan->BuildFromLinks(*model, set);
    // Hands the primary table's current record to the plan. The rc >= 0 test comes first, so a
    // failed build keeps its own error.
    if (TCvdAccessor* primary = context->GetPrimaryAccessor(); rc >= 0 && primary != nullptr)
      rc = plan->FixRecord(primary->RelationHandle(), primary->RecordNo());
    if (rc < 0) loopError = static_cast<int16_t>(-rc);
    if (loopError == 0) {
      // TestCondition gives 0 or a negative code, so the minus sign turns -25 into 25, the form
      // loopError uses.
      loopError = static_cast<int16_t>(-TestCondition(object, condition, 2));
    }
    if (loopError == 0 && (rc = plan->Restart()) < 0) loopError = static_cast<int16_t>(-rc);
    const std::vector<TShownRelation> shown = ShownRelations(*plan, *context, extended);
    while (loopError == 0 && plan->Next()) {
      for (const TShownRelation& s : shown) {
        if ((rc = s.Context->GotoRecord(s.Plan->RecordNo())) < 0) {
          loopError = static_cast<int16_t>(-rc);
          break;
        }
      }
      // The break above leaves only the inner loop; this one keeps the condition from being
      // evaluated on a row whose tables are only partly positioned.
      if (loopError != 0) break;
      if (routine == kLoopSum) {
        TCvdVariant t;
        int32_t position = 1;
        uint16_t level = 0;
        const auto error = static_cast<int16_t>(Evaluate(0, condition, position, 3, t, level));
        if (error > 0) {
          loopError = error;
        } else if (t.ValueType() == mtInteger) {
          // The sum is a double, so integers are exact only up to 2^53.
          sum += static_cast<double>(t.AsInteger());
        } else if (t.ValueType() == mtFloat) {
          sum += t.AsFloat();
        } else {
          std::u16string from, to;
          MelloTypeName(t.ValueType(), from);
          MelloTypeName(mtFloat, to);
          SetErrorArgument(from + u"->" + to);
          loopError = kErrTypeMismatch;
        }
        // Sum rows skip the condition code below; the while test then ends the scan if this row
        // set loopError.
        continue;
      }
      uint16_t error = 0;
      uint16_t level = 0;
      const bool hit = EvaluateCondition(object, condition, 3, error, level);
      if (static_cast<int16_t>(error) > 0) loopError = static_cast<int16_t>(error);
      if (!hit) continue;
      ++count;
      if (routine == kLoopLink) {
        linked = true;
        // An aggregate error is recorded only if there is none yet, so the first failure is the
        // one reported.
        if (const int16_t aggregated = CalcAggregates(set); aggregated < 0 && loopError == 0)
          loopError = static_cast<int16_t>(-aggregated);
      } else if (routine == kLoopSelect || routine == kLoopExists) {
        matched = true;
        break;
      }
    }
    // A scan cut short by a failing read is not the end of the data.
    if (loopError == 0 && plan->LastError() < 0) loopError = static_cast<int16_t>(-plan->LastError());
    // Sel positions the linked tables on its row: the state restored below
    // must not take that away.
    if (routine == kLoopSelect && matched) {
      for (int h = 1; h <= kMaxRelationHandle; ++h) {
        if (!HandleInSet(extended, h)) continue;
        if (TCvdAccessor* own = context->GetAccessor(static_cast<uint16_t>(h)))
          selected.emplace_back(own, own->RecordNo());
      }
    }
  } catch (...) {
    // After an exception nothing is kept, so even Sel's tables go back to their saved positions.
    restore({});
    throw;
  }
  restore(selected);
  switch (routine) {
    case kLoopLink: {
      // Handle 0 is added for this last aggregate pass, which runs after the restore and even when
      // no row matched.
      TCvdRelationSet withGroups{};
      WithHandle(set, 0, withGroups);
      const int16_t aggregated = CalcAggregates(withGroups);
      if (aggregated < 0 && loopError == 0) loopError = static_cast<int16_t>(-aggregated);
      // Link yields a float 1.0 or 0.0 here, whereas LoopLinkedRecords yields an integer 1 or 0.
      SetVariantFloat(result, false, mtFloat, linked ? 1.0 : 0.0);
      break;
    }
    case kLoopExists: SetVariantInteger(result, false, matched ? 1 : 0); break;
    case kLoopCount: SetVariantInteger(result, false, count); break;
    case kLoopSum: SetVariantFloat(result, false, mtFloat, sum); break;
    // Sel leaves result untouched, since its outcome is the table positions.
    default: break;
  }
  if (loopError > 0) SetError(loopError);
}

}  // namespace cvd

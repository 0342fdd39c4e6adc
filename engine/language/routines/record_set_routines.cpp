/*
 * Decodes a record-set call from the code stream and routes it to a single condition test, a loop
 * over linked records or a loop by plan. The operands come in a fixed order, the relation set and
 * then the condition, and both are consumed before the mode is looked at.
 */
#include "engine/language/routines/record_set_routines.h"

#include <string>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/flag_scope.h"
#include "engine/language/interpreter/record_loops.h"
#include "engine/language/routines/routine_support.h"
#include "engine/language/values/code_readers.h"
#include "engine/storage/access/db_context.h"

namespace cvd {

// The condition is checked first, and a negative answer returns before the result is written.
// After that the result is set to 1 or 0 even if the returned error is not 0.
int16_t RoutineLinkedAggregateStep(TCvdCoreSolver& solver, uint16_t object,
                                   const TCvdRelationSet&, std::string_view condition,
                                   TCvdVariant& result) {
  TFlagScope recordLoop(solver.RecordLoop, true);
  TFlagScope singleFactor(solver.SingleFactor, false);
  int16_t r = solver.TestCondition(object, condition, 2);
  if (r < 0) return r;
  auto error = static_cast<uint16_t>(r);
  auto level = static_cast<uint16_t>(solver.ContextIndexOf(0));
  const bool holds = solver.EvaluateCondition(object, condition, 3, error, level);
  routines::SetInteger(result, holds ? 1 : 0);
  return static_cast<int16_t>(-static_cast<int16_t>(error));
}

void RecordSetRoutine(TCvdCoreSolver& s, uint8_t op, TCvdVariant& result) {
  TCvdRelationSet set{};
  // The set is stored as raw bytes ahead of the condition, so it must be read in full for the next
  // read to start at the right place.
  for (uint8_t& byte : set) {
    byte = s.ReadCodeByte();
    if (s.Error() > 0) return;
  }
  s.RaiseLevel(1);
  size_t position = s.Position();
  int16_t err = 0;
  const std::string condition = ReadShortStringFromCode(s.Code(), position, err);
  if (err != 0) return s.Fail(kErrIncompleteExpression);
  // The reader advances a local position, which the solver takes over only once the condition was
  // read without error.
  s.SetPosition(position);
  // The primary table's own records are what the loop walks; what is left
  // in the set are the linked tables a plan has to join.
  if (TCvdDbContext* context = s.CurrentDbContext()) ExcludeHandle(set, context->Primary());

  // Leaving only here keeps the position behind the operands in every mode, so decoding can go on
  // after the call.
  if (s.Mode() != 3 || s.Error() > 0) {
    s.MarkRunTimeDependent();
    routines::SetInteger(result, 0);
    return;
  }
  // The step returns errors negated, so the sign is turned back for SetError: -5 becomes 5.
  if (op == kLoopSelect) {
    s.SetError(static_cast<int16_t>(
        -RoutineLinkedAggregateStep(s, s.CurrentObject(), set, condition, result)));
    return;
  }
  // A set that named just the primary table is empty by now and needs no plan.
  if (IsEmptyHandleSet(set)) {
    s.SetError(static_cast<int16_t>(-s.LoopLinkedRecords(op, condition, result)));
    return;
  }
  s.LoopRecordsByPlan(s.CurrentObject(), op, result, condition, set);
}

void InstallRecordSetRoutines(TCvdLanguageRegistry& registry) {
  registry.SetRecordSetRoutine(RecordSetRoutine);
}

}  // namespace cvd

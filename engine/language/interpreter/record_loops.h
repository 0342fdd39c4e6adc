// The record loops behind the record-set routines Sel, Link/LoopRecs,
// Exists, CountRecs and SumRecs (TCvdCoreSolver::LoopLinkedRecords and
// LoopRecordsByPlan, record_loops.cpp), and the seam through which the plan
// loop gets its query execution plan.
//
// Both loops leave the tables where they found them (positions, order and
// range, the context's state, read brackets), on error paths and when an
// exception passes through, except Sel, whose purpose is to position the
// tables on its first matching row.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/storage/relation/link_seams.h"

namespace cvd {

class TCvdSessionContext;

// Routine codes of the record-set routines.
enum : uint8_t {
  kLoopSelect = 216,
  kLoopLink = 217,
  kLoopExists = 218,
  kLoopCount = 219,
  kLoopSum = 222,
};

// Makes the query execution plans of the plan loop. The SQL processor
// gives the engine's language registry one; without it a session's own
// plans (NewLinkPlan) serve.
// A plan's rows may move accessors of its own (AccessorOf) or the
// context's; the loop shows each row through the context's accessors.
class ICvdQueryPlanFactory {
 public:
  virtual ~ICvdQueryPlanFactory() = default;
  // A new plan over the session's link model; nullptr when none can be made.
  virtual std::unique_ptr<TCvdLinkPlan> NewPlan(TCvdSessionContext& session) = 0;
};

}  // namespace cvd

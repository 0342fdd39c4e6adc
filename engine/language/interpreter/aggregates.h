// The aggregates of grouped evaluation as the interpreter accumulates them
// (TCvdCoreSolver::CalcAggregates and ResetAggregates, aggregates.cpp).
//
// A statistic function's name is its own compiled code:
//   OFFSET SIZE DESCRIPTION
//   0      1    kAggregateGroup (0xE3)
//   1      1    aggregate code (below)
//   2      1    group level (0: every level)
//   3      n    code of the argument; for Pick a separator byte and the
//               code of Pick's condition follow it
// Its definition block is the relation set of the tables the argument reads;
// handle 0 marks an aggregate over an aggregate, which accumulates only when
// the caller's set holds handle 0 as well.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/language/values/code_elements.h"

namespace cvd {

enum : uint8_t {
  kAggFirst = RoutineCode(TCvdCodeKind::kAggregateGroup, "First"),
  kAggLast = RoutineCode(TCvdCodeKind::kAggregateGroup, "Last"),
  kAggPick = RoutineCode(TCvdCodeKind::kAggregateGroup, "Pick"),
  kAggSum = RoutineCode(TCvdCodeKind::kAggregateGroup, "Sum"),
  kAggMax = RoutineCode(TCvdCodeKind::kAggregateGroup, "Max"),
  kAggMin = RoutineCode(TCvdCodeKind::kAggregateGroup, "Min"),
  kAggMaxN = RoutineCode(TCvdCodeKind::kAggregateGroup, "MaxN"),
  kAggMinN = RoutineCode(TCvdCodeKind::kAggregateGroup, "MinN"),
  kAggCount = RoutineCode(TCvdCodeKind::kAggregateGroup, "Count"),
  kAggAverage = RoutineCode(TCvdCodeKind::kAggregateGroup, "Avg"),
  kAggSubtotalSum = RoutineCode(TCvdCodeKind::kAggregateGroup, "ZSum"),
  kAggSubtotalCount = RoutineCode(TCvdCodeKind::kAggregateGroup, "ZCount"),
};

// Where the argument's code starts in the name (0-based).
inline constexpr size_t kAggregateArgumentOffset = 3;

}  // namespace cvd

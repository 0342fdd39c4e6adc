// The aggregates of grouped evaluation as the interpreter accumulates them
// (TCvdCoreSolver::CalcAggregates and ResetAggregates, aggregates.cpp).
//
// A statistic function's name is its own compiled code:
//   OFFSET SIZE DESCRIPTION
//   0      1    0xE3, the aggregate group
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

namespace cvd {

enum : uint8_t {
  kAggFirst = 1,
  kAggLast = 2,
  kAggPick = 3,
  kAggSum = 4,
  kAggMax = 5,
  kAggMin = 6,
  kAggMaxN = 7,
  kAggMinN = 8,
  kAggCount = 9,
  kAggAverage = 10,
  kAggSubtotalSum = 11,
  kAggSubtotalCount = 12,
};

// Where the argument's code starts in the name (0-based).
inline constexpr size_t kAggregateArgumentOffset = 3;

}  // namespace cvd

// Column-assignment code: an optional head ('E', table handle, one byte;
// the code's last byte then ends the list), then assignments separated by
// ',': a target (kColumn, or kLinkPath), '=' (kEqual) or ':='
// (kAssign), an expression. TCvdCoreSolver::AssignColumn runs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cvd {

class TCvdDbContext;

namespace CvdCoreSolver {

// The table the list assigns to and the 1-based position where the list
// starts: the handle after 'E' (start 4); the handle of a leading column
// (start 1); the context's primary table for a leading link path (start
// 1); else 0 with start 0.
uint16_t ReadTargetHandle(const TCvdDbContext* context, std::string_view code, size_t& start);

}  // namespace CvdCoreSolver

}  // namespace cvd

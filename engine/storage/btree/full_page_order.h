// The order in which sorted keys enter an empty tree so that the finished
// tree's nodes come out fuller than one by one: the bulk writers of the
// keyword links use it (index builds write their trees bottom-up,
// TCvdBTree::Build).
#pragma once

#include <cstdint>
#include <functional>

namespace cvd {

class TCvdBTree;

// The run length m of the pattern for Tree: half its largest node, at least 1.
int32_t FullPageRun(const TCvdBTree& tree);

// Hands the numbers 0 .. Count - 1 of keys sorted ascending to Insert in the
// full-page order: m keys directly, then repeatedly m keys set on a stack,
// m + 1 keys directly and the stacked keys popped (so in descending order);
// the keys left on the stack at the end are popped last. Stops at the first
// Insert that answers false and answers false; else true.
bool InsertInFullPageOrder(int32_t count, int32_t run, const std::function<bool(int32_t)>& insert);

}  // namespace cvd

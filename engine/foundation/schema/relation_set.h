// Sets and lists of session-local relation handles.
//
// A relation set is 32 bytes: handle h is bit h % 8 of byte h / 8 (least
// significant bit first). Handles in use are 1..254; the set of all
// relations is [1..254]. Single-handle operations ignore handles outside
// 0..255.
//
// A handle list holds at most 254 16-bit handles; a negative entry ends a
// list of fewer than 254.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace cvd {

using TCvdRelationSet = std::array<std::uint8_t, 32>;

constexpr int kMaxRelationHandle = 254;
using TCvdHandleList = std::array<std::int16_t, kMaxRelationHandle>;

void ClearHandleSet(TCvdRelationSet& set) noexcept;
void FillHandleSet(TCvdRelationSet& set) noexcept;
void HandleSetOf(int handle, TCvdRelationSet& set) noexcept;
void IncludeHandle(TCvdRelationSet& set, int handle) noexcept;
void ExcludeHandle(TCvdRelationSet& set, int handle) noexcept;
// result := set + [handle]
void WithHandle(const TCvdRelationSet& set, int handle, TCvdRelationSet& result) noexcept;
// set := set + other; set := set - other
void AddHandleSet(TCvdRelationSet& set, const TCvdRelationSet& other) noexcept;
void SubtractHandleSet(TCvdRelationSet& set, const TCvdRelationSet& other) noexcept;
void UnionHandleSets(const TCvdRelationSet& a, const TCvdRelationSet& b,
                     TCvdRelationSet& result) noexcept;
// result := [1..254] - set
void ComplementHandleSet(const TCvdRelationSet& set, TCvdRelationSet& result) noexcept;
bool HandleInSet(const TCvdRelationSet& set, int handle) noexcept;
bool IsEmptyHandleSet(const TCvdRelationSet& set) noexcept;
// Every handle of a is in b.
bool IsHandleSubset(const TCvdRelationSet& a, const TCvdRelationSet& b) noexcept;

// The handles 1..254 of `set` in ascending order; when fewer than 254, the
// entry after them is -1 (the entries after that are left as they were).
void HandleSetToList(const TCvdRelationSet& set, TCvdHandleList& list) noexcept;
// Index of `handle` among the list's first 254 entries, -1 when it is not
// there or a negative entry comes first.
int HandleListIndexOf(std::span<const std::int16_t> list, int handle) noexcept;
// The first entry (of the first 254, before any negative one) that is in
// `set`; 0 when none.
int FirstHandleInSet(std::span<const std::int16_t> list, const TCvdRelationSet& set) noexcept;

}  // namespace cvd

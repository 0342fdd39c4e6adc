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
#include <bit>
#include <cstddef>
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
inline bool HandleInSet(const TCvdRelationSet& set, int handle) noexcept {
  return handle >= 0 && handle < 256 && ((set[handle / 8] >> (handle % 8)) & 1) != 0;
}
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

// Calls Each(handle) for the handles from First on of `set` in ascending
// order, visiting only the set bits, 64 at a time: a set of a few handles
// costs a few steps, not one per possible handle.
template <class Each>
void ForEachHandleInSet(const TCvdRelationSet& set, Each each, int first = 1) {
  for (std::size_t word = 0; word < set.size() / 8; ++word) {
    std::uint64_t bits = 0;
    for (std::size_t b = 0; b < 8; ++b)
      bits |= std::uint64_t{set[word * 8 + b]} << (8 * b);
    for (; bits != 0; bits &= bits - 1) {
      const int handle = static_cast<int>(word * 64) + std::countr_zero(bits);
      if (handle >= first && handle >= 1 && handle <= kMaxRelationHandle) each(handle);
    }
  }
}

}  // namespace cvd

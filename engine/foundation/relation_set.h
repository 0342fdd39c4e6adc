// Sets and lists of session-local relation handles, and the clearing and
// copying of index field lists.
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

// ===== Index field lists =====

// One entry of an index field list: the column number (bit 15: descending;
// 0 ends the list; 0xFFFF as the first column marks an expression index),
// the key bytes of the column and its type code. Stored as 5 bytes.
struct TCvdIndexField {
  std::uint16_t Column = 0;
  std::uint16_t Length = 0;
  std::uint8_t TypeCode = 0;

  friend bool operator==(const TCvdIndexField&, const TCvdIndexField&) = default;
};

constexpr int kIndexFieldCount = 256;
// Old table levels keep only the first 10 entries (50 bytes).
constexpr int kShortIndexFieldCount = 10;
constexpr int kIndexFieldEntrySize = 5;

using TCvdIndexFields = std::array<TCvdIndexField, kIndexFieldCount>;

void ClearIndexFields(TCvdIndexFields& fields) noexcept;
void ClearShortIndexFields(TCvdIndexFields& fields) noexcept;
// dest cleared entirely, then the first 10 entries of source copied.
void CopyShortIndexFields(TCvdIndexFields& dest, const TCvdIndexFields& source) noexcept;

}  // namespace cvd

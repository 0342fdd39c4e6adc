// Relation handle sets and handle lists.
#include "engine/foundation/schema/relation_set.h"

#include <algorithm>

namespace cvd {

namespace {

// Keeps handle / 8 inside the 32 bytes: 255 gives byte 31, while 256 would give byte 32, past the
// end. 0 and 255 pass, although no relation uses them.
bool InRange(int handle) { return handle >= 0 && handle < 256; }

// [1..254]: every bit but 0 and 255.
constexpr TCvdRelationSet AllRelations() {
  TCvdRelationSet s{};
  for (auto& b : s) b = 0xFF;
  // Handle 0 is the lowest bit of byte 0 and handle 255 the highest bit of byte 31, so 0xFE and
  // 0x7F leave out just these two.
  s[0] = 0xFE;
  s[31] = 0x7F;
  return s;
}

}  // namespace

void ClearHandleSet(TCvdRelationSet& set) noexcept { set.fill(0); }

void FillHandleSet(TCvdRelationSet& set) noexcept { set = AllRelations(); }

void HandleSetOf(int handle, TCvdRelationSet& set) noexcept {
  // Cleared first, so that a handle outside 0..255 gives the empty set and not the old contents.
  set.fill(0);
  IncludeHandle(set, handle);
}

void IncludeHandle(TCvdRelationSet& set, int handle) noexcept {
  if (InRange(handle)) set[handle / 8] |= static_cast<std::uint8_t>(1u << (handle % 8));
}

void ExcludeHandle(TCvdRelationSet& set, int handle) noexcept {
  if (InRange(handle)) set[handle / 8] &= static_cast<std::uint8_t>(~(1u << (handle % 8)));
}

void WithHandle(const TCvdRelationSet& set, int handle, TCvdRelationSet& result) noexcept {
  result = set;
  IncludeHandle(result, handle);
}

void AddHandleSet(TCvdRelationSet& set, const TCvdRelationSet& other) noexcept {
  for (std::size_t i = 0; i < set.size(); ++i) set[i] |= other[i];
}

void SubtractHandleSet(TCvdRelationSet& set, const TCvdRelationSet& other) noexcept {
  for (std::size_t i = 0; i < set.size(); ++i) set[i] &= static_cast<std::uint8_t>(~other[i]);
}

void UnionHandleSets(const TCvdRelationSet& a, const TCvdRelationSet& b,
                     TCvdRelationSet& result) noexcept {
  // result may be the same object as a, but not as b: this assignment would overwrite b before it
  // is read.
  result = a;
  AddHandleSet(result, b);
}

void ComplementHandleSet(const TCvdRelationSet& set, TCvdRelationSet& result) noexcept {
  // The local copy lets result be the same object as set. Starting from [1..254] instead of
  // inverting the bytes keeps 0 and 255 out.
  TCvdRelationSet all = AllRelations();
  SubtractHandleSet(all, set);
  result = all;
}

bool IsEmptyHandleSet(const TCvdRelationSet& set) noexcept {
  return std::all_of(set.begin(), set.end(), [](std::uint8_t b) { return b == 0; });
}

bool IsHandleSubset(const TCvdRelationSet& a, const TCvdRelationSet& b) noexcept {
  for (std::size_t i = 0; i < a.size(); ++i) {
    // A bit of a that survives the mask is a handle b lacks.
    if ((a[i] & ~b[i]) != 0) return false;
  }
  return true;
}

void HandleSetToList(const TCvdRelationSet& set, TCvdHandleList& list) noexcept {
  std::size_t n = 0;
  ForEachHandleInSet(set, [&](int h) { list[n++] = static_cast<std::int16_t>(h); });
  // The walk yields at most 254 handles, so n stays within the list; a full list has no room for
  // the end mark.
  if (n < list.size()) list[n] = -1;
}

int HandleListIndexOf(std::span<const std::int16_t> list, int handle) noexcept {
  std::size_t n = std::min<std::size_t>(list.size(), kMaxRelationHandle);
  for (std::size_t i = 0; i < n; ++i) {
    if (list[i] < 0) return -1;
    if (list[i] == handle) return static_cast<int>(i);
  }
  return -1;
}

int FirstHandleInSet(std::span<const std::int16_t> list, const TCvdRelationSet& set) noexcept {
  std::size_t n = std::min<std::size_t>(list.size(), kMaxRelationHandle);
  for (std::size_t i = 0; i < n; ++i) {
    if (list[i] < 0) break;
    if (HandleInSet(set, list[i])) return list[i];
  }
  // 0 can stand for "none" because handles in use start at 1.
  return 0;
}

}  // namespace cvd

// TCvdBookmarkList: the marked record numbers of an accessor or cursor.
//
// Entries keep their positions while records are unmarked: a removed entry
// becomes a hole (0) instead of closing the gap, so an index held by a caller
// stays valid. Pack closes the holes when the caller is ready for it.
//
// Invariants (IsConsistent checks them):
//   1. LiveCount is the number of entries in 0..UsedCount-1 that are >= 1.
//   2. The entry at UsedCount - 1 is live, or UsedCount is 0.
//   3. While the lookup table is fresh, it maps each listed record number
//      to the lowest index holding it and the number of entries holding it.
// The lookup table serves IndexOf/Toggle/Remove on long lists; it is kept up
// by Add and Delete and rebuilt on demand after anything that moves entries.
//
// Not thread-safe: one list belongs to one accessor or cursor.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace cvd {

class TCvdBitArray;

class TCvdBookmarkList {
 public:
  // The capacity is no limit and reserves nothing: the first mark takes
  // room for 1024 entries.
  explicit TCvdBookmarkList(int32_t capacity = 0);

  int32_t LiveCount() const noexcept { return liveCount_; }
  int32_t UsedCount() const noexcept { return static_cast<int32_t>(items_.size()); }
  int32_t Capacity() const noexcept { return static_cast<int32_t>(items_.capacity()); }

  // Appends RecordNo. A number below 1 would be a hole counted as live and
  // is ignored.
  void Add(int32_t recordNo);
  // Shifts entries Index.. up and stores RecordNo at Index (0..UsedCount);
  // EhvListError for any other index. A number below 1 is ignored.
  void Insert(int32_t index, int32_t recordNo);
  // A live entry at a valid index becomes a hole; anything else is ignored.
  void Delete(int32_t index);
  // The lowest index holding RecordNo; -1 when absent or RecordNo < 1.
  int32_t IndexOf(int32_t recordNo);
  // IndexOf, then Delete; the former index, or -1 when absent.
  int32_t Remove(int32_t recordNo);
  // Removes RecordNo when listed, otherwise appends it.
  void Toggle(int32_t recordNo);

  // Live entries; -1 when none, or for Next/Prior an Index outside
  // 0..UsedCount-1.
  int32_t FirstIndex() const noexcept;
  int32_t LastIndex() const noexcept;
  int32_t NextIndex(int32_t index) const noexcept;
  int32_t PriorIndex(int32_t index) const noexcept;
  // The 0-based number of RecordNo among the live entries; -1 when absent.
  int32_t Ordinal(int32_t recordNo);

  // The raw entry (a record number or a hole); EhvListError outside
  // 0..UsedCount-1.
  int32_t GetItem(int32_t index) const;
  // Overwrites the entry; the counts follow when it turns from live to hole
  // or back. EhvListError outside 0..UsedCount-1.
  void SetItem(int32_t index, int32_t recordNo);

  // Removes every hole, keeping the order of the live entries.
  void Pack();
  // Empty; capacity kept.
  void Clear() noexcept;
  // Clear, then Source's live entries in order.
  void Assign(const TCvdBookmarkList& source);
  // Clear, then i + 1 for every set bit i in ascending order.
  void AssignFromBitArray(const TCvdBitArray& bits);
  // Writes the live entries in order into Buffer (at most its size); answers
  // how many were written.
  int32_t CopyLiveTo(std::span<int32_t> buffer) const noexcept;
  // Ascending; holes (0) come first.
  void Sort();

  bool IsConsistent() const;

 private:
  struct TLookup {
    int32_t First = 0;
    int32_t Count = 0;
  };
  static constexpr size_t kLookupThreshold = 64;

  void Grow();
  void CutTrailingHoles() noexcept;
  void InvalidateLookup() noexcept;
  void EnsureLookup();
  void LookupAdd(int32_t recordNo, int32_t index);

  std::vector<int32_t> items_;
  int32_t liveCount_ = 0;
  std::unordered_map<int32_t, TLookup> lookup_;
  bool lookupFresh_ = false;
};

}  // namespace cvd

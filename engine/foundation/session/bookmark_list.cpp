// The bookmark list: entries with holes, and the lookup table that keeps
// IndexOf fast on long lists.
#include "engine/foundation/session/bookmark_list.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/foundation/base/object_list.h"
#include "engine/foundation/containers/bit_array.h"

namespace cvd {

// The room is taken by the first mark (Grow): most lists, those of every
// accessor made to read a result, never hold one.
TCvdBookmarkList::TCvdBookmarkList(int32_t) {}

// Makes room for one more entry ahead of an add or insert. An empty list gets 1024 places at once;
// a full one doubles, so 1024 becomes 2048.
void TCvdBookmarkList::Grow() {
  if (items_.size() == items_.capacity()) {
    items_.reserve(std::max<size_t>(1024, items_.capacity() * 2));
  }
}

// Keeps the rule that a non-empty list ends in a live entry, on which LastIndex relies. A list of
// nothing but holes becomes empty.
void TCvdBookmarkList::CutTrailingHoles() noexcept {
  while (!items_.empty() && items_.back() < 1) items_.pop_back();
}

void TCvdBookmarkList::InvalidateLookup() noexcept {
  lookup_.clear();
  lookupFresh_ = false;
}

// Must be called in ascending index order, because the first call for a record fixes First and
// later ones just count. Record 7 at indexes 2 and 5 gives First 2 and Count 2.
void TCvdBookmarkList::LookupAdd(int32_t recordNo, int32_t index) {
  TLookup& entry = lookup_[recordNo];
  if (entry.Count++ == 0) entry.First = index;
}

void TCvdBookmarkList::EnsureLookup() {
  if (lookupFresh_) return;
  lookup_.clear();
  // The number of live entries is the most keys there can be, so the table need not rehash while
  // it fills.
  lookup_.reserve(static_cast<size_t>(liveCount_));
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i] >= 1) LookupAdd(items_[i], static_cast<int32_t>(i));
  }
  lookupFresh_ = true;
}

void TCvdBookmarkList::Add(int32_t recordNo) {
  // Numbers below 1 mean a hole, and a hole at the end would break the rule that the last entry is
  // live.
  if (recordNo < 1) return;
  Grow();
  items_.push_back(recordNo);
  ++liveCount_;
  // An append cannot change the First of a record already present, so a fresh table is kept up to
  // date instead of being dropped.
  if (lookupFresh_) LookupAdd(recordNo, UsedCount() - 1);
}

void TCvdBookmarkList::Insert(int32_t index, int32_t recordNo) {
  // Checked before the number, so a bad index throws even when there is nothing to insert. An
  // index equal to UsedCount() appends.
  if (index < 0 || index > UsedCount()) throw EhvListError(index);
  if (recordNo < 1) return;
  Grow();
  items_.insert(items_.begin() + index, recordNo);
  ++liveCount_;
  // Entries from index on have moved up by one, which makes their First values wrong.
  InvalidateLookup();
}

void TCvdBookmarkList::Delete(int32_t index) {
  if (index < 0 || index >= UsedCount() || items_[index] < 1) return;
  // Leaves a hole instead of closing the gap, so the other entries keep their indexes.
  const int32_t recordNo = std::exchange(items_[index], 0);
  --liveCount_;
  if (lookupFresh_) {
    auto it = lookup_.find(recordNo);
    if (--it->second.Count == 0) {
      lookup_.erase(it);
    } else if (it->second.First == index) {
      // First was the lowest index and Count is still above 0, so another occurrence must follow.
      // With record 7 at 2 and 5, deleting index 2 sets First to 5.
      auto next = std::find(items_.begin() + index + 1, items_.end(), recordNo);
      it->second.First = static_cast<int32_t>(next - items_.begin());
    }
  }
  CutTrailingHoles();
}

int32_t TCvdBookmarkList::IndexOf(int32_t recordNo) {
  if (recordNo < 1) return -1;
  // A short list is scanned without building the table, but a table that is already fresh is used
  // at any length.
  if (items_.size() < kLookupThreshold && !lookupFresh_) {
    auto it = std::find(items_.begin(), items_.end(), recordNo);
    return it == items_.end() ? -1 : static_cast<int32_t>(it - items_.begin());
  }
  EnsureLookup();
  auto it = lookup_.find(recordNo);
  return it == lookup_.end() ? -1 : it->second.First;
}

int32_t TCvdBookmarkList::Remove(int32_t recordNo) {
  const int32_t index = IndexOf(recordNo);
  // Removes one occurrence, the first; duplicates further on stay. The index returned is where the
  // mark stood.
  if (index >= 0) Delete(index);
  return index;
}

void TCvdBookmarkList::Toggle(int32_t recordNo) {
  if (Remove(recordNo) < 0) Add(recordNo);
}

int32_t TCvdBookmarkList::FirstIndex() const noexcept {
  // -1 makes the search start at entry 0, which may itself be a hole.
  return items_.empty() ? -1 : NextIndex(-1);
}

int32_t TCvdBookmarkList::LastIndex() const noexcept {
  // Trailing holes are never kept, so the last entry is live.
  return UsedCount() - 1;
}

int32_t TCvdBookmarkList::NextIndex(int32_t index) const noexcept {
  // -1 is allowed internally as "before the first".
  if (index < -1 || index >= UsedCount()) return -1;
  for (int32_t i = index + 1; i < UsedCount(); ++i) {
    if (items_[i] >= 1) return i;
  }
  return -1;
}

int32_t TCvdBookmarkList::PriorIndex(int32_t index) const noexcept {
  if (index < 0 || index >= UsedCount()) return -1;
  for (int32_t i = index - 1; i >= 0; --i) {
    if (items_[i] >= 1) return i;
  }
  return -1;
}

int32_t TCvdBookmarkList::Ordinal(int32_t recordNo) {
  const int32_t index = IndexOf(recordNo);
  if (index < 0) return -1;
  // Counts live entries alone: in 4, hole, 9 the record 9 has index 2 but ordinal 1.
  return static_cast<int32_t>(
      std::count_if(items_.begin(), items_.begin() + index, [](int32_t r) { return r >= 1; }));
}

int32_t TCvdBookmarkList::GetItem(int32_t index) const {
  if (index < 0 || index >= UsedCount()) throw EhvListError(index);
  return items_[index];
}

void TCvdBookmarkList::SetItem(int32_t index, int32_t recordNo) {
  if (index < 0 || index >= UsedCount()) throw EhvListError(index);
  const bool wasLive = items_[index] >= 1;
  const bool isLive = recordNo >= 1;
  items_[index] = isLive ? recordNo : 0;
  // Adds 1 when a hole becomes live, takes 1 away when a live entry becomes a hole, and changes
  // nothing otherwise.
  liveCount_ += static_cast<int32_t>(isLive) - static_cast<int32_t>(wasLive);
  // Making the last entry a hole shortens the list, along with any holes just before it.
  CutTrailingHoles();
  InvalidateLookup();
}

void TCvdBookmarkList::Pack() {
  // Closes the gaps, so indexes change; the live count stays, since just holes go.
  std::erase_if(items_, [](int32_t r) { return r < 1; });
  InvalidateLookup();
}

void TCvdBookmarkList::Clear() noexcept {
  items_.clear();
  liveCount_ = 0;
  InvalidateLookup();
}

void TCvdBookmarkList::Assign(const TCvdBookmarkList& source) {
  if (&source == this) {
    // Clear would wipe the source here. Packing gives what a copy would: the live entries in
    // order, without holes.
    Pack();
    return;
  }
  Clear();
  for (int32_t r : source.items_) {
    if (r >= 1) Add(r);
  }
}

void TCvdBookmarkList::AssignFromBitArray(const TCvdBitArray& bits) {
  Clear();
  const uint8_t* bytes = bits.Buffer();
  // Counted in bits, and limited to what the buffer holds.
  const size_t size = std::min(bits.Size(), bits.ByteSize() * 8);
  for (size_t byte = 0; byte * 8 < size; ++byte) {
    if (bytes[byte] == 0) continue;
    for (size_t bit = byte * 8; bit < std::min(size, byte * 8 + 8); ++bit) {
      // Bits count from 0 and records from 1, so bit 1 of byte 1, which is bit 9, marks record 10.
      if (bytes[byte] & (1u << (bit % 8))) Add(static_cast<int32_t>(bit + 1));
    }
  }
}

int32_t TCvdBookmarkList::CopyLiveTo(std::span<int32_t> buffer) const noexcept {
  size_t n = 0;
  for (int32_t r : items_) {
    // A buffer that is too small gets the first live entries, and the result is the number
    // written.
    if (n == buffer.size()) break;
    if (r >= 1) buffer[n++] = r;
  }
  return static_cast<int32_t>(n);
}

// Puts the records in ascending order. Holes are stored as 0 and move to the front, so the last
// entry is still a live one.
void TCvdBookmarkList::Sort() {
  // Marks are mostly added in record order already; std::sort stays
  // O(n log n) on sorted input where a naive quicksort would not.
  std::sort(items_.begin(), items_.end());
  InvalidateLookup();
}

// Tests the rules the other methods rely on: the live count is right, the last entry is live, and
// a fresh table agrees with the entries. It searches the list again for each record, so its cost
// grows quickly with length.
bool TCvdBookmarkList::IsConsistent() const {
  const auto live = std::count_if(items_.begin(), items_.end(), [](int32_t r) { return r >= 1; });
  if (live != liveCount_) return false;
  if (!items_.empty() && items_.back() < 1) return false;
  if (lookupFresh_) {
    size_t total = 0;
    for (const auto& [recordNo, entry] : lookup_) {
      auto first = std::find(items_.begin(), items_.end(), recordNo);
      if (first - items_.begin() != entry.First) return false;
      if (std::count(items_.begin(), items_.end(), recordNo) != entry.Count) return false;
      total += static_cast<size_t>(entry.Count);
    }
    // A record missing from the table escapes the checks in the loop; the sum of the counts
    // reveals it.
    if (total != static_cast<size_t>(liveCount_)) return false;
  }
  return true;
}

}  // namespace cvd

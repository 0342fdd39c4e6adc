// TDynArray: growth, copies in and out, linear and binary lookup.
#include "engine/foundation/containers/dyn_array.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/foundation/base/object_list.h"

namespace cvd {

// Keeps equal-sized records back to back in one block, with the number in use counted apart from
// the room allocated. Additions go through Grow before they write, and indexed access passes
// CheckIndex first. Find relies on the caller's ordering when Sorted is set, since Add appends at
// the end whatever the key.
TDynArray::TDynArray(int32_t capacity, int32_t itemSize)
    : capacity_(std::max(capacity, 0)), itemSize_(std::max(itemSize, 1)) {
  data_.resize(static_cast<size_t>(capacity_) * itemSize_);
}

void TDynArray::CheckIndex(int32_t index, int32_t limit) const {
  if (index < 0 || index >= limit) {
    throw EhvListError(index);
  }
}

void TDynArray::Grow() {
  if (count_ < capacity_) return;
  // Doubling from a minimum of 1 lets an array of capacity 0 grow: 0, 1, 2, 4. Growth can move the
  // block, which ends the life of pointers from ItemPointer.
  capacity_ = std::max(capacity_ * 2, 1);
  data_.resize(static_cast<size_t>(capacity_) * itemSize_);
}

int32_t TDynArray::Add(const void* item) {
  if (Sorted && Compare && !AllowDuplicates) {
    int32_t index = 0;
    if (Find(index, item)) throw EhvListError("Duplicates not allowed.");
  }
  Grow();
  std::memcpy(At(count_), item, static_cast<size_t>(itemSize_));
  return count_++;
}

int32_t TDynArray::AddEmpty() {
  Grow();
  std::memset(At(count_), 0, static_cast<size_t>(itemSize_));
  return count_++;
}

void TDynArray::Insert(int32_t index, const void* item) {
  // The limit is one higher than elsewhere so that index Count appends. With 5 items, inserting at
  // 2 shifts 3 of them up.
  CheckIndex(index, count_ + 1);
  Grow();
  std::memmove(At(index + 1), At(index), static_cast<size_t>(count_ - index) * itemSize_);
  std::memcpy(At(index), item, static_cast<size_t>(itemSize_));
  ++count_;
}

void TDynArray::SetItem(int32_t index, const void* item) {
  CheckIndex(index, count_);
  std::memcpy(At(index), item, static_cast<size_t>(itemSize_));
}

void TDynArray::GetItem(int32_t index, void* item) const {
  CheckIndex(index, count_);
  std::memcpy(item, At(index), static_cast<size_t>(itemSize_));
}

uint8_t* TDynArray::ItemPointer(int32_t index) {
  CheckIndex(index, count_);
  return At(index);
}

void TDynArray::Delete(int32_t index) {
  CheckIndex(index, count_);
  // The ranges overlap, hence memmove; for the last item it moves zero bytes.
  std::memmove(At(index), At(index + 1), static_cast<size_t>(count_ - index - 1) * itemSize_);
  --count_;
}

int32_t TDynArray::IndexOf(const void* key) const {
  if (!Compare) return -1;
  for (int32_t i = 0; i < count_; ++i) {
    if (Compare(At(i), key) == 0) return i;
  }
  return -1;
}

bool TDynArray::Find(int32_t& index, const void* key) const {
  if (!Sorted || !Compare) {
    index = IndexOf(key);
    if (index >= 0) return true;
    index = count_;
    return false;
  }
  int32_t low = 0;
  int32_t high = count_ - 1;
  bool found = false;
  // Items below low sort before the key, and those above high do not. With 10, 20, 20, 30 and key
  // 20, mid 1 matches, high drops to 0, then low rises to 1, the first 20.
  while (low <= high) {
    const int32_t mid = low + (high - low) / 2;
    const int c = Compare(At(mid), key);
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      // Keep searching left so that Index is the first of equal items.
      if (c == 0) found = true;
    }
  }
  index = low;
  return found;
}

}  // namespace cvd

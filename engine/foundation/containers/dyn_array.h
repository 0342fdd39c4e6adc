// TDynArray: fixed-size items in one growable block, optionally kept in key
// order by its user, with a caller's comparison for lookups. The language's
// class tables and the full-text index keep their small records in it.
//
// Items are raw bytes (ItemSize each) copied in and out; the array never
// interprets them except through Compare.
// Not thread-safe.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace cvd {

// Negative, 0 or positive as Item sorts before, equal to or after Key.
using TDynArrayCompare = int (*)(const void* item, const void* key);

class TDynArray {
 public:
  // Room for Capacity items; Sorted, AllowDuplicates and Compare cleared.
  // REQUIRES: ItemSize >= 1.
  TDynArray(int32_t capacity, int32_t itemSize);
  virtual ~TDynArray() = default;
  TDynArray(const TDynArray&) = delete;
  TDynArray& operator=(const TDynArray&) = delete;

  int32_t Count() const noexcept { return count_; }
  int32_t Capacity() const noexcept { return capacity_; }
  int32_t ItemSize() const noexcept { return itemSize_; }

  bool Sorted = false;
  bool AllowDuplicates = false;
  TDynArrayCompare Compare = nullptr;

  // Appends a copy of Item and answers its index. When Sorted (and Compare
  // set), an equal item already present raises EhvListError
  // "Duplicates not allowed." unless AllowDuplicates, and nothing changes.
  // The caller adds in key order when it relies on Sorted.
  virtual int32_t Add(const void* item);
  // A new zero-filled item at the end; answers its index.
  int32_t AddEmpty();
  // Index 0..Count; EhvListError otherwise.
  void Insert(int32_t index, const void* item);
  // Index 0..Count-1 for these; EhvListError otherwise.
  void SetItem(int32_t index, const void* item);
  void GetItem(int32_t index, void* item) const;
  uint8_t* ItemPointer(int32_t index);
  virtual void Delete(int32_t index);

  // First index whose Compare(item, Key) is 0 (linear); -1 when none or
  // without Compare.
  virtual int32_t IndexOf(const void* key) const;
  // Unsorted: IndexOf, Index = Count when absent. Sorted: binary search,
  // Index = the position of the item or where it would be inserted.
  bool Find(int32_t& index, const void* key) const;
  void Clear() noexcept { count_ = 0; }

 private:
  void CheckIndex(int32_t index, int32_t limit) const;
  void Grow();
  uint8_t* At(int32_t index) noexcept {
    return data_.data() + static_cast<size_t>(index) * itemSize_;
  }
  const uint8_t* At(int32_t index) const noexcept {
    return data_.data() + static_cast<size_t>(index) * itemSize_;
  }

  std::vector<uint8_t> data_;
  int32_t capacity_ = 0;
  int32_t count_ = 0;
  int32_t itemSize_ = 0;
};

}  // namespace cvd

// TDoubleLinkedList: fixed-size items in a doubly linked list with a current
// position, as the SQL result sets walk and sort their rows.
//
// Position is the index of Current; Count means "past the end" (no current
// node). Items are raw bytes (ItemSize each).
// Not thread-safe.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

namespace cvd {

// True when B must come before A.
using TDoubleLinkedListCompare = bool (*)(void* context, const void* a, const void* b);

class TDoubleLinkedList {
 public:
  // REQUIRES: ItemSize >= 1.
  explicit TDoubleLinkedList(int32_t itemSize);
  virtual ~TDoubleLinkedList() = default;
  TDoubleLinkedList(const TDoubleLinkedList&) = delete;
  TDoubleLinkedList& operator=(const TDoubleLinkedList&) = delete;

  int32_t Count() const noexcept { return static_cast<int32_t>(nodes_.size()); }
  int32_t Position() const noexcept { return position_; }
  int32_t ItemSize() const noexcept { return itemSize_; }
  bool IsEmpty() const noexcept { return nodes_.empty(); }

  void First() noexcept;
  // Position Count - 1 (0 when empty).
  void Last() noexcept;
  // From the last node past the end; from past the end to the head.
  void Next() noexcept;
  // From past the end to the last node; from the head past the end.
  void Prior() noexcept;
  // A position outside 0..Count-1 goes past the end.
  void MoveTo(int32_t pos) noexcept;
  // The current node's data, nullptr past the end.
  uint8_t* Current() noexcept;

  // A copy of ItemSize bytes of Data, linked before Current (which stays
  // current, one position later), or appended when past the end.
  void Insert(const void* data);
  // Unlinks Current; its successor becomes current.
  void DeleteCurrent() noexcept;
  void Clear() noexcept;
  // Stable merge sort of the whole list; afterwards First.
  void Sort(TDoubleLinkedListCompare compare, void* context);

 private:
  using TNodes = std::list<std::vector<uint8_t>>;

  TNodes nodes_;
  TNodes::iterator current_;
  int32_t position_ = 0;
  int32_t itemSize_;
};

}  // namespace cvd

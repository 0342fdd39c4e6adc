// TDoubleLinkedList: moves of the current position, insertion, deletion and
// the stable sort.
#include "engine/foundation/containers/double_linked_list.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace cvd {

// Walks a list of byte items through one cursor, held both as a node iterator and as an index. The
// moves, insertion and deletion change the two together, so past the end is the end iterator
// paired with an index equal to Count, which on an empty list is 0. Sorting and clearing set the
// cursor anew.
TDoubleLinkedList::TDoubleLinkedList(int32_t itemSize)
    : current_(nodes_.end()), itemSize_(std::max(itemSize, 1)) {}

void TDoubleLinkedList::First() noexcept {
  current_ = nodes_.begin();
  position_ = 0;
}

void TDoubleLinkedList::Last() noexcept {
  if (nodes_.empty()) {
    current_ = nodes_.end();
    position_ = 0;
    return;
  }
  current_ = std::prev(nodes_.end());
  position_ = Count() - 1;
}

void TDoubleLinkedList::Next() noexcept {
  if (current_ == nodes_.end()) {
    First();
    return;
  }
  ++current_;
  ++position_;
}

void TDoubleLinkedList::Prior() noexcept {
  if (current_ == nodes_.end()) {
    Last();
  } else if (current_ == nodes_.begin()) {
    current_ = nodes_.end();
    position_ = Count();
  } else {
    --current_;
    --position_;
  }
}

void TDoubleLinkedList::MoveTo(int32_t pos) noexcept {
  if (pos < 0 || pos >= Count()) {
    current_ = nodes_.end();
    position_ = Count();
  } else if (pos == 0) {
    First();
  } else if (pos == Count() - 1) {
    Last();
  } else {
    // Past the end there is no node to step from, so the walk starts at the head. Otherwise it
    // starts at the current node: from 7 to 5 takes two Prior steps.
    if (current_ == nodes_.end()) First();
    while (position_ < pos) Next();
    while (position_ > pos) Prior();
  }
}

uint8_t* TDoubleLinkedList::Current() noexcept {
  return current_ == nodes_.end() ? nullptr : current_->data();
}

void TDoubleLinkedList::Insert(const void* data) {
  std::vector<uint8_t> item(static_cast<size_t>(itemSize_));
  std::memcpy(item.data(), data, item.size());
  nodes_.insert(current_, std::move(item));
  ++position_;
}

void TDoubleLinkedList::DeleteCurrent() noexcept {
  // The index stays, because the successor moves into it; deleting the last node leaves it equal
  // to the new Count.
  if (current_ != nodes_.end()) current_ = nodes_.erase(current_);
}

void TDoubleLinkedList::Clear() noexcept {
  nodes_.clear();
  current_ = nodes_.end();
  position_ = 0;
}

void TDoubleLinkedList::Sort(TDoubleLinkedListCompare compare, void* context) {
  // list::sort is a stable merge sort that takes the second run's head when
  // it must come first.
  nodes_.sort([&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // The arguments are swapped because list::sort asks whether a precedes b, while the callback
    // answers whether its second item precedes its first.
    return compare(context, b.data(), a.data());
  });
  First();
}

}  // namespace cvd

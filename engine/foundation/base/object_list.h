// Lists of object pointers that may own their items, with and without a lock.
//
// ThvObjectList<T> is a growable list of T* slots; nil slots are allowed and
// count. When the list owns its objects, every object that leaves the list by
// Delete, Remove, SetItem (the replaced one), SetCount (shrinking), Clear or
// the list's destruction is deleted; Extract and ExtractAt hand an object back
// to the caller alive.
//
// Invariants of an owning list:
//   1. it is the single owner of each non-nil item; an item is in it at most
//      once (the caller's duty: adding an item twice would delete it twice);
//   2. an item is deleted only after its slot no longer refers to it, so a
//      destructor that looks at the list never sees a dangling slot.
#pragma once

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/base/critical_section.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"

namespace cvd {

// Raised for a slot index outside 0..Count-1 and for a duplicate where a
// list refuses them (programming errors); the list is unchanged.
class EhvListError : public ECvdEngine {
 public:
  explicit EhvListError(int index)
      : EhvListError("List index out of bounds (" + std::to_string(index) + ")") {}
  explicit EhvListError(const std::string& message) : ECvdEngine(kErrInternal, message, message) {}
};

template <class T>
class ThvObjectList {
 public:
  explicit ThvObjectList(bool ownsObjects) : ownsObjects_(ownsObjects) {}
  ThvObjectList(const ThvObjectList&) = delete;
  ThvObjectList& operator=(const ThvObjectList&) = delete;
  ~ThvObjectList() { Clear(); }

  bool OwnsObjects() const { return ownsObjects_; }
  void SetOwnsObjects(bool ownsObjects) { ownsObjects_ = ownsObjects; }

  // Appends Item (may be nullptr) and returns its index.
  int Add(T* item) {
    items_.push_back(item);
    return Count() - 1;
  }

  int Count() const { return static_cast<int>(items_.size()); }
  int Capacity() const { return static_cast<int>(items_.capacity()); }

  T* Items(int index) const { return items_[Checked(index)]; }

  // Replaces the entry; the old one is deleted when owning (unless it is the
  // very object put back, which stays alive in its slot).
  void SetItem(int index, T* item) {
    T* old = std::exchange(items_[Checked(index)], item);
    if (old != item) Destroy(old);
  }

  // First index holding Item, -1 if absent.
  int IndexOf(const T* item) const {
    auto it = std::find(items_.begin(), items_.end(), item);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
  }

  // Removes the slot and deletes its object when owning.
  void Delete(int index) { Destroy(ExtractAt(index)); }

  // IndexOf, then Delete; the former index or -1 (nothing deleted).
  int Remove(const T* item) {
    const int index = IndexOf(item);
    if (index >= 0) Delete(index);
    return index;
  }

  // Removes the first slot holding Item without deleting it; returns Item
  // when it was found, nullptr otherwise.
  T* Extract(T* item) {
    const int index = IndexOf(item);
    return index >= 0 ? ExtractAt(index) : nullptr;
  }

  // Removes the slot without deleting its object and returns the object.
  T* ExtractAt(int index) {
    T* item = items_[Checked(index)];
    items_.erase(items_.begin() + index);
    return item;
  }

  void Exchange(int index1, int index2) {
    std::swap(items_[Checked(index1)], items_[Checked(index2)]);
  }

  // Reserves room; never drops entries.
  void SetCapacity(int capacity) {
    if (capacity > 0) items_.reserve(static_cast<size_t>(capacity));
  }

  // Grows with nil entries, or shrinks by deleting the last entry until Count
  // entries are left.
  void SetCount(int count) {
    if (count < 0) throw EhvListError(count);
    if (count >= Count()) {
      items_.resize(static_cast<size_t>(count), nullptr);
      return;
    }
    while (Count() > count) Delete(Count() - 1);
  }

  // Deletes every owned item, first to last, then empties the list.
  void Clear() {
    for (int i = 0; i < Count(); ++i) SetItem(i, nullptr);
    items_.clear();
  }

 private:
  size_t Checked(int index) const {
    if (index < 0 || index >= Count()) throw EhvListError(index);
    return static_cast<size_t>(index);
  }

  void Destroy(T* item) const {
    if (ownsObjects_) delete item;
  }

  bool ownsObjects_;
  std::vector<T*> items_;
};

// An owning ThvObjectList behind a re-entrant lock. Each call is serialised
// on its own; a caller that iterates brackets the loop with Acquire/Release
// (or a std::lock_guard on the list).
template <class T>
class ThvSynchronizedObjectList {
 public:
  ThvSynchronizedObjectList() = default;
  ThvSynchronizedObjectList(const ThvSynchronizedObjectList&) = delete;
  ThvSynchronizedObjectList& operator=(const ThvSynchronizedObjectList&) = delete;

  void Acquire() { lock_.Enter(); }
  void Release() { lock_.Leave(); }
  void lock() { Acquire(); }
  void unlock() { Release(); }

  int Add(T* item) {
    std::lock_guard guard(lock_);
    return list_.Add(item);
  }

  T* Extract(T* item) {
    std::lock_guard guard(lock_);
    return list_.Extract(item);
  }

  int Count() {
    std::lock_guard guard(lock_);
    return list_.Count();
  }

  T* Items(int index) {
    std::lock_guard guard(lock_);
    return list_.Items(index);
  }

  void SetOwnsObjects(bool ownsObjects) {
    std::lock_guard guard(lock_);
    list_.SetOwnsObjects(ownsObjects);
  }

 private:
  // Declared first so that it outlives the list's destruction of its items.
  ThvCriticalSection lock_;
  ThvObjectList<T> list_{true};
};

}  // namespace cvd

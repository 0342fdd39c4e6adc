// The session's record sorter: collects records of up to 32767 bytes, sorts
// them with the caller's comparison and hands them back in order. Passes nest
// by saving the current list on the session's scratch stack.
//
// A pass: SaveState, SetCompareData, Add/AddWideString for every record,
// Sort, ReadNext until EndReached, RestoreState. Each nested pass restores
// before the outer one continues; TCvdSorterPass does this on every exit.
//
// Records lie one after another in large blocks (a small header, then the
// bytes); the order is an array of record addresses, so sorting moves
// addresses only and adding, sorting and reading back walk memory in order
// wherever the order allows.
//
// Invariants:
//  1. The current list's blocks hold exactly its records, in allocation order;
//     Records counts them.
//  2. Order holds each record's address exactly once (sorted, or before Sort
//     allocation order; records added after a Sort join its end); Cursor is
//     an index into Order or kEnd.
//  3. savedLists_ holds, per saved level, that level's list; the scratch
//     stack holds that level's state.
//
// Not thread-safe: one sorter per session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/containers/scratch_stack.h"

namespace cvd {

// True when item1 must come before item2. compareData is the sorter's
// CompareData; distinct is scratch space for the comparison's own use.
using TCvdSortCompare = std::function<bool(const void* item1, const void* item2,
                                           std::uintptr_t compareData, bool& distinct)>;

class TCvdSorter {
 public:
  static constexpr std::size_t kMaxRecordSize = 32767;

  // REQUIRES: `stack` outlives the sorter.
  explicit TCvdSorter(TCvdStack& stack) noexcept : stack_(stack) {}
  ~TCvdSorter();
  TCvdSorter(const TCvdSorter&) = delete;
  TCvdSorter& operator=(const TCvdSorter&) = delete;

  // Pushes the list state, CompareData and EndReached onto the stack, then
  // starts a new empty list with CompareData = the address of the sorter's
  // own list state. The saved list's records stay allocated.
  void SaveState();
  // Frees the current list, then brings back the list saved last.
  // EhvPreconditionFailed, and nothing changes, when there is no saved list
  // or the stack's top is not what SaveState left there.
  void RestoreState();

  void SetCompareData(std::uintptr_t value) noexcept { compareData_ = value; }
  std::uintptr_t CompareData() const noexcept { return compareData_; }

  // Appends a copy of `size` bytes. ECvdEngine 59 (nothing added) when size
  // exceeds kMaxRecordSize.
  void Add(const void* data, std::size_t size);
  // Appends (L + 1) * 2 bytes: a 16-bit little-endian count L, then the
  // UTF-16 characters. ECvdEngine 59 when that exceeds kMaxRecordSize.
  void AddWideString(std::u16string_view s);

  // Merge-sorts the current list with `compare`, then rewinds. Not stable:
  // the list is dealt alternately into two halves, each sorted, then merged
  // taking the second half's record when compare(second, first) is true.
  // When compare throws, the list keeps its order and cursor.
  void Sort(const TCvdSortCompare& compare);
  void First() noexcept;

  // Copies the next record into `buffer` and answers true; at the end sets
  // EndReached, leaves `buffer` untouched and answers false.
  // REQUIRES: buffer large enough for the record (else EhvPreconditionFailed
  // and the cursor stays).
  bool ReadNext(std::span<std::uint8_t> buffer);
  // Same for a record added by AddWideString; at the end `s` is untouched.
  // EhvPreconditionFailed for a record that cannot be such a one.
  bool ReadNextWideString(std::u16string& s);
  // Size of the record ReadNext would read next; 0 at the end.
  std::size_t NextSize() const noexcept;

  bool Eof() const noexcept;
  bool EndReached() const noexcept { return endReached_; }
  std::int32_t MinFreeMemory() const noexcept { return 20000; }

  // Number of records in the current list and of saved lists (for checks).
  std::size_t Count() const noexcept;
  std::size_t SavedLevels() const noexcept { return savedLists_.size(); }
  // Checks invariants 1 and 2 of the current list.
  bool IsConsistent() const noexcept;

 private:
  struct List;
  // What SaveState puts on the scratch stack: the list itself stays where
  // it is.
  struct ListState {
    List* list = nullptr;
  };

  List& Current();
  void Append(const void* data, std::size_t size, const std::u16string_view* wide);
  static void FreeList(List* list) noexcept;

  TCvdStack& stack_;
  ListState state_;
  std::uintptr_t compareData_ = 0;
  bool endReached_ = false;
  std::vector<List*> savedLists_;
};

// Runs one nested sorter pass: SaveState on construction, RestoreState on
// every exit, so an error inside the pass gives the outer pass back.
class TCvdSorterPass {
 public:
  explicit TCvdSorterPass(TCvdSorter& sorter) : sorter_(sorter) { sorter_.SaveState(); }
  ~TCvdSorterPass() noexcept(false) {
    // While unwinding, a second exception would terminate; the pass's own
    // error is the one to report.
    if (std::uncaught_exceptions() > exceptionsAtStart_) {
      try {
        sorter_.RestoreState();
      } catch (...) {
      }
    } else {
      sorter_.RestoreState();
    }
  }
  TCvdSorterPass(const TCvdSorterPass&) = delete;
  TCvdSorterPass& operator=(const TCvdSorterPass&) = delete;

 private:
  TCvdSorter& sorter_;
  int exceptionsAtStart_ = std::uncaught_exceptions();
};

}  // namespace cvd

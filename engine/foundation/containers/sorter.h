// The session's record sorter: collects records of up to 32767 bytes, sorts
// them with the caller's comparison and hands them back in order. Passes nest
// by saving the current list on the session's scratch stack.
//
// A pass: SaveState, SetCompareData, Add/AddWideString for every record,
// Sort, ReadNext until EndReached, RestoreState. Each nested pass restores
// before the outer one continues; TCvdSorterPass does this on every exit.
//
// Invariants:
//  1. First..Tail through NextAllocated links every node of the current list
//     exactly once (the chain that frees them).
//  2. Head through Next links the same nodes in sorted (or, before Sort,
//     allocation) order and ends at Last; Cursor is null or one of them.
//     Records added after a Sort join the end of the sorted order.
//  3. Every node lies in one of the chunks of its list's chunk chain; freeing
//     the chunks frees the list.
//  4. savedChunks_ holds, per saved level, the chunk chain of that level's
//     list; the scratch stack holds that level's state.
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
  void First() noexcept { state_.cursor = state_.head; }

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

  bool Eof() const noexcept { return state_.cursor == nullptr; }
  bool EndReached() const noexcept { return endReached_; }
  std::int32_t MinFreeMemory() const noexcept { return 20000; }

  // Number of records in the current list and of saved lists (for checks).
  std::size_t Count() const noexcept;
  std::size_t SavedLevels() const noexcept { return savedChunks_.size(); }
  // Checks invariants 1 and 2.
  bool IsConsistent() const noexcept;

 private:
  struct Node;
  struct Chunk;
  struct ListState {
    Node* first = nullptr;
    Node* head = nullptr;
    Node* cursor = nullptr;
    Node* tail = nullptr;
    Node* last = nullptr;     // end of the sorted-order chain
    Chunk* chunks = nullptr;  // where the nodes live, newest chunk first
  };

  void Append(const void* data, std::size_t size, const std::u16string_view* wide);
  static void FreeChunks(Chunk* chunks) noexcept;

  TCvdStack& stack_;
  ListState state_;
  std::uintptr_t compareData_ = 0;
  bool endReached_ = false;
  std::vector<Chunk*> savedChunks_;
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

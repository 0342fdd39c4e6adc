// The sorter of index builds: fixed-size records of any number, sorted in
// memory up to a budget and beyond it in sorted runs that go to a temporary
// file and are merged on reading.
//
// Records are kept one after another; sorting orders their positions, so no
// record moves. Where the caller has a number of each record that orders
// it, the positions are sorted by those numbers a byte at a time (radix),
// and only records of equal numbers meet the comparison. A full memory is sorted and written
// out as one run; Sort sorts what is left in memory, and reading merges it
// with the runs on disk, reading each run through a buffer of its own.
//
// The temporary file lies in the private temporary directory (mode 0600) and
// loses its name as soon as it is made: nothing is left behind, even after
// a crash.
//
// Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/os/large_block.h"

namespace cvd {

class TCvdRunSorter {
 public:
  // True when record A sorts before record B.
  using TLess = std::function<bool(const std::uint8_t* a, const std::uint8_t* b)>;
  // A number of each record whose order is the records' wherever two
  // numbers differ (equal numbers leave it to TLess).
  using TPrefix = std::function<std::uint64_t(const std::uint8_t* record)>;

  // REQUIRES: recordSize > 0. MemoryBudget bounds the records and their
  // order kept in memory (at least one record is kept).
  TCvdRunSorter(std::size_t recordSize, std::size_t memoryBudget, TLess less,
                TPrefix prefix = nullptr);
  ~TCvdRunSorter();
  TCvdRunSorter(const TCvdRunSorter&) = delete;
  TCvdRunSorter& operator=(const TCvdRunSorter&) = delete;

  // Makes room for Count records at once (up to the memory budget), so a
  // caller that knows how many will come spares the memory's growing.
  void Reserve(std::int64_t count);
  // Room for the next record, which the caller fills before the next call.
  // Writes a run out first when the memory is full. Throws ECvdEngine 3
  // when the run cannot be written, 1 when no temporary file can be made.
  // REQUIRES: Sort not called yet.
  std::uint8_t* Append();
  // Ends the adding and sorts; reading starts at the first record.
  void Sort();
  // The next record in order, nullptr after the last. The bytes stay valid
  // until the next call. Throws ECvdEngine 2 when a run cannot be read.
  const std::uint8_t* Next();

  std::int64_t Count() const { return count_; }
  // Runs written to the temporary file so far.
  std::size_t SpilledRuns() const { return runs_.size(); }

 private:
  struct TRun;
  // A record's position with its number (its order prefix).
  struct TEntry {
    std::uint64_t Prefix;
    std::uint32_t At;
  };
  void Grow(std::size_t records);
  void SortMemory();
  void SortEntries();
  // The position of the Index-th record in memory order.
  std::uint32_t OrderAt(std::size_t index) const {
    return prefix_ ? Entries()[index].At : order_[index];
  }
  TEntry* Entries() const { return reinterpret_cast<TEntry*>(entries_.Data()); }
  void Spill();
  bool Before(const std::uint8_t* a, const std::uint8_t* b) const;
  // The record a run stands on (the memory run: runs_.size()).
  const std::uint8_t* Current(std::size_t run) const;
  // True when run B's record sorts before run A's (the heap's order).
  bool Later(std::size_t a, std::size_t b) const;
  void Refill(TRun& run);

  std::size_t recordSize_;
  std::size_t capacity_;  // records kept in memory
  TLess less_;
  TPrefix prefix_;
  // Not a vector: its growth need not clear what Append hands out anyway.
  os::TLargeBlock records_;
  std::size_t room_ = 0;  // records records_ holds
  std::size_t held_ = 0;
  std::vector<std::uint32_t> order_;  // without a prefix
  // With a prefix: the entries of the records in memory, and their copy
  // while sorting.
  os::TLargeBlock entries_;
  os::TLargeBlock sorting_;
  std::int64_t count_ = 0;
  bool sorted_ = false;
  std::size_t cursor_ = 0;
  std::int32_t file_ = -1;
  std::int64_t fileSize_ = 0;
  std::vector<std::unique_ptr<TRun>> runs_;
  // Merge heap of run numbers; the memory run is runs_.size().
  std::vector<std::size_t> heap_;
  bool handedOut_ = false;  // the heap's front was handed out by Next
};

}  // namespace cvd

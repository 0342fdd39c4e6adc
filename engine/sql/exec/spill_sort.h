// What the operators of SQL that materialise hold. TCvdKeySort sorts
// (ORDER BY, the grouping that sorts, the set operations) keys over a
// relation, as a key builder makes them (the record number first), each
// followed by bytes of the caller's. They are sorted in the session's sort memory
// (TCvdServices::SortMemoryBytes) and beyond it in runs on a nameless
// temporary file, merged on reading.
//
// The order is the comparer's, and equal keys fall to the record number
// the caller built into them: a caller that numbers its rows as they come
// gets equal keys back in that order, whether the sort spilled or not.
//
// TCvdRowSpill holds whole rows of a table (the record and its memos and
// blobs) for a moment, in the order they come, within the same memory and
// beyond it on a temporary file: the rows a result is stored again from.
//
// Failures throw ECvdEngine (a temporary file that cannot be made: 1 with
// "sort file" or "spill file"; one that cannot be written or read: 3 or 2);
// KeySortFailure turns one into the session's error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/foundation/containers/run_sorter.h"
#include "engine/foundation/containers/spill_queue.h"
#include "engine/foundation/schema/blob_data.h"

namespace cvd {

class TCvdKeyComparer;
class TCvdServices;

class TCvdKeySort {
 public:
  // REQUIRES: Comparer outlives the sort.
  TCvdKeySort(TCvdServices& services, const TCvdKeyComparer& comparer, std::size_t payloadBytes);
  TCvdKeySort(const TCvdKeySort&) = delete;
  TCvdKeySort& operator=(const TCvdKeySort&) = delete;

  std::size_t KeySize() const noexcept { return keySize_; }
  std::size_t EntrySize() const noexcept { return keySize_ + payloadBytes_; }

  // Room for Count entries at once (up to the memory).
  void Reserve(std::int64_t count) { sorter_.Reserve(count); }
  // Room for the next entry (EntrySize bytes: the key, then the caller's
  // bytes), which the caller fills before the next call.
  std::uint8_t* Append() { return sorter_.Append(); }
  // Ends the adding and sorts.
  void Sort() { sorter_.Sort(); }
  // The next entry in order, nullptr after the last; valid until the next call.
  const std::uint8_t* Next() { return sorter_.Next(); }

  std::int64_t Count() const { return sorter_.Count(); }
  std::size_t SpilledRuns() const { return sorter_.SpilledRuns(); }

 private:
  std::size_t keySize_;
  std::size_t payloadBytes_;
  TCvdRunSorter sorter_;
};

class TCvdRowSpill {
 public:
  explicit TCvdRowSpill(TCvdServices& services);

  // REQUIRES: no row read yet.
  void Push(std::span<const std::uint8_t> record, const TCvdBlobDataList& blobs);
  // The next row in the order of Push; false after the last.
  bool Next(std::vector<std::uint8_t>& record, TCvdBlobDataList& blobs);

  std::int64_t Count() const noexcept { return queue_.Count(); }
  std::int64_t SpilledBytes() const noexcept { return queue_.SpilledBytes(); }

 private:
  TCvdSpillQueue queue_;
  std::vector<std::uint8_t> head_;
  std::vector<std::uint8_t> entry_;
};

// Inside a handler of a sort's failure: records it on Services and answers
// its negated code.
int16_t KeySortFailure(TCvdServices& services);

}  // namespace cvd

// The index builds' sorter: memory runs, the temporary file, the merge.
#include "engine/foundation/containers/run_sorter.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/precondition.h"
#include "platform/os/file.h"
#include "platform/os/temp_dir.h"

namespace cvd {

namespace {

// Runs are written and read in pieces of this size at least: large enough
// that a merge of many runs still reads sequentially.
constexpr std::size_t kRunBufferBytes = 256 * 1024;

// How many records ahead of the reading the memory run's records are
// fetched: about the memory's latency over the time a record takes.
constexpr std::size_t kPrefetchAhead = 32;

}  // namespace

struct TCvdRunSorter::TRun {
  std::int64_t Position = 0;  // next unread byte in the file
  std::int64_t Left = 0;      // records not yet read into the buffer
  std::vector<std::uint8_t> Buffer;
  std::size_t At = 0;     // current record's offset in the buffer
  std::size_t Bytes = 0;  // bytes held in the buffer
};

TCvdRunSorter::TCvdRunSorter(std::size_t recordSize, std::size_t memoryBudget, TLess less,
                             TPrefix prefix)
    : recordSize_(recordSize), less_(std::move(less)), prefix_(std::move(prefix)) {
  Precondition(recordSize > 0, "run sorter: record size 0");
  // With a prefix each record has an entry and, while sorting, its copy.
  const std::size_t perRecord =
      recordSize + (prefix_ ? 2 * sizeof(TEntry) : sizeof(std::uint32_t));
  capacity_ = std::clamp<std::size_t>(memoryBudget / perRecord, 1, UINT32_MAX);
}

TCvdRunSorter::~TCvdRunSorter() {
  if (file_ != os::kInvalidHandle) os::FileClose(file_);
}

bool TCvdRunSorter::Before(const std::uint8_t* a, const std::uint8_t* b) const {
  if (prefix_) {
    const std::uint64_t pa = prefix_(a);
    const std::uint64_t pb = prefix_(b);
    if (pa != pb) return pa < pb;
  }
  return less_(a, b);
}

void TCvdRunSorter::Grow(std::size_t records) {
  if (records <= room_) return;
  os::TLargeBlock grown(records * recordSize_);
  if (held_ > 0) std::memcpy(grown.Data(), records_.Data(), held_ * recordSize_);
  records_ = std::move(grown);
  room_ = records;
}

void TCvdRunSorter::Reserve(std::int64_t count) {
  Precondition(!sorted_, "run sorter: reserve after sort");
  if (count > 0) Grow(std::min(capacity_, static_cast<std::size_t>(count)));
}

std::uint8_t* TCvdRunSorter::Append() {
  Precondition(!sorted_, "run sorter: add after sort");
  if (held_ == capacity_) Spill();
  // Grows by doubling up to the budget, so small builds take little.
  if (held_ == room_) Grow(std::min(capacity_, std::max<std::size_t>(1024, 2 * held_)));
  ++count_;
  return records_.Data() + held_++ * recordSize_;
}

void TCvdRunSorter::SortMemory() {
  const std::uint8_t* base = records_.Data();
  const std::size_t size = recordSize_;
  if (prefix_) {
    // The numbers are taken once, beside the positions.
    if (entries_.Size() < held_ * sizeof(TEntry)) {
      entries_ = os::TLargeBlock(room_ * sizeof(TEntry));
      sorting_ = os::TLargeBlock(room_ * sizeof(TEntry));
    }
    TEntry* entries = Entries();
    for (std::size_t i = 0; i < held_; ++i) {
      entries[i] = {prefix_(base + i * size), static_cast<std::uint32_t>(i)};
    }
    SortEntries();
    return;
  }
  order_.resize(held_);
  for (std::size_t i = 0; i < held_; ++i) order_[i] = static_cast<std::uint32_t>(i);
  std::sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
    return less_(base + a * size, base + b * size);
  });
}

void TCvdRunSorter::SortEntries() {
  const std::size_t n = held_;
  if (n < 2) return;
  // Least significant byte first, each pass stable; a byte that all numbers
  // share (the high bytes of small numbers) costs no pass.
  TEntry* entries = Entries();
  TEntry* other = reinterpret_cast<TEntry*>(sorting_.Data());
  std::size_t counts[8][256] = {};
  for (std::size_t i = 0; i < n; ++i) {
    for (int b = 0; b < 8; ++b) ++counts[b][(entries[i].Prefix >> (8 * b)) & 0xFF];
  }
  bool swapped = false;
  for (int b = 0; b < 8; ++b) {
    std::size_t* count = counts[b];
    if (count[(entries[0].Prefix >> (8 * b)) & 0xFF] == n) continue;
    std::size_t at = 0;
    for (int d = 0; d < 256; ++d) {
      const std::size_t c = count[d];
      count[d] = at;
      at += c;
    }
    for (std::size_t i = 0; i < n; ++i) {
      other[count[(entries[i].Prefix >> (8 * b)) & 0xFF]++] = entries[i];
    }
    std::swap(entries, other);
    swapped = !swapped;
  }
  if (swapped) std::swap(entries_, sorting_);
  // Equal numbers leave the order to the comparison.
  const std::uint8_t* base = records_.Data();
  const std::size_t size = recordSize_;
  for (std::size_t first = 0; first < n;) {
    std::size_t last = first + 1;
    while (last < n && entries[last].Prefix == entries[first].Prefix) ++last;
    if (last - first > 1) {
      std::sort(entries + first, entries + last, [&](const TEntry& a, const TEntry& b) {
        return less_(base + a.At * size, base + b.At * size);
      });
    }
    first = last;
  }
}

void TCvdRunSorter::Spill() {
  SortMemory();
  if (file_ == os::kInvalidHandle) {
    std::string path;
    file_ = os::CreateTempFile("sort", ".tmp", path);
    if (file_ == os::kInvalidHandle) RaiseEngineError(kErrOpenFailed, std::string_view("sort file"));
    // Nameless from now on: the file goes with the handle, even in a crash.
    os::FileDeleteOpen(file_, path);
  }
  auto run = std::make_unique<TRun>();
  run->Position = fileSize_;
  run->Left = static_cast<std::int64_t>(held_);
  std::vector<std::uint8_t> buffer;
  buffer.reserve(kRunBufferBytes + recordSize_);
  auto write = [&] {
    const auto bytes = static_cast<std::int32_t>(buffer.size());
    if (os::FileWrite(file_, buffer.data(), fileSize_, bytes) != bytes) {
      RaiseEngineError(kErrWriteFailed, std::string_view("sort file"));
    }
    fileSize_ += bytes;
    buffer.clear();
  };
  for (std::size_t i = 0; i < held_; ++i) {
    const std::uint8_t* record = records_.Data() + OrderAt(i) * recordSize_;
    buffer.insert(buffer.end(), record, record + recordSize_);
    if (buffer.size() >= kRunBufferBytes) write();
  }
  if (!buffer.empty()) write();
  runs_.push_back(std::move(run));
  held_ = 0;
}

void TCvdRunSorter::Refill(TRun& run) {
  const std::size_t records =
      static_cast<std::size_t>(std::min<std::int64_t>(
          run.Left, static_cast<std::int64_t>(std::max<std::size_t>(kRunBufferBytes / recordSize_, 1))));
  run.Buffer.resize(records * recordSize_);
  const auto bytes = static_cast<std::int32_t>(run.Buffer.size());
  if (os::FileRead(file_, run.Buffer.data(), run.Position, bytes) != bytes) {
    RaiseEngineError(kErrReadFailed, std::string_view("sort file"));
  }
  run.Position += bytes;
  run.Left -= static_cast<std::int64_t>(records);
  run.At = 0;
  run.Bytes = run.Buffer.size();
}

const std::uint8_t* TCvdRunSorter::Current(std::size_t run) const {
  if (run == runs_.size()) return records_.Data() + OrderAt(cursor_) * recordSize_;
  return runs_[run]->Buffer.data() + runs_[run]->At;
}

bool TCvdRunSorter::Later(std::size_t a, std::size_t b) const {
  return Before(Current(b), Current(a));
}

void TCvdRunSorter::Sort() {
  Precondition(!sorted_, "run sorter: sorted twice");
  SortMemory();
  sorting_ = os::TLargeBlock();
  sorted_ = true;
  cursor_ = 0;
  heap_.clear();
  if (runs_.empty()) return;
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    Refill(*runs_[r]);
    if (runs_[r]->Bytes > 0) heap_.push_back(r);
  }
  if (held_ > 0) heap_.push_back(runs_.size());
  // A heap whose front is the run with the record that sorts first.
  std::make_heap(heap_.begin(), heap_.end(), [this](auto a, auto b) { return Later(a, b); });
}

const std::uint8_t* TCvdRunSorter::Next() {
  Precondition(sorted_, "run sorter: read before sort");
  if (runs_.empty()) {
    if (cursor_ >= held_) return nullptr;
    // The records come in sorted order from all over the memory: the ones
    // a few steps ahead are fetched into the processor's cache meanwhile.
    if (cursor_ + kPrefetchAhead < held_) {
      __builtin_prefetch(records_.Data() + OrderAt(cursor_ + kPrefetchAhead) * recordSize_);
    }
    return records_.Data() + OrderAt(cursor_++) * recordSize_;
  }
  const auto later = [this](std::size_t a, std::size_t b) { return Later(a, b); };
  if (handedOut_) {
    // The run of the record handed out last moves on, and goes back into
    // the heap unless it is used up.
    handedOut_ = false;
    std::pop_heap(heap_.begin(), heap_.end(), later);
    const std::size_t r = heap_.back();
    bool more;
    if (r == runs_.size()) {
      more = ++cursor_ < held_;
    } else {
      TRun& run = *runs_[r];
      run.At += recordSize_;
      if (run.At >= run.Bytes && run.Left > 0) Refill(run);
      more = run.At < run.Bytes;
    }
    if (more) {
      std::push_heap(heap_.begin(), heap_.end(), later);
    } else {
      heap_.pop_back();
    }
  }
  if (heap_.empty()) return nullptr;
  handedOut_ = true;
  return Current(heap_.front());
}

}  // namespace cvd

// The record sorter: nodes carved from chunks, nested passes on the scratch
// stack, the merge sort and reading back.
#include "engine/foundation/containers/sorter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/precondition.h"

namespace cvd {

namespace {

// Each record: its size in the first two bytes of an 8-byte header, then
// its bytes, the next record at the next multiple of 8. Blocks stay below
// the allocator's threshold for mapping memory of their own: a list freed
// and filled again reuses the heap instead of faulting in fresh pages.
constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kBlockBytes = 64 * 1024 - 64;
static_assert(kBlockBytes >= kHeaderBytes + TCvdSorter::kMaxRecordSize + 8,
              "a block holds the largest record");
constexpr std::size_t kEnd = static_cast<std::size_t>(-1);

constexpr std::size_t AlignRecord(std::size_t bytes) { return (bytes + 7) & ~std::size_t{7}; }

std::size_t SizeOf(const std::uint8_t* record) noexcept {
  return ThvMemory::ReadSmallInt(record - kHeaderBytes, 0);
}

struct FreeBlock {
  void operator()(std::uint8_t* block) const noexcept { std::free(block); }
};

}  // namespace

struct TCvdSorter::List {
  struct Block {
    std::unique_ptr<std::uint8_t, FreeBlock> bytes;
    std::size_t used = 0;
  };
  std::vector<Block> blocks;
  std::size_t records = 0;
  std::vector<std::uint8_t*> order;
  std::size_t cursor = kEnd;
};

// ===== Lifetime and nested passes =====

TCvdSorter::~TCvdSorter() {
  FreeList(state_.list);
  for (List* list : savedLists_) FreeList(list);
}

void TCvdSorter::FreeList(List* list) noexcept { delete list; }

TCvdSorter::List& TCvdSorter::Current() {
  if (state_.list == nullptr) state_.list = new List();
  return *state_.list;
}

void TCvdSorter::SaveState() {
  TCvdStackMark mark = stack_.Mark();
  try {
    stack_.Push(&state_, sizeof state_);
    stack_.Push(&compareData_, sizeof compareData_);
    std::uint8_t ended = endReached_ ? 1 : 0;
    stack_.Push(&ended, 1);
    savedLists_.push_back(state_.list);
  } catch (...) {
    stack_.ReleaseToMark(mark);
    throw;
  }
  state_ = ListState{};
  endReached_ = false;
  compareData_ = reinterpret_cast<std::uintptr_t>(&state_);
}

void TCvdSorter::RestoreState() {
  auto fail = [](const char* what) { throw EhvPreconditionFailed(what); };
  if (savedLists_.empty()) fail("sorter: no saved list to restore");
  // Check each block before taking it, and put back what was taken when the
  // stack turns out not to hold what SaveState left there: a stray pointer
  // taken from the stack must never become the current list.
  if (stack_.TopSize() != 1) fail("sorter: scratch stack out of balance");
  std::uint8_t ended = 0;
  stack_.Pop(&ended, 1);
  if (stack_.TopSize() != sizeof(std::uintptr_t)) {
    stack_.Push(&ended, 1);
    fail("sorter: scratch stack out of balance");
  }
  std::uintptr_t compareData = 0;
  stack_.Pop(&compareData, sizeof compareData);
  ListState saved;
  bool ok = stack_.TopSize() == sizeof saved;
  if (ok) {
    stack_.Pop(&saved, sizeof saved);
    ok = saved.list == savedLists_.back();
    if (!ok) stack_.Push(&saved, sizeof saved);
  }
  if (!ok) {
    stack_.Push(&compareData, sizeof compareData);
    stack_.Push(&ended, 1);
    fail("sorter: scratch stack out of balance");
  }
  FreeList(state_.list);
  savedLists_.pop_back();
  state_ = saved;
  compareData_ = compareData;
  endReached_ = ended != 0;
}

// ===== Adding records =====

void TCvdSorter::Append(const void* data, std::size_t size, const std::u16string_view* wide) {
  if (size > kMaxRecordSize) {
    RaiseEngineError(kErrRecordTooLarge,
                     std::string_view("sort record of " + std::to_string(size) + " bytes"));
  }
  List& list = Current();
  const std::size_t need = kHeaderBytes + AlignRecord(size);
  if (list.blocks.empty() || kBlockBytes - list.blocks.back().used < need) {
    list.blocks.reserve(list.blocks.size() + 1);
    auto* block = static_cast<std::uint8_t*>(std::malloc(kBlockBytes));
    if (block == nullptr) throw std::bad_alloc();
    list.blocks.push_back({std::unique_ptr<std::uint8_t, FreeBlock>(block), 0});
  }
  // Room in the order first: a failed allocation adds nothing.
  if (list.order.size() == list.order.capacity()) {
    list.order.reserve(std::max<std::size_t>(64, 2 * list.order.capacity()));
  }
  std::uint8_t* record = list.blocks.back().bytes.get() + list.blocks.back().used + kHeaderBytes;
  ThvMemory::WriteSmallInt(record - kHeaderBytes, 0, static_cast<std::uint16_t>(size));
  if (wide != nullptr) {
    // 16-bit count, then the characters, all little-endian.
    ThvMemory::WriteSmallInt(record, 0, static_cast<std::uint16_t>(wide->size()));
    for (std::size_t i = 0; i < wide->size(); ++i) {
      ThvMemory::WriteSmallInt(record, 2 + 2 * i, static_cast<std::uint16_t>((*wide)[i]));
    }
  } else if (size > 0) {
    std::memcpy(record, data, size);
  }
  list.blocks.back().used += need;
  ++list.records;
  // The first record of an empty list is where reading starts; a cursor
  // already past the end stays there.
  if (list.order.empty()) list.cursor = 0;
  list.order.push_back(record);
}

void TCvdSorter::Add(const void* data, std::size_t size) { Append(data, size, nullptr); }

void TCvdSorter::AddWideString(std::u16string_view s) {
  // Checked before the multiplication can wrap.
  std::size_t size = s.size() <= kMaxRecordSize ? (s.size() + 1) * 2 : kMaxRecordSize + 1;
  Append(nullptr, size, &s);
}

// ===== Sorting =====

namespace {

// The merge sort over the array of record addresses: deal alternately
// (positions 0, 2, 4, ... to the first half, 1, 3, 5, ... to the second),
// sort both halves, merge taking the second half's record when it comes
// first. `items` holds the records in order; `scratch` has the same length.
// While merging, the records some places ahead in both runs are fetched
// ahead: in the upper levels they lie anywhere in the blocks.
constexpr std::size_t kMergeAhead = 8;

template <typename Less>
void MergeSortRecords(std::uint8_t** items, std::uint8_t** scratch, std::size_t n,
                      Less& comesFirst) {
  if (n < 2) return;
  if (n == 2) {
    // Dealt into two runs of one: the merge swaps them when the second
    // comes first.
    if (comesFirst(items[1], items[0])) std::swap(items[0], items[1]);
    return;
  }
  const std::size_t firstCount = (n + 1) / 2;
  const std::size_t secondCount = n - firstCount;
  for (std::size_t i = 0; i < secondCount; ++i) {
    scratch[i] = items[2 * i];
    scratch[firstCount + i] = items[2 * i + 1];
  }
  if (firstCount > secondCount) scratch[firstCount - 1] = items[n - 1];
  std::uint8_t** a = scratch;
  std::uint8_t** b = scratch + firstCount;
  MergeSortRecords(a, items, firstCount, comesFirst);
  MergeSortRecords(b, items + firstCount, secondCount, comesFirst);
  std::size_t i = 0, j = 0, k = 0;
  while (i < firstCount && j < secondCount) {
    if (comesFirst(b[j], a[i])) {
      if (j + kMergeAhead < secondCount) __builtin_prefetch(b[j + kMergeAhead]);
      items[k++] = b[j++];
    } else {
      if (i + kMergeAhead < firstCount) __builtin_prefetch(a[i + kMergeAhead]);
      items[k++] = a[i++];
    }
  }
  while (i < firstCount) items[k++] = a[i++];
  while (j < secondCount) items[k++] = b[j++];
}

}  // namespace

void TCvdSorter::Sort(const TCvdSortCompare& compare) {
  if (state_.list == nullptr) return;
  List& list = *state_.list;
  // A copy is sorted: a comparison that throws leaves the list as it was.
  std::vector<std::uint8_t*> sorted(list.order);
  std::unique_ptr<std::uint8_t*[]> scratch(new std::uint8_t*[sorted.size()]);
  bool distinct = false;
  auto comesFirst = [&](const std::uint8_t* x, const std::uint8_t* y) {
    return compare(x, y, compareData_, distinct);
  };
  MergeSortRecords(sorted.data(), scratch.get(), sorted.size(), comesFirst);
  list.order.swap(sorted);
  list.cursor = list.order.empty() ? kEnd : 0;
}

void TCvdSorter::First() noexcept {
  if (state_.list != nullptr) state_.list->cursor = state_.list->order.empty() ? kEnd : 0;
}

bool TCvdSorter::Eof() const noexcept {
  return state_.list == nullptr || state_.list->cursor == kEnd;
}

// ===== Reading back =====

namespace {
// Reading back follows the sorted order: the records a few places ahead are
// fetched while this one is copied.
constexpr std::size_t kReadAhead = 4;
}  // namespace

bool TCvdSorter::ReadNext(std::span<std::uint8_t> buffer) {
  if (Eof()) {
    endReached_ = true;
    return false;
  }
  List& list = *state_.list;
  const std::uint8_t* record = list.order[list.cursor];
  const std::size_t size = SizeOf(record);
  Precondition(size <= buffer.size(), "sorter record larger than the read buffer");
  if (list.cursor + kReadAhead < list.order.size()) {
    __builtin_prefetch(list.order[list.cursor + kReadAhead] - kHeaderBytes);
  }
  if (size > 0) std::memcpy(buffer.data(), record, size);
  list.cursor = list.cursor + 1 < list.order.size() ? list.cursor + 1 : kEnd;
  return true;
}

bool TCvdSorter::ReadNextWideString(std::u16string& s) {
  if (Eof()) {
    endReached_ = true;
    return false;
  }
  List& list = *state_.list;
  const std::uint8_t* record = list.order[list.cursor];
  const std::size_t size = SizeOf(record);
  // A record not added by AddWideString cannot promise its count.
  std::size_t count = size >= 2 ? ThvMemory::ReadSmallInt(record, 0) : 0;
  Precondition(size >= 2 && count <= (size - 2u) / 2u, "sorter record is not a wide string");
  s = ThvMemory::ReadWideString16(record, 0);
  list.cursor = list.cursor + 1 < list.order.size() ? list.cursor + 1 : kEnd;
  return true;
}

std::size_t TCvdSorter::NextSize() const noexcept {
  return Eof() ? 0 : SizeOf(state_.list->order[state_.list->cursor]);
}

// ===== Checks =====

std::size_t TCvdSorter::Count() const noexcept {
  return state_.list == nullptr ? 0 : state_.list->records;
}

bool TCvdSorter::IsConsistent() const noexcept {
  if (state_.list == nullptr) return true;
  const List& list = *state_.list;
  // Walk the blocks record by record: exactly the addresses of the order.
  std::vector<const std::uint8_t*> stored;
  std::size_t left = list.records;
  for (const List::Block& block : list.blocks) {
    const std::size_t end = block.used;
    std::size_t at = 0;
    while (left > 0 && at + kHeaderBytes <= end) {
      const std::uint8_t* record = block.bytes.get() + at + kHeaderBytes;
      const std::size_t need = kHeaderBytes + AlignRecord(SizeOf(record));
      if (at + need > end) break;
      stored.push_back(record);
      at += need;
      --left;
    }
  }
  if (left != 0 || list.order.size() != list.records) return false;
  std::vector<const std::uint8_t*> ordered(list.order.begin(), list.order.end());
  std::sort(stored.begin(), stored.end());
  std::sort(ordered.begin(), ordered.end());
  return stored == ordered && (list.cursor == kEnd || list.cursor < list.order.size());
}

}  // namespace cvd

// The record sorter: nodes carved from chunks, nested passes on the scratch
// stack, the merge sort and reading back.
#include "engine/foundation/containers/sorter.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/precondition.h"

namespace cvd {

namespace {}  // namespace

// One record; its bytes follow the node in its chunk.
struct TCvdSorter::Node {
  Node* next;           // sorted order
  Node* nextAllocated;  // allocation order, for freeing
  std::uint16_t size;

  std::uint8_t* Data() noexcept { return reinterpret_cast<std::uint8_t*>(this + 1); }
};

// Nodes are carved from chunks, which spares an allocation per record and
// keeps the records of a list close together.
struct TCvdSorter::Chunk {
  Chunk* next;
  std::size_t used;
  std::size_t capacity;

  std::uint8_t* Bytes() noexcept { return reinterpret_cast<std::uint8_t*>(this + 1); }
};

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;
static_assert(kChunkBytes >= TCvdSorter::kMaxRecordSize + 64, "a chunk holds the largest record");

constexpr std::size_t AlignNode(std::size_t bytes) { return (bytes + 7) & ~std::size_t{7}; }

}  // namespace

// ===== Lifetime and nested passes =====

TCvdSorter::~TCvdSorter() {
  FreeChunks(state_.chunks);
  for (Chunk* chunks : savedChunks_) FreeChunks(chunks);
}

void TCvdSorter::FreeChunks(Chunk* chunks) noexcept {
  while (chunks != nullptr) {
    Chunk* next = chunks->next;
    std::free(chunks);
    chunks = next;
  }
}

void TCvdSorter::SaveState() {
  TCvdStackMark mark = stack_.Mark();
  try {
    stack_.Push(&state_, sizeof state_);
    stack_.Push(&compareData_, sizeof compareData_);
    std::uint8_t ended = endReached_ ? 1 : 0;
    stack_.Push(&ended, 1);
    savedChunks_.push_back(state_.chunks);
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
  if (savedChunks_.empty()) fail("sorter: no saved list to restore");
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
    ok = saved.chunks == savedChunks_.back();
    if (!ok) stack_.Push(&saved, sizeof saved);
  }
  if (!ok) {
    stack_.Push(&compareData, sizeof compareData);
    stack_.Push(&ended, 1);
    fail("sorter: scratch stack out of balance");
  }
  FreeChunks(state_.chunks);
  savedChunks_.pop_back();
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
  std::size_t need = AlignNode(sizeof(Node) + size);
  Chunk* chunk = state_.chunks;
  if (chunk == nullptr || chunk->capacity - chunk->used < need) {
    void* memory = std::malloc(sizeof(Chunk) + kChunkBytes);
    if (memory == nullptr) throw std::bad_alloc();
    state_.chunks = chunk = new (memory) Chunk{chunk, 0, kChunkBytes};
  }
  auto* node =
      new (chunk->Bytes() + chunk->used) Node{nullptr, nullptr, static_cast<std::uint16_t>(size)};
  chunk->used += need;
  if (wide != nullptr) {
    // 16-bit count, then the characters, all little-endian.
    ThvMemory::WriteSmallInt(node->Data(), 0, static_cast<std::uint16_t>(wide->size()));
    for (std::size_t i = 0; i < wide->size(); ++i) {
      ThvMemory::WriteSmallInt(node->Data(), 2 + 2 * i, static_cast<std::uint16_t>((*wide)[i]));
    }
  } else if (size > 0) {
    std::memcpy(node->Data(), data, size);
  }
  if (state_.first == nullptr) {
    state_.first = state_.head = state_.cursor = node;
  } else {
    state_.tail->nextAllocated = node;
    state_.last->next = node;
  }
  state_.tail = node;
  state_.last = node;
}

void TCvdSorter::Add(const void* data, std::size_t size) { Append(data, size, nullptr); }

void TCvdSorter::AddWideString(std::u16string_view s) {
  // Checked before the multiplication can wrap.
  std::size_t size = s.size() <= kMaxRecordSize ? (s.size() + 1) * 2 : kMaxRecordSize + 1;
  Append(nullptr, size, &s);
}

// ===== Sorting =====

namespace {

// The merge sort over an array of the chain's nodes instead of the chain
// itself: the same dealing and merging step by step, so the same order comes
// out, but the node addresses lie side by side and can be fetched ahead.
// `nodes` holds the chain in order; `scratch` has the same length.
template <typename NodeT, typename Less>
void MergeSortNodes(NodeT** nodes, NodeT** scratch, std::size_t n, Less& comesFirst) {
  if (n < 2) return;
  // Deal alternately: positions 0, 2, 4, ... to the first chain, 1, 3, 5, ...
  // to the second.
  std::size_t firstCount = (n + 1) / 2;
  for (std::size_t i = 0; i < n; ++i) scratch[(i & 1) == 0 ? i / 2 : firstCount + i / 2] = nodes[i];
  NodeT** a = scratch;
  NodeT** b = scratch + firstCount;
  std::size_t secondCount = n - firstCount;
  MergeSortNodes(a, nodes, firstCount, comesFirst);
  MergeSortNodes(b, nodes + firstCount, secondCount, comesFirst);
  std::size_t i = 0, j = 0, k = 0;
  while (i < firstCount && j < secondCount) {
    if (comesFirst(b[j], a[i])) {
      nodes[k++] = b[j++];
    } else {
      nodes[k++] = a[i++];
    }
  }
  while (i < firstCount) nodes[k++] = a[i++];
  while (j < secondCount) nodes[k++] = b[j++];
}

}  // namespace

void TCvdSorter::Sort(const TCvdSortCompare& compare) {
  std::vector<Node*> nodes;
  for (Node* n = state_.head; n != nullptr; n = n->next) nodes.push_back(n);
  std::vector<Node*> scratch(nodes.size());
  bool distinct = false;
  auto comesFirst = [&](Node* x, Node* y) {
    return compare(x->Data(), y->Data(), compareData_, distinct);
  };
  // Only the array is rearranged; the chain changes after the last
  // comparison, so a comparison that throws leaves the list as it was.
  MergeSortNodes(nodes.data(), scratch.data(), nodes.size(), comesFirst);
  for (std::size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i]->next = nodes[i + 1];
  if (!nodes.empty()) nodes.back()->next = nullptr;
  state_.head = nodes.empty() ? nullptr : nodes.front();
  state_.last = nodes.empty() ? nullptr : nodes.back();
  state_.cursor = state_.head;
}

// ===== Reading back =====

bool TCvdSorter::ReadNext(std::span<std::uint8_t> buffer) {
  Node* node = state_.cursor;
  if (node == nullptr) {
    endReached_ = true;
    return false;
  }
  Precondition(node->size <= buffer.size(), "sorter record larger than the read buffer");
  if (node->size > 0) std::memcpy(buffer.data(), node->Data(), node->size);
  state_.cursor = node->next;
  return true;
}

bool TCvdSorter::ReadNextWideString(std::u16string& s) {
  Node* node = state_.cursor;
  if (node == nullptr) {
    endReached_ = true;
    return false;
  }
  // A record not added by AddWideString cannot promise its count.
  std::size_t count = node->size >= 2 ? ThvMemory::ReadSmallInt(node->Data(), 0) : 0;
  Precondition(node->size >= 2 && count <= (node->size - 2u) / 2u,
               "sorter record is not a wide string");
  s = ThvMemory::ReadWideString16(node->Data(), 0);
  state_.cursor = node->next;
  return true;
}

std::size_t TCvdSorter::NextSize() const noexcept {
  return state_.cursor == nullptr ? 0 : state_.cursor->size;
}

// ===== Checks =====

std::size_t TCvdSorter::Count() const noexcept {
  std::size_t n = 0;
  for (Node* p = state_.first; p != nullptr; p = p->nextAllocated) ++n;
  return n;
}

bool TCvdSorter::IsConsistent() const noexcept {
  std::size_t allocated = 0;
  Node* last = nullptr;
  for (Node* p = state_.first; p != nullptr; p = p->nextAllocated) {
    ++allocated;
    last = p;
  }
  if (last != state_.tail) return false;
  std::size_t sorted = 0;
  bool cursorSeen = state_.cursor == nullptr;
  Node* end = nullptr;
  for (Node* p = state_.head; p != nullptr && sorted <= allocated; p = p->next) {
    ++sorted;
    cursorSeen = cursorSeen || p == state_.cursor;
    end = p;
  }
  return sorted == allocated && cursorSeen && end == state_.last;
}

}  // namespace cvd

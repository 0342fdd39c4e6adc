// The record sorter: nodes, nested passes on the scratch stack, the linked
// merge sort and reading back.
#include "engine/foundation/sorter.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "engine/foundation/engine_error.h"

namespace cvd {

namespace {

// Collects variable-sized records in malloc'd nodes, orders them by relinking and hands them back
// one at a time through a cursor. Two chains run through the same nodes: the allocation chain from
// first to tail, which owns them, and the reading chain from head to last. Append extends both,
// Sort rewrites the second and puts the cursor at its head, and the read methods advance that
// cursor. SaveState parks the whole list on the scratch stack so that a nested pass can start
// empty, and RestoreState brings the lists back in reverse order.
constexpr int kErrorUnknown = 52;         // "Unbekannter Fehler: %s"
constexpr int kErrorRecordTooLarge = 59;  // "... Datensatzgröße über 32 KB"

}  // namespace

// One record; its bytes follow the node in the same allocation.
struct TCvdSorter::Node {
  Node* next;           // sorted order
  Node* nextAllocated;  // allocation order, for freeing
  // Append checks the size against kMaxRecordSize before narrowing it to this field.
  std::uint16_t size;

  std::uint8_t* Data() noexcept { return reinterpret_cast<std::uint8_t*>(this + 1); }
};

// ===== Lifetime and nested passes =====

TCvdSorter::~TCvdSorter() {
  FreeList(state_.first);
  // Saved lists are reached through this vector, so the destructor need not read the scratch
  // stack.
  for (Node* first : savedFirsts_) FreeList(first);
}

void TCvdSorter::FreeList(Node* first) noexcept {
  while (first != nullptr) {
    // The link must be read before free, since it lies in the freed block.
    Node* next = first->nextAllocated;
    std::free(first);
    first = next;
  }
}

void TCvdSorter::SaveState() {
  TCvdStackMark mark = stack_.Mark();
  try {
    // The push order is a contract with RestoreState, which pops the flag byte, the compare data
    // and the state in reverse.
    stack_.Push(&state_, sizeof state_);
    stack_.Push(&compareData_, sizeof compareData_);
    std::uint8_t ended = endReached_ ? 1 : 0;
    stack_.Push(&ended, 1);
    savedFirsts_.push_back(state_.first);
  } catch (...) {
    // push_back can throw after the three pushes; releasing to the mark keeps stack and vector in
    // step.
    stack_.ReleaseToMark(mark);
    throw;
  }
  // Reset only after everything is stored, so a failed save leaves the current list in place.
  state_ = ListState{};
  endReached_ = false;
  compareData_ = reinterpret_cast<std::uintptr_t>(&state_);
}

void TCvdSorter::RestoreState() {
  auto fail = [](const char* what) { RaiseEngineError(kErrorUnknown, std::string_view(what)); };
  if (savedFirsts_.empty()) fail("sorter: no saved list to restore");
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
    // A matching block size is not enough: the saved first node must also be the one recorded in
    // savedFirsts_.
    ok = saved.first == savedFirsts_.back();
    if (!ok) stack_.Push(&saved, sizeof saved);
  }
  if (!ok) {
    // Pushed in SaveState's order, so the stack is left as it was found.
    stack_.Push(&compareData, sizeof compareData);
    stack_.Push(&ended, 1);
    fail("sorter: scratch stack out of balance");
  }
  // The nested pass's records are freed here, after the last check that can fail.
  FreeList(state_.first);
  savedFirsts_.pop_back();
  state_ = saved;
  compareData_ = compareData;
  endReached_ = ended != 0;
}

// ===== Adding records =====

void TCvdSorter::Append(const void* data, std::size_t size, const std::u16string_view* wide) {
  if (size > kMaxRecordSize) {
    RaiseEngineError(kErrorRecordTooLarge,
                     std::string_view("sort record of " + std::to_string(size) + " bytes"));
  }
  auto* node = static_cast<Node*>(std::malloc(sizeof(Node) + size));
  if (node == nullptr) throw std::bad_alloc();
  node->next = nullptr;
  node->nextAllocated = nullptr;
  node->size = static_cast<std::uint16_t>(size);
  if (wide != nullptr) {
    // 16-bit count, then the characters, all little-endian.
    std::uint8_t* p = node->Data();
    auto count = static_cast<std::uint16_t>(wide->size());
    *p++ = static_cast<std::uint8_t>(count);
    *p++ = static_cast<std::uint8_t>(count >> 8);
    for (char16_t c : *wide) {
      *p++ = static_cast<std::uint8_t>(c);
      *p++ = static_cast<std::uint8_t>(c >> 8);
    }
  } else if (size > 0) {
    std::memcpy(node->Data(), data, size);
  }
  if (state_.first == nullptr) {
    state_.first = state_.head = state_.cursor = node;
  } else {
    state_.tail->nextAllocated = node;
    // After a sort, last and tail can differ. Records B, A sorted to A, B leave tail at A and last
    // at B; a new C is then allocated after A but read after B.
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

// Sorts by relinking, without moving record bytes: 3 1 2 4 is dealt into 3 2 and 1 4, sorted to 2
// 3 and 1 4, then merged. Each level halves the chains, so recursion stays shallow. Equal records
// can change order: if the comparison answers false for ties, r1 r2 r3 come out as r1 r3 r2.
template <typename NodeT, typename Less>
NodeT* MergeSortChain(NodeT* head, Less& comesFirst) {
  if (head == nullptr || head->next == nullptr) return head;
  // Deal the nodes alternately into two chains.
  NodeT* chains[2] = {nullptr, nullptr};
  NodeT** ends[2] = {&chains[0], &chains[1]};
  int which = 0;
  for (NodeT* n = head; n != nullptr; n = n->next) {
    *ends[which] = n;
    // This link is overwritten only when the same chain gets its next node, so the loop can still
    // advance through it.
    ends[which] = &n->next;
    which ^= 1;
  }
  *ends[0] = nullptr;
  *ends[1] = nullptr;
  NodeT* a = MergeSortChain(chains[0], comesFirst);
  NodeT* b = MergeSortChain(chains[1], comesFirst);
  NodeT* merged = nullptr;
  // Pointing at the link to fill spares a special case for the first node.
  NodeT** end = &merged;
  while (a != nullptr && b != nullptr) {
    if (comesFirst(b, a)) {
      *end = b;
      b = b->next;
    } else {
      *end = a;
      a = a->next;
    }
    end = &(*end)->next;
  }
  *end = a != nullptr ? a : b;
  return merged;
}

}  // namespace

void TCvdSorter::Sort(const TCvdSortCompare& compare) {
  bool distinct = false;
  auto comesFirst = [&](Node* x, Node* y) { return compare(x->Data(), y->Data(), compareData_, distinct); };
  try {
    state_.head = MergeSortChain(state_.first, comesFirst);
  } catch (...) {
    // The sorted-order links are half rewritten; the allocation order still
    // reaches every node, so fall back to it.
    for (Node* n = state_.first; n != nullptr; n = n->nextAllocated) n->next = n->nextAllocated;
    state_.head = state_.cursor = state_.first;
    // Both chains now run in allocation order, so last must equal tail or the next Append would
    // cut the chain.
    state_.last = state_.tail;
    throw;
  }
  state_.cursor = state_.head;
  state_.last = state_.head;
  while (state_.last != nullptr && state_.last->next != nullptr) state_.last = state_.last->next;
}

// ===== Reading back =====

bool TCvdSorter::ReadNext(std::span<std::uint8_t> buffer) {
  Node* node = state_.cursor;
  if (node == nullptr) {
    endReached_ = true;
    return false;
  }
  // Thrown before the cursor moves, so the caller can retry with a buffer of NextSize bytes.
  if (node->size > buffer.size()) throw std::length_error("sorter record larger than the read buffer");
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
  const std::uint8_t* p = node->Data();
  std::size_t count = node->size >= 2 ? std::size_t(p[0] | p[1] << 8) : 0;
  // A record not added by AddWideString cannot promise its count.
  if (count > (node->size - 2u) / 2 || node->size < 2) {
    throw std::length_error("sorter record is not a wide string");
  }
  s.resize(count);
  for (std::size_t i = 0; i < count; ++i) s[i] = char16_t(p[2 + 2 * i] | p[3 + 2 * i] << 8);
  state_.cursor = node->next;
  return true;
}

// Zero means either the end or an empty record; ReadNext's result tells them apart.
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
  // The bound stops a cyclic chain: with 3 allocated nodes the walk ends at 4, which fails the
  // count comparison.
  for (Node* p = state_.head; p != nullptr && sorted <= allocated; p = p->next) {
    ++sorted;
    cursorSeen = cursorSeen || p == state_.cursor;
    end = p;
  }
  return sorted == allocated && cursorSeen && end == state_.last;
}

}  // namespace cvd

// The process-wide cursor table: slots, their reservation while a cursor is
// built, the pins of running calls and the ways out (one cursor, a
// session's cursors, all).
#include "engine/storage/access/cursor_table.h"

#include <array>
#include <atomic>
#include <bitset>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "engine/foundation/base/critical_section.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/storage/relation/session_context.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// A slot's use word: the number of pins in the low bits, and kShut while
// the slot holds no opened cursor (empty, being built, or being closed). A
// pin adds one and looks at kShut in the same step, so a pin either sees
// the cursor opened and keeps it alive, or sees it shut and lets go; a
// close sets kShut and then waits for the count to fall to what the
// closing thread holds itself.
constexpr uint32_t kShut = 0x8000'0000u;
constexpr uint32_t kPinCount = ~kShut;

// The pins the current thread holds, by slot: a thread that closes what it
// pins itself would wait for itself.
thread_local std::array<uint16_t, kCursorSlots + 1> pinnedHere{};

// Mutex rules: Lock guards Slots and Reserved; nothing else lives here.
// Published mirrors Slots for CursorOf, which reads it without the lock:
// a slot changes only under the lock, and its cursor is freed only after
// the slot was shut and its pins were gone.
struct TCursorTable {
  ThvCriticalSection Lock;
  std::array<std::unique_ptr<TCvdCursor>, kCursorSlots + 1> Slots;  // [0] unused
  std::array<std::atomic<TCvdCursor*>, kCursorSlots + 1> Published{};
  std::array<std::atomic<uint32_t>, kCursorSlots + 1> Uses;
  std::bitset<kCursorSlots + 1> Reserved;

  TCursorTable() {
    for (auto& uses : Uses) uses.store(kShut, std::memory_order_relaxed);
  }
  TCursorTable(const TCursorTable&) = delete;
  TCursorTable& operator=(const TCursorTable&) = delete;
  ~TCursorTable() {
    CloseWhere([](const TCvdCursor&) { return true; });
  }

  // Under the section: shuts slot H and takes its cursor out, keeping the
  // slot reserved until FreeShut has run, so no new cursor takes it while
  // pins of the old one are still held.
  std::unique_ptr<TCvdCursor> TakeOut(size_t h) {
    Uses[h].fetch_or(kShut, std::memory_order_acq_rel);
    Published[h].store(nullptr, std::memory_order_release);
    Reserved[h] = true;
    return std::move(Slots[h]);
  }

  // Outside the section: waits for the pins of other threads, cancels and
  // frees the cursor, and gives the slot free.
  void FreeShut(size_t h, std::unique_ptr<TCvdCursor> cursor) {
    const uint32_t own = pinnedHere[h];
    for (uint32_t uses = Uses[h].load(std::memory_order_acquire); (uses & kPinCount) != own;
         uses = Uses[h].load(std::memory_order_acquire))
      Uses[h].wait(uses, std::memory_order_acquire);
    struct TGiveFree {
      TCursorTable& table;
      size_t h;
      ~TGiveFree() {
        std::lock_guard<ThvCriticalSection> guard(table.Lock);
        table.Reserved[h] = false;
      }
    } giveFree{*this, h};
    cursor->CancelAll();
    cursor.reset();
  }

  // Shuts, under the section, every slot whose cursor Matches, then frees
  // those cursors in ascending slot order outside it.
  template <typename TMatch>
  void CloseWhere(TMatch matches) {
    std::vector<std::pair<size_t, std::unique_ptr<TCvdCursor>>> closing;
    {
      std::lock_guard<ThvCriticalSection> guard(Lock);
      for (size_t h = 0; h < Slots.size(); ++h) {
        if (Slots[h] != nullptr && matches(*Slots[h])) closing.emplace_back(h, TakeOut(h));
      }
    }
    for (auto& [h, cursor] : closing) FreeShut(h, std::move(cursor));
  }
};

TCursorTable& Table() {
  static TCursorTable table;
  return table;
}

}  // namespace

int16_t OpenCursor(TCvdServices& services, std::string name, uint16_t tableHandle) {
  TCvdSessionContext* session = SessionContextOf(services);
  if (session == nullptr || tableHandle < 1 || tableHandle > kMaxRelationHandle ||
      !session->IsRelationOpen(tableHandle))
    return kApiInvalidRelation;
  TCursorTable& table = Table();
  uint16_t handle = 0;
  {
    std::lock_guard<ThvCriticalSection> guard(table.Lock);
    for (uint16_t h = 1; h <= kCursorSlots && handle == 0; ++h) {
      if (table.Slots[h] == nullptr && !table.Reserved[h]) handle = h;
    }
    if (handle == 0) return kApiNoMemory;
    table.Reserved[handle] = true;
  }
  std::unique_ptr<TCvdCursor> cursor;
  int16_t failure = 0;
  try {
    cursor = std::make_unique<TCvdCursor>(handle, std::move(name), tableHandle, services);
    cursor->Open();
  } catch (...) {
    const TCvdFailure caught = CurrentFailure();
    if (caught.Code == kErrOutOfMemory) {
      failure = kApiNoMemory;
    } else {
      services.SetError(caught.Code, caught.Argument);
      failure = kApiCannotOpen;
    }
  }
  std::lock_guard<ThvCriticalSection> guard(table.Lock);
  table.Reserved[handle] = false;
  if (failure != 0) return failure;
  table.Slots[handle] = std::move(cursor);
  table.Published[handle].store(table.Slots[handle].get(), std::memory_order_release);
  // Last: from here on pins hold the cursor.
  table.Uses[handle].fetch_and(kPinCount, std::memory_order_acq_rel);
  return static_cast<int16_t>(handle);
}

int16_t CloseCursor(uint16_t handle) {
  if (handle < 1 || handle > kCursorSlots) return kApiInvalidCursor;
  if (pinnedHere[handle] != 0) return kApiWrongContext;
  TCursorTable& table = Table();
  std::unique_ptr<TCvdCursor> closing;
  {
    std::lock_guard<ThvCriticalSection> guard(table.Lock);
    if (table.Slots[handle] == nullptr) return kApiInvalidCursor;
    closing = table.TakeOut(handle);
  }
  table.FreeShut(handle, std::move(closing));
  return kApiOk;
}

bool IsValidCursor(uint16_t handle) { return CursorOf(handle) != nullptr; }

TCvdCursor* CursorOf(uint16_t handle) {
  if (handle < 1 || handle > kCursorSlots) return nullptr;
  return Table().Published[handle].load(std::memory_order_acquire);
}

void CloseSessionCursors(const TCvdServices& services) {
  Table().CloseWhere([&](const TCvdCursor& cursor) { return &cursor.Services() == &services; });
}

bool SessionCursorPinnedHere(const TCvdServices& services) {
  TCursorTable& table = Table();
  for (uint16_t h = 1; h <= kCursorSlots; ++h) {
    // A slot this thread pins cannot be freed meanwhile: its cursor is safe
    // to look at.
    if (pinnedHere[h] == 0) continue;
    const TCvdCursor* cursor = table.Published[h].load(std::memory_order_acquire);
    if (cursor != nullptr && &cursor->Services() == &services) return true;
  }
  return false;
}

void CloseAllCursors() {
  Table().CloseWhere([](const TCvdCursor&) { return true; });
}

TCvdCursorPin::TCvdCursorPin(uint16_t handle) noexcept {
  if (handle < 1 || handle > kCursorSlots) return;
  TCursorTable& table = Table();
  const uint32_t uses = table.Uses[handle].fetch_add(1, std::memory_order_acq_rel);
  handle_ = handle;
  ++pinnedHere[handle];
  if ((uses & kShut) == 0) cursor_ = table.Published[handle].load(std::memory_order_acquire);
}

TCvdCursorPin::~TCvdCursorPin() {
  if (handle_ == 0) return;
  --pinnedHere[handle_];
  std::atomic<uint32_t>& uses = Table().Uses[handle_];
  const uint32_t before = uses.fetch_sub(1, std::memory_order_acq_rel);
  // Only a close waits on the word; it looks again after every change.
  if ((before & kShut) != 0) uses.notify_all();
}

}  // namespace cvd

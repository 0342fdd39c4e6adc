// The process-wide cursor table: slots, their reservation while a cursor is
// built, and the ways out (one cursor, a session's cursors, all).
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

// Mutex rules: Lock guards Slots and Reserved; nothing else lives here.
// Published mirrors Slots for CursorOf, which reads it without the lock:
// a slot changes only under the lock, and its cursor is freed only after
// the slot was emptied, by the session that uses it (see the header).
struct TCursorTable {
  ThvCriticalSection Lock;
  std::array<std::unique_ptr<TCvdCursor>, kCursorSlots + 1> Slots;  // [0] unused
  std::array<std::atomic<TCvdCursor*>, kCursorSlots + 1> Published{};
  std::bitset<kCursorSlots + 1> Reserved;

  TCursorTable() = default;
  TCursorTable(const TCursorTable&) = delete;
  TCursorTable& operator=(const TCursorTable&) = delete;
  ~TCursorTable() {
    CloseWhere([](const TCvdCursor&) { return true; });
  }

  // Empties, under the section, every slot whose cursor Matches, then
  // cancels and frees those cursors in ascending slot order outside it.
  template <typename TMatch>
  void CloseWhere(TMatch matches) {
    std::vector<std::unique_ptr<TCvdCursor>> closing;
    {
      std::lock_guard<ThvCriticalSection> guard(Lock);
      for (size_t h = 0; h < Slots.size(); ++h) {
        if (Slots[h] != nullptr && matches(*Slots[h])) {
          Published[h].store(nullptr, std::memory_order_release);
          closing.push_back(std::move(Slots[h]));
        }
      }
    }
    for (auto& cursor : closing) {
      cursor->CancelAll();
      cursor.reset();
    }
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
  return static_cast<int16_t>(handle);
}

int16_t CloseCursor(uint16_t handle) {
  if (handle < 1 || handle > kCursorSlots) return kApiInvalidCursor;
  std::unique_ptr<TCvdCursor> closing;
  {
    TCursorTable& table = Table();
    std::lock_guard<ThvCriticalSection> guard(table.Lock);
    table.Published[handle].store(nullptr, std::memory_order_release);
    closing = std::move(table.Slots[handle]);
  }
  if (closing == nullptr) return kApiInvalidCursor;
  closing->CancelAll();
  closing.reset();
  return kApiOk;
}

bool IsValidCursor(uint16_t handle) { return CursorOf(handle) != nullptr; }

TCvdCursor* CursorOf(uint16_t handle) {
  if (handle < 1 || handle > kCursorSlots) return nullptr;
  // Every cursor call of the handle API asks: no lock on that way.
  return Table().Published[handle].load(std::memory_order_acquire);
}

void CloseSessionCursors(const TCvdServices& services) {
  Table().CloseWhere([&](const TCvdCursor& cursor) { return &cursor.Services() == &services; });
}

void CloseAllCursors() {
  Table().CloseWhere([](const TCvdCursor&) { return true; });
}

}  // namespace cvd

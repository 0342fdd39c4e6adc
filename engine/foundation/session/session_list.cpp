// The session list: slot allocation, removal with the close outside the
// lock, and the process-wide instance.
#include "engine/foundation/session/session_list.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "engine/foundation/base/object_list.h"

namespace cvd {

namespace {

constexpr int kMaxExitRegistrations = 64;

}  // namespace

TSessionList::~TSessionList() {
  for (TSlot& slot : slots_) {
    if (slot.Session) slot.Session->Close();
  }
  slots_.clear();
}

int TSessionList::Add(std::unique_ptr<TCvdSession>&& session) {
  std::lock_guard guard(lock_);
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i].Session && !slots_[i].Closing) {
      slots_[i].Session = std::move(session);
      return static_cast<int>(i) + 1;
    }
  }
  if (slots_.size() >= static_cast<size_t>(kMaxSessions)) return -1;
  slots_.push_back({std::shared_ptr<TCvdSession>(std::move(session)), false});
  return static_cast<int>(slots_.size());
}

void TSessionList::Remove(int handle) {
  std::shared_ptr<TCvdSession> session;
  {
    std::lock_guard guard(lock_);
    if (!Exists(handle)) return;
    TSlot& slot = slots_[static_cast<size_t>(handle - 1)];
    session = std::move(slot.Session);
    slot.Closing = true;
  }
  // Closing flushes and releases a whole database; every other session's
  // calls go on meanwhile. The slot is freed even when Close throws.
  struct TFreeSlot {
    TSessionList& list;
    size_t index;
    ~TFreeSlot() {
      std::lock_guard guard(list.lock_);
      list.slots_[index].Closing = false;
    }
  } freeSlot{*this, static_cast<size_t>(handle - 1)};
  session->Close();
  session.reset();
}

bool TSessionList::Exists(int handle) {
  std::lock_guard guard(lock_);
  return handle >= 1 && handle <= static_cast<int>(slots_.size()) &&
         slots_[static_cast<size_t>(handle - 1)].Session != nullptr;
}

std::shared_ptr<TCvdSession> TSessionList::GetSession(int handle) {
  std::lock_guard guard(lock_);
  if (handle < 1 || handle > static_cast<int>(slots_.size())) throw EhvListError(handle - 1);
  return slots_[static_cast<size_t>(handle - 1)].Session;
}

bool TSessionList::IsOpen(int handle) {
  std::lock_guard guard(lock_);
  return Exists(handle) && GetSession(handle)->IsOpen();
}

void TSessionList::CloseAll() noexcept {
  for (;;) {
    std::shared_ptr<TCvdSession> session;
    size_t index = 0;
    {
      std::lock_guard guard(lock_);
      for (; index < slots_.size() && !slots_[index].Session; ++index) {
      }
      if (index == slots_.size()) return;
      session = std::move(slots_[index].Session);
      slots_[index].Closing = true;
    }
    try {
      session->Close();
    } catch (...) {
    }
    session.reset();
    std::lock_guard guard(lock_);
    slots_[index].Closing = false;
  }
}

TSessionList& Sessions() {
  // Built in static storage and never destroyed: see the header. What is
  // left in it at the end stays reachable, so it is no leak either.
  alignas(TSessionList) static unsigned char storage[sizeof(TSessionList)];
  static TSessionList* const list = ::new (static_cast<void*>(storage)) TSessionList();
  return *list;
}

void CloseSessionsAtExit() {
  // Registered again by each caller: handlers run in the reverse order of
  // their registration, interleaved with the destruction of static
  // objects, so the latest one runs before what was made until then goes.
  // A program that opens and closes databases all day would grow the exit
  // list without end; by then every static object a close needs is made.
  static std::atomic<int> registered{0};
  if (registered.fetch_add(1) >= kMaxExitRegistrations) return;
  std::atexit([] { Sessions().CloseAll(); });
}

bool SessionExists(int handle) { return Sessions().Exists(handle); }
std::shared_ptr<TCvdSession> GetSession(int handle) { return Sessions().GetSession(handle); }
bool IsSessionOpen(int handle) { return Sessions().IsOpen(handle); }

}  // namespace cvd

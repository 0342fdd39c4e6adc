// The process-wide list of engine sessions. A session's place in the list is
// its 16-bit handle (slot index + 1), which the engine API hands out and
// finds the session by on every call.
//
// Slots (guarded by the list's re-entrant lock):
//   free     no session; Add may take it (the lowest free slot first)
//   present  holds a session; Exists, GetSession and IsOpen see it
//   closing  Remove took the session out and is closing it without the
//            lock; the slot is neither present nor free, so the handle is
//            not handed out again before the session is gone
// Transitions: Add (free -> present), Remove (present -> closing -> free).
// At most kMaxSessions slots exist; the list never shrinks.
//
// Thread-safety: every operation takes the lock; Lock/Unlock let a caller
// hold it across several calls. The lock protects the slot table only; a
// session object is used under the session's own rules.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/base/critical_section.h"

namespace cvd {

class TCvdEngineParts;

using TCvdSessionHandle = uint16_t;
inline constexpr int kMaxSessions = 100;

// A local session (on a database in this process) or a remote one (on a
// database server); both are built above the engine foundation.
class TCvdSession {
 public:
  virtual ~TCvdSession() = default;
  // The local session has an open database; the remote one is connected.
  virtual bool IsOpen() = 0;
  // 0 or a negative engine API code. Engine (not owned, outlives the
  // session) holds the registries the session's layers find their parts in.
  virtual int16_t Open(TCvdSessionHandle sessionHandle, const TCvdEngineParts& engine) = 0;
  // Releases everything the session holds; the object stays alive.
  virtual void Close() = 0;
};

class TSessionList {
 public:
  TSessionList() = default;
  // Closes every session still present, then destroys them.
  ~TSessionList();
  TSessionList(const TSessionList&) = delete;
  TSessionList& operator=(const TSessionList&) = delete;

  // Takes the session into the lowest free slot and answers its handle; -1
  // when kMaxSessions sessions exist, and Session stays with the caller.
  int Add(std::unique_ptr<TCvdSession>&& session);
  // Closes the session of Handle (outside the lock) and destroys it; a
  // handle that names no session is ignored.
  void Remove(int handle);
  // 1 <= Handle <= slots and the slot holds a session.
  bool Exists(int handle);
  // The session or nullptr for a free slot; EhvListError for a handle
  // outside 1..slots. The result pins the session: a Remove meanwhile closes
  // it, but the object lives until the last pin is gone.
  std::shared_ptr<TCvdSession> GetSession(int handle);
  // Exists and the session's IsOpen.
  bool IsOpen(int handle);
  // Closes every session present, each outside the lock as Remove does, and
  // destroys it; a session whose close throws is destroyed all the same.
  void CloseAll() noexcept;

  void Lock() { lock_.Enter(); }
  void Unlock() { lock_.Leave(); }

 private:
  struct TSlot {
    std::shared_ptr<TCvdSession> Session;
    bool Closing = false;
  };

  ThvCriticalSection lock_;
  std::vector<TSlot> slots_;
};

// The process-wide list, created on first use and never destroyed. It is
// made before the objects a session's close reaches (the page cache, the
// relation list, the session's threads), so a static list would be
// destroyed after them and close its sessions over what is gone. At the
// process's end the sessions still in it are closed by the handler of
// CloseSessionsAtExit; one that no handler reaches is left as it is, for the
// next opener to clean up after, as after a session that died.
TSessionList& Sessions();
// Closes the sessions of Sessions() at exit (std::exit or the return from
// main) before any static object made until now is destroyed. The layer
// that opens sessions calls it once what a close needs has been made.
void CloseSessionsAtExit();
bool SessionExists(int handle);
std::shared_ptr<TCvdSession> GetSession(int handle);
bool IsSessionOpen(int handle);

}  // namespace cvd

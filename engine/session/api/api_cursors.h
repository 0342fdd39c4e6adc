// What the cursor, mark and statement calls of the handle API share: the
// one way from a cursor handle to its cursor (or to the remote session that
// owns it) inside the engine's guard.
//
// A local call holds a pin on its cursor (cursor_table.h) for its length:
// the one step that resolves the handle, and what keeps the cursor and its
// session's services alive when another thread closes the cursor or its
// session meanwhile (that close waits for the call).
#pragma once

#include <cstdint>

#include "engine/session/api/api_frame.h"
#include "engine/storage/access/cursor.h"
#include "engine/storage/access/cursor_table.h"

namespace cvd::api {

// For the rows a remote session does not forward yet.
inline constexpr auto kCursorNotRemote = [](ICvdRemoteSession&) -> int16_t {
  return kApiNotSupportedByServer;
};

// Invalid handles answer -101 (never reaching Local or Remote); whatever
// Local or Remote throws answers Failure through the guard.
template <class R = int16_t, class LocalFn, class RemoteFn>
R CursorCall(int32_t cursor, int16_t failure, LocalFn&& local, RemoteFn&& remote) noexcept {
  if (cursor >= 1 && cursor < kRemoteHandleBase) {
    const TCvdCursorPin pin(static_cast<uint16_t>(cursor));
    TCvdCursor* found = pin.Cursor();
    if (found == nullptr) return kApiInvalidCursor;
    // The guard's status is made only for a failure: a scan makes two calls
    // per record, and the way in costs them as much as the cursor's work.
    try {
      return local(*found);
    } catch (...) {
      return Guarded<R>(&found->Services(), failure, []() -> R { throw; });
    }
  }
  TSessionRoute session;
  int16_t answer = kApiInvalidCursor;
  if (!GuardedRoute(kApiInvalidCursor, answer, [&] {
        if (RouteCursor(cursor, session) != TRoute::Remote) session = TSessionRoute{};
      }))
    return answer;
  if (session.Route != TRoute::Remote) return kApiInvalidCursor;
  return Guarded<R>(nullptr, failure, [&]() -> R { return remote(*session.Remote); });
}

template <class R = int16_t, class LocalFn>
R LocalCursorCall(int32_t cursor, int16_t failure, LocalFn&& local) noexcept {
  return CursorCall<R>(cursor, failure, std::forward<LocalFn>(local), kCursorNotRemote);
}

}  // namespace cvd::api

// What the cursor, mark and statement calls of the handle API share: the
// one way from a cursor handle to its cursor (or to the remote session that
// owns it) inside the engine's guard.
//
// A local cursor is used on its session's client thread (one thread at a
// time per session, as the cursor table expects); the call pins that
// session for its length, so a CloseSession on another thread does not
// free the services under the call.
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
  TSessionRoute session;
  TCvdCursor* found = nullptr;
  TRoute route = TRoute::Invalid;
  try {
    if (cursor >= 1 && cursor < kRemoteHandleBase) {
      // A local handle: its slot says whether it is valid, once per call.
      found = CursorOf(static_cast<uint16_t>(cursor));
      if (found == nullptr) return kApiInvalidCursor;
      route = TRoute::Local;
      session = RouteSession(static_cast<int32_t>(found->Services().SessionHandle));
      if (session.Route != TRoute::Local) return kApiInvalidCursor;
    } else {
      route = RouteCursor(cursor, session);
    }
  } catch (...) {
    (void)CurrentFailure();
    return kApiInvalidCursor;
  }
  switch (route) {
    case TRoute::Invalid:
      return kApiInvalidCursor;
    case TRoute::Remote:
      return Guarded<R>(nullptr, failure, [&]() -> R { return remote(*session.Remote); });
    case TRoute::Local:
      break;
  }
  return Guarded<R>(&found->Services(), failure, [&]() -> R { return local(*found); });
}

template <class R = int16_t, class LocalFn>
R LocalCursorCall(int32_t cursor, int16_t failure, LocalFn&& local) noexcept {
  return CursorCall<R>(cursor, failure, std::forward<LocalFn>(local), kCursorNotRemote);
}

}  // namespace cvd::api

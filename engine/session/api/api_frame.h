// What every call of the handle API shares: the routing of a handle to its
// local or remote session, the one guard around each call, the copying of
// output texts, the statement list and the API's own state of a session.
//
// Routing (each Route* answers Invalid, Local or Remote and pins the session
// for the length of the call, so a CloseSession on another thread closes it
// but does not free it under the caller):
//   session    1..100 and the list holds a session there; local when it is
//              a TCvdLocalSession, remote when it is an ICvdRemoteSession
//   table      1..32767; its session, (handle >> 8) + 1, must be open; a
//              remote session takes it as it is; a local one needs an open
//              relation at the handle in the process's relation list
//   cursor     1..255 local, valid when its slot holds a cursor; 256..32767
//              remote, its session (handle / 256) must be remote
//   statement  1..255 local, valid when the statement list holds one at
//              handle - 1; 256..32767 remote as a cursor
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/engine_result.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/session/session_list.h"
#include "engine/session/api/api_remote.h"
#include "engine/session/core/local_session.h"

namespace cvd {
class TCvdRelation;
}

namespace cvd::api {

inline constexpr int32_t kHighestHandle = 32767;
inline constexpr int kRemoteHandleBase = 256;
inline constexpr int kLocalSlots = 255;
inline constexpr int16_t kHighestTableLevel = 5;
inline constexpr int16_t kEngineVersion = 7100;

enum class TRoute : uint8_t { Invalid, Local, Remote };

struct TSessionRoute {
  TRoute Route = TRoute::Invalid;
  int Handle = 0;
  std::shared_ptr<TCvdSession> Pin;
  TCvdLocalSession* Local = nullptr;
  ICvdRemoteSession* Remote = nullptr;
};

struct TTableRoute {
  TRoute Route = TRoute::Invalid;
  TSessionRoute Session;
  int LocalHandle = 0;               // the session's own relation handle
  TCvdRelation* Relation = nullptr;  // local only
};

// Session: any session of the list; SessionOpen: one whose database is open
// (a remote one: connected).
TSessionRoute RouteSession(int32_t handle);
TSessionRoute RouteOpenSession(int32_t handle);
TTableRoute RouteTable(int32_t handle);
// A cursor or statement handle of 256 and above: its remote session.
TRoute RouteCursor(int32_t handle, TSessionRoute& remote);
TRoute RouteStatement(int32_t handle, TSessionRoute& remote);

// A routing step (a Route* call, or making what routes a call) inside the
// API's guard: true when it ran; false when it threw, with Answer set to
// Invalid, or to kApiNoMemory when memory ran out, as every call answers a
// lack of memory.
template <class Fn>
bool GuardedRoute(int16_t invalid, int16_t& answer, Fn&& fn) noexcept {
  const TCvdStatus status = GuardedCall(TCvdNoRecord{}, [&] { fn(); });
  if (status.Ok()) return true;
  answer = status == TCvdErrc::OutOfMemory ? kApiNoMemory : invalid;
  return false;
}

// The engine of Initialize; nullptr before it and after Finalize.
const TCvdEngineParts* Engine() noexcept;

// ---- the one guard ---------------------------------------------------------------
// Runs Fn; whatever it throws becomes the session's last error (when
// Services is given) and the answer Failure, or kApiNoMemory for a lack of
// memory. R is the call's result type.
template <class R, class Fn>
R Guarded(TCvdServices* services, int16_t failure, Fn&& fn) noexcept {
  auto record = [services](TCvdStatus& status) {
    if (services != nullptr) RecordIn(*services)(status);
  };
  auto result = GuardedCall(record, [&]() -> R { return fn(); });
  if (result) return *result;
  return result.Error() == TCvdErrc::OutOfMemory ? kApiNoMemory : failure;
}

// ---- texts -------------------------------------------------------------------------
// Null as empty.
std::string_view AnsiArg(const char* text) noexcept;
std::u16string_view WideArg(const char16_t* text) noexcept;
// Copies at most Length characters and a zero: 0; kApiBufferTooSmall for a
// null buffer with a length above 0 or for a negative length.
int16_t CopyOut(std::string_view text, char* buffer, int32_t length) noexcept;
int16_t CopyOut(std::u16string_view text, char16_t* buffer, int32_t length) noexcept;

// ---- statements ------------------------------------------------------------------
// Frees the local statements of Session (0: all).
void FreeSessionStatements(int session) noexcept;

// ---- definitions -----------------------------------------------------------------
// A check text from a level below 5 (column references in curly braces) to
// level 5 (square brackets) with ToSquare, or back; string literals are
// left as they are.
std::u16string ConvertCheckBrackets(std::u16string_view text, bool toSquare);
// The option word of a full-text build from the five option bytes of its
// description: 1 byte 0 set, 2 byte 1 clear, 4 byte 4, 8 byte 2, 16 byte 3.
uint16_t FullTextBuildOptions(const std::array<uint8_t, 5>& bytes) noexcept;

// ---- the API's state of a session --------------------------------------------------
// What SetSessionInfo keeps beyond the services: the two free texts, the
// private directory as given and the remote reply time-out.
struct TApiSessionState {
  std::string TextA = "AUTO";
  std::string PrivateDirectory;
  std::string TextB;
  int32_t ReplyTimeout = 20000;
};
TApiSessionState SessionState(int session);
void SetSessionState(int session, TApiSessionState state);
void DropSessionState(int session);

}  // namespace cvd::api

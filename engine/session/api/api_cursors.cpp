// The handle API's cursors: opening and closing them in the process's
// cursor table, moving them, their orders and filters, their columns, record
// images and the insert, edit and delete cycle.
//
// Divisions: opening and closing · positioning · orders and filters ·
// columns · record images · changes.
//
// Relations are reached through their roles, never as the table class.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "engine/session/api/api_cursors.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/storage/relation/relation.h"

namespace cvd::CvdEng {

using namespace cvd::api;

// ===========================================================================
// Opening and closing
// ===========================================================================

int16_t OpenCursor(int32_t table, const char* name) noexcept {
  TTableRoute route;
  try {
    route = RouteTable(table);
  } catch (...) {
    (void)CurrentFailure();
    return kApiInvalidRelation;
  }
  switch (route.Route) {
    case TRoute::Invalid:
      return kApiInvalidRelation;
    case TRoute::Remote:
      return kApiNotSupportedByServer;
    case TRoute::Local:
      break;
  }
  TCvdServices& services = route.Session.Local->Services();
  return Guarded<int16_t>(&services, kApiCannotOpen, [&]() -> int16_t {
    return cvd::OpenCursor(services, std::string(AnsiArg(name)),
                           static_cast<uint16_t>(route.LocalHandle));
  });
}

int16_t CloseCursor(int32_t cursor) noexcept {
  return CursorCall(
      cursor, kApiEngineFailure,
      [&](TCvdCursor& c) -> int16_t {
        const bool temporary = c.GetRelation().Temporary();
        const auto session = static_cast<int32_t>(c.Services().SessionHandle);
        const int16_t r = cvd::CloseCursor(static_cast<uint16_t>(cursor));
        if (r < 0 || !temporary) return r;
        // A temporary table lives as long as someone uses it: the last
        // cursor on it takes it along.
        const TSessionRoute route = RouteSession(session);
        if (route.Local != nullptr) route.Local->CloseUnusedRelations(true, false);
        return r;
      },
      [&](ICvdRemoteSession& remote) { return remote.CursorCalls().CloseCursor(cursor); });
}

int16_t GetCursorTable(int32_t cursor) noexcept {
  return LocalCursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    return static_cast<int16_t>(c.GlobalHandle());
  });
}

}  // namespace cvd::CvdEng

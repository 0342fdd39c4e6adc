// Wall-clock time and the local time zone: the current instant from a
// replaceable source, and conversion between UTC and local civil time by the
// zone rules that applied at the instant in question.
//
// Civil times are counted as milliseconds since 1970-01-01 00:00 on their own
// clock (UTC or local); the proleptic Gregorian calendar is used throughout.
#pragma once

#include <chrono>
#include <cstdint>

namespace cvd::os {

class TWallClock {
 public:
  virtual ~TWallClock() = default;
  // The current instant (UTC).
  virtual std::chrono::system_clock::time_point Now() = 0;
};

// Installs a replacement wall clock for the whole process; nullptr restores
// the system's. The caller keeps ownership and must outlive its installation.
void SetWallClock(TWallClock* clock);

// The installed wall clock's current instant.
std::chrono::system_clock::time_point WallClockNow();

// UTC milliseconds -> local civil milliseconds, by the local zone's offset at
// that instant.
int64_t UtcToLocalMilliseconds(int64_t utcMs);

// Local civil milliseconds -> UTC milliseconds. A local time that falls into a
// gap or an overlap of a daylight-saving change is resolved the way mktime
// resolves it with the daylight flag unknown.
int64_t LocalToUtcMilliseconds(int64_t localMs);

}  // namespace cvd::os

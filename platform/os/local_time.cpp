// Wall clock and local time zone conversions on top of POSIX localtime_r and
// mktime, which follow the TZ environment variable and the system zone data.
#include "platform/os/local_time.h"

#include <atomic>
#include <ctime>

namespace cvd::os {
namespace {

class TSystemWallClock final : public TWallClock {
 public:
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
};

TSystemWallClock systemWallClock;
std::atomic<TWallClock*> installedWallClock{nullptr};

// Floor division, so that instants before 1970 split into a whole second and
// a non-negative millisecond remainder.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

void SetWallClock(TWallClock* clock) { installedWallClock.store(clock); }

std::chrono::system_clock::time_point WallClockNow() {
  TWallClock* clock = installedWallClock.load();
  return clock != nullptr ? clock->Now() : systemWallClock.Now();
}

int64_t UtcToLocalMilliseconds(int64_t utcMs) {
  int64_t seconds = FloorDiv(utcMs, 1000);
  time_t t = static_cast<time_t>(seconds);
  tm local{};
  if (localtime_r(&t, &local) == nullptr) return utcMs;
  int64_t localMs;
  if (__builtin_add_overflow(utcMs, static_cast<int64_t>(local.tm_gmtoff) * 1000, &localMs))
    return utcMs;
  return localMs;
}

int64_t LocalToUtcMilliseconds(int64_t localMs) {
  using namespace std::chrono;
  int64_t seconds = FloorDiv(localMs, 1000);
  int64_t msPart = localMs % 1000 < 0 ? localMs % 1000 + 1000 : localMs % 1000;
  int64_t days = FloorDiv(seconds, 86400);
  int64_t secOfDay = seconds % 86400 < 0 ? seconds % 86400 + 86400 : seconds % 86400;
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  tm civil{};
  civil.tm_year = static_cast<int>(ymd.year()) - 1900;
  civil.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  civil.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  civil.tm_hour = static_cast<int>(secOfDay / 3600);
  civil.tm_min = static_cast<int>(secOfDay / 60 % 60);
  civil.tm_sec = static_cast<int>(secOfDay % 60);
  civil.tm_isdst = -1;
  // -1 is also a valid answer (one second before 1970); only a failed call
  // leaves the day of the year as it was.
  civil.tm_yday = -1;
  time_t t = mktime(&civil);
  if (civil.tm_yday < 0) return localMs;
  return static_cast<int64_t>(t) * 1000 + msPart;
}

}  // namespace cvd::os

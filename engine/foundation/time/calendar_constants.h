// Constants and integer helpers that the calendar arithmetic and the text
// forms share. Internal to the time library.
#pragma once

#include <cstdint>

namespace cvd::calendar_internal {

// Day number of 30 December 1899, day 0 of the platform's date-time.
constexpr int64_t kDateTimeZeroDay = 693960;
// Day number of 1 January 1970, day 0 of the Unix clock.
constexpr int64_t kUnixZeroDay = 719529;
// Day number of 1 January of year 1, day 1 of the platform's time stamp, is
// one more than this.
constexpr int32_t kPlatformDateOffset = 366;

inline int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// REQUIRES: b > 0.
inline int64_t FloorMod(int64_t a, int64_t b) {
  int64_t r = a % b;
  return r < 0 ? r + b : r;
}

}  // namespace cvd::calendar_internal

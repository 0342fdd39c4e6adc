/*
 * Draws process-wide unique numbers from one atomic counter starting at 1.
 */
#include "engine/foundation/base/stamp.h"

#include <atomic>

namespace cvd {

uint64_t NextStamp() noexcept {
  static std::atomic<uint64_t> next{1};
  // Relaxed order suffices: the addition stays atomic, so answers never repeat.
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace cvd

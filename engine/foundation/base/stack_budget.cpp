// Budget routines: the thread's real stack headroom and raw buffers.
#include "engine/foundation/base/stack_budget.h"

#include <cstdlib>
#include <limits>
#include <new>

#include "platform/os/thread_stack.h"

namespace cvd {

namespace {

// Lowest usable address of this thread's stack, learnt once per thread (the
// main thread's bounds come from /proc, which is too slow to read per call).
struct ThreadStackBounds {
  bool known = false;
  bool tried = false;
  std::uintptr_t low = 0;
};

thread_local ThreadStackBounds tlsBounds;

void LearnStackBounds(ThreadStackBounds& bounds) {
  bounds.tried = true;
  std::size_t size = 0;
  bounds.known = os::CurrentThreadStack(bounds.low, size);
}

}  // namespace

std::int32_t StackAvailable() noexcept {
  if (!tlsBounds.tried) LearnStackBounds(tlsBounds);
  if (!tlsBounds.known) return 30000;
  // The frame address, not a local's address: under AddressSanitizer locals
  // may live on a fake stack in the heap, frames never do.
  auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (here <= tlsBounds.low) return 0;
  std::uintptr_t left = here - tlsBounds.low;
  constexpr auto kMax = static_cast<std::uintptr_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(left < kMax ? left : kMax);
}

void AllocBuffer(void*& p, std::size_t size) {
  p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
}

void FreeBuffer(void*& p) noexcept {
  if (p != nullptr) {
    std::free(p);
    p = nullptr;
  }
}

}  // namespace cvd

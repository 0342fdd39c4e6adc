// The calling thread's stack as the system reports it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cvd::os {

// The lowest usable address of the calling thread's stack (above its guard
// pages) and the usable size; false when the system does not say.
bool CurrentThreadStack(std::uintptr_t& low, std::size_t& size);

}  // namespace cvd::os

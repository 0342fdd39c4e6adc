// The tick count and sleep that the engine's waits use.
#pragma once

#include <cstdint>

namespace cvd {

// Milliseconds of the process clock (32-bit, wraps; compare by difference).
uint32_t GetTickCount();

// Suspends the calling thread through the process clock.
void Sleep(uint32_t milliseconds);

}  // namespace cvd

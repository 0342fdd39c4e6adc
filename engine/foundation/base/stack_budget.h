// The engine's memory and stack budget and raw buffers (the sleep of the
// same family is in ticks.h).
//
// Recursive evaluators ask StackAvailable before they descend and stop with
// an engine error when too little is left; the answer is the real headroom of
// the calling thread's stack, so deep nesting ends in an error, not a crash.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cvd {

// The memory budget the engine assumes: always 0x7FFFFFFE. Callers compare it
// with their reserves (see TCvdSorter::MinFreeMemory).
constexpr std::int32_t MemAvailable() noexcept { return 0x7FFFFFFE; }

// Bytes of stack left below the caller's frame on the calling thread, less the
// guard area; at most INT32_MAX. Thread-safe. When the thread's stack bounds
// cannot be learnt, answers 30000.
std::int32_t StackAvailable() noexcept;

// p := a new uninitialised block of `size` bytes (std::bad_alloc when memory
// runs out). FreeBuffer frees p when it is not null and sets it to null.
void AllocBuffer(void*& p, std::size_t size);
void FreeBuffer(void*& p) noexcept;

}  // namespace cvd

// Stamps that tell one state of a thing from every other: a cache keeps
// what it found together with the stamp it found it under and looks again
// when the stamp differs.
#pragma once

#include <cstdint>

namespace cvd {

// A number no earlier call in this process answered, never 0. One counter
// for the process, so that a thing made where another was freed never takes
// over the freed one's stamp.
uint64_t NextStamp() noexcept;

}  // namespace cvd

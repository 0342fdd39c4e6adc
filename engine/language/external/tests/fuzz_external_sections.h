// The body of the external-calls section fuzz target, shared with the tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cvd {

int FuzzExternalSections(const uint8_t* data, size_t size);

}  // namespace cvd

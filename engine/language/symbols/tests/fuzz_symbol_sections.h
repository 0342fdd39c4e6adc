// The body of the symbol-section fuzz target, shared with the tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cvd {

int FuzzSymbolSections(const uint8_t* data, size_t size);

}  // namespace cvd

// Scanners over short texts shared by table storage and the language's
// compiler: positions are 1-based and move past what was read; blanks are
// spaces and tabs. They never fail: nothing matched leaves the position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cvd {

// Moves Position over blanks.
void SkipBlanksShort(std::string_view s, size_t& position);

// Reads the decimal digits at Position. The value grows only while it is
// below 6500, so it never leaves 16 bits; further digits are consumed
// without changing it ("65535" gives 6553).
uint16_t ScanShortNumber(std::string_view s, size_t& position);

}  // namespace cvd

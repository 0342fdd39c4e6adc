// The engine's order of GUIDs (TGuid: 16 bytes in stored order, the first
// field and the two 16-bit fields little-endian, then 8 bytes), used by GUID
// index keys, and the null GUID.
#pragma once

#include "engine/foundation/base/buffer_codec.h"

namespace cvd {

// The GUID of 16 zero bytes.
constexpr TGuid NullGuid() noexcept { return TGuid{}; }

// -1, 0 or 1. Order: the 32-bit first field, the two 16-bit fields, bytes 8..9
// as one little-endian 16-bit number, all unsigned; then bytes 15 down to 10
// (the last six bytes as one little-endian number).
int CompareGuid(const TGuid& g1, const TGuid& g2) noexcept;

}  // namespace cvd

// The engine's GUID order.
#include "engine/foundation/base/guid.h"

#include <array>

namespace cvd {

namespace {

// Significance of each byte, most significant first.
constexpr std::array<int, 16> kGuidByteOrder = {3, 2, 1,  0,  5,  4,  7,  6,
                                                9, 8, 15, 14, 13, 12, 11, 10};

}  // namespace

int CompareGuid(const TGuid& g1, const TGuid& g2) noexcept {
  for (int i : kGuidByteOrder) {
    if (g1[i] != g2[i]) return g1[i] < g2[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace cvd

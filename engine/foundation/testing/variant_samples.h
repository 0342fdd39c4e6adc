// Engine values of the common types in one call, for the tables of tests.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/foundation/session/variant.h"

namespace cvd::testing {

inline TCvdVariant Int(int64_t v) {
  TCvdVariant x;
  SetVariantInteger(x, false, v);
  return x;
}
inline TCvdVariant Real(double v) {
  TCvdVariant x;
  SetVariantFloat(x, false, mtFloat, v);
  return x;
}
inline TCvdVariant Str(std::u16string_view s) {
  TCvdVariant x;
  SetVariantString(x, s, false);
  return x;
}

}  // namespace cvd::testing

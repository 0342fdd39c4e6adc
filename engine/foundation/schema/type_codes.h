// Type codes shared across the engine: native types of external procedures
// and the object-type test of value type codes.
#pragma once

#include <cstdint>

namespace cvd {

// Parameter and result types of external procedures.
enum TCvdNativeType : std::uint8_t {
  tntNone = 0,
  tntI1,
  tntI2,
  tntI4,
  tntI8,
  tntR4,
  tntR8,
  tntU1,
  tntU2,
  tntU4,
  tntU8,
  tntLPStr,
  tntLPWStr,
};

// True for 7 (the engine value's object type) and for class type codes of
// 1000 and above.
constexpr bool IsObjectType(int typeCode) noexcept { return typeCode == 7 || typeCode >= 1000; }

}  // namespace cvd

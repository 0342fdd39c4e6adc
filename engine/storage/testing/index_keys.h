// The index key comparison of the index-file tests.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/foundation/schema/index_fields.h"

namespace cvd::test {

// Keys: 4-byte record number, then field bytes compared as raw bytes; equal
// fields are ordered by record number and clear the flag.
inline bool CompareIndexKeys(void* param, const uint8_t* x, const uint8_t* y, uint8_t* flag) {
  const auto& fields = *static_cast<const TCvdIndexFields*>(param);
  const auto length = static_cast<size_t>(index_fields::FieldsKeyLength(fields, 255));
  const int c = std::memcmp(x + 4, y + 4, length);
  if (c != 0) return c < 0;
  *flag = 0;
  int32_t rx;
  int32_t ry;
  std::memcpy(&rx, x, 4);
  std::memcpy(&ry, y, 4);
  return rx < ry;
}

}  // namespace cvd::test

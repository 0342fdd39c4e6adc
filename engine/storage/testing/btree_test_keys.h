// The index keys and key comparisons of the B-tree and index-file tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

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

// Keys that are 8-byte big-endian numbers: byte order is key order.
inline std::vector<uint8_t> KeyOf(uint64_t v) {
  std::vector<uint8_t> key(8);
  for (int i = 0; i < 8; ++i) key[static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (56 - 8 * i));
  return key;
}

inline uint64_t ValueOf(const uint8_t* key) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | key[i];
  return v;
}

// Raw byte order over the key length that Param points to (an uint16_t).
inline bool LessBytes(void* param, const uint8_t* x, const uint8_t* y, uint8_t*) {
  return std::memcmp(x, y, static_cast<size_t>(*static_cast<uint16_t*>(param))) < 0;
}

}  // namespace cvd::test

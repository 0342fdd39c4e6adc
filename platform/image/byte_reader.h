// Little-endian fields of picture headers, read at offsets from a span whose
// size the caller has checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace cvd::image {

inline uint16_t ReadU16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

inline uint32_t ReadU32(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<uint32_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

inline int32_t ReadI32(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<int32_t>(ReadU32(bytes, at));
}

inline void PutU16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

inline void PutU32(uint8_t* at, uint32_t value) {
  PutU16(at, value);
  PutU16(at + 2, value >> 16);
}

}  // namespace cvd::image

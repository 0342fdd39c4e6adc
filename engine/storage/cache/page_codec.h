// Pointer-style shorthands over the buffer codec (ThvMemory) for the page
// layouts of table storage: every stored integer is little-endian and goes
// through ThvMemory.
#pragma once

#include <cstdint>

#include "engine/foundation/base/buffer_codec.h"

namespace cvd::storage_codec {

inline uint16_t LoadU16(const uint8_t* p) { return ThvMemory::ReadSmallInt(p, 0); }
inline int16_t LoadI16(const uint8_t* p) {
  return static_cast<int16_t>(ThvMemory::ReadSmallInt(p, 0));
}
inline int32_t LoadI32(const uint8_t* p) { return ThvMemory::ReadInteger(p, 0); }
inline uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(ThvMemory::ReadInteger(p, 0));
}

inline void StoreU16(uint8_t* p, uint16_t v) { ThvMemory::WriteSmallInt(p, 0, v); }
inline void StoreI32(uint8_t* p, int32_t v) { ThvMemory::WriteInteger(p, 0, v); }
inline void StoreU32(uint8_t* p, uint32_t v) {
  ThvMemory::WriteInteger(p, 0, static_cast<int32_t>(v));
}

}  // namespace cvd::storage_codec

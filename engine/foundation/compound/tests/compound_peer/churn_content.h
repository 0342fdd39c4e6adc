// Self-checking content of the files that the churning peer writes: 16
// bytes (seed, size) and then bytes drawn from the seed, so that a reader
// can tell a whole committed file from one made of two commits.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "engine/foundation/base/buffer_codec.h"

namespace cvd::test {

inline std::vector<uint8_t> ChurnContent(uint64_t seed, size_t size) {
  if (size < 16) size = 16;
  std::vector<uint8_t> v(size);
  ThvMemory::WriteInt64(v.data(), 0, int64_t(seed));
  ThvMemory::WriteInt64(v.data(), 8, int64_t(size));
  std::mt19937_64 r(seed);
  for (size_t i = 16; i < size; ++i) v[i] = uint8_t(r());
  return v;
}

// True when Content is exactly what ChurnContent wrote.
inline bool IsChurnContent(const std::vector<uint8_t>& content) {
  if (content.size() < 16) return false;
  uint64_t seed = uint64_t(ThvMemory::ReadInt64(content.data(), 0));
  return ChurnContent(seed, content.size()) == content;
}

}  // namespace cvd::test

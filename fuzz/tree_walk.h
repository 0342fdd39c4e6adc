// Walks over a B-tree shared by the index-file and B-tree targets: every
// step must move towards an end, so a walk that yields more keys than the
// file could hold is an endless walk and crashes the target.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace cvd::fuzz {

// Keys compare as raw bytes over the key size the opened tree reports.
inline uint16_t& CompareWidth() {
  static uint16_t width = 0;
  return width;
}
inline bool LessRaw(void*, const uint8_t* x, const uint8_t* y, uint8_t*) {
  return std::memcmp(x, y, CompareWidth()) < 0;
}

// First/Next (or Last/Prior) until the tree says done; the keys in order.
// MaxKeys: more keys than the file has room for.
inline std::vector<std::vector<uint8_t>> WalkKeys(uint16_t keySize, int64_t maxKeys,
                                                  const std::function<int(uint8_t*)>& first,
                                                  const std::function<int(uint8_t*)>& next) {
  std::vector<std::vector<uint8_t>> keys;
  std::vector<uint8_t> key(keySize + 1u);
  for (int r = first(key.data()); r == 0; r = next(key.data())) {
    Check(static_cast<int64_t>(keys.size()) <= maxKeys, "a tree walk never ends");
    if (keys.size() < 64) keys.emplace_back(key.begin(), key.begin() + keySize);
  }
  return keys;
}

}  // namespace cvd::fuzz

// Walks over a B-tree shared by the index-file and B-tree targets: every
// step must move towards an end, so a walk that yields more keys than the
// file could hold is an endless walk and crashes the target.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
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

// More keys than a file of FileSize bytes has room for: every key takes
// KeySize bytes, and no node holds more than MaxEntries of them.
inline int64_t KeyRoom(int64_t fileSize, uint16_t keySize, int32_t nodeSize, int32_t maxEntries) {
  const int64_t byBytes = fileSize / (keySize > 0 ? keySize : 1) + 1;
  const int64_t byNodes = (fileSize / (nodeSize > 0 ? nodeSize : 1) + 1) * std::max(maxEntries, 1);
  return std::min(byBytes, byNodes);
}

// First/Next (or Last/Prior) until the tree says done; the first keys in
// order. MaxKeys: more keys than the file has room for.
inline std::vector<std::vector<uint8_t>> WalkKeys(uint16_t keySize, int64_t maxKeys,
                                                  const std::function<int(uint8_t*)>& first,
                                                  const std::function<int(uint8_t*)>& next) {
  std::vector<std::vector<uint8_t>> keys;
  std::vector<uint8_t> key(keySize + 1u);
  int64_t steps = 0;
  for (int r = first(key.data()); r == 0; r = next(key.data())) {
    if (++steps > maxKeys) {
      // CVD_FUZZ_ENDLESS_WALKS=stop ends the walk quietly, so that a run can
      // get past a known endless walk to what follows it.
      static const bool stop = [] {
        const char* v = std::getenv("CVD_FUZZ_ENDLESS_WALKS");
        return v != nullptr && std::strcmp(v, "stop") == 0;
      }();
      if (stop) break;
      Broken("a tree walk never ends");
    }
    if (keys.size() < 64) keys.emplace_back(key.begin(), key.begin() + keySize);
  }
  return keys;
}

}  // namespace cvd::fuzz

// The steps the memo and blob targets share: open the file the input holds,
// map its blocks, read chains from the first blocks and from places the
// input names, then write a value and free a chain over what was read.
#pragma once

#include <string>
#include <vector>

#include "engine/foundation/crypto/table_encryption.h"
#include "engine/storage/tablefile/blob_file.h"
#include "fuzz/fuzz_support.h"

namespace cvd::fuzz {

constexpr int32_t kChainsToRead = 48;

// Options: bit 0 the fast table cipher, bits 1-3 the level (1 to 5).
template <class TFile, class TReadMore>
void RunBlockFile(TFile& file, TFuzzInput& input, uint8_t options, TReadMore readMore) {
  TCvdFastEncryption cipher(0x13572468u);
  if ((options & 1) != 0) file.SetCipher(&cipher);
  file.SetLevel(static_cast<int16_t>(1 + ((options >> 1) & 7) % 5));
  std::vector<int32_t> starts;
  for (int i = 0; i < 4; ++i)
    starts.push_back(static_cast<int32_t>(input.Word() | (input.Word() << 16)));
  try {
    if (file.Open(false, true) != 0) return;
    std::vector<TCvdBlockMapEntry> map;
    int32_t count = 0;
    int32_t firstFree = 0;
    file.LoadBlockMap(map, count, firstFree);
    for (int32_t n = 1; n <= std::min(file.LastBlock(), kChainsToRead); ++n) starts.push_back(n);
    std::string value;
    for (const int32_t first : starts) {
      file.ReadValue(first, value);
      readMore(first);
    }
    file.CheckChains();
    file.IsConsistent();
    const int32_t written = file.WriteValue(0, std::string(700, 'x'));
    file.WriteValue(written > 0 ? written : 0, "kurz");
    file.DeleteChain(starts.back());
    file.Flush();
    file.Close();
  } catch (const std::runtime_error&) {
    // Damaged files answer with the engine's error.
  }
}

}  // namespace cvd::fuzz

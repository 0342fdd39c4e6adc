// The start section of this program. volatile and not const, so that the
// compiler neither folds the zeros into the code that reads them nor moves
// the array to read-only data; used, so that the linker keeps it even where
// nothing but tools look at it.
#include <cstdint>

#include "app/shell/start/start_block.h"

namespace cvd::shell {

__attribute__((section(".cvd_start"), used)) volatile uint8_t gStartSection[kStartSectionSize] = {
    'C', 'V', 'D', '-', 'S', 'T', 'A', 'R', 'T', '-', 'B', 'L', 'O', 'C', 'K', '\x1A'};

TStartBlock ReadStartBlock() {
  TStartBlockBytes copy{};
  for (size_t i = 0; i < kStartBlockSize; ++i) copy[i] = gStartSection[kStartMarkerSize + i];
  TStartBlock block = DecodeStartBlock(copy);
  WipeBytes(copy.data(), copy.size());
  return block;
}

}  // namespace cvd::shell

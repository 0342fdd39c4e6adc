// The fuzz target of the code readers: every reader at every position of
// any bytes reads inside them or answers 41 (or 55) without moving.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "engine/language/values/code_readers.h"

namespace cvd {

int FuzzCodeReaders(const uint8_t* data, size_t size) {
  const std::string_view code(reinterpret_cast<const char*>(data), size);
  for (size_t start = 0; start <= size + 1; ++start) {
    for (int reader = 0; reader < 12; ++reader) {
      size_t p = start;
      int16_t error = 0;
      uint8_t handle, n;
      uint16_t column;
      std::vector<uint8_t> entries;
      switch (reader) {
        case 0: ReadIntegerLiteral(code, p, error); break;
        case 1: ReadDoubleFromCode(code, p, error); break;
        case 2: ReadInt32FromCode(code, p, error); break;
        case 3: ReadInt64FromCode(code, p, error); break;
        case 4: ReadString32FromCode(code, p, error); break;
        case 5: ReadShortStringFromCode(code, p, error); break;
        case 6: ReadWideStringFromCode(code, p, error); break;
        case 7: ReadWordFromCode(code, p, error); break;
        case 8: ReadByteFromCode(code, p, error); break;
        case 9: ReadColumnRef(code, p, handle, column, error); break;
        case 10: ReadByteTriples(code, p, n, entries, error); break;
        case 11: {
          TCvdElementOperands operands;
          ReadElementOperands(code, p, operands, error);
          // A kind without operands stays where it is.
          if (error == 0 && p == start) continue;
          break;
        }
      }
      if (error != 0 && error != 41 && error != 55) std::abort();
      if (error != 0 && p != start) std::abort();
      if (error == 0 && (p <= start || p > size + 1)) std::abort();
    }
  }
  return 0;
}

}  // namespace cvd

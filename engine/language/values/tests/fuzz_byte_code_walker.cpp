// The fuzz target of the element walker: any bytes walk to their end or
// answer 41, stepping over each element agrees with the walk, and so does
// the element decoder. Linked
// into the tests here and into the libFuzzer driver.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/language/values/byte_code.h"

namespace cvd {

int FuzzByteCodeWalker(const uint8_t* data, size_t size) {
  const std::string_view code(reinterpret_cast<const char*>(data), size);
  TCvdElementWalker walker(code);
  TCvdCodeElement e;
  int16_t rc;
  while ((rc = walker.Next(e)) > 0) {
    if (e.Position == 0 || e.Position - 1 + e.Length > size) std::abort();
    size_t next;
    if (e.Kind != 0xD5 && StepOverElement(code, e.Position - 1, size, next) == 0 &&
        next != e.Position - 1 + e.Length) {
      std::abort();
    }
  }
  if (rc != 0 && rc != -41) std::abort();
  // The decoder hands out the walker's elements, and an outermost element
  // decoded on its own (as the interpreter's tree reads it) is the same
  // element with the same operands.
  TCvdElementWalker again(code);
  TCvdElementDecoder decoder(code);
  TCvdDecodedElement d;
  int16_t decoded;
  while ((rc = again.Next(e)) > 0) {
    decoded = decoder.Next(d);
    if (decoded != rc || d.Element.Kind != e.Kind || d.Element.Position != e.Position ||
        d.Element.Length != e.Length || d.Element.Depth != e.Depth) {
      std::abort();
    }
    if (e.Depth != 0) continue;
    TCvdDecodedElement alone;
    const bool read = DecodeElementAt(code, e.Position, alone);
    if (read != (d.OperandError == 0) || alone.Element.Length != e.Length) std::abort();
    if (read && (alone.Operands.Integer != d.Operands.Integer ||
                 alone.Operands.Second != d.Operands.Second || alone.Operands.Text != d.Operands.Text ||
                 alone.Operands.Table != d.Operands.Table || alone.Operands.Column != d.Operands.Column ||
                 std::memcmp(&alone.Operands.Real, &d.Operands.Real, sizeof(double)) != 0)) {
      std::abort();
    }
  }
  if (decoder.Next(d) != rc) std::abort();
  return 0;
}

}  // namespace cvd

// The fuzz target of the element walker: any bytes walk to their end or
// answer 41, and stepping over each element agrees with the walk. Linked
// into the tests here and into the libFuzzer driver.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
  return 0;
}

}  // namespace cvd

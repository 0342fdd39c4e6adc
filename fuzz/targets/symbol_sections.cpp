// The symbol store's module, variable and procedure sections from any bytes.
// The checks live beside the tests that also call them.
#include <cstddef>
#include <cstdint>

namespace cvd {
int FuzzSymbolSections(const uint8_t* data, size_t size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return cvd::FuzzSymbolSections(data, size);
}

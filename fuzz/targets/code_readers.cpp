// The language's code readers at every position of compiled code. The checks live beside the tests
// that also call them.
#include <cstddef>
#include <cstdint>

namespace cvd {
int FuzzCodeReaders(const uint8_t* data, size_t size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return cvd::FuzzCodeReaders(data, size);
}

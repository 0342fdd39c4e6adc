// The external-calls section of compiled program files from any bytes.
// The checks live beside the tests that also call them.
#include <cstddef>
#include <cstdint>

namespace cvd {
int FuzzExternalSections(const uint8_t* data, size_t size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return cvd::FuzzExternalSections(data, size);
}

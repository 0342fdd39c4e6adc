// The code listing over compiled code of any content (program files are
// untrusted input). The checks live beside the tests that also call them.
#include <cstddef>
#include <cstdint>

namespace cvd {
int FuzzCodeListing(const uint8_t* data, size_t size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return cvd::FuzzCodeListing(data, size);
}

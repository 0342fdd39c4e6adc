// Base64: any text decodes or is refused, and any bytes encoded decode to
// themselves.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/crypto/dcp_base64.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    Base64DecodeStr(text);
  } catch (const std::invalid_argument&) {
    // A character outside the alphabet or a misplaced "=".
  }
  std::vector<uint8_t> out(size / 4 * 3 + 1);
  try {
    Base64DecodeBuffer(data, out.data(), static_cast<uint32_t>(size));
  } catch (const std::invalid_argument&) {
  }
  fuzz::Check(Base64DecodeStr(Base64EncodeStr(text)) == text, "Base64 does not round-trip");
  return 0;
}

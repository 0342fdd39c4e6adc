// The fuzz target of the code listing: any bytes list without reading past
// them, the text stays within 255 characters, the text position within the
// text, and a listing that fails does so on code the walker refuses.
// Input: a class byte, a u16 Stop, then the code. Linked into the tests
// here and into the libFuzzer driver.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/language/compiler/code_listing.h"
#include "engine/language/testing/listing_names_double.h"
#include "engine/language/values/byte_code.h"

namespace cvd {

int FuzzCodeListing(const uint8_t* data, size_t size) {
  static const bool registered = (testing::RegisterListingClasses(), true);
  (void)registered;
  if (size < 3) return 0;
  static constexpr uint16_t kClasses[] = {0, 32, testing::kRootClass, testing::kAppClass, 7, 2000};
  const uint16_t classId = kClasses[data[0] % std::size(kClasses)];
  const int32_t stop = data[1] | data[2] << 8;
  const std::string_view code(reinterpret_cast<const char*>(data + 3), size - 3);
  testing::TFixedListingNames names;
  for (int32_t start = 1; start <= 3; ++start) {
    std::string text;
    uint16_t position = 0xFFFF;
    const int16_t rc = CodeToText(names, classId, code, start, stop, position, text);
    if (rc != 0 && rc != -41) std::abort();
    if (text.size() > kMaxListingLength || position > text.size()) std::abort();
    if (rc == -41 && CheckCode(code.substr(std::min<size_t>(start - 1, code.size()))) == 0) {
      std::abort();
    }
  }
  return 0;
}

}  // namespace cvd

/*
 * Checks Base64 encoding and decoding on strings and on caller-supplied buffers, where the
 * functions answer the number of bytes written. Known texts, round trips and a list of malformed
 * texts together pin down a strict, padded format.
 */
#include "engine/foundation/crypto/dcp_base64.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/base/engine_error.h"

namespace cvd {
namespace {

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(Base64EncodeStr(plain), encoded);
    EXPECT_EQ(Base64DecodeStr(encoded), plain);
  }
}

TEST(Base64, EveryByteValueRoundTripsAndBufferResultsAreLengths) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (size_t n : {1u, 2u, 3u, 255u, 256u}) {
    const std::string plain = all.substr(0, n);
    // Three bytes become four characters, rounded up to a whole group: 256 bytes give 258 / 3 * 4
    // = 344.
    std::string encoded((n + 2) / 3 * 4, '\0');
    EXPECT_EQ(Base64EncodeBuffer(plain.data(), encoded.data(), static_cast<uint32_t>(n)),
              encoded.size());
    // Room for whole groups can exceed the data by two bytes: n = 1 fills one of three, so the
    // rest is cut off before comparing.
    std::string decoded(encoded.size() / 4 * 3, '\0');
    EXPECT_EQ(
        Base64DecodeBuffer(encoded.data(), decoded.data(), static_cast<uint32_t>(encoded.size())),
        n);
    decoded.resize(n);
    EXPECT_EQ(decoded, plain);
  }
  // These 16 bits split into the six-bit values 62, 63 and 60, so both non-alphanumeric characters
  // appear.
  EXPECT_EQ(Base64EncodeStr("\xFB\xFF"), "+/8=");
}

// Strict decoding: every text that decodes at all is the one encoding of
// its bytes.
TEST(Base64, OnlyCanonicalTextDecodes) {
  // In "Zh==", h stands for 33 (100001), and its low four bits lie beyond the single decoded byte.
  for (const char* bad : {"Zm9v!mFy", "Zm 9", "=m9v", "Z=9v", "Zg=v", "Z===", "\xC3\xA4Zm9",
                          // a partial final group
                          "Zm9vYg", "Zm9", "Z", "Zm9vY",
                          // "=" before the last group
                          "Zg==Zm9v", "Zm8=Zm9v",
                          // bits under the padding that no byte takes
                          "Zh==", "Zm9=", "+/9="})
    EXPECT_THROW(Base64DecodeStr(bad), ECvdEngine) << bad;
  EXPECT_EQ(Base64DecodeStr("Zg=="), "f");
  EXPECT_EQ(Base64DecodeStr("Zm8="), "fo");
  EXPECT_EQ(Base64DecodeStr("+/8="), "\xFB\xFF");
  EXPECT_EQ(Base64DecodeStr(""), "");
}

}  // namespace
}  // namespace cvd

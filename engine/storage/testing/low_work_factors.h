// Test helper: a test executable that includes this header derives password
// keys and verifiers with a few rounds instead of the production work
// factors, so that tables with passwords open in microseconds. The rounds
// still run through the real derivation; only their count is lower.
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "engine/foundation/crypto/table_encryption.h"

namespace cvd::test {

inline constexpr TCvdKeyWorkFactors kLowKeyWorkFactors{64, 16};

inline const bool kLowKeyWorkFactorsSet = [] {
  SetDefaultKeyWorkFactors(kLowKeyWorkFactors);
  return true;
}();

// A block cipher keyed from Password under a fixed salt, as a table of that
// password would be (with another salt).
template <class TCipher>
std::unique_ptr<TCipher> MakeTableCipher(std::u16string_view password) {
  static constexpr std::array<uint8_t, 16> kSalt = {7, 1, 4, 2, 8, 5, 7, 1, 4, 2, 8, 5, 7, 1, 4, 2};
  TCvdTableKey key;
  CvdCrypt::DeriveTableKey(password, kSalt, kLowKeyWorkFactors.TableKey, key);
  return std::make_unique<TCipher>(key);
}

}  // namespace cvd::test

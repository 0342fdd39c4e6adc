// Hexadecimal test data <-> bytes, for the known-answer tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cvd::test {

using Bytes = std::vector<uint8_t>;

// Spaces are ignored, so vectors can be written in groups.
inline Bytes FromHex(std::string_view hex) {
  // Input must hold nothing but hex digits and spaces: no character is checked, and whatever is
  // neither 0-9 nor a-f is computed as an upper-case letter.
  auto nibble = [](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    return static_cast<uint8_t>(c - 'A' + 10);
  };
  Bytes result;
  // -1 means that no high digit is waiting. Spaces leave this state alone, so "4 F" still gives
  // the one byte 0x4F.
  int pending = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    if (pending < 0) {
      pending = nibble(c);
    } else {
      result.push_back(static_cast<uint8_t>(pending << 4 | nibble(c)));
      pending = -1;
    }
  }
  // A digit left in pending is dropped, so "ABC" gives the single byte 0xAB.
  return result;
}

inline std::string ToHex(const uint8_t* data, size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < size; ++i) {
    s += kDigits[data[i] >> 4];
    s += kDigits[data[i] & 15];
  }
  return s;
}

inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

// Brings hand-written hex to the form ToHex writes, so the two compare as strings: "0a ff" becomes
// "0AFF".
inline std::string Upper(std::string_view hex) {
  std::string s;
  for (char c : hex) {
    if (c == ' ') continue;
    s += (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return s;
}

}  // namespace cvd::test

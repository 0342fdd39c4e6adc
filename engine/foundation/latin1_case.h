// Internal: the engine's Latin-1 case rule for the few foundation routines
// that compare names before the string utilities take this over.
#pragma once

#include <string_view>

namespace cvd::detail {

// a..z, à..ö and ø..þ are 32 lower than their capitals; ÿ's capital is 159.
constexpr unsigned char Latin1Upper(unsigned char c) noexcept {
  if ((c >= 'a' && c <= 'z') || (c >= 224 && c <= 246) || (c >= 248 && c <= 254)) return c - 32;
  if (c == 255) return 159;
  return c;
}

constexpr bool SameTextLatin1(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Latin1Upper(static_cast<unsigned char>(a[i])) != Latin1Upper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace cvd::detail

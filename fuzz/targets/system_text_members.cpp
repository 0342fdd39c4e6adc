// The text kernels of ":System" over any bytes. The first byte picks the
// kernel; the rest is split at the first byte 0x7C ("|") into two texts.
//   0  number texts added: accepted exactly when both are plain unsigned
//      decimals in line, and then equal to 128-bit arithmetic (up to 37
//      digits);
//   1  similarity: the quadratic count equals the plain recursion for
//      texts of up to 12 characters, and every similarity lies in 0..1;
//   2  file-name masks: the matcher equals a plain recursive one;
//   3  key files: the parser over the whole text, whatever it holds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "modules/objects/system_texts.h"

namespace {

using namespace cvd::objects;

void Check(bool condition) {
  if (!condition) std::abort();
}

struct TPlain {
  bool Valid = false;
  bool Point = false;
  size_t Fraction = 0;
  std::string Digits;
};

TPlain Plain(std::string_view s) {
  TPlain p;
  if (s.size() > 40) return p;
  size_t points = 0;
  for (const char c : s) {
    if (c == '.') {
      ++points;
    } else if (c < '0' || c > '9') {
      return p;
    } else {
      p.Digits.push_back(c);
    }
  }
  if (points > 1 || (points == 1 && p.Digits.empty())) return p;
  p.Point = points == 1;
  p.Fraction = p.Point ? s.size() - s.find('.') - 1 : 0;
  p.Valid = true;
  return p;
}

void NumberTexts(std::string_view a, std::string_view b) {
  std::string sum;
  const bool accepted = AddNumberTexts(a, b, sum);
  const TPlain x = Plain(a), y = Plain(b);
  const bool inLine = a.empty() || b.empty() || (x.Point == y.Point && x.Fraction == y.Fraction);
  Check(accepted == (x.Valid && y.Valid && inLine));
  if (!accepted || x.Digits.size() > 37 || y.Digits.size() > 37) return;
  unsigned __int128 n = 0, m = 0;
  for (const char c : x.Digits) n = n * 10 + static_cast<unsigned>(c - '0');
  for (const char c : y.Digits) m = m * 10 + static_cast<unsigned>(c - '0');
  unsigned __int128 total = n + m;
  const bool point = x.Point || y.Point;
  const size_t fraction = std::max(x.Fraction, y.Fraction);
  std::string digits;
  while (total > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(total % 10)));
    total /= 10;
  }
  while (digits.size() < fraction + 1) digits.insert(digits.begin(), '0');
  std::string expected = digits.substr(0, digits.size() - fraction);
  if (point) expected += "." + digits.substr(digits.size() - fraction);
  Check(sum == expected);
}

bool MaskReference(std::string_view name, std::string_view mask) {
  if (mask.empty()) return name.empty();
  if (mask[0] == '*') return MaskReference(name, mask.substr(1)) || (!name.empty() && MaskReference(name.substr(1), mask));
  if (name.empty()) return false;
  const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  if (mask[0] != '?' && fold(mask[0]) != fold(name[0])) return false;
  return MaskReference(name.substr(1), mask.substr(1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t bar = rest.find('|');
  const std::string_view a = rest.substr(0, bar);
  const std::string_view b = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
  switch (data[0] % 4) {
    case 0: NumberTexts(a, b); break;
    case 1: {
      const std::u16string x(a.begin(), a.end()), y(b.begin(), b.end());
      const double similarity = TextSimilarity(x, y);
      Check(similarity >= 0.0 && similarity <= 1.0);
      if (x.size() <= 12 && y.size() <= 12) Check(MatchingCount(x, y) == MatchingCountByRecursion(x, y));
      break;
    }
    case 2:
      if (a.size() <= 24 && b.size() <= 12 && b != "*.*") Check(MatchesFileMask(a, b) == MaskReference(a, b));
      break;
    default: {
      TKeyEntries entries;
      ParseKeyEntries(rest, entries);
      break;
    }
  }
  return 0;
}

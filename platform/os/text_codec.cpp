// Windows-1252 / UTF-16 / UTF-8 conversion.
//
//   1. the 0x80..0x9F block of Windows-1252 (the only part that differs from Latin-1)
//   2. UTF-8 encode / decode
#include "platform/os/text_codec.h"

#include <algorithm>
#include <array>

namespace cvd::os {

// ---------------------------------------------------------------------------
// 1. Windows-1252 upper control block
// ---------------------------------------------------------------------------
namespace {

// Entry i belongs to byte 0x80 + i. WideCharToAnsi searches the same table in reverse, so the
// entries must stay distinct for the bytes to round-trip.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

}  // namespace

char16_t AnsiCharToWide(unsigned char c) {
  if (c >= 0x80 && c <= 0x9F) return kCp1252High[c - 0x80];
  return c;
}

// Units 0x80..0x9F are left to the table search: U+0081 is found at index 1 and gives 0x81, while
// U+0080 has no entry and gives '?'.
unsigned char WideCharToAnsi(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
  for (unsigned i = 0; i < kCp1252High.size(); ++i)
    if (kCp1252High[i] == c) return static_cast<unsigned char>(0x80 + i);
  return '?';
}

std::u16string AnsiToWide(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (unsigned char c : s) out.push_back(AnsiCharToWide(c));
  return out;
}

// Works per code unit, not per character, so a surrogate pair such as D83D DE00 becomes two
// question marks.
std::string WideToAnsi(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char16_t c : s) out.push_back(static_cast<char>(WideCharToAnsi(c)));
  return out;
}

// ---------------------------------------------------------------------------
// 2. UTF-8
// ---------------------------------------------------------------------------
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Expects a code point of at most 0x10FFFF that is no surrogate; Utf8ToWide checks this first.
// U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D and whose lower ten bits 0x200
// give DE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

// The lead byte tells the length and each further byte carries six bits: U+20AC splits into 2,
// 0x02 and 0x2C and is written E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::u16string Utf8ToWide(std::string_view s) {
  std::u16string out;
  // Enough for any input, since no byte yields more than one unit: four bytes make at most a pair.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int extra;
    char32_t cp;
    // Smallest code point that needs this length; C0 80 decodes to 0, which is below 0x80 and
    // therefore overlong.
    char32_t min;
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < extra; ++k, ++j) {
      if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
    }
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(kReplacement);
      // A broken sequence resumes at the byte that broke it, so that byte is decoded afresh: E2 82
      // 41 gives U+FFFD and then 'A'. A complete but invalid one is skipped whole and gives a
      // single U+FFFD.
      i = ok ? j : std::max(j, i + 1);
      continue;
    }
    AppendUtf16(out, cp);
    i = j;
  }
  return out;
}

std::string WideToUtf8(std::u16string_view s) {
  std::string out;
  // Only a first guess: a single unit can need three bytes.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i keeps the low half
      // from being read again as an unpaired surrogate.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string AnsiToUtf8(std::string_view s) { return WideToUtf8(AnsiToWide(s)); }
std::string Utf8ToAnsi(std::string_view s) { return WideToAnsi(Utf8ToWide(s)); }

}  // namespace cvd::os

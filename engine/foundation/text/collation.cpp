// The built-in collation (see collation.h).
//
//   1. the character table: accent folding, ß, "^", DEL and case, per option
//   2. the comparison loop, shared by the 8-bit and the wide form
//   3. wrappers
//
// The comparison is the hot path of every index, so each character costs one
// table look-up: the table entry holds the character's comparison value and
// two flags (it marks an accent position; it is ß read as two s). The
// leading characters both texts share raw cost no look-up at all: they are
// skipped first, eight bytes at a time.
#include "engine/foundation/text/collation.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>

#include "platform/os/text_codec.h"

namespace cvd {

// ---------------------------------------------------------------------------
// 1. Character table
// ---------------------------------------------------------------------------
namespace {

constexpr uint32_t kValueMask = 0xFFFF;
constexpr uint32_t kAccentFlag = 1u << 16;  // folded character: sets the accent position
constexpr uint32_t kSharpSFlag = 1u << 17;  // ß expanded: read twice as s

constexpr unsigned char kSharpS = 223;
constexpr unsigned char kDel = 127;
// DEL sorts after every other character. 0xFFFF lies above every value an
// 8-bit character can take and above every UTF-16 unit, so one table serves
// both forms.
constexpr uint32_t kDelValue = 0xFFFF;

constexpr unsigned char FoldAccent(unsigned char c) {
  switch (c) {
    case 138: return 'S';
    case 140: return 'O';
    case 154: return 's';
    case 156: return 'o';
    case 159:
    case 221: return 'Y';
    case 199: return 'C';
    case 208: return 'D';
    case 209: return 'N';
    case 216: return 'O';
    case 223: return 's';
    case 231: return 'c';
    case 240: return 'd';
    case 241: return 'n';
    case 248: return 'o';
    case 253:
    case 255: return 'y';
    default: break;
  }
  if (c >= 192 && c <= 198) return 'A';
  if (c >= 200 && c <= 203) return 'E';
  if (c >= 204 && c <= 207) return 'I';
  if (c >= 210 && c <= 214) return 'O';
  if (c >= 217 && c <= 220) return 'U';
  if (c >= 224 && c <= 230) return 'a';
  if (c >= 232 && c <= 235) return 'e';
  if (c >= 236 && c <= 239) return 'i';
  if (c >= 242 && c <= 246) return 'o';
  if (c >= 249 && c <= 252) return 'u';
  return c;
}

constexpr uint32_t MakeEntry(unsigned char c, bool caseSensitive, bool sharpSAsS) {
  uint32_t value = c;
  uint32_t flags = 0;
  if (c == '^') {
    value = ' ';
  } else if (c == kSharpS && !sharpSAsS) {
    // Not an accent: Straße equals STRASSE.
    value = 's';
    flags = kSharpSFlag;
  } else if (c == kDel) {
    value = kDelValue;
  } else if (c >= 128) {
    value = FoldAccent(c);
    flags = kAccentFlag;
  }
  if (!caseSensitive && value >= 'a' && value <= 'z') value -= 32;
  return value | flags;
}

using CharTable = std::array<uint32_t, 256>;

constexpr CharTable MakeTable(bool caseSensitive, bool sharpSAsS) {
  CharTable t{};
  for (unsigned c = 0; c < 256; ++c)
    t[c] = MakeEntry(static_cast<unsigned char>(c), caseSensitive, sharpSAsS);
  return t;
}

// Indexed by the case-sensitive bit and the ß bit of the options.
constexpr std::array<CharTable, 4> kTables = {MakeTable(false, false), MakeTable(true, false),
                                              MakeTable(false, true), MakeTable(true, true)};

constexpr const CharTable& TableFor(TCvdCompareOptions options) {
  return kTables[(options & kCompareCaseSensitive) | ((options & kCompareSharpSAsS) >> 1)];
}

static_assert(MakeEntry(0xFC, false, false) == ('U' | kAccentFlag));  // ü
static_assert(MakeEntry(kSharpS, false, false) == ('S' | kSharpSFlag));
static_assert(MakeEntry(kSharpS, true, true) == ('s' | kAccentFlag));

}  // namespace

// ---------------------------------------------------------------------------
// 2. Comparison
// ---------------------------------------------------------------------------
namespace {

// No accent position yet. It compares as +infinity: a text whose only accent
// lies at the end still sorts after the same text without it.
constexpr int kNoAccent = INT_MAX;

inline uint32_t EntryOf(const CharTable& table, unsigned unit) {
  return unit < 256 ? table[unit] : unit;
}

// One side of the comparison: its position, first accent position and the
// pending second read of a ß.
struct Side {
  int pos = 0;
  int accentAt = kNoAccent;
  bool secondS = false;

  // Maps the character at pos and answers whether pos advances afterwards.
  bool Take(uint32_t entry) {
    if (entry & kSharpSFlag) {
      secondS = !secondS;
      return !secondS;  // the first read holds pos back one step
    }
    if ((entry & kAccentFlag) && accentAt == kNoAccent) accentAt = pos;
    return true;
  }
};

// The count of leading units both texts share, raw. 8-bit texts are read a
// machine word at a time where words load little-endian (the lowest byte
// that differs is the first in the text).
template <class Unit>
int CommonPrefix(const Unit* p1, const Unit* p2, int n) {
  int i = 0;
  if constexpr (sizeof(Unit) == 1 && std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      uint64_t x;
      uint64_t y;
      std::memcpy(&x, p1 + i, 8);
      std::memcpy(&y, p2 + i, 8);
      if (x != y) return i + std::countr_zero(x ^ y) / 8;
    }
  }
  while (i < n && p1[i] == p2[i]) ++i;
  return i;
}

template <class Unit>
int CompareUnits(const Unit* p1, const Unit* p2, int len1, int len2, TCvdCompareOptions options) {
  if (len1 < 0) len1 = 0;
  if (len2 < 0) len2 = 0;
  if ((options & kComparePattern) && len2 > 0 && p2[len2 - 1] == Unit('*')) {
    --len2;
    if (len1 > len2) len1 = len2;
  }
  const CharTable& table = TableFor(options);
  // Equal raw characters at the same place decide nothing and leave both
  // sides' state as it was (no accent seen, no ß half read), so the walk
  // may start after them; positions then count from there on both sides,
  // which keeps every comparison of accent positions as it was.
  const int common = CommonPrefix(p1, p2, std::min(len1, len2));
  p1 += common;
  p2 += common;
  len1 -= common;
  len2 -= common;
  if (len1 == 0 || len2 == 0) return len1 > 0 ? 1 : (len2 > 0 ? -1 : 0);
  // Most texts of an index differ in their first differing character by
  // plain value: no accent and no ß to look further for.
  {
    const uint32_t ea = EntryOf(table, p1[0]);
    const uint32_t eb = EntryOf(table, p2[0]);
    const uint32_t va = ea & kValueMask;
    const uint32_t vb = eb & kValueMask;
    if (((ea | eb) & ~kValueMask) == 0 && va != vb) return va < vb ? -1 : 1;
  }
  Side s1, s2;
  while (s1.pos < len1 && s2.pos < len2) {
    const unsigned a = p1[s1.pos];
    const unsigned b = p2[s2.pos];
    // Equal raw characters need no mapping, except while a ß still owes its
    // second s: then the position on that side is held back.
    if (a == b && !s1.secondS && !s2.secondS) {
      ++s1.pos;
      ++s2.pos;
      continue;
    }
    const uint32_t ea = EntryOf(table, a);
    const uint32_t eb = EntryOf(table, b);
    const bool advance1 = s1.Take(ea);
    const bool advance2 = s2.Take(eb);
    if (s1.accentAt == s2.accentAt) s1.accentAt = s2.accentAt = kNoAccent;
    const uint32_t va = ea & kValueMask;
    const uint32_t vb = eb & kValueMask;
    if (va != vb) return va < vb ? -1 : 1;
    s1.pos += advance1;
    s2.pos += advance2;
  }
  if (s1.pos < len1) return 1;
  if (s2.pos < len2) return -1;
  if (s1.accentAt < s2.accentAt) return 1;
  return s1.accentAt == s2.accentAt ? 0 : -1;
}

}  // namespace

int CompareWithPattern(const char* p1, const char* p2, int len1, int len2,
                       TCvdCompareOptions options) {
  return CompareUnits(reinterpret_cast<const unsigned char*>(p1),
                      reinterpret_cast<const unsigned char*>(p2), len1, len2, options);
}

int CompareWithPatternW(const char16_t* p1, const char16_t* p2, int len1, int len2,
                        TCvdCompareOptions options) {
  return CompareUnits(p1, p2, len1, len2, options);
}

// ---------------------------------------------------------------------------
// 3. Wrappers
// ---------------------------------------------------------------------------
namespace {

int Compare8(std::string_view s1, std::string_view s2, TCvdCompareOptions options) {
  return CompareWithPattern(s1.data(), s2.data(), static_cast<int>(s1.size()),
                            static_cast<int>(s2.size()), options);
}

int BuiltInCompareL(const char* p1, const char* p2, int len1, int len2, int flags) {
  return CompareWithPattern(p1, p2, len1, len2, static_cast<TCvdCompareOptions>(flags));
}

int BuiltInCompareW(const char16_t* p1, const char16_t* p2, int len1, int len2, int flags) {
  return CompareWithPatternW(p1, p2, len1, len2, static_cast<TCvdCompareOptions>(flags));
}

}  // namespace

int CompareShortStr(std::string_view s1, std::string_view s2) {
  return Compare8(s1, s2, kCompareCaseSensitive);
}

int CompareShortText(std::string_view s1, std::string_view s2) { return Compare8(s1, s2, 0); }

int CompareAnsiText(std::string_view s1, std::string_view s2) { return Compare8(s1, s2, 0); }

int CompareWideText(std::u16string_view s1, std::u16string_view s2) {
  return CompareWithPatternW(s1.data(), s2.data(), static_cast<int>(s1.size()),
                             static_cast<int>(s2.size()), 0);
}

int CompareOemShortText(std::string_view s1, std::string_view s2) {
  return Compare8(os::OemToAnsi(s1), os::OemToAnsi(s2), 0);
}

const TCvdCollation& BuiltInCollation() {
  static constexpr TCvdCollation kBuiltIn{BuiltInCompareL, BuiltInCompareW};
  return kBuiltIn;
}

}  // namespace cvd

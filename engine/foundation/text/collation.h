// The engine's built-in collation of 8-bit (Windows-1252) and wide texts.
//
// Index order on disk depends on it, so it is the engine's own algorithm and
// tables, never the locale's. Letters compare without regard to accents
// first; of two texts that differ only in accents, the one whose first
// accented character comes earlier sorts after the other (so Muller, Müller).
// ß compares like ss, "^" like a blank, and DEL after every other character.
// Without the case-sensitive option case decides nothing.
//
// A session that loads a language driver compares through the driver's
// exports instead; TCvdCollation is the seam where it plugs in.
//
// All routines are pure functions over their arguments and constant tables,
// safe to call from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace cvd {

// TCvdCompareOptions: one byte of bits.
using TCvdCompareOptions = uint8_t;
// Compare case; without it both characters are upper-cased (a..z only) after
// the accents are folded away.
inline constexpr TCvdCompareOptions kCompareCaseSensitive = 1;
// When the second text ends in "*", only the first text's prefix of the
// length of the rest is compared: "Mei*" equals every text starting with mei.
inline constexpr TCvdCompareOptions kComparePattern = 2;
// ß is not expanded to ss; it folds to s like an accented letter.
inline constexpr TCvdCompareOptions kCompareSharpSAsS = 4;
// The engine language's LIKE matches with regard to case. Only the scans
// of cursor filters and marks that ask for case-sensitive comparison set
// it: everywhere else LIKE ignores case, as the language defines it. The
// collation itself does not read this bit.
inline constexpr TCvdCompareOptions kCompareLikeCaseSensitive = 8;

// -1, 0 or 1 as P1 sorts before, equal to or after P2. Negative lengths count
// as 0.
int CompareWithPattern(const char* p1, const char* p2, int len1, int len2,
                       TCvdCompareOptions options);
// The same over UTF-16 units: characters above 255 are compared by their
// code and not folded.
int CompareWithPatternW(const char16_t* p1, const char16_t* p2, int len1, int len2,
                        TCvdCompareOptions options);

// Short texts, case-sensitive.
int CompareShortStr(std::string_view s1, std::string_view s2);
// Short texts, no options.
int CompareShortText(std::string_view s1, std::string_view s2);
int CompareAnsiText(std::string_view s1, std::string_view s2);
int CompareWideText(std::u16string_view s1, std::u16string_view s2);
// Two short texts in code page 850, compared as their Windows-1252 forms
// with no options.
int CompareOemShortText(std::string_view s1, std::string_view s2);

// ---------------------------------------------------------------------------
// The seam for language drivers. A driver's "CompareStrL" and "CompareStrW"
// have these shapes (a result below -1 means the driver cannot compare); the
// built-in collation answers through the same shapes, taking Flags as
// TCvdCompareOptions.
// ---------------------------------------------------------------------------
using TCvdCompareBuffers = int (*)(const char* p1, const char* p2, int len1, int len2, int flags);
using TCvdCompareWideBuffers = int (*)(const char16_t* p1, const char16_t* p2, int len1, int len2,
                                       int flags);

struct TCvdCollation {
  TCvdCompareBuffers CompareL;
  TCvdCompareWideBuffers CompareW;
};

const TCvdCollation& BuiltInCollation();

}  // namespace cvd

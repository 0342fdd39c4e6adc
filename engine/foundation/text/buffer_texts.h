// Texts in raw memory: zero-terminated wide texts, fixed-capacity wide texts
// inside record buffers (TCvdShortWideString) and heap copies of short texts.
//
// TCvdShortWideString layout (little-endian):
//   OFFSET SIZE      DESCRIPTION
//   0      2         character count n
//   2      2 * n     UTF-16 code units
// The owner of the buffer chooses its capacity. Every routine here takes the
// whole field as a span and never reads or writes outside it: a stored count
// larger than the field is read as the characters the field holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace cvd {

// ---------------------------------------------------------------------------
// Zero-terminated wide texts. REQUIRES: every Dest holds the characters
// written plus the terminator; a null Source counts as the empty text.
// ---------------------------------------------------------------------------
size_t WStrLen(const char16_t* s);
// The terminator of S.
const char16_t* WStrEnd(const char16_t* s);
char16_t* WStrCopy(char16_t* dest, const char16_t* source);
// At most MaxLen characters, then a terminator.
char16_t* WStrLCopy(char16_t* dest, const char16_t* source, size_t maxLen);
std::u16string WStrPas(const char16_t* s);
// At most MaxLen characters of S, then a terminator; answers the bytes of the
// characters copied (characters x 2).
size_t WStrPLCopy(char16_t* dest, std::u16string_view s, size_t maxLen);
// The low bytes of at most MaxLen (and at most 255) characters.
void PWideCharToShortString(std::string& dest, const char16_t* source, size_t maxLen);

// ---------------------------------------------------------------------------
// Fixed-capacity wide texts (TCvdShortWideString). A field's capacity is
// (Field.size() - 2) / 2 characters; MaxLen further limits what is stored.
// ---------------------------------------------------------------------------
inline constexpr size_t kShortWideCountSize = 2;

// A TCvdShortWideString is a field inside a buffer the owner provides; the
// routines see it as the span of its bytes.
using TCvdShortWideString = std::span<uint8_t>;
using TCvdConstShortWideString = std::span<const uint8_t>;

// Bytes of a field that holds up to MaxLen characters.
constexpr size_t ShortWideFieldSize(size_t maxLen) { return kShortWideCountSize + 2 * maxLen; }

std::u16string ShortWideToWide(TCvdConstShortWideString field);
// Stores min(MaxLen, Length(S), 65535, capacity) characters of S.
void WideToShortWide(TCvdShortWideString dest, std::u16string_view s, size_t maxLen);
// Copies at most MaxLen characters of Source.
void CopyShortWide(TCvdShortWideString dest, TCvdConstShortWideString source, size_t maxLen);
// Copies the count and all characters of Source (as far as Dest holds them).
void CopyShortWideWhole(TCvdShortWideString dest, TCvdConstShortWideString source);
size_t ShortWideLength(TCvdConstShortWideString field);
// Position (1-based) of the first Ch, 0 when none.
int ShortWidePos(char16_t ch, TCvdConstShortWideString field);
// At most MaxLen characters into a zero-terminated text.
void ShortWideToPWideChar(char16_t* dest, TCvdConstShortWideString field, size_t maxLen);
// At most MaxLen characters of a zero-terminated text into a field.
void PWideCharToShortWide(TCvdShortWideString dest, const char16_t* source, size_t maxLen);
// The caret conversion of cvd_string.h for a field; the count stays.
void ReplaceCaretShortWide(TCvdShortWideString field);

// ---------------------------------------------------------------------------
// Heap copies of short texts: a length byte followed by the characters.
// ---------------------------------------------------------------------------
using TShortStrPtr = std::unique_ptr<unsigned char[]>;

// Stores a copy of S (at most 255 characters) in P, freeing what P held.
void NewShortStr(std::string_view s, TShortStrPtr& p);
// A copy of S[From..To] (1-based; To is cut to Length(S); at most 255
// characters; empty when From > To).
TShortStrPtr NewShortStrCopy(std::string_view s, int from, int to);
// Frees the block and leaves P empty (nothing when P is already empty).
void FreeMemAndNil(TShortStrPtr& p);
// The text of such a block; empty for an empty P.
std::string ShortStrOf(const TShortStrPtr& p);

}  // namespace cvd

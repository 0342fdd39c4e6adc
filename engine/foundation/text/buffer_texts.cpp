// Texts in raw memory (see raw_texts.h).
//
//   1. zero-terminated wide texts
//   2. fixed-capacity wide texts
//   3. heap copies of short texts
#include "engine/foundation/text/buffer_texts.h"

#include <algorithm>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/text/string_edit.h"

namespace cvd {

// ---------------------------------------------------------------------------
// 1. Zero-terminated wide texts
// ---------------------------------------------------------------------------
size_t WStrLen(const char16_t* s) {
  if (s == nullptr) return 0;
  return std::char_traits<char16_t>::length(s);
}

const char16_t* WStrEnd(const char16_t* s) { return s == nullptr ? nullptr : s + WStrLen(s); }

// The measured length serves as the limit, so a null source gives 0 and dest receives just the
// terminator.
char16_t* WStrCopy(char16_t* dest, const char16_t* source) {
  return WStrLCopy(dest, source, WStrLen(source));
}

char16_t* WStrLCopy(char16_t* dest, const char16_t* source, size_t maxLen) {
  size_t n = 0;
  // The limit is tested before source[n] is read, so a source of maxLen units needs no terminator.
  if (source != nullptr)
    for (; n < maxLen && source[n] != 0; ++n) dest[n] = source[n];
  dest[n] = 0;
  return dest;
}

std::u16string WStrPas(const char16_t* s) {
  return s == nullptr ? std::u16string() : std::u16string(s);
}

size_t WStrPLCopy(char16_t* dest, std::u16string_view s, size_t maxLen) {
  // The length comes from the view, not from a terminator, so zero units inside s are copied as
  // well, unlike in WStrLCopy.
  const size_t n = std::min(s.size(), maxLen);
  std::copy_n(s.begin(), n, dest);
  dest[n] = 0;
  // The terminator is not counted: "abc" with maxLen 2 stores "ab" plus a zero and answers 4.
  return n * 2;
}

void PWideCharToShortString(std::string& dest, const char16_t* source, size_t maxLen) {
  dest.clear();
  const size_t limit = std::min<size_t>(maxLen, kShortStrMax);
  // Keeping the low byte is no code page conversion: U+0178 becomes 0x78, an 'x'.
  for (size_t i = 0; source != nullptr && i < limit && source[i] != 0; ++i)
    dest.push_back(static_cast<char>(source[i] & 0xFF));
}

// ---------------------------------------------------------------------------
// 2. Fixed-capacity wide texts
// ---------------------------------------------------------------------------
namespace {

// Does no bounds check of its own; callers keep index below ShortWideLength, which never exceeds
// the capacity.
char16_t UnitAt(TCvdConstShortWideString field, size_t index) {
  return static_cast<char16_t>(
      ThvMemory::ReadSmallInt(field.data(), kShortWideCountSize + 2 * index));
}

void PutUnit(TCvdShortWideString field, size_t index, char16_t unit) {
  ThvMemory::WriteSmallInt(field.data(), kShortWideCountSize + 2 * index, unit);
}

// The test comes first because the unsigned subtraction would wrap for a field of 0 or 1 bytes. An
// odd last byte stays unused: 7 bytes hold 2 characters.
size_t Capacity(size_t fieldSize) {
  return fieldSize < kShortWideCountSize ? 0 : (fieldSize - kShortWideCountSize) / 2;
}

void PutCount(TCvdShortWideString field, size_t count) {
  if (field.size() < kShortWideCountSize) return;
  ThvMemory::WriteSmallInt(field.data(), 0, static_cast<uint16_t>(count));
}

// Stores Count units produced by UnitOf(i), limited by MaxLen and the field.
template <class UnitOf>
void Store(TCvdShortWideString dest, size_t count, size_t maxLen, UnitOf unitOf) {
  // 0xFFFF is the largest count the two count bytes can hold. With 8 units, maxLen 6 and a 12-byte
  // field, the capacity of 5 decides.
  count = std::min({count, maxLen, size_t{0xFFFF}, Capacity(dest.size())});
  // Only the units below count are written; bytes of the field beyond them keep their old content.
  for (size_t i = 0; i < count; ++i) PutUnit(dest, i, unitOf(i));
  PutCount(dest, count);
}

}  // namespace

size_t ShortWideLength(TCvdConstShortWideString field) {
  if (field.size() < kShortWideCountSize) return 0;
  const size_t stored = ThvMemory::ReadSmallInt(field.data(), 0);
  // A stored count of 300 in a 12-byte field is read as 5, which keeps every loop over the result
  // inside the span.
  return std::min(stored, Capacity(field.size()));
}

std::u16string ShortWideToWide(TCvdConstShortWideString field) {
  std::u16string out(ShortWideLength(field), 0);
  for (size_t i = 0; i < out.size(); ++i) out[i] = UnitAt(field, i);
  return out;
}

void WideToShortWide(TCvdShortWideString dest, std::u16string_view s, size_t maxLen) {
  // The units of s are read while dest is being written, so s must not view dest's own memory;
  // CopyShortWide takes a copy first for that reason.
  Store(dest, s.size(), maxLen, [&](size_t i) { return s[i]; });
}

void CopyShortWide(TCvdShortWideString dest, TCvdConstShortWideString source, size_t maxLen) {
  // Through a copy, so that Dest and Source may share memory.
  const std::u16string text = ShortWideToWide(source);
  WideToShortWide(dest, text, maxLen);
}

void CopyShortWideWhole(TCvdShortWideString dest, TCvdConstShortWideString source) {
  // With the source's own length as the limit, only the capacity of dest can shorten the text.
  CopyShortWide(dest, source, ShortWideLength(source));
}

int ShortWidePos(char16_t ch, TCvdConstShortWideString field) {
  const size_t n = ShortWideLength(field);
  for (size_t i = 0; i < n; ++i)
    if (UnitAt(field, i) == ch) return static_cast<int>(i) + 1;
  return 0;
}

void ShortWideToPWideChar(char16_t* dest, TCvdConstShortWideString field, size_t maxLen) {
  const size_t n = std::min(ShortWideLength(field), maxLen);
  for (size_t i = 0; i < n; ++i) dest[i] = UnitAt(field, i);
  dest[n] = 0;
}

void PWideCharToShortWide(TCvdShortWideString dest, const char16_t* source, size_t maxLen) {
  // Measures first, stopping at the terminator or at maxLen, so that Store never asks for a unit
  // beyond the end of source. A null source stores a count of 0.
  size_t n = 0;
  while (source != nullptr && n < maxLen && source[n] != 0) ++n;
  Store(dest, n, maxLen, [&](size_t i) { return source[i]; });
}

void ReplaceCaretShortWide(TCvdShortWideString field) {
  const int at = ShortWidePos(u'^', field);
  // The position is 1-based, hence the step back by one. Only the first caret changes: in "a^b^c"
  // the unit at index 1 is replaced and the one at index 3 stays.
  if (at > 0) PutUnit(field, static_cast<size_t>(at) - 1, static_cast<char16_t>(kCaretReplacement));
}

// ---------------------------------------------------------------------------
// 3. Heap copies of short texts
// ---------------------------------------------------------------------------
namespace {

TShortStrPtr MakeShortStr(std::string_view s) {
  // Cut before the allocation, because the length has to fit into the single byte p[0].
  s = s.substr(0, kShortStrMax);
  auto p = std::make_unique<unsigned char[]>(s.size() + 1);
  p[0] = static_cast<unsigned char>(s.size());
  std::copy(s.begin(), s.end(), p.get() + 1);
  return p;
}

}  // namespace

// The new block is complete before the assignment frees the old one, so s may view the text that p
// holds.
void NewShortStr(std::string_view s, TShortStrPtr& p) { p = MakeShortStr(s); }

// Both ends are clamped before the cut: "Kunden" from 2 to 4 gives "und", and from -3 to 2 gives
// "Ku".
TShortStrPtr NewShortStrCopy(std::string_view s, int from, int to) {
  from = std::max(from, 1);
  to = std::min(to, static_cast<int>(s.size()));
  // Also catches an empty s and a from beyond the end, since to is at most the length by now;
  // substr below therefore never gets a start out of range.
  if (from > to) return MakeShortStr({});
  return MakeShortStr(s.substr(static_cast<size_t>(from) - 1, static_cast<size_t>(to - from + 1)));
}

void FreeMemAndNil(TShortStrPtr& p) { p.reset(); }

std::string ShortStrOf(const TShortStrPtr& p) {
  if (!p) return {};
  // The length byte sets the size, so zero characters inside the text survive; the block has no
  // terminator.
  return std::string(reinterpret_cast<const char*>(p.get()) + 1, p[0]);
}

}  // namespace cvd

// Key descriptions: what the coder makes of a key text (a list of columns,
// each optionally descending and with a width, or one bracketed
// expression) for the index layer, and the packed forms indexes (up to 256
// key fields) and links and cursors (up to 10) keep.
//
// Key text grammar:
//   column list     field { ',' field }
//   field           [ '-' | '+' ] name [ ':' n ]     n: integer literal or variable
//   expression key  '(' [ '@' ] expression [ ':' n ] ')'   '@' required from level 5
// ':' n asks for a key width of n + 1 bytes.
//
// Key description (2048 bytes, zero before filling): up to 256 entries of
// 8 bytes, entry i at 8(i - 1), little-endian:
//   OFFSET SIZE
//   0      2    relation handle of the column (0 for a variable or expression)
//   2      2    column number, or variable number | 0x4000; | 0x8000 when
//               descending; 0xFFFF in entry 1 marks an expression key
//   4      2    key width in bytes
//   6      1    column type code of the key value
//   7      1    0
// The list ends at the first entry whose column field is 0. An expression
// key has entry 1 and a zero entry 2, then at byte 16 its text (between the
// outer brackets, an '@' included) as a length byte and up to 255
// characters.
//
// The packed forms (index_fields.h) are index-file format: 5-byte entries of
// column field, width and type; an expression packs as 0xFFFF, width, type,
// five zero bytes, then the text as a length byte and its characters.
#pragma once

#include <array>
#include <cstdint>

namespace cvd {

inline constexpr int kKeyDescriptionSize = 2048;
inline constexpr int kKeyDescriptionEntrySize = 8;
inline constexpr int kKeyDescriptionTextOffset = 16;
inline constexpr uint16_t kKeyVariableBit = 0x4000;
inline constexpr uint16_t kKeyDescendingBit = 0x8000;
// Limits of an expression key's text: below level 4 the short form keeps
// 40 characters.
inline constexpr int kMaxKeyExpression = 255;
inline constexpr int kMaxShortKeyExpressionOld = 40;

using TCvdKeyDescription = std::array<uint8_t, kKeyDescriptionSize>;

struct TCvdKeyDescriptionEntry {
  uint16_t Relation = 0;
  uint16_t Column = 0;
  uint16_t Width = 0;
  uint8_t Type = 0;
  bool operator==(const TCvdKeyDescriptionEntry&) const = default;
};

// Entry I (1-based, at most 256) of Description.
TCvdKeyDescriptionEntry KeyDescriptionEntry(const TCvdKeyDescription& description, int i);

}  // namespace cvd

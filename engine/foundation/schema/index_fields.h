// Index field lists: the stored list that describes the key of an index,
// its entry accessors, and the routines that measure, compare, clear and
// copy it.
//
// A list is 256 entries of 5 bytes (1280 bytes, little-endian); entry i
// (1-based) starts at byte (i - 1) * 5:
//   OFFSET SIZE
//   0      2    column number; bit 15 set: descending; 0 ends the list;
//               0xFFFF in entry 1 marks an expression index
//   2      2    byte length of the key part
//   4      1    type code of the key part
// An expression list keeps its text as a 1-byte-length string at byte 10
// (inside the same bytes). Tables below level 4 keep only the first 10
// entries (50 bytes), the short form.
//
// The entry accessors take I unchecked (1..256): callers stay inside the list.
#pragma once

#include <array>
#include <cstdint>

namespace cvd {

constexpr int kIndexFieldCount = 256;
constexpr int kIndexFieldEntrySize = 5;
constexpr int kShortIndexFieldCount = 10;
constexpr int kShortIndexFieldBytes = kShortIndexFieldCount * kIndexFieldEntrySize;

using TCvdIndexFields = std::array<std::uint8_t, kIndexFieldCount * kIndexFieldEntrySize>;

// All 1280 bytes zeroed.
void ClearIndexFields(TCvdIndexFields& fields) noexcept;
// The first 10 entries (50 bytes) zeroed.
void ClearShortIndexFields(TCvdIndexFields& fields) noexcept;
// Dest cleared entirely, then the first 10 entries (50 bytes) of Source
// copied; Dest and Source may be the same list.
void CopyShortIndexFields(TCvdIndexFields& dest, const TCvdIndexFields& source) noexcept;

namespace index_fields {

inline constexpr std::uint16_t kExpressionColumn = 0xFFFF;

// Entry I's stored column (descending bit included), length and type code.
std::uint16_t RawColumn(const TCvdIndexFields& fields, int i);
std::uint16_t Length(const TCvdIndexFields& fields, int i);
std::uint8_t TypeCode(const TCvdIndexFields& fields, int i);
void SetEntry(TCvdIndexFields& fields, int i, std::uint16_t column, std::uint16_t length,
              std::uint8_t type);

// Entry I's column without the descending bit.
std::uint16_t FieldColumn(const TCvdIndexFields& fields, int i);
// Sets or clears entry I's descending bit.
void SetFieldDescending(TCvdIndexFields& fields, int i, bool descending);
// Column is one of the entries before the end; never for an expression list.
bool FieldsContainColumn(const TCvdIndexFields& fields, std::uint16_t column);
// 256 for an expression list, else the sum of the lengths of the entries
// before the first column 0, at most MaxIndex + 1 of them.
std::int32_t FieldsKeyLength(const TCvdIndexFields& fields, int maxIndex);
// 1 for an expression list, else the entries before the first column 0, at
// most MaxIndex + 1.
std::int32_t FieldsCount(const TCvdIndexFields& fields, int maxIndex);
// The entries agree in column, length and type up to the first entry where
// both columns are 0, or for MaxIndex + 1 entries.
bool FieldsEqual(const TCvdIndexFields& a, const TCvdIndexFields& b, int maxIndex);

}  // namespace index_fields

}  // namespace cvd

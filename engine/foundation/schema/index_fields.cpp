// Index field lists (see index_fields.h).
#include "engine/foundation/schema/index_fields.h"

#include <algorithm>

#include "engine/foundation/base/buffer_codec.h"

namespace cvd {

void ClearIndexFields(TCvdIndexFields& fields) noexcept { fields.fill(0); }

void ClearShortIndexFields(TCvdIndexFields& fields) noexcept {
  std::fill_n(fields.begin(), kShortIndexFieldBytes, std::uint8_t{0});
}

// The result is built in a zeroed local, so source is fully read before dest changes; clearing
// dest first would wipe the entries when both are one list. The zeroed rest also ends a list whose
// ten short entries are all used, at entry 11.
void CopyShortIndexFields(TCvdIndexFields& dest, const TCvdIndexFields& source) noexcept {
  TCvdIndexFields copy{};
  std::copy_n(source.begin(), kShortIndexFieldBytes, copy.begin());
  dest = copy;  // source and dest may be the same list
}

namespace index_fields {

namespace {
// Turns the 1-based entry number into a byte offset: entry 1 starts at 0, entry 3 at 10. An i of 0
// would become a huge offset through the unsigned cast.
std::size_t At(int i) { return static_cast<std::size_t>((i - 1) * kIndexFieldEntrySize); }
}  // namespace

std::uint16_t RawColumn(const TCvdIndexFields& fields, int i) {
  return ThvMemory::ReadSmallInt(fields.data(), At(i));
}

std::uint16_t Length(const TCvdIndexFields& fields, int i) {
  return ThvMemory::ReadSmallInt(fields.data(), At(i) + 2);
}

std::uint8_t TypeCode(const TCvdIndexFields& fields, int i) { return fields[At(i) + 4]; }

void SetEntry(TCvdIndexFields& fields, int i, std::uint16_t column, std::uint16_t length,
              std::uint8_t type) {
  ThvMemory::WriteSmallInt(fields.data(), At(i), column);
  ThvMemory::WriteSmallInt(fields.data(), At(i) + 2, length);
  fields[At(i) + 4] = type;
}

// The expression marker 0xFFFF comes out as 0x7FFF here, so callers must test RawColumn for the
// marker before they use this.
std::uint16_t FieldColumn(const TCvdIndexFields& fields, int i) {
  return static_cast<std::uint16_t>(RawColumn(fields, i) & 0x7FFF);
}

// Meant for entries in use: setting the bit on the end entry turns its 0 into 0x8000, which no
// longer ends the list for the loops below.
void SetFieldDescending(TCvdIndexFields& fields, int i, bool descending) {
  const std::uint16_t column = RawColumn(fields, i);
  ThvMemory::WriteSmallInt(fields.data(), At(i),
                           descending ? static_cast<std::uint16_t>(column | 0x8000)
                                      : static_cast<std::uint16_t>(column & 0x7FFF));
}

bool FieldsContainColumn(const TCvdIndexFields& fields, std::uint16_t column) {
  if (RawColumn(fields, 1) == kExpressionColumn) return false;
  // The range test stands before the read, so a list with all 256 entries used, and therefore no
  // end entry, is not read past its last byte.
  for (int i = 1; i <= kIndexFieldCount && RawColumn(fields, i) != 0; ++i) {
    if (FieldColumn(fields, i) == column) return true;
  }
  return false;
}

// maxIndex is the 0-based position of the last entry wanted, hence the + 1. With lengths 4 and 10
// followed by the end entry, maxIndex 0 gives 4 and maxIndex 5 gives 14; a maxIndex of -1 gives 0.
std::int32_t FieldsKeyLength(const TCvdIndexFields& fields, int maxIndex) {
  if (RawColumn(fields, 1) == kExpressionColumn) return 256;
  std::int32_t length = 0;
  const int last = std::min(maxIndex + 1, kIndexFieldCount);
  for (int i = 1; i <= last && RawColumn(fields, i) != 0; ++i) length += Length(fields, i);
  return length;
}

std::int32_t FieldsCount(const TCvdIndexFields& fields, int maxIndex) {
  if (RawColumn(fields, 1) == kExpressionColumn) return 1;
  const int last = std::min(maxIndex + 1, kIndexFieldCount);
  // count is the number of entries accepted so far, so the next one to look at is the 1-based
  // entry count + 1.
  std::int32_t count = 0;
  while (count < last && RawColumn(fields, count + 1) != 0) ++count;
  return count;
}

// Compares raw columns, so the same column ascending in one list and descending in the other makes
// them differ. A list that ends earlier differs too, because its 0 meets a used column.
bool FieldsEqual(const TCvdIndexFields& a, const TCvdIndexFields& b, int maxIndex) {
  const int last = std::min(maxIndex + 1, kIndexFieldCount);
  for (int i = 1; i <= last; ++i) {
    if (RawColumn(a, i) == 0 && RawColumn(b, i) == 0) return true;
    if (RawColumn(a, i) != RawColumn(b, i) || Length(a, i) != Length(b, i) ||
        TypeCode(a, i) != TypeCode(b, i)) {
      return false;
    }
  }
  return true;
}

}  // namespace index_fields

}  // namespace cvd

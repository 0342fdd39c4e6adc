// Column values as engine values: a column's storage in a record buffer (or
// an index key) read into a TCvdVariant and written back from one, whether a
// value fits a column, and which column types may be related to each other.
//
// Columns are given by raw coordinates (type, offset, size, null-indicator
// flag, table level), so record buffers and index keys share the code. Type
// is a column type code or ctIntegerKey (a 32-bit integer key field).
//
// Engine values by column type:
//   Char, string, WideString      string (8-bit text widened; Char 0: empty)
//   SmallInt, Byte, Boolean, Enum,
//   AutoInc, Link, LongInt, key,
//   LargeInt                      integer (Boolean 0/1, Enum its index)
//   Float                         float
//   Date                          date (day number); the zero date is NULL
//   Time                          time (100-ns ticks)
//   TimeStamp                     time stamp; a zero date part is NULL
//   GUID                          string "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
//   Relation                      integer 0
//   Memo, Blob, WideMemo          not read (Value unchanged)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/session/variant.h"
#include "engine/storage/record/column_defs.h"

namespace cvd::CvdRelation {

// A null indicator that says absent gives NULL.
void GetFieldVariant(const uint8_t* buffer, uint16_t type, uint32_t offset, TCvdVariant& value,
                     uint16_t size, bool hasNull, int16_t level);

// Stores Value; the null indicator follows Value's NULL state. Answers 0, or
// a negated engine error with the buffer unchanged: -43 for an integer
// outside the column's range or a float with no 6-byte real form (levels
// below 2), -44 for a value of a kind the column cannot take, -45 for a text
// that is no GUID. Relation, 14, 15 and 22..24 store nothing and answer 0.
int PutFieldVariant(uint8_t* buffer, uint16_t type, uint32_t offset, uint16_t size,
                    const TCvdVariant& value, int16_t level, bool hasNull);

// True when Value can be stored in the column without loss; NULL fits
// exactly when the column accepts NULL.
bool ValueFitsColumn(const TCvdColumnDef& def, const TCvdVariant& value) noexcept;

// True when a column of TypeB may be related to a column of TypeA.
bool TypesCompatible(uint16_t typeA, uint16_t typeB) noexcept;

// The platform's GUID text: braces, hyphens, 32 upper-case hex digits; the
// first field and the two 16-bit fields read little-endian.
std::u16string GuidToText(const TGuid& guid);
// Reads that form (hex digits of either case); false for any other text.
bool TextToGuid(std::u16string_view text, TGuid& guid) noexcept;

}  // namespace cvd::CvdRelation

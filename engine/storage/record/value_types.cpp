/*
 * Translates column type codes into the smaller set of value types and back. The first direction
 * is a table lookup behind two checks, the second a switch that names one column type per value
 * type, so SmallInt turns into an integer and returns as LargeInt.
 */
#include "engine/storage/record/value_types.h"

#include <array>

#include "engine/storage/record/column_type.h"

namespace cvd {
namespace {

// The position of an entry is its column type code, so a new type belongs at the end; inserting
// one would shift the codes after it.
constexpr std::array<TMelloType, 22> kColumnValueTypes = {
    mtString,     // 0 Char
    mtString,     // 1 string
    mtInteger,    // 2 SmallInt
    mtFloat,      // 3 Float
    mtInteger,    // 4 Byte
    mtInteger,    // 5 Boolean
    mtDate,       // 6 Date
    mtString,     // 7 Memo
    mtInteger,    // 8 Enum
    mtInteger,    // 9 AutoInc
    mtInteger,    // 10 Link
    mtBlob,       // 11 Blob
    mtEmpty,      // 12 Relation
    mtTime,       // 13 Time
    mtInteger,    // 14 Direct
    mtEmpty,      // 15 HLine
    mtInteger,    // 16 LongInt
    mtTimeStamp,  // 17 TimeStamp
    mtString,     // 18 WideString
    mtString,     // 19 WideMemo
    mtInteger,    // 20 LargeInt
    mtString,     // 21 GUID
};

}  // namespace

TMelloType ColumnTypeToMelloType(uint16_t columnType) noexcept {
  // Must come before the range check, which would also catch this value and answer mtEmpty.
  if (columnType == kNoColumnType) return mtNull;
  if (columnType >= kColumnValueTypes.size()) return mtEmpty;
  return kColumnValueTypes[columnType];
}

int16_t MelloTypeToColumnType(TMelloType type) noexcept {
  switch (type) {
    case mtInteger: return ctLargeInt;
    case mtFloat: return ctFloat;
    case mtString: return ctWideString;
    case mtTime: return ctTime;
    case mtDate: return ctDate;
    case mtTimeStamp: return ctTimeStamp;
    // Blobs, empty and null values end here, so callers must check for -1 before using the result
    // as a type code.
    default: return -1;
  }
}

}  // namespace cvd

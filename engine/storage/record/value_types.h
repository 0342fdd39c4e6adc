// The language value type of a column's values and the column type that
// holds a language value, shared by table storage and the language.
#pragma once

#include <cstdint>

#include "engine/foundation/session/variant.h"

namespace cvd {

// The column code of "no column".
inline constexpr uint16_t kNoColumnType = 0xFFFF;

// The language type of values of ColumnType (a TCvdColumnTypeCode 0..21):
// texts 3, integers 1, Float 2, Date 5, Time 4, TimeStamp 6, Blob 11;
// Relation and the form placeholder 15 have no value (0). kNoColumnType
// gives 255 (NULL), any other code 0.
TMelloType ColumnTypeToMelloType(uint16_t columnType) noexcept;

// The column type that holds a language value: Integer 20 (LargeInt), Real 3
// (Float), String 18 (WideString), Time 13, Date 6, DateTime 17
// (TimeStamp); -1 for every other type.
int16_t MelloTypeToColumnType(TMelloType type) noexcept;

}  // namespace cvd

// The engine's internal column type codes and the null-indicator rules that
// depend on a column's type and its table's level.
//
// The codes are stored in data files and column records, so their numbers
// never change. 14 and 15 are form placeholders, never table columns; 25 is
// the 32-bit integer field of an index key.
#pragma once

#include <cstdint>

namespace cvd {

enum TCvdColumnTypeCode : uint16_t {
  ctChar = 0,
  ctString = 1,
  ctSmallInt = 2,
  ctFloat = 3,
  ctByte = 4,
  ctBoolean = 5,
  ctDate = 6,
  ctMemo = 7,
  ctEnum = 8,
  ctAutoInc = 9,
  ctLink = 10,
  ctBlob = 11,
  ctRelation = 12,
  ctTime = 13,
  ctFormPlaceholder14 = 14,
  ctFormPlaceholder15 = 15,
  ctLongInt = 16,
  ctTimeStamp = 17,
  ctWideString = 18,
  ctWideMemo = 19,
  ctLargeInt = 20,
  ctGuid = 21,
  ctIntegerKey = 25,
};

// The level whose rules the class-level helpers apply (every level from 4 on
// answers alike).
inline constexpr int16_t kNewestTableLevel = 5;

// False below level 4 for Char, string, AutoInc and WideString; from level 4
// on false only for AutoInc.
constexpr bool UsesNullIndicator(uint16_t type, int level) noexcept {
  if (type == ctAutoInc) return false;
  if (level < 4) return type != ctChar && type != ctString && type != ctWideString;
  return true;
}

// UsesNullIndicator, except for the types that encode NULL in the value
// itself (Date, Memo, Enum, Link, Blob, Relation, WideMemo).
constexpr bool CanHaveNullIndicator(uint16_t type, int level) noexcept {
  switch (type) {
    case ctDate:
    case ctMemo:
    case ctEnum:
    case ctLink:
    case ctBlob:
    case ctRelation:
    case ctWideMemo: return false;
    default: return UsesNullIndicator(type, level);
  }
}

}  // namespace cvd

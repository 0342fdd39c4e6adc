// Column data types as the engine API, the data-access components and the
// table tools number them (not the internal column type codes of a table).
#pragma once

namespace cvd {

enum TCvdDataType : int {
  dtUnknown = 0,
  dtString,
  dtInteger,
  dtSmallInt,
  dtFloat,
  dtByte,
  dtBoolean,
  dtDate,
  dtMemo,
  dtEnum,
  dtAutoInc,
  dtLink,
  dtBlob,
  dtTime,
  dtRelation,
  dtDateTime,
  dtWideString,
  dtWideMemo,
  dtLargeInt,
  dtGuid,
};

}  // namespace cvd

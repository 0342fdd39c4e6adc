// Small declarations shared across the engine: native types of external
// procedures, the blob value list in transit to a table, the object-type test
// of value type codes and the database-at-server name split.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cvd {

// Parameter and result types of external procedures.
enum TCvdNativeType : std::uint8_t {
  tntNone = 0,
  tntI1,
  tntI2,
  tntI4,
  tntI8,
  tntR4,
  tntR8,
  tntU1,
  tntU2,
  tntU4,
  tntU8,
  tntLPStr,
  tntLPWStr,
};

// Memo, blob and wide-memo contents on their way into a record: an entry
// with a Column below 1 is empty and ignored.
struct TCvdBlobData {
  std::int32_t Column = 0;
  std::string Text;         // memo text or blob bytes
  std::u16string WideText;  // wide-memo text
};
using TCvdBlobDataList = std::vector<TCvdBlobData>;

// Empties every entry, then the list, and gives its memory back.
void ClearBlobDataList(TCvdBlobDataList& list) noexcept;

// True for 7 (the engine value's object type) and for class type codes of
// 1000 and above.
constexpr bool IsObjectType(int typeCode) noexcept { return typeCode == 7 || typeCode >= 1000; }

// A database served by a remote session is named "<database>@<server>"; the
// split is at the first "@".
bool HasServerName(std::string_view databaseName) noexcept;
std::string ExtractServerName(std::string_view databaseName);
std::string ExtractDatabaseName(std::string_view databaseName);
bool HasServerName(std::u16string_view databaseName) noexcept;
std::u16string ExtractServerName(std::u16string_view databaseName);
std::u16string ExtractDatabaseName(std::u16string_view databaseName);

}  // namespace cvd

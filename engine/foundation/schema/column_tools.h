// Tools for table structures: German names of column data types, checks and
// repair of identifiers, the one-line description of a column and the kind
// of change between two column definitions.
//
// Texts are 8-bit (Windows-1252).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/schema/data_type.h"

namespace cvd {

// What the tools read of a column definition; the data-access layer fills it
// from its field definitions.
struct TCvdColumnDescription {
  std::string Name;
  int DataType = dtUnknown;  // a TCvdDataType code
  std::int32_t Size = 0;
  bool Required = false;
  std::string CalcExpression;
  // Enumeration: the list of values; Link and Relation: the linked table,
  // "@" first for a link to the same table.
  std::string ValuesOrTarget;
};

// German display name of a data type code (taken modulo 128); "Unbekannt"
// for codes without one.
std::string ColumnTypeName(int code);

// 0 valid; 1 when the length is not 1..39; 2 when the first character is not
// an identifier letter (A-Z, a-z, Ä, ä, Ö, ö, Ü, ü) or a later one is not an
// identifier character (those letters, digits, '_', 'ß', '-').
int CheckIdentifier(std::string_view name);

// An identifier made from any text: the first character kept when it is an
// identifier letter, else "A" in its place; later characters kept when they
// are identifier characters, a blank becomes "_", others are dropped. The
// length is not cut. Empty for an empty text.
std::string MakeIdentifier(std::string_view text);

// "Zeichenkette mit 40 Zeichen", "Auswahl aus ...", "Kopplung zu ...", or
// the type name; " U" appended when the column is not required.
std::string DescribeColumn(const TCvdColumnDescription& def);

// The kinds of change CompareColumnDefs tells apart.
enum TCvdColumnChange : int {
  kColumnUnchanged = 0,
  kColumnLarger = 1,
  kColumnSmaller = -1,
  kColumnTypeChanged = -2,
  kColumnRequiredChanged = -3,
  kColumnLinkChanged = -4,
  kColumnEnumChanged = -5,
  kColumnRenamed = -6,
  kColumnAutoIncChanged = -7,
  kColumnAutoIncRequiredChanged = -8,
  kColumnCalcChanged = -9,
  kColumnValuesChanged = -100,
};

// The kind of change from oldDef to newDef, tested in this order:
// name (ignoring case), data type, smaller or larger Size, values or linked
// table (enumeration, AutoInc, link or relation, other types), Required
// (AutoInc, other types), CalcExpression; kColumnUnchanged for none. Texts
// compare case-sensitively.
int CompareColumnDefs(const TCvdColumnDescription& oldDef, const TCvdColumnDescription& newDef);

}  // namespace cvd

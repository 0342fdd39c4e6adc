// Column type names, identifier checks, column descriptions and the
// comparison of column definitions.
#include "engine/foundation/schema/column_tools.h"

#include <array>

#include "engine/foundation/text/char_case.h"

namespace cvd {

namespace {

// Indexed by the TCvdDataType code, so the order must follow that enum: dtString = 1 finds
// "Zeichenkette", dtGuid = 19 finds "GUID". Entry 0 also serves codes past the end.
constexpr std::array<const char*, 20> kTypeNames = {
    "Unbekannt", "Zeichenkette", "Integer", "SmallInt",    "Float",    "Byte", "JaNein",
    "Datum",     "Memo",         "Auswahl", "AutoNummer",  "Kopplung", "Blob", "Zeit",
    "Relation",  "DatumZeit",    "Unicode", "UnicodeMemo", "LargeInt", "GUID"};

constexpr std::size_t kMaxIdentifierLength = 39;

// Written as byte values so that the checks do not depend on the encoding of this source file.
constexpr unsigned char kAUml = 0xC4, kAUmlSmall = 0xE4, kOUml = 0xD6, kOUmlSmall = 0xF6,
                        kUUml = 0xDC, kUUmlSmall = 0xFC, kSharpS = 0xDF;

bool IsIdentifierLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == kAUml || c == kAUmlSmall ||
         c == kOUml || c == kOUmlSmall || c == kUUml || c == kUUmlSmall;
}

bool IsIdentifierChar(unsigned char c) {
  return IsIdentifierLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == kSharpS || c == '-';
}

// In C++ the remainder keeps the sign of a negative code, so 128 is added and the modulo taken
// again: -1 becomes 127, and 129 becomes 1 (dtString). The result is 0..127.
int TypeCategory(int code) { return ((code % 128) + 128) % 128; }

}  // namespace

std::string ColumnTypeName(int code) {
  int c = TypeCategory(code);
  return c >= 1 && c < static_cast<int>(kTypeNames.size()) ? kTypeNames[c] : kTypeNames[0];
}

// The length test comes first because name[0] needs a character to read. "1Tab" yields 2, since a
// digit is allowed only after the first character.
int CheckIdentifier(std::string_view name) {
  if (name.empty() || name.size() > kMaxIdentifierLength) return 1;
  if (!IsIdentifierLetter(static_cast<unsigned char>(name[0]))) return 2;
  for (char c : name) {
    if (!IsIdentifierChar(static_cast<unsigned char>(c))) return 2;
  }
  return 0;
}

// An unusable first character is replaced, not prefixed: "1. Preis" becomes "A_Preis", the "1"
// turning into "A", the dot dropped and the blank turned into "_". A text longer than 39
// characters can still fail CheckIdentifier afterwards with 1.
std::string MakeIdentifier(std::string_view text) {
  std::string id;
  if (text.empty()) return id;
  id += IsIdentifierLetter(static_cast<unsigned char>(text[0])) ? text[0] : 'A';
  for (char c : text.substr(1)) {
    if (IsIdentifierChar(static_cast<unsigned char>(c))) {
      id += c;
    } else if (c == ' ') {
      id += '_';
    }
  }
  return id;
}

// A string column of Size 40 that is not required gives "Zeichenkette mit 40 Zeichen U".
std::string DescribeColumn(const TCvdColumnDescription& def) {
  std::string text = ColumnTypeName(def.DataType);
  switch (TypeCategory(def.DataType)) {
    case dtString: text += " mit " + std::to_string(def.Size) + " Zeichen"; break;
    case dtEnum: text += " aus " + def.ValuesOrTarget; break;
    case dtLink:
    case dtRelation:
      if (def.ValuesOrTarget.empty()) {
        text += " zu unbekannt";
      } else if (def.ValuesOrTarget[0] == '@') {
        text += " rekursiv";
      } else {
        text += " zu " + def.ValuesOrTarget;
      }
      break;
    default: break;
  }
  if (!def.Required) text += " U";
  return text;
}

// The first difference found decides, so a column both renamed and retyped reports only
// kColumnRenamed. A caller that needs every difference cannot get it from this result.
int CompareColumnDefs(const TCvdColumnDescription& oldDef, const TCvdColumnDescription& newDef) {
  if (UpperCased(oldDef.Name) != UpperCased(newDef.Name)) return kColumnRenamed;
  // Compares the full codes, not their categories: 1 and 129 share a type name but count as a type
  // change. Below this line both types are equal, so taking the category from newDef is enough.
  if (oldDef.DataType != newDef.DataType) return kColumnTypeChanged;
  if (newDef.Size < oldDef.Size) return kColumnSmaller;
  if (newDef.Size > oldDef.Size) return kColumnLarger;
  int type = TypeCategory(newDef.DataType);
  if (oldDef.ValuesOrTarget != newDef.ValuesOrTarget) {
    switch (type) {
      case dtEnum: return kColumnEnumChanged;
      case dtAutoInc: return kColumnAutoIncChanged;
      case dtLink:
      case dtRelation: return kColumnLinkChanged;
      default: return kColumnValuesChanged;
    }
  }
  if (oldDef.Required != newDef.Required) return type == dtAutoInc ? kColumnAutoIncRequiredChanged : kColumnRequiredChanged;
  if (oldDef.CalcExpression != newDef.CalcExpression) return kColumnCalcChanged;
  return kColumnUnchanged;
}

}  // namespace cvd

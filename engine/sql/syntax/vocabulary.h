// The fixed vocabulary of the SQL lexer and parser: the token kinds, the
// keywords, the names by which messages call a token kind, the SQL data type
// names with their internal column types, the SQL function names and the
// encryption names of table options.
//
// Divisions: token kinds · keywords and token names · data types · functions
// · encryption names.
//
// Every table here is constant and process-wide; every lookup is thread-safe.
// Names are ASCII; lookups take the text as the lexer keeps it (UTF-16) and
// fold only the ASCII letters, so no locale and no non-ASCII character can
// make a name match.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/foundation/crypto/table_encryption.h"

namespace cvd {

// ---------------------------------------------------------------------------
// Token kinds
// ---------------------------------------------------------------------------

// The token kinds in their code order (the codes are what messages and the
// parser's tables index by; never reorder). A keyword stands for its own
// token; the six class tokens are DataType, EndOfStatement, Identifier, Name
// (a quoted or "$" name), Number and String.
enum class TSqlTokenKind : uint8_t {
  Action = 0,
  Add = 1,
  All = 2,
  Alter = 3,
  And = 4,
  Any = 5,
  As = 6,
  Asc = 7,
  Asterisk = 8,  // "*"
  At = 9,
  Between = 10,
  Both = 11,
  By = 12,
  Cascade = 13,
  Case = 14,
  Check = 15,
  Column = 16,
  Comma = 17,  // ","
  Constraint = 18,
  Contains = 19,
  Containing = 20,
  Corresponding = 21,
  Create = 22,
  Dat = 23,
  DataType = 24,
  Default = 25,
  Delete = 26,
  Desc = 27,
  Dictionary = 28,
  Distinct = 29,
  Div = 30,
  Slash = 31,  // "/"
  Dot = 32,    // "."
  Drop = 33,
  Else = 34,
  Encryption = 35,
  End = 36,
  EndOfStatement = 37,
  Equal = 38,         // "="
  GreaterEqual = 39,  // ">="
  LessEqual = 40,     // "<="
  Escape = 41,
  Except = 42,
  Exclamation = 43,  // "!"
  Exists = 44,
  False = 45,
  For = 46,
  Foreign = 47,
  From = 48,
  Full = 49,
  FulltextIndex = 50,
  Group = 51,
  Greater = 52,  // ">"
  Has = 53,
  Having = 54,
  Identifier = 55,
  In = 56,
  Index = 57,
  Inner = 58,
  Insert = 59,
  Intersect = 60,
  Into = 61,
  Is = 62,
  Join = 63,
  Key = 64,
  Language = 65,
  Leading = 66,
  LeftParen = 67,  // "("
  Left = 68,
  Less = 69,  // "<"
  Level = 70,
  Like = 71,
  Minus = 72,  // "-"
  Mod = 73,
  Modify = 74,
  No = 75,
  Not = 76,
  NotEqual = 77,  // "!=", also written "<>"
  Null = 78,
  Number = 79,
  On = 80,
  Or = 81,
  Order = 82,
  Outer = 83,
  Parameter = 84,  // ":name" or "?"
  Password = 85,
  Pipe = 86,  // "|"
  Plus = 87,  // "+", also written "||"
  Precision = 88,
  Primary = 89,
  Raster = 90,
  Name = 91,
  References = 92,
  Rename = 93,
  Right = 94,
  RightParen = 95,  // ")"
  Select = 96,
  Semicolon = 97,  // ";"
  Set = 98,
  Some = 99,
  Step = 100,
  String = 101,
  Table = 102,
  Then = 103,
  To = 104,
  Top = 105,
  Trailing = 106,
  True = 107,
  Union = 108,
  Unique = 109,
  Update = 110,
  Values = 111,
  When = 112,
  Where = 113,
};
inline constexpr int kSqlTokenKindCount = 114;

// ---------------------------------------------------------------------------
// Keywords and token names
// ---------------------------------------------------------------------------

struct TSqlKeyword {
  std::string_view Keyword;  // upper case
  TSqlTokenKind Token;
};

// The 93 keywords in their table order. Every one yields the token of its
// own name except ASCENDING (Asc), DESCENDING (Desc) and NUMERIC (Null).
std::span<const TSqlKeyword> SqlKeywords();

// The keyword token that Text (as written) reads as, compared after
// upper-casing its ASCII letters; nothing for a text that is no keyword.
std::optional<TSqlTokenKind> SqlKeywordToken(std::u16string_view text);

struct TSqlPunctuation {
  std::string_view Symbol;
  TSqlTokenKind Token;
};

// The 18 symbols by which messages name the punctuation tokens.
std::span<const TSqlPunctuation> SqlPunctuation();

// The text by which messages name a token kind: its keyword (the first in
// table order), the message name of a class token ("<identifier>" and the
// like) or its punctuation symbol; empty for a kind in none of these.
std::string_view SqlTokenName(TSqlTokenKind kind);

// ---------------------------------------------------------------------------
// Data types
// ---------------------------------------------------------------------------

// The SQL data type codes; 0 is no type.
enum class TSqlDataType : uint8_t {
  None = 0,
  Integer = 1,
  SmallInt = 2,
  Byte = 3,
  Float = 4,  // FLOAT, DECIMAL, DOUBLE and REAL
  Char = 5,
  VarChar = 6,
  Time = 7,
  Date = 8,
  TimeStamp = 9,
  Boolean = 10,
  AutoInc = 11,
  LongVarChar = 12,
  LongVarBinary = 13,
  WChar = 14,
  VarWChar = 15,
  LongVarWChar = 16,
  BigInt = 17,
  Link = 18,
  Relation = 19,
  Enum = 20,
  Guid = 21,
};
inline constexpr int kSqlDataTypeLast = 21;

struct TSqlTypeName {
  std::string_view Name;
  TSqlDataType Type;
};

// The 24 type names in table (alphabetical) order.
std::span<const TSqlTypeName> SqlTypeNames();

// The type a name selects, ASCII letter case ignored; None when unknown.
TSqlDataType SqlTypeFromName(std::u16string_view name);

// The first name of Type in table order (so Float is "DECIMAL"); empty for
// None and for a code outside 1..21.
std::string_view SqlTypeName(TSqlDataType type);

// The engine's internal column type (TCvdColumnTypeCode) of Type; 255 for
// None and for a code outside 1..21.
uint16_t SqlTypeToColumnType(TSqlDataType type);

// ---------------------------------------------------------------------------
// Functions
// ---------------------------------------------------------------------------

struct TSqlFunction {
  std::string_view Name;
  uint8_t Code;  // the code of the function node
  // The exact number of arguments; 0: the name is written without
  // parentheses. CAST, EXTRACT, PICK, SUBSTRING and TRIM have a production
  // of their own, for which this is no rule.
  int16_t ArgumentCount;
};

// The 35 SQL functions in table order.
std::span<const TSqlFunction> SqlFunctions();

// The function code of Name, ASCII letter case ignored; 0 when unknown.
uint8_t SqlFunctionFromName(std::u16string_view name);

// The index of Code in SqlFunctions(); -1 when absent.
int SqlFunctionIndex(uint8_t code);

// ---------------------------------------------------------------------------
// Encryption names
// ---------------------------------------------------------------------------

struct TSqlEncryptionName {
  std::string_view Name;
  TCvdEncryptionMethod Method;
};

// The 8 names of the ENCRYPTION table option. "Fast" selects the classic
// method; "AES" and "Rijndael" the same one.
std::span<const TSqlEncryptionName> SqlEncryptionNames();

// The method Name selects, ASCII letter case ignored; nothing when unknown.
std::optional<TCvdEncryptionMethod> SqlEncryptionFromName(std::u16string_view name);

}  // namespace cvd

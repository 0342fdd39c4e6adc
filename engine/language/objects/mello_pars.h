// The module syntax: its scanner (TMelloParser) with the parameter-list
// grammar of member declarations ("Title, FileFilter: String; var FileName:
// String"), the identifier rules the whole system shares, and the line
// scanner of the job compiler's dot commands.
//
// Texts are 8-bit (Windows-1252). Letters are A-Z, a-z and Ä Ö Ü ä ö ü ß;
// identifier characters add digits, '-' and '_'.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/session/variant.h"

namespace cvd {

// A syntax error of a module text. The message is the engine catalogue's
// text of Code with Argument in place of its "%s".
class EParser : public ECvdEngine {
 public:
  EParser(int32_t code, std::string argument, int32_t line, int32_t column, std::string lineText);

  int32_t Code;
  std::string Argument;
  int32_t Line;
  int32_t Column;
  std::string LineText;
};

struct TMelloClass {
  TMelloClass(std::string name, uint16_t classId, TMelloType typeCode)
      : Name(std::move(name)), TypeCode(typeCode), ClassId(classId) {}
  std::string Name;
  TMelloType TypeCode;
  uint16_t ClassId;  // 0 for the built-in types
};

// The types a parameter text may name: the eight value types; class names
// are unknown here.
class TMelloContext {
 public:
  TMelloContext();
  // The type code of a known type (case-insensitive), 0 when none.
  TMelloType FindType(std::string_view name) const;

 private:
  std::vector<TMelloClass> types_;
  std::vector<TMelloClass> classes_;  // stays empty
};

inline constexpr int kMaxParamBounds = 10;
inline constexpr size_t kMaxIdentifierLength = 40;

struct TMelloParam {
  std::string Name;   // at most 40 characters
  uint8_t Flags = 0;  // bit 0: variable parameter
  TMelloType TypeCode = 0;
  uint16_t Dims = 0;
  std::array<int32_t, kMaxParamBounds> Bounds{};  // -1 in [0] for "[]"
};

// Token codes of TMelloParser.
enum : uint8_t {
  mtkUnknown = 0,
  mtkUses = 1,
  mtkProcedure = 2,
  mtkEndProc = 3,
  mtkOpen = 4,
  mtkColon = 5,
  mtkSemicolon = 6,
  mtkComment = 7,
  mtkIdentifier = 8,
  mtkVarDef = 9,
  mtkComma = 10,
  mtkClose = 11,
  mtkLineEnd = 12,
  mtkEnd = 13,
  mtkNumber = 21,
  mtkVar = 27,
  mtkPoint = 28,
  mtkString = 29,
  mtkBracketOpen = 33,
  mtkBracketClose = 34,
};

class TMelloParser {
 public:
  TMelloParser();

  // The text read by Restart; it must outlive the parse.
  void SetSource(std::string_view source) noexcept {
    source_ = source;
    next_ = 0;
  }
  // Line, Column and LineText reset; reads the first character and token.
  void Restart();
  // One byte into CurrentChar; false (CurrentChar 0) at the end.
  bool ReadChar();
  // True when a token other than a comment was read.
  bool NextToken();
  // Appends one record per parameter name of the list at the current token.
  void ParseParameterList(std::vector<TMelloParam>& list);

  [[noreturn]] void Error();
  [[noreturn]] void Expected(uint8_t token);
  [[noreturn]] void UnknownIdentifier(std::string_view name);

  uint8_t Token = mtkComment;
  std::string RawText;
  std::string TokenText;
  double Number = 0;
  char CurrentChar = ' ';
  int32_t Line = 0;
  int32_t Column = 0;
  std::string LineText;
  TMelloContext Context;

 private:
  [[noreturn]] void Raise(int32_t code, std::string argument);
  // NextToken where the grammar needs a further token: a comment counts as
  // the end of the text.
  void Advance();

  std::string_view source_;
  size_t next_ = 0;
};

bool IsMelloLetter(char c) noexcept;
bool IsMelloIdentChar(char c) noexcept;

// 1 to 40 characters, a letter first, identifier characters after.
bool IsValidIdentifier(std::string_view s) noexcept;
// S with a first non-letter and every later non-identifier character
// replaced by '_'; the length stays.
std::string SanitizeIdentifier(std::string_view s);

// Token codes of ScanToken.
enum : int {
  stkNothing = 0,
  stkColon = 5,
  stkSemicolon = 6,
  stkIdentifier = 8,
  stkEquals = 14,
  stkNumber = 21,
  stkTime = 22,
  stkDate = 23,
  stkString = 29,
};

// The next token of Line from Position (1-based), which moves past it; 0
// with Position unchanged for the end or an unknown character.
int ScanToken(std::string_view line, size_t& position, std::string& text);
// A number (21, '.' as decimal point), a time (22: minutes from H:MM or H.MM
// with an optional AM or PM) or a date (23: its day number, 0 for no date).
// Raises EhvConvertError for a number or time that does not read and for any
// other code ("Unknown token").
double TokenValue(std::string_view text, int code);

}  // namespace cvd

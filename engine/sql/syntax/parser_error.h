// The two exceptions of the SQL lexer and parser: a syntax error at a row and
// column of the text, and its kind for a token other than the one expected.
// Messages are English; the engine code's German catalogue text follows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/base/engine_error.h"

namespace cvd {

// A syntax error of an SQL text. Row and Column are 1-based (UTF-16 units);
// LineText is the whole line of the error. what() is Windows-1252:
// "SQL syntax error at row R, column C: " followed by the catalogue text of
// the code with Argument in place of its "%s".
class ESqlParser : public ECvdEngine {
 public:
  ESqlParser(int16_t code, int32_t row, int32_t column, std::u16string argument,
             std::u16string lineText, int32_t linePosition);

  int32_t Row() const noexcept { return row_; }
  int32_t Column() const noexcept { return column_; }
  const std::u16string& Argument() const noexcept { return argument_; }
  const std::u16string& LineText() const noexcept { return lineText_; }
  int32_t LinePosition() const noexcept { return linePosition_; }

 protected:
  // For kinds with a message of their own.
  ESqlParser(int16_t code, int32_t row, int32_t column, std::u16string argument,
             std::u16string lineText, int32_t linePosition, const std::string& message);

 private:
  int32_t row_;
  int32_t column_;
  std::u16string argument_;
  std::u16string lineText_;
  int32_t linePosition_;
};

// Another token than the one expected (engine code 56). Argument is the name
// of the expected token, Found the text of the one found. what():
// "\"<expected>\" expected at row R, column C.\r\n\"<found>\" found".
class ECvdSqlUnexpectedToken : public ESqlParser {
 public:
  ECvdSqlUnexpectedToken(int32_t row, int32_t column, std::u16string expected,
                         std::u16string found, std::u16string lineText);

  const std::u16string& Found() const noexcept { return found_; }

 private:
  std::u16string found_;
};

// Raises ESqlParser with these fields.
[[noreturn]] void RaiseSqlError(int16_t code, int32_t row, int32_t column,
                                std::u16string_view argument, std::u16string_view lineText,
                                int32_t linePosition);

}  // namespace cvd

/*
 * Builds the SQL syntax errors and their messages. Each public constructor composes its message
 * from the error's fields and hands both to the protected ESqlParser constructor, which fills the
 * engine base class and keeps the UTF-16 originals. The argument is therefore carried twice,
 * converted by WideToAnsi and as given.
 */
#include "engine/sql/syntax/parser_error.h"

#include <utility>

#include "platform/os/text_codec.h"

namespace cvd {

namespace {

std::string SyntaxErrorMessage(int16_t code, int32_t row, int32_t column,
                               std::u16string_view argument) {
  // The catalogue text goes through SubstituteArgument, never a formatter:
  // the argument is text from outside and may hold "%".
  return "SQL syntax error at row " + std::to_string(row) + ", column " + std::to_string(column) +
         ": " + FormatEngineMessage(code, os::WideToAnsi(argument));
}

std::string UnexpectedTokenMessage(int32_t row, int32_t column, std::u16string_view expected,
                                   std::u16string_view found) {
  return "\"" + os::WideToAnsi(expected) + "\" expected at row " + std::to_string(row) +
         ", column " + std::to_string(column) + ".\r\n\"" + os::WideToAnsi(found) + "\" found";
}

}  // namespace

// argument is copied here, not moved: the message is built from the same string in the same call,
// and C++ leaves the order of the two open.
ESqlParser::ESqlParser(int16_t code, int32_t row, int32_t column, std::u16string argument,
                       std::u16string lineText, int32_t linePosition)
    : ESqlParser(code, row, column, argument, std::move(lineText), linePosition,
                 SyntaxErrorMessage(code, row, column, argument)) {}

// The base class is initialised before the members, so WideToAnsi reads argument before argument_
// takes it over.
ESqlParser::ESqlParser(int16_t code, int32_t row, int32_t column, std::u16string argument,
                       std::u16string lineText, int32_t linePosition, const std::string& message)
    : ECvdEngine(code, os::WideToAnsi(argument), message),
      row_(row),
      column_(column),
      argument_(std::move(argument)),
      lineText_(std::move(lineText)),
      linePosition_(linePosition) {}

// found is moved only after the base call has put it into the message; column serves as the line
// position too.
ECvdSqlUnexpectedToken::ECvdSqlUnexpectedToken(int32_t row, int32_t column,
                                               std::u16string expected, std::u16string found,
                                               std::u16string lineText)
    : ESqlParser(kErrExpected, row, column, expected, std::move(lineText), column,
                 UnexpectedTokenMessage(row, column, expected, found)),
      found_(std::move(found)) {}

void RaiseSqlError(int16_t code, int32_t row, int32_t column, std::u16string_view argument,
                   std::u16string_view lineText, int32_t linePosition) {
  // The views are copied into strings, so the exception can outlive the caller's buffers.
  throw ESqlParser(code, row, column, std::u16string(argument), std::u16string(lineText),
                   linePosition);
}

}  // namespace cvd

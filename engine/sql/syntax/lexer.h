// The SQL parser object and its lexer half: the text is cut into tokens on
// demand (the parser pulls one token at a time; there is no token list), the
// current token's place is reported as row, column and line, and every
// syntax error is raised from here with that place. The recursive-descent
// productions are members of the same object and live in the parser's files.
//
// Text and tokens are UTF-16; positions are 1-based indexes of UTF-16 code
// units. Character classes are decided on single code units:
//   blanks                  space, TAB, LF, CR
//   identifier start        a-z A-Z ä ö ü Ä Ö Ü
//   identifier continuation the start characters, ß, 0-9, "-" and "_"
//   number characters       0-9, "_", "." and ":"  (then an optional
//                           exponent: "e"/"E", a sign, digits)
// So «a-b» is one identifier and subtraction needs blanks; keywords are
// recognised with only their ASCII letters upper-cased; the decimal point of
// numbers is always ".".
//
// State (one parse at a time, on one thread):
//   Position      the next unread character, 1 .. length + 1
//   Token         the current token; TokenText its text (quotes and the "$"
//                 or ":" of names and parameters removed; empty at the end of
//                 the text); TokenStart its first character; TokenLength the
//                 characters it took from the text (0 at the end)
//   ParameterCount  "?" parameters read so far, over every parse of this
//                 object (so a second parse continues with the next number)
// Invariants, after every NextToken that returned:
//   1. 1 <= TokenStart <= Position <= length + 1;
//   2. Token is EndOfStatement exactly when TokenStart is length + 1;
//   3. TokenStart + TokenLength == Position.
// A raise leaves the object fit only for being destroyed or given a new text.
//
// Secrets: the string that follows the word PASSWORD is a secret. Every
// error keeps the row and column of the text, but its line shows each
// secret's characters as "*", and a secret found where another token was
// expected is named by as many "*".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/sql/syntax/parser_error.h"
#include "engine/sql/syntax/vocabulary.h"

namespace cvd {

class TSqlParser {
 public:
  TSqlParser() = default;
  TSqlParser(const TSqlParser&) = delete;
  TSqlParser& operator=(const TSqlParser&) = delete;

  // --- Set-up ---------------------------------------------------------------

  // A new text; the next BeginParse reads it from its start. A text too long
  // for 32-bit positions raises ECvdEngine (kErrExpressionTooLong).
  void SetText(std::u16string text);
  const std::u16string& Text() const noexcept { return text_; }

  // True: "?" is a parameter (named Param1, Param2, ...) and ":" illegal.
  // False (the default): ":name" is a parameter and "?" illegal.
  void SetPositionalParameters(bool on) noexcept { positionalParameters_ = on; }
  bool PositionalParameters() const noexcept { return positionalParameters_; }

  int32_t ParameterCount() const noexcept { return parameterCount_; }

  // Position 1, then the first token.
  void BeginParse();

  // --- Tokens -----------------------------------------------------------------

  // Reads the next token. At the end of the text it yields EndOfStatement,
  // every time it is called again. Raises ESqlParser for a character that
  // cannot start a token (code kErrTextNotAllowed, the character as
  // argument) and for a string or quoted name without its closing delimiter
  // (kErrExpected, the delimiter as argument), at the token's start.
  void NextToken();

  TSqlTokenKind Token() const noexcept { return token_; }
  const std::u16string& TokenText() const noexcept { return tokenText_; }
  int32_t TokenStart() const noexcept { return tokenStart_; }
  int32_t TokenLength() const noexcept { return position_ - tokenStart_; }
  int32_t Position() const noexcept { return position_; }

  // One step of backtracking: RestoreState goes back to the token that was
  // current at the last SaveState.
  void SaveState();
  void RestoreState();

  // Raises the unexpected-token error when Token is not Kind.
  void Check(TSqlTokenKind kind) const;
  // Check, then NextToken.
  void Expect(TSqlTokenKind kind);
  // Accepts an identifier, a name or a string; raises the unexpected-token
  // error naming "<name of table, index, column etc.>" for anything else.
  void CheckName() const;

  // The text by which messages name a token kind (SqlTokenName).
  static std::u16string TokenName(TSqlTokenKind kind);

  // --- Place of the current token -----------------------------------------

  // 1 plus the LF characters before TokenStart.
  int32_t CurrentRow() const;
  // TokenStart counted from the character after the last LF before it.
  int32_t CurrentColumn() const;
  // The current token's line, up to (not including) the next CR or LF.
  std::u16string CurrentLine() const;

  // --- Errors, each at the current token ----------------------------------

  // ECvdSqlUnexpectedToken: Expected named, the current token's text found.
  [[noreturn]] void UnexpectedToken(TSqlTokenKind expected) const;
  // kErrSyntax with the one-character argument of code 2.
  [[noreturn]] void SyntaxError() const;
  // kErrUnknownIdentifier with Text.
  [[noreturn]] void UnknownIdentifier(std::u16string_view text) const;
  // ESqlParser with Code and Argument.
  [[noreturn]] void RaiseAtToken(int16_t code, std::u16string_view argument) const;

 private:
  struct TTokenState {
    int32_t Position = 1;
    TSqlTokenKind Token = TSqlTokenKind::EndOfStatement;
    std::u16string TokenText;
    int32_t TokenStart = 1;
  };

  void ReadToken();
  // The text between Begin and End (1-based, End excluded) with the
  // secrets in it masked.
  std::u16string Masked(size_t begin, size_t end) const;
  bool TokenIsSecret() const noexcept;
  // Each reads one token that starts at TokenStart (== Position).
  void ReadQuoted(TSqlTokenKind kind, char16_t close);
  void ReadIdentifierOrKeyword();
  void ReadNumber();
  void ReadNamedParameter();
  void ReadPositionalParameter();
  // Appends the run of identifier-continuation characters at Position.
  void AppendIdentifierRun();
  // True when the comment that starts at Position was skipped.
  bool SkipComment();
  // The character at 1-based Pos; 0 past the end (callers test InText
  // where a NUL character in the text matters).
  char16_t At(int32_t pos) const noexcept;
  bool InText(int32_t pos) const noexcept;
  // The token is one or two punctuation characters.
  void Symbol(TSqlTokenKind kind, int32_t length);

  std::u16string text_;
  bool positionalParameters_ = false;
  int32_t parameterCount_ = 0;
  int32_t position_ = 1;
  TSqlTokenKind token_ = TSqlTokenKind::EndOfStatement;
  std::u16string tokenText_;
  int32_t tokenStart_ = 1;
  TTokenState saved_;
  // The secrets' characters (1-based, end excluded), and whether the token
  // being read follows PASSWORD.
  std::vector<std::pair<int32_t, int32_t>> secrets_;
  bool secretNext_ = false;
};

}  // namespace cvd

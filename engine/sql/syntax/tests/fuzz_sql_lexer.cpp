// The fuzz target of the SQL lexer: any text reads to its end or to a syntax
// error at a place inside it, never past it. The first byte chooses the
// parameter form; the rest is read three ways: as UTF-16 units (pairs of
// bytes), as one unit per byte (so every ASCII character and the umlauts
// come often) and as UTF-8. Linked into the tests here and into the
// libFuzzer driver.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/sql/syntax/lexer.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// A line ends at a CR or LF (its column counts from the last LF only, so a
// lone CR may end the line text before the column).
bool OneLine(std::u16string_view line) { return line.find_first_of(u"\r\n") == line.npos; }

void LexWhole(const std::u16string& text, bool positional) {
  TSqlParser parser;
  parser.SetPositionalParameters(positional);
  parser.SetText(text);
  const auto end = static_cast<int32_t>(text.size()) + 1;
  try {
    parser.BeginParse();
    size_t tokens = 0;
    while (parser.Token() != TSqlTokenKind::EndOfStatement) {
      Require(++tokens <= text.size());  // every token takes a character
      Require(parser.TokenStart() >= 1 && parser.TokenLength() >= 1);
      Require(parser.Position() == parser.TokenStart() + parser.TokenLength());
      Require(parser.Position() <= end);
      Require(!parser.TokenName(parser.Token()).empty());
      Require(parser.CurrentColumn() >= 1 && parser.CurrentColumn() <= parser.TokenStart());
      Require(parser.CurrentRow() >= 1 && parser.CurrentRow() <= parser.TokenStart());
      Require(OneLine(parser.CurrentLine()));
      parser.SaveState();
      parser.NextToken();
      if (tokens % 7 == 0) {  // backtracking gives the same token again
        const TSqlTokenKind kind = parser.Token();
        const int32_t start = parser.TokenStart();
        parser.RestoreState();
        parser.NextToken();
        Require(parser.Token() == kind && parser.TokenStart() == start);
      }
    }
    Require(parser.TokenStart() == end && parser.TokenLength() == 0);
    parser.NextToken();
    Require(parser.Token() == TSqlTokenKind::EndOfStatement);
  } catch (const ESqlParser& e) {
    Require(e.ErrorCode() == kErrTextNotAllowed || e.ErrorCode() == kErrExpected);
    Require(e.Row() >= 1 && e.Column() >= 1 && e.LinePosition() == e.Column());
    Require(e.Column() <= end && OneLine(e.LineText()));
    Require(!e.Argument().empty());
  }
}

}  // namespace

int FuzzSqlLexer(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool positional = (data[0] & 1) != 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                   (static_cast<uint8_t>(bytes[i + 1]) << 8));
  }
  LexWhole(units, positional);

  std::u16string narrow;
  for (const char c : bytes) narrow += static_cast<char16_t>(static_cast<uint8_t>(c));
  LexWhole(narrow, positional);

  LexWhole(os::Utf8ToWide(bytes), positional);
  return 0;
}

}  // namespace cvd

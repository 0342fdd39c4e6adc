/*
 * Turns declaration texts into tokens and parameter records, and single lines into tokens and
 * values. TMelloParser keeps one character of look-ahead in CurrentChar: ReadChar fetches it and
 * tracks the position, NextToken builds a token from it, and ParseParameterList drives both
 * through Advance. SetSource and then Restart must run before parsing, and syntax errors leave as
 * EParser. ScanToken is separate and keeps no state between calls; the caller holds the position
 * and passes the token's text and code to TokenValue.
 */
#include "engine/language/objects/mello_pars.h"

#include <cmath>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/text/number_text.h"
#include "engine/foundation/time/date_text.h"
#include "engine/foundation/time/date_time.h"

namespace cvd {

namespace {

struct TKeyword {
  const char* Name;
  uint8_t Token;
};

// Several spellings may share a token. Expected reports the first entry with the wanted code, so
// the order decides which spelling an error message shows.
constexpr TKeyword kKeywords[] = {
    {"PROCEDURE", 2}, {"PROZEDUR", 2}, {"VARDEF", 9},   {"USES", 1},
    {"VAR", 27},      {"ENDPROC", 3},  {"ENDPROZ", 3},  {"DLLPROC", 32},
    {"LIBRARY", 35},  {"CONST", 37},   {"INCLUDE", 41},
};

struct TOperator {
  char First;
  char Second;
  uint8_t Token;
};

// Tried before the single characters; otherwise "<=" would come out as '<' followed by '='.
constexpr TOperator kTwoCharOperators[] = {
    {'<', '=', 15}, {'>', '=', 18}, {'<', '>', 26}, {':', '=', 24}, {'\r', '\n', 12},
};

constexpr TOperator kOneCharOperators[] = {
    {';', 0, 6},  {',', 0, 10}, {'(', 0, 4},  {')', 0, 11},  {'=', 0, 14},
    {':', 0, 5},  {'<', 0, 16}, {'>', 0, 17}, {'#', 0, 25},  {'-', 0, 19},
    {'+', 0, 20}, {'*', 0, 30}, {'/', 0, 31}, {'\\', 0, 42}, {'[', 0, 33},
    {']', 0, 34}, {'_', 0, 38}, {'!', 0, 39}, {'?', 0, 40},
};

char AsciiUpper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool SameTextAscii(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

// The base class is initialised first and only copies the argument, so the text is still intact
// when the message is formatted and is moved into the member afterwards.
EParser::EParser(int32_t code, std::string argument, int32_t line, int32_t column,
                 std::string lineText)
    : ECvdEngine(static_cast<int16_t>(code), argument, FormatEngineMessage(code, argument)),
      Code(code),
      Argument(std::move(argument)),
      Line(line),
      Column(column),
      LineText(std::move(lineText)) {}

TMelloContext::TMelloContext() {
  types_ = {{"Real", 0, 2}, {"Number", 0, 2},   {"Integer", 0, 1}, {"Time", 0, 4},
            {"Date", 0, 5}, {"DateTime", 0, 6}, {"String", 0, 3},  {"Object", 0, 7}};
}

TMelloType TMelloContext::FindType(std::string_view name) const {
  for (const TMelloClass& type : types_)
    if (SameTextAscii(type.Name, name)) return type.TypeCode;
  return 0;
}

bool IsMelloLetter(char c) noexcept {
  // Where char is signed, a byte such as 0xC4 is negative and would not equal the constants below
  // without this cast.
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || u == 0xC4 || u == 0xD6 || u == 0xDC ||
         u == 0xE4 || u == 0xF6 || u == 0xFC || u == 0xDF;
}

bool IsMelloIdentChar(char c) noexcept {
  return IsMelloLetter(c) || IsDigit(c) || c == '-' || c == '_';
}

bool IsValidIdentifier(std::string_view s) noexcept {
  // The empty test must come first, because s[0] and substr(1) below need at least one character.
  if (s.empty() || s.size() > kMaxIdentifierLength || !IsMelloLetter(s[0])) return false;
  for (char c : s.substr(1))
    if (!IsMelloIdentChar(c)) return false;
  return true;
}

// "1st place" becomes "_st_place": the digit is refused in first position only, the blank
// everywhere.
std::string SanitizeIdentifier(std::string_view s) {
  std::string result(s);
  for (size_t i = 0; i < result.size(); ++i) {
    const bool ok = i == 0 ? IsMelloLetter(result[i]) : IsMelloIdentChar(result[i]);
    if (!ok) result[i] = '_';
  }
  return result;
}

TMelloParser::TMelloParser() = default;

void TMelloParser::Restart() {
  Line = 0;
  Column = 0;
  LineText.clear();
  next_ = 0;
  // NextToken examines CurrentChar before it reads, so the first character has to be fetched
  // beforehand.
  ReadChar();
  NextToken();
}

bool TMelloParser::ReadChar() {
  if (next_ >= source_.size()) {
    CurrentChar = 0;
    return false;
  }
  CurrentChar = source_[next_++];
  // A line is counted at its carriage return; the line feed after it changes neither Column nor
  // LineText.
  if (CurrentChar == '\r') {
    ++Line;
    Column = 0;
    LineText.clear();
  } else if (CurrentChar != '\n') {
    // A tab adds two blanks to LineText but one to Column: "a<tab>b" shows four characters at
    // column 3.
    if (CurrentChar == '\t')
      LineText += "  ";
    else
      LineText += CurrentChar;
    ++Column;
  }
  return true;
}

// On return CurrentChar holds the first character after the token. Operators leave TokenText as it
// was, so an identifier's text stays readable until the next token that sets it.
bool TMelloParser::NextToken() {
  RawText.clear();
  while (CurrentChar == ' ' || CurrentChar == '\t') {
    RawText += CurrentChar;
    ReadChar();
  }
  const char c = CurrentChar;
  if (IsMelloLetter(c) || c == '$') {
    TokenText.assign(1, c);
    ReadChar();
    while (IsMelloIdentChar(CurrentChar)) {
      TokenText += CurrentChar;
      ReadChar();
    }
    Token = mtkIdentifier;
    for (const TKeyword& keyword : kKeywords)
      if (SameTextAscii(keyword.Name, TokenText)) Token = keyword.Token;
  } else if (IsDigit(c)) {
    TokenText.clear();
    while (IsDigit(CurrentChar) || CurrentChar == '.') {
      TokenText += CurrentChar;
      ReadChar();
    }
    // The engine's own reader: the process's decimal separator stays as it is.
    try {
      Number = StrToFloatDot(TokenText);
    } catch (const EhvConvertError&) {
      // Turns the conversion failure into an EParser, so callers need to catch just one kind of
      // exception for a bad text.
      Error();
    }
    Token = mtkNumber;
  } else if (c == '\'' || c == '"') {
    // TokenText keeps both quotes, unlike ScanToken, which strips them. The string may run over
    // line ends; reaching the end of the text before the closing quote is an error.
    TokenText.assign(1, c);
    for (;;) {
      if (!ReadChar()) Error();
      TokenText += CurrentChar;
      if (CurrentChar == c) break;
    }
    ReadChar();
    Token = mtkString;
  } else if (c == '.') {
    ReadChar();
    if (CurrentChar == '.') {
      // Two points start a comment that runs up to the carriage return, which stays unread so that
      // the line end still becomes a token.
      TokenText = ".";
      while (CurrentChar != '\r' && CurrentChar != 0) {
        TokenText += CurrentChar;
        ReadChar();
      }
      Token = mtkComment;
    } else {
      Token = mtkPoint;
    }
  } else if (c == 0) {
    Token = mtkEnd;
  } else {
    RawText += c;
    ReadChar();
    for (const TOperator& op : kTwoCharOperators) {
      if (op.First == c && op.Second == CurrentChar) {
        RawText += CurrentChar;
        ReadChar();
        Token = op.Token;
        return true;
      }
    }
    for (const TOperator& op : kOneCharOperators) {
      if (op.First == c) {
        Token = op.Token;
        return true;
      }
    }
    // Reached by a character in neither table, such as '&', and by a carriage return or line feed
    // standing alone.
    Raise(kErrTextNotAllowed, std::string(1, c));
  }
  RawText += TokenText;
  return Token != mtkComment;
}

void TMelloParser::Advance() {
  if (!NextToken()) Token = mtkEnd;
}

// "A, B: String; var C: Real" appends A and B with type 3 and flags 0, then C with type 2 and
// flags 1. A semicolon must be followed by another group, so a trailing one raises. Records are
// appended group by group; after an exception the list still holds the earlier groups.
void TMelloParser::ParseParameterList(std::vector<TMelloParam>& list) {
  for (;;) {
    TMelloParam group;
    if (Token == mtkVar) {
      group.Flags = 1;
      Advance();
      if (Token == mtkEnd) Error();
    }
    if (Token != mtkIdentifier) Error();
    std::vector<std::string> names{TokenText};
    Advance();
    while (Token == mtkComma) {
      Advance();
      if (Token != mtkIdentifier) Expected(mtkIdentifier);
      names.push_back(TokenText);
      Advance();
    }
    if (Token != mtkColon) Expected(mtkColon);
    Advance();
    if (Token != mtkIdentifier) Expected(mtkIdentifier);
    group.TypeCode = Context.FindType(TokenText);
    if (group.TypeCode == 0) UnknownIdentifier(TokenText);
    Advance();
    if (Token == mtkBracketOpen) {
      Advance();
      if (Token == mtkBracketClose) {
        group.Dims = 1;
        // No written bound can be mistaken for this marker, since the scanner reads '-' as a token
        // of its own.
        group.Bounds[0] = -1;
      } else {
        for (;;) {
          if (Token != mtkNumber) Expected(mtkNumber);
          // Tested before the write below: the eleventh bound raises instead of running past the
          // array.
          if (group.Dims == kMaxParamBounds) Expected(mtkBracketClose);
          // Bounds beyond 32 bits are no array any caller can allocate.
          if (!(std::fabs(Number) < 2147483647.0)) Expected(mtkNumber);
          // The largest values let through, such as 2147483646.5, round to 2147483647 and still
          // fit.
          group.Bounds[group.Dims++] = static_cast<int32_t>(std::lround(Number));
          Advance();
          if (Token == mtkComma) {
            Advance();
            continue;
          }
          if (Token != mtkBracketClose) Expected(mtkBracketClose);
          break;
        }
      }
      Advance();
    }
    for (std::string& name : names) {
      TMelloParam param = group;
      // An overlong name is cut here, not refused.
      if (name.size() > kMaxIdentifierLength) name.resize(kMaxIdentifierLength);
      param.Name = std::move(name);
      list.push_back(std::move(param));
    }
    if (Token != mtkSemicolon) return;
    Advance();
  }
}

void TMelloParser::Raise(int32_t code, std::string argument) {
  // The position is where reading stands, normally just beyond the token complained about.
  throw EParser(code, std::move(argument), Line, Column, LineText);
}

void TMelloParser::Error() { Raise(kErrEndprocExpected, {}); }

// Only keywords have a name to report; for a colon, a number or an identifier the error is the
// same as from Error.
void TMelloParser::Expected(uint8_t token) {
  for (const TKeyword& keyword : kKeywords)
    if (keyword.Token == token) Raise(kErrExpected, keyword.Name);
  Raise(kErrEndprocExpected, {});
}

void TMelloParser::UnknownIdentifier(std::string_view name) {
  Raise(kErrUnknownIdentifier, std::string(name));
}

int ScanToken(std::string_view line, size_t& position, std::string& text) {
  text.clear();
  // Position 0 is treated like 1. For "Name = 5" from position 1 the text is "Name" and the
  // position becomes 5; the next call skips the blank, finds '=' and leaves 7.
  size_t i = position == 0 ? 0 : position - 1;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i >= line.size()) return stkNothing;
  const char c = line[i];
  int code = stkNothing;
  if (c == ':' || c == ';' || c == '=') {
    text.assign(1, c);
    ++i;
    code = c == ':' ? stkColon : c == ';' ? stkSemicolon : stkEquals;
  } else if (IsMelloLetter(c)) {
    while (i < line.size() && IsMelloIdentChar(line[i])) text += line[i++];
    code = stkIdentifier;
  } else if (IsDigit(c)) {
    int points = 0;
    bool colon = false;
    while (i < line.size() && (IsDigit(line[i]) || line[i] == '.' || line[i] == ':')) {
      points += line[i] == '.';
      colon = colon || line[i] == ':';
      text += line[i++];
    }
    // A colon decides first: "12:30" is a time, "3.5" a number, "24.12.2024" a date, and three or
    // more points without a colon are nothing.
    code = colon ? stkTime : points <= 1 ? stkNumber : points == 2 ? stkDate : stkNothing;
  } else if (c == '\'' || c == '"') {
    ++i;
    while (i < line.size() && line[i] != c) text += line[i++];
    // An unclosed quote takes the rest of the line.
    if (i < line.size()) ++i;
    code = stkString;
  } else {
    return stkNothing;
  }
  position = i + 1;
  return code;
}

namespace {

double TimeTokenValue(std::string_view text) {
  size_t i = 0;
  auto number = [&](int& value) {
    const size_t start = i;
    value = 0;
    // Four digits at most keep the value far from overflow; a fifth digit is left over and makes
    // the text invalid.
    while (i < text.size() && IsDigit(text[i]) && i - start < 4)
      value = value * 10 + (text[i++] - '0');
    return i > start;
  };
  int hours = 0;
  int minutes = 0;
  const bool ok = number(hours) && i < text.size() && (text[i] == ':' || text[i] == '.') &&
                  (++i, number(minutes));
  std::string_view rest = ok ? text.substr(i) : std::string_view{};
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  bool valid = ok && minutes < 60;
  if (valid && !rest.empty()) {
    const bool pm = SameTextAscii(rest, "PM");
    valid = (pm || SameTextAscii(rest, "AM")) && hours >= 1 && hours <= 12;
    // 12 counts as 0 before the afternoon is added: "2:30 PM" gives 14 hours and 870 minutes,
    // "12:15 AM" gives 15 minutes.
    if (valid) hours = hours % 12 + (pm ? 12 : 0);
  }
  // "24:00" is accepted as the end of the day and gives 1440; "24:01" is refused.
  valid = valid && (hours < 24 || (hours == 24 && minutes == 0));
  if (!valid) throw EhvConvertError("\"" + std::string(text) + "\" is no valid time");
  return hours * 60.0 + minutes;
}

}  // namespace

double TokenValue(std::string_view text, int code) {
  switch (code) {
    case stkNumber: return StrToFloatDot(text);
    case stkTime: return TimeTokenValue(text);
    case stkDate: {
      TCvdPackedDate date{};
      if (StrToDate(text, date) != 0) return 0;
      return DateToDayNumber(date);
    }
    default: throw EhvConvertError("Unknown token");
  }
}

}  // namespace cvd

// The lexer half of the SQL parser object.
//
// Divisions: character classes · set-up · NextToken and its readers ·
// checks · place and errors.
#include "engine/sql/syntax/lexer.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"

namespace cvd {

namespace {

// ---------------------------------------------------------------------------
// Character classes (on single UTF-16 code units)
// ---------------------------------------------------------------------------

constexpr bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// Compares against ASCII digits only, so digits of other scripts end a number or identifier and
// cannot start a token.
constexpr bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

constexpr bool IsIdentifierStart(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'\u00E4' ||
         c == u'\u00F6' || c == u'\u00FC' || c == u'\u00C4' || c == u'\u00D6' || c == u'\u00DC';
}

// ß, digits, "-" and "_" may only continue an identifier: a leading digit goes to ReadNumber and a
// leading "-" becomes a comment or the Minus token.
constexpr bool IsIdentifierContinuation(char16_t c) {
  return IsIdentifierStart(c) || c == u'\u00DF' || IsDigit(c) || c == u'-' || c == u'_';
}

// Numbers take no "-", so «5-3» reads as the number 5, Minus and the number 3, whereas «a-b» stays
// one identifier.
constexpr bool IsNumberChar(char16_t c) { return IsDigit(c) || c == u'_' || c == u'.' || c == u':'; }

// The longest text whose every position and the one past its end fit in a
// positive 32-bit integer.
constexpr size_t kMaxTextLength = static_cast<size_t>(std::numeric_limits<int32_t>::max()) - 1;

}  // namespace

// ---------------------------------------------------------------------------
// Set-up
// ---------------------------------------------------------------------------

void TSqlParser::SetText(std::u16string text) {
  // Bounding the length here is what lets the readers keep positions in int32_t, length + 1
  // included, without further overflow checks.
  if (text.size() > kMaxTextLength) RaiseEngineError(kErrExpressionTooLong);
  text_ = std::move(text);
  position_ = 1;
  // NextToken looks at the previous token to spot a secret. Without this reset, an old text that
  // ended on PASSWORD would turn a string opening the new one into a secret.
  token_ = TSqlTokenKind::EndOfStatement;
  tokenText_.clear();
  tokenStart_ = 1;
  saved_ = TTokenState{};
  // The ranges are positions in the old text and would mask the wrong characters of the new one.
  // The parameter count and the parameter mode are deliberately absent from this list of resets:
  // both outlast a text.
  secrets_.clear();
  secretNext_ = false;
}

void TSqlParser::BeginParse() {
  position_ = 1;
  NextToken();
}

// ---------------------------------------------------------------------------
// NextToken and its readers
// ---------------------------------------------------------------------------

char16_t TSqlParser::At(int32_t pos) const noexcept {
  // The NUL returned outside the text matches none of the compared characters, so one-character
  // lookahead such as At(position_ + 1) needs no bounds test of its own.
  return InText(pos) ? text_[static_cast<size_t>(pos) - 1] : u'\0';
}

bool TSqlParser::InText(int32_t pos) const noexcept {
  return pos >= 1 && static_cast<size_t>(pos) <= text_.size();
}

// Measures from tokenStart_, not position_, and keeps the source spelling: "||" has kind Plus but
// the text "||".
void TSqlParser::Symbol(TSqlTokenKind kind, int32_t length) {
  token_ = kind;
  tokenText_.assign(text_, static_cast<size_t>(tokenStart_) - 1, static_cast<size_t>(length));
  position_ = tokenStart_ + length;
}

void TSqlParser::NextToken() {
  // Must be taken before ReadToken overwrites token_. It is a member because ReadQuoted also needs
  // it when a string is cut off.
  secretNext_ = token_ == TSqlTokenKind::Password;
  ReadToken();
  if (secretNext_ && token_ == TSqlTokenKind::String) {
    // Leaves out both quotes. In «PASSWORD 'abc'» the token starts at 10 and position_ ends at 15,
    // which gives the range 11 to 14, end excluded.
    secrets_.emplace_back(tokenStart_ + 1, position_ - 1);
  }
  secretNext_ = false;
}

void TSqlParser::ReadToken() {
  using K = TSqlTokenKind;
  // Repeats because a comment may be followed by blanks or by another comment. tokenStart_ is set
  // anew each round, so errors point at the token and not at a comment before it.
  for (;;) {
    while (InText(position_) && IsBlank(At(position_))) ++position_;
    tokenStart_ = position_;
    if (!InText(position_)) {
      token_ = K::EndOfStatement;
      tokenText_.clear();
      return;
    }
    // Comments are tried before the switch, so "-" and "/" reach their cases below only when they
    // do not open one.
    if (!SkipComment()) break;
  }

  const char16_t c = At(position_);
  switch (c) {
    case u'(': return Symbol(K::LeftParen, 1);
    case u')': return Symbol(K::RightParen, 1);
    case u'*': return Symbol(K::Asterisk, 1);
    case u'+': return Symbol(K::Plus, 1);
    case u',': return Symbol(K::Comma, 1);
    case u'.': return Symbol(K::Dot, 1);
    case u'=': return Symbol(K::Equal, 1);
    case u';': return Symbol(K::Semicolon, 1);
    case u'-': return Symbol(K::Minus, 1);
    case u'/': return Symbol(K::Slash, 1);
    case u'!':
      return At(position_ + 1) == u'=' ? Symbol(K::NotEqual, 2) : Symbol(K::Exclamation, 1);
    case u'>':
      return At(position_ + 1) == u'=' ? Symbol(K::GreaterEqual, 2) : Symbol(K::Greater, 1);
    case u'<': {
      // Grows the token step by step: for "<=>" the "=" gives LessEqual with length 2, then the
      // ">" turns it into NotEqual with length 3.
      int32_t length = 1;
      K kind = K::Less;
      if (At(position_ + length) == u'=') {
        kind = K::LessEqual;
        ++length;
      }
      // "<>", and so also "<=>", is the not-equal token.
      if (At(position_ + length) == u'>') {
        kind = K::NotEqual;
        ++length;
      }
      return Symbol(kind, length);
    }
    case u'|':
      // Only "||" (concatenation, read as "+") is SQL; the grammar has no
      // use for a single bar, so it is an illegal character.
      if (At(position_ + 1) != u'|') RaiseAtToken(kErrTextNotAllowed, u"|");
      Symbol(K::Plus, 2);
      return;
    case u'\'': return ReadQuoted(K::String, u'\'');
    case u'"': return ReadQuoted(K::Name, u'"');
    case u'[': return ReadQuoted(K::Name, u']');
    case u'$':
      // Keywords are not looked up behind "$": «$Order» names a column.
      ++position_;
      if (!IsIdentifierContinuation(At(position_))) RaiseAtToken(kErrTextNotAllowed, u"$");
      token_ = K::Name;
      // tokenStart_ stays on the "$", so the token's length counts it although its text does not.
      tokenText_.clear();
      AppendIdentifierRun();
      return;
    case u'?': return ReadPositionalParameter();
    case u':': return ReadNamedParameter();
    default: break;
  }
  if (IsIdentifierStart(c)) return ReadIdentifierOrKeyword();
  if (IsDigit(c)) return ReadNumber();
  RaiseAtToken(kErrTextNotAllowed, std::u16string_view(&text_[static_cast<size_t>(position_) - 1], 1));
}

bool TSqlParser::SkipComment() {
  const char16_t c = At(position_);
  const char16_t next = At(position_ + 1);
  if ((c == u'-' && next == u'-') || (c == u'/' && next == u'/')) {
    while (InText(position_) && At(position_) != u'\n') ++position_;
    return true;
  }
  if (c == u'/' && next == u'*') {
    // Block comments do not nest; one that runs to the end of the text ends
    // there.
    position_ += 2;
    while (InText(position_) && !(At(position_) == u'*' && At(position_ + 1) == u'/')) ++position_;
    if (InText(position_)) position_ += 2;
    return true;
  }
  return false;
}

void TSqlParser::ReadQuoted(TSqlTokenKind kind, char16_t close) {
  const char16_t open = At(position_);
  ++position_;
  tokenText_.clear();
  for (;;) {
    if (!InText(position_)) {
      // A statement cut off inside a literal must not run as if the literal
      // had been closed.
      if (secretNext_ && kind == TSqlTokenKind::String) {
        // The raise below skips the recording in NextToken, so the range is noted here first, or
        // the error's line would show the secret. It runs to the end of the text, as there is no
        // closing quote to leave out.
        secrets_.emplace_back(tokenStart_ + 1, position_);
      }
      RaiseAtToken(kErrExpected, std::u16string_view(&close, 1));
    }
    const char16_t c = At(position_);
    // A doubled opening delimiter stands for one, and must be tested before the closing one
    // because for quotes both are the same character: 'it''s' yields it's. In brackets it is "[["
    // that yields "[", while the first "]" ends the name.
    if (c == open && InText(position_ + 1) && At(position_ + 1) == open) {
      tokenText_ += open;
      position_ += 2;
    } else if (c == close) {
      ++position_;
      break;
    } else {
      tokenText_ += c;
      ++position_;
    }
  }
  token_ = kind;
}

// Appends without clearing, so each caller empties tokenText_ first. The run may be empty; callers
// check the first character beforehand.
void TSqlParser::AppendIdentifierRun() {
  const int32_t start = position_;
  while (InText(position_) && IsIdentifierContinuation(At(position_))) ++position_;
  tokenText_.append(text_, static_cast<size_t>(start) - 1, static_cast<size_t>(position_ - start));
}

void TSqlParser::ReadIdentifierOrKeyword() {
  tokenText_.clear();
  AppendIdentifierRun();
  // The text keeps its spelling from the statement whether or not it is a keyword; only the kind
  // differs.
  token_ = SqlKeywordToken(tokenText_).value_or(TSqlTokenKind::Identifier);
}

void TSqlParser::ReadNumber() {
  // Dates («12.05.2004»), times («12:30») and time stamps («1.1.2000_12:00»)
  // are single number tokens; their meaning is the literal reader's.
  while (InText(position_) && IsNumberChar(At(position_))) ++position_;
  // Needs no InText test: past the end At gives NUL, which is neither "e" nor a sign.
  if (At(position_) == u'e' || At(position_) == u'E') {
    ++position_;
    if (At(position_) == u'+' || At(position_) == u'-') ++position_;
    while (InText(position_) && IsDigit(At(position_))) ++position_;
  }
  token_ = TSqlTokenKind::Number;
  tokenText_.assign(text_, static_cast<size_t>(tokenStart_) - 1,
                    static_cast<size_t>(position_ - tokenStart_));
}

void TSqlParser::ReadPositionalParameter() {
  if (!positionalParameters_) RaiseAtToken(kErrTextNotAllowed, u"?");
  // The count lives as long as the object; a text cannot hold this many.
  if (parameterCount_ == std::numeric_limits<int32_t>::max()) {
    RaiseEngineError(kErrExpressionTooLong);
  }
  ++parameterCount_;
  ++position_;
  token_ = TSqlTokenKind::Parameter;
  // The text is made up, not copied: the third "?" is named Param3 while the token covers one
  // character of the statement.
  std::string name = "Param" + std::to_string(parameterCount_);
  tokenText_.assign(name.begin(), name.end());
}

void TSqlParser::ReadNamedParameter() {
  if (positionalParameters_) RaiseAtToken(kErrTextNotAllowed, u":");
  ++position_;
  if (!IsIdentifierStart(At(position_))) {
    // At the end there is no offending character to quote, and indexing text_ for it would read
    // past its last character, so the ":" is named instead.
    if (!InText(position_)) RaiseAtToken(kErrTextNotAllowed, u":");
    RaiseAtToken(kErrTextNotAllowed,
                 std::u16string_view(&text_[static_cast<size_t>(position_) - 1], 1));
  }
  token_ = TSqlTokenKind::Parameter;
  tokenText_.clear();
  AppendIdentifierRun();
}

// ---------------------------------------------------------------------------
// Backtracking and checks
// ---------------------------------------------------------------------------

void TSqlParser::SaveState() { saved_ = TTokenState{position_, token_, tokenText_, tokenStart_}; }

void TSqlParser::RestoreState() {
  position_ = saved_.Position;
  // The kind matters beyond the current token: going back to PASSWORD makes the next NextToken
  // mark the string again. That records its range twice, which masks the same characters.
  token_ = saved_.Token;
  tokenText_ = saved_.TokenText;
  tokenStart_ = saved_.TokenStart;
}

void TSqlParser::Check(TSqlTokenKind kind) const {
  if (token_ != kind) UnexpectedToken(kind);
}

void TSqlParser::Expect(TSqlTokenKind kind) {
  // Checking before advancing keeps the error's place on the offending token.
  Check(kind);
  NextToken();
}

void TSqlParser::CheckName() const {
  if (token_ != TSqlTokenKind::Identifier && token_ != TSqlTokenKind::Name &&
      token_ != TSqlTokenKind::String) {
    UnexpectedToken(TSqlTokenKind::Name);
  }
}

std::u16string TSqlParser::TokenName(TSqlTokenKind kind) {
  const std::string_view name = SqlTokenName(kind);
  return std::u16string(name.begin(), name.end());
}

// ---------------------------------------------------------------------------
// Place and errors
// ---------------------------------------------------------------------------

namespace {

// Index (0-based) of the first character of the line that holds the
// character at 0-based Index.
size_t LineBegin(std::u16string_view text, size_t index) {
  const size_t lf = text.substr(0, index).rfind(u'\n');
  return lf == std::u16string_view::npos ? 0 : lf + 1;
}

}  // namespace

int32_t TSqlParser::CurrentRow() const {
  const size_t before = static_cast<size_t>(tokenStart_) - 1;
  int32_t row = 1;
  for (size_t i = 0; i < before && i < text_.size(); ++i) {
    if (text_[i] == u'\n') ++row;
  }
  return row;
}

int32_t TSqlParser::CurrentColumn() const {
  const size_t index = static_cast<size_t>(tokenStart_) - 1;
  // Continuing that example, the "d" has tokenStart_ 5 and index 4, hence column 4 - 3 + 1 = 2.
  return static_cast<int32_t>(index - LineBegin(text_, index) + 1);
}

std::u16string TSqlParser::CurrentLine() const {
  const size_t begin = LineBegin(text_, static_cast<size_t>(tokenStart_) - 1);
  size_t end = begin;
  while (end < text_.size() && text_[end] != u'\n' && text_[end] != u'\r') ++end;
  // Turns the 0-based bounds into the 1-based ones that Masked and the secrets use.
  return Masked(begin + 1, end + 1);
}

std::u16string TSqlParser::Masked(size_t begin, size_t end) const {
  std::u16string line = text_.substr(begin - 1, end - begin);
  for (const auto& [first, last] : secrets_) {
    // Only the overlap is masked: a secret may span several lines, and one outside this line gives
    // an empty loop.
    for (size_t i = std::max(begin, static_cast<size_t>(first));
         i < std::min(end, static_cast<size_t>(last)); ++i) {
      line[i - begin] = u'*';
    }
  }
  return line;
}

bool TSqlParser::TokenIsSecret() const noexcept {
  for (const auto& [first, last] : secrets_) {
    // A recorded range starts behind the opening quote, hence the + 1.
    if (first == tokenStart_ + 1 && token_ == TSqlTokenKind::String) return true;
  }
  return false;
}

void TSqlParser::RaiseAtToken(int16_t code, std::u16string_view argument) const {
  const int32_t column = CurrentColumn();
  // An argument that quotes a secret token is masked like the line.
  std::u16string masked;
  // Compares by content, so other arguments, such as a missing delimiter, stay readable. The
  // replacement lives in a local that outlasts the call below, since argument is only a view.
  if (TokenIsSecret() && !argument.empty() && argument == tokenText_) {
    masked.assign(argument.size(), u'*');
    argument = masked;
  }
  RaiseSqlError(code, CurrentRow(), column, argument, CurrentLine(), column);
}

void TSqlParser::UnexpectedToken(TSqlTokenKind expected) const {
  // At the end of the text nothing was found; the message says so rather
  // than quoting an empty text.
  std::u16string found =
      token_ == TSqlTokenKind::EndOfStatement ? TokenName(token_) : tokenText_;
  // Uses the length of the token's text, in which a doubled quote counts once.
  if (TokenIsSecret()) found.assign(found.size(), u'*');
  throw ECvdSqlUnexpectedToken(CurrentRow(), CurrentColumn(), TokenName(expected),
                               std::move(found), CurrentLine());
}

void TSqlParser::SyntaxError() const { RaiseAtToken(kErrSyntax, u"\x02"); }

void TSqlParser::UnknownIdentifier(std::u16string_view text) const {
  RaiseAtToken(kErrUnknownIdentifier, text);
}

}  // namespace cvd

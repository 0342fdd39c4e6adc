/*
 * Splits source text into tokens, appends compiled elements to a byte string and resolves class
 * and member names through the class registry, around the grammar methods Condition, Expression
 * and VariableRef. BeginSource has to run first, because the Compile methods start from the token
 * it has already read. Scanner and grammar share Source, Position, Token, TokenText and Code;
 * Position is 1-based and stands just behind the current token. Errors travel as negative codes
 * with their text in ErrorArgument, until Answer passes them to Report.
 */
#include "engine/language/compiler/coder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/text/char_case.h"
#include "engine/foundation/time/date_time.h"
#include "engine/language/values/byte_code.h"
#include "engine/language/values/mello_types.h"
#include "engine/foundation/base/engine_result.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

bool IsUmlaut(char16_t c) noexcept {
  return c == 0xC4 || c == 0xD6 || c == 0xDC || c == 0xE4 || c == 0xF6 || c == 0xFC || c == 0xDF;
}

bool IsNameStart(char16_t c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0xC4 || c == 0xD6 || c == 0xDC;
}

bool IsNameChar(char16_t c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '@' || IsUmlaut(c);
}

bool IsDigitW(char16_t c) noexcept { return c >= '0' && c <= '9'; }

bool SameWide(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpCaseWideChar(a[i]) != UpCaseWideChar(b[i])) return false;
  return true;
}

// The casts keep 8-bit letters above 127 from reaching UpCaseChar as negative values.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpCaseChar(static_cast<unsigned char>(a[i])) !=
        UpCaseChar(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

struct TWordOperator {
  const char16_t* Word;
  TCvdCodeKind Token;
};

// German and English spellings yield the same token, so the code does not show which one the
// source used. NextToken compares whole words without regard to case: "UND" becomes kAnd, while
// "under" stays a name.
constexpr TWordOperator kWordOperators[] = {
    {u"wie", TCvdCodeKind::kLike},        {u"like", TCvdCodeKind::kLike},
    {u"von", TCvdCodeKind::kFrom},        {u"from", TCvdCodeKind::kFrom},
    {u"bis", TCvdCodeKind::kUpTo},        {u"upto", TCvdCodeKind::kUpTo},
    {u"in", TCvdCodeKind::kIn},           {u"hat", TCvdCodeKind::kHas},
    {u"enth\u00E4lt", TCvdCodeKind::kHas}, {u"has", TCvdCodeKind::kHas},
    {u"\u00E4hnlich", TCvdCodeKind::kSimilar}, {u"similar", TCvdCodeKind::kSimilar},
    {u"and", TCvdCodeKind::kAnd},         {u"und", TCvdCodeKind::kAnd},
    {u"or", TCvdCodeKind::kOr},           {u"oder", TCvdCodeKind::kOr},
    {u"not", TCvdCodeKind::kNot},         {u"nicht", TCvdCodeKind::kNot},
};

// An empty AltName means there is none; without that test an empty name would match each member
// lacking one.
bool MatchesMember(const TMemberAttributes& m, std::string_view name) {
  return SameName(m.Name, name) || (!m.AltName.empty() && SameName(m.AltName, name));
}

// The classes of a chain, the class first; a chain that loops is cut.
std::vector<const TMelloObjectClass*> ChainOf(int32_t classId) {
  std::vector<const TMelloObjectClass*> chain;
  const TMelloObjectClass* cls = ObjectClasses().GetClass(classId);
  // The size test ends a chain whose parent names form a circle: it cannot grow past Count() + 1
  // entries. A parent that GetClass does not find ends it as well.
  while (cls && static_cast<int32_t>(chain.size()) <= ObjectClasses().Count()) {
    chain.push_back(cls);
    if (cls->ParentName().empty()) break;
    cls = ObjectClasses().GetClass(ObjectClasses().IndexOfName(cls->ParentName()));
  }
  return chain;
}

// Walks from position until the bracket opened first is closed again, and leaves position behind
// it: "(a[1])+b" from 1 ends at 7, on the '+'. Text starting with an ordinary character is left
// after that one character. Returns 0, 41 with the expected character in argument, or 60 when the
// nesting is too deep. On 41 position stays at the character that failed, or behind the text when
// it ended too early.
template <typename TText>
uint16_t CheckBracketsOf(const TText& text, int32_t& position, std::u16string& argument) {
  // Holds the closing characters still awaited, innermost last, so a closing bracket needs
  // comparing with the last entry only.
  std::vector<char16_t> pending;
  const auto length = static_cast<int32_t>(text.size());
  auto fail = [&](char16_t expected) -> uint16_t {
    argument.assign(1, expected);
    return 41;
  };
  for (;;) {
    if (position < 1 || position > length) return pending.empty() ? 0 : fail(pending.back());
    // Going through the unsigned type keeps a byte such as 0xE4 at 0x00E4; a signed char would
    // widen to 0xFFE4.
    const char16_t c =
        static_cast<char16_t>(static_cast<std::make_unsigned_t<typename TText::value_type>>(
            text[static_cast<size_t>(position - 1)]));
    if (c == '[' || c == '(' || c == '{') {
      if (static_cast<int>(pending.size()) >= kMaxPendingBrackets) return 60;
      pending.push_back(c == '[' ? u']' : c == '(' ? u')' : u'}');
    } else if (c == '\'' || c == '"') {
      // Brackets inside quotes do not count, so the walk jumps to the closing quote. Within a
      // bracket a doubled quote simply reads as two quoted texts side by side.
      int32_t close = position + 1;
      while (close <= length && static_cast<char16_t>(text[static_cast<size_t>(close - 1)]) != c)
        ++close;
      if (close > length) return fail(c);
      position = close;
    } else if (c == '^') {
      // The character after '^' belongs to it, as in NextToken, so "^(" opens no bracket.
      if (position < length) ++position;
    } else if (c == ']' || c == ')' || c == '}') {
      // The argument names what was awaited: "(]" reports ')'. A closing bracket with nothing open
      // reports itself.
      if (pending.empty() || pending.back() != c) return fail(pending.empty() ? c : pending.back());
      pending.pop_back();
    }
    ++position;
    if (pending.empty()) return 0;
  }
}

}  // namespace

// Callers pass the code already negated; Report turns it positive again. The text waits in
// ErrorArgument until then.
int16_t TCvdCoderBase::Fail(int16_t code, std::u16string argument) {
  ErrorArgument = std::move(argument);
  return code;
}

// Clears the code and the used relations of the previous source and reads the first token, whose
// error, if there is one, is the result. Compilation may begin in the middle of source, at the
// 1-based position.
int16_t TCvdCoderBase::BeginSource(uint16_t primaryRelation, std::u16string source,
                                   int32_t position) {
  Source = std::move(source);
  Position = position;
  Code.clear();
  UsedRelations.fill(0);
  PrimaryRelation = primaryRelation;
  return NextToken();
}

// Reads one token from Position and moves Position behind it. Token becomes 0 at the end of the
// source, 2 for a name, 3 for a name in braces or after '$', 4 for a number or date-like text, and
// otherwise a kind byte or the character itself. On failure Position stays at the start of the
// offending text, which is where the error is then reported.
int16_t TCvdCoderBase::NextToken() {
  const auto length = static_cast<int32_t>(Source.size());
  if (Position < 1) Position = 1;
  while (Position <= length) {
    const char16_t c = Source[static_cast<size_t>(Position - 1)];
    if (c != '\t' && c != '\n' && c != '\r' && c != ' ') break;
    ++Position;
  }
  TokenStart = Position;
  TokenText.clear();
  if (Position > length) {
    Token = 0;
    return 0;
  }
  // Answers 0 outside the source, so looking one character ahead needs no length test.
  auto at = [&](int32_t p) -> char16_t {
    return p >= 1 && p <= length ? Source[static_cast<size_t>(p - 1)] : char16_t{0};
  };
  const char16_t raw = at(Position);
  const char16_t c = raw >= 'a' && raw <= 'z' ? static_cast<char16_t>(raw - 32) : raw;
  auto single = [&](uint8_t token, std::u16string text) {
    Token = token;
    TokenText = std::move(text);
    ++Position;
    return int16_t{0};
  };
  auto twin = [&](uint8_t token) {
    Token = token;
    TokenText = Source.substr(static_cast<size_t>(Position - 1), 2);
    Position += 2;
    return int16_t{0};
  };
  switch (c) {
    case '=': return single(CodeByte(TCvdCodeKind::kEqual), u"=");
    case '#': return single(CodeByte(TCvdCodeKind::kNotEqual), u"#");
    case '&':
    case ',': return single(CodeByte(TCvdCodeKind::kSeparator), u",");
    // '|' and '?' are the sign forms of the words "has" and "like" and give the same tokens.
    case '|': return single(CodeByte(TCvdCodeKind::kHas), u"|");
    case '?': return single(CodeByte(TCvdCodeKind::kLike), u"?");
    case '@': return single(CodeByte(TCvdCodeKind::kAtName), u"@");
    case '!':
    case '(':
    case ')':
    case '*':
    case '+':
    case '-':
    case '/':
    case ';':
    case '[':
    case '\\':
    case ']':
    case '_':
    case '}':
    case '~': return single(static_cast<uint8_t>(c), std::u16string(1, c));
    case '.':
      if (at(Position + 1) == '.') {
        // Whatever follows ".." is no part of the source.
        Position = length + 1;
        // With Position behind the last character, further calls also answer 0, and WholeSource
        // accepts the source as fully read.
        Token = 0;
        return 0;
      }
      return single(CodeByte(TCvdCodeKind::kDot), u".");
    case ':': return at(Position + 1) == '=' ? twin(CodeByte(TCvdCodeKind::kAssign))
                                          : single(CodeByte(TCvdCodeKind::kWidth), u":");
    case '<':
      if (at(Position + 1) == '=') return twin(CodeByte(TCvdCodeKind::kLessEqual));
      // "<>", "><" and '#' all give kNotEqual; only TokenText still shows which was written.
      if (at(Position + 1) == '>') return twin(CodeByte(TCvdCodeKind::kNotEqual));
      return single(CodeByte(TCvdCodeKind::kLess), u"<");
    case '>':
      if (at(Position + 1) == '=') return twin(CodeByte(TCvdCodeKind::kGreaterEqual));
      if (at(Position + 1) == '<') return twin(CodeByte(TCvdCodeKind::kNotEqual));
      return single(CodeByte(TCvdCodeKind::kGreater), u">");
    case '\'':
    case '"': {
      std::u16string value;
      int32_t p = Position + 1;
      for (;;) {
        if (p > length)
          return Fail(-kErrIncompleteExpression, Source.substr(static_cast<size_t>(Position - 1)));
        // Only the quote that opened the text can close it, so "it's" in double quotes needs no
        // doubling.
        if (at(p) == c) {
          if (at(p + 1) != c) break;
          ++p;  // a doubled quote stands for one
        }
        value += at(p);
        ++p;
      }
      Token = CodeByte(TCvdCodeKind::kStringLiteral);
      TokenText = std::move(value);
      Position = p + 1;
      return 0;
    }
    case '^':
      if (Position + 1 > length) return Fail(-kErrTextNotAllowed, u"^");
      Token = CodeByte(TCvdCodeKind::kStringLiteral);
      // Maps a letter to its control character in either case: 'M' is 77 and 'm' is 109, and both
      // leave 13, a carriage return.
      TokenText.assign(1, static_cast<char16_t>(at(Position + 1) % 32));
      Position += 2;
      return 0;
    case '{': {
      // Position is 1-based, so as an offset it already points behind the '{'. For "{ab}" at
      // Position 1, close is 3, the text is the 2 characters from offset 1, and Position becomes
      // 5. The first '}' ends the name, whatever stands before it.
      const size_t close = Source.find(u'}', static_cast<size_t>(Position));
      if (close == std::u16string::npos) return Fail(-kErrTextNotAllowed, u"<end of file>");
      Token = 3;
      TokenText =
          Source.substr(static_cast<size_t>(Position), close - static_cast<size_t>(Position));
      Position = static_cast<int32_t>(close) + 2;
      return 0;
    }
    case '$': {
      // The '$' is dropped from TokenText and the token is the same as for braces, so "$Ab" and
      // "{Ab}" look alike to the grammar. Unlike the braces, this form stops at the first
      // character that is no name character.
      int32_t p = Position + 1;
      if (!IsNameStart(at(p))) return Fail(-kErrTextNotAllowed, u"$");
      while (p <= length && IsNameChar(at(p))) ++p;
      Token = 3;
      TokenText =
          Source.substr(static_cast<size_t>(Position), static_cast<size_t>(p - Position - 1));
      Position = p;
      return 0;
    }
    default: break;
  }
  if (IsDigitW(c)) {
    // Points, colons and underscores are taken along, so a time, a date or "01.02.2003_10:30:00"
    // arrives as one token. Its form is not checked here. Stepping back over final points stops at
    // the leading digit at the latest.
    int32_t p = Position;
    while (p <= length && (IsDigitW(at(p)) || at(p) == '.' || at(p) == ':' || at(p) == '_')) ++p;
    // Final points stay for the next token (so "3." is 3 and '.', and
    // "1.." still ends the source).
    while (at(p - 1) == '.') --p;
    Token = 4;
    TokenText = Source.substr(static_cast<size_t>(Position - 1), static_cast<size_t>(p - Position));
    Position = p;
    return 0;
  }
  // A '-' continues a name: "a-b" is one token, "a - b" is three.
  if (IsNameStart(c)) {
    int32_t p = Position;
    while (p <= length && IsNameChar(at(p))) ++p;
    TokenText = Source.substr(static_cast<size_t>(Position - 1), static_cast<size_t>(p - Position));
    Position = p;
    Token = 2;
    for (const TWordOperator& op : kWordOperators) {
      if (SameWide(op.Word, TokenText)) {
        Token = CodeByte(op.Token);
        // One character assigned, not a literal: g++ 12 warns falsely
        // (-Wrestrict) on the literal's assignment once it is inlined at -O2.
        if (TokenIs(TCvdCodeKind::kSeparator)) TokenText.assign(1, u',');
        break;
      }
    }
    return 0;
  }
  return Fail(-kErrTextNotAllowed, std::u16string(1, raw));
}

// Passes rc through unchanged, so it can stand at the end of a return path. Source and Position
// are read as they are now, hence no token may be read between the failure and this call.
int16_t TCvdCoderBase::Report(int16_t rc) {
  if (rc < 0) ReportError(static_cast<int16_t>(-rc), ErrorArgument, Position, Source);
  return rc;
}

int16_t TCvdCoderBase::Answer(const std::function<int16_t()>& compile) {
  // What the compiler proper raises (no memory, a broken precondition, an
  // engine error) is answered and reported like an error it returns.
  const auto keepArgument = [this](TCvdStatus& failure) {
    // Puts the text of a raised failure where Fail would have put it, since Report reads only
    // ErrorArgument.
    ErrorArgument = os::AnsiToWide(failure.Argument());
  };
  const int16_t rc = ResultOf(GuardedCall(keepArgument, compile));
  // Reporting comes after the first guard has finished, so raised failures are reported too, and
  // has a guard of its own for what reporting itself may raise.
  return ResultOf(GuardedCall(TCvdNoRecord{}, [&] { return Report(rc); }));
}

// A compile that succeeded but left a token unread is an error here; an earlier error passes
// through with its own argument.
int16_t TCvdCoderBase::WholeSource(int16_t rc) {
  if (rc < 0 || Token == 0) return rc;
  // The text as written, not the token's value (a string token holds its
  // contents without the quotes).
  const auto start = static_cast<size_t>(std::max(TokenStart, 1) - 1);
  // Position is one past the token, so the difference is its length: TokenStart 5 and Position 9
  // give offsets 4 to 8, four characters.
  const auto end = static_cast<size_t>(std::max(Position, 1) - 1);
  return Fail(-kErrTextNotAllowed,
              start < end && end <= Source.size() ? Source.substr(start, end - start) : TokenText);
}

int16_t TCvdCoderBase::CompileCondition() {
  return Answer([this] { return WholeSource(Condition()); });
}

int16_t TCvdCoderBase::CompileExpression() {
  return Answer([this] { return WholeSource(Expression()); });
}

// Handles the target, ":=" and the value in that order. Each step runs only while rc is not
// negative, so the first error reaches WholeSource unchanged.
int16_t TCvdCoderBase::CompileAssignment() {
  return Answer([this] {
    int16_t rc = VariableRef();
    if (rc >= 0 && !TokenIs(TCvdCodeKind::kAssign)) rc = Fail(-kErrExpected, u":=");
    if (rc >= 0) {
      // The assign byte goes out before the expression is compiled, which places it between the
      // code of the target and that of the value.
      EmitKind(Code, TCvdCodeKind::kAssign);
      rc = NextToken();
    }
    if (rc >= 0) rc = Expression();
    return WholeSource(rc);
  });
}

// Works on the caller's text and position alone and leaves the token state as it is. ErrorArgument
// changes only on failure, and becomes empty for result 60, which has no expected character.
uint16_t TCvdCoderBase::CheckBrackets(std::string_view text, int32_t& position) {
  std::u16string argument;
  const uint16_t rc = CheckBracketsOf(text, position, argument);
  if (rc == 41 && !argument.empty())
    argument = os::AnsiToWide(std::string(1, static_cast<char>(argument[0])));
  if (rc != 0) ErrorArgument = argument;
  return rc;
}

uint16_t TCvdCoderBase::CheckBracketsW(std::u16string_view text, int32_t& position) {
  std::u16string argument;
  const uint16_t rc = CheckBracketsOf(text, position, argument);
  if (rc != 0) ErrorArgument = argument;
  return rc;
}

// ---- emitters -----------------------------------------------------------------

void TCvdCoderBase::EmitByte(std::string& code, uint8_t b) { code.push_back(static_cast<char>(b)); }

// Writes the word low byte first: 0x1234 follows b as 34 12.
void TCvdCoderBase::EmitByteWord(std::string& code, uint8_t b, uint16_t w) {
  EmitByte(code, b);
  EmitByte(code, static_cast<uint8_t>(w));
  EmitByte(code, static_cast<uint8_t>(w >> 8));
}

// Picks the shorter form by value: 200 takes one operand byte, C8, while 300 takes two, 2C 01.
void TCvdCoderBase::EmitSmallInt(std::string& code, uint16_t v) {
  if (v < 256) {
    EmitKind(code, TCvdCodeKind::kByteLiteral);
    EmitByte(code, static_cast<uint8_t>(v));
  } else {
    EmitByteWord(code, CodeByte(TCvdCodeKind::kWordLiteral), v);
  }
}

// Uses the full eight bytes, low byte first, whatever the value. The shift works on the unsigned
// form, so -1 becomes eight FF bytes.
void TCvdCoderBase::EmitInt64(std::string& code, int64_t v) {
  EmitKind(code, TCvdCodeKind::kIntegerLiteral);
  for (int i = 0; i < 8; ++i)
    EmitByte(code, static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
}

void TCvdCoderBase::EmitReal(std::string& code, double v) { AppendRealLiteral(code, v); }

// Writes a two-byte count of UTF-16 units and then the units, low byte first: "Ab" gives 02 00 41
// 00 62 00. No kind byte is written, so the caller must emit one where the code needs it. The
// length is tested before anything is appended, so a text that is too long leaves code unchanged.
int16_t TCvdCoderBase::EmitWideString(std::string& code, std::u16string_view s) {
  if (s.size() > kMaxStringUnits) return -kErrExpressionTooLong;
  const auto n = static_cast<uint16_t>(s.size());
  EmitByte(code, static_cast<uint8_t>(n));
  EmitByte(code, static_cast<uint8_t>(n >> 8));
  for (char16_t u : s) {
    EmitByte(code, static_cast<uint8_t>(u));
    EmitByte(code, static_cast<uint8_t>(u >> 8));
  }
  return 0;
}

// The bytes go out without a count, so a reader has to know the size of the set.
void TCvdCoderBase::EmitRelationSet(std::string& code, const TCvdRelationSet& set) {
  code.append(reinterpret_cast<const char*>(set.data()), set.size());
}

// Chooses the literal's form by the type of the value. An empty value succeeds without writing
// anything, so the caller has to allow for code that did not grow. A type not listed returns an
// error, also without writing.
int16_t TCvdCoderBase::EmitLiteral(std::string& code, const TCvdVariant& value) {
  auto emit8 = [&](TCvdCodeKind kind, uint64_t bits) {
    EmitKind(code, kind);
    for (int i = 0; i < 8; ++i) EmitByte(code, static_cast<uint8_t>(bits >> (8 * i)));
  };
  auto emit32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) EmitByte(code, static_cast<uint8_t>(v >> (8 * i)));
  };
  switch (value.ValueType()) {
    case mtEmpty: return 0;
    case mtInteger: AppendIntegerLiteral(code, value.AsInteger()); return 0;
    case mtFloat: AppendRealLiteral(code, value.AsFloat()); return 0;
    case mtTime: emit8(TCvdCodeKind::kTimeLiteral, static_cast<uint64_t>(value.AsTicks())); return 0;
    case mtDate: {
      EmitKind(code, TCvdCodeKind::kDateLiteral);
      // The variant holds a day number but the code holds the date form, hence the conversion; a
      // time stamp already carries that form and is written as it is.
      emit32(static_cast<uint32_t>(DayNumberToDate(value.AsDayNumber())));
      return 0;
    }
    case mtTimeStamp: {
      const TCvdTimeStamp ts = value.AsTimeStamp();
      EmitKind(code, TCvdCodeKind::kDateTimeLiteral);
      // Date first, then time, four bytes each; the order is part of the code format.
      emit32(static_cast<uint32_t>(ts.Date));
      emit32(static_cast<uint32_t>(ts.Time));
      return 0;
    }
    default: return -kErrExpressionTooLong;
  }
}

// ---- classes ----------------------------------------------------------------

TMelloType TCvdCoderBase::TypeFromName(std::string_view name) { return cvd::TypeFromName(name); }

int16_t TCvdCoderBase::ClassIdByName(std::string_view name) {
  return static_cast<int16_t>(ObjectClasses().IndexOfName(name));
}

int16_t TCvdCoderBase::ParentClassId(int32_t classId) {
  return static_cast<int16_t>(cvd::ParentClassId(static_cast<TMelloType>(classId)));
}

bool TCvdCoderBase::IsSubclassOf(int32_t classId, int32_t ancestor) {
  return cvd::IsSubclassOf(static_cast<TMelloType>(classId), static_cast<TMelloType>(ancestor));
}

bool TCvdCoderBase::ClassExists(int32_t classId) {
  // kAnyObjectClassId counts as existing without a look into the registry.
  return classId == kAnyObjectClassId || ObjectClasses().GetClass(classId) != nullptr;
}

// Members are numbered through the whole chain, the class's own first and each parent's after
// them. With 3 own members, the parent's second is number 5. A result of 0 means not found.
int16_t TCvdCoderBase::MemberNumberByName(int32_t classId, std::string_view name) {
  int32_t base = 0;
  int32_t found = 0;
  for (const TMelloObjectClass* cls : ChainOf(classId)) {
    // Through GetMember: a class may compute its members on request rather
    // than hold a fixed table.
    const int32_t count = cls->MemberCount();
    TMemberAttributes member;
    for (int32_t i = 1; i <= count; ++i) {
      if (cls->GetMember(i, member) && MatchesMember(member, name)) {
        // The break leaves this class only and the walk goes on, so a name found in several
        // classes gets the number from the furthest ancestor.
        found = base + i;
        break;
      }
    }
    base += count;
  }
  // A number that does not fit the 16-bit result is answered as not found rather than cut short.
  return found > INT16_MAX ? 0 : static_cast<int16_t>(found);
}

bool TCvdCoderBase::MemberInfo(int32_t classId, int32_t number, TMemberAttributes& attributes) {
  return ObjectClasses().GetMemberByIndex(classId, number, attributes);
}

// Uses the same numbering as MemberNumberByName: 3 own members and 5 of the parent make 1 to 8
// valid.
bool TCvdCoderBase::IsValidMemberNumber(int32_t classId, int32_t number) {
  int32_t total = 0;
  for (const TMelloObjectClass* cls : ChainOf(classId)) total += cls->MemberCount();
  return number >= 1 && number <= total;
}

// The result packs class and member into one number. Classes are searched in registry order and
// the first match wins; 65535 means not found.
uint16_t TCvdCoderBase::GlobalMemberIdByName(std::string_view name) {
  for (int32_t i = 0; i < ObjectClasses().Count(); ++i) {
    const TMelloObjectClass* cls = ObjectClasses().GetClass(i + 1000);
    if (!cls || !cls->IsGlobal()) continue;
    const auto& members = cls->Members();
    // Members beyond kMembersPerClass have no id of their own, as they would run into the range of
    // the next class, so the search stops there.
    for (size_t m = 0; m < members.size() && m < static_cast<size_t>(kMembersPerClass); ++m)
      if (MatchesMember(members[m], name))
        return static_cast<uint16_t>(MemberIdOf(i + 1000, static_cast<int32_t>(m) + 1));
  }
  return 65535;
}

bool TCvdCoderBase::GlobalMemberInfo(int32_t id, TMemberAttributes& attributes) {
  if (id < 0) return false;
  const TMelloObjectClass* cls = ObjectClasses().GetClass(ClassIdOfMemberId(id));
  return cls && cls->GetMember(MemberOfMemberId(id), attributes);
}

bool TCvdCoderBase::IsValidGlobalMemberId(int32_t id) {
  // Negative ids must go first, because their remainder would pass the comparison below.
  if (id < 0) return false;
  const TMelloObjectClass* cls = ObjectClasses().GetClass(ClassIdOfMemberId(id));
  // The remainder counts from 0, hence "less than": a class with 3 members accepts 0, 1 and 2.
  return cls && cls->IsGlobal() && id % kMembersPerClass < cls->MemberCount();
}

// A class qualifies by its members, not by its ancestry: it needs Reset and Calculate, its own or
// inherited, and Calculate must have a result type from 1 to 6 and none of the three flags set.
// Anything else answers 0.
int16_t TCvdCoderBase::UserAggregateClassId(std::string_view name) {
  const int16_t classId = ClassIdByName(name);
  if (classId == 0) return 0;
  const int16_t reset = MemberNumberByName(classId, "Reset");
  const int16_t calculate = MemberNumberByName(classId, "Calculate");
  TMemberAttributes m;
  if (reset == 0 || calculate == 0 || !MemberInfo(classId, calculate, m)) return 0;
  // The first signature entry is taken as the result; an empty signature becomes 0, which the
  // range test then rejects.
  const TMelloType result = m.Signature.empty() ? 0 : m.Signature[0].Type;
  if (result < 1 || result > 6 || m.Flag1 || m.Flag2 || m.Flag3) return 0;
  return classId;
}

bool TCvdCoderBase::BuiltinMemberInfo(uint8_t group, uint8_t code, TMemberAttributes& attributes) {
  for (const TMemberAttributes& m : BuiltinRoutineSignatures()) {
    // Group and code share one number: group 2, code 5 is 517. When nothing matches, attributes
    // keeps what the caller had in it.
    if (m.Number == group * 256 + code) {
      attributes = m;
      return true;
    }
  }
  return false;
}

}  // namespace cvd

/*
 * Turns expression text into byte code in one pass from left to right, copying operators in text
 * order without parsing precedence. One compile object walks the text an element at a time:
 * literals and operators are written at once, names are offered to a list of resolvers whose order
 * depends on strict typing, and bracketed arguments and value lists are compiled by nested objects
 * over the same text. The coder's result type links neighbouring elements, because a dot looks up
 * its member in the type left by the element just before it. The coder's entry points at the end
 * choose the relations a name may refer to, run the compile and report its error. Declaring a
 * variable builds on them: its expression is compiled, run once on trial and then stored.
 */
#include "engine/language/compiler/text_compiler.h"

#include <algorithm>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/stack_budget.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/text/char_case.h"
#include "engine/foundation/time/date_text.h"
#include "engine/foundation/time/date_time.h"
#include "engine/language/compiler/code_listing.h"
#include "engine/language/compiler/expression_compiler.h"
#include "engine/language/symbols/variable_objects.h"
#include "engine/language/values/byte_code.h"
#include "engine/language/values/mello_types.h"
#include "engine/language/values/scanners.h"
#include "engine/language/values/solver.h"
#include "engine/language/values/word_table.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/value_types.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/session_context.h"
#include "engine/foundation/base/engine_result.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// Nested texts (bracketed arguments, value lists) deeper than this are
// error 60, so that no text can exhaust the stack.
constexpr int kMaxNesting = 100;
// The second limit beside the nesting depth. A thread that is already deep in calls may run out of
// stack long before a hundred levels, so Nested also asks for this much free stack before it makes
// another compile object.
constexpr int32_t kMinStackForNesting = 64 * 1024;

// Characters that may continue a name. The hyphen is one of them, so "a-b" is a single name and a
// subtraction of two names needs blanks, as in "a - b". The dot is left out because callers decide
// for themselves whether it joins two parts. The hex values are the German umlauts and the sharp
// s.
bool IsIdentChar(char16_t c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '@' || c == 0xC4 || c == 0xD6 || c == 0xDC || c == 0xE4 || c == 0xF6 ||
         c == 0xFC || c == 0xDF;
}

// Characters that may begin a name, a smaller set than IsIdentChar: digits, '_', '-' and '@' have
// other meanings at the start of an element. The opening brace is included so that Step hands
// "{Price}" to Name, which reads braced names.
bool IsNameStart(char16_t c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0xC4 || c == 0xD6 ||
         c == 0xDC || c == 0xE4 || c == 0xF6 || c == 0xFC || c == '{';
}

bool IsDigit(char16_t c) noexcept { return c >= '0' && c <= '9'; }
bool IsBlank(char16_t c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char16_t Upper(char16_t c) noexcept { return UpCaseWideChar(c); }

// Compares without regard to case. The lengths are compared first because std::equal is given no
// end for the second word and would otherwise read past it.
bool SameWord(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return Upper(x) == Upper(y);
         });
}

// Words of group 0 whose argument is a bracketed text of their own.
bool TakesBracketedArgument(uint8_t group, uint8_t code) noexcept {
  // The whole aggregate group qualifies, whatever the code.
  if (group == CodeByte(TCvdCodeKind::kAggregateGroup)) return true;
  const TCvdCodeKind word = CodeKindOf(code);
  // The range test relies on the numeric order of the kinds: a kind placed between kNLoop and
  // kLinkSum is treated as taking a bracketed argument too.
  return group == 0 && (word == TCvdCodeKind::kPrint || word == TCvdCodeKind::kChoice ||
                        (word >= TCvdCodeKind::kNLoop && word <= TCvdCodeKind::kLinkSum));
}

// Handle h is bit h % 8 of byte h / 8, so handle 10 sets bit 2 of byte 1. A handle too large for
// the set is dropped without an error.
void AddHandle(TCvdRelationSet& set, uint16_t handle) {
  if (handle < set.size() * 8) set[handle / 8] |= static_cast<uint8_t>(1u << (handle % 8));
}

// A handle beyond the set's size counts as absent, so callers can ask about any number without a
// range check of their own.
bool HasHandle(const TCvdRelationSet& set, uint16_t handle) {
  return handle < set.size() * 8 && (set[handle / 8] & (1u << (handle % 8))) != 0;
}

void JoinSets(TCvdRelationSet& into, const TCvdRelationSet& other) {
  for (size_t i = 0; i < into.size(); ++i) into[i] |= other[i];
}

bool IsClassType(TMelloType type) noexcept { return type == mtObject || type >= mtFirstClassId; }

// The first entry of a signature describes the result. Types that are not classes become 0, so a
// dot after such a result finds no class to search for a member.
TMelloType ResultTypeOf(const TMemberAttributes& m) {
  const TMelloType type = m.Signature.empty() ? TMelloType{0} : m.Signature[0].Type;
  return IsClassType(type) ? type : TMelloType{0};
}

// Low byte first: 0x0102 is written as 02 01.
void PutWord(std::string& code, uint16_t w) {
  code.push_back(static_cast<char>(w & 0xFF));
  code.push_back(static_cast<char>(w >> 8));
}

}  // namespace

// ---- one compile ---------------------------------------------------------------

TCvdTextCompiler::TCvdTextCompiler(TCvdCoreCoder& coder, uint16_t classId, uint16_t primary,
                                   const TCvdRelationSet& context, std::u16string_view text,
                                   int32_t end)
    : coder_(coder), classId_(classId), primary_(primary), context_(context), text_(text),
      end_(end) {
  // Read once, so that one compile object keeps to the same resolver order from its first name to
  // its last.
  strict_ = coder.StrictTypesOn();
}

// Positions count from 1 and end_ lies one past the last character. Outside that range the answer
// is 0, which is no digit, blank or identifier character, so scans over those classes stop by
// themselves. A scan that waits for a closing character must test end_ itself, or it would run on
// through zeros.
char16_t TCvdTextCompiler::At(int32_t p) const noexcept {
  return p >= 1 && p < end_ ? text_[static_cast<size_t>(p - 1)] : char16_t{0};
}

// Keeps the argument for the later error report and answers the code negated. It does not move
// position_, so a caller that wants the error to point further on sets position_ first.
int16_t TCvdTextCompiler::Fail(int code, std::u16string argument) {
  ErrorArgument = std::move(argument);
  return static_cast<int16_t>(-code);
}

// Works on a position of the caller's, which lets code look past blanks without committing the
// compile to them.
void TCvdTextCompiler::SkipBlanks(int32_t& p) const noexcept {
  while (p < end_ && IsBlank(At(p))) ++p;
}

bool TCvdTextCompiler::InContext(uint16_t handle) const noexcept {
  return HasHandle(context_, handle);
}

// A start below 1 counts as 1. On return the position is where the scan stopped: the end after
// success, the place of the fault after a failure.
int16_t TCvdTextCompiler::Run(int32_t& position) {
  position_ = position < 1 ? 1 : position;
  int16_t rc = 0;
  while (rc >= 0 && position_ < end_) {
    // A table followed by brackets makes itself the primary relation up to primaryUntil_, the
    // position after the closing bracket. The old one must be back before the element at that
    // position is compiled, or its names would be looked up in the wrong table.
    if (primaryUntil_ != 0 && position_ >= primaryUntil_) {
      primary_ = savedPrimary_;
      primaryUntil_ = 0;
    }
    rc = Step();
  }
  // The text may end with that bracket. In "Customers(Region)" primaryUntil_ is 18 and so is end_,
  // so the loop stops before its own check could restore the primary relation.
  if (primaryUntil_ != 0) primary_ = savedPrimary_;
  position = position_;
  return rc;
}

// One element (or nothing, for blanks) from the character at Position.
int16_t TCvdTextCompiler::Step() {
  // The upper-case copy lets prefixes such as D, T, L and R match in either case. The raw
  // character is kept for the name test and for the error argument.
  const char16_t raw = At(position_);
  const char16_t c = Upper(raw);
  const char16_t n = At(position_ + 1);
  // Everything except a dot starts again from the class of the compile. A blank counts as well, so
  // the type left by an element reaches a dot that follows it directly, but not one after a blank.
  if (c != '.') coder_.ResultType = classId_;
  // Must come before the width test, which would take the colon of ":=" for a print width.
  if (c == ':' && n == '=') {
    TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kAssign);
    position_ += 2;
    return 0;
  }
  // L and R are alignment marks when a space follows, so "L 10" is a width while "Lower(Name)"
  // stays a name. PrintWidth may still decline when no digit comes next; then the letter falls
  // through to the name branch.
  if (c == ':' || ((c == 'L' || c == 'R') && n == ' ')) {
    bool handled = false;
    const int16_t rc = PrintWidth(c, handled);
    if (handled || rc < 0) return rc;
  }
  // Two dots end the text. Moving to end_ stops the loop in Run, so what follows is not even
  // checked for valid characters: "a + b .. junk %" compiles like "a + b". Inside brackets this
  // ends the nested text alone.
  if (c == '.' && n == '.') {
    position_ = end_;
    return 0;
  }
  // The quote must follow the letter directly; this test comes before names are considered, since
  // D and T could start one. The quote is passed on so that the literal ends at the same kind.
  if ((c == 'D' || c == 'T') && (n == '\'' || n == '"')) return DateLiteral(n);

  if (IsBlank(c)) {
    ++position_;
    return 0;
  }
  switch (c) {
    case '\'':
    case '"': return StringLiteral();
    case '^': {
      // A caret at the very end has no character to turn into a control code.
      if (position_ + 1 >= end_) return Fail(kErrIncompleteExpression, u"^");
      // The remainder by 32 maps a letter of either case to its control character: M is 77 and m
      // is 109, and both leave 13, the carriage return.
      const char16_t control = static_cast<char16_t>(n % 32);
      position_ += 2;
      return AppendStringLiteral(Code, std::u16string(1, control)) < 0
                 ? Fail(kErrExpressionTooLong, {})
                 : int16_t{0};
    }
    // '#', "<>" and "><" all write this one code, so the spellings cannot be told apart
    // afterwards.
    case '#': TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kNotEqual); break;
    // The same code as for a comma: "a & b" and "a, b" give equal byte code.
    case '&': TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kSeparator); break;
    case '|': TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kHas); break;
    case '=': TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kEqual); break;
    case '<':
      if (n == '=' || n == '>') {
        TCvdCoderBase::EmitKind(Code, n == '=' ? TCvdCodeKind::kLessEqual : TCvdCodeKind::kNotEqual);
        position_ += 2;
        return 0;
      }
      TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kLess);
      break;
    case '>':
      if (n == '=' || n == '<') {
        TCvdCoderBase::EmitKind(Code, n == '=' ? TCvdCodeKind::kGreaterEqual : TCvdCodeKind::kNotEqual);
        position_ += 2;
        return 0;
      }
      TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kGreater);
      break;
    case '?':
      if (n == '?') {
        position_ += 2;
        // The word goes into Code before its argument is read, because BracketedArgument counts
        // back from the end of Code to find where the word starts.
        TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kSel);
        return BracketedArgument(0, CodeByte(TCvdCodeKind::kSel));
      }
      TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kLike);
      break;
    case '(': return OpeningBracket();
    case '[': return SquareBracket();
    case '.': return MemberAfterDot();
    case '$': return ExplicitName();
    case '@': return AtName();
    case '!': TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kBang); break;
    case ')': TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kCloseBracket); break;
    case '*': TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kMultiply); break;
    case '+': TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kPlus); break;
    case ',': TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kSeparator); break;
    case '-': TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kMinus); break;
    case '/': TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kDivide); break;
    case ';': TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kDecimals); break;
    case '\\': TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kOr); break;
    case ']': TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kCloseIndex); break;
    case '_': TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kDateLiteral); break;
    case '}': TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kCloseBrace); break;
    case '~': TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kNot); break;
    // Digits and names are tried last, after the characters with a fixed meaning. Anything left
    // over is an error that carries the character as it was typed.
    default:
      if (IsDigit(c)) return NumberLiteral();
      if (IsNameStart(raw)) return Name();
      return Fail(kErrTextNotAllowed, std::u16string(1, raw));
  }
  // Reached by the one-character operators that leave the switch with break. Branches that return
  // have already set position_ themselves.
  ++position_;
  return 0;
}

// ':' width, "L width" and "R width", each optionally followed by F, '.' or
// '_'. Without a digit after it, ':' stands alone and L and R start names.
int16_t TCvdTextCompiler::PrintWidth(char16_t c, bool& handled) {
  int32_t p = position_ + 1;
  SkipBlanks(p);
  if (!IsDigit(At(p))) {
    if (c != ':') return 0;
    TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kWidth);
    // The blanks after a lone colon are consumed with it, so the next step starts at the width
    // expression itself.
    position_ = p;
    handled = true;
    return 0;
  }
  handled = true;
  TCvdCoderBase::EmitKind(Code, c == ':'   ? TCvdCodeKind::kWidth
                                : c == 'L' ? TCvdCodeKind::kLeftForm
                                           : TCvdCodeKind::kRightForm);
  int64_t width = 0;
  while (IsDigit(At(p))) {
    // Once the value has reached 1,000,000,000 further digits are skipped but no longer added. It
    // therefore stays below ten thousand million, and a long run of digits cannot overflow the
    // integer.
    if (width < 1'000'000'000) width = width * 10 + (At(p) - '0');
    ++p;
  }
  AppendIntegerLiteral(Code, width);
  SkipBlanks(p);
  const char16_t option = At(p);
  // F is an option when no identifier character follows it. "Name : 20 F" writes the option,
  // whereas in "Name : 20 Form" the word is left to be compiled as a name.
  if (Upper(option) == 'F' && !IsIdentChar(At(p + 1))) {
    TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kPrintWidth);
    ++p;
  } else if (option == '.' || option == '_') {
    TCvdCoderBase::EmitByte(Code, static_cast<uint8_t>(option));
    ++p;
  }
  position_ = p;
  return 0;
}

// D'dd.mm.yyyy', D'dd.mm.yyyy_hh:mm', T'hh:mm': a real literal of days with
// the time as the fraction of a day.
int16_t TCvdTextCompiler::DateLiteral(char16_t quote) {
  // Two further on: past the letter and the opening quote.
  const int32_t start = position_ + 2;
  int32_t close = start;
  while (close < end_ && At(close) != quote) ++close;
  // Without a closing quote the error argument is everything from the letter to the end of the
  // text, and position_ still points at the letter.
  if (close >= end_) {
    return Fail(kErrIncompleteExpression, std::u16string(text_.substr(static_cast<size_t>(position_ - 1),
                                                                        static_cast<size_t>(end_ - position_))));
  }
  const std::u16string literal(text_.substr(static_cast<size_t>(start - 1),
                                            static_cast<size_t>(close - start)));
  const std::string narrow = os::WideToAnsi(literal);
  double days = 0;
  // The content decides, not the letter: without a dot the literal is read as a time, so D'12:00'
  // and T'12:00' give the same value.
  if (narrow.find('.') == std::string::npos) {
    // A time alone: the fraction of a day.
    int32_t ms = 0;
    if (StrToMilliseconds(narrow, ms) != 0) return Fail(kErrInvalidDate, literal);
    // For example 12:00 is 43,200,000 of the 86,400,000 milliseconds of a day and becomes 0.5.
    days = static_cast<double>(ms) / kMillisecondsPerDay;
  } else {
    TCvdTimeStamp ts{};
    if (StrToTimeStamp(narrow, ts) != 0) return Fail(kErrInvalidDate, literal);
    // A date of 0 adds no days, which leaves the time alone. D'1.2.2000_06:00' is the day number
    // of that date plus 0.25.
    days = (ts.Date != 0 ? DateToDayNumber(ts.Date) : 0) +
           static_cast<double>(ts.Time) / kMillisecondsPerDay;
  }
  AppendRealLiteral(Code, days);
  position_ = close + 1;
  return 0;
}

// Either quote may open a string, and the other kind is then an ordinary character in it. Inside,
// the opening quote is written doubled: 'it''s' gives it's.
int16_t TCvdTextCompiler::StringLiteral() {
  const char16_t quote = At(position_);
  std::u16string value;
  int32_t p = position_ + 1;
  for (;;) {
    if (p >= end_) {
      return Fail(kErrIncompleteExpression,
                  std::u16string(text_.substr(static_cast<size_t>(position_ - 1),
                                              static_cast<size_t>(end_ - position_))));
    }
    const char16_t ch = At(p);
    if (ch == quote) {
      // Past the end At answers 0, which is never the quote, so a closing quote that is the last
      // character also ends the literal.
      if (At(p + 1) != quote) break;
      ++p;
    }
    value.push_back(ch);
    ++p;
  }
  position_ = p + 1;
  return AppendStringLiteral(Code, value) < 0 ? Fail(kErrExpressionTooLong, {}) : int16_t{0};
}

// The position after the bracket that closes the one at Open, checking the
// brackets once per region of the text.
int16_t TCvdTextCompiler::MatchingBracket(int32_t open, int32_t& afterClose) {
  int32_t p = open;
  const uint16_t rc = coder_.CheckBracketsW(text_.substr(0, static_cast<size_t>(end_ - 1)), p);
  if (rc != 0) {
    position_ = p;
    return Fail(rc, coder_.ErrorArgument);
  }
  afterClose = p;
  return 0;
}

int16_t TCvdTextCompiler::OpeningBracket() {
  // A bracket inside one that was already matched needs no scan of its own: in "((a))" the scan
  // from position 1 covers the bracket at 2. Without the mark, deep nesting would scan the same
  // text over and over.
  if (position_ > checkedUntil_) {
    int32_t after = 0;
    if (const int16_t rc = MatchingBracket(position_, after); rc < 0) return rc;
    checkedUntil_ = after;
  }
  TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kOpenBracket);
  ++position_;
  return 0;
}

int16_t TCvdTextCompiler::SquareBracket() {
  int32_t after = 0;
  if (const int16_t rc = MatchingBracket(position_, after); rc < 0) return rc;
  checkedUntil_ = std::max(checkedUntil_, after);
  // Blanks write no code, so after "Qty in [" the last byte is still the word for "in" and the
  // bracket opens a value list. Elsewhere the bracket is copied as an index, and its contents are
  // compiled by the outer loop like any other text.
  if (Code.empty() || CodeKindOf(Code.back()) != TCvdCodeKind::kIn) {
    TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kOpenIndex);
    ++position_;
    return 0;
  }
  std::string nested;
  TCvdRelationSet nestedUsed{};
  // The nested text lies between the brackets. In "Qty in [1, 2]" the bracket is at 8 and after is
  // 14, so the range from 9 up to, but not including, 13 holds "1, 2".
  if (const int16_t rc = Nested(position_ + 1, after - 1, nested, nestedUsed); rc < 0) return rc;
  AppendValueList(Code, nested);
  // The list is evaluated as part of this expression, so the relations it reads count as read
  // here.
  JoinSets(Used, nestedUsed);
  position_ = after;
  return 0;
}

// Text[From, To) by a compile of its own with the same class, primary
// relation and context; the enumeration state goes in and comes back.
int16_t TCvdTextCompiler::Nested(int32_t from, int32_t to, std::string& code,
                                 TCvdRelationSet& used) {
  // Checked before the inner object exists, so the compile is refused while there is still stack
  // left to report the error.
  if (depth_ >= kMaxNesting || StackAvailable() < kMinStackForNesting)
    return Fail(kErrExpressionTooLong, {});
  // The inner compile gets the same text with a nearer end, so its positions are valid here as
  // they stand and the closing bracket reads as the end.
  TCvdTextCompiler inner(coder_, classId_, primary_, context_, text_, to);
  inner.depth_ = depth_ + 1;
  inner.EnumRelation = EnumRelation;
  inner.EnumColumn = EnumColumn;
  inner.checkedUntil_ = checkedUntil_;
  int32_t p = from;
  const int16_t rc = inner.Run(p);
  EnumRelation = inner.EnumRelation;
  EnumColumn = inner.EnumColumn;
  code = std::move(inner.Code);
  // Handed back apart from this object's own set, because its use differs by caller: a value list
  // joins it to Used, while a record set word stores it inside its own element.
  used = inner.Used;
  // On failure the position and argument of the inner fault become those of this compile. On
  // success position_ is left alone, and the caller moves it past the bracket.
  if (rc < 0) {
    position_ = p;
    ErrorArgument = std::move(inner.ErrorArgument);
  }
  return rc;
}

// The argument list of a member from the '(' at Open, by the token
// compiler; the scan goes on at the token after the list.
int16_t TCvdTextCompiler::TokenArgumentList(int32_t open) {
  TCvdCoreCoder& c = coder_;
  // The token compiler keeps its scan state in the coder itself. All of it is set aside here and
  // put back at the end, so that a token compile already under way on the same coder finds its
  // source, token and code as it left them.
  std::u16string source = std::move(c.Source);
  const int32_t position = c.Position;
  const uint8_t token = c.Token;
  std::u16string tokenText = std::move(c.TokenText);
  const int32_t tokenStart = c.TokenStart;
  std::string code = std::move(c.Code);
  const TCvdRelationSet used = c.UsedRelations;
  const uint16_t primary = c.PrimaryRelation;
  const TMelloType resultType = c.ResultType;

  // Names in the argument list belong to the class of this compile, not to the type of the object
  // whose member is being called.
  c.ResultType = classId_;
  int16_t rc = c.BeginSource(primary_, std::u16string(text_.substr(0, static_cast<size_t>(end_ - 1))),
                             open);
  if (rc >= 0) rc = c.ArgumentList();
  Code += c.Code;
  JoinSets(Used, c.UsedRelations);
  if (rc < 0) ErrorArgument = c.ErrorArgument;
  // After success the token compiler has already read the token behind the list, so the scan
  // resumes at that token's start; its Position would lie beyond it. After a failure Position
  // marks the fault.
  position_ = rc < 0 ? c.Position : c.TokenStart;
  const TMelloType listType = c.ResultType;

  c.Source = std::move(source);
  c.Position = position;
  c.Token = token;
  c.TokenText = std::move(tokenText);
  c.TokenStart = tokenStart;
  c.Code = std::move(code);
  c.UsedRelations = used;
  c.PrimaryRelation = primary;
  // After success the type from before the call is put back, and the callers then set the type of
  // the member's result.
  c.ResultType = rc < 0 ? listType : resultType;
  return rc;
}

int16_t TCvdTextCompiler::MemberAfterDot() {
  TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kDot);
  ++position_;
  // A dot with no name behind it stays in the code by itself and is not an error.
  if (!IsIdentChar(At(position_))) return 0;
  int32_t p = position_;
  while (IsIdentChar(At(p))) ++p;
  const std::u16string name(text_.substr(static_cast<size_t>(position_ - 1),
                                         static_cast<size_t>(p - position_)));
  // Step leaves the type untouched for a dot, so this is still the type of the element before it.
  const TMelloType type = coder_.ResultType;
  if (IsClassType(type)) {
    // A plain object has no class known at this point, so the name is looked up in the class that
    // stands for any object.
    const int32_t classId = type == mtObject ? kAnyObjectClassId : type;
    const int16_t number = TCvdCoderBase::MemberNumberByName(classId, os::WideToAnsi(name));
    if (number > 0) return WriteMember(classId, number, p);
  } else if (type == mtOleObject || type == mtUntyped) {
    // There is no member list to check an OLE name against, so any name is accepted and is written
    // as text.
    return WriteOleMember(name, p);
  }
  position_ = p;
  return Fail(kErrUnknownIdentifier, name);
}

// Reads the name behind '$' for ResolveName. Both the whole name and its first part are kept, with
// the position after each: in "$Cust.Name" headEnd_ is 6 and nameEnd_ is 11. A resolver that takes
// just the first part sets position_ to headEnd_, and ".Name" is then compiled as a member access.
int16_t TCvdTextCompiler::ExplicitName() {
  int32_t p = position_ + 1;
  if (At(p) == '{') {
    int32_t close = p + 1;
    while (close < end_ && At(close) != '}') ++close;
    if (close >= end_) return Fail(kErrIncompleteExpression, u"}");
    // The position of the brace counts from 1, so used as an index it already points at the
    // character after the brace.
    name_.assign(text_.substr(static_cast<size_t>(p), static_cast<size_t>(close - p - 1)));
    head_ = name_;
    nameEnd_ = headEnd_ = close + 1;
    nameHasDot_ = false;
  } else {
    if (!IsIdentChar(At(p))) return Fail(kErrUnknownIdentifier, u"$");
    const int32_t start = p;
    while (IsIdentChar(At(p)) || (At(p) == '.' && IsIdentChar(At(p + 1)))) ++p;
    name_.assign(text_.substr(static_cast<size_t>(start - 1), static_cast<size_t>(p - start)));
    nameEnd_ = p;
    const size_t dot = name_.find('.');
    nameHasDot_ = dot != std::u16string::npos;
    head_ = name_.substr(0, nameHasDot_ ? dot : name_.size());
    headEnd_ = start + static_cast<int32_t>(head_.size());
  }
  return ResolveName(true);
}

int16_t TCvdTextCompiler::AtName() {
  int32_t p = position_ + 1;
  const int32_t start = p;
  while (IsIdentChar(At(p))) ++p;
  const std::u16string name(text_.substr(static_cast<size_t>(start - 1),
                                         static_cast<size_t>(p - start)));
  // The name must be known to the session's hook; with no hook installed every such name is
  // unknown. The hook's number serves as a yes or no, and the code stores the name itself.
  if (name.empty() || !coder_.OnResolveAtName || coder_.OnResolveAtName(name) <= 0) {
    position_ = p;
    return Fail(kErrUnknownIdentifier, name);
  }
  const std::string narrow = os::WideToAnsi(name);
  // The length is stored in a single byte, which limits the name to 255 characters.
  if (narrow.size() > 255) return Fail(kErrExpressionTooLong, {});
  TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kAtName);
  TCvdCoderBase::EmitByte(Code, static_cast<uint8_t>(narrow.size()));
  Code += narrow;
  position_ = p;
  return 0;
}

int16_t TCvdTextCompiler::NumberLiteral() {
  int32_t p = position_;
  // Colons and underscores are part of the run so that dates and times reach the literal parser in
  // one piece. A width after a number therefore needs a blank before its colon: "5 :3", not "5:3".
  // A dot followed by another dot is left for the end mark.
  while (IsDigit(At(p)) || At(p) == ':' || At(p) == '_' ||
         (At(p) == '.' && At(p + 1) != '.')) {
    ++p;
  }
  const std::u16string literal(text_.substr(static_cast<size_t>(position_ - 1),
                                            static_cast<size_t>(p - position_)));
  TCvdVariant value;
  if (const int16_t rc = ParseValueLiteral(literal, value); rc < 0) return Fail(-rc, literal);
  if (const int16_t rc = TCvdCoderBase::EmitLiteral(Code, value); rc < 0) return Fail(-rc, literal);
  position_ = p;
  return 0;
}

// A name: the run of identifier characters and dots (trailing dots not
// taken), or a braced name of any characters.
int16_t TCvdTextCompiler::Name() {
  int32_t p = position_;
  if (At(p) == '{') {
    int32_t close = p + 1;
    while (close < end_ && At(close) != '}') ++close;
    if (close >= end_) return Fail(kErrIncompleteExpression, u"}");
    name_.assign(text_.substr(static_cast<size_t>(p), static_cast<size_t>(close - p - 1)));
    head_ = name_;
    nameEnd_ = headEnd_ = close + 1;
    nameHasDot_ = false;
    return ResolveName(false);
  }
  while (IsIdentChar(At(p)) || (At(p) == '.' && IsIdentChar(At(p + 1)))) ++p;
  name_.assign(text_.substr(static_cast<size_t>(position_ - 1), static_cast<size_t>(p - position_)));
  nameEnd_ = p;
  const size_t dot = name_.find('.');
  nameHasDot_ = dot != std::u16string::npos;
  head_ = name_.substr(0, nameHasDot_ ? dot : name_.size());
  headEnd_ = position_ + static_cast<int32_t>(head_.size());
  return ResolveName(false);
}

int16_t TCvdTextCompiler::ResolveName(bool explicitName) {
  // Without strict typing the built-in words come before variables, so a variable called Upper is
  // hidden by the word Upper. A column also wins over a table of the same name.
  static constexpr TResolver kLoose[] = {
      &TCvdTextCompiler::ResolveNull,         &TCvdTextCompiler::ResolveBoolean,
      &TCvdTextCompiler::ResolveCast,         &TCvdTextCompiler::ResolveMember,
      &TCvdTextCompiler::ResolveOleMember,    &TCvdTextCompiler::ResolveExternal,
      &TCvdTextCompiler::ResolveGlobalFunction, &TCvdTextCompiler::ResolvePlainWord,
      &TCvdTextCompiler::ResolveBracketedWord, &TCvdTextCompiler::ResolvePendingLabel,
      &TCvdTextCompiler::ResolveVariable,     &TCvdTextCompiler::ResolveProcedure,
      &TCvdTextCompiler::ResolveUserAggregate, &TCvdTextCompiler::ResolveColumn,
      &TCvdTextCompiler::ResolveTable,        &TCvdTextCompiler::ResolveAnyLabel,
  };
  // With strict typing variables, procedures, user aggregates and enumeration labels come before
  // external calls, functions and words, so a variable called Upper is found instead of the word.
  // Tables come before columns here.
  static constexpr TResolver kStrict[] = {
      &TCvdTextCompiler::ResolveNull,          &TCvdTextCompiler::ResolveBoolean,
      &TCvdTextCompiler::ResolveCast,          &TCvdTextCompiler::ResolveMember,
      &TCvdTextCompiler::ResolveOleMember,     &TCvdTextCompiler::ResolvePendingLabel,
      &TCvdTextCompiler::ResolveVariable,      &TCvdTextCompiler::ResolveProcedure,
      &TCvdTextCompiler::ResolveUserAggregate, &TCvdTextCompiler::ResolveAnyLabel,
      &TCvdTextCompiler::ResolveExternal,      &TCvdTextCompiler::ResolveGlobalFunction,
      &TCvdTextCompiler::ResolvePlainWord,     &TCvdTextCompiler::ResolveBracketedWord,
      &TCvdTextCompiler::ResolveTable,         &TCvdTextCompiler::ResolveColumn,
  };
  // An explicit name is a column, a table or a variable, nothing else.
  static constexpr TResolver kExplicitLoose[] = {&TCvdTextCompiler::ResolveColumn,
                                                 &TCvdTextCompiler::ResolveTable,
                                                 &TCvdTextCompiler::ResolveVariable};
  static constexpr TResolver kExplicitStrict[] = {&TCvdTextCompiler::ResolveTable,
                                                  &TCvdTextCompiler::ResolveColumn,
                                                  &TCvdTextCompiler::ResolveVariable};
  const std::span<const TResolver> order =
      explicitName ? (strict_ ? std::span<const TResolver>(kExplicitStrict)
                              : std::span<const TResolver>(kExplicitLoose))
                   : (strict_ ? std::span<const TResolver>(kStrict) : std::span<const TResolver>(kLoose));
  // Remembered so that the code after a resolver can tell whether that resolver changed the label
  // state.
  const uint16_t pendingRelation = EnumRelation;
  const uint16_t pendingColumn = EnumColumn;
  enumWritten_ = false;
  for (TResolver resolver : order) {
    // kUnknown means the name is not this resolver's, and the next one is tried; any other answer,
    // errors included, ends the search. A resolver that answers kUnknown must have left Code and
    // Used as they were, since nothing here takes its output back.
    const int16_t rc = (this->*resolver)();
    if (rc == kUnknown) continue;
    // The label state lasts for one name after its column.
    if (!enumWritten_ && pendingRelation == EnumRelation && pendingColumn == EnumColumn) {
      // In "Paints.Color = Red" the column sets the state and it survives, as the operator is no
      // name. Red uses it to become 1 and the state is then cleared, unless the coder itself still
      // has an enumeration column pending.
      EnumRelation = coder_.EnumPending != 0 ? coder_.EnumRelation : 0;
      EnumColumn = coder_.EnumPending != 0 ? coder_.EnumColumn : 0;
    }
    return rc;
  }
  position_ = nameEnd_;
  return Fail(kErrUnknownIdentifier, name_);
}

// ---- resolvers -------------------------------------------------------------------

int16_t TCvdTextCompiler::ResolveNull() {
  if (!SameWord(head_, u"NULL")) return kUnknown;
  TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kNull);
  // Just the first part of the name is consumed here and in most of the resolvers below, so what
  // follows a dot is compiled by the next step.
  position_ = headEnd_;
  return 0;
}

// The German words Ja and Nein are accepted like True and False, and both pairs give the same byte
// literals 1 and 0.
int16_t TCvdTextCompiler::ResolveBoolean() {
  const bool yes = SameWord(head_, u"True") || SameWord(head_, u"Ja");
  if (!yes && !SameWord(head_, u"False") && !SameWord(head_, u"Nein")) return kUnknown;
  TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kByteLiteral);
  TCvdCoderBase::EmitByte(Code, yes ? 1 : 0);
  position_ = headEnd_;
  return 0;
}

// The type name belongs to the word, so both are consumed together. position_ is moved before the
// type is looked up, which places an unknown type's error behind its name.
int16_t TCvdTextCompiler::ResolveCast() {
  if (!SameWord(head_, u"as")) return kUnknown;
  int32_t p = headEnd_;
  SkipBlanks(p);
  const int32_t start = p;
  while (IsIdentChar(At(p))) ++p;
  const std::u16string typeName(text_.substr(static_cast<size_t>(start - 1),
                                             static_cast<size_t>(p - start)));
  position_ = p;
  const TMelloType type = TCvdCoderBase::TypeFromName(os::WideToAnsi(typeName));
  if (type == 0) return Fail(kErrUnknownType, typeName);
  AppendWordElement(Code, TCvdCodeKind::kTypeCast, type);
  // Lets a dot directly after the cast find the members of the new type.
  coder_.ResultType = type;
  return 0;
}

// For a name without a dot the type here is the class of the compile, so code compiled for a class
// can use its members by bare name. In both orders these members hide words, variables and
// columns.
int16_t TCvdTextCompiler::ResolveMember() {
  const TMelloType type = coder_.ResultType;
  if (!IsClassType(type)) return kUnknown;
  const int32_t classId = type == mtObject ? kAnyObjectClassId : type;
  const int16_t number = TCvdCoderBase::MemberNumberByName(classId, os::WideToAnsi(head_));
  if (number <= 0) return kUnknown;
  return WriteMember(classId, number, headEnd_);
}

// Accepts every name once the type is an OLE or untyped one, so none of the resolvers listed after
// it gets a turn in that case.
int16_t TCvdTextCompiler::ResolveOleMember() {
  const TMelloType type = coder_.ResultType;
  if (type != mtOleObject && type != mtUntyped) return kUnknown;
  return WriteOleMember(head_, headEnd_);
}

// The member's element and, when '(' follows the name, its argument list.
int16_t TCvdTextCompiler::WriteMember(int32_t classId, int16_t number, int32_t afterName) {
  TMemberAttributes member;
  (void)TCvdCoderBase::MemberInfo(classId, number, member);
  AppendWordElement(Code, member.Flag1 ? TCvdCodeKind::kProperty : TCvdCodeKind::kMethod, static_cast<uint16_t>(number));
  const int16_t rc = ArgumentsAfter(afterName);
  // Set after the arguments, because compiling them uses the same field. It gives the next dot the
  // member's result type.
  coder_.ResultType = ResultTypeOf(member);
  return rc;
}

int16_t TCvdTextCompiler::WriteOleMember(std::u16string_view name, int32_t afterName) {
  if (AppendStringLiteral(Code, name, TCvdCodeKind::kOleMember) < 0) return Fail(kErrExpressionTooLong, {});
  const int16_t rc = ArgumentsAfter(afterName);
  // The result of an OLE member is untyped, which sends a following dot to the same branch again,
  // so chains of any length compile.
  coder_.ResultType = mtUntyped;
  return rc;
}

// Blanks may stand between the name and its bracket. If no bracket comes, position_ stays right
// behind the name and the blanks are left to Step.
int16_t TCvdTextCompiler::ArgumentsAfter(int32_t afterName) {
  position_ = afterName;
  int32_t q = afterName;
  SkipBlanks(q);
  return At(q) == '(' ? TokenArgumentList(q) : int16_t{0};
}

// Unlike a member's arguments, a bracket after the name is not read here; it and its contents are
// compiled by the outer loop. The same holds for global functions and procedures.
int16_t TCvdTextCompiler::ResolveExternal() {
  const int16_t id = coder_.FindExternalCall(os::WideToAnsi(head_));
  if (id <= 0) return kUnknown;
  AppendWordElement(Code, TCvdCodeKind::kExternalCall, static_cast<uint16_t>(id));
  TMemberAttributes member;
  if (coder_.ExternalCallInfo(static_cast<uint16_t>(id), member)) coder_.ResultType = ResultTypeOf(member);
  position_ = headEnd_;
  return 0;
}

int16_t TCvdTextCompiler::ResolveGlobalFunction() {
  const uint16_t id = TCvdCoderBase::GlobalMemberIdByName(os::WideToAnsi(head_));
  // 65535 is the answer for no such function; 0 is accepted as a number.
  if (id == 65535) return kUnknown;
  TMemberAttributes member;
  (void)TCvdCoderBase::GlobalMemberInfo(id, member);
  AppendWordElement(Code, TCvdCodeKind::kClassFunction, id);
  coder_.ResultType = ResultTypeOf(member);
  position_ = headEnd_;
  return 0;
}

int16_t TCvdTextCompiler::ResolvePlainWord() {
  uint8_t group = 0;
  uint8_t code = 0;
  // A word that needs a bracketed argument is left to ResolveBracketedWord, which follows directly
  // in both orders.
  if (!FindResWord(os::WideToAnsi(head_), group, code) || TakesBracketedArgument(group, code))
    return kUnknown;
  if (group == 0 && CodeKindOf(code) == TCvdCodeKind::kProcedureCall) {  // Default: procedure 0
    AppendWordElement(Code, TCvdCodeKind::kProcedureCall, 0);
  } else {
    // Words of group 0 take one byte, all others a group byte and then the code.
    if (group != 0) TCvdCoderBase::EmitByte(Code, group);
    TCvdCoderBase::EmitByte(Code, code);
  }
  position_ = headEnd_;
  return 0;
}

int16_t TCvdTextCompiler::ResolveBracketedWord() {
  uint8_t group = 0;
  uint8_t code = 0;
  if (!FindResWord(os::WideToAnsi(head_), group, code) || !TakesBracketedArgument(group, code))
    return kUnknown;
  // The word is written first because BracketedArgument expects it at the end of Code. For nearly
  // all words it is removed again once the argument is compiled.
  if (group != 0) TCvdCoderBase::EmitByte(Code, group);
  TCvdCoderBase::EmitByte(Code, code);
  position_ = headEnd_;
  return BracketedArgument(group, code);
}

int16_t TCvdTextCompiler::ResolvePendingLabel() {
  if (EnumRelation == 0) return kUnknown;
  TCvdRelation* relation = coder_.RelationOf(EnumRelation);
  // The column number is checked against the relation before it is used, and a column that is no
  // enumeration leaves def null. Either way the name goes on to the next resolver.
  const auto* def = relation != nullptr && EnumColumn >= 1 && EnumColumn <= relation->ColumnCount()
                        ? dynamic_cast<const TCvdEnumColumnDef*>(&relation->GetColumnDef(EnumColumn))
                        : nullptr;
  const int32_t label = def != nullptr ? def->IndexOfName(os::WideToAnsi(head_)) : 0;
  // Labels count from 1, so with the labels Red, Green and Blue the name Blue is written as 3, and
  // 0 means not found.
  if (label <= 0) return kUnknown;
  AppendIntegerLiteral(Code, label);
  position_ = headEnd_;
  return 0;
}

// Finds a label without a column before it, searching the relations of the context by handle and
// then by column. The first match wins, so a label shared by two enumerations takes its number
// from the lower handle; an ambiguous column name, by contrast, is an error.
int16_t TCvdTextCompiler::ResolveAnyLabel() {
  TCvdSessionContext* session = coder_.SessionContext();
  if (session == nullptr) return kUnknown;
  const std::string label = os::WideToAnsi(head_);
  for (uint16_t handle = 1; handle <= 254; ++handle) {
    if (!InContext(handle)) continue;
    TCvdRelation* relation = session->RelationOf(handle);
    if (relation == nullptr) continue;
    for (uint16_t column = 1; column <= relation->ColumnCount(); ++column) {
      const auto* def = dynamic_cast<const TCvdEnumColumnDef*>(&relation->GetColumnDef(column));
      const int32_t number = def != nullptr ? def->IndexOfName(label) : 0;
      if (number > 0) {
        AppendIntegerLiteral(Code, number);
        position_ = headEnd_;
        return 0;
      }
    }
  }
  return kUnknown;
}

int16_t TCvdTextCompiler::ResolveVariable() {
  TCvdLanguageVariables& variables = coder_.variables_;
  const uint16_t number = variables.FindVariableNumber(os::WideToAnsi(head_));
  if (number == 0) return kUnknown;
  const TCvdVariable* variable = variables.GetVariable(number);
  // An array's element has one more byte than a plain variable's: the number of dimensions follows
  // the variable number.
  if (variables.IsArrayVariable(number)) {
    AppendWordElement(Code, TCvdCodeKind::kArrayVariable, number);
    TCvdCoderBase::EmitByte(Code, static_cast<uint8_t>(variables.GetArrayDimensionCount(number)));
  } else {
    AppendWordElement(Code, TCvdCodeKind::kVariable, number);
    // A defined variable stands for an expression. With this setting on, the relations that
    // expression reads are counted as read by the text that uses the variable.
    if (coder_.MergeDefinitionRelations != 0 && variable != nullptr &&
        TCvdLanguageVariables::VariableKind(variable) == kDeclDefined) {
      const TCvdDefinition definition = variables.GetVariableDefinition(number);
      for (size_t i = 0; i < Used.size(); ++i) Used[i] |= definition[i];
    }
  }
  // Class and OLE variables pass on their type so that a dot can follow; for all others the type
  // is cleared.
  coder_.ResultType = 0;
  if (variable != nullptr && (IsClassType(variable->Type) || variable->Type == mtOleObject))
    coder_.ResultType = variable->Type;
  position_ = headEnd_;
  return 0;
}

int16_t TCvdTextCompiler::ResolveProcedure() {
  const uint16_t procedure = coder_.variables_.FindProcedure(os::WideToAnsi(head_));
  // 0 means not found. Procedure 0 itself is written by the word Default in ResolvePlainWord.
  if (procedure == 0) return kUnknown;
  AppendWordElement(Code, TCvdCodeKind::kProcedureCall, procedure);
  position_ = headEnd_;
  return 0;
}

// A class with Reset and Calculate members used by name is an aggregate:
// one variable per class and argument, named kUserAggregate, the class id and the
// argument's code, so that every use of the same call shares its instance.
// The variable holds the compiled calls of both methods on an object the
// interpreter makes for it; the grouped evaluation runs them.
int16_t TCvdTextCompiler::ResolveUserAggregate() {
  const int16_t classId = TCvdCoderBase::UserAggregateClassId(os::WideToAnsi(head_));
  if (classId == 0) return kUnknown;
  std::string argument;
  position_ = headEnd_;
  int32_t q = headEnd_;
  SkipBlanks(q);
  if (At(q) == '(') {
    // TokenArgumentList appends to Code. The mark allows the argument's code to be cut out
    // afterwards and Code to be set back to its state before the call.
    const size_t mark = Code.size();
    const TCvdRelationSet used = Used;
    const int16_t rc = TokenArgumentList(q);
    argument = Code.substr(mark);
    Code.resize(mark);
    // The code reads the variable; the argument is read where it accumulates.
    Used = used;
    if (rc < 0) return rc;
  }
  // Built from code and not from text, so "Avg(Price)" and "Avg (Price)" give the same name and
  // find the same variable.
  std::string name(1, CodeChar(TCvdCodeKind::kUserAggregate));
  PutWord(name, static_cast<uint16_t>(classId));
  name += argument;
  // Looked up among the session's aggregates alone: the name is code, not
  // a name of any module.
  TCvdLanguageVariables& variables = coder_.variables_;
  uint16_t number = 0;
  for (const uint16_t n : variables.AggregateNumbers()) {
    const auto* u = dynamic_cast<const TCvdUserAggregate*>(variables.GetVariableObject(n));
    if (u != nullptr && u->Name == name) {
      number = n;
      break;
    }
  }
  // First use of this class with this argument: both method calls are compiled and an object is
  // made. Later uses skip all of it and just refer to the variable.
  if (number == 0) {
    const int16_t reset = TCvdCoderBase::MemberNumberByName(classId, "Reset");
    const int16_t calculate = TCvdCoderBase::MemberNumberByName(classId, "Calculate");
    TMemberAttributes resetMember;
    TMemberAttributes calculateMember;
    (void)TCvdCoderBase::MemberInfo(classId, reset, resetMember);
    (void)TCvdCoderBase::MemberInfo(classId, calculate, calculateMember);
    std::string resetCode;
    AppendWordElement(resetCode, resetMember.Flag1 ? TCvdCodeKind::kProperty : TCvdCodeKind::kMethod, static_cast<uint16_t>(reset));
    std::string calculateCode;
    AppendWordElement(calculateCode, TCvdCodeKind::kMethod, static_cast<uint16_t>(calculate));
    calculateCode += argument;
    // The object comes from the trial evaluator. Without one, or when it answers 0, the compile
    // fails before a variable is placed, so a failed attempt declares nothing.
    const uint16_t object =
        coder_.TrialEvaluator != nullptr ? coder_.TrialEvaluator->NewObjectOf(classId) : 0;
    if (object == 0) return Fail(kErrBadObjectReference, head_);
    const int32_t placed = variables.PlaceVariable(std::make_unique<TCvdUserAggregate>(
        name, std::move(calculateCode), std::move(resetCode), object,
        calculateMember.Signature[0].Type));
    if (placed < 0) return Fail(static_cast<int16_t>(-placed), head_);
    number = static_cast<uint16_t>(placed);
  }
  AppendWordElement(Code, TCvdCodeKind::kVariable, number);
  coder_.ResultType = 0;
  return 0;
}

int16_t TCvdTextCompiler::ResolveTable() {
  TCvdSessionContext* session = coder_.SessionContext();
  const int16_t handle = session != nullptr ? session->FindRelation(os::WideToAnsi(head_)) : 0;
  // A table that is open but outside the context is treated as unknown, and the name may still be
  // something else.
  if (handle < 1 || handle > 254 || !InContext(static_cast<uint16_t>(handle))) return kUnknown;
  TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kTableValue);
  TCvdCoderBase::EmitByte(Code, static_cast<uint8_t>(handle));
  AddHandle(Used, static_cast<uint16_t>(handle));
  position_ = headEnd_;
  int32_t q = headEnd_;
  SkipBlanks(q);
  // Inside the brackets after a table its columns can be named alone. One switch is kept at a
  // time, so another table with brackets inside them does not change the primary relation again.
  // The bracket is not consumed; the outer loop copies it.
  if (At(q) == '(' && primaryUntil_ == 0) {
    int32_t after = 0;
    int32_t p = q;
    if (coder_.CheckBracketsW(text_.substr(0, static_cast<size_t>(end_ - 1)), p) == 0) after = p;
    if (after != 0) {
      savedPrimary_ = primary_;
      primary_ = static_cast<uint16_t>(handle);
      primaryUntil_ = after;
    }
  }
  return 0;
}

void TCvdTextCompiler::WriteColumn(uint8_t table, uint16_t column) {
  AppendColumnRef(Code, table, column);
}

int16_t TCvdTextCompiler::ResolveColumn() {
  TCvdSessionContext* session = coder_.SessionContext();
  if (session == nullptr) return kUnknown;
  // Answers the column's number, or 0 when the relation is missing, the part is empty or the
  // number falls outside the relation's columns.
  auto columnOf = [](TCvdRelation* relation, std::u16string_view part) -> uint16_t {
    if (relation == nullptr || part.empty()) return 0;
    const int16_t number = relation->GetColumnNo(os::WideToAnsi(part));
    return number > 0 && number <= relation->ColumnCount() ? static_cast<uint16_t>(number) : 0;
  };
  std::vector<std::u16string> parts;
  for (size_t start = 0;;) {
    const size_t dot = name_.find('.', start);
    parts.push_back(name_.substr(start, dot == std::u16string::npos ? std::u16string::npos : dot - start));
    if (dot == std::u16string::npos) break;
    start = dot + 1;
  }
  struct TEntry {
    uint16_t Table;
    uint16_t Column;
  };
  std::vector<TEntry> path;
  size_t next = 1;
  TCvdRelation* primary = primary_ >= 1 && primary_ <= 254 ? session->RelationOf(primary_) : nullptr;
  if (parts.size() == 1) {
    // The primary relation's own column wins without a look at the others, so a name shared with
    // another table is no conflict there.
    if (const uint16_t column = columnOf(primary, parts[0]); column != 0) {
      path.push_back({primary_, column});
    } else {
      uint16_t found = 0;
      uint16_t foundColumn = 0;
      // Goes on after the first hit to see whether a second relation has the column as well; two
      // hits make the name ambiguous.
      for (uint16_t handle = 1; handle <= 254; ++handle) {
        if (!InContext(handle)) continue;
        const uint16_t column = columnOf(session->RelationOf(handle), parts[0]);
        if (column == 0) continue;
        if (found != 0) {
          position_ = nameEnd_;
          return Fail(kErrAmbiguousIdentifier, name_);
        }
        found = handle;
        foundColumn = column;
      }
      if (found == 0) return kUnknown;
      path.push_back({found, foundColumn});
    }
  } else {
    // The first part is tried as a table before it is tried as a link column of the primary
    // relation, so a table hides a link of the same name. For a table the first two parts make one
    // entry and the steps start at the third.
    const int16_t table = session->FindRelation(os::WideToAnsi(parts[0]));
    if (table >= 1 && table <= 254 && InContext(static_cast<uint16_t>(table))) {
      const uint16_t column = columnOf(session->RelationOf(static_cast<uint16_t>(table)), parts[1]);
      if (column == 0) return kUnknown;
      path.push_back({static_cast<uint16_t>(table), column});
      next = 2;
    } else {
      const uint16_t column = columnOf(primary, parts[0]);
      if (column == 0) return kUnknown;
      path.push_back({primary_, column});
    }
  }
  // The rest of the parts are steps through link and relation columns.
  for (size_t i = next; i < parts.size(); ++i) {
    // Holds until the push at the end of this turn, which may move the vector's contents, so each
    // turn takes the entry afresh.
    const TEntry& last = path.back();
    TCvdRelation* relation = session->RelationOf(last.Table);
    const TCvdColumnDef& def = relation->GetColumnDef(last.Column);
    const auto* link = dynamic_cast<const TCvdAdlColumnDef*>(&def);
    position_ = nameEnd_;
    if (link == nullptr || (def.Type() != ctLink && def.Type() != ctRelation))
      return Fail(kErrSyntax, name_);
    // A relation column is accepted as the first entry of a path and not after a step has been
    // made.
    if (def.Type() == ctRelation && path.size() > 1) return Fail(kErrExpressionTooLong, {});
    // The path holds one entry more than it has steps, so with kMaxLinkSteps entries one more step
    // is still allowed.
    if (static_cast<int>(path.size()) > kMaxLinkSteps) return Fail(kErrExpressionTooLong, {});
    // A link column keeps its target in the first handle. A relation column uses the first for its
    // junction table and the second for the target. When the handle is 0 the table is looked up by
    // its name.
    uint16_t target = def.Type() == ctLink ? link->FirstLinkHandle() : link->SecondLinkHandle();
    if (target == 0) {
      const int16_t found = session->FindRelation(link->Target());
      target = found > 0 ? static_cast<uint16_t>(found) : 0;
    }
    TCvdRelation* reached = target >= 1 && target <= 254 ? session->RelationOf(target) : nullptr;
    if (reached == nullptr) return Fail(kErrTableNotFound, os::AnsiToWide(link->Target()));
    if (def.Type() == ctRelation) {
      // The relation column holds no value of its own: the path starts at
      // the junction table's current record, in the column that leads on.
      TEntry entry{};
      if (const int16_t rc = JunctionEntry(*relation, *link, entry.Table, entry.Column); rc < 0)
        return rc;
      path.back() = entry;
    }
    const uint16_t column = columnOf(reached, parts[i]);
    if (column == 0) {
      // A fault in the first step leaves the name to the remaining resolvers, so "Cust.Nothing"
      // can end as an unknown identifier. After a completed step the name is surely a path, and
      // "Cust.Region.Nothing" is reported as not a column.
      if (path.size() == 1) return kUnknown;
      return Fail(kErrNotAColumn, name_);
    }
    path.push_back({target, column});
  }
  // The later tables of a path are reached through its links; the first alone is recorded as used.
  AddHandle(Used, path.front().Table);
  if (path.size() == 1) {
    WriteColumn(static_cast<uint8_t>(path[0].Table), path[0].Column);
  } else {
    TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kLinkPath);
    // Counts the steps, not the entries: "Cust.Region.Area" has three entries and writes 2. Each
    // entry is a table byte and a column word.
    TCvdCoderBase::EmitByte(Code, static_cast<uint8_t>(path.size() - 1));
    for (const TEntry& e : path) {
      TCvdCoderBase::EmitByte(Code, static_cast<uint8_t>(e.Table));
      PutWord(Code, e.Column);
    }
  }
  position_ = nameEnd_;
  // A column of an enumeration type makes its labels nameable next.
  TCvdRelation* last = session->RelationOf(path.back().Table);
  // The last column of the path decides, since that is the value a following label is compared
  // with.
  if (last != nullptr && last->ColumnType(path.back().Column) == ctEnum) {
    EnumRelation = path.back().Table;
    EnumColumn = path.back().Column;
    enumWritten_ = true;
  }
  return 0;
}

// The junction table of a relation column of Owner and its column that
// leads to the target: column 2 when the junction's first index is the one
// the relation column keeps, column 1 when its second is.
int16_t TCvdTextCompiler::JunctionEntry(TCvdRelation& owner, const TCvdAdlColumnDef& def,
                                        uint16_t& table, uint16_t& column) {
  TCvdSessionContext* session = coder_.SessionContext();
  table = def.FirstLinkHandle();
  std::string fileName;
  // Fetched even when the handle is known, because the error below names this file.
  owner.RelationTableFileName(def.Name(), fileName);
  if (table == 0) {
    const int16_t found = session->FindRelation(fileName);
    table = found > 0 ? static_cast<uint16_t>(found) : 0;
  }
  TCvdRelation* junction = table >= 1 && table <= 254 ? session->RelationOf(table) : nullptr;
  // The junction needs two columns, one for each side of the relation.
  if (junction == nullptr || junction->ColumnCount() < 2)
    return Fail(kErrTableNotFound, os::AnsiToWide(fileName));
  const int16_t first = junction->GetFirstIndexNo();
  // With a first index of 7, a LinkIndex of 8 gives column 1 and a LinkIndex of 7 gives column 2.
  column = def.LinkIndex() == first + 1 ? 1 : 2;
  return 0;
}

// ---- words with a bracketed argument ------------------------------------------------

int16_t TCvdTextCompiler::BracketedArgument(uint8_t group, uint8_t code) {
  const size_t wordAt = Code.size() - (group != 0 ? 2 : 1);
  int32_t p = position_;
  SkipBlanks(p);
  uint8_t level = 0;
  // A level in square brackets is read for this range of aggregate codes. With any other word the
  // '[' is met where '(' is required, so "First[2](Price)" fails with too few arguments.
  if (group == CodeByte(TCvdCodeKind::kAggregateGroup) && code >= 4 && code <= 10 && At(p) == '[') {
    ++p;
    SkipBlanks(p);
    int64_t value = 0;
    const int32_t digits = p;
    while (IsDigit(At(p))) {
      // Digits stop counting once the limit is passed, so a long number cannot overflow; it is
      // refused below.
      if (value <= kMaxAggregateLevel) value = value * 10 + (At(p) - '0');
      ++p;
    }
    SkipBlanks(p);
    if (p == digits || At(p) != ']') {
      position_ = p;
      return Fail(kErrExpected, u"]");
    }
    if (value > kMaxAggregateLevel) {
      position_ = p;
      return Fail(kErrExpressionTooLong, {});
    }
    level = static_cast<uint8_t>(value);
    ++p;
    SkipBlanks(p);
  }
  if (At(p) != '(') {
    position_ = p;
    return Fail(kErrTooFewArguments, {});
  }
  int32_t after = 0;
  position_ = p;
  if (const int16_t rc = MatchingBracket(p, after); rc < 0) return rc;
  checkedUntil_ = std::max(checkedUntil_, after);
  const int32_t from = p + 1;
  const int32_t to = after - 1;
  int32_t first = from;
  SkipBlanks(first);
  // Brackets that hold nothing but blanks count as empty: "Sum()" and "Sum( )" give the same
  // error.
  if (first >= to) return Fail(kErrTooFewArguments, {});

  // Handled before the general compile because its first word is a module's name and not an
  // expression. The word stays in Code, and ExecMacro writes the brackets and contents behind it.
  if (group == 0 && CodeKindOf(code) == TCvdCodeKind::kExecMacro) {
    const int16_t rc = ExecMacro(from, to);
    if (rc >= 0) position_ = after;
    return rc;
  }
  std::string nested;
  TCvdRelationSet nestedUsed{};
  if (const int16_t rc = Nested(from, to, nested, nestedUsed); rc < 0) return rc;
  position_ = after;
  // Takes the word out again: an aggregate becomes a variable, and the other forms write the word
  // themselves together with lengths or relations.
  Code.resize(wordAt);
  if (group == CodeByte(TCvdCodeKind::kAggregateGroup)) return Aggregate(code, level, nested, nestedUsed);
  const TCvdCodeKind word = CodeKindOf(code);
  switch (word) {
    case TCvdCodeKind::kChoice: return Choice(nested);
    case TCvdCodeKind::kNLoop: return NLoop(nested);
    case TCvdCodeKind::kPrint:
    case TCvdCodeKind::kFields:
      JoinSets(Used, nestedUsed);
      return AppendShortNested(Code, word, nested) < 0 ? Fail(kErrExpressionTooLong, {})
                                                       : int16_t{0};
    default: break;
  }
  // Sel, Link, Exists, CountRecs, LinkSum.
  if (AppendRecordSetRoutine(Code, word, nestedUsed, nested) < 0)
    return Fail(kErrExpressionTooLong, {});
  // The suffix must touch the closing bracket and stand alone: "CountRecs(Customers)S" has it,
  // while in "CountRecs(Customers)Sum" the S starts a name.
  if (Upper(At(position_)) == 'S' && !IsIdentChar(At(position_ + 1))) {
    TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kSetSuffix);
    ++position_;
  }
  return 0;
}

// ExecMacro(Module rest): the rest compiled in that module's context.
int16_t TCvdTextCompiler::ExecMacro(int32_t from, int32_t to) {
  int32_t p = from;
  SkipBlanks(p);
  const int32_t start = p;
  while (p < to && !IsBlank(At(p))) ++p;
  const std::u16string module(text_.substr(static_cast<size_t>(start - 1),
                                           static_cast<size_t>(p - start)));
  if (!coder_.OnEnterModule || !coder_.OnEnterModule(os::WideToAnsi(module)))
    return Fail(kErrModuleNotFound, module);
  TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kOpenBracket);
  if (AppendStringLiteral(Code, module) < 0) {
    // The module has been entered by now, so this early return has to leave it as well.
    if (coder_.OnLeaveModule) coder_.OnLeaveModule();
    return Fail(kErrExpressionTooLong, {});
  }
  std::string nested;
  TCvdRelationSet nestedUsed{};
  const int16_t rc = Nested(p, to, nested, nestedUsed);
  // Done before the result is looked at, so that a compile that returns an error leaves the module
  // too.
  if (coder_.OnLeaveModule) coder_.OnLeaveModule();
  if (rc < 0) return rc;
  Code += nested;
  TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kCloseBracket);
  return 0;
}

// The interpreter checks the list and answers its entry table as a text,
// one character per entry.
int16_t TCvdTextCompiler::Choice(const std::string& nested) {
  // The list is run behind a check word of its own. For "Choice(Qty, 'a', 'b')" the list has 16
  // bytes and the answer is 6, 12 and 17: the positions after the two separators and after the
  // end.
  std::string check(1, CodeChar(TCvdCodeKind::kChoiceCheck));
  check += nested;
  TCvdVariant value;
  const int16_t rc = coder_.TrialRun(check, classId_, value);
  if (rc < 0) return Fail(-rc, coder_.TrialErrorText());
  // An answer that is no text counts as no entries and ends as too few arguments. A single
  // expression has one entry and is refused in the same way.
  const std::u16string entries = value.ValueType() == mtString ? value.Text() : std::u16string();
  if (entries.size() <= 1) return Fail(kErrTooFewArguments, {});
  // The list and its end byte together must fit a 16-bit length.
  if (entries.size() > kMaxChoiceExpressions || nested.size() + 1 > 65535)
    return Fail(kErrExpressionTooLong, {});
  TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kChoice);
  // The stored form is the count, one word for each entry, the list and an end byte. Three entries
  // thus put eight bytes between the word and the list.
  PutWord(Code, static_cast<uint16_t>(entries.size()));
  for (char16_t entry : entries) PutWord(Code, entry);
  Code += nested;
  TCvdCoderBase::EmitKind(Code, TCvdCodeKind::kEnd);
  return 0;
}

// The loop is checked in the form it is stored in, then written.
int16_t TCvdTextCompiler::NLoop(const std::string& nested) {
  // Tested before the body is written, which is why the result of the append below can be ignored.
  if (nested.size() > kMaxShortNested) return Fail(kErrExpressionTooLong, {});
  std::string element(1, CodeChar(TCvdCodeKind::kNLoop));
  (void)AppendShortNested(element, TCvdCodeKind::kNLoopBody, nested);
  element.push_back(CodeChar(TCvdCodeKind::kEnd));
  TCvdVariant value;
  // A loop that fails its trial is an error of the compile, and nothing of it reaches Code.
  const int16_t rc = coder_.TrialRun(element, classId_, value);
  if (rc < 0) return Fail(-rc, coder_.TrialErrorText());
  Code += element;
  return 0;
}

// Sum(x) and its kind become the statistic function named kAggregateGroup, the code,
// the level and the argument's code; the result type is settled first.
int16_t TCvdTextCompiler::Aggregate(uint8_t code, uint8_t level, const std::string& nested,
                                    const TCvdRelationSet& nestedUsed) {
  TMelloType argumentType = 0;
  if (const int16_t rc = coder_.AggregateArgumentType(nested, argumentType); rc < 0)
    return Fail(-rc, coder_.TrialErrorText());
  const TMelloType resultType = TCvdCoreCoder::AggregateResultType(code, argumentType);
  // A result type of 0 means the function cannot work on this argument type. The error names the
  // function as it was written in the text.
  if (resultType == 0) return Fail(kErrAggregateNotNumeric, head_);
  // The variable is identified by compiled code, so "Sum(Price)" and "Sum( Price )" share one,
  // while "Sum[2](Price)" gets another. The argument's relations go to the variable, not to Used.
  const int32_t numberOf = coder_.StatisticVariable(code, level, nested, resultType, nestedUsed);
  if (numberOf < 0) return Fail(static_cast<int16_t>(-numberOf), head_);
  AppendWordElement(Code, TCvdCodeKind::kVariable, static_cast<uint16_t>(numberOf));
  return 0;
}

// ---- the coder's entry points ----------------------------------------------------

int16_t TCvdCoreCoder::TrialRun(std::string_view code, TMelloType objectClass, TCvdVariant& value) {
  if (TrialEvaluator != nullptr) return TrialEvaluator->TrialEvaluate(code, objectClass, value);
  if (variables_.OnEvaluate) {
    uint16_t level = 0;
    const int16_t rc = variables_.OnEvaluate(code, 0, value, level);
    // A stack too short to evaluate on leaves the trial without a result.
    return rc == -kErrOutOfMemory ? int16_t{0} : rc;
  }
  return 0;
}

// The solver's own text is preferred; the session's error text is used when there is no solver or
// its text is empty.
std::u16string TCvdCoreCoder::TrialErrorText() const {
  if (const auto* solver = services_.LanguagePart<TCvdLanguageSolver>();
      solver != nullptr && !solver->ErrorText().empty())
    return solver->ErrorText();
  return os::AnsiToWide(services_.ErrorText());
}

int16_t TCvdCoreCoder::CompileTextAt(uint16_t classId, uint16_t primary,
                                     const TCvdRelationSet& context, std::string& code,
                                     TCvdRelationSet& used, std::u16string_view text,
                                     int32_t& position) {
  // The outputs and the previous error are cleared before anything can fail, so a caller that
  // reuses its variables sees nothing of an earlier compile.
  code.clear();
  used.fill(0);
  LinkRelations.fill(0);
  services_.ClearError();
  if (classId != 0 && !ClassExists(classId)) {
    ReportError(kErrBadObjectReference, {}, position, text);
    return -kErrBadObjectReference;
  }
  // Positions are 32-bit and the end lies one past the text, so the length is held to INT32_MAX -
  // 1 and the end still fits. A longer text is cut there.
  const size_t limit = std::min<size_t>(text.size(), INT32_MAX - 1);
  TCvdTextCompiler compiler(*this, classId, primary, context, text.substr(0, limit),
                            static_cast<int32_t>(limit) + 1);
  // A token compile may have just passed an enumeration column; its labels are then known to the
  // first name of this text. The flag is cleared after the run, so it serves one compile.
  if (EnumPending != 0) {
    compiler.EnumRelation = EnumRelation;
    compiler.EnumColumn = EnumColumn;
  }
  // Storage below answers some faults by exceptions; none leaves here.
  const auto keepArgument = [&compiler](TCvdStatus& failure) {
    compiler.ErrorArgument = os::AnsiToWide(failure.Argument());
  };
  const int16_t rc = static_cast<int16_t>(
      ResultOf(GuardedCall(keepArgument, [&] { return compiler.Run(position); })));
  EnumPending = 0;
  // Handed over before the result is checked: after a failure the caller receives the code written
  // up to the fault, which SameCode relies on.
  code = std::move(compiler.Code);
  used = compiler.Used;
  if (rc < 0) {
    ReportError(static_cast<int16_t>(-rc), compiler.ErrorArgument, position, text);
    return rc;
  }
  return 0;
}

// Compiles with the relations of the session's default accessors as context. Without those
// accessors every open relation is searched, which makes ambiguous column names more likely.
int16_t TCvdCoreCoder::CompileDefault(uint16_t classId, uint16_t primary, std::string& code,
                                      TCvdRelationSet& used, std::u16string_view text) {
  TCvdRelationSet context{};
  TCvdSessionContext* session = SessionContext();
  TCvdDbContext* defaults = session != nullptr ? session->DefaultContext() : nullptr;
  if (defaults != nullptr) {
    defaults->GetHandleSet(context);
  } else {
    // A session without default accessors: every open relation.
    for (uint16_t handle = 1; handle <= 254; ++handle)
      if (session != nullptr && session->RelationOf(handle) != nullptr) AddHandle(context, handle);
  }
  int32_t position = 1;
  return CompileTextAt(classId, primary, context, code, used, text, position);
}

// Here kind carries the start position in and the end position out; 0 means the start of the text.
// For "b" it goes in as 1 and comes back as 2. A position beyond 16 bits comes back as 65535.
int16_t TCvdCoreCoder::CompileText(int first, uint16_t relationHandle,
                                   const TCvdRelationSet& handles, std::string& code,
                                   TCvdRelationSet& usedRelations, std::u16string_view text,
                                   uint16_t& kind) {
  int32_t position = kind == 0 ? 1 : kind;
  const int16_t rc = CompileTextAt(static_cast<uint16_t>(first), relationHandle, handles, code,
                                   usedRelations, text, position);
  kind = static_cast<uint16_t>(std::clamp<int32_t>(position, 0, 65535));
  return rc;
}

int16_t TCvdCoreCoder::Compile(int first, uint16_t relationHandle, std::string& code,
                               TCvdRelationSet& usedRelations, std::u16string_view text) {
  return CompileDefault(static_cast<uint16_t>(first), relationHandle, code, usedRelations, text);
}

// Spacing does not matter but order does: "a+b" equals "a + b" and differs from "b+a". Two texts
// that fail count as the same when the error code and the code written before the fault agree, so
// the error left in the session is that of the second text.
bool TCvdCoreCoder::SameCode(uint16_t relationHandle, std::u16string_view text1,
                             std::u16string_view text2) {
  std::string code1;
  std::string code2;
  TCvdRelationSet used{};
  const int16_t rc1 = CompileDefault(0, relationHandle, code1, used, text1);
  const int16_t rc2 = CompileDefault(0, relationHandle, code2, used, text2);
  return rc1 == rc2 && code1 == code2;
}

void TCvdCoreCoder::ParseVariableDefinition(uint16_t primary, std::string_view text,
                                            TCvdVariableDefinition& d) {
  // Clears every field first, since callers may pass a definition they have used before.
  d = TCvdVariableDefinition{};
  const std::u16string wide = os::AnsiToWide(text);
  const auto length = static_cast<int32_t>(wide.size());
  auto at = [&](int32_t p) { return p >= 1 && p <= length ? wide[static_cast<size_t>(p - 1)] : u'\0'; };
  int32_t p = 1;
  while (IsBlank(at(p))) ++p;
  const int32_t start = p;
  while (IsIdentChar(at(p))) ++p;
  d.Name = os::WideToAnsi(std::u16string_view(wide).substr(static_cast<size_t>(start - 1),
                                                          static_cast<size_t>(p - start)));
  // The position after the name. It stays there when the equals sign is missing.
  d.Position = p;
  while (IsBlank(at(p))) ++p;
  // The name is looked up among existing variables when no mark is set; under a mark it counts as
  // new.
  if (variables_.Mark() == kNoNumber) d.VariableNo = variables_.FindVariableNumber(d.Name);
  // The limit concerns new names. A variable that was found can still be redefined when all
  // numbers are taken.
  if (d.VariableNo == 0 && variables_.HighestVariableNo() >= kMaxDefinedVariables) {
    d.CompileError = kErrTooManyVariables;
    return;
  }
  if (at(p) != '=') {
    d.CompileError = kErrEqualsMissing;
    return;
  }
  // The position of the equals sign counts from 1, so as an index it already points behind the
  // sign.
  const std::u16string_view expression = std::u16string_view(wide).substr(static_cast<size_t>(p));
  const int16_t rc = CompileDefault(0, primary, d.Code, d.Used, expression);
  if (rc < 0) {
    d.CompileError = static_cast<uint16_t>(-rc);
    // Adds the fault's place within the expression to the position after the name, which is 4 for
    // "Bad = Qty + Nope".
    d.Position += services_.ErrorPosition();
    return;
  }
  // The trial supplies the variable's type. Its error is kept apart from a compile error because
  // the code and the relations are valid at this point and stay in the result.
  const int16_t evaluation = TrialRun(d.Code, 0, d.Value);
  d.EvaluationError = evaluation < 0 ? static_cast<uint16_t>(-evaluation) : 0;
  d.ValueType = d.Value.ValueType();
  // An empty value tells nothing about the type. Strict typing makes that an error; otherwise
  // Integer is assumed.
  if (VariantIsEmpty(d.Value)) {
    if (StrictTypesOn()) {
      d.EvaluationError = kErrNoValue;
    } else {
      d.ValueType = mtInteger;
    }
  }
}

uint16_t TCvdCoreCoder::DeclareVariable(uint16_t primary, std::string_view text,
                                        TCvdRelationSet& used, uint16_t& error) {
  TCvdVariableDefinition d;
  ParseVariableDefinition(primary, text, d);
  // A compile error takes precedence, as no trial has been run in that case.
  error = d.CompileError != 0 ? d.CompileError : d.EvaluationError;
  // Nothing has been stored yet, so an existing variable keeps its old definition. Its number is
  // returned along with the error; for a new name that is 0.
  if (error != 0) return d.VariableNo;
  uint16_t number = d.VariableNo;
  if (number == 0) {
    TCvdDefinition definition{};
    std::copy(d.Used.begin(), d.Used.end(), definition.begin());
    const int32_t declared = variables_.DeclareDefined(d.Name, definition);
    if (declared < 0) {
      error = static_cast<uint16_t>(-declared);
      return 0;
    }
    number = static_cast<uint16_t>(declared);
    // Inside a procedure the variable is recorded as local to it, and the number that comes back
    // from the recording is the one used from here on.
    if (CurrentProcedure != 0)
      number = static_cast<uint16_t>(variables_.RecordLocalDeclaration(CurrentProcedure, d.Name, number));
  }
  // Adds to the caller's set without clearing it, so one set can collect the relations of several
  // declarations.
  JoinSets(used, d.Used);
  // New and existing variables both receive their code here, so declaring "Twice" a second time
  // keeps its number and replaces its expression.
  error = static_cast<uint16_t>(variables_.RedefineVariable(number, d.Code));
  return number;
}

bool TCvdCoreCoder::StrictTypesOn() const {
  // The seam answers the previous setting: asking puts it straight back.
  TCvdSolver* solver = services_.Solver();
  // Without a solver typing counts as loose.
  if (solver == nullptr) return false;
  const bool on = solver->SetStrictTypes(true);
  solver->SetStrictTypes(on);
  return on;
}

}  // namespace cvd

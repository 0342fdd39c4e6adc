/*
 * Compiles conditions and expressions to byte code by recursive descent in a single pass. The
 * descent runs from Condition through the and, not and comparison levels to Expression, Term and
 * Factor, and from there to names, members, aggregates, tables and columns. A method starts with
 * the first token of its construct as the current one, appends elements to Code in source order
 * and on success leaves the token after the construct current; a negative result ends the compile.
 * ResultType carries the type of the last factor so that Postfixes knows whether members may
 * follow, while UsedRelations and LinkRelations collect the tables touched.
 */
#include "engine/language/compiler/expression_compiler.h"

#include <algorithm>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/stack_budget.h"
#include "engine/foundation/text/char_case.h"
#include "engine/language/compiler/code_listing.h"
#include "engine/language/values/byte_code.h"
#include "engine/language/values/mello_types.h"
#include "engine/language/values/scanners.h"
#include "engine/language/values/word_table.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/value_types.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/session_context.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

constexpr uint8_t kTokName = 2;
constexpr uint8_t kTokExplicitName = 3;
constexpr uint8_t kTokNumber = 4;


// Stack left for one more level of descent; below it the compile ends with
// error 60 rather than overflowing (one level takes a few frames).
constexpr int32_t kMinStackForDescent = 16 * 1024;

// Compares without regard to case, unit by unit, so language words match however the author wrote
// them.
bool SameWord(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return UpCaseWideChar(x) == UpCaseWideChar(y);
         });
}

// Types whose members are looked up in the class registry. mtOleObject is handled apart, in
// Postfixes, because its members are known by name only.
bool IsClassType(TMelloType type) noexcept {
  return type == mtObject || type >= mtFirstClassId;
}

TMelloType MemberResultType(const TMemberAttributes& m) {
  return m.Signature.empty() ? TMelloType{0} : m.Signature[0].Type;
}

// Whether Code is exactly one column element.
bool IsSingleColumn(std::string_view code) {
  // The kind, one byte for the table and two for the column, low byte first: column 300 of table 5
  // is the kind, 5, 44, 1. Anything added to a column makes the code longer, so the size and the
  // first byte are enough to tell.
  return code.size() == 4 && CodeKindOf(code[0]) == TCvdCodeKind::kColumn;
}

void AddHandle(TCvdRelationSet& set, uint16_t handle) {
  // Handle 10 sets bit 2 of byte 1; a handle beyond the set is ignored.
  if (handle < set.size() * 8) set[handle / 8] |= static_cast<uint8_t>(1u << (handle % 8));
}

void JoinSets(TCvdRelationSet& into, const TCvdRelationSet& other) {
  for (size_t i = 0; i < into.size(); ++i) into[i] |= other[i];
}

}  // namespace

// Counts the descent through Condition and Expression; refuses a level
// beyond the limit or the stack.
class TCvdCoreCoder::TDepthGuard {
 public:
  explicit TDepthGuard(TCvdCoreCoder& coder) : coder_(coder) {
    // At the outermost level ResultType is an input: the class whose members may be called by
    // their bare name. It has to be taken now, since Factor clears ResultType; nested levels go on
    // using objectClass_.
    if (coder_.depth_ == 0) {
      // The right side of an assignment keeps the class the target found:
      // the target's own type is no object whose members it may call.
      coder_.objectClass_ = coder_.afterTarget_ ? coder_.objectClass_ : coder_.ResultType;
      // The flag serves one compile only; left set, it would make a later condition keep the class
      // of an earlier assignment.
      coder_.afterTarget_ = false;
    }
    ++coder_.depth_;
  }
  // Runs on failing returns too, so depth_ is back at 0 for the next compile, which relies on that
  // to set up objectClass_.
  ~TDepthGuard() { --coder_.depth_; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;
  // The level is counted before it is tested, so a depth of exactly kMaxCompileDepth is still
  // accepted.
  bool TooDeep() const {
    return coder_.depth_ > kMaxCompileDepth || StackAvailable() < kMinStackForDescent;
  }

 private:
  TCvdCoreCoder& coder_;
};

TCvdCoreCoder::TCvdCoreCoder(TCvdServices& services, TCvdLanguageVariables& variables)
    : services_(services), variables_(variables) {
  Session = services.SessionHandle;
}

// ---- small queries -------------------------------------------------------------

int16_t TCvdCoreCoder::FindExternalCall(std::string_view name) {
  // Looking up external calls by name is an optional interface of the services' object; without it
  // no name is known and the answer is -1.
  const auto* names = dynamic_cast<const ICvdExternalCallNames*>(&services_.ExternalCalls());
  return names != nullptr ? names->FindExternalCall(name) : -1;
}

bool TCvdCoreCoder::ExternalCallInfo(uint16_t id, TMemberAttributes& attributes) {
  const auto* names = dynamic_cast<const ICvdExternalCallNames*>(&services_.ExternalCalls());
  return names != nullptr && names->ExternalCallInfo(id, attributes);
}

// The class id of the last factor's type: kAnyObjectClassId for an object of no particular class,
// 0 when it is no script object.
uint16_t TCvdCoreCoder::ResultClassId() const noexcept {
  if (ResultType == mtObject) return kAnyObjectClassId;
  return ResultType >= mtFirstClassId ? ResultType : 0;
}

void TCvdCoreCoder::ReportError(int16_t code, std::u16string_view argument, int32_t position,
                                std::u16string_view source) {
  ReportCompileError(services_, static_cast<uint16_t>(code), argument, source, position);
}

TCvdSessionContext* TCvdCoreCoder::SessionContext() const { return SessionContextOf(services_); }

TCvdRelation* TCvdCoreCoder::RelationOf(uint16_t handle) const {
  TCvdSessionContext* session = SessionContext();
  // Handles run from 1 to 254, so callers may pass 0 or an unresolved handle and need to test only
  // the pointer.
  return session != nullptr && handle >= 1 && handle <= 254 ? session->RelationOf(handle) : nullptr;
}

// Takes the positive error code and answers it negated; a result that is already negative has to
// be turned round before it is passed in, as Fail(-rc, ...) does.
int16_t TCvdCoreCoder::Fail(int code, std::u16string argument) {
  ErrorArgument = std::move(argument);
  return static_cast<int16_t>(-code);
}

// 0 with the token passed over when it is Token; else error 56 with
// Argument.
int16_t TCvdCoreCoder::Expect(TCvdCodeKind token, std::u16string_view argument) {
  // Nothing is written to Code, so this suits punctuation that has no place in the byte code, such
  // as the brackets of an aggregate.
  if (!TokenIs(token)) return Fail(kErrExpected, std::u16string(argument));
  return Next();
}

// ---- conditions ------------------------------------------------------------------

int16_t TCvdCoreCoder::Condition() {
  TDepthGuard guard(*this);
  if (guard.TooDeep()) return Fail(kErrExpressionTooLong, {});
  return LogicalChain(TCvdCodeKind::kOr, &TCvdCoreCoder::AndTerm);
}

int16_t TCvdCoreCoder::AndTerm() { return LogicalChain(TCvdCodeKind::kAnd, &TCvdCoreCoder::NotTerm); }

// Operand { Operator skip Operand }: each operator is followed by a skip
// element holding the length of the operand after it, which the
// interpreter passes over when the left side already decides.
int16_t TCvdCoreCoder::LogicalChain(TCvdCodeKind op, int16_t (TCvdCoreCoder::*operand)()) {
  int16_t rc = (this->*operand)();
  while (rc >= 0 && TokenIs(op)) {
    EmitKind(Code, op);
    // The operand's length is known only after it is compiled, so the skip is opened here and
    // closed by EndSkip. In a or b and c the inner skip covers c, and the outer one covers b, the
    // and, its skip and c.
    const size_t afterSkip = BeginSkip(Code);
    rc = Next();
    if (rc >= 0) rc = (this->*operand)();
    if (rc >= 0) rc = EndSkip(Code, afterSkip);
  }
  return rc;
}

int16_t TCvdCoreCoder::NotTerm() {
  int16_t rc = 0;
  // One not is taken at most, and it covers a single comparison or bracket; a second one in a row
  // reaches Factor, which refuses it.
  if (TokenIs(TCvdCodeKind::kNot)) {
    EmitKind(Code, TCvdCodeKind::kNot);
    if ((rc = Next()) < 0) return rc;
  }
  if (!TokenIs(TCvdCodeKind::kOpenBracket)) return Comparison();
  EmitKind(Code, TCvdCodeKind::kOpenBracket);
  if ((rc = Next()) < 0 || (rc = Condition()) < 0) return rc;
  if (!TokenIs(TCvdCodeKind::kCloseBracket)) return Fail(kErrExpected, u")");
  EmitKind(Code, TCvdCodeKind::kCloseBracket);
  return Next();
}

// An expression with no comparison after it is a condition too. One comparison is taken at most:
// in a < b < c the second < is left to the caller.
int16_t TCvdCoreCoder::Comparison() {
  int16_t rc = Expression();
  if (rc < 0) return rc;
  if (IsComparison(CodeKindOf(Token))) {
    EmitByte(Code, Token);
    if ((rc = Next()) < 0) return rc;
    return Expression();
  }
  // A range test with both bounds as full expressions. When the word between them is missing, the
  // error carries the whole source, not the current token.
  if (TokenIs(TCvdCodeKind::kFrom)) {
    EmitKind(Code, TCvdCodeKind::kFrom);
    if ((rc = Next()) < 0 || (rc = Expression()) < 0) return rc;
    if (!TokenIs(TCvdCodeKind::kUpTo)) return Fail(kErrSyntax, Source);
    EmitKind(Code, TCvdCodeKind::kUpTo);
    if ((rc = Next()) < 0) return rc;
    return Expression();
  }
  if (TokenIs(TCvdCodeKind::kIn)) {
    EmitKind(Code, TCvdCodeKind::kIn);
    if ((rc = Next()) < 0) return rc;
    return ValueList();
  }
  return 0;
}

// '[' Expression { ',' Expression } ']' as a value list with its length;
// the brackets themselves are not written.
int16_t TCvdCoreCoder::ValueList() {
  if (!TokenIs(TCvdCodeKind::kOpenIndex)) return Fail(kErrExpected, u"[");
  EmitKind(Code, TCvdCodeKind::kValueList);
  const size_t lengthAt = Code.size();
  // Room for the length, filled in once the list is complete. Two single columns take 4 + 1 + 4
  // bytes, so the field becomes 9, 0, 0, 0, low byte first.
  Code.append(4, '\0');
  int16_t rc = Next();
  while (rc >= 0) {
    // An expression is demanded before ']' is looked for, so an empty list is an error, and so is
    // a comma just before the ']'.
    if ((rc = Expression()) < 0) return rc;
    if (!TokenIs(TCvdCodeKind::kSeparator)) break;
    EmitKind(Code, TCvdCodeKind::kSeparator);
    rc = Next();
  }
  if (rc < 0) return rc;
  if (!TokenIs(TCvdCodeKind::kCloseIndex)) return Fail(kErrExpected, u"]");
  const size_t length = Code.size() - lengthAt - 4;
  if (length > UINT32_MAX) return Fail(kErrExpressionTooLong, {});
  for (int i = 0; i < 4; ++i) Code[lengthAt + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return Next();
}

// ---- expressions -----------------------------------------------------------------

int16_t TCvdCoreCoder::Expression() {
  TDepthGuard guard(*this);
  if (guard.TooDeep()) return Fail(kErrExpressionTooLong, {});
  int16_t rc = Term();
  while (rc >= 0 && (TokenIs(TCvdCodeKind::kPlus) || TokenIs(TCvdCodeKind::kMinus))) {
    EmitByte(Code, Token);
    if ((rc = Next()) >= 0) rc = Term();
  }
  return rc;
}

int16_t TCvdCoreCoder::Term() {
  int16_t rc = Factor();
  for (;;) {
    if (rc < 0) return rc;
    TCvdCodeKind op;
    if (TokenIs(TCvdCodeKind::kMultiply) || TokenIs(TCvdCodeKind::kDivide)) {
      op = CodeKindOf(Token);
    } else if (Token == kTokName && SameWord(TokenText, u"Mod")) {
      op = TCvdCodeKind::kMod;
    } else if (Token == kTokName && SameWord(TokenText, u"Div")) {
      op = TCvdCodeKind::kDiv;
    } else {
      return 0;
    }
    EmitKind(Code, op);
    if ((rc = Next()) >= 0) rc = Factor();
  }
}

int16_t TCvdCoreCoder::Factor() {
  int16_t rc = 0;
  // A single sign is taken and written before the factor: a - -b passes, with the first minus
  // taken by Expression, while a second sign in a row here is refused.
  if (TokenIs(TCvdCodeKind::kPlus) || TokenIs(TCvdCodeKind::kMinus)) {
    EmitByte(Code, Token);
    if ((rc = Next()) < 0) return rc;
  }
  // The type describes this factor alone: what came before it (a literal
  // after an object, say) leaves nothing behind.
  ResultType = 0;
  switch (Token) {
    case CodeByte(TCvdCodeKind::kStringLiteral):
      if ((rc = AppendStringLiteral(Code, TokenText)) < 0) return Fail(kErrExpressionTooLong, {});
      rc = Next();
      break;
    case kTokNumber: {
      TCvdVariant value;
      // ParseValueLiteral answers a negative code already, so it is passed on as it is and only
      // the argument is filled in.
      if ((rc = ParseValueLiteral(TokenText, value)) < 0) {
        ErrorArgument = TokenText;
        return rc;
      }
      if ((rc = EmitLiteral(Code, value)) < 0) return Fail(-rc, TokenText);
      rc = Next();
      break;
    }
    case CodeByte(TCvdCodeKind::kOpenBracket):
      EmitKind(Code, TCvdCodeKind::kOpenBracket);
      // ResultType is left as the inner expression set it, so a member may follow the closing
      // bracket when the inner value is an object.
      if ((rc = Next()) < 0 || (rc = Expression()) < 0) return rc;
      if (!TokenIs(TCvdCodeKind::kCloseBracket)) return Fail(kErrExpected, u")");
      EmitKind(Code, TCvdCodeKind::kCloseBracket);
      rc = Next();
      break;
    case kTokName: rc = NameFactor(); break;
    case kTokExplicitName: {
      const std::u16string name = TokenText;
      // An explicit name goes past the constants, members and language words that NameFactor tries
      // first, so $Name reaches a column or variable even if its name is also a word of the
      // language. The column is tried before the variable, and the size is kept so that the failed
      // attempt leaves no code behind.
      const size_t codeSize = Code.size();
      rc = TableOrColumn();
      if (rc == -kErrNotAColumn) {
        Code.resize(codeSize);
        rc = VariableRef();
        if (rc == -kErrVariableExpected) return Fail(kErrVariableExpected, name);
      }
      break;
    }
    default: return Fail(kErrTextNotAllowed, TokenText);
  }
  if (rc < 0) return rc;
  TMelloType type = ResultType;
  return Postfixes(type);
}

// Members after '.', then an optional index.
int16_t TCvdCoreCoder::Postfixes(TMelloType& type) {
  int16_t rc = 0;
  while (TokenIs(TCvdCodeKind::kDot)) {
    if (IsClassType(type)) {
      EmitKind(Code, TCvdCodeKind::kDot);
      if ((rc = Next()) < 0) return rc;
      if (Token != kTokName) return Fail(kErrExpected, TokenText);
      const int32_t classId = type == mtObject ? kAnyObjectClassId : type;
      const int16_t number = MemberNumberByName(classId, os::WideToAnsi(TokenText));
      if (number <= 0) return Fail(kErrUnknownIdentifier, TokenText);
      if ((rc = MemberElement(classId, number)) < 0) return rc;
    } else if (type == mtOleObject) {
      EmitKind(Code, TCvdCodeKind::kDot);
      if ((rc = Next()) < 0) return rc;
      if (Token != kTokName) return Fail(kErrExpected, TokenText);
      // The class of an OLE object is not known at compile time, so the member's name itself is
      // written, as a string element, and the result stays untyped.
      if (AppendStringLiteral(Code, TokenText, TCvdCodeKind::kOleMember) < 0) return Fail(kErrExpressionTooLong, {});
      if ((rc = Next()) < 0) return rc;
      if (TokenIs(TCvdCodeKind::kOpenBracket) && (rc = ArgumentList()) < 0) return rc;
      ResultType = mtUntyped;
    } else {
      return Fail(kErrExpected, u".");
    }
    type = ResultType;
  }
  // An index ends the factor: a '.' after its ']' is not taken up here.
  return TokenIs(TCvdCodeKind::kOpenIndex) ? IndexSuffix() : 0;
}

// '[' Expression [',' Expression] ']', all written.
int16_t TCvdCoreCoder::IndexSuffix() {
  EmitKind(Code, TCvdCodeKind::kOpenIndex);
  int16_t rc = Next();
  if (rc >= 0) rc = Expression();
  if (rc >= 0 && TokenIs(TCvdCodeKind::kSeparator)) {
    EmitKind(Code, TCvdCodeKind::kSeparator);
    if ((rc = Next()) >= 0) rc = Expression();
  }
  if (rc < 0) return rc;
  if (!TokenIs(TCvdCodeKind::kCloseIndex)) return Fail(kErrExpected, u"]");
  EmitKind(Code, TCvdCodeKind::kCloseIndex);
  return Next();
}

// '(' Expression { ',' Expression } ')', all written; the current token is
// the '('.
int16_t TCvdCoreCoder::ArgumentList() {
  EmitKind(Code, TCvdCodeKind::kOpenBracket);
  int16_t rc = Next();
  for (;;) {
    // At least one argument is needed: for () the expression meets the ')' and fails, so a call
    // without arguments is written without brackets.
    if (rc < 0 || (rc = Expression()) < 0) return rc;
    if (TokenIs(TCvdCodeKind::kCloseBracket)) break;
    if (!TokenIs(TCvdCodeKind::kSeparator)) return Fail(kErrExpected, u",");
    EmitKind(Code, TCvdCodeKind::kSeparator);
    rc = Next();
  }
  EmitKind(Code, TCvdCodeKind::kCloseBracket);
  return Next();
}

int16_t TCvdCoreCoder::MemberElement(int32_t classId, int16_t number) {
  TMemberAttributes member;
  (void)MemberInfo(classId, number, member);
  // Flag1 decides between a property and a method element. The number counts over the class and
  // its ancestors, so it has a meaning only together with the class it was looked up in.
  AppendWordElement(Code, member.Flag1 ? TCvdCodeKind::kProperty : TCvdCodeKind::kMethod, static_cast<uint16_t>(number));
  int16_t rc = Next();
  if (rc >= 0 && TokenIs(TCvdCodeKind::kOpenBracket)) rc = ArgumentList();
  // Set after the arguments, since compiling them overwrites ResultType with their own types.
  ResultType = MemberResultType(member);
  return rc;
}

// ---- names -------------------------------------------------------------------------

int16_t TCvdCoreCoder::NameFactor() {
  const std::u16string name = TokenText;
  const std::string name8 = os::WideToAnsi(name);

  // The truth values have no element of their own; they are written as the integers 1 and 0.
  if (SameWord(name, u"True") || SameWord(name, u"Ja")) {
    AppendIntegerLiteral(Code, 1);
    return Next();
  }
  if (SameWord(name, u"False") || SameWord(name, u"Nein")) {
    AppendIntegerLiteral(Code, 0);
    return Next();
  }
  if (SameWord(name, u"NULL")) {
    EmitKind(Code, TCvdCodeKind::kNull);
    return Next();
  }

  // Only a particular class has members to look up by bare name; for mtObject and simple types the
  // step is left out.
  if (objectClass_ >= mtFirstClassId) {
    if (const int16_t number = MemberNumberByName(objectClass_, name8); number > 0)
      return MemberElement(objectClass_, number);
  }

  if (const uint16_t id = GlobalMemberIdByName(name8); id != 65535) {
    TMemberAttributes member;
    (void)GlobalMemberInfo(id, member);
    AppendWordElement(Code, TCvdCodeKind::kClassFunction, id);
    int16_t rc = Next();
    if (rc >= 0 && TokenIs(TCvdCodeKind::kOpenBracket)) rc = ArgumentList();
    ResultType = MemberResultType(member);
    return rc;
  }

  uint8_t group = 0;
  uint8_t code = 0;
  if (FindResWord(name8, group, code)) {
    if (group == CodeByte(TCvdCodeKind::kAggregateGroup)) return Aggregate(code, name);
    // The text compiler's statement words are no factors: the later steps
    // decide (and normally end in error 14).
    const TCvdCodeKind word = CodeKindOf(code);
    const bool statement = group == 0 && (word == TCvdCodeKind::kPrint || word == TCvdCodeKind::kNLoop ||
                                          word == TCvdCodeKind::kExecMacro || word == TCvdCodeKind::kFields);
    if (!statement) return BuiltinWord(group, code);
  }

  if (variables_.FindVariableNumber(name8) != 0) {
    int16_t rc = VariableRef();
    // An assignment may stand as a factor. Its right side is a full Expression, so a := b + 1
    // takes b + 1 as the value, and a := b := 3 nests to the right.
    if (rc >= 0 && TokenIs(TCvdCodeKind::kAssign)) {
      EmitKind(Code, TCvdCodeKind::kAssign);
      if ((rc = Next()) >= 0) rc = Expression();
    }
    return rc;
  }

  if (const uint16_t procedure = variables_.FindProcedure(name8); procedure != 0)
    return ProcedureCall(procedure);

  return TableOrColumn();
}

// Words of group 0 are written as their single code byte, those of other groups through
// AppendRoutine with group and code. Choice and the record-set routines leave early, as their
// arguments need another layout.
int16_t TCvdCoreCoder::BuiltinWord(uint8_t group, uint8_t code) {
  if (group == 0) {
    const TCvdCodeKind kind = CodeKindOf(code);
    switch (kind) {
      case TCvdCodeKind::kChoice: return ChoiceList();
      case TCvdCodeKind::kProcedureCall:  // Default: procedure 0
        AppendWordElement(Code, TCvdCodeKind::kProcedureCall, 0);
        ResultType = mtUntyped;
        return Next();
      default:
        if (IsRecordSetRoutine(kind)) return RecordSetRoutine(kind);
        break;
    }
    EmitByte(Code, code);
  } else {
    AppendRoutine(Code, group, code);
  }
  int16_t rc = Next();
  if (rc >= 0 && TokenIs(TCvdCodeKind::kOpenBracket)) rc = ArgumentList();
  ResultType = mtUntyped;
  return rc;
}

// Choice '(' selector { ',' alternative } ')': kChoice, the count, the entries
// and the list code. ResultType stays what the list left.
int16_t TCvdCoreCoder::ChoiceList() {
  int16_t rc = Next();
  if (rc < 0) return rc;
  if (!TokenIs(TCvdCodeKind::kOpenBracket)) return Fail(kErrExpected, u"(");
  std::string saved;
  // What was written so far is set aside, so that each entry is compiled into an empty Code and
  // can be handed to AppendChoice as a separate piece.
  saved.swap(Code);
  std::vector<std::string> expressions;
  rc = Next();
  for (;;) {
    if (rc < 0) break;
    if (expressions.size() >= kMaxChoiceExpressions) {
      rc = Fail(kErrExpressionTooLong, {});
      break;
    }
    Code.clear();
    if ((rc = Expression()) < 0) break;
    expressions.push_back(std::move(Code));
    // A string that was moved from has no defined content, so it is emptied before Code is used
    // again.
    Code.clear();
    if (TokenIs(TCvdCodeKind::kCloseBracket)) break;
    if (!TokenIs(TCvdCodeKind::kSeparator)) {
      rc = Fail(kErrExpected, u",");
      break;
    }
    rc = Next();
  }
  // Code held the expression that failed: it follows what came before, as
  // far as it was written.
  std::string failed;
  failed.swap(Code);
  Code.swap(saved);
  if (rc < 0) {
    for (const std::string& e : expressions) Code += e;
    Code += failed;
    return rc;
  }
  // The views point into expressions, which must stay alive and unchanged until AppendChoice has
  // returned.
  std::vector<std::string_view> views(expressions.begin(), expressions.end());
  if ((rc = AppendChoice(Code, views, false)) < 0) return Fail(kErrExpressionTooLong, {});
  return Next();
}

// A record-set routine: the kind, the relations its argument reads, and
// the argument's code in place of its brackets. Without a bracketed
// argument there is nothing the length byte could stand for: error 60.
int16_t TCvdCoreCoder::RecordSetRoutine(TCvdCodeKind kind) {
  int16_t rc = Next();
  if (rc < 0) return rc;
  if (!TokenIs(TCvdCodeKind::kOpenBracket)) return Fail(kErrExpressionTooLong, {});
  const TCvdRelationSet saved = UsedRelations;
  // The set is emptied to learn which relations the argument alone reads, and the saved ones are
  // joined back afterwards, on failure too. With table 3 used before and table 7 in the argument,
  // the routine gets 7 and UsedRelations ends with both.
  UsedRelations.fill(0);
  const size_t start = Code.size();
  if (kind == TCvdCodeKind::kSel) {
    // The bracket is taken here rather than by the condition, which would
    // otherwise read on past it (Sel(a) , b would take b as its own).
    EmitKind(Code, TCvdCodeKind::kOpenBracket);
    if ((rc = Next()) >= 0 && (rc = Condition()) >= 0) {
      if (!TokenIs(TCvdCodeKind::kCloseBracket)) rc = Fail(kErrExpected, u")");
      else EmitKind(Code, TCvdCodeKind::kCloseBracket);
    }
    if (rc >= 0) rc = Next();
  } else {
    rc = ArgumentList();
  }
  const TCvdRelationSet argumentRelations = UsedRelations;
  JoinSets(UsedRelations, saved);
  if (rc < 0) return rc;
  // Without its '(' and ')'.
  const std::string argument = Code.substr(start + 1, Code.size() - start - 2);
  Code.resize(start);
  if (AppendRecordSetRoutine(Code, kind, argumentRelations, argument) < 0)
    return Fail(kErrExpressionTooLong, {});
  ResultType = mtUntyped;
  return 0;
}

int16_t TCvdCoreCoder::ProcedureCall(uint16_t procedure) {
  AppendWordElement(Code, TCvdCodeKind::kProcedureCall, procedure);
  int16_t rc = Next();
  // The brackets are optional: without them the call element stands alone, and nothing more is
  // read.
  if (rc < 0 || !TokenIs(TCvdCodeKind::kOpenBracket)) return rc;
  return ExpressionList(TCvdCodeKind::kOpenBracket, TCvdCodeKind::kCloseBracket);
}

// Open Expression { ',' Expression } Close, all written; the current token
// is Open. Another token where Close should stand is error 56 with Close.
int16_t TCvdCoreCoder::ExpressionList(TCvdCodeKind open, TCvdCodeKind close) {
  EmitKind(Code, open);
  int16_t rc = Next();
  for (;;) {
    if (rc < 0 || (rc = Expression()) < 0) return rc;
    if (!TokenIs(TCvdCodeKind::kSeparator)) break;
    EmitKind(Code, TCvdCodeKind::kSeparator);
    rc = Next();
  }
  // The code byte of the closing element is its own character, so it can serve as the error
  // argument directly.
  if (!TokenIs(close)) return Fail(kErrExpected, std::u16string(1, CodeByte(close)));
  EmitKind(Code, close);
  return Next();
}

// ---- aggregates ----------------------------------------------------------------------

// Name [level] '(' argument ')' becomes the statistic function of the
// aggregate (StatisticVariable).
int16_t TCvdCoreCoder::Aggregate(uint8_t code, std::u16string_view name) {
  int16_t rc = Next();
  if (rc < 0) return rc;
  // Level 0 stands when no [level] is given. The limit checked below matters because the level
  // later becomes a single byte of the function's name.
  int64_t level = 0;
  if (TokenIs(TCvdCodeKind::kOpenIndex)) {
    if ((rc = Next()) < 0) return rc;
    if (Token != kTokNumber) return Fail(kErrNumberExpected, TokenText);
    TCvdVariant value;
    if (ParseValueLiteral(TokenText, value) < 0 || value.ValueType() != mtInteger ||
        value.AsInteger() < 0)
      return Fail(kErrSyntax, TokenText);
    level = value.AsInteger();
    if (level > kMaxAggregateLevel) return Fail(kErrExpressionTooLong, {});
    if ((rc = Next()) < 0) return rc;
    if ((rc = Expect(TCvdCodeKind::kCloseIndex, u"]")) < 0) return rc;
  }
  if ((rc = Expect(TCvdCodeKind::kOpenBracket, u"(")) < 0) return rc;
  // The argument is compiled into Code only to obtain its bytes. It is copied out, cut off again
  // and replaced by a reference to the statistic variable, so Sum over a column leaves a variable
  // element and not the 4 bytes of the column.
  const size_t start = Code.size();
  if ((rc = Expression()) < 0) return rc;
  if ((rc = Expect(TCvdCodeKind::kCloseBracket, u")")) < 0) return rc;
  const std::string argument = Code.substr(start);

  TMelloType argumentType = 0;
  if ((rc = AggregateArgumentType(argument, argumentType)) < 0) return rc;
  const TMelloType resultType = AggregateResultType(code, argumentType);
  // Type 0 means that the aggregate cannot work on such an argument.
  if (resultType == 0) return Fail(kErrAggregateNotNumeric, std::u16string(name));
  const int32_t number = StatisticVariable(code, static_cast<uint8_t>(level), argument, resultType,
                                           UsedRelations);
  if (number < 0) return Fail(static_cast<int16_t>(-number), std::u16string(name));
  Code.resize(start);
  AppendWordElement(Code, TCvdCodeKind::kVariable, static_cast<uint16_t>(number));
  ResultType = 0;
  return 0;
}

// Sums keep the argument's type, so Sum over Integer is Integer, while an average is mtFloat even
// over integers. Counting accepts any type except mtUntyped; the remaining aggregates also take
// times and dates and answer the argument's type.
TMelloType TCvdCoreCoder::AggregateResultType(uint8_t code, TMelloType argumentType) {
  const bool number = argumentType == mtInteger || argumentType == mtFloat;
  switch (code) {
    case 4:   // Sum
    case 11:  // ZSum
      return number ? argumentType : TMelloType{0};
    case 9:   // Count
    case 12:  // ZCount
      return argumentType != mtUntyped ? mtInteger : TMelloType{0};
    case 10:  // Avg, Mean
      return number ? mtFloat : TMelloType{0};
    default:  // First, Last, Pick, Max, Min, MaxN, MinN
      return number || argumentType == mtTime || argumentType == mtDate ||
                     argumentType == mtTimeStamp
                 ? argumentType
                 : TMelloType{0};
  }
}

// The statistic function named kAggregateGroup, the code, the level and the argument's
// code. The name keeps the whole argument, however long (the symbol store
// and its stored sections carry names of any length), so two aggregates
// share a function exactly when their arguments compile alike.
int32_t TCvdCoreCoder::StatisticVariable(uint8_t code, uint8_t level, std::string_view argument,
                                         TMelloType resultType, const TCvdRelationSet& relations) {
  // The name is a binary key, built byte by byte because it may contain zeros, as it does for
  // level 0. Over a single column it is 3 + 4 = 7 bytes long.
  std::string name;
  name.reserve(3 + argument.size());
  name.push_back(CodeChar(TCvdCodeKind::kAggregateGroup));
  name.push_back(static_cast<char>(code));
  name.push_back(static_cast<char>(level));
  name += argument;
  int32_t number = variables_.FindVariableNumber(name);
  if (number != 0) return number;
  TCvdDefinition definition{};
  static_assert(sizeof(TCvdDefinition) == sizeof(TCvdRelationSet));
  // The definition of a statistic function is its relation set, copied byte for byte; the
  // assertion above keeps the two sizes equal.
  std::copy(relations.begin(), relations.end(), definition.begin());
  // An inner aggregate has already been compiled to a variable element, so the argument's first
  // element shows it: the kind, then the variable number with its low byte first.
  if (argument.size() >= 3 && CodeKindOf(argument[0]) == TCvdCodeKind::kVariable) {
    const auto inner = static_cast<uint16_t>(static_cast<uint8_t>(argument[1]) |
                                             static_cast<uint8_t>(argument[2]) << 8);
    if (variables_.IsStatisticFunction(inner)) {
      // An aggregate over an aggregate: handle 0 marks it for the grouped
      // evaluation.
      definition = variables_.GetVariableDefinition(inner);
      // Bit 0 is free for the mark, since real relation handles start at 1.
      definition[0] |= 1;
    }
  }
  number = variables_.DeclareStatistic(name, resultType, definition);
  // Within a procedure the function is also recorded among its declarations, and the answer of
  // that call, not the number from DeclareStatistic, is what the caller writes into the code.
  if (number < 0 || CurrentProcedure == 0) return number;
  return variables_.RecordLocalDeclaration(CurrentProcedure, name, static_cast<uint16_t>(number));
}

// A single column answers its column's type; anything else is evaluated
// once at compile time.
int16_t TCvdCoreCoder::AggregateArgumentType(std::string_view argument, TMelloType& type) {
  if (IsSingleColumn(argument)) {
    const auto table = static_cast<uint8_t>(argument[1]);
    const auto column =
        static_cast<uint16_t>(static_cast<uint8_t>(argument[2]) | static_cast<uint8_t>(argument[3]) << 8);
    TCvdRelation* relation = RelationOf(table);
    // When the relation or the column cannot be found, the argument goes on to the evaluation
    // below and is not refused here.
    if (relation != nullptr && column >= 1 && column <= relation->ColumnCount()) {
      type = ColumnTypeToMelloType(static_cast<uint16_t>(relation->ColumnType(column)));
      return 0;
    }
  }
  TCvdVariant value;
  int16_t rc = 0;
  // TrialEvaluator comes first and is also given objectClass_, the class under which bare member
  // names in the argument were resolved.
  if (TrialEvaluator != nullptr) {
    rc = TrialEvaluator->TrialEvaluate(argument, objectClass_, value);
  } else if (variables_.OnEvaluate) {
    uint16_t level = 0;
    rc = variables_.OnEvaluate(argument, 0, value, level);
  } else {
    // With no means to evaluate, the type stays unknown. AggregateResultType answers 0 for
    // mtUntyped whatever the code, so without an evaluator only arguments that are single columns
    // pass.
    type = mtUntyped;
    return 0;
  }
  if (rc < 0) return rc;
  type = value.ValueType();
  return 0;
}

// ---- variables ---------------------------------------------------------------------

int16_t TCvdCoreCoder::VariableRef() {
  // Depth 0 means that the call did not come through Condition or Expression. ResultType is still
  // the caller's object class and is saved before the target's type replaces it; afterTarget_
  // tells the guard of the right side to keep the saved class.
  if (depth_ == 0) {
    // An assignment's target: the compile starts here.
    objectClass_ = ResultType;
    afterTarget_ = true;
  }
  if (Token != kTokName && Token != kTokExplicitName) return Fail(kErrVariableExpected, TokenText);
  std::string name = os::WideToAnsi(TokenText);
  // An explicit name may contain dots; only the part before the first one is looked up, so
  // {Total.Sum} finds the variable Total.
  if (const size_t dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  const uint16_t number = variables_.FindVariableNumber(name);
  if (number == 0) return Fail(kErrVariableExpected, TokenText);
  const TCvdVariable* variable = variables_.GetVariable(number);
  const bool isArray = variables_.IsArrayVariable(number);
  if (isArray) {
    AppendWordElement(Code, TCvdCodeKind::kArrayVariable, number);
    // The number of dimensions follows the variable number as one extra byte, which a plain
    // variable element does not have.
    EmitByte(Code, static_cast<uint8_t>(variables_.GetArrayDimensionCount(number)));
  } else {
    AppendWordElement(Code, TCvdCodeKind::kVariable, number);
    if (MergeDefinitionRelations != 0 && variable != nullptr &&
        TCvdLanguageVariables::VariableKind(variable) == kDeclDefined) {
      // With MergeDefinitionRelations set, the relations a defined variable depends on count as
      // used by this code as well.
      const TCvdDefinition definition = variables_.GetVariableDefinition(number);
      for (size_t i = 0; i < UsedRelations.size(); ++i) UsedRelations[i] |= definition[i];
    }
  }
  ResultType = 0;
  // Only types that can have members are passed on; for the others ResultType stays 0 and a '.'
  // after the variable is refused.
  if (variable != nullptr && (IsClassType(variable->Type) || variable->Type == mtOleObject))
    ResultType = variable->Type;
  int16_t rc = Next();
  // Only an array takes its index list here, with any number of expressions; for other variables a
  // '[' is left to IndexSuffix.
  if (rc < 0 || !isArray || !TokenIs(TCvdCodeKind::kOpenIndex)) return rc;
  return ExpressionList(TCvdCodeKind::kOpenIndex, TCvdCodeKind::kCloseIndex);
}

// ---- tables and columns ----------------------------------------------------------------

int16_t TCvdCoreCoder::TableOrColumn() {
  const std::u16string name = TokenText;
  const std::string name8 = os::WideToAnsi(name);
  TCvdSessionContext* session = SessionContext();
  int16_t rc = 0;
  const int16_t table = session != nullptr ? session->FindRelation(name8) : 0;
  if (table >= 1 && table <= 254) {
    if ((rc = Next()) < 0) return rc;
    if (!TokenIs(TCvdCodeKind::kDot)) {
      EmitKind(Code, TCvdCodeKind::kTableValue);
      EmitByte(Code, static_cast<uint8_t>(table));
      return 0;
    }
    if ((rc = Next()) < 0) return rc;
    if (Token != kTokName && Token != kTokExplicitName) return Fail(kErrExpected, TokenText);
    TCvdRelation* relation = RelationOf(static_cast<uint16_t>(table));
    const int16_t column = relation ? relation->ColumnNoByName(os::WideToAnsi(TokenText)) : 0;
    if (column <= 0) return Fail(kErrNotAColumn, TokenText);
    return LinkPath(static_cast<uint8_t>(table), static_cast<uint16_t>(column));
  }
  TCvdRelation* primary = PrimaryRelation >= 1 && PrimaryRelation <= 254 ? RelationOf(PrimaryRelation)
                                                                          : nullptr;
  const int16_t column = primary ? primary->ColumnNoByName(name8) : 0;
  if (column <= 0) return Fail(kErrNotAColumn, name);
  return LinkPath(static_cast<uint8_t>(PrimaryRelation), static_cast<uint16_t>(column));
}

// The column's element, or a link path when '.' follows it. The current
// token is the column's name.
//
// A relation column leads straight to its target table: the entry after
// it is in the target, with no entry for the junction table between them.
// That is the one form written here; readers of stored code also meet the
// form with the junction table's entry and walk both alike.
int16_t TCvdCoreCoder::LinkPath(uint8_t table, uint16_t column) {
  int16_t rc = Next();
  if (rc < 0) return rc;
  // The table the path starts from goes into UsedRelations; those reached over links go into
  // LinkRelations, so the two remain distinguishable.
  AddHandle(UsedRelations, table);
  if (!TokenIs(TCvdCodeKind::kDot)) {
    AppendColumnRef(Code, table, column);
    return 0;
  }
  struct TStep {
    uint8_t Table;
    uint16_t Column;
  };
  std::vector<TStep> steps{{table, column}};
  while (TokenIs(TCvdCodeKind::kDot)) {
    TCvdRelation* relation = RelationOf(steps.back().Table);
    const TCvdColumnDef* def =
        relation != nullptr ? &relation->GetColumnDef(steps.back().Column) : nullptr;
    // A cast of a null pointer gives null, so this one test below also covers a missing relation;
    // the error then has no column name to show.
    const auto* link = dynamic_cast<const TCvdAdlColumnDef*>(def);
    if (link == nullptr || (def->Type() != ctLink && def->Type() != ctRelation)) {
      return Fail(kErrUnknownColumnType, def ? os::AnsiToWide(def->Name()) : std::u16string());
    }
    // Steps holds the starting column and one entry per step so far.
    if (static_cast<int>(steps.size()) > kMaxLinkSteps) return Fail(kErrExpressionTooLong, {});
    if ((rc = Next()) < 0) return rc;
    if (Token != kTokName && Token != kTokExplicitName) return Fail(kErrUnknownIdentifier, TokenText);
    // A link column has its target in the first handle. A relation column has it in the second, as
    // its path passes over the junction table.
    uint16_t target = def->Type() == ctLink ? link->FirstLinkHandle() : link->SecondLinkHandle();
    // Without a handle in the column definition the target is looked up by name. If that fails as
    // well, the handle stays 0, RelationOf answers null and the step is an error.
    if (target == 0) {
      TCvdSessionContext* session = SessionContext();
      const int16_t found = session ? session->FindRelation(link->Target()) : 0;
      target = found > 0 ? static_cast<uint16_t>(found) : 0;
    }
    TCvdRelation* reached = target <= 254 ? RelationOf(target) : nullptr;
    const int16_t next = reached ? reached->ColumnNoByName(os::WideToAnsi(TokenText)) : 0;
    if (next <= 0) return Fail(kErrUnknownIdentifier, TokenText);
    AddHandle(LinkRelations, target);
    steps.push_back({static_cast<uint8_t>(target), static_cast<uint16_t>(next)});
    if ((rc = Next()) < 0) return rc;
  }
  // Code is written only now, with the whole path resolved, so a failing path leaves no partial
  // element. The count is that of the links, one less than the entries: from table 2, column 5 to
  // table 7, column 300 the bytes after the kind are 1, then 2, 5, 0, then 7, 44, 1.
  EmitKind(Code, TCvdCodeKind::kLinkPath);
  EmitByte(Code, static_cast<uint8_t>(steps.size() - 1));
  for (const TStep& s : steps) {
    EmitByte(Code, s.Table);
    EmitByte(Code, static_cast<uint8_t>(s.Column));
    EmitByte(Code, static_cast<uint8_t>(s.Column >> 8));
  }
  return 0;
}

}  // namespace cvd

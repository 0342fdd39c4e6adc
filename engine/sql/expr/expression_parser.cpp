/*
 * Turns a token stream into scalar expression and search condition trees by recursive descent.
 * Conditions go down from OR through AND to predicates, whose operands go down from sums through
 * products to single factors; CASE and PICK lead from a factor back up to conditions. Two members
 * carry context between the productions: depth_ bounds the recursion, and bareAllowed_ counts the
 * open parentheses that may turn out to hold an expression instead of a condition. Subqueries and
 * full-text predicates are read only when subqueries_ is set. Nothing is bound or evaluated here:
 * columns stay names until Prepare.
 */
#include "engine/sql/expr/expression_parser.h"

#include "engine/foundation/base/engine_error.h"
#include "engine/language/values/scanners.h"
#include "engine/sql/expr/routine_call.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/value_types.h"

namespace cvd {

using K = TSqlTokenKind;

// Counts one nesting level for as long as it lives. ParseFactor and ParsePredicate each hold one,
// and nested parentheses, CASE, arguments and conditions pass through one of the two, so deep
// nesting ends in an engine error instead of exhausting the stack. Long flat chains are read by
// loops and add no depth.
class TSqlExpressionParser::TDepth {
 public:
  explicit TDepth(TSqlExpressionParser& owner) : owner_(owner) {
    if (++owner_.depth_ > kMaxSqlNesting) owner_.p_.RaiseAtToken(kErrExpressionTooLong, u"");
  }
  ~TDepth() { --owner_.depth_; }
  // A copy would lower the count a second time for a single increment.
  TDepth(const TDepth&) = delete;
  TDepth& operator=(const TDepth&) = delete;

 private:
  TSqlExpressionParser& owner_;
};

namespace {

std::unique_ptr<TCvdExpression> LiteralExpression(std::u16string text, int8_t type) {
  return std::make_unique<TCvdExpression>(TCvdSimpleFactor::MakeLiteral(std::move(text), type));
}

// A predicate that is only an expression (inside parentheses, before ")").
bool IsBare(const TCvdBooleanFactor& f) {
  // ParsePredicate leaves this shape when it stops at ")" before any operator. A parenthesised
  // condition sets Condition instead, so it does not count as bare.
  return f.Kind == TSqlPredicateKind::None && f.Left && !f.Right && !f.Values && !f.Condition;
}

// Looks only at the predicates directly in the OR and AND chains. Deeper parentheses need no look,
// since the nested ParsePredicate call has already settled what they hold.
bool HasBare(const TCvdSearchCondition& c) {
  for (const TCvdSearchCondition* o = &c; o != nullptr; o = o->Rest.get()) {
    for (const TCvdBooleanTerm* t = o->Term.get(); t != nullptr; t = t->Rest.get()) {
      if (IsBare(*t->Factor)) return true;
    }
  }
  return false;
}

}  // namespace

// ---- expressions -------------------------------------------------------------------

std::unique_ptr<TCvdExpression> TSqlExpressionParser::ParseExpression() {
  return ParseExpressionFrom(ParseTerm());
}

// Takes the first term from the caller so that ParsePredicate can go on with an operand whose
// opening parenthesis it has already read.
std::unique_ptr<TCvdExpression> TSqlExpressionParser::ParseExpressionFrom(
    std::unique_ptr<TCvdTerm> first) {
  // Built iteratively; the chain nests to the right as the tree wants it.
  auto head = std::make_unique<TCvdExpression>();
  head->Term = std::move(first);
  TCvdExpression* last = head.get();
  while (p_.Token() == K::Plus || p_.Token() == K::Minus) {
    // The operator belongs to the node on its left: «a - b + c» gives a with Minus set, b with
    // Minus clear, and c without Rest.
    last->Minus = p_.Token() == K::Minus;
    p_.NextToken();
    last->Rest = std::make_unique<TCvdExpression>();
    last = last->Rest.get();
    last->Term = ParseTerm();
  }
  return head;
}

std::unique_ptr<TCvdTerm> TSqlExpressionParser::ParseTerm() { return ParseTermFrom(ParseFactor()); }

// Like ParseExpressionFrom, it continues from a first operand that may already have been read. Any
// token other than the four operators ends the product and stays current for the caller.
std::unique_ptr<TCvdTerm> TSqlExpressionParser::ParseTermFrom(std::unique_ptr<TCvdFactor> first) {
  auto head = std::make_unique<TCvdTerm>();
  head->Factor = std::move(first);
  TCvdTerm* last = head.get();
  for (;;) {
    TSqlTermOperator op;
    switch (p_.Token()) {
      case K::Asterisk: op = TSqlTermOperator::Multiply; break;
      case K::Slash: op = TSqlTermOperator::Divide; break;
      case K::Div: op = TSqlTermOperator::Div; break;
      case K::Mod: op = TSqlTermOperator::Mod; break;
      default: return head;
    }
    // Operator tells how this node joins its Rest, so the last node of a chain keeps the default,
    // which has no meaning there.
    last->Operator = op;
    p_.NextToken();
    last->Rest = std::make_unique<TCvdTerm>();
    last = last->Rest.get();
    last->Factor = ParseFactor();
  }
}

// Reads «column» or «qualifier.column» into one text, the form a column factor stores in Text.
std::u16string TSqlExpressionParser::ParseColumnName() {
  std::u16string name = p_.TokenText();
  p_.NextToken();
  // Without a dot the name is the column itself and is returned untouched; the path and extension
  // are cut from qualifiers only.
  if (p_.Token() != K::Dot) return name;
  p_.NextToken();
  p_.CheckName();
  // A table named by its file: «[C:\data\kunden.dat].x» is «kunden.x».
  const size_t cut = name.find_last_of(u"\\:");
  if (cut != std::u16string::npos) name.erase(0, cut + 1);
  // With the path gone, «kunden.DAT» has the tail «.dat» after folding and loses its last four
  // characters. Folding works on a copy, so the name that remains keeps its case.
  if (name.size() >= 4) {
    std::u16string tail = name.substr(name.size() - 4);
    for (char16_t& c : tail) {
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    }
    if (tail == u".dat") name.erase(name.size() - 4);
  }
  name += u"." + p_.TokenText();
  p_.NextToken();
  return name;
}

// Reads an optional sign and one operand. An unbracketed identifier is tried in a fixed order:
// date and time literal, SQL function, engine routine, and last a column.
std::unique_ptr<TCvdFactor> TSqlExpressionParser::ParseFactor() {
  TDepth depth(*this);
  TSqlSign sign = TSqlSign::None;
  // Just one sign is taken: in «- -a» the second one meets the default branch below and raises. It
  // is kept on the factor, not in the literal's text.
  if (p_.Token() == K::Plus || p_.Token() == K::Minus) {
    sign = p_.Token() == K::Minus ? TSqlSign::Minus : TSqlSign::Plus;
    p_.NextToken();
  }
  if (p_.Token() == K::Case) return ParseCase(sign);
  auto f = std::make_unique<TCvdSimpleFactor>();
  f->Sign = sign;
  switch (p_.Token()) {
    case K::LeftParen: {
      p_.NextToken();
      const int savedBare = bareAllowed_;
      bareAllowed_ = 0;
      f->SetSubExpression(ParseExpression());
      bareAllowed_ = savedBare;
      p_.Expect(K::RightParen);
      return f;
    }
    case K::String:
      f->SetLiteral(p_.TokenText(), ctWideString);
      p_.NextToken();
      return f;
    case K::True:
    case K::False:
      f->SetLiteral(p_.TokenText(), ctBoolean);
      p_.NextToken();
      return f;
    case K::Parameter:
      f->SetParameter(p_.TokenText(), p_.PositionalParameters());
      p_.NextToken();
      return f;
    case K::Null:
      // NUMERIC reads as NULL too; the literal is NULL whatever was written.
      f->SetLiteral(u"NULL", kSqlTypeNull);
      p_.NextToken();
      return f;
    case K::Number: {
      TCvdVariant value;
      // The value is read only to check the number and to learn its type; the literal keeps the
      // text as written. A negative result is a negated engine code, hence the sign change before
      // raising.
      const int16_t r = ParseValueLiteral(p_.TokenText(), value);
      if (r < 0) p_.RaiseAtToken(static_cast<int16_t>(-r), p_.TokenText());
      f->SetLiteral(p_.TokenText(), static_cast<int8_t>(MelloTypeToColumnType(value.ValueType())));
      p_.NextToken();
      return f;
    }
    // A Name token goes straight to the column, so brackets let a column carry the name of a
    // function or type.
    case K::Name: f->SetColumn(ParseColumnName()); return f;
    case K::Identifier: {
      // These type names must be followed by a string, as in DATE '...'. A column called Date is
      // therefore reachable only in its bracketed form.
      const TSqlDataType type = SqlTypeFromName(p_.TokenText());
      if (type == TSqlDataType::Time || type == TSqlDataType::Date ||
          type == TSqlDataType::TimeStamp) {
        p_.NextToken();
        p_.Check(K::String);
        f->SetLiteral(p_.TokenText(), static_cast<int8_t>(SqlTypeToColumnType(type)));
        p_.NextToken();
        return f;
      }
      if (const uint8_t code = SqlFunctionFromName(p_.TokenText()); code != 0) {
        f->SetFunction(ParseSqlFunction(code));
        return f;
      }
      uint8_t group = 0, number = 0;
      int minimum = 0, maximum = 0;
      // A routine that needs arguments counts as a call only when "(" follows, otherwise the word
      // is a column. One that needs none takes the word in either case.
      if (FindSqlRoutine(p_.TokenText(), group, number, minimum, maximum) &&
          (!NeedsArguments(group, number, minimum) || NextIsLeftParen())) {
        f->SetFunction(ParseRoutineCall(group, number, minimum, maximum));
        return f;
      }
      f->SetColumn(ParseColumnName());
      return f;
    }
    default: p_.UnexpectedToken(K::Identifier);
  }
}

// Result i belongs to condition i. An ELSE adds one more result without a condition, so two WHEN
// branches with ELSE give 2 Conditions and 3 Results; equal counts mean there was no ELSE.
std::unique_ptr<TCvdFactor> TSqlExpressionParser::ParseCase(TSqlSign sign) {
  auto c = std::make_unique<TCvdSqlCaseOperation>();
  c->Sign = sign;
  p_.NextToken();
  const int savedBare = bareAllowed_;
  bareAllowed_ = 0;
  if (p_.Token() == K::When) {
    while (p_.Token() == K::When) {
      p_.NextToken();
      c->Conditions.push_back(ParseSearchCondition());
      p_.Expect(K::Then);
      c->Results.push_back(ParseExpression());
    }
  } else {
    c->SimpleForm = true;
    std::unique_ptr<TCvdExpression> operand = ParseExpression();
    // Since the operand form did not start with WHEN, the loop demands at least one branch.
    do {
      p_.Expect(K::When);
      auto predicate = std::make_unique<TCvdBooleanFactor>();
      // Each predicate owns its left operand, so each WHEN gets a copy of the operand's tree.
      predicate->Left = std::make_unique<TCvdExpression>(*operand);
      predicate->Right = ParseExpression();
      c->Conditions.push_back(SingleConditionOf(std::move(predicate)));
      p_.Expect(K::Then);
      c->Results.push_back(ParseExpression());
    } while (p_.Token() == K::When);
  }
  if (p_.Token() == K::Else) {
    p_.NextToken();
    c->Results.push_back(ParseExpression());
  }
  p_.Expect(K::End);
  bareAllowed_ = savedBare;
  return c;
}

// Starts on the function's name and ends after its last token. The functions with keywords inside
// their parentheses have a case of their own; the others share the comma-separated form in the
// default branch.
std::unique_ptr<TCvdFunction> TSqlExpressionParser::ParseSqlFunction(uint8_t code) {
  const int savedBare = bareAllowed_;
  // Conditions inside the arguments must not see the count of outer parentheses. In «(PICK(x FROM
  // a) = 1)» the ")" after a would otherwise let a pass as a bare expression; with 0 it raises for
  // the missing comparison.
  bareAllowed_ = 0;
  std::unique_ptr<TCvdFunction> result;
  switch (code) {
    case 31: {  // SUBSTRING
      auto f = std::make_unique<TSqlStdFunction>(code);
      p_.NextToken();
      p_.Expect(K::LeftParen);
      f->Arguments.push_back(ParseExpression());
      p_.Expect(K::From);
      f->Arguments.push_back(ParseExpression());
      // FOR is optional, so the function ends up with two or three arguments, and their count
      // tells the forms apart.
      if (p_.Token() == K::For) {
        p_.NextToken();
        f->Arguments.push_back(ParseExpression());
        p_.Expect(K::RightParen);
      } else if (p_.Token() == K::RightParen) {
        p_.NextToken();
      } else {
        p_.UnexpectedToken(K::For);
      }
      result = std::move(f);
      break;
    }
    case 11: {  // PICK
      auto f = std::make_unique<TSqlPickFunction>();
      p_.NextToken();
      p_.Expect(K::LeftParen);
      f->Arguments.push_back(ParseExpression());
      p_.Expect(K::From);
      f->Condition = ParseSearchCondition();
      p_.Expect(K::RightParen);
      result = std::move(f);
      break;
    }
    case 14: {  // EXTRACT
      p_.NextToken();
      p_.Expect(K::LeftParen);
      p_.Check(K::Identifier);
      // The order is bound to the function codes: a word's index is added to kSqlFnExtractYear, so
      // «day» becomes «DAY», index 2, and kSqlFnExtractYear + 2. Moving an entry changes the
      // function chosen.
      static constexpr std::u16string_view kFields[] = {
          u"YEAR", u"MONTH", u"DAY", u"WEEKDAY", u"WEEKDAYNAME", u"HOUR", u"MILLISECOND",
          u"MINUTE", u"SECOND", u"WEEK"};
      std::u16string word = p_.TokenText();
      for (char16_t& c : word) {
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
      }
      uint8_t fn = 0;
      for (size_t i = 0; i < std::size(kFields); ++i) {
        if (word == kFields[i]) fn = static_cast<uint8_t>(kSqlFnExtractYear + i);
      }
      // Zero stands for a word not in the table, which works because no field maps to code 0.
      if (fn == 0) p_.UnknownIdentifier(p_.TokenText());
      auto f = std::make_unique<TSqlStdFunction>(fn);
      p_.NextToken();
      p_.Expect(K::From);
      f->Arguments.push_back(ParseExpression());
      p_.Expect(K::RightParen);
      result = std::move(f);
      break;
    }
    case 32: {  // TRIM
      p_.NextToken();
      p_.Expect(K::LeftParen);
      // The first argument is always what to trim and the second the text. TRIM(a) gives a space
      // and a, trimmed on both sides; TRIM(LEADING 'x' FROM a) gives 'x' and a.
      uint8_t fn = kSqlFnTrimBoth;
      bool word = true;
      switch (p_.Token()) {
        case K::Both: break;
        case K::Leading: fn = kSqlFnTrimLeading; break;
        case K::Trailing: fn = kSqlFnTrimTrailing; break;
        default: word = false; break;
      }
      if (word) p_.NextToken();
      auto f = std::make_unique<TSqlStdFunction>(fn);
      // What to trim can be given only after BOTH, LEADING or TRAILING, and must begin with a
      // string literal. FROM is then required even when it is left out, as in TRIM(BOTH FROM a).
      if (word && p_.Token() == K::String) {
        f->Arguments.push_back(ParseExpression());
      } else {
        f->Arguments.push_back(LiteralExpression(u" ", ctString));
      }
      if (word) p_.Expect(K::From);
      f->Arguments.push_back(ParseExpression());
      p_.Expect(K::RightParen);
      result = std::move(f);
      break;
    }
    case kSqlFnCast: {
      auto f = std::make_unique<TSqlCastFunction>();
      p_.NextToken();
      p_.Expect(K::LeftParen);
      f->Arguments.push_back(ParseExpression());
      p_.Expect(K::As);
      // The type name may arrive as either token kind. A word that names no type yields None and
      // raises, just like a wrong token.
      f->Target.DataType = p_.Token() == K::Identifier || p_.Token() == K::DataType
                               ? SqlTypeFromName(p_.TokenText())
                               : TSqlDataType::None;
      if (f->Target.DataType == TSqlDataType::None) p_.UnexpectedToken(K::DataType);
      p_.NextToken();
      if (p_.Token() == K::LeftParen) {
        p_.NextToken();
        p_.Check(K::Number);
        int64_t length = 0;
        for (const char16_t c : p_.TokenText()) {
          // Only digits pass, so «2.5» is refused. The limit is tested before each further digit:
          // 1000000 may still take a 9 and become 10000009, but no digit after that, which keeps
          // the result within int32_t.
          if (c < u'0' || c > u'9' || length > 1000000) p_.SyntaxError();
          length = length * 10 + (c - u'0');
        }
        f->Target.Length = static_cast<int32_t>(length);
        p_.NextToken();
        p_.Expect(K::RightParen);
      }
      p_.Expect(K::RightParen);
      result = std::move(f);
      break;
    }
    default: {
      auto f = std::make_unique<TSqlStdFunction>(code);
      const int index = SqlFunctionIndex(code);
      // A function with no arguments in the table is written without parentheses, and a "(" after
      // it is left for the caller to refuse. Otherwise exactly this many arguments are required.
      const int count = index >= 0 ? SqlFunctions()[static_cast<size_t>(index)].ArgumentCount : 0;
      p_.NextToken();
      if (count > 0) {
        p_.Expect(K::LeftParen);
        // For code 10 an asterisk is stored as the literal 1, so the function has an ordinary
        // argument that is never NULL.
        if (code == 10 && p_.Token() == K::Asterisk) {
          f->Arguments.push_back(LiteralExpression(u"1", ctLongInt));
          p_.NextToken();
        } else {
          for (int i = 0; i < count; ++i) {
            if (i > 0) p_.Expect(K::Comma);
            f->Arguments.push_back(ParseExpression());
          }
        }
        p_.Expect(K::RightParen);
      }
      result = std::move(f);
      break;
    }
  }
  bareAllowed_ = savedBare;
  return result;
}

// A routine that takes arguments is called with them in parentheses; its
// name alone is a column's (a table may well have a column "Val").
bool TSqlExpressionParser::NeedsArguments(uint8_t group, uint8_t number, int minimum) {
  return minimum > 0 || (group == kRoutineGroupTable && number == kRoutineCurrentRecordId);
}

// Looks one token ahead and restores the state, because both ParseRoutineCall and ParseColumnName
// expect the name to be the current token.
bool TSqlExpressionParser::NextIsLeftParen() {
  p_.SaveState();
  p_.NextToken();
  const bool paren = p_.Token() == K::LeftParen;
  p_.RestoreState();
  return paren;
}

// The current record id routine takes a table name rather than an expression, so it is handled
// apart from the argument counts. A routine with minimum 0 is read as its name alone.
std::unique_ptr<TCvdFunction> TSqlExpressionParser::ParseRoutineCall(uint8_t group,
                                                                     uint8_t number, int minimum,
                                                                     int maximum) {
  const int savedBare = bareAllowed_;
  bareAllowed_ = 0;
  auto f = std::make_unique<TCvdCoreFunction>(group, number);
  p_.NextToken();
  if (group == kRoutineGroupTable && number == kRoutineCurrentRecordId) {
    // The table by its name; a bracketed name too, so that every name
    // reads back.
    p_.Expect(K::LeftParen);
    if (p_.Token() != K::Identifier && p_.Token() != K::Name) p_.UnexpectedToken(K::Identifier);
    f->TableName = p_.TokenText();
    p_.NextToken();
    p_.Expect(K::RightParen);
  } else if (minimum > 0) {
    p_.Expect(K::LeftParen);
    for (int i = 0; i < minimum; ++i) {
      if (i > 0) p_.Expect(K::Comma);
      f->Arguments.push_back(ParseExpression());
    }
    // Arguments beyond the minimum are optional. With minimum 1 and maximum 3, «(a, b)» stops at
    // ")" with two; a fourth argument leaves its comma unread, and the check for ")" raises.
    while (static_cast<int>(f->Arguments.size()) < maximum && p_.Token() == K::Comma) {
      p_.NextToken();
      f->Arguments.push_back(ParseExpression());
    }
    p_.Expect(K::RightParen);
  }
  bareAllowed_ = savedBare;
  return f;
}

// ---- conditions --------------------------------------------------------------------

std::unique_ptr<TCvdSearchCondition> TSqlExpressionParser::ParseSearchCondition() {
  // OR binds loosest, so each link holds a whole AND chain: «a = 1 OR b = 2 AND c = 3» has two
  // links, the second with two predicates.
  auto head = std::make_unique<TCvdSearchCondition>();
  head->Term = ParseBooleanTerm();
  TCvdSearchCondition* last = head.get();
  while (p_.Token() == K::Or) {
    p_.NextToken();
    last->Rest = std::make_unique<TCvdSearchCondition>();
    last = last->Rest.get();
    last->Term = ParseBooleanTerm();
  }
  return head;
}

std::unique_ptr<TCvdBooleanTerm> TSqlExpressionParser::ParseBooleanTerm() {
  auto head = std::make_unique<TCvdBooleanTerm>();
  // The AND of a BETWEEN never reaches this loop, as ParsePredicateOperator consumes it together
  // with the upper bound.
  head->Factor = ParsePredicate();
  TCvdBooleanTerm* last = head.get();
  while (p_.Token() == K::And) {
    p_.NextToken();
    last->Rest = std::make_unique<TCvdBooleanTerm>();
    last = last->Rest.get();
    last->Factor = ParsePredicate();
  }
  return head;
}

// The hard case is "(", which may open a condition or the left operand of a comparison. It is read
// as a condition in which a bare expression is allowed, and reinterpreted afterwards if one was
// found, so the parser never has to go back.
std::unique_ptr<TCvdBooleanFactor> TSqlExpressionParser::ParsePredicate() {
  TDepth depth(*this);
  auto f = std::make_unique<TCvdBooleanFactor>();
  if (p_.Token() == K::Not) {
    f->Negated = true;
    p_.NextToken();
  }
  // Without subqueries_ both keywords fall through to the expression parser as ordinary tokens.
  if (subqueries_ != nullptr && p_.Token() == K::Contains) return ParseContains(f->Negated);
  if (subqueries_ != nullptr && p_.Token() == K::Exists) {
    p_.NextToken();
    p_.Check(K::LeftParen);
    p_.NextToken();
    ParseSubquery(f, TSqlPredicateKind::Exists, false);
    p_.Expect(K::RightParen);
    return f;
  }
  if (p_.Token() == K::LeftParen) {
    p_.NextToken();
    // A count rather than a flag, since parentheses nest: in «((a)) = b» the inner pair is closed
    // while the outer one still allows a bare expression.
    ++bareAllowed_;
    std::unique_ptr<TCvdSearchCondition> inner = ParseSearchCondition();
    --bareAllowed_;
    p_.Expect(K::RightParen);
    if (!HasBare(*inner)) {
      f->Condition = std::move(inner);
      return f;
    }
    // «(a + b) ...»: the parentheses held an expression, which now starts
    // the left operand.
    TCvdBooleanFactor& only = *inner->Term->Factor;
    // Only a single bare expression can become an operand. «(a = b AND c)» also contains a bare
    // one, c, but the AND chain makes it an error.
    if (inner->Rest || inner->Term->Rest || only.Negated) p_.UnexpectedToken(K::Equal);
    auto factor = std::make_unique<TCvdSimpleFactor>();
    factor->SetSubExpression(std::move(only.Left));
    // The operand may go on («(a) * 2 = b»), or end at a ")" of further
    // parentheses («((a)) = b»), which then hold an expression too.
    const int savedBare = bareAllowed_;
    bareAllowed_ = 0;
    f->Left = ParseExpressionFrom(ParseTermFrom(std::move(factor)));
    bareAllowed_ = savedBare;
  } else {
    const int savedBare = bareAllowed_;
    bareAllowed_ = 0;
    f->Left = ParseExpression();
    bareAllowed_ = savedBare;
  }
  // Stops before ")" without an operator and leaves it to the enclosing ParsePredicate to decide.
  // A negated one must be a real predicate, so «(NOT a)» goes on and raises.
  if (bareAllowed_ > 0 && !f->Negated && p_.Token() == K::RightParen) {
    f->Kind = TSqlPredicateKind::None;
    return f;
  }
  ParsePredicateOperator(f);
  return f;
}

std::unique_ptr<TCvdBooleanFactor> TSqlExpressionParser::ParseContains(bool negated) {
  p_.NextToken();
  p_.Expect(K::LeftParen);
  // Only the first token is checked; the search text is then read as a full expression and may go
  // on after it.
  if (p_.Token() != K::Parameter && p_.Token() != K::String) p_.UnexpectedToken(K::String);
  std::unique_ptr<TCvdExpression> search = ParseExpression();
  p_.Expect(K::In);
  // Stays empty for «IN *» and holds the table's name for «IN table.*».
  std::u16string table;
  if (p_.Token() == K::Asterisk) {
    p_.NextToken();
  } else if (p_.Token() == K::Identifier) {
    table = p_.TokenText();
    p_.NextToken();
    p_.Expect(K::Dot);
    p_.Expect(K::Asterisk);
  } else {
    p_.UnexpectedToken(K::Identifier);
  }
  p_.Expect(K::RightParen);
  std::unique_ptr<TCvdBooleanFactor> f =
      subqueries_->MakeFulltextPredicate(std::move(search), std::move(table));
  // The predicate is a new node that replaces the one ParsePredicate began, so a leading NOT has
  // to be carried over.
  f->Negated = negated;
  return f;
}

// Replaces the predicate with the one made for the subquery, moving over the left operand and the
// negation. The old node is destroyed here, so references into it are dead afterwards. The closing
// ")" is left to the caller.
void TSqlExpressionParser::ParseSubquery(std::unique_ptr<TCvdBooleanFactor>& f,
                                         TSqlPredicateKind kind, bool all) {
  std::unique_ptr<TCvdBooleanFactor> comparison = subqueries_->ParseSubqueryComparison(kind, all);
  comparison->Left = std::move(f->Left);
  comparison->Negated = f->Negated;
  f = std::move(comparison);
}

// Completes a predicate whose left operand is already read. It takes the owning pointer by
// reference because a subquery swaps the whole node.
void TSqlExpressionParser::ParsePredicateOperator(std::unique_ptr<TCvdBooleanFactor>& factor) {
  TCvdBooleanFactor& f = *factor;
  const int savedBare = bareAllowed_;
  bareAllowed_ = 0;
  if (p_.Token() == K::Not) {
    // Toggles rather than sets, so that «NOT a NOT IN (1)» cancels out to a plain IN.
    f.Negated = !f.Negated;
    p_.NextToken();
  }
  switch (p_.Token()) {
    case K::Is:
      p_.NextToken();
      f.Kind = TSqlPredicateKind::IsNull;
      if (p_.Token() == K::Not) {
        // The NOT after IS selects a kind of its own and leaves Negated alone; «NOT a IS NOT NULL»
        // thus has both.
        f.Kind = TSqlPredicateKind::IsNotNull;
        p_.NextToken();
      }
      p_.Expect(K::Null);
      break;
    case K::Between:
      f.Kind = TSqlPredicateKind::Between;
      p_.NextToken();
      // The lower bound goes to Low and the upper one to Right. ParseExpression stops at AND
      // because AND is no arithmetic operator.
      f.Low = ParseExpression();
      p_.Expect(K::And);
      f.Right = ParseExpression();
      break;
    case K::In: {
      f.Kind = TSqlPredicateKind::In;
      p_.NextToken();
      p_.Expect(K::LeftParen);
      if (subqueries_ != nullptr && p_.Token() == K::Select) {
        // From here on f refers to a destroyed node, so the branch must leave the switch without
        // touching it; the same holds after the ALL, ANY and SOME form below.
        ParseSubquery(factor, TSqlPredicateKind::In, false);
        p_.Expect(K::RightParen);
        break;
      }
      f.Values = std::make_unique<TCvdSqlValueSet>();
      // The list needs at least one value: «IN ()» raises in ParseExpression.
      f.Values->Add(ParseExpression());
      while (p_.Token() == K::Comma) {
        p_.NextToken();
        f.Values->Add(ParseExpression());
      }
      p_.Expect(K::RightParen);
      break;
    }
    case K::Equal: case K::NotEqual: case K::Less: case K::LessEqual: case K::Greater:
    case K::GreaterEqual: case K::Like: case K::Has: {
      switch (p_.Token()) {
        case K::Equal: f.Kind = TSqlPredicateKind::Equal; break;
        case K::NotEqual: f.Kind = TSqlPredicateKind::NotEqual; break;
        case K::Less: f.Kind = TSqlPredicateKind::Less; break;
        case K::LessEqual: f.Kind = TSqlPredicateKind::LessEqual; break;
        case K::Greater: f.Kind = TSqlPredicateKind::Greater; break;
        case K::GreaterEqual: f.Kind = TSqlPredicateKind::GreaterEqual; break;
        case K::Like: f.Kind = TSqlPredicateKind::Like; break;
        default: f.Kind = TSqlPredicateKind::Has; break;
      }
      p_.NextToken();
      if (subqueries_ != nullptr &&
          (p_.Token() == K::All || p_.Token() == K::Any || p_.Token() == K::Some)) {
        // ANY and SOME mean the same here: both pass false.
        const bool all = p_.Token() == K::All;
        p_.NextToken();
        p_.Expect(K::LeftParen);
        ParseSubquery(factor, f.Kind, all);
        p_.Expect(K::RightParen);
        break;
      }
      f.Right = ParseExpression();
      if (f.Kind == TSqlPredicateKind::Like && p_.Token() == K::Escape) {
        p_.NextToken();
        p_.Check(K::String);
        // The escape must be exactly one UTF-16 unit, so an empty string and a character outside
        // the basic plane are both refused.
        if (p_.TokenText().size() != 1) p_.SyntaxError();
        f.EscapeChar = p_.TokenText()[0];
        p_.NextToken();
      }
      break;
    }
    default: p_.UnexpectedToken(K::Equal);
  }
  bareAllowed_ = savedBare;
}

// ---- whole texts -------------------------------------------------------------------

std::unique_ptr<TCvdExpression> ParseSqlExpressionText(std::u16string text, bool positional) {
  // Parses a text that holds one expression and nothing else. No subquery support is handed to the
  // productions here.
  TSqlParser parser;
  parser.SetPositionalParameters(positional);
  parser.SetText(std::move(text));
  parser.BeginParse();
  TSqlExpressionParser productions(parser);
  auto e = productions.ParseExpression();
  // The productions stop at the first token they cannot use, so without this check a text such as
  // «a b» would pass as a.
  parser.Check(K::EndOfStatement);
  return e;
}

// The counterpart for a search condition, with the same check that the whole text was used. A bare
// expression such as «a» raises, as a condition needs a predicate.
std::unique_ptr<TCvdSearchCondition> ParseSqlConditionText(std::u16string text, bool positional) {
  TSqlParser parser;
  parser.SetPositionalParameters(positional);
  parser.SetText(std::move(text));
  parser.BeginParse();
  TSqlExpressionParser productions(parser);
  auto c = productions.ParseSearchCondition();
  parser.Check(K::EndOfStatement);
  return c;
}

}  // namespace cvd

/*
 * Turns SQL text into command objects by recursive descent, reading tokens from one shared lexer,
 * p_, that holds the current token. ParseSqlStatements drives it: the first statement starts the
 * lexer, and later ones continue where the previous statement stopped. ParseStatement picks a
 * production by leading keyword; queries descend from ParseQuery through set operators and
 * INTERSECT terms to SELECT blocks, whose conditions and values come from expressions_. That
 * expression parser is handed this object, so queries and expressions can nest in each other.
 * Syntax errors leave by exception, so productions return finished nodes and pass ownership up
 * through unique_ptr.
 */
#include "engine/sql/statement/statement_parser.h"

#include "engine/foundation/base/engine_error_codes.h"

namespace cvd {

using K = TSqlTokenKind;

// Query expressions, primaries and table references nest through
// parentheses; their recursion is bounded like the expressions'.
class TSqlStatementParser::TDepth {
 public:
  // The counter is shared by query expressions, terms, primaries and table references, so it
  // measures their combined nesting. A pair of parentheses around a query costs three levels: with
  // the counter at 0, ((SELECT ...)) reaches 9. A depth equal to kMaxSqlNesting is still accepted.
  explicit TDepth(TSqlStatementParser& owner) : owner_(owner) {
    if (++owner_.depth_ > kMaxSqlNesting) owner_.p_.RaiseAtToken(kErrExpressionTooLong, u"");
  }
  ~TDepth() { --owner_.depth_; }
  // A copied guard would decrement the counter twice for one increment.
  TDepth(const TDepth&) = delete;
  TDepth& operator=(const TDepth&) = delete;

 private:
  TSqlStatementParser& owner_;
};

TSqlStatementParser::TSqlStatementParser(TSqlParser& parser, TCvdSessionContext* context)
    : p_(parser), context_(context), expressions_(parser, this) {}

// ---- entry operations ----------------------------------------------------------------

std::unique_ptr<TCvdSqlCommand> TSqlStatementParser::ParseFirstStatement() {
  // BeginParse brings in the first token, so this entry must come before ParseNextStatement, which
  // starts from whatever token is current.
  p_.BeginParse();
  return ParseStatement();
}

// Null means the text is used up. ParseStatement has already consumed the separating semicolon, so
// a text ending in one yields null here instead of an attempt to parse an empty statement.
std::unique_ptr<TCvdSqlCommand> TSqlStatementParser::ParseNextStatement() {
  if (p_.Token() == K::EndOfStatement) return nullptr;
  return ParseStatement();
}

// Stops at the first token the condition cannot use and does not complain about it; ExpectEnd is
// the separate step that rejects trailing text.
std::unique_ptr<TCvdSearchCondition> TSqlStatementParser::ParseConditionText() {
  p_.BeginParse();
  return ParseSearchCondition();
}

std::unique_ptr<TCvdExpression> TSqlStatementParser::ParseExpression() {
  return expressions_.ParseExpression();
}

std::unique_ptr<TCvdSearchCondition> TSqlStatementParser::ParseSearchCondition() {
  return expressions_.ParseSearchCondition();
}

// Check tests the current token without consuming it, whereas Expect also moves past it. Mixing
// them up in a production skips a token or reads one twice.
void TSqlStatementParser::ExpectEnd() { p_.Check(K::EndOfStatement); }

// ---- statements ----------------------------------------------------------------------

std::unique_ptr<TCvdSqlCommand> TSqlStatementParser::ParseStatement() {
  std::unique_ptr<TCvdSqlCommand> command;
  switch (p_.Token()) {
    case K::Insert:
      p_.NextToken();
      command = ParseInsert();
      break;
    case K::Update:
      p_.NextToken();
      // The index word stays the current token for ParseUpdateIndex, unlike the CREATE branches
      // below, which consume it before calling their production.
      command = p_.Token() == K::FulltextIndex || p_.Token() == K::Index ? ParseUpdateIndex()
                                                                        : ParseUpdate();
      break;
    case K::Drop:
      p_.NextToken();
      command = ParseDrop();
      break;
    case K::Alter:
      p_.NextToken();
      p_.Check(K::Table);
      p_.NextToken();
      command = ParseAlterTable();
      break;
    case K::Create:
      p_.NextToken();
      switch (p_.Token()) {
        case K::Table:
          p_.NextToken();
          command = ParseCreateTable();
          break;
        case K::FulltextIndex:
          p_.NextToken();
          command = ParseCreateFulltextIndex();
          break;
        case K::Index:
          p_.Expect(K::Index);
          // The argument records whether UNIQUE was read, since that word is consumed before the
          // call.
          command = ParseCreateIndex(false);
          break;
        case K::Unique:
          p_.NextToken();
          p_.Expect(K::Index);
          command = ParseCreateIndex(true);
          break;
        default: p_.UnexpectedToken(K::Table);
      }
      break;
    case K::Delete:
      p_.NextToken();
      command = ParseDelete();
      break;
    // No token is consumed here because ParseQuery needs to see it. A query may start with SELECT,
    // TABLE or a left parenthesis; any other word is reported by ParseTablePrimary as a missing
    // SELECT.
    default: command = ParseQuery(); break;
  }
  // A statement must be closed by a semicolon or by the end of the text, so two statements without
  // a semicolon between them are an error. After the semicolon the current token already belongs
  // to the next statement.
  if (p_.Token() == K::Semicolon) {
    p_.NextToken();
  } else {
    p_.Check(K::EndOfStatement);
  }
  return command;
}

// ---- queries -------------------------------------------------------------------------

std::unique_ptr<TCvdSqlQuery> TSqlStatementParser::ParseQuery() {
  // ORDER BY is read here and not in ParseQueryExpression, so in A UNION B ORDER BY x the sort
  // applies to the whole union, and a parenthesised operand cannot carry its own.
  auto query = std::make_unique<TCvdSqlQuery>(context_);
  query->Body = ParseQueryExpression();
  if (p_.Token() == K::Order) {
    p_.NextToken();
    p_.Expect(K::By);
    query->SortSpecifications.Add(ParseSortSpecification());
    while (p_.Token() == K::Comma) {
      p_.NextToken();
      query->SortSpecifications.Add(ParseSortSpecification());
    }
  }
  return query;
}

namespace {

// A sort column may be spelt like any word (keywords included) or be a
// number; punctuation, parameters and the end of the text are no names.
bool IsSortWord(K kind) {
  switch (kind) {
    case K::Asterisk: case K::Comma: case K::Slash: case K::Dot: case K::EndOfStatement:
    case K::Equal: case K::GreaterEqual: case K::LessEqual: case K::Exclamation: case K::Greater:
    case K::LeftParen: case K::Less: case K::Minus: case K::NotEqual: case K::Parameter:
    case K::Pipe: case K::Plus: case K::RightParen: case K::Semicolon:
      return false;
    default: return true;
  }
}

// String tokens count as names too, so a table name, an alias or a part after a dot may be written
// as one.
bool IsNameToken(K kind) { return kind == K::Identifier || kind == K::Name || kind == K::String; }

}  // namespace

std::unique_ptr<TCvdSqlSortSpecification> TSqlStatementParser::ParseSortSpecification() {
  if (!IsSortWord(p_.Token())) p_.UnexpectedToken(K::Identifier);
  auto sort = std::make_unique<TCvdSqlSortSpecification>();
  // The column is kept as plain text: t.a becomes "t.a", and a number such as 2 is stored as "2"
  // without being resolved here.
  sort->ColumnName = p_.TokenText();
  p_.NextToken();
  if (p_.Token() == K::Dot) {
    p_.NextToken();
    if (!IsSortWord(p_.Token())) p_.UnexpectedToken(K::Identifier);
    sort->ColumnName += u"." + p_.TokenText();
    p_.NextToken();
  }
  if (p_.Token() == K::Desc) {
    sort->Ascending = false;
    p_.NextToken();
  }
  if (p_.Token() == K::Asc) p_.NextToken();
  return sort;
}

// Both outputs are left untouched unless their words appear, so a null correspondingColumns means
// that no BY list was given.
void TSqlStatementParser::ParseSetOptions(
    bool& all, std::unique_ptr<std::vector<std::u16string>>& correspondingColumns) {
  if (p_.Token() == K::All) {
    all = true;
    p_.NextToken();
  }
  if (p_.Token() != K::Corresponding) return;
  p_.NextToken();
  // CORRESPONDING without BY leaves no mark.
  if (p_.Token() != K::By) return;
  p_.NextToken();
  correspondingColumns = std::make_unique<std::vector<std::u16string>>();
  ParseColumnList(*correspondingColumns);
}

std::unique_ptr<TCvdSqlTableExpression> TSqlStatementParser::ParseQueryExpression() {
  TDepth depth(*this);
  auto expression = std::make_unique<TCvdSqlTableExpression>(ParseTableTerm());
  if (p_.Token() == K::Union || p_.Token() == K::Except) {
    expression->IsUnion = p_.Token() == K::Union;
    p_.NextToken();
    ParseSetOptions(expression->All, expression->CorrespondingColumns);
    // Recursing for the right operand nests a chain to the right: A UNION B UNION C becomes A
    // UNION (B UNION C). Each further operand therefore also uses up nesting depth.
    expression->Right = ParseQueryExpression();
  }
  return expression;
}

std::unique_ptr<TCvdSqlTableTerm> TSqlStatementParser::ParseTableTerm() {
  TDepth depth(*this);
  auto term = std::make_unique<TCvdSqlTableTerm>(ParseTablePrimary());
  // INTERSECT is handled one level below UNION and EXCEPT and so binds tighter: A UNION B
  // INTERSECT C is read as A UNION (B INTERSECT C).
  if (p_.Token() == K::Intersect) {
    p_.NextToken();
    ParseSetOptions(term->All, term->CorrespondingColumns);
    term->Right = ParseTableTerm();
  }
  return term;
}

std::unique_ptr<TCvdSqlTablePrimitive> TSqlStatementParser::ParseTablePrimary() {
  TDepth depth(*this);
  switch (p_.Token()) {
    case K::LeftParen: {
      p_.NextToken();
      // Going back to the full query expression lets parentheses override that binding, as in (A
      // UNION B) INTERSECT C.
      auto primitive = std::make_unique<TCvdSqlTableSimplePrimitive>(ParseQueryExpression());
      p_.Check(K::RightParen);
      p_.NextToken();
      return primitive;
    }
    case K::Table: {
      p_.NextToken();
      p_.CheckName();
      auto primitive = std::make_unique<TCvdSqlTableSimplePrimitive>(p_.TokenText());
      p_.NextToken();
      return primitive;
    }
    case K::Select: return ParseSelectBlock();
    // UnexpectedToken must not return: this branch has no value to give back.
    default: p_.UnexpectedToken(K::Select);
  }
}

// Appends to the list in source order and keeps duplicates; (a, t.b) adds "a" and "b". The
// parentheses are required and consumed here.
void TSqlStatementParser::ParseColumnList(std::vector<std::u16string>& list) {
  p_.Expect(K::LeftParen);
  do {
    if (p_.Token() == K::Comma) p_.NextToken();
    p_.CheckName();
    std::u16string name = p_.TokenText();
    p_.NextToken();
    if (p_.Token() == K::Dot) {
      // The qualifier is dropped.
      p_.NextToken();
      p_.CheckName();
      name = p_.TokenText();
      p_.NextToken();
    }
    list.push_back(std::move(name));
  } while (p_.Token() == K::Comma);
  p_.Expect(K::RightParen);
}

std::unique_ptr<TCvdSqlSelectExpression> TSqlStatementParser::ParseSelectBlock() {
  auto block = std::make_unique<TCvdSqlSelectExpression>(context_);
  p_.Check(K::Select);
  p_.NextToken();
  if (p_.Token() == K::Top) {
    p_.NextToken();
    p_.Check(K::Number);
    // The 64-bit accumulator cannot overflow, because the limit is tested after each digit: at
    // most 2147483647 is multiplied by ten, plus nine, giving 21474836479. So 2147483647 is
    // accepted and 2147483648 is a syntax error, as is a number with a decimal point.
    int64_t top = 0;
    const std::u16string& digits = p_.TokenText();
    for (const char16_t c : digits) {
      if (c < u'0' || c > u'9') p_.SyntaxError();
      top = top * 10 + (c - u'0');
      if (top > INT32_MAX) p_.SyntaxError();
    }
    if (digits.empty()) p_.SyntaxError();
    block->Top = static_cast<int32_t>(top);
    p_.NextToken();
  }
  if (p_.Token() == K::Distinct) {
    block->Distinct = true;
    p_.NextToken();
  }
  if (p_.Token() == K::Asterisk) {
    // A null expression marks an asterisk, and the empty name means all tables. The asterisk must
    // stand alone: after it FROM is required, so SELECT *, a is rejected.
    block->AddElement(std::make_unique<TCvdSqlSelectElement>(std::u16string(), nullptr));
    p_.NextToken();
  } else {
    do {
      if (p_.Token() == K::Comma) p_.NextToken();
      std::unique_ptr<TCvdSqlSelectElement> element = ParseSelectElement();
      std::u16string alias;
      // Without AS, an alias must be an Identifier token; after AS, ParseQualifiedName decides
      // what is allowed, and the alias may contain dots.
      if (p_.Token() == K::As || p_.Token() == K::Identifier) {
        if (p_.Token() == K::As) p_.NextToken();
        alias = ParseQualifiedName();
      }
      block->AddElement(std::move(element), std::move(alias));
    } while (p_.Token() == K::Comma);
  }
  p_.Expect(K::From);
  block->TableReferences.Add(ParseTableReference());
  while (p_.Token() == K::Comma) {
    p_.NextToken();
    block->TableReferences.Add(ParseTableReference());
  }
  // The clauses are tested once each in this fixed order. One out of place is not consumed and
  // surfaces as an unexpected token in the caller.
  if (p_.Token() == K::Where) {
    p_.NextToken();
    block->Where = ParseSearchCondition();
  }
  if (p_.Token() == K::Group) {
    p_.NextToken();
    p_.Expect(K::By);
    block->GroupBy.push_back(ParseExpression());
    while (p_.Token() == K::Comma) {
      p_.NextToken();
      block->GroupBy.push_back(ParseExpression());
    }
    // RASTER is recognised only after a GROUP BY list, and then FROM, TO and STEP are all
    // mandatory and in this order.
    if (p_.Token() == K::Raster) {
      p_.NextToken();
      p_.Expect(K::From);
      block->RasterFrom = ParseExpression();
      p_.Expect(K::To);
      block->RasterTo = ParseExpression();
      p_.Expect(K::Step);
      block->RasterStep = ParseExpression();
    }
  }
  if (p_.Token() == K::Having) {
    p_.NextToken();
    block->Having = ParseSearchCondition();
  }
  return block;
}

std::unique_ptr<TCvdSqlSelectElement> TSqlStatementParser::ParseSelectElement() {
  // Telling t.* from an expression such as t.a + 1 takes more than one token of lookahead. The
  // position is saved, and if no asterisk follows the dot, it is restored so that ParseExpression
  // reads the element from its first token. The restore comes before that call because a subquery
  // inside would overwrite the single saved state.
  p_.SaveState();
  if (p_.Token() == K::Identifier || p_.Token() == K::Name) {
    std::u16string table = p_.TokenText();
    p_.NextToken();
    if (p_.Token() == K::Dot) {
      p_.NextToken();
      if (p_.Token() == K::Asterisk) {
        p_.NextToken();
        return std::make_unique<TCvdSqlSelectElement>(std::move(table), nullptr);
      }
    }
    p_.RestoreState();
  }
  return std::make_unique<TCvdSqlSelectElement>(std::u16string(), ParseExpression());
}

// Joins the parts into one string, so a.b.c comes back as "a.b.c"; callers that need the parts
// must split it again.
std::u16string TSqlStatementParser::ParseQualifiedName() {
  p_.CheckName();
  std::u16string name = p_.TokenText();
  p_.NextToken();
  while (p_.Token() == K::Dot) {
    name += u".";
    p_.NextToken();
    if (!IsNameToken(p_.Token())) p_.UnknownIdentifier(p_.TokenText());
    name += p_.TokenText();
    p_.NextToken();
  }
  return name;
}

// Takes a single name token and leaves a following dot unread. It has its own error code instead
// of the general unexpected-token report.
std::u16string TSqlStatementParser::ParseTableName() {
  if (!IsNameToken(p_.Token())) p_.RaiseAtToken(kErrBadTableName, u"");
  std::u16string name = p_.TokenText();
  p_.NextToken();
  return name;
}

bool TSqlStatementParser::AtJoinWord() const {
  switch (p_.Token()) {
    case K::Full: case K::Inner: case K::Join: case K::Left: case K::Right: return true;
    default: return false;
  }
}

std::unique_ptr<TCvdSqlTableReference> TSqlStatementParser::ParseTableReference() {
  TDepth depth(*this);
  std::unique_ptr<TCvdSqlTableReference> reference;
  if (p_.Token() == K::LeftParen) {
    p_.NextToken();
    reference = ParseTableReference();
    p_.Check(K::RightParen);
    p_.NextToken();
  } else {
    reference = std::make_unique<TCvdSqlTableReference>(ParseTableName());
    if (p_.Token() == K::As) p_.NextToken();
    // Without an alias the table name takes its place, so Alias is filled for every plain table.
    // Join words are not name tokens, so in A LEFT JOIN B the word LEFT is not mistaken for an
    // alias.
    reference->Alias = IsNameToken(p_.Token()) ? ParseQualifiedName() : reference->TableName;
  }
  if (AtJoinWord()) return ParseJoin(std::move(reference));
  return reference;
}

std::unique_ptr<TCvdSqlTableReference> TSqlStatementParser::ParseJoin(
    std::unique_ptr<TCvdSqlTableReference> left) {
  // A chain of joins nests to the left: ((A, B), C).
  do {
    auto join = std::make_unique<TCvdSqlTableReference>();
    join->Left = std::move(left);
    join->IsJoin = true;
    switch (p_.Token()) {
      // The word JOIN is left in place here, since the Expect after the switch consumes it for all
      // join kinds.
      case K::Join: join->JoinKind = TSqlJoinKind::Inner; break;
      case K::Inner:
        join->JoinKind = TSqlJoinKind::Inner;
        p_.NextToken();
        break;
      default:
        // Only LEFT, RIGHT and FULL can get here, because AtJoinWord guards both the call and the
        // loop; a word added there needs its own case, or it would become a full join.
        join->JoinKind = p_.Token() == K::Left    ? TSqlJoinKind::LeftOuter
                         : p_.Token() == K::Right ? TSqlJoinKind::RightOuter
                                                  : TSqlJoinKind::FullOuter;
        p_.NextToken();
        if (p_.Token() == K::Outer) p_.NextToken();
        break;
    }
    p_.Expect(K::Join);
    // The right side may itself be a join if its ON comes first: A JOIN B JOIN C ON x ON y gives A
    // JOIN (B JOIN C ON x) ON y. In A JOIN B ON x JOIN C ON y, the ON ends the right side after B
    // and the loop takes the second join.
    join->Right = ParseTableReference();
    p_.Expect(K::On);
    join->JoinCondition = ParseSearchCondition();
    join->JoinCondition->Simplify();
    left = std::move(join);
  } while (AtJoinWord());
  return left;
}

// ---- INSERT, UPDATE, DELETE ------------------------------------------------------------

std::unique_ptr<TCvdExpression> TSqlStatementParser::ParseTargetColumn() {
  // What is no column is reported at its start (the expression may hold a
  // subquery, whose productions reuse the lexer's one saved state).
  const int32_t row = p_.CurrentRow();
  const int32_t column = p_.CurrentColumn();
  // Text and line are copied because parsing the expression moves the lexer on before the error
  // can be raised.
  const std::u16string found = p_.TokenText();
  const std::u16string line = p_.CurrentLine();
  std::unique_ptr<TCvdExpression> target = ParseExpression();
  const TCvdFactor* factor = target->SingleFactor();
  // The target is parsed as a general expression and then narrowed to one unsigned column: a
  // passes, while -a and a + 1 are rejected.
  if (factor == nullptr || !factor->IsColumn() || factor->Sign != TSqlSign::None) {
    throw ECvdSqlUnexpectedToken(row, column, TSqlParser::TokenName(K::Name), found, line);
  }
  return target;
}

std::unique_ptr<TCvdSqlCommand> TSqlStatementParser::ParseInsert() {
  // The column list is optional, and the data may be a value list or a query, with VALUES also
  // allowed in front of SELECT. SELECT is tested but not consumed, as ParseQuery starts on it.
  auto insert = std::make_unique<TCvdSqlInsertCommand>(context_);
  p_.Expect(K::Into);
  insert->TableName = ParseTableName();
  switch (p_.Token()) {
    case K::LeftParen:
      p_.NextToken();
      for (;;) {
        insert->AddColumn(ParseTargetColumn());
        if (p_.Token() == K::RightParen) break;
        p_.Expect(K::Comma);
      }
      p_.NextToken();
      if (p_.Token() == K::Values) {
        p_.Expect(K::Values);
        if (p_.Token() == K::LeftParen) {
          ParseInsertValues(*insert);
        } else if (p_.Token() == K::Select) {
          insert->Query = ParseQuery();
        } else {
          p_.UnexpectedToken(K::LeftParen);
        }
      } else if (p_.Token() == K::Select) {
        insert->Query = ParseQuery();
      } else {
        p_.UnexpectedToken(K::Values);
      }
      break;
    case K::Values:
      p_.Expect(K::Values);
      if (p_.Token() == K::LeftParen) {
        ParseInsertValues(*insert);
      } else if (p_.Token() == K::Select) {
        insert->Query = ParseQuery();
      } else {
        p_.UnexpectedToken(K::LeftParen);
      }
      break;
    case K::Select: insert->Query = ParseQuery(); break;
    default: p_.UnexpectedToken(K::LeftParen);
  }
  return insert;
}

// The count is tested before a value is parsed: for columns (a, b) and VALUES (1, 2, 3),
// ValueCount is 2 when 3 is the current token, so the error points at 3. Without a column list
// ColumnCount is 0 and the test is skipped, so the columns must be added before this call.
void TSqlStatementParser::ParseInsertValues(TCvdSqlInsertCommand& insert) {
  p_.Expect(K::LeftParen);
  do {
    if (p_.Token() == K::Comma) p_.NextToken();
    // Reported at the first value too many.
    if (insert.ColumnCount() > 0 && insert.ValueCount() == insert.ColumnCount()) {
      p_.RaiseAtToken(kErrTooManyValues, u"");
    }
    insert.AddValue(ParseExpression());
  } while (p_.Token() == K::Comma);
  p_.Expect(K::RightParen);
}

std::unique_ptr<TCvdSqlCommand> TSqlStatementParser::ParseUpdate() {
  auto update = std::make_unique<TCvdSqlUpdateCommand>(context_);
  update->TableName = ParseTableName();
  p_.Expect(K::Set);
  for (;;) {
    // Column and value are added in the same pass, so the nth value belongs to the nth column.
    update->AddColumn(ParseTargetColumn());
    p_.Expect(K::Equal);
    update->AddValue(ParseExpression());
    if (p_.Token() != K::Comma) break;
    p_.NextToken();
  }
  if (p_.Token() == K::Where) {
    p_.NextToken();
    update->Where = ParseSearchCondition();
  }
  return update;
}

std::unique_ptr<TCvdSqlCommand> TSqlStatementParser::ParseDelete() {
  auto command = std::make_unique<TCvdSqlDeleteCommand>(context_);
  p_.Expect(K::From);
  command->TableName = ParseTableName();
  if (p_.Token() == K::Where) {
    p_.NextToken();
    command->Where = ParseSearchCondition();
  }
  return command;
}

// ---- predicates over queries -----------------------------------------------------------

std::unique_ptr<TCvdBooleanFactor> TSqlStatementParser::ParseSubqueryComparison(
    TSqlPredicateKind kind, bool all) {
  // Reads from the first token of the query and, through ParseQuery, accepts ORDER BY. A
  // parenthesis that encloses the whole subquery, ORDER BY included, has to be consumed by the
  // caller.
  return std::make_unique<TCvdSqlSubQueryComparison>(kind, all, ParseQuery());
}

std::unique_ptr<TCvdBooleanFactor> TSqlStatementParser::MakeFulltextPredicate(
    std::unique_ptr<TCvdExpression> searchText, std::u16string tableName) {
  // Reads no tokens; it only wraps parts that are already parsed and takes over the search text.
  return std::make_unique<TCvdSqlFulltextPredicate>(std::move(searchText), std::move(tableName));
}

// ---- whole texts -----------------------------------------------------------------------

std::vector<std::unique_ptr<TCvdSqlCommand>> ParseSqlStatements(std::u16string text,
                                                                TCvdSessionContext* context,
                                                                bool positional) {
  TSqlParser parser;
  parser.SetPositionalParameters(positional);
  parser.SetText(std::move(text));
  TSqlStatementParser statements(parser, context);
  std::vector<std::unique_ptr<TCvdSqlCommand>> list;
  // The first statement is parsed unconditionally, so a returned list is never empty: an empty
  // text raises an error for the missing SELECT. An error in a later statement also discards the
  // commands already parsed, as the exception leaves before the list is returned.
  list.push_back(statements.ParseFirstStatement());
  while (auto next = statements.ParseNextStatement()) list.push_back(std::move(next));
  return list;
}

}  // namespace cvd

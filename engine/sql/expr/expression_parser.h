// The expression and condition productions of the SQL parser: scalar
// expressions (terms, factors, CASE, the SQL function calls) and search
// conditions with their predicates. They pull tokens from a TSqlParser;
// the statement productions call them with the parser positioned on the
// first token and get the tree back with the parser on the token after it.
//
// Precedence: OR below AND below NOT; "+"/"-" below "*", "/", DIV, MOD.
// A predicate that starts with "(" is a parenthesised condition unless the
// parentheses hold only an expression that an operator follows, as in
// «(a + b) * 2 = c».
//
// Every grammar error raises ESqlParser at the first token that does not
// fit; no partial tree is returned. Nesting deeper than kMaxSqlNesting
// raises engine error 60 (the tree's walks are recursive).
#pragma once

#include <memory>
#include <string>

#include "engine/sql/expr/condition.h"
#include "engine/sql/expr/functions.h"
#include "engine/sql/syntax/lexer.h"

namespace cvd {

inline constexpr int kMaxSqlNesting = 200;

// The predicates that hold a query or name a table (EXISTS, IN and the
// ANY/SOME/ALL comparisons over a subquery, CONTAINS): their nodes belong to
// the statement layer, which implements this and hands it to the
// expression parser. Without one those predicates are syntax errors.
class ISqlSubqueryProductions {
 public:
  virtual ~ISqlSubqueryProductions() = default;
  // The parser is on the first token of the query (after its "("): parses
  // the query and returns a comparison of Kind over it; the caller sets
  // Left and Negated and reads the closing ")".
  virtual std::unique_ptr<TCvdBooleanFactor> ParseSubqueryComparison(TSqlPredicateKind kind,
                                                                     bool all) = 0;
  // The full-text predicate of CONTAINS (search IN table.* or IN *); an
  // empty TableName stands for «*».
  virtual std::unique_ptr<TCvdBooleanFactor> MakeFulltextPredicate(
      std::unique_ptr<TCvdExpression> searchText, std::u16string tableName) = 0;
};

class TSqlExpressionParser {
 public:
  explicit TSqlExpressionParser(TSqlParser& parser, ISqlSubqueryProductions* subqueries = nullptr)
      : p_(parser), subqueries_(subqueries) {}

  std::unique_ptr<TCvdExpression> ParseExpression();
  std::unique_ptr<TCvdTerm> ParseTerm();
  std::unique_ptr<TCvdFactor> ParseFactor();
  std::unique_ptr<TCvdSearchCondition> ParseSearchCondition();
  std::unique_ptr<TCvdBooleanTerm> ParseBooleanTerm();
  std::unique_ptr<TCvdBooleanFactor> ParsePredicate();

 private:
  class TDepth;
  std::unique_ptr<TCvdExpression> ParseExpressionFrom(std::unique_ptr<TCvdTerm> first);
  std::unique_ptr<TCvdTerm> ParseTermFrom(std::unique_ptr<TCvdFactor> first);
  std::unique_ptr<TCvdFunction> ParseSqlFunction(uint8_t code);
  std::unique_ptr<TCvdFunction> ParseRoutineCall(uint8_t group, uint8_t number, int minimum,
                                                 int maximum);
  static bool NeedsArguments(uint8_t group, uint8_t number, int minimum);
  bool NextIsLeftParen();
  std::unique_ptr<TCvdFactor> ParseCase(TSqlSign sign);
  // The rest of a predicate whose left operand has been read; a subquery
  // comparison replaces Factor by its own node.
  void ParsePredicateOperator(std::unique_ptr<TCvdBooleanFactor>& factor);
  std::unique_ptr<TCvdBooleanFactor> ParseContains(bool negated);
  // Moves Left and Negated of Factor into a comparison over the query that
  // follows, which replaces it.
  void ParseSubquery(std::unique_ptr<TCvdBooleanFactor>& factor, TSqlPredicateKind kind, bool all);
  std::u16string ParseColumnName();

  TSqlParser& p_;
  ISqlSubqueryProductions* subqueries_;
  int depth_ = 0;
  // True while a "(" of a predicate is open: an expression alone may stand
  // there when ")" follows it.
  int bareAllowed_ = 0;
};

// A whole text as one expression or one search condition (the end of the
// text must follow). Positional: "?" parameters instead of ":name".
std::unique_ptr<TCvdExpression> ParseSqlExpressionText(std::u16string text, bool positional = false);
std::unique_ptr<TCvdSearchCondition> ParseSqlConditionText(std::u16string text,
                                                           bool positional = false);

}  // namespace cvd

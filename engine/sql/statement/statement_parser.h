// The statement productions of the SQL parser: the entry operations, the
// statement dispatcher, queries with their set operations, SELECT blocks,
// table references and joins, INSERT, UPDATE and DELETE. Expressions and
// search conditions come from TSqlExpressionParser, which calls back here
// (ISqlSubqueryProductions) for the predicates that hold a query.
//
// The data-definition statements (CREATE, ALTER, DROP, UPDATE INDEX) are
// dispatched here and parsed by the productions of ddl_parser.cpp.
//
// Every grammar error raises ESqlParser at the first token that does not
// fit, with its row and column; a production frees what it built before
// the error passes on, so the caller gets the exception and no tree.
#pragma once

#include <memory>
#include <string>

#include "engine/sql/expr/expression_parser.h"
#include "engine/sql/statement/command.h"
#include "engine/sql/statement/query_nodes.h"
#include "engine/sql/statement/write_nodes.h"
#include "engine/sql/syntax/lexer.h"

namespace cvd {

class TSqlStatementParser final : private ISqlSubqueryProductions {
 public:
  // Parser holds the text and the parameter switch. Context (the session,
  // may be null) becomes the owner of every command node and SELECT block.
  TSqlStatementParser(TSqlParser& parser, TCvdSessionContext* context);

  // BeginParse, then one statement.
  std::unique_ptr<TCvdSqlCommand> ParseFirstStatement();
  // The next statement of the text, or null at its end.
  std::unique_ptr<TCvdSqlCommand> ParseNextStatement();
  // BeginParse, then one search condition (the caller checks the end).
  std::unique_ptr<TCvdSearchCondition> ParseConditionText();
  std::unique_ptr<TCvdExpression> ParseExpression();
  std::unique_ptr<TCvdSearchCondition> ParseSearchCondition();
  void ExpectEnd();

  TSqlParser& Lexer() noexcept { return p_; }
  TSqlExpressionParser& Expressions() noexcept { return expressions_; }
  TCvdSessionContext* Context() const noexcept { return context_; }

  // ---- productions --------------------------------------------------------
  std::unique_ptr<TCvdSqlCommand> ParseStatement();
  std::unique_ptr<TCvdSqlQuery> ParseQuery();
  std::unique_ptr<TCvdSqlTableExpression> ParseQueryExpression();
  std::unique_ptr<TCvdSqlTableTerm> ParseTableTerm();
  std::unique_ptr<TCvdSqlTablePrimitive> ParseTablePrimary();
  std::unique_ptr<TCvdSqlSelectExpression> ParseSelectBlock();
  std::unique_ptr<TCvdSqlSelectElement> ParseSelectElement();
  std::unique_ptr<TCvdSqlTableReference> ParseTableReference();
  std::unique_ptr<TCvdSqlTableReference> ParseJoin(std::unique_ptr<TCvdSqlTableReference> left);
  std::unique_ptr<TCvdSqlSortSpecification> ParseSortSpecification();
  void ParseColumnList(std::vector<std::u16string>& list);
  std::u16string ParseQualifiedName();
  std::u16string ParseTableName();
  std::unique_ptr<TCvdSqlCommand> ParseInsert();
  std::unique_ptr<TCvdSqlCommand> ParseUpdate();
  std::unique_ptr<TCvdSqlCommand> ParseDelete();

  // ---- data definition (ddl_parser.cpp) ------------------------------------
  // Each starts on the token after the words the dispatcher read:
  // CREATE TABLE, CREATE FULLTEXTINDEX, CREATE [UNIQUE] INDEX, ALTER TABLE,
  // DROP, and UPDATE followed by INDEX or FULLTEXTINDEX (on that word).
  std::unique_ptr<TCvdSqlCommand> ParseCreateTable();
  std::unique_ptr<TCvdSqlCommand> ParseCreateFulltextIndex();
  std::unique_ptr<TCvdSqlCommand> ParseCreateIndex(bool unique);
  std::unique_ptr<TCvdSqlCommand> ParseAlterTable();
  std::unique_ptr<TCvdSqlCommand> ParseDrop();
  std::unique_ptr<TCvdSqlCommand> ParseUpdateIndex();

 private:
  class TDepth;
  std::unique_ptr<TCvdBooleanFactor> ParseSubqueryComparison(TSqlPredicateKind kind,
                                                             bool all) override;
  std::unique_ptr<TCvdBooleanFactor> MakeFulltextPredicate(
      std::unique_ptr<TCvdExpression> searchText, std::u16string tableName) override;
  // An expression that must be a single column reference (INSERT and
  // UPDATE targets).
  std::unique_ptr<TCvdExpression> ParseTargetColumn();
  void ParseInsertValues(TCvdSqlInsertCommand& insert);
  bool AtJoinWord() const;

  TSqlParser& p_;
  TCvdSessionContext* context_;
  TSqlExpressionParser expressions_;
  int depth_ = 0;
};

// A whole text as its statements, in order; the statements share the
// parser's parameter numbering. Raises ESqlParser.
std::vector<std::unique_ptr<TCvdSqlCommand>> ParseSqlStatements(std::u16string text,
                                                                TCvdSessionContext* context,
                                                                bool positional = false);

}  // namespace cvd

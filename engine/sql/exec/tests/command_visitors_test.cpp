// The visitors the commands run over syntax trees: parameter lists handed
// down, aggregates reset and accumulated row by row, and the full-text
// walk refusing FULLTEXTRANK.
#include <gtest/gtest.h>

#include "engine/sql/exec/command_objects.h"
#include "engine/sql/statement/statement_parser.h"
#include "engine/sql/testing/sql_table_fixture.h"

namespace cvd::test {
namespace {

using CommandVisitors = SqlTableTest;

TEST_F(CommandVisitors, InitNodesHandsTheListToFactorsAndQueries) {
  auto nodes = ParseSqlStatements(u"SELECT X FROM T WHERE X = :p AND Y = :q", session_);
  ASSERT_EQ(nodes.size(), 1u);
  TCvdSqlVariableList list;
  TCvdInitNodesVisitor init(list);
  nodes[0]->Accept(init);
  auto& query = dynamic_cast<TCvdSqlQuery&>(*nodes[0]);
  EXPECT_EQ(query.Parameters, &list);

  struct Factors final : TCvdSyntaxNodeVisitor {
    bool Visit(TCvdSyntaxNode& n) override {
      if (auto* f = dynamic_cast<TCvdSimpleFactor*>(&n); f && f->IsParameter()) Lists.push_back(f->ParameterList);
      return true;
    }
    std::vector<TCvdSqlVariableList*> Lists;
  } factors;
  nodes[0]->Accept(factors);
  EXPECT_EQ(factors.Lists, (std::vector<TCvdSqlVariableList*>{&list, &list}));
}

TEST_F(CommandVisitors, AggregatesAreResetAndAccumulatedRowByRow) {
  auto sum = Expr(u"SUM(X) + COUNT(*)");
  int64_t expected = 0;
  for (const TSqlTestRow& r : rows) expected += r.X.value_or(0);
  expected += static_cast<int64_t>(rows.size());

  for (int round = 0; round < 2; ++round) {  // a reset forgets the earlier round
    TCvdResetAggregationsVisitor reset;
    sum->Accept(reset);
    TCvdCalcAggregationsVisitor calc;
    ForEachRow([&](size_t) { sum->Accept(calc); });
    EXPECT_EQ(SqlDisplayText(ValueOf(*sum)), std::to_string(expected)) << round;
  }
}

TEST_F(CommandVisitors, FulltextWalkRefusesFulltextRank) {
  auto condition = ParseSqlConditionText(u"X = 1 OR FULLTEXTRANK(S, 'abc') > 0");
  TCvdFulltextVisitor fulltext;
  try {
    condition->Accept(fulltext);
    FAIL() << "no exception";
  } catch (const ESqlCommand& e) {
    EXPECT_EQ(e.ErrorCode(), kErrInternal);
    EXPECT_EQ(e.Description(), u"Not yet implemented");
  }
  // Without CONTAINS or FULLTEXTRANK the walk changes nothing.
  auto plain = ParseSqlConditionText(u"X = 1 AND S LIKE 'a%'");
  EXPECT_NO_THROW(plain->Accept(fulltext));
}

}  // namespace
}  // namespace cvd::test

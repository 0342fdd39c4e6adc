// Grouping and DISTINCT over the fixture's table T, with the query's
// Intermediate and Result built here as the query command builds them:
// groups, aggregates over no rows, TOP, HAVING, RASTER, ORDER BY and the
// distinct rows.
#include "engine/sql/exec/grouping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/session/database/sql_session.h"
#include "engine/sql/exec/query_command.h"
#include "engine/sql/exec/query_plan.h"
#include "engine/sql/exec/result_set.h"
#include "engine/sql/exec/set_operations.h"
#include "engine/session/database/sqltests/setop_rows.h"
#include "engine/sql/statement/statement_parser.h"
#include "engine/session/database/sqltests/sql_session_fixture.h"

namespace cvd::test {
namespace {

class GroupingTest : public SqlTableTest {
 protected:
  void SetUp() override {
    SqlTableTest::SetUp();
    if (HasFatalFailure()) return;
    sql_ = std::make_unique<TCvdDatabaseSqlSession>(*session_);
  }
  void TearDown() override {
    Release();
    sql_.reset();
    SqlTableTest::TearDown();
  }

  // Parses and prepares Text, builds the Intermediate over T (one column
  // per non-aggregate element, ordered by the group columns) and the
  // Result table (one column per element, of the given types), and fills
  // the Intermediate.
  void Build(std::u16string_view text, const std::vector<uint16_t>& resultTypes) {
    auto list = ParseSqlStatements(std::u16string(text), session_);
    ASSERT_EQ(list.size(), 1u);
    auto* node = dynamic_cast<TCvdSqlQuery*>(list.front().get());
    ASSERT_NE(node, nullptr);
    SetParameterList(*node);
    node->Prepare(*context_, 0);
    node->Complete(*context_, 0);
    list.front().release();
    query_ = std::make_unique<TCvdQuery>(*sql_, std::unique_ptr<TCvdSqlCommand>(node));
    TCvdSqlSelectExpression& select = *node->Body->FirstSelect();

    auto set = std::make_unique<TCvdResultSet>(*sql_, "SimpleResultSet");
    std::vector<std::unique_ptr<TCvdColumnDef>> columns;
    TCvdColumnOrigins origins;
    TCvdRelation& t = *session_->GetRelation(table_);
    for (size_t i = 0; i < select.ElementCount(); ++i) {
      TCvdExpression& e = *select.Element(i).Expression;
      if (e.IsAggregate()) continue;
      std::string name = os::WideToAnsi(e.SqlText());
      name = name.substr(name.rfind('.') + 1);
      const int16_t column = t.ColumnNoByName(name);
      ASSERT_GT(column, 0) << os::WideToUtf8(e.SqlText());
      auto def = t.GetColumnDef(column).Clone();
      def->SetNullable(5);
      def->SetOrigin(static_cast<uint16_t>(table_), static_cast<uint16_t>(column));
      columns.push_back(std::move(def));
      origins.push_back(std::make_unique<TCvdColumnOrigin>());
    }
    set->SetColumns(std::move(columns), std::move(origins));
    set->SetDbContext(std::make_unique<TCvdDbContext>(session_, *accessor_));
    auto plan = std::make_unique<TCvdQueryExecutionPlan>(*session_);
    plan->BuildSingle(*set->GetDbContext(), static_cast<uint16_t>(table_));
    plan->SetCommand(node);
    set->SetPlan(std::move(plan));
    TCvdResultSet* raw = set.get();
    const int16_t handle = sql_->AddRelation(std::move(set));
    ASSERT_GT(handle, 0);
    intermediates_.push_back(handle);
    std::u16string order;
    ASSERT_EQ(BuildGroupText(*query_, true, order), 0);
    ASSERT_EQ(raw->SetOrder(os::WideToAnsi(order)), 0) << session_->Services().ErrorText();
    ASSERT_EQ(raw->Open(false), 0);
    ASSERT_EQ(raw->Fill(), 0) << session_->Services().ErrorText();
    query_->Intermediate = raw;

    std::vector<TCvdFieldSpec> resultColumns;
    for (size_t i = 0; i < resultTypes.size(); ++i) {
      TCvdFieldSpec column;
      column.ColumnNo = static_cast<uint16_t>(i + 1);
      // Columns are named as the query names them: a column by its name.
      column.Name = "c" + std::to_string(i + 1);
      if (i < select.ElementCount() && select.Element(i).Expression->IsSingleColumn()) {
        column.Name = os::WideToAnsi(select.Element(i).Expression->SqlText());
        column.Name = column.Name.substr(column.Name.rfind('.') + 1);
      }
      column.Type = resultTypes[i];
      column.Length = resultTypes[i] == ctFloat ? 2 : 0;
      column.Flags = kcfNullable;
      resultColumns.push_back(column);
    }
    const int16_t result = sql_->CreateTempTable("GroupResultSet", resultColumns);
    ASSERT_GT(result, 0) << session_->Services().ErrorText();
    query_->Result = session_->GetRelation(result);
  }

  // The rows of Result in record order, "a|b|c", "-" for NULL.
  std::vector<std::string> ResultRows() { return SetopRecordRows(*query_->Result); }

  // The Intermediates read through the fixture's accessor of T: they go
  // before T closes.
  void Release() {
    query_.reset();
    kept_.clear();
    for (const int16_t h : intermediates_) sql_->CloseRelation(h);
    intermediates_.clear();
  }

  std::unique_ptr<TCvdDatabaseSqlSession> sql_;
  std::unique_ptr<TCvdQuery> query_;
  std::vector<int16_t> intermediates_;
  std::vector<std::unique_ptr<TCvdQuery>> kept_;
};

using TRows = std::vector<std::string>;

// X: NULL three times, 1 four times, 2 three times; Y covers NULL, 1, 2
// under each X, and X = 1 has one more Y = 1.
TEST_F(GroupingTest, GroupsAggregateTheirRows) {
  struct TCase {
    const char16_t* text;
    std::vector<uint16_t> types;
    TRows rows;
  };
  const TCase cases[] = {
      {u"SELECT X, SUM(Y), COUNT(*) FROM T GROUP BY X", {ctLongInt, ctLongInt, ctLongInt},
       {"-|3|3", "1|4|4", "2|3|3"}},
      // TOP stops after the n-th group; the last group is not written.
      {u"SELECT TOP 2 X, COUNT(Y) FROM T GROUP BY X", {ctLongInt, ctLongInt}, {"-|2", "1|3"}},
      // HAVING drops groups; its aggregate accumulates like the elements'.
      {u"SELECT X, COUNT(*) FROM T GROUP BY X HAVING SUM(Y) > 3", {ctLongInt, ctLongInt},
       {"1|4"}},
      // Aggregates over no rows give one row; grouped, no row at all.
      {u"SELECT COUNT(*), SUM(Y) FROM T WHERE 1 = 0", {ctLongInt, ctLongInt}, {"0|-"}},
      {u"SELECT X, COUNT(*) FROM T WHERE 1 = 0 GROUP BY X", {ctLongInt, ctLongInt}, {}},
      // Three group rows advance the raster from 1 to 4; 4 and 5 follow.
      {u"SELECT X, COUNT(*) FROM T GROUP BY X RASTER FROM 1 TO 5 STEP 1",
       {ctLongInt, ctLongInt},
       {"-|3", "1|4", "2|3", "4|-", "5|-"}},
      // The ORDER BY order is the record order of the result.
      {u"SELECT X, COUNT(*) FROM T GROUP BY X ORDER BY 2 DESC, 1 DESC", {ctLongInt, ctLongInt},
       {"1|4", "2|3", "-|3"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(os::WideToUtf8(c.text));
    ASSERT_NO_FATAL_FAILURE(Build(c.text, c.types));
    ASSERT_EQ(ExecuteGrouping(*query_), 0) << session_->Services().ErrorText();
    EXPECT_EQ(ResultRows(), c.rows);
    // A second run gives the same rows.
    ASSERT_EQ(ExecuteGrouping(*query_), 0) << session_->Services().ErrorText();
    EXPECT_EQ(ResultRows(), c.rows);
    Release();
  }
}

TEST_F(GroupingTest, GroupTextNamesElementPositions) {
  ASSERT_NO_FATAL_FAILURE(
      Build(u"SELECT COUNT(*), Y, X FROM T GROUP BY X, Y", {ctLongInt, ctLongInt, ctLongInt}));
  std::u16string text;
  ASSERT_EQ(BuildGroupText(*query_, true, text), 0);
  EXPECT_EQ(text, u"$2, $1");
  ASSERT_EQ(BuildGroupText(*query_, false, text), 0);
  EXPECT_EQ(text, u"2, 1");
  // A raster needs a single group column.
  query_->QueryNode().Body->FirstSelect()->RasterFrom = ParseSqlExpressionText(u"1");
  query_->QueryNode().Body->FirstSelect()->RasterTo = ParseSqlExpressionText(u"2");
  query_->QueryNode().Body->FirstSelect()->RasterStep = ParseSqlExpressionText(u"1");
  EXPECT_EQ(ExecuteGrouping(*query_), -kErrBadCondition);
  EXPECT_EQ(session_->Services().ErrorCode(), -kErrNotAColumn);
  // A GROUP BY expression that is no element.
  query_->QueryNode().Body->FirstSelect()->GroupBy.push_back(ParseSqlExpressionText(u"T.S"));
  EXPECT_EQ(BuildGroupText(*query_, true, text), -kErrGroupByMismatch);
}

TEST_F(GroupingTest, DistinctKeepsEachRowOnceInOrderByOrder) {
  struct TCase {
    const char16_t* text;
    TRows rows;
  };
  const TCase cases[] = {
      // Keyed on Y, then X: NULL sorts first.
      {u"SELECT DISTINCT X, Y FROM T ORDER BY 2",
       {"-|-", "1|-", "2|-", "-|1", "1|1", "2|1", "-|2", "1|2", "2|2"}},
      {u"SELECT DISTINCT X FROM T ORDER BY X DESC", {"2", "1", "-"}},
      // TOP counts distinct rows.
      {u"SELECT TOP 2 DISTINCT X FROM T ORDER BY 1", {"-", "1"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(os::WideToUtf8(c.text));
    const size_t columns = std::count(c.rows[0].begin(), c.rows[0].end(), '|') + 1;
    ASSERT_NO_FATAL_FAILURE(Build(c.text, std::vector<uint16_t>(columns, ctLongInt)));
    ASSERT_EQ(ExecuteDistinct(*query_), 0) << session_->Services().ErrorText();
    EXPECT_EQ(ResultRows(), c.rows);
    ASSERT_EQ(ExecuteDistinct(*query_), 0) << session_->Services().ErrorText();
    EXPECT_EQ(ResultRows(), c.rows);
    Release();
  }
  ASSERT_NO_FATAL_FAILURE(Build(u"SELECT DISTINCT X FROM T ORDER BY Nope", {ctLongInt}));
  EXPECT_EQ(ExecuteDistinct(*query_), -kErrUnknownIdentifier);
  ASSERT_NO_FATAL_FAILURE(Build(u"SELECT DISTINCT X FROM T ORDER BY 2", {ctLongInt}));
  EXPECT_EQ(ExecuteDistinct(*query_), -kErrUnknownIdentifier);
}

// Query results have no index to search; EXCEPT and INTERSECT read them
// like tables.
TEST_F(GroupingTest, ExceptAndIntersectTakeQueryResults) {
  ASSERT_NO_FATAL_FAILURE(Build(u"SELECT X, Y FROM T", {ctLongInt}));
  kept_.push_back(std::move(query_));
  ASSERT_NO_FATAL_FAILURE(Build(u"SELECT X, Y FROM T WHERE Y = 1", {ctLongInt}));
  kept_.push_back(std::move(query_));
  const int16_t left = intermediates_[0], right = intermediates_[1];
  TCvdSetColumnMap leftMap{}, rightMap{};
  const int16_t result = CreateSetResult(*sql_, *session_->GetRelation(left),
                                         *session_->GetRelation(right), nullptr, leftMap, rightMap);
  ASSERT_GT(result, 0);
  struct TCase {
    bool intersect;
    bool all;
    int32_t rows;
  };
  for (const TCase& c : {TCase{false, false, 6}, TCase{false, true, 6}, TCase{true, false, 3},
                         TCase{true, true, 4}}) {
    ASSERT_EQ(FillExceptIntersect(*sql_, left, right, result, leftMap, rightMap, c.intersect,
                                  c.all),
              0)
        << session_->Services().ErrorText();
    EXPECT_EQ(session_->GetRelation(result)->GetRecordCount(), c.rows)
        << c.intersect << c.all;
  }
}

}  // namespace
}  // namespace cvd::test

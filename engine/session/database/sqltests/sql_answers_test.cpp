// Queries whose answers once came back wrong without an error, on small
// fixed tables: each row set is checked against the expected rows and
// against SQLite's answer.
//
//   pa (k PK, g NOT NULL)       = (1,10) (2,20) (3,30)
//   pb (j PK, ref, w NOT NULL)  = (10,1,7) (11,1,8) (12,NULL,7)
//   pc (id PK, s, u)            = (1,'abc','ABC') (2,'abc','abd') (3,'Abc',NULL)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/session/database/sqltests/diff_world.h"

namespace cvd::test {
namespace {

struct TAnswerCase {
  const char* Sql;
  TDiffRows Expected;  // as a multiset
  bool OursOnly = false;  // a form SQLite does not know
};

class SqlAnswersTest : public TDiffWorld {
 protected:
  void SetUp() override {
    TDiffWorld::SetUp();
    const TDiffTable pa{"pa",
                        {{"k", TDiffKind::Integer, false}, {"g", TDiffKind::Integer, false}},
                        {{"1", "10"}, {"2", "20"}, {"3", "30"}}};
    const TDiffTable pb{"pb",
                        {{"j", TDiffKind::Integer, false},
                         {"ref", TDiffKind::Integer, true},
                         {"w", TDiffKind::Integer, false}},
                        {{"10", "1", "7"}, {"11", "1", "8"}, {"12", std::nullopt, "7"}}};
    const TDiffTable pc{"pc",
                        {{"id", TDiffKind::Integer, false},
                         {"s", TDiffKind::Text, true},
                         {"u", TDiffKind::Text, true}},
                        {{"1", "abc", "ABC"}, {"2", "abc", "abd"}, {"3", "Abc", std::nullopt}}};
    for (const TDiffTable* table : {&pa, &pb, &pc}) ASSERT_NO_FATAL_FAILURE(CreateBoth(*table));
  }
  void TearDown() override {
    for (const int16_t handle : handles) session_->CloseRelation(handle, true, true);
    handles.clear();
    TDiffWorld::TearDown();
  }

  // Our rows must be the expected ones, and SQLite's too where it knows
  // the form.
  void Check(const std::vector<TAnswerCase>& cases) {
    for (const TAnswerCase& c : cases) {
      SCOPED_TRACE(c.Sql);
      const TDiffOutcome ours = RunOurs(c.Sql);
      ASSERT_GE(ours.Code, 0) << ours.Error;
      EXPECT_EQ(DiffSorted(ours.Rows), DiffSorted(c.Expected)) << DiffRowsText(ours.Rows);
      if (c.OursOnly) continue;
      TDiffRows theirs;
      ASSERT_TRUE(sqlite.Query(c.Sql, theirs)) << sqlite.Error();
      EXPECT_EQ(DiffSorted(theirs), DiffSorted(c.Expected)) << DiffRowsText(theirs);
    }
  }
};

// A side of an outer join without partner has NULL in every column, NOT
// NULL ones included, wherever the column is read: aggregates, HAVING,
// CASE, arithmetic, functions, ORDER BY keys and grouping.
TEST_F(SqlAnswersTest, OuterJoinMissingSideIsNullInEveryExpression) {
  Check({
            {"SELECT k, COUNT(j) FROM pa LEFT JOIN pb ON ref = k GROUP BY k",
             {{"1", "2"}, {"2", "0"}, {"3", "0"}}},
            {"SELECT COUNT(k) FROM pa RIGHT JOIN pb ON ref = k", {{"2"}}},
            {"SELECT COUNT(g), MIN(g), MAX(g), SUM(g) FROM pa RIGHT JOIN pb ON ref = k",
             {{"2", "10", "10", "20"}}},
            {"SELECT k, j + 1 FROM pa LEFT JOIN pb ON ref = k",
             {{"1", "11"}, {"1", "12"}, {"2", "NULL"}, {"3", "NULL"}}},
            {"SELECT k, CASE WHEN j IS NULL THEN 1 ELSE 0 END FROM pa LEFT JOIN pb ON ref = k",
             {{"1", "0"}, {"1", "0"}, {"2", "1"}, {"3", "1"}}},
            {"SELECT k, MIN(w), AVG(w) FROM pa LEFT JOIN pb ON ref = k GROUP BY k",
             {{"1", "7", "7.5"}, {"2", "NULL", "NULL"}, {"3", "NULL", "NULL"}}},
            {"SELECT k FROM pa LEFT JOIN pb ON ref = k GROUP BY k HAVING COUNT(w) = 0",
             {{"2"}, {"3"}}},
            {"SELECT k FROM pa LEFT JOIN pb ON ref = k GROUP BY k HAVING MAX(j) IS NULL",
             {{"2"}, {"3"}}},
            {"SELECT j, g * 2 FROM pa RIGHT JOIN pb ON ref = k",
             {{"10", "20"}, {"11", "20"}, {"12", "NULL"}}},
            {"SELECT j, ABS(g) FROM pa RIGHT JOIN pb ON ref = k",
             {{"10", "10"}, {"11", "10"}, {"12", "NULL"}}},
            {"SELECT w, COUNT(*), COUNT(k) FROM pa FULL JOIN pb ON ref = k GROUP BY w",
             {{"7", "2", "1"}, {"8", "1", "1"}, {"NULL", "2", "2"}}},
            {"SELECT k, j, w FROM pa LEFT JOIN pb ON ref = k ORDER BY k",
             {{"1", "10", "7"}, {"1", "11", "8"}, {"2", "NULL", "NULL"}, {"3", "NULL", "NULL"}}},
        });
}

// IN, = ANY and NOT IN over a DISTINCT subquery keep the comparison with
// the outer value; HAVING on a DISTINCT select without GROUP BY filters
// its rows (SQLite refuses HAVING without grouping).
TEST_F(SqlAnswersTest, DistinctSubqueryKeepsItsCorrelation) {
  Check(
      {
          {"SELECT k FROM pa WHERE k IN (SELECT DISTINCT ref FROM pb WHERE w = 7)", {{"1"}}},
          {"SELECT k FROM pa WHERE k = ANY (SELECT DISTINCT ref FROM pb)", {{"1"}}, true},
          {"SELECT k FROM pa WHERE k NOT IN (SELECT DISTINCT j FROM pb)", {{"1"}, {"2"}, {"3"}}},
          {"SELECT k FROM pa WHERE k NOT IN (SELECT DISTINCT ref FROM pb WHERE ref IS NOT NULL)",
           {{"2"}, {"3"}}},
          {"SELECT k FROM pa WHERE k NOT IN (SELECT DISTINCT ref FROM pb)", {}},
          {"SELECT k FROM pa WHERE k IN (SELECT DISTINCT ref FROM pb WHERE j > k + 8)", {{"1"}}},
          {"SELECT DISTINCT ref FROM pb HAVING ref = 1", {{"1"}}, true},
          {"SELECT DISTINCT w FROM pb HAVING w > 7", {{"8"}}, true},
          {"SELECT DISTINCT w FROM pb WHERE j < 12 HAVING w = 7 OR w = 8", {{"7"}, {"8"}}, true},
          {"SELECT k FROM pa WHERE EXISTS (SELECT DISTINCT w FROM pb WHERE ref = k HAVING w = 8)",
           {{"1"}}, true},
          {"SELECT k FROM pa WHERE k IN (SELECT DISTINCT ref FROM pb HAVING ref < k + 1)", {{"1"}}, true},
          {"SELECT k FROM pa WHERE k IN (SELECT ref FROM pb GROUP BY ref)", {{"1"}}},
          {"SELECT k FROM pa WHERE k NOT IN (SELECT DISTINCT ref FROM pb GROUP BY ref)", {}},
          {"SELECT k FROM pa WHERE k + 6 > ALL (SELECT DISTINCT w FROM pb)", {{"3"}}, true},
      });
}

// IN, = ANY and <> ALL over a subquery that reads no outer column: one run
// of it serves every outer row, with the NULL rules of the comparison (an
// empty subquery makes IN false and NOT IN true even for a NULL on the
// left; a NULL among its rows leaves a value not found unknown), texts
// compared with case, and the outer join order free to skip.
TEST_F(SqlAnswersTest, UncorrelatedMembershipKeepsTheNullRules) {
  Check({
      {"SELECT k FROM pa WHERE k IN (SELECT ref FROM pb)", {{"1"}}},
      {"SELECT k FROM pa WHERE k NOT IN (SELECT ref FROM pb)", {}},
      {"SELECT k FROM pa WHERE NOT (k IN (SELECT ref FROM pb))", {}},
      {"SELECT k FROM pa WHERE k NOT IN (SELECT ref FROM pb WHERE ref IS NOT NULL)",
       {{"2"}, {"3"}}},
      {"SELECT k FROM pa WHERE k IN (SELECT ref FROM pb WHERE w > 100)", {}},
      {"SELECT k FROM pa WHERE k NOT IN (SELECT ref FROM pb WHERE w > 100)",
       {{"1"}, {"2"}, {"3"}}},
      {"SELECT j FROM pb WHERE ref NOT IN (SELECT k FROM pa WHERE k > 1)", {{"10"}, {"11"}}},
      {"SELECT j FROM pb WHERE ref NOT IN (SELECT k FROM pa WHERE k > 5)",
       {{"10"}, {"11"}, {"12"}}},
      {"SELECT j FROM pb WHERE ref IN (SELECT k FROM pa)", {{"10"}, {"11"}}},
      {"SELECT k FROM pa WHERE k = ANY (SELECT ref FROM pb)", {{"1"}}, true},
      {"SELECT k FROM pa WHERE k <> ALL (SELECT ref FROM pb WHERE ref IS NOT NULL)",
       {{"2"}, {"3"}}, true},
      {"SELECT k FROM pa WHERE k <> ALL (SELECT ref FROM pb)", {}, true},
      {"SELECT k FROM pa WHERE k + 6 IN (SELECT w FROM pb GROUP BY w)", {{"1"}, {"2"}}},
      {"SELECT k FROM pa WHERE k IN (SELECT DISTINCT ref FROM pb) OR g = 30", {{"1"}, {"3"}}},
      {"SELECT id FROM pc WHERE s NOT IN (SELECT u FROM pc WHERE u IS NOT NULL)",
       {{"1"}, {"2"}, {"3"}}},
      {"SELECT id FROM pc WHERE u IN (SELECT s FROM pc)", {}},
      {"SELECT k, j FROM pa, pb WHERE k IN (SELECT ref FROM pb) AND w = 7",
       {{"1", "10"}, {"1", "12"}}},
      {"SELECT k, j FROM pb, pa WHERE w = 7 AND k IN (SELECT ref FROM pb)",
       {{"1", "10"}, {"1", "12"}}},
      {"SELECT k, j FROM pa LEFT JOIN pb ON ref = k WHERE j NOT IN (SELECT j FROM pb WHERE w = 8)",
       {{"1", "10"}}},
  });
}

// Groups of integer columns are gathered while the rows are read; they come
// out in the order of the group key all the same, with every aggregate,
// HAVING, several group columns, a NULL group and the missing side of an
// outer join.
TEST_F(SqlAnswersTest, IntegerGroupsGatheredWhileReading) {
  Check({
      {"SELECT ref, COUNT(*), SUM(w), MIN(j), MAX(j), AVG(w) FROM pb GROUP BY ref",
       {{"1", "2", "15", "10", "11", "7.5"}, {"NULL", "1", "7", "12", "12", "7"}}},
      {"SELECT w, ref, COUNT(*) FROM pb GROUP BY w, ref",
       {{"7", "1", "1"}, {"8", "1", "1"}, {"7", "NULL", "1"}}},
      {"SELECT ref, COUNT(*) FROM pb GROUP BY ref HAVING COUNT(*) > 1", {{"1", "2"}}},
      {"SELECT g, COUNT(j), SUM(w) FROM pa LEFT JOIN pb ON ref = k GROUP BY g",
       {{"10", "2", "15"}, {"20", "0", "NULL"}, {"30", "0", "NULL"}}},
      {"SELECT ref, COUNT(*) FROM pb WHERE w > 100 GROUP BY ref", {}},
  });
  // Written in the order of the key, as a sorted walk of the rows writes
  // them: descending values first met last.
  const TDiffOutcome grouped = RunOurs("SELECT 0 - k, COUNT(*) FROM pa GROUP BY 0 - k");
  ASSERT_GE(grouped.Code, 0) << grouped.Error;
  EXPECT_EQ(grouped.Rows, (TDiffRows{{"-3", "1"}, {"-2", "1"}, {"-1", "1"}}))
      << DiffRowsText(grouped.Rows);
}

// A condition that an index range on the key enforces is not evaluated
// again, but only where the range is exact: a real bound, a bound outside
// the column's integers and the missing side of an outer join still test
// every row.
TEST_F(SqlAnswersTest, KeyRangesStandForTheirConditionsOnlyWhenExact) {
  Check({
      {"SELECT j FROM pb WHERE j BETWEEN 10 AND 11", {{"10"}, {"11"}}},
      {"SELECT k FROM pa WHERE k = 2 + 0.5", {}},
      {"SELECT k FROM pa WHERE k BETWEEN 1 + 0.5 AND 2 + 0.5", {{"2"}}},
      {"SELECT k FROM pa WHERE k >= 2 AND k < 3", {{"2"}}},
      {"SELECT k FROM pa WHERE k = 3000000001", {}},
      {"SELECT k, j FROM pa LEFT JOIN pb ON ref = k WHERE j = 10", {{"1", "10"}}},
      {"SELECT k, j FROM pa LEFT JOIN pb ON ref = k WHERE j >= 10 AND j <= 12",
       {{"1", "10"}, {"1", "11"}}},
      {"SELECT k, j FROM pb INNER JOIN pa ON k = ref", {{"1", "10"}, {"1", "11"}}},
      {"SELECT k, j FROM pb, pa WHERE k = ref AND k BETWEEN 1 AND 2", {{"1", "10"}, {"1", "11"}}},
  });
}

// An empty LIKE pattern matches only an empty text; stored texts are
// never empty (an empty one is kept as NULL).
TEST_F(SqlAnswersTest, EmptyLikePatternMatchesOnlyAnEmptyText) {
  Check(
      {
          {"SELECT id FROM pc WHERE s LIKE ''", {}},
          {"SELECT id FROM pc WHERE s NOT LIKE ''", {{"1"}, {"2"}, {"3"}}},
          {"SELECT id FROM pc WHERE '' LIKE ''", {{"1"}, {"2"}, {"3"}}},
          {"SELECT id FROM pc WHERE 'x' LIKE ''", {}},
          {"SELECT id, CASE WHEN s LIKE '' THEN 1 ELSE 0 END FROM pc",
           {{"1", "0"}, {"2", "0"}, {"3", "0"}}},
          {"SELECT id, CASE WHEN '' LIKE '' THEN 1 ELSE 0 END FROM pc",
           {{"1", "1"}, {"2", "1"}, {"3", "1"}}},
      });
}

// A select list compares texts by the rule its WHERE follows, which is
// SQLite's too: case counts, and a trailing "*" is no wildcard (that
// prefix rule belongs to tables' own calculations).
TEST_F(SqlAnswersTest, SelectListComparesTextsAsWhereDoes) {
  Check(
      {
          {"SELECT id FROM pc WHERE s = u", {}},
          {"SELECT id FROM pc WHERE s = 'ABC'", {}},
          {"SELECT id FROM pc WHERE s = 'abc'", {{"1"}, {"2"}}},
          {"SELECT id FROM pc WHERE s < u", {{"2"}}},
          {"SELECT id FROM pc WHERE s LIKE 'A%'", {{"3"}}},
          {"SELECT id, CASE WHEN s = u THEN 1 ELSE 0 END FROM pc",
           {{"1", "0"}, {"2", "0"}, {"3", "0"}}},
          {"SELECT id, CASE WHEN s = 'ABC' THEN 1 ELSE 0 END FROM pc",
           {{"1", "0"}, {"2", "0"}, {"3", "0"}}},
          {"SELECT id, CASE WHEN s < u THEN 1 ELSE 0 END FROM pc",
           {{"1", "0"}, {"2", "1"}, {"3", "0"}}},
          {"SELECT id, CASE WHEN s <> 'abc' THEN 1 ELSE 0 END FROM pc",
           {{"1", "0"}, {"2", "0"}, {"3", "1"}}},
          {"SELECT id, CASE s WHEN 'Abc' THEN 1 ELSE 0 END FROM pc",
           {{"1", "0"}, {"2", "0"}, {"3", "1"}}},
          {"SELECT id, CASE WHEN s IN ('ABC', 'Abc') THEN 1 ELSE 0 END FROM pc",
           {{"1", "0"}, {"2", "0"}, {"3", "1"}}},
          {"SELECT id, CASE WHEN s LIKE 'A%' THEN 1 ELSE 0 END FROM pc",
           {{"1", "0"}, {"2", "0"}, {"3", "1"}}},
          {"SELECT id, CASE WHEN s = 'ab*' THEN 1 ELSE 0 END FROM pc",
           {{"1", "0"}, {"2", "0"}, {"3", "0"}}},
      });
}

// Keys are another matter: DISTINCT and GROUP BY match texts by the
// collation of the indexes, which ignores case (SQLite's does not), so
// «abc» and «Abc» are one value there.
TEST_F(SqlAnswersTest, KeysMatchTextsWithoutRegardToCase) {
  const TDiffOutcome distinct = RunOurs("SELECT DISTINCT s FROM pc");
  ASSERT_GE(distinct.Code, 0) << distinct.Error;
  ASSERT_EQ(distinct.Rows.size(), 1u) << DiffRowsText(distinct.Rows);
  const TDiffOutcome grouped = RunOurs("SELECT s, COUNT(*) FROM pc GROUP BY s");
  ASSERT_GE(grouped.Code, 0) << grouped.Error;
  ASSERT_EQ(grouped.Rows.size(), 1u) << DiffRowsText(grouped.Rows);
  EXPECT_EQ(grouped.Rows[0][1], "3");
}

}  // namespace
}  // namespace cvd::test

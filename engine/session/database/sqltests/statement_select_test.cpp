// Statements over real query commands: several statements in one text,
// set operations and subqueries split and bound end to end, correlated
// subqueries run from their outer query, parameters bound by name and by
// position, FULLTEXTRANK refused at execution, and a statement prepared
// again after Unprepare.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/testing/variant_samples.h"
#include "engine/session/database/sql_session.h"
#include "engine/sql/exec/query_command.h"
#include "engine/sql/exec/statement.h"
#include "engine/session/database/sqltests/sql_session_fixture.h"

namespace cvd::test {
namespace {

using SelRows = std::vector<std::string>;

// Runs SQL texts through one TCvdStatement on the fixture's session and compares the rows read
// back with rows computed in C++ from the fixture's own data. Beside the inherited table T it
// keeps a small table A holding 1 and 5, so that subqueries and set operations have a second
// source. A test either calls Run and then Result, or takes the steps Parse, Prepare, SetParameter
// and Execute itself when it needs to look between them.
class StatementSelect : public SqlTableTest {
 protected:
  // A fatal failure in the base SetUp returns only from that function, so it is asked for here
  // before session_ and dir_ are used.
  void SetUp() override {
    SqlTableTest::SetUp();
    if (HasFatalFailure()) return;
    {
      // The inner block ends the creating session before session_ opens the same file below.
      TTableSession maker(dir_.EngineName(), 7815);
      ASSERT_EQ(maker.Create("A.dat", 4, {{"X", ctLongInt, 0, kNullable, ""}}), 0);
    }
    const int16_t a = session_->OpenTableRelation("A.dat", u"", 0x0F, true, false, false);
    ASSERT_GT(a, 0);
    TCvdRelation& table = *session_->GetRelation(a);
    std::vector<uint8_t> record(table.GetRecordSize());
    ASSERT_EQ(table.BeginWrite(), 0);
    // Both rows share one buffer, so InitRecord clears it before each value goes into field 1.
    for (int x : {1, 5}) {
      table.InitRecord(record.data());
      table.PutIntegerValue(record.data(), 1, false, x);
      ASSERT_GT(table.AppendRecord(record.data()), 0);
    }
    table.EndWrite();
    // The statement is built on the SQL session, and that one on session_, which fixes this order.
    selSql_ = std::make_unique<TCvdDatabaseSqlSession>(*session_);
    statement_ = std::make_unique<TCvdStatement>(*selSql_);
  }
  void TearDown() override {
    // The statement goes before the base fixture takes down the session under it. After a SetUp
    // that stopped early the pointer is still null, and reset does nothing.
    statement_.reset();
    SqlTableTest::TearDown();
  }

  // Parse, Prepare and Execute: the rows Execute reports.
  int32_t Run(const std::u16string& text) {
    // A parse error is recorded but does not stop the helper; Prepare decides whether there is
    // anything to execute.
    EXPECT_EQ(statement_->Parse(text), 0) << session_->Services().GetErrorMessage();
    const int16_t prepared = statement_->Prepare();
    EXPECT_GE(prepared, 0) << session_->Services().GetErrorMessage();
    // A failed preparation returns its negative code, so callers comparing with a row count fail
    // too, and Execute is not reached.
    if (prepared < 0) return prepared;
    const int32_t r = statement_->Execute();
    EXPECT_GE(r, 0) << session_->Services().GetErrorMessage();
    return r;
  }

  // Column 1 of every row of the statement's result, sorted.
  SelRows Result() {
    // Handle 0 means the last command left no result set. The marker text keeps that case apart
    // from a query that found no rows, which gives an empty list.
    const uint16_t handle = statement_->ResultHandle();
    if (handle == 0) return {"no result"};
    TCvdAccessor reader(session_->Services(), "OpenSql_Result", handle);
    SelRows out;
    // The limit of 1000 rows ends the loop even if the cursor should never report its end.
    for (int16_t r = reader.First(); r == 0 && out.size() < 1000; r = reader.Next()) {
      TCvdVariant value;
      reader.GetFieldValue(1, value);
      out.push_back(SqlDisplayText(value));
    }
    // The order is that of texts, not numbers: "109" comes before "5". Expected lists have to be
    // written the same way.
    std::sort(out.begin(), out.end());
    return out;
  }

  // The X values of the fixture's rows that satisfy Keep, sorted.
  template <class Keep>
  SelRows Xs(Keep keep) const {
    // Duplicates stay, as in a SELECT without DISTINCT. In Keep, an empty optional compared with
    // == to a number is false, which matches how WHERE drops a row whose comparison with NULL is
    // unknown.
    SelRows out;
    for (const TSqlTestRow& row : rows) {
      if (keep(row)) out.push_back(row.X ? std::to_string(*row.X) : "NULL");
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Declared before statement_, so that it is destroyed after the statement that refers to it.
  std::unique_ptr<TCvdDatabaseSqlSession> selSql_;
  std::unique_ptr<TCvdStatement> statement_;
};

TEST_F(StatementSelect, TheLastOfTwoQueriesGivesTheResult) {
  // The two queries pick different columns and rows, so a result taken from the first would show.
  // Queries add nothing to the returned count, hence 0.
  EXPECT_EQ(Run(u"SELECT Y FROM T WHERE Y = 1; SELECT X FROM T WHERE Y = 2"), 0);
  EXPECT_EQ(statement_->Commands.Count(), 2u);
  EXPECT_EQ(Result(), Xs([](const TSqlTestRow& r) { return r.Y == 2; }));
  EXPECT_EQ(statement_->Unprepare(), 0);
}

TEST_F(StatementSelect, WritesReportTheirRowsAndAQueryAfterThemSeesThem) {
  // The 1 is the inserted row alone; the query's two rows are not counted.
  EXPECT_EQ(Run(u"INSERT INTO A (X) VALUES (7); SELECT X FROM A WHERE X > 1"), 1);
  EXPECT_EQ(Result(), (SelRows{"5", "7"}));
  EXPECT_EQ(Run(u"INSERT INTO A (X) VALUES (8); INSERT INTO A (X) VALUES (9)"), 2);
  // The run before this one had a result, but a text of writes only must not leave that handle
  // visible.
  EXPECT_EQ(statement_->ResultHandle(), 0);
  // A now holds 1, 5, 7, 8 and 9. The condition meets the last three, which gives the count 3 and
  // the values 107, 108 and 109.
  EXPECT_EQ(Run(u"UPDATE A SET X = X + 100 WHERE X > 6; SELECT X FROM A"), 3);
  EXPECT_EQ(Result(), (SelRows{"1", "107", "108", "109", "5"}));
}

TEST_F(StatementSelect, SetOperationsAndSubqueriesRunThroughTheirSubcommands) {
  // UNION drops duplicates, so 2 appears once however many rows of T carry it.
  EXPECT_EQ(Run(u"SELECT X FROM T WHERE X = 2 UNION SELECT X FROM A"), 0);
  EXPECT_EQ(Result(), (SelRows{"1", "2", "5"}));

  // Two subqueries in one WHERE. A offers 1 and 5, and the expected rows count on T having no 5 in
  // either column.
  EXPECT_EQ(Run(u"SELECT X FROM T WHERE X IN (SELECT X FROM A) AND Y IN (SELECT X FROM A)"), 0);
  EXPECT_EQ(Result(), Xs([](const TSqlTestRow& r) { return r.X == 1 && r.Y == 1; }));

  // With A holding 1 and 5, INTERSECT leaves 1 and EXCEPT leaves 5. TABLE A stands for all its
  // rows: 1 and 5 united with 11 and 15 sort as texts to 1, 11, 15, 5.
  const struct {
    const char16_t* text;
    SelRows rows;
  } cases[] = {
      {u"SELECT X FROM T WHERE Y IN (SELECT X FROM A) GROUP BY X HAVING X = 1", {"1"}},
      {u"SELECT X FROM A INTERSECT SELECT X FROM T", {"1"}},
      {u"SELECT X FROM A EXCEPT SELECT X FROM T", {"5"}},
      {u"TABLE A UNION SELECT X + 10 FROM A", {"1", "11", "15", "5"}},
  };
  // The same statement takes each new text without an Unprepare in between.
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.text), 0) << os::WideToUtf8(c.text);
    EXPECT_EQ(Result(), c.rows) << os::WideToUtf8(c.text);
  }
}

TEST_F(StatementSelect, ACorrelatedSubqueryRunsOncePerOuterRowOnly) {
  EXPECT_EQ(Run(u"SELECT X FROM T WHERE EXISTS (SELECT X FROM A WHERE A.X = T.X)"), 0);
  EXPECT_EQ(Result(), Xs([](const TSqlTestRow& r) { return r.X == 1; }));
  // The subquery hangs below the outer command as a subcommand. The reference cast throws if it is
  // not a query, and the flag must be set because A.X = T.X reaches into the outer table.
  TCvdCommand& outer = statement_->Commands.Items(0);
  ASSERT_TRUE(outer.SubCommands);
  auto& inner = dynamic_cast<TCvdQuery&>(outer.SubCommands->Items(0));
  EXPECT_TRUE(inner.QueryNode().IsCorrelated());
}

TEST_F(StatementSelect, ParametersTakeValuesNeverText) {
  ASSERT_EQ(statement_->Parse(u"SELECT X FROM T WHERE X = :p AND S <> :s"), 0);
  ASSERT_GE(statement_->Prepare(), 0) << session_->Services().GetErrorMessage();
  // The name is found regardless of case: P sets :p.
  EXPECT_EQ(statement_->SetParameter(u"P", cvd::testing::Int(2)), 0);
  // Spliced into the text, this value would close the literal and make the condition true for
  // every row. As a value it is merely a string that S differs from, so only rows with X = 2 and a
  // non-null S remain.
  EXPECT_EQ(statement_->SetParameter(u"s", cvd::testing::Str(u"x' OR 'a' = 'a")), 0);
  EXPECT_EQ(statement_->SetParameter(u"nope", cvd::testing::Int(1)), -kErrUnknownIdentifier);
  EXPECT_EQ(statement_->Execute(), 0);
  EXPECT_EQ(Result(), Xs([](const TSqlTestRow& r) { return r.X == 2 && r.S; }));
  // A new value, a new run, the same preparation.
  EXPECT_EQ(statement_->SetParameter(u"p", cvd::testing::Int(1)), 0);
  // Only :p was set anew; the expected rows need :s to have kept its value, since a comparison
  // with NULL would let none through.
  EXPECT_EQ(statement_->Execute(), 0);
  EXPECT_EQ(Result(), Xs([](const TSqlTestRow& r) { return r.X == 1 && r.S; }));

  // Question marks are numbered from 1 in text order: the first is compared with X, the second
  // with Y. Number 3 has no mark and is refused like an unknown name.
  statement_->PositionalParams = 1;
  ASSERT_EQ(statement_->Parse(u"SELECT X FROM T WHERE X = ? AND Y = ?"), 0);
  ASSERT_GE(statement_->Prepare(), 0) << session_->Services().GetErrorMessage();
  EXPECT_EQ(statement_->SetParameter(1, cvd::testing::Int(2)), 0);
  EXPECT_EQ(statement_->SetParameter(2, cvd::testing::Int(1)), 0);
  EXPECT_EQ(statement_->SetParameter(3, cvd::testing::Int(1)), -kErrUnknownIdentifier);
  EXPECT_EQ(statement_->Execute(), 0);
  EXPECT_EQ(Result(), Xs([](const TSqlTestRow& r) { return r.X == 2 && r.Y == 1; }));
}

// Every run of a prepared query hands out a result of its own: a reader of
// an earlier run keeps its rows, and its place among them, while the
// statement runs again with other values.
TEST_F(StatementSelect, ARunLeavesTheResultOfAnEarlierRunToItsReader) {
  using Row = std::vector<std::string>;
  // Copies the current row as texts, so that it outlasts the cursor's next move. Fields count from
  // 1.
  auto readRow = [](TCvdAccessor& reader, int columns) {
    Row row;
    for (int c = 1; c <= columns; ++c) {
      TCvdVariant value;
      reader.GetFieldValue(c, value);
      row.push_back(SqlDisplayText(value));
    }
    return row;
  };
  auto sorted = [](std::vector<Row> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  auto show = [](const std::vector<Row>& rows) {
    std::string text;
    for (const Row& row : rows) {
      for (const std::string& v : row) text += v + " ";
      text += "| ";
    }
    return text;
  };
  auto num = [](const TOptInt& v) { return v ? std::to_string(*v) : std::string("NULL"); };
  // The rows each form should give for a parameter value, from the fixture.
  auto plain = [&](int p) {
    std::vector<Row> out;
    for (const TSqlTestRow& r : rows)
      if (r.Y == p) out.push_back({num(r.X), r.Y ? std::to_string(*r.Y + 1) : "NULL"});
    return sorted(out);
  };
  // Rows with a NULL X form one group of their own, while a NULL Y fails the condition and drops
  // out. Each pair holds count and sum.
  auto grouped = [&](int p) {
    std::map<std::string, std::pair<int, int>> groups;
    for (const TSqlTestRow& r : rows) {
      if (!r.Y || *r.Y < p) continue;
      auto& [count, sum] = groups[num(r.X)];
      ++count;
      sum += *r.Y;
    }
    std::vector<Row> out;
    for (const auto& [x, g] : groups) out.push_back({x, std::to_string(g.first), std::to_string(g.second)});
    return sorted(out);
  };
  // X IN (SELECT X FROM A) comes down to X = 1 for the fixture's rows; the set does the work of
  // DISTINCT, with NULL as one value.
  auto distinctTexts = [&](int p) {
    std::set<std::string> texts;
    for (const TSqlTestRow& r : rows)
      if (r.X == 1 && r.Y == p) texts.insert(r.S ? *r.S : "NULL");
    std::vector<Row> out;
    for (const std::string& t : texts) out.push_back({t});
    return sorted(out);
  };
  // For p = 2 the subquery yields 1, so rows with Y = 1 qualify; for p = 1 it is empty and no row
  // does.
  auto subqueryXs = [&](int p) {
    std::vector<Row> out;
    for (const TSqlTestRow& r : rows)
      if (r.Y && (*r.Y == 1 && p > 1)) out.push_back({num(r.X)});
    return sorted(out);
  };
  // The outer query's aggregates and those of the correlated subquery it
  // runs per row fill their accumulators in the same run.
  auto correlatedGroups = [&](int p) {
    std::map<std::string, std::pair<int, int>> groups;
    for (const TSqlTestRow& r : rows) {
      if (!r.Y || !r.X || *r.Y < p) continue;
      // The subquery's MIN for this row: Y = 1 gives 1, Y = 2 gives 5, and a Y above 5 finds
      // nothing. MIN is then NULL, the comparison unknown, and the row is left out.
      std::optional<int> least;
      for (int a : {1, 5})
        if (a >= *r.Y && (!least || a < *least)) least = a;
      if (!least || *r.X < *least) continue;
      auto& [count, sum] = groups[num(r.X)];
      ++count;
      sum += *r.Y;
    }
    std::vector<Row> out;
    for (const auto& [x, g] : groups) out.push_back({x, std::to_string(g.first), std::to_string(g.second)});
    return sorted(out);
  };
  // The 2 comes from T whatever p is. For p = 0 the result is 1, 2, 5; for p = 3 it is 2, 5.
  auto unionXs = [](int p) {
    std::vector<Row> out{{"2"}};
    for (int x : {1, 5})
      if (x > p) out.push_back({std::to_string(x)});
    std::sort(out.begin(), out.end());
    return out;
  };
  // Each form comes with its column count, the parameter values of the two runs and the function
  // that computes the rows for either value.
  const struct {
    const char16_t* text;
    int columns;
    int first, second;
    std::function<std::vector<Row>(int)> expected;
  } cases[] = {
      {u"SELECT X, Y + 1 FROM T WHERE Y = :p", 2, 1, 2, plain},
      {u"SELECT X, COUNT(*), SUM(Y) FROM T WHERE Y >= :p GROUP BY X", 3, 2, 1, grouped},
      {u"SELECT DISTINCT S FROM T WHERE X IN (SELECT X FROM A) AND Y = :p", 1, 1, 2,
       distinctTexts},
      {u"SELECT X FROM T WHERE Y IN (SELECT DISTINCT X FROM A WHERE X < :p)", 1, 2, 1,
       subqueryXs},
      {u"SELECT X FROM A WHERE X > :p UNION SELECT X FROM T WHERE Y = 2 AND X = 2", 1, 0, 3,
       unionXs},
      {u"SELECT X, COUNT(*), SUM(Y) FROM T WHERE Y >= :p AND "
       u"X >= ANY (SELECT MIN(X) FROM A WHERE A.X >= T.Y) GROUP BY X",
       3, 1, 2, correlatedGroups},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(os::WideToUtf8(c.text));
    ASSERT_EQ(statement_->Parse(c.text), 0);
    ASSERT_GE(statement_->Prepare(), 0) << session_->Services().GetErrorMessage();
    ASSERT_EQ(statement_->SetParameter(u"p", cvd::testing::Int(c.first)), 0);
    ASSERT_EQ(statement_->Execute(), 0) << session_->Services().GetErrorMessage();
    const uint16_t firstHandle = statement_->ResultHandle();
    ASSERT_NE(firstHandle, 0);
    // Held by pointer so that it can be closed at a chosen point below. It must be open before the
    // second Execute, for it is what keeps the first result in use.
    auto firstReader = std::make_unique<TCvdAccessor>(session_->Services(), "FirstRun", firstHandle);
    std::vector<Row> firstRows;
    // Only one row is read now, which leaves the cursor in the middle of the result during the
    // second run. An empty first result has no place to keep.
    const int16_t started = firstReader->First();
    if (started == 0) firstRows.push_back(readRow(*firstReader, c.columns));

    ASSERT_EQ(statement_->SetParameter(u"p", cvd::testing::Int(c.second)), 0);
    ASSERT_EQ(statement_->Execute(), 0) << session_->Services().GetErrorMessage();
    const uint16_t secondHandle = statement_->ResultHandle();
    ASSERT_NE(secondHandle, 0);
    auto secondReader =
        std::make_unique<TCvdAccessor>(session_->Services(), "SecondRun", secondHandle);
    std::vector<Row> secondRows;
    for (int16_t r = secondReader->First(); r == 0; r = secondReader->Next())
      secondRows.push_back(readRow(*secondReader, c.columns));

    // The first reader goes on from where it stood.
    if (started == 0) {
      // Next rather than First: a lost place would show as a missing or repeated row in the
      // comparison.
      for (int16_t r = firstReader->Next(); r == 0; r = firstReader->Next())
        firstRows.push_back(readRow(*firstReader, c.columns));
    }
    EXPECT_EQ(sorted(firstRows), c.expected(c.first)) << show(firstRows);
    EXPECT_EQ(sorted(secondRows), c.expected(c.second)) << show(secondRows);
    // If both values gave the same rows, a mix-up of the two results would pass unnoticed.
    EXPECT_NE(c.expected(c.first), c.expected(c.second));

    // Without a reader, the statement fills its result again in place.
    firstReader.reset();
    // Both readers have to be closed before the third run, which is expected to reuse the second
    // run's handle.
    secondReader.reset();
    ASSERT_EQ(statement_->Execute(), 0) << session_->Services().GetErrorMessage();
    EXPECT_EQ(statement_->ResultHandle(), secondHandle);
    // The result the first reader kept went once it was unread.
    EXPECT_EQ(statement_->Unprepare(), 0);
    EXPECT_EQ(session_->GetRelation(firstHandle), nullptr);
  }
}

TEST_F(StatementSelect, FulltextRankFailsTheRun) {
  ASSERT_EQ(statement_->Parse(u"SELECT X FROM T WHERE FULLTEXTRANK(S, 'abc') > 0"), 0);
  ASSERT_GE(statement_->Prepare(), 0) << session_->Services().GetErrorMessage();
  // The text parses and prepares; the refusal comes from Execute. Its return code differs from the
  // one recorded in the session's services, so both are checked.
  EXPECT_EQ(statement_->Execute(), -60);
  EXPECT_EQ(session_->Services().ErrorCode(), -kErrInternal);
  EXPECT_NE(session_->Services().GetErrorMessage().find("Not yet implemented"), std::string::npos);
}

TEST_F(StatementSelect, APreparationAfterUnprepareStartsFromTheText) {
  ASSERT_EQ(Run(u"SELECT X FROM T WHERE X = 2 UNION SELECT X FROM A"), 0);
  EXPECT_EQ(statement_->Unprepare(), 0);
  // Without a preparation Execute is refused with a code of its own instead of running the old
  // commands.
  EXPECT_EQ(statement_->Execute(), -46);
  // No second Parse: the statement has kept its text, and the UNION's parts must be set up from it
  // again.
  ASSERT_GE(statement_->Prepare(), 0) << session_->Services().GetErrorMessage();
  EXPECT_EQ(statement_->Execute(), 0);
  EXPECT_EQ(Result(), (SelRows{"1", "2", "5"}));
}

}  // namespace
}  // namespace cvd::test

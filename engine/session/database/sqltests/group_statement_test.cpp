// GROUP BY, HAVING, RASTER, DISTINCT and the set operations run end to end
// through statements over the SQL test table T and a small table A, each
// result read as its caller reads it: in the order the result hands out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/session/database/sql_session.h"
#include "engine/sql/exec/statement.h"
#include "engine/session/database/sqltests/sql_session_fixture.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

using GroupRows = std::vector<std::string>;

class GroupStatement : public SqlTableTest {
 protected:
  void SetUp() override {
    SqlTableTest::SetUp();
    if (HasFatalFailure()) return;
    {
      TTableSession maker(dir_.EngineName(), 7816);
      ASSERT_EQ(maker.Create("A.dat", 4,
                             {{"X", ctLongInt, 0, kNullable, ""}, {"Z", ctLongInt, 0, kNullable, ""}}),
                0);
    }
    const int16_t a = session_->OpenTableRelation("A.dat", u"", 0x0F, true, false, false);
    ASSERT_GT(a, 0);
    TCvdRelation& table = *session_->GetRelation(a);
    std::vector<uint8_t> record(table.GetRecordSize());
    ASSERT_EQ(table.BeginWrite(), 0);
    for (int x : {1, 5}) {
      table.InitRecord(record.data());
      table.PutIntegerValue(record.data(), 1, false, x);
      table.PutIntegerValue(record.data(), 2, false, 10 * x);
      ASSERT_GT(table.AppendRecord(record.data()), 0);
    }
    table.EndWrite();
    groupSql_ = std::make_unique<TCvdDatabaseSqlSession>(*session_);
    statement_ = std::make_unique<TCvdStatement>(*groupSql_);
  }
  void TearDown() override {
    statement_.reset();
    SqlTableTest::TearDown();
  }

  // Parse, Prepare, Execute; then every row of the result as "a|b", in the
  // order a reader of the result gets them.
  GroupRows Rows(const std::u16string& text) {
    EXPECT_EQ(statement_->Parse(text), 0) << session_->Services().GetErrorMessage();
    const int16_t prepared = statement_->Prepare();
    EXPECT_GE(prepared, 0) << session_->Services().GetErrorMessage();
    if (prepared < 0) return {"prepare " + std::to_string(prepared)};
    GroupRows out;
    // A second run must give what the first gave.
    for (int run = 0; run < 2; ++run) {
      const int32_t r = statement_->Execute();
      EXPECT_GE(r, 0) << session_->Services().GetErrorMessage();
      if (r < 0) return {"execute " + std::to_string(r)};
      GroupRows rows = Read();
      if (run == 1) {
        EXPECT_EQ(rows, out) << "second run";
      }
      out = std::move(rows);
    }
    statement_->Unprepare();
    return out;
  }
  GroupRows Read() {
    const uint16_t handle = statement_->ResultHandle();
    if (handle == 0) return {"no result"};
    TCvdAccessor reader(session_->Services(), "OpenSql_Result", handle);
    const int columns = reader.GetRelation().ColumnCount();
    GroupRows out;
    for (int16_t r = reader.First(); r == 0 && out.size() < 1000; r = reader.Next()) {
      std::string row;
      for (int c = 1; c <= columns; ++c) {
        TCvdVariant value;
        reader.GetFieldValue(c, value);
        row += (c > 1 ? "|" : "") + SqlDisplayText(value);
      }
      out.push_back(row);
    }
    return out;
  }
  static GroupRows Sorted(GroupRows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::unique_ptr<TCvdDatabaseSqlSession> groupSql_;
  std::unique_ptr<TCvdStatement> statement_;
};

// T's X is NULL three times, 1 four times and 2 three times; under each X
// Y runs through NULL, 1 and 2, and X = 1 has one more Y = 1.
TEST_F(GroupStatement, GroupsGiveOneRowEach) {
  EXPECT_EQ(Rows(u"SELECT X, COUNT(*), SUM(Y) FROM T GROUP BY X ORDER BY X DESC"),
            (GroupRows{"2|3|3", "1|4|4", "NULL|3|3"}));
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM T WHERE X = 99"), (GroupRows{"0"}));
  EXPECT_EQ(Rows(u"SELECT X, COUNT(*) FROM T WHERE X = 99 GROUP BY X"), GroupRows{});
  EXPECT_EQ(Rows(u"SELECT X, COUNT(*) FROM T GROUP BY X HAVING COUNT(*) > 3"),
            (GroupRows{"1|4"}));
  // A HAVING subquery sees each group's own X, also beside a WHERE one.
  EXPECT_EQ(Rows(u"SELECT X, COUNT(*) FROM T GROUP BY X HAVING X IN (SELECT X FROM A)"),
            (GroupRows{"1|4"}));
  EXPECT_EQ(Rows(u"SELECT X FROM T WHERE Y IN (SELECT X FROM A) GROUP BY X "
                 u"HAVING X IN (SELECT X FROM A)"),
            (GroupRows{"1"}));
  EXPECT_EQ(Sorted(Rows(u"SELECT TOP 2 X, MAX(Y) FROM T GROUP BY X")).size(), 2u);
  EXPECT_EQ(Rows(u"SELECT X, COUNT(*) FROM T WHERE X IS NOT NULL GROUP BY X "
                 u"RASTER FROM 1 TO 5 STEP 1"),
            (GroupRows{"1|4", "2|3", "3|NULL", "4|NULL", "5|NULL"}));
}

// Aggregates without GROUP BY give one row, over a table with rows, an
// empty table and a filter that leaves none; a query of aggregates alone
// reads no column into its rows at all.
TEST_F(GroupStatement, AggregatesAloneGiveOneRowOverAnyTable) {
  {
    TTableSession maker(dir_.EngineName(), 7817);
    ASSERT_EQ(maker.Create("E.dat", 4,
                           {{"X", ctLongInt, 0, kNullable, ""}, {"Z", ctLongInt, 0, kNullable, ""}}),
              0);
  }
  ASSERT_GT(session_->OpenTableRelation("E.dat", u"", 0x0F, true, false, false), 0);
  const struct {
    const char16_t* text;
    GroupRows rows;
  } cases[] = {
      {u"SELECT COUNT(*) FROM T", {"10"}},
      {u"SELECT COUNT(*) FROM A", {"2"}},
      {u"SELECT COUNT(*) FROM E", {"0"}},
      {u"SELECT COUNT(*), COUNT(Y), SUM(Y), MIN(Y), MAX(Y) FROM T", {"10|7|10|1|2"}},
      {u"SELECT SUM(Z), MIN(Z), MAX(Z), AVG(Z) FROM A", {"60|10|50|30"}},
      {u"SELECT COUNT(*), SUM(Z), MIN(Z), MAX(Z), AVG(Z) FROM E", {"0|NULL|NULL|NULL|NULL"}},
      {u"SELECT COUNT(*), SUM(Z), AVG(Z) FROM A WHERE X > 1", {"1|50|50"}},
      {u"SELECT COUNT(*), SUM(Z), MIN(Z) FROM A WHERE X > 9", {"0|NULL|NULL"}},
      {u"SELECT COUNT(*), MAX(Z) FROM E WHERE X = 1", {"0|NULL"}},
      {u"SELECT COUNT(*) FROM T WHERE Y = 1", {"4"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Rows(c.text), c.rows) << os::WideToAnsi(c.text);
  }
}

TEST_F(GroupStatement, DistinctKeepsEachRowOnce) {
  EXPECT_EQ(Rows(u"SELECT DISTINCT Y, X FROM T WHERE X IS NOT NULL AND Y IS NOT NULL ORDER BY 2, 1"),
            (GroupRows{"1|1", "2|1", "1|2", "2|2"}));
  EXPECT_EQ(Rows(u"SELECT DISTINCT X FROM T ORDER BY X DESC"), (GroupRows{"2", "1", "NULL"}));
  // TOP counts distinct rows.
  EXPECT_EQ(Rows(u"SELECT TOP 2 DISTINCT X FROM T ORDER BY X"), (GroupRows{"NULL", "1"}));
}

TEST_F(GroupStatement, SetOperationsOfTwoSelects) {
  EXPECT_EQ(Rows(u"SELECT X FROM T WHERE X = 1 UNION SELECT X FROM A ORDER BY X DESC"),
            (GroupRows{"5", "1"}));
  EXPECT_EQ(Sorted(Rows(u"SELECT X FROM T WHERE X = 1 UNION ALL SELECT X FROM A")),
            (GroupRows{"1", "1", "1", "1", "1", "5"}));
  // The operands are query results: they are compared as they are.
  EXPECT_EQ(Rows(u"SELECT X FROM T EXCEPT SELECT X FROM A ORDER BY X"), (GroupRows{"NULL", "2"}));
  EXPECT_EQ(Sorted(Rows(u"SELECT X FROM T WHERE X IS NOT NULL EXCEPT ALL SELECT X FROM A")),
            (GroupRows{"1", "1", "1", "2", "2", "2"}));
  EXPECT_EQ(Rows(u"SELECT X FROM T INTERSECT ALL SELECT X FROM A"), (GroupRows{"1"}));
  EXPECT_EQ(Rows(u"SELECT X, Y FROM T WHERE Y = 2 UNION CORRESPONDING BY (X) SELECT X, Z FROM A "
                 u"ORDER BY X"),
            (GroupRows{"NULL", "1", "2", "5"}));

  ASSERT_EQ(statement_->Parse(u"SELECT X FROM T UNION CORRESPONDING BY (Q) SELECT X FROM A"), 0);
  EXPECT_EQ(statement_->Prepare(), -kErrUnknownIdentifier);
  EXPECT_EQ(session_->Services().ErrorCode(), -kErrUnknownIdentifier);
  EXPECT_EQ(session_->Services().ErrorText(), "Q");
}

}  // namespace
}  // namespace cvd::test

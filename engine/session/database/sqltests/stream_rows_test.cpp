// Forward-only results: the rows a plan makes as its reader reads them,
// inside the reader's bracket. They are the rows the same query gives all
// at once, and SQLite's; whatever needs rows still to come (a write of the
// session, going back, the end of the bracket, the count) makes them first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/session/database/sqltests/diff_world.h"

namespace cvd::test {
namespace {

class StreamRowsTest : public TDiffWorld {
 protected:
  void SetUp() override {
    TDiffWorld::SetUp();
    if (HasFatalFailure()) return;
    TDiffTable t{"t",
                 {{"id", TDiffKind::Integer, false},
                  {"a", TDiffKind::Integer, true},
                  {"b", TDiffKind::Integer, false},
                  {"s", TDiffKind::Text, false}},
                 {}};
    for (int id = 1; id <= 600; ++id) {
      t.Rows.push_back({std::to_string(id),
                        id % 13 == 0 ? TDiffCell() : TDiffCell(std::to_string((id * 7919) % 23)),
                        std::to_string((id * 31) % 11), "w" + std::to_string(id % 7)});
    }
    ASSERT_NO_FATAL_FAILURE(CreateBoth(t));
    TDiffTable u{"u", {{"k", TDiffKind::Integer, false}, {"name", TDiffKind::Text, false}}, {}};
    for (int k = 0; k < 11; k += 2) u.Rows.push_back({std::to_string(k), "n" + std::to_string(k)});
    ASSERT_NO_FATAL_FAILURE(CreateBoth(u));
  }

  // A prepared forward-only statement of Text, its result's bracket open.
  struct TOpenStream {
    TCvdDatabaseSqlSession Sql;
    TCvdStatement Statement;
    TCvdResultSet* Result = nullptr;
    explicit TOpenStream(TCvdLocalSession& session) : Sql(session), Statement(Sql) {}
  };
  void Open(TOpenStream& stream, const std::string& text) {
    stream.Statement.ForwardOnly = true;
    ASSERT_EQ(stream.Statement.Parse(os::Utf8ToWide(text)), 0);
    ASSERT_GE(stream.Statement.Prepare(), 0) << session_->Services().ErrorText();
    stream.Result = dynamic_cast<TCvdResultSet*>(
        session_->GetRelation(static_cast<int16_t>(stream.Statement.ResultHandle())));
    ASSERT_NE(stream.Result, nullptr);
    ASSERT_EQ(stream.Result->BeginRead(), 0);
    ASSERT_GE(stream.Statement.Execute(), 0) << session_->Services().ErrorText();
  }
  static int32_t FirstValue(TCvdAccessor& accessor) {
    TCvdVariant v;
    accessor.GetRelation().GetValue(accessor.GetRecordBuffer(), 1, v);
    return static_cast<int32_t>(v.AsInteger());
  }
  int16_t Run(const std::string& text) {
    TCvdDatabaseSqlSession sql(*session_);
    TCvdStatement statement(sql);
    int16_t r = statement.Parse(os::Utf8ToWide(text));
    if (r >= 0) r = statement.Prepare();
    if (r >= 0) r = static_cast<int16_t>(std::min<int32_t>(statement.Execute(), 0));
    return r;
  }
};

TEST_F(StreamRowsTest, ForwardOnlyRowsAreTheRowsOfOneFillAndOfSqlite) {
  struct TCase {
    const char* Text;
    bool Streams;
  };
  const TCase kCases[] = {
      {"SELECT id, a, s FROM t", true},
      {"SELECT id, s FROM t WHERE b = 3", true},
      {"SELECT id, a FROM t WHERE id BETWEEN 100 AND 180 AND a IS NOT NULL", true},
      {"SELECT t.id, u.name FROM t INNER JOIN u ON t.b = u.k", true},
      {"SELECT t.id, u.name FROM t LEFT JOIN u ON t.a = u.k", true},
      {"SELECT u.k, t.id FROM u RIGHT JOIN t ON t.a = u.k WHERE t.id < 60", true},
      {"SELECT id, b * 2 + 1, s FROM t WHERE id > 590", true},
      {"SELECT id FROM t WHERE b = 99", true},
      // Sorted, grouped, made distinct, or reading a table the join does not
      // read: all rows at Execute.
      {"SELECT id, b FROM t ORDER BY b, id", false},
      {"SELECT b, COUNT(*) FROM t GROUP BY b", false},
      {"SELECT DISTINCT b FROM t", false},
      {"SELECT id FROM t WHERE b IN (SELECT k FROM u)", false},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Text);
    const TDiffOutcome once = RunOurs(c.Text);
    const TDiffOutcome streamed = RunOurs(c.Text, true);
    ASSERT_EQ(once.Code, 0) << once.Error;
    ASSERT_EQ(streamed.Code, 0) << streamed.Error;
    EXPECT_EQ(streamed.Streamed, c.Streams);
    EXPECT_EQ(streamed.Rows, once.Rows);
    TDiffRows theirs;
    ASSERT_TRUE(sqlite.Query(c.Text, theirs)) << sqlite.Error();
    EXPECT_EQ(DiffSorted(streamed.Rows), DiffSorted(theirs));
  }
  // TOP stops the plan at its count.
  const TDiffOutcome top = RunOurs("SELECT TOP 7 id FROM t WHERE b > 4", true);
  EXPECT_TRUE(top.Streamed);
  EXPECT_EQ(top.Rows, RunOurs("SELECT TOP 7 id FROM t WHERE b > 4").Rows);
  EXPECT_EQ(top.Rows.size(), 7u);
  // Without the reader's bracket at Execute the rows are all made there.
  TCvdDatabaseSqlSession sql(*session_);
  TCvdStatement statement(sql);
  statement.ForwardOnly = true;
  ASSERT_EQ(statement.Parse(u"SELECT id FROM t"), 0);
  ASSERT_GE(statement.Prepare(), 0);
  ASSERT_GE(statement.Execute(), 0);
  auto* result = dynamic_cast<TCvdResultSet*>(
      session_->GetRelation(static_cast<int16_t>(statement.ResultHandle())));
  ASSERT_NE(result, nullptr);
  EXPECT_FALSE(result->IsStreaming());
  EXPECT_EQ(result->GetRecordCount(), 600);
}

// The reader moves each row it reads past every row still to come, in the
// order the plan reads them: a plan still running would meet each row
// again. The first write makes the rest first, so every row comes once.
TEST_F(StreamRowsTest, AWriteOfTheReaderMakesTheRowsStillToComeFirst) {
  TOpenStream stream(*session_);
  ASSERT_NO_FATAL_FAILURE(Open(stream, "SELECT id FROM t WHERE id >= 500"));
  EXPECT_TRUE(stream.Result->IsStreaming());
  TCvdAccessor accessor(session_->Services(), "OpenSql_Result", stream.Statement.ResultHandle());
  std::vector<int32_t> seen;
  int16_t moved = accessor.First();
  for (; moved == 0 && seen.size() < 1000; moved = accessor.Next()) {
    const int32_t id = FirstValue(accessor);
    seen.push_back(id);
    ASSERT_EQ(Run("UPDATE t SET id = id + 10000 WHERE id = " + std::to_string(id)), 0)
        << session_->Services().ErrorText();
    EXPECT_FALSE(stream.Result->IsStreaming());
  }
  EXPECT_EQ(moved, -kErrRecordNotFound);
  ASSERT_EQ(seen.size(), 101u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 500 + static_cast<int32_t>(i));
  stream.Result->EndRead();
}

TEST_F(StreamRowsTest, GoingBackTheBracketsEndAndTheCountMakeTheRestFirst) {
  const TDiffOutcome all = RunOurs("SELECT id, s FROM t WHERE b < 5");
  ASSERT_EQ(all.Code, 0);
  const auto expected = [&](size_t row) { return std::stoi(all.Rows[row][0]); };
  {
    // Forward three, then back to the first, then on to the end.
    TOpenStream stream(*session_);
    ASSERT_NO_FATAL_FAILURE(Open(stream, "SELECT id, s FROM t WHERE b < 5"));
    TCvdAccessor accessor(session_->Services(), "OpenSql_Result", stream.Statement.ResultHandle());
    ASSERT_EQ(accessor.First(), 0);
    ASSERT_EQ(accessor.Next(), 0);
    ASSERT_EQ(accessor.Next(), 0);
    EXPECT_EQ(FirstValue(accessor), expected(2));
    EXPECT_TRUE(stream.Result->IsStreaming());
    ASSERT_EQ(accessor.Prior(), 0);
    EXPECT_EQ(FirstValue(accessor), expected(1));
    ASSERT_EQ(accessor.First(), 0);
    EXPECT_EQ(FirstValue(accessor), expected(0));
    size_t rows = 1;
    while (accessor.Next() == 0) EXPECT_EQ(FirstValue(accessor), expected(rows++));
    EXPECT_EQ(rows, all.Rows.size());
    stream.Result->EndRead();
  }
  {
    // The bracket ends after two rows: the rest are made under it.
    TOpenStream stream(*session_);
    ASSERT_NO_FATAL_FAILURE(Open(stream, "SELECT id, s FROM t WHERE b < 5"));
    TCvdAccessor accessor(session_->Services(), "OpenSql_Result", stream.Statement.ResultHandle());
    ASSERT_EQ(accessor.First(), 0);
    ASSERT_EQ(accessor.Next(), 0);
    stream.Result->EndRead();
    EXPECT_FALSE(stream.Result->IsStreaming());
    EXPECT_EQ(FirstValue(accessor), expected(1));
    size_t rows = 2;
    while (accessor.Next() == 0) EXPECT_EQ(FirstValue(accessor), expected(rows++));
    EXPECT_EQ(rows, all.Rows.size());
  }
  {
    // The count.
    TOpenStream stream(*session_);
    ASSERT_NO_FATAL_FAILURE(Open(stream, "SELECT id, s FROM t WHERE b < 5"));
    TCvdAccessor accessor(session_->Services(), "OpenSql_Result", stream.Statement.ResultHandle());
    ASSERT_EQ(accessor.First(), 0);
    EXPECT_EQ(stream.Result->GetRecordCount(), static_cast<int32_t>(all.Rows.size()));
    EXPECT_FALSE(stream.Result->IsStreaming());
    size_t rows = 1;
    while (accessor.Next() == 0) EXPECT_EQ(FirstValue(accessor), expected(rows++));
    EXPECT_EQ(rows, all.Rows.size());
    stream.Result->EndRead();
  }
}

// Row 7 divides by zero: all at Execute, Execute fails; as made, the
// reader gets rows 1 to 4 and then the failure, every time it asks again.
TEST_F(StreamRowsTest, APlanFailureReachesTheReaderAtItsRowAndStays) {
  const std::string text = "SELECT id FROM t WHERE id < 5 OR 10 / (id - 7) > 0";
  EXPECT_LT(RunOurs(text).Code, 0);
  const TDiffOutcome streamed = RunOurs(text, true);
  EXPECT_LT(streamed.Code, 0);
  EXPECT_NE(streamed.Code, -kErrRecordNotFound);
  EXPECT_EQ(streamed.Rows.size(), 4u);

  TOpenStream stream(*session_);
  ASSERT_NO_FATAL_FAILURE(Open(stream, text));
  TCvdAccessor accessor(session_->Services(), "OpenSql_Result", stream.Statement.ResultHandle());
  ASSERT_EQ(accessor.First(), 0);
  for (int id = 2; id <= 4; ++id) {
    ASSERT_EQ(accessor.Next(), 0);
    EXPECT_EQ(FirstValue(accessor), id);
  }
  const int16_t failure = accessor.Next();
  EXPECT_LT(failure, 0);
  EXPECT_NE(failure, -kErrRecordNotFound);
  EXPECT_EQ(session_->Services().ErrorCode(), failure);
  EXPECT_EQ(accessor.Next(), failure);
  EXPECT_EQ(stream.Result->GetRecordCount(), failure);
  EXPECT_FALSE(stream.Result->IsStreaming());
  stream.Result->EndRead();
}

}  // namespace
}  // namespace cvd::test

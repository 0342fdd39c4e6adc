// SELECT end to end: texts through the statement on a session of level-5
// tables, results read back through their handles, plans and indexes
// looked at, locks and temporary files checked after the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/language/runtime/language_runtime.h"
#include "engine/session/database/sql_session.h"
#include "engine/session/database/table_maker.h"
#include "engine/session/database/database.h"
#include "engine/session/testing/test_session.h"
#include "engine/sql/exec/query_command.h"
#include "engine/sql/exec/query_plan.h"
#include "engine/sql/exec/result_set.h"
#include "engine/sql/exec/statement.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation.h"
#include "platform/os/clock.h"
#include "platform/os/text_codec.h"

namespace cvd {
namespace {

using TQueryRows = std::vector<std::string>;

// The two tables are chosen to join unevenly: 20 occurs twice in a.X and twice in b.Y, 10 and 30
// once on each side, so a.X = b.Y gives 4 + 1 + 1 = 6 rows. QuerySelect leaves its statement in
// statement_, where tests go on to look at its plan, relations and result.
class QueryStatementTest : public testing::TLocalSessionTest<TCvdRuntimeLanguageFactory> {
 protected:
  void SetUp() override {
    TLocalSessionTest::SetUp();
    // A fatal failure in the base SetUp only returns from there; without a session nothing below
    // can run.
    if (HasFatalFailure()) return;
    sql_ = std::make_unique<TCvdDatabaseSqlSession>(*session_);
    ASSERT_NO_FATAL_FAILURE(QueryTable("a", {ColumnSpec("Nr", ctLongInt), ColumnSpec("X", ctLongInt),
                                             ColumnSpec("Name", ctString, 20)},
                                       {{"1", "10", "eins"},
                                        {"2", "20", "zwei"},
                                        {"3", "30", "drei"},
                                        {"4", "20", "vier"}}));
    ASSERT_NO_FATAL_FAILURE(QueryTable("b", {ColumnSpec("Y", ctLongInt), ColumnSpec("Z", ctLongInt)},
                                       {{"20", "5"}, {"30", "5"}, {"10", "7"}, {"20", "7"}}));
  }
  void TearDown() override {
    // The statement refers to the SQL session and that one to the local session, so they are
    // released from the inside out.
    statement_.reset();
    sql_.reset();
    TLocalSessionTest::TearDown();
  }

  // A level-5 table with the rows (texts per column, "" for none), left
  // open under its handle.
  void QueryTable(const std::string& name, const std::vector<TCvdFieldSpec>& columns,
                  const std::vector<std::vector<std::string>>& rows) {
    ASSERT_EQ(CreateTable(*session_, name, "*", kNoEncryption, u"", 5, 100000, columns, nullptr,
                          nullptr, nullptr, true, nullptr),
              0)
        << session_->Services().ErrorText();
    const int16_t h = session_->OpenTableRelation(TableFileName(name), u"", kTableModeAllRights,
                                                  true, false, false);
    ASSERT_GT(h, 0);
    for (const auto& row : rows) ASSERT_GT(QueryAppend(h, row), 0);
  }
  // Returns the new record's number, which is above 0, or -1 when a text cannot be converted or
  // the lock is not given.
  int32_t QueryAppend(int16_t handle, const std::vector<std::string>& row) {
    TCvdRelation& r = *session_->GetRelation(handle);
    std::vector<uint8_t> record(r.GetRecordSize());
    r.InitRecord(record.data());
    for (size_t c = 0; c < row.size(); ++c) {
      // An empty text leaves the column as InitRecord set it. The rows for the ctAutoInc column Id
      // are written this way.
      if (row[c].empty()) continue;
      if (r.SetColumnText(record.data(), static_cast<int>(c + 1), false, row[c]) < 0) {
        return -1;
      }
    }
    // The lock is taken only after all texts are converted, so the early return above leaves no
    // lock behind. EndWrite runs whether or not the append succeeded.
    if (r.BeginWrite() < 0) return -1;
    const int32_t n = r.AppendRecord(record.data());
    r.EndWrite();
    return n;
  }
  // Rows of table a that no join or filter of these tests meets (Nr and X
  // from 100 and 1000 on): enough of them that a statement will index the
  // table for itself rather than read it whole.
  void QueryWidenA(int rows = 40) {
    const int16_t h = session_->FindRelation("a");
    for (int i = 0; i < rows; ++i) {
      // With 40 rows Nr runs from 100 to 139 and X from 1000 to 1039, clear of the values 1 to 4
      // and 10 to 30 in the first four rows.
      ASSERT_GT(QueryAppend(h, {std::to_string(100 + i), std::to_string(1000 + i), "f"}), 0);
    }
  }
  int16_t QueryIndex(const std::string& table, const std::string& name, const std::string& fields) {
    TCvdRelation& r = *session_->GetRelation(session_->FindRelation(table));
    // The last argument false allows duplicates, which an index over a.X needs because 20 occurs
    // twice. The test on unique keys calls CreateIndexByText itself with true.
    return r.CreateIndexByText(name, fields, nullptr, r.GetIndexPageSize(), false);
  }

  // Parse, Prepare and Execute: 0 when all three succeeded.
  int32_t QueryRun(std::u16string_view text, uint8_t resultMode = 0) {
    // Replaces the statement of the previous call, so its result can no longer be reached through
    // statement_.
    statement_ = std::make_unique<TCvdStatement>(*sql_);
    statement_->ResultMode = resultMode;
    // The first step that fails ends the run and its negative code is returned, so a test can
    // compare it with -kErr constants whichever step refuses the text.
    if (const int16_t r = statement_->Parse(text); r < 0) return r;
    if (const int16_t r = statement_->Prepare(); r < 0) return r;
    return statement_->Execute();
  }
  // The rows of the statement's result, "v|v|..." each, read as the
  // statement's caller reads them: through an accessor of its own.
  TQueryRows QueryResult() {
    TQueryRows rows;
    const uint16_t h = statement_->ResultHandle();
    // Handle 0 means that the statement has no result, which reads as no rows.
    if (h == 0) return rows;
    TCvdAccessor reader(session_->Services(), "OpenSql_Result", h);
    TCvdRelation& result = reader.GetRelation();
    result.BeginRead();
    // First and Next return 0 as long as they stand on a record; anything else ends the loop.
    for (int16_t e = reader.First(); e == 0; e = reader.Next()) {
      std::string row;
      for (int c = 1; c <= result.ColumnCount(); ++c) {
        std::string value;
        result.GetValueText(reader.GetRecordBuffer(), c, value);
        // The separator comes before every column but the first, and NULL adds no text: an outer
        // join's row 2 without a partner reads "2|".
        row += (c > 1 ? "|" : "") + value;
      }
      rows.push_back(row);
    }
    result.EndRead();
    return rows;
  }
  TQueryRows QuerySelect(std::u16string_view text, uint8_t resultMode = 0) {
    // A failure is reported with the statement's text but does not stop the test, which then sees
    // an empty result.
    const int32_t r = QueryRun(text, resultMode);
    EXPECT_GE(r, 0) << os::WideToAnsi(text) << ": " << session_->Services().ErrorText();
    return r < 0 ? TQueryRows{} : QueryResult();
  }
  // For queries without ORDER BY, whose row order depends on the plan chosen. Texts are sorted as
  // strings.
  static TQueryRows QuerySorted(TQueryRows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // The cast to a reference throws when the first command is not a query, so no caller has to
  // check for null.
  TCvdQuery& QueryCommand() { return dynamic_cast<TCvdQuery&>(statement_->Commands.Items(0)); }
  // The table must be open in the session, because the pointer is used unchecked. The reference
  // stays on the table itself, not on a statement's alias.
  TCvdRelation& QueryRelation(const std::string& name) {
    return *session_->GetRelation(session_->FindRelation(name));
  }
  std::vector<std::string> QueryPrivateFiles() {
    std::vector<std::string> files;
    const std::string dir = session_->PrivateDirectory();
    // With an error code the iterator does not throw when the directory cannot be opened; the list
    // is then empty.
    std::error_code error;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(os::NativePath(dir), error)) {
      files.push_back(entry.path().string());
    }
    return files;
  }
  std::vector<std::string> QueryColumnNames() {
    std::vector<std::string> names;
    TCvdRelation& r = *session_->GetRelation(statement_->ResultHandle());
    for (int c = 1; c <= r.ColumnCount(); ++c) names.push_back(r.GetColumnDef(c).Name());
    return names;
  }

  std::unique_ptr<TCvdDatabaseSqlSession> sql_;
  // Declared after sql_, which it refers to, so it is destroyed first even without TearDown.
  std::unique_ptr<TCvdStatement> statement_;
};

// b.Z = 5 leaves the Y values 20 and 30, which meet Nr 2 and 4 and then Nr 3. The plan should
// begin at b although the text names a first, and look up a.X in the index for each row of b.
TEST_F(QueryStatementTest, AJoinStartsAtTheBetterRangedTableAndReadsTheOtherByItsIndex) {
  const int16_t xIndex = QueryIndex("a", "AX", "${X}");
  ASSERT_GT(xIndex, 0) << session_->Services().ErrorText();
  EXPECT_EQ(QuerySorted(QuerySelect(u"SELECT a.Nr, b.Z FROM a, b WHERE a.X = b.Y AND b.Z = 5")),
            (TQueryRows{"2|5", "3|5", "4|5"}));
  auto* result = dynamic_cast<TCvdResultSet*>(QueryCommand().Result);
  ASSERT_NE(result, nullptr);
  TCvdQueryExecutionPlan& plan = *result->GetPlan();
  ASSERT_EQ(plan.HandleCount(), 2);
  // rfind with position 0 tests for a prefix: the plan works on an alias of b, not on the relation
  // opened by the fixture.
  EXPECT_EQ(plan.AccessorOfHandle(plan.HandleAt(0))->GetRelation().Name().rfind("AliasForb", 0), 0u);
  TCvdQueryRelationNode* second = plan.Root()->FindNode(plan.HandleAt(1));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->IndexNo(), xIndex);
  // The single range is the join condition a.X = b.Y turned into a key lookup.
  EXPECT_EQ(second->KeyRanges().size(), 1u);
}

TEST_F(QueryStatementTest, AnIndexMadeForAJoinLivesInThePrivateDirectoryUntilUnprepare) {
  ASSERT_NO_FATAL_FAILURE(QueryWidenA());
  // Taken after widening, so the later differences come from the statement alone.
  const std::vector<std::string> before = QueryPrivateFiles();
  TCvdRelation& a = QueryRelation("a");
  const int16_t indexes = a.GetLastIndexNo();
  // b.Z = 7 leaves Y 10 and 20, which meet "eins" and both rows with X = 20. The 40 added rows
  // match nothing, they only make the table large enough to be worth an index.
  EXPECT_EQ(QuerySorted(QuerySelect(u"SELECT a.Name FROM b, a WHERE b.Z = 7 AND a.X = b.Y")),
            (TQueryRows{"eins", "vier", "zwei"}));
  EXPECT_EQ(a.GetLastIndexNo(), indexes + 1);
  EXPECT_GT(QueryPrivateFiles().size(), before.size());
  // Nothing of it went into the table's own index list.
  EXPECT_EQ(a.GetLastIndexNo(), indexes + 1);
  // Unprepare, not the end of the run, removes the index and its files: the checks above still
  // find them after Execute.
  statement_->Unprepare();
  EXPECT_EQ(a.GetLastIndexNo(), indexes);
  EXPECT_EQ(QueryPrivateFiles(), before);
}

// A table of a few records is read whole for every row of the join: an
// index made for the statement (files, a build) would cost more than the
// reads it spares.
TEST_F(QueryStatementTest, AJoinReadsASmallTableWholeRatherThanIndexingIt) {
  TCvdRelation& a = QueryRelation("a");
  const int16_t indexes = a.GetLastIndexNo();
  const std::vector<std::string> files = QueryPrivateFiles();
  // The same query as in the test before, without QueryWidenA: only the size of a differs, four
  // records instead of 44.
  EXPECT_EQ(QuerySorted(QuerySelect(u"SELECT a.Name FROM b, a WHERE b.Z = 7 AND a.X = b.Y")),
            (TQueryRows{"eins", "vier", "zwei"}));
  EXPECT_EQ(a.GetLastIndexNo(), indexes);
  EXPECT_EQ(QueryPrivateFiles(), files);
}

// A table read once per run (the outermost of a query that runs once) is
// scanned: an index built for one scan costs more than the scan.
TEST_F(QueryStatementTest, AOneOffWhereOnAnUnindexedColumnMakesNoIndex) {
  TCvdRelation& a = QueryRelation("a");
  const int16_t indexes = a.GetLastIndexNo();
  const std::vector<std::string> files = QueryPrivateFiles();
  // An equality and a range that both find just the two rows with X = 20, so neither form of
  // condition may cause an index.
  for (const char16_t* text : {u"SELECT a.Name FROM a WHERE a.X = 20",
                               u"SELECT a.Name FROM a WHERE a.X BETWEEN 15 AND 25"}) {
    EXPECT_EQ(QuerySorted(QuerySelect(text)), (TQueryRows{"vier", "zwei"})) << os::WideToAnsi(text);
    EXPECT_EQ(a.GetLastIndexNo(), indexes) << os::WideToAnsi(text);
    EXPECT_EQ(QueryPrivateFiles(), files) << os::WideToAnsi(text);
  }
}

// A temporary index belongs to the statement that made it: another
// statement makes its own, and keeps answering when the first one's index
// is gone.
TEST_F(QueryStatementTest, ATemporaryIndexServesOnlyTheStatementThatMadeIt) {
  ASSERT_NO_FATAL_FAILURE(QueryWidenA());
  TCvdRelation& a = QueryRelation("a");
  // Counts the occupied slots instead of taking the last number, because dropping the first
  // statement's index can leave a free slot below the second one's.
  const auto indexCount = [&] {
    int n = 0;
    for (int16_t slot = a.GetFirstIndexNo(); slot <= a.GetLastIndexNo(); ++slot) {
      if (slot >= 1 && a.GetIndex(slot) != nullptr) ++n;
    }
    return n;
  };
  const int indexes = indexCount();
  constexpr char16_t kJoin[] = u"SELECT a.Name FROM b, a WHERE b.Z = 7 AND a.X = b.Y";
  const TQueryRows rows{"eins", "vier", "zwei"};
  TCvdStatement first(*sql_);
  ASSERT_EQ(first.Parse(kJoin), 0);
  ASSERT_GE(first.Prepare(), 0) << session_->Services().ErrorText();
  // The first statement is never executed; preparing it is enough to make its index.
  EXPECT_EQ(indexCount(), indexes + 1);
  EXPECT_EQ(QuerySorted(QuerySelect(kJoin)), rows);
  EXPECT_EQ(indexCount(), indexes + 2);
  first.Unprepare();
  // One index goes with its statement and the other stays.
  EXPECT_EQ(indexCount(), indexes + 1);
  // Runs again without another Prepare, so it has to work with the index made when this statement
  // was prepared.
  ASSERT_GE(statement_->Execute(), 0) << session_->Services().ErrorText();
  EXPECT_EQ(QuerySorted(QueryResult()), rows);
  statement_->Unprepare();
  EXPECT_EQ(indexCount(), indexes);
}

// A join that holds a unique index at one key reads the table by that
// index even with more ranges on it: no index is made for the statement.
TEST_F(QueryStatementTest, AJoinOnAUniqueKeyMakesNoIndexForItsOtherRanges) {
  ASSERT_NO_FATAL_FAILURE(QueryTable("c", {ColumnSpec("K", ctLongInt), ColumnSpec("W", ctLongInt)},
                                     {{"10", "1"}, {"20", "2"}, {"30", "3"}}));
  TCvdRelation& a = QueryRelation("a");
  TCvdRelation& c = QueryRelation("c");
  // The unique index on Nr holds a to a single row, which makes it the table to start from.
  ASSERT_GE(a.CreateIndexByText("AN", "${Nr}", nullptr, a.GetIndexPageSize(), true), 0);
  const int16_t key = c.CreateIndexByText("CK", "${K}", nullptr, c.GetIndexPageSize(), true);
  ASSERT_GE(key, 0) << session_->Services().ErrorText();
  const int16_t indexes = c.GetLastIndexNo();
  const std::vector<std::string> files = QueryPrivateFiles();
  // In the first and third case Nr 2 has X = 20, which finds the row of c with W = 2: it passes W
  // < 9 but fails W > 2. In the second Nr 3 leads to K = 30 and W = 3. The second also names c
  // first, yet c must still be read second.
  struct {
    std::u16string Text;
    TQueryRows Rows;
  } cases[] = {
      {u"SELECT c.W FROM a, c WHERE a.Nr = 2 AND c.K = a.X AND c.W < 9", {"2"}},
      {u"SELECT c.W FROM c, a WHERE c.W >= 3 AND a.Nr = 3 AND a.X = c.K", {"3"}},
      {u"SELECT c.W FROM a, c WHERE a.Nr = 2 AND c.K = a.X AND c.W > 2", {}},
  };
  for (const auto& c2 : cases) {
    EXPECT_EQ(QuerySelect(c2.Text), c2.Rows) << os::WideToAnsi(c2.Text);
    EXPECT_EQ(c.GetLastIndexNo(), indexes) << os::WideToAnsi(c2.Text);
    EXPECT_EQ(QueryPrivateFiles(), files) << os::WideToAnsi(c2.Text);
    auto* result = dynamic_cast<TCvdResultSet*>(QueryCommand().Result);
    ASSERT_NE(result, nullptr);
    TCvdQueryExecutionPlan& plan = *result->GetPlan();
    ASSERT_EQ(plan.HandleCount(), 2);
    TCvdQueryRelationNode* second = plan.Root()->FindNode(plan.HandleAt(1));
    ASSERT_NE(second, nullptr);
    // The table in second place is read through c's own unique index, with its condition on W left
    // as a filter.
    EXPECT_EQ(second->IndexNo(), key) << os::WideToAnsi(c2.Text);
    statement_->Unprepare();
  }
}

// With Z = 5 the subquery gives 20 and 30, with Z = 7 it gives 10 and 20. So X > ALL keeps only
// 30, which is Nr 3, and NOT EXISTS keeps nothing because every X occurs in Y.
TEST_F(QueryStatementTest, SubqueriesInExistsAndCorrelated) {
  struct {
    std::u16string Text;
    TQueryRows Rows;
  } cases[] = {
      {u"SELECT Nr FROM a WHERE X IN (SELECT Y FROM b WHERE Z = 5)", {"2", "3", "4"}},
      {u"SELECT Nr FROM a WHERE X NOT IN (SELECT Y FROM b WHERE Z = 5)", {"1"}},
      {u"SELECT Nr FROM a WHERE EXISTS (SELECT * FROM b WHERE b.Y = a.X AND b.Z = 7)",
       {"1", "2", "4"}},
      {u"SELECT Nr FROM a x WHERE NOT EXISTS (SELECT Y FROM b WHERE b.Y = x.X)", {}},
      {u"SELECT Nr FROM a WHERE X > ALL (SELECT Y FROM b WHERE Z = 7)", {"3"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuerySorted(QuerySelect(c.Text)), c.Rows) << os::WideToAnsi(c.Text);
    // An EXISTS test needs one row of the subquery at most; a comparison
    // also looks for a row with a value among those with NULL.
    const bool exists = c.Text.find(u"EXISTS") != std::u16string::npos;
    TCvdCommand& outer = QueryCommand();
    // The subquery is a command of its own below the outer query, and its result set is where the
    // row limit can be read.
    ASSERT_TRUE(outer.SubCommands);
    auto* inner = dynamic_cast<TCvdResultSet*>(
        dynamic_cast<TCvdQuery&>(outer.SubCommands->Items(0)).Result);
    ASSERT_NE(inner, nullptr);
    // The search for EXISTS also finds NOT EXISTS; both stop at one row. A limit of 0 means none.
    EXPECT_EQ(inner->RowLimit(), exists ? 1 : 0) << os::WideToAnsi(c.Text);
    statement_->Unprepare();
  }
}

// The rows are compared unsorted, so the order is checked too. GROUP BY counts 20 twice, while
// DISTINCT and UNION reduce the repeated values to 10, 20 and 30.
TEST_F(QueryStatementTest, GroupedDistinctAndSetResultsAreReadInOrderByOrder) {
  struct {
    std::u16string Text;
    TQueryRows Rows;
  } cases[] = {
      {u"SELECT X, COUNT(*) FROM a GROUP BY X ORDER BY X DESC", {"30|1", "20|2", "10|1"}},
      {u"SELECT DISTINCT Y FROM b ORDER BY Y DESC", {"30", "20", "10"}},
      {u"SELECT X FROM a UNION SELECT Y FROM b ORDER BY 1 DESC", {"30", "20", "10"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuerySelect(c.Text), c.Rows) << os::WideToAnsi(c.Text);
    statement_->Unprepare();
  }
  // No alias of a is left once the statements are unprepared; 0 is the answer for a name that is
  // not open.
  EXPECT_EQ(session_->FindRelation("AliasFora"), 0);
}

TEST_F(QueryStatementTest, ATableNamedByAPathOutsideTheDatabaseIsRefused) {
  testing_support::TTempDirectory elsewhere;
  const std::u16string path = os::AnsiToWide(elsewhere.EngineName()) + u"a.dat";
  // Nothing creates a file in that directory, and the expected code concerns the name, not a
  // missing file. The session must keep the same code that the call returns.
  EXPECT_EQ(QueryRun(u"SELECT Nr FROM [" + path + u"] WHERE Nr = 1"), -kErrBadTableName);
  EXPECT_EQ(session_->Services().ErrorCode(), -kErrBadTableName);
}

// DESC belongs to its own item only: ORDER BY 2, 1 DESC sorts X upwards and breaks the tie at 20
// by name downwards, "zwei" before "vier". TOP 2 cuts after the sort, so it returns "drei" and
// "eins" and not the first two records.
TEST_F(QueryStatementTest, OrderByNameNumberDirectionAndTop) {
  struct {
    std::u16string Text;
    TQueryRows Rows;
  } cases[] = {
      {u"SELECT Name, X FROM a ORDER BY X DESC, Name", {"drei|30", "vier|20", "zwei|20", "eins|10"}},
      {u"SELECT Name, X FROM a ORDER BY 2, 1 DESC", {"eins|10", "zwei|20", "vier|20", "drei|30"}},
      {u"SELECT Name AS n FROM a ORDER BY n", {"drei", "eins", "vier", "zwei"}},
      {u"SELECT a.Name, a.Nr FROM a ORDER BY a.Nr DESC", {"vier|4", "drei|3", "zwei|2", "eins|1"}},
      {u"SELECT TOP 2 Nr, Name FROM a ORDER BY Name", {"3|drei", "1|eins"}},
      {u"SELECT * FROM a ORDER BY Name DESC", {"2|20|zwei", "4|20|vier", "1|10|eins", "3|30|drei"}},
      {u"SELECT * FROM a x ORDER BY x.X, 1 DESC",
       {"1|10|eins", "4|20|vier", "2|20|zwei", "3|30|drei"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuerySelect(c.Text), c.Rows) << os::WideToAnsi(c.Text);
    statement_->Unprepare();
  }
  // The order is one of the result's columns.
  EXPECT_EQ(QueryRun(u"SELECT Name FROM a ORDER BY X"), -kErrOrderByColumn);
}

TEST_F(QueryStatementTest, OrderBySelectStarMakesNoIndexOnTheTable) {
  TCvdRelation& a = QueryRelation("a");
  const int16_t indexes = a.GetLastIndexNo();
  // 30 is the largest X and occurs once, so the first row is enough to show that the order was
  // applied.
  EXPECT_EQ(QuerySelect(u"SELECT * FROM a ORDER BY X DESC, Nr").front(), "3|30|drei");
  EXPECT_EQ(a.GetLastIndexNo(), indexes);
  TCvdRelation* result = session_->GetRelation(statement_->ResultHandle());
  // The sorted rows come from a relation of the statement, not from table a under a new order.
  EXPECT_TRUE(result->IsQueryResult());
  // An item that is no column of the table.
  EXPECT_EQ(QueryRun(u"SELECT * FROM a ORDER BY Nope"), -kErrUnknownIdentifier);
  // A number past a's three columns gives the same error as an unknown name.
  EXPECT_EQ(QueryRun(u"SELECT * FROM a ORDER BY 9"), -kErrUnknownIdentifier);
}

// The result mode decides the kind of result, seen here by the prefix of the relation's name: mode
// 0 gives "TableResultSet" and mode 3 "KeySetResult".
TEST_F(QueryStatementTest, ASingleTableIsAVirtualRelationOrAKeySetRefilledOnEveryRun) {
  EXPECT_EQ(QuerySelect(u"SELECT * FROM b").size(), 4u);
  EXPECT_EQ(session_->GetRelation(statement_->ResultHandle())->Name().rfind("TableResultSet", 0),
            0u);
  statement_->Unprepare();

  EXPECT_EQ(QuerySelect(u"SELECT * FROM b", 3).size(), 4u);
  EXPECT_EQ(session_->GetRelation(statement_->ResultHandle())->Name().rfind("KeySetResult", 0), 0u);
  // The row is added after the first run and read after a second Execute without Prepare, so five
  // rows show that the key set was collected anew.
  ASSERT_GT(QueryAppend(session_->FindRelation("b"), {"40", "9"}), 0);
  ASSERT_GE(statement_->Execute(), 0);
  EXPECT_EQ(QueryResult().size(), 5u);
}

TEST_F(QueryStatementTest, LocksAreReleasedAndAnotherSessionCanWriteAfterUnprepare) {
  EXPECT_EQ(QuerySelect(u"SELECT a.Nr FROM a, b WHERE a.X = b.Y").size(), 6u);
  TCvdRelation& a = QueryRelation("a");
  TCvdRelation& b = QueryRelation("b");
  // Checked while the statement is still prepared: the end of the run releases the read locks, not
  // Unprepare.
  EXPECT_EQ(a.ReadLockCount(), 0);
  EXPECT_EQ(b.ReadLockCount(), 0);
  statement_->Unprepare();
  // What the unlock thread does once the session is idle.
  session_->ReleaseIdleLocks(os::TickCount() + 1000);

  // A second session of the same engine on the same directory, so its write locks compete with
  // those of the first.
  TCvdLocalSession* other = nullptr;
  int otherHandle = 0;
  ASSERT_NO_FATAL_FAILURE(testing::OpenTestSession(engine_.Parts(), dir_.EngineName(), other, otherHandle));
  for (const char* table : {"a", "b"}) {
    const int16_t h = other->OpenTableRelation(TableFileName(table), u"", kTableModeAllRights, true,
                                               false, false);
    ASSERT_GT(h, 0) << table;
    // 0 means the lock was granted, which needs the first session to have let go of the table.
    EXPECT_EQ(other->GetRelation(h)->BeginWrite(), 0) << table;
    other->GetRelation(h)->EndWrite();
  }
  // Ends the second session by its handle; the pointer must not be used after this.
  Sessions().Remove(otherHandle);
  // The aliases and the result went with the statement.
  EXPECT_EQ(session_->FindRelation("AliasFora"), 0);
}

TEST_F(QueryStatementTest, AResultACallerStillReadsOutlivesTheStatement) {
  EXPECT_EQ(QuerySelect(u"SELECT Name, X * 2 + Nr FROM a WHERE X = 20").size(), 2u);
  const uint16_t h = statement_->ResultHandle();
  // The accessor keeps the result relation in use, which is what lets it outlast the statement
  // destroyed below.
  auto reader = std::make_unique<TCvdAccessor>(session_->Services(), "OpenSql_Result", h);
  statement_->Unprepare();
  statement_.reset();
  ASSERT_NE(session_->GetRelation(h), nullptr);
  TCvdRelation& result = reader->GetRelation();
  EXPECT_EQ(result.GetRecordCount(), 2);
  // The last of the two rows is Nr 4, where X * 2 + Nr is 20 * 2 + 4 = 44. Reading it now shows
  // that the record can still be fetched, not only its count.
  ASSERT_EQ(reader->Last(), 0);
  std::string name, computed;
  result.GetValueText(reader->GetRecordBuffer(), 1, name);
  result.GetValueText(reader->GetRecordBuffer(), 2, computed);
  EXPECT_EQ(name + "|" + computed, "vier|44");
  // Only with the last accessor gone does the result count as unused and can be closed.
  reader.reset();
  // The result goes first, then the aliases it read through.
  session_->CloseUnusedRelations(true, false);
  session_->CloseUnusedRelations(true, false);
  EXPECT_EQ(session_->GetRelation(h), nullptr);
  EXPECT_EQ(session_->FindRelation("AliasFora"), 0);
}

TEST_F(QueryStatementTest, StarExpansionKeepsTheOrderAndNumbersRepeatedNames) {
  ASSERT_NO_FATAL_FAILURE(QueryTable("c", {ColumnSpec("Nr", ctLongInt), ColumnSpec("Y", ctLongInt)},
                                     {{"1", "20"}}));
  // The only row of c ties Nr 1 to Y = 20, which occurs twice in b, so two rows differ in Z alone.
  // Columns follow the order of FROM, and the second Nr and Y get the suffix "_1".
  QuerySelect(u"SELECT * FROM a, c, b WHERE a.Nr = c.Nr AND b.Y = c.Y");
  EXPECT_EQ(QueryColumnNames(),
            (std::vector<std::string>{"Nr", "X", "Name", "Nr_1", "Y", "Y_1", "Z"}));
  EXPECT_EQ(QuerySorted(QueryResult()),
            (TQueryRows{"1|10|eins|1|20|20|5", "1|10|eins|1|20|20|7"}));
  statement_->Unprepare();

  // An alias that repeats a name gets a number too: Nr AS Y comes after b's own Y and becomes
  // "Y_1".
  QuerySelect(u"SELECT b.*, Nr AS Y FROM a, b WHERE a.X = b.Y AND b.Z = 5 AND a.Nr = 3");
  EXPECT_EQ(QueryColumnNames(), (std::vector<std::string>{"Y", "Z", "Y_1"}));
  statement_->Unprepare();

  // Both aliases are 45 characters long and equal. The second is cut to 38 so that with "_1" it
  // has 40 in all, and the suffix that tells them apart is not lost.
  const std::string longName(45, 'q');
  QuerySelect(u"SELECT Nr AS " + os::AnsiToWide(longName) + u", X AS " + os::AnsiToWide(longName) +
              u" FROM a");
  const std::vector<std::string> names = QueryColumnNames();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], std::string(38, 'q') + "_1");
}

TEST_F(QueryStatementTest, ANonGroupedElementBesideAnAggregateIsRefused) {
  EXPECT_EQ(QueryRun(u"SELECT Name, COUNT(*) FROM a"), -kErrGroupByMismatch);
  // The message has to name the element that is neither grouped nor aggregated.
  EXPECT_NE(session_->Services().ErrorText().find("Name"), std::string::npos);
  // The relations of the failed preparation are gone again.
  EXPECT_EQ(session_->FindRelation("AliasFora"), 0);
}

// The same join of t and a appears once with JOIN and once with a comma: the first keeps
// ctAutoInc, the second gives a nullable ctLongInt. Only the column definition is compared, not
// the rows.
TEST_F(QueryStatementTest, AnAutoIncColumnKeepsItsTypeUnlessTablesAreJoinedByCommas) {
  ASSERT_NO_FATAL_FAILURE(QueryTable("t", {ColumnSpec("Id", ctAutoInc), ColumnSpec("X", ctLongInt)},
                                     {{"", "10"}, {"", "20"}}));
  struct {
    std::u16string Text;
    uint16_t Type;
    bool Nullable;
  } cases[] = {
      {u"SELECT Id FROM t WHERE X > 0", ctAutoInc, false},
      {u"SELECT t.Id FROM t JOIN a ON t.X = a.X", ctAutoInc, false},
      {u"SELECT t.Id FROM t, a WHERE t.X = a.X", ctLongInt, true},
  };
  for (const auto& c : cases) {
    ASSERT_GE(QueryRun(c.Text), 0) << os::WideToAnsi(c.Text) << session_->Services().ErrorText();
    const TCvdColumnDef& def = session_->GetRelation(statement_->ResultHandle())->GetColumnDef(1);
    EXPECT_EQ(def.Type(), c.Type) << os::WideToAnsi(c.Text);
    // Checked in one direction only: the cases marked false leave open whether the column may be
    // NULL.
    if (c.Nullable) {
      EXPECT_TRUE(def.IsNullable()) << os::WideToAnsi(c.Text);
    }
    EXPECT_EQ(def.Name(), "Id");
    statement_->Unprepare();
  }
}

TEST_F(QueryStatementTest, KeyRangesComeOnlyFromAndChainsAndNotFromStrictTextBounds) {
  // Both columns are indexed up front, so a case without a range is due to its condition and not
  // to a missing index.
  ASSERT_GT(QueryIndex("a", "ANAME", "${Name}"), 0);
  ASSERT_GT(QueryIndex("a", "ANR", "${Nr}"), 0);
  // An OR gives no range, and neither does a strict bound on text, while Nr < 3 on a number and
  // Name <= 'eins' do. NOT Nr > 3 counts as Nr <= 3 and closes the range from 2, leaving Nr 2 and
  // 3. The rows must be right in either case.
  struct {
    std::u16string Text;
    bool Ranged;
    TQueryRows Rows;
  } cases[] = {
      {u"SELECT Nr FROM a WHERE Nr = 2 OR Nr = 3", false, {"2", "3"}},
      {u"SELECT Nr FROM a WHERE Name < 'eins'", false, {"3"}},
      {u"SELECT Nr FROM a WHERE Name > 'vier'", false, {"2"}},
      {u"SELECT Nr FROM a WHERE Name <= 'eins'", true, {"1", "3"}},
      {u"SELECT Nr FROM a WHERE Nr < 3", true, {"1", "2"}},
      {u"SELECT Nr FROM a WHERE (Nr >= 2) AND NOT Nr > 3", true, {"2", "3"}},
      {u"SELECT Nr FROM a WHERE Nr BETWEEN 2 AND 3", true, {"2", "3"}},
      {u"SELECT Nr FROM a WHERE Name LIKE 'v%'", true, {"4"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuerySorted(QuerySelect(c.Text)), c.Rows) << os::WideToAnsi(c.Text);
    auto* result = dynamic_cast<TCvdResultSet*>(QueryCommand().Result);
    ASSERT_NE(result, nullptr);
    TCvdQueryExecutionPlan& plan = *result->GetPlan();
    // Each query has one table, so its node is found at position 0 of the plan.
    TCvdQueryRelationNode* node = plan.Root()->FindNode(plan.HandleAt(0));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(!node->KeyRanges().empty(), c.Ranged) << os::WideToAnsi(c.Text);
    statement_->Unprepare();
  }
}

// Nr 2 has X = 20 and b holds the row (20, 7), yet the ON condition fails on a.Nr = 1, so Nr 2
// stays with an empty Z. Only Nr 1 finds its partner, (10, 7).
TEST_F(QueryStatementTest, AnOuterJoinsOnConditionNarrowsOnlyItsOtherSide) {
  // a.Nr = 1 in ON keeps every row of a; b.Z = 7 narrows b.
  EXPECT_EQ(QuerySorted(QuerySelect(
                u"SELECT a.Nr, b.Z FROM a LEFT JOIN b ON a.X = b.Y AND a.Nr = 1 AND b.Z = 7")),
            (TQueryRows{"1|7", "2|", "3|", "4|"}));
}

TEST_F(QueryStatementTest, OuterSelfJoinsKeepTheUnmatchedRowsAFilterOnTheMissingSideWants) {
  // The filter fails on y for every matched row: neither its skip nor the
  // rows it drops may change which records of z count as matched.
  const struct {
    // In the first case y is limited to Nr 1 and 2, with X 10 and 20; they match z 1, 2 and 4 and
    // leave z 3 alone. Without that limit every z matches at least itself, so nothing remains. The
    // full join also keeps y 3 and 4, which the limit bars from matching.
    const char16_t* Text;
    TQueryRows Rows;
  } cases[] = {
      {u"SELECT z.Nr FROM a y RIGHT JOIN a z ON y.X = z.X AND y.Nr < 3 WHERE y.Nr IS NULL", {"3"}},
      {u"SELECT z.Nr FROM a y RIGHT JOIN a z ON y.X = z.X WHERE y.Nr IS NULL", {}},
      {u"SELECT y.Nr, z.Nr FROM a y FULL JOIN a z ON y.X = z.X AND y.Nr < 3 "
       u"WHERE y.Nr IS NULL OR z.Nr IS NULL",
       {"3|", "4|", "|3"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuerySorted(QuerySelect(c.Text)), c.Rows) << os::WideToAnsi(c.Text);
    statement_->Unprepare();
  }
}

}  // namespace
}  // namespace cvd

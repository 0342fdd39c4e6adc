// UNION, EXCEPT and INTERSECT over tables built directly: column
// correspondence and its failures, merged result columns, and the fills
// with and without ALL.
#include "engine/sql/exec/set_operations.h"

#include "engine/sql/exec/grouping.h"
#include "engine/sql/exec/query_command.h"
#include "engine/session/database/sqltests/setop_rows.h"
#include "engine/sql/statement/statement_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/session/core/local_session.h"
#include "engine/session/database/sql_session.h"
#include "engine/session/database/table_maker.h"
#include "engine/session/testing/test_session.h"
#include "engine/sql/exec/statement.h"
#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/testing/file_system_wrapper.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

// Builds small tables, combines them with UNION, EXCEPT and INTERSECT, and checks the columns,
// rows and row order that come out. The lower-level tests make operands with Table and Row, let
// Result create an empty result table and fill the two column maps, then pass handles and maps to
// a fill function. Later tests go through PrepareSetOperation and ExecuteSetOperation, or through
// whole statements. The maps are shared fixture state, so a fill has to follow the Result call for
// the same operands. Most fills run twice or reuse one result, which shows that earlier rows are
// cleared.
TCvdFieldSpec SetopField(std::string name, uint16_t type, int32_t length = 0,
                         uint8_t flags = 0, std::string text = "") {
  TCvdFieldSpec field;
  field.Name = std::move(name);
  field.Type = type;
  field.Length = length;
  field.Flags = flags;
  field.ExtraText = std::move(text);
  return field;
}

// Goes in SetopField's fourth argument, after the length, so an integer column that allows NULL
// has to pass a length of 0 first. Columns made without it are NOT NULL.
constexpr uint8_t kSetopNullable = kcfNullable;

// Adds an SQL session on top of the local session of the base class, plus helpers that address
// tables by handle. Tests pass handles around and look the relation up through Rel when they need
// it.
class SetOperationsTest : public cvd::testing::TLocalSessionTest<TCvdRuntimeLanguageFactory> {
 protected:
  void SetUp() override {
    TLocalSessionTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here before session_ is dereferenced.
    if (HasFatalFailure()) return;
    sql_ = std::make_unique<TCvdDatabaseSqlSession>(*session_);
  }
  void TearDown() override {
    // The SQL session was built on *session_, so it is destroyed before the base class takes that
    // session down.
    sql_.reset();
    TLocalSessionTest::TearDown();
  }

  // A level-5 table with Columns, open: its handle.
  int16_t Table(const std::string& name, const std::vector<TCvdFieldSpec>& columns) {
    // Creation and opening are separate steps: CreateTable answers 0 for success, while the handle
    // the tests work with comes from opening the new file.
    const int16_t made = CreateTable(*session_, name, "*", kNoEncryption, u"", 5, 100000, columns,
                                     nullptr, nullptr, nullptr, true, nullptr);
    EXPECT_EQ(made, 0) << session_->Services().ErrorText();
    const int16_t h = session_->OpenTableRelation(TableFileName(name), u"", kTableModeAllRights,
                                                  true, false, false);
    EXPECT_GT(h, 0);
    return h;
  }
  // Dereferences what GetRelation returns without a check, so h must be the handle of an open
  // relation.
  TCvdRelation& Rel(int16_t h) { return *session_->GetRelation(h); }
  // Appends one row of integers (NULL for nullopt) to the first columns.
  void Row(int16_t h, const std::vector<std::optional<int>>& values, const std::string& memo = "") {
    TCvdRelation& r = Rel(h);
    std::vector<uint8_t> record(r.GetRecordSize());
    r.InitRecord(record.data());
    TCvdBlobDataList blobs;
    for (size_t i = 0; i < values.size(); ++i) {
      // Columns count from 1, the list of values from 0.
      const int c = static_cast<int>(i) + 1;
      const uint16_t type = r.ColumnType(c);
      if (type == ctSmallInt) {
        // The third argument is the NULL flag; the 0 from value_or only fills the parameter when
        // the value is absent.
        r.PutSmallIntValue(record.data(), c, !values[i], static_cast<int16_t>(values[i].value_or(0)));
      } else if (type == ctString) {
        r.PutStringValue(record.data(), c, !values[i],
                         values[i] ? std::to_string(*values[i]) : std::string());
      } else {
        r.PutIntegerValue(record.data(), c, !values[i], values[i].value_or(0));
      }
    }
    // Memo text does not go into the record buffer but travels beside it in the blob list. Each
    // memo column of the table gets the same text, and an empty text adds no entry.
    for (int c = 1; c <= r.ColumnCount(); ++c) {
      if (r.ColumnType(c) == ctMemo && !memo.empty()) blobs.push_back({c, memo, {}});
    }
    ASSERT_EQ(r.BeginWrite(), 0);
    ASSERT_GT(r.AppendRecord(record.data(), blobs), 0) << session_->Services().ErrorText();
    r.EndWrite();
  }
  // Every row as "a|b", sorted.
  std::vector<std::string> Rows(int16_t h) {
    // Sorting makes the comparison independent of record order. The "-" of a NULL sorts before the
    // digits, so expected lists put it first.
    std::vector<std::string> rows = SetopRecordRows(Rel(h));
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // Leaves its column maps in the fixture as a side effect. Without a list the columns pair by
  // position; with one they pair by name, and an empty list stands for Left's column names.
  int16_t Result(int16_t left, int16_t right, const std::vector<std::u16string>* corresponding = nullptr) {
    return CreateSetResult(*sql_, Rel(left), Rel(right), corresponding, leftMap_, rightMap_);
  }
  // The engine code a call raises; 0 when it raises nothing.
  template <typename F>
  static int16_t RaisedCode(F f, std::u16string* description = nullptr) {
    try {
      f();
    } catch (const ECvdEngine& e) {
      if (description != nullptr) *description = e.Description();
      return e.ErrorCode();
    }
    return 0;
  }

  std::unique_ptr<TCvdDatabaseSqlSession> sql_;
  // Written by each Result call and read by the fills, so both maps describe the latest pair of
  // operands only.
  TCvdSetColumnMap leftMap_{};
  TCvdSetColumnMap rightMap_{};
};

TEST_F(SetOperationsTest, ColumnCorrespondenceFailuresNameTheirCause) {
  const int16_t a = Table("A", {SetopField("x", ctLongInt), SetopField("y", ctLongInt)});
  const int16_t b = Table("B", {SetopField("y", ctLongInt)});
  const int16_t c = Table("C", {SetopField("y", ctLongInt), SetopField("z", ctDate)});
  // Pairing by position needs equal column counts; here two columns meet one.
  EXPECT_EQ(RaisedCode([&] { Result(a, b); }), kErrColumnCountMismatch);

  const std::vector<std::u16string> byX{u"x"};
  std::u16string text;
  EXPECT_EQ(RaisedCode([&] { Result(b, c, &byX); }, &text), kErrUnknownIdentifier);
  EXPECT_EQ(text, u"x");

  // An empty list takes Left's columns by name; C has no x.
  const std::vector<std::u16string> none;
  EXPECT_EQ(RaisedCode([&] { Result(a, c, &none); }, &text), kErrUnknownIdentifier);
  EXPECT_EQ(text, u"x");
  // The check is one-sided: B's only column y exists in A, and A's additional x raises nothing.
  // With the operands the other way round, x would have to be found in B.
  EXPECT_EQ(RaisedCode([&] { Result(b, a, &none); }), 0);
  EXPECT_EQ(leftMap_[0], 1);
  EXPECT_EQ(rightMap_[1], 2);  // y is A's second column
  EXPECT_EQ(rightMap_[1001], 1);

  // Positions: A's x against C's Date z does not merge.
  EXPECT_EQ(RaisedCode([&] { Result(a, c); }, &text), kErrTypeMismatch);
  EXPECT_EQ(text, u"LongInt<->Date");
}

TEST_F(SetOperationsTest, ResultColumnsMergeBothOperands) {
  const int16_t a = Table("A", {SetopField("id", ctAutoInc, 1), SetopField("s", ctString, 10),
                                SetopField("f", ctFloat, 2), SetopField("n", ctLongInt),
                                SetopField("e", ctEnum, 0, 0, "rot,gelb")});
  const int16_t b = Table("B", {SetopField("k", ctLongInt), SetopField("t", ctString, 30),
                                SetopField("g", ctFloat, 4), SetopField("m", ctLongInt, 0, kSetopNullable),
                                SetopField("e", ctEnum, 0, 0, "rot,gelb")});
  const int16_t r = Result(a, b);
  ASSERT_GT(r, 0);
  TCvdRelation& result = Rel(r);
  ASSERT_EQ(result.ColumnCount(), 5);
  EXPECT_EQ(result.ColumnType(1), ctLongInt);  // AutoInc with LongInt
  EXPECT_EQ(result.GetColumnDef(1).Name(), "id");
  EXPECT_EQ(result.ColumnType(2), ctString);
  // The longer of the two lengths, 10 and 30, is kept, so no text of either side has to be cut.
  EXPECT_EQ(result.GetColumnDef(2).GetCharLength(), 30);
  // Precision merges the same way: 2 and 4 give 4. The cast relies on column 3 being a number
  // column.
  EXPECT_EQ(static_cast<const TCvdNumberColumnDef&>(result.GetColumnDef(3)).Precision(), 4);
  // Only B's m allows NULL, and that is enough for the merged column; column 2 is NOT NULL on both
  // sides and stays so.
  EXPECT_TRUE(result.GetColumnDef(4).IsNullable());
  EXPECT_FALSE(result.GetColumnDef(2).IsNullable());
  EXPECT_EQ(result.ColumnType(5), ctEnum);
  EXPECT_TRUE(result.Temporary());

  const int16_t c = Table("C", {SetopField("e", ctEnum, 0, 0, "rot,blau")});
  const int16_t d = Table("D", {SetopField("e", ctEnum, 0, 0, "rot,gelb")});
  // Two enums merge only with matching value lists, as column 5 did above; here the second value
  // differs.
  EXPECT_EQ(RaisedCode([&] { Result(c, d); }), kErrTypeMismatch);

  // Where Right's type wins, the column still bears Left's name.
  const int16_t e = Table("E", {SetopField("n", ctLongInt), SetopField("r", ctFloat, 2)});
  const int16_t f = Table("F", {SetopField("r", ctFloat, 2), SetopField("n", ctLongInt)});
  // Column 1 pairs a LongInt with a Float, and column 2 the reverse, so Float wins once from the
  // right and once from the left.
  const int16_t swapped = Result(e, f);
  ASSERT_GT(swapped, 0);
  EXPECT_EQ(Rel(swapped).ColumnType(1), ctFloat);
  EXPECT_EQ(Rel(swapped).GetColumnDef(1).Name(), "n");
  EXPECT_EQ(Rel(swapped).GetColumnDef(2).Name(), "r");
}

TEST_F(SetOperationsTest, UnionDropsDuplicatesUnlessAll) {
  const int16_t a = Table("A", {SetopField("x", ctLongInt), SetopField("s", ctString, 10)});
  // x is SmallInt here and LongInt in A, so the row 2|2 counts as a duplicate only once both are
  // in the merged type.
  const int16_t b = Table("B", {SetopField("x", ctSmallInt), SetopField("s", ctString, 10)});
  Row(a, {1, 1});
  Row(a, {2, 2});
  Row(b, {2, 2});
  Row(b, {3, 3});
  for (const bool all : {false, true}) {
    const int16_t r = Result(a, b);
    ASSERT_GT(r, 0);
    TCvdIndexFields key;
    ClearIndexFields(key);
    if (!all) {
      // The key starts empty, so this puts the result's columns into it and whole rows are
      // compared. The unique index is what makes FillUnion drop duplicates; with ALL no index is
      // made and 2|2 stays twice.
      AppendRemainingColumns(Rel(r), key);
      ASSERT_GE(Rel(r).CreateTempIndex(key, true), 0) << session_->Services().ErrorText();
    }
    // Filling twice leaves the same rows: the fill starts from an empty table.
    ASSERT_GE(FillUnion(*sql_, a, b, r, leftMap_, rightMap_), 0);
    ASSERT_GE(FillUnion(*sql_, a, b, r, leftMap_, rightMap_), 0) << session_->Services().ErrorText();
    if (all) {
      EXPECT_EQ(Rows(r), (std::vector<std::string>{"1|1", "2|2", "2|2", "3|3"}));
    } else {
      EXPECT_EQ(Rows(r), (std::vector<std::string>{"1|1", "2|2", "3|3"}));
    }
  }
}

// The distinct UNION finds its duplicates in memory while the operands'
// keys fit in the sort memory, else through a unique index on the result:
// the same rows either way, in the order of their first appearance, NULL
// equal to NULL, integer types compared after the merge.
TEST_F(SetOperationsTest, DistinctUnionGivesTheSameRowsInMemoryAndByIndex) {
  const int16_t a = Table("A", {SetopField("x", ctLongInt, 0, kSetopNullable),
                                SetopField("s", ctString, 10, kSetopNullable)});
  const int16_t b = Table("B", {SetopField("x", ctSmallInt, 0, kSetopNullable),
                                SetopField("s", ctString, 10, kSetopNullable)});
  using TValues = std::vector<std::optional<int>>;
  // The repeats of 3|1 and of NULL|2 lie within A itself, so duplicates must be dropped inside one
  // operand as well as across the two.
  for (const TValues& v : {TValues{3, 1}, TValues{1, 1}, TValues{3, 1}, TValues{{}, 2},
                           TValues{{}, {}}, TValues{{}, 2}})
    Row(a, v);
  for (const TValues& v : {TValues{1, 1}, TValues{{}, {}}, TValues{2, 2}, TValues{2, 2}}) Row(b, v);
  const std::vector<std::string> expected = {"3|1", "1|1", "-|2", "-|-", "2|2"};
  TCvdServices& services = session_->Services();
  const size_t budget = services.SortMemoryBytes;
  // A budget of one byte cannot hold the keys, which forces the way through the index; the
  // session's normal budget takes the one in memory.
  for (const size_t memory : {budget, size_t{1}}) {
    SCOPED_TRACE(memory);
    services.SortMemoryBytes = memory;
    const int16_t r = Result(a, b);
    ASSERT_GT(r, 0);
    for (int run = 0; run < 2; ++run) {
      // The return value is the number of rows written: ten rows go in, five distinct ones come
      // out, on the second run too.
      ASSERT_EQ(FillDistinctUnion(*sql_, a, b, r, leftMap_, rightMap_), 5)
          << services.ErrorText();
      // Compared unsorted, because the order of first appearance is part of what is tested.
      EXPECT_EQ(SetopRecordRows(Rel(r)), expected);
    }
    sql_->CloseRelation(r);
  }
  services.SortMemoryBytes = budget;
}

TEST_F(SetOperationsTest, ExceptAndIntersectKeepSqlMultiplicities) {
  // Left 1,1,1,2,2,3,NULL against Right 1,1,2,NULL,NULL, in types that
  // only agree after the merge.
  const int16_t a = Table("A", {SetopField("v", ctSmallInt, 0, kSetopNullable)});
  const int16_t b = Table("B", {SetopField("v", ctLongInt, 0, kSetopNullable)});
  // The first element is spelled out so that the type of the list can be deduced; the bare braces
  // then convert to it, and {} becomes NULL.
  for (const std::optional<int> v : {std::optional<int>(1), {1}, {1}, {2}, {2}, {3}, {}})
    Row(a, {v});
  for (const std::optional<int> v : {std::optional<int>(1), {1}, {2}, {}, {}}) Row(b, {v});
  // One result table serves all four cases, so each fill has to clear what the case before it
  // left.
  const int16_t r = Result(a, b);
  ASSERT_GT(r, 0);
  struct TCase {
    bool intersect;
    bool all;
    std::vector<std::string> rows;
  };
  // With ALL the copies are counted. EXCEPT ALL subtracts them: 1 gives 3-2=1, 2 gives 2-1=1, 3
  // stays, and NULL gives 1-2, hence none. INTERSECT ALL takes the smaller count: two 1s, one 2,
  // one NULL. Without ALL a value appears at most once, and EXCEPT drops it as soon as Right has
  // it at all.
  const TCase cases[] = {
      {false, false, {"3"}},
      {false, true, {"1", "2", "3"}},
      {true, false, {"-", "1", "2"}},
      {true, true, {"-", "1", "1", "2"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.intersect ? "INTERSECT" : "EXCEPT") + (c.all ? " ALL" : ""));
    ASSERT_EQ(FillExceptIntersect(*sql_, a, b, r, leftMap_, rightMap_, c.intersect, c.all), 0)
        << session_->Services().ErrorText();
    EXPECT_EQ(Rows(r), c.rows);
  }
}

TEST_F(SetOperationsTest, RowsDifferingOnlyInAMemoCountAsEqual) {
  const int16_t a = Table("A", {SetopField("v", ctLongInt), SetopField("note", ctMemo)});
  const int16_t b = Table("B", {SetopField("v", ctLongInt), SetopField("note", ctMemo)});
  Row(a, {1}, "first");
  Row(a, {1}, "second");
  Row(a, {2}, "third");
  Row(b, {2}, "other");
  const int16_t r = Result(a, b);
  ASSERT_GT(r, 0);
  ASSERT_EQ(FillExceptIntersect(*sql_, a, b, r, leftMap_, rightMap_, false, false), 0);
  // If memos were compared, all three rows of A would survive. Instead 2 is removed by B's 2
  // despite the other text, and the two rows with 1 fall together.
  ASSERT_EQ(Rel(r).GetRecordCount(), 1);
  // The row keeps the memo of its first appearance.
  TCvdRelation& result = Rel(r);
  std::vector<uint8_t> record(result.GetRecordSize());
  ASSERT_EQ(result.BeginRead(), 0);
  ASSERT_EQ(result.ReadRecord(result.FirstRecordNo(), record.data()), 0);
  std::string memo;
  result.ReadMemoOf(record.data(), 2, memo, false, 100);
  result.EndRead();
  EXPECT_EQ(memo, "first");
}

// The query's entry points over two named tables: the result table and its
// ORDER BY index at Prepare, the rows in ORDER BY order at every Execute.
TEST_F(SetOperationsTest, QueriesPrepareAndFillTheirResult) {
  const int16_t a = Table("A", {SetopField("x", ctLongInt), SetopField("y", ctLongInt)});
  const int16_t b = Table("B", {SetopField("x", ctLongInt), SetopField("y", ctLongInt)});
  // Inserted out of order and with 2|20 twice, so that sorting and duplicate handling both show in
  // the results.
  for (int v : {3, 1, 2, 2}) Row(a, {v, 10 * v});
  Row(b, {1, 10});
  Row(b, {2, 20});
  Row(b, {3, 99});
  struct TCase {
    const char16_t* text;
    uint8_t kind;
    std::vector<std::string> rows;  // in record order
  };
  // B's 3|99 shares x with A's 3|30 but not y, so whole-row operations keep both. Over y alone the
  // values are 10, 20, 30 and 99. EXCEPT ALL takes one of the two 2|20 away and leaves the other.
  // Its query is expected to have the named-table kind, unlike UNION and INTERSECT.
  const TCase cases[] = {
      {u"TABLE A UNION TABLE B ORDER BY x DESC", TCvdQuery::kKindUnion,
       {"3|30", "3|99", "2|20", "1|10"}},
      {u"TABLE A UNION ALL TABLE B ORDER BY 1", TCvdQuery::kKindUnion,
       {"1|10", "1|10", "2|20", "2|20", "2|20", "3|30", "3|99"}},
      {u"TABLE A UNION CORRESPONDING BY (y) TABLE B ORDER BY y", TCvdQuery::kKindUnion,
       {"10", "20", "30", "99"}},
      {u"TABLE A EXCEPT ALL TABLE B ORDER BY x", TCvdQuery::kKindNamedTable, {"2|20", "3|30"}},
      {u"TABLE A INTERSECT CORRESPONDING TABLE B ORDER BY x", TCvdQuery::kKindIntersect,
       {"1|10", "2|20"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(os::WideToUtf8(c.text));
    auto list = ParseSqlStatements(std::u16string(c.text), session_);
    ASSERT_EQ(list.size(), 1u);
    // The query takes over the parsed statement; the list is left with a moved-from element.
    TCvdQuery query(*sql_, std::move(list.front()));
    ASSERT_EQ(PrepareSetOperation(query), 0) << session_->Services().ErrorText();
    EXPECT_EQ(query.Kind, c.kind);
    ASSERT_NE(query.Result, nullptr);
    // Each case has an ORDER BY, so an index other than 255 must have been chosen by now, before
    // any row is written.
    EXPECT_NE(query.OrderIndex, 255);
    for (int run = 0; run < 2; ++run) {
      ASSERT_EQ(ExecuteSetOperation(query), 0) << session_->Services().ErrorText();
      // Reads by record number and not through the index, so the rows must have been written in
      // ORDER BY order.
      const std::vector<std::string> rows = SetopRecordRows(*query.Result);
      EXPECT_EQ(rows, c.rows);
    }
    sql_->CloseRelation(query.Result->Handle());
  }

  auto list = ParseSqlStatements(u"TABLE A EXCEPT CORRESPONDING BY (z) TABLE B", session_);
  TCvdQuery query(*sql_, std::move(list.front()));
  std::u16string text;
  // Neither table has a column z, and the error already comes at Prepare, before anything is
  // executed.
  EXPECT_EQ(RaisedCode([&] { PrepareSetOperation(query); }, &text), kErrUnknownIdentifier);
  EXPECT_EQ(text, u"z");
}

// Counts the syncs of the files a session reaches by path: its own
// directory, where the temporary tables of a statement lie.
class TSyncCountingFiles final : public testing_support::ThvFileSystemWrapper {
 public:
  using ThvFileSystemWrapper::ThvFileSystemWrapper;
  // Counts and then forwards, so the session behaves as it would without the wrapper.
  bool Sync(int32_t handle) override {
    ++Syncs;
    return ThvFileSystemWrapper::Sync(handle);
  }
  int64_t Syncs = 0;
};

// A read-only query with a set operation writes its operands and its result
// to temporary tables: nothing of them is ever synced (a crash takes them
// with the session anyway), also when they outgrow a page.
TEST_F(SetOperationsTest, AReadOnlySetOperationSyncsNoTemporaryTable) {
  const int16_t a = Table("A", {SetopField("x", ctLongInt), SetopField("y", ctLongInt)});
  const int16_t b = Table("B", {SetopField("x", ctLongInt), SetopField("y", ctLongInt)});
  // One bracket each: the rows reach the files with one flush.
  ASSERT_EQ(Rel(a).BeginWrite(), 0);
  // Row opens its own write bracket for each record; these outer ones stay open around them until
  // both tables are filled.
  ASSERT_EQ(Rel(b).BeginWrite(), 0);
  for (int v = 0; v < 600; ++v) Row(a, {v, v % 7});
  // B holds the 300 even numbers from 300 to 898, of which the 150 up to 598 also occur in A's 0
  // to 599.
  for (int v = 300; v < 900; v += 2) Row(b, {v, v % 7});
  ASSERT_EQ(Rel(b).EndWrite(), 0);
  ASSERT_EQ(Rel(a).EndWrite(), 0);
  ThvOSFileSystem os;
  TSyncCountingFiles counting(os);
  ThvFileSystem* saved = session_->Services().OSFileSystem();
  // Swapped in only after A and B are filled, so the syncs of their own setup are not counted.
  session_->Services().SetOSFileSystem(&counting);
  struct TCase {
    const char16_t* text;
    size_t rows;
  };
  // With 150 shared x values, UNION gives 600+300-150=750 rows, UNION ALL 900 and EXCEPT
  // 600-150=450. The y values are remainders modulo 7, and both tables have all seven.
  for (const TCase& c : {TCase{u"SELECT x FROM A UNION SELECT x FROM B", 750},
                         TCase{u"SELECT x, y FROM A UNION ALL SELECT x, y FROM B ORDER BY x", 900},
                         TCase{u"SELECT x FROM A EXCEPT SELECT x FROM B", 450},
                         TCase{u"SELECT y FROM A INTERSECT SELECT y FROM B", 7}}) {
    SCOPED_TRACE(os::WideToUtf8(c.text));
    TCvdStatement statement(*sql_);
    ASSERT_GE(statement.Parse(c.text), 0) << session_->Services().ErrorText();
    ASSERT_GE(statement.Prepare(), 0) << session_->Services().ErrorText();
    ASSERT_GE(statement.Execute(), 0) << session_->Services().ErrorText();
    ASSERT_GT(statement.ResultHandle(), 0);
    EXPECT_EQ(SetopRecordRows(*session_->GetRelation(static_cast<int16_t>(statement.ResultHandle())))
                  .size(),
              c.rows);
    // Comes after the rows have been read, since the result handle belongs to the prepared
    // statement.
    statement.Unprepare();
  }
  session_->Services().SetOSFileSystem(saved);
  EXPECT_EQ(counting.Syncs, 0);
}

}  // namespace
}  // namespace cvd::test

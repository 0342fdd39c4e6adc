// INSERT, UPDATE and DELETE through the statement on level-5 tables of a
// real session: the row counts, the sequential SET list, the row
// selections run anew on every execution, VALUES against the column
// list, INSERT ... SELECT by position with typed values, and refused
// values that end a command with its engine error while the rows before
// them stay written.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/schema/named_defs.h"
#include "engine/foundation/session/variant.h"
#include "engine/foundation/time/date_time.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/session/core/local_session.h"
#include "engine/session/database/integrity.h"
#include "engine/session/database/sql_session.h"
#include "engine/session/database/table_maker.h"
#include "engine/session/testing/test_session.h"
#include "engine/sql/exec/statement.h"
#include "engine/sql/testing/relation_rows.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/calculation.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/testing/table/table_session.h"
#include "engine/storage/txn/lock_file.h"
#include "platform/os/clock.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

constexpr uint8_t kWriteNullable = kcfNullable | kcfNullIndicator;

TCvdFieldSpec WriteField(std::string name, uint16_t type, int32_t length = 0,
                         uint8_t flags = kWriteNullable) {
  TCvdFieldSpec field;
  field.Name = std::move(name);
  field.Type = type;
  field.Length = length;
  field.Flags = flags;
  return field;
}

// What one text did: the codes of the three steps (0 for a step not
// reached) and the error the session recorded last.
struct TWriteRun {
  int16_t Parse = 0;
  int16_t Prepare = 0;
  int32_t Execute = 0;
  int16_t Error = 0;
};

class WriteCommandsTest : public cvd::testing::TLocalSessionTest<TCvdRuntimeLanguageFactory> {
 protected:
  void SetUp() override {
    TLocalSessionTest::SetUp();
    if (HasFatalFailure()) return;
    sql_ = std::make_unique<TCvdDatabaseSqlSession>(*session_);
    // The foreign-key rules as a database's tables get them.
    TCvdLocalSession* session = session_;
    session_->RelationCallbacks = [session](TCvdRelation& relation) {
      SetRelationCallbacks(*session, relation);
    };
  }
  void TearDown() override {
    sql_.reset();
    TLocalSessionTest::TearDown();
  }

  // A level-5 table with the columns, opened: its handle.
  int16_t Make(const std::string& name, const std::vector<TCvdFieldSpec>& fields,
               TCvdNamedDefs* keys = nullptr, const TCvdNamedDefs* checks = nullptr) {
    const int16_t made = CreateTable(*session_, name, "*", kNoEncryption, u"", 5, 100000, fields,
                                     keys, checks, nullptr, true, nullptr);
    EXPECT_EQ(made, 0) << session_->Services().ErrorText();
    const int16_t h = session_->OpenTableRelation(TableFileName(name), u"", kTableModeAllRights,
                                                  true, false, false);
    EXPECT_GT(h, 0) << name;
    return h;
  }

  // Appends one record with Values in column order: its post's result.
  int16_t Append(int16_t handle, const std::vector<TCvdVariant>& values) {
    TCvdAccessor row(session_->Services(), "WriteTest_Append", static_cast<uint16_t>(handle));
    int16_t r = row.NewRecord();
    for (size_t c = 0; r >= 0 && c < values.size(); ++c) {
      r = row.SetValue(static_cast<int>(c + 1), values[c]);
    }
    if (r >= 0) r = row.Post();
    if (r < 0) row.Cancel();
    return r;
  }

  // Parse, Prepare and Execute, each when the one before succeeded.
  TWriteRun Run(std::u16string_view text) {
    TWriteRun run;
    TCvdStatement statement(*sql_);
    session_->Services().ClearError();
    run.Parse = statement.Parse(text);
    if (run.Parse >= 0) run.Prepare = statement.Prepare();
    if (run.Parse >= 0 && run.Prepare >= 0) run.Execute = statement.Execute();
    statement.Unprepare();
    run.Error = session_->Services().ErrorCode();
    return run;
  }
  int32_t Changed(std::u16string_view text) {
    const TWriteRun run = Run(text);
    EXPECT_EQ(run.Parse, 0) << os::WideToUtf8(text);
    EXPECT_GE(run.Prepare, 0) << os::WideToUtf8(text) << ": "
                              << session_->Services().ErrorText();
    EXPECT_GE(run.Execute, 0) << os::WideToUtf8(text) << ": "
                              << session_->Services().ErrorText();
    return run.Execute;
  }

  std::vector<std::string> Rows(int16_t handle) {
    return RelationRowsText(*session_->GetRelation(handle));
  }

  using TRows = std::vector<std::string>;
  std::unique_ptr<TCvdDatabaseSqlSession> sql_;
};

TEST_F(WriteCommandsTest, UpdateAssignsInOrderAndCountsTheSelectedRows) {
  const int16_t t = Make("t", {WriteField("a", ctLongInt), WriteField("b", ctLongInt),
                               WriteField("c", ctString, 10)});
  for (int i = 1; i <= 3; ++i) {
    ASSERT_GE(Append(t, {SqlIntValue(i), SqlIntValue(10 * i), SqlTextValue(u"x")}), 0);
  }
  // A later value already reads the columns assigned before it.
  EXPECT_EQ(Changed(u"UPDATE t SET a = b, b = a"), 3);
  EXPECT_EQ(Rows(t), (TRows{"10|10|x", "20|20|x", "30|30|x"}));

  // Through the selection's result set, with the table's own qualifier.
  EXPECT_EQ(Changed(u"UPDATE t SET c = 'big', b = t.b + 1 WHERE t.a >= 20"), 2);
  EXPECT_EQ(Rows(t), (TRows{"10|10|x", "20|21|big", "30|31|big"}));
  EXPECT_EQ(Changed(u"UPDATE t SET c = 'none' WHERE a = 999"), 0);
  EXPECT_EQ(Rows(t), (TRows{"10|10|x", "20|21|big", "30|31|big"}));

  // One preparation, three runs: each run selects the rows that meet the
  // condition at that moment.
  TCvdStatement statement(*sql_);
  ASSERT_EQ(statement.Parse(u"UPDATE t SET b = b + 1 WHERE b < 12"), 0);
  ASSERT_GE(statement.Prepare(), 0) << session_->Services().ErrorText();
  EXPECT_EQ(statement.Execute(), 1);
  EXPECT_EQ(statement.Execute(), 1);
  EXPECT_EQ(statement.Execute(), 0);
  statement.Unprepare();
  EXPECT_EQ(Rows(t), (TRows{"10|12|x", "20|21|big", "30|31|big"}));
}

TEST_F(WriteCommandsTest, DeleteCountsTheSelectedRowsAndEmptiesTheTable) {
  const int16_t t = Make("t", {WriteField("a", ctLongInt), WriteField("s", ctString, 10)});
  for (int i = 1; i <= 6; ++i) ASSERT_GE(Append(t, {SqlIntValue(i), SqlTextValue(u"r")}), 0);

  // Deleting record 1 moves the last record into its place; the selection
  // still deletes exactly its rows.
  EXPECT_EQ(Changed(u"DELETE FROM t WHERE a = 1 OR a >= 5"), 3);
  TRows rows = Rows(t);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (TRows{"2|r", "3|r", "4|r"}));
  EXPECT_EQ(Changed(u"DELETE FROM t WHERE a = 99"), 0);
  EXPECT_EQ(Changed(u"DELETE FROM t"), 3);
  EXPECT_TRUE(Rows(t).empty());
  EXPECT_EQ(Changed(u"DELETE FROM t"), 0);
}

// A delete without a condition empties every index of the table, those the
// session has not opened yet among them, and answers the rows it deleted.
TEST_F(WriteCommandsTest, DeleteWithoutConditionEmptiesEveryIndex) {
  int16_t t = Make("t", {WriteField("a", ctLongInt), WriteField("s", ctString, 10),
                         WriteField("b", ctLongInt)});
  for (int i = 1; i <= 6; ++i) {
    ASSERT_GE(Append(t, {SqlIntValue(i), SqlTextValue(u"r"), SqlIntValue(10 - i)}), 0);
  }
  for (const char16_t* text : {u"CREATE INDEX nach_a ON t (a)", u"CREATE INDEX nach_s ON t (s)",
                               u"CREATE INDEX nach_b ON t (b)"}) {
    const TWriteRun run = Run(text);
    ASSERT_EQ(run.Execute, 0) << os::WideToUtf8(text) << ": " << session_->Services().ErrorText();
  }
  // Opened again, the table opens an index only when it is first used:
  // the first secondary one is, those after it are not.
  ASSERT_EQ(session_->CloseRelation(t, false, true), 0);
  t = session_->OpenTableRelation(TableFileName("t"), u"", kTableModeAllRights, true, false,
                                  false);
  ASSERT_GT(t, 0);
  TCvdTableRelation* table = session_->TableOf(t);
  ASSERT_NE(table, nullptr);
  const int16_t last = table->GetLastIndexNo();
  ASSERT_TRUE(table->EnsureIndexOpen(static_cast<int16_t>(last - 2), false));
  ASSERT_FALSE(table->GetIndex(last)->IsOpened());

  const TWriteRun run = Run(u"DELETE FROM t");
  EXPECT_EQ(run.Execute, 6) << session_->Services().ErrorText();
  EXPECT_EQ(run.Error, 0);
  EXPECT_TRUE(Rows(t).empty());
  const auto expectKeys = [&](int32_t count) {
    for (int16_t slot = table->GetFirstIndexNo(); slot <= last; ++slot) {
      if (table->GetIndex(slot) == nullptr) continue;
      ASSERT_TRUE(table->EnsureIndexOpen(slot, false)) << slot;
      EXPECT_EQ(table->GetIndex(slot)->ReadKeyCount(), count) << table->GetIndex(slot)->Name();
    }
  };
  expectKeys(0);
  EXPECT_EQ(Changed(u"INSERT INTO t VALUES (7, 'n', 1); INSERT INTO t VALUES (8, 'm', 2)"), 2);
  expectKeys(2);
  EXPECT_EQ(Rows(t), (TRows{"7|n|1", "8|m|2"}));
}

TEST_F(WriteCommandsTest, InsertValuesFitsTheColumnList) {
  const int16_t t = Make("t", {WriteField("a", ctLongInt), WriteField("b", ctLongInt),
                               WriteField("c", ctString, 10)});
  EXPECT_EQ(Changed(u"INSERT INTO t VALUES (1, 2)"), 1);
  EXPECT_EQ(Changed(u"INSERT INTO t (c, a) VALUES ('v', 7)"), 1);
  EXPECT_EQ(Changed(u"INSERT INTO t VALUES (3, 4, 'w'); INSERT INTO t (b) VALUES (5)"), 2);
  EXPECT_EQ(Rows(t), (TRows{"1|2|", "7||v", "3|4|w", "|5|"}));

  struct TCase {
    const char16_t* Text;
    int16_t Parse;
    int16_t Prepare;
    int Error;
  };
  const TCase refused[] = {
      // More values than named columns are refused as the text is read.
      {u"INSERT INTO t (a) VALUES (1, 2)", -59, 0, kErrTooManyValues},
      {u"INSERT INTO t (a, b) VALUES (1)", 0, kApiSqlNotPrepared, kErrColumnCountMismatch},
      {u"INSERT INTO t VALUES (1, 2, 'x', 4)", 0, kApiSqlNotPrepared, kErrColumnCountMismatch},
      {u"INSERT INTO t (a, nope) VALUES (1, 2)", 0, -kErrUnknownIdentifier, kErrUnknownIdentifier},
  };
  for (const TCase& c : refused) {
    const TWriteRun run = Run(c.Text);
    EXPECT_EQ(run.Parse, c.Parse) << os::WideToUtf8(c.Text);
    EXPECT_EQ(run.Prepare, c.Prepare) << os::WideToUtf8(c.Text);
    EXPECT_EQ(run.Execute, 0) << os::WideToUtf8(c.Text);
    EXPECT_EQ(run.Error, -c.Error) << os::WideToUtf8(c.Text);
  }
  EXPECT_LT(Run(u"INSERT INTO nowhere VALUES (1)").Prepare, 0);
  EXPECT_EQ(Rows(t).size(), 4u);
}

// Each statement of one text sees what the ones before it wrote, and a
// prepared write runs again on its table as others left it (records moved
// into the holes of deletes meanwhile): its accessor is idle between runs
// and hears nothing then, yet starts each run from the table as it is.
TEST_F(WriteCommandsTest, StatementsOfOneTextAndLaterRunsSeeEachOthersWrites) {
  const int16_t t = Make("t", {WriteField("a", ctLongInt), WriteField("b", ctString, 10),
                               WriteField("c", ctLongInt)});
  EXPECT_EQ(Changed(u"INSERT INTO t VALUES (1, 'a', 1); INSERT INTO t VALUES (2, 'b', 2); "
                    u"INSERT INTO t VALUES (3, 'c', 3); UPDATE t SET c = c + 10 WHERE a = 1; "
                    u"DELETE FROM t WHERE a = 2; INSERT INTO t SELECT a + 5, b, c FROM t; "
                    u"UPDATE t SET b = 'z' WHERE a > 5"),
            9);
  EXPECT_EQ(Rows(t), (TRows{"1|a|11", "3|c|3", "6|z|11", "8|z|3"}));

  TCvdStatement insert(*sql_);
  ASSERT_EQ(insert.Parse(u"INSERT INTO t VALUES (9, 'n', 0); UPDATE t SET c = c + 1 WHERE a = 9"),
            0);
  ASSERT_GE(insert.Prepare(), 0) << session_->Services().ErrorText();
  EXPECT_EQ(insert.Execute(), 2);
  EXPECT_EQ(Changed(u"DELETE FROM t WHERE a = 1; UPDATE t SET c = 0 WHERE a = 9"), 2);
  EXPECT_EQ(insert.Execute(), 3);
  EXPECT_EQ(Rows(t), (TRows{"9|n|1", "3|c|3", "6|z|11", "8|z|3", "9|n|1"}));
}

TEST_F(WriteCommandsTest, InsertSelectMapsByPositionAndLeavesAutoIncToTheTable) {
  const int16_t u = Make("u", {WriteField("x", ctLongInt), WriteField("y", ctString, 10)});
  const int16_t t = Make("t", {WriteField("a", ctLongInt), WriteField("b", ctString, 10)});
  const int16_t n = Make("n", {WriteField("id", ctAutoInc, 0, 0), WriteField("v", ctString, 10)});
  ASSERT_GE(Append(u, {SqlIntValue(5), SqlTextValue(u"p")}), 0);
  ASSERT_GE(Append(u, {SqlIntValue(6), SqlTextValue(u"q")}), 0);

  EXPECT_EQ(Changed(u"INSERT INTO t SELECT x, y FROM u"), 2);
  EXPECT_EQ(Changed(u"INSERT INTO t SELECT * FROM u WHERE x > 5"), 1);
  EXPECT_EQ(Rows(t), (TRows{"5|p", "6|q", "6|q"}));
  // The rows the copy appends are not read again.
  EXPECT_EQ(Changed(u"INSERT INTO t SELECT * FROM t"), 3);
  EXPECT_EQ(Rows(t).size(), 6u);

  // The source's 5 and 6 never reach the AutoInc column: the rows go on
  // with the table's own numbering.
  EXPECT_EQ(Changed(u"INSERT INTO n (v) VALUES ('z')"), 1);
  EXPECT_EQ(Changed(u"INSERT INTO n (id, v) SELECT x, y FROM u"), 2);
  const TRows numbered = Rows(n);
  ASSERT_EQ(numbered.size(), 3u);
  const int first = std::stoi(numbered[0]);
  EXPECT_EQ(numbered[1], std::to_string(first + 1) + "|p");
  EXPECT_EQ(numbered[2], std::to_string(first + 2) + "|q");

  const TWriteRun unknown = Run(u"INSERT INTO t (nope) SELECT x FROM u");
  EXPECT_EQ(unknown.Execute, kApiSqlNotExecutable);
  EXPECT_EQ(unknown.Error, -kErrUnknownIdentifier);
  const TWriteRun tooMany = Run(u"INSERT INTO t (a) SELECT x, y FROM u");
  EXPECT_EQ(tooMany.Prepare, kApiSqlNotPrepared);
  EXPECT_EQ(tooMany.Error, -kErrColumnCountMismatch);
}

TEST_F(WriteCommandsTest, InsertSelectCopiesRealsTimeStampsAndBlobsUnchanged) {
  const std::vector<TCvdFieldSpec> fields = {WriteField("r", ctFloat), WriteField("ts", ctTimeStamp),
                                             WriteField("bl", ctBlob)};
  const int16_t src = Make("src", fields);
  const int16_t dst = Make("dst", fields);
  const double reals[] = {0.1 + 0.2, 1.0 / 3.0};
  TCvdTimeStamp stamp;
  EncodeTimeStamp(EncodeDatePacked(2026, 12, 15), 45296789, stamp);  // 12:34:56.789
  // Two type bytes, then content with zeros and high bytes.
  const std::string blob("\x05\x00\x00\x01\xFF\x00z", 7);
  {
    TCvdAccessor row(session_->Services(), "WriteTest_Typed", static_cast<uint16_t>(src));
    for (double real : reals) {
      ASSERT_EQ(row.NewRecord(), 0);
      TCvdVariant r, ts;
      SetVariantFloat(r, false, mtFloat, real);
      SetVariantTimeStamp(ts, stamp);
      ASSERT_GE(row.SetValue(1, r), 0);
      ASSERT_GE(row.SetValue(2, ts), 0);
      ASSERT_GE(row.SetBlob(3, blob), 0);
      ASSERT_GE(row.Post(), 0);
    }
  }
  EXPECT_EQ(Changed(u"INSERT INTO dst SELECT * FROM src"), 2);
  EXPECT_EQ(Changed(u"INSERT INTO dst SELECT r, ts, bl FROM src WHERE r > 0.32"), 1);

  TCvdAccessor read(session_->Services(), "WriteTest_Read", static_cast<uint16_t>(dst));
  ASSERT_EQ(read.RecordCount(), 3);
  const double expected[] = {reals[0], reals[1], reals[1]};
  int i = 0;
  for (int16_t move = read.First(); move >= 0; move = read.Next(), ++i) {
    TCvdVariant r, ts;
    ASSERT_EQ(read.GetFieldValue(1, r), 0);
    ASSERT_EQ(read.GetFieldValue(2, ts), 0);
    std::string bytes;
    ASSERT_EQ(read.ReadBlob(3, bytes, -1), 0);
    EXPECT_EQ(r.AsFloat(), expected[i]) << "row " << i;
    EXPECT_EQ(ts.AsTimeStamp(), stamp) << "row " << i;
    EXPECT_EQ(bytes, blob) << "row " << i;
  }
  EXPECT_EQ(i, 3);
}

TEST_F(WriteCommandsTest, RefusedValuesEndTheCommandAndKeepTheRowsBefore) {
  TCvdNamedDefs keys;
  keys.Add(std::make_unique<TCvdCandidateKeyDef>("a_unique", "a", false));
  TCvdNamedDefs checks;
  checks.Add(std::make_unique<TCvdCheckDef>(
      "a_positive", TCvdCondition::CreateFromText(&session_->Services(), u"a > 0", 5)));
  const int16_t t =
      Make("t", {WriteField("a", ctLongInt, 0, 0), WriteField("b", ctLongInt)}, &keys, &checks);
  const int16_t u = Make("u", {WriteField("x", ctLongInt)});
  ASSERT_GE(Append(t, {SqlIntValue(5), SqlIntValue(1)}), 0);
  ASSERT_GE(Append(t, {SqlIntValue(1), SqlIntValue(2)}), 0);
  ASSERT_GE(Append(t, {SqlIntValue(7), SqlIntValue(3)}), 0);

  struct TCase {
    const char16_t* Text;
    int Error;
    TRows After;
  };
  const TCase cases[] = {
      {u"INSERT INTO t VALUES (0, 9)", kErrCheckFailed, {"5|1", "1|2", "7|3"}},
      {u"INSERT INTO t VALUES (NULL, 9)", kErrNotNullable, {"5|1", "1|2", "7|3"}},
      {u"INSERT INTO t VALUES (7, 9)", kErrNotUnique, {"5|1", "1|2", "7|3"}},
      // The first record is changed, the second refused, the third not
      // reached.
      {u"UPDATE t SET a = a - 2", kErrCheckFailed, {"3|1", "1|2", "7|3"}},
      {u"UPDATE t SET a = 7 WHERE b = 2", kErrNotUnique, {"3|1", "1|2", "7|3"}},
      // 20 is copied, NULL refused, 30 not reached.
      {u"INSERT INTO t (a) SELECT x FROM u", kErrNotNullable, {"3|1", "1|2", "7|3", "20|"}},
  };
  ASSERT_GE(Append(u, {SqlIntValue(20)}), 0);
  ASSERT_GE(Append(u, {SqlNullValue()}), 0);
  ASSERT_GE(Append(u, {SqlIntValue(30)}), 0);
  for (const TCase& c : cases) {
    const TWriteRun run = Run(c.Text);
    EXPECT_GE(run.Prepare, 0) << os::WideToUtf8(c.Text);
    EXPECT_EQ(run.Execute, kApiSqlNotExecutable) << os::WideToUtf8(c.Text);
    EXPECT_EQ(run.Error, -c.Error) << os::WideToUtf8(c.Text) << ": "
                                   << session_->Services().ErrorText();
    EXPECT_EQ(Rows(t), c.After) << os::WideToUtf8(c.Text);
  }
}

// A prepared INSERT stores a bound value of the column's own kind straight
// into the record. Each value must come out as through the general path (the
// same value in parentheses is evaluated, then stored by the relation): the
// same row, the same refusal with the same code, at the edges of each
// column's range, for NULL, and for values of another kind.
TEST_F(WriteCommandsTest, BoundValuesStoreAsTheGeneralPathStoresThem) {
  const auto floatValue = [](double d) {
    TCvdVariant v;
    SetVariantFloat(v, false, mtFloat, d);
    return v;
  };
  const auto dateValue = [](int64_t day) {
    TCvdVariant v;
    SetVariantDate(v, day);
    return v;
  };
  const auto timeValue = [](TCvdTicks ticks) {
    TCvdVariant v;
    SetVariantTime(v, ticks);
    return v;
  };
  const auto stampValue = [](int32_t date, int32_t time) {
    TCvdVariant v;
    SetVariantTimeStamp(v, TCvdTimeStamp{date, time});
    return v;
  };
  struct TCase {
    uint16_t Type;
    int32_t Length;
    uint8_t Flags;
    TCvdVariant Value;
  };
  const TCase cases[] = {
      {ctLongInt, 0, kWriteNullable, SqlIntValue(-7)},
      {ctLongInt, 0, kWriteNullable, SqlIntValue(2147483647)},
      {ctLongInt, 0, kWriteNullable, SqlIntValue(2147483648LL)},
      {ctLongInt, 0, kWriteNullable, SqlNullValue()},
      {ctLongInt, 0, 0, SqlNullValue()},
      {ctLongInt, 0, kWriteNullable, SqlTextValue(u"12")},
      {ctLongInt, 0, kWriteNullable, floatValue(2.75)},
      {ctSmallInt, 0, kWriteNullable, SqlIntValue(-32768)},
      {ctSmallInt, 0, kWriteNullable, SqlIntValue(32768)},
      {ctByte, 0, kWriteNullable, SqlIntValue(255)},
      {ctByte, 0, kWriteNullable, SqlIntValue(-1)},
      {ctBoolean, 0, kWriteNullable, SqlIntValue(1)},
      {ctBoolean, 0, kWriteNullable, SqlIntValue(2)},
      {ctLargeInt, 0, kWriteNullable, SqlIntValue(-9007199254740993LL)},
      {ctFloat, 0, kWriteNullable, floatValue(-0.125)},
      {ctFloat, 0, kWriteNullable, SqlIntValue(3)},
      {ctString, 5, kWriteNullable, SqlTextValue(u"abc")},
      {ctString, 5, kWriteNullable, SqlTextValue(u"abcdefgh")},
      {ctString, 5, kWriteNullable, SqlTextValue(u"")},
      {ctString, 5, kWriteNullable, SqlTextValue(u"\u00e4\u00df\u20ac")},
      {ctString, 5, kWriteNullable, SqlIntValue(123456)},
      {ctWideString, 4, kWriteNullable, SqlTextValue(u"\u00e4\u4e2d\u00df\u0416\u0436")},
      {ctChar, 1, kWriteNullable, SqlTextValue(u"xy")},
      {ctGuid, 0, kWriteNullable, SqlTextValue(u"{00112233-4455-6677-8899-AABBCCDDEEFF}")},
      {ctGuid, 0, kWriteNullable, SqlTextValue(u"no guid")},
      {ctDate, 0, kWriteNullable, dateValue(730486)},
      {ctTime, 0, kWriteNullable, timeValue(TCvdTicks{12345} * 10000)},
      {ctTimeStamp, 0, kWriteNullable, stampValue(730486, 1000)},
      {ctMemo, 0, kWriteNullable, SqlTextValue(u"a memo")},
  };
  int n = 0;
  for (const TCase& c : cases) {
    ++n;
    const std::string name = "direct" + std::to_string(n);
    SCOPED_TRACE(name + " type " + std::to_string(c.Type));
    const int16_t t =
        Make(name, {WriteField("k", ctLongInt, 0, 0), WriteField("c", c.Type, c.Length, c.Flags)});
    ASSERT_GT(t, 0);
    const std::u16string table = os::AnsiToWide(name);
    std::vector<int32_t> results;
    std::vector<int16_t> errors;
    for (const char16_t* value : {u":v", u"(:v)"}) {
      TCvdStatement insert(*sql_);
      ASSERT_EQ(insert.Parse(u"INSERT INTO " + table + u" VALUES (:k, " + value + u")"), 0);
      ASSERT_GE(insert.Prepare(), 0) << session_->Services().ErrorText();
      // Twice: the second run takes what the first one worked out.
      for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(insert.SetParameter(u"k", SqlIntValue(static_cast<int64_t>(results.size()))), 0);
        ASSERT_EQ(insert.SetParameter(u"v", c.Value), 0);
        session_->Services().ClearError();
        results.push_back(insert.Execute());
        errors.push_back(session_->Services().ErrorCode());
      }
    }
    EXPECT_EQ(results[0], results[2]);
    EXPECT_EQ(results[1], results[3]);
    EXPECT_EQ(errors[0], errors[2]);
    EXPECT_EQ(errors[1], errors[3]);
    // The rows the two forms stored, their own key aside.
    std::vector<std::string> direct;
    std::vector<std::string> general;
    for (const std::string& row : Rows(t)) {
      const size_t bar = row.find('|');
      const int key = std::stoi(row.substr(0, bar));
      (key < 2 ? direct : general).push_back(row.substr(bar));
    }
    EXPECT_EQ(direct, general);
  }
}

// A text literal of a prepared INSERT is made 8-bit once and stored on
// every run: each run must store what the general path stores (the literal
// in parentheses), for a text that fits, one cut to the column, an empty
// one and one with characters outside ASCII and Windows-1252.
TEST_F(WriteCommandsTest, TextLiteralsStoreAsTheGeneralPathStoresThem) {
  const char16_t* literals[] = {u"'abc'", u"'abcdefgh'", u"''", u"'\u00e4\u00df\u20ac\u4e2d'"};
  int n = 0;
  for (const char16_t* literal : literals) {
    ++n;
    const std::string name = "literal" + std::to_string(n);
    SCOPED_TRACE(name);
    const int16_t t = Make(name, {WriteField("k", ctLongInt, 0, 0),
                                  WriteField("c", ctString, 5, kWriteNullable)});
    ASSERT_GT(t, 0);
    const std::u16string table = os::AnsiToWide(name);
    int32_t key = 0;
    for (const std::u16string& value :
         {std::u16string(literal), u"(" + std::u16string(literal) + u")"}) {
      TCvdStatement insert(*sql_);
      ASSERT_EQ(insert.Parse(u"INSERT INTO " + table + u" VALUES (:k, " + value + u")"), 0);
      ASSERT_GE(insert.Prepare(), 0) << session_->Services().ErrorText();
      for (int run = 0; run < 3; ++run) {
        ASSERT_EQ(insert.SetParameter(u"k", SqlIntValue(key++)), 0);
        ASSERT_EQ(insert.Execute(), 1) << session_->Services().ErrorText();
      }
    }
    std::vector<std::string> direct;
    std::vector<std::string> general;
    for (const std::string& row : Rows(t)) {
      const size_t bar = row.find('|');
      (std::stoi(row.substr(0, bar)) < 3 ? direct : general).push_back(row.substr(bar));
    }
    ASSERT_EQ(direct.size(), 3u);
    EXPECT_EQ(direct, general);
  }
}

// Inside a transaction, an INSERT refused on the second unique key of a
// table with three indexes leaves the rows and every index as they were
// before it, through one prepared statement as through separate texts;
// the rows before it then commit or roll back as the transaction ends.
TEST_F(WriteCommandsTest, ARefusedInsertInATransactionLeavesRowsAndIndexesAsBefore) {
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    const std::string name = commit ? "tc" : "tr";
    const std::u16string table = os::AnsiToWide(name);
    TCvdNamedDefs keys;
    keys.Add(std::make_unique<TCvdCandidateKeyDef>("a_key_" + name, "a", true));
    keys.Add(std::make_unique<TCvdCandidateKeyDef>("b_key_" + name, "b", false));
    const int16_t t = Make(name, {WriteField("a", ctLongInt, 0, 0), WriteField("b", ctLongInt),
                                  WriteField("s", ctString, 12)},
                           &keys);
    ASSERT_EQ(Run(u"CREATE INDEX s_" + table + u" ON " + table + u" (s)").Execute, 0)
        << session_->Services().ErrorText();
    TCvdTableRelation* relation = session_->TableOf(t);
    ASSERT_NE(relation, nullptr);
    const auto keyCounts = [&] {
      std::vector<int32_t> counts;
      for (int16_t slot = relation->GetFirstIndexNo(); slot <= relation->GetLastIndexNo();
           ++slot) {
        if (relation->GetIndex(slot) == nullptr) continue;
        EXPECT_TRUE(relation->EnsureIndexOpen(slot, false)) << slot;
        counts.push_back(relation->GetIndex(slot)->ReadKeyCount());
      }
      return counts;
    };
    // Enough rows for the indexes to split their nodes on the way.
    ASSERT_EQ(session_->StartTransaction(), 0);
    TCvdStatement insert(*sql_);
    ASSERT_EQ(insert.Parse(u"INSERT INTO " + table + u" VALUES (:a, :b, :s)"), 0);
    ASSERT_GE(insert.Prepare(), 0) << session_->Services().ErrorText();
    const auto bind = [&](int32_t a, int32_t b) {
      insert.SetParameter(u"a", SqlIntValue(a));
      insert.SetParameter(u"b", SqlIntValue(b));
      insert.SetParameter(u"s", SqlTextValue(u"row " + os::AnsiToWide(std::to_string(a))));
    };
    for (int32_t i = 1; i <= 600; ++i) {
      bind(i, 10000 - i);
      ASSERT_EQ(insert.Execute(), 1) << i << ": " << session_->Services().ErrorText();
    }
    const TRows before = Rows(t);
    const std::vector<int32_t> counts = keyCounts();
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_EQ(counts, (std::vector<int32_t>{600, 600, 600}));
    // New first key, a second key that is taken.
    bind(601, 9999);
    EXPECT_EQ(insert.Execute(), kApiSqlNotExecutable);
    EXPECT_EQ(session_->Services().ErrorCode(), -kErrNotUnique);
    const TWriteRun separate = Run(u"INSERT INTO " + table + u" VALUES (602, 9998, 'x')");
    EXPECT_EQ(separate.Execute, kApiSqlNotExecutable);
    EXPECT_EQ(separate.Error, -kErrNotUnique);
    EXPECT_EQ(Rows(t), before);
    EXPECT_EQ(keyCounts(), counts);
    // The statement goes on after its refusal.
    bind(603, 5);
    EXPECT_EQ(insert.Execute(), 1) << session_->Services().ErrorText();
    insert.Unprepare();
    ASSERT_EQ(session_->EndTransaction(commit), 0) << session_->Services().ErrorText();
    const TRows after = Rows(t);
    EXPECT_EQ(after.size(), commit ? 601u : 0u);
    EXPECT_EQ(keyCounts(), commit ? (std::vector<int32_t>{601, 601, 601})
                                  : (std::vector<int32_t>{0, 0, 0}));
    if (commit) {
      EXPECT_EQ(after.back(), "603|5|row 603");
      // The refused rows left no key behind: their first keys are free,
      // their second keys still taken by the rows that hold them.
      EXPECT_EQ(Changed(u"INSERT INTO " + table + u" VALUES (601, 1, 'y')"), 1);
      EXPECT_EQ(Changed(u"INSERT INTO " + table + u" VALUES (602, 2, 'z')"), 1);
      EXPECT_EQ(Run(u"INSERT INTO " + table + u" VALUES (604, 9998, 'w')").Error,
                -kErrNotUnique);
    }
  }
}

// A table that a foreign key refers to answers to the key's rules also
// when all its records go at once.
TEST_F(WriteCommandsTest, DeletingAReferencedTableRunsTheForeignKeyRules) {
  TCvdNamedDefs parentKeys;
  parentKeys.Add(std::make_unique<TCvdCandidateKeyDef>("p_key", "k", true));
  const int16_t p = Make("p", {WriteField("k", ctLongInt, 0, 0)}, &parentKeys);
  TCvdNamedDefs refusing;
  refusing.Add(TCvdEngineForeignKeyDef::CreateFromNames("r_p", "pk", "p", "k",
                                                        TCvdEngineForeignKeyDef::kNoAction,
                                                        TCvdEngineForeignKeyDef::kNoAction));
  TCvdNamedDefs cascading;
  cascading.Add(TCvdEngineForeignKeyDef::CreateFromNames("c_p", "pk", "p", "k",
                                                         TCvdEngineForeignKeyDef::kCascade,
                                                         TCvdEngineForeignKeyDef::kCascade));
  auto makeChild = [&](const std::string& name, TCvdNamedDefs& keys) {
    EXPECT_EQ(CreateTable(*session_, name, "*", kNoEncryption, u"", 5, 100000,
                          std::vector<TCvdFieldSpec>{WriteField("id", ctLongInt),
                                                     WriteField("pk", ctLongInt)},
                          nullptr, nullptr, &keys, true, nullptr),
              0)
        << session_->Services().ErrorText();
    return session_->OpenTableRelation(TableFileName(name), u"", kTableModeAllRights, true,
                                       false, false);
  };
  const int16_t c = makeChild("c", cascading);
  ASSERT_GT(c, 0);
  for (int k = 1; k <= 3; ++k) ASSERT_GE(Append(p, {SqlIntValue(k)}), 0);
  ASSERT_GE(Append(c, {SqlIntValue(10), SqlIntValue(1)}), 0);
  ASSERT_GE(Append(c, {SqlIntValue(11), SqlIntValue(3)}), 0);

  EXPECT_EQ(Changed(u"DELETE FROM p WHERE k = 1"), 1);
  EXPECT_EQ(Rows(c), (TRows{"11|3"}));
  EXPECT_EQ(Changed(u"DELETE FROM p"), 2);
  EXPECT_TRUE(Rows(c).empty());

  // A refusing key stops the delete at the first record it protects.
  const int16_t r = makeChild("r", refusing);
  ASSERT_GT(r, 0);
  for (int k = 1; k <= 3; ++k) ASSERT_GE(Append(p, {SqlIntValue(k)}), 0);
  ASSERT_GE(Append(r, {SqlIntValue(20), SqlIntValue(2)}), 0);
  const TWriteRun refused = Run(u"DELETE FROM p");
  EXPECT_EQ(refused.Execute, kApiSqlNotExecutable);
  EXPECT_EQ(refused.Error, -kErrIntegrityViolated);
  EXPECT_EQ(Rows(r), (TRows{"20|2"}));
  const TRows kept = Rows(p);
  EXPECT_NE(std::find(kept.begin(), kept.end(), "2"), kept.end());
}

// Another session writing the table shuts out every write command on it,
// also those that write through their selection's result set.
TEST_F(WriteCommandsTest, TheWriteLockReachesTheTableBehindTheSelection) {
  const TCvdLockTimings saved = DefaultLockTimings();
  struct TRestore {
    TCvdLockTimings Timings;
    ~TRestore() { SetDefaultLockTimings(Timings); }
  } restore{saved};
  // A refused lock answers after a few short tries instead of waiting.
  TCvdLockTimings quick = saved;
  quick.RetryInterval = 1;
  quick.MaxTries = 3;
  SetDefaultLockTimings(quick);

  const int16_t l = Make("l", {WriteField("x", ctLongInt)});
  ASSERT_GE(Append(l, {SqlIntValue(1)}), 0);
  TTableSession other(dir_.EngineName(), 7851);
  // The lock level our appends left for a while goes back first.
  TCvdTableRelation* own = session_->TableOf(l);
  ASSERT_NE(own, nullptr);
  own->DelayedUnlock(os::TickCount() + 100000);
  TCvdTableRelation* table = other.Open("l.dat");
  ASSERT_NE(table, nullptr) << other.Services().ErrorText();
  ASSERT_EQ(table->TryBeginWrite(), 0);
  for (const char16_t* text : {u"UPDATE l SET x = 2 WHERE x = 1", u"DELETE FROM l WHERE x = 1",
                               u"INSERT INTO l SELECT * FROM l", u"UPDATE l SET x = 3"}) {
    const TWriteRun run = Run(text);
    EXPECT_GE(run.Prepare, 0) << os::WideToUtf8(text);
    EXPECT_EQ(run.Execute, kApiTableLocked) << os::WideToUtf8(text);
  }
  table->EndWrite();
  table->Close();
  EXPECT_EQ(Rows(l), (TRows{"1"}));
  EXPECT_EQ(Changed(u"UPDATE l SET x = 2 WHERE x = 1"), 1);
  EXPECT_EQ(Rows(l), (TRows{"2"}));
}

}  // namespace
}  // namespace cvd::test

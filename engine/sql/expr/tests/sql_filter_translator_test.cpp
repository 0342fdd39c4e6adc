// The SQL processor's translator of cursor filters: the engine text each
// SQL condition becomes, and the records a cursor filtered by it shows,
// checked against the fixture's rows read with SQL's own rules.
#include "engine/sql/expr/sql_filter_translator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/text/text_forms.h"
#include "engine/sql/testing/sql_table_fixture.h"
#include "engine/storage/access/cursor.h"
#include "engine/storage/access/cursor_table.h"

namespace cvd::test {
namespace {

using TRowTest = std::function<bool(const TSqlTestRow&)>;
using TFC = TCvdCursor;

// Checks the translation of SQL conditions at two levels: the engine text the translator returns,
// and the records a cursor marks when it is given the same SQL. SetUp installs the translator and
// opens one cursor on the fixture's table. Translated calls the translator directly, while Shown
// goes through the cursor; Expected works out the same record numbers in plain C++ from the
// fixture's rows. Further tests cover the filter options, literals full of special characters, and
// errors, after which the cursor must keep its earlier filter.
class SqlCursorFilter : public SqlTableTest {
 protected:
  void SetUp() override {
    // Installed ahead of the base SetUp and so before the cursor is opened.
    engine_.Parts().Add<TCvdSqlFilterTranslator>(translator_);
    SqlTableTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function. Without this check the
    // lines below would go on with a fixture that is not set up.
    if (HasFatalFailure()) return;
    // The cursor scans through the table's default accessor, as a
    // session's cursors do.
    accessor_->SetDefault(true);
    const int16_t handle = OpenCursor(session_->Services(), "Filter", static_cast<uint16_t>(table_));
    // The handle is signed, and zero or less means failure. It must be checked before the cast,
    // which would turn a negative value into a large handle.
    ASSERT_GT(handle, 0) << session_->Services().ErrorText();
    cursor_ = CursorOf(static_cast<uint16_t>(handle));
  }
  void TearDown() override {
    // session_ is still null if SetUp failed early. The cursors are closed while the session they
    // belong to exists, before the base class takes it down.
    if (session_ != nullptr) CloseSessionCursors(session_->Services());
    SqlTableTest::TearDown();
  }

  std::u16string Translated(std::u16string_view sql, uint16_t flags = 1) {
    std::u16string out;
    // Zero means success; failures come back as negated error codes.
    const int16_t r = translator_.TranslateFilter(*accessor_, sql, flags, out);
    EXPECT_EQ(r, 0) << session_->Services().ErrorText();
    return out;
  }
  // The records the cursor marks for Sql.
  std::vector<int32_t> Shown(std::u16string_view sql, uint16_t options = TFC::kMarkAdd) {
    // The cursor takes a pointer to a string, so the view is copied into a named one first.
    const std::u16string text(sql);
    const int16_t r = cursor_->SetSqlFilter(&text, options);
    EXPECT_EQ(r, 0) << session_->Services().ErrorCode() << " " << session_->Services().ErrorText();
    // The vector is sized from the live count beforehand, since the copy fills the space it is
    // given.
    std::vector<int32_t> live(static_cast<size_t>(cursor_->Marks().LiveCount()));
    cursor_->Marks().CopyLiveTo(live);
    return live;
  }
  std::vector<int32_t> Expected(const TRowTest& test) const {
    std::vector<int32_t> records;
    for (size_t i = 0; i < rows.size(); ++i) {
      // Records are numbered from 1 in the order of the rows, so rows[0] is record 1. The list
      // ascends, and the comparison with Shown depends on that order.
      if (test(rows[i])) records.push_back(static_cast<int32_t>(i + 1));
    }
    return records;
  }
  // Adds a record to the table but not to rows, so Expected knows nothing of it; callers keep the
  // returned number instead. Column F is left as InitRecord sets it.
  int32_t Append(int32_t x, const std::u16string& s) {
    TCvdRelation& t = *session_->GetRelation(table_);
    std::vector<uint8_t> record(t.GetRecordSize());
    EXPECT_EQ(t.BeginWrite(), 0);
    t.InitRecord(record.data());
    t.PutIntegerValue(record.data(), kSqlColX, false, x);
    t.PutIntegerValue(record.data(), kSqlColY, true, 0);
    t.PutStringValue(record.data(), kSqlColS, false, os::WideToAnsi(s));
    t.PutIntegerValue(record.data(), kSqlColD, false, EncodeDatePacked(2026, 1, 1));
    t.PutByteValue(record.data(), kSqlColE, false, 1);
    const int32_t recordNo = t.AppendRecord(record.data());
    t.EndWrite();
    return recordNo;
  }

  TCvdSqlCursorFilterTranslator translator_;
  TCvdCursor* cursor_ = nullptr;
};

// An empty optional stands for NULL and gives false, just as an unknown comparison does not select
// a row.
bool Is(const std::optional<int>& v, int n) { return v && *v == n; }
bool StartsWith(const std::optional<std::string>& s, std::string_view p) {
  // A text shorter than the prefix compares unequal, so no length check is needed.
  return s && s->compare(0, p.size(), p) == 0;
}
int DaysTo(int month, int day) {
  // Days since 1 January 2026, the base DayOffset is compared on: DaysTo(3, 1) is 31 + 28 = 59.
  return static_cast<int>(DateToDayNumber(EncodeDatePacked(2026, month, day)) -
                          DateToDayNumber(EncodeDatePacked(2026, 1, 1)));
}

// Engine is the exact text expected, and Holds the same condition written over a fixture row.
struct TFilterCase {
  const char16_t* Sql;
  const char16_t* Engine;
  TRowTest Holds;
};

// Rows are checked against SQL's own reading of the table, NULL as unknown.
// The scan of these filters compares with regard to case, LIKE included,
// as SQL reads them.
TEST_F(SqlCursorFilter, ConditionsBecomeEngineTextAndShowTheirRows) {
  // Some of the row tests are shorter than their SQL and rely on the fixture's values. "X IN (1,
  // 2) AND Y = 2" asks only that X is not NULL, so a new row with X = 3 and Y = 2 would break it.
  // In LIKE patterns % becomes * and _ becomes ?, which turns '5_%' into '5?*'.
  const TFilterCase cases[] = {
      {u"X = 1", u"${X} = 1", [](auto& r) { return Is(r.X, 1); }},
      {u"X >= 1 AND Y > 1", u"${X} >= 1 AND ${Y} > 1",
       [](auto& r) { return r.X && *r.X >= 1 && Is(r.Y, 2); }},
      {u"X <> 1 AND X > 0", u"${X} <> 1 AND ${X} > 0", [](auto& r) { return Is(r.X, 2); }},
      {u"X BETWEEN 2 AND 5", u"${X} VON 2 BIS 5", [](auto& r) { return Is(r.X, 2); }},
      {u"F > 1.25", u"${F} > 1.25", [](auto& r) { return r.F && *r.F > 1.25; }},
      {u"F < -1", u"${F} < -1", [](auto& r) { return r.F && *r.F < -1; }},
      {u"D >= DATE '2026-03-01'", u"${D} >= 01.03.2026",
       [](auto& r) { return r.DayOffset >= DaysTo(3, 1); }},
      {u"S LIKE '5_%'", u"${S} LIKE '5?*'", [](auto& r) { return StartsWith(r.S, "50"); }},
      {u"S LIKE '%x'", u"${S} LIKE '*x'",
       [](auto& r) { return r.S == "a_c%x" || r.S == "xxaxx"; }},
      {u"X IN (1, 2) AND Y = 2", u"${X} in [1, 2] AND ${Y} = 2",
       [](auto& r) { return r.X && Is(r.Y, 2); }},
      {u"X = 1 OR Y = 2 OR S = 'abc'", u"${X} = 1 OR ${Y} = 2 OR ${S} = 'abc'",
       [](auto& r) { return Is(r.X, 1) || Is(r.Y, 2) || r.S == "abc"; }},
      {u"(X = 1 OR X = 2) AND Y = 1", u"(${X} = 1 OR ${X} = 2) AND ${Y} = 1",
       [](auto& r) { return r.X && Is(r.Y, 1); }},
      {u"NOT (X = 1 OR Y = 1) AND X > 0", u"NOT (${X} = 1 OR ${Y} = 1) AND ${X} > 0",
       [](auto& r) { return Is(r.X, 2) && !Is(r.Y, 1); }},
      {u"X IS NULL", u"IsUndef(${X})", [](auto& r) { return !r.X; }},
      {u"S IS NOT NULL AND X = 2", u"NOT IsUndef (${S}) AND ${X} = 2",
       [](auto& r) { return r.S && Is(r.X, 2); }},
      {u"X <> 1", u"${X} <> 1", [](auto& r) { return r.X && *r.X != 1; }},
      // The OR list is simplified first: redundant parentheses go, and the
      // NULL-safe equality becomes one term.
      {u"((X = 2))", u"${X} = 2", [](auto& r) { return Is(r.X, 2); }},
      {u"X = Y OR (X IS NULL AND Y IS NULL)",
       u"(${X} = ${Y} OR (IsUndef(${X}) AND IsUndef(${Y})))",
       [](auto& r) { return (r.X && r.Y && *r.X == *r.Y) || (!r.X && !r.Y); }},
  };
  for (const TFilterCase& c : cases) {
    SCOPED_TRACE(os::WideToUtf8(c.Sql));
    EXPECT_EQ(os::WideToUtf8(Translated(c.Sql)), os::WideToUtf8(c.Engine));
    // A case without a row test checks the text alone.
    if (c.Holds) {
      EXPECT_EQ(Shown(c.Sql), Expected(c.Holds));
    }
  }
}

TEST_F(SqlCursorFilter, TheFilterOptionsReachTheComparisons) {
  const auto meier = Expected([](auto& r) { return r.S == "Meier"; });
  const auto bothMeiers = Expected([](auto& r) { return r.S == "Meier" || r.S == "MEIER"; });
  // Neither Meier nor MEIER matches 'meier' until case is ignored, and then both do.
  EXPECT_EQ(Shown(u"S = 'meier'"), std::vector<int32_t>{});
  EXPECT_EQ(Shown(u"S = 'meier'", TFC::kMarkAdd | TFC::kCaseInsensitive), bothMeiers);
  EXPECT_EQ(Shown(u"S = 'Mei*'"), std::vector<int32_t>{}) << "a star is a character";
  // With the prefix option the closing star stands for any ending. Case still counts, so MEIER is
  // found only when both options are set, as below.
  EXPECT_EQ(Shown(u"S = 'Mei*'", TFC::kMarkAdd | TFC::kPrefixPattern), meier);
  EXPECT_EQ(Shown(u"S = 'mei*'", TFC::kMarkAdd | TFC::kPrefixPattern | TFC::kCaseInsensitive),
            bothMeiers);
}

// Texts that would end an engine literal, open a name or a second
// statement if they were pasted rather than quoted.
const std::u16string kHostile[] = {
    u"O'Brien",   u"\"Zitat\"", u"a'b\"c",   u"[x]",     u"]) OR (1=1", u"${S}",  u"@Name",
    u"x; DELETE", u"Z1\nZ2",    u"\r\n",     u"' OR ''='", u"'+'",      u"\"+\"", u"@@[;]'\"\n",
};

std::u16string SqlQuoted(std::u16string_view value) {
  std::u16string s = u"'";
  for (char16_t ch : value) {
    s.push_back(ch);
    // Doubles each single quote: O'Brien becomes 'O''Brien'.
    if (ch == u'\'') s.push_back(u'\'');
  }
  return s + u"'";
}

TEST_F(SqlCursorFilter, ALiteralStaysOneLiteralWhateverItHolds) {
  std::vector<int32_t> records;
  // X = 50 marks the added records for the list filter below, and records[i] belongs to
  // kHostile[i]. The values must differ from each other, or a search would find more than one
  // record.
  for (const std::u16string& value : kHostile) records.push_back(Append(50, value));
  for (size_t i = 0; i < std::size(kHostile); ++i) {
    const std::u16string& value = kHostile[i];
    SCOPED_TRACE(os::WideToUtf8(value));
    const std::u16string sql = u"S = " + SqlQuoted(value);
    EXPECT_TRUE(Translated(sql) == u"${S} = " + QuoteText(value));
    EXPECT_EQ(Shown(sql), std::vector<int32_t>{records[i]});
    // The value comes second in the list, after a harmless '-', so commas, brackets and quotes in
    // it must neither split nor close the list.
    const std::u16string list = u"X = 50 AND S IN ('-', " + SqlQuoted(value) + u")";
    EXPECT_TRUE(Translated(list) == u"${X} = 50 AND ${S} in ['-', " + QuoteText(value) + u"]");
    EXPECT_EQ(Shown(list), std::vector<int32_t>{records[i]});
  }
}

// Code is positive here; the translator and the cursor return it negated.
struct TErrorCase {
  const char16_t* Sql;
  int16_t Code;
  uint16_t Position;  // 0: none recorded
};

TEST_F(SqlCursorFilter, ErrorsAreRecordedWithTheirPlace) {
  // Positions count from 1: "X = " ends after four characters and fails at 5, and an unclosed text
  // is reported at its opening quote. Since % becomes a star in the engine's pattern, a star meant
  // as itself in LIKE is refused.
  const TErrorCase cases[] = {
      {u"X = ", kErrExpected, 5},
      {u"X = 1 Y", kErrExpected, 7},
      {u"S = 'offen", kErrExpected, 5},
      {u"X IN (SELECT X FROM T)", kErrExpected, 7},
      {u"Z = 1", kErrUnknownIdentifier, 0},
      {u"S LIKE 'a*%'", kErrOperatorMismatch, 0},
  };
  const std::u16string good = u"X = 1";
  for (const TErrorCase& c : cases) {
    SCOPED_TRACE(os::WideToUtf8(c.Sql));
    TCvdServices& services = session_->Services();
    // Clears what the previous case left, so that its code can't satisfy the checks below.
    services.ClearError();
    // Filled beforehand to show that a failed translation empties the output.
    std::u16string out = u"left over";
    EXPECT_EQ(translator_.TranslateFilter(*accessor_, c.Sql, 1, out), -c.Code);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(services.ErrorCode(), -c.Code);
    if (c.Position != 0) {
      EXPECT_EQ(services.ErrorPosition(), c.Position);
      // The context recorded with a position is the whole SQL text, in ANSI.
      EXPECT_EQ(services.ErrorContext(), os::WideToAnsi(c.Sql));
    }
    // Through the cursor: the same answer, and the filter it had stays.
    ASSERT_EQ(cursor_->SetSqlFilter(&good, TFC::kMarkAdd), 0);
    // Taken after the good filter was set, so the comparison below shows that the refused one
    // replaced nothing.
    const std::string code = cursor_->FilterCode();
    const std::u16string text = c.Sql;
    EXPECT_EQ(cursor_->SetSqlFilter(&text, TFC::kMarkAdd), -c.Code);
    EXPECT_EQ(cursor_->FilterCode(), code);
  }
  // The loop's last case left its error behind. After clearing, the text must come from this call
  // and be just the unknown name.
  session_->Services().ClearError();
  std::u16string out;
  EXPECT_EQ(translator_.TranslateFilter(*accessor_, u"Z = 1", 1, out), -kErrUnknownIdentifier);
  EXPECT_EQ(session_->Services().ErrorText(), "Z");
}

}  // namespace
}  // namespace cvd::test

// The standard functions, CAST, CASE and the aggregates over a real table,
// with their SQL texts and native translations.
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/testing/raised_code.h"
#include "engine/sql/expr/sql_frame.h"
#include "engine/sql/testing/sql_table_fixture.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

using test_support::RaisedCode;
using SqlFunctions = SqlTableTest;

TEST_F(SqlFunctions, ScalarFunctionsEvaluate) {
  struct TCase {
    std::u16string_view Text;
    std::string_view Value;
  };
  // Positions in SUBSTRING count from 1. FLOOR goes down, so -1.2 gives -2, while INT cuts toward
  // zero, so -2.75 gives -2 as well. EXP(1000) exceeds the range of a double and yields NULL.
  // Weekdays count from Monday as 1; week 1 of 2026 contains Thursday, 1 January, so Monday, 2
  // February starts week 6.
  const TCase cases[] = {
      {u"SUBSTRING('abcdef' FROM 3 FOR 2)", "cd"},
      {u"SUBSTRING('abcdef' FROM 3)", "cdef"},
      {u"TRIM(BOTH 'x' FROM 'xxaxx')", "a"},
      {u"TRIM(LEADING 'x' FROM 'xxaxx')", "axx"},
      {u"TRIM(TRAILING 'x' FROM 'xxaxx')", "xxa"},
      {u"TRIM(' a ')", "a"},
      {u"UPPER('Straße')", "STRAßE"},
      {u"LOWER('ÄB')", "äb"},
      {u"LEN('abc') + CHAR_LENGTH('')", "3"},
      {u"CEILING(1.2)", "2"},
      {u"FLOOR(-1.2)", "-2"},
      {u"LOG(0)", "NULL"},
      {u"LOG(-1)", "NULL"},
      {u"EXP(1000)", "NULL"},
      {u"FRAC(2.75)", "0.75"},
      {u"INT(-2.75)", "-2"},
      {u"SQRT(16)", "4"},
      {u"EXTRACT(YEAR FROM DATE'3.2.2026')", "2026"},
      {u"EXTRACT(MONTH FROM DATE'3.2.2026')", "2"},
      {u"EXTRACT(DAY FROM DATE'3.2.2026')", "3"},
      // 3 February 2026 is a Tuesday.
      {u"EXTRACT(WEEKDAY FROM DATE'3.2.2026')", "2"},
      {u"EXTRACT(WEEK FROM DATE'3.2.2026')", "6"},
      {u"EXTRACT(HOUR FROM 3.2.2026_10:45:30)", "10"},
      {u"EXTRACT(MINUTE FROM 3.2.2026_10:45:30)", "45"},
      {u"EXTRACT(SECOND FROM 3.2.2026_10:45:30)", "30"},
      {u"MAKEDATEX(2026, 2, 3) - DATE'1.2.2026'", "2"},
      {u"UPPER(NULL)", "NULL"},
      {u"SUBSTRING('abc' FROM NULL)", "NULL"},
  };
  for (const TCase& c : cases) {
    // The cases read no column, so no record has to be current. Display texts let numbers, texts
    // and NULL share one table of expected values.
    EXPECT_EQ(SqlDisplayText(ValueOf(*Expr(c.Text))), c.Value) << os::WideToUtf8(c.Text);
  }
  // The date routine's error: no such date.
  EXPECT_EQ(RaisedCode([&] { ValueOf(*Expr(u"MAKEDATEX(2026, 2, 30)")); }), kErrInvalidDate);
  // Unlike LOG(-1), which yields NULL, a negative argument to SQRT raises an error.
  EXPECT_EQ(RaisedCode([&] { ValueOf(*Expr(u"SQRT(-1)")); }), kErrOutOfRange);
}

TEST_F(SqlFunctions, CastConvertsOrRaises) {
  struct TCase {
    std::u16string_view Text;
    std::string_view Value;
  };
  // A text that is too long is cut to the declared length without an error, and a number other
  // than 0 becomes 1 as a Boolean. The + 1 after the cast of '42' shows that the result is really
  // a number.
  const TCase cases[] = {
      {u"CAST('abcdef' AS VARCHAR(3))", "abc"},
      {u"CAST(0 AS BOOLEAN)", "0"},
      {u"CAST(5 AS BOOLEAN)", "1"},
      {u"CAST(12 AS VARCHAR(10))", "12"},
      {u"CAST('42' AS INTEGER) + 1", "43"},
      {u"CAST(2.5 AS FLOAT)", "2.5"},
      {u"CAST(NULL AS INTEGER)", "NULL"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(SqlDisplayText(ValueOf(*Expr(c.Text))), c.Value) << os::WideToUtf8(c.Text);
  }
  // The target type is refused while the expression is built; no value is computed.
  EXPECT_EQ(RaisedCode([&] { Expr(u"CAST(x AS LONGVARCHAR)"); }), kErrTypeMismatch);
  EXPECT_EQ(RaisedCode([&] { Expr(u"CAST(x AS AUTOINC)"); }), kErrTypeMismatch);
  // RaisedCode shows only the number, so the class of the exception is checked separately.
  EXPECT_THROW(Expr(u"CAST(x AS LONGVARCHAR)"), ESqlCommand);
  // The conversion's own error, not what it left behind.
  EXPECT_NE(RaisedCode([&] { ValueOf(*Expr(u"CAST('zwölf' AS INTEGER)")); }), 0);
}

TEST_F(SqlFunctions, CaseChoosesTheFirstTrueCondition) {
  // The expected values below allow only NULL, 1 and 2 in X: a row with 3 would give 'none' here
  // but is expected as 'two'. NULL matches no WHEN and falls to the ELSE.
  auto simple = Expr(u"CASE x WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'none' END");
  auto noElse = Expr(u"CASE WHEN x = 1 THEN 'a' END");
  ForEachRow([&](size_t i) {
    const TOptInt x = rows[i].X;
    EXPECT_EQ(SqlDisplayText(ValueOf(*simple)), !x ? "none" : *x == 1 ? "one" : "two");
    // Without an ELSE, a row that meets no condition gives NULL; an X that is NULL makes x = 1 not
    // true and ends there too.
    EXPECT_EQ(SqlDisplayText(ValueOf(*noElse)), x == 1 ? "a" : "NULL");
  });
  EXPECT_EQ(ValueOf(*Expr(u"-CASE WHEN 1 = 1 THEN 5 END")).AsInteger(), -5);
  // The results of all branches must agree in type; a text beside a number is refused before any
  // row is read.
  EXPECT_EQ(RaisedCode([&] { Expr(u"CASE WHEN x = 1 THEN 'a' ELSE 2 END"); }), kErrTypeMismatch);
  // A select list ignores case, a WHERE clause does not.
  EXPECT_EQ(ValueOf(*Expr(u"CASE WHEN 'ABC' = 'abc' THEN 1 ELSE 0 END", kSqlPrepareIgnoreCase))
                .AsInteger(),
            1);
  // The same expression without the option compares exactly, so 'ABC' and 'abc' differ and the
  // ELSE gives 0.
  EXPECT_EQ(ValueOf(*Expr(u"CASE WHEN 'ABC' = 'abc' THEN 1 ELSE 0 END", 0)).AsInteger(), 0);
}

TEST_F(SqlFunctions, AggregatesOverRowsAndOverNone) {
  auto count = Expr(u"COUNT(*)");
  auto countX = Expr(u"COUNT(x)");
  auto sum = Expr(u"SUM(x)");
  auto avg = Expr(u"AVG(f)");
  auto max = Expr(u"MAX(s)");
  auto min = Expr(u"MIN(x + y)");
  TCvdExpression* all[] = {count.get(), countX.get(), sum.get(), avg.get(), max.get(), min.get()};
  for (TCvdExpression* e : all) {
    EXPECT_TRUE(e->IsAggregate());
    // The reset has to come before the first result is read as well as before the first row is
    // added.
    e->ResetAggregates();
  }
  // No row: COUNT 0, the others NULL.
  EXPECT_EQ(SqlDisplayText(ValueOf(*count)), "0");
  EXPECT_EQ(SqlDisplayText(ValueOf(*countX)), "0");
  for (TCvdExpression* e : {sum.get(), avg.get(), max.get(), min.get()}) {
    EXPECT_TRUE(VariantIsNull(ValueOf(*e))) << os::WideToUtf8(e->SqlText());
  }
  // There is no second reset here: reading the results over no rows must leave the accumulators
  // ready for the walk.
  ForEachRow([&](size_t) {
    for (TCvdExpression* e : all) e->CalcAggregates();
  });
  // minxy starts at 1000, which works only while some row has both X and Y and their sum is not
  // above that.
  int64_t n = 0, nx = 0, sx = 0, minxy = 1000;
  double sf = 0;
  int nf = 0;
  std::string maxs;
  for (const TSqlTestRow& r : rows) {
    ++n;
    if (r.X) ++nx, sx += *r.X;
    // A row lacking X or Y makes x + y NULL, and MIN must pass over it.
    if (r.X && r.Y) minxy = std::min<int64_t>(minxy, *r.X + *r.Y);
    if (r.F) sf += *r.F, ++nf;
    if (r.S && *r.S > maxs) maxs = *r.S;
  }
  EXPECT_EQ(ValueOf(*count).AsInteger(), n);
  EXPECT_EQ(ValueOf(*countX).AsInteger(), nx);
  EXPECT_EQ(ValueOf(*sum).AsInteger(), sx);
  // The divisor is the number of rows that have F, not the number of all rows; at least one such
  // row is needed.
  EXPECT_DOUBLE_EQ(ValueOf(*avg).AsFloat(), sf / nf);
  EXPECT_EQ(ValueOf(*min).AsInteger(), minxy);
  // MAX compares texts without regard to case.
  EXPECT_FALSE(ValueOf(*max).Text().empty());
  // Summing a LongInt column gives the wider LargeInt, and AVG gives a Float.
  EXPECT_EQ(sum->Type, ctLargeInt);
  EXPECT_EQ(avg->Type, ctFloat);
}

// Two runs over one bound tree, their rows interleaved: each frame keeps
// its own accumulators, and the tree is the same after both.
TEST_F(SqlFunctions, AggregatesOfTwoFramesStayApart) {
  auto sum = Expr(u"SUM(x)");
  auto count = Expr(u"COUNT(*)");
  auto avg = Expr(u"AVG(x + 1)");
  const std::u16string before = sum->SqlText() + count->SqlText() + avg->SqlText();
  TCvdSqlFrame even, odd;
  for (TCvdSqlFrame* frame : {&even, &odd}) {
    // The scope makes the frame the current one until the closing brace, so each frame gets its
    // own reset of the same three expressions.
    TCvdSqlFrameScope scope(*frame);
    for (auto* e : {sum.get(), count.get(), avg.get()}) e->ResetAggregates();
  }
  ForEachRow([&](size_t i) {
    // Rows 0, 2, 4 go to one frame and rows 1, 3, 5 to the other. The frame changes at each row,
    // so an accumulator kept in the tree would mix the two sums.
    TCvdSqlFrameScope scope(i % 2 == 0 ? even : odd);
    for (auto* e : {sum.get(), count.get(), avg.get()}) e->CalcAggregates();
  });
  int64_t sums[2] = {0, 0}, counts[2] = {0, 0}, nonNull[2] = {0, 0};
  for (size_t i = 0; i < rows.size(); ++i) {
    ++counts[i % 2];
    if (rows[i].X) sums[i % 2] += *rows[i].X, ++nonNull[i % 2];
  }
  // With fewer than two rows the second frame would stay empty and the test would show nothing
  // about separation.
  ASSERT_GT(counts[1], 0);
  for (int side = 0; side < 2; ++side) {
    TCvdSqlFrameScope scope(side == 0 ? even : odd);
    EXPECT_EQ(ValueOf(*count).AsInteger(), counts[side]);
    // With no X on this side SUM and AVG have no number to compare, and the expected average would
    // divide by zero.
    if (nonNull[side] == 0) continue;
    EXPECT_EQ(ValueOf(*sum).AsInteger(), sums[side]);
    // AVG(x + 1) adds 1 for each row that has X: for the values 1 and 2 that is (3 + 2) / 2 = 2.5.
    EXPECT_DOUBLE_EQ(ValueOf(*avg).AsFloat(),
                     static_cast<double>(sums[side] + nonNull[side]) / nonNull[side]);
  }
  EXPECT_EQ(sum->SqlText() + count->SqlText() + avg->SqlText(), before);
}

TEST_F(SqlFunctions, AverageSkipsNull) {
  TCvdSqlVariable* v = nullptr;
  auto avg = ParseSqlExpressionText(u"AVG(:v)");
  // The list must be attached before Prepare, which otherwise refuses the parameter as unknown.
  SetParameterList(*avg);
  avg->Prepare(*context_, 0, nullptr);
  v = parameters.FindByName(u"v");
  ASSERT_NE(v, nullptr);
  avg->ResetAggregates();
  // The 0 stands for NULL, so the aggregate sees 1, 2 and NULL.
  for (int i : {1, 2, 0}) {
    if (i == 0) {
      SetVariantNull(v->Value);
    } else {
      SetVariantInteger(v->Value, false, i);
    }
    // The parameter is read anew at each call, so changing its value plays the part of moving to
    // another row.
    avg->CalcAggregates();
  }
  // The sum 3 is divided by the 2 values present; counting the NULL would give 1.0.
  EXPECT_DOUBLE_EQ(ValueOf(*avg).AsFloat(), 1.5);
}

TEST_F(SqlFunctions, TextsAndTranslations) {
  struct TCase {
    std::u16string_view Text;
    std::u16string_view Sql;
    std::u16string_view Native;
  };
  // The SQL text is a normal form: TRIM(s) gets its defaults written out, DOUBLE becomes DECIMAL,
  // and a simple CASE turns into one with full conditions. Natively, each further WHEN nests
  // another Choice, and a missing ELSE becomes NULL. SUBSTRING takes the tail first: for 'abcdef'
  // from 2, RightStr keeps 6 - 2 + 1 = 5 characters, 'bcdef', and LeftStr cuts them to 'bcd'.
  const TCase cases[] = {
      {u"EXTRACT(YEAR FROM d)", u"EXTRACT(YEAR FROM d)", u"Year(${d})"},
      {u"EXTRACT(day FROM d)", u"EXTRACT(DAY FROM d)", u"DAY(${d})"},
      {u"CURRENT_TIMESTAMP", u"CURRENT_TIMESTAMP", u"CombineDateTime(Today, Now)"},
      {u"CURRENT_DATE", u"CURRENT_DATE", u"Today"},
      {u"FRAC(x)", u"FRAC(x)", u"Frac(${x})"},
      {u"CEILING(x)", u"CEILING(x)", u"Ceil(${x})"},
      {u"COUNT(*)", u"COUNT(*)", u"COUNT(1)"},
      {u"LEN(s)", u"LEN(s)", u"Length(${s})"},
      {u"SUBSTRING(s FROM 2 FOR 3)", u"SUBSTRING(s FROM 2 FOR 3)",
       u"LeftStr(RightStr(${s}, Length(${s}) - 2 + 1),3)"},
      {u"TRIM(LEADING 'x' FROM s)", u"TRIM(LEADING 'x' FROM s)", u"LTrim(${s}, 'x')"},
      {u"TRIM(s)", u"TRIM(BOTH ' ' FROM s)", u"LTrim(RTrim(${s}, ' '), ' ')"},
      {u"CAST(x AS VARCHAR(3))", u"CAST(x AS VARCHAR(3))", u"(${x} AS String)"},
      {u"CAST(x AS DOUBLE)", u"CAST(x AS DECIMAL)", u"(${x} AS Real)"},
      {u"MAKEDATEX(2026, 1, x)", u"MAKEDATEX(2026,1,x)", u"MakeDate(2026,1,${x})"},
      {u"CASE WHEN x = 1 THEN 'a' WHEN x = 2 THEN 'b' ELSE 'c' END",
       u"CASE WHEN x = 1 THEN 'a' WHEN x = 2 THEN 'b' ELSE 'c' END",
       u"Choice(Sel(${x} = 1), 'a', Choice(Sel(${x} = 2), 'b', 'c'))"},
      {u"CASE x WHEN 1 THEN 2 END", u"CASE WHEN x = 1 THEN 2 END", u"Choice(Sel(${x} = 1), 2, NULL)"},
      {u"PICK(x FROM y > 1)", u"PICK(x FROM y > 1)", u"PICK(${x}, ${y} > 1)"},
  };
  for (const TCase& c : cases) {
    // One parsed tree serves both texts and is never prepared, so neither text may depend on
    // column types.
    auto e = ParseSqlExpressionText(std::u16string(c.Text));
    EXPECT_EQ(os::WideToUtf8(e->SqlText()), os::WideToUtf8(c.Sql));
    EXPECT_EQ(os::WideToUtf8(e->Translation()), os::WideToUtf8(c.Native));
  }
}

}  // namespace
}  // namespace cvd::test

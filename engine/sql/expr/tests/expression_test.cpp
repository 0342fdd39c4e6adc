// Scalar expressions over a real table: arithmetic order, the types Prepare
// gives, literals read as the column they meet, parameters, the SQL and
// native texts.
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/testing/raised_code.h"
#include "engine/foundation/time/locale_settings.h"
#include "engine/sql/testing/sql_table_fixture.h"
#include "engine/storage/relation/relation.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

using test_support::RaisedCode;
using SqlExpressions = SqlTableTest;

// The engine error a call raises, with its description.
std::pair<int, std::string> ExprRaised(const std::function<void()>& call) {
  // Only ECvdEngine becomes a pair; an exception of another type passes through and fails the
  // calling test. A call that returns normally gives code 0 and an empty text, so a test that
  // expects an error fails at its comparison.
  try {
    call();
  } catch (const ECvdEngine& e) {
    return {e.ErrorCode(), os::WideToUtf8(e.Description())};
  }
  return {0, ""};
}

TEST_F(SqlExpressions, ChainsEvaluateLeftToRight) {
  // Each chain gives another result when grouped from the right: 10 - (4 - 3) would be 9, not 3.
  EXPECT_EQ(ValueOf(*Expr(u"10 - 4 - 3")).AsInteger(), 3);
  EXPECT_DOUBLE_EQ(ValueOf(*Expr(u"24 / 4 / 2")).AsFloat(), 3.0);
  // DIV and * share one level: 7 DIV 2 is 3, times 3 is 9, while 7 DIV (2 * 3) would be 1.
  EXPECT_EQ(ValueOf(*Expr(u"7 DIV 2 * 3")).AsInteger(), 9);
  // MOD binds tighter than the signs around it: 17 MOD 5 is 2, less 1 is 1, plus 4 is 5.
  EXPECT_EQ(ValueOf(*Expr(u"17 MOD 5 - 1 + 4")).AsInteger(), 5);
  EXPECT_EQ(ValueOf(*Expr(u"2 + 3 * 4")).AsInteger(), 14);
  EXPECT_EQ(ValueOf(*Expr(u"(2 + 3) * 4")).AsInteger(), 20);
  EXPECT_EQ(ValueOf(*Expr(u"'ab' || 'cd'")).Text(), u"abcd");
  // Signs: numbers change sign, NULL and texts stay.
  EXPECT_EQ(ValueOf(*Expr(u"-(1 - 3)")).AsInteger(), 2);
  EXPECT_TRUE(VariantIsNull(ValueOf(*Expr(u"-NULL"))));
  EXPECT_EQ(ValueOf(*Expr(u"-'abc'")).Text(), u"abc");
}

TEST_F(SqlExpressions, PrepareTypesFollowTheOperations) {
  struct TCase {
    std::u16string_view Text;
    int Type;
  };
  // The operation applied last decides the type, so x DIV y / 2 is a Float and x / y DIV 2 an
  // integer. A date plus a whole number stays a date, which is why d + 1 - d ends as a count of
  // days; adding 1.5 brings in a time of day and gives a TimeStamp.
  const TCase cases[] = {
      {u"1 + 2", ctLargeInt},     {u"1 * 2.5", ctFloat},         {u"7 DIV 2", ctLargeInt},
      {u"x DIV y / 2", ctFloat},  {u"x / y DIV 2", ctLargeInt},  {u"d - d", ctLongInt},
      {u"d + 1 - d", ctLongInt},  {u"d + 1.5", ctTimeStamp},     {u"s + s", ctString},
      {u"s + 'x'", ctWideString}, {u"x", ctLongInt},             {u"f * x", ctFloat},
  };
  for (const TCase& c : cases) EXPECT_EQ(Expr(c.Text)->Type, c.Type) << os::WideToUtf8(c.Text);

  struct TBad {
    std::u16string_view Text;
    int Code;
    std::string_view Argument;
  };
  // Order matters for dates: d + 1 is accepted, but in 1 + d - d the step 1 + d comes first and is
  // refused. Argument is the whole description of the error, compared exactly, so a change in how
  // the type names are written breaks these rows.
  const TBad bad[] = {
      {u"1 + d - d", kErrTypeMismatch, "HugeInt->Date"},
      {u"'a' - 'b'", kErrOperatorMismatch, "- & WideString"},
      {u"1 + NULL", kErrTypeMismatch, "HugeInt->NULL"},
      {u"'a' + 1", kErrTypeMismatch, "HugeInt->WideString"},
      {u"nosuch + 1", kErrUnknownIdentifier, "nosuch"},
  };
  for (const TBad& b : bad) {
    // Nothing is evaluated here; each error must already come from building the expression with
    // Expr.
    const auto [code, text] = ExprRaised([&] { Expr(b.Text); });
    EXPECT_EQ(code, b.Code) << os::WideToUtf8(b.Text);
    EXPECT_EQ(text, b.Argument) << os::WideToUtf8(b.Text);
  }
}

TEST_F(SqlExpressions, ColumnsReadEveryRowAndLiteralsTakeTheColumnsType) {
  auto sum = Expr(u"x + y * 10");
  auto date = Expr(u"d + 1");
  // The checks take rows[i] as the source of the current record, so they hold only while
  // ForEachRow visits the records in the order of rows.
  ForEachRow([&](size_t i) {
    const TSqlTestRow& r = rows[i];
    const TCvdVariant v = ValueOf(*sum);
    // One missing operand is enough to make the whole sum NULL; it does not count as 0.
    if (!r.X || !r.Y) {
      EXPECT_TRUE(VariantIsNull(v)) << "row " << i;
    } else {
      EXPECT_EQ(v.AsInteger(), *r.X + *r.Y * 10) << "row " << i;
    }
    const TCvdVariant d = ValueOf(*date);
    // ASSERT_EQ returns from this lambda only, so a wrong type skips the day number check of this
    // row but does not by itself end the walk.
    ASSERT_EQ(d.ValueType(), mtDate);
    // DayOffset counts from 1 January 2026: a row with offset 0 holds that day, and d + 1 must
    // give 2 January.
    EXPECT_EQ(d.AsDayNumber(), DateToDayNumber(EncodeDatePacked(2026, 1, 1)) + r.DayOffset + 1);
  });
  // A text compared with a Date column is read as a date.
  auto before = Cond(u"d < '10.2.2026'");
  int count = 0;
  ForEachRow([&](size_t) { count += before->EvaluateTruth() == TSqlTruth::True ? 1 : 0; });
  int expected = 0;
  // 10 February 2026 is 40 days after 1 January (31 to reach 1 February, 9 more), so offset 39 is
  // still before it and offset 40 is not.
  for (const TSqlTestRow& r : rows) expected += r.DayOffset < 40 ? 1 : 0;
  EXPECT_EQ(count, expected);
}

TEST_F(SqlExpressions, IndexKeyColumnsReadTheRecordsValues) {
  TCvdRelation& t = *session_->GetRelation(table_);
  // F and Y are left out of the key on purpose of the checks below: they must still come from the
  // record while X, S and D can come from the key.
  const int16_t index = t.CreateIndexByText("ByXSD", "X,S,D", nullptr, 0, false);
  ASSERT_GT(index, 0) << session_->SessionServices()->ErrorText();
  auto keyOf = [](const TCvdExpression& e) {
    // The cast to a reference throws std::bad_cast for another kind of factor, so keyOf fits only
    // expressions that consist of a single column.
    return dynamic_cast<const TCvdSimpleFactor&>(*e.SingleFactor()).ReadFromKey;
  };
  // Prepared while the table is walked in record order: no key to read.
  EXPECT_FALSE(keyOf(*Expr(u"X")));
  // The order must be set before the expressions are prepared, because ReadFromKey is settled
  // then; the X prepared above, before this call, does not read from the key.
  accessor_->SetOrder(TCvdAccessor::kOrderIndex, static_cast<uint8_t>(index));
  const std::u16string_view names[] = {u"X", u"S", u"D", u"F", u"Y"};
  const uint16_t columns[] = {kSqlColX, kSqlColS, kSqlColD, kSqlColF, kSqlColY};
  std::vector<std::unique_ptr<TCvdExpression>> reads;
  // names, columns and reads run in parallel: position c means the same column in all three, and
  // the loop below depends on it.
  for (const std::u16string_view name : names) reads.push_back(Expr(name));
  EXPECT_TRUE(keyOf(*reads[0]) && keyOf(*reads[1]) && keyOf(*reads[2]));
  EXPECT_FALSE(keyOf(*reads[3]) || keyOf(*reads[4]));
  TCvdRelationSet set{};
  IncludeHandle(set, static_cast<uint16_t>(table_));
  // The read set holds just this table and stays open over both walks; it is closed after the last
  // record has been compared.
  ASSERT_EQ(session_->BeginReadSet(set), 0);
  // Every row in index order, then, after the accessor left that order,
  // every row in record order: the record's values each time.
  for (const uint8_t order : {TCvdAccessor::kOrderIndex, TCvdAccessor::kOrderPhysical}) {
    // The expressions are not prepared again between the two orders. The three that may read from
    // the key must therefore notice at evaluation that the accessor no longer follows the index.
    accessor_->SetOrder(order, order == TCvdAccessor::kOrderIndex ? static_cast<uint8_t>(index)
                                                                  : uint8_t{255});
    ASSERT_EQ(accessor_->First(), 0);
    for (size_t row = 0; row < rows.size(); ++row) {
      for (size_t c = 0; c < std::size(columns); ++c) {
        TCvdVariant expected;
        ASSERT_GE(accessor_->GetFieldValue(columns[c], expected), 0);
        // Comparing display texts lets NULL match NULL and avoids choosing an accessor for each
        // column type.
        EXPECT_EQ(SqlDisplayText(ValueOf(*reads[c])), SqlDisplayText(expected))
            << os::WideToUtf8(names[c]) << " record " << accessor_->RecordNo();
      }
      // Next is called only while another row must follow, so n rows take n - 1 calls, and each of
      // them has to return 0.
      if (row + 1 < rows.size()) {
        ASSERT_EQ(accessor_->Next(), 0);
      }
    }
  }
  ASSERT_EQ(session_->EndReadSet(set), 0);
}

TEST_F(SqlExpressions, LiteralsReadByTheirType) {
  struct TCase {
    std::u16string_view Text;
    int Type;
    int Code;  // 0: read
  };
  // 2026 is not a leap year, so 29 February is refused although its form is right. The German
  // words for true and false are read beside the English ones, and a decimal comma is refused here
  // because no option allows it.
  const TCase cases[] = {
      {u"Ja", ctBoolean, 0},        {u"true", ctBoolean, 0},  {u"FALSE", ctBoolean, 0},
      {u"vielleicht", ctBoolean, kErrTypeMismatch},           {u"12x", ctLongInt, kErrNotANumber},
      {u"1.5", ctFloat, 0},         {u"1,5", ctFloat, kErrNotANumber},
      {u"29.2.2026", ctDate, kErrInvalidDate},                {u"25:61", ctTime, kErrInvalidTime},
      {u"1.2.2026_10:30", ctTimeStamp, 0},                    {u"x", ctTimeStamp, kErrInvalidTimeStamp},
      {u"0", ctEnum, kErrUnknownIdentifier},                  {u"3", ctEnum, 0},
  };
  for (const TCase& c : cases) {
    TCvdVariant v;
    EXPECT_EQ(RaisedCode([&] { SqlLiteralToValue(c.Text, c.Type, nullptr, 0, v); }), c.Code)
        << os::WideToUtf8(c.Text);
  }
  TCvdVariant b;
  // Reading without an error is not enough: the German word for no must also come out as 0.
  SqlLiteralToValue(u"nein", ctBoolean, nullptr, 0, b);
  EXPECT_EQ(b.AsInteger(), 0);
  const auto [code, text] = ExprRaised([&] { SqlLiteralToValue(u"oft", ctBoolean, nullptr, 0, b); });
  EXPECT_EQ(text, "\"oft\"->Boolean");
  TCvdVariant g;
  // The text is only put into upper case: ab-cd is far shorter than a GUID and is still read.
  SqlLiteralToValue(u"ab-cd", ctGuid, nullptr, 0, g);
  EXPECT_EQ(g.Text(), u"AB-CD");
}

TEST_F(SqlExpressions, LenientLiteralsReadTheLocalesForms) {
  TCvdLocaleSettings local;
  local.ShortDateFormat = "dd-mm-yyyy";
  local.DateSeparator = '-';
  local.TimeSeparator = '.';
  // These settings stay in force until the call with nullptr below. The loop uses only EXPECT
  // checks, so a failed case still reaches that call; an ASSERT would return before it.
  SetLocaleSettings(&local);
  struct TCase {
    std::u16string_view Text;
    int Type;
    char Separator;
    std::string_view Lenient;  // the value read with the option; "" refused
    int Strict;                // the code without it (0: read)
  };
  // The option adds the local forms and keeps the fixed ones, so 1.5 and 3.2.2026 are read either
  // way. It does not accept grouped thousands (1.000,5), and a date in the local form must still
  // exist (31-02-2026).
  const TCase cases[] = {
      {u"1,5", ctFloat, ',', "1.5", kErrNotANumber},
      {u"1.5", ctFloat, ',', "1.5", 0},
      {u"1,5", ctFloat, '.', "", kErrNotANumber},
      {u"1.000,5", ctFloat, ',', "", kErrNotANumber},
      {u"03-02-2026", ctDate, ',', "03.02.2026", kErrInvalidDate},
      {u"3.2.2026", ctDate, ',', "03.02.2026", 0},
      {u"31-02-2026", ctDate, ',', "", kErrInvalidDate},
      {u"10.30.15", ctTime, ',', "10:30:15.000", kErrInvalidTime},
      {u"03-02-2026 10.30.15", ctTimeStamp, ',', "03.02.2026_10:30:15.000", kErrInvalidTimeStamp},
  };
  for (const TCase& c : cases) {
    TCvdVariant strict, lenient;
    // The separator is passed here as well, which shows that it has no effect without the option:
    // 1,5 with a comma separator is still not a number.
    EXPECT_EQ(
        RaisedCode([&] { SqlLiteralToValue(c.Text, c.Type, nullptr, 0, strict, c.Separator); }),
        c.Strict)
        << os::WideToUtf8(c.Text);
    const int code = RaisedCode([&] {
      SqlLiteralToValue(c.Text, c.Type, nullptr, kSqlPrepareLenientLiterals, lenient, c.Separator);
    });
    if (c.Lenient.empty()) {
      // Any error will do for a refused lenient text; the particular code is checked only for the
      // strict reading.
      EXPECT_NE(code, 0) << os::WideToUtf8(c.Text);
    } else {
      EXPECT_EQ(code, 0) << os::WideToUtf8(c.Text);
      EXPECT_EQ(SqlDisplayText(lenient), c.Lenient) << os::WideToUtf8(c.Text);
    }
  }
  // Takes local out of use before it goes out of scope.
  SetLocaleSettings(nullptr);
  // Through a comparison with a Float column of the table.
  EXPECT_EQ(RaisedCode([&] { Cond(u"F = '1,5'"); }), kErrNotANumber);
  // Cond alone must succeed; the condition is not evaluated, so this shows only that the literal
  // is accepted.
  EXPECT_EQ(RaisedCode([&] { Cond(u"F = '1,5'", kSqlPrepareLenientLiterals); }), 0);
}

TEST_F(SqlExpressions, ParametersTakeTheColumnTheyMeetAndNeedAValue) {
  // The parameters stand on different sides, p to the right of its operator and q to the left, and
  // both must take the type of the column opposite.
  auto condition = Cond(u"x = :p AND :q < f");
  // Written as :p in the text and looked up as P: names are found without regard to case.
  TCvdSqlVariable* p = parameters.FindByName(u"P");
  TCvdSqlVariable* q = parameters.FindByName(u"q");
  ASSERT_NE(p, nullptr);
  ASSERT_NE(q, nullptr);
  ASSERT_NE(p->ColumnDef, nullptr);
  EXPECT_EQ(p->ColumnDef->Type(), ctLongInt);
  EXPECT_EQ(q->ColumnDef->Type(), ctFloat);
  // The condition reads columns, so the accessor must stand on a record before it is evaluated.
  ASSERT_EQ(accessor_->First(), 0);
  // Never assigned: error 161 at evaluation, naming the parameter.
  const auto [code, text] = ExprRaised([&] { condition->EvaluateTruth(); });
  EXPECT_EQ(code, kErrNoValue);
  EXPECT_EQ(text, ":p");
  // The values go straight into the variables of the list; the prepared condition sees them at its
  // next evaluation without a new Prepare.
  SetVariantInteger(p->Value, false, 1);
  SetVariantFloat(q->Value, false, mtFloat, 0.5);
  int count = 0;
  ForEachRow([&](size_t) { count += condition->EvaluateTruth() == TSqlTruth::True ? 1 : 0; });
  int expected = 0;
  // An empty X never equals 1, and r.F is tested before it is dereferenced. Rows with NULL in
  // either column are thus not expected, just as the condition is not True for them.
  for (const TSqlTestRow& r : rows) expected += r.X == 1 && r.F && *r.F > 0.5 ? 1 : 0;
  EXPECT_EQ(count, expected);
  // A parameter without a list is unknown.
  auto lone = ParseSqlExpressionText(u":z + 1");
  // Parsing accepts the parameter; the error comes only from Prepare, since SetParameterList was
  // not called for this expression.
  EXPECT_EQ(RaisedCode([&] { lone->Prepare(*context_, 0, nullptr); }), kErrUnknownIdentifier);
}

TEST_F(SqlExpressions, OuterReferencesComeFromTheResolver) {
  TCvdSqlVariable outer(u"outer_x", accessor_->GetRelation().GetColumnDef(kSqlColX).Clone());
  SetVariantInteger(outer.Value, false, 41);
  // The resolver receives the name with its qualifier and returns false for names it does not
  // know. It hands out the address of outer, which must therefore live as long as the expression
  // is evaluated.
  TCvdOuterReferenceResolver resolver = [&](TCvdDbContext&, TCvdSimpleFactor&,
                                            std::u16string_view name, TCvdSqlVariable*& v) {
    if (name != u"o.x") return false;
    v = &outer;
    return true;
  };
  auto e = ParseSqlExpressionText(u"o.x + 1");
  e->Prepare(*context_, 0, &resolver);
  // The value 41 set in outer reaches the evaluation through the resolver, and 41 + 1 gives 42.
  EXPECT_EQ(ValueOf(*e).AsInteger(), 42);
  TCvdCheckCorrelatedVisitor correlated;
  e->Accept(correlated);
  EXPECT_TRUE(correlated.Correlated);
}

TEST_F(SqlExpressions, SqlTextsAreFaithful) {
  struct TCase {
    std::u16string_view Text;
    std::u16string_view Sql;
  };
  // Spacing is rebuilt, not copied: + and - get blanks, * and / lose them, and a typed literal
  // starts with a blank. A name containing a closing bracket stays in double quotes, and a file
  // path used as qualifier shrinks to the bare table name.
  const TCase cases[] = {
      // Already valid texts stay as they are.
      {u"a + b*c - d / 2", u"a + b*c - d/2"},
      {u"x DIV 2 MOD 3", u"x DIV 2 MOD 3"},
      {u"'it''s'", u"'it''s'"},
      {u"-x + +1.50", u"-x + +1.50"},
      {u"DATE'1.2.2026' + 1", u" DATE'1.2.2026' + 1"},
      {u"1.2.2026_10:30", u" TIMESTAMP'1.2.2026_10:30'"},
      {u"12:30", u" TIME'12:30'"},
      {u"NULL", u" NULL"},
      {u"TRUE", u"TRUE"},
      // Names keep what they need to read back as the same column.
      {u"$Date + [Order] + [a b] + \"x]y\" + t.[max]", u"[Date] + [Order] + [a b] + \"x]y\" + t.[max]"},
      {u"[C:\\data\\kunden.dat].x", u"kunden.x"},
      {u":p * 2", u":p*2"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(os::WideToUtf8(ParseSqlExpressionText(std::u16string(c.Text))->SqlText()),
              os::WideToUtf8(c.Sql));
  }
  // IN lists are written.
  EXPECT_EQ(os::WideToUtf8(ParseSqlConditionText(u"x NOT IN (1, 'a')")->SqlText()),
            "NOT x IN (1, 'a')");
}

TEST_F(SqlExpressions, NativeTranslations) {
  struct TCase {
    std::u16string_view Text;
    std::u16string_view Native;
  };
  // A text that contains an apostrophe is put in double quotes and its doubled apostrophe becomes
  // a single one; other texts keep single quotes.
  const TCase cases[] = {
      {u"name", u"${name}"},
      {u"a + b*c - d DIV 2", u"${a} + ${b} * ${c} - ${d} div 2"},
      {u"'it''s' + 'x'", u"\"it's\" + 'x'"},
      {u"''", u"''"},
      {u"-(x MOD 3)", u"-(${x} mod 3)"},
      {u"NULL", u"null"},
      {u"DATE''", u"null"},
      {u"1.5 * t.x", u"1.5 * ${t.x}"},
  };
  for (const TCase& c : cases) {
    // The tree is translated straight after parsing, without Prepare, so names such as a and b
    // need not be columns of the table.
    EXPECT_EQ(os::WideToUtf8(ParseSqlExpressionText(std::u16string(c.Text))->Translation()),
              os::WideToUtf8(c.Native));
  }
  // A parameter has no translation.
  EXPECT_EQ(ParseSqlExpressionText(u":p")->Translation(), u"");
  // A "}" would end the name early: refused.
  EXPECT_EQ(RaisedCode([] { ParseSqlExpressionText(u"[a}+1]")->Translation(); }), kErrBadIdentifier);
}

TEST_F(SqlExpressions, QualifiersAreCollectedAndReplaced) {
  // The qualifiers appear as b, a, c, b and are returned sorted, each once. Those inside a
  // function argument and inside parentheses are found too.
  auto e = ParseSqlExpressionText(u"b.x + a.y * UPPER(c.s) + (b.z)");
  EXPECT_EQ(e->GetTableQualifiers(), u"a,b,c");
  // B matches b without regard to case, and both places change; a and c keep their names.
  e->ReplaceQualifier(u"B", u"q");
  EXPECT_EQ(os::WideToUtf8(e->SqlText()), "q.x + a.y*UPPER(c.s) + (q.z)");
}

}  // namespace
}  // namespace cvd::test

// Calls of the native language's built-in routines in SQL expressions: the
// values over a real table, the same values as the native language gives
// for the translated text, argument matching and defaults, the texts, and
// the refusal of routines SQL does not evaluate.
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/testing/raised_code.h"
#include "engine/language/compiler/coder.h"
#include "engine/language/interpreter/native_dialect.h"
#include "engine/language/values/word_table.h"
#include "engine/sql/expr/routine_call.h"
#include "engine/sql/testing/sql_table_fixture.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

using test_support::RaisedCode;
using SqlRoutineCalls = SqlTableTest;

TEST_F(SqlRoutineCalls, RoutinesEvaluateOnConstants) {
  struct TCase {
    std::u16string_view Text;
    std::string_view Value;
  };
  const TCase cases[] = {
      {u"Pos('b', 'abc')", "2"},
      {u"Pos(NULL, 'abc')", "NULL"},
      {u"Pos('x', 'abc')", "0"},
      {u"Scan('aa', 'aaa')", "2"},
      {u"LTrim('  ab ', '')", "ab "},
      {u"RTrim('xxaxx', 'x')", "xxa"},
      {u"Jahr(DATE'3.2.2026')", "2026"},
      {u"Day(3.2.2026_10:45:30) + Hour(3.2.2026_10:45:30)", "13"},
      // 3 February 2026 is the Tuesday of week 6.
      {u"Week(DATE'3.2.2026') * 10 + WeekDayNo(DATE'3.2.2026')", "62"},
      {u"MakeDate(2026, 2, 3) - DATE'1.2.2026'", "2"},
      {u"Minute(CombineDateTime(DATE'3.2.2026', TIME'10:30'))", "30"},
      {u"Round(2.345, 2)", "2.35"},
      {u"Round(2.5, 0)", "2"},
      {u"Round(3.5, 0)", "4"},
      {u"HexStr(255, 4)", "00FF"},
      {u"FillStr('ab', 'xy', 5)", "abxyx"},
      {u"FillStr('abcdef', 'x', 3)", "abc"},
      {u"FillStr('abcdef', '', 3)", "abcdef"},
      {u"NTimes('ab', 3)", "ababab"},
      {u"NTimes('ab', 0)", ""},
      {u"Exchange('a-b-c', '-', '+')", "a+b+c"},
      {u"LeftStr('abcdef', 2) + Rechts('abcdef', 2)", "abef"},
      {u"ASCII('A') + Length('abc')", "68"},
      {u"Chr(65)", "A"},
      {u"Abs(-2.5)", "2.5"},
      {u"Groß('abc') + Klein('DEF')", "ABCdef"},
      {u"RealVal('2.5') * 2", "5"},
      {u"Str(3.14159, 6, 2, '', '*', '.')", "**3.14"},
      {u"Str(1234567, 0, 0, '.')", "1.234.567"},
      {u"Length(NewGuid)", "38"},
      {u"Today - CURRENT_DATE", "0"},
  };
  for (const TCase& c : cases) {
    std::string value;
    EXPECT_NO_THROW(value = SqlDisplayText(ValueOf(*Expr(c.Text)))) << os::WideToUtf8(c.Text);
    EXPECT_EQ(value, c.Value) << os::WideToUtf8(c.Text);
  }
}

TEST_F(SqlRoutineCalls, MissingArgumentsTakeTheirTypesDefaults) {
  auto shortCall = Expr(u"TimeStr(TIME'10:30:15')");
  EXPECT_EQ(os::WideToUtf8(shortCall->SqlText()), "TimeStr( TIME'10:30:15', 0)");
  EXPECT_EQ(SqlDisplayText(ValueOf(*shortCall)),
            SqlDisplayText(ValueOf(*Expr(u"TimeStr(TIME'10:30:15', 0)"))));
  // Str's optional texts default to none; its decimal character to the
  // session's separator.
  EXPECT_EQ(os::WideToUtf8(Expr(u"Str(2)")->SqlText()), "Str(2, 0, 0, '', '', '')");
}

TEST_F(SqlRoutineCalls, ArgumentsAreMatchedWithTheParameters) {
  // A text literal where a time stamp is wanted is read as one.
  EXPECT_EQ(SqlDisplayText(ValueOf(*Expr(u"Day('3.2.2026')"))), "3");
  // A number where a text is wanted, a date where a time stamp is.
  EXPECT_EQ(SqlDisplayText(ValueOf(*Expr(u"Length(12345)"))), "5");
  // A text that is no time stamp fails when it is read.
  EXPECT_EQ(RaisedCode([&] { Expr(u"Day('heute')"); }), kErrInvalidTimeStamp);
  // An argument of a type the parameter cannot take.
  EXPECT_EQ(RaisedCode([&] { Expr(u"Chr(S)"); }), kErrTypeMismatch);
  // A kernel's error is raised with its code.
  EXPECT_EQ(RaisedCode([&] { ValueOf(*Expr(u"MakeDate(2026, 2, 30)")); }), kErrInvalidDate);
}

TEST_F(SqlRoutineCalls, TextsNameTheRoutine) {
  struct TCase {
    std::u16string_view Text;
    std::string_view Sql;
    std::string_view Native;
  };
  const TCase cases[] = {
      // ASC is a keyword of SQL: the routine is called by its other name.
      {u"ascii(S)", "ASCII(S)", "ASCII(${S})"},
      {u"Year(D)", "Jahr(D)", "Jahr(${D})"},
      {u"Pos('b', S)", "Pos('b', S)", "Pos('b', ${S})"},
      {u"Today", "Today", "Today"},
      {u"Round(F, 2)", "Round(F, 2)", "Round(${F}, 2)"},
  };
  for (const TCase& c : cases) {
    auto e = ParseSqlExpressionText(std::u16string(c.Text));
    EXPECT_EQ(os::WideToUtf8(e->SqlText()), c.Sql) << os::WideToUtf8(c.Text);
    EXPECT_EQ(os::WideToUtf8(e->Translation()), c.Native) << os::WideToUtf8(c.Text);
  }
}

TEST_F(SqlRoutineCalls, ARoutineThatTakesArgumentsNamedAloneIsAColumn) {
  struct TCase {
    std::u16string_view Text;
    std::string_view Sql;
  };
  const TCase cases[] = {
      {u"Val + Pos", "[Val] + [Pos]"},
      {u"Val(S) + val", "Val(S) + [val]"},
      {u"LeftStr", "[LeftStr]"},
      // One without parameters is still called by its name alone.
      {u"Today", "Today"},
  };
  for (const TCase& c : cases) {
    auto e = ParseSqlExpressionText(std::u16string(c.Text));
    EXPECT_EQ(os::WideToUtf8(e->SqlText()), c.Sql) << os::WideToUtf8(c.Text);
  }
}

TEST_F(SqlRoutineCalls, RoutinesSqlDoesNotEvaluateAreUnknownIdentifiers) {
  // The parser reads them; evaluation and translation refuse them.
  auto e = Expr(u"IntervalBound(3.2.2026, 1000)");
  std::u16string argument;
  try {
    ValueOf(*e);
    ADD_FAILURE() << "evaluated";
  } catch (const ECvdEngine& error) {
    EXPECT_EQ(error.ErrorCode(), kErrUnknownIdentifier);
    argument = error.Description();
  }
  EXPECT_NE(argument.find(u"IntervalBound"), std::u16string::npos);
  EXPECT_EQ(RaisedCode([&] { (void)e->Translation(); }), kErrUnknownIdentifier);
  EXPECT_EQ(RaisedCode([&] { ValueOf(*Expr(u"DelFile('x')")); }), kErrUnknownIdentifier);
}

TEST_F(SqlRoutineCalls, CurrentRecordIdNamesAnOpenTable) {
  EXPECT_EQ(RaisedCode([&] { Expr(u"CurrentRecordId(Kunden)"); }), kErrUnknownIdentifier);
  auto e = Expr(u"CurrentRecordId(T)");
  EXPECT_EQ(os::WideToUtf8(e->SqlText()), "CurrentRecordId(T)");
  const int32_t next = session_->GetRelation(table_)->GetNextAutoInc();
  EXPECT_EQ(ValueOf(*e).AsInteger(), std::max(next - 1, 0));
}

TEST_F(SqlRoutineCalls, StrOfAnEnumColumnIsTheValuesName) {
  auto named = Expr(u"Str(E)");
  auto number = Expr(u"Str(E * 1)");
  const char* const names[] = {"rot", "gelb", "blau"};
  ForEachRow([&](size_t i) {
    EXPECT_EQ(SqlDisplayText(ValueOf(*named)), names[rows[i].DayOffset % 3]) << i;
    EXPECT_EQ(SqlDisplayText(ValueOf(*number)), std::to_string(rows[i].DayOffset % 3 + 1)) << i;
  });
}

// Every routine call gives on every row the value the native language gives
// for the call's translation (the routines the native language has, and
// rows where SQL has a value: NULL arguments are SQL's own rule).
TEST_F(SqlRoutineCalls, ValuesEqualTheNativeLanguages) {
  const std::u16string_view texts[] = {
      u"Jahr(D)",       u"Monat(D)",        u"Day(D)",          u"Week(D)",
      u"WeekDayNo(D)",  u"DayOfWeek(D)",    u"DateStr(D)",      u"DateTimeStr(D, 2)",
      u"TimeStr(CombineDateTime(D, TIME'10:30:15'), 3)",       u"MakeDate(2026, X, Y)",
      u"Length(S)",     u"Groß(S)",         u"Klein(S)",        u"ASCII(S)",
      u"Abs(F)",        u"Chr(X + 64)",     u"DigitStr(X * 17)", u"RealVal('1.5') + F",
      u"Pos('a', S)",   u"Scan('x', S)",    u"LeftStr(S, 2)",   u"RightStr(S, X)",
      u"Round(F, 1)",   u"HexStr(X * 100, 4)", u"Str(F, 8, 2)", u"FillStr(S, '-', 6)",
      u"NTimes(S, X)",  u"Exchange(S, 'a', 'o')", u"LTrim(S, 'x')"};
  auto* solver = session_->SessionServices()->LanguagePart<TCvdCoreSolver>();
  ASSERT_NE(solver, nullptr);
  int compared = 0;
  for (const std::u16string_view text : texts) {
    auto sql = Expr(text);
    const auto* call = dynamic_cast<const TCvdCoreFunction*>(
        dynamic_cast<const TCvdSimpleFactor&>(*sql->Term->Factor).Function.get());
    ASSERT_NE(call, nullptr) << os::WideToUtf8(text);
    // Routines the native language does not have yet are compared once
    // their group is installed.
    if (solver->Registry().Routine(call->Group, call->Number) == nullptr) continue;
    TCvdTplCalculation native(session_->SessionServices(), sql->Translation());
    {
      TCvdDbContextScope scope(solver, context_.get());
      native.Prepare(static_cast<uint16_t>(table_));
    }
    ForEachRow([&](size_t i) {
      const TCvdVariant sqlValue = ValueOf(*sql);
      if (VariantIsNull(sqlValue)) return;
      TCvdVariant nativeValue;
      native.EvaluateOnRecord(static_cast<uint16_t>(table_), accessor_->GetRecordBuffer(),
                              nativeValue, *context_);
      EXPECT_EQ(SqlDisplayText(sqlValue), SqlDisplayText(nativeValue))
          << os::WideToUtf8(text) << " row " << i;
      ++compared;
    });
  }
  EXPECT_GT(compared, 100);
}

TEST_F(SqlRoutineCalls, TheEvaluableRoutinesSignaturesAreTheWordTables) {
  // Every routine SQL evaluates is found by each of its names and takes the
  // parameter and result types of the word table's signature (where the
  // table gives one: the functions without effects; the table argument of
  // CurrentRecordId is a name in SQL).
  int checked = 0;
  for (int n = 1; n <= ResWordCount(); ++n) {
    const TCvdResWord& word = ResWord(n);
    std::vector<TMelloType> parameters;
    TMelloType result = 0;
    if (!SqlRoutineSignature(word.Group, word.Code, parameters, result)) continue;
    EXPECT_TRUE(IsSqlEvaluableRoutine(word.Group, word.Code));
    uint8_t group = 0, number = 0;
    int minimum = 0, maximum = 0;
    ASSERT_TRUE(FindSqlRoutine(os::AnsiToWide(word.Name), group, number, minimum, maximum))
        << word.Name;
    EXPECT_EQ(group, word.Group);
    EXPECT_EQ(number, word.Code);
    TMemberAttributes attributes;
    if (word.Group == kRoutineGroupTable ||
        !TCvdCoderBase::BuiltinMemberInfo(word.Group, word.Code, attributes)) {
      continue;
    }
    ASSERT_EQ(attributes.Signature.size(), parameters.size() + 1) << word.Name;
    EXPECT_EQ(attributes.Signature[0].Type, result) << word.Name;
    for (size_t i = 0; i < parameters.size(); ++i) {
      EXPECT_EQ(attributes.Signature[i + 1].Type, parameters[i]) << word.Name << " " << i;
    }
    ++checked;
  }
  EXPECT_GT(checked, 30);
  EXPECT_FALSE(IsSqlEvaluableRoutine(200, 14));
  uint8_t group = 0, number = 0;
  int minimum = 0, maximum = 0;
  EXPECT_FALSE(FindSqlRoutine(u"and", group, number, minimum, maximum));
  ASSERT_TRUE(FindSqlRoutine(u"Str", group, number, minimum, maximum));
  EXPECT_EQ(minimum, 1);
  EXPECT_EQ(maximum, 6);
}

}  // namespace
}  // namespace cvd::test

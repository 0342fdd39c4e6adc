// Search conditions over the rows of a real table: the truth tables of AND,
// OR, NOT, IN, BETWEEN, LIKE … ESCAPE and IS NULL (with NULL rows) against a
// three-valued reference written here, the levels reported, Simplify, and
// the SQL and native texts.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/testing/raised_code.h"
#include "engine/foundation/testing/test_scale.h"
#include "platform/os/text_codec.h"
#include "engine/sql/testing/sql_table_fixture.h"

namespace cvd::test {
namespace {

using T = TSqlTruth;

T CondOf(bool b) { return b ? T::True : T::False; }
// False is tested first because it outweighs Unknown: False AND Unknown is False, while True AND
// Unknown stays Unknown.
T CondAnd(T a, T b) {
  if (a == T::False || b == T::False) return T::False;
  return a == T::Unknown || b == T::Unknown ? T::Unknown : T::True;
}
// The mirror image of CondAnd: one True settles the result even beside an Unknown.
T CondOr(T a, T b) {
  if (a == T::True || b == T::True) return T::True;
  return a == T::Unknown || b == T::Unknown ? T::Unknown : T::False;
}
T CondNot(T a) { return a == T::Unknown ? a : CondOf(a == T::False); }
// An empty operand stands for NULL and gives Unknown before op is called, so op can take plain
// integers.
T CondCmp(TOptInt a, TOptInt b, const std::function<bool(int, int)>& op) {
  if (!a || !b) return T::Unknown;
  return CondOf(op(*a, *b));
}
T CondEq(TOptInt a, TOptInt b) { return CondCmp(a, b, [](int p, int q) { return p == q; }); }

const char* CondName(T t) { return t == T::True ? "true" : t == T::False ? "false" : "unknown"; }

using SqlConditions = SqlTableTest;

// Each text is paired with a function that works out the expected truth from the row's values in
// memory, without the SQL code under test. The condition is bound once per case and then evaluated
// while the rows change beneath it.
TEST_F(SqlConditions, TruthTablesMatchKleeneLogicOnEveryRow) {
  // An empty value that plays the NULL literal in the IN cases. Their functions capture it by
  // reference, so it has to live as long as the case table.
  const TOptInt null;
  struct TCase {
    std::u16string_view Text;
    std::function<T(const TSqlTestRow&)> Expected;
  };
  const TCase cases[] = {
      {u"x = 1 AND y = 2", [](const TSqlTestRow& r) { return CondAnd(CondEq(r.X, 1), CondEq(r.Y, 2)); }},
      {u"x = 1 OR y = 2", [](const TSqlTestRow& r) { return CondOr(CondEq(r.X, 1), CondEq(r.Y, 2)); }},
      {u"NOT x = 1", [](const TSqlTestRow& r) { return CondNot(CondEq(r.X, 1)); }},
      {u"NOT (x = 1 AND y = 2)",
       [](const TSqlTestRow& r) { return CondNot(CondAnd(CondEq(r.X, 1), CondEq(r.Y, 2))); }},
      {u"NOT (x = 1 OR y = 2)",
       [](const TSqlTestRow& r) { return CondNot(CondOr(CondEq(r.X, 1), CondEq(r.Y, 2))); }},
      {u"x = y", [](const TSqlTestRow& r) { return CondEq(r.X, r.Y); }},
      {u"x <> y", [](const TSqlTestRow& r) { return CondNot(CondEq(r.X, r.Y)); }},
      {u"x < y", [](const TSqlTestRow& r) { return CondCmp(r.X, r.Y, std::less<int>()); }},
      {u"x >= y", [](const TSqlTestRow& r) { return CondCmp(r.X, r.Y, std::greater_equal<int>()); }},
      {u"x = NULL", [](const TSqlTestRow&) { return T::Unknown; }},
      {u"NOT (x = NULL)", [](const TSqlTestRow&) { return T::Unknown; }},
      {u"x IN (1, NULL)",
       [&](const TSqlTestRow& r) { return CondOr(CondEq(r.X, 1), CondEq(r.X, null)); }},
      {u"x IN (NULL, 1)",
       [&](const TSqlTestRow& r) { return CondOr(CondEq(r.X, null), CondEq(r.X, 1)); }},
      {u"x NOT IN (NULL, 1)",
       [&](const TSqlTestRow& r) { return CondNot(CondOr(CondEq(r.X, null), CondEq(r.X, 1))); }},
      {u"x IN (y, 2)", [](const TSqlTestRow& r) { return CondOr(CondEq(r.X, r.Y), CondEq(r.X, 2)); }},
      {u"x BETWEEN 1 AND y",
       [](const TSqlTestRow& r) {
         // BETWEEN is two comparisons joined by AND, so a NULL bound need not make the result
         // Unknown: with x = 0 and y NULL, 0 >= 1 is already False and so is the whole.
         return CondAnd(CondCmp(r.X, 1, std::greater_equal<int>()),
                        CondCmp(r.X, r.Y, std::less_equal<int>()));
       }},
      {u"x NOT BETWEEN y AND 1",
       [](const TSqlTestRow& r) {
         // The same effect negated: with x = 2 and y NULL the lower comparison is Unknown, but 2
         // <= 1 is False, so the AND is False and NOT BETWEEN is True.
         return CondNot(CondAnd(CondCmp(r.X, r.Y, std::greater_equal<int>()),
                                CondCmp(r.X, 1, std::less_equal<int>())));
       }},
      {u"x IS NULL", [](const TSqlTestRow& r) { return CondOf(!r.X); }},
      {u"x IS NOT NULL OR y IS NULL", [](const TSqlTestRow& r) { return CondOf(r.X || !r.Y); }},
      {u"NOT x IS NULL AND NOT y IS NOT NULL", [](const TSqlTestRow& r) { return CondOf(r.X && !r.Y); }},
      {u"(x = 1 OR x = 2) AND NOT (y = 1)",
       [](const TSqlTestRow& r) {
         return CondAnd(CondOr(CondEq(r.X, 1), CondEq(r.X, 2)), CondNot(CondEq(r.Y, 1)));
       }},
  };
  for (const TCase& c : cases) {
    auto condition = Cond(c.Text);
    ForEachRow([&](size_t i) {
      const T got = condition->EvaluateTruth();
      const T want = c.Expected(rows[i]);
      EXPECT_EQ(got, want) << os::WideToUtf8(c.Text) << " row " << i << ": " << CondName(got)
                           << " instead of " << CondName(want);
    });
  }
}

TEST_F(SqlConditions, LikeWithEscapeHasAndCaseOptions) {
  auto textOf = [this](size_t i) { return rows[i].S; };
  struct TCase {
    std::u16string_view Text;
    uint8_t Options;
    std::function<T(const std::optional<std::string>&)> Expected;
  };
  // The expected results spell the patterns out as plain string tests, with a NULL text giving
  // Unknown. For 'a_c%' that means at least three characters with 'a' first and 'c' third, so NOT
  // LIKE is False for "abc" and True for "ab".
  const TCase cases[] = {
      // Only «50%» itself: the escaped "%" is no wildcard.
      {u"s LIKE '50!%' ESCAPE '!'", 0,
       [](const auto& s) { return s ? CondOf(*s == "50%") : T::Unknown; }},
      {u"s LIKE '50%'", 0,
       [](const auto& s) { return s ? CondOf(s->rfind("50", 0) == 0) : T::Unknown; }},
      {u"s NOT LIKE 'a_c%'", 0,
       [](const auto& s) { return s ? CondOf(!(s->size() >= 3 && (*s)[0] == 'a' && (*s)[2] == 'c')) : T::Unknown; }},
      {u"s LIKE 'a%'", 0, [](const auto& s) { return s ? CondOf(s->rfind('a', 0) == 0) : T::Unknown; }},
      {u"s LIKE 'a%'", kSqlPrepareIgnoreCase,
       [](const auto& s) { return s ? CondOf(!s->empty() && ((*s)[0] == 'a' || (*s)[0] == 'A')) : T::Unknown; }},
      {u"s = 'abc'", kSqlPrepareIgnoreCase,
       [](const auto& s) { return s ? CondOf(*s == "abc" || *s == "ABC") : T::Unknown; }},
      {u"s = 'abc'", 0, [](const auto& s) { return s ? CondOf(*s == "abc") : T::Unknown; }},
      // Case-sensitive whatever the options; the empty text is in nothing.
      {u"s HAS 'ei'", kSqlPrepareIgnoreCase,
       [](const auto& s) { return s ? CondOf(s->find("ei") != std::string::npos) : T::Unknown; }},
      {u"s HAS ''", 0, [](const auto& s) { return s ? T::False : T::Unknown; }},
  };
  for (const TCase& c : cases) {
    auto condition = Cond(c.Text, c.Options);
    ForEachRow([&](size_t i) {
      EXPECT_EQ(condition->EvaluateTruth(), c.Expected(textOf(i)))
          << os::WideToUtf8(c.Text) << " on row " << i << " text " << textOf(i).value_or("NULL");
    });
  }
  // The copy keeps the escape character.
  auto escaped = ParseSqlConditionText(u"s LIKE '50!%' ESCAPE '!'");
  // Neither tree is prepared here: the escape character comes from parsing and has to survive the
  // copy without any binding.
  EXPECT_EQ(escaped->Clone()->Term->Factor->EscapeChar, u'!');
}

// EvaluateLevel answers -1 for a true condition and otherwise the position of a relation in the
// context. The checks all run on one fixed pair of records, X and Y NULL in T and Z = 5 in U, so x
// = 1 is unknown, z = 5 true and z = 4 false throughout.
TEST_F(SqlConditions, LevelsNameThePlanPositionOfWhatDecided) {
  // A second relation in the context: T at position 0, U at position 1.
  {
    // The inner block ends the session that creates the table before the fixture's session opens
    // it.
    TTableSession maker(dir_.EngineName(), 7812);
    ASSERT_EQ(maker.Create("U.dat", 4, {{"Z", ctLongInt, 0, 0, ""}}), 0);
  }
  const int16_t u = session_->OpenTableRelation("U.dat", u"", 0x0F, true, false, false);
  ASSERT_GT(u, 0);
  TCvdRelation& rel = *session_->GetRelation(u);
  std::vector<uint8_t> record(rel.GetRecordSize());
  ASSERT_EQ(rel.BeginWrite(), 0);
  rel.InitRecord(record.data());
  rel.PutIntegerValue(record.data(), 1, false, 5);
  ASSERT_GT(rel.AppendRecord(record.data()), 0);
  rel.EndWrite();
  // Added after T, which is what gives U position 1. Both accessors must then be placed on a
  // record, since the conditions read whatever record they stand on.
  context_->AddAccessor(*session_->GetAccessor(u));
  ASSERT_EQ(session_->GetAccessor(u)->First(), 0);
  ASSERT_EQ(accessor_->First(), 0);  // row 0: X and Y NULL

  EXPECT_EQ(Cond(u"z = 4")->EvaluateLevel(), 1);
  EXPECT_EQ(Cond(u"z = 5")->EvaluateLevel(), -1);
  // False from U (position 1) after an unknown from T.
  EXPECT_EQ(Cond(u"x = 1 AND z = 4")->EvaluateLevel(), 1);
  // Unknown holds only while every part keeps its truth: U is innermost.
  EXPECT_EQ(Cond(u"z = 5 AND x = 1")->EvaluateLevel(), 1);
  // A false OR reports the innermost of the branches it read.
  EXPECT_EQ(Cond(u"z = 4 OR 1 = 2")->EvaluateLevel(), 1);
  // Both branches are false, the first at level 0 and the second at level 1, and the higher level
  // is reported.
  EXPECT_EQ(Cond(u"x IS NOT NULL OR z = 4")->EvaluateLevel(), 1);
  // A false branch inside a true OR does not decide the AND around it.
  EXPECT_EQ(Cond(u"(x IS NOT NULL OR z = 5) AND z = 4")->EvaluateLevel(), 1);
  // A false part that read T alone decides, whatever U holds.
  EXPECT_EQ(Cond(u"z = 5 AND x IS NOT NULL")->EvaluateLevel(), 0);
  // The part that fails reads no relation at all; the answer is then 0, as -1 would mean true.
  EXPECT_EQ(Cond(u"x IS NULL AND 1 = 2")->EvaluateLevel(), 0);
  // NOT exchanges the levels of true and false.
  EXPECT_EQ(Cond(u"NOT z = 5")->EvaluateLevel(), 1);
}

// Random conditions of up to four atoms over X and Y keep their truth on
// every row when simplified, and read back from their SQL text.
TEST_F(SqlConditions, SimplifyKeepsTheTruthOfRandomConditions) {
  // The fixed seed lets a failing round come back when the same build runs again.
  std::mt19937 random(4711);
  // Several atoms can be Unknown on rows with NULLs, and one is Unknown on all rows, so a
  // simplification that is right for two-valued logic alone would be caught. The atom that starts
  // with NOT yields double negations once it is wrapped.
  const std::u16string atoms[] = {u"x = 1",      u"y = 2",       u"x = y",        u"x IS NULL",
                                  u"y IS NULL",  u"x IN (1, NULL)", u"x < y",     u"y BETWEEN x AND 2",
                                  u"x <> NULL",  u"NOT x = 2"};
  // Held in a std::function because the lambda calls itself, through the captured reference.
  std::function<std::u16string(int)> make = [&](int atomsLeft) -> std::u16string {
    // Ends the recursion at one atom, and by chance in a third of the other calls, so the argument
    // is an upper limit. The test also keeps the modulus below from being zero.
    if (atomsLeft <= 1 || random() % 3 == 0) {
      std::u16string a = atoms[random() % std::size(atoms)];
      switch (random() % 4) {
        case 0: return u"(" + a + u")";
        case 1: return u"NOT (" + a + u")";
        default: return a;
      }
    }
    // Gives both sides at least one atom: with 4 left, the left side gets 1 to 3 and the right
    // side the remaining 3 to 1.
    const int left = 1 + static_cast<int>(random() % static_cast<unsigned>(atomsLeft - 1));
    const std::u16string op = random() % 2 ? u" AND " : u" OR ";
    std::u16string s = make(left) + op + make(atomsLeft - left);
    // Without parentheses the text may group differently from how it was built: "a OR b" joined by
    // AND with "c" reads as a OR (b AND c). That does no harm, because the reference is parsed
    // from the same finished text.
    switch (random() % 3) {
      case 0: return u"(" + s + u")";
      case 1: return u"NOT (" + s + u")";
      default: return s;
    }
  };
  // The pattern Simplify folds into one predicate, in both orders.
  const std::u16string folded[] = {u"x = y OR (x IS NULL AND y IS NULL)",
                                   u"NOT (x = y OR (y IS NULL AND x IS NULL))",
                                   u"NOT x <> y OR (x IS NULL AND y IS NULL)"};
  const int rounds = 300 * testing_support::TestScale();
  // The first three rounds take the fixed patterns, and the random ones follow, so the patterns
  // are covered at any test scale.
  for (int round = 0; round < rounds + static_cast<int>(std::size(folded)); ++round) {
    const std::u16string text =
        round < static_cast<int>(std::size(folded)) ? folded[round] : make(1 + static_cast<int>(random() % 4));
    auto plain = Cond(text);
    auto simple = ParseSqlConditionText(text);
    simple->Simplify();
    // Parsed from the text of the simplified tree, so parentheses that get lost when it is written
    // out show up as a different truth.
    auto reread = ParseSqlConditionText(simple->SqlText());
    simple->Prepare(*context_, 0, nullptr);
    reread->Prepare(*context_, 0, nullptr);
    ForEachRow([&](size_t i) {
      const T want = plain->EvaluateTruth();
      EXPECT_EQ(simple->EvaluateTruth(), want) << os::WideToUtf8(text) << " row " << i;
      EXPECT_EQ(reread->EvaluateTruth(), want)
          << os::WideToUtf8(simple->SqlText()) << " row " << i;
    });
  }
}

TEST_F(SqlConditions, SimplifyFoldsParenthesesAndNullEquality) {
  struct TCase {
    std::u16string_view Text;
    std::u16string_view Simplified;
  };
  // Parentheses around a single comparison go, also below NOT. In the folded pattern the operands
  // of the IS NULL pair come out in the order of the equality, whichever way they were typed. The
  // last case tests s instead of y, so it must not fold; its parentheses can still go because AND
  // binds tighter than OR.
  const TCase cases[] = {
      {u"((x > 1))", u"x > 1"},
      {u"NOT ((x > 1))", u"NOT x > 1"},
      {u"(x = 1 OR y = 1)", u"x = 1 OR y = 1"},
      {u"x = y OR (x IS NULL AND y IS NULL)", u"(x = y OR (x IS NULL AND y IS NULL))"},
      {u"x = y OR (y IS NULL AND x IS NULL)", u"(x = y OR (x IS NULL AND y IS NULL))"},
      {u"x = y OR (x IS NULL AND s IS NULL)", u"x = y OR x IS NULL AND s IS NULL"},
  };
  for (const TCase& c : cases) {
    auto condition = ParseSqlConditionText(std::u16string(c.Text));
    condition->Simplify();
    EXPECT_EQ(os::WideToUtf8(condition->SqlText()), os::WideToUtf8(c.Simplified));
  }
  auto folded = ParseSqlConditionText(u"x = y OR (x IS NULL AND y IS NULL)");
  folded->Simplify();
  // The OR has become a single predicate, so no second branch may be left beside it.
  ASSERT_EQ(folded->Rest, nullptr);
  EXPECT_EQ(folded->Term->Factor->Kind, TSqlPredicateKind::EqualOrBothNull);
  folded->Prepare(*context_, 0, nullptr);
  ForEachRow([&](size_t i) {
    const TSqlTestRow& r = rows[i];
    // Only a pair of NULLs differs from plain equality. One NULL alone still gives Unknown: X = 1
    // with Y NULL is Unknown, X = 1 with Y = 2 is False.
    const T want = !r.X && !r.Y ? T::True : CondEq(r.X, r.Y);
    EXPECT_EQ(folded->EvaluateTruth(), want) << "row " << i;
  });
}

TEST_F(SqlConditions, NativeTranslations) {
  struct TCase {
    std::u16string_view Sql;
    std::u16string_view Native;
  };
  // Translated straight after parsing, without Prepare, so column names appear as typed and no
  // operand types are checked. The wildcards change from _ and % to ? and *, and the doubled quote
  // of 'it''s' becomes a single one inside double quotes.
  const TCase cases[] = {
      {u"x LIKE 'a_c%'", u"${x} LIKE 'a?c*'"},
      {u"x BETWEEN 1 AND 9", u"${x} VON 1 BIS 9"},
      {u"x IS NULL", u"IsUndef(${x})"},
      {u"x IS NOT NULL", u"NOT IsUndef (${x})"},
      {u"x IN (1, 2) AND NOT y <= 3 OR s = 'it''s'", u"${x} in [1, 2] AND NOT ${y} <= 3 OR ${s} = \"it's\""},
      {u"(x = 1 OR y = 2) AND x <> 2", u"(${x} = 1 OR ${y} = 2) AND ${x} <> 2"},
  };
  for (const TCase& c : cases) {
    auto condition = ParseSqlConditionText(std::u16string(c.Sql));
    EXPECT_EQ(os::WideToUtf8(condition->Translation()), os::WideToUtf8(c.Native));
  }
  // No exact translation: refused, not approximated.
  const std::u16string_view refused[] = {u"x LIKE '50!%' ESCAPE '!'", u"x = :p", u":p < x",
                                         u"x LIKE s", u"x LIKE 'a*b'", u"x IN (1, :p)",
                                         u"[a}b] = 1"};
  // In 'a*b' the star is an ordinary character to SQL but a wildcard in the engine's patterns, and
  // the brace in [a}b] would close ${...} too early. A pattern taken from column s differs from
  // row to row.
  for (const auto text : refused) {
    auto condition = ParseSqlConditionText(std::u16string(text));
    EXPECT_THROW(condition->Translation(), ECvdEngine) << os::WideToUtf8(text);
  }
}

TEST_F(SqlConditions, PrepareRefusesIncomparableOperands) {
  using test_support::RaisedCode;
  // Binding happens inside Cond, so these errors are raised before any row is read.
  EXPECT_EQ(RaisedCode([&] { Cond(u"x = s"); }), kErrTypeMismatch);
  // The lower bound fits the column and the upper one does not, which shows that a good first
  // bound is not enough.
  EXPECT_EQ(RaisedCode([&] { Cond(u"f BETWEEN 1 AND s"); }), kErrTypeMismatch);
  // A literal is read as the column it is compared with.
  EXPECT_EQ(RaisedCode([&] { Cond(u"x = 'abc'"); }), kErrNotANumber);
  // Written like a date, but February has no day 31.
  EXPECT_EQ(RaisedCode([&] { Cond(u"d = '31.2.2026'"); }), kErrInvalidDate);
  EXPECT_EQ(RaisedCode([&] { Cond(u"nosuch = 1"); }), kErrUnknownIdentifier);
  // Two parameters have no type yet: nothing to refuse.
  EXPECT_EQ(RaisedCode([&] { Cond(u":a = :b"); }), 0);
}

// Negating a comparison and exchanging its operands are separate tables: for code 6 the first
// answers 9 and the second 8.
TEST(SqlPredicateTables, NegationAndExchangeTables) {
  EXPECT_EQ(NegatedPredicateKind(3), 5);
  EXPECT_EQ(NegatedPredicateKind(6), 9);
  // The 0x80 bit on the code does not carry over into the answer: 0x88 gives plain 7.
  EXPECT_EQ(NegatedPredicateKind(8 | 0x80), 7);
  EXPECT_EQ(SwappedPredicateKind(6), 8);
  EXPECT_EQ(SwappedPredicateKind(9), 7);
  EXPECT_EQ(SwappedPredicateKind(12), 0);
  // A code without an entry answers 0, as 12 does in the exchange table above.
  EXPECT_EQ(NegatedPredicateKind(40), 0);
  EXPECT_EQ(PredicateOperatorSqlText(5), u"<>");
  EXPECT_EQ(PredicateOperatorNativeText(1), u"");
}

}  // namespace
}  // namespace cvd::test

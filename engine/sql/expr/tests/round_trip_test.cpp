// Random expressions and conditions read back from their own SQL text as
// equal trees, and the text of the reread tree is the same text; the
// parser's errors point at the token that does not fit.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/foundation/testing/test_scale.h"
#include "engine/sql/expr/expression_parser.h"
#include "platform/os/text_codec.h"

namespace cvd {

// Builds random SQL from a small grammar and sends it through parser, printer and parser again,
// then checks fixed error cases, very deep and very long input, and some samples for the fuzz
// entry point declared here. The generator yields text only, so the first parse supplies the tree
// that the reread one is compared with. Its Expression and Condition methods call each other
// through Factor and Predicate, and the depth they hand down ends the recursion. Each
// parameterized test runs once with named and once with positional parameters, and the parser must
// be told the same form as the generator.
int FuzzSqlExpression(const uint8_t* data, size_t size);

namespace {

// Each production must be text the parser accepts, since the tests treat a parse error as a
// failure. All methods draw from the one random_, so an added or removed draw changes every text
// after it for the same seed.
class TRoundTripGenerator {
 public:
  // Positional: parameters are "?" instead of ":name".
  explicit TRoundTripGenerator(uint32_t seed, bool positional = false)
      : random_(seed), positional_(positional) {}

  // Passes depth on unchanged; it shrinks only where Factor, RoutineCall or Predicate nests
  // something.
  std::u16string Expression(int depth) {
    std::u16string s = Term(depth);
    // Pick(4) / 2 maps 0 and 1 to 0, 2 and 3 to 1, so half of the sums have a second term. The
    // blanks around the operator keep it apart from a sign that opens the next factor, as in "a -
    // -b".
    for (int n = Pick(4) / 2; n > 0; --n) s += (Pick(2) ? u" + " : u" - ") + Term(depth);
    return s;
  }

  std::u16string Condition(int depth) {
    std::u16string s = AndList(depth);
    // Joining whole AND lists without parentheses relies on AND binding tighter than OR.
    for (int n = Pick(2); n > 0; --n) s += u" OR " + AndList(depth);
    return s;
  }

 private:
  // Gives 0 to n - 1; n must be positive because of the modulo. The unsigned remainder keeps the
  // result from being negative.
  int Pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
  template <size_t N>
  std::u16string From(const std::u16string_view (&list)[N]) {
    // N comes from the array itself, so a table can grow without touching its callers. An entry
    // listed twice is drawn twice as often.
    return std::u16string(list[static_cast<size_t>(Pick(static_cast<int>(N)))]);
  }

  std::u16string Term(int depth) {
    // DIV and MOD need their blanks: without them "a DIV b" would run together into one name.
    static constexpr std::u16string_view kOps[] = {u" * ", u"/", u" DIV ", u" MOD "};
    std::u16string s = Factor(depth);
    for (int n = Pick(4) / 2; n > 0; --n) s += From(kOps) + Factor(depth);
    return s;
  }

  std::u16string Factor(int depth) {
    // The two empty entries leave half of the factors without a sign.
    static constexpr std::u16string_view kSigns[] = {u"", u"", u"-", u"+"};
    // Quoted names hold what would mean something else when bare: a blank, a dot, a closing
    // bracket, a doubled quote. [Today] has to keep its brackets when printed, because Today alone
    // is a routine call.
    static constexpr std::u16string_view kColumns[] = {
        u"a", u"Preis", u"t.a", u"[a b]", u"$Date", u"[Order]", u"\"x]y\"", u"[max]",
        u"k.[len]", u"straße", u"a_1", u"[Today]", u"\"it\"\"s\"", u"[C:\\d\\k.dat].x",
        u"[a\\b.c]", u"[q.dat.x]", u"NUMERIC"};
    static constexpr std::u16string_view kLiterals[] = {
        u"0", u"42", u"1.5", u"2.5e3", u"'text'", u"'it''s'", u"''", u"NULL", u"TRUE", u"false",
        u"DATE'1.2.2026'", u"TIME'10:30'", u"TIMESTAMP'1.2.2026_10:30'", u"1.2.2026",
        u"12:30", u"1.2.2026_8:15", u"'ä ö ü ß'", u":p", u":Wert"};
    std::u16string sign = From(kSigns);
    // This ends the recursion: at depth 0 or below only columns and literals are left, and neither
    // nests anything. Otherwise Pick(9) gives 0 to 8, where 8 falls to the default and yields
    // another column.
    const int choice = depth <= 0 ? Pick(2) : Pick(9);
    switch (choice) {
      case 0: return sign + From(kColumns);
      case 1: {
        const std::u16string literal = From(kLiterals);
        // In positional mode both named entries, :p and :Wert, turn into "?"; other literals stay
        // as they are.
        return sign + (positional_ && literal[0] == u':' ? u"?" : literal);
      }
      case 2: return sign + u"(" + Expression(depth - 1) + u")";
      case 3: {
        static constexpr std::u16string_view kUnary[] = {
            u"UPPER", u"LOWER", u"SUM", u"MAX", u"COUNT", u"AVG", u"FLOOR", u"LEN", u"CHAR_LENGTH",
            u"SQRT", u"FRAC", u"first"};
        return sign + From(kUnary) + u"(" + Expression(depth - 1) + u")";
      }
      case 4: {
        switch (Pick(9)) {
          case 0: return sign + u"COUNT(*)";
          // Start and length are single factors of depth 0, which keeps them short and free of
          // nested calls.
          case 1: return sign + u"SUBSTRING(" + Expression(depth - 1) + u" FROM " + Factor(0) +
                         (Pick(2) ? u" FOR " + Factor(0) : u"") + u")";
          case 2: {
            static constexpr std::u16string_view kTrim[] = {u"", u"BOTH ", u"LEADING ", u"TRAILING "};
            const std::u16string word = From(kTrim);
            // Without a word the call has no FROM. With one, FROM is required and the character
            // before it optional, as in "TRIM(LEADING 'x' FROM a)".
            if (word.empty()) return sign + u"TRIM(" + Expression(depth - 1) + u")";
            return sign + u"TRIM(" + word + (Pick(2) ? u"'x' " : u"") + u"FROM " +
                   Expression(depth - 1) + u")";
          }
          case 3: {
            static constexpr std::u16string_view kFields[] = {u"YEAR", u"month", u"Day", u"WEEKDAY",
                                                              u"HOUR", u"week", u"SECOND"};
            return sign + u"EXTRACT(" + From(kFields) + u" FROM " + Expression(depth - 1) + u")";
          }
          case 4: {
            static constexpr std::u16string_view kTypes[] = {u"INTEGER", u"VARCHAR(12)", u"DOUBLE",
                                                             u"BOOLEAN", u"DATE", u"WCHAR(3)", u"CHAR"};
            return sign + u"CAST(" + Expression(depth - 1) + u" AS " + From(kTypes) + u")";
          }
          case 5: return sign + u"MAKEDATEX(" + Factor(0) + u", " + Factor(0) + u", " + Factor(0) + u")";
          // One of the two places where an expression contains a condition, the other being the
          // searched CASE below. Handing down depth - 1 keeps this mutual recursion finite.
          case 6: return sign + u"PICK(" + Factor(0) + u" FROM " + Condition(depth - 1) + u")";
          case 7: return sign + u"MAXN(" + Factor(0) + u", " + Factor(0) + u")";
          default: return sign + u"CURRENT_TIMESTAMP";
        }
      }
      // Two numbers lead here, so CASE is drawn twice as often as a parenthesized expression.
      case 5:
      case 6: {
        std::u16string s = sign + u"CASE";
        if (Pick(2)) {
          s += u" " + Expression(depth - 1);
          // 1 + Pick(2) gives one or two branches, never none, since a CASE needs at least one
          // WHEN.
          for (int n = 1 + Pick(2); n > 0; --n) s += u" WHEN " + Factor(0) + u" THEN " + Factor(0);
        } else {
          for (int n = 1 + Pick(2); n > 0; --n) {
            s += u" WHEN " + Condition(depth - 1) + u" THEN " + Expression(depth - 1);
          }
        }
        if (Pick(2)) s += u" ELSE " + Factor(0);
        return s + u" END";
      }
      case 7: return sign + RoutineCall(depth);
      default: return sign + From(kColumns);
    }
  }

  // A native routine with an argument count its signature allows.
  std::u16string RoutineCall(int depth) {
    struct TRoutine {
      std::u16string_view Name;
      int Minimum;
      int Maximum;
    };
    // Name with the smallest and largest argument count. A row that allows arguments must require
    // at least one, because the loop below writes the opening parenthesis with the first argument.
    static constexpr TRoutine kRoutines[] = {
        {u"Pos", 2, 2},      {u"TimeStr", 1, 2}, {u"Str", 1, 6},     {u"Today", 0, 0},
        {u"NewGuid", 0, 0},  {u"Jahr", 1, 1},    {u"Groß", 1, 1},    {u"ascii", 1, 1},
        {u"Round", 2, 2},    {u"HexStr", 1, 2},  {u"FillStr", 3, 3}, {u"IntervalBound", 2, 4},
        {u"DelFile", 1, 1},  {u"MakeDateTime", 7, 7}};
    // CurrentRecordId takes a table name instead of an expression, so it can't be a row of the
    // table above and gets one call in eight.
    if (Pick(8) == 0) {
      static constexpr std::u16string_view kTables[] = {u"Kunden", u"[Order]", u"[a b]"};
      return u"CurrentRecordId(" + From(kTables) + u")";
    }
    const TRoutine& r = kRoutines[static_cast<size_t>(Pick(static_cast<int>(std::size(kRoutines))))];
    std::u16string s(r.Name);
    // A routine without parameters is written by its name alone, with no empty parentheses.
    if (r.Maximum == 0) return s;
    // For Str, 1 and 6 give 1 + Pick(6), so one to six arguments.
    const int count = r.Minimum + Pick(r.Maximum - r.Minimum + 1);
    for (int i = 0; i < count; ++i) s += (i == 0 ? u"(" : u", ") + Expression(depth - 1);
    return s + u")";
  }

  std::u16string AndList(int depth) {
    std::u16string s = Predicate(depth);
    for (int n = Pick(2); n > 0; --n) s += u" AND " + Predicate(depth);
    return s;
  }

  std::u16string Predicate(int depth) {
    static constexpr std::u16string_view kCompare[] = {u" = ", u" <> ", u" != ", u" < ", u" <= ",
                                                       u" > ", u" >= ", u" LIKE ", u" HAS "};
    // At most one NOT stands before a predicate, as the parser refuses "NOT NOT"; another can
    // follow only inside parentheses.
    std::u16string neg = Pick(4) == 0 ? u"NOT " : u"";
    const int d = depth - 1;
    // At depth 0 or below only the first three forms remain. Case 5 nests a whole condition, and
    // allowing it there would remove the bound on the recursion.
    switch (depth <= 0 ? Pick(3) : Pick(8)) {
      case 0: return neg + Expression(d) + From(kCompare) + Expression(d);
      case 1: return neg + Expression(d) + (Pick(2) ? u" IS NULL" : u" IS NOT NULL");
      // The first AND belongs to BETWEEN. When AndList appends another predicate, as in "a BETWEEN
      // 1 AND 2 AND b = 3", the parser has to give the second AND to the list.
      case 2: return neg + Expression(d) + (Pick(2) ? u" NOT" : u"") + u" BETWEEN " + Expression(d) +
                     u" AND " + Expression(d);
      case 3: {
        std::u16string s = neg + Expression(d) + (Pick(2) ? u" NOT IN (" : u" IN (") + Expression(d);
        for (int n = Pick(3); n > 0; --n) s += u", " + Expression(d);
        return s + u")";
      }
      case 4: return neg + Expression(d) + u" LIKE 'a!%' ESCAPE '!'";
      // This form and the next both open with a parenthesis, but "(a = 1)" is a condition and "(a)
      // = 1" compares an expression. What the parenthesis holds and what follows it tell them
      // apart.
      case 5: return neg + u"(" + Condition(d) + u")";
      case 6: return neg + u"(" + Expression(d) + u")" + From(kCompare) + Expression(d);
      default: return neg + Expression(d) + u" = " + Expression(d);
    }
  }

  std::mt19937 random_;
  bool positional_;
};

class SqlRoundTrip : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(ParameterForms, SqlRoundTrip, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Positional" : "Named"; });

TEST_P(SqlRoundTrip, RandomExpressionsReadBackAsEqualTrees) {
  const bool positional = GetParam();
  // The fixed seed makes a failing text come up again on the next run.
  TRoundTripGenerator generator(20261214, positional);
  const int rounds = 600 * testing_support::TestScale();
  for (int i = 0; i < rounds; ++i) {
    // Depth cycles through 1, 2 and 3, mixing short texts with nested ones.
    const std::u16string text = generator.Expression(1 + i % 3);
    std::unique_ptr<TCvdExpression> first;
    // ASSERT rather than EXPECT, because it leaves the test on an exception and so first is not
    // used while null.
    ASSERT_NO_THROW(first = ParseSqlExpressionText(text, positional)) << os::WideToUtf8(text);
    const std::u16string printed = first->SqlText();
    std::unique_ptr<TCvdExpression> second;
    ASSERT_NO_THROW(second = ParseSqlExpressionText(printed, positional)) << os::WideToUtf8(printed);
    // The printed text may differ from the generated one, as Year(D) prints as Jahr(D). Therefore
    // the trees are compared, and only the second printing must match the first.
    EXPECT_TRUE(first->Equals(*second)) << os::WideToUtf8(text) << "\n" << os::WideToUtf8(printed);
    EXPECT_EQ(second->SqlText(), printed) << os::WideToUtf8(printed);
    // A copy is an equal tree.
    EXPECT_TRUE(TCvdExpression(*first).Equals(*first));
  }
}

TEST_P(SqlRoundTrip, RandomConditionsReadBackAsEqualTrees) {
  const bool positional = GetParam();
  TRoundTripGenerator generator(4711, positional);
  const int rounds = 400 * testing_support::TestScale();
  for (int i = 0; i < rounds; ++i) {
    const std::u16string text = generator.Condition(1 + i % 2);
    std::unique_ptr<TCvdSearchCondition> first;
    ASSERT_NO_THROW(first = ParseSqlConditionText(text, positional)) << os::WideToUtf8(text);
    const std::u16string printed = first->SqlText();
    std::unique_ptr<TCvdSearchCondition> second;
    ASSERT_NO_THROW(second = ParseSqlConditionText(printed, positional)) << os::WideToUtf8(printed);
    EXPECT_TRUE(first->Equals(*second)) << os::WideToUtf8(text) << "\n" << os::WideToUtf8(printed);
    EXPECT_EQ(second->SqlText(), printed);
    // Simplified conditions read back too.
    first->Simplify();
    // Simplify changed first in place, so this has to come after the comparisons with the
    // unsimplified tree. The reread condition is simplified as well before the two are compared.
    auto simplified = ParseSqlConditionText(first->SqlText(), positional);
    simplified->Simplify();
    EXPECT_TRUE(first->Equals(*simplified)) << os::WideToUtf8(first->SqlText());
  }
}

TEST(SqlExpressionParser, ErrorsPointAtTheTokenThatDoesNotFit) {
  struct TCase {
    std::u16string_view Text;
    bool Condition;
    int Code;
    int Column;
  };
  // Columns count from 1, and an unexpected end is reported one past the text: "a +" has three
  // characters and fails at 4.
  const TCase cases[] = {
      {u"a +", false, kErrExpected, 4},
      {u"(a + b", false, kErrExpected, 7},
      {u"CURRENT_DATE()", false, kErrExpected, 13},
      {u"EXTRACT(CENTURY FROM d)", false, kErrUnknownIdentifier, 9},
      {u"SUBSTRING(a FROM 1 2)", false, kErrExpected, 20},
      {u"Date + 1", false, kErrExpected, 6},
      {u"a LIKE 'x' ESCAPE '!!'", true, kErrSyntax, 19},
      {u"NOT NOT a = 1", true, kErrExpected, 5},
      {u"a = 1 b", true, kErrExpected, 7},
      {u"(a) AND b = 1", true, kErrExpected, 5},
      {u"(a = 1 AND b)", true, kErrExpected, 14},
      {u"a", true, kErrExpected, 2},
      {u"1.2.3.4", false, kErrIncompleteExpression, 1},
      {u"CAST(a AS NUMBER)", false, kErrExpected, 11},
  };
  for (const TCase& c : cases) {
    try {
      if (c.Condition) {
        ParseSqlConditionText(std::u16string(c.Text));
      } else {
        ParseSqlExpressionText(std::u16string(c.Text));
      }
      // Reached only if nothing was thrown; without it a text that wrongly parses would pass
      // unnoticed.
      ADD_FAILURE() << os::WideToUtf8(c.Text) << " parsed";
    } catch (const ESqlParser& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code) << os::WideToUtf8(c.Text);
      EXPECT_EQ(e.Column(), c.Column) << os::WideToUtf8(c.Text);
    }
  }
  // Nesting has a limit instead of exhausting the stack.
  std::u16string deep(5000, u'(');
  // The parentheses balance, so the depth alone is the reason for the refusal.
  EXPECT_THROW(ParseSqlExpressionText(deep + u"1" + std::u16string(5000, u')')), ECvdEngine);
  // Long flat chains are copied, compared, visited and freed without
  // running out of stack.
  std::u16string flat = u"1";
  std::u16string conditions = u"a = 1";
  for (int i = 0; i < 20000; ++i) {
    // Even steps add "*2" and odd ones " + 1", giving "1*2 + 1*2 + 1". The blanks follow the
    // printer's own spelling, so the text can be compared directly below.
    flat += i % 2 ? u" + 1" : u"*2";
    conditions += i % 2 ? u" AND b = 2" : u" OR c = 3";
  }
  auto chain = ParseSqlExpressionText(flat);
  EXPECT_EQ(chain->SqlText(), flat);
  EXPECT_TRUE(TCvdExpression(*chain).Equals(*chain));
  auto condition = ParseSqlConditionText(conditions);
  EXPECT_TRUE(condition->Clone()->Equals(*condition));
  TCvdCheckCorrelatedVisitor visitor;
  condition->Accept(visitor);
  chain->Accept(visitor);
  EXPECT_FALSE(visitor.Correlated);
}

TEST(SqlExpressionParser, FuzzTargetRunsOverSamples) {
  const std::string samples[] = {
      "",  "\x01(a + b) * 2 = c OR x IN (1, NULL)",
      "\x00 CASE x WHEN 1 THEN 'a' END", "\x01NOT ((x)) LIKE '%' ESCAPE '%'",
      std::string(300, '('), "\x02\xff\xfe"};
  for (const std::string& s : samples) {
    // Nothing is compared here: a sample passes when the call returns. The length goes along
    // because the data is raw bytes, the empty sample included.
    FuzzSqlExpression(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
}

}  // namespace
}  // namespace cvd

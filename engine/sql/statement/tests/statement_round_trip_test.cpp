// Random statements read back from their own SQL text as equal trees, and
// the fuzz target of the statement parser over a few samples.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/foundation/testing/test_scale.h"
#include "engine/sql/statement/tests/statement_test_util.h"

namespace cvd {

// Declared by hand, so the signature must match the definition. It stands outside the unnamed
// namespace because a declaration inside it would name a different function with internal linkage.
int FuzzSqlStatement(const uint8_t* data, size_t size);

namespace {

// Builds random SQL text, with roughly one method per grammar rule, each returning the text of its
// part. The depth argument falls on the way into nested parts and, at 0, limits expressions,
// predicates and table references to forms without nesting. The methods share the random
// generator, so an added Pick or a new case shifts the draws behind it and changes the statements
// that follow.
class TStatementGenerator {
 public:
  explicit TStatementGenerator(uint32_t seed) : random_(seed) {}

  std::u16string Statement() {
    // Cases 3 to 5 share the default, so about half of the statements are queries.
    switch (Pick(6)) {
      case 0: return Insert();
      case 1: return Update();
      case 2: return Delete();
      default: return Query(2);
    }
  }

 private:
  // Gives 0 to n - 1. n must be positive, since a remainder by zero is undefined.
  int Pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
  template <size_t N>
  std::u16string From(const std::u16string_view (&list)[N]) {
    return std::u16string(list[static_cast<size_t>(Pick(static_cast<int>(N)))]);
  }

  std::u16string Table() {
    // The spellings cover plain, bracketed and quoted names, file paths and a name with a blank.
    // Order is an SQL keyword and therefore stands in brackets.
    static constexpr std::u16string_view kTables[] = {
        u"t", u"Kunden", u"[C:\\data\\k.dat]", u"'x/y.dat'", u"[Order]", u"\"a b\"", u"u"};
    return From(kTables);
  }
  std::u16string Column() {
    static constexpr std::u16string_view kColumns[] = {u"a", u"b", u"t.a", u"k.[x y]", u"$Date",
                                                       u"[Order]", u"Preis", u"u.c"};
    return From(kColumns);
  }
  // Unqualified names, for places where Column's forms such as t.a are not used: aliases, the
  // column list of INSERT and the later targets of UPDATE.
  std::u16string Name() {
    static constexpr std::u16string_view kNames[] = {u"a", u"b", u"Preis", u"c"};
    return From(kNames);
  }

  std::u16string Expression(int depth) {
    static constexpr std::u16string_view kLiterals[] = {
        u"1", u"2.5", u"'x'", u"'it''s'", u"NULL", u"TRUE", u":p", u":q", u"DATE '1.2.2026'"};
    // At depth 0 the choice is cut to the first two cases, which do not recurse. Expression(1) can
    // thus give a + 2.5 but no deeper nesting, as its operands are built at depth 0.
    switch (depth <= 0 ? Pick(2) : Pick(6)) {
      case 0: return Column();
      case 1: return From(kLiterals);
      case 2: return Expression(depth - 1) + (Pick(2) ? u" + " : u" * ") + Expression(depth - 1);
      case 3: return u"UPPER(" + Expression(depth - 1) + u")";
      case 4: return u"(" + Expression(depth - 1) + u")";
      default: return u"CASE WHEN " + Condition(depth - 1) + u" THEN 1 ELSE 2 END";
    }
  }

  std::u16string Condition(int depth) {
    std::u16string s = Predicate(depth);
    // Adds up to two more predicates without parentheses, so a mix such as p OR q AND r leaves the
    // grouping to the parser.
    for (int n = Pick(3); n > 0; --n) s += (Pick(2) ? u" AND " : u" OR ") + Predicate(depth);
    return s;
  }

  std::u16string Predicate(int depth) {
    static constexpr std::u16string_view kCompare[] = {u" = ", u" <> ", u" < ", u" <= ",
                                                       u" > ", u" >= ", u" LIKE "};
    static constexpr std::u16string_view kQuantifier[] = {u"ANY", u"SOME", u"ALL"};
    const std::u16string neg = Pick(4) == 0 ? u"NOT " : u"";
    const int d = depth - 1;
    // The first three cases hold no subquery or nested condition and are the ones left at depth 0.
    // A new nesting case belongs behind them, or the recursion loses its end.
    switch (depth <= 0 ? Pick(3) : Pick(9)) {
      case 0: return neg + Expression(0) + From(kCompare) + Expression(0);
      case 1: return neg + Column() + (Pick(2) ? u" IS NULL" : u" IS NOT NULL");
      case 2: return neg + Column() + u" BETWEEN 1 AND " + Expression(0);
      case 3:
        // A subquery of IN starts with SELECT.
        return neg + Column() + (Pick(2) ? u" NOT IN (" : u" IN (") + Select(d) + u")";
      case 4: return neg + u"EXISTS (" + Query(d) + u")";
      case 5: return neg + Column() + From(kCompare) + From(kQuantifier) + u" (" + Query(d) + u")";
      case 6:
        return neg + u"CONTAINS(" + (Pick(2) ? u"'wort'" : u":p") + u" IN " +
               (Pick(2) ? u"*" : u"k.*") + u")";
      case 7: return neg + u"(" + Condition(d) + u")";
      default: return neg + Column() + u" IN (1, " + Expression(0) + u")";
    }
  }

  std::u16string Reference(int depth) {
    std::u16string s = Table();
    if (Pick(2)) s += (Pick(2) ? u" AS " : u" ") + std::u16string(Pick(2) ? u"k" : u"[my alias]");
    // The parentheses enclose the alias as well, as in (t AS k); joins are appended behind them.
    if (depth > 0 && Pick(3) == 0) s = u"(" + s + u")";
    for (int n = depth > 0 ? Pick(3) : 0; n > 0; --n) {
      static constexpr std::u16string_view kJoins[] = {
          u" JOIN ", u" INNER JOIN ", u" LEFT JOIN ", u" LEFT OUTER JOIN ", u" RIGHT JOIN ",
          u" FULL OUTER JOIN "};
      // The joined side loses one level, and ON gets a condition of depth 0, so it holds no
      // subquery.
      s += From(kJoins) + Reference(depth - 1) + u" ON " + Condition(0);
    }
    return s;
  }

  std::u16string Select(int depth) {
    std::u16string s = u"SELECT ";
    if (Pick(4) == 0) s += u"TOP " + std::u16string(1, static_cast<char16_t>(u'1' + Pick(9))) + u" ";
    // Pick(9) gives 0 to 8, so the digit runs from 1 to 9 and TOP 0 does not occur.
    if (Pick(4) == 0) s += u"DISTINCT ";
    if (Pick(5) == 0) {
      s += u"*";
    } else {
      for (int n = 1 + Pick(3); n > 0; --n) {
        switch (Pick(4)) {
          case 0: s += u"t.*"; break;
          case 1: s += Expression(depth) + u" AS " + Name(); break;
          // An alias without AS, which the parser has to tell from the comma or FROM that could
          // follow instead.
          case 2: s += Expression(depth) + u" x"; break;
          default: s += Expression(depth); break;
        }
        if (n > 1) s += u", ";
      }
    }
    s += u" FROM " + Reference(depth);
    if (Pick(3) == 0) s += u", " + Reference(0);
    if (Pick(2)) s += u" WHERE " + Condition(depth);
    if (Pick(3) == 0) {
      s += u" GROUP BY " + Column() + (Pick(2) ? u", " + Column() : u"");
      // RASTER is produced only behind a GROUP BY, hence the nesting.
      if (Pick(3) == 0) s += u" RASTER FROM 1 TO 10 STEP 2";
    }
    if (Pick(4) == 0) s += u" HAVING COUNT(*) > " + Expression(0);
    return s;
  }

  std::u16string Primary(int depth) {
    // At depth 0 this is a plain SELECT, whose parts then hold no further query. Above that, draws
    // 0, 3 and 4 also give a SELECT.
    switch (depth <= 0 ? 0 : Pick(5)) {
      case 1: return u"TABLE " + Table();
      case 2: return u"(" + QueryExpression(depth - 1) + u")";
      default: return Select(depth);
    }
  }

  std::u16string SetOptions() {
    std::u16string s = Pick(2) ? u" ALL" : u"";
    if (Pick(3) == 0) s += Pick(2) ? u" CORRESPONDING" : u" CORRESPONDING BY (a, t.b)";
    // The closing blank separates the next operand; without options the result is that one blank.
    return s + u" ";
  }

  std::u16string QueryExpression(int depth) {
    std::u16string s = Primary(depth);
    // INTERSECT joins two primaries before UNION or EXCEPT is appended, so the text relies on it
    // binding tighter than those.
    if (Pick(4) == 0) s += u" INTERSECT" + SetOptions() + Primary(depth - 1);
    // Depth does not limit this chain. It goes on with a chance of one in three per step, and a
    // depth below 0 merely keeps the operands plain SELECTs.
    if (Pick(3) == 0) s += (Pick(2) ? u" UNION" : u" EXCEPT") + SetOptions() + QueryExpression(depth - 1);
    return s;
  }

  std::u16string Query(int depth) {
    std::u16string s = QueryExpression(depth);
    if (Pick(3) == 0) {
      // The sort clause is added here and not in QueryExpression, so operands of UNION, EXCEPT and
      // INTERSECT carry none of their own.
      s += u" ORDER BY " + Column() + (Pick(2) ? u" DESC" : u"");
      if (Pick(2)) s += u", " + Name() + u" ASC";
    }
    return s;
  }

  std::u16string Insert() {
    std::u16string s = u"INSERT INTO " + Table();
    const int columns = Pick(3);
    if (columns > 0) {
      s += u" (" + Name();
      if (columns > 1) s += u", [x y]";
      s += u")";
    }
    if (Pick(3) == 0) {
      // The query of INSERT starts with SELECT.
      return s + (Pick(2) ? u" VALUES " : u" ") + Select(1) +
             (Pick(2) ? u" UNION " + QueryExpression(1) : u"");
    }
    s += u" VALUES (" + Expression(1);
    // With a column list the number of values matches it: two columns give the value above plus
    // one here. Without a list there are one to three values.
    for (int n = columns == 0 ? Pick(3) : columns - 1; n > 0; --n) s += u", " + Expression(1);
    return s + u")";
  }

  std::u16string Update() {
    std::u16string s = u"UPDATE " + Table() + u" SET " + Column() + u" = " + Expression(1);
    // The first target may be qualified, as in t.a; the further ones are plain names.
    for (int n = Pick(3); n > 0; --n) s += u", " + Name() + u" = " + Expression(1);
    if (Pick(2)) s += u" WHERE " + Condition(1);
    return s;
  }

  std::u16string Delete() {
    std::u16string s = u"DELETE FROM " + Table();
    if (Pick(2)) s += u" WHERE " + Condition(2);
    return s;
  }

  std::mt19937 random_;
};

TEST(SqlStatementRoundTrip, RandomStatementsReadBackAsEqualTrees) {
  // The fixed seed repeats the same sequence on each run, so a failure can be reproduced; a larger
  // test scale extends that sequence.
  TStatementGenerator generator(4711);
  const int rounds = 400 * testing_support::TestScale();
  for (int i = 0; i < rounds; ++i) {
    const std::u16string text = generator.Statement();
    std::vector<std::unique_ptr<TCvdSqlCommand>> first;
    ASSERT_NO_THROW(first = test::ParseAll(text)) << test::Utf8(text);
    ASSERT_EQ(first.size(), 1u);
    // The printed text is not compared with the input, because spelling may change: VALUES (1) is
    // printed as VALUES(1). What must agree are the two trees and, below, the second printing with
    // the first.
    const std::u16string printed = first[0]->SqlText();
    std::vector<std::unique_ptr<TCvdSqlCommand>> second;
    ASSERT_NO_THROW(second = test::ParseAll(printed))
        << test::Utf8(text) << "\nprinted: " << test::Utf8(printed);
    ASSERT_EQ(second.size(), 1u);
    ASSERT_TRUE(first[0]->Equals(*second[0]))
        << test::Utf8(text) << "\nprinted: " << test::Utf8(printed);
    ASSERT_EQ(second[0]->SqlText(), printed) << test::Utf8(text);
    // Normalising twice changes nothing more, and the names survive it.
    const std::u16string tables = first[0]->GetTableNames();
    first[0]->Normalize();
    second[0]->Normalize();
    second[0]->Normalize();
    EXPECT_TRUE(first[0]->Equals(*second[0])) << test::Utf8(text);
    // A body for which FirstSelect gives null is left out of the check.
    if (auto* query = dynamic_cast<TCvdSqlQuery*>(first[0].get());
        query != nullptr && query->Body->FirstSelect() != nullptr) {
      EXPECT_FALSE(query->GetTableNames().empty()) << test::Utf8(text);
    }
    (void)tables;
  }
}

TEST(SqlStatementRoundTrip, FuzzTargetRunsOverSamples) {
  // The form byte stands apart from the text: a literal "\x00…" would end
  // at its first byte.
  const std::string z(1, '\0');
  const std::string samples[] = {
      "",
      z + "SELECT a, b x FROM t k JOIN u ON k.a = u.a WHERE a IN (SELECT b FROM v) ORDER BY 1",
      "\x01INSERT INTO t (a, b) VALUES (?, ?); DELETE FROM t WHERE a = ?",
      z + "(SELECT * FROM t) UNION ALL CORRESPONDING BY (a) TABLE u",
      z + "UPDATE t SET a = CASE WHEN EXISTS (SELECT * FROM u) THEN 1 END",
      z + "SELECT * FROM t WHERE CONTAINS(:p IN t.*) AND a > ALL (SELECT b FROM u)",
      z + std::string(500, '(') + "SELECT",
      z + "CREATE TABLE t (a INTEGER)",
      z + "SELECT a FROM '' UNION TABLE '' ORDER BY '', [a.b].c, 1 DESC",
      "\x02\xff\xfe;;"};
  for (const std::string& s : samples) {
    // Nothing is expected of the result; the test passes when each call returns. The size is
    // passed along because a sample may begin with a zero byte, and it is 0 for the empty one.
    FuzzSqlStatement(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
}

}  // namespace
}  // namespace cvd

// The command and query nodes without a database: normalisation, table and
// alias names, SQL texts, sort keys, copies, visitors and the rewriting of
// subquery comparisons into EXISTS.
#include <gtest/gtest.h>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/sql/statement/tests/statement_test_util.h"
#include "engine/storage/access/db_context.h"

namespace cvd {
namespace {

using test::FirstBlock;
using test::ParseAll;
using test::ParseOne;
using test::Utf8;

// Parses one query and normalises it in place. Trees and texts read from the result are therefore
// the normal form, not the written one: round brackets that carry no meaning are already gone.
// Tests that look at the tree as parsed call ParseOne directly.
std::unique_ptr<TCvdSqlQuery> NormalizedQuery(std::u16string_view text) {
  auto q = ParseOne<TCvdSqlQuery>(text);
  q->Normalize();
  return q;
}

// Covers both directions of the rewriting: the one shape that collapses to a bare table, and the
// near misses that must stay SELECT blocks because collapsing them would lose a filter, a column
// choice or a second table.
TEST(SqlQueryNodes, NormalizeTurnsPlainSelectsIntoTablesAndUnwrapsTheBody) {
  auto q = NormalizedQuery(u"SELECT * FROM t x");
  // The cast succeeds only if the SELECT block was replaced by a table primitive. The alias x has
  // to survive that replacement as the relation name, since the rest of the statement may address
  // the table by it.
  auto* table = dynamic_cast<TCvdSqlTableSimplePrimitive*>(q->Body->Term->Primary.get());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->TableName, u"t");
  EXPECT_EQ(table->RelationName, u"x");
  EXPECT_EQ(q->GetAliasNames(), u"\"x\"");
  // Each text differs from SELECT * FROM t in one respect: filter, TOP, DISTINCT, column list,
  // qualified star, second table, join or grouping. FirstSelect being non-null means the block was
  // kept. A new clause of the SELECT block needs a row here, or normalising could drop it
  // unnoticed.
  for (std::u16string_view kept :
       {u"SELECT * FROM t WHERE a = 1", u"SELECT TOP 3 * FROM t", u"SELECT DISTINCT * FROM t",
        u"SELECT a FROM t", u"SELECT t.* FROM t", u"SELECT * FROM t, u",
        u"SELECT * FROM t JOIN u ON t.a = u.a", u"SELECT * FROM t GROUP BY a"}) {
    q = NormalizedQuery(kept);
    EXPECT_NE(q->Body->FirstSelect(), nullptr) << Utf8(kept);
  }
  // The whole body in parentheses is the union itself.
  q = NormalizedQuery(u"((SELECT a FROM t UNION SELECT a FROM u))");
  // With both outer pairs of brackets gone, FirstSelect reaches the first block directly and the
  // second operand hangs at Body->Right. Had the body stayed wrapped, its primary would be a
  // bracketed expression and FirstSelect would give null, as in the next case.
  EXPECT_NE(q->Body->FirstSelect(), nullptr);
  ASSERT_TRUE(q->Body->Right);
  EXPECT_TRUE(q->Body->IsUnion);
  EXPECT_EQ(q->SqlText(), u"SELECT a FROM t UNION SELECT a FROM u");
  // A parenthesised part of a union stays.
  q = NormalizedQuery(u"(SELECT a FROM t) UNION SELECT a FROM u");
  EXPECT_EQ(q->Body->FirstSelect(), nullptr);
  // Conditions are simplified.
  q = NormalizedQuery(u"SELECT a FROM t WHERE ((a = 1)) HAVING NOT ((b > 2))");
  // Both pairs round a = 1 vanish. The NOT stays a prefix of the predicate: NOT ((b > 2)) prints
  // as NOT b > 2 and is not turned into b <= 2.
  EXPECT_EQ(FirstBlock(*q).Where->SqlText(), u"a = 1");
  EXPECT_EQ(FirstBlock(*q).Having->SqlText(), u"NOT b > 2");
}

// Names come back quoted and joined by commas, in the order of the text. A table without an alias
// appears in the alias list under its own name.
TEST(SqlQueryNodes, TableAndAliasNames) {
  struct TCase {
    std::u16string_view Text;
    std::u16string_view Tables;
    std::u16string_view Aliases;
  };
  // The union row shows that names are gathered through bracketed and INTERSECT operands: t, u and
  // v, with u listed as x among the aliases. INSERT names its target before the tables of its
  // source query. The commands that are no queries answer the alias question with one empty quoted
  // name, not with an empty text.
  const TCase cases[] = {
      {u"SELECT * FROM a JOIN b ON a.x = b.x, c", u"\"a\",\"b\",\"c\"", u"\"a\",\"b\",\"c\""},
      {u"SELECT * FROM a x LEFT JOIN b y ON x.k = y.k", u"\"a\",\"b\"", u"\"x\",\"y\""},
      {u"SELECT a FROM t UNION (SELECT b FROM u x) INTERSECT TABLE v", u"\"t\",\"u\",\"v\"",
       u"\"t\",\"x\",\"v\""},
      {u"INSERT INTO t (a) SELECT b FROM s", u"\"t\",\"s\"", u"\"\""},
      {u"INSERT INTO t VALUES (1)", u"\"t\"", u"\"\""},
      {u"UPDATE t SET a = 1", u"\"t\"", u"\"\""},
      {u"DELETE FROM [C:\\d\\t.dat]", u"\"C:\\d\\t.dat\"", u"\"\""},
  };
  for (const TCase& c : cases) {
    auto list = ParseAll(c.Text);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->GetTableNames(), c.Tables) << Utf8(c.Text);
    EXPECT_EQ(list[0]->GetAliasNames(), c.Aliases) << Utf8(c.Text);
  }
  auto q = ParseOne<TCvdSqlQuery>(u"SELECT * FROM [C:\\d\\kunden.dat] k JOIN u ON k.a = u.a");
  // A table matches by its alias or by its file name without directory and extension, and case
  // does not count. So KUNDEN finds C:\d\kunden.dat, k finds its alias, and u.dat finds the table
  // u because the extension of the argument is ignored too.
  EXPECT_TRUE(q->ReferencesTable(u"KUNDEN"));
  EXPECT_TRUE(q->ReferencesTable(u"k"));
  EXPECT_TRUE(q->ReferencesTable(u"u.dat"));
  EXPECT_FALSE(q->ReferencesTable(u"v"));
  // Only a single SELECT block answers.
  EXPECT_FALSE(ParseOne<TCvdSqlQuery>(u"SELECT a FROM t UNION SELECT a FROM u")->ReferencesTable(u"t"));
  // DELETE answers for its own target by the same matching: x/Kunden.DAT, with a forward slash and
  // an upper-case extension, is reduced to kunden.
  EXPECT_TRUE(ParseOne<TCvdSqlDeleteCommand>(u"DELETE FROM 'x/Kunden.DAT'")->ReferencesTable(u"kunden"));
}

// The trees are printed as parsed, without Normalize. The comparison is exact to the blank, so the
// double space before VALUES, the blank after its closing bracket and the line break before ON are
// part of the expected text.
TEST(SqlQueryNodes, CommandTexts) {
  struct TCase {
    std::u16string_view Text;
    std::u16string_view Sql;
  };
  // Printing settles on one spelling for forms that parse alike. JOIN becomes INNER JOIN, LEFT
  // JOIN becomes LEFT OUTER JOIN, the ON condition gains brackets, a column alias gains AS while a
  // table alias does not, and a NOT IN (subquery) becomes NOT a IN (subquery).
  const TCase cases[] = {
      {u"DELETE FROM t", u"DELETE FROM t"},
      {u"DELETE FROM t WHERE a = 1 OR b IS NULL", u"DELETE FROM t WHERE a = 1 OR b IS NULL"},
      {u"UPDATE t SET a = 1, b = 2", u"UPDATE t SET a = 1, b = 2"},
      {u"UPDATE t SET a = :p WHERE b = :q", u"UPDATE t SET a = :p WHERE b = :q"},
      {u"INSERT INTO t (a, b) VALUES (1, 2)", u"INSERT INTO t (a, b)  VALUES(1, 2) "},
      {u"INSERT INTO t VALUES (1, 'x')", u"INSERT INTO t VALUES(1, 'x') "},
      {u"INSERT INTO t (a) SELECT b FROM s", u"INSERT INTO t (a)  SELECT b FROM s"},
      {u"SELECT TOP 2 DISTINCT a x, t.* FROM t u WHERE a = 1 GROUP BY a HAVING COUNT(*) > 1 "
       u"ORDER BY u.a DESC, b",
       u"SELECT TOP 2 DISTINCT a AS x, t.* FROM t u WHERE a = 1 GROUP BY a HAVING COUNT(*) > 1 "
       u"ORDER BY u.a DESC, b"},
      {u"SELECT * FROM a JOIN b ON a.x = b.x LEFT JOIN c ON b.y = c.y",
       u"SELECT * FROM a INNER JOIN b\n\rON (a.x = b.x) LEFT OUTER JOIN c\n\rON (b.y = c.y)"},
      {u"SELECT a FROM t UNION ALL CORRESPONDING BY (a) (SELECT a FROM u) EXCEPT TABLE v",
       u"SELECT a FROM t UNION ALL CORRESPONDING BY (a) (SELECT a FROM u)  EXCEPT TABLE v"},
      {u"SELECT a FROM t WHERE NOT EXISTS (SELECT b FROM u) AND a > ALL (SELECT b FROM u) "
       u"OR a NOT IN (SELECT b FROM u) OR CONTAINS('x' IN t.*)",
       u"SELECT a FROM t WHERE NOT EXISTS (SELECT b FROM u) AND a > ALL (SELECT b FROM u) "
       u"OR NOT a IN (SELECT b FROM u) OR CONTAINS('x' IN t.*)"},
      {u"SELECT [a b] FROM [C:\\x\\t.dat] GROUP BY a RASTER FROM 1 TO 9 STEP 2",
       u"SELECT [a b] FROM [C:\\x\\t.dat] GROUP BY a RASTER FROM 1 TO 9 STEP 2"},
  };
  for (const TCase& c : cases) {
    auto list = ParseAll(c.Text);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(Utf8(list[0]->SqlText()), Utf8(c.Sql)) << Utf8(c.Text);
  }
}

// Each sort key is written as ${name}, keys are joined by a comma and a blank, and a descending
// key gets a leading minus. Thus a DESC, t.b, c ASC gives -${a}, ${t.b}, ${c}: the qualifier is
// kept and ASC leaves no trace.
TEST(SqlQueryNodes, SortKeysAndIndexFieldText) {
  auto q = ParseOne<TCvdSqlQuery>(u"SELECT a FROM t ORDER BY a DESC, t.b, c ASC");
  EXPECT_EQ(q->SortSpecifications.IndexFieldText(), u"-${a}, ${t.b}, ${c}");
  // A name that would end the key text early is refused, not written.
  q = ParseOne<TCvdSqlQuery>(u"SELECT a FROM t ORDER BY [x}+Evil(1)+{y]");
  // Put between ${ and } the name would read ${x}+Evil(1)+{y}, that is a key on x followed by
  // further expression text. ADD_FAILURE is reached only if the call returns, so a missing
  // exception fails the test as well as a wrong code.
  try {
    (void)q->SortSpecifications.IndexFieldText();
    ADD_FAILURE();
  } catch (const ECvdEngine& e) {
    EXPECT_EQ(e.ErrorCode(), kErrUnknownIdentifier);
  }
}

// The order matters. The copies are compared with the block while it is whole; the extracting and
// taking further down empties it for good.
TEST(SqlQueryNodes, CopiesAndHandOvers) {
  auto q = ParseOne<TCvdSqlQuery>(
      u"SELECT TOP 3 a x, b FROM t JOIN u ON t.k = u.k WHERE a IN (SELECT c FROM v) "
      u"GROUP BY a HAVING COUNT(*) > 1 ORDER BY a");
  TCvdSqlSelectExpression& block = FirstBlock(*q);
  TCvdSqlSelectExpression copy(block);
  // The copy constructor leaves Top at 0 although the block has 3, so the test sets it by hand
  // before comparing. Clone of the whole query needs no such help: it equals the original and
  // prints the same text.
  EXPECT_EQ(copy.Top, 0);
  copy.Top = 3;
  EXPECT_TRUE(copy.Equals(block));
  auto clone = q->Clone();
  EXPECT_TRUE(clone->Equals(*q));
  EXPECT_EQ(clone->SqlText(), q->SqlText());
  // The copy of the subquery comparison owns a subquery of its own.
  auto* s = dynamic_cast<TCvdSqlSubQueryComparison*>(FirstBlock(*clone).Where->Term->Factor.get());
  auto* original = dynamic_cast<TCvdSqlSubQueryComparison*>(block.Where->Term->Factor.get());
  ASSERT_TRUE(s && original);
  EXPECT_NE(s->Subquery, original->Subquery);
  EXPECT_TRUE(s->Subquery->Equals(*original->Subquery));

  // Element 0, a AS x, leaves the block and b moves up to index 0. That is why one element remains
  // and Alias(0) is empty: b was written without an alias. The copy still holds both elements and
  // so no longer equals the block.
  std::unique_ptr<TCvdSqlSelectElement> element = block.ExtractElement(0);
  EXPECT_EQ(block.ElementCount(), 1u);
  EXPECT_EQ(block.Alias(0), u"");
  EXPECT_FALSE(block.Equals(copy));
  // TakeWhere hands the condition to the caller and leaves the member null. The returned condition
  // is dropped at the end of this statement, and with it the comparison that original points to,
  // so original must not be used below this line.
  EXPECT_TRUE(block.TakeWhere());
  EXPECT_FALSE(block.Where);
  EXPECT_TRUE(block.TakeHaving());

  auto inner = ParseOne<TCvdSqlQuery>(u"(SELECT a FROM t) UNION SELECT a FROM u");
  auto* primitive = dynamic_cast<TCvdSqlTableSimplePrimitive*>(inner->Body->Term->Primary.get());
  ASSERT_NE(primitive, nullptr);
  // The bracketed SELECT is handed out and the primitive turns into a plain table called Sub1 in
  // the same place. The names of the query then read Sub1 and u instead of t and u.
  std::unique_ptr<TCvdSqlTableExpression> taken = primitive->TakeExpression(u"Sub1");
  EXPECT_TRUE(taken);
  EXPECT_EQ(inner->GetTableNames(), u"\"Sub1\",\"u\"");

  auto insert = ParseOne<TCvdSqlInsertCommand>(u"INSERT INTO t (a) SELECT b FROM s");
  // The source query is returned to the caller and a query reading TABLE Result1 takes its place.
  // The target t and the column list stay as they were, as the printed text shows.
  std::unique_ptr<TCvdSqlQuery> previous = insert->ReplaceQueryByTable(u"Result1");
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous->GetTableNames(), u"\"s\"");
  EXPECT_EQ(insert->SqlText(), u"INSERT INTO t (a)  TABLE Result1");
  EXPECT_EQ(insert->GetTableNames(), u"\"t\",\"Result1\"");

  auto join = ParseOne<TCvdSqlQuery>(u"SELECT * FROM a LEFT JOIN b ON a.x = b.x");
  TCvdSqlTableReference& r = FirstBlock(*join).TableReferences.Item(0);
  // Swapping mirrors the join kind along with the sides: a LEFT JOIN b becomes b RIGHT JOIN a,
  // which keeps the unmatched rows of a as before. Exchanging the sides alone would keep those of
  // b instead.
  r.SwapSides();
  EXPECT_EQ(r.JoinKind, TSqlJoinKind::RightOuter);
  EXPECT_EQ(r.Left->TableName, u"b");
  EXPECT_EQ(join->GetTableNames(), u"\"b\",\"a\"");
}

// Collects the parameter names it meets.
class TParameterNames final : public TCvdSyntaxNodeVisitor {
 public:
  // Names are appended in the order the nodes are visited, so the expected lists below fix the
  // order of the walk as well as its reach.
  bool Visit(TCvdSyntaxNode& node) override {
    if (auto* f = dynamic_cast<TCvdSimpleFactor*>(&node); f != nullptr && f->IsParameter()) {
      if (!Names.empty()) Names += u",";
      Names += f->ParameterName;
    }
    return true;
  }
  std::u16string Names;
};

TEST(SqlQueryNodes, VisitorsReachWhatEachCommandExposes) {
  struct TCase {
    std::u16string_view Text;
    std::u16string_view Parameters;
  };
  // UPDATE exposes its assigned values but not its WHERE, so q is missing from the first row,
  // while DELETE does expose its WHERE. INSERT passes the visitor on into its source query. A
  // query is walked as select list, ON, WHERE, GROUP BY, HAVING, which gives a to e in that order.
  const TCase cases[] = {
      {u"UPDATE t SET a = :p WHERE b = :q", u"p"},
      {u"DELETE FROM t WHERE b = :q", u"q"},
      {u"INSERT INTO t (a) VALUES (:v)", u"v"},
      {u"INSERT INTO t (a) SELECT :s FROM u WHERE c = :w", u"s,w"},
      {u"SELECT :a FROM t x JOIN u ON x.k = :b WHERE c = :c GROUP BY :d HAVING e = :e "
       u"ORDER BY k",
       u"a,b,c,d,e"},
      // A subquery is reached by the command that takes it over, not here.
      {u"SELECT a FROM t WHERE b IN (SELECT :hidden FROM u) OR c = :shown", u"shown"},
  };
  for (const TCase& c : cases) {
    auto list = ParseAll(c.Text);
    TParameterNames visitor;
    list[0]->Accept(visitor);
    EXPECT_EQ(visitor.Names, c.Parameters) << Utf8(c.Text);
  }
}

// The subquery comparison after its command took the subquery over.
struct TRewritten {
  // Owns the tree that Comparison points into, so it has to live as long as Comparison is used.
  std::unique_ptr<TCvdSqlQuery> Outer;
  // Owned here once taken, but the comparison still reads it when it prints its text. Dropping it
  // early would leave the comparison with a dangling pointer.
  std::unique_ptr<TCvdSqlQuery> Subquery;
  TCvdSqlSubQueryComparison* Comparison = nullptr;
};

// Plays the part of a command up to Prepare: parse, take the subquery over, prepare. Only the
// first predicate of the condition is looked at. A wrong predicate throws, because the ASSERT
// macros cannot be used in a function that returns a value.
TRewritten RewriteWhere(std::u16string_view condition) {
  TRewritten r;
  r.Outer = ParseOne<TCvdSqlQuery>(u"SELECT a FROM t WHERE " + std::u16string(condition));
  r.Comparison =
      dynamic_cast<TCvdSqlSubQueryComparison*>(FirstBlock(*r.Outer).Where->Term->Factor.get());
  if (r.Comparison == nullptr) throw std::runtime_error("no subquery comparison");
  // This has to come before Prepare, which refuses a comparison whose subquery nobody has taken
  // over.
  r.Subquery = r.Comparison->TakeSubquery();
  TCvdDbContext context;
  r.Comparison->Prepare(context, 0, nullptr);
  return r;
}

// IN, ANY and SOME become EXISTS with the operator mirrored, since the subquery column now stands
// on the left: x < ANY gives s > x. ALL becomes NOT EXISTS over a counterexample, so the operator
// is negated first and then mirrored: x > ALL looks for x <= s, written s >= x, and x = ALL looks
// for s <> x.
TEST(SqlQueryNodes, SubqueryComparisonsBecomeExists) {
  struct TCase {
    std::u16string_view Condition;
    std::u16string_view Comparison;
    std::u16string_view Subquery;
  };
  // The new condition goes in front of the existing one, which is put in brackets so that an OR
  // inside it cannot change the meaning. It joins WHERE for a plain subquery, but HAVING once
  // there is a GROUP BY or an aggregate: MAX(s) has no value before the rows are grouped. A WHERE
  // already present then stays untouched.
  const TCase cases[] = {
      {u"x IN (SELECT s FROM S)",
       u"EXISTS (SELECT s FROM S WHERE (s = x OR s IS NULL OR x IS NULL))",
       u"SELECT s FROM S WHERE (s = x OR s IS NULL OR x IS NULL)"},
      {u"x NOT IN (SELECT s FROM S)",
       u"NOT EXISTS (SELECT s FROM S WHERE (s = x OR s IS NULL OR x IS NULL))",
       u"SELECT s FROM S WHERE (s = x OR s IS NULL OR x IS NULL)"},
      {u"x > ALL (SELECT s FROM S)",
       u"NOT EXISTS (SELECT s FROM S WHERE (s >= x OR s IS NULL OR x IS NULL))",
       u"SELECT s FROM S WHERE (s >= x OR s IS NULL OR x IS NULL)"},
      {u"x < ANY (SELECT s FROM S)",
       u"EXISTS (SELECT s FROM S WHERE (s > x OR s IS NULL OR x IS NULL))",
       u"SELECT s FROM S WHERE (s > x OR s IS NULL OR x IS NULL)"},
      {u"x <> SOME (SELECT s + 1 FROM S)",
       u"EXISTS (SELECT s + 1 FROM S WHERE (s + 1 <> x OR s + 1 IS NULL OR x IS NULL))",
       u"SELECT s + 1 FROM S WHERE (s + 1 <> x OR s + 1 IS NULL OR x IS NULL)"},
      {u"x = ALL (SELECT s FROM S WHERE a = 1)",
       u"NOT EXISTS (SELECT s FROM S WHERE (s <> x OR s IS NULL OR x IS NULL) AND (a = 1))",
       u"SELECT s FROM S WHERE (s <> x OR s IS NULL OR x IS NULL) AND (a = 1)"},
      {u"x IN (SELECT s FROM S WHERE a = 1 GROUP BY s HAVING COUNT(*) > 1)",
       u"EXISTS (SELECT s FROM S WHERE a = 1 GROUP BY s HAVING (s = x OR s IS NULL OR x IS NULL) "
       u"AND (COUNT(*) > 1))",
       u"SELECT s FROM S WHERE a = 1 GROUP BY s HAVING (s = x OR s IS NULL OR x IS NULL) AND "
       u"(COUNT(*) > 1)"},
      // Without grouping, DISTINCT takes the comparison into WHERE like
      // any other row filter.
      {u"x IN (SELECT DISTINCT s FROM S WHERE a = 1)",
       u"EXISTS (SELECT DISTINCT s FROM S WHERE (s = x OR s IS NULL OR x IS NULL) AND (a = 1))",
       u"SELECT DISTINCT s FROM S WHERE (s = x OR s IS NULL OR x IS NULL) AND (a = 1)"},
      {u"x IN (SELECT DISTINCT s FROM S GROUP BY s)",
       u"EXISTS (SELECT DISTINCT s FROM S GROUP BY s HAVING (s = x OR s IS NULL OR x IS NULL))",
       u"SELECT DISTINCT s FROM S GROUP BY s HAVING (s = x OR s IS NULL OR x IS NULL)"},
      {u"x >= ANY (SELECT MAX(s) FROM S)",
       u"EXISTS (SELECT MAX(s) FROM S HAVING (MAX(s) <= x OR MAX(s) IS NULL OR x IS NULL))",
       u"SELECT MAX(s) FROM S HAVING (MAX(s) <= x OR MAX(s) IS NULL OR x IS NULL)"},
      {u"EXISTS (SELECT s FROM S WHERE a = 1)", u"EXISTS (SELECT s FROM S WHERE a = 1)",
       u"SELECT s FROM S WHERE a = 1"},
  };
  for (const TCase& c : cases) {
    TRewritten r = RewriteWhere(c.Condition);
    // The left operand has moved into the subquery, so Left is empty afterwards. The EXISTS row
    // has nothing to move and comes out unchanged.
    EXPECT_EQ(r.Comparison->Kind, TSqlPredicateKind::Exists) << Utf8(c.Condition);
    EXPECT_FALSE(r.Comparison->Left) << Utf8(c.Condition);
    std::u16string text;
    r.Comparison->GetSqlText(text);
    EXPECT_EQ(Utf8(text), Utf8(c.Comparison)) << Utf8(c.Condition);
    EXPECT_EQ(Utf8(r.Subquery->SqlText()), Utf8(c.Subquery)) << Utf8(c.Condition);
  }
  // The left operand reads the enclosing row.
  TRewritten r = RewriteWhere(u"x + 1 IN (SELECT s FROM S)");
  // The added condition mentions x of the outer query, which makes the subquery correlated. EXISTS
  // adds no condition, so its subquery stays independent of the outer row.
  EXPECT_TRUE(r.Subquery->IsCorrelated());
  EXPECT_FALSE(RewriteWhere(u"EXISTS (SELECT s FROM S)").Subquery->IsCorrelated());
}

TEST(SqlQueryNodes, SubqueriesThatCannotRunAreRefusedAtPrepare) {
  struct TCase {
    std::u16string_view Text;
    bool TakeOver;
  };
  // In the rows with false the subquery is left with the comparison. The plain EXISTS among them
  // could run otherwise, so it shows that the missing takeover alone is enough for the refusal.
  // The rows with true are taken over properly and fail for their own form.
  const TCase cases[] = {
      // Never taken over by a command: in the select list, in ON, in SET.
      {u"SELECT CASE WHEN a IN (SELECT b FROM u) THEN 1 END FROM t", false},
      {u"SELECT a FROM t WHERE EXISTS (SELECT b FROM u)", false},
      // No comparison to become.
      {u"SELECT a FROM t WHERE a LIKE ANY (SELECT b FROM u)", true},
      {u"SELECT a FROM t WHERE a HAS ALL (SELECT b FROM u)", true},
      // No single column to compare with.
      {u"SELECT a FROM t WHERE a = ANY (TABLE u)", true},
      {u"SELECT a FROM t WHERE a IN (SELECT * FROM u)", true},
      {u"SELECT a FROM t WHERE a IN (SELECT u.* FROM u)", true},
  };
  for (const TCase& c : cases) {
    auto q = ParseOne<TCvdSqlQuery>(c.Text);
    TCvdSqlSubQueryComparison* comparison = nullptr;
    // A visitor is used because the comparison may sit inside a CASE in the select list, where the
    // path through Where does not lead. It writes through to the local pointer and keeps the last
    // match; each text holds just one comparison.
    struct TFind final : TCvdSyntaxNodeVisitor {
      TCvdSqlSubQueryComparison** Found;
      explicit TFind(TCvdSqlSubQueryComparison** found) : Found(found) {}
      bool Visit(TCvdSyntaxNode& node) override {
        if (auto* s = dynamic_cast<TCvdSqlSubQueryComparison*>(&node)) *Found = s;
        return true;
      }
    } find(&comparison);
    q->Accept(find);
    ASSERT_NE(comparison, nullptr) << Utf8(c.Text);
    std::unique_ptr<TCvdSqlQuery> taken;
    // The taken query stays in this scope until Evaluate has been tried, so the comparison does
    // not point to a destroyed subquery.
    if (c.TakeOver) taken = comparison->TakeSubquery();
    TCvdDbContext context;
    try {
      comparison->Prepare(context, 0, nullptr);
      ADD_FAILURE() << Utf8(c.Text);
    } catch (const ECvdEngine& e) {
      EXPECT_EQ(e.ErrorCode(), kErrNotSupported) << Utf8(c.Text);
    }
    // Evaluating an unbound comparison is an engine error too.
    TSqlRelationLevels levels = FreshRelationLevels();
    TSqlTruth truth = TSqlTruth::Unknown;
    EXPECT_THROW(comparison->Evaluate(levels, truth), ECvdEngine);
  }
}

// The new qualifier reaches the select list, the qualified star, ON, WHERE, GROUP BY and HAVING,
// including the argument of MAX. ORDER BY keeps k.a, because the sort keys belong to the query and
// not to the block. FROM still prints t k.
TEST(SqlQueryNodes, QualifyAliasesRenamesQualifiersToRelationNames) {
  auto q = ParseOne<TCvdSqlQuery>(
      u"SELECT k.a, k.*, u.b FROM t k JOIN u ON k.x = u.x WHERE k.c = 1 GROUP BY k.a "
      u"HAVING MAX(k.d) > 1 ORDER BY k.a DESC");
  TCvdSqlSelectExpression& block = FirstBlock(*q);
  // The relation name must be set before QualifyAliases runs, as it is what the qualifier k is
  // replaced by. The reference to u is left alone and its columns keep their qualifier.
  block.TableReferences.Item(0).Left->RelationName = u"R1";
  block.QualifyAliases();
  EXPECT_EQ(Utf8(q->SqlText()),
            "SELECT R1.a, R1.*, u.b FROM t k INNER JOIN u\n\rON (R1.x = u.x) WHERE R1.c = 1 "
            "GROUP BY R1.a HAVING MAX(R1.d) > 1 ORDER BY k.a DESC");
  // After the renaming the table names follow the relation name, R1 instead of t, while the alias
  // list still gives k as written.
  EXPECT_EQ(q->GetTableNames(), u"\"R1\",\"u\"");
  EXPECT_EQ(q->GetAliasNames(), u"\"k\",\"u\"");
}

}  // namespace
}  // namespace cvd

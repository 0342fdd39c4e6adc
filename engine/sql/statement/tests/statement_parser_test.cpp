// The statement productions: the trees they build for each form, and the
// errors at the row and column of the first token that does not fit.
#include <gtest/gtest.h>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/sql/statement/tests/statement_test_util.h"

namespace cvd {
namespace {

using test::FirstBlock;
using test::ParseAll;
using test::ParseOne;
using test::Utf8;

// Gives the single factor an expression consists of. The cast also yields null when SingleFactor
// does, so a compound expression ends in the exception and fails the test. The reference points
// into the tree and is valid only while the statement lives.
const TCvdSimpleFactor& ColumnOf(const TCvdExpression& e) {
  const auto* f = dynamic_cast<const TCvdSimpleFactor*>(e.SingleFactor());
  if (f == nullptr) throw std::runtime_error("no single factor");
  return *f;
}

// Checks that the condition has neither an OR nor an AND part and returns its one predicate. The
// checks are EXPECTs because the function returns a value; if one fails, the first predicate is
// returned all the same and the test goes on.
const TCvdBooleanFactor& OnlyPredicate(const TCvdSearchCondition& c) {
  EXPECT_FALSE(c.Rest);
  EXPECT_FALSE(c.Term->Rest);
  return *c.Term->Factor;
}

TEST(SqlStatementParser, SelectBlocksTakeTheirClauses) {
  // The semicolon separates statements, and one at the end adds no empty statement. A semicolon
  // alone is an error, as the error table below shows.
  EXPECT_EQ(ParseAll(u"SELECT * FROM t; SELECT * FROM u").size(), 2u);
  EXPECT_EQ(ParseAll(u"SELECT * FROM t;").size(), 1u);

  auto q = ParseOne<TCvdSqlQuery>(u"SELECT TOP 5 DISTINCT a FROM t");
  EXPECT_EQ(FirstBlock(*q).Top, 5);
  EXPECT_TRUE(FirstBlock(*q).Distinct);

  q = ParseOne<TCvdSqlQuery>(u"SELECT t.*, t.a AS x, a b, c FROM t");
  TCvdSqlSelectExpression& block = FirstBlock(*q);
  // The four elements are the four ways to write one: a qualified star, an alias with AS, an alias
  // without it, and no alias. The star holds only a table name and no expression. A column keeps
  // its qualifier inside its text, as in t.a.
  ASSERT_EQ(block.ElementCount(), 4u);
  EXPECT_EQ(block.Element(0).TableName, u"t");
  EXPECT_FALSE(block.Element(0).Expression);
  EXPECT_EQ(ColumnOf(*block.Element(1).Expression).Text, u"t.a");
  EXPECT_EQ(block.Alias(1), u"x");
  EXPECT_EQ(block.Alias(2), u"b");
  EXPECT_EQ(block.Alias(3), u"");

  q = ParseOne<TCvdSqlQuery>(u"SELECT $Date, len(a) FROM t");
  // The dollar sign makes a reserved word usable as a column name and is not part of the text.
  // Without it Date starts a date literal, and the parser then asks for a string.
  EXPECT_EQ(ColumnOf(*FirstBlock(*q).Element(0).Expression).Text, u"Date");
  EXPECT_TRUE(ColumnOf(*FirstBlock(*q).Element(1).Expression).IsFunction());

  q = ParseOne<TCvdSqlQuery>(u"SELECT [C:\\data\\kunden.dat].x FROM [C:\\data\\kunden.dat] k");
  // A path used as a qualifier shrinks to the file name without directory and extension, kunden.x.
  // The table reference below keeps the full path, which is needed to find the file.
  EXPECT_EQ(ColumnOf(*FirstBlock(*q).Element(0).Expression).Text, u"kunden.x");
  EXPECT_EQ(FirstBlock(*q).TableReferences.Item(0).TableName, u"C:\\data\\kunden.dat");
  EXPECT_EQ(FirstBlock(*q).TableReferences.Item(0).Alias, u"k");

  q = ParseOne<TCvdSqlQuery>(
      u"SELECT a, COUNT(*) FROM t AS x WHERE a > 1 GROUP BY a, b RASTER FROM 1 TO 10 STEP 2 "
      u"HAVING COUNT(*) > 1 ORDER BY x.a DESC, b ASC, c DESC ASC");
  TCvdSqlSelectExpression& grouped = FirstBlock(*q);
  EXPECT_EQ(grouped.TableReferences.Item(0).Alias, u"x");
  EXPECT_TRUE(grouped.Where);
  EXPECT_EQ(grouped.GroupByCount(), 2u);
  EXPECT_TRUE(grouped.RasterFrom && grouped.RasterTo && grouped.RasterStep);
  EXPECT_TRUE(grouped.Having);
  EXPECT_TRUE(grouped.IsGrouped());
  // Three keys are expected although the last one has two directions. In c DESC ASC both words are
  // accepted and the first one counts, so Ascending is false for c.
  ASSERT_EQ(q->SortSpecifications.Count(), 3u);
  EXPECT_EQ(q->SortSpecifications.Item(0).ColumnName, u"x.a");
  EXPECT_FALSE(q->SortSpecifications.Item(0).Ascending);
  EXPECT_TRUE(q->SortSpecifications.Item(1).Ascending);
  EXPECT_FALSE(q->SortSpecifications.Item(2).Ascending);
  // A table without alias is its own alias.
  q = ParseOne<TCvdSqlQuery>(u"SELECT a FROM t");
  EXPECT_EQ(FirstBlock(*q).TableReferences.Item(0).Alias, u"t");
  EXPECT_FALSE(FirstBlock(*q).IsGrouped());
  // An aggregate in the select list groups the block even without GROUP BY.
  EXPECT_TRUE(FirstBlock(*ParseOne<TCvdSqlQuery>(u"SELECT SUM(a) FROM t")).IsGrouped());
}

TEST(SqlStatementParser, SetOperationsNestToTheRight) {
  auto q = ParseOne<TCvdSqlQuery>(
      u"SELECT a FROM t UNION ALL SELECT a FROM u EXCEPT CORRESPONDING BY (x.a, b) SELECT a FROM v");
  // The text reads as t UNION ALL (u EXCEPT v). Each node holds its left operand in Term, the rest
  // in Right and the operator that joins the two, so the EXCEPT is found at body.Right as IsUnion
  // being false.
  const TCvdSqlTableExpression& body = *q->Body;
  EXPECT_TRUE(body.IsUnion);
  EXPECT_TRUE(body.All);
  ASSERT_TRUE(body.Right);
  EXPECT_FALSE(body.Right->IsUnion);
  ASSERT_TRUE(body.Right->CorrespondingColumns);
  // The qualifier of x.a is dropped: the corresponding columns are kept as bare names.
  EXPECT_EQ(*body.Right->CorrespondingColumns, (std::vector<std::u16string>{u"a", u"b"}));
  ASSERT_TRUE(body.Right->Right);
  EXPECT_FALSE(body.Right->Right->Right);
  EXPECT_EQ(q->GetTableNames(), u"\"t\",\"u\",\"v\"");

  // CORRESPONDING without BY leaves no mark; INTERSECT binds in the term.
  q = ParseOne<TCvdSqlQuery>(
      u"SELECT a FROM t INTERSECT CORRESPONDING SELECT a FROM u UNION TABLE w");
  // INTERSECT sits inside the term and UNION at the body, so INTERSECT binds tighter: the text
  // means (t INTERSECT u) UNION w. Hanging both at the body would make it t INTERSECT (u UNION w),
  // which gives other rows.
  EXPECT_TRUE(q->Body->Term->Right);
  EXPECT_FALSE(q->Body->Term->CorrespondingColumns);
  ASSERT_TRUE(q->Body->Right);
  auto* table = dynamic_cast<TCvdSqlTableSimplePrimitive*>(q->Body->Right->Term->Primary.get());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->TableName, u"w");

  // A join chain ends at UNION.
  q = ParseOne<TCvdSqlQuery>(u"SELECT * FROM a JOIN b ON a.x = b.x UNION SELECT * FROM c");
  EXPECT_TRUE(FirstBlock(*q).TableReferences.Item(0).IsJoin);
  EXPECT_TRUE(q->Body->Right);

  q = ParseOne<TCvdSqlQuery>(u"(SELECT a FROM t) UNION (SELECT b FROM u)");
  auto* inner = dynamic_cast<TCvdSqlTableSimplePrimitive*>(q->Body->Term->Primary.get());
  ASSERT_NE(inner, nullptr);
  // A bracketed operand is a primitive with an expression and no table name. TABLE w above is the
  // same class with the name filled in.
  EXPECT_TRUE(inner->Expression);
  EXPECT_TRUE(inner->TableName.empty());
}

TEST(SqlStatementParser, JoinsNestToTheLeftAndTheirSidesToTheRight) {
  auto q = ParseOne<TCvdSqlQuery>(
      u"SELECT * FROM A JOIN B ON A.x = B.x LEFT OUTER JOIN C ON ((B.y = C.y)) "
      u"RIGHT JOIN D ON C.z = D.z FULL JOIN E ON 1 = 1 INNER JOIN F ON 2 = 2");
  // The last join in the text is the outermost node, so the walk down the left sides meets the
  // joins in reverse: F, E, D, C, B, and ends at the plain table A. The two arrays are therefore
  // listed from the end of the text to its start.
  const TCvdSqlTableReference* r = &FirstBlock(*q).TableReferences.Item(0);
  const TSqlJoinKind kinds[] = {TSqlJoinKind::Inner, TSqlJoinKind::FullOuter,
                                TSqlJoinKind::RightOuter, TSqlJoinKind::LeftOuter,
                                TSqlJoinKind::Inner};
  const std::u16string_view rights[] = {u"F", u"E", u"D", u"C", u"B"};
  for (size_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(r->IsJoin);
    EXPECT_EQ(r->JoinKind, kinds[i]);
    EXPECT_EQ(r->Right->TableName, rights[i]);
    r = r->Left.get();
  }
  EXPECT_EQ(r->TableName, u"A");
  // The ON condition is simplified as it is read.
  const TCvdSqlTableReference& withC = *FirstBlock(*q).TableReferences.Item(0).Left->Left->Left;
  // Three steps to the left from the join with F pass E and D and reach the join with C, whose
  // condition was written in two pairs of brackets. An empty Condition means that the predicate is
  // the comparison itself and no longer a bracketed condition.
  EXPECT_FALSE(OnlyPredicate(*withC.JoinCondition).Condition);

  q = ParseOne<TCvdSqlQuery>(u"SELECT * FROM A JOIN B JOIN C ON b = c ON a = b, (D)");
  const TCvdSqlTableReference& top = FirstBlock(*q).TableReferences.Item(0);
  // The first ON closes the inner join of B and C and the second one the join with A, so the right
  // side of A is itself a join. The brackets round the single table D disappear and it becomes the
  // second item of the list.
  EXPECT_EQ(top.Left->TableName, u"A");
  ASSERT_TRUE(top.Right->IsJoin);
  EXPECT_EQ(top.Right->Left->TableName, u"B");
  EXPECT_EQ(FirstBlock(*q).TableReferences.Item(1).TableName, u"D");
  EXPECT_EQ(q->GetTableNames(), u"\"A\",\"B\",\"C\",\"D\"");
}

TEST(SqlStatementParser, PredicatesOverSubqueriesAndFulltext) {
  // The query is destroyed when the lambda returns, so the condition is taken out of it. A
  // reference into the tree would dangle.
  auto where = [](std::u16string_view condition) {
    auto q = ParseOne<TCvdSqlQuery>(u"SELECT a FROM t WHERE " + std::u16string(condition));
    return FirstBlock(*q).TakeWhere();
  };
  struct TCase {
    std::u16string_view Text;
    TSqlPredicateKind Kind;
    bool Negated;
    bool All;
  };
  // ANY and SOME both leave All false. NOT before the predicate and NOT IN inside it end in the
  // same Negated flag, with no node around the comparison. The kinds are still those of the text:
  // the rewriting into EXISTS happens only at Prepare.
  const TCase comparisons[] = {
      {u"a = ANY (SELECT b FROM u)", TSqlPredicateKind::Equal, false, false},
      {u"a >= SOME (SELECT b FROM u)", TSqlPredicateKind::GreaterEqual, false, false},
      {u"a < ALL (SELECT b FROM u)", TSqlPredicateKind::Less, false, true},
      {u"a IN (SELECT b FROM u)", TSqlPredicateKind::In, false, false},
      {u"a NOT IN (SELECT b FROM u)", TSqlPredicateKind::In, true, false},
      {u"NOT a IN (SELECT b FROM u ORDER BY b)", TSqlPredicateKind::In, true, false},
      {u"EXISTS (SELECT b FROM u)", TSqlPredicateKind::Exists, false, false},
      {u"NOT EXISTS (SELECT b FROM u)", TSqlPredicateKind::Exists, true, false},
      {u"a LIKE ALL (SELECT b FROM u)", TSqlPredicateKind::Like, false, true},
  };
  for (const TCase& c : comparisons) {
    auto condition = where(c.Text);
    const auto* s = dynamic_cast<const TCvdSqlSubQueryComparison*>(&OnlyPredicate(*condition));
    ASSERT_NE(s, nullptr) << Utf8(c.Text);
    EXPECT_EQ(s->Kind, c.Kind) << Utf8(c.Text);
    EXPECT_EQ(s->Negated, c.Negated) << Utf8(c.Text);
    EXPECT_EQ(s->All, c.All) << Utf8(c.Text);
    // EXISTS is the one kind in the table without a left operand.
    EXPECT_EQ(bool(s->Left), c.Kind != TSqlPredicateKind::Exists) << Utf8(c.Text);
    ASSERT_NE(s->Subquery, nullptr);
    // Freshly parsed, the comparison owns its subquery; that ends when a command calls
    // TakeSubquery.
    EXPECT_TRUE(s->OwnsSubquery());
    EXPECT_EQ(s->Subquery->GetTableNames(), u"\"u\"");
  }
  // A value list stays a plain IN.
  auto plain = where(u"a NOT IN (1, 2)");
  // typeid compares the exact class. A dynamic_cast to TCvdBooleanFactor would also accept a class
  // derived from it and so would not tell a plain IN from a subquery comparison.
  EXPECT_EQ(typeid(OnlyPredicate(*plain)), typeid(TCvdBooleanFactor));
  EXPECT_TRUE(OnlyPredicate(*plain).Negated);

  auto all = where(u"CONTAINS('wort' IN *) AND NOT CONTAINS(:p IN k.*)");
  const auto* first = dynamic_cast<const TCvdSqlFulltextPredicate*>(all->Term->Factor.get());
  const auto* second =
      dynamic_cast<const TCvdSqlFulltextPredicate*>(all->Term->Rest->Factor.get());
  // The second predicate of an AND hangs at Term->Rest. A bare star leaves the table name empty,
  // whereas k.* records k. The text searched for is held in Left, as a literal or a parameter.
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Kind, TSqlPredicateKind::Contains);
  EXPECT_EQ(first->TableName, u"");
  EXPECT_FALSE(first->Negated);
  EXPECT_EQ(second->TableName, u"k");
  EXPECT_TRUE(second->Negated);
  EXPECT_TRUE(second->Left->SingleFactor()->IsParameter());
}

TEST(SqlStatementParser, InsertUpdateAndDelete) {
  auto insert = ParseOne<TCvdSqlInsertCommand>(u"INSERT INTO t (a, [b c]) VALUES (1, 'x')");
  EXPECT_EQ(insert->TableName, u"t");
  ASSERT_EQ(insert->ColumnCount(), 2u);
  // The square brackets only delimit the name, so the blank inside is kept and the brackets are
  // not.
  EXPECT_EQ(insert->ColumnName(1), u"b c");
  EXPECT_EQ(insert->ValueCount(), 2u);
  EXPECT_FALSE(insert->Query);
  // Fewer values than columns are left to the write command.
  EXPECT_EQ(ParseOne<TCvdSqlInsertCommand>(u"INSERT INTO t (a, b) VALUES (1)")->ValueCount(), 1u);
  // VALUES may stand before a SELECT or be left out, with or without a column list. In every case
  // the query is set and the value list stays empty, so a user of the node can tell the two
  // sources apart by Query.
  for (std::u16string_view text :
       {u"INSERT INTO t (a) SELECT b FROM s", u"INSERT INTO t (a) VALUES SELECT b FROM s",
        u"INSERT INTO t VALUES SELECT b FROM s", u"INSERT INTO 'C:\\x\\t.dat' SELECT b FROM s"}) {
    insert = ParseOne<TCvdSqlInsertCommand>(text);
    ASSERT_TRUE(insert->Query) << Utf8(text);
    EXPECT_EQ(insert->ValueCount(), 0u);
  }
  insert = ParseOne<TCvdSqlInsertCommand>(u"INSERT INTO t VALUES (1, :p, 3)");
  // Without a column list the parser has no count to hold the values against, so three values
  // pass. With a list, one value too many is refused while parsing, as the error table shows.
  EXPECT_EQ(insert->ColumnCount(), 0u);
  EXPECT_EQ(insert->ValueCount(), 3u);

  auto update = ParseOne<TCvdSqlUpdateCommand>(u"UPDATE t SET a = :p, b = b + 1 WHERE b = :q");
  EXPECT_EQ(update->ColumnCount(), 2u);
  // The column of an assignment is its left side only: for b = b + 1 this is the single factor b,
  // and the sum belongs to the value.
  EXPECT_EQ(ColumnOf(update->GetColumn(1)).Text, u"b");
  EXPECT_TRUE(update->Where);
  // UPDATE INDEX goes to the data-definition productions.
  EXPECT_EQ(dynamic_cast<TCvdSqlUpdateCommand*>(ParseAll(u"UPDATE INDEX t.*").at(0).get()), nullptr);

  auto erase = ParseOne<TCvdSqlDeleteCommand>(u"DELETE FROM \"t\" WHERE a IS NOT NULL");
  EXPECT_EQ(erase->TableName, u"t");
  EXPECT_TRUE(erase->Where);
  // A missing WHERE leaves a null pointer and not an empty condition, so users of the node have to
  // test it before reading it.
  EXPECT_FALSE(ParseOne<TCvdSqlDeleteCommand>(u"DELETE FROM t")->Where);
}

TEST(SqlStatementParser, ErrorsGiveRowColumnAndText) {
  struct TCase {
    std::u16string_view Text;
    int Code;
    int Row;
    int Column;
    std::u16string_view Expected;  // the argument of an unexpected-token error
  };
  // Rows and columns count from 1 and name the token that does not fit. If the text ends too
  // early, the column is one past its last character: SELECT * FROM t UNION has 21 characters and
  // fails at 22. A carriage return with line feed counts as one line break. For too many values
  // the place is the first surplus one, the 3 at column 36.
  const TCase cases[] = {
      {u";", kErrExpected, 1, 1, u"SELECT"},
      {u"SELECT TOP x a FROM t", kErrExpected, 1, 12, u"<number>"},
      {u"SELECT TOP 1.5 a FROM t", kErrSyntax, 1, 12, u""},
      {u"SELECT TOP 99999999999 a FROM t", kErrSyntax, 1, 12, u""},
      {u"SELECT Date FROM t", kErrExpected, 1, 13, u"<string>"},
      {u"SELECT CURRENT_DATE() FROM t", kErrExpected, 1, 20, u"FROM"},
      {u"SELECT * FROM t WHERE NOT NOT a = 1", kErrExpected, 1, 27, u"<identifier>"},
      {u"SELECT * FROM t WHERE a LIKE 'x!%' ESCAPE '!!'", kErrSyntax, 1, 43, u""},
      {u"INSERT INTO t (a, b) VALUES (1, 2, 3)", kErrTooManyValues, 1, 36, u""},
      {u"SELECT * FROM (a JOIN b ON a.x = b.x", kErrExpected, 1, 37, u")"},
      {u"DELETE FROM 5", kErrBadTableName, 1, 13, u""},
      {u"DELETE t", kErrExpected, 1, 8, u"FROM"},
      {u"SELECT a AS x.5 FROM t", kErrUnknownIdentifier, 1, 15, u""},
      {u"ALTER INDEX i", kErrExpected, 1, 7, u"TABLE"},
      {u"CREATE VIEW v", kErrExpected, 1, 8, u"TABLE"},
      {u"INSERT INTO t (a+1) VALUES (1)", kErrExpected, 1, 16,
       u"<name of table, index, column etc.>"},
      {u"UPDATE t SET -a = 1", kErrExpected, 1, 14, u"<name of table, index, column etc.>"},
      {u"UPDATE t SET a = 1,\n CASE WHEN EXISTS (SELECT b FROM u) THEN c END = 2", kErrExpected, 2,
       2, u"<name of table, index, column etc.>"},
      {u"INSERT INTO t SET a = 1", kErrExpected, 1, 15, u"("},
      {u"INSERT INTO t (a) 5", kErrExpected, 1, 19, u"VALUES"},
      {u"INSERT INTO t VALUES 5", kErrExpected, 1, 22, u"("},
      {u"INSERT t VALUES (1)", kErrExpected, 1, 8, u"INTO"},
      {u"SELECT *\nFROM t\nWHERE a = ", kErrExpected, 3, 11, u"<identifier>"},
      {u"SELECT a\r\nFROM t\r\n  ORDER BY", kErrExpected, 3, 11, u"<identifier>"},
      {u"SELECT * FROM t UNION", kErrExpected, 1, 22, u"SELECT"},
      {u"SELECT * FROM t u v", kErrExpected, 1, 19, u"<end of statement>"},
      {u"SELECT * FROM t; SELECT", kErrExpected, 1, 24, u"<identifier>"},
      {u"SELECT a FROM t WHERE a = ANY SELECT b FROM u", kErrExpected, 1, 31, u"("},
      {u"SELECT a FROM t WHERE a IN (SELECT b FROM u", kErrExpected, 1, 44, u")"},
      {u"SELECT a FROM t WHERE EXISTS SELECT", kErrExpected, 1, 30, u"("},
      {u"SELECT a FROM t WHERE CONTAINS(a IN *)", kErrExpected, 1, 32, u"<string>"},
      {u"SELECT a FROM t WHERE CONTAINS('x' IN t)", kErrExpected, 1, 40, u"."},
      {u"SELECT a FROM t WHERE CONTAINS('x' IN 5)", kErrExpected, 1, 39, u"<identifier>"},
      {u"SELECT a FROM t GROUP a", kErrExpected, 1, 23, u"BY"},
      {u"SELECT a FROM t GROUP BY a RASTER 1 TO 2", kErrExpected, 1, 35, u"FROM"},
      {u"SELECT a FROM t x JOIN u ON", kErrExpected, 1, 28, u"<identifier>"},
      {u"SELECT a FROM t LEFT OUTER u", kErrExpected, 1, 28, u"JOIN"},
      {u"SELECT a FROM t JOIN u WHERE", kErrExpected, 1, 24, u"ON"},
      {u"SELECT a FROM t UNION CORRESPONDING BY a SELECT", kErrExpected, 1, 40, u"("},
      {u"SELECT 1.2.3.4 FROM t", kErrIncompleteExpression, 1, 8, u""},
      {u"TABLE", kErrExpected, 1, 6, u"<name of table, index, column etc.>"},
  };
  for (const TCase& c : cases) {
    try {
      // The result is dropped; only the exception counts. An exception of an unrelated type is not
      // caught here and fails the test too.
      ParseAll(c.Text);
      ADD_FAILURE() << Utf8(c.Text) << " parsed";
    } catch (const ESqlParser& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code) << Utf8(c.Text) << ": " << e.what();
      EXPECT_EQ(e.Row(), c.Row) << Utf8(c.Text);
      EXPECT_EQ(e.Column(), c.Column) << Utf8(c.Text);
      // Expected is empty in the rows whose code is not kErrExpected. Their argument is left
      // unchecked, so an empty entry does not claim that the argument is empty.
      if (!c.Expected.empty()) {
        EXPECT_EQ(e.Argument(), c.Expected) << Utf8(c.Text);
      }
    }
  }
  // The found text and the line of the error.
  try {
    ParseAll(u"SELECT a\nFROM t WHERE a = 1 b");
    ADD_FAILURE();
  } catch (const ECvdSqlUnexpectedToken& e) {
    EXPECT_EQ(e.Found(), u"b");
    // Only the line with the error is given, without the line before it, and the column counts
    // within that line: b is its 20th character.
    EXPECT_EQ(e.LineText(), u"FROM t WHERE a = 1 b");
    EXPECT_EQ(e.Column(), 20);
  }
}

// Brackets round a query, brackets round a table and subqueries in conditions are tried one by
// one, because each can nest without end. The parser has to stop with an engine error, since
// running out of stack cannot be caught.
TEST(SqlStatementParser, NestingHasALimit) {
  const std::u16string open(3000, u'(');
  EXPECT_THROW(ParseAll(open + u"SELECT a FROM t" + std::u16string(3000, u')')), ECvdEngine);
  EXPECT_THROW(ParseAll(u"SELECT a FROM " + open + u"t" + std::u16string(3000, u')')), ECvdEngine);
  std::u16string subqueries = u"SELECT a FROM t";
  // Each pass wraps the text so far in one more EXISTS, so the result is 500 subqueries deep.
  for (int i = 0; i < 500; ++i) subqueries = u"SELECT a FROM t WHERE EXISTS (" + subqueries + u")";
  EXPECT_THROW(ParseAll(subqueries), ECvdEngine);
  // Long flat lists are no nesting.
  std::u16string wide = u"SELECT a";
  // The limit must count depth and not length. One element plus 3000 added ones gives the 3001
  // expected below, and the table list is made just as long.
  for (int i = 0; i < 3000; ++i) wide += u", a";
  wide += u" FROM t";
  for (int i = 0; i < 3000; ++i) wide += u", t";
  EXPECT_EQ(FirstBlock(*ParseOne<TCvdSqlQuery>(wide)).ElementCount(), 3001u);
}

}  // namespace
}  // namespace cvd

// The nodes prepared against a real session with the table T (X, Y, S, F,
// D): INSERT's implicit columns, value types taken from their columns,
// column types by name, sort keys from column numbers, full-text
// predicates, and outer references of a correlated subquery that re-run it
// only when the enclosing row's value changes.
#include <gtest/gtest.h>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/testing/raised_code.h"
#include "engine/sql/testing/sql_table_fixture.h"
#include "engine/sql/statement/tests/statement_test_util.h"

namespace cvd {
namespace {

using test::FirstBlock;
using test::ParseOne;
using test::Utf8;
using test::kSqlColS;
using test::kSqlColX;
using test::TOptInt;

class SqlStatementPrepareTest : public test::SqlTableTest {
 protected:
  // ParseOne records the test failure itself and returns null when the text is not one statement
  // of type T; the check below keeps SetParameterList from dereferencing that null.
  template <class T>
  std::unique_ptr<T> Parsed(std::u16string_view text) {
    auto node = ParseOne<T>(text, session_);
    if (node) SetParameterList(*node);
    return node;
  }
};

TEST_F(SqlStatementPrepareTest, InsertWithoutColumnsTakesTheFirstColumns) {
  // There is no column list, so Prepare builds one from the table's leading columns, one per
  // value: two values give X and Y.
  auto insert = Parsed<TCvdSqlInsertCommand>(u"INSERT INTO T VALUES (1, '7')");
  insert->Prepare(*context_, 2);
  ASSERT_EQ(insert->ColumnCount(), 2u);
  EXPECT_EQ(insert->ColumnName(0), u"X");
  EXPECT_EQ(insert->ColumnName(1), u"Y");
  // The value is read as its column's type.
  EXPECT_EQ(insert->GetValue(1).Type, ctLongInt);
  // The literal '7' is a text. It evaluates to the integer 7 because Prepare lets the value adopt
  // Y's type before the value itself is prepared.
  EXPECT_EQ(ValueOf(insert->GetValue(1)).AsInteger(), 7);
  // For an INSERT this step evaluates nothing; it records the context and sets the flag.
  insert->Complete(*context_, 0);
  EXPECT_TRUE(insert->Completed);
  EXPECT_EQ(insert->DbContext, context_.get());

  // More values than the table has columns are refused, never cut.
  insert = Parsed<TCvdSqlInsertCommand>(u"INSERT INTO T VALUES (1, 2, 's', 1.5, DATE '1.1.2026', 6, 7)");
  // Seven values meet five columns. Prepare compares the counts before it adds a column, so the
  // list is still empty when it raises.
  EXPECT_EQ(test_support::RaisedCode([&] { insert->Prepare(*context_, 2); }), kErrColumnCountMismatch);
  insert = Parsed<TCvdSqlInsertCommand>(u"INSERT INTO Nowhere VALUES (1)");
  // An implicit column list needs the relation's definition, so a missing table already shows in
  // Prepare.
  EXPECT_EQ(test_support::RaisedCode([&] { insert->Prepare(*context_, 2); }), kErrTableNotFound);
  insert = Parsed<TCvdSqlInsertCommand>(u"INSERT INTO T (S, Nope) VALUES ('a', 1)");
  // With an explicit list the failure comes from preparing the columns one after the other: S is
  // found, then Nope raises.
  EXPECT_EQ(test_support::RaisedCode([&] { insert->Prepare(*context_, 2); }), kErrUnknownIdentifier);

  auto update = Parsed<TCvdSqlUpdateCommand>(u"UPDATE T SET S = 5, F = '2.5' WHERE X = :p");
  // The command's visitor does not reach WHERE; its parameters join the
  // list here.
  SetParameterList(*update->Where);
  update->Prepare(*context_, 2);
  // Each value reports the type of its target, not that of its literal: the number 5 goes to the
  // string column S, the text '2.5' to the float column F.
  EXPECT_EQ(update->GetValue(0).Type, ctString);
  EXPECT_EQ(update->GetValue(1).Type, ctFloat);
  // Prepare has dealt with the assignments alone; the WHERE condition is prepared here.
  update->Complete(*context_, 0);
  EXPECT_TRUE(update->Completed);
  auto erase = Parsed<TCvdSqlDeleteCommand>(u"DELETE FROM T WHERE Nope = 1");
  // A DELETE prepares its WHERE in Complete, so the unknown column surfaces there and no call to
  // Prepare is needed.
  EXPECT_EQ(test_support::RaisedCode([&] { erase->Complete(*context_, 0); }), kErrUnknownIdentifier);
}

TEST_F(SqlStatementPrepareTest, AssignValuesStoresIntoTheCurrentRecord) {
  // The list names S before X, unlike the table. Values are paired by position in the list, so
  // 'neu' goes to S and 40 + 1 to X.
  auto insert = Parsed<TCvdSqlInsertCommand>(u"INSERT INTO T (S, X) VALUES ('neu', 40 + 1)");
  insert->Prepare(*context_, 2);
  // AssignValues writes into the accessor's current record. A record must therefore be open before
  // it, and Post must follow to store it.
  ASSERT_EQ(accessor_->NewRecord(), 0);
  insert->AssignValues();
  ASSERT_GE(accessor_->Post(), 0);
  // The fixture's rows plus the one just posted; the same number is used below to go to the new
  // record.
  const auto count = static_cast<int32_t>(rows.size()) + 1;
  EXPECT_EQ(accessor_->GetRelation().GetRecordCount(), count);

  auto update = Parsed<TCvdSqlUpdateCommand>(u"UPDATE T SET X = X * 2, S = S || '!'");
  update->Prepare(*context_, 2);
  // AssignValues does not loop over rows. It changes the record that is current, so the test goes
  // to it and puts it into edit state first.
  ASSERT_EQ(accessor_->GotoRecord(count), 0);
  ASSERT_EQ(accessor_->Edit(), 0);
  update->AssignValues();
  ASSERT_GE(accessor_->Post(), 0);
  ASSERT_EQ(accessor_->GotoRecord(count), 0);
  auto x = Expr(u"X");
  auto text = Expr(u"S");
  // The right-hand sides read the record being edited: 41 * 2 gives 82, and 'neu' || '!' gives
  // 'neu!'.
  EXPECT_EQ(ValueOf(*x).AsInteger(), 82);
  EXPECT_EQ(ValueOf(*text).Text(), u"neu!");

  // Fewer values than columns never reach the record.
  auto partial = Parsed<TCvdSqlInsertCommand>(u"INSERT INTO T (X, Y) VALUES (1)");
  // Prepare pairs columns and values up to the shorter list, so the missing value for Y passes
  // here. AssignValues compares the counts before it stores anything.
  partial->Prepare(*context_, 2);
  EXPECT_EQ(test_support::RaisedCode([&] { partial->AssignValues(); }), kErrColumnCountMismatch);
}

TEST_F(SqlStatementPrepareTest, ColumnTypesByName) {
  auto erase = Parsed<TCvdSqlDeleteCommand>(u"DELETE FROM T");
  struct TCase {
    std::u16string_view Name;
    int Type;  // -1: not found
  };
  // A table prefix, a leading brace and lower case do not stand in the way of a match. The misses
  // are an unknown column, with and without its table, and a table the statement does not use.
  const TCase cases[] = {{u"T.S", ctString}, {u"X", ctLongInt}, {u"{T.F", ctFloat},
                         {u"{D", ctDate},    {u"t.y", ctLongInt}, {u"Q", -1},
                         {u"U.X", -1},       {u"T.Q", -1}};
  for (const TCase& c : cases) {
    int8_t type = 0;
    const bool found = erase->FindColumnType(c.Name, type);
    EXPECT_EQ(found, c.Type >= 0) << Utf8(c.Name);
    if (found) {
      EXPECT_EQ(type, c.Type) << Utf8(c.Name);
    }
  }
  auto query = Parsed<TCvdSqlQuery>(u"SELECT * FROM T k");
  int8_t type = 0;
  // The FROM clause gives T the alias k, yet the column is still found under the table's own name.
  EXPECT_TRUE(query->FindColumnType(u"T.D", type));
  EXPECT_EQ(type, ctDate);
}

TEST_F(SqlStatementPrepareTest, SortKeysFromColumnNumbers) {
  auto query = Parsed<TCvdSqlQuery>(u"SELECT k.X, S FROM T k ORDER BY S DESC, k.X");
  TCvdSqlSelectExpression& block = FirstBlock(*query);
  // RelationName is filled in by hand before QualifyAliases runs; once Prepare is done, the sort
  // key k.X reads T.X.
  block.TableReferences.Item(0).RelationName = u"T";
  block.QualifyAliases();
  query->Prepare(*context_, 2);
  EXPECT_EQ(query->SortSpecifications.Item(1).ColumnName, u"T.X");
  EXPECT_EQ(block.Element(0).Expression->Type, ctLongInt);

  TCvdRelation& relation = accessor_->GetRelation();
  TCvdIndexFields fields{};
  query->SortSpecifications.BuildIndexFields(relation, fields);
  // The bit 0x8000 on top of the column number marks the DESC key; the ascending key X further
  // down is the bare number.
  EXPECT_EQ(index_fields::RawColumn(fields, 1), kSqlColS | 0x8000);
  EXPECT_EQ(index_fields::Length(fields, 1), relation.GetColumnDef(kSqlColS).Size());
  EXPECT_EQ(index_fields::TypeCode(fields, 1), ctString);
  EXPECT_EQ(index_fields::RawColumn(fields, 2), kSqlColX);
  // Two sort keys fill slots 1 and 2, and the slot behind them stays zero.
  EXPECT_EQ(index_fields::RawColumn(fields, 3), 0);
  // A column named like a key expression is just an unknown column.
  auto odd = Parsed<TCvdSqlQuery>(u"SELECT X FROM T ORDER BY [X}, Upper(S]");
  EXPECT_EQ(test_support::RaisedCode([&] { odd->SortSpecifications.BuildIndexFields(relation, fields); }),
            kErrUnknownIdentifier);
}

TEST_F(SqlStatementPrepareTest, FulltextPredicatesBindTheirRelation) {
  auto query = Parsed<TCvdSqlQuery>(u"SELECT X FROM T WHERE CONTAINS('abc' IN T.*) OR CONTAINS('x' IN *)");
  query->Prepare(*context_, 2);
  query->Complete(*context_, 0);
  // For A OR B the condition holds A in its own Term and B in the Term of Rest.
  auto* first = dynamic_cast<TCvdSqlFulltextPredicate*>(FirstBlock(*query).Where->Term->Factor.get());
  auto* second =
      dynamic_cast<TCvdSqlFulltextPredicate*>(FirstBlock(*query).Where->Rest->Term->Factor.get());
  ASSERT_TRUE(first && second);
  // T.* names the relation and the bare * does not; with T as the one table in FROM, both end up
  // at its accessor.
  EXPECT_EQ(first->Accessor, accessor_);
  EXPECT_EQ(second->Accessor, accessor_);
  EXPECT_EQ(first->Level, 0);
  ASSERT_NE(first->FulltextResult(), nullptr);
  EXPECT_EQ(first->SearchText(), u"abc");
  // No search has run: no row is a hit.
  ForEachRow([&](size_t) {
    EXPECT_EQ(FirstBlock(*query).Where->EvaluateTruth(), TSqlTruth::False);
  });
  auto unknown = Parsed<TCvdSqlQuery>(u"SELECT X FROM T WHERE CONTAINS('abc' IN U.*)");
  // Prepare is not called here, so the failure to bind U comes from Complete itself.
  EXPECT_EQ(test_support::RaisedCode([&] { unknown->Complete(*context_, 0); }), kErrUnknownIdentifier);
}

TEST_F(SqlStatementPrepareTest, CorrelatedSubqueryRerunsOnlyWhenTheOuterValueChanges) {
  auto outer = Parsed<TCvdSqlQuery>(u"SELECT X, Y FROM T");
  outer->Prepare(*context_, 2);
  outer->Complete(*context_, 0);
  // The subquery's own context does not hold T, so X is the outer row's.
  auto inner = Parsed<TCvdSqlQuery>(u"SELECT * FROM U WHERE X = 1");
  // This must precede Complete, where X is looked up. The last check of this test runs the same
  // text without it and gets an unknown identifier.
  inner->SetOuterQuery(outer.get());
  TCvdDbContext innerContext(session_);
  inner->Complete(innerContext, 0);
  EXPECT_TRUE(inner->IsCorrelated());
  // The reference is registered with the outer query, which has to pass its row's value on; it
  // names the subquery, the outer column and the variable that receives the value.
  ASSERT_EQ(outer->OuterReferences.size(), 1u);
  const TSqlOuterReference& reference = outer->OuterReferences[0];
  EXPECT_EQ(reference.Query, inner.get());
  EXPECT_EQ(reference.Column, kSqlColX);
  ASSERT_NE(reference.Variable, nullptr);
  EXPECT_EQ(reference.Variable->Name, u"X");
  int runs = 0;
  // The hook counts the runs and does nothing else; no rows of U are read.
  inner->OnReExecute = [&] { ++runs; };

  TOptInt last;
  bool first = true;
  ForEachRow([&](size_t i) {
    // Hands the current row's X to the subquery's variable. It has to run for each row before
    // NeedsReExecute is asked.
    outer->TransferOuterReferences();
    // NULL counts as no value yet, so a NULL row always re-runs.
    const bool expected = first || !rows[i].X || !last || *last != *rows[i].X;
    // For X values 1, 1, 2, NULL, NULL this expects run, skip, run, run, run.
    EXPECT_EQ(inner->NeedsReExecute(), expected) << "row " << i;
    if (inner->NeedsReExecute()) inner->ReExecute();
    EXPECT_FALSE(inner->NeedsReExecute());
    // The subquery's X reads the transferred value, so a NULL in the outer row makes X = 1
    // Unknown, not False.
    EXPECT_EQ(FirstBlock(*inner).Where->EvaluateTruth(),
              !rows[i].X ? TSqlTruth::Unknown
                         : (*rows[i].X == 1 ? TSqlTruth::True : TSqlTruth::False))
        << "row " << i;
    last = rows[i].X;
    first = false;
  });
  // The upper bound needs at least one skipped run, so the fixture must hold two neighbouring rows
  // with the same non-NULL X.
  EXPECT_GT(runs, 0);
  EXPECT_LT(runs, static_cast<int>(rows.size()));

  // Without an enclosing query the name stays unknown.
  auto alone = Parsed<TCvdSqlQuery>(u"SELECT * FROM U WHERE X = 1");
  EXPECT_EQ(test_support::RaisedCode([&] { alone->Complete(innerContext, 0); }), kErrUnknownIdentifier);
}

}  // namespace
}  // namespace cvd

// The SQL dialect of tables' expressions in a real local session: the
// dialect registry choosing it by text and level, level-5 tables running an
// SQL check and an SQL computed column on every append, and the
// calculation's and condition's own behaviour over the rows of the shared
// fixture table.
#include "engine/sql/expr/sql_dialect.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/testing/raised_code.h"
#include "engine/session/database/table_maker.h"
#include "engine/sql/expr/sql_definitions.h"
#include "engine/session/database/sqltests/sql_session_fixture.h"
#include "engine/storage/table/table_relation.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

// Drives table expressions through a real local session to check which dialect they are compiled
// in and what they then compute. The first fixture creates a table with a computed column and
// check constraints, then appends records, so that checks and computation run inside the engine's
// own append path. The second works on the shared fixture rows and takes calculation and condition
// objects through their life directly: construct from text, prepare against a table handle,
// evaluate on a row, unprepare. Evaluation depends on a successful prepare, so failed and undone
// prepares are followed by an evaluation that must raise. Errors are compared by code and by a
// fragment of their description.
void DialectExpectError(const std::function<void()>& body, int code, std::u16string_view text) {
  const test_support::TRaisedError raised = test_support::RaisedError(body);
  EXPECT_EQ(raised.Code, code);
  EXPECT_NE(raised.Description.find(text), std::u16string::npos) << os::WideToUtf8(raised.Description);
}

// For a computed column the default text carries the expression: MakePosten passes kcfComputed in
// flags and the formula as defaultText.
TCvdFieldSpec DialectField(std::string name, uint16_t type, int32_t length = 0, uint8_t flags = 0,
                           std::string defaultText = "") {
  TCvdFieldSpec field;
  field.Name = std::move(name);
  field.Type = type;
  field.Length = length;
  field.Flags = flags;
  field.DefaultText = std::move(defaultText);
  return field;
}

class SqlDialectTables : public cvd::testing::TLocalSessionTest<TCvdRuntimeLanguageFactory> {
 protected:
  TCvdServices& Services() { return session_->Services(); }

  // A table Posten (Betrag, Menge, Summe computed by SumText) with the
  // checks; its handle once opened.
  int16_t MakePosten(int level, const std::u16string& sumText, TCvdNamedDefs& checks) {
    // The order of these columns is a contract with the rest of the fixture: Append writes
    // positions 1, 2 and 4, and the tests read the computed value from position 3. Moving a column
    // means changing those numbers too.
    const std::vector<TCvdFieldSpec> columns = {
        DialectField("Betrag", ctLongInt), DialectField("Menge", ctLongInt),
        DialectField("Summe", ctLongInt, 0, kcfComputed, os::WideToAnsi(sumText)),
        DialectField("Name", ctString, 20)};
    const int16_t r = CreateTable(*session_, "Posten", "*", kNoEncryption, u"", level, 1000,
                                  columns, nullptr, &checks, nullptr, false, nullptr);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. After a failed create the open below still runs, so callers test the
    // returned handle.
    EXPECT_EQ(r, 0) << Services().ErrorText();
    return session_->OpenTableRelation("Posten", u"", 0x0F, true, false, false);
  }

  // Appends one record (Betrag alone to a table of one column); the
  // append's result.
  int32_t Append(TCvdRelation& t, int betrag, int menge) {
    std::vector<uint8_t> record(t.GetRecordSize());
    // The buffer is initialised before any value is put, so the computed column, which is never
    // written here, starts from the relation's own initial state.
    t.InitRecord(record.data());
    t.PutIntegerValue(record.data(), 1, false, betrag);
    // Column 3 is skipped because the engine computes it. The one-letter name matters to the
    // tests: CHAR_LENGTH(Name) adds exactly 1 to the sum.
    if (t.ColumnCount() >= 4) {
      t.PutIntegerValue(record.data(), 2, false, menge);
      t.PutStringValue(record.data(), 4, false, "x");
    }
    EXPECT_EQ(t.BeginWrite(), 0);
    // The result is kept in a variable so that EndWrite also runs after a refused append. Callers
    // see a positive number for a stored record and a negated error code for a refused one.
    const int32_t r = t.AppendRecord(record.data());
    t.EndWrite();
    return r;
  }
};

TEST_F(SqlDialectTables, TheRegistryChoosesTheDialectByMarkAndLevel) {
  struct {
    std::u16string_view Text;
    int16_t Level;
    bool Sql;
    // The text the object must report afterwards: the leading mark selects the native dialect and
    // is then removed, so "@Betrag > 100" is kept as "Betrag > 100".
    std::u16string_view Kept;
  } const cases[] = {
      {u"@Betrag > 100", 5, false, u"Betrag > 100"},
      {u"Betrag > 100", 5, true, u"Betrag > 100"},
      {u"Betrag > 100", 4, false, u"Betrag > 100"},
      {u"", 5, true, u""},
      {u"@", 5, false, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(os::WideToAnsi(c.Text) + " level " + std::to_string(c.Level));
    auto condition = TCvdCondition::CreateFromText(&Services(), c.Text, c.Level);
    auto calculation = TCvdCalculation::CreateFromText(&Services(), c.Text, c.Level);
    ASSERT_NE(condition, nullptr);
    ASSERT_NE(calculation, nullptr);
    EXPECT_EQ(condition->IsSql(), c.Sql);
    EXPECT_EQ(calculation->IsSql(), c.Sql);
    EXPECT_EQ(condition->Text(), c.Kept);
    EXPECT_EQ(calculation->Text(), c.Kept);
    // The concrete class has to agree with the flag, so IsSql cannot report a dialect that the
    // object does not implement.
    EXPECT_EQ(dynamic_cast<TCvdSqlCondition*>(condition.get()) != nullptr, c.Sql);
  }
}

// The check and the computed column of a level-5 table run in SQL, one
// check marked "@" in the native language; a table opened earlier with a
// column of the same name must not be read instead.
TEST_F(SqlDialectTables, ALevelFiveTableRunsItsSqlCheckAndComputedColumn) {
  TCvdNamedDefs none;
  ASSERT_EQ(CreateTable(*session_, "Andere", "*", kNoEncryption, u"", 4, 1000,
                        std::vector<TCvdFieldSpec>{DialectField("Betrag", ctLongInt)}, nullptr,
                        &none, nullptr, false, nullptr),
            0);
  const int16_t other = session_->OpenTableRelation("Andere", u"", 0x0F, true, false, false);
  ASSERT_GT(other, 0);
  // The value is chosen to expose a wrong binding: if the check on Posten read this Betrag, 100000
  // > 100 would hold and the row with Betrag 100 below would be stored instead of refused.
  ASSERT_EQ(Append(*session_->GetRelation(other), 100000, 0), 1);

  TCvdSqlCheckConstraint sqlCheck(u"BetragGross");
  sqlCheck.SetCondition(ParseSqlConditionText(u"Betrag > 100"));
  TCvdNamedDefs checks;
  checks.Add(sqlCheck.CreateCheckDef(5, &Services()));
  checks.Add(std::make_unique<TCvdCheckDef>(
      "MengeKlein", TCvdCondition::CreateFromText(&Services(), u"@Menge < 50", 5)));
  const int16_t posten = MakePosten(5, u"Betrag * Menge + CHAR_LENGTH(Name)", checks);
  ASSERT_GT(posten, other);
  auto& table = *session_->TableOf(posten);
  ASSERT_EQ(table.GetCheckCount(), 2);
  EXPECT_TRUE(table.GetCheck(0).Condition()->IsSql());
  EXPECT_EQ(table.GetCheck(0).Condition()->Text(), u"Betrag > 100");
  EXPECT_FALSE(table.GetCheck(1).Condition()->IsSql());
  EXPECT_EQ(table.GetCheck(1).Condition()->Text(), u"Menge < 50");
  // Column definitions count from 1, so 3 is Summe, while the checks above count from 0 in the
  // order they were added.
  ASSERT_NE(table.GetColumnDef(3).Expression(), nullptr);
  EXPECT_TRUE(table.GetColumnDef(3).Expression()->IsSql());

  struct {
    int Betrag;
    int Menge;
    bool Stored;
  } const rows[] = {{150, 2, true}, {100, 2, false}, {101, 49, true}, {500, 50, false}, {7, 60, false}};
  std::vector<std::pair<int, int>> stored;
  for (const auto& r : rows) {
    const int32_t result = Append(table, r.Betrag, r.Menge);
    if (r.Stored) {
      EXPECT_GT(result, 0) << r.Betrag << " " << Services().ErrorText();
      stored.emplace_back(r.Betrag, r.Menge);
    } else {
      EXPECT_EQ(result, -kErrCheckFailed) << r.Betrag;
    }
  }
  ASSERT_EQ(table.GetRecordCount(), static_cast<int32_t>(stored.size()));
  std::vector<uint8_t> record(table.GetRecordSize());
  for (size_t i = 0; i < stored.size(); ++i) {
    // Refused rows take no record number, so record i + 1 is the i-th stored pair even though
    // refusals came in between.
    ASSERT_EQ(table.ReadRecord(static_cast<int32_t>(i + 1), record.data()), 0);
    int32_t sum = 0;
    table.GetIntegerValue(record.data(), 3, sum);
    EXPECT_EQ(sum, stored[i].first * stored[i].second + 1) << i;
  }
}

TEST_F(SqlDialectTables, ChecksOfSqlAreStoredInTheDialectOfTheLevel) {
  TCvdSqlCheckConstraint check(u"C");
  check.SetCondition(ParseSqlConditionText(u"Betrag > 100"));
  // One parsed condition is written out per level: 5 and 0 keep the SQL text, while 4 and 1 get
  // native text in which the column is spelled ${Betrag}.
  struct {
    int Level;
    bool Sql;
    std::u16string_view Text;
  } const cases[] = {{5, true, u"Betrag > 100"},
                     {4, false, u"${Betrag} > 100"},
                     {1, false, u"${Betrag} > 100"},
                     {0, true, u"Betrag > 100"}};
  for (const auto& c : cases) {
    auto def = check.CreateCheckDef(c.Level, &Services());
    ASSERT_NE(def->Condition(), nullptr) << c.Level;
    EXPECT_EQ(def->Name(), "C");
    EXPECT_EQ(def->Condition()->IsSql(), c.Sql) << c.Level;
    EXPECT_EQ(def->Condition()->Text(), c.Text) << c.Level;
  }
  // A level-4 table reads its stored check back as native text.
  TCvdNamedDefs checks;
  checks.Add(check.CreateCheckDef(4, &Services()));
  const int16_t posten = MakePosten(4, u"@Betrag + 1", checks);
  ASSERT_GT(posten, 0);
  TCvdRelation& table = *session_->GetRelation(posten);
  EXPECT_FALSE(table.GetCheck(0).Condition()->IsSql());
  EXPECT_EQ(Append(table, 100, 1), -kErrCheckFailed);
  // Record number 1 shows that the refused append just before left nothing behind.
  EXPECT_EQ(Append(table, 101, 1), 1);
}

class SqlDialectRows : public SqlTableTest {
 protected:
  uint16_t Handle() const { return static_cast<uint16_t>(table_); }
};

TEST_F(SqlDialectRows, CalculationsCompareTrailingStarsAsPrefixesConditionsDoNot) {
  // With X = 2, a text starting with "Mei" gives 3 and another text gives 2. In the condition the
  // star is an ordinary character, so the expectation below rests on X = Y alone.
  TCvdSqlCalculation calc(&session_->Services(), u"CASE WHEN S = 'Mei*' THEN 1 ELSE 0 END + X");
  TCvdSqlCondition cond(&session_->Services(), u"S = 'Mei*' OR X = Y");
  calc.Prepare(Handle());
  cond.Prepare(Handle());
  EXPECT_EQ(calc.PreparedHandle(), Handle());
  EXPECT_EQ(cond.PreparedHandle(), Handle());
  EXPECT_TRUE(HandleInSet(calc.UsedRelations(), Handle()));
  ForEachRow([&](size_t i) {
    const TSqlTestRow& r = rows[i];
    TCvdVariant value;
    calc.Evaluate(Handle(), accessor_->GetRecordBuffer(), value);
    // Adding a NULL X makes the whole sum NULL, whatever the CASE yields.
    if (!r.X) {
      EXPECT_TRUE(VariantIsNull(value)) << i;
    } else {
      // A NULL S makes the comparison unknown, so the CASE falls to its ELSE branch and adds 0.
      const bool prefix = r.S && r.S->starts_with("Mei");
      EXPECT_EQ(value.AsInteger(), *r.X + (prefix ? 1 : 0)) << i;
    }
    // A NULL side makes the comparison unknown, which is not true.
    EXPECT_EQ(cond.Evaluate(), r.X && r.Y && *r.X == *r.Y) << i;
    EXPECT_EQ(cond.EvaluateRecord(Handle(), accessor_->GetRecordBuffer()), cond.Evaluate()) << i;
  });
  // A clone keeps the compiled tree: evaluable, though not prepared.
  std::unique_ptr<TCvdCondition> copy = cond.Clone();
  EXPECT_EQ(copy->PreparedHandle(), 0);
  EXPECT_TRUE(copy->IsSql());
  ForEachRow([&](size_t i) { EXPECT_EQ(copy->Evaluate(), cond.Evaluate()) << i; });
  // Must come after the comparison with the clone, which still evaluates cond; from here on cond
  // has no tree and its evaluation raises an error quoting its text.
  cond.Unprepare();
  EXPECT_EQ(cond.Condition(), nullptr);
  DialectExpectError([&] { (void)cond.Evaluate(); }, kErrBadCondition, u"S = 'Mei*' OR X = Y");
}

TEST_F(SqlDialectRows, FailuresLeaveAsEngineErrorsAndNothingStaysPrepared) {
  struct {
    std::u16string_view Text;
    int Code;
    std::u16string_view Argument;
  } const cases[] = {
      {u"X +", kErrExpected, u""},
      {u"Nothing + 1", kErrUnknownIdentifier, u"Nothing"},
      {u"'a' - 'b'", kErrOperatorMismatch, u"- & "},
      {u"X Y", kErrExpected, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(os::WideToAnsi(c.Text));
    TCvdSqlCalculation calc(&session_->Services(), std::u16string(c.Text));
    DialectExpectError([&] { calc.Prepare(Handle()); }, c.Code, c.Argument);
    // A failed prepare must leave neither handle nor tree, so the evaluation that follows raises
    // kErrNoValue with the full source text instead of using a half-built expression.
    EXPECT_EQ(calc.PreparedHandle(), 0);
    EXPECT_EQ(calc.Expression(), nullptr);
    TCvdVariant value;
    DialectExpectError([&] { calc.Evaluate(Handle(), accessor_->GetRecordBuffer(), value); },
                       kErrNoValue, c.Text);
  }
  TCvdSqlCondition cond(&session_->Services(), u"X = ");
  DialectExpectError([&] { cond.Prepare(Handle()); }, kErrExpected, u"");
  // An unprepared condition reports kErrBadCondition where a calculation reports kErrNoValue.
  DialectExpectError([&] { (void)cond.Evaluate(); }, kErrBadCondition, u"X = ");
}

// A tree bound in one context and evaluated in another that holds its own
// accessor of the table reads that accessor, also after the first
// context and its accessor are gone.
TEST_F(SqlDialectRows, ATreeEvaluatedInAnotherContextIsBoundThere) {
  TCvdSqlCondition cond(&session_->Services(), u"X = 2");
  TCvdSqlCalculation calc(&session_->Services(), u"X * 10");
  {
    TCvdDbContext first(session_);
    first.AddAccessor(std::make_unique<TCvdAccessor>(session_->Services(), "first", Handle()));
    first.SetPrimary(static_cast<int16_t>(Handle()));
    // Declared after the context, so it is destroyed first and the solver stops using the context
    // before that goes away. Both prepares have to happen while it is alive to bind to the first
    // accessor.
    TCvdDbContextScope scope(&dynamic_cast<TCvdStorageSolver&>(*session_->GetSolver()), &first);
    cond.Prepare(Handle());
    calc.Prepare(Handle());
  }
  TCvdDbContext second(session_);
  second.AddAccessor(std::make_unique<TCvdAccessor>(session_->Services(), "second", Handle()));
  TCvdAccessor& own = *second.GetAccessor(Handle());
  ForEachRow([&](size_t i) {
    ASSERT_EQ(own.GotoRecord(static_cast<int32_t>(i + 1)), 0);
    // A copy of the row, so the pointer handed to the evaluation is not the accessor's own buffer.
    const std::vector<uint8_t> record(own.GetRecordBuffer(),
                                      own.GetRecordBuffer() + own.GetRelation().GetRecordSize());
    // X is optional, and an empty optional never equals 2, so rows with a NULL X are expected to
    // be false.
    EXPECT_EQ(cond.EvaluateOnRecord(Handle(), record.data(), second), rows[i].X == 2) << i;
    TCvdVariant value;
    calc.EvaluateOnRecord(Handle(), record.data(), value, second);
    EXPECT_EQ(VariantIsNull(value), !rows[i].X) << i;
    if (rows[i].X) {
      EXPECT_EQ(value.AsInteger(), *rows[i].X * 10) << i;
    }
  });
}

}  // namespace
}  // namespace cvd::test

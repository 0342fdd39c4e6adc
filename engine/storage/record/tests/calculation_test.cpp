// Expression dialect registry: the "@" and level rule, unregistered dialects,
// check constraints evaluated through a registered dialect, and clones.
#include "engine/storage/record/calculation.h"

#include <gtest/gtest.h>

#include "engine/foundation/base/engine_error.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/field_codec.h"
#include "engine/storage/testing/test_dialect.h"

namespace cvd {
namespace {

// Checks how expression text selects a dialect and turns into calculation and condition objects,
// and how those behave once made. Each test creates objects through the static factories, which
// look up the maker in the registry reached from the services passed in. A condition has to be
// prepared before it is evaluated, either alone or against a raw record buffer whose layout comes
// from the columns in the fixture. Tests that replace factories touch only the registry of their
// own fixture object, which gtest builds anew for each test.
class DialectRegistry : public testing::Test {
 protected:
  TCvdServices* Services() { return engine_.Services(); }

  // Before the columns: their expressions go first.
  test_support::TTestDialectEngine engine_{&columns_, 5};
  // Members are destroyed in reverse order, so the columns die while engine_ still exists. engine_
  // is handed this member's address before the member is constructed.
  TCvdColumnDefs columns_;
};

TEST_F(DialectRegistry, MarkAndLevelPickTheDialect) {
  struct {
    const char16_t* Text;
    int16_t Level;
    bool Sql;
    const char16_t* Stored;
  } cases[] = {
      {u"@$a + 1", 5, false, u"$a + 1"},
      {u"@$a + 1", 4, false, u"$a + 1"},
      {u"$a + 1", 5, true, u"$a + 1"},
      {u"$a + 1", 4, false, u"$a + 1"},
      {u"$a + 1", 1, false, u"$a + 1"},
      {u"@", 5, false, u""},
      {u"", 5, true, u""},
      {u"", 4, false, u""},
      {u"a@b", 5, true, u"a@b"},
  };
  // SQL is chosen only at level 5 without a leading "@"; the other rows are native. The mark is
  // stripped at both levels, so "@$a + 1" at level 4 is stored as "$a + 1", and "@" alone leaves
  // an empty native text. In "a@b" the mark is not first, so it stays and the text is SQL.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.Level);
    auto calc = TCvdCalculation::CreateFromText(Services(), c.Text, c.Level);
    ASSERT_NE(calc, nullptr);
    EXPECT_EQ(calc->IsSql(), c.Sql);
    EXPECT_EQ(calc->Text(), c.Stored);
    // Handle 0 means not prepared; creation does not compile the text.
    EXPECT_EQ(calc->PreparedHandle(), 0);
    auto cond = TCvdCondition::CreateFromText(Services(), c.Text, c.Level);
    ASSERT_NE(cond, nullptr);
    EXPECT_EQ(cond->IsSql(), c.Sql);
    EXPECT_EQ(cond->Text(), c.Stored);
  }
}

TEST_F(DialectRegistry, UnregisteredDialectYieldsNothing) {
  // A default-constructed factory takes the place of the working one. Calculations and conditions
  // have separate factories under the same dialect number, so both are emptied.
  engine_.Dialects.RegisterDialect(kDialectSql, TCvdCalculation::TFactory());
  engine_.Dialects.RegisterDialect(kDialectSql, TCvdCondition::TFactory());
  EXPECT_EQ(TCvdCalculation::CreateFromText(Services(), u"x", 5), nullptr);
  EXPECT_EQ(TCvdCondition::CreateFromText(Services(), u"x", 5), nullptr);
  // The mark routes this text to the native dialect, whose factories were left alone.
  EXPECT_NE(TCvdCalculation::CreateFromText(Services(), u"@x", 5), nullptr);
  EXPECT_EQ(TCvdCalculation::CreateByDialect(2, Services(), u"x"), nullptr);
  // A registered factory that itself returns null gives the caller null, the same answer as a
  // missing dialect.
  engine_.Dialects.RegisterDialect(
      7, TCvdCalculation::TFactory([](TCvdServices*, std::u16string) { return nullptr; }));
  EXPECT_EQ(TCvdCalculation::CreateByDialect(7, Services(), u"x"), nullptr);
}

// The registry is the engine's: services without an engine, or of an engine
// without dialects, make nothing, and each engine's services use its own.
TEST_F(DialectRegistry, EachEngineMakesThroughItsOwnRegistry) {
  EXPECT_EQ(TCvdCalculation::CreateFromText(nullptr, u"@1", 5), nullptr);
  TCvdServices alone(2);
  EXPECT_EQ(TCvdCondition::CreateFromText(&alone, u"true", 5), nullptr);
  TCvdEngineParts bare;
  TCvdServices withoutDialects(3, &bare);
  EXPECT_EQ(TCvdCondition::CreateFromText(&withoutDialects, u"true", 5), nullptr);

  // A second engine whose level-5 texts are native: same text, other class.
  TCvdDialectRegistry nativeOnly;
  // The native factory sits under the SQL number here. Text "1" at level 5 still selects the SQL
  // entry, but the object made is native, so IsSql follows the object and not the number it was
  // looked up by.
  nativeOnly.RegisterDialect(kDialectSql, engine_.Dialects.CalculationFactory(kDialectNative));
  TCvdEngineParts other;
  other.Add(nativeOnly);
  TCvdServices otherServices(4, &other);
  auto mine = TCvdCalculation::CreateFromText(Services(), u"1", 5);
  auto theirs = TCvdCalculation::CreateFromText(&otherServices, u"1", 5);
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(theirs, nullptr);
  EXPECT_TRUE(mine->IsSql());
  EXPECT_FALSE(theirs->IsSql());
  // Only a calculation factory was registered in the second engine, so its conditions stay
  // unavailable.
  EXPECT_EQ(TCvdCondition::CreateFromText(&otherServices, u"true", 5), nullptr);
}

TEST_F(DialectRegistry, ConditionEvaluatedBeforePrepareRaisesSeven) {
  auto cond = TCvdCondition::CreateFromText(Services(), u"$Qty > 0", 5);
  try {
    cond->Evaluate();
    FAIL() << "no exception";
  } catch (const ECvdEngine& e) {
    // The error carries the text of the condition, which tells the reader which expression was not
    // prepared.
    EXPECT_EQ(e.ErrorCode(), 7);
    EXPECT_EQ(e.Description(), u"$Qty > 0");
  }
  uint8_t record[4] = {};
  // Passing a handle here does not stand in for Prepare.
  EXPECT_THROW(cond->EvaluateRecord(1, record), ECvdEngine);
}

TEST_F(DialectRegistry, CheckConstraintTestsRecordBuffers) {
  auto qty = std::make_unique<TCvdColumnDef>("Qty", 0, ctLongInt);
  // The 4-byte integer lies at offset 2, which is why the record buffer below has 2 + 4 = 6 bytes.
  qty->SetOffset(2);
  columns_.Add(std::move(qty));
  // Without the mark, level 5 would make this an SQL condition.
  TCvdCheckDef check("QtyPositive", TCvdCondition::CreateFromText(Services(), u"@$Qty > 0", 5));
  ASSERT_NE(check.Condition(), nullptr);
  EXPECT_FALSE(check.Condition()->IsSql());
  check.Condition()->Prepare(3);
  EXPECT_EQ(check.Condition()->PreparedHandle(), 3);

  uint8_t record[6] = {};
  CvdFieldCodec::PutIntegerField(record, 2, 4, false, 5, 5, false);
  EXPECT_TRUE(check.Condition()->EvaluateRecord(3, record));
  CvdFieldCodec::PutIntegerField(record, 2, 4, false, -1, 5, false);
  EXPECT_FALSE(check.Condition()->EvaluateRecord(3, record));

  // Unprepare returns the condition to its initial state, so the handle that worked a moment ago
  // now raises.
  check.Condition()->Unprepare();
  EXPECT_THROW(check.Condition()->EvaluateRecord(3, record), ECvdEngine);
}

TEST_F(DialectRegistry, CheckCloneIsIndependent) {
  auto check =
      std::make_unique<TCvdCheckDef>("C", TCvdCondition::CreateFromText(Services(), u"true", 4));
  // The original gets a non-zero handle first, so a clone that copied the handle would be noticed.
  check->Condition()->Prepare(1);
  auto clone = check->Clone();
  auto& copy = dynamic_cast<TCvdCheckDef&>(*clone);
  EXPECT_EQ(copy.Name(), "C");
  ASSERT_NE(copy.Condition(), nullptr);
  EXPECT_NE(copy.Condition(), check->Condition());
  EXPECT_EQ(copy.Condition()->Text(), u"true");
  EXPECT_EQ(copy.Condition()->PreparedHandle(), 0) << "a copy starts uncompiled";
  // Destroying the clone must leave the original prepared; a shared condition would be gone by
  // now.
  clone.reset();
  EXPECT_TRUE(check->Condition()->Evaluate());

  // The name is cut to 255 characters, and a check without a condition is allowed and clones as
  // one.
  TCvdCheckDef empty(std::string(300, 'n'), nullptr);
  EXPECT_EQ(empty.Name().size(), 255u);
  auto emptyClone = empty.Clone();
  EXPECT_EQ(dynamic_cast<TCvdCheckDef&>(*emptyClone).Condition(), nullptr);
}

}  // namespace
}  // namespace cvd

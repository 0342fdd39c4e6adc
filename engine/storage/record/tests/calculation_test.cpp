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

class DialectRegistry : public testing::Test {
 protected:
  void SetUp() override { test_support::RegisterTestDialects(&columns_, 5); }
  void TearDown() override { test_support::UnregisterTestDialects(); }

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
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.Level);
    auto calc = TCvdCalculation::CreateFromText(nullptr, c.Text, c.Level);
    ASSERT_NE(calc, nullptr);
    EXPECT_EQ(calc->IsSql(), c.Sql);
    EXPECT_EQ(calc->Text(), c.Stored);
    EXPECT_EQ(calc->PreparedHandle(), 0);
    auto cond = TCvdCondition::CreateFromText(nullptr, c.Text, c.Level);
    ASSERT_NE(cond, nullptr);
    EXPECT_EQ(cond->IsSql(), c.Sql);
    EXPECT_EQ(cond->Text(), c.Stored);
  }
}

TEST_F(DialectRegistry, UnregisteredDialectYieldsNothing) {
  TCvdCalculation::RegisterDialect(kDialectSql, nullptr);
  TCvdCondition::RegisterDialect(kDialectSql, nullptr);
  EXPECT_EQ(TCvdCalculation::CreateFromText(nullptr, u"x", 5), nullptr);
  EXPECT_EQ(TCvdCondition::CreateFromText(nullptr, u"x", 5), nullptr);
  EXPECT_NE(TCvdCalculation::CreateFromText(nullptr, u"@x", 5), nullptr);
  EXPECT_EQ(TCvdCalculation::CreateByDialect(2, nullptr, u"x"), nullptr);
  TCvdCalculation::RegisterDialect(7, [](TCvdServices*, std::u16string) { return nullptr; });
  EXPECT_EQ(TCvdCalculation::CreateByDialect(7, nullptr, u"x"), nullptr);
}

TEST_F(DialectRegistry, ConditionEvaluatedBeforePrepareRaisesSeven) {
  auto cond = TCvdCondition::CreateFromText(nullptr, u"$Qty > 0", 5);
  try {
    cond->Evaluate();
    FAIL() << "no exception";
  } catch (const ECvdEngine& e) {
    EXPECT_EQ(e.ErrorCode(), 7);
    EXPECT_EQ(e.Description(), u"$Qty > 0");
  }
  uint8_t record[4] = {};
  EXPECT_THROW(cond->EvaluateRecord(1, record), ECvdEngine);
}

TEST_F(DialectRegistry, CheckConstraintTestsRecordBuffers) {
  auto qty = std::make_unique<TCvdColumnDef>("Qty", 0, ctLongInt);
  qty->SetOffset(2);
  columns_.Add(std::move(qty));
  TCvdCheckDef check("QtyPositive", TCvdCondition::CreateFromText(nullptr, u"@$Qty > 0", 5));
  ASSERT_NE(check.Condition(), nullptr);
  EXPECT_FALSE(check.Condition()->IsSql());
  check.Condition()->Prepare(3);
  EXPECT_EQ(check.Condition()->PreparedHandle(), 3);

  uint8_t record[6] = {};
  CvdFieldCodec::PutIntegerField(record, 2, 4, false, 5, 5, false);
  EXPECT_TRUE(check.Condition()->EvaluateRecord(3, record));
  CvdFieldCodec::PutIntegerField(record, 2, 4, false, -1, 5, false);
  EXPECT_FALSE(check.Condition()->EvaluateRecord(3, record));

  check.Condition()->Unprepare();
  EXPECT_THROW(check.Condition()->EvaluateRecord(3, record), ECvdEngine);
}

TEST_F(DialectRegistry, CheckCloneIsIndependent) {
  auto check =
      std::make_unique<TCvdCheckDef>("C", TCvdCondition::CreateFromText(nullptr, u"true", 4));
  check->Condition()->Prepare(1);
  auto clone = check->Clone();
  auto& copy = dynamic_cast<TCvdCheckDef&>(*clone);
  EXPECT_EQ(copy.Name(), "C");
  ASSERT_NE(copy.Condition(), nullptr);
  EXPECT_NE(copy.Condition(), check->Condition());
  EXPECT_EQ(copy.Condition()->Text(), u"true");
  EXPECT_EQ(copy.Condition()->PreparedHandle(), 0) << "a copy starts uncompiled";
  clone.reset();
  EXPECT_TRUE(check->Condition()->Evaluate());

  TCvdCheckDef empty(std::string(300, 'n'), nullptr);
  EXPECT_EQ(empty.Name().size(), 255u);
  auto emptyClone = empty.Clone();
  EXPECT_EQ(dynamic_cast<TCvdCheckDef&>(*emptyClone).Condition(), nullptr);
}

}  // namespace
}  // namespace cvd

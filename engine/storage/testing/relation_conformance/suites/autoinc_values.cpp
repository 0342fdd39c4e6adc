// The AutoInc suite (see relation_conformance.h for the contract).
#include "engine/storage/testing/relation_conformance/relation_conformance.h"

namespace cvd::test {
namespace {

int32_t AutoIncIn(TCvdRelation& relation, const std::vector<uint8_t>& record) {
  int32_t value = 0;
  relation.GetIntegerValue(record.data(), relation.AutoIncColumn(), value);
  return value;
}

}  // namespace

TEST_P(AutoIncValuesConformance, AppendsAreCountedFromOneAndNextIsTheFollowingValue) {
  TCvdRelation& r = Make(CountedNames());
  ASSERT_EQ(r.AutoIncColumn(), 1);
  EXPECT_EQ(ConformanceRows(r), ExpectedRows(CountedNames()));
  EXPECT_EQ(r.GetNextAutoInc(), 4);
  ASSERT_EQ(AppendConformanceRow(r, {"", "Vier"}), 4);
  EXPECT_EQ(ConformanceRows(r).back(), "4|Vier");
  EXPECT_EQ(r.GetNextAutoInc(), 5);
}

TEST_P(AutoIncValuesConformance, AssignTakesTheNextValueAndReleaseGivesItBack) {
  TCvdRelation& r = Make(CountedNames());
  std::vector<uint8_t> record(r.GetRecordSize(), 0);
  ASSERT_EQ(r.AssignAutoInc(record.data()), 0);
  EXPECT_EQ(AutoIncIn(r, record), 4);
  EXPECT_EQ(r.GetNextAutoInc(), 5);
  // The value was not used: it is the next one again.
  r.ReleaseAutoInc(4);
  EXPECT_EQ(r.GetNextAutoInc(), 4);
}

TEST_P(AutoIncValuesConformance, AdjustMovesTheCounterPastAValueBeyondIt) {
  TCvdRelation& r = Make(CountedNames());
  std::vector<uint8_t> record(r.GetRecordSize(), 0);
  r.PutIntegerValue(record.data(), r.AutoIncColumn(), false, 10);
  ASSERT_EQ(r.AdjustAutoInc(record.data()), 0);
  EXPECT_EQ(r.GetNextAutoInc(), 11);
  // A value below the counter leaves it.
  r.PutIntegerValue(record.data(), r.AutoIncColumn(), false, 2);
  ASSERT_EQ(r.AdjustAutoInc(record.data()), 0);
  EXPECT_EQ(r.GetNextAutoInc(), 11);
  ASSERT_EQ(AppendConformanceRow(r, {"", "Elf"}), 4);
  EXPECT_EQ(ConformanceRows(r).back(), "11|Elf");
}

// A relation that this suite runs on declares the role, so that code asking
// for it finds it.
TEST_P(AutoIncValuesConformance, TheRelationDeclaresTheRole) {
  EXPECT_NE(Make(CountedNames()).AutoIncValues(), nullptr);
}

}  // namespace cvd::test

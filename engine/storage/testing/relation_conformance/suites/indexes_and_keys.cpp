// The indexes-and-keys suite (see relation_conformance.h for the contract).
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/testing/relation_conformance/relation_conformance.h"

namespace cvd::test {
namespace {

// The record whose Nr is Nr under index Slot; 0 when none.
int32_t IndexedRecordOf(TCvdRelation& relation, int16_t slot, int nr) {
  std::vector<uint8_t> record(relation.GetRecordSize());
  relation.InitRecord(record.data());
  relation.PutIntegerValue(record.data(), 1, false, nr);
  return relation.FindRecordByKey(record.data(), slot);
}

}  // namespace

TEST_P(IndexesAndKeysConformance, AnIndexIsFoundBySlotAndNameAndFollowsAppends) {
  TCvdRelation& r = Make(NumbersAndNames());
  const int16_t slot = r.CreateIndexByText("NachNr", "Nr", nullptr, 0, false);
  ASSERT_GE(slot, r.GetFirstIndexNo()) << r.Services().ErrorText();
  EXPECT_LE(slot, r.GetLastIndexNo());
  ASSERT_NE(r.GetIndex(slot), nullptr);
  EXPECT_EQ(r.FindIndex("NachNr"), slot);
  EXPECT_EQ(r.FindIndex("nachnr"), slot);
  for (const int nr : {1, 2, 3}) EXPECT_EQ(IndexedRecordOf(r, slot, nr), nr) << nr;
  EXPECT_EQ(IndexedRecordOf(r, slot, 9), 0);

  ASSERT_EQ(AppendConformanceRow(r, {"9", "Neun"}), 4);
  EXPECT_EQ(IndexedRecordOf(r, slot, 9), 4);
}

TEST_P(IndexesAndKeysConformance, NamesAndSlotsWithoutAnIndexFindNone) {
  TCvdRelation& r = Make(NumbersAndNames());
  EXPECT_EQ(r.FindIndex("Keiner"), -kErrIndexMissing);
  EXPECT_EQ(r.FindFullTextIndex("Keiner"), 0);
  EXPECT_EQ(r.GetIndex(static_cast<int16_t>(r.GetLastIndexNo() + 1)), nullptr);
  EXPECT_EQ(r.GetIndex(-1), nullptr);
}

// A relation that this suite runs on declares the role, so that code asking
// for it finds it.
TEST_P(IndexesAndKeysConformance, TheRelationDeclaresTheRole) {
  EXPECT_NE(Make(NumbersAndNames()).Indexes(), nullptr);
}

}  // namespace cvd::test

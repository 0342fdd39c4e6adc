// The record-store suite (see relation_conformance.h for the contract).
#include <algorithm>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/storage/testing/relation_conformance/relation_conformance.h"

namespace cvd::test {
namespace {

// The rows come in by value, so sorting does not touch the caller's list. It is for checks where
// the contents matter and the record order is left open.
std::vector<std::string> StoreSorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace

TEST_P(RecordStoreConformance, AppendAnswersTheNewNumberAndModifyChangesOneRecord) {
  TCvdRelation& r = Make(NumbersAndNames());
  ASSERT_EQ(AppendConformanceRow(r, {"4", "Vier"}), 4);
  EXPECT_EQ(r.GetRecordCount(), 4);

  // ModifyRecord takes the record as it was read beside the changed one, so the edit is made on a
  // copy and old stays as it was.
  std::vector<uint8_t> old(r.GetRecordSize());
  ASSERT_EQ(r.ReadRecord(2, old.data()), 0);
  std::vector<uint8_t> changed = old;
  ASSERT_EQ(r.SetColumnText(changed.data(), 2, false, "Zwo"), 0);
  ASSERT_EQ(r.ModifyRecord(changed.data(), old.data(), 2), 0);
  EXPECT_EQ(ConformanceRows(r), (std::vector<std::string>{"1|Eins", "2|Zwo", "3|Drei", "4|Vier"}));
}

TEST_P(RecordStoreConformance, NumbersOutsideTheRecordsChangeNothing) {
  TCvdRelation& r = Make(NumbersAndNames());
  std::vector<uint8_t> record(r.GetRecordSize());
  ASSERT_EQ(r.ReadRecord(1, record.data()), 0);
  // With three records, 0 and -1 lie before the first and 4 just behind the last. Zero is refused
  // here although ReadRecord accepts it.
  for (const int32_t n : {0, 4, -1}) {
    EXPECT_EQ(r.ModifyRecord(record.data(), record.data(), n), -kErrRecordNotFound) << n;
    EXPECT_EQ(r.DeleteRecord(record.data(), n), -kErrRecordNotFound) << n;
  }
  // The error codes alone would not show a write made before the refusal, so the contents are
  // compared too.
  EXPECT_EQ(ConformanceRows(r), ExpectedRows(NumbersAndNames()));
}

TEST_P(RecordStoreConformance, ADeletedRecordIsGoneAndTheOthersKeepTheirValues) {
  TCvdRelation& r = Make(NumbersAndNames());
  std::vector<uint8_t> record(r.GetRecordSize());
  // DeleteRecord takes the record's contents as well as its number, so it is read first.
  ASSERT_EQ(r.ReadRecord(1, record.data()), 0);
  ASSERT_EQ(r.DeleteRecord(record.data(), 1), 0);
  EXPECT_EQ(r.GetRecordCount(), 2);
  // The numbers close up after a delete: two records are left and they are 1 and 2. Which of them
  // took number 1 is left open, hence the sorting.
  EXPECT_EQ(StoreSorted(ConformanceRows(r)), (std::vector<std::string>{"2|Zwei", "3|Drei"}));
  // The former last number names no record any more.
  EXPECT_EQ(r.ReadRecord(3, record.data()), -kErrRecordNotFound);
  EXPECT_EQ(r.NextRecordNo(2), -kErrRecordNotFound);
  EXPECT_EQ(r.LastRecordNo(), 2);

  // The last record goes without taking another's number.
  ASSERT_EQ(r.ReadRecord(2, record.data()), 0);
  // Since either row may be number 2 now, its text is kept before the delete, and the survivor
  // only has to differ from it.
  const std::string last = ConformanceRowText(r, record.data());
  ASSERT_EQ(r.DeleteRecord(record.data(), 2), 0);
  ASSERT_EQ(r.GetRecordCount(), 1);
  const std::vector<std::string> rest = ConformanceRows(r);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_NE(rest[0], last);
}

TEST_P(RecordStoreConformance, DeleteAllAnswersTheCountAndLeavesNoRecord) {
  TCvdRelation& r = Make(NumbersAndNames());
  // The answer is the number of deleted records, so success is not 0 here as it is for
  // DeleteRecord.
  EXPECT_EQ(r.DeleteAll(), 3);
  EXPECT_EQ(r.GetRecordCount(), 0);
  EXPECT_EQ(r.FirstRecordNo(), -kErrRecordNotFound);
  // The relation takes records again afterwards.
  EXPECT_EQ(AppendConformanceRow(r, {"5", "Fuenf"}), 1);
}

TEST_P(RecordStoreConformance, ValidateLeavesAPlainRecordAsItIs) {
  TCvdRelation& r = Make(NumbersAndNames());
  std::vector<uint8_t> record(r.GetRecordSize());
  ASSERT_EQ(r.ReadRecord(3, record.data()), 0);
  // The copy lets the check cover every byte of the record, not just the column texts.
  const std::vector<uint8_t> before = record;
  EXPECT_EQ(r.ValidateRecord(record.data(), 0xFF), 0);
  EXPECT_EQ(record, before);
}

// A relation that this suite runs on declares the role, so that code asking
// for it finds it.
TEST_P(RecordStoreConformance, TheRelationDeclaresTheRole) {
  EXPECT_NE(Make(NumbersAndNames()).Store(), nullptr);
}

}  // namespace cvd::test

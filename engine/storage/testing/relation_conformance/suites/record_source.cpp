// The record-source suite (see relation_conformance.h for the contract).
#include <algorithm>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/storage/testing/relation_conformance/relation_conformance.h"

namespace cvd::test {
namespace {

// The rows read by stepping with NextRecordNo from FirstRecordNo, or
// backwards with PriorRecordNo from LastRecordNo.
std::vector<std::string> SourceWalk(TCvdRelation& relation, bool forward) {
  // Each number answered by a step is the start of the next one, so a skipped, repeated or
  // misplaced record shows up as a wrong row list.
  std::vector<std::string> rows;
  std::vector<uint8_t> record(relation.GetRecordSize());
  int32_t n = forward ? relation.FirstRecordNo() : relation.LastRecordNo();
  // A relation whose steps never end must not hang the suite.
  for (int guard = 0; n > 0 && guard <= relation.GetRecordCount(); ++guard) {
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(relation.ReadRecord(n, record.data()), 0) << n;
    rows.push_back(ConformanceRowText(relation, record.data()));
    n = forward ? relation.NextRecordNo(n) : relation.PriorRecordNo(n);
  }
  // The guard allows one read more than there are records, four for three. Steps that never end
  // therefore leave n positive and fail here.
  EXPECT_EQ(n, -kErrRecordNotFound) << "the step past the end";
  return rows;
}

}  // namespace

TEST_P(RecordSourceConformance, StepsReadEveryRecordOnceInBothDirections) {
  TCvdRelation& r = Make(NumbersAndNames());
  const std::vector<std::string> expected = ExpectedRows(NumbersAndNames());
  EXPECT_EQ(r.GetRecordCount(), 3);
  EXPECT_EQ(r.FirstRecordNo(), 1);
  EXPECT_EQ(r.LastRecordNo(), 3);
  EXPECT_EQ(ConformanceRows(r), expected);
  EXPECT_EQ(SourceWalk(r, true), expected);
  std::vector<std::string> backwards = SourceWalk(r, false);
  std::reverse(backwards.begin(), backwards.end());
  EXPECT_EQ(backwards, expected);
  // Every column lies inside the record.
  for (int c = 1; c <= r.ColumnCount(); ++c)
    EXPECT_LE(r.ColumnOffset(c) + r.ColumnSize(c), r.GetRecordSize()) << c;
}

TEST_P(RecordSourceConformance, NumbersBesideTheRecordsAreNoRecord) {
  TCvdRelation& r = Make(NumbersAndNames());
  // Zero counts as the place before the first record and the count plus one as the place behind
  // the last: with three records, next from 0 is 1 and prior from 4 is 3. Starts farther out are
  // refused, not moved to the nearest record.
  struct {
    const char* Step;
    int32_t From;
    int32_t Answer;
  } const cases[] = {
      {"next", 0, 1},
      {"next", 2, 3},
      {"next", 3, -kErrRecordNotFound},
      {"next", 7, -kErrRecordNotFound},
      {"next", -5, -kErrRecordNotFound},
      {"prior", 3, 2},
      {"prior", 4, 3},
      {"prior", 1, -kErrRecordNotFound},
      {"prior", 0, -kErrRecordNotFound},
      {"prior", 9, -kErrRecordNotFound},
      {"prior", -1, -kErrRecordNotFound},
  };
  for (const auto& c : cases) {
    // The first letter picks the direction; the whole word is for the failure message.
    const int32_t answer = c.Step[0] == 'n' ? r.NextRecordNo(c.From) : r.PriorRecordNo(c.From);
    EXPECT_EQ(answer, c.Answer) << c.Step << " " << c.From;
  }
  std::vector<uint8_t> record(r.GetRecordSize());
  // Zero is missing from this list because reading record 0 succeeds and gives the empty record.
  for (const int32_t n : {4, 100, -1})
    EXPECT_EQ(r.ReadRecord(n, record.data()), -kErrRecordNotFound) << n;
}

TEST_P(RecordSourceConformance, RecordZeroIsTheEmptyRecordAndInitRecordSetsEveryByte) {
  TCvdRelation& r = Make(NumbersAndNames());
  // The fill pattern is not zero, so the zero bytes checked below must have been written by
  // ReadRecord.
  std::vector<uint8_t> record(r.GetRecordSize(), 0xAB);
  ASSERT_EQ(r.ReadRecord(0, record.data()), 0);
  EXPECT_TRUE(std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == 0; }));
  // A new record is the same whatever the buffer held before.
  std::vector<uint8_t> clean(r.GetRecordSize(), 0);
  // One buffer now holds a real record and the other zeros. If InitRecord left a byte unset, the
  // two would differ there.
  ASSERT_EQ(r.ReadRecord(1, record.data()), 0);
  ASSERT_EQ(r.InitRecord(record.data()), 0);
  ASSERT_EQ(r.InitRecord(clean.data()), 0);
  EXPECT_EQ(record, clean);
  std::string name = "x";
  r.GetValueText(record.data(), 2, name);
  EXPECT_EQ(name, "");
}

TEST_P(RecordSourceConformance, AnEmptyRelationHasNoFirstOrLastRecord) {
  TConformanceTable table = NumbersAndNames();
  // Only the rows go; the columns stay, so the relation still has a record layout to read into.
  table.Rows.clear();
  TCvdRelation& r = Make(table);
  EXPECT_EQ(r.GetRecordCount(), 0);
  EXPECT_EQ(r.FirstRecordNo(), -kErrRecordNotFound);
  EXPECT_EQ(r.LastRecordNo(), -kErrRecordNotFound);
  // 0 and 1 are here the places before the first and behind the last record. They are allowed
  // starts, but there is no record to step to.
  EXPECT_EQ(r.NextRecordNo(0), -kErrRecordNotFound);
  EXPECT_EQ(r.PriorRecordNo(1), -kErrRecordNotFound);
  std::vector<uint8_t> record(r.GetRecordSize());
  EXPECT_EQ(r.ReadRecord(1, record.data()), -kErrRecordNotFound);
}

}  // namespace cvd::test

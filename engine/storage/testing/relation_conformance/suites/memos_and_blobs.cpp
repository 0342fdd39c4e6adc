// The memo-and-blob suite (see relation_conformance.h for the contract).
#include "engine/storage/testing/relation_conformance/relation_conformance.h"

namespace cvd::test {

// Column numbers start at 1, so these name the second and third columns of NumbersAndNotes; in a
// row's zero-based vector the same cells are row[1] and row[2].
constexpr int kNotesMemo = 2, kNotesBlob = 3;

TEST_P(MemosAndBlobsConformance, ContentsReadBackWithTheirSizes) {
  const TConformanceTable table = NumbersAndNotes();
  TCvdRelation& r = Make(table);
  ASSERT_EQ(ConformanceRows(r), ExpectedRows(table));
  std::vector<uint8_t> record(r.GetRecordSize());
  for (int32_t n = 1; n <= 3; ++n) {
    ASSERT_EQ(r.ReadRecord(n, record.data()), 0);
    // Records are numbered from 1 and Rows from 0, so record 1 is compared with Rows[0].
    const std::vector<std::string>& row = table.Rows[static_cast<size_t>(n - 1)];
    EXPECT_EQ(r.GetMemoSizeOf(record.data(), kNotesMemo), static_cast<int32_t>(row[1].size())) << n;
    EXPECT_EQ(r.GetBlobSizeOf(record.data(), kNotesBlob), static_cast<int32_t>(row[2].size())) << n;
    // ReadMemo wants a block number rather than the record, so the number is taken out of the
    // record buffer first.
    int32_t block = 0;
    r.GetBlockNo(record.data(), kNotesMemo, block);
    std::string text;
    ASSERT_EQ(r.ReadMemo(kNotesMemo, block, text, false, 0x7FFFFFFF), 0);
    EXPECT_EQ(text, row[1]) << n;
  }
}

TEST_P(MemosAndBlobsConformance, BlockZeroIsNoContent) {
  TCvdRelation& r = Make(NumbersAndNotes());
  // Both start non-empty, so the empty results below can only come from the reads clearing them.
  std::string text = "alt", data = "alt";
  EXPECT_EQ(r.GetMemoSize(kNotesMemo, 0), 0);
  EXPECT_EQ(r.GetBlobSize(kNotesBlob, 0), 0);
  EXPECT_EQ(r.ReadMemo(kNotesMemo, 0, text, false, 100), 0);
  EXPECT_EQ(r.ReadBlob(kNotesBlob, 0, data), 0);
  EXPECT_EQ(text, "");
  EXPECT_EQ(data, "");
}

TEST_P(MemosAndBlobsConformance, NewContentsReplaceTheOldOnesOfARecord) {
  TCvdRelation& r = Make(NumbersAndNotes());
  std::vector<uint8_t> old(r.GetRecordSize());
  ASSERT_EQ(r.ReadRecord(1, old.data()), 0);
  std::vector<uint8_t> changed = old;
  // The new contents travel in the list of column and text, which is why the copied record goes in
  // without an edit. The number column has to survive: the row becomes "1|neue Notiz|neu".
  ASSERT_EQ(r.ModifyRecord(changed.data(), old.data(), 1,
                           {{kNotesMemo, "neue Notiz", {}}, {kNotesBlob, "neu", {}}}),
            0);
  EXPECT_EQ(ConformanceRows(r).front(), "1|neue Notiz|neu");
}

// A relation that this suite runs on declares the role, so that code asking
// for it finds it.
TEST_P(MemosAndBlobsConformance, TheRelationDeclaresTheRole) {
  EXPECT_NE(Make(NumbersAndNotes()).Blobs(), nullptr);
}

}  // namespace cvd::test

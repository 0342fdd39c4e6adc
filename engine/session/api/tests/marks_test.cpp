// Marks, searches and contents through the handle API, over every session
// factory: mark lists and their views, key searches, and memo, blob and
// wide-memo contents through record images, with a forged reference.
#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/api/tests/api_cursor_support.h"
#include "engine/session/core/local_session.h"
#include "engine/session/database/integrity.h"
#include "engine/sql/expr/sql_filter_translator.h"
#include "engine/storage/access/sql_filter.h"

namespace cvd::apitest {
namespace {

// Builds small tables, opens cursors on them and checks the codes, counts and bytes that come back
// through the handles. The mark tests change a cursor's mark list and then look at it through
// counts, filter views, deletes and key searches. The content tests write inside a pending insert
// or edit, post it, and read back in two steps: BeginBlobRead gives the size and type, ReadBlob
// the bytes. Both fixtures run once per session factory, so a test may not assume that the
// relation lives in its own process.
class ApiMarks : public TApiCursorTest {
 protected:
  std::vector<int32_t> Marks(int16_t c) {
    // A negative count is an error code; without the clamp to 0 the cast to size_t would ask for a
    // huge vector.
    std::vector<int32_t> marks(static_cast<size_t>(std::max(CvdEng::GetMarkCount(c), 0)));
    EXPECT_EQ(CvdEng::GetMarks(c, marks), static_cast<int32_t>(marks.size()));
    return marks;
  }
};

// Follows one mark list through adding, toggling, stepping and clearing, so each count below rests
// on the calls before it.
TEST_P(ApiMarks, MarkListsTakePositiveNumbersAndToggleBack) {
  const int16_t t = MakeNames("Namen", 5, {"a", "b", "c", "d", "e"});
  ASSERT_GT(t, 0);
  const int16_t c = Open(t);
  ASSERT_GT(c, 0);
  EXPECT_EQ(CvdEng::LocateMarkedRecord(c, 1, 1), kApiNoRecord);
  // Of these four numbers 0 and -3 are dropped, while 5 is kept twice: the list is not a set, and
  // its count is 2.
  const std::array<int32_t, 4> given{5, 0, -3, 5};
  ASSERT_EQ(CvdEng::MarkRecords(c, given), 0);
  EXPECT_EQ(Marks(c), (std::vector<int32_t>{5, 5}));
  // The live count whatever the room; never more than the room is written.
  std::array<int32_t, 2> room{-7, -7};
  // Two marks but room for one: the result is still 2, and the -7 in the second slot shows that
  // nothing was written past the span.
  EXPECT_EQ(CvdEng::GetMarks(c, std::span(room).first(1)), 2);
  EXPECT_EQ(room[1], -7);
  EXPECT_EQ(CvdEng::IsMarked(c, 5), 1);
  EXPECT_EQ(CvdEng::IsMarked(c, 4), 0);
  // Record number 0 in IsMarked stands for the current record, so the cursor must stand on 3
  // before the toggles. The count goes from 2 to 3 and back to 2.
  ASSERT_EQ(CvdEng::GotoRecord(c, 3), 3);
  EXPECT_EQ(CvdEng::IsMarked(c, 0), 0);
  ASSERT_EQ(CvdEng::ToggleMark(c), 0);
  EXPECT_EQ(CvdEng::IsMarked(c, 0), 1);
  EXPECT_EQ(CvdEng::GetMarkCount(c), 3);
  ASSERT_EQ(CvdEng::ToggleMark(c), 0);
  EXPECT_EQ(CvdEng::IsMarked(c, 0), 0);
  EXPECT_EQ(Marks(c), (std::vector<int32_t>{5, 5}));
  // The marked order walks the marks; locating steps through them.
  const std::array<int32_t, 1> two{2};
  // MarkRecords adds to the list: 5 is still found after 2 is marked.
  ASSERT_EQ(CvdEng::MarkRecords(c, two), 0);
  ASSERT_EQ(CvdEng::GotoRecord(c, 1), 1);
  // From record 1 a step forward finds the mark on 2. The step of -1 with a last argument of 1
  // then lands on 5, although the cursor stands on 2.
  EXPECT_EQ(CvdEng::LocateMarkedRecord(c, 1, 0), 1);
  EXPECT_EQ(CvdEng::GetRecordNo(c), 2);
  EXPECT_EQ(CvdEng::LocateMarkedRecord(c, -1, 1), 1);
  EXPECT_EQ(CvdEng::GetRecordNo(c), 5);
  ASSERT_EQ(CvdEng::SetMarkOrder(c, "nach_name"), 0) << LastError();
  ASSERT_EQ(CvdEng::ClearMarks(c), 0);
  EXPECT_EQ(CvdEng::GetMarkCount(c), 0);
  EXPECT_EQ(CvdEng::MarkRecords(c + 1, given), kApiInvalidCursor);
  EXPECT_EQ(CvdEng::GetMarkCount(300), kApiInvalidCursor);
}

// Record 3 matches by its name and record 4 by its number, hence two marks and two records in the
// view.
TEST_P(ApiMarks, TheFilterViewShowsTheFilteredRecordsAndGoesBack) {
  const int16_t t = MakeNames("Namen", 4, {"c", "a", "b", "d"});
  ASSERT_GT(t, 0);
  const int16_t c = Open(t);
  ASSERT_GT(c, 0);
  TCvdSqlCursorFilterTranslator translator;
  // The translator is registered for the SetFilter call alone. The marks and the view are checked
  // after its removal, so switching the view needs no translator.
  ApiEngine().Parts().Add<TCvdSqlFilterTranslator>(translator);
  EXPECT_EQ(CvdEng::SetFilter(c, u"Name = 'b' OR Nr > 3", 0), 0) << LastError();
  ApiEngine().Parts().Remove<TCvdSqlFilterTranslator>();
  EXPECT_EQ(CvdEng::GetMarkCount(c), 2);
  ASSERT_EQ(CvdEng::SetFilterActive(c, 1), 0);
  EXPECT_EQ(CvdEng::GetRecordCount(c), 2);
  // The filter view reports itself as index number -2.
  EXPECT_EQ(CvdEng::GetIndexNo(c), -2);
  ASSERT_EQ(CvdEng::SetFilterActive(c, 0), 0);
  EXPECT_EQ(CvdEng::GetRecordCount(c), 4);
  // Switching off a view that is already off is no error.
  EXPECT_EQ(CvdEng::SetFilterActive(c, 0), 0);
}

// The steps share one table: marks 4 and 5 are set first, and the delete further down depends on
// them.
TEST_P(ApiMarks, ConditionsRangesAndDeletesWorkOnTheMarks) {
  const int16_t t = MakeNames("Namen", 5, {"c", "a", "b", "d", "e"});
  ASSERT_GT(t, 0);
  const int16_t c = Open(t);
  ASSERT_GT(c, 0);
  EXPECT_EQ(CvdEng::MarkByCondition(c, u"Nr > 3", 1, nullptr), 2) << LastError();
  EXPECT_EQ(CvdEng::IsMarked(c, 4), 1);
  // A condition that cannot be parsed answers a code and leaves the earlier marks alone: the
  // delete below still removes two records, 5 - 2 = 3.
  EXPECT_EQ(CvdEng::MarkByCondition(c, u"Nr > > 3", 1, nullptr), kApiBadCondition);
  // No range set: nothing to mark.
  EXPECT_EQ(CvdEng::MarkIndexRange(c, nullptr), 0);
  ASSERT_EQ(CvdEng::DeleteMarkedRecords(c, nullptr, 0), 0) << LastError();
  EXPECT_EQ(CvdEng::GetRecordCount(c), 3);
  ASSERT_EQ(CvdEng::ClearMarks(c), 0);
  uint8_t exact = 1;
  // Records c, a, b are left as numbers 1, 2, 3. The key b is record 3, and exact comes back as 1.
  EXPECT_EQ(CvdEng::FindKey(c, "nach_name", u"b", exact), 3);
  EXPECT_EQ(exact, 1);
  exact = 0;
  // No key bb exists, so the search settles on the next one in index order: after a and b comes c,
  // which is record 1, and exact stays 0.
  EXPECT_EQ(CvdEng::FindKey(c, "nach_name", u"bb", exact), 1);
  EXPECT_EQ(exact, 0);
  EXPECT_EQ(CvdEng::FindKey(c, "fehlt", u"b", exact), kApiNoIndex);
  std::vector<uint8_t> image(static_cast<size_t>(CvdEng::GetRecordSize(c)));
  // The image is taken on record 2 and the cursor then moved to record 1, so a hit on 2 must come
  // from the key in the image and not from the position.
  ASSERT_EQ(CvdEng::GotoRecord(c, 2), 2);
  ASSERT_EQ(CvdEng::GetRecordBuffer(c, image), 0);
  ASSERT_EQ(CvdEng::FirstRecord(c), 1);
  exact = 1;
  EXPECT_EQ(CvdEng::FindKeyOfRecord(c, "nach_name", image, exact), 2);
  // Two bytes are less than a record image, which is refused by its length before any search
  // result is given.
  EXPECT_EQ(CvdEng::FindKeyOfRecord(c, "nach_name", std::span(image).first(2), exact),
            kApiBufferTooSmall);
  int16_t found = 0;
  EXPECT_EQ(CvdEng::FindLinkedRecord(c, 2, u"x", found), kApiUnknownColumn);
}

// ---- contents ----------------------------------------------------------------------

class ApiContents : public TApiCursorTest {
 protected:
  // Inhalte (Nr, Notiz Memo, Bild Blob, Text WideMemo) at Level, open.
  int16_t MakeContents(uint16_t level) {
    // The level is part of the name so that the tables of both levels can stand in the same
    // session.
    TApiTableRecords r;
    const std::string name = "Inhalte" + std::to_string(level);
    SetInfo(r, name, level);
    AppendField(r, ApiField("Nr", ctLongInt));
    AppendField(r, ApiField("Notiz", ctMemo));
    AppendField(r, ApiField("Bild", ctBlob));
    AppendField(r, ApiField("Text", ctWideMemo));
    EXPECT_EQ(CreateApiTable(session_, r), 0) << LastError();
    const std::u16string wide(name.begin(), name.end());
    return CvdEng::OpenTable(session_, wide.c_str(), u"", 0x0F, 0, 0);
  }
  // Letters in steps of 7: seed 1 gives b, i, p. As 7 and 26 share no factor, the pattern repeats
  // after 26 bytes, so bytes shifted by 4096 do not match, and the seed keeps the columns apart.
  static std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>('a' + (i * 7 + seed) % 26);
    return bytes;
  }
  // Empty content skips ReadBlob and leaves its transfer open; the next BeginBlobRead has to cope
  // with that.
  std::vector<uint8_t> Read(int16_t c, int16_t column, int16_t* type = nullptr) {
    int16_t blobType = -1;
    const int32_t size = CvdEng::BeginBlobRead(c, column, 0, blobType);
    EXPECT_GE(size, 0) << LastError();
    if (type != nullptr) *type = blobType;
    std::vector<uint8_t> content(static_cast<size_t>(std::max(size, 0)));
    if (size > 0) {
      EXPECT_EQ(CvdEng::ReadBlob(c, content), 0) << LastError();
    }
    return content;
  }
};

TEST_P(ApiContents, ContentsRoundTripAtEverySizeAndLevel) {
  // Empty, one byte, both sides of 4096, and 1 MiB.
  const std::array<size_t, 6> sizes{0, 1, 4095, 4096, 4097, size_t{1} << 20};
  for (const uint16_t level : {uint16_t{4}, uint16_t{5}}) {
    SCOPED_TRACE(level);
    const int16_t t = MakeContents(level);
    ASSERT_GT(t, 0) << LastError();
    const int16_t c = Open(t);
    ASSERT_GT(c, 0);
    for (const size_t n : sizes) {
      SCOPED_TRACE(n);
      const std::vector<uint8_t> memo = Bytes(n, 1);
      std::vector<uint8_t> blob = Bytes(n, 2);
      blob.insert(blob.begin(), {0x34, 0x12});  // its type, low byte first
      // Wide text consists of two-byte units, so odd sizes are rounded up: 4095 becomes 4096, 1
      // becomes 2.
      const std::vector<uint8_t> wide = Bytes(n + n % 2, 3);
      ASSERT_EQ(CvdEng::NewRecord(c), 0);
      ASSERT_EQ(CvdEng::WriteBlob(c, 2, memo), 0) << LastError();
      ASSERT_EQ(CvdEng::WriteBlob(c, 3, blob), 0) << LastError();
      ASSERT_EQ(CvdEng::WriteBlob(c, 4, wide), 0) << LastError();
      ASSERT_EQ(CvdEng::PostNewRecord(c), 0) << LastError();
      // The cursor leaves the record and returns to it, so that the contents are read after a
      // move. For the first record both moves end on number 1.
      const int32_t recordNo = CvdEng::GetRecordNo(c);
      ASSERT_EQ(CvdEng::FirstRecord(c), 1);
      ASSERT_EQ(CvdEng::GotoRecord(c, recordNo), recordNo);
      EXPECT_EQ(Read(c, 2), memo);
      int16_t type = 0;
      const std::vector<uint8_t> blobBack = Read(c, 3, &type);
      // The two leading type bytes are not part of the content: they come back through the type
      // argument as 0x1234.
      EXPECT_EQ(blobBack, std::vector<uint8_t>(blob.begin() + 2, blob.end()));
      EXPECT_EQ(type, 0x1234);
      EXPECT_EQ(Read(c, 4), wide);
    }
  }
}

TEST_P(ApiContents, WritesNeedAnEditAndTheRightColumn) {
  const int16_t t = MakeContents(5);
  ASSERT_GT(t, 0);
  const int16_t c = Open(t);
  ASSERT_GT(c, 0);
  const std::vector<uint8_t> three{'x', 'y', 'z'};
  // No insert or edit is pending yet, so even a valid memo column refuses the write.
  EXPECT_EQ(CvdEng::WriteBlob(c, 2, three), kApiNotEditing);
  ASSERT_EQ(CvdEng::NewRecord(c), 0);
  // Three bytes are no whole number of wide characters. Column 1 holds a number and column 9 does
  // not exist; all three cases share one code.
  EXPECT_EQ(CvdEng::WriteBlob(c, 4, three), kApiUnknownColumn);
  EXPECT_EQ(CvdEng::WriteBlob(c, 1, three), kApiUnknownColumn);
  EXPECT_EQ(CvdEng::WriteBlob(c, 9, three), kApiUnknownColumn);
  // A blob of its type alone has no content.
  const std::vector<uint8_t> typeOnly{0x01, 0x00};
  ASSERT_EQ(CvdEng::WriteBlob(c, 3, typeOnly), 0);
  ASSERT_EQ(CvdEng::WriteBlob(c, 2, three), 0);
  // The image shows the pending memo as -1.
  TApiImage image(c);
  ASSERT_TRUE(image.Read(c));
  EXPECT_EQ(image.Block(2), -1);
  ASSERT_EQ(CvdEng::PostNewRecord(c), 0) << LastError();
  int16_t type = -1;
  EXPECT_EQ(CvdEng::BeginBlobRead(c, 3, 0, type), 0);
  // Empty content reads as 0 bytes; only a read without a transfer fails.
  EXPECT_EQ(CvdEng::ReadBlob(c, {}), 0) << LastError();
  EXPECT_EQ(CvdEng::ReadBlob(c, {}), kApiEngineFailure);
  // A column without contents reads as size 0 and type 0, whereas column 5, past the last one, is
  // an error.
  EXPECT_EQ(CvdEng::BeginBlobRead(c, 1, 0, type), 0);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(CvdEng::BeginBlobRead(c, 5, 0, type), kApiUnknownColumn);
  // A short buffer takes what fits, a long one what there is.
  ASSERT_EQ(CvdEng::BeginBlobRead(c, 2, 0, type), 3);
  std::array<uint8_t, 2> small{};
  // The read takes x and y; the z is not fetched by a further read, the transfer is begun anew
  // instead.
  ASSERT_EQ(CvdEng::ReadBlob(c, small), 0);
  EXPECT_EQ(small[1], 'y');
  ASSERT_EQ(CvdEng::BeginBlobRead(c, 2, 0, type), 3);
  std::array<uint8_t, 8> large{};
  // The fill value makes bytes past the three of the content visible if they are touched.
  large.fill(0xEE);
  ASSERT_EQ(CvdEng::ReadBlob(c, large), 0);
  EXPECT_EQ(large[2], 'z');
  EXPECT_EQ(large[3], 0xEE);
}

TEST_P(ApiContents, AForgedMemoReferenceReachesNoOtherRecord) {
  const int16_t t = MakeContents(5);
  ASSERT_GT(t, 0);
  const int16_t c = Open(t);
  ASSERT_GT(c, 0);
  // Both texts have four bytes, so a mix-up shows in the letters and not in the length.
  for (const std::string text : {"eins", "zwei"}) {
    ASSERT_EQ(CvdEng::NewRecord(c), 0);
    ASSERT_EQ(CvdEng::WriteBlob(c, 2, std::span(reinterpret_cast<const uint8_t*>(text.data()),
                                                text.size())),
              0);
    ASSERT_EQ(CvdEng::PostNewRecord(c), 0) << LastError();
  }
  // The table check runs in the session's own process: over a server only
  // the contents are compared.
  auto problems = [&]() -> int32_t {
    // With 0 returned both times, the comparison of the two counts holds trivially over a server.
    if (Remote()) return 0;
    TCvdLocalSession& session = *TCvdLocalSession::GetLocalSession(session_);
    // The check answers with a table of its findings, given as a handle local to the session. It
    // must be turned into a global handle before the API can count its records.
    const int16_t checked = CheckTables(session, TRelationList::LocalHandle(t));
    EXPECT_GT(checked, 0) << LastError();
    return CvdEng::GetTableRecordCount(static_cast<int32_t>(session.GetGlobalHandle(checked)));
  };
  // Counted before the forgery, as the test asks for no new findings rather than for none at all.
  const int32_t problemsBefore = problems();
  // Record 2's image, with its memo reference, put over record 1.
  std::vector<uint8_t> forged(static_cast<size_t>(CvdEng::GetRecordSize(c)));
  // The image is read on record 2 before the cursor moves to 1, and EditRecord must come before
  // PutRecordBuffer, which fills the pending edit.
  ASSERT_EQ(CvdEng::GotoRecord(c, 2), 2);
  ASSERT_EQ(CvdEng::GetRecordBuffer(c, forged), 0);
  ASSERT_EQ(CvdEng::GotoRecord(c, 1), 1);
  ASSERT_EQ(CvdEng::EditRecord(c), 0);
  ASSERT_EQ(CvdEng::PutRecordBuffer(c, forged), 0);
  ASSERT_EQ(CvdEng::PostEdit(c), 0) << LastError();
  auto text = [&](int32_t recordNo) {
    EXPECT_EQ(CvdEng::GotoRecord(c, recordNo), recordNo);
    const std::vector<uint8_t> bytes = Read(c, 2);
    return std::string(bytes.begin(), bytes.end());
  };
  EXPECT_EQ(text(1), "eins");
  // This call also leaves the cursor on record 2, which the edit below relies on.
  EXPECT_EQ(text(2), "zwei");
  // Both chains keep one owner each: the check finds nothing new.
  EXPECT_EQ(problems(), problemsBefore);
  // The memo of record 2 is changed through its own edit only.
  ASSERT_EQ(CvdEng::EditRecord(c), 0);
  const std::string drei = "drei";
  ASSERT_EQ(CvdEng::WriteBlob(c, 2, std::span(reinterpret_cast<const uint8_t*>(drei.data()), 4)), 0);
  ASSERT_EQ(CvdEng::PostEdit(c), 0);
  // Had the forged image made the records share one memo, record 1 would now read drei as well.
  EXPECT_EQ(text(1), "eins");
  EXPECT_EQ(text(2), "drei");
}

// A parameterized suite runs through its instantiation, so each fixture class needs its own.
INSTANTIATE_TEST_SUITE_P(Factories, ApiMarks, ::testing::ValuesIn(ApiSessionFactories()),
                         FactoryName);
INSTANTIATE_TEST_SUITE_P(Factories, ApiContents, ::testing::ValuesIn(ApiSessionFactories()),
                         FactoryName);

}  // namespace
}  // namespace cvd::apitest

// Cursors through the handle API, over every session factory: the slots of
// the cursor table, bad handles, positioning, orders and filters, columns,
// record images and the insert, edit and delete cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/session/api/api_usage.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/api/tests/api_cursor_support.h"
#include "engine/sql/expr/sql_filter_translator.h"
#include "engine/storage/access/sql_filter.h"
#include "engine/storage/record/definition_records.h"

namespace cvd::apitest {
namespace {

// Drives cursors through the integer handles of CvdEng, on a new database and session for every
// test. A test usually makes its table with MakeNames, which numbers the records 1, 2, ... in the
// order of the given names, takes a cursor from Open, and compares answers with names read through
// record images. Calls answer a handle, a number or 0 on success and a negative code on failure,
// so the walks below run while the answer is not negative. Cursors opened by Open are closed in
// TearDown before their session. Checks that need the engine's objects in this process are kept
// behind Remote().
class ApiCursors : public TApiCursorTest {};

TEST_P(ApiCursors, SlotsGoLowestFirstAndTheLastFreeSlotIsTheTwoHundredFiftyFifth) {
  const int16_t t = MakeNames("Namen", 5, {"a", "b"});
  ASSERT_GT(t, 0);
  // Slot 1 is free here because MakeNames closed the cursor it filled the table with. CursorOfSlot
  // hides the difference in numbering: slot 7 is handle 7 locally, but 1 * 256 + 7 = 263 for
  // session 1 of a server.
  for (int i = 1; i <= 255; ++i) ASSERT_EQ(Open(t), CursorOfSlot(i)) << LastError();
  EXPECT_EQ(CvdEng::OpenCursor(t, "zuviel"), kApiNoMemory);
  ASSERT_EQ(CvdEng::CloseCursor(CursorOfSlot(7)), 0);
  EXPECT_EQ(CvdEng::GetCursorTable(CursorOfSlot(7)), kApiInvalidCursor);
  // The reopened cursor has the handle that is still listed in cursors_ from the loop, so TearDown
  // closes it through that old entry. That is why Open is not used here; it would list the handle
  // twice.
  EXPECT_EQ(CvdEng::OpenCursor(t, "wieder"), CursorOfSlot(7));
  EXPECT_EQ(CvdEng::GetCursorTable(CursorOfSlot(7)), t);
  EXPECT_EQ(CvdEng::OpenCursor(t, "zuviel"), kApiNoMemory);
}

TEST_P(ApiCursors, BadHandlesAnswerTheirFamilysCode) {
  const int16_t t = MakeNames("Namen", 4, {"a"});
  ASSERT_GT(t, 0);
  const int16_t c = Open(t);
  ASSERT_GT(c, 0);
  // 256 and above name remote cursors: this session is local.
  for (const int32_t bad : {0, -1, -32768, c + 1, 255, 256, 300, 32767, 32768, 65536 + c}) {
    // 65536 + c equals c in its low 16 bits, and 32768 cut to 16 bits would be -32768. Handles
    // must therefore be checked at their full width, or an invalid one could reach an open cursor.
    SCOPED_TRACE(bad);
    EXPECT_EQ(CvdEng::GetCursorTable(bad), kApiInvalidCursor);
    EXPECT_EQ(CvdEng::CloseCursor(bad), kApiInvalidCursor);
  }
  // A table handle has its own code, kApiInvalidRelation, even though the call is one about
  // cursors. 65536 + t again has the low 16 bits of the valid handle.
  for (const int32_t bad : {0, -1, t + 1, 65536 + t}) {
    EXPECT_EQ(CvdEng::OpenCursor(bad, "x"), kApiInvalidRelation) << bad;
  }
  // The real cursor must have survived the loop above, which also tried to close 65536 + c.
  EXPECT_EQ(CvdEng::GetCursorTable(c), t);
}

TEST_P(ApiCursors, ClosingTheSessionClosesItsCursors) {
  const int16_t t = MakeNames("Namen", 5, {"a"});
  ASSERT_GT(t, 0);
  const int16_t c = Open(t);
  ASSERT_GT(c, 0);
  ASSERT_EQ(CvdEng::CloseSession(session_), 0);
  // TearDown closes the session when session_ is above 0, so the handle closed here has to be
  // forgotten.
  session_ = 0;
  EXPECT_EQ(CvdEng::GetCursorTable(c), kApiInvalidCursor);
  EXPECT_EQ(CvdEng::CloseCursor(c), kApiInvalidCursor);
  // The handles died with the session; clearing the list keeps TearDown from closing them again.
  cursors_.clear();
}

TEST_P(ApiCursors, MovesKeepTheirPlaceAtEitherEndAtLevelsFourAndFive) {
  for (const uint16_t level : {uint16_t{4}, uint16_t{5}}) {
    SCOPED_TRACE(level);
    // Both passes use the same database, so the level goes into the table name: Namen4, then
    // Namen5.
    const int16_t t = MakeNames("Namen" + std::to_string(level), level, {"c", "a", "b", "d"});
    ASSERT_GT(t, 0);
    const int16_t c = Open(t);
    ASSERT_GT(c, 0) << LastError();
    EXPECT_EQ(CvdEng::GetRecordCount(c), 4);
    EXPECT_EQ(CvdEng::FirstRecord(c), 1);
    EXPECT_EQ(CvdEng::GetRecordNo(c), 1);
    EXPECT_EQ(CvdEng::MoveBy(c, 1), 0);
    EXPECT_EQ(CvdEng::MoveBy(c, 0), 0);
    // The move by 0 in between succeeds and leaves the cursor on record 2.
    EXPECT_EQ(CvdEng::GetRecordNo(c), 2);
    EXPECT_EQ(CvdEng::MoveBy(c, -5), kApiNoRecord);
    // The answer is 1 although the cursor then stands on record 4. It is not a record number, so
    // the tests ask GetRecordNo for the place.
    EXPECT_EQ(CvdEng::LastRecord(c), 1);
    EXPECT_EQ(CvdEng::GetRecordNo(c), 4);
    EXPECT_EQ(CvdEng::MoveBy(c, 1), kApiNoRecord);
    EXPECT_EQ(CvdEng::GotoRecord(c, 3), 3);
    EXPECT_EQ(CvdEng::GotoRecord(c, 99), kApiNoRecord);
    // The failed jump to record 99 left the cursor on record 3, where the jump before it had put
    // it.
    EXPECT_EQ(CvdEng::GetRecordNo(c), 3);
    EXPECT_EQ(CvdEng::GetSequenceNo(c), 3);
    // No index is set and nothing was deleted, so sequence numbers and record numbers agree: the
    // second in sequence is record 2.
    EXPECT_EQ(CvdEng::GotoSequenceNo(c, 2), 2);
    EXPECT_EQ(CvdEng::GetRecordNo(c), 2);
    EXPECT_EQ(CvdEng::GotoSequenceNo(c, 9), kApiNoRecord);
    EXPECT_EQ(CvdEng::IsCursorReady(c), 1);
    // The answer is 0 while nothing has changed in the table. After another cursor's append it is
    // 1, as the test of the marked order shows.
    EXPECT_EQ(CvdEng::Resynchronize(c, 1), 0);
    EXPECT_EQ(CvdEng::GetTableLevel(c), level);
    EXPECT_EQ(CvdEng::IsWritable(c), 1);
    // The unary plus turns the lambdas, each of which has a type of its own, into plain function
    // pointers of one type, as the list needs.
    for (const auto call : {+[](int32_t h) { return CvdEng::FirstRecord(h); },
                            +[](int32_t h) { return CvdEng::GetRecordCount(h); },
                            +[](int32_t h) { return CvdEng::MoveBy(h, 0); }}) {
      // In the second pass the cursor of the first is still open, but c is then the higher slot,
      // so c + 1 names no open cursor in either pass.
      EXPECT_EQ(call(c + 1), kApiInvalidCursor);
      EXPECT_EQ(call(256), kApiInvalidCursor);
    }
  }
}

TEST_P(ApiCursors, OrdersAreNamedLikeTheirIndexAndMarkedOrderNeedsKeepMarks) {
  const int16_t t = MakeNames("Namen", 5, {"c", "a", "b", "d"});
  ASSERT_GT(t, 0);
  const int16_t c = Open(t);
  ASSERT_GT(c, 0);
  char name[32];
  ASSERT_EQ(CvdEng::GetIndexName(c, name, 31), 0);
  EXPECT_STREQ(name, "Nummer");
  // Two orders are no index and have negative numbers: -1 is the order by record number, called
  // Nummer, and -2 the order of the marked records, called Markierung. A real index answers 0 or
  // more.
  EXPECT_EQ(CvdEng::GetIndexNo(c), -1);
  // The index is found whatever the case of the name, and GetIndexName then gives the name as it
  // was created, not as it was asked for.
  ASSERT_EQ(CvdEng::SetIndex(c, "NACH_NAME", 0), 0) << LastError();
  ASSERT_EQ(CvdEng::GetIndexName(c, name, 31), 0);
  EXPECT_STREQ(name, "nach_name");
  EXPECT_GE(CvdEng::GetIndexNo(c), 0);
  std::string walked;
  for (int32_t r = CvdEng::FirstRecord(c); r >= 0; r = CvdEng::MoveBy(c, 1)) walked += NameOf(c);
  EXPECT_EQ(walked, "abcd");
  // Record 1 holds c, record 2 a.
  EXPECT_EQ(CvdEng::CompareRecords(c, "nach_name", 1, 2), 2);
  // The answer tells where the first record stands relative to the second: 0 before, 1 the same
  // place, 2 after. Record 2 (a) comes before record 1 (c) in nach_name, hence 0.
  EXPECT_EQ(CvdEng::CompareRecords(c, "nach_name", 2, 1), 0);
  EXPECT_EQ(CvdEng::CompareRecords(c, "nach_name", 3, 3), 1);
  EXPECT_EQ(CvdEng::CompareRecords(c, "", 3, 3), 1);
  // By number, record 1 comes before record 2, so the pair that gave 2 under nach_name gives 0
  // here.
  EXPECT_EQ(CvdEng::CompareRecords(c, "Nummer", 1, 2), 0);
  EXPECT_EQ(CvdEng::CompareRecords(c, "fehlt", 1, 2), kApiNoIndex);
  // With a last argument of 0 the marked order is refused, and with 1 it is accepted below. The
  // refusal has the same code as an unknown index, whereas CompareRecords reports an unknown index
  // as kApiNoIndex.
  EXPECT_EQ(CvdEng::SetIndex(c, "markierung", 0), kApiInvalidAccess);
  EXPECT_EQ(CvdEng::SetIndex(c, "fehlt", 0), kApiInvalidAccess);
  ASSERT_EQ(CvdEng::SetIndex(c, "markierung", 1), 0);
  EXPECT_EQ(CvdEng::GetIndexNo(c), -2);
  ASSERT_EQ(CvdEng::GetIndexName(c, name, 31), 0);
  EXPECT_STREQ(name, "Markierung");
  ASSERT_EQ(CvdEng::SetIndex(c, "", 1), 0);
  EXPECT_EQ(CvdEng::GetIndexNo(c), -1);
  EXPECT_EQ(CvdEng::GetIndexName(c, nullptr, 5), kApiBufferTooSmall);
}

// A view recomputed after another cursor added a record keeps showing the
// marked records only, and the marks stay the cursor's.
TEST_P(ApiCursors, TheMarkedOrderOutlivesARecomputedView) {
  const int16_t t = MakeNames("Namen", 5, {"c", "a", "b", "d"});
  ASSERT_GT(t, 0);
  const int16_t c = Open(t);
  ASSERT_GT(c, 0);
  // Records 2 and 4 hold a and d, which is what the walk at the end must find.
  const int32_t marked[] = {2, 4};
  ASSERT_EQ(CvdEng::MarkRecords(c, marked), 0);
  ASSERT_EQ(CvdEng::SetIndex(c, "Markierung", 1), 0);
  ASSERT_EQ(CvdEng::GetRecordCount(c), 2);
  // Opened directly and not through Open, so the test has to close this cursor itself.
  const int16_t other = CvdEng::OpenCursor(t, "anderer");
  ASSERT_GT(other, 0);
  ASSERT_GT(AppendThroughApi(other, [](TApiImage& image) {
    image.PutInteger(1, 5);
    image.PutString(2, "e");
  }), 0) << LastError();
  CvdEng::CloseCursor(other);
  // An answer of 1 means the view was recomputed because the table had changed. The new record 5
  // is not marked, so the count below stays at 2.
  EXPECT_EQ(CvdEng::Resynchronize(c, 1), 1);
  EXPECT_EQ(CvdEng::GetIndexNo(c), -2);
  EXPECT_EQ(CvdEng::GetRecordCount(c), 2);
  std::string walked;
  for (int32_t r = CvdEng::FirstRecord(c); r >= 0; r = CvdEng::MoveBy(c, 1)) walked += NameOf(c);
  EXPECT_EQ(walked, "ad");
  // Leaving the marked order with 1 as last argument keeps the marks, so both are still counted.
  ASSERT_EQ(CvdEng::SetIndex(c, "", 1), 0);
  EXPECT_EQ(CvdEng::GetMarkCount(c), 2);
}

// The SQL processor's translator of filters, listed on the engine for
// the length of a test; it notes the flags each call was given.
class TListedTranslator final : public TCvdSqlFilterTranslator {
 public:
  // The engine is shared by the whole test process, so the listing is tied to the life of this
  // object. Were it left behind, the filter test could no longer see the answer given when no
  // translator is listed.
  TListedTranslator() { ApiEngine().Parts().Add<TCvdSqlFilterTranslator>(*this); }
  ~TListedTranslator() override { ApiEngine().Parts().Remove<TCvdSqlFilterTranslator>(); }
  int16_t TranslateFilter(TCvdAccessor& primary, std::u16string_view text, uint16_t flags,
                          std::u16string& condition) override {
    lastFlags = flags;
    // The work goes on to the real translator, so filters are truly compiled and the test can
    // check both the flags and the records found.
    return sql_.TranslateFilter(primary, text, flags, condition);
  }
  uint16_t lastFlags = 0;

 private:
  TCvdSqlCursorFilterTranslator sql_;
};

TEST_P(ApiCursors, FiltersAreSqlConditionsAndTheirOptionsChooseTheMode) {
  const int16_t t = MakeNames("Namen", 4, {"c", "a", "b", "d"});
  ASSERT_GT(t, 0);
  const int16_t c = Open(t);
  ASSERT_GT(c, 0);
  // Without the SQL processor's translator no filter can be compiled. A
  // server lists its own (the translator and its flags are its process's).
  if (!Remote()) {
    EXPECT_EQ(CvdEng::SetFilter(c, u"Name = 'b'", 0), kApiSqlNotExecutable);
  }
  TListedTranslator listed;
  EXPECT_EQ(CvdEng::SetFilter(c, u"Name = 'b' OR Nr > 3", 0), 0) << LastError();
  if (!Remote()) {
    EXPECT_EQ(listed.lastFlags, TCvdSqlFilterTranslator::kPrepare);
  }
  // A filter shows its result as marks and hides nothing in this order: all four records still
  // count. Of c, a, b, d, record 3 matches by name and record 4 by Nr > 3, which makes two marks.
  EXPECT_EQ(CvdEng::GetRecordCount(c), 4);
  EXPECT_EQ(CvdEng::GetMarkCount(c), 2) << "b and d";
  // Option 16 asks for a comparison that ignores case and 32 for a trailing star as prefix; each
  // arrives at the translator as a flag beside kPrepare. With case ignored, 'B' finds b.
  EXPECT_EQ(CvdEng::SetFilter(c, u"Name = 'B'", 16 | 32), 0) << LastError();
  if (!Remote()) {
    EXPECT_EQ(listed.lastFlags, TCvdSqlFilterTranslator::kPrepare |
                                    TCvdSqlFilterTranslator::kCaseInsensitive |
                                    TCvdSqlFilterTranslator::kTrailingStarIsPrefix);
  }
  EXPECT_EQ(CvdEng::GetMarkCount(c), 1) << "b, whatever its case";
  // A syntax error and an unknown column both answer kApiBadCondition, so the code alone does not
  // tell them apart.
  EXPECT_EQ(CvdEng::SetFilter(c, u"Name = = 'b'", 0), kApiBadCondition);
  EXPECT_EQ(CvdEng::SetFilter(c, u"Fehlt = 1", 0), kApiBadCondition);
  EXPECT_EQ(CvdEng::SetFilter(c, nullptr, 0), 0);
  EXPECT_EQ(CvdEng::SetFilter(c, u"", 0), 0);
}

// LIKE reaches the cursor as the engine language's own LIKE, which ignores
// case by itself: the filter's mode decides, as it does for "=".
TEST_P(ApiCursors, LikeInAFilterFollowsTheCaseTheModeAsksFor) {
  // The counts are for Bert, bernd, Anna and BERTA. 'Ber%' finds Bert alone, but with option 16
  // also bernd and BERTA, hence 3. 'B_RT%' finds BERTA, its underscore standing for the E, and
  // '%rt%' with 16 finds Bert and BERTA but not bernd.
  const struct {
    const char16_t* Condition;
    int16_t Options;
    int32_t Marks;
  } rows[] = {
      {u"Name LIKE 'Ber%'", 0, 1},   {u"Name LIKE 'Ber%'", 16, 3},
      {u"Name LIKE 'anna'", 0, 0},   {u"Name LIKE 'anna'", 16, 1},
      {u"Name LIKE 'B_RT%'", 0, 1},  {u"Name LIKE '%rt%'", 0, 1},
      {u"Name LIKE '%rt%'", 16, 2},  {u"Name NOT LIKE 'Ber%'", 0, 3},
  };
  TListedTranslator listed;
  for (const uint16_t level : {uint16_t{4}, uint16_t{5}}) {
    SCOPED_TRACE(level);
    const int16_t t =
        MakeNames("Like" + std::to_string(level), level, {"Bert", "bernd", "Anna", "BERTA"});
    ASSERT_GT(t, 0);
    const int16_t c = Open(t);
    ASSERT_GT(c, 0);
    for (const auto& row : rows) {
      // Copying char16_t units into a std::string narrows each one, which loses nothing here
      // because the conditions are plain ASCII.
      SCOPED_TRACE(std::string(row.Condition, row.Condition + std::char_traits<char16_t>::length(row.Condition)));
      ASSERT_EQ(CvdEng::SetFilter(c, row.Condition, row.Options), 0) << LastError();
      EXPECT_EQ(CvdEng::GetMarkCount(c), row.Marks) << "options " << row.Options;
    }
    // The language's LIKE of a marking scan follows its mode the same way.
    EXPECT_EQ(CvdEng::MarkByCondition(c, u"Name like \"Ber*\"", 1, nullptr), 1) << LastError();
    // The marks of the first scan are dropped, so the 3 that follow come from the scan with 16
    // alone.
    ASSERT_EQ(CvdEng::ClearMarks(c), 0);
    EXPECT_EQ(CvdEng::MarkByCondition(c, u"Name like \"Ber*\"", 1 | 16, nullptr), 3)
        << LastError();
  }
}

TEST_P(ApiCursors, ColumnsAreFoundByNameNumberOrUniquePrefix) {
  const int16_t t = MakeNames("Namen", 5, {"a"});
  ASSERT_GT(t, 0);
  const int16_t c = Open(t);
  ASSERT_GT(c, 0);
  EXPECT_EQ(CvdEng::GetColumnCount(c), 3);
  EXPECT_EQ(CvdEng::GetColumnType(c, 2), ctString);
  EXPECT_EQ(CvdEng::GetColumnType(c, 3), ctFloat);
  EXPECT_EQ(CvdEng::GetColumnType(c, 4), kApiUnknownColumn);
  // A prefix counts if it fits one column: We finds Wert, but N fits both Nr and Name and gives 0.
  // Digits are taken as the column number, and names with a dot find nothing.
  const struct {
    const char* Name;
    int16_t Column;
  } rows[] = {{"Name", 2}, {"name", 2}, {"3", 3},  {"We", 3},       {"N", 0},
              {"a.b", 0},  {"x", 0},    {"", 0},   {nullptr, 0},    {"Wert.x", 0}};
  for (const auto& row : rows) {
    EXPECT_EQ(CvdEng::GetColumnNo(c, row.Name), row.Column) << (row.Name ? row.Name : "(null)");
  }
  // The definition record round trip: what the table was made of.
  std::array<uint8_t, kFieldSpecSize> record{};
  ASSERT_EQ(CvdEng::GetColumnDef(c, 2, record.data()), 0);
  const TCvdFieldSpec field = DecodeFieldSpec(record);
  EXPECT_EQ(field.Name, "Name");
  EXPECT_EQ(field.Type, ctString);
  EXPECT_EQ(field.Length, 20);
  // A fill pattern shows whether the call writes at all. Column 9 does not exist, yet the answer
  // is 0 and the record stays as it was, so callers cannot notice a missing column by the code.
  record.fill(0xAB);
  EXPECT_EQ(CvdEng::GetColumnDef(c, 9, record.data()), 0);
  EXPECT_EQ(record[0], 0xAB);
  EXPECT_EQ(record[kFieldSpecSize - 1], 0xAB);
  EXPECT_EQ(CvdEng::GetColumnDef(c, 1, nullptr), kApiBufferTooSmall);
  EXPECT_EQ(CvdEng::GetAutoIncValue(c), 0);
}

TEST_P(ApiCursors, RecordImagesNeedTheirWholeLength) {
  const int16_t t = MakeNames("Namen", 5, {"a", "b"});
  ASSERT_GT(t, 0);
  const int16_t c = Open(t);
  ASSERT_GT(c, 0);
  const int32_t size = CvdEng::GetRecordSize(c);
  ASSERT_EQ(static_cast<size_t>(size), TApiImage(c).Bytes.size());
  ASSERT_EQ(CvdEng::GotoRecord(c, 2), 2);
  // Eight bytes more than a record, all set to 0xEE: byte 0 shows that a refused read wrote
  // nothing, and the byte just behind the record shows that a good read stops at its length.
  std::vector<uint8_t> image(static_cast<size_t>(size) + 8, 0xEE);
  EXPECT_EQ(CvdEng::GetRecordBuffer(c, std::span(image).first(static_cast<size_t>(size) - 1)),
            kApiBufferTooSmall);
  EXPECT_EQ(image[0], 0xEE);
  ASSERT_EQ(CvdEng::GetRecordBuffer(c, image), 0);
  EXPECT_EQ(image[static_cast<size_t>(size)], 0xEE);
  EXPECT_EQ(NameOf(c), "b");
  // The record has to be in edit before its image can be put back.
  ASSERT_EQ(CvdEng::EditRecord(c), 0);
  TApiImage codec(c);
  // The codec object supplies the column places; its bytes are replaced by the image read above,
  // so that the string is changed in that very image.
  codec.Bytes.assign(image.begin(), image.begin() + size);
  codec.PutString(2, "neu");
  std::copy(codec.Bytes.begin(), codec.Bytes.end(), image.begin());
  EXPECT_EQ(CvdEng::PutRecordBuffer(c, std::span(image).first(static_cast<size_t>(size) - 1)),
            kApiBufferTooSmall);
  // The image one byte short was refused as a whole, and the record still reads b.
  EXPECT_EQ(NameOf(c), "b");
  ASSERT_EQ(CvdEng::PutRecordBuffer(c, image), 0);
  // Reads during an edit see the cursor's changed image, so neu appears here before PostEdit has
  // stored it.
  EXPECT_EQ(NameOf(c), "neu");
  ASSERT_EQ(CvdEng::PostEdit(c), 0) << LastError();
  EXPECT_EQ(CvdEng::GetRecordNo(c), 2);
  // Stored: a cursor opened afterwards reads it.
  const int16_t fresh = Open(t);
  ASSERT_EQ(CvdEng::GotoRecord(fresh, 2), 2);
  EXPECT_EQ(NameOf(fresh), "neu");
}

TEST_P(ApiCursors, ChangesAnswerTheirCodesOutOfTurn) {
  const int16_t t = MakeNames("Namen", 4, {"a", "b"});
  ASSERT_GT(t, 0);
  const int16_t c = Open(t);
  ASSERT_GT(c, 0);
  ASSERT_EQ(CvdEng::FirstRecord(c), 1);
  EXPECT_EQ(CvdEng::PostNewRecord(c), kApiNotEditing);
  EXPECT_EQ(CvdEng::PostEdit(c), kApiNotEditing);
  EXPECT_EQ(CvdEng::CancelNewRecord(c), kApiNotEditing);
  ASSERT_EQ(CvdEng::EditRecord(c), 0);
  // An edit is not a new record, so its post is refused. The refusal leaves the edit open, as the
  // successful CancelEdit after it shows.
  EXPECT_EQ(CvdEng::PostNewRecord(c), kApiNotEditing);
  EXPECT_EQ(CvdEng::CancelEdit(c), 0);
  // A new record, posted: the cursor stands on it.
  ASSERT_EQ(CvdEng::NewRecord(c), 0);
  TApiImage image(c);
  // The new record's own image is read first, so that the columns not set here keep what NewRecord
  // gave them.
  ASSERT_TRUE(image.Read(c));
  image.PutString(2, "neu");
  ASSERT_TRUE(image.Write(c));
  ASSERT_EQ(CvdEng::PostNewRecord(c), 0) << LastError();
  EXPECT_EQ(CvdEng::GetRecordNo(c), 3);
  EXPECT_EQ(CvdEng::GetRecordCount(c), 3);
  EXPECT_EQ(NameOf(c), "neu");
  // A copy carries the values.
  ASSERT_EQ(CvdEng::CopyRecord(c), 0);
  // CopyRecord opens a new record already filled from the current one, and it is stored by
  // PostNewRecord like any other.
  EXPECT_EQ(NameOf(c), "neu");
  ASSERT_EQ(CvdEng::PostNewRecord(c), 0) << LastError();
  EXPECT_EQ(CvdEng::GetRecordCount(c), 4);
  ASSERT_EQ(CvdEng::NewRecord(c), 0);
  // A cancelled new record leaves the count at 4; the delete that follows brings it to 3.
  EXPECT_EQ(CvdEng::CancelNewRecord(c), 0);
  EXPECT_EQ(CvdEng::GetRecordCount(c), 4);
  ASSERT_EQ(CvdEng::GotoRecord(c, 1), 1);
  ASSERT_EQ(CvdEng::DeleteRecord(c), 0) << LastError();
  EXPECT_EQ(CvdEng::GetRecordCount(c), 3);
  EXPECT_EQ(CvdEng::NewLinkedRecord(c, 0), kApiInvalidCursor);
  EXPECT_EQ(CvdEng::NewLinkedRecord(c, c + 1), kApiInvalidCursor);
  ASSERT_EQ(CvdEng::DeleteAllRecords(c), 0) << LastError();
  EXPECT_EQ(CvdEng::GetRecordCount(c), 0);
  EXPECT_EQ(CvdEng::FirstRecord(c), kApiNoRecord);
}

TEST_P(ApiCursors, TableUsageNamesTheSessionsOfTheLockFile) {
  const int16_t t = MakeNames("Namen", 5, {"a", "b"});
  ASSERT_GT(t, 0);
  const int16_t c = Open(t);
  ASSERT_GT(c, 0);
  auto usage = std::make_unique<TCvdTableUsage>();
  // A value the call has to overwrite: finding 0 afterwards proves that Waiting was really filled
  // in.
  usage->Waiting = 77;
  ASSERT_EQ(CvdEng::GetTableUsage(c, *usage), 0) << LastError();
  EXPECT_GE(usage->SessionCount, 1);
  EXPECT_EQ(usage->Waiting, 0);
  int inUse = 0;
  for (int i = 0; i < usage->SessionCount; ++i) inUse += usage->Entries[i].InUse ? 1 : 0;
  EXPECT_GE(inUse, 1);
  EXPECT_EQ(CvdEng::GetTableUsage(c + 1, *usage), kApiInvalidCursor);
  // The record round trip, with a full entry list and a name cut to 255.
  TCvdTableUsage made;
  made.SessionCount = 1000;
  made.LockCount = -1;
  made.ChangeCounter = 0xFFFFFFF0u;
  // The values vary with i, so entries swapped or shifted by the encoding would be noticed. Entry
  // 5, for example, gets user5, 35, not in use, 5 % 3 - 1 = 1, and 5.
  for (size_t i = 0; i < kTableUsageEntries; ++i)
    made.Entries[i] = {"user" + std::to_string(i), static_cast<uint32_t>(i * 7), i % 2 == 0,
                       static_cast<int32_t>(i % 3) - 1, static_cast<int32_t>(i)};
  std::vector<uint8_t> bytes(kTableUsageSize, 0xCC);
  EncodeTableUsage(made, std::span<uint8_t, kTableUsageSize>(bytes.data(), kTableUsageSize));
  EXPECT_EQ(DecodeTableUsage(std::span<const uint8_t, kTableUsageSize>(bytes.data(),
                                                                       kTableUsageSize)),
            made);
  made.Entries[3].UserName = std::string(400, 'x');
  EncodeTableUsage(made, std::span<uint8_t, kTableUsageSize>(bytes.data(), kTableUsageSize));
  EXPECT_EQ(DecodeTableUsage(std::span<const uint8_t, kTableUsageSize>(bytes.data(),
                                                                       kTableUsageSize))
                .Entries[3]
                .UserName,
            std::string(255, 'x'));
  // A lock file with more slots than the record holds reports 1000.
  std::vector<uint8_t> big(kTableUsageHeaderSize + kTableUsageEntrySize * 1200, 0);
  // The count is stored low byte first: 0x04B0 is 4 * 256 + 176 = 1200.
  big[0] = 0xB0;  // 1200
  big[1] = 0x04;
  EXPECT_EQ(TableUsageFromLockInfo(big).SessionCount, 1000);
}

struct TMovedCall {
  int32_t Session, Cursor, NewNo, OldNo;
};
// The callback below is a lambda without captures, so it can note its calls in a variable outside
// the test but not in a local one. It is cleared for each level.
std::vector<TMovedCall> movedCalls;

TEST_P(ApiCursors, ADeleteMovesTheLastRecordAndEveryCursorOfTheTableHears) {
  for (const uint16_t level : {uint16_t{4}, uint16_t{5}}) {
    SCOPED_TRACE(level);
    const int16_t t = MakeNames("Namen" + std::to_string(level), level, {"a", "b", "c", "d"});
    ASSERT_GT(t, 0);
    const int16_t a = Open(t);
    const int16_t b = Open(t);
    ASSERT_GT(b, 0);
    movedCalls.clear();
    ASSERT_EQ(CvdEng::SetRecordMovedCallback(b, [](int32_t s, int32_t c, int32_t n, int32_t o) {
                movedCalls.push_back({s, c, n, o});
              }), 0);
    // Record 4 is marked because it is the one that will move, and record 3 because it must stay.
    const std::array<int32_t, 2> marked{4, 3};
    ASSERT_EQ(CvdEng::MarkRecords(b, marked), 0);
    ASSERT_EQ(CvdEng::GotoRecord(a, 2), 2);
    // Deleting record 2 of 4 leaves a gap that the last record fills: d moves from 4 to 2. The
    // marks 4 and 3 of the other cursor thus become 2 and 3, and its callback hears of new number
    // 2 and old number 4.
    ASSERT_EQ(CvdEng::DeleteRecord(a), 0) << LastError();
    std::array<int32_t, 2> marks{};
    EXPECT_EQ(CvdEng::GetMarks(b, marks), 2);
    EXPECT_EQ(marks, (std::array<int32_t, 2>{2, 3}));
    ASSERT_EQ(movedCalls.size(), 1u);
    EXPECT_EQ(movedCalls[0].Session, session_);
    EXPECT_EQ(movedCalls[0].Cursor, b);
    EXPECT_EQ(movedCalls[0].NewNo, 2);
    EXPECT_EQ(movedCalls[0].OldNo, 4);
    ASSERT_EQ(CvdEng::GotoRecord(b, 2), 2);
    EXPECT_EQ(NameOf(b), "d");
    // With the callback taken away, the next delete moves a record again, but the number of noted
    // calls stays at 1.
    ASSERT_EQ(CvdEng::SetRecordMovedCallback(b, nullptr), 0);
    ASSERT_EQ(CvdEng::GotoRecord(a, 1), 1);
    ASSERT_EQ(CvdEng::DeleteRecord(a), 0);
    EXPECT_EQ(movedCalls.size(), 1u);
  }
}

// What MoveBy + GetRecordBuffer + GetRecordNo see, record by record: the
// reference a batched read must match.
struct TSeen {
  std::vector<std::string> Names;
  std::vector<int32_t> Numbers;
  bool operator==(const TSeen&) const = default;
};

// Reads up to count records with one call and decodes them into names and numbers; answer receives
// the call's own result. On a failing code the loop does not run, and the empty result can be
// compared with TSeen{}. The count must not be negative, since it sizes both buffers.
TSeen ReadBatch(int32_t cursor, int16_t start, int32_t count, int32_t& answer) {
  TApiImage image(cursor);
  const size_t size = image.Bytes.size();
  std::vector<uint8_t> images(size * static_cast<size_t>(count));
  std::vector<int32_t> numbers(static_cast<size_t>(count));
  answer = CvdEng::ReadRecords(cursor, start, count, images, numbers);
  TSeen seen;
  for (int32_t i = 0; i < answer; ++i) {
    // The images lie one behind the other without gaps. With records of 50 bytes, image 2 would
    // start at byte 100. Each is copied into the one TApiImage, which knows the column places.
    std::copy_n(images.begin() + static_cast<std::ptrdiff_t>(i * size), size, image.Bytes.begin());
    seen.Names.push_back(image.String(2));
    seen.Numbers.push_back(numbers[static_cast<size_t>(i)]);
  }
  return seen;
}

TEST_P(ApiCursors, ABatchedReadGivesWhatMovesAndReadsOneByOneGive) {
  const int16_t t = MakeNames("Namen", 5, {"g", "c", "a", "f", "b", "e", "d"});
  ASSERT_GT(t, 0);
  const int16_t c = Open(t);
  ASSERT_GT(c, 0);
  ASSERT_EQ(CvdEng::SetIndex(c, "nach_name", 0), 0) << LastError();
  // Both ways, one by one.
  TSeen forward, backward;
  for (int32_t r = CvdEng::FirstRecord(c); r >= 0; r = CvdEng::MoveBy(c, 1)) {
    forward.Names.push_back(NameOf(c));
    forward.Numbers.push_back(CvdEng::GetRecordNo(c));
  }
  for (int32_t r = CvdEng::LastRecord(c); r >= 0; r = CvdEng::MoveBy(c, -1)) {
    backward.Names.push_back(NameOf(c));
    backward.Numbers.push_back(CvdEng::GetRecordNo(c));
  }
  ASSERT_EQ(forward.Names, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));

  // Forward in batches of three: the last one short, then the end.
  TSeen batched;
  int32_t answer = 0;
  // The first call starts at the first record, and the later ones go on behind the last record
  // read. Seven records in threes give 3, 3 and 1, and the fourth call ends the loop with
  // kApiNoRecord.
  for (int16_t start = CvdEng::kReadFirst;; start = CvdEng::kReadNext) {
    const TSeen part = ReadBatch(c, start, 3, answer);
    if (answer <= 0) break;
    EXPECT_EQ(CvdEng::GetRecordNo(c), part.Numbers.back()) << "the cursor stands on the last one read";
    batched.Names.insert(batched.Names.end(), part.Names.begin(), part.Names.end());
    batched.Numbers.insert(batched.Numbers.end(), part.Numbers.begin(), part.Numbers.end());
    EXPECT_EQ(answer, batched.Names.size() < 7 ? 3 : 1);
  }
  EXPECT_EQ(answer, kApiNoRecord);
  EXPECT_EQ(batched, forward);
  EXPECT_EQ(NameOf(c), "g") << "the end keeps the place";

  // Backward from the last, in one batch larger than the table.
  EXPECT_EQ(ReadBatch(c, CvdEng::kReadLast, 10, answer), backward);
  EXPECT_EQ(answer, 7);
  // The backward batch ended on a, the first in this order, so there is no record before it.
  EXPECT_EQ(ReadBatch(c, CvdEng::kReadPrior, 2, answer), TSeen{});
  EXPECT_EQ(answer, kApiNoRecord);

  // The current record, then on from it.
  ASSERT_EQ(CvdEng::GotoRecord(c, forward.Numbers[3]), forward.Numbers[3]);
  EXPECT_EQ(ReadBatch(c, CvdEng::kReadCurrent, 2, answer).Names, (std::vector<std::string>{"d", "e"}));
  // The batch before this one left the cursor on e, so the record before it is d.
  EXPECT_EQ(ReadBatch(c, CvdEng::kReadPrior, 1, answer).Names, (std::vector<std::string>{"d"}));

  // Record numbers are optional; short buffers and unknown starts change nothing.
  const size_t size = static_cast<size_t>(CvdEng::GetRecordSize(c));
  std::vector<uint8_t> images(2 * size);
  // Room for one number, while the image buffer holds two records: each buffer is checked against
  // the count by itself.
  std::vector<int32_t> numbers(1);
  EXPECT_EQ(CvdEng::ReadRecords(c, CvdEng::kReadFirst, 2, images, {}), 2);
  EXPECT_EQ(CvdEng::ReadRecords(c, CvdEng::kReadFirst, 3, images, {}), kApiBufferTooSmall);
  EXPECT_EQ(CvdEng::ReadRecords(c, CvdEng::kReadFirst, 2, images, numbers), kApiBufferTooSmall);
  EXPECT_EQ(CvdEng::ReadRecords(c, CvdEng::kReadFirst, -1, images, {}), kApiBufferTooSmall);
  EXPECT_EQ(CvdEng::ReadRecords(c, 9, 1, images, {}), kApiWrongContext);
  EXPECT_EQ(CvdEng::ReadRecords(c, CvdEng::kReadFirst, 0, {}, {}), 0);
  // The last successful read that moved the cursor ended on b. It still stands there, so neither
  // the refused calls nor the read of 0 records moved it.
  EXPECT_EQ(NameOf(c), "b");
  EXPECT_EQ(CvdEng::ReadRecords(c + 1, CvdEng::kReadFirst, 1, images, {}), kApiInvalidCursor);
}

// A data set's edit and its post, one call each: the record at a number is
// taken and read, written back and posted; a new record is posted the same
// way. A missing record or a short image leaves no edit open.
TEST_P(ApiCursors, AnEditAtARecordNumberAndItsPostAreOneCallEach) {
  const int16_t t = MakeNames("Namen", 5, {"a", "b", "c"});
  ASSERT_GT(t, 0);
  const int16_t c = Open(t);
  ASSERT_GT(c, 0);
  ASSERT_GE(CvdEng::FirstRecord(c), 0);
  ASSERT_GE(CvdEng::MoveBy(c, 1), 0);
  const int32_t second = CvdEng::GetRecordNo(c);
  ASSERT_GE(CvdEng::LastRecord(c), 0);
  TApiImage image(c);
  const size_t size = image.Bytes.size();

  EXPECT_EQ(CvdEng::EditRecordAt(c, second, std::span(image.Bytes).first(size - 1)), kApiBufferTooSmall);
  EXPECT_LT(CvdEng::EditRecordAt(c, 999, image.Bytes), 0);
  // On success the answer is the record number itself, and the image has been filled with that
  // record in the same call.
  ASSERT_EQ(CvdEng::EditRecordAt(c, second, image.Bytes), second) << LastError();
  EXPECT_EQ(image.String(2), "b");
  image.PutString(2, "bb");
  EXPECT_EQ(CvdEng::PostRecordAt(c, second, std::span(image.Bytes).first(size - 1)), kApiBufferTooSmall);
  // The short image before did no harm to the change: the same post with the whole image succeeds.
  ASSERT_EQ(CvdEng::PostRecordAt(c, second, image.Bytes), 0) << LastError();
  // There is no edit left to post, which shows that PostRecordAt stored and ended it.
  EXPECT_EQ(CvdEng::PostEdit(c), kApiNotEditing);
  ASSERT_EQ(CvdEng::GotoRecord(c, second), second);
  EXPECT_EQ(NameOf(c), "bb");

  ASSERT_EQ(CvdEng::NewRecord(c), 0);
  ASSERT_TRUE(image.Read(c));
  image.PutString(2, "d");
  // Number 0 posts the new record that NewRecord opened, as it has no number yet. The cursor then
  // stands on it.
  ASSERT_EQ(CvdEng::PostRecordAt(c, 0, image.Bytes), 0) << LastError();
  EXPECT_EQ(CvdEng::GetRecordCount(c), 4);
  EXPECT_EQ(NameOf(c), "d");
  EXPECT_EQ(CvdEng::PostRecordAt(c + 1, 0, image.Bytes), kApiInvalidCursor);
}

// The list holds Local and, depending on CVD_API_REMOTE, one remote factory. FactoryName puts the
// factory's name at the end of each test name, so a run can be limited to one of them by a filter.
INSTANTIATE_TEST_SUITE_P(Factories, ApiCursors, ::testing::ValuesIn(ApiSessionFactories()),
                         FactoryName);

}  // namespace
}  // namespace cvd::apitest

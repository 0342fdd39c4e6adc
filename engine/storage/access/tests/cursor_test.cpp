// Cursors on a real table: the cursor table's slots, record operations and
// moves with the API's codes, record images, filter views, marks and their
// renumbering, orders by name, the scan's progress and user break, deleting
// marked records, and SQL filters through the seam with hostile literals.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <tuple>

#include "engine/foundation/schema/index_fields.h"
#include "engine/foundation/schema/named_defs.h"
#include "engine/foundation/text/text_forms.h"
#include "engine/storage/access/sql_filter.h"
#include "engine/storage/access/tests/cursor_fixture.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

using TC = TCvdCursor;

// Both ends are included, so Range(15, 20) holds six numbers; a from above to gives an empty list.
std::vector<int32_t> Range(int32_t from, int32_t to) {
  std::vector<int32_t> v;
  for (int32_t i = from; i <= to; ++i) v.push_back(i);
  return v;
}

// Fills the whole cursor table, frees one slot in the middle and checks which handle the next open
// gets. Handles are process-wide numbers here: the test looks them up with IsValidCursor and
// CursorOf without naming the session.
TEST_F(CursorOnTable, TheTableHands255SlotsOutLowestFirst) {
  std::vector<int16_t> handles;
  for (int i = 0; i < kCursorSlots; ++i)
    handles.push_back(OpenCursor(session.Services(), "C" + std::to_string(i), table->Handle()));
  // Handles are one-based: the first open answers 1 and the last kCursorSlots, which leaves 0 free
  // to mean no cursor.
  for (int i = 0; i < kCursorSlots; ++i) ASSERT_EQ(handles[size_t(i)], i + 1);
  EXPECT_EQ(OpenCursor(session.Services(), "C256", table->Handle()), kApiNoMemory);
  // Slots 1 to 255 are all open here, so a range check that narrowed the handle to a byte would
  // show up: 1000 would become 232 and 65535 would become 255, both of them open.
  for (uint16_t h : {0, 256, 1000, 65535}) EXPECT_FALSE(IsValidCursor(h)) << h;
  EXPECT_TRUE(IsValidCursor(255));
  EXPECT_EQ(CursorOf(17)->CursorHandle(), 17);
  EXPECT_EQ(CursorOf(17)->GlobalHandle(), table->GetGlobalHandle());

  EXPECT_EQ(CloseCursor(100), kApiOk);
  // Closing is not idempotent: the second close of the same handle finds the slot empty and says
  // so.
  EXPECT_EQ(CloseCursor(100), kApiInvalidCursor);
  EXPECT_EQ(CloseCursor(0), kApiInvalidCursor);
  EXPECT_EQ(CloseCursor(300), kApiInvalidCursor);
  EXPECT_FALSE(IsValidCursor(100));
  // Slot 100 is the one free slot at this point, so the answer proves that a closed slot is handed
  // out again.
  EXPECT_EQ(OpenCursor(session.Services(), "again", table->Handle()), 100);
  // The table is full again after the reopening, yet the answer is about the relation and not
  // kApiNoMemory. A bad relation handle must therefore be reported ahead of the lack of a slot.
  EXPECT_EQ(OpenCursor(session.Services(), "x", 77), kApiInvalidRelation);
  EXPECT_EQ(OpenCursor(session.Services(), "x", 0), kApiInvalidRelation);
  CloseSessionCursors(session.Services());
  for (uint16_t h = 1; h <= kCursorSlots; ++h) ASSERT_FALSE(IsValidCursor(h)) << h;
}

// Walks one cursor through inserting, moving, editing and deleting. The steps build on each other:
// the moves need the three records inserted first, and the edits work on record 2 of those.
TEST_F(CursorOnTable, RecordOperationsAndMovesAnswerTheApiCodes) {
  TCvdCursor& c = OpenOn("Ops");
  EXPECT_EQ(c.First(), kApiNoRecord) << "an empty table";
  EXPECT_EQ(c.PostInsert(), kApiNotEditing);
  EXPECT_EQ(c.CancelInsert(), kApiNotEditing);
  EXPECT_EQ(c.PostEdit(), kApiNotEditing);
  // The records get the numbers 1, 2 and 3 while their Nr values are 30, 10 and 20, so a record
  // number cannot be mistaken for a value. The value goes straight into the cursor's record buffer
  // between NewRecord and PostInsert.
  for (int32_t nr : {30, 10, 20}) {
    ASSERT_EQ(c.NewRecord(), kApiOk);
    table->PutIntegerValue(c.Accessor().GetRecordBuffer(), kNr, false, nr);
    // The refused PostEdit must leave the pending insertion intact, because PostInsert has to
    // succeed right after it.
    ASSERT_EQ(c.PostEdit(), kApiNotEditing) << "inserting, not editing";
    ASSERT_EQ(c.PostInsert(), kApiOk) << session.Services().ErrorText();
  }
  // Posting leaves the cursor on the record it just wrote.
  EXPECT_EQ(c.GetRecordNo(), 3);
  EXPECT_EQ(c.RecordCount(), 3);
  EXPECT_EQ(c.PhysicalRecordCount(), 3);
  EXPECT_EQ(c.IsSequenced(), 1);
  EXPECT_TRUE(c.IsWritable());

  // First and Last answer 1 for success, whichever record they reach: Last below also answers 1
  // while standing on record 3. Next and MoveBy answer kApiOk instead.
  EXPECT_EQ(c.First(), 1);
  EXPECT_EQ(c.GetRecordNo(), 1);
  EXPECT_EQ(c.Next(), kApiOk);
  EXPECT_EQ(c.Last(), 1);
  EXPECT_EQ(c.GetRecordNo(), 3);
  EXPECT_EQ(c.Next(), kApiNoRecord);
  // Starts from record 3, which shows that the failed Next before it did not move the cursor: 3 -
  // 2 = 1.
  EXPECT_EQ(c.MoveBy(-2), kApiOk);
  EXPECT_EQ(c.GetRecordNo(), 1);
  EXPECT_EQ(c.MoveBy(7), kApiNoRecord);
  EXPECT_EQ(c.GotoRecord(-3), kApiNoRecord);
  EXPECT_EQ(c.GotoRecord(9), kApiNoRecord);
  // GotoRecord and GotoSequenceNo answer the number reached. In physical order with no view on,
  // sequence number and record number are the same.
  EXPECT_EQ(c.GotoRecord(2), 2);
  EXPECT_EQ(c.GotoSequenceNo(3), 3);
  EXPECT_EQ(c.GetRecordNo(), 3);
  EXPECT_EQ(c.GotoSequenceNo(4), kApiNoRecord);

  ASSERT_EQ(c.GotoRecord(2), 2);
  ASSERT_EQ(c.Edit(), kApiOk);
  table->PutIntegerValue(c.Accessor().GetRecordBuffer(), kNr, false, 11);
  ASSERT_EQ(c.PostEdit(), kApiOk) << session.Services().ErrorText();
  EXPECT_EQ(NrOf(2), 11);
  // The second edit is given up after the buffer already holds 99. NrOf reads the stored record,
  // so 11 must still be there.
  ASSERT_EQ(c.Edit(), kApiOk);
  table->PutIntegerValue(c.Accessor().GetRecordBuffer(), kNr, false, 99);
  EXPECT_EQ(c.CancelEdit(), kApiOk);
  EXPECT_EQ(NrOf(2), 11);
  EXPECT_EQ(c.Delete(), kApiOk);
  EXPECT_EQ(c.RecordCount(), 2);

  TCvdFieldSpec field;
  // Columns count from 1, and this table has two, so 0 and 3 lie just outside the range on either
  // side.
  EXPECT_EQ(c.GetColumnDefRecord(0, field), kApiUnknownColumn);
  EXPECT_EQ(c.GetColumnDefRecord(3, field), kApiUnknownColumn);
  ASSERT_EQ(c.GetColumnDefRecord(2, field), kApiOk);
  EXPECT_EQ(field.Name, "Name");
  EXPECT_EQ(c.ColumnCount(), 2);
  EXPECT_EQ(c.ColumnType(1), ctLongInt);
  uint16_t found = 9;
  // Column 1 is a plain ctLongInt. The caller gets the API's code, while the more specific -49
  // stays in the session's services.
  EXPECT_EQ(c.ResolveLinkText(1, u"x", found), kApiUnknownColumn);
  EXPECT_EQ(session.Services().ErrorCode(), -49);
  EXPECT_TRUE(c.IsConsistent());
}

// Follows a memo's block number through the record image: pending before the post, real after it,
// and protected against a number the caller puts in. The second half checks which columns and
// lengths a transfer accepts.
TEST_F(CursorOnTable, RecordImagesKeepTheStoredBlocksAndTransfersCheckTheirColumn) {
  ASSERT_EQ(session.Create("Akten.dat",
                           {{"Nr", ctLongInt, 0}, {"Notiz", ctMemo, 0}, {"Text", ctWideMemo, 0}}),
            0);
  TCvdTableRelation* akten = session.Open("Akten.dat");
  ASSERT_NE(akten, nullptr) << session.Services().ErrorText();
  const int16_t handle = OpenCursor(session.Services(), "Akten", akten->Handle());
  ASSERT_GT(handle, 0);
  TCvdCursor& c = *CursorOf(static_cast<uint16_t>(handle));
  std::vector<uint8_t> image(static_cast<size_t>(c.GetRecordSize()));
  const std::string memo(3000, 'm');
  const auto memoBytes = std::span(reinterpret_cast<const uint8_t*>(memo.data()), memo.size());
  // Reads the block number held in column 2 of a raw record image, without going through the
  // cursor, so that images and the cursor's own record can be compared.
  auto block = [&](const std::vector<uint8_t>& record) {
    int32_t no = 0;
    akten->GetBlockNo(record.data(), 2, no);
    return no;
  };

  // A transfer for writing needs a record being inserted or edited; the same call is judged by its
  // column and length once Edit has run.
  EXPECT_EQ(c.BeginTransferWrite(2, 4), kApiNotEditing);
  ASSERT_EQ(c.NewRecord(), kApiOk);
  ASSERT_EQ(c.WriteBlob(2, memoBytes), kApiOk);
  ASSERT_EQ(c.GetRecordImage(image), kApiOk);
  EXPECT_EQ(block(image), -1) << "a new value waits in the pending list";
  ASSERT_EQ(c.PostInsert(), kApiOk) << session.Services().ErrorText();
  ASSERT_EQ(c.GetRecordImage(image), kApiOk);
  // Posting replaces the -1 with the number of the block that now holds the memo. This is the
  // reference value for the checks on the caller's image.
  const int32_t stored = block(image);
  ASSERT_GE(stored, 1);

  // A caller's image never moves the record onto another chain; -1 only
  // says "changed".
  ASSERT_EQ(c.Edit(), kApiOk);
  // One image carries a foreign block number and a changed Nr. The number must be ignored and the
  // 42 taken over, so the image is merged by column and not refused as a whole.
  akten->PutBlockNumber(image.data(), 2, stored + 7);
  akten->PutIntegerValue(image.data(), 1, false, 42);
  ASSERT_EQ(c.PutRecordImage(image), kApiOk);
  std::vector<uint8_t> now(image.size());
  c.Accessor().CopyRecordTo(now);
  EXPECT_EQ(block(now), stored);
  int32_t nr = 0;
  akten->GetIntegerValue(now.data(), 1, nr);
  EXPECT_EQ(nr, 42);
  // With -1 in the image the record ends up with block number 0, neither the old chain nor the -1
  // itself. This affects the edited copy; the CancelEdit further down keeps the stored memo for
  // the read at the end.
  akten->PutBlockNumber(image.data(), 2, -1);
  ASSERT_EQ(c.PutRecordImage(image), kApiOk);
  c.Accessor().CopyRecordTo(now);
  EXPECT_EQ(block(now), 0);

  // A WideMemo holds two-byte characters, so 3 bytes are refused and 4 accepted. Column 1 is an
  // integer and takes no transfer; 0 and 4 lie outside the three columns.
  struct Case {
    int column;
    int32_t length;
    int16_t answer;
  } const cases[] = {{3, 3, kApiUnknownColumn},  // an odd length for a WideMemo
                     {3, 4, kApiOk},
                     {1, 4, kApiUnknownColumn},
                     {0, 4, kApiUnknownColumn},
                     {4, 4, kApiUnknownColumn}};
  for (const Case& k : cases)
    EXPECT_EQ(c.BeginTransferWrite(k.column, k.length), k.answer) << k.column << "/" << k.length;
  // Column 3 accepted a transfer in the loop; it is cleared before the edit is cancelled.
  c.ClearCurrentTransfer();
  EXPECT_EQ(c.CancelEdit(), kApiOk);
  uint16_t blobType = 0;
  EXPECT_EQ(c.LoadTransfer(0, -1, blobType), kApiUnknownColumn);
  ASSERT_EQ(c.GotoRecord(1), 1);
  // LoadTransfer answers the length in bytes, here 3000, and ReadTransfer the number of bytes it
  // copied. Getting the original text back also shows that the cancelled edit did not touch the
  // stored memo.
  ASSERT_EQ(c.LoadTransfer(2, -1, blobType), static_cast<int32_t>(memo.size()));
  std::vector<uint8_t> back(memo.size());
  EXPECT_EQ(c.ReadTransfer(back, static_cast<int32_t>(back.size())),
            static_cast<int32_t>(memo.size()));
  EXPECT_TRUE(std::equal(back.begin(), back.end(), memo.begin()));
}

// Builds a table whose id is its third column, then lets the cursor fill that column from a text
// and finds the record again by the same text.
TEST_F(CursorOnTable, ANewRecordTakesItsIdFieldsFromAText) {
  TCvdIndexFields id;
  ClearIndexFields(id);
  // The id consists of one entry, column 3, which is Code. Column numbers follow the order of the
  // AddColumn calls below, so inserting a column before Code would change this entry too.
  index_fields::SetEntry(id, 1, 3, 4, ctLongInt);
  {
    // The table is created and closed inside this block and then opened anew, so the rest of the
    // test works with the definition read back from the files. PrepareCreate comes before the
    // columns, and the id fields are set before CreateFiles writes them.
    TCvdTableRelation& created = session.NewTable("Liste.dat", 0x10F);
    created.PrepareCreate(4);
    ASSERT_EQ(created.DataFile().AddColumn("Nummer", ctAutoInc, 0, 0, "", ""), 0);
    ASSERT_EQ(created.DataFile().AddColumn("Name", ctString, 20, 0, "", ""), 0);
    ASSERT_EQ(created.DataFile().AddColumn("Code", ctLongInt, 0, 0, "", ""), 0);
    created.SetIdIndexFields(id);
    TCvdNamedDefs keys, foreignKeys;
    ASSERT_EQ(created.CreateFiles(keys, foreignKeys), 0) << session.Services().ErrorText();
    created.Close();
  }
  TCvdTableRelation* liste = session.Open("Liste.dat");
  ASSERT_NE(liste, nullptr) << session.Services().ErrorText();
  // The id index has survived the closing and reopening.
  ASSERT_GE(liste->IdIndexSlot(), 0);
  const int16_t handle = OpenCursor(session.Services(), "Liste", liste->Handle());
  ASSERT_GT(handle, 0);
  TCvdCursor& c = *CursorOf(static_cast<uint16_t>(handle));
  // The text is converted to the type of the id column: "4711" is read back below as the integer
  // 4711.
  ASSERT_EQ(c.NewRecordWithId("4711"), kApiOk);
  ASSERT_EQ(c.PostInsert(), kApiOk) << session.Services().ErrorText();
  int32_t code = 0;
  ASSERT_TRUE(liste->GetIntegerValue(c.Accessor().GetRecordBuffer(), 3, code));
  EXPECT_EQ(code, 4711);
  int32_t autoInc = 0;
  ASSERT_TRUE(liste->GetIntegerValue(c.Accessor().GetRecordBuffer(), 1, autoInc));
  uint16_t found = 0;
  // The lookup is compared with the value of the ctAutoInc column, which is read after the post.
  EXPECT_EQ(liste->FindRecordById(u"4711", found), autoInc);
  EXPECT_EQ(found, 2);
}

// Runs one cursor through several filters in turn. SetFilter fills Marks() with the matches; the
// view changes when SetFilterActive(true) puts them in place.
TEST_F(CursorOnTable, FilterViewsShowTheMatchesAndFollowNewRecords) {
  InsertNumbered(1, 20);
  TCvdCursor& c = OpenOn("Filter");
  EXPECT_EQ(c.SetFilterActive(false), kApiInvalidAccess) << "no view is on";
  ASSERT_EQ(c.SetFilter(u"Nr >= 15", TC::kMarkAdd), kApiOk);
  EXPECT_EQ(Live(c.Marks()), Range(15, 20));
  // The second round shows that the filter can be switched on again without being set again, and
  // that switching it off gave the full table back.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(c.SetFilterActive(true), kApiOk);
    EXPECT_EQ(View(c), Range(15, 20)) << round;
    EXPECT_TRUE(c.IsConsistent());
    ASSERT_EQ(c.SetFilterActive(false), kApiOk);
    EXPECT_EQ(View(c), Range(1, 20)) << round;
    EXPECT_TRUE(c.IsConsistent());
  }

  ASSERT_EQ(c.SetFilterActive(true), kApiOk);
  ASSERT_EQ(c.GotoRecord(16), 16);
  // Record 3 exists but lies outside the view, which is enough for a refusal.
  EXPECT_EQ(c.GotoRecord(3), kApiNoRecord);
  EXPECT_EQ(c.GetRecordNo(), 16) << "the cursor stays where it was";

  // Another accessor's new record that meets the filter joins the view at
  // the next synchronisation; the view is recomputed once.
  Insert(30, "K30");
  Insert(2, "K2");
  const int before = Solver().evaluations;
  // Records 21 (Nr 30) and 22 (Nr 2) are new, so one pass over the table evaluates 20 + 2 = 22
  // records. A second pass would give 44. The next call answers 0 because nothing has changed
  // since.
  EXPECT_EQ(c.Synchronize(false), 1);
  EXPECT_EQ(Solver().evaluations - before, 22);
  EXPECT_EQ(c.Synchronize(false), 0);
  // Compares Nr values, since the joined record has number 21 but Nr 30.
  EXPECT_EQ(Nrs(View(c)), (std::vector<int32_t>{15, 16, 17, 18, 19, 20, 30}));
  ASSERT_EQ(c.SetFilterActive(false), kApiOk);

  // A filter that matches nothing gives an empty view.
  ASSERT_EQ(c.SetFilter(u"Nr > 100", TC::kMarkAdd), kApiOk);
  // An active filter without matches must not fall back to the whole table: each move reports that
  // there is no record.
  ASSERT_EQ(c.SetFilterActive(true), kApiOk);
  EXPECT_EQ(c.First(), kApiNoRecord);
  EXPECT_EQ(c.Last(), kApiNoRecord);
  EXPECT_EQ(c.Next(), kApiNoRecord);
  EXPECT_EQ(c.MoveBy(-1), kApiNoRecord);
  ASSERT_EQ(c.SetFilterActive(false), kApiOk);

  // Options: case and a trailing "*".
  ASSERT_EQ(c.SetFilter(u"Name = 'k7'", TC::kMarkAdd), kApiOk);
  EXPECT_TRUE(Live(c.Marks()).empty());
  ASSERT_EQ(c.SetFilter(u"Name = 'k7'", TC::kMarkAdd | TC::kCaseInsensitive), kApiOk);
  EXPECT_EQ(Live(c.Marks()), std::vector<int32_t>{7});
  // As a prefix, K1 matches K1 itself and K10 to K19, which makes eleven records; K2 and K30 stay
  // out.
  ASSERT_EQ(c.SetFilter(u"Name = 'K1*'", TC::kMarkAdd | TC::kPrefixPattern), kApiOk);
  EXPECT_EQ(Nrs(Live(c.Marks())),
            (std::vector<int32_t>{1, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
  EXPECT_EQ(session.Services().CompareOptions, kCompareCaseSensitive) << "restored after the scan";

  // Two levels of error: the call answers the API's code, and the services keep the detailed one.
  // A condition that cannot be compiled answers kApiBadCondition, a failing scan kApiReadError.
  EXPECT_EQ(c.SetFilter(u"Nr >>> 3", TC::kMarkAdd), kApiBadCondition);
  EXPECT_EQ(session.Services().ErrorCode(), -25) << "the coder's error stays";
  EXPECT_EQ(c.MarkByCondition(u"ERROR", TC::kMarkAdd, nullptr), kApiReadError);
  EXPECT_EQ(session.Services().ErrorCode(), -7);
}

// Covers the cursor's own posts, which update the view without a Synchronize: leaving a filter,
// joining a filter and joining a list of marks.
TEST_F(CursorOnTable, PostedRecordsLeaveOrJoinTheListsOfTheView) {
  InsertNumbered(1, 20);
  TCvdCursor& c = OpenOn("Posts");
  ASSERT_EQ(c.SetFilter(u"Nr >= 15", TC::kMarkAdd), kApiOk);
  ASSERT_EQ(c.SetFilterActive(true), kApiOk);

  // An edited record that no longer meets the filter leaves the view; the
  // cursor goes to the next listed record, or the previous one at the end.
  struct Case {
    // The first case leaves 15, 16, 18, 19, 20 and moves on to 18. In the second, 20 is the end of
    // the list, so the cursor steps back to 19. The cases run on the same view, so their order
    // matters.
    int32_t standOn, expected;
  } const cases[] = {{17, 18}, {20, 19}};
  for (const Case& k : cases) {
    ASSERT_EQ(c.GotoRecord(k.standOn), k.standOn);
    ASSERT_EQ(c.Edit(), kApiOk);
    table->PutIntegerValue(c.Accessor().GetRecordBuffer(), kNr, false, 3);
    ASSERT_EQ(c.PostEdit(), kApiOk);
    EXPECT_EQ(c.GetRecordNo(), k.expected) << k.standOn;
  }
  EXPECT_EQ(View(c), (std::vector<int32_t>{15, 16, 18, 19}));

  // A new record that meets the filter joins the view at once.
  ASSERT_EQ(c.NewRecord(), kApiOk);
  table->PutIntegerValue(c.Accessor().GetRecordBuffer(), kNr, false, 77);
  ASSERT_EQ(c.PostInsert(), kApiOk);
  // The list is in record order here, so the new record 21 is at its end.
  EXPECT_EQ(Live(c.Accessor().Marks()).back(), 21);
  ASSERT_EQ(c.SetFilterActive(false), kApiOk);

  // A new record while the cursor shows marked records joins the marks.
  ASSERT_EQ(c.ClearMarks(), kApiOk);
  // The two records edited above now have Nr 3; the bound of 2 keeps them out and the count at 2.
  ASSERT_EQ(c.MarkByCondition(u"Nr <= 2", TC::kMarkAdd, nullptr), 2);
  ASSERT_EQ(c.SetIndex("Markierung", true), kApiOk);
  ASSERT_EQ(c.NewRecord(), kApiOk);
  table->PutIntegerValue(c.Accessor().GetRecordBuffer(), kNr, false, 500);
  ASSERT_EQ(c.PostInsert(), kApiOk);
  // Nr 500 does not meet the condition that made the marks. The list of marks is not a filter, so
  // a new record joins whatever its values are.
  EXPECT_EQ(Nrs(Live(c.Accessor().Marks())), (std::vector<int32_t>{1, 2, 500}));
  EXPECT_EQ(c.GetRecordNo(), 22);
  EXPECT_TRUE(c.IsConsistent());
}

// In an ordered view a posted record has to be placed by its key, not appended or left where it
// was. Records 1 to 4 hold Nr 40, 10, 30 and 20, so key order and record order differ.
TEST_F(CursorOnTable, PostedRecordsTakeTheirKeyPlaceInAnOrderedView) {
  for (int32_t nr : {40, 10, 30, 20}) Insert(nr, "K" + std::to_string(nr));
  TCvdCursor& c = OpenOn("Ordered");
  ASSERT_EQ(c.SetOrderIndex("ByNr"), kApiOk);
  ASSERT_EQ(c.SetFilter(u"Nr >= 15", TC::kMarkAdd), kApiOk);
  ASSERT_EQ(c.SetFilterActive(true), kApiOk);
  EXPECT_EQ(Nrs(Live(c.Accessor().Marks())), (std::vector<int32_t>{20, 30, 40}));
  ASSERT_EQ(c.NewRecord(), kApiOk);
  table->PutIntegerValue(c.Accessor().GetRecordBuffer(), kNr, false, 25);
  ASSERT_EQ(c.PostInsert(), kApiOk);
  // The new record has number 5, the highest, but its key 25 puts it between 20 and 30.
  EXPECT_EQ(Nrs(Live(c.Accessor().Marks())), (std::vector<int32_t>{20, 25, 30, 40}));
  ASSERT_EQ(c.GotoRecord(4), 4);  // Nr 20
  ASSERT_EQ(c.Edit(), kApiOk);
  // Changing the key from 20 to 35 moves record 4 from behind 25 to between 30 and 40. The cursor
  // follows the record and stays on number 4.
  table->PutIntegerValue(c.Accessor().GetRecordBuffer(), kNr, false, 35);
  ASSERT_EQ(c.PostEdit(), kApiOk);
  EXPECT_EQ(Nrs(Live(c.Accessor().Marks())), (std::vector<int32_t>{25, 30, 35, 40}));
  EXPECT_EQ(c.GetRecordNo(), 4);
  EXPECT_EQ(Nrs(View(c)), (std::vector<int32_t>{25, 30, 35, 40}));
}

// The order SetIndex chose is the view's until another order is chosen:
// a recomputed view and the end of a filtered view come back to it.
TEST_F(CursorOnTable, AnIndexChosenBySetIndexOutlivesRefreshAndTheFilterView) {
  // The names run against the numbers: Nr 1 gets "D", 2 "C", 3 "B" and 4 "A", so order by name is
  // exactly the reverse of physical order.
  for (int32_t nr : {1, 2, 3, 4}) Insert(nr, std::string(1, static_cast<char>('E' - nr)));
  TCvdCursor& c = OpenOn("Kept");
  ASSERT_EQ(c.SetIndex("ByName", false), kApiOk);
  // This local list hides the byName that the marks test compares with IndexNo().
  const std::vector<int32_t> byName{4, 3, 2, 1};
  ASSERT_EQ(Nrs(View(c)), byName);
  ASSERT_EQ(c.Refresh(), kApiOk);
  EXPECT_EQ(Nrs(View(c)), byName) << "after Refresh";
  ASSERT_EQ(c.SetFilter(u"Nr >= 2", TC::kMarkAdd), kApiOk);
  ASSERT_EQ(c.SetFilterActive(true), kApiOk);
  EXPECT_EQ(Nrs(View(c)), (std::vector<int32_t>{4, 3, 2}));
  ASSERT_EQ(c.SetFilterActive(false), kApiOk);
  EXPECT_EQ(Nrs(View(c)), byName) << "after the filtered view";
  // "0" sorts before "A", so the new record must come first. If the synchronisation fell back to
  // physical order, it would come last.
  Insert(5, "0");
  EXPECT_EQ(c.Synchronize(false), 1);
  EXPECT_EQ(Nrs(View(c)), (std::vector<int32_t>{5, 4, 3, 2, 1})) << "after a synchronisation";
  // Physical order, once chosen, stays too.
  ASSERT_EQ(c.SetIndex("Nummer", false), kApiOk);
  ASSERT_EQ(c.Refresh(), kApiOk);
  EXPECT_EQ(Nrs(View(c)), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

// One long sequence on one cursor; each part starts from the marks, filter and order left by the
// part before it, so steps cannot be moved or removed on their own.
TEST_F(CursorOnTable, MarksOrdersByNameAndLocatingMarkedRecords) {
  InsertNumbered(1, 20);
  TCvdCursor& c = OpenOn("Marks");
  ASSERT_EQ(c.MarkByCondition(u"Nr = 3", TC::kMarkAdd, nullptr), 1);
  // Record 3 was marked and drops out, while 1, 2, 4 and 5 come in. The answer counts the records
  // that met the condition, five, and not the four now marked.
  ASSERT_EQ(c.MarkByCondition(u"Nr <= 5", TC::kMarkToggle, nullptr), 5);
  EXPECT_EQ(Live(c.Marks()), (std::vector<int32_t>{1, 2, 4, 5}));
  ASSERT_EQ(c.MarkByCondition(u"Nr <= 5", TC::kMarkToggle, nullptr), 5);
  EXPECT_EQ(Live(c.Marks()), std::vector<int32_t>{3}) << "toggled twice: as it was";
  ASSERT_EQ(c.MarkByCondition(u"Nr <= 3", TC::kMarkAdd, nullptr), 3);
  // Record 3 keeps its place and 1 and 2 are appended: marks stand in the order they were added.
  // The answer is again the number of matches, though one was marked already.
  EXPECT_EQ(Live(c.Marks()), (std::vector<int32_t>{3, 1, 2})) << "no record twice";
  ASSERT_EQ(c.MarkByCondition(u"Nr = 1", TC::kMarkRemove, nullptr), 1);
  EXPECT_EQ(Live(c.Marks()), (std::vector<int32_t>{3, 2}));
  std::vector<int32_t> out(1);
  // Two records are marked but the buffer has room for one; the answer is the number written.
  EXPECT_EQ(c.GetMarks(out), 1);
  EXPECT_EQ(out[0], 3);
  // kMarkLocate moves the cursor to the match and leaves the marks alone: 12 does not appear when
  // the list is checked again below.
  ASSERT_EQ(c.MarkByCondition(u"Nr = 12", TC::kMarkLocate, nullptr), 1);
  EXPECT_EQ(c.GetRecordNo(), 12);

  // The rows share one cursor, so each starts from the order the previous one left. The names
  // ignore case, an empty name means physical order, and the list of marks is reachable when
  // useMarks is set. The last row hands the marks over to the accessor, which the checks after the
  // loop rely on.
  struct Case {
    const char* name;
    bool useMarks;
    int16_t answer;
    uint8_t order;
  } const cases[] = {
      {"Markierung", false, kApiInvalidAccess, TCvdAccessor::kOrderPhysical},
      {"Unbekannt", false, kApiInvalidAccess, TCvdAccessor::kOrderPhysical},
      {"byname", false, kApiOk, TCvdAccessor::kOrderIndex},
      {"NUMMER", false, kApiOk, TCvdAccessor::kOrderPhysical},
      {"BYNR", false, kApiOk, TCvdAccessor::kOrderIndex},
      {"", false, kApiOk, TCvdAccessor::kOrderPhysical},
      {"markierung", true, kApiOk, TCvdAccessor::kOrderMarked},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(c.SetIndex(k.name, k.useMarks), k.answer) << k.name;
    EXPECT_EQ(c.Accessor().Order(), k.order) << k.name;
  }
  // The marks went to the accessor; a filter now scans only them.
  EXPECT_EQ(Live(c.Accessor().Marks()), (std::vector<int32_t>{3, 2}));
  EXPECT_EQ(c.Marks().LiveCount(), 0);
  // Records 4 to 20 also meet the condition, but the scan is limited to the marked records 3 and
  // 2, so 3 is the sole match.
  ASSERT_EQ(c.SetFilter(u"Nr >= 3", TC::kMarkAdd), kApiOk);
  EXPECT_EQ(Live(c.Marks()), std::vector<int32_t>{3});
  // Leaving the marked order with useMarks set moves the accessor's list back to Marks, in place
  // of the filter's result {3}.
  ASSERT_EQ(c.SetIndex("Nummer", true), kApiOk);
  EXPECT_EQ(Live(c.Marks()), (std::vector<int32_t>{3, 2})) << "the list came back";
  EXPECT_EQ(c.Accessor().Marks().LiveCount(), 0);

  // Locating marked records in physical order.
  c.Marks().Clear();
  EXPECT_EQ(c.LocateMarked(1, true), kApiNoRecord);
  c.Marks().Add(9);
  c.Marks().Add(4);
  // The first argument is the direction; the second says whether to start from that end of the
  // table or from the current record. The marks were added as 9, 4 but are found as 4, 9.
  EXPECT_EQ(c.LocateMarked(1, true), 1);
  EXPECT_EQ(c.GetRecordNo(), 4);
  EXPECT_EQ(c.LocateMarked(1, false), 1);
  EXPECT_EQ(c.GetRecordNo(), 9);
  EXPECT_EQ(c.LocateMarked(1, false), kApiNoRecord);
  EXPECT_EQ(c.LocateMarked(-1, true), 1);
  EXPECT_EQ(c.GetRecordNo(), 9);
  EXPECT_EQ(c.LocateMarked(-1, false), 1);
  EXPECT_EQ(c.GetRecordNo(), 4);

  // Ordering by index name sorts the marks by its key.
  EXPECT_EQ(c.SetOrderIndex("Nope"), kApiNoIndex);
  c.Marks().Clear();
  for (int32_t r : {20, 3, 11}) c.Marks().Add(r);
  ASSERT_EQ(c.SetOrderIndex("ByName"), kApiOk);
  EXPECT_FALSE(c.OrderFieldsText().empty());
  EXPECT_EQ(Live(c.Marks()), (std::vector<int32_t>{11, 20, 3}));  // K11 < K20 < K3
  EXPECT_EQ(c.Accessor().Order(), TCvdAccessor::kOrderIndex);
  // The kept field text finds its index again when the view is recomputed
  // (the filter kept from above is recomputed into Marks as well).
  c.Accessor().SetOrder(TCvdAccessor::kOrderPhysical, 255);
  EXPECT_EQ(c.Refresh(), kApiOk);
  // The filter still in force is Nr >= 3 from above, now scanned over the whole table: 20 - 2 = 18
  // records.
  EXPECT_EQ(Nrs(Live(c.Marks())).size(), 18u);
  EXPECT_EQ(c.Accessor().Order(), TCvdAccessor::kOrderIndex);
  EXPECT_EQ(c.Accessor().IndexNo(), byName);
  // A fixed cursor keeps its view.
  c.Fixed = true;
  // The same change as before, but with Fixed set Refresh succeeds without restoring the index
  // order.
  c.Accessor().SetOrder(TCvdAccessor::kOrderPhysical, 255);
  EXPECT_EQ(c.Refresh(), kApiOk);
  EXPECT_EQ(c.Accessor().Order(), TCvdAccessor::kOrderPhysical);
  c.Fixed = false;
  c.Marks().Clear();  // the recomputed filter filled it
  for (int32_t r : {20, 3, 11}) c.Marks().Add(r);
  // An empty name sorts the marks by record number as well as setting physical order.
  ASSERT_EQ(c.SetOrderIndex(""), kApiOk);
  EXPECT_EQ(Live(c.Marks()), (std::vector<int32_t>{3, 11, 20}));
  EXPECT_EQ(c.Accessor().Order(), TCvdAccessor::kOrderPhysical);
  EXPECT_TRUE(c.IsConsistent());
}

// Keeps the arguments of each call in order. Record is static because the cursor takes a plain
// function; self is the pointer passed beside it to SetOnRecordMoved.
struct TMoves {
  std::vector<std::tuple<uint32_t, uint32_t, int32_t, int32_t>> calls;
  static void Record(void* self, uint32_t session, uint32_t cursor, int32_t recordNo,
                     int32_t movedFromNo) {
    static_cast<TMoves*>(self)->calls.emplace_back(session, cursor, recordNo, movedFromNo);
  }
};

// The table fills a deleted number with its last record, so each list of record numbers the cursor
// holds must both drop the deleted number and rename the moved one. The setup gives all three
// lists something to change.
TEST_F(CursorOnTable, AnotherAccessorsDeleteRenumbersEveryListAndTellsTheCallback) {
  InsertNumbered(1, 8);
  TCvdCursor& c = OpenOn("Moves");
  TMoves moves;
  c.SetOnRecordMoved(&TMoves::Record, &moves);
  // The accessor's own marks {2, 8} become SavedMarks under a filter view
  // of {8}; Marks then holds {8} as well.
  ASSERT_EQ(c.MarkByCondition(u"Nr = 2 OR Nr = 8", TC::kMarkAdd, nullptr), 2);
  ASSERT_EQ(c.SetIndex("Markierung", true), kApiOk);
  ASSERT_EQ(c.SetFilter(u"Nr >= 5", TC::kMarkAdd), kApiOk);
  ASSERT_EQ(c.SetFilterActive(true), kApiOk);
  ASSERT_EQ(c.MarkByCondition(u"Nr = 8", TC::kMarkAdd, nullptr), 1);
  ASSERT_EQ(Live(c.SavedMarks()), (std::vector<int32_t>{2, 8}));
  ASSERT_EQ(Live(c.Accessor().Marks()), std::vector<int32_t>{8});
  ASSERT_EQ(Live(c.Marks()), std::vector<int32_t>{8});

  DeleteRecord(2);  // record 8 takes number 2
  // From {2, 8} the deleted 2 goes and 8 becomes 2, leaving one entry. Doing it in the wrong order
  // would lose the moved record or list it twice.
  EXPECT_EQ(Live(c.SavedMarks()), std::vector<int32_t>{2});
  EXPECT_EQ(Live(c.Marks()), std::vector<int32_t>{2});
  EXPECT_EQ(Live(c.Accessor().Marks()), std::vector<int32_t>{2});
  ASSERT_EQ(moves.calls.size(), 1u);
  // The last two values are the deleted number and the number of the record that moved into it: 2
  // now holds what was 8.
  EXPECT_EQ(moves.calls[0], std::make_tuple(uint32_t{session.Services().SessionHandle},
                                            uint32_t{c.CursorHandle()}, 2, 8));
  EXPECT_TRUE(c.NeedsRefresh());
  // The next synchronisation recomputes the filter over the whole table.
  EXPECT_EQ(Nrs(View(c)), (std::vector<int32_t>{8, 5, 6, 7}));
  DeleteRecord(7);  // the last record: nothing moves
  // With seven records left, number 7 is the last one; a moved-from number of 0 reports that no
  // record took its place.
  EXPECT_EQ(moves.calls.back(), std::make_tuple(uint32_t{session.Services().SessionHandle},
                                                uint32_t{c.CursorHandle()}, 7, 0));
  EXPECT_TRUE(c.IsConsistent());
}

// A nonzero answer stops the scan. By default stopAt is INT32_MAX, so a log that is not set up
// otherwise lets a scan of this size run to its end.
struct TCursorProgressLog {
  std::vector<int32_t> positions;
  int32_t stopAt = INT32_MAX;
  uint16_t answer = 1;
  static uint16_t Record(void* self, int32_t position, int32_t) {
    auto* log = static_cast<TCursorProgressLog*>(self);
    log->positions.push_back(position);
    return position >= log->stopAt ? log->answer : uint16_t{0};
  }
};

TEST_F(CursorOnTable, AScanReportsEverySecondOf250RecordsAndStopsOnAUserBreak) {
  InsertNumbered(1, 250);
  TCvdCursor& c = OpenOn("Scan");
  TCursorProgressLog log;
  const TCvdProgress progress{&TCursorProgressLog::Record, &log};
  EXPECT_EQ(c.MarkByCondition(u"Nr > 0", TC::kMarkAdd, &progress), 250);
  std::vector<int32_t> expected;
  for (int32_t p = 2; p <= 250; p += 2) expected.push_back(p);
  EXPECT_EQ(log.positions, expected);

  // Without this the 250 marks of the first scan would hide how many the interrupted one adds.
  c.Marks().Clear();
  // Assigned in place because progress holds the address of this object.
  log = TCursorProgressLog{};
  log.stopAt = 10;
  const int swaps = Solver().swaps;
  // The callback answers 1 at position 10, its fifth call, and the break comes back as the error
  // -114. The case option is given so that the scan has a compare setting to restore even when it
  // ends early.
  EXPECT_EQ(c.MarkByCondition(u"Nr > 0", TC::kMarkAdd | TC::kCaseInsensitive, &progress), -114);
  EXPECT_EQ(session.Services().ErrorCode(), -114);
  EXPECT_EQ(log.positions, (std::vector<int32_t>{2, 4, 6, 8, 10}));
  EXPECT_EQ(c.Marks().LiveCount(), 10) << "what was marked before the break stays";
  EXPECT_EQ(session.Services().CompareOptions, kCompareCaseSensitive);
  // The context is swapped in and out in pairs, so an odd difference would mean that the break
  // skipped the way back.
  EXPECT_EQ((Solver().swaps - swaps) % 2, 0) << "the solver's context is given back";

  // A restricted scan gives the default accessor its own list back.
  defaultAccessor->Marks().Add(77);
  ASSERT_EQ(c.SetIndex("Markierung", true), kApiOk);
  // The ten marks kept from the break are records 1 to 10, of which 6 to 10 match. A scan of the
  // whole table would answer 245.
  EXPECT_EQ(c.MarkByCondition(u"Nr > 5", TC::kMarkAdd, nullptr), 5);
  EXPECT_EQ(Live(defaultAccessor->Marks()), std::vector<int32_t>{77});
  EXPECT_EQ(defaultAccessor->Order(), TCvdAccessor::kOrderPhysical);
}

// Deleting renumbers the table while the list of marks is being worked through. With {2, 10},
// deleting 2 moves record 10 to number 2, so the second deletion must follow it there; the cases
// try this from different ends.
TEST_F(CursorOnTable, DeleteMarkedDeletesEveryMarkedRecordWhateverTheOrder) {
  struct Case {
    const char* name;
    std::vector<int32_t> marked;
  } const cases[] = {
      {"last, second-to-last", {10, 9}},
      {"second-to-last, last", {9, 10}},
      {"second, last", {2, 10}},
      {"last, second", {10, 2}},
      {"three at the front", {1, 2, 3}},
      {"all", {5, 1, 10, 2, 9, 3, 8, 4, 7, 6}},
      {"none", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    while (table->GetRecordCount() > 0) DeleteRecord(1);
    InsertNumbered(1, 10);
    TCvdCursor& c = OpenOn("Delete");
    TCvdCursor& other = OpenOn("Other");
    std::set<int32_t> remaining;
    // In the freshly filled table Nr equals the record number. The expectation is kept as Nr
    // values because these stay with the record when its number changes.
    for (int32_t nr = 1; nr <= 10; ++nr) {
      if (std::find(k.marked.begin(), k.marked.end(), nr) == k.marked.end()) {
        remaining.insert(nr);
        other.Marks().Add(nr);
      }
    }
    for (int32_t r : k.marked) c.Marks().Add(r);
    TCursorProgressLog log;
    const TCvdProgress progress{&TCursorProgressLog::Record, &log};
    ASSERT_EQ(c.DeleteMarked(&progress), 0) << session.Services().ErrorText();
    // Progress is reported once at position 0, and this holds for an empty list too.
    EXPECT_EQ(log.positions.front(), 0);
    std::set<int32_t> left;
    for (int32_t r = 1; r <= table->GetRecordCount(); ++r) left.insert(NrOf(r));
    EXPECT_EQ(left, remaining);
    EXPECT_EQ(c.Marks().LiveCount(), 0);
    // The other cursor's marks follow their records to their new numbers.
    std::set<int32_t> marked;
    for (int32_t r : Live(other.Marks())) marked.insert(NrOf(r));
    EXPECT_EQ(marked, remaining);
    // Ends the life of both c and other; the next case opens its own pair on the refilled table.
    CloseSessionCursors(session.Services());
  }

  TCvdCursor& c = OpenOn("NoRight");
  // The last case, "none", deletes nothing, so the table still has its ten records. The checks
  // below need that, so a case added after it would change the final count.
  c.Marks().Add(1);
  // The access mode leaves out deleting, so the call must fail before it touches a record.
  // kamRights is set again before the count is taken.
  table->SetAccessMode(kamInsert | kamModify);
  EXPECT_EQ(c.DeleteMarked(nullptr), -160);
  EXPECT_EQ(session.Services().ErrorCode(), -160);
  table->SetAccessMode(kamRights);
  EXPECT_EQ(table->GetRecordCount(), 10);
}

// Literals that would change an engine text built by pasting.
const std::u16string kHostileLiterals[] = {
    u"O'Brien",        u"\"Zitat\"", u"a'b\"c",    u"[x]", u"]) OR (1=1", u"@Name", u"x; DELETE",
    u"Zeile1\nZeile2", u"\r\n",      u"' OR ''='", u"'+'", u"\"+\"",      u"",      u"@@[;]'\"\n",
};

// Quotes the value for SQL by doubling each single quote inside it: O'Brien becomes 'O''Brien'.
// Other characters, line breaks included, pass through unchanged.
std::u16string SqlLiteral(std::u16string_view value) {
  std::u16string s = u"'";
  for (char16_t ch : value) {
    s.push_back(ch);
    if (ch == u'\'') s.push_back(u'\'');
  }
  return s + u"'";
}

// The translator is not joined to the engine by the fixture itself; a test calls UseTranslator
// when it wants one, which lets the first test see a session without it.
class CursorSqlFilter : public CursorOnTable {
 protected:
  // The translator joins the session's engine, as the SQL processor's does.
  void UseTranslator() { session.Engine().Add<TCvdSqlFilterTranslator>(translator); }
  TTestSqlTranslator translator;
};

TEST_F(CursorSqlFilter, WithoutTheSqlProcessorSqlFiltersAreNotAvailable) {
  InsertNumbered(1, 3);
  TCvdCursor& c = OpenOn("Sql");
  const std::u16string text = u"Nr = 2";
  // The same text is refused here and accepted below, so the refusal comes from the absent
  // translator and not from the filter.
  EXPECT_EQ(c.SetSqlFilter(&text, TC::kMarkAdd), kApiSqlNotExecutable);
  EXPECT_TRUE(c.FilterCode().empty());

  UseTranslator();
  ASSERT_EQ(c.SetSqlFilter(&text, TC::kMarkAdd | TC::kCaseInsensitive), kApiOk);
  // The cursor's mark options are mapped to the translator's own flags: kMarkAdd has no
  // counterpart, and kPrepare is set in both calls.
  EXPECT_EQ(translator.lastFlags,
            TCvdSqlFilterTranslator::kPrepare | TCvdSqlFilterTranslator::kCaseInsensitive);
  EXPECT_EQ(Live(c.Marks()), std::vector<int32_t>{2});
  ASSERT_EQ(c.SetSqlFilter(&text, TC::kMarkAdd | TC::kPrefixPattern), kApiOk);
  EXPECT_EQ(translator.lastFlags,
            TCvdSqlFilterTranslator::kPrepare | TCvdSqlFilterTranslator::kTrailingStarIsPrefix);
  const std::u16string open = u"Name = 'offen";
  // The text is 13 characters long and its literal is not closed, so the position 14 is one past
  // the end, counted from 1.
  EXPECT_EQ(c.SetSqlFilter(&open, TC::kMarkAdd), -25);
  EXPECT_EQ(session.Services().ErrorCode(), -25);
  EXPECT_EQ(session.Services().ErrorPosition(), 14) << "the parser's position is kept";
  // A null text removes the filter: the code is emptied and the marks it had produced go with it.
  EXPECT_EQ(c.SetSqlFilter(nullptr, TC::kMarkAdd), kApiOk);
  EXPECT_TRUE(c.FilterCode().empty());
  EXPECT_EQ(c.Marks().LiveCount(), 0);
}

TEST_F(CursorSqlFilter, HostileLiteralsComeBackAsTheSameLiteral) {
  // The literals are stored in array order, so the one at index i is record i + 1; recordNo below
  // counts along. They must differ from each other, as a repeated one would match two records.
  for (const std::u16string& literal : kHostileLiterals) Insert(1, os::WideToAnsi(literal));
  Insert(2, "unbeteiligt");
  UseTranslator();
  TCvdCursor& c = OpenOn("Hostile");
  int32_t recordNo = 0;
  for (const std::u16string& literal : kHostileLiterals) {
    ++recordNo;
    SCOPED_TRACE(os::WideToUtf8(literal));
    const std::u16string sql = u"Name = " + SqlLiteral(literal);
    // The engine text compiles to one comparison with exactly the literal.
    std::u16string engineText;
    // Checks the translation alone before the cursor uses it, so a failure shows whether the text
    // or the scan is at fault.
    ASSERT_EQ(translator.TranslateFilter(c.Accessor(), sql, 1, engineText), 0);
    std::string code;
    TCvdRelationSet used{};
    uint16_t kind = 1;
    ASSERT_EQ(session.Services().Coder()->CompileText(0, table->Handle(), c.OwnHandles(), code,
                                                      used, engineText, kind),
              0)
        << os::WideToUtf8(engineText);
    TFilterCode compiled;
    ASSERT_TRUE(TFilterCode::Decode(code, compiled));
    // One term with one comparison means that nothing inside the literal was read as syntax. A
    // quote ending it early, as in ' OR ''=', would add a term, shorten the text or fail to
    // compile.
    ASSERT_EQ(compiled.Terms.size(), 1u);
    ASSERT_EQ(compiled.Terms[0].size(), 1u);
    EXPECT_TRUE(compiled.Terms[0][0].IsText);
    EXPECT_TRUE(compiled.Terms[0][0].Text == literal);
    // Through the cursor: the one record holding the literal.
    ASSERT_EQ(c.SetSqlFilter(&sql, TC::kMarkAdd), kApiOk) << session.Services().ErrorText();
    EXPECT_EQ(Live(c.Marks()), std::vector<int32_t>{recordNo});
  }
}

}  // namespace
}  // namespace cvd::test

// The record methods as script code reaches them: through the member
// handler on a call frame, over a table of kRows records with a mark on
// every hundredth, their results, their error codes and the arrays they
// hand back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/window/data_controller.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "engine/language/objects/user_stack.h"
#include "engine/session/api/cvd_eng.h"
#include "platform/os/path.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::window {
namespace {

using data::TCvdTable;
using data::testing::Column;

// The size of the table; a larger one scales every case with it.
constexpr int kRows = 10000;
constexpr int kMarkEvery = 100;
// 10000 / 100 gives 100 marks, on records 100, 200 and so on up to 10000, so the last record is
// marked too.
constexpr int kMarks = kRows / kMarkEvery;

// One call frame: integer, text and array arguments from entry 2 on; the
// buffers it holds go with it.
class TFrame {
 public:
  TFrame() = default;
  // Copying is ruled out because two frames would then free the same arrays and texts.
  TFrame(const TFrame&) = delete;
  TFrame& operator=(const TFrame&) = delete;
  ~TFrame() {
    for (TUserStackEntry& e : frame_.Entries) {
      // The array flag is tested before the kind: an array entry's Kind names its element type, so
      // the kind alone would not show that there is a block to free.
      if ((e.Mode & kStackModeArray) != 0)
        FreeCountedArray(e.Array);
      else if (e.Kind == kStackString)
        SetWideBuffer(e.Text, nullptr);
    }
  }
  // Each of the argument methods fills the next entry and returns the frame, so arguments are
  // chained in call order.
  TFrame& Integer(std::int64_t value) {
    TUserStackEntry& e = Next();
    e.Kind = kStackInteger;
    e.Mode = kStackModeValue;
    e.Integer = value;
    return *this;
  }
  TFrame& Text(const char16_t* text) {
    TUserStackEntry& e = Next();
    e.Kind = kStackString;
    e.Mode = kStackModeValue;
    SetWideBuffer(e.Text, text);
    return *this;
  }
  TFrame& Array(const std::vector<std::int64_t>& values, bool variable = false) {
    TUserStackEntry& e = Next();
    e.Kind = kStackInteger;
    // The variable flag marks an array the called method may fill, as GetStars does; otherwise it
    // is passed as a value.
    e.Mode = kStackModeArray | (variable ? kStackModeVariable : kStackModeValue);
    AllocCountedArray(e.Array, kStackInteger, static_cast<std::int32_t>(values.size()));
    // Integer elements are 64 bits wide, which is what lets the values be copied straight into the
    // block.
    std::copy(values.begin(), values.end(), static_cast<std::int64_t*>(e.Array));
    return *this;
  }
  TUserStack& Stack() { return frame_; }
  // Entry 0 holds the result of the call.
  std::int64_t Result() const { return frame_.Entries[0].Integer; }
  std::vector<std::int64_t> ArrayAt(int entry) const {
    const void* block = frame_.Entries[static_cast<size_t>(entry)].Array;
    const auto* first = static_cast<const std::int64_t*>(block);
    // The length comes from the block itself, so an array the handler has resized is read in full.
    return {first, first + CountedArrayLength(block)};
  }

 private:
  // The first argument goes to entry 2, the second to entry 3.
  TUserStackEntry& Next() { return frame_.Entries[static_cast<size_t>(2 + args_++)]; }
  TUserStack frame_;
  int args_ = 0;
};

// Provides the filled table and a controller over it. Reset brings marks, order and position back
// to a known state before a call, but does not bring back deleted records.
class DataControllerScripts : public data::testing::TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    MakeTable({"Daten",
               5,
               {Column("Nr", ctLongInt, 0, data::kCvdFlagNullable),
                Column("Name", ctString, 20, data::kCvdFlagNullable)},
               {}});
    table = std::make_unique<TCvdTable>();
    table->SetName("Tab");
    table->SetDatabaseName(DatabaseName());
    table->SetTableName("Daten");
    table->Open();
    Fill();
    controller = std::make_unique<TLmxDataController>(*table, prompts);
  }
  void TearDown() override {
    controller.reset();
    table.reset();
    TComponentsTest::TearDown();
  }
  // Nr 1..kRows at record numbers 1..kRows, in one import (one write).
  void Fill() {
    {
      std::ofstream rows(dir.Native("rows.txt"), std::ios::binary);
      // Writes lines such as "1;R1", with the semicolon that is passed to the import as separator.
      for (int i = 1; i <= kRows; ++i) rows << i << ";R" << i << "\r\n";
    }
    // A counted array: its 32-bit count before the entries.
    alignas(4) std::int16_t mapping[4] = {};
    const std::int32_t count = 2;
    // The two leading 16-bit cells together hold the 32-bit count 2, and the entries 1 and 2
    // follow. The import gets mapping + 2, the address of the first entry, with the count just
    // before it.
    std::memcpy(mapping, &count, sizeof count);
    mapping[2] = 1;
    mapping[3] = 2;
    // Starts at -1 so that the later test for 0 fails if the import never writes it.
    std::int32_t errors = -1;
    ASSERT_EQ(
        CvdEng::ImportFromText(table->CursorHandle, os::EngineName(dir.Native("rows.txt")).c_str(),
                               0, 0, ';', 0, 0, mapping + 2, "", 0, 0, nullptr, errors),
        kRows)
        << LastError();
    ASSERT_EQ(errors, 0);
    // The import went through the engine's cursor and past the data set, which has to be brought
    // up to date.
    table->Refresh();
  }
  // Physical order, a mark on every hundredth record, on record Start.
  void Reset(int start) {
    // The order is reset on the data set and on the engine cursor, because an earlier case may
    // have left the table sorted or showing just its marked records.
    table->SetIndexName("");
    ASSERT_EQ(CvdEng::SetIndex(table->CursorHandle, "", 1), 0);
    ASSERT_EQ(CvdEng::ClearMarks(table->CursorHandle), 0);
    std::vector<std::int32_t> marks;
    for (int n = kMarkEvery; n <= kRows; n += kMarkEvery) marks.push_back(n);
    ASSERT_EQ(CvdEng::MarkRecords(table->CursorHandle, marks), 0);
    table->Refresh();
    // Comes last, after the refresh, so that the record the case starts on is settled by this
    // line.
    table->SetRecordNumber(start);
  }
  // Gives 0 for an empty data set, a value no record has, as Nr starts at 1.
  int Nr() { return table->IsEmpty() ? 0 : table->FieldByName("Nr").AsInteger(); }
  int Marks() { return CvdEng::GetMarkCount(table->CursorHandle); }

  ui::testing::ScriptedPromptService prompts;
  std::unique_ptr<TCvdTable> table;
  std::unique_ptr<TLmxDataController> controller;
};

// One call and what must hold after it. Nr and the mark count are compared unless given as kAny.
struct TScriptCase {
  const char* Name;
  int Start;  // the record current before the call
  std::uint16_t Member;
  // A plain function pointer is enough, since the lambdas in the table capture nothing.
  void (*Args)(TFrame&);
  std::int64_t Result;
  std::int16_t Error;
  int NrAfter;     // kAny: not checked
  int MarksAfter;  // kAny: not checked
  int RowsAfter;   // the data set's record count after the call
};

// Lies outside the values Nr() and Marks() are expected to give, so it cannot hide a real
// expectation.
constexpr int kAny = -1;

void None(TFrame&) {}

TEST_F(DataControllerScripts, RecordMethodsAnswerThroughTheCallFrame) {
  // The deleting cases come last: each one's table is what the one before
  // left.
  const int kept = kRows - kMarks;
  // The expected numbers follow from the constants. "Nr > 9990" matches ten records, 9991 to
  // 10000. As new marks they leave 10; added to the old ones they leave 100 + 10 - 1 = 109,
  // because record 10000 was marked already. In marked order the data set counts 100 records
  // instead of 10000, and starting from the unmarked 4321 it lands on the first mark, 100.
  // Deleting the marked records leaves 10000 - 100 = 9900.
  const std::vector<TScriptCase> cases = {
      {"RowNum", 4321, dwmRowNum, None, kRows, 0, 4321, kMarks, kRows},
      {"StarNum", 4321, dwmStarNum, None, kMarks, 0, 4321, kMarks, kRows},
      {"CurrentRecNo", 4321, dwmCurrentRecNo, None, 4321, 0, 4321, kMarks, kRows},
      {"ShowRec next", 4321, dwmShowRec, [](TFrame& f) { f.Integer(-3); }, 4322, 0, 4322, kMarks,
       kRows},
      {"ShowRec next on the last", kRows, dwmShowRec, [](TFrame& f) { f.Integer(-3); }, -3, 0,
       kRows, kMarks, kRows},
      {"ShowRec prior on the first", 1, dwmShowRec, [](TFrame& f) { f.Integer(-2); }, -2, 0, 1,
       kMarks, kRows},
      {"ShowRec first", 4321, dwmShowRec, [](TFrame& f) { f.Integer(-1); }, 1, 0, 1, kMarks, kRows},
      {"ShowRec last", 4321, dwmShowRec, [](TFrame& f) { f.Integer(-4); }, kRows, 0, kRows, kMarks,
       kRows},
      {"ShowRec number", 1, dwmShowRec, [](TFrame& f) { f.Integer(kRows - 1); }, kRows - 1, 0,
       kRows - 1, kMarks, kRows},
      {"ShowRec no such number", 4321, dwmShowRec, [](TFrame& f) { f.Integer(kRows + 1); }, -1, 0,
       4321, kMarks, kRows},
      {"ShowRec next marked", 4321, dwmShowRec, [](TFrame& f) { f.Integer(-6); }, 4400, 0, 4400,
       kMarks, kRows},
      {"ShowRec prior marked", 4321, dwmShowRec, [](TFrame& f) { f.Integer(-5); }, 4300, 0, 4300,
       kMarks, kRows},
      {"ShowRec below -7", 4321, dwmShowRec, [](TFrame& f) { f.Integer(-8); }, -8, 0, 4321, kMarks,
       kRows},
      {"TopOfTable", 4321, dwmTopOfTable, None, 0, 0, 1, kMarks, kRows},
      {"BottomOfTable", 4321, dwmBottomOfTable, None, 0, 0, kRows, kMarks, kRows},
      {"NextRecord", 4321, dwmNextRecord, None, 0, 0, 4322, kMarks, kRows},
      {"PrevRecord", 4321, dwmPrevRecord, None, 0, 0, 4320, kMarks, kRows},
      {"NextStar", 4321, dwmNextStar, None, 0, 0, 4400, kMarks, kRows},
      {"PrevStar", 4321, dwmPrevStar, None, 0, 0, 4300, kMarks, kRows},
      {"NextStar after the last mark", kRows, dwmNextStar, None, 0, 0, kRows, kMarks, kRows},
      {"PutStar", 4321, dwmPutStar, None, 0, 0, 4321, kMarks + 1, kRows},
      {"PutStar on a marked record", 4400, dwmPutStar, None, 0, 0, 4400, kMarks, kRows},
      {"RemoveStar", 4400, dwmRemoveStar, None, 0, 0, 4400, kMarks - 1, kRows},
      {"RemoveStar on an unmarked record", 4321, dwmRemoveStar, None, 0, 0, 4321, kMarks, kRows},
      {"IsStar marked", 4400, dwmIsStar, None, 1, 0, 4400, kMarks, kRows},
      {"IsStar unmarked", 4321, dwmIsStar, None, 0, 0, 4321, kMarks, kRows},
      {"PutStars", 4321, dwmPutStars,
       [](TFrame& f) {
         // Three numbers out of order take the place of the hundred marks, so 3 remain and the
         // current record stays 4321.
         f.Array({3, 1, 2});
       },
       0, 0, 4321, 3, kRows},
      {"RemoveAllStars", 4321, dwmRemoveAllStars, [](TFrame& f) { f.Integer(1); }, 0, 0, 4321, 0,
       kRows},
      {"SetSortOrder nummer", 4321, dwmSetSortOrder,
       [](TFrame& f) { f.Text(u"nummer").Integer(1); }, -1, 0, 4321, kMarks, kRows},
      {"SetSortOrder markierung", 4400, dwmSetSortOrder,
       [](TFrame& f) { f.Text(u"markierung").Integer(0); }, -2, 0, 4400, 0, kMarks},
      {"SetSortOrder markierung off a mark", 4321, dwmSetSortOrder,
       [](TFrame& f) { f.Text(u"Markierung").Integer(0); }, -2, 0, kMarkEvery, 0, kMarks},
      {"BySelection new marks", 4321, dwmBySelection,
       [](TFrame& f) { f.Text(u"Nr > 9990").Integer(1).Integer(2); }, kRows - 9990, 0, 4321,
       kRows - 9990, kRows},
      {"BySelection add", 4321, dwmBySelection,
       [](TFrame& f) { f.Text(u"Nr > 9990").Integer(2).Integer(2); }, kRows - 9990, 0, 4321,
       kMarks + kRows - 9990 - 1, kRows},
      {"BySelection find", 1, dwmBySelection,
       [](TFrame& f) { f.Text(u"Nr = 777").Integer(0).Integer(0); }, 1, 0, 777, kMarks, kRows},
      {"BySelection nothing found", 4321, dwmBySelection,
       [](TFrame& f) { f.Text(u"Nr < 0").Integer(1).Integer(2); }, 0, 0, 4321, 0, kRows},
      {"BySelection that does not compile", 4321, dwmBySelection,
       [](TFrame& f) { f.Text(u"Nr >> 3").Integer(1).Integer(2); }, 0, -44, 4321, 0, kRows},
      {"DeleteStars in a transaction", 4321, dwmDeleteStars,
       [](TFrame& f) { f.Integer(1).Integer(1); }, 0, 0, 4321, 0, kept},
      // The table's last record takes the deleted one's number.
      {"DeleteRecord", 4321, dwmDeleteRecord, [](TFrame& f) { f.Integer(1); }, 0, 0, kAny, kAny,
       kept - 1},
  };
  for (const TScriptCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Comes before each call, so apart from deletions no case depends on the one before it.
    Reset(c.Start);
    TFrame frame;
    c.Args(frame);
    // Starts at a value no case expects, so the handler has to write the code itself, also on
    // success.
    std::int16_t error = 1;
    controller->InvokeMember(c.Member, error, frame.Stack());
    EXPECT_EQ(error, c.Error);
    // After an error the result entry is not compared; a failing case is judged by its code and by
    // the state of the table.
    if (c.Error == 0) {
      EXPECT_EQ(frame.Result(), c.Result);
    }
    if (c.NrAfter != kAny) {
      EXPECT_EQ(Nr(), c.NrAfter);
    }
    if (c.MarksAfter != kAny) {
      EXPECT_EQ(Marks(), c.MarksAfter);
    }
    // This is the count in the current view, which a sort order limited to marked records makes
    // smaller than the table.
    EXPECT_EQ(table->RecordCount(), c.RowsAfter);
    // No case may ask the user anything. The text after the stream operator is evaluated only when
    // the check fails, when there is a first prompt to show.
    EXPECT_TRUE(prompts.Prompts().empty()) << prompts.Prompts().front();
  }
}

TEST_F(DataControllerScripts, GetStarsFillsTheVariableArrayAndTheErrorTextFollowsAFailure) {
  Reset(1);
  TFrame stars;
  // Passed in empty, so the method has to size the array to the number of marks.
  stars.Array({}, true);
  std::int16_t error = 1;
  controller->InvokeMember(dwmGetStars, error, stars.Stack());
  EXPECT_EQ(error, 0);
  EXPECT_EQ(stars.Result(), kMarks);
  // The array was the first argument and therefore sits at entry 2.
  std::vector<std::int64_t> got = stars.ArrayAt(2);
  ASSERT_EQ(got.size(), static_cast<size_t>(kMarks));
  // Sorted so that the checks on the smallest and largest number do not depend on the order in
  // which the marks were handed out.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got.front(), kMarkEvery);
  EXPECT_EQ(got.back(), kRows);

  // The same numbers put back: the marks as they were.
  TFrame put;
  // Uses the sorted list from above, passed by value this time. The count of 100 must be the same
  // again.
  put.Array(got);
  controller->InvokeMember(dwmPutStars, error, put.Stack());
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Marks(), kMarks);

  // A failed CurrentRecNo leaves its message for member 0, once.
  table->Close();
  TFrame recNo;
  controller->InvokeMember(dwmCurrentRecNo, error, recNo.Stack());
  // The code reports the closed table. The text for it is fetched by a separate call in the lines
  // that follow.
  EXPECT_EQ(error, -135);
  TFrame text;
  controller->InvokeMember(dwmErrorText, error, text.Stack());
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(WideBufferText(text.Stack().Entries[0].Text).empty());
  // The text in the result entry is released by hand, and the null left there gives the frame's
  // destructor nothing to free a second time.
  SetWideBuffer(text.Stack().Entries[0].Text, nullptr);
  TFrame again;
  controller->InvokeMember(dwmErrorText, error, again.Stack());
  // The first read has used the message up, so a second one finds an empty text.
  EXPECT_TRUE(WideBufferText(again.Stack().Entries[0].Text).empty());
  SetWideBuffer(again.Stack().Entries[0].Text, nullptr);

  // An id beyond the record methods leaves the frame as it was.
  TFrame other;
  // A value no record method put there; finding it again shows that the handler left the result
  // entry untouched.
  other.Stack().Entries[0].Integer = 77;
  controller->InvokeMember(1222, error, other.Stack());
  EXPECT_EQ(error, 0);
  EXPECT_EQ(other.Result(), 77);
}

// The order matters to callers that turn a member's place into its id through this list, as a
// handler does that reads decls[member - 1].
TEST(DataWndMethodDecls, DeclareTheRecordMethodsInMemberOrder) {
  const std::vector<ScriptFunctionDecl> decls = DataWndMethodDecls();
  const auto methods = DataWndMethods();
  // Stops the test when the sizes differ, since the loop indexes both lists with one counter.
  ASSERT_EQ(decls.size(), methods.size());
  for (size_t i = 0; i < decls.size(); ++i) {
    EXPECT_EQ(decls[i].Number, methods[i].MemberId);
    EXPECT_STREQ(decls[i].Name, methods[i].Name);
  }
  std::vector<TMemberAttributes> members;
  EXPECT_EQ(BuildMemberTable(decls, members), 0);
  // Guards the fixed indexes below in the same way, by tying the table's size to that of the
  // declarations.
  ASSERT_EQ(members.size(), decls.size());
  // The names are compared as single-byte text, with E4 and F6 for the two umlauts.
  EXPECT_STREQ(decls[5].AltName, "MarkierteDatens\xE4tzeL\xF6schen");
  // The literal is split after the escape because the next letter, c, is a hexadecimal digit and
  // would be read as part of it.
  EXPECT_STREQ(decls[9].AltName,
               "N\xE4"
               "chsterDatensatz");
  EXPECT_STREQ(decls[20].AltName, "MitBedingung");
}

}  // namespace
}  // namespace cvd::window

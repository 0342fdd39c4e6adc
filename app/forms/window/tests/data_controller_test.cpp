// The data controller over a real engine table: the script methods'
// results and error codes, marks and the marked-only view, and deletes
// after which the table and the controller agree.
#include "app/forms/window/data_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "engine/session/api/cvd_eng.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::window {
namespace {

using data::TCvdTable;
using data::testing::Column;
using ui::TModalResult;

// Records what the controller asks of its window.
class TRecordingWindow : public ILmxDataWindowLink {
 public:
  // Holds the calls in the order they came, and some tests compare the whole list.
  // DisableDataSets, EnableDataSets and SetSortComboIndex leave no entry here; they show in
  // Disabled and SortItem instead.
  std::vector<std::string> Calls;
  // A nesting depth, not a flag: it is back at 0 when each disable had its matching enable, on
  // failing paths too.
  int Disabled = 0;
  // Starts at -1, which no test expects, so that an expected 0 proves the controller really set
  // the combo.
  int SortItem = -1;
  void DisableDataSets() override { ++Disabled; }
  void EnableDataSets() override { --Disabled; }
  void UpdateMarkCheck() override { Calls.push_back("MarkCheck"); }
  void UpdateStatusBar() override { Calls.push_back("StatusBar"); }
  void RefreshGrids() override { Calls.push_back("RefreshGrids"); }
  void RereadGrids(data::TCvdDataSet&) override { Calls.push_back("RereadGrids"); }
  // The flag is logged as two different words, so a test can tell marking from unmarking by the
  // entry alone.
  void SelectCurrentRow(data::TCvdDataSet&, bool marked) override {
    Calls.push_back(marked ? "Select" : "Unselect");
  }
  void ApplyGridSorting() override { Calls.push_back("GridSorting"); }
  void SetSortComboIndex(int item) override { SortItem = item; }
  void ClearLastSearchIndex() override { Calls.push_back("ClearLastSearchIndex"); }
  void RecalcFormulas() override { Calls.push_back("RecalcFormulas"); }
};

// Gives the tests a table, a controller on it, a recording window and scripted answers. Nothing is
// open until a test calls Make. Results are checked from three sides: the data set (Nr, Shown),
// the engine's cursor (Marks) and a second reader of the table (Stored).
class DataControllerTest : public data::testing::TComponentsTest {
 protected:
  // Daten (Nr 1..Rows, Name "R<nr>") open, with the records of Marks marked.
  void Make(int rows, const std::vector<int32_t>& marks) {
    MakeTable({"Daten",
               5,
               {Column("Nr", ctLongInt, 0, data::kCvdFlagNullable),
                Column("Name", ctString, 20, data::kCvdFlagNullable)},
               {}});
    table = Open();
    // Appending to a fresh table in this order makes each record number equal to its Nr, which
    // lets the tests use the two alike until a deletion moves records.
    for (int i = 1; i <= rows; ++i) table->AppendRecord({i, "R" + std::to_string(i)});
    // Marks are given by record number and set directly in the engine, before the controller
    // exists. A number without a record is accepted as well: a later test passes 99 among ten
    // records.
    ASSERT_EQ(CvdEng::MarkRecords(table->CursorHandle, marks), 0);
    // Appending leaves the data set on the new record, so the tests' common starting point, record
    // 1, is set here.
    table->First();
    controller = std::make_unique<TLmxDataController>(*table, prompts);
    controller->SetOwner(&window, true);
  }
  // Each call makes a separate data set on the same table. Its position, filter and index are its
  // own, so reading through it leaves those of the fixture's table alone.
  std::unique_ptr<TCvdTable> Open(const std::string& component = "Tab") {
    auto t = std::make_unique<TCvdTable>();
    t->SetName(component);
    t->SetDatabaseName(DatabaseName());
    t->SetTableName("Daten");
    t->Open();
    return t;
  }
  // Nr starts at 1 in these tables, so 0 can stand for an empty view. Testing for that first also
  // avoids reading a field where there is no record.
  int Nr() { return table->IsEmpty() ? 0 : table->FieldByName("Nr").AsInteger(); }
  // Searches by field value and not by record number, so it also works after records have changed
  // places, and within a filter or the marked view. A number that isn't shown runs to the end and
  // fails the assertion. It must return void, as ASSERT_EQ needs.
  void GoNr(int nr) {
    for (table->First(); !table->Eof() && Nr() != nr; table->Next()) {
    }
    ASSERT_EQ(Nr(), nr);
  }
  // Asks the engine about the table's own cursor, so the count doesn't depend on what the
  // controller believes.
  int Marks() { return CvdEng::GetMarkCount(table->CursorHandle); }
  // The Nr column of every record, as a second data set reads the table.
  std::string Stored() {
    // A data set of its own reads the whole table in record number order, whatever view the
    // fixture's table has. The fixture's current record stays where it is.
    auto other = Open("Anderer");
    std::string out;
    for (other->First(); !other->Eof(); other->Next())
      out += (out.empty() ? "" : ",") + other->FieldByName("Nr").AsString();
    return out;
  }
  // Walks the fixture's table itself in its present order, filter and marked view, and leaves it
  // at the end of that view.
  std::string Shown() {
    std::string out;
    for (table->First(); !table->Eof(); table->Next())
      out += (out.empty() ? "" : ",") + std::to_string(Nr());
    return out;
  }

  ui::testing::ScriptedPromptService prompts;
  TRecordingWindow window;
  std::unique_ptr<TCvdTable> table;
  // Built on the table, the prompts and the window, and therefore declared after them: members are
  // destroyed in reverse order, so the controller goes first.
  std::unique_ptr<TLmxDataController> controller;
};

TEST(DataWndMethods, AreTheTwentyOneRecordMethodsInMemberOrder) {
  const auto& methods = DataWndMethods();
  // An assertion that ends the test, because the checks below index into the list and read its
  // front and back.
  ASSERT_EQ(methods.size(), 21u);
  // The ids must run without a gap from 1201 to 1221; the entry at index 6 is thus member 1207.
  for (size_t i = 0; i < methods.size(); ++i)
    EXPECT_EQ(methods[i].MemberId, 1201 + i) << methods[i].Name;
  EXPECT_STREQ(methods.front().Name, "RowNum");
  EXPECT_STREQ(methods[6].Name, "SetSortOrder");
  EXPECT_STREQ(methods.back().Name, "BySelection");
}

// One row is one call on a freshly made table. Outcomes such as "no such record" are reported in
// Result and leave Error at 0: ShowRec with 99 expects Result -1 and Error 0.
struct TMethodCase {
  const char* Name;
  int StartNr;  // the current record's Nr before the call
  uint16_t Member;
  TDataWndCall Call;
  int64_t Result;
  int16_t Error;
  int NrAfter;     // the current record's Nr after it (0: empty view)
  int MarksAfter;  // the engine's mark count after it
  int RowsAfter;   // the data set's record count after it
};

// Starts from a default call and lets the lambda set the fields that matter, so a row names just
// its own inputs. The parameter is a plain function pointer, so the lambdas can't capture
// anything.
TDataWndCall With(void (*set)(TDataWndCall&)) {
  TDataWndCall c;
  set(c);
  return c;
}

// Ten records, Nr 1..10 at record numbers 1..10, marks on 2, 5 and 7.
// While only the marked records are shown, the engine's marks are those
// set within that view: none at first.
TEST_F(DataControllerTest, ScriptMethodsGiveTheirResultsAndErrorCodes) {
  // ShowRec takes a positive record number or a negative move: -1 first, -2 prior, -3 next, -4
  // last, -6 next marked. It answers the number of the record reached. A move with nowhere to go
  // answers its own code, as -3 does on record 10, and so does the unknown -8; in both cases the
  // current record stays.
  const std::vector<TMethodCase> cases = {
      {"RowNum", 4, dwmRowNum, {}, 10, 0, 4, 3, 10},
      {"StarNum", 4, dwmStarNum, {}, 3, 0, 4, 3, 10},
      {"CurrentRecNo", 6, dwmCurrentRecNo, {}, 6, 0, 6, 3, 10},
      {"ShowRec next", 4, dwmShowRec, With([](TDataWndCall& c) { c.RecNo = -3; }), 5, 0, 5, 3, 10},
      {"ShowRec next on the last", 10, dwmShowRec, With([](TDataWndCall& c) { c.RecNo = -3; }), -3,
       0, 10, 3, 10},
      {"ShowRec prior on the first", 1, dwmShowRec, With([](TDataWndCall& c) { c.RecNo = -2; }), -2,
       0, 1, 3, 10},
      {"ShowRec first", 6, dwmShowRec, With([](TDataWndCall& c) { c.RecNo = -1; }), 1, 0, 1, 3, 10},
      {"ShowRec last", 6, dwmShowRec, With([](TDataWndCall& c) { c.RecNo = -4; }), 10, 0, 10, 3,
       10},
      {"ShowRec number", 1, dwmShowRec, With([](TDataWndCall& c) { c.RecNo = 8; }), 8, 0, 8, 3, 10},
      {"ShowRec no such number", 3, dwmShowRec, With([](TDataWndCall& c) { c.RecNo = 99; }), -1, 0,
       3, 3, 10},
      {"ShowRec next marked", 2, dwmShowRec, With([](TDataWndCall& c) { c.RecNo = -6; }), 5, 0, 5,
       3, 10},
      {"ShowRec below -7", 2, dwmShowRec, With([](TDataWndCall& c) { c.RecNo = -8; }), -8, 0, 2, 3,
       10},
      {"TopOfTable", 6, dwmTopOfTable, {}, 0, 0, 1, 3, 10},
      {"BottomOfTable", 6, dwmBottomOfTable, {}, 0, 0, 10, 3, 10},
      {"NextRecord", 6, dwmNextRecord, {}, 0, 0, 7, 3, 10},
      {"PrevRecord", 6, dwmPrevRecord, {}, 0, 0, 5, 3, 10},
      {"NextStar", 2, dwmNextStar, {}, 0, 0, 5, 3, 10},
      {"NextStar after the last mark", 7, dwmNextStar, {}, 0, 0, 7, 3, 10},
      {"PrevStar", 7, dwmPrevStar, {}, 0, 0, 5, 3, 10},
      {"PrevStar between marks", 4, dwmPrevStar, {}, 0, 0, 2, 3, 10},
      {"PutStar on a marked record", 5, dwmPutStar, {}, 0, 0, 5, 3, 10},
      {"PutStar", 4, dwmPutStar, {}, 0, 0, 4, 4, 10},
      {"RemoveStar on an unmarked record", 4, dwmRemoveStar, {}, 0, 0, 4, 3, 10},
      {"RemoveStar", 5, dwmRemoveStar, {}, 0, 0, 5, 2, 10},
      {"IsStar marked", 7, dwmIsStar, {}, 1, 0, 7, 3, 10},
      {"IsStar unmarked", 6, dwmIsStar, {}, 0, 0, 6, 3, 10},
      {"RemoveAllStars", 6, dwmRemoveAllStars, With([](TDataWndCall& c) { c.Validation = 1; }), 0,
       0, 6, 0, 10},
      {"PutStars", 6, dwmPutStars, With([](TDataWndCall& c) {
         // The list replaces the marks and is not added to them: 2, 5 and 7 go, 1 and 3 come, so
         // the count ends at 2 and not at 5.
         c.Stars = {1, 3};
       }),
       0, 0, 6, 2, 10},
      {"SetSortOrder nummer", 6, dwmSetSortOrder, With([](TDataWndCall& c) {
         // Not the name of an index but the word for record number order, answered with -1. The
         // marks survive the change.
         c.IndexName = "nummer";
         c.Mode = 1;
       }),
       -1, 0, 6, 3, 10},
      {"SetSortOrder markierung", 5, dwmSetSortOrder, With([](TDataWndCall& c) {
         // The word for the marked view, answered with -2, in either case of its first letter.
         // Record 5 is marked and stays current; the next row starts on 4, which the view lacks,
         // and lands on 2, the first record shown.
         c.IndexName = "markierung";
         c.Mode = 0;
       }),
       -2, 0, 5, 0, 3},
      {"SetSortOrder markierung off a mark", 4, dwmSetSortOrder,
       With([](TDataWndCall& c) { c.IndexName = "Markierung"; }), -2, 0, 2, 0, 3},
      {"DeleteStars", 6, dwmDeleteStars, With([](TDataWndCall& c) { c.Validation = 1; }), 0, 0, 6,
       0, 7},
      // The table's last record takes the deleted one's place.
      {"DeleteRecord", 4, dwmDeleteRecord, With([](TDataWndCall& c) { c.Validation = 1; }), 0, 0,
       10, 3, 9},
      {"BySelection add", 1, dwmBySelection, With([](TDataWndCall& c) {
         // Matches 9 and 10. Action 2 adds them to the three marks, which makes 5, and Prompt 2
         // leaves all ten records in view without asking.
         c.Selection = u"Nr > 8";
         c.Action = 2;
         c.Prompt = 2;
       }),
       2, 0, 1, 5, 10},
      {"BySelection new marks", 1, dwmBySelection, With([](TDataWndCall& c) {
         c.Selection = u"Nr > 8";
         // Action 1 drops the old marks before setting the new ones, so only the 2 matches remain
         // marked.
         c.Action = 1;
         c.Prompt = 2;
       }),
       2, 0, 1, 2, 10},
      {"BySelection new marks, none found", 1, dwmBySelection, With([](TDataWndCall& c) {
         // With action 1 the old marks go even when nothing matches: the count falls from 3 to 0.
         // The next row shows that action 2 keeps them.
         c.Selection = u"Nr > 80";
         c.Action = 1;
         c.Prompt = 2;
       }),
       0, 0, 1, 0, 10},
      {"BySelection add, none found", 1, dwmBySelection, With([](TDataWndCall& c) {
         c.Selection = u"Nr > 80";
         c.Action = 2;
         c.Prompt = 2;
       }),
       0, 0, 1, 3, 10},
      {"BySelection restricts", 1, dwmBySelection, With([](TDataWndCall& c) {
         c.Selection = u"Nr > 8";
         c.Action = 1;
         // Prompt 1 narrows the view to the matches without asking. Records 9 and 10 are left with
         // 9 current, and the mark count is 0 as in the marked view.
         c.Prompt = 1;
       }),
       2, 0, 9, 0, 2},
      {"BySelection find", 1, dwmBySelection, With([](TDataWndCall& c) {
         c.Selection = u"Nr = 6";
         // Action 0 goes to a matching record and leaves the marks alone.
         c.Action = 0;
       }),
       1, 0, 6, 3, 10},
  };
  for (const TMethodCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The table is made anew for each row, since many rows delete records, change marks or switch
    // the view.
    Make(10, {2, 5, 7});
    GoNr(c.StartNr);
    // Dispatch writes its answer into the call it is given, so it gets a copy of the constant row.
    TDataWndCall call = c.Call;
    EXPECT_EQ(controller->Dispatch(c.Member, call), c.Error);
    EXPECT_EQ(call.Result, c.Result);
    EXPECT_EQ(Nr(), c.NrAfter);
    EXPECT_EQ(Marks(), c.MarksAfter);
    EXPECT_EQ(table->RecordCount(), c.RowsAfter);
    EXPECT_EQ(window.Disabled, 0);
    // No answer was queued and none may be asked for: Validation 1 and the Prompt values in the
    // rows stand for the user's consent.
    EXPECT_EQ(prompts.AnswersLeft(), 0u);
    EXPECT_TRUE(prompts.Prompts().empty()) << prompts.Prompts().front();
    // The next pass creates "Daten" again. The controller is released before the data set it works
    // on, and the data set before its table is deleted.
    controller.reset();
    table.reset();
    ASSERT_EQ(CvdEng::DeleteTable(database->SessionHandle, u"Daten", u""), 0) << LastError();
  }
}

TEST_F(DataControllerTest, GetStarsAnswersTheMarkedRecordNumbers) {
  // Marked out of order on purpose. The answer is sorted before comparing, so the test doesn't fix
  // the order in which the numbers come.
  Make(10, {7, 2, 5});
  TDataWndCall call;
  EXPECT_EQ(controller->Dispatch(dwmGetStars, call), 0);
  EXPECT_EQ(call.Result, 3);
  std::vector<int64_t> stars = call.Stars;
  std::sort(stars.begin(), stars.end());
  EXPECT_EQ(stars, (std::vector<int64_t>{2, 5, 7}));
}

TEST_F(DataControllerTest, FailuresBecomeErrorCodesAndTheErrorText) {
  Make(10, {2, 5, 7});
  TDataWndCall call;
  // Not a valid condition. The test asks for some negative code and for data sets that are enabled
  // again after the failure.
  call.Selection = u"Nr >> 3";
  call.Action = 1;
  const int16_t code = controller->Dispatch(dwmBySelection, call);
  EXPECT_LT(code, 0);
  EXPECT_EQ(window.Disabled, 0);

  // A closed data set: the record number cannot be read.
  table->Close();
  TDataWndCall recNo;
  EXPECT_EQ(controller->Dispatch(dwmCurrentRecNo, recNo), -135);
  TDataWndCall text;
  EXPECT_EQ(controller->Dispatch(dwmErrorText, text), 0);
  EXPECT_FALSE(text.Text.empty());
  // Reading the error text uses it up: the first call gets the message of the failed CurrentRecNo,
  // the second gets nothing.
  TDataWndCall again;
  controller->Dispatch(dwmErrorText, again);
  EXPECT_TRUE(again.Text.empty());
}

TEST_F(DataControllerTest, AskingTakesOnlyOk) {
  Make(10, {2, 5, 7});
  // An answer has to be queued before the call that asks for it. The texts shown are collected in
  // Prompts().
  prompts.Expect(TModalResult::Cancel);
  // Cancelling is no error and answers 0, just as a deletion that worked does, so the stored
  // records are what proves that nothing was deleted.
  EXPECT_EQ(controller->DeleteMarked(true, false), 0);
  EXPECT_EQ(Stored(), "1,2,3,4,5,6,7,8,9,10");
  ASSERT_EQ(prompts.Prompts().size(), 1u);
  EXPECT_EQ(prompts.Prompts()[0],
            "MessageBox Bestätigen: Es sind 3 Datensätze markiert.\r\nWerden diese Datensätze "
            "gelöscht, sind sie "
            "nicht mehr wiederherstellbar.");
  prompts.Expect(TModalResult::Cancel);
  EXPECT_FALSE(controller->DeleteCurrent(true));
  prompts.Expect(TModalResult::Cancel);
  // RemoveMarks also answers 0 for both Cancel and Ok; the mark count, 3 and later 0, tells them
  // apart.
  EXPECT_EQ(controller->RemoveMarks(true), 0);
  EXPECT_EQ(Marks(), 3);
  EXPECT_EQ(Stored(), "1,2,3,4,5,6,7,8,9,10");
  prompts.Expect(TModalResult::Ok);
  EXPECT_EQ(controller->RemoveMarks(true), 0);
  EXPECT_EQ(Marks(), 0);
  EXPECT_EQ(prompts.Prompts().back(),
            "MessageBox Bestätigen: Alle sichtbaren Markierungen werden gelöscht.");
}

TEST_F(DataControllerTest, DeletingTheLastRecordLeavesTheNewLastCurrent) {
  Make(5, {});
  table->Last();
  EXPECT_TRUE(controller->DeleteCurrent(false));
  // Read before Shown() walks the table and moves the current record.
  EXPECT_EQ(Nr(), 4);
  EXPECT_EQ(table->RecordCount(), 4);
  EXPECT_EQ(Stored(), "1,2,3,4");
  EXPECT_EQ(Shown(), "1,2,3,4");
  while (table->RecordCount() > 0) controller->DeleteCurrent(false);
  EXPECT_TRUE(table->IsEmpty());
  EXPECT_EQ(Stored(), "");
  // On an empty table there is nothing to delete: the answer is false and no exception comes out.
  // The loop above therefore has to stop by the record count.
  EXPECT_FALSE(controller->DeleteCurrent(false));
}

TEST_F(DataControllerTest, DeletingMarkedRecordsAcrossTheMarkedViewLeavesTableAndViewAgreeing) {
  Make(10, {2, 5, 7});
  // Switches to the marked view, where the three records are shown but the engine counts no marks.
  // DeleteMarked works on marks set inside the view, not on the records the view consists of.
  controller->ShowMarkedOnly();
  EXPECT_EQ(Shown(), "2,5,7");
  EXPECT_EQ(Marks(), 0);
  // Marked again within the view: 5 and 7 go, 2 stays.
  GoNr(5);
  controller->ToggleMark();
  GoNr(7);
  controller->ToggleMark();
  EXPECT_EQ(controller->DeleteMarked(false, true), 0);
  // The marked view stays and shows what is left of it; the data set
  // shows what the cursor shows.
  EXPECT_EQ(CvdEng::GetIndexNo(table->CursorHandle), -2);
  EXPECT_EQ(table->RecordCount(), 1);
  EXPECT_FALSE(table->IsEmpty());
  EXPECT_EQ(Shown(), "2");
  controller->ShowAll();
  // Ten records less the two deleted ones. Record 2 is shown again among the others, for leaving
  // the view deletes nothing.
  EXPECT_EQ(table->RecordCount(), 8);
  EXPECT_EQ(Shown(), Stored());
  EXPECT_EQ(Stored().find(",5,"), std::string::npos);
  EXPECT_EQ(Stored().find(",7,"), std::string::npos);
}

TEST_F(DataControllerTest, DeletingMarkedRecordsKeepsThePlaceInTheWholeTable) {
  // The table's last record is itself marked here, so it can't simply be moved into a gap left by
  // another deletion.
  Make(10, {2, 5, 10});
  GoNr(9);
  EXPECT_EQ(controller->DeleteMarked(false, false), 0);
  EXPECT_EQ(table->RecordCount(), 7);
  EXPECT_FALSE(table->IsEmpty());
  // Kept before Shown() moves the table. The test asks for a surviving record and not for a
  // particular one.
  const int current = Nr();
  EXPECT_NE(current, 2);
  EXPECT_NE(current, 5);
  EXPECT_NE(current, 10);
  std::string shown = Shown();
  EXPECT_EQ(shown, Stored());
}

TEST_F(DataControllerTest, ARefusedDeleteOfMarkedRecordsKeepsThePlaceAndAnswersTheEngineCode) {
  Make(10, {});
  // The data set is closed while its read-only setting changes, and opened again to work under it.
  table->Close();
  table->SetReadOnly(true);
  table->Open();
  // Marked after reopening, on the cursor that the deletion and Marks() will use.
  ASSERT_EQ(CvdEng::MarkRecords(table->CursorHandle, std::vector<int32_t>{2, 5}), 0);
  GoNr(6);
  TDataWndCall call;
  call.Validation = 1;
  EXPECT_LT(controller->Dispatch(dwmDeleteStars, call), 0);
  // Asking is switched on, yet no answer is queued and no prompt appears: the refusal comes before
  // the question. Both ways of calling report the same code.
  EXPECT_EQ(controller->DeleteMarked(true, false), controller->Dispatch(dwmDeleteStars, call));
  EXPECT_TRUE(prompts.Prompts().empty());
  EXPECT_EQ(Nr(), 6);
  EXPECT_EQ(Marks(), 2);
  EXPECT_EQ(Stored(), "1,2,3,4,5,6,7,8,9,10");
}

TEST_F(DataControllerTest, ShowMarkedOnlyWithoutMarksChangesNothing) {
  Make(10, {});
  GoNr(4);
  // Emptied here so that the list holds what ShowMarkedOnly does and nothing from the preparation.
  window.Calls.clear();
  controller->ShowMarkedOnly();
  EXPECT_EQ(Nr(), 4);
  EXPECT_EQ(table->RecordCount(), 10);
  EXPECT_TRUE(window.Calls.empty());
}

TEST_F(DataControllerTest, ToggleMarkMirrorsTheMarkInTheGrids) {
  Make(10, {});
  GoNr(3);
  controller->ToggleMark();
  // The list was not cleared first, so this also shows that Make and the plain moves of GoNr log
  // nothing. The grid's selection comes last, after the mark has been shown in the check box and
  // status bar.
  EXPECT_EQ(window.Calls, (std::vector<std::string>{"MarkCheck", "StatusBar", "Select"}));
  controller->ToggleMark();
  EXPECT_EQ(window.Calls.back(), "Unselect");
  EXPECT_EQ(Marks(), 0);
}

TEST_F(DataControllerTest, AttachTakesOverWhatScriptCodeDidOnTheCursor) {
  Make(10, {});
  GoNr(2);
  // Moves the engine's cursor behind the data set's back, as script code can: the data set still
  // stands on record 2 until Attach takes over the cursor's place.
  ASSERT_GT(CvdEng::GotoRecord(table->CursorHandle, 8), 0);
  EXPECT_EQ(controller->Attach(), 0);
  EXPECT_EQ(Nr(), 8);
  // 0 is the combo's entry for record number order, the order the cursor has here.
  EXPECT_EQ(window.SortItem, 0);
  EXPECT_EQ(window.Calls, (std::vector<std::string>{"GridSorting", "RefreshGrids", "RecalcFormulas",
                                                    "MarkCheck", "StatusBar"}));
}

TEST_F(DataControllerTest, AppendAndPriorPostsTheNewRecordFirst) {
  Make(3, {});
  // Go takes the same negative codes as ShowRec; -7 begins a new record.
  controller->Go(-7);
  // Name is left unset, which the nullable column allows when the record is posted.
  table->FieldByName("Nr").SetValue(db::TVariant(4));
  // Moving to the prior record first posts the new one as the fourth, and then goes from 4 to 3.
  controller->Go(-2);
  EXPECT_EQ(table->RecordCount(), 4);
  EXPECT_EQ(Stored(), "1,2,3,4");
  EXPECT_EQ(Nr(), 3);
}

}  // namespace
}  // namespace cvd::window

namespace cvd::window {
namespace {

TEST_F(DataControllerTest, AnAbortedMoveIsTheErrorCode135) {
  // From record 3 all six moves have a target: 1, 2, 4 and 5 for the plain ones, marks 4 and 2 for
  // the others. Each one thus really tries to scroll and meets the handler.
  Make(5, {2, 4});
  GoNr(3);
  // Set after GoNr, which scrolls itself and would be aborted too.
  table->BeforeScroll = [](db::TDataSet&) { db::Abort(); };
  for (uint16_t member :
       {dwmTopOfTable, dwmPrevRecord, dwmNextRecord, dwmBottomOfTable, dwmNextStar, dwmPrevStar}) {
    TDataWndCall call;
    EXPECT_EQ(controller->Dispatch(member, call), -135) << member;
  }
  TDataWndCall selection;
  selection.Selection = u"Nr = 1";
  EXPECT_EQ(controller->Dispatch(dwmBySelection, selection), 0);
  // A condition search reports the aborted move differently from the moves above: the error code
  // is 0 and the -1 stands in Result.
  EXPECT_EQ(selection.Result, -1);
  table->BeforeScroll = nullptr;
  EXPECT_EQ(Nr(), 3);
}

TEST_F(DataControllerTest, ConditionSearchesAskAndTellAsTheWindowDoes) {
  Make(10, {});
  prompts.Expect(TModalResult::Ok);
  // The second argument is the action (0 find, 1 new marks, 2 add), the third allows dialogs. A
  // last argument of 0 leaves narrowing the view to the user's answer.
  EXPECT_EQ(controller->SearchByCondition(u"Nr > 80", 0, true, 0), 0);
  EXPECT_EQ(prompts.Prompts().back(), "MessageBox Information: Kein passender Datensatz gefunden");
  EXPECT_EQ(window.Calls.back(), "ClearLastSearchIndex");

  prompts.Expect(TModalResult::Yes);
  EXPECT_EQ(controller->SearchByCondition(u"Nr > 7", 1, true, 0), 3);
  EXPECT_EQ(
      prompts.Prompts().back(),
      "MessageBox Bestätigen: Es wurden 3 Datensätze gefunden. Wollen Sie die Ansicht entsprechend "
      "einschränken?");
  EXPECT_EQ(Shown(), "8,9,10");
  EXPECT_EQ(window.Disabled, 0);
  controller->ShowAll();
  EXPECT_EQ(table->RecordCount(), 10);

  prompts.Expect(TModalResult::No);
  EXPECT_EQ(controller->SearchByCondition(u"Nr < 3", 2, true, 0), 2);
  // Records 1 and 2 join 8, 9 and 10 from the search before: the marks behind the marked view came
  // back with ShowAll, and action 2 adds to them.
  EXPECT_EQ(Marks(), 5);
  EXPECT_EQ(table->RecordCount(), 10);
  EXPECT_EQ(prompts.AnswersLeft(), 0u);
}

TEST_F(DataControllerTest, SetSortOrderChoosesAnIndexAndAttachFollowsTheCursorsOrder) {
  Make(4, {});
  table->Close();
  // The index is created through a handle opened for this purpose while the data set is closed.
  ASSERT_EQ(
      CvdEng::CreateIndex(static_cast<int16_t>(database->OpenTableHandle(
                              u"Daten", u"", 0,
                              database->TableOpenMode(false, 15, data::TCvdFlushMode::tfmDefault))),
                          "absteigend", "Name", 0, 0, 0),
      0)
      << LastError();
  table->Open();
  // Reads the index list again, so that the new index can be found by name.
  table->IndexDefs().Update();
  TDataWndCall call;
  call.IndexName = "absteigend";
  call.Mode = 1;
  EXPECT_EQ(controller->Dispatch(dwmSetSortOrder, call), 0);
  // A real index answers 0 or more, which keeps it apart from -1 for record number order and -2
  // for the marked view.
  EXPECT_GE(call.Result, 0);
  EXPECT_EQ(table->IndexName(), "absteigend");
  // Entry 0 of the combo is record number order, so index i of the list is entry i + 1.
  EXPECT_EQ(window.SortItem, table->IndexDefs().IndexOf("absteigend") + 1);
  TDataWndCall number;
  number.IndexName = "NUMMER";
  number.Mode = 1;
  EXPECT_EQ(controller->Dispatch(dwmSetSortOrder, number), 0);
  EXPECT_EQ(number.Result, -1);
  EXPECT_EQ(table->IndexName(), "");
  EXPECT_EQ(window.SortItem, 0);
}

}  // namespace
}  // namespace cvd::window

namespace cvd::window {
namespace {

// Two hundred records with every tenth marked: the methods that walk the
// marks or the whole table. (More work alike, but filling them costs the
// engine's flush of every post: ten thousand take a minute on a busy
// machine.)
TEST_F(DataControllerTest, MarksOverTwoHundredRecords) {
  std::vector<int32_t> marks;
  // Marks 10, 20 and so on up to 200, twenty in all.
  for (int32_t r = 10; r <= 200; r += 10) marks.push_back(r);
  Make(200, marks);
  TDataWndCall stars;
  EXPECT_EQ(controller->Dispatch(dwmGetStars, stars), 0);
  EXPECT_EQ(stars.Result, 20);
  EXPECT_EQ(stars.Stars.size(), 20u);

  GoNr(1);
  for (int step = 1; step <= 3; ++step) {
    TDataWndCall next;
    EXPECT_EQ(controller->Dispatch(dwmNextStar, next), 0);
    // Starting on the unmarked record 1, the three steps reach 10, 20 and 30.
    EXPECT_EQ(Nr(), 10 * step);
  }
  TDataWndCall last;
  last.RecNo = gcLast;
  controller->Dispatch(dwmShowRec, last);
  EXPECT_EQ(last.Result, 200);

  TDataWndCall deleteStars;
  deleteStars.Validation = 1;
  EXPECT_EQ(controller->Dispatch(dwmDeleteStars, deleteStars), 0);
  TDataWndCall rows;
  controller->Dispatch(dwmRowNum, rows);
  EXPECT_EQ(rows.Result, 180);
  EXPECT_FALSE(table->IsEmpty());
  auto other = Open("Anderer");
  EXPECT_EQ(other->RecordCount(), 180);
  // Checked by value and not by place, since records may have moved into the gaps: none of the 180
  // left may have a Nr divisible by ten.
  int multiplesOfTen = 0;
  for (other->First(); !other->Eof(); other->Next())
    multiplesOfTen += other->FieldByName("Nr").AsInteger() % 10 == 0;
  EXPECT_EQ(multiplesOfTen, 0);
}

}  // namespace
}  // namespace cvd::window

namespace cvd::window {
namespace {

// Names with two groups of equal keys; an index on Name orders them.
class DuplicatesTest : public DataControllerTest {
 protected:
  // The base class prepares the database first. Make(0, {}) then gives the empty table and the
  // controller, and the names follow by hand. The controller stays in place while the table is
  // closed for creating the index.
  void SetUp() override {
    DataControllerTest::SetUp();
    Make(0, {});
    const char* names[] = {"Anna", "Bert", "anna", "Carl", "Bert", "Dora", "Anna"};
    for (int i = 0; i < 7; ++i) table->AppendRecord({i + 1, names[i]});
    table->Close();
    ASSERT_EQ(CvdEng::CreateIndex(
                  static_cast<int16_t>(database->OpenTableHandle(
                      u"Daten", u"", 0,
                      database->TableOpenMode(false, 15, data::TCvdFlushMode::tfmDefault))),
                  "nachName", "Name", 0, 0, 0),
              0)
        << LastError();
    table->Open();
    table->IndexDefs().Update();
  }
  // Returns the marked record numbers in ascending order. The count is held at 0 or above before
  // the cast, because a negative one would turn into a huge vector size.
  std::vector<int32_t> Marked() {
    std::vector<int32_t> marks(static_cast<size_t>(std::max(Marks(), 0)));
    CvdEng::GetMarks(table->CursorHandle, marks);
    std::sort(marks.begin(), marks.end());
    return marks;
  }
};

TEST_F(DuplicatesTest, EveryRecordOfAGroupOfEqualKeysIsMarkedOnce) {
  // Without an index order there is no key.
  EXPECT_EQ(controller->MarkDuplicates(), -16);
  EXPECT_EQ(Marks(), 0);

  table->SetIndexName("nachName");
  // Two marks set beforehand: 2 belongs to a group of equal names, 4 does not.
  ASSERT_EQ(CvdEng::MarkRecords(table->CursorHandle, std::vector<int32_t>{2, 4}), 0);
  const int disabledBefore = window.Disabled;
  window.Calls.clear();
  // Counts the members of the groups, three Annas and two Berts, including record 2 that was
  // marked already. Repeating the call therefore gives 5 again.
  EXPECT_EQ(controller->MarkDuplicates(), 5);
  EXPECT_EQ(window.Disabled, disabledBefore);
  // Anna at 1, 3 and 7 (the index compares without regard to case), Bert
  // at 2 and 5; Carl at 4 stays marked, and 2 is not marked twice.
  EXPECT_EQ(Marked(), (std::vector<int32_t>{1, 2, 3, 4, 5, 7}));
  // Again: nothing new.
  EXPECT_EQ(controller->MarkDuplicates(), 5);
  EXPECT_EQ(Marked(), (std::vector<int32_t>{1, 2, 3, 4, 5, 7}));
}

TEST_F(DuplicatesTest, TheDataSetHearsTheProgressAndMayStopIt) {
  table->SetIndexName("nachName");
  int reports = 0;
  table->OnProgress = [&](data::TCvdDataSet&, int percent, bool& stop) {
    ++reports;
    EXPECT_GT(percent, 0);
    // Asks to stop at the second report. The test then expects exactly two, so none may follow the
    // request.
    stop = reports == 2;
  };
  // Stopped after the second record: the first pair in the order only.
  const int32_t marked = controller->MarkDuplicates();
  EXPECT_EQ(reports, 2);
  EXPECT_LE(marked, 2);
  // Nothing was marked before, so the number returned must equal the engine's count even when the
  // work was cut short.
  EXPECT_EQ(Marks(), marked);
  // The handler refers to a local variable of this test, while the table lives on in the fixture
  // until later.
  table->OnProgress = nullptr;
}

}  // namespace
}  // namespace cvd::window

namespace cvd::window {
namespace {

// A second session on the same directory database: another user.
class DeleteMarkedTest : public DataControllerTest {
 protected:
  // The second database has its own name and session but the same location, so it reaches the same
  // table files as the first.
  void SetUp() override {
    DataControllerTest::SetUp();
    second = std::make_unique<data::TCvdDatabase>();
    second->SetDatabaseName("Zweite");
    second->SetLocation(Location());
    second->Open();
    ASSERT_GT(second->SessionHandle, 0);
  }
  // Undone in reverse order: the foreign data set before its database, and both before the base
  // class clears up.
  void TearDown() override {
    other.reset();
    second.reset();
    DataControllerTest::TearDown();
  }
  // Replaces the foreign data set of an earlier call, so the returned reference holds until the
  // next call or until other is reset.
  TCvdTable& Other() {
    other = std::make_unique<TCvdTable>();
    other->SetName("Fremd");
    other->SetDatabaseName("Zweite");
    other->SetTableName("Daten");
    other->Open();
    return *other;
  }
  // Needs Other() to have been called, since it moves that data set.
  void OtherGoNr(int nr) {
    for (other->First(); !other->Eof() && other->FieldByName("Nr").AsInteger() != nr;
         other->Next()) {
    }
    ASSERT_EQ(other->FieldByName("Nr").AsInteger(), nr);
  }
  void DeleteUpToANumberThatIsNoRecord(bool transaction);
  // What the view shows agrees with the table as a fresh reader sees it.
  void ExpectAgreement() {
    // Meant for a table shown whole in record number order: Stored() knows no filter, index or
    // marked view. The count is compared with the engine's for the same cursor and then with a new
    // reader's.
    EXPECT_EQ(Shown(), Stored());
    EXPECT_EQ(table->RecordCount(), CvdEng::GetRecordCount(table->CursorHandle));
    auto reader = Open("Leser");
    EXPECT_EQ(table->RecordCount(), reader->RecordCount());
  }

  std::unique_ptr<data::TCvdDatabase> second;
  std::unique_ptr<TCvdTable> other;
};

// Deletes the marks 2, 5 and 99 of ten records: the third is no record,
// and the deletion stops there.
void DeleteMarkedTest::DeleteUpToANumberThatIsNoRecord(bool transaction) {
  Make(10, {2, 5, 99});
  GoNr(4);
  EXPECT_LT(controller->DeleteMarked(false, transaction), 0);
  // The place is kept; no transaction is left running.
  EXPECT_EQ(Nr(), 4);
  // A second start in the same session would fail, so success here proves that DeleteMarked left
  // none open. This trial transaction is ended at once.
  EXPECT_EQ(CvdEng::StartTransaction(database->SessionHandle), 0);
  EXPECT_EQ(CvdEng::EndTransaction(database->SessionHandle, 1), 0);
  table->Refresh();
  ExpectAgreement();
  EXPECT_EQ(Other().RecordCount(), table->RecordCount());
}

TEST_F(DeleteMarkedTest, InATransactionADeletionThatStopsHalfWayIsUndoneWhole) {
  DeleteUpToANumberThatIsNoRecord(true);
  EXPECT_EQ(Stored(), "1,2,3,4,5,6,7,8,9,10");
  // Undone, the records keep their marks.
  std::vector<int32_t> marks(static_cast<size_t>(std::max(Marks(), 0)));
  CvdEng::GetMarks(table->CursorHandle, marks);
  EXPECT_EQ(marks, (std::vector<int32_t>{2, 5, 99}));
}

TEST_F(DeleteMarkedTest, WithoutATransactionTheRecordsBeforeTheStopGo) {
  DeleteUpToANumberThatIsNoRecord(false);
  // Records 2 and 5 were deleted before the stop at 99, and without a transaction they stay
  // deleted: 10 - 2 = 8.
  EXPECT_EQ(table->RecordCount(), 8);
}

TEST_F(DeleteMarkedTest, InATransactionEveryMarkedRecordGoesAndTheOtherSessionSeesIt) {
  Make(10, {2, 5, 10});
  // The current record is itself among the marked ones, so the controller has no place to come
  // back to and must find another.
  GoNr(10);
  EXPECT_EQ(controller->DeleteMarked(false, true), 0);
  // The last record went: the new last one is current.
  EXPECT_EQ(table->RecordCount(), 7);
  EXPECT_FALSE(table->IsEmpty());
  EXPECT_NE(Nr(), 10);
  ExpectAgreement();
  EXPECT_EQ(Stored().find(",5,"), std::string::npos);
  // A transaction the script started itself stays open for it to end.
  GoNr(3);
  controller->ToggleMark();
  ASSERT_EQ(CvdEng::StartTransaction(database->SessionHandle), 0);
  EXPECT_EQ(controller->DeleteMarked(false, true), 0);
  // The failing start shows that the script's transaction is still running after DeleteMarked.
  EXPECT_EQ(CvdEng::StartTransaction(database->SessionHandle), kApiTransactionFailed);
  EXPECT_EQ(CvdEng::EndTransaction(database->SessionHandle, 0), 0);
  table->Refresh();
  // Ending with 0 undid the deletion of Nr 3, so the count is 7 again. Had DeleteMarked ended the
  // script's transaction itself, 6 records would be left.
  EXPECT_EQ(table->RecordCount(), 7);
  ExpectAgreement();
  EXPECT_EQ(Other().RecordCount(), 7);
}

TEST_F(DeleteMarkedTest, ARecordAnotherSessionDeletedLeavesTableAndViewAgreeing) {
  Make(10, {3, 6});
  GoNr(8);
  TCvdTable& fremd = Other();
  OtherGoNr(6);
  fremd.Delete();
  other.reset();
  // The deletion takes the table's write lock without waiting: the other
  // session lets the table go first.
  second.reset();
  // The other session deleted number 6 and Nr 10 moved there, giving 1,2,3,4,5,10,7,8,9. Deleting
  // the marked record 3 now brings Nr 9 to its place. The mark on 6 must not cost Nr 10 its
  // record.
  const int16_t r = controller->DeleteMarked(false, true);
  EXPECT_EQ(r, 0);
  ExpectAgreement();
  // Only the marked record that was still there went: the one that took
  // the other session's deleted number was not taken for it.
  EXPECT_EQ(Stored(), "1,2,9,4,5,10,7,8");
  EXPECT_EQ(Nr(), 8);
}

TEST_F(DeleteMarkedTest, MarkedRecordsGoAcrossAFilterAndTheFilteredViewAgrees) {
  Make(10, {});
  // The filter belongs to this data set alone; other readers still see all ten records.
  table->SetFilter("Nr > 3");
  table->SetFiltered(true);
  EXPECT_EQ(Shown(), "4,5,6,7,8,9,10");
  GoNr(5);
  controller->ToggleMark();
  GoNr(10);
  controller->ToggleMark();
  GoNr(7);
  EXPECT_EQ(controller->DeleteMarked(false, true), 0);
  // The table's last record took the first deleted one's number.
  EXPECT_EQ(Shown(), "4,9,6,7,8");
  // The filtered count: 4 and 6 to 9. The reader below counts 8, since it also sees 1, 2 and 3.
  EXPECT_EQ(table->RecordCount(), 5);
  auto reader = Open("Leser");
  EXPECT_EQ(reader->RecordCount(), 8);
  // Without the filter the view covers the whole table again and can be compared with Stored().
  table->SetFiltered(false);
  EXPECT_EQ(Shown(), Stored());
}

}  // namespace
}  // namespace cvd::window

// The record commands without a window: a recording view stands for the
// widgets, a real engine table for the data.
#include "app/forms/window/record_presenter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/forms/window/data_controller.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "platform/db/data_link.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::window {
namespace {

using data::testing::Column;
using ui::TModalResult;

// Runs TRecordCommands on a small open table and checks the record shown, the status texts, the
// prompts and the calls made to the view. The fixture fills "Daten" with the records A to D,
// places a TLmxDataController and the commands on it and starts at A with the rights to append,
// edit and delete. The view writes some of its calls into a list and answers the rest with fixed
// values, while message boxes go to a scripted prompt service whose answers must be queued
// beforehand.
class TRecordingView : public IDataWindowView {
 public:
  // Keeps the calls in the order they came, so a test can check the sequence and not only that
  // they happened.
  std::vector<std::string> Calls;
  std::string DataField;
  bool ActiveControl = true;
  void FocusFirstControl() override { Calls.push_back("Focus"); }
  void RunOnEnter() override { Calls.push_back("OnEnter"); }
  void RunOnExit() override { Calls.push_back("OnExit"); }
  void RunActiveControlExitAction() override { Calls.push_back("ControlExit"); }
  bool HasActiveFormControl() override { return ActiveControl; }
  void ModesChanged() override { Calls.push_back("Modes"); }
  bool ModalWithoutOk() override { return false; }
  std::string ActiveDataField() override { return DataField; }
  void ShowMessage(const std::u16string&, const std::u16string&, TPromptIcon) override {}
  // Answers yes at once, so a question asked through the view needs no scripted answer.
  bool AskQuestion(const std::u16string&, const std::u16string&) override { return true; }
  void ActivateWindow() override {}
  void RunProcedure(const std::string&) override {}
  bool TestCondition(const std::string&, const std::string&, const std::string&) override {
    return true;
  }
  bool ActiveControlCanLeave() override { return true; }
  void EnableAction(std::string_view, bool) override {}
  void CheckAction(std::string_view, bool) override {}
  int PageCount() const override { return 0; }
  int ActivePage() const override { return -1; }
  bool PageEnabled(int) const override { return false; }
  void SetActivePage(int) override {}
};

class RecordPresenterTest : public data::testing::TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    MakeTable({"Daten",
               5,
               {Column("Id", ctAutoInc), Column("Name", ctString, 20, data::kCvdFlagNullable)},
               {}});
    table = std::make_unique<data::TCvdTable>();
    table->SetDatabaseName("Test");
    table->SetTableName("Daten");
    table->Open();
    // The null in the first column leaves the number to the auto-increment field.
    for (const char* name : {"A", "B", "C", "D"}) table->AppendRecord({db::TVariant(), name});
    // Appending leaves the table on D; the tests count on starting at A.
    table->First();
    controller = std::make_unique<TLmxDataController>(*table, prompts);
    records = std::make_unique<TRecordCommands>(*table, *controller, prompts, view);
    records->Rights = frAppend | frEdit | frDelete;
    records->InitCachedValues();
  }
  void TearDown() override {
    // Taken down in reverse order of creation, because the commands were built on the controller
    // and both on the table.
    records.reset();
    controller.reset();
    table.reset();
    // An answer left over means that a prompt a test expected never appeared.
    EXPECT_EQ(prompts.AnswersLeft(), 0u);
    TComponentsTest::TearDown();
  }
  std::string Name() { return table->FieldByName("Name").AsString(); }

  ui::testing::ScriptedPromptService prompts;
  TRecordingView view;
  std::unique_ptr<data::TCvdTable> table;
  std::unique_ptr<TLmxDataController> controller;
  std::unique_ptr<TRecordCommands> records;
};

TEST_F(RecordPresenterTest, StatusTextsFollowTheRecord) {
  TStatusTexts texts = records->StatusTexts();
  EXPECT_EQ(texts[0], QString());
  EXPECT_EQ(texts[1], QStringLiteral("Sequenznummer 1"));
  EXPECT_EQ(texts[2], QStringLiteral("Satznummer 1"));
  EXPECT_EQ(texts[3], QString::fromUtf8("Datensätze 4"));
  EXPECT_EQ(texts[4], QStringLiteral("Alle"));
  records->Navigate(gcLast);
  EXPECT_EQ(records->StatusTexts()[2], QStringLiteral("Satznummer 4"));
}

// The mark star is the shown record's, wherever the engine cursor stands
// after the data set read ahead for a grid.
TEST_F(RecordPresenterTest, TheMarkStarIsTheShownRecords) {
  db::TDataSource source;
  source.SetDataSet(table.get());
  db::TDataLink grid;
  grid.SetDataSource(&source);
  // Four buffered rows make the data set read past the shown record, so the engine cursor and the
  // shown record can differ.
  grid.SetBufferCount(4);
  table->First();
  ASSERT_TRUE(table->ToggleMark());
  EXPECT_EQ(records->StatusTexts()[0], QStringLiteral("*"));
  table->Next();
  EXPECT_EQ(Name(), "B");
  EXPECT_EQ(records->StatusTexts()[0], QString()) << "B has no mark";
  EXPECT_FALSE(records->IsMarked());
  table->Prior();
  EXPECT_TRUE(records->IsMarked());
  // Unlinks the grid while the table is still open and before the source goes out of scope.
  grid.SetDataSource(nullptr);
}

TEST_F(RecordPresenterTest, RecordNumberJumpTable) {
  struct TCase {
    const char* Text;
    std::string Name;  // after the jump
    bool Message;
  };
  // The cases run on one table and build on each other: a refused jump keeps the record of the
  // case before, so D stays from " 4 " until "1" moves to A. Numbers outside 1 to 4 give a
  // message, while text that is no number, or empty, is passed over in silence.
  const TCase cases[] = {{"2", "B", false}, {" 4 ", "D", false}, {"0", "D", true},
                         {"5", "D", true},  {"-1", "D", true},   {"x", "D", false},
                         {"", "D", false},  {"1", "A", false}};
  for (const TCase& c : cases) {
    if (c.Message) prompts.Expect(TModalResult::Ok);
    const size_t before = prompts.Prompts().size();
    records->JumpToRecordNo(QString::fromUtf8(c.Text));
    EXPECT_EQ(Name(), c.Name) << c.Text;
    EXPECT_EQ(prompts.Prompts().size(), before + (c.Message ? 1 : 0)) << c.Text;
  }
  // The last message comes from "-1", since the cases after it show none.
  EXPECT_EQ(prompts.Prompts().back(),
            "MessageBox Information: Die Satznummer muss zwischen 1 und 4 liegen.");
}

TEST_F(RecordPresenterTest, AppendCancelReturnsToTheRecordBeforeAndCachedValuesSkipTheAutoNumber) {
  records->Navigate(gcNext);  // B
  ASSERT_TRUE(records->SetAppendMode(true));
  // Remembers B's place, the second record, so that a cancel can find its way back.
  EXPECT_EQ(records->RecordNoBeforeAppend, 2);
  EXPECT_FALSE(records->OnExitDone);
  table->FieldByName("Name").SetAsString("E");
  ASSERT_TRUE(records->SetAppendMode(false));
  // Called once E is saved, to keep its field values for GetCachedValue in the next new record.
  records->StoreCachedValues();
  EXPECT_EQ(view.Calls, (std::vector<std::string>{"Focus", "Modes", "ControlExit", "Modes"}));

  records->Navigate(gcFirst);
  ASSERT_TRUE(records->SetAppendMode(true));
  view.DataField = "Name";
  // Fills only the field named by ActiveDataField, here "Name", with the value kept from E.
  records->GetCachedValue();
  EXPECT_EQ(Name(), "E");
  view.DataField = "Id";
  const std::string id = table->FieldByName("Id").AsString();
  records->GetCachedValue();
  // The auto number must stay as it was, although a value was kept from the saved record.
  EXPECT_EQ(table->FieldByName("Id").AsString(), id);
  records->CancelRecord(false);
  EXPECT_TRUE(records->OnExitDone);
  EXPECT_EQ(Name(), "A");
  // Four records from the fixture plus the saved E; the cancelled one leaves nothing behind.
  EXPECT_EQ(table->RecordCount(), 5);
}

}  // namespace
}  // namespace cvd::window

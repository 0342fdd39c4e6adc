// Modal runs of the data window over a real table: each mode's buttons and
// locked commands, what OK hands back (the chosen record, its AutoInc
// value, the marks), Abbrechen giving up the pending edit, a second run
// refused, and two windows' runs nested two deep in their event loops.
#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/edits.h"
#include "app/model/form/form_file.h"
#include "app/model/form/lmx_mask.h"
#include "app/forms/window/data_window.h"
#include "app/forms/window/modal_modes.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "engine/session/api/cvd_eng.h"
#include "platform/ui/core/application.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::window {
namespace {

using data::testing::Column;
using ui::TModalResult;

// Checks the mode functions as a table, without a window. The buttons depend on the mode and the
// append right, the other answers on the mode alone.
TEST(ModalModes, EachModeShowsItsButtonsAndHandsBackWhatItChose) {
  // One is a run that hands back a single record, Marks one that hands back the marked records.
  // Appends and Edits tell which state the run begins in.
  struct TRow {
    int Mode;
    const char* WithAppend;     // O ok, C Abbrechen, N Neu
    const char* WithoutAppend;
    bool One, Marks, Appends, Edits;
  };
  // The two button columns differ just in modes 2 and 3, where Neu needs the append right.
  const TRow rows[] = {
      {0, "O", "O", false, false, false, false},   {1, "O", "O", false, false, false, false},
      {2, "OCN", "OC", true, false, false, false}, {3, "OCN", "OC", false, true, false, false},
      {4, "OC", "OC", true, false, false, false},  {5, "OC", "OC", false, true, false, false},
      {6, "OC", "OC", false, false, false, true},  {7, "OC", "OC", false, false, false, true},
      {8, "O", "O", false, false, true, false},    {9, "OC", "OC", false, false, true, false},
      {10, "O", "O", false, false, false, false},  {11, "O", "O", false, false, false, false},
  };
  // A mode added without a row here stops the build instead of going untested.
  static_assert(std::size(rows) == kModalModeCount);
  // Writes the buttons in the fixed order O, C, N, so the strings in the rows must keep that order
  // too.
  const auto text = [](TModalButtons b) {
    return std::string(b.Ok ? "O" : "") + (b.Cancel ? "C" : "") + (b.New ? "N" : "");
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Mode);
    EXPECT_EQ(text(ModalButtonsOf(row.Mode, frAppend | frEdit)), row.WithAppend);
    EXPECT_EQ(text(ModalButtonsOf(row.Mode, frEdit)), row.WithoutAppend);
    EXPECT_EQ(ModalChoosesOne(row.Mode), row.One);
    EXPECT_EQ(ModalChoosesMarks(row.Mode), row.Marks);
    EXPECT_EQ(ModalStartsAppending(row.Mode), row.Appends);
    EXPECT_EQ(ModalStartsEditing(row.Mode), row.Edits);
  }
}

// Fields are separated by semicolons and values by commas, and they are paired by position until
// the shorter list ends.
TEST(ModalModes, TheLinkTextFillsTheIndicationFieldsInOrderAsFarAsItGoes) {
  using P = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(LinkTextAssignments("Kunde;Ort", "17,Bonn"), (P{{"Kunde", "17"}, {"Ort", "Bonn"}}));
  // Land has no value left and is omitted, not assigned an empty text.
  EXPECT_EQ(LinkTextAssignments("Kunde;Ort;Land", "17,Bonn"), (P{{"Kunde", "17"}, {"Ort", "Bonn"}}));
  // The surplus value Bonn is dropped because no field is left for it.
  EXPECT_EQ(LinkTextAssignments("Kunde", "17,Bonn"), (P{{"Kunde", "17"}}));
  EXPECT_EQ(LinkTextAssignments("", "17"), P{});
  // An empty text counts as no values at all, so Kunde is not cleared.
  EXPECT_EQ(LinkTextAssignments("Kunde", ""), P{});
}

// Holds a three-record table with its card form and the windows a test opens. ExecModal blocks
// until the run ends, so a test first queues its user actions with Then and afterwards calls
// ExecModal, whose event loop carries them out. Results are checked once ExecModal has returned.
class DataWindowModalTest : public data::testing::TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    controls::InitControlsUnit(unit, 96);
    // Numbering from 11 gives the records the AutoInc values 11 to 13 while their record numbers
    // are 1 to 3, so a test can tell which of the two was handed back.
    MakeTable({"KUNDEN",
               5,
               {Column("Nr", ctAutoInc, 11), Column("Name", ctString, 30, data::kCvdFlagNullable)},
               {}});
    auto fill = Table();
    fill->Open();
    for (const char* name : {"Meier", "Schulz", "Weber"}) fill->AppendRecord({db::TVariant(), name});
    std::vector<forms::TFormColumn> columns;
    data::TCvdFieldDefs& defs = fill->FieldDefsCvd();
    for (int i = 0; i < defs.Count(); ++i)
      columns.push_back({defs[i].Name(), defs[i].DataTypeCvd(), 0, ""});
    fill->Close();
    forms::TLmxMask mask;
    mask.BuildCardMask(&columns);
    formFile = (std::filesystem::path(dir.Native()) / "Kunden.frm").string();
    forms::WriteFormFile(mask, formFile);
  }
  void TearDown() override {
    // Windows that a test opened without the helper are deleted here as well, provided the test
    // put them into the list.
    for (TLmxDataWindow* w : windows) delete w;
    ui::TApplication::ProcessMessages();
    // An answer left over means that a question the test expected was not asked.
    EXPECT_EQ(prompts.AnswersLeft(), 0u);
    TComponentsTest::TearDown();
  }
  std::unique_ptr<data::TCvdTable> Table() {
    auto t = std::make_unique<data::TCvdTable>();
    t->SetDatabaseName("Test");
    t->SetTableName("KUNDEN");
    return t;
  }
  // The fixture keeps ownership through the list, and the returned reference is good until
  // TearDown.
  TLmxDataWindow& Open(std::uint8_t rights = frAppend | frEdit | frDelete) {
    TLmxDataWindow* w = OpenDataWindow({unit, prompts, clipboard, nullptr}, Table(), rights, formFile);
    EXPECT_NE(w, nullptr);
    w->show();
    windows.push_back(w);
    return *w;
  }
  // Runs Step once the loop of the run is going.
  static void Then(std::function<void()> step) { QTimer::singleShot(0, std::move(step)); }
  // Lists the captions in the order in which the buttons became children of the panel, which need
  // not be their order on the screen. Without a panel the list is empty.
  static QStringList Buttons(TLmxDataWindow& w) {
    QStringList out;
    if (w.Modal().ModalPanel() == nullptr) return out;
    for (QPushButton* b : w.Modal().ModalPanel()->findChildren<QPushButton*>()) out << b->text();
    return out;
  }
  std::string Name(TLmxDataWindow& w) { return w.DataSet()->FieldByName("Name").AsString(); }

  controls::TLmxControls unit;
  ui::testing::ScriptedPromptService prompts;
  ui::testing::FakeClipboard clipboard;
  std::string formFile;
  std::vector<TLmxDataWindow*> windows;
};

TEST_F(DataWindowModalTest, ModeZeroOffersOnlyOkAndLocksSearchingMarkingAndDeleting) {
  TLmxDataWindow& w = Open();
  // The 99 is there to be removed: it shows that the run empties the list even though mode 0
  // chooses nothing.
  std::vector<std::int32_t> ids{99};
  QStringList shown;
  bool locked = false;
  QString comment;
  // The results are copied into locals while the run lasts, because the panel and the locks are
  // gone when ExecModal returns.
  Then([&] {
    shown = Buttons(w);
    comment = w.Modal().ModalPanel()->findChild<QLabel*>(QStringLiteral("ModalComment"))->text();
    locked = !w.Commands().Action("ActSearchNext").Enabled() &&
             !w.Commands().Action("ActSearchSwitchMark").Enabled() &&
             !w.Commands().Action("ActEditDeleteRecord").Enabled();
    // Clicking the real button also checks that it is wired to the end of the run.
    QTest::mouseClick(
        w.Modal().ModalPanel()->findChild<QPushButton*>(QStringLiteral("ModalOkButton")),
        Qt::LeftButton);
  });
  // ExecModal returns 1 for a run ended by OK and 2 for one given up.
  EXPECT_EQ(w.Modal().ExecModal("Bitte ansehen", 0, ids), 1);
  EXPECT_EQ(shown, QStringList{QStringLiteral("&Ok")});
  EXPECT_EQ(comment, QStringLiteral("Bitte ansehen"));
  EXPECT_TRUE(locked);
  EXPECT_TRUE(ids.empty());
  // Afterwards the panel is gone and the commands are back.
  EXPECT_EQ(w.Modal().ModalPanel(), nullptr);
  // Looking the panel up by name shows that the widget itself has left the window and not just the
  // pointer to it.
  EXPECT_EQ(w.findChild<QWidget*>(QStringLiteral("ModalPanel")), nullptr);
  EXPECT_EQ(w.State().ModalState, 0);
  EXPECT_TRUE(w.Commands().Action("ActSearchNext").Enabled());
}

TEST_F(DataWindowModalTest, ModeTwoWithoutAppendRightsShowsOkAndAbbrechenOnly) {
  // With the edit right alone mode 2 loses its Neu button, which needs frAppend.
  TLmxDataWindow& w = Open(frEdit);
  std::vector<std::int32_t> ids;
  QStringList shown;
  Then([&] {
    shown = Buttons(w);
    w.Modal().CancelModal();
  });
  EXPECT_EQ(w.Modal().ExecModal("", 2, ids), 2);
  // Abbrechen stands first because the list follows the order of the panel's children.
  EXPECT_EQ(shown, (QStringList{QStringLiteral("Abbre&chen"), QStringLiteral("&Ok")}));
  EXPECT_TRUE(ids.empty());
}

// Makes three runs on one window. The record reached in one run stays current for the next, so the
// order of the runs matters to the expected numbers.
TEST_F(DataWindowModalTest, OkHandsBackTheChosenRecordItsAutoIncValueOrTheMarks) {
  TLmxDataWindow& w = Open();
  std::vector<std::int32_t> ids;
  Then([&] {
    // The window opens on record 1, so one step leads to record 2.
    w.Commands().Action("ActSearchNext").Execute();
    w.Modal().OkModal();
  });
  EXPECT_EQ(w.Modal().ExecModal("", 4, ids), 1);
  EXPECT_EQ(ids, std::vector<std::int32_t>{2});
  // The AutoInc column numbers from 11.
  Then([&] { w.Modal().OkModal(); });
  // The last argument asks for the AutoInc value instead of the record number. Record 2 is still
  // current from the run before, and counting from 11 its value is 12.
  EXPECT_EQ(w.Modal().ExecModal("", 2, ids, "", true), 1);
  EXPECT_EQ(ids, std::vector<std::int32_t>{12});
  // Marks the first and the last of the three records. Mode 5 hands back the marks, so record 2 is
  // missing from the result although the cursor passed from one end to the other.
  Then([&] {
    w.Commands().Action("ActSearchFirst").Execute();
    w.Commands().Action("ActSearchSwitchMark").Execute();
    w.Commands().Action("ActSearchLast").Execute();
    w.Commands().Action("ActSearchSwitchMark").Execute();
    w.Modal().OkModal();
  });
  EXPECT_EQ(w.Modal().ExecModal("", 5, ids), 1);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 3}));
}

TEST_F(DataWindowModalTest, AbbrechenLeavesIdsEmptyAndGivesUpThePendingEdit) {
  TLmxDataWindow& w = Open();
  // The 5 must disappear on Abbrechen too, so a caller cannot mistake an old entry for a choice.
  std::vector<std::int32_t> ids{5};
  bool editing = false;
  Then([&] {
    // Read before anything is changed, which shows that mode 6 itself put the window into the edit
    // mode.
    editing = w.State().EditMode;
    w.DataSet()->Edit();
    // The value is pending in the data set and has not been posted when the run is given up.
    w.DataSet()->FieldByName("Name").SetAsString("Anders");
    w.Modal().CancelModal();
  });
  EXPECT_EQ(w.Modal().ExecModal("", 6, ids), 2);
  EXPECT_TRUE(editing);
  EXPECT_TRUE(ids.empty());
  EXPECT_FALSE(w.State().EditMode);
  EXPECT_EQ(w.DataSet()->State(), db::TDataSetState::dsBrowse);
  EXPECT_EQ(Name(w), "Meier");
  // A second table component reads the stored record, since the window's own data set could show
  // the old name while the file held the new one. It opens on the first record, Meier.
  auto reader = Table();
  reader->Open();
  EXPECT_EQ(reader->FieldByName("Name").AsString(), "Meier");
}

TEST_F(DataWindowModalTest, OkInAnAppendRunPostsTheNewRecord) {
  TLmxDataWindow& w = Open();
  std::vector<std::int32_t> ids;
  bool appending = false;
  Then([&] {
    // Both the window's mode and the data set's state are needed: mode 8 must have begun a new
    // record, not merely allowed one.
    appending = w.State().AppendMode && w.DataSet()->State() == db::TDataSetState::dsInsert;
    w.DataSet()->FieldByName("Name").SetAsString("Neu");
    // OK posts the pending record before it ends the run, so the test calls no Post.
    w.Modal().OkModal();
  });
  EXPECT_EQ(w.Modal().ExecModal("", 8, ids), 1);
  EXPECT_TRUE(appending);
  EXPECT_FALSE(w.State().AppendMode);
  // Three records from SetUp and the new one.
  EXPECT_EQ(w.DataSet()->RecordCount(), 4);
  EXPECT_EQ(Name(w), "Neu");
}

// The outer step starts the inner run and is itself held up until that run ends, so the two event
// loops close in the reverse of the order they were started.
TEST_F(DataWindowModalTest, RunsNestTwoDeepAndARunningWindowRefusesToClose) {
  TLmxDataWindow& outer = Open();
  TLmxDataWindow& inner = Open();
  std::vector<std::int32_t> outerIds, innerIds;
  int innerResult = -1, again = -1;
  bool outerClosed = true, innerClosed = true;
  int depth = 0;
  // Two answers are scripted for the messages of the refusals below. TearDown fails if one of them
  // is not used.
  prompts.Expect(TModalResult::Ok);
  prompts.Expect(TModalResult::Ok);
  // Queues the inner step before the inner ExecModal, which blocks. The step can then run in the
  // inner loop, where the depth is 2.
  Then([&] {
    // Inside the outer run: the inner window runs, and ends first.
    Then([&] {
      depth = ui::TModalLoop::Depth();
      std::vector<std::int32_t> none;
      // The inner window is already running, so this returns 0 at once and starts no third loop.
      again = inner.Modal().ExecModal("", 0, none);
      // Both windows are in a run here, the outer one waiting beneath the inner, and neither may
      // close.
      innerClosed = inner.Close();
      outerClosed = outer.Close();
      // Moves to record 3, the number that mode 4 then hands back in innerIds.
      inner.Commands().Action("ActSearchLast").Execute();
      inner.Modal().OkModal();
    });
    innerResult = inner.Modal().ExecModal("innen", 4, innerIds);
    // Reached after the inner run has returned, so the cancel meets the outer loop as the
    // innermost one.
    outer.Modal().CancelModal();
  });
  EXPECT_EQ(outer.Modal().ExecModal("aussen", 2, outerIds), 2);
  EXPECT_EQ(depth, 2);
  EXPECT_EQ(again, 0);
  EXPECT_FALSE(innerClosed);
  EXPECT_FALSE(outerClosed);
  EXPECT_EQ(innerResult, 1);
  EXPECT_EQ(innerIds, std::vector<std::int32_t>{3});
  EXPECT_TRUE(outerIds.empty());
  EXPECT_EQ(ui::TModalLoop::Depth(), 0);
}

// The hooks must enclose the run: the other windows are disabled before the loop starts and
// enabled after it has ended, as the order of the three entries shows.
TEST_F(DataWindowModalTest, TheFramesHooksDisableAndEnableTheOtherWindowsAroundARun) {
  TLmxDataWindow& w = Open();
  std::vector<std::string> calls;
  w.Frame.Hooks.OnDisableOtherWindows = [&](TLmxDataWindow&) { calls.push_back("disable"); };
  w.Frame.Hooks.OnEnableOtherWindows = [&](TLmxDataWindow&) { calls.push_back("enable"); };
  std::vector<std::int32_t> ids;
  Then([&] {
    calls.push_back("run");
    w.Modal().OkModal();
  });
  EXPECT_EQ(w.Modal().ExecModal("", 1, ids), 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"disable", "run", "enable"}));
}

TEST_F(DataWindowModalTest, WithoutThePanelTheAltKeysEndTheRun) {
  TLmxDataWindow& w = Open();
  // Has to be set before ExecModal, which otherwise puts the panel up.
  w.Modal().ShowPanel = false;
  QApplication::setActiveWindow(&w);
  std::vector<std::int32_t> ids;
  Then([&] {
    EXPECT_EQ(w.Modal().ModalPanel(), nullptr);
    // C is the letter marked in the caption "Abbre&chen". Without the panel there is no button to
    // take the key, so the window has to handle it.
    QTest::keyClick(&w, Qt::Key_C, Qt::AltModifier);
  });
  EXPECT_EQ(w.Modal().ExecModal("", 4, ids), 2);
}

// The changed record would be a reason to ask, but no answer is scripted, so the undo command must
// drop the edit silently and end the run with 2.
TEST_F(DataWindowModalTest, EscInAModalRunDiscardsWithoutAskingAndEndsTheRun) {
  TLmxDataWindow& w = Open();
  std::vector<std::int32_t> ids;
  Then([&] {
    w.DataSet()->Edit();
    w.DataSet()->FieldByName("Name").SetAsString("Anders");
    w.Commands().Action("ActEditUndoRecord").Execute();
  });
  EXPECT_EQ(w.Modal().ExecModal("", 7, ids), 2);
  EXPECT_EQ(Name(w), "Meier");
}

TEST_F(DataWindowModalTest, NeuFillsTheIndicationFieldsOfTheAutoIncColumnFromTheLinkText) {
  // This table has no start value for its AutoInc column and no records, so both the first record
  // number and the count after one post are 1.
  MakeTable({"BESUCHE",
             5,
             {Column("Nr", ctAutoInc), Column("Kunde", ctLongInt, 0, data::kCvdFlagNullable),
              Column("Ort", ctString, 30, data::kCvdFlagNullable),
              Column("Notiz", ctString, 30, data::kCvdFlagNullable)},
             {}});
  auto table = std::make_unique<data::TCvdTable>();
  table->SetDatabaseName("Test");
  table->SetTableName("BESUCHE");
  table->Open();
  std::vector<forms::TFormColumn> columns;
  data::TCvdFieldDefs& defs = table->FieldDefsCvd();
  // Again the columns are read while the table is open. It is closed before it is handed to the
  // window.
  for (int i = 0; i < defs.Count(); ++i) columns.push_back({defs[i].Name(), defs[i].DataTypeCvd(), 0, ""});
  table->Close();
  forms::TLmxMask mask;
  mask.BuildCardMask(&columns);
  const std::string file = (std::filesystem::path(dir.Native()) / "Besuche.frm").string();
  forms::WriteFormFile(mask, file);
  TLmxDataWindow* w = OpenDataWindow({unit, prompts, clipboard, nullptr}, std::move(table),
                                     frAppend | frEdit, file);
  ASSERT_NE(w, nullptr);
  windows.push_back(w);
  w->show();
  // The AutoInc column's indication list names its indication fields.
  w->DataSet()->FieldDefsCvd().FieldDefByName("Nr").ExtraText = "Kunde;Ort";
  std::vector<std::int32_t> ids;
  std::string kunde, ort;
  Then([&] {
    QTest::mouseClick(
        w->Modal().ModalPanel()->findChild<QPushButton*>(QStringLiteral("ModalNewButton")),
        Qt::LeftButton);
    // Read between Neu and OK, when the record has been begun but not posted, so the values can
    // have come from the link text alone.
    kunde = w->DataSet()->FieldByName("Kunde").AsString();
    ort = w->DataSet()->FieldByName("Ort").AsString();
    w->Modal().OkModal();
  });
  // The text is matched by position to "Kunde;Ort". Kunde is a number column, so "17" is also
  // converted on the way in.
  EXPECT_EQ(w->Modal().ExecModal("", 2, ids, "17,Bonn"), 1);
  EXPECT_EQ(kunde, "17");
  EXPECT_EQ(ort, "Bonn");
  EXPECT_EQ(w->DataSet()->RecordCount(), 1);
  // The flag for the AutoInc value is not given, so this is the record number of the new record.
  EXPECT_EQ(ids, std::vector<std::int32_t>{1});
  // The link text belongs to one run. If it stayed, a later new record would be filled with it
  // again.
  EXPECT_TRUE(w->Links().LinkText.empty());
}

// A failed post must not end the run, because the user would lose the record that still needs
// correcting.
TEST_F(DataWindowModalTest, AnOkWhosePostFailsKeepsTheRunUntilItIsCancelled) {
  // The table's check condition refuses the name Verboten, which gives the test a post that fails
  // in the engine and not in the form.
  MakeTable({"PRUEF",
             5,
             {Column("Nr", ctAutoInc), Column("Name", ctString, 30, data::kCvdFlagNullable)},
             {{"ck_Name", u"[Name] IS NULL OR [Name] <> 'Verboten'"}}});
  auto table = std::make_unique<data::TCvdTable>();
  table->SetDatabaseName("Test");
  table->SetTableName("PRUEF");
  table->Open();
  table->AppendRecord({db::TVariant(), "Erlaubt"});
  std::vector<forms::TFormColumn> columns;
  data::TCvdFieldDefs& defs = table->FieldDefsCvd();
  for (int i = 0; i < defs.Count(); ++i) columns.push_back({defs[i].Name(), defs[i].DataTypeCvd(), 0, ""});
  table->Close();
  forms::TLmxMask mask;
  mask.BuildCardMask(&columns);
  const std::string file = (std::filesystem::path(dir.Native()) / "Pruef.frm").string();
  forms::WriteFormFile(mask, file);
  TLmxDataWindow* w = OpenDataWindow({unit, prompts, clipboard, nullptr}, std::move(table), frEdit, file);
  ASSERT_NE(w, nullptr);
  windows.push_back(w);
  w->show();
  std::vector<std::int32_t> ids;
  int stateAfterOk = -1;
  std::string failure;
  Then([&] {
    w->DataSet()->Edit();
    w->DataSet()->FieldByName("Name").SetAsString("Verboten");
    // The application's exception handling would show it.
    try {
      // The exception is caught inside the step so that it does not travel through the event loop
      // that is running it.
      w->Modal().OkModal();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // 1 means the run is still going, and a finished run leaves 0. It has to be read before the
    // cancel.
    stateAfterOk = w->State().ModalState;
    w->Modal().CancelModal();
  });
  EXPECT_EQ(w->Modal().ExecModal("", 6, ids), 2);
  EXPECT_EQ(stateAfterOk, 1);
  // The text of the failure has to tell the user what was refused.
  EXPECT_NE(failure.find("Verboten"), std::string::npos) << failure;
  // The cancel also takes back the value the engine refused, so the window shows the stored name
  // again.
  EXPECT_EQ(w->DataSet()->FieldByName("Name").AsString(), "Erlaubt");
  auto reader = std::make_unique<data::TCvdTable>();
  reader->SetDatabaseName("Test");
  reader->SetTableName("PRUEF");
  reader->Open();
  EXPECT_EQ(reader->FieldByName("Name").AsString(), "Erlaubt");
}

}  // namespace
}  // namespace cvd::window

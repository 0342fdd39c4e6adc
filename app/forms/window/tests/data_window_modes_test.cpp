// The data window's menu sets, modes and pages over a real table: the
// user-mode menu, tool bar and keys built from the form's filters and
// merged into a frame's menu and out again, the modal restrictions per mode
// as a table, the page moves with their vetoes and the form page kept, the
// tab target, Enter on the last field and the dialog mode.
#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QToolBar>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/edits.h"
#include "app/model/form/form_file.h"
#include "app/model/form/lmx_mask.h"
#include "app/forms/window/data_window.h"
#include "app/forms/controls/structure.h"
#include "app/forms/window/window_modes.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "platform/ui/core/application.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::window {
namespace {

using data::TCvdTable;
using data::testing::Column;

// Writes a menu as one line of text: a semicolon follows each entry, and a submenu stands in
// parentheses before it. An entry A with the children B and C followed by D becomes "A(B;C;);D;".
std::string Captions(const std::vector<cvd::ui::TMenuItem>& items) {
  std::string out;
  for (const cvd::ui::TMenuItem& item : items) {
    out += item.Caption.toStdString();
    if (!item.Items.empty()) out += "(" + Captions(item.Items) + ")";
    out += ";";
  }
  return out;
}

// SetUp makes just the table. A test then calls WriteForm, which stores a form with the pages and
// filters it needs, and Open, which loads that file. A change to the form therefore has to be made
// in WriteForm's callback, before the window exists.
class DataWindowModesTest : public data::testing::TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    controls::InitControlsUnit(unit, 96);
    MakeTable({"KUNDEN",
               5,
               {Column("Nr", ctAutoInc), Column("Name", ctString, 30, data::kCvdFlagNullable),
                Column("Ort", ctString, 30, data::kCvdFlagNullable)},
               {}});
    auto fill = std::make_unique<TCvdTable>();
    fill->SetDatabaseName("Test");
    fill->SetTableName("KUNDEN");
    fill->Open();
    fill->AppendRecord({db::TVariant(), "Meier", "Bonn"});
    fill->AppendRecord({db::TVariant(), "Schulz", "Köln"});
    data::TCvdFieldDefs& defs = fill->FieldDefsCvd();
    // Kept in the fixture and not in a local, because WriteForm builds the card page from it
    // later, when this table is closed.
    for (int i = 0; i < defs.Count(); ++i)
      columns.push_back({defs[i].Name(), defs[i].DataTypeCvd(), 0, ""});
    fill->Close();
  }
  void TearDown() override {
    delete window;
    ui::TApplication::ProcessMessages();
    TComponentsTest::TearDown();
  }

  // The card form; Pages more pages after it, page TablePage (0-based) the
  // table page.
  void WriteForm(int pages, int tablePage, const std::function<void(forms::TLmxMask&)>& edit = {}) {
    forms::TLmxMask mask;
    mask.BuildCardMask(&columns);
    const char* names[] = {"Details", "Tabelle", "Mehr"};
    for (int i = 0; i < pages; ++i) {
      auto page = std::make_unique<forms::TLmxMaskPage>();
      // The captions repeat after three pages.
      page->Caption = names[i % 3];
      // The added pages take the size of the card page, so moving between them does not depend on
      // differing sizes.
      page->Width = mask.GetPage(0)->Width;
      page->Height = mask.GetPage(0)->Height;
      mask.AddPage(std::move(page));
    }
    // The card page counts as index 0. With three added pages an index of 2 therefore names the
    // one captioned "Tabelle".
    mask.TablePage = static_cast<int16_t>(tablePage);
    mask.ShowTabs = 1;
    // Runs last before the file is written, so the callback can override anything set above.
    if (edit) edit(mask);
    formFile = (std::filesystem::path(dir.Native()) / "Kunden.frm").string();
    forms::WriteFormFile(mask, formFile);
  }
  void Open(std::uint8_t rights = frAppend | frEdit | frDelete) {
    auto table = std::make_unique<TCvdTable>();
    table->SetDatabaseName("Test");
    table->SetTableName("KUNDEN");
    window =
        OpenDataWindow({unit, prompts, clipboard, nullptr}, std::move(table), rights, formFile);
    ASSERT_NE(window, nullptr);
    window->show();
    // The key tests need an active window, or their key presses would not reach the window's
    // shortcuts.
    QApplication::setActiveWindow(window);
  }
  cvd::ui::TUiAction& Act(const char* name) { return window->Commands().Action(name); }
  // Converts to the count from 1 that ShowPage and State().FormPage use.
  int Active() { return window->Form().PageControl()->ActivePage() + 1; }
  // A click on the tab of the 0-based page Index.
  void ClickTab(int index) {
    ui::TVetoTabBar* tabs = window->Form().PageControl()->TabBar();
    // A click in the middle of the tab goes the user's way through the tab bar, including its
    // refusal of disabled pages, which a direct page change would not test.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
  }

  controls::TLmxControls unit;
  ui::testing::ScriptedPromptService prompts;
  ui::testing::FakeClipboard clipboard;
  std::vector<forms::TFormColumn> columns;
  std::string formFile;
  TLmxDataWindow* window = nullptr;
};

TEST(ModalRestrictions, EachModeLocksAndChecksItsCommands) {
  // Browse is the expected state of the commands in ModalLockedActions, which are locked or free
  // together.
  struct Row {
    int Mode;
    bool Append, Edit, Browse, AppendChecked, EditChecked;
  };
  // The pairs 0 and 1, 6 and 7, 8 and 9 differ in Browse alone: the first of each pair holds the
  // user on the record, the second lets him move.
  const Row rows[] = {
      {0, false, false, false, false, false}, {1, false, false, true, false, false},
      {2, true, true, true, false, false},    {3, true, true, true, false, false},
      {4, true, true, true, false, false},    {5, true, true, true, false, false},
      {6, false, true, false, false, true},   {7, false, true, true, false, true},
      {8, true, false, false, true, false},   {9, true, false, true, true, false},
      {10, true, true, true, false, false},   {11, false, false, true, false, false}};
  const std::uint8_t all = frAppend | frEdit | frDelete;
  for (const Row& row : rows) {
    // A new set of actions for each row keeps the locks of one mode from leaking into the next.
    TDataWindowActions actions = MakeRecordActions();
    // The last argument is false at the start of a run and true at its end, when the locks are
    // taken off.
    ApplyModalRestrictions(actions, all, row.Mode, false);
    EXPECT_EQ(actions.Find("ActEditAppendRecords")->Enabled(), row.Append) << row.Mode;
    EXPECT_EQ(actions.Find("ActEditEditRecords")->Enabled(), row.Edit) << row.Mode;
    EXPECT_EQ(actions.Find("ActEditAppendRecords")->Checked(), row.AppendChecked) << row.Mode;
    EXPECT_EQ(actions.Find("ActEditEditRecords")->Checked(), row.EditChecked) << row.Mode;
    for (const char* name : ModalLockedActions())
      EXPECT_EQ(actions.Find(name)->Enabled(), row.Browse) << row.Mode << " " << name;
    // Without the rights the record commands stay off in every mode.
    ApplyModalRestrictions(actions, 0, row.Mode, false);
    EXPECT_FALSE(actions.Find("ActEditAppendRecords")->Enabled()) << row.Mode;
    EXPECT_FALSE(actions.Find("ActEditEditRecords")->Enabled()) << row.Mode;
    // After the run the rights alone decide, and nothing stays locked.
    ApplyModalRestrictions(actions, frEdit, row.Mode, true);
    EXPECT_FALSE(actions.Find("ActEditAppendRecords")->Enabled());
    EXPECT_TRUE(actions.Find("ActEditEditRecords")->Enabled());
    for (const char* name : ModalLockedActions()) EXPECT_TRUE(actions.Find(name)->Enabled());
  }
  // Fixes the size of the list, so an entry dropped or added by accident fails here. The loops
  // above would follow the list without noticing.
  EXPECT_EQ(ModalLockedActions().size(), 23u);
}

// PageTarget is checked without a window. A move that has no enabled target returns the page it
// started from.
TEST(PageMoves, OnlyEnabledPagesAreChosen) {
  // Leaves the pages 0, 2 and 4 to choose from, so a step in either direction has a gap to jump.
  const auto enabled = [](int index) { return index != 1 && index != 3; };  // of 5
  struct Row {
    int Page, Active, Expected;
  };
  // Page is a move or a page counted from 1, while Active and Expected count from 0. Next from 0
  // skips the disabled 1 and gives 2. Page 3 is index 2 and is reached, page 2 is the disabled
  // index 1 and the move stays at 0. 0 and 6 name no page of the five and change nothing.
  const Row rows[] = {{kPageFirst, 4, 0},
                      {kPageLast, 0, 4},
                      {kPageNext, 0, 2},
                      {kPageNext, 2, 4},
                      {kPageNext, 4, 4},
                      {kPagePrevious, 4, 2},
                      {kPagePrevious, 2, 0},
                      {kPagePrevious, 0, 0},
                      {0, 2, 2},
                      {2, 0, 0},
                      {3, 0, 2},
                      {6, 0, 0}};
  for (const Row& row : rows)
    EXPECT_EQ(PageTarget(row.Page, row.Active, 5, enabled), row.Expected)
        << row.Page << " from " << row.Active;
}

// One command, "Hallo", is put into the menu, the tool bar and the keys of the form, and the test
// checks that the user mode builds its three sets from there and that leaving it brings the fixed
// ones back.
TEST_F(DataWindowModesTest, UserModeShowsTheFormsMenuAndToolBarAndDesignModeTheFixedOnes) {
  WriteForm(0, 0, [](forms::TLmxMask& mask) {
    // Turning NoFilter off makes the form's own entries replace the standard menu. The same switch
    // is needed separately for the tool bar and for the keys.
    mask.MenuFilter.NoFilter = false;
    auto sub = std::make_unique<forms::TSubFilterItem>();
    sub->Name = "&Kunden";
    auto user = std::make_unique<forms::TAdditionalFilterItem>();
    // The bytes FC and DF are the two umlaut and sharp s letters in cp1252. The literal is split
    // because the following e is a hex digit and would be read as part of the escape.
    user->Name =
        "Gr\xFC\xDF"
        "e";  // cp1252 in the form
    // The entry is shown by its name, but this text is what OnUserAction receives.
    user->ActionText = "Hallo";
    sub->SubMenu->Items.push_back(std::move(user));
    // Appears in the expected menu as the entry for new records, and the tool bar filter below
    // takes the same command.
    sub->SubMenu->Items.push_back(std::make_unique<forms::TFilterItem>(10510));
    mask.MenuFilter.Items.push_back(std::move(sub));
    auto close = std::make_unique<forms::TFilterItem>(24365);
    mask.MenuFilter.Items.push_back(std::move(close));
    mask.ToolbarFilter.NoFilter = false;
    mask.ToolbarFilter.Items.push_back({10510, {}, ""});
    mask.ToolbarFilter.Items.push_back({forms::kUserCommand, {}, "Hallo"});
    mask.AccelFilter.NoFilter = false;
    // 0x71 is the virtual key code of F2, so the entry answers to the Ctrl+F2 pressed below.
    mask.AccelFilter.Items.push_back({forms::kUserCommand, 0x71, forms::kAccelCtrl, "Hallo"});
  });
  Open();
  std::vector<std::string> ran;
  window->Frame.Hooks.OnUserAction = [&ran](TLmxDataWindow&, const std::string& text) {
    ran.push_back(text);
  };
  // The form's filters have no effect until the user mode is switched on.
  EXPECT_EQ(window->Commands().CurrentMenu(), &window->Commands().Resource().NoUserModeMenu);
  EXPECT_EQ(window->GetToolBar(), window->Commands().Resource().NoUserModeToolBar);

  window->SetUserMode(2);
  EXPECT_EQ(window->Commands().UserModeKind(), 2);
  EXPECT_TRUE(window->UserMode());
  ASSERT_EQ(window->Commands().CurrentMenu(), &window->Commands().Resource().UserModeMenu);
  // The names from the form arrive as UTF-8, converted from cp1252, and the captions of the
  // built-in commands are filled in by the window.
  EXPECT_EQ(Captions(window->Commands().CurrentMenu()->Items),
            "&Kunden(Grüße;&Neue Datensätze eingeben;);&Alle Schließen;");
  EXPECT_EQ(window->Commands().Resource().MenuBar->objectName(), "UserModeMenu");
  EXPECT_EQ(window->Commands().Resource().MenuBar->actions()[0]->menu()->actions()[0]->text(),
            "Grüße");
  EXPECT_EQ(window->GetToolBar(), window->Commands().Resource().UserModeToolBar);
  // The append button, the user button and the sort combo box.
  EXPECT_EQ(window->Commands().Resource().UserModeToolBar->actions().size(), 3);
  // The menu entry, the tool button and the key share one action because they carry the same text.
  ASSERT_EQ(window->Commands().UserActions().size(), 1u);
  // The key of the user command runs the same text as the menu entry.
  QTest::keyClick(window, Qt::Key_F2, Qt::ControlModifier);
  // Triggers the built menu bar entry itself, so the widget's connection is tested and not just
  // the menu model.
  window->Commands().Resource().MenuBar->actions()[0]->menu()->actions()[0]->trigger();
  EXPECT_EQ(ran, (std::vector<std::string>{"Hallo", "Hallo"}));
  // The window menu of the form's menu is the one with the close-all entry:
  // here the top level.
  EXPECT_EQ(window->Commands().WindowMenuItem(), nullptr);

  // The sets built for the user mode give way again to the fixed ones, with the menu bar and the
  // tool bar changing together.
  window->SetUserMode(0);
  EXPECT_EQ(window->Commands().CurrentMenu(), &window->Commands().Resource().NoUserModeMenu);
  EXPECT_EQ(window->Commands().Resource().MenuBar->objectName(), "NoUserModeMenu");
  EXPECT_EQ(window->GetToolBar(), window->Commands().Resource().NoUserModeToolBar);
}

TEST_F(DataWindowModesTest, TheStandardMenuMergesIntoTheFramesByGroupIndexAndOutAgain) {
  WriteForm(0, 0);
  Open();
  // This form sets no filters, so the user mode shows the standard menu.
  window->SetUserMode(2);
  // Compares the first 31 bytes, which covers the opening entries without fixing the whole menu in
  // the test.
  EXPECT_EQ(Captions(window->Commands().CurrentMenu()->Items).substr(0, 31),
            "&Tabelle(<Tabellenliste>;-;Date");
  ASSERT_NE(window->GetWindowMenu(), nullptr);
  EXPECT_EQ(window->GetWindowMenu()->title(), "&Fenster");

  cvd::ui::TMenuModel frame;
  // The three indexes stand for the cases of a merge: 0 comes before the window's entries, 50
  // collides with the window's own "&Fenster" and 60 comes after them.
  for (auto [caption, group] : {std::pair{"&Projekt", 0}, {"&Fenster", 50}, {"&Extras", 60}}) {
    cvd::ui::TMenuItem item;
    item.Caption = QString::fromUtf8(caption);
    item.GroupIndex = group;
    frame.Items.push_back(item);
  }
  // An entry with an index already present replaces the frame's entry, the others are sorted in
  // between by index. That is why nine of the window's and frame's captions end up with a single
  // "&Fenster".
  frame.MergeByGroupIndex(*window->Commands().CurrentMenu());
  std::string merged;
  for (const auto& item : frame.Items)
    merged += item.Caption.toStdString() + ":" + std::to_string(item.GroupIndex) + " ";
  EXPECT_EQ(merged,
            "&Projekt:0 &Tabelle:1 &Bearbeiten:2 &Suchen:3 &Ansicht:4 &Ausführen:5 &Drucken:8 "
            "&Fenster:50 &Hilfe:51 &Extras:60 ");
  // The window's own "&Fenster" replaced the frame's.
  EXPECT_FALSE(frame.Items[7].Items.empty());
  // The frame's own entries must come back in their old order, including the one that had been
  // replaced.
  frame.Unmerge();
  EXPECT_EQ(Captions(frame.Items), "&Projekt;&Fenster;&Extras;");
}

// A filter that is switched on but yields nothing is not treated like a missing filter: the
// standard menu does not come back.
TEST_F(DataWindowModesTest, EmptyFiltersGiveAnEmptyDisabledItemAndNoToolBar) {
  WriteForm(0, 0, [](forms::TLmxMask& mask) {
    mask.MenuFilter.NoFilter = false;
    mask.ToolbarFilter.NoFilter = false;
    mask.ToolbarFilter.Items.push_back({9999, {}, ""});  // no such command
  });
  Open();
  window->SetUserMode(2);
  // One blank disabled entry keeps the menu bar in existence although there is nothing to choose.
  ASSERT_EQ(window->Commands().CurrentMenu()->Items.size(), 1u);
  EXPECT_TRUE(window->Commands().CurrentMenu()->Items[0].Caption.isEmpty());
  EXPECT_FALSE(window->Commands().CurrentMenu()->Items[0].Enabled);
  EXPECT_EQ(window->Commands().Resource().MenuBar->actions().size(), 1);
  EXPECT_FALSE(window->Commands().Resource().MenuBar->actions()[0]->isEnabled());
  // The unknown command is left out, and a tool bar without buttons is not made at all.
  EXPECT_EQ(window->GetToolBar(), nullptr);
}

TEST_F(DataWindowModesTest, SingleWindowModeDropsTheWindowArrangingCommands) {
  WriteForm(0, 0);
  Open();
  // Mode 1 shows a single window, so arranging several or closing them together makes no sense and
  // those commands are hidden as well as disabled.
  window->SetUserMode(1);
  for (const char* name : {"ActWindowTileVertical", "ActWindowTileHorizontal", "ActWindowCascade",
                           "ActWindowArrangeIcons", "ActWindowCloseAll"}) {
    EXPECT_FALSE(Act(name).Enabled()) << name;
    EXPECT_FALSE(Act(name).Visible()) << name;
  }
  EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
  // The command to close this window stays visible although the title bar has lost its close
  // button.
  EXPECT_TRUE(Act("ActWindowClose").Visible());
}

TEST_F(DataWindowModesTest, TheTablePageAndBackReturnsToTheFormPageLastShown) {
  WriteForm(3, 2);  // Karte, Details, Tabelle, Mehr
  Open();
  ASSERT_NE(window->Form().PageControl(), nullptr);
  // The form file counts the table page from 0 and the window's state from 1, so the 2 written
  // above is 3 here.
  EXPECT_EQ(window->State().TablePage, 3);
  EXPECT_EQ(Active(), 1);
  EXPECT_TRUE(window->State().FormView);
  EXPECT_TRUE(Act("ActViewForm").Enabled());

  // ShowPage returns the page now shown, counted from 1. Page 2 also becomes the form page to
  // return to.
  EXPECT_EQ(window->Pages().ShowPage(2), 2);
  // The command toggles between the table page and the last form page, and its check mark follows
  // FormView.
  Act("ActViewForm").Execute();  // to the table
  EXPECT_EQ(Active(), 3);
  EXPECT_FALSE(window->State().FormView);
  EXPECT_FALSE(Act("ActViewForm").Checked());
  Act("ActViewForm").Execute();  // back: page 2, not page 1
  EXPECT_EQ(Active(), 2);
  EXPECT_TRUE(Act("ActViewForm").Checked());

  // A click on the table's tab switches the view; a click on a form tab
  // from the table view becomes the page to come back to.
  ClickTab(2);
  EXPECT_EQ(Active(), 3);
  EXPECT_FALSE(window->State().FormView);
  // Index 3 is page 4, a form page, so the click leaves the table view and replaces page 2 as the
  // page to come back to.
  ClickTab(3);
  EXPECT_TRUE(window->State().FormView);
  EXPECT_EQ(window->State().FormPage, 4);
  // Going to the table and back must now lead to page 4, which shows that a click on a tab is
  // remembered just like a ShowPage call.
  window->Pages().SetFormView(false);
  window->Pages().SetFormView(true);
  EXPECT_EQ(Active(), 4);
}

TEST_F(DataWindowModesTest, ADisabledPageIsNeitherClickedNorVisitedPageWise) {
  WriteForm(3, 2);
  Open();
  // SetPageEnabled counts from 0, so this disables page 2, Details.
  window->Pages().SetPageEnabled(1, false);
  ClickTab(1);  // refused
  EXPECT_EQ(Active(), 1);
  // From page 1 the step passes over the disabled page 2 and lands on page 3. The step back passes
  // over it in the same way.
  Act("ActViewNextPage").Execute();
  EXPECT_EQ(Active(), 3);
  Act("ActViewPrevPage").Execute();
  EXPECT_EQ(Active(), 1);
  // On page 1 there is no earlier page, so the command is off.
  EXPECT_FALSE(Act("ActViewPrevPage").Enabled());
  Act("ActViewLastPage").Execute();
  EXPECT_EQ(Active(), 4);
  // On the last page next, first and last are off.
  EXPECT_FALSE(Act("ActViewNextPage").Enabled());
  EXPECT_FALSE(Act("ActViewFirstPage").Enabled());
  EXPECT_FALSE(Act("ActViewLastPage").Enabled());
  EXPECT_TRUE(Act("ActViewPrevPage").Enabled());
}

TEST_F(DataWindowModesTest, WithoutPagesThePageCommandsAreOff) {
  WriteForm(0, 0);
  Open();
  // With no page control there is no page to report, and 0 stands for that in a count from 1.
  EXPECT_EQ(window->Pages().ShowPage(kPageNext), 0);
  for (const char* name :
       {"ActViewNextPage", "ActViewPrevPage", "ActViewFirstPage", "ActViewLastPage", "ActViewForm"})
    EXPECT_FALSE(Act(name).Enabled()) << name;
}

TEST_F(DataWindowModesTest, ATabTargetSelectsItsPageAndControlAndIsCleared) {
  WriteForm(3, 2);
  Open();
  // Page 2 is shown first so that the jump to a control on page 1 has to change the page as well.
  window->Pages().ShowPage(2);
  auto* name = window->Form().FindControl("NameEdit");
  ASSERT_NE(name, nullptr);
  // The expected stop is taken from the page's real tab order, so the test does not depend on the
  // names or number of its controls.
  const std::vector<controls::ILmxMaskControl*> stops =
      controls::TabOrderMaskControls(*window->Form().PageControl()->Page(0));
  ASSERT_GE(stops.size(), 3u);
  window->Pages().TabTarget = {3, 0, 1, 0};
  // The target is followed just when the focus moves by a key. Without this the call picks
  // nothing, as the end of the test shows.
  window->State().NavigationKey = 1;  // Tab
  EXPECT_EQ(window->Pages().NextTabTarget(*name), stops[2]);
  EXPECT_EQ(Active(), 1);
  // The key is used up by the jump, so a second call cannot repeat it.
  EXPECT_EQ(window->State().NavigationKey, 0);
  // Without a navigation key nothing is picked.
  EXPECT_EQ(window->Pages().NextTabTarget(*name), nullptr);
}

// Enter on the last field depends on the mode: in the edit mode it goes on to the next record, in
// the append mode it posts the new record and begins another.
TEST_F(DataWindowModesTest, EnterOnTheLastFieldStartsANewRecordOrShowsTheNextOne) {
  WriteForm(0, 0);
  Open();
  controls::ILmxMaskControl* last = window->Form().FindControl("OrtEdit");
  ASSERT_NE(last, nullptr);
  ASSERT_TRUE(window->Records().SetEditMode(true));
  window->Pages().MoveByEnter(*last);
  // The window stood on Meier, so the move has reached the second record.
  EXPECT_EQ(window->DataSet()->FieldByName("Name").AsString(), "Schulz");

  // The edit mode is left before appending begins, and both steps must succeed for the second half
  // to mean anything.
  ASSERT_TRUE(window->Records().SetEditMode(false));
  ASSERT_TRUE(window->Records().SetAppendMode(true));
  window->DataSet()->FieldByName("Name").SetAsString("Neu");
  window->State().EofAtRefresh = true;
  window->Pages().MoveByEnter(*last);
  // The first new record is posted and the next one started.
  EXPECT_TRUE(window->State().AppendMode);
  // Two records from SetUp and the posted one. The record just begun is not in the count yet.
  EXPECT_EQ(window->DataSet()->RecordCount(), 3);
  // Gives up the record just begun, so the window is not deleted with an insert still pending.
  window->Records().CancelRecord(false);
}

TEST_F(DataWindowModesTest, ShowAsDialogEditsTheRecordModallyWithoutMenusOrBrowsing) {
  WriteForm(0, 0);
  Open();
  // Open has already shown the window, and Qt applies a change of modality only when a window is
  // hidden and shown again.
  window->hide();
  bool checked = false;
  QTimer::singleShot(0, [&] {
    // Collected while the dialog runs, since ShowAsDialog undoes the dialog mode before it
    // returns.
    checked = window->State().DialogMode && window->State().EditMode &&
              !Act("ActSearchNext").Enabled() &&
              window->Commands().Resource().MenuBar->isHidden() &&
              window->GetToolBar() == nullptr && window->isModal();
    // Ends the loop of ShowAsDialog, which hands this value back as its result. Without it the
    // test would not return.
    window->Modal().EndDialog(1);
  });
  EXPECT_EQ(window->Modal().ShowAsDialog(), 1);
  EXPECT_TRUE(checked);
  EXPECT_FALSE(window->State().DialogMode);
}

}  // namespace
}  // namespace cvd::window

// A data window's buttons and timers over a real table: a click runs the
// button's procedure only after the click was handled, a timer's ticks run
// its procedure and stop at interval 0, and a form of several pages shows
// its tabs and holds its largest page whole.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/button.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/structure.h"
#include "app/forms/controls/timer.h"
#include "app/model/form/form_file.h"
#include "app/model/form/lmx_mask.h"
#include "app/model/form/mask_element.h"
#include "app/forms/window/data_window.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "platform/ui/core/application.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::window {
namespace {

using data::testing::Column;

// Each test gets a one-record table and a form file of two pages, whose first page carries the
// button "Knopf" and the timer "Uhr". SetUp stops at the file. The test calls Open itself, and the
// procedures the window then runs are collected by name in macros.
class DataWindowEventsTest : public data::testing::TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    controls::InitControlsUnit(unit, 96);
    MakeTable({"KUNDEN", 5, {Column("Nr", ctAutoInc), Column("Name", ctString, 30, data::kCvdFlagNullable)}, {}});
    auto fill = Table();
    fill->Open();
    // The null variant leaves the AutoInc column to number the record itself.
    fill->AppendRecord({db::TVariant(), "Meier"});
    std::vector<forms::TFormColumn> columns;
    data::TCvdFieldDefs& defs = fill->FieldDefsCvd();
    // The column list is taken from the open table's field definitions, so this must happen before
    // the Close below.
    for (int i = 0; i < defs.Count(); ++i) columns.push_back({defs[i].Name(), defs[i].DataTypeCvd(), 0, ""});
    fill->Close();
    forms::TLmxMask mask;
    mask.BuildCardMask(&columns);
    // -1 means that no page is the table page. The window counts such pages from 1, so its state
    // shows 0 for this.
    mask.TablePage = -1;
    mask.ShowTabs = 0xFFFF;
    forms::TLmxMaskPage& first = *mask.GetPage(0);
    auto button = std::make_unique<forms::TLmxMacroField>();
    button->Name = "Knopf";
    button->Left = 20, button->Top = 400, button->Right = 400, button->Bottom = 470;
    button->Caption = "Los";
    // The text is the name that OnRunMacro receives when the button is clicked.
    button->Action = {1, "Geklickt"};
    first.AddElement(std::move(button));
    auto timer = std::make_unique<forms::TLmxTimerElement>();
    timer->Name = "Uhr";
    timer->Left = 500, timer->Top = 400, timer->Right = 560, timer->Bottom = 460;
    // The interval counts tenths of a second, so 5 is a tick every 500 ms.
    timer->Interval = 5;
    timer->Enabled = 1;
    timer->Action = {1, "Tick"};
    first.AddElement(std::move(timer));
    // A second page taller and wider than the first.
    auto second = std::make_unique<forms::TLmxMaskPage>();
    second->Caption = "Mehr";
    // The second page must be the larger one in both directions, otherwise the page test could not
    // tell the largest page from the first.
    second->Width = static_cast<uint16_t>(first.Width + 480);
    second->Height = static_cast<uint16_t>(first.Height + 960);
    mask.AddPage(std::move(second));
    formFile = (std::filesystem::path(dir.Native()) / "Kunden.frm").string();
    forms::WriteFormFile(mask, formFile);
  }
  void TearDown() override {
    // The window goes before the base class takes the table's surroundings down and before the
    // fixture's members that it was given are destroyed.
    delete window;
    ui::TApplication::ProcessMessages();
    EXPECT_EQ(prompts.AnswersLeft(), 0u);
    TComponentsTest::TearDown();
  }
  std::unique_ptr<data::TCvdTable> Table() {
    auto t = std::make_unique<data::TCvdTable>();
    t->SetDatabaseName("Test");
    t->SetTableName("KUNDEN");
    return t;
  }
  // Builds the window step by step instead of through OpenDataWindow, so the macro hook is in
  // place before the form is loaded and RunOnOpen is called.
  void Open() {
    window = new TLmxDataWindow({unit, prompts, clipboard, nullptr});
    window->Frame.Hooks.OnRunMacro = [this](TLmxDataWindow&, const std::string& name) {
      macros.push_back(name);
    };
    window->SetDataSet(Table());
    window->SetRights(frAppend | frEdit);
    window->LoadForm(formFile);
    window->OpenDataSets();
    window->AttachDataSetEvents({});
    window->RunOnOpen();
    window->show();
  }

  controls::TLmxControls unit;
  ui::testing::ScriptedPromptService prompts;
  ui::testing::FakeClipboard clipboard;
  std::string formFile;
  TLmxDataWindow* window = nullptr;
  std::vector<std::string> macros;
  // Outlives the window's timers.
  ui::testing::ManualClock clock;
};

TEST_F(DataWindowEventsTest, AClickRunsTheButtonsProcedureOnlyAfterTheClickWasHandled) {
  Open();
  auto* button = dynamic_cast<controls::TLmxButton*>(window->Form().FindControl("Knopf"));
  ASSERT_NE(button, nullptr);
  // The press and release are delivered before this call returns, so an empty list afterwards
  // shows that the procedure was queued and not run inside the click handler.
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(macros.empty());
  ui::TApplication::ProcessMessages();
  EXPECT_EQ(macros, std::vector<std::string>{"Geklickt"});
}

TEST_F(DataWindowEventsTest, ATimerRunsItsProcedureEachTickAndStopsAtIntervalZero) {
  Open();
  auto* timer = dynamic_cast<controls::TLmxTimer*>(window->Form().FindControl("Uhr"));
  ASSERT_NE(timer, nullptr);
  // From here on time passes for the timer just by clock.Advance, which runs the due ticks before
  // it returns. No messages need processing in between.
  timer->UseClock(clock);
  clock.Advance(1000);  // 5 tenths: two ticks
  EXPECT_EQ(macros, (std::vector<std::string>{"Tick", "Tick"}));
  // At the old interval the 5000 ms below would bring ten more ticks.
  timer->SetInterval(0);
  clock.Advance(5000);
  EXPECT_EQ(macros.size(), 2u);
  // Once the window is closing its timer runs nothing.
  timer->SetInterval(5);
  // The interval of 5 has started the timer again, so without this unhooking the next 1000 ms
  // would add two entries.
  window->Form().HookControlEvents(*timer, false);
  clock.Advance(1000);
  EXPECT_EQ(macros.size(), 2u);
}

TEST_F(DataWindowEventsTest, PagesShowTheirTabsAndTheClientHoldsTheLargestPage) {
  Open();
  controls::TLmxPageControl* pages = window->Form().PageControl();
  ASSERT_NE(pages, nullptr);
  EXPECT_TRUE(pages->ShowTabs());
  EXPECT_EQ(pages->ActivePage(), 0);
  EXPECT_EQ(window->State().TablePage, 0);
  EXPECT_EQ(window->Form().Client()->width(),
            unit.UnitsToPixelsX(window->Form().Mask().GetPage(1)->Width));
  // The height has to leave room for the tab bar on top of the largest page, while the width has
  // nothing to add and is compared exactly.
  EXPECT_GE(window->Form().Client()->height(),
            unit.UnitsToPixelsY(window->Form().Mask().GetPage(1)->Height) +
                pages->TabBar()->sizeHint().height());
  EXPECT_EQ(pages->geometry(), window->Form().Client()->rect());
  // GotoPage counts pages from 1 and ActivePage from 0, so page 2 is reported as 1.
  ASSERT_TRUE(pages->GotoPage(2));
  EXPECT_EQ(pages->ActivePage(), 1);
  EXPECT_GE(pages->Page(1)->height(),
            unit.UnitsToPixelsY(window->Form().Mask().GetPage(1)->Height));
}

}  // namespace
}  // namespace cvd::window

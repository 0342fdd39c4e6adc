// The controls with the platform's semantics: vetoed page changes and
// hidden pages, the timer that interval 0 stops, editor styles, the button
// edit and the button Enter never presses.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "platform/ui/testing/fakes.h"
#include "platform/ui/widgets/buttons.h"
#include "platform/ui/widgets/editor_style.h"
#include "platform/ui/widgets/page_control.h"
#include "platform/ui/widgets/ui_timer.h"

namespace {

using namespace cvd::ui;

// Drives the widgets and the timer through their public calls, with key and mouse events made by
// QTest, and checks the state and the callbacks that follow. The page tests share this fixture:
// its callbacks write each question and each change to one log, so a test can compare their order
// as well as their number, and the allow flag is the answer to the question. The timer test moves
// a manual clock by hand and so waits for no real time. The remaining tests build their widgets
// locally and count clicks or compare style sheet text.
struct TPages {
  TVetoPageControl control;
  std::vector<std::string> log;
  bool allow = true;

  // The callbacks capture this, so the fixture has to stay where it was built. Clearing the log
  // last drops whatever setting up and showing the control may have written, and each test starts
  // on page 0 with an empty log.
  TPages() {
    for (const char* name : {"Allgemein", "Adresse", "Notizen", "Bilder"}) {
      control.AddPage(new QLabel(QString::fromLatin1(name)), QString::fromLatin1(name));
    }
    control.OnChanging = [this](int from, int to) {
      log.push_back("changing " + std::to_string(from) + ">" + std::to_string(to));
      return allow;
    };
    control.OnChange = [this](int index) { log.push_back("change " + std::to_string(index)); };
    control.resize(400, 300);
    control.show();
    log.clear();
  }
  // Takes the position from the tab bar's own layout, which is why the constructor sizes and shows
  // the control first.
  void ClickTab(int index) {
    QTest::mouseClick(control.TabBar(), Qt::LeftButton, {}, control.TabBar()->tabRect(index).center());
  }
};

TEST(VetoPageControl, AVetoKeepsThePageBeforeAnythingChanges) {
  TPages pages;
  pages.allow = false;
  pages.ClickTab(2);
  EXPECT_EQ(pages.control.ActivePage(), 0);
  EXPECT_EQ(pages.log, std::vector<std::string>{"changing 0>2"});
  pages.allow = true;
  pages.ClickTab(2);
  EXPECT_EQ(pages.control.ActivePage(), 2);
  // The log still holds the refused click, so the question appears twice but the change only once.
  EXPECT_EQ(pages.log, (std::vector<std::string>{"changing 0>2", "changing 0>2", "change 2"}));
  // The arrow keys ask too.
  pages.log.clear();
  pages.allow = false;
  QTest::keyClick(pages.control.TabBar(), Qt::Key_Right);
  EXPECT_EQ(pages.control.ActivePage(), 2);
  pages.allow = true;
  QTest::keyClick(pages.control.TabBar(), Qt::Key_Left);
  EXPECT_EQ(pages.control.ActivePage(), 1);
  // The refused Right leaves page 2 active, so Left starts from 2 again and asks for 1.
  EXPECT_EQ(pages.log, (std::vector<std::string>{"changing 2>3", "changing 2>1", "change 1"}));
  // The program's own change asks no one.
  pages.log.clear();
  EXPECT_TRUE(pages.control.SetActivePage(3));
  EXPECT_EQ(pages.log, std::vector<std::string>{"change 3"});
}

TEST(VetoPageControl, HiddenPagesAreSkipped) {
  TPages pages;
  pages.control.SetPageVisible(1, false);
  EXPECT_FALSE(pages.control.PageVisible(1));
  EXPECT_FALSE(pages.control.SetActivePage(1));
  // With page 1 hidden the way forward is 0, 2, 3 and then 0 again; one step back from 0 wraps to
  // 3.
  EXPECT_TRUE(pages.control.SelectNextPage(true));
  EXPECT_EQ(pages.control.ActivePage(), 2);
  EXPECT_TRUE(pages.control.SelectNextPage(true));
  EXPECT_TRUE(pages.control.SelectNextPage(true));  // wraps around
  EXPECT_EQ(pages.control.ActivePage(), 0);
  EXPECT_TRUE(pages.control.SelectNextPage(false));
  EXPECT_EQ(pages.control.ActivePage(), 3);
  // Hiding the active page moves on to the next visible one.
  pages.control.SetPageVisible(3, false);
  EXPECT_EQ(pages.control.ActivePage(), 0);
  pages.allow = false;
  // Page 2 is still visible here, so the false comes from the veto: unlike SetActivePage,
  // SelectNextPage asks OnChanging.
  EXPECT_FALSE(pages.control.SelectNextPage(true));
  EXPECT_EQ(pages.control.ActivePage(), 0);
  pages.control.SetPageVisible(2, false);
  pages.allow = true;
  // Pages 1, 2 and 3 are hidden and the veto is lifted, so the lack of a target alone makes this
  // false.
  EXPECT_FALSE(pages.control.SelectNextPage(true));  // no other visible page
}

TEST(UiTimer, IntervalZeroStopsAndEachChangeRestarts) {
  cvd::ui::testing::ManualClock manual;
  TUiTimer timer(&manual);
  int ticks = 0;
  // Set before the handler, because the default interval of 1000 ms would start the timer as soon
  // as a handler is there.
  timer.SetInterval(0);
  timer.SetOnTimer([&] { ++ticks; });
  EXPECT_FALSE(timer.Running());
  manual.Advance(1000);
  EXPECT_EQ(ticks, 0);  // interval 0: stopped, not firing without end
  timer.SetInterval(100);
  EXPECT_TRUE(timer.Running());
  manual.Advance(350);
  // 350 ms at an interval of 100 give ticks at 100, 200 and 300.
  EXPECT_EQ(ticks, 3);
  timer.SetInterval(0);
  EXPECT_FALSE(timer.Running());
  manual.Advance(1000);
  EXPECT_EQ(ticks, 3);
  // Asks the clock itself: the timer must also have stopped its clock entry, not just forgotten
  // the id.
  EXPECT_EQ(manual.Running(), 0u);
  // Disabled stops too; enabling starts the interval afresh.
  timer.SetInterval(100);
  manual.Advance(50);
  timer.SetEnabled(false);
  manual.Advance(500);
  EXPECT_EQ(ticks, 3);
  timer.SetEnabled(true);
  // The 50 ms that ran before disabling do not count, so the tick comes after a full 100 ms: none
  // at 99, one at 100.
  manual.Advance(99);
  EXPECT_EQ(ticks, 3);
  manual.Advance(1);
  EXPECT_EQ(ticks, 4);
  // A handler that stops its own timer.
  timer.SetOnTimer([&] {
    ++ticks;
    // Stops the clock timer from inside its own callback. 1000 ms would otherwise bring ten ticks;
    // only one is added.
    timer.SetInterval(0);
  });
  manual.Advance(1000);
  EXPECT_EQ(ticks, 5);
  timer.SetInterval(-5);
  EXPECT_EQ(timer.Interval(), 0);
}

TEST(EditorStyle, FrameTypesGoToEveryStateAndIntoTheStyleSheet) {
  TEditorStyle style;
  EXPECT_EQ(style.FrameType(), TFrameType::Standard);
  style.SetFrameType(TFrameType::Underline);
  for (TEditorState state : {TEditorState::Normal, TEditorState::Disabled, TEditorState::Focused, TEditorState::Hot}) {
    EXPECT_EQ(style.Border(state), TFrameType::Underline);
  }
  // Set after SetFrameType, which writes all four states and would overwrite this one.
  style.SetBorder(TEditorState::Focused, TFrameType::Thick);
  style.SetColor(TEditorState::Normal, QColor(0xFF, 0xFF, 0xE0));
  style.SetTextColor(TEditorState::Disabled, QColor(0x80, 0x80, 0x80));
  const QString css = style.StyleSheet(QStringLiteral("QLineEdit"));
  EXPECT_TRUE(css.contains(QStringLiteral("QLineEdit { border: none; border-bottom: 1px solid #000000; background-color: #ffffe0; }")))
      << css.toStdString();
  // Only the border appears in the focus rule, as no colour was set for that state.
  EXPECT_TRUE(css.contains(QStringLiteral("QLineEdit:focus { border: 2px solid #000000; }"))) << css.toStdString();
  EXPECT_TRUE(css.contains(QStringLiteral("QLineEdit:disabled { border: none; border-bottom: 1px solid #000000; color: #808080; }")));
  // Every frame type has a border of its own.
  QStringList borders;
  // Counts on the frame types having the values 0 to 6. A new one needs a higher bound here and a
  // higher count below, or it goes untested.
  for (int f = 0; f <= 6; ++f) borders << TEditorStyle::BorderCss(static_cast<TFrameType>(f));
  borders.removeDuplicates();
  EXPECT_EQ(borders.size(), 7);
  QLineEdit edit;
  style.Apply(edit);
  // Apply has to reach the palette as well as the style sheet.
  EXPECT_EQ(edit.palette().color(QPalette::Base), QColor(0xFF, 0xFF, 0xE0));
  EXPECT_TRUE(edit.styleSheet().startsWith(QStringLiteral("QLineEdit {")));
}

TEST(ButtonEdit, TheButtonAndAltDownCallTheHandler) {
  TButtonEdit edit;
  int clicks = 0;
  edit.OnButtonClick = [&] { ++clicks; };
  edit.Button()->trigger();
  QTest::keyClick(&edit, Qt::Key_Down, Qt::AltModifier);
  EXPECT_EQ(clicks, 2);
  edit.SetButtonVisible(false);
  // Hiding the button also turns off its shortcut, so the count stays at 2.
  QTest::keyClick(&edit, Qt::Key_Down, Qt::AltModifier);
  EXPECT_EQ(clicks, 2);
  EXPECT_FALSE(edit.ButtonVisible());
}

TEST(NoEnterButton, EnterGoesToTheDialogNotToTheButton) {
  QDialog dialog;
  auto* layout = new QVBoxLayout(&dialog);
  auto* ok = new QPushButton(QStringLiteral("OK"));
  ok->setDefault(true);
  auto* lookup = new TNoEnterButton(QStringLiteral("Suchen"));
  auto* plain = new QPushButton(QStringLiteral("Qt"));
  layout->addWidget(ok);
  layout->addWidget(lookup);
  layout->addWidget(plain);
  int ok_clicks = 0;
  int lookup_clicks = 0;
  QObject::connect(ok, &QPushButton::clicked, [&] { ++ok_clicks; });
  QObject::connect(lookup, &QPushButton::clicked, [&] { ++lookup_clicks; });
  dialog.show();
  lookup->setFocus();
  QTest::keyClick(lookup, Qt::Key_Return);
  // The keypad's Enter is a key code of its own in Qt, so both are tried.
  QTest::keyClick(lookup, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(lookup_clicks, 0);
  EXPECT_EQ(ok_clicks, 2);  // the dialog's default button took it
  // In a QDialog a focused autoDefault button becomes the default one; this button must not, or
  // Enter would press it.
  EXPECT_FALSE(lookup->isDefault());
  QTest::keyClick(lookup, Qt::Key_Space);
  EXPECT_EQ(lookup_clicks, 1);  // the button itself still works
  // Qt's own button in a dialog: Enter would press it (what this one avoids).
  EXPECT_TRUE(plain->autoDefault());
}

}  // namespace

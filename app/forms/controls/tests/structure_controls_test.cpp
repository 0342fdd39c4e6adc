// The controls without data: the page control (pages from its element, the
// page-change request, page commands over enabled sheets, only tab sheets
// inside), the line's pixels, the frame, the button and the timer.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/button.h"
#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/structure.h"
#include "app/forms/controls/tests/control_doubles.h"
#include "app/forms/controls/timer.h"
#include "app/model/form/lmx_mask.h"
#include "app/model/form/mask_element.h"
#include "engine/language/objects/user_stack.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::controls {
namespace {

using testing::TUnitFixture;

// A script call's frame for text members; its texts go with it.
struct TTextMemberFrame {
  TUserStack stack;
  // A write test puts its text in entry 2 and a read leaves its result in entry 0. Clearing both
  // in the destructor also covers a test that leaves early through a failed ASSERT.
  ~TTextMemberFrame() {
    SetWideBuffer(stack.Entries[0].Text, nullptr);
    SetWideBuffer(stack.Entries[2].Text, nullptr);
  }
};

// Integer members: a frame without texts.
int IntegerMember(ILmxMaskControl& c, uint16_t member, int64_t argument) {
  TUserStack f;
  int16_t code = 0;
  // The argument travels in entry 2 and the answer comes back in entry 0, so a write can also
  // return a value, as the page commands do with the page now shown.
  f.Entries[2].Integer = argument;
  c.InvokeMember(kMemberWrite, member, code, f);
  EXPECT_EQ(code, 0);
  return static_cast<int>(f.Entries[0].Integer);
}

int IntegerRead(ILmxMaskControl& c, uint16_t member) {
  TUserStack f;
  int16_t code = 0;
  c.InvokeMember(kMemberRead, member, code, f);
  return static_cast<int>(f.Entries[0].Integer);
}

// Comparing the saved bytes covers everything the element writes to its stream, not just the
// fields a test thinks to name.
std::vector<uint8_t> StructureBytes(const forms::TLmxMaskElement& e) {
  app::TLmxWriteStream out;
  e.SaveToStream(out);
  return out.Bytes();
}

class StructureControls : public TUnitFixture {
 protected:
  // Builds the page control through the factory, from an element with up to four pages; captions
  // has four entries, so a larger count would read past its end. The second page carries the
  // enable condition "Aktiv" and the third a colour of its own.
  TLmxPageControl* Pages(int count) {
    forms::TLmxPageControlElement e;
    e.Name = "Register";
    e.Right = 960;
    e.Bottom = 720;
    const char* captions[] = {"Adresse", "Konto", "Notizen", "Extra"};
    for (int i = 0; i < count; ++i) {
      auto page = std::make_unique<forms::TLmxMaskPage>();
      page->Caption = captions[i];
      page->EnableCondition = i == 1 ? "Aktiv" : "";
      page->Color = i == 2 ? 0x00C0FFC0 : 0xFF00000F;
      e.Pages.push_back(std::move(page));
    }
    return dynamic_cast<TLmxPageControl*>(CreateMaskControl(e, Context()));
  }
};

TEST_F(StructureControls, APageControlElementGivesOneNamedSheetPerPageAndComesBackAsItWas) {
  forms::TLmxPageControlElement e;
  e.Name = "Register";
  e.Right = 960;
  e.Bottom = 720;
  e.TabFlag = 1;  // any value but 0 shows the tabs; written back it is 65535
  for (const char* caption : {"Adresse", "Konto", "Notizen"}) {
    auto page = std::make_unique<forms::TLmxMaskPage>();
    page->Caption = caption;
    page->Width = 800;
    auto label = std::make_unique<forms::TLmxLabelElement>();
    // Each page holds one label with a distinct name, so the byte comparison below also notices a
    // nested element that is lost or lands on the wrong page.
    label->Name = std::string("In ") + caption;
    page->AddElement(std::move(label));
    e.Pages.push_back(std::move(page));
  }
  auto* pages = dynamic_cast<TLmxPageControl*>(CreateMaskControl(e, Context()));
  ASSERT_NE(pages, nullptr);
  ASSERT_EQ(pages->SheetCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pages->Sheet(i)->GetLmxName(), "RegisterTabSheet" + std::to_string(i));
    EXPECT_EQ(pages->Sheet(i)->Caption(), e.Pages[static_cast<size_t>(i)]->Caption);
  }
  EXPECT_TRUE(pages->ShowTabs());
  auto back = pages->CreateElement();
  pages->WriteProperties(*back);
  // This is a reference into back, not a copy, so the later WriteProperties(*back) calls show
  // through it without another cast.
  auto& written = dynamic_cast<forms::TLmxPageControlElement&>(*back);
  EXPECT_EQ(written.TabFlag, 65535);
  // The control wrote 65535 for the 1 it was given. The expected element takes the same value, or
  // the byte comparison would fail on this field alone.
  e.TabFlag = 65535;
  // The pages' own elements and sizes come back with them.
  EXPECT_EQ(StructureBytes(written), StructureBytes(e));

  // A new page numbers on from its index, past a name already taken.
  pages->Sheet(2)->SetLmxName("RegisterTabSheet3");
  // The new page has index 3, but "RegisterTabSheet3" was just given to the third sheet, so the
  // number moves on to 4. The caption counts pages from 1 and gives "Seite 4" for the fourth page.
  TLmxTabSheet* added = pages->AddPage();
  EXPECT_EQ(added->GetLmxName(), "RegisterTabSheet4");
  EXPECT_EQ(added->Caption(), "Seite 4");
  pages->SetShowTabs(false);
  pages->WriteProperties(*back);
  EXPECT_EQ(written.TabFlag, 0);
  // Writing into an element that already holds three pages replaces them: the result is 4 pages,
  // not 3 + 4 = 7.
  EXPECT_EQ(written.Pages.size(), 4u);
  EXPECT_EQ(written.Pages[3]->Caption, "Seite 4");
}

TEST_F(StructureControls, OnlyTabSheetsGoIntoAPageControl) {
  TLmxPageControl* pages = Pages(1);
  auto* label = new QLabel("fremd");
  EXPECT_FALSE(pages->InsertPage(label));
  EXPECT_EQ(pages->SheetCount(), 1);
  // The label was made without a parent and the page control refused it, so it still belongs to
  // the test.
  delete label;
  TControlCreateArgs args{unit};
  args.Owner = &window;
  args.Parent = pages;
  ILmxMaskControl* sheet = unit.Classes().Create("TLmxTabSheet", args);
  ASSERT_NE(sheet, nullptr);
  // Creating a tab sheet with the page control as its parent is enough to add it as a page; the
  // count goes from 1 to 2 without a call to InsertPage.
  EXPECT_EQ(pages->SheetCount(), 2);
  EXPECT_EQ(sheet->GetElementType(), "TabSheet");
}

TEST_F(StructureControls, ThePageChangeRequestCanRefuseAndDisabledSheetsAreSkipped) {
  TLmxPageControl* pages = Pages(4);
  window.resize(500, 400);
  window.show();
  std::vector<int> asked;
  bool allow = false;
  // The handler answers through the permission reference and receives the page as an index from 0.
  // Capturing allow by reference lets the test switch from refusing to granting without setting a
  // new handler.
  pages->OnPageChangeRequest = [&](TLmxPageControl& sender, int page, bool& permission) {
    EXPECT_EQ(&sender, pages);
    asked.push_back(page);
    permission = allow;
  };
  // Refused: the user's arrow key and the script stay on page 1.
  QTest::keyClick(pages->TabBar(), Qt::Key_Right);
  EXPECT_EQ(pages->ActivePage(), 0);
  // Member 14 takes and returns page numbers from 1, while ActivePage counts from 0. A positive
  // argument names a page; -1 goes to the last, -2 to the next, -3 to the prior and -4 to the
  // first. Here -2 asks for index 1, is refused, and the answer is still page 1.
  EXPECT_EQ(IntegerMember(*pages, 14, -2), 1);
  EXPECT_EQ(asked, (std::vector<int>{1, 1}));

  allow = true;
  // Index 1 is the page that scripts call 2, so the commands below that aim at page 2 leave the
  // active page alone.
  pages->Sheet(1)->SetLmxEnabled(false);
  EXPECT_EQ(IntegerMember(*pages, 14, 2), 1);       // a disabled sheet is not shown
  EXPECT_EQ(IntegerMember(*pages, 14, 3), 3);
  // The command does not step over the disabled page 2 to reach page 1; it stays on page 3.
  EXPECT_EQ(IntegerMember(*pages, 14, -3), 3);      // the prior page is disabled
  EXPECT_EQ(IntegerMember(*pages, 14, -1), 4);
  EXPECT_EQ(IntegerMember(*pages, 14, -2), 4);      // no page after the last
  // 0 is no command and leaves page 4 showing. 99 below lies past the last page and likewise
  // changes nothing.
  EXPECT_EQ(IntegerMember(*pages, 14, 0), 4);
  EXPECT_EQ(IntegerMember(*pages, 14, -4), 1);
  EXPECT_EQ(IntegerMember(*pages, 14, 99), 1);
  EXPECT_FALSE(pages->TabBar()->isTabEnabled(1));

  // Hidden tabs: the pages stay and the commands still reach them.
  pages->SetShowTabs(false);
  EXPECT_TRUE(pages->TabBar()->isHidden());
  EXPECT_EQ(IntegerMember(*pages, 14, 3), 3);
}

TEST_F(StructureControls, AlignClientFillsTheParentAndAnchorsAllSides) {
  window.resize(400, 300);
  TLmxPageControl* pages = Pages(1);
  pages->SetAlignClient(true);
  // The bounds change at once to the parent's 400 x 300, whatever size the element asked for.
  EXPECT_EQ(pages->geometry(), QRect(0, 0, 400, 300));
  EXPECT_EQ(pages->MaskImpl().Anchors, akLeft | akTop | akRight | akBottom);
  // Switching the alignment off keeps the filled bounds; the size from before it was switched on
  // does not return.
  pages->SetAlignClient(false);
  EXPECT_EQ(pages->geometry(), QRect(0, 0, 400, 300));
}

// The line's pixels as a user sees them: the rows (or columns) that carry
// the line's colour in a grabbed picture of a 10 x 10 box.
TEST_F(StructureControls, TheLineDrawsItsStrokesPixelForPixel) {
  struct TCase {
    uint16_t direction, style, orientation;
    // Indices run from 0 to 9 across the stroke. Orientation 0 puts the line at the near edge, 1
    // in the middle and 2 at the far edge; style 0 is one stroke, 1 two strokes with a gap and 2
    // two adjoining ones. The centred double line differs by direction: rows 4 and 6 when
    // horizontal, columns 4 and 7 when vertical.
    std::vector<int> inked;
  } cases[] = {
      {0, 0, 0, {0}}, {0, 0, 1, {5}}, {0, 0, 2, {9}},           //
      {0, 1, 0, {0, 2}}, {0, 1, 1, {4, 6}}, {0, 1, 2, {7, 9}},  //
      {0, 2, 0, {0, 1}}, {0, 2, 1, {4, 5}}, {0, 2, 2, {8, 9}},  //
      {1, 0, 0, {0}}, {1, 0, 1, {5}}, {1, 0, 2, {9}},           //
      {1, 1, 0, {0, 2}}, {1, 1, 1, {4, 7}}, {1, 1, 2, {7, 9}},  //
      {1, 2, 0, {0, 1}}, {1, 2, 1, {4, 5}}, {1, 2, 2, {8, 9}},
  };
  for (const TCase& c : cases) {
    forms::TLmxLineElement e;
    e.Direction = c.direction;
    e.Style = c.style;
    e.Orientation = c.orientation;
    // The lowest byte is the red part, so this value matches QColor(255, 0, 0) in the pixel check.
    e.Color = 0x000000FF;  // red
    e.FrameStyle = 0;      // a line has no frame
    e.Right = 25;          // 10 pixels at 96 PPI
    e.Bottom = 25;
    auto* line = dynamic_cast<TLmxLine*>(CreateMaskControl(e, Context()));
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(line->size(), QSize(10, 10));
    const QImage image = line->grab().toImage();
    std::vector<int> inked;
    for (int i = 0; i < 10; ++i) {
      int red = 0;
      for (int j = 0; j < 10; ++j) {
        // i counts across the stroke and j along it: rows for direction 0, columns for direction
        // 1. One loop can then check both directions against the same kind of index list.
        const QColor pixel = c.direction == 0 ? image.pixelColor(j, i) : image.pixelColor(i, j);
        if (pixel == QColor(255, 0, 0)) ++red;
      }
      // A stroke runs the whole length of the box, or not at all.
      EXPECT_TRUE(red == 0 || red == 10) << i;
      if (red == 10) inked.push_back(i);
    }
    EXPECT_EQ(inked, c.inked) << c.direction << c.style << c.orientation;
    auto back = line->CreateElement();
    line->WriteProperties(*back);
    EXPECT_EQ(StructureBytes(*back), StructureBytes(e));
    // Each case makes a new line in the same fixture, so the old one is removed before the next is
    // created.
    delete line;
  }
}

TEST_F(StructureControls, ALinesValuesItDoesNotKnowComeBackAsTheyWere) {
  forms::TLmxLineElement e;
  // None of these three numbers has a meaning to the control. Its getters fall back to horizontal,
  // simple and left-top, yet it keeps the raw numbers so that saving an untouched form does not
  // alter them.
  e.Direction = 2;
  e.Style = 7;
  e.Orientation = 9;
  e.FrameStyle = 0;
  auto* line = dynamic_cast<TLmxLine*>(CreateMaskControl(e, Context()));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->Direction(), ldHorizontal);
  EXPECT_EQ(line->Style(), lsSimple);
  EXPECT_EQ(line->Orientation(), loLeftTop);
  auto back = line->CreateElement();
  line->WriteProperties(*back);
  EXPECT_EQ(StructureBytes(*back), StructureBytes(e));
  // Setting a property replaces only that property's raw number: style 7 becomes 2 and direction 2
  // becomes 1, while the orientation nobody set is still written as 9.
  line->SetStyle(lsThick);
  line->SetDirection(ldVertical);
  line->WriteProperties(*back);
  auto& written = dynamic_cast<forms::TLmxLineElement&>(*back);
  EXPECT_EQ(written.Style, 2);
  EXPECT_EQ(written.Direction, 1);
  EXPECT_EQ(written.Orientation, 9);
}

TEST_F(StructureControls, AFramesTransparentColourAndCaptionComeBack) {
  forms::TLmxFrameElement e;
  e.Name = "Rahmen";
  e.Caption = "Anschrift";
  // The control turns this special colour into its Transparent state, and must turn it back into
  // the same value when it writes its properties.
  e.Color = kElementParentColor;
  auto* frame = dynamic_cast<TLmxLabeledBevel*>(CreateMaskControl(e, Context()));
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->Transparent());
  EXPECT_EQ(frame->title(), QStringLiteral("Anschrift"));
  TTextMemberFrame f;
  int16_t code = 0;
  SetWideBuffer(f.stack.Entries[2].Text, u"Lieferung");
  // One frame serves both calls: the write takes its text from entry 2 and the read puts the
  // caption in entry 0, so neither overwrites the other.
  frame->InvokeMember(kMemberWrite, 8, code, f.stack);
  frame->InvokeMember(kMemberRead, 8, code, f.stack);
  EXPECT_EQ(WideBufferText(f.stack.Entries[0].Text), u"Lieferung");
  auto back = frame->CreateElement();
  frame->WriteProperties(*back);
  // Only the caption is changed in the expected element; equal bytes then show that the script's
  // write touched nothing else.
  e.Caption = "Lieferung";
  EXPECT_EQ(StructureBytes(*back), StructureBytes(e));
}

TEST_F(StructureControls, EnterNeverPressesTheButtonSpaceDoes) {
  forms::TLmxMacroField e;
  e.Name = "Drucken";
  e.Caption = "Drucken";
  e.Action = {1, "DruckeAlles"};
  e.Color = 0x00FFC080;
  auto* button = dynamic_cast<TLmxButton*>(CreateMaskControl(e, Context()));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->GetOnClickAction(), "DruckeAlles");
  EXPECT_EQ(button->GetColor(), 0x00FFC080u);
  button->SetColor(0x00123456);
  EXPECT_EQ(button->GetColor(), 0x00123456u);
  int clicks = 0;
  button->SetOnClick([&](ILmxMaskControl&) { ++clicks; });
  window.show();
  button->setFocus();
  // Qt reports the main Enter key as Key_Return and the keypad's as Key_Enter, so both have to be
  // tried.
  QTest::keyClick(button, Qt::Key_Return);
  QTest::keyClick(button, Qt::Key_Enter);
  EXPECT_EQ(clicks, 0);
  QTest::keyClick(button, Qt::Key_Space);
  EXPECT_EQ(clicks, 1);

  // No picture: the element's bitmap stays empty; the action's kind is 1.
  auto back = button->CreateElement();
  button->WriteProperties(*back);
  auto& written = dynamic_cast<forms::TLmxMacroField&>(*back);
  EXPECT_TRUE(written.Bitmap.empty());
  EXPECT_EQ(written.Action.Kind, 1);
  EXPECT_EQ(written.Color, 0x00123456u);
  // The button does not keep ftThin and reads back ftStandard, while ftUltraFlat is taken as
  // given.
  button->SetFrameType(ftThin);
  EXPECT_EQ(button->GetFrameType(), ftStandard);
  button->SetFrameType(ftUltraFlat);
  EXPECT_EQ(button->GetFrameType(), ftUltraFlat);
}

TEST_F(StructureControls, TheTimerTicksEveryIntervalTenthsAndStopsAtZero) {
  forms::TLmxTimerElement e;
  e.Name = "Uhr";
  e.Enabled = 1;
  e.Interval = 5;
  e.Action = {1, "Aktualisieren"};
  e.FrameStyle = 0;  // a timer has no frame
  auto* timer = dynamic_cast<TLmxTimer*>(CreateMaskControl(e, Context()));
  ASSERT_NE(timer, nullptr);
  // Time passes only through Advance, so the ticks are exact and the test never waits. The clock
  // is a local that is gone when the test returns, which is why the timer is deleted by hand at
  // the end.
  ui::testing::ManualClock clock;
  timer->UseClock(clock);
  // The element counts in tenths of a second and the platform timer in milliseconds: 5 * 100 =
  // 500.
  EXPECT_EQ(timer->PlatformTimer().Interval(), 500);
  EXPECT_EQ(timer->OnTimerAction(), "Aktualisieren");

  int ticks = 0;
  clock.Advance(500);  // no event set: nothing happens
  timer->OnTimerEvent = [&](TLmxTimer& sender) {
    EXPECT_EQ(&sender, timer);
    ++ticks;
  };
  clock.Advance(1000);
  // 1000 ms at 500 ms per tick gives two ticks. The 500 ms that passed before the event was set
  // are not made up for.
  EXPECT_EQ(ticks, 2);
  // Member 9 is the enabled state and member 10 the interval in tenths, as scripts see them.
  EXPECT_EQ(IntegerRead(*timer, 9), 1);
  EXPECT_EQ(IntegerRead(*timer, 10), 5);

  IntegerMember(*timer, 10, 0);  // interval 0: stopped
  clock.Advance(5000);
  EXPECT_EQ(ticks, 2);
  // The timer was stopped by its interval and not disabled, so a new interval is enough to start
  // it again. 2 tenths are 200 ms, and 400 ms add two ticks to the earlier two.
  IntegerMember(*timer, 10, 2);
  clock.Advance(400);
  EXPECT_EQ(ticks, 4);
  // Disabling through member 9 stops the ticks although the interval is still 2.
  IntegerMember(*timer, 9, 0);
  clock.Advance(400);
  EXPECT_EQ(ticks, 4);
  EXPECT_EQ(IntegerRead(*timer, 9), 0);

  IntegerMember(*timer, 9, 1);
  timer->PlatformTimer().SetInterval(1234);
  // Milliseconds are cut down to whole tenths: 1234 / 100 gives 12, and the element is written
  // with 12 as well.
  EXPECT_EQ(timer->Interval(), 12);
  auto back = timer->CreateElement();
  timer->WriteProperties(*back);
  EXPECT_EQ(dynamic_cast<forms::TLmxTimerElement&>(*back).Interval, 12u);
  // With the interval back at 5 and the timer enabled again, the control is in the state it was
  // created with, so the bytes must match.
  timer->SetInterval(5);
  timer->WriteProperties(*back);
  EXPECT_EQ(StructureBytes(*back), StructureBytes(e));

  // A timer in the form editor ignores its ticks.
  timer->SetDesigning(true);
  clock.Advance(1000);
  // At 500 ms per tick these 1000 ms would have brought two more ticks, so an unchanged 4 shows
  // that they were ignored.
  EXPECT_EQ(ticks, 4);
  // The timer goes before the clock it runs on.
  delete timer;
}

TEST_F(StructureControls, ATimerShowsItsSymbolOnlyInTheFormEditor) {
  forms::TLmxTimerElement e;
  e.Right = 240;
  e.Bottom = 240;
  auto* timer = dynamic_cast<TLmxTimer*>(CreateMaskControl(e, Context()));
  // Counts the pure black pixels in a fresh picture on each call, so the same lambda serves before
  // and after the switch to the form editor.
  auto inked = [&] {
    const QImage image = timer->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y) == QColor(Qt::black) ? 1 : 0;
    return count;
  };
  EXPECT_EQ(inked(), 0);
  timer->SetDesigning(true);
  EXPECT_EQ(timer->size(), QSize(24, 24));
  // Only a lower bound is checked, more than 10 of the 24 * 24 = 576 pixels, so the symbol's exact
  // shape is left open.
  EXPECT_GT(inked(), 10);
}

// Every row the inspector's table shows for a class is a property the real
// control publishes, so that none goes missing from the inspector.
TEST_F(StructureControls, EachControlPublishesEveryRowItsInspectorTableShows) {
  TLmxPageControl* pages = Pages(1);
  // The list is kept by hand: a control class is checked here only if its name is in it.
  for (const char* cls : {"TLmxDateTimePicker", "TLmxDBDateTimePicker", "TLmxCheckBox", "TLmxDBCheckBox",
                          "TLmxComboBox", "TLmxDBComboBox", "TLmxRadioGroup", "TLmxDBRadioGroup", "TLmxButton",
                          "TLmxLabeledBevel", "TLmxLine", "TLmxTimer", "TLmxPageControl", "TLmxTabSheet"}) {
    TControlCreateArgs args{unit};
    args.Owner = &window;
    // A tab sheet is given the page control as its parent, because that is where it belongs as a
    // page; the other classes sit directly on the window.
    args.Parent = std::string(cls) == "TLmxTabSheet" ? static_cast<QWidget*>(pages) : &window;
    // The controls are created by class name with no element behind them, so the properties listed
    // are those of a control in its initial state.
    ILmxMaskControl* c = unit.Classes().Create(cls, args);
    ASSERT_NE(c, nullptr) << cls;
    EXPECT_EQ(c->ClassName(), cls);
    auto* inspectable = dynamic_cast<ILmxInspectable*>(c);
    ASSERT_NE(inspectable, nullptr) << cls;
    const TClassTable* table = InspectorTable(cls);
    ASSERT_NE(table, nullptr) << cls;
    TInspectableSource source(*inspectable);
    const QStringList listed = source.Properties();
    // The check runs one way: each row in the table must be published, but a control may publish
    // properties that the table does not show.
    for (const char* shown : table->Shown) {
      // A combo box shows its double-click action only in additional mode.
      EXPECT_TRUE(listed.contains(QString::fromLatin1(shown)) || std::string(shown) == "OnDblClickAction")
          << cls << " " << shown;
    }
  }
}

}  // namespace
}  // namespace cvd::controls

// The picture, memo and full-screen windows over a real table: the memo
// window hands its typed text to the record when it closes, the picture
// window shows the current record's picture, and the full-screen window
// steps, loops, adjusts its layout and runs its slide show on a manual
// clock.
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <memory>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/editor_windows.h"
#include "app/forms/controls/image.h"
#include "app/forms/controls/memo.h"
#include "app/model/form/mask_element.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "platform/db/data_link.h"
#include "platform/db/fields.h"
#include "platform/ui/dbaware/field_binding.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::controls {
namespace {

using data::kCvdFlagNullable;
using data::testing::Column;

// A bitmap file Width x Height.
std::string Bitmap(int width, int height) {
  QImage picture(width, height, QImage::Format_RGB888);
  picture.fill(QColor(40, 120, 200));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "BMP");
  return bytes.toStdString();
}

TEST(FullscreenRules, TheLayoutFollowsThePictureAndAdjustSize) {
  struct Case { bool picture; int w, h; bool adjust; TFullscreenLayout expected; };
  const Case cases[] = {
      {false, 0, 0, true, {true, false, false, true}},          // nothing: centred
      {true, 100, 80, true, {true, false, false, true}},        // fits: centred at its size
      {true, 100, 80, false, {true, false, false, true}},       // whatever AdjustSize says
      {true, 2000, 80, true, {true, false, true, true}},        // wider: stretched into the window
      {true, 100, 2000, false, {false, true, false, false}},    // taller: its size from the top left
      {true, 800, 600, false, {true, false, false, true}},      // exactly the window
  };
  for (const Case& c : cases)
    EXPECT_EQ(FullscreenLayout(c.picture, c.w, c.h, 800, 600, c.adjust), c.expected) << c.w << "x" << c.h;
}

TEST(FullscreenRules, TheActionsInTheirMenuOrder) {
  std::vector<std::string> rows;
  for (const TFullscreenAction& a : kFullscreenActions)
    rows.push_back(std::string(a.Name) + "|" + a.Caption + "|" + a.ShortCut);
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "ActionMoveFirst|Erstes Bild|Home", "ActionMovePrior|Vorheriges Bild|PgUp",
                      "ActionMoveNext|Nächstes Bild|PgDown", "ActionMoveLast|Letztes Bild|End", "|-|",
                      "ActionStartSlideShow|Diashow starten|", "ActionStopSlideShow|Diashow stoppen|",
                      "ActionLoop|Wiederholen|", "ActionAdjustSize|Größe &anpassen|"}));
}

class EditorWindows : public data::testing::TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    InitControlsUnit(unit, 96);
    unit.Prompts = &prompts;
    unit.Clipboard = &clipboard;
    MakeTable({"KUNDEN", 5,
               {Column("Id", ctAutoInc), Column("Notiz", ctMemo, 0, kCvdFlagNullable),
                Column("Bild", ctBlob, 0, kCvdFlagNullable)},
               {}});
    std::unique_ptr<data::TCvdTable> fill = Table();
    fill->Open();
    // Three records with pictures of three sizes, the second larger than
    // any screen.
    fill->AppendRecord({db::TVariant(), "eins", Bitmap(40, 30)});
    fill->AppendRecord({db::TVariant(), "zwei", Bitmap(3000, 2500)});
    fill->AppendRecord({db::TVariant(), "drei", Bitmap(60, 20)});
    fill->Close();
    table = Table();
    source.SetDataSet(table.get());
    table->Open();
    window.resize(600, 400);
  }
  void TearDown() override {
    for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
    source.SetDataSet(nullptr);
    table.reset();
    TComponentsTest::TearDown();
  }
  std::unique_ptr<data::TCvdTable> Table() {
    auto t = std::make_unique<data::TCvdTable>();
    t->SetDatabaseName("Test");
    t->SetTableName("KUNDEN");
    return t;
  }
  TLmxImage* BoundImage() {
    forms::TLmxPictureField e;
    e.Name = "Bild";
    e.FieldName = "Bild";
    e.Right = 600;
    e.Bottom = 600;
    TCreateContext c{unit};
    c.Owner = &window;
    c.Parent = &window;
    c.DataSource = &source;
    return dynamic_cast<TLmxImage*>(CreateMaskControl(e, c));
  }
  int Width(TLmxImage& image) { return image.Picture().Raster.Width; }

  TLmxControls unit;
  ui::testing::ScriptedPromptService prompts;
  ui::testing::FakeClipboard clipboard;
  std::unique_ptr<data::TCvdTable> table;
  db::TDataSource source;
  QWidget window;
};

TEST_F(EditorWindows, TheMemoWindowHandsItsTypedTextToTheRecordWhenItCloses) {
  QPointer<TLmxMemoEditorForm> form = new TLmxMemoEditorForm(unit, &window);
  EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
  form->SetFormatting(false);
  form->SetDataField("Notiz");
  form->SetDataSource(&source);
  form->show();
  EXPECT_EQ(form->Memo().toPlainText(), QStringLiteral("eins"));
  // Return and Tab are text in the window.
  EXPECT_FALSE(form->Memo().tabChangesFocus());
  EXPECT_TRUE(form->Memo().WantReturns());
  form->Memo().setFocus();
  ASSERT_TRUE(form->Memo().Binding()->BeginEdit());
  form->Memo().setPlainText(QStringLiteral("eins und zwei"));
  int closed = 0;
  form->OnEditorClose = [&closed](TLmxEditorWindow&) { ++closed; };
  // Ctrl+F4 released in the window closes it.
  QTest::keyRelease(&form->Memo(), Qt::Key_F4, Qt::ControlModifier);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(table->State(), db::TDataSetState::dsEdit);
  EXPECT_EQ(table->FieldByName("Notiz").AsString(), "eins und zwei");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
  table->Cancel();
}

TEST_F(EditorWindows, ThePictureWindowShowsTheCurrentRecordsPicture) {
  QPointer<TLmxImageEditorForm> form = new TLmxImageEditorForm(unit, &window);
  form->SetAllowExport(false);
  form->SetDataField("Bild");
  form->SetDataSource(&source);
  form->show();
  EXPECT_EQ(Width(form->Image()), 40);
  EXPECT_FALSE(form->Image().AllowExport());
  table->Next();
  EXPECT_EQ(Width(form->Image()), 3000);
  // The same field again leaves the image as it is.
  form->SetDataField("Bild");
  EXPECT_EQ(Width(form->Image()), 3000);
  bool closed = false;
  form->OnEditorClose = [&closed](TLmxEditorWindow&) { closed = true; };
  form->close();
  EXPECT_TRUE(closed);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
}

TEST_F(EditorWindows, TheFullscreenWindowStepsLoopsAndAdjustsItsLayout) {
  TLmxImage* image = BoundImage();
  ASSERT_NE(image, nullptr);
  // Made bound by the factory, the image shows its record's picture at once.
  EXPECT_EQ(Width(*image), 40);
  ui::testing::ManualClock clock;
  TLmxFullscreenImageForm form(unit, &window, &clock);
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Image View"));
  form.DataSet = table.get();
  form.SetPicture(*image);
  form.show();
  EXPECT_EQ(Width(form.Image()), 40);
  EXPECT_EQ(form.Layout(), (TFullscreenLayout{true, false, false, true}));
  EXPECT_TRUE(form.Loop());
  EXPECT_TRUE(form.AdjustSize());

  // Page Down: the next record's picture, larger than the window, fills it.
  QTest::keyClick(&form, Qt::Key_PageDown);
  EXPECT_EQ(Width(form.Image()), 3000);
  EXPECT_EQ(form.Layout(), (TFullscreenLayout{true, false, true, true}));
  // Without AdjustSize it stands at its own size and the window scrolls.
  form.Execute(TFullscreenCommand::AdjustSize);
  EXPECT_FALSE(form.AdjustSize());
  EXPECT_FALSE(form.Action(TFullscreenCommand::AdjustSize)->isChecked());
  EXPECT_EQ(form.Layout(), (TFullscreenLayout{false, true, false, false}));
  EXPECT_GE(form.Image().width(), 3000);
  EXPECT_FALSE(form.ScrollArea().widgetResizable());

  // End, then Page Down at the end wraps to the first record with Loop.
  QTest::keyClick(&form, Qt::Key_End);
  EXPECT_EQ(Width(form.Image()), 60);
  table->Next();  // the data set at its end
  QTest::keyClick(&form, Qt::Key_PageDown);
  EXPECT_EQ(Width(form.Image()), 40);
  // Page Up at the beginning wraps to the last.
  QTest::keyClick(&form, Qt::Key_PageUp);
  EXPECT_EQ(Width(form.Image()), 60);
  QTest::keyClick(&form, Qt::Key_Home);
  EXPECT_EQ(Width(form.Image()), 40);

  // Without Loop the view stays on the last record.
  form.Action(TFullscreenCommand::Loop)->trigger();
  EXPECT_FALSE(form.Loop());
  form.Move(2);
  table->Next();
  form.Move(1);
  EXPECT_EQ(Width(form.Image()), 60);
  EXPECT_TRUE(table->Eof());

  // Any other key ends the view.
  QTest::keyClick(&form, Qt::Key_A);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), QDialog::Rejected);
}

TEST_F(EditorWindows, TheSlideShowMovesEveryFiveSecondsAndStops) {
  TLmxImage* image = BoundImage();
  ASSERT_NE(image, nullptr);
  ui::testing::ManualClock clock;
  TLmxFullscreenImageForm form(unit, &window, &clock);
  form.DataSet = table.get();
  form.SetPicture(*image);
  form.show();
  EXPECT_FALSE(form.SlideShowRunning());
  EXPECT_EQ(form.SlideShowTimer().Interval(), 5000);
  form.Action(TFullscreenCommand::StartSlideShow)->trigger();
  EXPECT_TRUE(form.SlideShowRunning());
  EXPECT_EQ(form.palette().color(QPalette::Window), QColor(Qt::black));
  clock.Advance(4999);
  EXPECT_EQ(Width(form.Image()), 40);
  clock.Advance(1);
  EXPECT_EQ(Width(form.Image()), 3000);
  clock.Advance(5000);
  EXPECT_EQ(Width(form.Image()), 60);
  // At the end the show wraps with Loop (the data set reaches Eof first).
  clock.Advance(5000);
  clock.Advance(5000);
  EXPECT_EQ(Width(form.Image()), 40);
  form.Action(TFullscreenCommand::StopSlideShow)->trigger();
  EXPECT_FALSE(form.SlideShowRunning());
  EXPECT_NE(form.palette().color(QPalette::Window), QColor(Qt::black));
  clock.Advance(20000);
  EXPECT_EQ(Width(form.Image()), 40);
  // A click on the picture ends the view and the timer.
  form.Action(TFullscreenCommand::StartSlideShow)->trigger();
  QTest::mouseClick(&form.Image(), Qt::LeftButton);
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(form.SlideShowRunning());
  EXPECT_EQ(clock.Running(), 0u);
}

TEST_F(EditorWindows, ADoubleClickedPictureGoesFullScreenModally) {
  TLmxImage* image = BoundImage();
  ASSERT_NE(image, nullptr);
  table->Next();
  QString shown;
  int width = 0;
  QTimer::singleShot(0, [&] {
    auto* form = dynamic_cast<TLmxFullscreenImageForm*>(QApplication::activeModalWidget());
    if (form == nullptr) return;
    shown = form->windowTitle();
    width = Width(form->Image());
    QTest::keyClick(form, Qt::Key_Escape);
  });
  image->ShowFullscreen();
  EXPECT_EQ(shown, QStringLiteral("Image View"));
  EXPECT_EQ(width, 3000);
}

}  // namespace
}  // namespace cvd::controls

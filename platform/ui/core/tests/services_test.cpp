// Prompts (file filters, the scripted fake, a smoke test of the Qt
// dialogs), the clipboard, the shell and clock fakes, and pictures.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>

#include "platform/ui/core/clipboard.h"
#include "platform/ui/core/image_bridge.h"
#include "platform/ui/core/prompt_service.h"
#include "platform/ui/core/ui_clock.h"
#include "platform/ui/testing/fakes.h"

namespace {

using namespace cvd::ui;
namespace fakes = cvd::ui::testing;

TEST(FileFilter, PlatformFiltersBecomeQtFilters) {
  // Five parts make two pairs; the fifth, "Rest", has no mask and is dropped.
  const QString filter = QStringLiteral("Tabellen (*.dat)|*.dat;*.DAT|Alle Dateien|*.*|Rest");
  const auto entries = TFileFilter::Parse(filter);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Patterns, (QStringList{QStringLiteral("*.dat"), QStringLiteral("*.DAT")}));
  // The description keeps its own "(*.dat)" and the patterns are appended after it, so the mask
  // shows twice in the first entry.
  EXPECT_EQ(TFileFilter::ToQt(filter),
            QStringLiteral("Tabellen (*.dat) (*.dat *.DAT);;Alle Dateien (*.*)"));
  EXPECT_EQ(TFileFilter::ToQt(QString()), QString());
}

TEST(ScriptedPrompts, AnswerInOrderAndRecordThePrompts) {
  fakes::ScriptedPromptService prompts;
  // The queued answers differ in type, and each has to match the kind of prompt that takes it: a
  // modal result, an optional string, then a bool.
  prompts.Expect(TModalResult::Yes);
  prompts.Expect(std::optional<QString>(QStringLiteral("Meier")));
  prompts.Expect(false);
  IPromptService& service = prompts;
  EXPECT_EQ(service.MessageBox(QStringLiteral("Speichern?"), QStringLiteral("Bestätigen"), TMessageButtons::YesNo,
                               TMessageIcon::Question),
            TModalResult::Yes);
  EXPECT_EQ(service.Input(QStringLiteral("Suchen"), QStringLiteral("Name"), QString(), false),
            std::optional<QString>(QStringLiteral("Meier")));
  TPrinterSettings settings;
  EXPECT_FALSE(service.PrinterSetup(settings));
  // A record is the method's name, then caption and text joined by a colon. PrinterSetup has
  // neither and leaves its bare name.
  EXPECT_EQ(prompts.Prompts(),
            (std::vector<std::string>{"MessageBox Bestätigen: Speichern?", "Input Suchen: Name", "PrinterSetup"}));
  EXPECT_EQ(prompts.AnswersLeft(), 0u);
}

TEST(ScriptedPrompts, AnUnexpectedPromptFailsTheTest) {
  fakes::ScriptedPromptService prompts;
  // The macro wants exactly one failure, containing the given text. The inner EXPECT_EQ must
  // therefore hold, which also pins down that a prompt without an answer returns Cancel.
  EXPECT_NONFATAL_FAILURE(
      EXPECT_EQ(prompts.MessageBox(QStringLiteral("Fehler!"), QStringLiteral("Fehler"), TMessageButtons::Ok,
                                   TMessageIcon::Error),
                TModalResult::Cancel),
      "unexpected prompt: MessageBox Fehler: Fehler!");
  prompts.Expect(TModalResult::Ok);
  // The queued answer is a modal result but ChooseFolder needs an optional string, so the mismatch
  // itself is reported.
  EXPECT_NONFATAL_FAILURE(prompts.ChooseFolder(QStringLiteral("Ordner"), QString()), "of another kind");
}

TEST(QtPrompts, AMessageBoxAnswersWithThePlatformsResult) {
  QtPromptService prompts;
  // The box is modal: a zero timer clicks its "Nein" once it runs.
  QTimer::singleShot(0, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // Inside the lambda a failed ASSERT leaves just the lambda, not the test.
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* button : box->buttons()) {
      // The text is compared with its mnemonic ampersand. If no button matched, the box would stay
      // open and MessageBox would not return.
      if (button->text() == QStringLiteral("&Nein")) button->click();
    }
  });
  EXPECT_EQ(prompts.MessageBox(QStringLiteral("Datensatz löschen?"), QStringLiteral("Bestätigen"),
                               TMessageButtons::YesNoCancel, TMessageIcon::Question),
            TModalResult::No);
}

TEST(Clipboard, QtClipboardKeepsEachFormatInProcess) {
  auto clipboard = QtClipboard();
  clipboard->SetText(QStringLiteral("Grüße"));
  EXPECT_EQ(clipboard->Text(), QStringLiteral("Grüße"));
  EXPECT_TRUE(clipboard->Has(TClipFormat::Text));
  EXPECT_FALSE(clipboard->Has(TClipFormat::Bitmap));
  // The zero and the 0xFF show that the bytes are carried as binary data, neither cut at a null
  // nor converted as text.
  const std::vector<uint8_t> bmp = {'B', 'M', 0, 1, 2, 0xFF};
  clipboard->SetBytes(TClipFormat::Bitmap, bmp);
  EXPECT_EQ(clipboard->Bytes(TClipFormat::Bitmap), bmp);
  // Setting one format replaces the whole content, so the text set earlier is gone.
  EXPECT_FALSE(clipboard->Has(TClipFormat::Text));
  EXPECT_TRUE(clipboard->Bytes(TClipFormat::Wave).empty());
  EXPECT_STREQ(MimeTypeOf(TClipFormat::Wave), "audio/wav");
}

TEST(Clipboard, TheFakeBehavesLikeTheRealOne) {
  fakes::FakeClipboard clipboard;
  clipboard.SetText(QStringLiteral("Text"));
  EXPECT_EQ(clipboard.Text(), QStringLiteral("Text"));
  clipboard.SetBytes(TClipFormat::Metafile, {1, 2});
  EXPECT_FALSE(clipboard.Has(TClipFormat::Text));
  EXPECT_EQ(clipboard.Text(), QString());
  EXPECT_EQ(clipboard.Bytes(TClipFormat::Metafile), (std::vector<uint8_t>{1, 2}));
}

TEST(Fakes, ShellRecordsAndClockFiresInTimeOrder) {
  fakes::FakeShell shell;
  shell.ExitCode = 3;
  EXPECT_EQ(shell.Run({QStringLiteral("/bin/true"), QStringLiteral("x")}, true), 3);
  // Without waiting the result is 0 for "started", even though ExitCode is still 3.
  EXPECT_EQ(shell.Run({QStringLiteral("/bin/false")}, false), 0);
  EXPECT_TRUE(shell.Open(QStringLiteral("https://example.org/")));
  EXPECT_EQ(shell.Runs.size(), 2u);
  EXPECT_EQ(shell.Waits, (std::vector<bool>{true, false}));

  fakes::ManualClock manual;
  std::vector<std::string> ticks;
  // The callback reads Now() while it runs, so the log shows whether the clock stands at the
  // tick's own due time or already at the end of the advance.
  const int fast = manual.Start(30, [&] { ticks.push_back("fast " + std::to_string(manual.Now())); });
  manual.Start(50, [&] { ticks.push_back("slow " + std::to_string(manual.Now())); });
  manual.Advance(100);
  // Advancing to 100 fires the 30 ms timer at 30, 60 and 90 and the 50 ms timer at 50 and 100,
  // merged by due time.
  EXPECT_EQ(ticks, (std::vector<std::string>{"fast 30", "slow 50", "fast 60", "fast 90", "slow 100"}));
  manual.Stop(fast);
  ticks.clear();
  // The clock goes from 100 to 160. The slow timer is due at 150; the stopped one would have fired
  // at 120 and 150.
  manual.Advance(60);
  EXPECT_EQ(ticks, (std::vector<std::string>{"slow 150"}));
}

TEST(Fakes, QtClockTicksAndStopsFromItsOwnTick) {
  IUiClock& qt_clock = QtUiClock();
  int ticks = 0;
  // Declared before Start because the callback captures it by reference and reads the value that
  // Start assigns afterwards.
  int id = 0;
  id = qt_clock.Start(1, [&] {
    if (++ticks == 3) qt_clock.Stop(id);
  });
  // The bound of 200 short waits lets a clock that does not tick fail the test instead of hanging
  // it.
  for (int i = 0; i < 200 && ticks < 3; ++i) QTest::qWait(2);
  // Leaves a 1 ms timer time for a fourth tick, so the count of 3 shows that Stop worked from
  // within the callback.
  QTest::qWait(10);
  EXPECT_EQ(ticks, 3);
}

TEST(ImageBridge, RastersAndQImagesConvertExactly) {
  cvd::image::TRaster raster;
  raster.Allocate(3, 2);
  // The 24 bytes get multiples of 7 up to 161, so none wraps and a swapped channel or row would
  // show.
  for (size_t i = 0; i < raster.Pixels.size(); ++i) raster.Pixels[i] = static_cast<uint8_t>(i * 7);
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 3; ++x) raster.Row(y)[x * 4 + 3] = 255;  // opaque, so no premultiplication
  }
  const QImage image = ToQImage(raster);
  EXPECT_EQ(image.size(), QSize(3, 2));
  // At 4 bytes a pixel, x = 1 starts at byte 4 of its row, and the bytes are read as red, green,
  // blue.
  EXPECT_EQ(image.pixelColor(1, 1), QColor(raster.Row(1)[4], raster.Row(1)[5], raster.Row(1)[6]));
  const cvd::image::TRaster back = FromQImage(image);
  EXPECT_EQ(back.Width, 3);
  // The form of std::equal with both ends also compares the lengths.
  EXPECT_TRUE(std::equal(back.Pixels.begin(), back.Pixels.end(), raster.Pixels.begin(), raster.Pixels.end()));
  // Another format is converted; nothing stays nothing.
  QImage rgb(2, 1, QImage::Format_RGB32);
  // Format_RGB32 keeps a pixel as one 32-bit value, so the conversion has to put the channels into
  // byte order and supply 255 as alpha.
  rgb.setPixel(0, 0, qRgb(10, 20, 30));
  rgb.setPixel(1, 0, qRgb(40, 50, 60));
  const cvd::image::TRaster converted = FromQImage(rgb);
  EXPECT_EQ(std::vector<uint8_t>(converted.Pixels.begin(), converted.Pixels.end()),
            (std::vector<uint8_t>{10, 20, 30, 255, 40, 50, 60, 255}));
  EXPECT_TRUE(ToQImage(cvd::image::TRaster{}).isNull());
  EXPECT_TRUE(FromQImage(QImage()).Empty());
}

}  // namespace

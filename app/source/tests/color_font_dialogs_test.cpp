// The colour and font list dialogs offscreen: the custom colour lines and
// their reading back (padding, cutting, a bad line), the colour box's
// preselection, a colour not in the box, the platform dialog's custom
// colours going back to the lines; the font list's slots by name.
#include <gtest/gtest.h>

#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include "app/model/form/lmx_format.h"
#include "app/source/color_font_dialogs.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::design {
namespace {

TEST(ColorDialog, CustomColorLinesRoundTrip) {
  std::array<uint32_t, 16> colors{};
  colors[0] = 0x0000FF;
  colors[1] = 0xABCDEF;
  colors[15] = 0;
  const QStringList lines = CustomColorLines(colors);
  ASSERT_EQ(lines.size(), 16);
  EXPECT_EQ(lines[0], QStringLiteral("ColorA=FF"));  // no leading zeros
  EXPECT_EQ(lines[1], QStringLiteral("ColorB=ABCDEF"));
  EXPECT_EQ(lines[15], QStringLiteral("ColorP=0"));
  std::array<uint32_t, 16> back{};
  ReadCustomColorLines(lines, back);
  EXPECT_EQ(back, colors);

  // Padded to six digits, cut to the last six, a zero top byte; a line
  // that is no number keeps the colour.
  std::array<uint32_t, 16> read{};
  read[2] = 0x123456;
  ReadCustomColorLines({"ColorA=F", "ColorB=1FFAABBCC", "ColorC=xyz", "colord=00FF00"}, read);
  EXPECT_EQ(read[0], 0x00000Fu);
  EXPECT_EQ(read[1], 0xAABBCCu);
  EXPECT_EQ(read[2], 0x123456u);
  EXPECT_EQ(read[3], 0x00FF00u);
}

TEST(ColorDialog, PreselectsTheColourAndTakesACustomOne) {
  ui::testing::ScriptedPromptService prompts;
  TLmxColorDialog dialog(prompts);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Farbauswahl"));
  QStringList texts;
  for (auto* label : dialog.findChildren<QLabel*>()) texts << label->text();
  for (auto* button : dialog.findChildren<QPushButton*>()) texts << button->text();
  for (const char* text : {"Aktuelle Farbe:", "Neue Farbe:", "OK", "Abbrechen"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;

  dialog.SetColor(0x0000FF);  // clRed
  EXPECT_EQ(dialog.GetColor(), 0x0000FFu);
  EXPECT_EQ(dialog.ColorBox->currentText(), QStringLiteral("clRed"));
  EXPECT_EQ(dialog.CurrentColorLabel->palette().color(QPalette::Window), QColor(255, 0, 0));
  const int standard = dialog.ColorBox->count();
  dialog.SetColor(0x0080FF);  // not a standard colour: added once
  EXPECT_EQ(dialog.GetColor(), 0x0080FFu);
  dialog.SetColor(0x0080FF);
  EXPECT_EQ(dialog.ColorBox->count(), standard + 1);

  // The last entry opens the platform dialog with the custom colours; what
  // it leaves in them comes back as lines.
  std::array<uint32_t, 16> custom{};
  custom[0] = 0x00AA00;
  dialog.CustomColors = CustomColorLines(custom);
  prompts.Expect(std::optional<uint32_t>(0x112233));
  dialog.ColorBox->activated(dialog.ColorBox->count() - 1);
  EXPECT_EQ(dialog.GetColor(), 0x112233u);
  EXPECT_EQ(dialog.CustomColors[0], QStringLiteral("ColorA=AA00"));
  // Cancelled: the colour stays.
  prompts.Expect(std::optional<uint32_t>());
  dialog.ColorBox->activated(dialog.ColorBox->count() - 1);
  EXPECT_EQ(dialog.GetColor(), 0x112233u);
}

TEST(FontListDialog, ListsTheSlotsByName) {
  std::vector<std::unique_ptr<forms::TLmxFormat>> formats;
  for (int i = 0; i < 3; ++i) {
    formats.push_back(std::make_unique<forms::TLmxFormat>());
    formats.back()->Name = forms::FormatSlotName(i);
  }
  TLmxFontListDialog dialog;
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Schriftartenbezeichner"));
  EXPECT_EQ(dialog.Selected(), nullptr);
  dialog.SetFormats(formats);
  ASSERT_EQ(dialog.ListBox->count(), 3);
  EXPECT_EQ(dialog.ListBox->item(1)->text(), QStringLiteral("Überschrift 1"));
  dialog.SetItemIndex(2);
  EXPECT_EQ(dialog.ItemIndex(), 2);
  EXPECT_EQ(dialog.Selected(), formats[2].get());
  QStringList buttons;
  for (auto* button : dialog.findChildren<QPushButton*>()) buttons << button->text();
  EXPECT_TRUE(buttons.contains(QStringLiteral("Abbruch")));
}

}  // namespace
}  // namespace cvd::design

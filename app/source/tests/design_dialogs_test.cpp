// The small design dialogs offscreen: their captions and labels, the limits
// of the option spin edits, the fixed-pitch filter of the font list, the
// text input's lines, and the symbol choice's description and Enter.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QFontComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTableWidget>

#include "app/source/design_dialogs.h"

namespace cvd::design {
namespace {

// Labels come before buttons, each group in the order findChildren meets them in the object tree.
// CaptionsAndLabels compares the whole list, so a missing, extra or reordered widget fails it.
QStringList Texts(const QDialog& dialog) {
  QStringList texts;
  for (auto* label : dialog.findChildren<QLabel*>()) texts << label->text();
  for (auto* button : dialog.findChildren<QPushButton*>()) texts << button->text();
  return texts;
}

TEST(DesignDialogs, CaptionsAndLabels) {
  TLmxGotoLineNoDialog go;
  TLmxSourceEditorOptionsDialog options;
  TLmxStringEditorDialog input;
  TLmxFormEditorGridDialog grid;
  TLmxTabOrderDialog order;
  TLmxEnumAliasDialog alias;
  // Each case refers to its dialog instead of owning it, so the six dialogs are declared first and
  // outlive the table. One row then checks both the title and the full text list.
  struct Case {
    const QDialog& dialog;
    const char* caption;
    QStringList texts;
  } cases[] = {
      {go, "Gehe zu Zeile", {"Zeilen-Nummer:", "OK", "Abbrechen"}},
      {options, "Editor Einstellungen", {"Schriftart", "Schriftgrad", "Tabulator", "OK", "Abbrechen"}},
      {input, "Texteingabe", {"Text", "OK", "Abbrechen"}},
      {grid, "Rastereinstellungen", {"Abstand  der Rasterpunkte", "OK", "Abbrechen"}},
      {order, "Reihenfolge", {"Kontrollelemente in der Reihenfolge der Eingabe", "\u25B2", "\u25BC", "OK", "Abbrechen"}},
      {alias,
       "Anzeige-Texte",
       {"Hier können Sie die möglichen Werten des Auswahlfeldes mit Anzeige-Texten versehen.", "OK", "Abbrechen"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.dialog.windowTitle(), QString::fromUtf8(c.caption));
    EXPECT_EQ(Texts(c.dialog), c.texts) << c.caption;
  }
  EXPECT_EQ(go.LineNoEdit->text(), QStringLiteral("1"));
  EXPECT_EQ(go.LineNo(), 1);
}

// Values beyond the range are pulled back to the nearest limit, not refused: a size of 5000 reads
// back as 1000 and a tab width of 99 as 20.
TEST(DesignDialogs, OptionsKeepTheirLimitsAndOfferFixedPitchFonts) {
  TLmxSourceEditorOptionsDialog options;
  options.SetFontSize(5000);
  options.SetTabWidth(99);
  EXPECT_EQ(options.FontSize(), 1000);
  EXPECT_EQ(options.TabWidth(), 20);
  EXPECT_TRUE(options.FontNameComboBox->fontFilters() & QFontComboBox::MonospacedFonts);
  options.SetFontName(QStringLiteral("Liberation Mono"));
  EXPECT_EQ(options.FontName(), QStringLiteral("Liberation Mono"));
  options.show();
  // The button is looked up by its object name, so renaming it leaves findChild with null and the
  // click without a target.
  options.findChild<QPushButton*>(QStringLiteral("OKBtn"))->click();
  EXPECT_EQ(options.result(), 1);
}

// Three dialogs are taken in turn. The grid size is held between 2 and 100, so 1 reads back as 2
// and 250 as 100, and turning on the grid display leaves snapping off.
TEST(DesignDialogs, GridTabOrderAndValueAliases) {
  TLmxFormEditorGridDialog grid;
  EXPECT_EQ(grid.GridSize(), 2);
  grid.SetGridSize(1);
  EXPECT_EQ(grid.GridSize(), 2);
  grid.SetGridSize(250);
  EXPECT_EQ(grid.GridSize(), 100);
  grid.SetDisplayGrid(true);
  EXPECT_TRUE(grid.DisplayGrid());
  EXPECT_FALSE(grid.SnapToGrid());

  TLmxTabOrderDialog order;
  order.lsbControls->addItems({"Name", "Ort", "Plz"});
  // The selection has to travel with the moved line, because every click acts on the current row.
  // From Name, Ort, Plz the first move down gives Ort, Name, Plz and the second Ort, Plz, Name;
  // the clicks at either end change nothing.
  order.lsbControls->setCurrentRow(0);
  order.bbtMoveUp->click();  // the first line stays
  order.bbtMoveDown->click();
  order.bbtMoveDown->click();
  order.bbtMoveDown->click();  // the last line stays
  QStringList lines;
  for (int i = 0; i < order.lsbControls->count(); ++i) lines << order.lsbControls->item(i)->text();
  EXPECT_EQ(lines, (QStringList{"Ort", "Plz", "Name"}));

  TLmxEnumAliasDialog alias;
  // A line splits at "=" into a value that is locked and a text that can be edited. "3" has no
  // text yet, so filling its second cell makes Lines answer "3=Divers".
  alias.SetLines({"1=Herr", "2=Frau", "3"});
  EXPECT_FALSE(alias.ValueListEditor->item(0, 0)->flags() & Qt::ItemIsEditable);
  EXPECT_TRUE(alias.ValueListEditor->item(0, 1)->flags() & Qt::ItemIsEditable);
  alias.ValueListEditor->item(2, 1)->setText(QStringLiteral("Divers"));
  EXPECT_EQ(alias.Lines(), (QStringList{"1=Herr", "2=Frau", "3=Divers"}));
}

// The line break at the end has to survive the trip through the memo, so Text must not drop a last
// empty line.
TEST(DesignDialogs, TextInputKeepsItsLines) {
  TLmxStringEditorDialog input;
  input.SetText(QStringLiteral("eins\nzwei\n"));
  EXPECT_EQ(input.Text(), QStringLiteral("eins\nzwei\n"));
  EXPECT_EQ(input.Memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(input.Memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST(DesignDialogs, SymbolChoiceDescribesAndTakesEnter) {
  TSymbolChoiceDialog choice;
  EXPECT_EQ(choice.Symbol(), QString());
  // The part before "=" is the symbol and the rest its description, in which "|" stays as it is.
  // SetMembers also selects the first entry, so Symbol answers "Name" without a click.
  choice.SetMembers({"Name=der Name|String", "Ort"});
  EXPECT_EQ(choice.Symbol(), QStringLiteral("Name"));
  EXPECT_EQ(choice.DescriptionLabel->text(), QStringLiteral("der Name|String"));
  choice.SymbolListBox->setCurrentRow(1);
  EXPECT_EQ(choice.DescriptionLabel->text(), QString());
  choice.show();
  // The key goes to the dialog itself, not to the list, and still accepts it. The result 1 is
  // QDialog's accepted code, and the row chosen before stays the answer.
  QTest::keyClick(&choice, Qt::Key_Return);
  EXPECT_EQ(choice.result(), 1);
  EXPECT_EQ(choice.Symbol(), QStringLiteral("Ort"));
}

}  // namespace
}  // namespace cvd::design

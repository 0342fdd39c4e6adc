// The element palettes: the standard entries in their order with a hidden
// prototype of each class, the fields of a table by their default element,
// and the list view built once per update.
#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtTest/QAbstractItemModelTester>
#include <QtWidgets/QListView>

#include "app/forms/controls/element_palette.h"
#include "app/forms/controls/mask_control.h"
#include "app/forms/controls/tests/control_doubles.h"
#include "engine/foundation/schema/data_type.h"

namespace cvd::controls {
namespace {

using ElementPalette = testing::TUnitFixture;

// FillStandardPalette fills the palette and the test compares it with the table below index by
// index, so position matters as much as content. A new standard entry needs its row here at the
// same place.
TEST_F(ElementPalette, TheStandardPaletteHoldsAHiddenPrototypeOfEachClassInItsOrder) {
  struct Row {
    const char *caption, *className;
    int image;
  };
  // Image numbers repeat: 8 serves Eingabefeld and Relationsfeld, 4 serves Schalter and both
  // editor buttons. An entry is therefore identified by its position, not by its image.
  const Row rows[] = {
      {"Rahmen", "TLmxLabeledBevel", 0},       {"Beschriftung", "TLmxLabel", 1},
      {"Tabelle", "TLmxDataGrid", 3},          {"Schalter", "TLmxButton", 4},
      {"Linie", "TLmxLine", 5},                {"Formel", "TLmxFormulaLabel", 16},
      {"Referenz", "TLmxReferenceLabel", 18},  {"Register", "TLmxPageControl", 7},
      {"Zeitgeber", "TLmxTimer", 6},           {"Eingabefeld", "TLmxDBEdit", 8},
      {"Blob", "TLmxImage", 9},                {"Kontrollk\xE4stchen", "TLmxDBCheckBox", 10},
      {"Optionsfeld", "TLmxDBRadioGroup", 11}, {"Kombinationsfeld", "TLmxDBComboBox", 12},
      {"Memo", "TLmxDBMemo", 13},              {"Kalender", "TLmxDBDateTimePicker", 14},
      {"Nachschlagefeld", "TLmxDBLookupTableEdit", 17}, {"Relationsfeld", "TLmxDBRelationEdit", 8},
      {"Memo Editor", "TLmxDBMemoButton", 4},  {"Blob Editor", "TLmxDBImageButton", 4},
  };
  TLmxElementPalette palette(&window);
  // The tester is attached before the fill so that it watches the model's signals and row counts
  // while the entries arrive, not just the finished list.
  QAbstractItemModelTester tester(&palette.ListModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
  FillStandardPalette(palette, unit);
  // This has to stop the test on a mismatch, because the loop below uses the palette's count to
  // index rows and a longer palette would read past the array.
  ASSERT_EQ(palette.Count(), static_cast<int>(std::size(rows)));
  ASSERT_EQ(palette.ListModel().rowCount(), palette.Count());
  // Entry 11 holds its umlaut as the single byte E4, and the model has to hand it to the view as
  // the Unicode character U+00E4.
  EXPECT_EQ(palette.ListModel().index(11).data().toString(), QStringLiteral("Kontrollk\u00e4stchen"));
  for (int i = 0; i < palette.Count(); ++i) {
    const Row& row = rows[i];
    EXPECT_EQ(palette.Caption(i), row.caption);
    EXPECT_EQ(palette.ImageIndex(i), row.image) << row.caption;
    ILmxMaskControl* prototype = palette.Prototype(i);
    ASSERT_NE(prototype, nullptr) << row.caption;
    EXPECT_EQ(prototype->ClassName(), row.className);
    // The palette itself is not shown here, so isVisible would be false for a prototype that
    // nobody hid. isVisibleTo asks whether it would appear if the palette were shown.
    EXPECT_FALSE(prototype->Widget().isVisibleTo(&palette)) << row.caption;
  }
  EXPECT_EQ(palette.ListView().viewMode(), QListView::IconMode);
  EXPECT_EQ(palette.ListView().flow(), QListView::TopToBottom);
  EXPECT_EQ(palette.ListView().dragDropMode(), QAbstractItemView::DragOnly);
  EXPECT_EQ(palette.width(), 200);
  palette.ListView().setCurrentIndex(palette.ListModel().index(3));
  EXPECT_EQ(palette.SelectedPrototype(), palette.Prototype(3));
  EXPECT_TRUE(palette.TableName.empty());
}

TEST_F(ElementPalette, ATablesPaletteHasItsColumnsByDefaultElementAndClearFreesThePrototypes) {
  TLmxElementPalette palette(&window);
  QAbstractItemModelTester tester(&palette.ListModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
  // Eight columns give seven entries: "Leer" is dtUnknown and is skipped, so "Kunde" moves from
  // column 7 to entry 6. Entry indexes are not column indexes.
  const std::vector<TPaletteColumn> columns = {
      {"Name", dtString}, {"Aktiv", dtBoolean}, {"Seit", dtDate}, {"Notiz", dtMemo},
      {"Bild", dtBlob},   {"Nr", dtAutoInc},    {"Leer", dtUnknown}, {"Kunde", dtLink},
  };
  // The counter is compared with its value before the fill, so rebuilds during construction do not
  // matter.
  const int before = palette.Rebuilds();
  FillTablePalette(palette, unit, "KUNDEN", columns);
  EXPECT_EQ(palette.Rebuilds(), before + 1) << "the list view is built once for the whole fill";
  EXPECT_EQ(palette.TableName, "KUNDEN");
  std::vector<std::pair<std::string, int>> entries;
  for (int i = 0; i < palette.Count(); ++i) entries.emplace_back(palette.Caption(i), palette.ImageIndex(i));
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, int>>{
                         {"Name", 0}, {"Aktiv", 2}, {"Seit", 6}, {"Notiz", 8}, {"Bild", 1}, {"Nr", 7}, {"Kunde", 5}}))
      << "a column without a default element has no entry";
  // A QPointer turns null when its widget is destroyed, which a plain pointer could not show. It
  // has to be taken before Clear.
  QPointer<QWidget> first = &palette.Prototype(0)->Widget();
  palette.Clear();
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(palette.Count(), 0);
  EXPECT_EQ(palette.ListModel().rowCount(), 0);
}

TEST_F(ElementPalette, TwentyEntriesInOneUpdateBuildTheListOnce) {
  TLmxElementPalette palette(&window);
  const int before = palette.Rebuilds();
  palette.BeginUpdate();
  for (int i = 0; i < 20; ++i) palette.AddItem(nullptr, "E" + std::to_string(i), i);
  // Inside the update the model still reports no rows; the twenty appear together at EndUpdate.
  EXPECT_EQ(palette.ListModel().rowCount(), 0);
  palette.EndUpdate();
  EXPECT_EQ(palette.Rebuilds(), before + 1);
  EXPECT_EQ(palette.ListModel().rowCount(), 20);
  // Outside an update an added entry reaches the model at once, taking it from 20 rows to 21.
  palette.AddItem(nullptr, "eins mehr", 1);
  EXPECT_EQ(palette.ListModel().rowCount(), 21);
}

}  // namespace
}  // namespace cvd::controls

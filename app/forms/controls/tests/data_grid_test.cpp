// The data grid over real engine tables: columns from the element's
// sub-form, the flag word and the element round trip, the rows a grid
// fetches, marks shown as its selection and back, the keys, the wheel and
// the context menu; and the grid's decisions without widgets.
#include <gtest/gtest.h>

#include <QtGui/QWheelEvent>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QMenu>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/data_grid.h"
#include "app/forms/controls/labels.h"
#include "app/model/form/lmx_mask.h"
#include "app/model/form/mask_element.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "engine/foundation/schema/data_type.h"
#include "engine/session/api/cvd_eng.h"
#include "platform/db/data_link.h"

namespace cvd::controls {
namespace {

using data::kCvdFlagNullable;
using data::testing::Column;

// ----- without widgets ----------------------------------------------------------

TEST(DataGridLogic, TheFlagWordSetsEachSettingAndComesBack) {
  // With 255 every setting is on, which equals a default-constructed TDataGridFlags. Writing gives
  // 127, because the seven settings take the bits 1 to 64 and bit 128 belongs to none of them.
  const TDataGridFlags all = GridFlagsFromWord(255);
  EXPECT_EQ(all, TDataGridFlags{});
  EXPECT_EQ(GridFlagsToWord(all), 127);
  struct TCase {
    uint16_t Word;
    // A pointer to member names the one setting whose bit is missing from Word, so a single loop
    // can cover all seven.
    bool TDataGridFlags::*Cleared;
  };
  const TCase cases[] = {
      {255 - 1, &TDataGridFlags::ShowHeader},   {255 - 2, &TDataGridFlags::AllowScrolling},
      {255 - 4, &TDataGridFlags::ShowIndicator}, {255 - 8, &TDataGridFlags::AllowFormat},
      {255 - 16, &TDataGridFlags::AllowAppend}, {255 - 32, &TDataGridFlags::AllowEdit},
      {255 - 64, &TDataGridFlags::AllowDelete},
  };
  for (const TCase& c : cases) {
    TDataGridFlags expected;
    expected.*c.Cleared = false;
    EXPECT_EQ(GridFlagsFromWord(c.Word), expected) << c.Word;
    // The mask takes off bit 128, which the struct cannot hold: 255 - 1 = 254 comes back as 126.
    EXPECT_EQ(GridFlagsToWord(expected), c.Word & 127) << c.Word;
  }
}

TEST(DataGridLogic, OnlyFlatAndUltraFlatKeepTheirLook) {
  // The grid's look is coarser than the frame type, so these five fall together and come back as
  // ftStandard; a stored ftThin, for one, does not survive the trip.
  for (TLmxFrameType t : {ftNone, ftStandard, ftThin, ftThick, ftUnderline})
    EXPECT_EQ(FrameTypeOfLook(GridLookOf(t)), ftStandard) << t;
  EXPECT_EQ(FrameTypeOfLook(GridLookOf(ftFlat)), ftFlat);
  EXPECT_EQ(FrameTypeOfLook(GridLookOf(ftUltraFlat)), ftUltraFlat);
}

TEST(DataGridLogic, MemoCellsNameTheirKind) {
  // The exact spelling "(Blob)" gives "(Memo)", while other letter cases give the upper-case
  // "(MEMO)". The whole text must match: "(Blob" without its closing bracket stays as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"(Blob)", "(Memo)"}, {"(BLOB)", "(MEMO)"}, {"(blob)", "(MEMO)"}, {"(bLoB)", "(MEMO)"},
      {"Text", "Text"},     {"", ""},             {"(Blob", "(Blob"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MemoCellText(in), out) << in;
}

TEST(DataGridLogic, NamesSortingAndFindingColumns) {
  // The name is put together from the grid's name, the control's kind and a number, which is how
  // the column controls in the tests below get names such as "KundenEdit2".
  EXPECT_EQ(ColumnControlName("Kunden", "CheckBox", 3), "KundenCheckBox3");
  const std::vector<std::string> descriptions = {"NAME", "ORT+NAME", "UPPER(Name)"};
  // Matching ignores letter case and returns a position counted from 0. An empty description gives
  // -1 just like an unknown one, so callers cannot tell the two apart by the result.
  EXPECT_EQ(MatchSortDescription(descriptions, "ort+name"), 1);
  EXPECT_EQ(MatchSortDescription(descriptions, "Upper(name)"), 2);
  EXPECT_EQ(MatchSortDescription(descriptions, "PLZ"), -1);
  EXPECT_EQ(MatchSortDescription(descriptions, ""), -1);
  EXPECT_EQ(FindGridColumnByName({"KundenEdit0", "KundenEdit1"}, "kundenedit1"), 1);
  EXPECT_EQ(FindGridColumnByName({"KundenEdit0"}, "KundenEdit7"), -1);
}

TEST(DataGridLogic, AStoredLayoutSurvivesAColumnRemovedOrAdded) {
  // Stored: C (40), A (10), B (20); the form lost B and gained D.
  const std::vector<TStoredGridColumn> stored = {{"C", 40}, {"A", 10}, {"B", 20}};
  // Order lists positions in the form's columns, and Widths runs parallel to Order, not to the
  // form. Stored C comes first and finds "c" at position 1 with width 40, then A at position 0
  // with 10. B has no column left and is skipped. D was not stored, so it goes to the end with -1,
  // meaning no stored width.
  const TGridLayoutPlan plan = PlanGridLayout({"A", "c", "D"}, stored);
  EXPECT_EQ(plan.Order, (std::vector<size_t>{1, 0, 2}));
  EXPECT_EQ(plan.Widths, (std::vector<int>{40, 10, -1}));
  const TGridLayoutPlan none = PlanGridLayout({"A", "B"}, {});
  EXPECT_EQ(none.Order, (std::vector<size_t>{0, 1}));
}

TEST(DataGridLogic, TheContextMenuTable) {
  // The captions are single-byte texts. The literals are split after some escapes because a
  // hexadecimal escape runs on over every following hex digit: "\xFC" followed directly by "c"
  // would be read as one longer number.
  const char* captions[] = {"R\xFC" "ckg\xE4ngig: Datensatz", "Datensatz l\xF6schen", "-", "Anfang der Tabelle",
                            "Vorheriger Datensatz", "N\xE4" "chster Datensatz", "Ende der Tabelle",
                            "Vorherige Markierung", "N\xE4" "chste Markierung", "-", "Markierung umschalten",
                            "Alle Markierungen entfernen"};
  // The loop runs to the size of kGridMenu but also indexes captions, so unequal lengths must stop
  // the test before it reads past the end.
  ASSERT_EQ(std::size(captions), kGridMenu.size());
  for (size_t i = 0; i < kGridMenu.size(); ++i) EXPECT_STREQ(kGridMenu[i].Caption, captions[i]) << i;
}

// ----- over a real table ----------------------------------------------------------

class DataGridTest : public data::testing::TComponentsTest {
 protected:
  // The base class comes first, since the table is created in what it sets up. The records are
  // written through a separate component that is closed again. The table under test stays closed
  // here, so that a test can connect the grid before the data opens.
  void SetUp() override {
    TComponentsTest::SetUp();
    InitControlsUnit(unit, 96);
    MakeTable({"KUNDEN", 5,
               {Column("Nr", ctAutoInc), Column("Name", ctString, 30, kCvdFlagNullable),
                Column("Ort", ctString, 30, kCvdFlagNullable)},
               {}});
    std::unique_ptr<data::TCvdTable> fill = Table();
    fill->Open();
    // Odd numbers live in "Bonn" and even ones in "Ulm", so a record's town follows from its
    // number. The empty variant leaves Nr to the auto-increment column, which counts along with i:
    // "Kunde 2" has Nr 2.
    for (int i = 1; i <= 30; ++i)
      fill->AppendRecord({db::TVariant(), "Kunde " + std::to_string(i), i % 2 ? "Bonn" : "Ulm"});
    fill->Close();
    table = Table();
    source.SetDataSet(table.get());
    window.resize(600, 400);
  }
  // The order matters: the grid goes while its data source still exists, the source lets go of the
  // table before the table is freed, and the base class clears up last. Deleting a null grid is
  // harmless, so tests that made none need no special care.
  void TearDown() override {
    delete grid;
    grid = nullptr;
    source.SetDataSet(nullptr);
    table.reset();
    TComponentsTest::TearDown();
  }
  // The component is returned closed. The database name is a parameter so that the same table can
  // also be reached through a second database component.
  std::unique_ptr<data::TCvdTable> Table(const std::string& database = "Test") {
    auto t = std::make_unique<data::TCvdTable>();
    t->SetDatabaseName(database);
    t->SetTableName("KUNDEN");
    return t;
  }
  // A grid element over Fields (one column each), 500 by 200 pixels.
  std::unique_ptr<forms::TLmxConnectionField> Element(const std::vector<std::string>& fields) {
    auto e = std::make_unique<forms::TLmxConnectionField>();
    e->Name = "Kunden";
    e->Right = 1250;  // 500 pixels at 96 ppi
    e->Bottom = 500;
    std::vector<forms::TFormColumn> columns;
    // All fields are declared as text, whatever the table says, and a name need not exist in the
    // table; one test relies on that.
    for (const std::string& f : fields) columns.push_back({f, dtString, 0, ""});
    e->Form = std::make_unique<forms::TLmxMask>();
    e->Form->BuildTableMask(&columns, true);
    return e;
  }
  // The cast leaves grid null when the created control is of another class, so callers check the
  // result. TearDown deletes just the control held in grid, so a second call in one test would
  // replace the pointer without deleting the first grid.
  TLmxDataGrid* Make(const forms::TLmxMaskElement& e) {
    TCreateContext c{unit};
    c.Owner = &window;
    c.Parent = &window;
    grid = dynamic_cast<TLmxDataGrid*>(CreateMaskControl(e, c));
    return grid;
  }
  // Brings the grid up in the order it needs: the control from its element, then the data source,
  // then the open table, and then the columns, which cannot be realised without a source. The
  // element is a temporary that ends with the call to Make, so the grid must not refer to it
  // afterwards.
  TLmxDataGrid* Open(const std::vector<std::string>& fields) {
    Make(*Element(fields));
    if (grid == nullptr) return nullptr;
    grid->SetDataSource(&source);
    table->Open();
    grid->RealizeColumnConfiguration();
    window.show();
    return grid;
  }
  // The row counts within the rows the grid holds, not within the table: after a scroll, row 0 is
  // another record. A position outside the model gives an empty text.
  std::string Shown(int row, int column) {
    return grid->Model().index(row, column).data().toString().toStdString();
  }

  TLmxControls unit;
  QWidget window;
  std::unique_ptr<data::TCvdTable> table;
  db::TDataSource source;
  // The window is the parent widget, yet TearDown deletes the grid itself, ahead of the window and
  // the data source.
  TLmxDataGrid* grid = nullptr;
};

TEST_F(DataGridTest, ColumnsComeFromTheSubFormAndAMissingFieldDropsItsColumn) {
  ASSERT_NE(Open({"Name", "Fehlt", "Ort"}), nullptr);
  // Three fields were asked for and "Fehlt" is not in the table, so "Ort" moves up from place 2 to
  // column 1.
  EXPECT_EQ(grid->DataGridColumns().Count(), 2u);
  ASSERT_EQ(grid->Model().columnCount(), 2);
  EXPECT_EQ(grid->Model().headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
  EXPECT_EQ(grid->Model().headerData(1, Qt::Horizontal).toString(), QStringLiteral("Ort"));
  EXPECT_EQ(Shown(0, 0), "Kunde 1");
  // Row 1 is "Kunde 2", an even number, hence "Ulm".
  EXPECT_EQ(Shown(1, 1), "Ulm");
  // The column controls are named after the grid and their place in the
  // sub-form, before missing fields drop theirs.
  EXPECT_EQ(grid->DataGridColumns().GetColumn(1).FormatControl->GetLmxName(), "KundenLabel2");
  EXPECT_EQ(grid->DataGridColumns().GetColumn(1).EditControl->GetLmxName(), "KundenEdit2");
  // The column's edit control exists from the start but stays hidden, as it serves as a definition
  // and not as something to type into.
  EXPECT_TRUE(grid->DataGridColumns().GetColumn(0).EditControl->Widget().isHidden());
  EXPECT_EQ(grid->GetElementType(), "DataGrid");
}

TEST_F(DataGridTest, ABrokenSubFormOrNoDataSourceIsRefused) {
  auto e = Element({"Name", "Ort"});
  // Page 1 holds the fields. Taking one away leaves it with a field fewer than the sub-form was
  // built for, and the grid must refuse that instead of pairing columns wrongly.
  e->Form->GetPage(1)->Elements.pop_back();
  TCreateContext c{unit};
  c.Parent = &window;
  // The try block is there because the message is compared too; a plain check for the exception
  // type would not see it.
  try {
    CreateMaskControl(*e, c);
    FAIL();
  } catch (const ELmxControlError& error) {
    EXPECT_STREQ(error.what(), "Illegeal mask structure for data grid.");
  }
  e->Form->DeletePage(1);
  EXPECT_THROW(CreateMaskControl(*e, c), ELmxControlError);
  // A sound element makes a grid even without a data source; the failure comes later, when the
  // columns are to be realised.
  ASSERT_NE(Make(*Element({"Name"})), nullptr);
  try {
    grid->RealizeColumnConfiguration();
    FAIL();
  } catch (const ELmxControlError& error) {
    EXPECT_STREQ(error.what(), "Cannot realize column cofiguration before being connected to a datasource.");
  }
}

TEST_F(DataGridTest, TheElementComesBackWithFlagsColumnsAndLinks) {
  auto e = Element({"Name", "Ort"});
  // 255 - 2 - 64 = 189 clears scrolling and deleting. The comparison after writing back is of the
  // whole word, which holds bit 128 besides the seven settings.
  e->Flags = 255 - 2 - 64;
  e->LinkText = "ORTE";
  e->SortText = "NAME";
  e->FormName = "Liste";
  e->Action.Text = "Betreten";
  ASSERT_NE(Make(*e), nullptr);
  EXPECT_TRUE(grid->ShowHeader());
  EXPECT_FALSE(grid->AllowScrolling());
  EXPECT_FALSE(grid->AllowDelete());
  EXPECT_TRUE(grid->AllowEdit());
  EXPECT_EQ(grid->TableName, "ORTE");
  EXPECT_EQ(grid->MasterName, "Liste");
  EXPECT_EQ(grid->GetOnEnterAction(), "Betreten");
  forms::TLmxConnectionField back;
  grid->WriteProperties(back);
  EXPECT_EQ(back.Flags, e->Flags);
  EXPECT_EQ(back.LinkText, "ORTE");
  EXPECT_EQ(back.SortText, "NAME");
  EXPECT_EQ(back.FormName, "Liste");
  // The test put in just the action's text; the kind 1 is what the grid writes along with it.
  EXPECT_EQ(back.Action.Kind, 1);
  ASSERT_EQ(back.Form->PageCount(), 2u);
  ASSERT_EQ(back.Form->GetPage(1)->ElementCount(), 2u);
  // The cast to a reference throws if the element is not a field, so the class of the written
  // element is checked as well as its field name.
  EXPECT_EQ(dynamic_cast<forms::TLmxMaskField&>(*back.Form->GetPage(1)->GetElement(1)).FieldName, "Ort");
  // The same name in other letter case changes nothing.
  grid->ChangeTableName("orte");
  EXPECT_EQ(grid->TableName, "ORTE");
  EXPECT_EQ(grid->DataGridColumns().Count(), 2u);
  // A really different table makes columns and sorting meaningless, since both name fields of the
  // old one, so both are emptied. Sorting is filled first to show that it is cleared.
  grid->Sorting = "x";
  grid->ChangeTableName("KUNDEN");
  EXPECT_EQ(grid->DataGridColumns().Count(), 0u);
  EXPECT_EQ(grid->Sorting, "");
}

TEST_F(DataGridTest, TheGridFetchesTheRowsItShowsAndTheWheelMovesTheRecord) {
  ASSERT_NE(Open({"Name"}), nullptr);
  // The model holds about as many rows as fit into 200 pixels, not the table's 30. The bounds are
  // loose because the row height depends on font and style.
  const int rows = grid->Model().rowCount();
  EXPECT_GE(rows, 5);
  EXPECT_LT(rows, 12);
  table->Last();
  // At the end of the table the held rows end with the last record, so the last row of the model
  // shows "Kunde 30".
  EXPECT_EQ(Shown(rows - 1, 0), "Kunde 30");
  table->First();
  QWidget* viewport = grid->View().viewport();
  const QPointF at(10, 10);
  // One notch is 120 units of angle. A negative delta moves towards later records, so two events
  // lead from "Kunde 1" to "Kunde 3".
  QWheelEvent back(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &back);
  QApplication::sendEvent(viewport, &back);
  EXPECT_EQ(table->FieldByName("Name").AsString(), "Kunde 3");
  QWheelEvent forward(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &forward);
  EXPECT_EQ(table->FieldByName("Name").AsString(), "Kunde 2");
  // A touchpad's parts of a notch add up: four quarters move one record.
  QWheelEvent quarter(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -30), Qt::NoButton, Qt::NoModifier,
                      Qt::ScrollUpdate, false);
  // Three quarters make -90, less than a notch, and the record must stay. The fourth brings -120
  // and the move, so the grid has to carry the remainder from event to event.
  for (int i = 0; i < 3; ++i) QApplication::sendEvent(viewport, &quarter);
  EXPECT_EQ(table->FieldByName("Name").AsString(), "Kunde 2");
  QApplication::sendEvent(viewport, &quarter);
  EXPECT_EQ(table->FieldByName("Name").AsString(), "Kunde 3");
}

TEST_F(DataGridTest, MarksAreTheSelectionBothWays) {
  ASSERT_NE(Open({"Name", "Ort"}), nullptr);
  QApplication::setActiveWindow(&window);
  QWidget* viewport = grid->View().viewport();
  // The position is worked out at the moment of each click, so it still holds if an earlier click
  // has changed the layout.
  auto center = [&](int row) { return grid->View().visualRect(grid->Model().index(row, 0)).center(); };
  // Ctrl+click marks the record in the engine.
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, center(2));
  EXPECT_EQ(CvdEng::GetMarkCount(table->CursorHandle), 1);
  // The engine counts records from 1 and the view counts rows from 0: the click on row 2 marked
  // record 3.
  EXPECT_EQ(CvdEng::IsMarked(table->CursorHandle, 3), 1);
  // Shift+click selects no range; a plain click leaves the marks.
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, center(4));
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, center(0));
  EXPECT_EQ(CvdEng::GetMarkCount(table->CursorHandle), 1);
  EXPECT_EQ(grid->View().selectionModel()->selectedRows().size(), 1);
  // Marks set by the engine show as the selection.
  const int32_t more[] = {1, 5};
  CvdEng::MarkRecords(table->CursorHandle, more);
  // The marks were set past the grid, directly in the engine, so the selection has to be brought
  // up to date by this call.
  grid->SelectMarkedRecords();
  std::vector<int> selected;
  for (const QModelIndex& i : grid->View().selectionModel()->selectedRows()) selected.push_back(i.row());
  // Qt promises no order for the selected rows, so they are sorted before the comparison.
  std::sort(selected.begin(), selected.end());
  EXPECT_EQ(selected, (std::vector<int>{0, 2, 4}));
  // The plain click on row 0 left the focus on record 1, which has been marked since. Unselecting
  // it must clear the mark in the engine too, taking the count from 3 to 2.
  EXPECT_TRUE(grid->IsFocusedRecordSelected());
  grid->UnselectFocusedRecord();
  EXPECT_EQ(CvdEng::IsMarked(table->CursorHandle, 1), 0);
  EXPECT_EQ(CvdEng::GetMarkCount(table->CursorHandle), 2);
  grid->ClearSelection();
  EXPECT_EQ(CvdEng::GetMarkCount(table->CursorHandle), 0);
  EXPECT_TRUE(grid->View().selectionModel()->selectedRows().empty());
}

TEST_F(DataGridTest, TabLeavesTheGridAtItsEdgesOnly) {
  ASSERT_NE(Open({"Name", "Ort"}), nullptr);
  std::vector<bool> left;
  // The handler notes the direction of each attempt to leave: true for forward, false for
  // backward.
  grid->OnFocusNext = [&](TLmxDataGrid&, bool forward) { left.push_back(forward); };
  QApplication::setActiveWindow(&window);
  grid->View().setFocus();
  grid->View().setCurrentIndex(grid->Model().index(0, 0));
  QTest::keyClick(&grid->View(), Qt::Key_Tab);
  // From column 0 of two, Tab has a neighbour to go to, so it moves inside the grid and the
  // handler stays silent.
  EXPECT_TRUE(left.empty());
  EXPECT_EQ(grid->View().currentIndex().column(), 1);
  grid->View().setCurrentIndex(grid->Model().index(0, 1));
  QTest::keyClick(&grid->View(), Qt::Key_Tab);
  // Column 1 is the last one, and Tab leaves although more rows lie below: the edge is that of the
  // row, not of the table.
  EXPECT_EQ(left, std::vector<bool>{true});
  grid->View().setCurrentIndex(grid->Model().index(0, 0));
  QTest::keyClick(&grid->View(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(left, (std::vector<bool>{true, false}));
}

TEST_F(DataGridTest, TheCellEditorIsAControlOfTheColumnsClassAndEditsTheRecord) {
  ASSERT_NE(Open({"Name", "Ort"}), nullptr);
  QApplication::setActiveWindow(&window);
  grid->View().setFocus();
  // Row 1, column 1 is the town of "Kunde 2", which explains the "Ulm" expected in the editor and
  // Nr 2 in the lookup at the end.
  const QModelIndex cell = grid->Model().index(1, 1);
  grid->View().setCurrentIndex(cell);
  grid->View().edit(cell);
  // The editor is taken from the cell if the view reports one there, otherwise from the focus,
  // which a newly opened editor receives.
  auto* editor = dynamic_cast<ILmxMaskControl*>(grid->View().indexWidget(cell) ? grid->View().indexWidget(cell)
                                                                               : QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->ClassName(), "TLmxEdit");
  auto* line = dynamic_cast<QLineEdit*>(&editor->Widget());
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), QStringLiteral("Ulm"));
  line->selectAll();
  QTest::keyClicks(line, QStringLiteral("Hof"));
  QTest::keyClick(line, Qt::Key_Return);
  QApplication::processEvents();  // the view commits an editor's data queued
  // The commit may leave the record in an edit state; it is posted just in that case, so that the
  // reader below finds it in the table.
  if (table->State() != db::TDataSetState::dsBrowse) table->Post();
  // A second component reads the stored record, so the test does not merely see the first one's
  // edit buffer.
  auto reader = Table();
  reader->Open();
  ASSERT_TRUE(reader->Locate("Nr", 2, 0));
  EXPECT_EQ(reader->FieldByName("Ort").AsString(), "Hof");
}

TEST_F(DataGridTest, TheContextMenuRunsRecordCommandsAndDeletesOnlyWhenAllowed) {
  ASSERT_NE(Open({"Name"}), nullptr);
  std::vector<TGridCommand> run;
  grid->OnCommand = [&](TLmxDataGrid&, TGridCommand c) { run.push_back(c); };
  QMenu& menu = grid->ContextMenu();
  // The count of 12 includes the two separators, which also take part in the positions used below.
  ASSERT_EQ(menu.actions().size(), 12);
  EXPECT_EQ(menu.actions().at(1)->text(), QString::fromUtf8("Datensatz löschen"));
  grid->SetAllowDelete(false);
  // The enabled state is brought up to date when the menu is about to show. Emitting the signal
  // does that without opening a popup that would wait for input.
  Q_EMIT menu.aboutToShow();
  EXPECT_FALSE(menu.actions().at(1)->isEnabled());
  // The greyed entry is not the sole guard: RunCommand itself must drop the deletion, since it can
  // be called without the menu.
  grid->RunCommand(TGridCommand::DeleteRecord);
  EXPECT_TRUE(run.empty());
  grid->SetAllowDelete(true);
  Q_EMIT menu.aboutToShow();
  EXPECT_TRUE(menu.actions().at(1)->isEnabled());
  // Position 6, counted with the separator at 2, is "Ende der Tabelle", which must arrive as the
  // command Last.
  menu.actions().at(6)->trigger();
  EXPECT_EQ(run, std::vector<TGridCommand>{TGridCommand::Last});
}

TEST_F(DataGridTest, MovesAndSizesKeepDefinitionsAndLabelsInStep) {
  ASSERT_NE(Open({"Name", "Ort"}), nullptr);
  int changed = 0;
  grid->OnColumnLayoutChanged = [&](TLmxDataGrid&) { ++changed; };
  // The user's drag becomes a change of the column definitions themselves: "Ort" is then column 0
  // in the model, and the header's own order is back to plain, as visualIndex(0) being 0 shows.
  // The handler must hear of this once, so putting the header back may not count as a second move.
  grid->View().horizontalHeader()->moveSection(1, 0);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(grid->Model().headerData(0, Qt::Horizontal).toString(), QStringLiteral("Ort"));
  EXPECT_EQ(grid->DataGridColumns().GetColumn(0).EditControl->GetDataField(), "Ort");
  EXPECT_EQ(grid->View().horizontalHeader()->visualIndex(0), 0);
  EXPECT_EQ(Shown(0, 0), "Bonn");
  // Section 1 is "Name" after the move. Its new width has to reach the label that defines the
  // column, because the element is written from these definitions.
  grid->View().horizontalHeader()->resizeSection(1, 77);
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(grid->DataGridColumns().GetColumn(1).FormatControl->width(), 77);
  EXPECT_EQ(grid->GetColumnWidth(1), 77);
  // There is no column 5, so a default of 120 comes back. Setting its width or moving a column to
  // place 7 is ignored without an error, and "Ort" stays first.
  EXPECT_EQ(grid->GetColumnWidth(5), 120);
  grid->SetColumnWidth(5, 10);
  grid->MoveColumn(0, 7);
  EXPECT_EQ(grid->Model().headerData(0, Qt::Horizontal).toString(), QStringLiteral("Ort"));
  // Written back, the element keeps the new order and width.
  forms::TLmxConnectionField back;
  grid->WriteProperties(back);
  EXPECT_EQ(dynamic_cast<forms::TLmxMaskField&>(*back.Form->GetPage(1)->GetElement(0)).FieldName, "Ort");
}

TEST_F(DataGridTest, TheModelStaysSoundWhileAnotherSessionInsertsAndDeletes) {
  ASSERT_NE(Open({"Name", "Ort"}), nullptr);
  // Qt's model tester listens to the model's signals from here on and checks them against its
  // contents, so rows inserted or removed without the proper announcements are reported.
  QAbstractItemModelTester tester(&grid->Model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
  // A second database component under its own name, at the same location, gives a session of its
  // own; the changes below therefore reach the grid's table from outside.
  data::TCvdDatabase second;
  second.SetDatabaseName("Zweite");
  second.SetLocation(Location());
  second.Open();
  ASSERT_GT(second.SessionHandle, 0);
  std::unique_ptr<data::TCvdTable> other = Table("Zweite");
  other->Open();
  // A round appends one record and deletes the first, which keeps the count at 30 while the
  // contents shift under the grid. The checks follow moves to both ends, where the held rows are
  // fetched anew.
  for (int round = 0; round < 3; ++round) {
    other->AppendRecord({db::TVariant(), "Neu " + std::to_string(round), "Hof"});
    other->First();
    other->Delete();
    table->Refresh();
    table->Last();
    EXPECT_TRUE(grid->Model().IsConsistent());
    table->First();
    EXPECT_TRUE(grid->Model().IsConsistent());
  }
  // Three records in, three out: the freed places take the last records.
  EXPECT_EQ(table->RecordCount(), 30);
  table->First();
  // The first round deleted "Kunde 1", so a row still showing it would be stale.
  EXPECT_NE(Shown(0, 0), "Kunde 1");
  // The table is freed here, ahead of the database component whose session it uses.
  other.reset();
}

}  // namespace
}  // namespace cvd::controls

namespace cvd::controls {
namespace {

TEST_F(DataGridTest, SortingNamesAnIndexByItsDescriptionOrLeavesTheNaturalOrder) {
  // The index is made through an engine handle before the grid opens, so that the grid's table
  // finds it when it looks for a fitting description.
  const int16_t handle = static_cast<int16_t>(database->OpenTableHandle(
      u"KUNDEN", u"", 0, database->TableOpenMode(false, 15, data::TCvdFlushMode::tfmDefault)));
  ASSERT_EQ(CvdEng::CreateIndex(handle, "nach_ort", "Ort", 0, 0, 0), 0) << LastError();
  ASSERT_NE(Open({"Name", "Ort"}), nullptr);
  // Sorting holds a description, not an index name. "ort" is matched without regard to letter
  // case, and the table is then given the name of the index found, "nach_ort".
  grid->Sorting = "ort";
  grid->ApplySorting();
  EXPECT_EQ(table->IndexName(), "nach_ort");
  table->First();
  EXPECT_EQ(table->FieldByName("Ort").AsString(), "Bonn");
  // No index has this description. The earlier index must not stay in force, so the name is
  // emptied and the natural order returns, unlike with an empty Sorting.
  grid->Sorting = "PLZ";
  grid->ApplySorting();
  EXPECT_EQ(table->IndexName(), "");
  // An empty Sorting leaves the order as it is.
  table->SetIndexName("nach_ort");
  grid->Sorting.clear();
  grid->ApplySorting();
  EXPECT_EQ(table->IndexName(), "nach_ort");
}

}  // namespace
}  // namespace cvd::controls

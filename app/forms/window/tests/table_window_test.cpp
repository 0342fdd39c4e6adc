// The table window over a real table: the standard layout generated from
// the table, a moved and resized column kept in the configuration and
// brought back, and a stored layout reapplied after the table lost a
// column.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QRadioButton>
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/data_grid.h"
#include "app/forms/controls/labels.h"
#include "app/model/form/lmx_mask.h"
#include "app/forms/window/grid_format_dialog.h"
#include "app/forms/window/table_window.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "platform/ui/core/application.h"
#include "platform/ui/core/fonts.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::window {
namespace {

using data::kCvdFlagNullable;
using data::testing::Column;

// Each test starts on a fresh KUNDEN table of five rows and works on at most one window at a time.
// The fixture owns that window through a plain pointer and also holds the controls unit, prompts
// and clipboard that Env hands to it, so the window has to be deleted while these members still
// exist.
class TableWindowTest : public data::testing::TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    controls::InitControlsUnit(unit, 96);
    Make("KUNDEN", true);
  }
  void TearDown() override {
    // The window goes before the base class tears down, because it holds a table of the test
    // database. Messages still queued after the deletion are run in between. A test that never
    // opened a window deletes a null pointer, which does nothing.
    delete window;
    ui::TApplication::ProcessMessages();
    TComponentsTest::TearDown();
  }
  // Creates the table and fills it through a separate table component that is closed again before
  // any window opens. Nr is left to the auto-increment, the names run from "Kunde 1" to "Kunde 5",
  // and each Ort is "Bonn". Tests rely on these values to tell which column and record they see.
  void Make(const std::string& name, bool withOrt) {
    std::vector<TCvdFieldSpec> columns = {Column("Nr", ctAutoInc),
                                                       Column("Name", ctString, 30, kCvdFlagNullable)};
    if (withOrt) columns.push_back(Column("Ort", ctString, 30, kCvdFlagNullable));
    MakeTable({name, 5, columns, {}});
    auto fill = Table(name);
    fill->Open();
    for (int i = 1; i <= 5; ++i) {
      fill->Append();
      fill->FieldByName("Name").SetAsString("Kunde " + std::to_string(i));
      if (withOrt) fill->FieldByName("Ort").SetAsString("Bonn");
      fill->Post();
    }
    fill->Close();
  }
  // Gives back a table component that is set up but not yet open, and the caller owns it. Make
  // opens it to fill in rows, while the tests move it into OpenTableWindow.
  std::unique_ptr<data::TCvdTable> Table(const std::string& name = "KUNDEN") {
    auto t = std::make_unique<data::TCvdTable>();
    t->SetDatabaseName("Test");
    t->SetTableName(name);
    return t;
  }
  // The flag is read at the moment of the call, so a test that wants scripted answers must set
  // useScripted before it opens the window. The cast gives both branches of the conditional the
  // common interface type.
  TDataWindowEnv Env() { return {unit, useScripted ? static_cast<ui::IPromptService&>(scripted) : prompts, clipboard, nullptr}; }
  // Replaces the current window, so references to the old one's grid, dialog or dataset are dead
  // after this call. The ASSERT lines leave only this helper when they fail, not the test that
  // called it.
  void Open(const TLmxTableWindowState* config = nullptr, const std::string& name = "KUNDEN") {
    delete window;
    window = OpenTableWindow(Env(), Table(name), frAppend | frEdit | frDelete, config);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->Grid(), nullptr);
    window->show();
  }
  // Reads the header captions in the grid's own column order, which is what the tests compare
  // after a move. It needs an open window with a grid.
  std::vector<std::string> Captions() {
    std::vector<std::string> captions;
    controls::TLmxDataGrid& grid = *window->Grid();
    for (int i = 0; i < grid.ColumnCount(); ++i) captions.push_back(grid.GridColumn(i).FormatControl->Caption());
    return captions;
  }

  controls::TLmxControls unit;
  ui::testing::QuietPromptService prompts;
  ui::testing::FakeClipboard clipboard;
  ui::testing::ScriptedPromptService scripted;
  bool useScripted = false;
  TLmxTableWindow* window = nullptr;
};

TEST_F(TableWindowTest, TheStandardLayoutShowsEveryColumnFittedToItsContents) {
  Open();
  EXPECT_TRUE(window->StandardLayout);
  EXPECT_FALSE(window->LayoutChanged);
  EXPECT_EQ(window->WindowKind, 3);
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Nr", "Name", "Ort"}));
  EXPECT_EQ(window->Grid()->Model().index(0, 1).data().toString(), QStringLiteral("Kunde 1"));
  EXPECT_EQ(window->Form().Mask().PageCount(), 1u);
  // The grid's font is the form's first format slot's.
  forms::TLmxMask layout;
  // The layout is a separate mask filled from the form's, so changing its font touches nothing in
  // the window until LoadLayout brings it in.
  layout.AssignMask(window->Form().Mask());
  layout.GetFormat(0)->Font.FaceName = "Courier New";
  window->LoadLayout(layout);
  // The expected family goes through the substitution table too, since the requested face may be
  // replaced by another one.
  EXPECT_EQ(window->Grid()->View().font().family(), ui::TFontSubstitutes::Resolve(QStringLiteral("Courier New")));
  // An unchanged layout stores no form: it is made again from the table.
  TLmxTableWindowState state;
  // LoadLayout has just changed the font, yet no form is expected here: loading a layout does not
  // count as a change made to it.
  window->StoreConfiguration(state, false);
  EXPECT_EQ(state.LayoutForm, nullptr);
}

TEST_F(TableWindowTest, AMovedAndResizedColumnComesBackWhenTheWindowOpensAgain) {
  Open();
  window->Grid()->View().horizontalHeader()->moveSection(2, 0);
  // In Qt, moveSection takes visual positions but resizeSection takes a logical index. Width 133
  // is expected on Ort, the new first column, so the grid must already have taken the move into
  // its own column order, making Ort logical index 0.
  window->Grid()->View().horizontalHeader()->resizeSection(0, 133);
  EXPECT_TRUE(window->LayoutChanged);
  EXPECT_FALSE(window->StandardLayout);
  TLmxTableWindowState state;
  window->StoreConfiguration(state, false);
  ASSERT_GT(state.LayoutForm->PageCount(), 0u);
  // Open deletes the first window, so the order and width checked below can come only from the
  // stored state.
  Open(&state);
  EXPECT_FALSE(window->StandardLayout);
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Ort", "Nr", "Name"}));
  EXPECT_EQ(window->Grid()->GetColumnWidth(0), 133);
  EXPECT_EQ(window->Grid()->Model().index(0, 0).data().toString(), QStringLiteral("Bonn"));
}

TEST_F(TableWindowTest, AStoredLayoutSurvivesATableThatLostAColumn) {
  Open();
  window->Grid()->MoveColumn(2, 0);
  window->Grid()->SetColumnWidth(0, 140);
  // The column was moved and sized through the grid's methods and not by way of the header, so the
  // test sets both flags itself. StoreConfiguration then sees a changed layout that is not the
  // standard one.
  window->LayoutChanged = true;
  window->StandardLayout = false;
  TLmxTableWindowState state;
  window->StoreConfiguration(state, false);
  // The same layout over a table without Ort.
  Make("KUNDEN2", false);
  Open(&state, "KUNDEN2");
  // The stored order was Ort, Nr, Name. Ort finds no field in KUNDEN2 and drops out, and the other
  // two keep their order, so Name sits at index 1.
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Nr", "Name"}));
  EXPECT_EQ(window->Grid()->Model().index(0, 1).data().toString(), QStringLiteral("Kunde 1"));
}

// The commands' rows, and where the menus show them: the standard format
// in design mode only, and the design menu without its page menu.
TEST_F(TableWindowTest, TheThreeCommandsAreInTheViewMenus) {
  // Name, caption and hint expected for each action, in the order of kTableWindowActions. An empty
  // third entry means the action has no hint.
  const std::vector<std::array<std::string, 3>> rows = {
      {"ActViewGridFormat", "&Format...", "Format der Tabelle bearbeiten"},
      {"ActViewGridStdFormat", "S&tandard-Format", ""},
      {"ActViewGridFont", "S&chriftart...", ""}};
  // The sizes must agree before the loop, which uses one index for both lists.
  ASSERT_EQ(kTableWindowActions.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(kTableWindowActions[i].Name, rows[i][0]);
    EXPECT_EQ(kTableWindowActions[i].Caption, rows[i][1]);
    EXPECT_EQ(kTableWindowActions[i].Hint, rows[i][2]);
  }
  Open();
  // Collects the captions found under the top-level "&Ansicht" menu, with separators showing up as
  // "-". If there is no such menu the list stays empty, which the size checks below turn into a
  // failure.
  auto viewItems = [](const ui::TMenuModel& menu) {
    std::vector<std::string> names;
    for (const ui::TMenuItem& top : menu.Items)
      if (top.Caption == QStringLiteral("&Ansicht"))
        for (const ui::TMenuItem& item : top.Items) names.push_back(item.Caption.toStdString());
    return names;
  };
  const std::vector<std::string> design = viewItems(window->Commands().Resource().NoUserModeMenu);
  const std::vector<std::string> user =
      viewItems(window->Commands().Resource().UserModeMenuStandard);
  // Without this check, end() - 4 on a shorter list would point before its beginning. Only the
  // tail is compared, so other entries may stand in front of it.
  ASSERT_GE(design.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(design.end() - 4, design.end()),
            (std::vector<std::string>{"-", "&Format...", "S&tandard-Format", "S&chriftart..."}));
  EXPECT_EQ(std::count(design.begin(), design.end(), "&Seite"), 0);
  ASSERT_GE(user.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(user.end() - 3, user.end()),
            (std::vector<std::string>{"-", "&Format...", "S&chriftart..."}));
  EXPECT_EQ(window->TableAction("ActViewGridFormat").Hint(), QStringLiteral("Format der Tabelle bearbeiten"));
}

TEST_F(TableWindowTest, TheFormatDialogChangesTheColumnsOnlyOnOk) {
  Open();
  // The window hands out one dialog that serves every run of the command, so this reference can be
  // used in all the callbacks below.
  TLmxDataGridFormatDialog& dialog = window->FormatDialog();
  // Cancel: nothing changes.
  window->RunModal = [&](QDialog& d) {
    EXPECT_EQ(&d, &dialog);
    EXPECT_EQ(dialog.Entries().size(), 3u);
    EXPECT_EQ(dialog.ColumnsListBox().count(), 3);
    EXPECT_EQ(dialog.SelectedEntry(), 0);
    EXPECT_EQ(dialog.ChooserListBox().count(), 3);
    EXPECT_EQ(dialog.ChooserListBox().selectedItems().size(), 3);
    // Deletes an entry and then rejects the dialog. The deletion may touch only the dialog's
    // entries, never the grid's columns.
    dialog.DeleteSelected();
    return static_cast<int>(QDialog::Rejected);
  };
  window->TableAction("ActViewGridFormat").Execute();
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Nr", "Name", "Ort"}));
  EXPECT_FALSE(window->LayoutChanged);
  EXPECT_TRUE(window->StandardLayout);
  // After closing, the dialog holds no entries and inspects no control, so nothing from one run is
  // left for the next.
  EXPECT_TRUE(dialog.Entries().empty());
  EXPECT_EQ(dialog.InspectedControl(), nullptr);

  // A layout changed before stays changed through a cancelled dialog.
  window->Grid()->View().horizontalHeader()->resizeSection(0, 90);
  ASSERT_TRUE(window->LayoutChanged);
  // The rejecting callback is still installed and runs a second time. Its checks for three entries
  // and selection 0 also show that the dialog was filled afresh.
  window->TableAction("ActViewGridFormat").Execute();
  EXPECT_TRUE(window->LayoutChanged);

  // OK: Ort first, Nr gone, Name again from the chooser, and a formula.
  window->RunModal = [&](QDialog& d) {
    // InsertColumns shows the column chooser through the same RunModal, so this callback is
    // entered again from within itself. The address tells the two dialogs apart. Item 1 of the
    // chooser is Name.
    if (&d == &dialog.ColumnChooser()) {
      dialog.ChooserListBox().clearSelection();
      dialog.ChooserListBox().item(1)->setSelected(true);
      return static_cast<int>(QDialog::Accepted);
    }
    // From Nr, Name, Ort, moving entry 2 up twice gives Ort, Nr, Name with the selection at 0.
    // Deleting entry 1 leaves Ort, Name. The chooser then adds a second Name and InsertFormula
    // adds "Formel", which makes four entries.
    dialog.SelectEntry(2);
    dialog.MoveUp();
    dialog.MoveUp();
    EXPECT_EQ(dialog.SelectedEntry(), 0);
    dialog.SelectEntry(1);
    dialog.DeleteSelected();
    dialog.InsertColumns();
    dialog.InsertFormula();
    EXPECT_EQ(dialog.ColumnsListBox().count(), 4);
    EXPECT_EQ(dialog.ColumnsListBox().item(3)->text(), QStringLiteral("Formel"));
    return static_cast<int>(QDialog::Accepted);
  };
  window->TableAction("ActViewGridFormat").Execute();
  EXPECT_TRUE(window->LayoutChanged);
  EXPECT_FALSE(window->StandardLayout);
  controls::TLmxDataGrid& grid = *window->Grid();
  std::vector<std::string> headers;
  for (size_t i = 0; i < grid.DataGridColumns().Count(); ++i)
    headers.push_back(grid.DataGridColumns().GetColumn(i).FormatControl->Caption());
  EXPECT_EQ(headers, (std::vector<std::string>{"Ort", "Name", "Name", "Formel"}));
  EXPECT_EQ(Captions().front(), "Ort");
  EXPECT_EQ(grid.Model().index(0, 0).data().toString(), QStringLiteral("Bonn"));
}

// A formula column is a read-only calculated string field of 256
// characters, named after its label, that shows the formula's value for
// every row.
TEST_F(TableWindowTest, AFormulaColumnShowsItsValueInEveryRow) {
  Open();
  TLmxDataGridFormatDialog& dialog = window->FormatDialog();
  window->RunModal = [&](QDialog&) {
    dialog.InsertFormula();
    // A new formula is appended at the end, so the last entry is the one just inserted.
    auto* formula = dynamic_cast<controls::TLmxFormulaLabel*>(dialog.Entries().back()->EditControl);
    EXPECT_NE(formula, nullptr);
    if (formula != nullptr) formula->SetFormula("$Name");
    return static_cast<int>(QDialog::Accepted);
  };
  window->ActViewGridFormatExecute();
  controls::TLmxDataGrid& grid = *window->Grid();
  ASSERT_EQ(grid.ColumnCount(), 4);
  const std::string fieldName = controls::TLmxDataGrid::ColumnFieldName(*grid.GridColumn(3).EditControl);
  // rfind with position 0 matches only at the start, so this tests for a prefix. The rest of the
  // generated name is left open.
  EXPECT_EQ(fieldName.rfind("Field_", 0), 0u) << fieldName;
  db::TField* field = window->DataSet()->FindField(fieldName);
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->Calculated());
  EXPECT_TRUE(field->ReadOnly);
  EXPECT_EQ(field->Size, 256);
  EXPECT_FALSE(grid.Model().flags(grid.Model().index(0, 3)) & Qt::ItemIsEditable);
  auto* shown = dynamic_cast<controls::TLmxFormulaLabel*>(grid.GridColumn(3).EditControl);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->Formula(), "$Name");
  // The way back from field name to label must lead to the very same object, not to a copy with an
  // equal formula.
  EXPECT_EQ(grid.FormulaLabelOfField(fieldName), shown);
  // Calculated fields get their values from this handler, so it must be installed on the window's
  // dataset.
  EXPECT_TRUE(static_cast<bool>(window->DataSet()->OnCalcFields));
  // Without a scripting session every row says why it has no value (the
  // sample's table window computes them, see the frame's tests).
  for (int row = 0; row < 3; ++row) {
    const QString text = grid.Model().index(row, 3).data().toString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("No scripting session")) && text.endsWith(QLatin1Char('.')))
        << text.toStdString();
  }
  EXPECT_EQ(grid.Model().index(0, 1).data().toString(), QStringLiteral("Kunde 1"));
}

// The formula column's field is bound to its label when the grid realizes
// its columns: a label renamed afterwards (its field's name comes from the
// label's name) still fills the field its column shows.
TEST_F(TableWindowTest, AFormulaColumnWhoseLabelIsRenamedAfterBindingIsStillFilled) {
  Open();
  TLmxDataGridFormatDialog& dialog = window->FormatDialog();
  window->RunModal = [&](QDialog&) {
    dialog.InsertFormula();
    if (auto* formula = dynamic_cast<controls::TLmxFormulaLabel*>(dialog.Entries().back()->EditControl))
      formula->SetFormula("$Name");
    return static_cast<int>(QDialog::Accepted);
  };
  window->ActViewGridFormatExecute();
  controls::TLmxDataGrid& grid = *window->Grid();
  ASSERT_EQ(grid.ColumnCount(), 4);
  auto* label = dynamic_cast<controls::TLmxFormulaLabel*>(grid.GridColumn(3).EditControl);
  ASSERT_NE(label, nullptr);
  const std::string fieldName = controls::TLmxDataGrid::ColumnFieldName(*label);
  // The text before the rename is the yardstick for later. It must not be empty, or a column that
  // is no longer filled would compare equal.
  const QString filled = grid.Model().index(0, 3).data().toString();
  ASSERT_FALSE(filled.isEmpty());

  label->SetLmxName("Umbenannt");
  // If the rename left the derived field name as it was, the checks below would pass without
  // proving anything.
  ASSERT_NE(controls::TLmxDataGrid::ColumnFieldName(*label), fieldName);
  db::TDataSet& ds = *window->DataSet();
  // Refresh has the rows computed again after the rename. The column keeps its text only if the
  // value still goes to the field bound earlier and not to one looked up by the label's new name.
  ds.Refresh();
  for (int row = 0; row < 3; ++row) EXPECT_EQ(grid.Model().index(row, 3).data().toString(), filled) << row;
  ds.First();
  EXPECT_EQ(ds.FieldByName(fieldName).AsString(), filled.toStdString());
}

// Down on the last record appends one where the window may append;
// elsewhere it moves, and without the right it stays.
TEST_F(TableWindowTest, DownOnTheLastRecordAppendsWhereTheWindowMayAppend) {
  // The order of the two passes matters. The appending pass posts "Kunde 6" into the shared table,
  // so the other pass, which expects "Kunde 5" as the last record, has to run first.
  for (const bool mayAppend : {false, true}) {
    // Open always grants append, edit and delete, so the window is replaced by hand here to vary
    // the rights.
    delete window;
    window = OpenTableWindow(Env(), Table(), mayAppend ? frAppend | frEdit : frEdit, nullptr);
    ASSERT_NE(window, nullptr);
    window->show();
    controls::TLmxDataGrid& grid = *window->Grid();
    EXPECT_EQ(grid.Appending(), mayAppend);
    db::TDataSet& ds = *window->DataSet();
    ds.First();
    QTest::keyClick(&grid.View(), Qt::Key_Down);
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "Kunde 2") << mayAppend;
    EXPECT_EQ(ds.State(), db::TDataSetState::dsBrowse);
    ds.Last();
    QTest::keyClick(&grid.View(), Qt::Key_Down);
    if (!mayAppend) {
      EXPECT_EQ(ds.State(), db::TDataSetState::dsBrowse);
      EXPECT_EQ(ds.FieldByName("Name").AsString(), "Kunde 5");
      continue;
    }
    // Down has started a new record that is not yet stored. Only Post makes it count, which takes
    // the table from 5 records to 6.
    ASSERT_EQ(ds.State(), db::TDataSetState::dsInsert);
    ds.FieldByName("Name").SetAsString("Kunde 6");
    ds.Post();
    EXPECT_EQ(ds.RecordCount(), 6);
  }
}

// In a table window only edit, memo-button and formula columns offer their
// data page; other columns show their header's format only.
TEST_F(TableWindowTest, TheFormatDialogOffersTheDataPageOnlyForTextColumns) {
  // The table gets no rows, because the dialog deals with columns only. Nr stands for a text
  // column and the Boolean Aktiv for one that is not.
  MakeTable({"ARTEN", 5, {Column("Nr", ctAutoInc), Column("Aktiv", ctBoolean, 0, kCvdFlagNullable)}, {}});
  Open(nullptr, "ARTEN");
  TLmxDataGridFormatDialog& dialog = window->FormatDialog();
  std::vector<std::string> seen;
  window->RunModal = [&](QDialog&) {
    for (int i = 0; i < 2; ++i) {
      dialog.SelectEntry(i);
      dialog.ShowEditControl(true);
      // isHidden reports whether the button itself was hidden. isVisible would also be false
      // whenever the dialog around it is not on screen, as when a callback replaces the modal
      // loop.
      const bool radios = !dialog.RadioButtonEdit().isHidden();
      seen.push_back(std::string(radios ? "both:" : "format:") + dialog.InspectedControl()->ClassName());
    }
    return static_cast<int>(QDialog::Rejected);
  };
  window->ActViewGridFormatExecute();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].substr(0, 5), "both:");
  // Although the edit control was asked for, the Boolean column still inspects its header label.
  // For Nr only the prefix is compared, so the class of its control stays open.
  EXPECT_EQ(seen[1], "format:TLmxLabel");
}

TEST_F(TableWindowTest, TheStandardFormatBringsBackTheTablesColumns) {
  Open();
  window->Grid()->MoveColumn(2, 0);
  window->StandardLayout = false;
  window->TableAction("ActViewGridStdFormat").Execute();
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Nr", "Name", "Ort"}));
  EXPECT_TRUE(window->StandardLayout);
  // The columns are the standard ones again, but this still counts as a change, so that the return
  // to the standard gets stored.
  EXPECT_TRUE(window->LayoutChanged);
  // Stored as the standard layout: an empty form.
  TLmxTableWindowState state;
  window->StoreConfiguration(state, false);
  // A null form means there is nothing to store, while a form without pages means the standard
  // layout. The two must stay distinct.
  ASSERT_NE(state.LayoutForm, nullptr);
  EXPECT_EQ(state.LayoutForm->PageCount(), 0u);
}

TEST_F(TableWindowTest, TheFontCommandPutsTheChosenFontIntoTheFirstSlot) {
  useScripted = true;
  Open();
  ui::TLogFont chosen;
  chosen.Height = -16;  // 12 points at 96 pixels per inch
  chosen.Weight = 700;
  chosen.FaceName = "Courier New";
  // Queues one answer for the next font prompt. A filled optional is a chosen font, an empty one a
  // cancelled dialog.
  scripted.Expect(std::optional<ui::TLogFont>(chosen));
  window->TableAction("ActViewGridFont").Execute();
  const forms::TLmxFormat& slot = *window->Form().Mask().GetFormat(0);
  EXPECT_EQ(slot.Font.FaceName, "Courier New");
  EXPECT_EQ(slot.Font.Weight, 700);
  EXPECT_EQ(slot.Font.Height, -42);  // round(-12 x 254 / 72)
  // The slot counts 254 units to the inch, so the size comes back as -42 x 72 / 254 = -11.9,
  // rounded to -12.
  EXPECT_EQ(slot.GetPointSize(), -12);
  EXPECT_TRUE(window->LayoutChanged);
  EXPECT_EQ(window->Grid()->View().font().family(), ui::TFontSubstitutes::Resolve(QStringLiteral("Courier New")));
  // Cancelled: nothing changes.
  window->LayoutChanged = false;
  scripted.Expect(std::optional<ui::TLogFont>());
  window->TableAction("ActViewGridFont").Execute();
  EXPECT_FALSE(window->LayoutChanged);
  // No answer may be left over. Otherwise the cancelled case could pass without the font prompt
  // ever having been shown.
  EXPECT_EQ(scripted.AnswersLeft(), 0u);
}

}  // namespace
}  // namespace cvd::window

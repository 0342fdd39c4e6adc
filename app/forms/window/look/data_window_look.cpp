// Pictures of the data window: the card form generated over a table with a
// column of every kind, opened as the frame opens it, on its second of
// three records, with its menu, tool bar and status bar; and in user mode
// with the menu and tool bar built from the form's filters.
#include <QtWidgets/QApplication>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/controls_unit.h"
#include "app/model/form/form_file.h"
#include "app/model/form/lmx_mask.h"
#include "app/forms/window/data_window.h"
#include "app/forms/window/grid_format_dialog.h"
#include "app/forms/window/table_window.h"
#include "app/model/form/mask_element.h"
#include "data/components/database.h"
#include "data/components/field_defs.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "engine/foundation/testing/temp_directory.h"
#include "platform/ui/testing/fakes.h"
#include "platform/ui/testing/look_book.h"

namespace cvd::ui::look {
namespace {

using data::testing::Column;

// The database with its table and form file, and the window's services.
struct TWindowData {
  // Builds a small customer database with two form files in a temporary directory and opens
  // windows over it as scenes for the look book. Each scene function creates its own TWindowData,
  // lets the scene hold it, and opens a window that works with its controls unit, prompts and
  // clipboard, so the data has to live as long as the window. The constructor does everything in
  // order: database, table, records, form files, controls unit. A window that fails to open leaves
  // the scene without a widget.
  TCvdApplication& application = data::testing::Application();
  testing_support::TTempDirectory dir;
  // Declared after dir, so it is destroyed first and the database is gone before its directory is.
  std::unique_ptr<data::TCvdDatabase> database;
  controls::TLmxControls unit;
  testing::QuietPromptService prompts;
  testing::FakeClipboard clipboard;
  std::string formFile;
  std::string gridFormFile;

  // Filters: the form's own menu, tool bar and keys (user mode).
  bool UserMenu = false;

  explicit TWindowData(bool userMenu = false) : UserMenu(userMenu) {
    database = std::make_unique<data::TCvdDatabase>();
    database->SetDatabaseName("LookWnd");
    // The location has to be set before CreateDatabase, and the table below needs the opened
    // database's session handle.
    database->SetLocation(dir.EngineName());
    database->SystemCatalog = true;
    database->CreateDatabase();
    database->Open();
    // Given to every column except the auto-increment Nummer. The records can therefore leave Bild
    // and Kennung unset.
    const uint8_t n = data::kCvdFlagNullable;
    data::testing::CreateTable(
        database->SessionHandle,
        {"KUNDEN",
         5,
         {Column("Nummer", ctAutoInc), Column("Name", ctString, 30, n),
          Column("Stufe", ctSmallInt, 0, n), Column("Punkte", ctLongInt, 0, n),
          Column("Umsatz", ctFloat, 0, n), Column("Aktiv", ctBoolean, 0, n),
          Column("Seit", ctDate, 0, n), Column("Termin", ctTime, 0, n),
          Column("Angelegt", ctTimeStamp, 0, n), Column("Ort", ctWideString, 20, n),
          Column("Notiz", ctMemo, 0, n), Column("Bild", ctBlob, 0, n),
          Column("Umsatz gesamt", ctLargeInt, 0, n), Column("Kennung", ctGuid, 0, n)},
         {}});
    data::TCvdTable table;
    table.SetDatabaseName("LookWnd");
    table.SetTableName("KUNDEN");
    table.Open();
    const char* names[] = {"Meier KG", "M\xFCller & S\xF6hne GmbH", "Weber"};
    for (int i = 0; i < 3; ++i) {
      table.Append();
      table.FieldByName("Name").SetAsString(names[i]);
      table.FieldByName("Stufe").SetAsInteger(i + 1);
      // Gives 1250, 2500 and 3750 for the three records.
      table.FieldByName("Punkte").SetAsInteger(1250 * (i + 1));
      table.FieldByName("Umsatz").SetAsFloat(12500.456 * (i + 1));
      // True for the first two records and false for the third, so both states appear in the grid.
      table.FieldByName("Aktiv").SetAsBoolean(i != 2);
      // The digit completes a two-digit day, 2019-04-01 to 2019-04-03; the pattern holds for up to
      // nine records.
      table.FieldByName("Seit").SetAsString("2019-04-0" + std::to_string(i + 1));
      table.FieldByName("Termin").SetAsString("14:30:00");
      table.FieldByName("Angelegt").SetAsString("2019-04-01 09:15:00");
      table.FieldByName("Ort").SetAsString("K\xF6ln");
      table.FieldByName("Notiz").SetAsString("Zahlt p\xFCnktlich");
      // Larger than 32 bits can hold, so the column is shown with a value that needs its full
      // type.
      table.FieldByName("Umsatz gesamt").SetAsLargeInt(987654321012LL);
      table.Post();
    }
    std::vector<forms::TFormColumn> columns;
    // Read while the table is open. The loop collects names and types into columns, which both
    // forms are built from after Close.
    data::TCvdFieldDefs& defs = table.FieldDefsCvd();
    for (int i = 0; i < defs.Count(); ++i) {
      const int type = defs[i].DataTypeCvd();
      // Float columns get 2 as their third value, every other type 0.
      columns.push_back({defs[i].Name(), type, type == dtFloat ? 2 : 0, ""});
    }
    table.Close();
    forms::TLmxMask mask;
    mask.BuildCardMask(&columns);
    // Has to happen before WriteFormFile, because the window gets the form from the file and not
    // from this mask.
    if (UserMenu) AddFilters(mask);
    formFile = (std::filesystem::path(dir.Native()) / "Kunden.frm").string();
    forms::WriteFormFile(mask, formFile);
    // A form with a heading and a grid of the customers.
    forms::TLmxMask list;
    list.InitDefaultFormats();
    // The page belongs to the mask; the returned pointer is only used to fill it.
    auto* page = list.AddPage(std::make_unique<forms::TLmxMaskPage>());
    page->Width = 1500;
    page->Height = 800;
    auto heading = std::make_unique<forms::TLmxLabelElement>();
    heading->Name = "Ueberschrift";
    heading->Caption = "Kunden und Ums\xE4tze";
    heading->Left = 25;
    heading->Top = 25;
    heading->Right = 1000;
    heading->Bottom = 90;
    page->AddElement(std::move(heading));
    auto grid = std::make_unique<forms::TLmxConnectionField>();
    grid->Name = "Kundenliste";
    // From 25 to 1475 on a page 1500 wide leaves 25 on each side, and the top at 110 clears the
    // heading, which ends at 90.
    grid->Left = 25;
    grid->Top = 110;
    grid->Right = 1475;
    grid->Bottom = 700;
    // Six of the fourteen columns, in table order and not in the order of the comparison: Name,
    // Punkte, Umsatz, Aktiv, Seit, Ort.
    std::vector<forms::TFormColumn> shown;
    for (const forms::TFormColumn& c : columns)
      if (c.Name == "Name" || c.Name == "Punkte" || c.Name == "Umsatz" || c.Name == "Aktiv" || c.Name == "Seit" ||
          c.Name == "Ort")
        shown.push_back(c);
    // The grid's inner form is built before the move below, after which grid is empty.
    grid->Form->BuildTableMask(&shown, true);
    page->AddElement(std::move(grid));
    gridFormFile = (std::filesystem::path(dir.Native()) / "Kundenliste.frm").string();
    forms::WriteFormFile(list, gridFormFile);
    controls::InitControlsUnit(unit, 96);
  }

  // Changes only the mask passed in: a menu of two submenus and one direct item, and a tool bar
  // using the same command ids.
  static void AddFilters(forms::TLmxMask& mask) {
    mask.MenuFilter.NoFilter = false;
    auto customers = std::make_unique<forms::TSubFilterItem>();
    customers->Name = "&Kunden";
    customers->SubMenu->Items.push_back(std::make_unique<forms::TFilterItem>(10510));
    customers->SubMenu->Items.push_back(std::make_unique<forms::TFilterItem>(10511));
    customers->SubMenu->Items.push_back(std::make_unique<forms::TFilterItem>(0));
    auto print = std::make_unique<forms::TAdditionalFilterItem>();
    print->Name = "Kundenliste &drucken";
    print->ActionText = "Druck.Kunden_Liste";
    customers->SubMenu->Items.push_back(std::move(print));
    // Moved in only after its submenu is complete, as customers is null from here on.
    mask.MenuFilter.Items.push_back(std::move(customers));
    auto search = std::make_unique<forms::TSubFilterItem>();
    search->Name = "&Suchen";
    for (uint16_t id : {10524, 10525, 10526, 10527})
      search->SubMenu->Items.push_back(std::make_unique<forms::TFilterItem>(id));
    mask.MenuFilter.Items.push_back(std::move(search));
    auto view = std::make_unique<forms::TFilterItem>(10541);
    view->Name = "&Formular";
    mask.MenuFilter.Items.push_back(std::move(view));
    mask.ToolbarFilter.NoFilter = false;
    // A flat list of the menu's ids in the same order, with 0 between the groups. The print item
    // has no id and so no place here.
    for (uint16_t id : {10510, 10511, 0, 10524, 10525, 10526, 10527, 0, 10541})
      mask.ToolbarFilter.Items.push_back({id, {}, ""});
  }
};

// Its window opened as the frame opens it, on its second record.
window::TLmxDataWindow* OpenWindow(TWindowData& data) {
  auto table = std::make_unique<data::TCvdTable>();
  table->SetDatabaseName("LookWnd");
  table->SetTableName("KUNDEN");
  window::TDataWindowEnv env{data.unit, data.prompts, data.clipboard, nullptr};
  // Takes over the table. The result is a raw pointer, null on failure, and the callers give it to
  // their scene, which then owns it.
  window::TLmxDataWindow* w = window::OpenDataWindow(
      env, std::move(table), window::frAppend | window::frEdit | window::frDelete, data.formFile);
  if (w == nullptr) return nullptr;
  w->setWindowTitle(QStringLiteral("Kunden"));
  // Moves from the first record to the second through the window's own command, as a user would.
  w->Commands().Action("ActSearchNext").Execute();
  return w;
}

// The user mode's menu and tool bar built from the form's filters.
TLookScene UserModeWindow() {
  TLookScene scene;
  // Hold keeps the data alive with the scene and returns a reference to it. The argument true
  // makes the constructor write the filters into the form file.
  TWindowData& data = scene.Hold(std::make_unique<TWindowData>(true));
  window::TLmxDataWindow* w = OpenWindow(data);
  if (w == nullptr) return scene;
  // Set after opening, on a window whose form already carries the filters.
  w->SetUserMode(2);
  scene.Widget.reset(w);
  return scene;
}

TLookScene GridForm() {
  TLookScene scene;
  TWindowData& data = scene.Hold(std::make_unique<TWindowData>());
  auto table = std::make_unique<data::TCvdTable>();
  table->SetDatabaseName("LookWnd");
  table->SetTableName("KUNDEN");
  window::TDataWindowEnv env{data.unit, data.prompts, data.clipboard, nullptr};
  // The same steps as in OpenWindow, but with the form that contains the grid.
  window::TLmxDataWindow* w = window::OpenDataWindow(
      env, std::move(table), window::frAppend | window::frEdit | window::frDelete, data.gridFormFile);
  if (w == nullptr) return scene;
  w->setWindowTitle(QStringLiteral("Kundenliste"));
  w->Commands().Action("ActSearchNext").Execute();
  scene.Widget.reset(w);
  return scene;
}

TLookScene TableWindow() {
  TLookScene scene;
  TWindowData& data = scene.Hold(std::make_unique<TWindowData>());
  auto table = std::make_unique<data::TCvdTable>();
  table->SetDatabaseName("LookWnd");
  table->SetTableName("KUNDEN");
  window::TDataWindowEnv env{data.unit, data.prompts, data.clipboard, nullptr};
  // Takes no form file, unlike OpenDataWindow. No search command follows, so the window stays on
  // the record it opened with.
  window::TLmxTableWindow* w =
      window::OpenTableWindow(env, std::move(table), window::frAppend | window::frEdit | window::frDelete);
  if (w == nullptr) return scene;
  w->setWindowTitle(QStringLiteral("KUNDEN"));
  w->resize(760, 360);
  scene.Widget.reset(w);
  return scene;
}

// The column format dialog of the KUNDEN table window, its second column
// selected.
TLookScene FormatDialog() {
  TLookScene scene;
  TWindowData& data = scene.Hold(std::make_unique<TWindowData>());
  auto table = std::make_unique<data::TCvdTable>();
  table->SetDatabaseName("LookWnd");
  table->SetTableName("KUNDEN");
  window::TDataWindowEnv env{data.unit, data.prompts, data.clipboard, nullptr};
  window::TLmxTableWindow* w =
      window::OpenTableWindow(env, std::move(table), window::frAppend | window::frEdit | window::frDelete);
  if (w == nullptr) return scene;
  // The window is held and not used as the scene's widget: it is only there to supply the grid
  // whose columns the dialog copies.
  scene.Hold(std::unique_ptr<window::TLmxTableWindow>(w));
  // The scene's own dialog: it goes before the window whose grid its
  // column copies sit on.
  auto dialog = std::make_unique<window::TLmxDataGridFormatDialog>(data.prompts);
  dialog->Grid = w->Grid();
  // Set before Prepare, as is Grid: Prepare returns at once without a grid, and it already shows
  // the first column, which depends on this mode.
  dialog->TableWindowMode = true;
  // Prepare instead of Execute, which would wait in a modal loop and clear the entries on return.
  dialog->Prepare();
  // Counted from 0; Prepare itself has selected row 0.
  dialog->SelectEntry(1);
  scene.Widget = std::move(dialog);
  return scene;
}

TLookScene Window() {
  TLookScene scene;
  TWindowData& data = scene.Hold(std::make_unique<TWindowData>());
  // A null result needs no check here, since nothing else is done with the window and the widget
  // simply stays empty.
  scene.Widget.reset(OpenWindow(data));
  return scene;
}

}  // namespace

// Registers the functions and not finished scenes, each under the name of its picture.
void AddLooks_data_window_look(TLookBook& book) {
  book.Add("data_window", Window);
  book.Add("data_window_grid", GridForm);
  book.Add("table_window", TableWindow);
  book.Add("table_window_format_dialog", FormatDialog);
  book.Add("data_window_user_mode", UserModeWindow);
}

}  // namespace cvd::ui::look

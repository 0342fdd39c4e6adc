// Pictures of a data window whose form has two pages with their tabs: the
// first with the generated card, the second taller one with a radio group
// of three columns, a button and a timer, shown on that second page.
#include <QtWidgets/QApplication>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/structure.h"
#include "app/model/form/form_file.h"
#include "app/model/form/lmx_mask.h"
#include "app/model/form/mask_element.h"
#include "app/forms/window/data_window.h"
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

// Members are built in declaration order and destroyed in reverse, so the temporary directory
// exists before the database is created in it and goes only after the database object is gone.
// Keep dir above database.
struct TPagesData {
  TCvdApplication& application = data::testing::Application();
  testing_support::TTempDirectory dir;
  std::unique_ptr<data::TCvdDatabase> database;
  controls::TLmxControls unit;
  testing::QuietPromptService prompts;
  testing::FakeClipboard clipboard;
  std::string formFile;

  // Builds everything the window needs in one pass: an open database with one KUNDEN record, a
  // form made from that table's field definitions, and the form file on disk. The steps depend on
  // each other, since the card can only be generated once the table exists and has been opened to
  // read its fields.
  TPagesData() {
    database = std::make_unique<data::TCvdDatabase>();
    database->SetDatabaseName("LookPages");
    database->SetLocation(dir.EngineName());
    database->SystemCatalog = true;
    database->CreateDatabase();
    database->Open();
    const uint8_t n = data::kCvdFlagNullable;
    data::testing::CreateTable(database->SessionHandle,
                               {"KUNDEN",
                                5,
                                {Column("Nr", ctAutoInc), Column("Name", ctString, 30, n),
                                 Column("Ort", ctString, 30, n), Column("Kategorie", ctString, 20, n)},
                                {}});
    data::TCvdTable table;
    table.SetDatabaseName("LookPages");
    table.SetTableName("KUNDEN");
    table.Open();
    // Values go by column order, so the empty variant stands at Nr, the auto-increment column, and
    // "Firma" lands in Kategorie, where it equals one of the radio values set below.
    table.AppendRecord({db::TVariant(), "Meier KG", "Bonn", "Firma"});
    std::vector<forms::TFormColumn> columns;
    data::TCvdFieldDefs& defs = table.FieldDefsCvd();
    for (int i = 0; i < defs.Count(); ++i) columns.push_back({defs[i].Name(), defs[i].DataTypeCvd(), 0, ""});
    table.Close();
    forms::TLmxMask mask;
    mask.BuildCardMask(&columns);
    mask.GetPage(0)->Caption = "Kunde";
    mask.TablePage = -1;
    mask.ShowTabs = 0xFFFF;
    auto owned = std::make_unique<forms::TLmxMaskPage>();
    owned->Caption = "Mehr";
    owned->Width = 2040;
    owned->Height = 1200;
    // AddPage takes the page over and owned is empty afterwards, so the elements are added through
    // the returned reference.
    forms::TLmxMaskPage& page = *mask.AddPage(std::move(owned));
    auto label = std::make_unique<forms::TLmxLabelElement>();
    label->Name = "KategorieLabel";
    label->Caption = "Kategorie";
    label->Left = 20, label->Top = 40, label->Right = 380, label->Bottom = 100;
    page.AddElement(std::move(label));
    std::unique_ptr<forms::TLmxMaskElement> element = forms::CreateMaskElement(5);
    element->Name = "KategorieRadio";
    element->Left = 400, element->Top = 40, element->Right = 1600, element->Bottom = 150;
    // The cast is unchecked: it relies on CreateMaskElement(5) having made a TLmxSelectionField.
    // Another kind number here would make the three assignments below undefined behaviour.
    auto& radio = static_cast<forms::TLmxSelectionField&>(*page.AddElement(std::move(element)));
    radio.FieldName = "Kategorie";
    // The form texts are single-byte ANSI, hence \xF6 for the o umlaut. The escape ends by itself
    // because the following r is no hex digit.
    radio.Values = {"Privat", "Firma", "Beh\xF6rde"};
    radio.LineCount = 3;
    auto button = std::make_unique<forms::TLmxMacroField>();
    button->Name = "StatistikKnopf";
    button->Caption = "Statistik";
    button->Action = {1, "Statistik"};
    button->Left = 20, button->Top = 220, button->Right = 600, button->Bottom = 290;
    page.AddElement(std::move(button));
    auto timer = std::make_unique<forms::TLmxTimerElement>();
    timer->Name = "Uhr";
    timer->Left = 700, timer->Top = 220, timer->Right = 760, timer->Bottom = 280;
    page.AddElement(std::move(timer));
    auto frame = std::make_unique<forms::TLmxFrameElement>();
    frame->Name = "Rahmen";
    frame->Caption = "Unten auf der Seite";
    // Ends at 1180 of the page's 1200, so the picture has something to show at the very bottom of
    // the taller page.
    frame->Left = 20, frame->Top = 900, frame->Right = 2000, frame->Bottom = 1180;
    page.AddElement(std::move(frame));
    formFile = (std::filesystem::path(dir.Native()) / "Kunden.frm").string();
    forms::WriteFormFile(mask, formFile);
    controls::InitControlsUnit(unit, 96);
  }
};

// Opens the window on the stored form and turns to the given page, counted from 1. The database
// and table names must match those the TPagesData constructor used, because the table is found by
// them.
TLookScene Pages(int page) {
  TLookScene scene;
  // The scene takes the data over, and the reference stays usable after the move, so the database,
  // form file and fake services last as long as the scene holds them.
  TPagesData& data = scene.Hold(std::make_unique<TPagesData>());
  auto table = std::make_unique<data::TCvdTable>();
  table->SetDatabaseName("LookPages");
  table->SetTableName("KUNDEN");
  window::TDataWindowEnv env{data.unit, data.prompts, data.clipboard, nullptr};
  window::TLmxDataWindow* w =
      window::OpenDataWindow(env, std::move(table), window::frAppend | window::frEdit, data.formFile);
  // When no window opens, the scene goes back with its data but without a widget.
  if (w == nullptr) return scene;
  w->setWindowTitle(QStringLiteral("Kunden"));
  w->Pages().ShowPage(page);
  scene.Widget.reset(w);
  return scene;
}

}  // namespace

void AddLooks_data_window_pages_look(TLookBook& book) {
  // The book receives functions rather than finished scenes, so each call sets up its own
  // TPagesData.
  book.Add("data_window_pages_first", [] { return Pages(1); });
  book.Add("data_window_pages_second", [] { return Pages(2); });
}

}  // namespace cvd::ui::look

// The sample's forms: generated from the tables' columns, then adjusted
// through the form model as a designer would: the KUNDEN card gets a second
// page with the orders' grid and one element of every other kind, its own
// menu, tool bar and accelerators and a validity rule.
#include <initializer_list>
#include <memory>

#include "app/model/form/form_file.h"
#include "app/model/form/lmx_mask.h"
#include "app/model/form/mask_element.h"
#include "engine/foundation/schema/data_type.h"
#include "tools/mksample/sample_internal.h"

namespace cvd::tools {
namespace {

using namespace cvd::forms;

// The columns as the form generators see them (KUNDEN without its
// AutoInc, which the card shows as a caption).
std::vector<TFormColumn> KundenColumns() {
  return {{"Nr", dtAutoInc, 0, ""},         {"Name", dtString, 0, ""},
          {"Ort", dtString, 0, ""},         {"Kategorie", dtEnum, 0, "Privat,Firma,Beh\xF6rde"},
          {"Umsatz", dtFloat, 2, ""},       {"Rabatt", dtSmallInt, 0, ""},
          {"Punkte", dtInteger, 0, ""},     {"Aktiv", dtBoolean, 0, ""},
          {"Seit", dtDate, 0, ""},          {"Anruf", dtTime, 0, ""},
          {"Geaendert", dtDateTime, 0, ""}, {"Notiz", dtMemo, 0, ""},
          {"Bild", dtBlob, 0, ""},          {"NameW", dtWideString, 0, ""},
          {"Gross", dtLargeInt, 0, ""},     {"Kennung", dtGuid, 0, ""}};
}

std::vector<TFormColumn> AuftraegeColumns() {
  return {{"Nr", dtAutoInc, 0, ""},
          {"KdNr", dtInteger, 0, ""},
          {"Kunde", dtLink, 0, ""},
          {"Positionen", dtRelation, 0, ""},
          {"Datum", dtDate, 0, ""},
          {"Betrag", dtFloat, 2, ""},
          {"Status", dtEnum, 0, "offen,geliefert,bezahlt"}};
}

template <class TElement>
TElement& Place(TLmxMaskPage& page, const std::string& name, int16_t left, int16_t top,
                int16_t right, int16_t bottom) {
  auto element = std::make_unique<TElement>();
  element->Name = name;
  element->Left = left;
  element->Top = top;
  element->Right = right;
  element->Bottom = bottom;
  return static_cast<TElement&>(*page.AddElement(std::move(element)));
}

TLmxInputField& PlaceField(TLmxMaskPage& page, int type, const std::string& name,
                           const std::string& field, int16_t top) {
  std::unique_ptr<TLmxMaskElement> element = CreateMaskElement(type);
  element->Name = name;
  element->Left = 400;
  element->Top = top;
  element->Right = 1200;
  element->Bottom = static_cast<int16_t>(top + 60);
  auto& input = static_cast<TLmxInputField&>(*page.AddElement(std::move(element)));
  input.FieldName = field;
  return input;
}

TLmxLabelElement& PlaceLabel(TLmxMaskPage& page, const std::string& name,
                             const std::string& caption, int16_t top) {
  TLmxLabelElement& label =
      Place<TLmxLabelElement>(page, name, 20, top, 380, static_cast<int16_t>(top + 60));
  label.Caption = caption;
  // Plain text as the first page's labels, not a sunken box.
  label.FrameStyle = 0;
  label.LineCount = 1;
  return label;
}

void BuildListForm(TLmxMask& mask) {
  const std::vector<TFormColumn> columns = AuftraegeColumns();
  mask.BuildTableMask(&columns, false);
}

// The second page of the card: the orders' grid and the remaining kinds.
void AddSecondPage(TLmxMask& mask) {
  auto owned = std::make_unique<TLmxMaskPage>();
  owned->Caption = "Auftr\xE4ge und mehr";
  owned->Width = 2040;
  owned->Height = 1900;
  TLmxMaskPage& page = *mask.AddPage(std::move(owned));

  TLmxConnectionField& grid = Place<TLmxConnectionField>(page, "AuftraegeGrid", 20, 20, 2000, 620);
  grid.LinkText = "AUFTRAEGE";
  grid.SortText = "ix_KdNr";
  // The grid follows the form's record: it shows the customer's orders.
  grid.FormName = "Form";
  grid.Form = std::make_unique<TLmxMask>();
  // A grid's form has two pages: the column titles, then the column controls.
  const std::vector<TFormColumn> columns = AuftraegeColumns();
  grid.Form->BuildTableMask(&columns, true);

  int16_t top = 660;
  auto next = [&top] {
    const int16_t t = top;
    top = static_cast<int16_t>(top + 80);
    return t;
  };
  int16_t t = next();
  PlaceLabel(page, "KategorieLabel2", "Kategorie", t);
  TLmxInputField& radio = PlaceField(page, 5, "KategorieRadio", "Kategorie", t);
  static_cast<TLmxSelectionField&>(radio).Values = {"Privat", "Firma", "Beh\xF6rde"};
  // Three buttons side by side, with room for the group's frame.
  radio.LineCount = 3;
  radio.Right = 1600;
  radio.Bottom = static_cast<int16_t>(t + 110);
  top = static_cast<int16_t>(top + 50);
  t = next();
  PlaceLabel(page, "GeaendertLabel2", "Ge\xE4ndert am", t);
  PlaceField(page, 7, "GeaendertPicker", "Geaendert", t);
  t = next();
  // The town once more, as a lookup field: a value typed must be the town
  // of a customer already in the table, the chooser offers those.
  PlaceLabel(page, "OrtLabel2", "Ort", t);
  TLmxInputField& lookup = PlaceField(page, 1, "OrtLookup", "Ort", t);
  lookup.SetLookupTable("KUNDEN");
  lookup.LookupColumns = "Ort";
  t = next();
  PlaceLabel(page, "PositionenLabel", "Positionen", t);
  // KUNDEN has no relation column of its own (the orders' items are
  // AUFTRAEGE.Positionen, shown by the grid above): the field stands
  // unbound, as a new one does before its column is chosen.
  TLmxInputField& relation = PlaceField(page, 10, "PositionenFeld", "", t);
  static_cast<TLmxRelationField&>(relation).AdlText = "ARTIKEL";

  t = next();
  TLmxMacroField& macro =
      Place<TLmxMacroField>(page, "StatistikKnopf", 20, t, 600, static_cast<int16_t>(t + 70));
  macro.Caption = "Statistik";
  macro.Action = {1, "Statistik"};
  t = next();
  TLmxExpressionElement& formula =
      Place<TLmxExpressionElement>(page, "RabattFormel", 20, t, 1200, static_cast<int16_t>(t + 60));
  formula.FormulaKind = 1;
  formula.ResultFormat = 6;
  formula.Formula = "Umsatz * Rabatt / 100";
  t = next();
  TLmxReferenceElement& reference = Place<TLmxReferenceElement>(page, "AuftraegeVerweis", 20, t,
                                                                1200, static_cast<int16_t>(t + 60));
  reference.FormulaKind = 1;
  reference.Formula = "\"Auftr\xE4ge anzeigen\"";
  reference.Action = {2, "Auftraege_anzeigen"};
  t = next();
  TLmxTimerElement& timer =
      Place<TLmxTimerElement>(page, "Uhr", 20, t, 100, static_cast<int16_t>(t + 60));
  timer.Interval = 600;  // tenths of a second
  timer.Action = {1, "Uhrzeit"};
  t = next();
  Place<TLmxLineElement>(page, "Trennlinie", 20, t, 2000, static_cast<int16_t>(t + 10));
  t = next();
  TLmxFrameElement& frame =
      Place<TLmxFrameElement>(page, "Rahmen", 20, t, 2000, static_cast<int16_t>(t + 300));
  frame.Caption = "Firmenlogo";
  // The logo's picture has no length of its own: the reader must find its
  // end to reach the label after it.
  TLmxLogoField& logo = Place<TLmxLogoField>(page, "Logo", 40, static_cast<int16_t>(t + 40), 300,
                                             static_cast<int16_t>(t + 280));
  logo.PictureKind = kPictureEmbedded;
  logo.Format = "jpg";
  logo.PictureBytes = SampleJpeg();
  logo.ShowMode = 1;
  TLmxLabelElement& logoText = PlaceLabel(page, "LogoText", "Beispiel GmbH", static_cast<int16_t>(t + 120));
  logoText.Left = 340;
  logoText.Right = 1200;
}

// A sub-menu of the card's menu: command ids (0 a separator; the caption
// is the standard item's) and user commands as {name, action text}.
struct TEntry {
  uint16_t Command;
  const char* Name = "";
  const char* Action = "";
};

void AddSubMenu(TMenuFilter& menu, const char* caption, std::initializer_list<TEntry> entries) {
  auto sub = std::make_unique<TSubFilterItem>();
  sub->Name = caption;
  for (const TEntry& entry : entries) {
    if (entry.Command == kUserCommand) {
      auto item = std::make_unique<TAdditionalFilterItem>();
      item->Name = entry.Name;
      item->ActionText = entry.Action;
      sub->SubMenu->Items.push_back(std::move(item));
    } else {
      sub->SubMenu->Items.push_back(std::make_unique<TFilterItem>(entry.Command));
    }
  }
  menu.Items.push_back(std::move(sub));
}

// The card's own menu, tool bar and keys: the standard record commands
// (leaving, editing, searching and moving, pages, windows) and beside them
// the card's macros, its report and its job. A filter replaces the
// standard menu, bar and keys as a whole, so what a user needs is listed.
void AddFilters(TLmxMask& mask) {
  TMenuFilter& menu = mask.MenuFilter;
  menu.NoFilter = false;
  AddSubMenu(menu, "&Tabelle", {{12008}, {0}, {12002}});
  AddSubMenu(menu, "&Bearbeiten",
             {{10570}, {0}, {24322}, {24323}, {24324}, {0}, {10510}, {10513}, {0}, {10511}, {10512}});
  AddSubMenu(menu, "&Suchen", {{10522}, {10523}, {0}, {10524}, {10525}, {10526}, {10527}});
  AddSubMenu(menu, "&Ansicht", {{10545}, {10547}, {10546}, {10581}});
  AddSubMenu(menu, "A&usf\xFChren",
             {{kUserCommand, "&Statistik", "Statistik"},
              {kUserCommand, "Serien&brief", "Serienbrief"},
              {kUserCommand, "&Auftr\xE4ge anzeigen", "Auftraege_anzeigen"}});
  // Below the macros, the table's own jobs and reports, which the frame
  // lists at the standard placeholder.
  AddSubMenu(menu, "&Drucken",
             {{kUserCommand, "&Kundenliste (Bericht)...", "Kundenliste_Bericht"},
              {kUserCommand, "Kundenliste (&Job)...", "Kundenliste_Job"},
              {0},
              {10558}});
  AddSubMenu(menu, "&Fenster", {{11999}, {24365}});

  // The record buttons with their standard pictures, then the card's own.
  mask.ToolbarFilter.NoFilter = false;
  for (uint16_t id : {12002, 0, 10524, 10525, 10526, 10527, 0, 10510, 10511, 10512, 0, 10522, 10523, 0}) {
    TToolDef tool;
    tool.CommandId = id;
    mask.ToolbarFilter.Items.push_back(tool);
  }
  TToolDef tool;
  tool.CommandId = kUserCommand;
  tool.Bitmap = SampleBmp();
  tool.ActionText = "Statistik";
  mask.ToolbarFilter.Items.push_back(tool);

  // A key list replaces every standard shortcut: the record commands keep
  // theirs, F8 switches the mark, F9 shows the linked records, F11 and F12
  // the information of the project and the product, and Ctrl+Shift+S runs
  // the statistics.
  mask.AccelFilter.NoFilter = false;
  const struct {
    uint16_t Command;
    uint16_t Key;
    uint8_t Flags;
  } keys[] = {{10570, 0x1B, 0},           {24324, 0x56, kAccelCtrl},  {10510, 0x4E, kAccelCtrl},
              {10513, 0x44, kAccelCtrl},  {10511, 0x45, kAccelCtrl},  {10522, 0x46, kAccelCtrl},
              {10523, 0x72, 0},           {10525, 0x21, kAccelCtrl},  {10526, 0x22, kAccelCtrl},
              {10547, 0x21, kAccelAlt},   {10546, 0x22, kAccelAlt},   {12002, 0x73, kAccelAlt},
              {10516, 0x77, 0},           {10556, 0x78, 0},           {12011, 0x7A, 0},
              {12012, 0x7B, 0}};
  for (const auto& key : keys) {
    TAccelDef accel;
    accel.CommandId = key.Command;
    accel.Key = key.Key;
    accel.Flags = key.Flags;
    mask.AccelFilter.Items.push_back(accel);
  }
  TAccelDef accel;
  accel.CommandId = kUserCommand;
  accel.Key = 0x53;  // S
  accel.Flags = kAccelCtrl | kAccelShift;
  accel.ActionText = "Statistik";
  mask.AccelFilter.Items.push_back(accel);
}

}  // namespace

void BuildSampleForms(const std::string& outDir) {
  TLmxMask card;
  const std::vector<TFormColumn> columns = KundenColumns();
  card.BuildCardMask(&columns);
  card.GetPage(0)->Caption = "Kunde";
  // The customers' note is formatted text: the card edits it as such.
  for (const auto& element : card.GetPage(0)->Elements)
    if (auto* memo = dynamic_cast<TLmxMemoField*>(element.get()); memo != nullptr && memo->FieldName == "Notiz")
      memo->PlainText = 0;
  AddSecondPage(card);
  // Two form pages with their tabs; no table page.
  card.TablePage = -1;
  card.ShowTabs = 0xFFFF;
  AddFilters(card);
  card.ValidityCondition = "Umsatz >= 0";
  card.ValidityErrorMessage = "Der Umsatz darf nicht negativ sein.";
  card.OnOpen = "BeimOeffnen";
  card.OnClose = "BeimSchliessen";
  WriteFormFile(card, outDir + "/" + kCardFormFile);

  TLmxMask list;
  BuildListForm(list);
  WriteFormFile(list, outDir + "/" + kListFormFile);
}

}  // namespace cvd::tools

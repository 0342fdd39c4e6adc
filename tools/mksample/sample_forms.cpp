// The sample's forms: generated from the tables' columns, then adjusted
// through the form model as a designer would: the KUNDEN card gets a second
// page with the orders' grid and one element of every other kind, its own
// menu, tool bar and accelerators and a validity rule.
#include <memory>

#include "app/forms/model/form_file.h"
#include "app/forms/model/lmx_mask.h"
#include "app/forms/model/mask_element.h"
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
  PlaceLabel(page, "ArtikelLabel", "Artikel", t);
  TLmxInputField& lookup = PlaceField(page, 1, "ArtikelLookup", "Ort", t);
  lookup.SetLookupTable("ARTIKEL");
  lookup.LookupColumns = "Bezeichnung";
  lookup.LookupIndex = "ix_Bezeichnung";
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
  reference.Action = {2, "Auftraege"};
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
  PlaceLabel(page, "LogoText", "Beispiel GmbH", static_cast<int16_t>(t + 120)).Left = 340;
}

void AddFilters(TLmxMask& mask) {
  mask.MenuFilter.NoFilter = false;
  auto statistics = std::make_unique<TAdditionalFilterItem>();
  statistics->Name = "Statistik";
  statistics->ActionText = "Statistik";
  mask.MenuFilter.Items.push_back(std::move(statistics));
  mask.MenuFilter.Items.push_back(std::make_unique<TFilterItem>(0));
  auto letter = std::make_unique<TAdditionalFilterItem>();
  letter->Name = "Serienbrief";
  letter->ActionText = "Serienbrief";
  mask.MenuFilter.Items.push_back(std::move(letter));

  mask.ToolbarFilter.NoFilter = false;
  TToolDef tool;
  tool.CommandId = kUserCommand;
  tool.Bitmap = SampleBmp();
  tool.ActionText = "Statistik";
  mask.ToolbarFilter.Items.push_back(tool);

  mask.AccelFilter.NoFilter = false;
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

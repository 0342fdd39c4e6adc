// Pictures of the form controls: a card form generated over a real engine
// table with a column of every kind that stands alone, its elements made
// into controls bound to the table's current record, and a formula label
// and a reference label below them.
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/labels.h"
#include "app/forms/controls/radio_group.h"
#include "app/forms/controls/structure.h"
#include "app/forms/controls/timer.h"
#include "app/model/form/lmx_mask.h"
#include "app/model/form/mask_element.h"
#include "data/components/database.h"
#include "data/components/field_defs.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "engine/foundation/testing/temp_directory.h"
#include "platform/db/data_link.h"
#include "platform/ui/testing/look_book.h"

namespace cvd::ui::look {
namespace {

using data::testing::Column;

// The database, its table and the form's state; the widget goes first.
struct TCardData {
  TCvdApplication& application = data::testing::Application();
  // Members are destroyed in reverse order, so the source goes before the table, the table before
  // the database, and the directory last, when nothing uses its files any more.
  testing_support::TTempDirectory dir;
  std::unique_ptr<data::TCvdDatabase> database;
  std::unique_ptr<data::TCvdTable> table;
  db::TDataSource source;
  controls::TLmxControls unit;
  forms::TLmxMask mask;
  // The creation context points at this list, so it is kept with the data for as long as the
  // controls may need it.
  std::vector<std::string> errors;

  // The enum's values go into ExtraText as a comma-separated list, set on the finished spec; the
  // constructor later hands the same text to the form column.
  static TCvdFieldSpec Status() {
    TCvdFieldSpec status = Column("Status", ctEnum, 0, data::kCvdFlagNullable);
    status.ExtraText = "neu,aktiv,ruhend";
    return status;
  }

  // Builds everything the card needs in order: the database, the table with one posted record, the
  // data source, the controls unit, and finally the form generated from the table's field
  // definitions.
  TCardData() {
    database = std::make_unique<data::TCvdDatabase>();
    database->SetDatabaseName("Look");
    database->SetLocation(dir.EngineName());
    database->SystemCatalog = true;
    database->CreateDatabase();
    database->Open();
    // Every column but Nummer gets this flag, so the record can be posted with Notiz, Bild and
    // Kennung left unset.
    const uint8_t n = data::kCvdFlagNullable;
    data::testing::CreateTable(
        database->SessionHandle,
        {"KUNDEN", 5,
         {Column("Nummer", ctAutoInc), Column("Name", ctString, 30, n), Column("Anmerkung", ctString, 120, n),
          Column("Stufe", ctSmallInt, 0, n), Column("Punkte", ctLongInt, 0, n), Column("Umsatz", ctFloat, 0, n),
          Column("Aktiv", ctBoolean, 0, n), Column("Seit", ctDate, 0, n), Column("Termin", ctTime, 0, n),
          Column("Angelegt", ctTimeStamp, 0, n), Column("Ort", ctWideString, 20, n), Column("Notiz", ctMemo, 0, n),
          Column("Bild", ctBlob, 0, n), Column("Umsatz gesamt", ctLargeInt, 0, n), Column("Kennung", ctGuid, 0, n),
          Status()},
         {}});
    table = std::make_unique<data::TCvdTable>();
    table->SetDatabaseName("Look");
    table->SetTableName("KUNDEN");
    table->Open();
    table->Append();
    table->FieldByName("Name").SetAsString("M\xFCller & S\xF6hne GmbH");
    // The literal is split after \xF6 because the f that follows is a hex digit and would be read
    // as part of the escape. The line break gives the two lines that Card makes room for.
    table->FieldByName("Anmerkung").SetAsString("Stammkunde seit der Er\xF6""ffnung,\r\nzahlt p\xFCnktlich");
    table->FieldByName("Stufe").SetAsInteger(2);
    table->FieldByName("Punkte").SetAsInteger(1250);
    // Has three decimals, one more than the two the form column asks for below, so the picture
    // shows how the number is formatted.
    table->FieldByName("Umsatz").SetAsFloat(12500.456);
    table->FieldByName("Aktiv").SetAsBoolean(true);
    table->FieldByName("Seit").SetAsString("2019-04-01");
    table->FieldByName("Termin").SetAsString("14:30:00");
    table->FieldByName("Angelegt").SetAsString("2019-04-01 09:15:00");
    table->FieldByName("Ort").SetAsString("K\xF6ln");
    // Too large for 32 bits, so it needs the large integer column.
    table->FieldByName("Umsatz gesamt").SetAsLargeInt(987654321012LL);
    table->FieldByName("Status").SetAsString("aktiv");
    table->Post();
    source.SetDataSet(table.get());
    // Has to be done before Card creates controls with this unit or converts pixels with it.
    controls::InitControlsUnit(unit, 96);

    std::vector<forms::TFormColumn> columns;
    data::TCvdFieldDefs& defs = table->FieldDefsCvd();
    for (int i = 0; i < defs.Count(); ++i) {
      const int type = defs[i].DataTypeCvd();
      // Only a float column gets decimals and only an enum column its value list; the others pass
      // 0 and an empty text.
      columns.push_back({defs[i].Name(), type, type == dtFloat ? 2 : 0, type == dtEnum ? defs[i].ExtraText : ""});
    }
    mask.BuildCardMask(&columns);
  }
};

TLookScene Card() {
  TLookScene scene;
  // The scene takes ownership, so the table, source and form outlive this function along with the
  // controls bound to them.
  TCardData& data = scene.Hold(std::make_unique<TCardData>());
  auto widget = std::make_unique<QWidget>();
  widget->setAutoFillBackground(true);
  controls::TCreateContext context{data.unit};
  context.Owner = widget.get();
  context.Parent = widget.get();
  context.DataSource = &data.source;
  context.Errors = &data.errors;
  int bottom = 0, right = 0;
  forms::TLmxMaskPage& page = *data.mask.Pages.front();
  // A pass of its own, because the line count has to be in the element before the next loop makes
  // a control from it.
  for (const auto& element : page.Elements) {
    // The remark shows its two lines in a multi-line edit.
    if (auto* input = dynamic_cast<forms::TLmxInputField*>(element.get()); input && input->FieldName == "Anmerkung")
      input->LineCount = 2;
  }
  for (const auto& element : page.Elements) {
    controls::ILmxMaskControl* control = controls::CreateMaskControl(*element, context);
    // An element that yields no control is passed over and adds nothing to the extent measured
    // below.
    if (control == nullptr) continue;
    const QRect r = control->Widget().geometry();
    bottom = std::max(bottom, r.bottom());
    right = std::max(right, r.right());
  }

  // A formula label with two decimals and a link, below the fields.
  forms::TLmxExpressionElement formula;
  // The formula text is not evaluated here; the label gets its value by hand below.
  formula.Name = "Umsatz netto";
  formula.Formula = "Umsatz / 1.19";
  formula.FormulaKind = 1;
  formula.ResultFormat = controls::kDisplayDecimals;
  formula.LineCount = 2;
  formula.FrameStyle = 5;
  formula.Left = 240;
  formula.Right = 960;
  // The extents are in pixels and elements in form units, so the position 16 pixels below the
  // fields is converted first; the 60 added for the height are units already.
  formula.Top = static_cast<int16_t>(data.unit.PixelsToUnitsY(bottom + 16));
  formula.Bottom = static_cast<int16_t>(formula.Top + 60);
  auto* label = dynamic_cast<controls::TLmxFormulaLabel*>(controls::CreateMaskControl(formula, context));
  // 12500.456 / 1.19 is about 10504.585, so a result with two decimals has something to round.
  if (label) label->ShowValue(db::TVariant(data.table->FieldByName("Umsatz").AsFloat() / 1.19));
  forms::TLmxReferenceElement link;
  link.Name = "Webseite";
  link.Formula = "www.example.org";
  link.FormulaKind = 1;
  link.Action = {2, "https://www.example.org"};
  link.FrameStyle = 0;
  link.Left = 1080;
  link.Right = 1800;
  link.Top = formula.Top;
  link.Bottom = static_cast<int16_t>(formula.Top + 60);
  if (auto* reference = controls::CreateMaskControl(link, context)) {
    // The look of a link is put on by hand: the font through the control's own SetFont, the colour
    // through the widget's palette.
    QFont font = reference->Widget().font();
    font.setUnderline(true);
    reference->SetFont(font);
    QPalette palette = reference->Widget().palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    reference->Widget().setPalette(palette);
    bottom = std::max(bottom, reference->Widget().geometry().bottom());
  }
  if (label) bottom = std::max(bottom, label->geometry().bottom());

  // Below them the controls a form adds by hand: a frame holding a radio
  // group over the status and a combo box with a value list, a button, a
  // line, a page control and a timer (shown as in the form editor).
  auto units = [&](int pixels) { return static_cast<int16_t>(data.unit.PixelsToUnitsY(pixels)); };
  // The pixel line all the following controls hang from. Their tops and bottoms are offsets from
  // it turned into units, while left and right are given in units directly.
  const int top = bottom + 20;
  forms::TLmxFrameElement frame;
  frame.Name = "Einstufung";
  frame.Caption = "Einstufung";
  frame.Left = 240;
  frame.Right = 1800;
  frame.Top = units(top);
  frame.Bottom = units(top + 150);
  // The frame and the controls inside it are siblings under one parent, so it is sent to the back
  // to keep it from covering them.
  if (auto* c = controls::CreateMaskControl(frame, context)) c->Widget().lower();
  forms::TLmxSelectionField radio;
  radio.Name = "StatusWahl";
  radio.FieldName = "Status";
  radio.DisplayKind = 4;
  // The values are what the column stores, and the list text below gives their captions in the
  // same order: aktiv goes with Aktiv, the record's status.
  radio.Values = {"neu", "aktiv", "ruhend"};
  radio.SetValueListText("Neukunde\r\nAktiv\r\nRuhend");
  radio.LineCount = 3;
  radio.Left = 300;
  radio.Right = 1100;
  radio.Top = units(top + 28);
  radio.Bottom = units(top + 84);
  controls::CreateMaskControl(radio, context);
  forms::TLmxInputField combo;
  combo.Name = "Anrede";
  // Kind 2 with a value list makes a combo box here, unlike kinds 3 and 4, which the lookup edit
  // reads.
  combo.EntryHelpKind = 2;
  combo.SetValueListText("1=Herr\r\n2=Frau\r\n3=Firma");
  combo.Left = 300;
  combo.Right = 1100;
  combo.Top = units(top + 96);
  combo.Bottom = units(top + 120);
  if (auto* c = controls::CreateMaskControl(combo, context)) {
    // No field name is set, so no record supplies a choice. Index 2 counts from zero and picks the
    // third entry, Firma.
    if (auto* box = dynamic_cast<QComboBox*>(&c->Widget())) box->setCurrentIndex(2);
  }
  forms::TLmxMacroField button;
  button.Name = "Drucken";
  button.Caption = "Drucken \x85";
  button.Action = {1, "DruckeKarte"};
  button.Left = 1250;
  button.Right = 1700;
  button.Top = units(top + 40);
  button.Bottom = units(top + 72);
  controls::CreateMaskControl(button, context);
  forms::TLmxLineElement line;
  line.Name = "Trennlinie";
  line.Style = 1;
  line.Orientation = 1;
  line.Direction = 0;
  line.Color = 0x00800000;
  line.Left = 240;
  line.Right = 1800;
  line.Top = units(top + 160);
  line.Bottom = units(top + 170);
  controls::CreateMaskControl(line, context);
  forms::TLmxPageControlElement pages;
  pages.Name = "Register";
  pages.Left = 240;
  pages.Right = 1800;
  pages.Top = units(top + 180);
  pages.Bottom = units(top + 280);
  // Each page has a caption but no elements, and its ownership passes to the page control's
  // element.
  for (const char* caption : {"Adresse", "Konto", "Notizen"}) {
    auto page = std::make_unique<forms::TLmxMaskPage>();
    page->Caption = caption;
    pages.Pages.push_back(std::move(page));
  }
  if (auto* c = controls::CreateMaskControl(pages, context)) {
    auto* control = dynamic_cast<controls::TLmxPageControl*>(c);
    if (control) {
      // The note is a child of the first sheet, which deletes it along with itself.
      auto* note = new QLabel(QStringLiteral("Die Elemente jeder Seite setzt das Datenfenster hinein."),
                              control->Sheet(0));
      note->move(12, 12);
    }
  }
  forms::TLmxTimerElement timer;
  timer.Name = "Uhr";
  timer.Left = 1850;
  // Lies further right than the 1800 at which the other added controls end, so the width is
  // measured against it below.
  timer.Right = 1910;
  timer.Top = units(top + 40);
  timer.Bottom = units(top + 100);
  if (auto* c = dynamic_cast<controls::TLmxTimer*>(controls::CreateMaskControl(timer, context)))
    c->SetDesigning(true);
  // Ten pixels below the end of the page control, which is the lowest of the added controls.
  bottom = top + 290;
  right = std::max(right, data.unit.UnitsToPixelsX(1910));
  widget->resize(right + 24, bottom + 16);
  scene.Widget = std::move(widget);
  return scene;
}

}  // namespace

// Passes the function itself, so the database and the controls are not built until the book calls
// it.
void AddLooks_controls_look(TLookBook& book) { book.Add("controls_card", Card); }

}  // namespace cvd::ui::look

// The controls unit and the factory: form units and pixels, frame styles,
// colours, anchors, the factory table over every element type and display
// kind, the round trip of each created control through its element, unique
// component names, tab order and the common script members.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QFocusEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/base/stream/lmx_stream.h"
#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/tests/control_doubles.h"
#include "app/model/form/mask_element.h"
#include "engine/foundation/schema/data_type.h"
#include "platform/image/jpeg.h"
#include "platform/image/raster.h"
#include "platform/ui/widgets/editor_style.h"

namespace {

using namespace cvd::controls;
namespace forms = cvd::forms;

// Serialises an element through its own SaveToStream, so comparing two results compares every
// saved field at once. The round-trip test below uses it for both the expected and the
// written-back element.
std::vector<uint8_t> Bytes(const forms::TLmxMaskElement& e) {
  cvd::app::TLmxWriteStream out;
  e.SaveToStream(out);
  return out.Bytes();
}

using cvd::controls::testing::TUnitFixture;

// ----- units, frames, colours, alignment, anchors ----------------------------

using ControlsUnit = TUnitFixture;

// There are 240 form units to the inch, so at 96 PPI one unit is 0.4 pixel. Left 240 gives x 96,
// the span 720 - 240 = 480 gives width 192, and height 100 gives 40.
TEST_F(ControlsUnit, FormUnitsBecomePixelsTruncatingAtTheScreensPpi) {
  forms::TLmxLabelElement e;
  e.Left = 240;
  e.Right = 720;
  e.Top = 0;
  e.Bottom = 100;
  ILmxMaskControl* c = CreateMaskControl(e, Context());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Widget().x(), 96);
  EXPECT_EQ(c->Widget().width(), 192);
  EXPECT_EQ(c->Widget().height(), 40);
  // A fresh element is written to, so its coordinates can only have come from the control and not
  // from the element it was created with.
  forms::TLmxLabelElement back;
  c->WriteProperties(back);
  EXPECT_EQ(back.Left, 240);
  EXPECT_EQ(back.Right, 720);

  // 1 pixel is 2.5 units, written as 3 so that it opens as 1 pixel again
  // (2 units would open as none).
  c->Widget().resize(1, 1);
  c->WriteProperties(back);
  EXPECT_EQ(back.Right - back.Left, 3);
  // Every place and size on the 3-pixel grid comes back as it was.
  for (int pixels = 0; pixels <= 900; pixels += 3) {
    // Three pixels are 7.5 units. Written as 8 they open as 3.2, cut to 3; written as 7 they would
    // open as 2.8, cut to 2, and the control would shrink with each save.
    EXPECT_EQ(unit.UnitsToPixelsX(unit.PixelsToUnitsX(pixels)), pixels);
    // Negative positions have to mirror the positive ones: -3 pixels become -8 units, and -3.2 is
    // cut toward zero to -3.
    EXPECT_EQ(unit.UnitsToPixelsY(unit.PixelsToUnitsY(-pixels)), -pixels);
  }

  // At 120 PPI a pixel is exactly 2 units, so writing needs no rounding. Reading still cuts: 101
  // units are 50.5 pixels and give 50.
  TLmxControls at120;
  InitControlsUnit(at120, 120);
  EXPECT_EQ(at120.UnitsToPixelsX(100), 50);
  EXPECT_EQ(at120.UnitsToPixelsY(101), 50);
  EXPECT_EQ(at120.PixelsToUnitsX(50), 100);
  EXPECT_EQ(at120.PixelsToUnitsY(1), 2);
  EXPECT_EQ(unit.UnitsToPixelsX(-5), -2);  // toward zero
}

TEST_F(ControlsUnit, FrameStylesMapToFrameTypesAndBack) {
  const struct {
    int style;
    TLmxFrameType type;
    // The style that is saved after the given one has been shown. It differs from the input
    // wherever several styles share one frame type.
    int back;
  } rows[] = {{0, ftNone, 0},       {1, ftStandard, 1},  {2, ftStandard, 1}, {3, ftStandard, 1},
              {4, ftStandard, 1},   {5, ftThin, 5},      {6, ftThick, 6},    {7, ftUnderline, 7},
              {8, ftUnderline, 7},  {9, ftStandard, 1},  {10, ftFlat, 10},   {11, ftUltraFlat, 11},
              {12, ftStandard, 1},  {-1, ftStandard, 1}, {255, ftStandard, 1}};
  // Mapping a style to a type and back normalises it. Styles 2, 3, 4, 9, 12, -1 and 255 all show
  // as the standard frame and return as 1, and 8 shows as underline and returns as 7. Saving a
  // form can therefore change such a number without changing its look.
  for (const auto& r : rows) {
    EXPECT_EQ(FrameStyleToFrameType(r.style), r.type) << r.style;
    EXPECT_EQ(FrameTypeToFrameStyle(FrameStyleToFrameType(r.style)), r.back) << r.style;
  }
  EXPECT_EQ(FrameTypeToFrameStyle(static_cast<TLmxFrameType>(9)), 1);

  cvd::ui::TEditorStyle style;
  for (TLmxFrameType t : {ftNone, ftStandard, ftThin, ftThick, ftUnderline, ftFlat, ftUltraFlat}) {
    SetEditFrameType(style, t);
    EXPECT_EQ(GetEditFrameType(style), t);
    // The frame type is set for both states alike, so the border does not change when the editor
    // gets the focus.
    EXPECT_EQ(style.Border(cvd::ui::TEditorState::Focused), style.Border(cvd::ui::TEditorState::Normal));
  }
  // A number that matches none of the frame types above must not survive in the style; it reads
  // back as the standard frame.
  SetEditFrameType(style, static_cast<TLmxFrameType>(42));
  EXPECT_EQ(GetEditFrameType(style), ftStandard);
}

TEST_F(ControlsUnit, ColoursAlignmentAndAnchorsRoundTrip) {
  bool parent = false;
  // 0xFF000000 is the element value for "use the parent's colour". The function answers clNone and
  // raises the flag passed by reference; the plain colour further down shows that it also clears
  // the flag again.
  EXPECT_EQ(ElementColorToColor(0xFF000000, parent), clNone);
  EXPECT_TRUE(parent);
  EXPECT_EQ(ColorToElementColor(clNone, true), 0xFF000000u);
  EXPECT_EQ(ElementColorToColor(0x00FF8000, parent), 0x00FF8000u);
  EXPECT_FALSE(parent);
  EXPECT_EQ(ColorToElementColor(0x00FF8000, false), 0x00FF8000u);
  // The lowest byte is red: 0x000080FF splits into blue 00, green 80 and red FF, which is
  // QColor(255, 128, 0). Reading it as RRGGBB would swap red and blue.
  EXPECT_EQ(ColorToQColor(0x000080FF), QColor(255, 128, 0));
  EXPECT_FALSE(ColorToQColor(clNone).isValid());

  EXPECT_EQ(ElementAlignmentToAlignment(0), taLeftJustify);
  EXPECT_EQ(ElementAlignmentToAlignment(1), taCenter);
  EXPECT_EQ(ElementAlignmentToAlignment(2), taRightJustify);
  // An alignment number outside 0 to 2 falls back to left, so only those three values can make the
  // round trip checked next.
  EXPECT_EQ(ElementAlignmentToAlignment(7), taLeftJustify);
  for (uint8_t a : {0, 1, 2}) EXPECT_EQ(AlignmentToElementAlignment(ElementAlignmentToAlignment(a)), a);

  // The element's bits are 8 left, 1 right, 16 top and 2 bottom. They are tested singly first,
  // because the round trip alone would still pass if two of them were swapped in both directions.
  EXPECT_EQ(ElementAnchorsToAnchors(8), akLeft);
  EXPECT_EQ(ElementAnchorsToAnchors(1), akRight);
  EXPECT_EQ(ElementAnchorsToAnchors(16), akTop);
  EXPECT_EQ(ElementAnchorsToAnchors(2), akBottom);
  // Runs through all 32 combinations of five bits and skips those containing 4, which leaves the
  // 16 that can be restored exactly.
  for (uint16_t flags = 0; flags < 32; ++flags) {
    if (flags & 4) continue;  // no anchor of its own
    EXPECT_EQ(AnchorsToElementAnchors(ElementAnchorsToAnchors(flags)), flags);
  }

  // A parent-coloured element keeps its value through a control.
  forms::TLmxLabelElement e;
  e.Color = 0xFF000000;
  ILmxMaskControl* c = CreateMaskControl(e, Context());
  // The control has to remember that its colour came from the parent. With only a resolved colour
  // it could not write 0xFF000000 back, and the element would be fixed to that colour from then
  // on.
  EXPECT_TRUE(c->MaskImpl().ParentColor());
  EXPECT_EQ(c->GetColor(), clNone);
  forms::TLmxLabelElement back;
  c->WriteProperties(back);
  EXPECT_EQ(back.Color, 0xFF000000u);
}

TEST_F(ControlsUnit, StartUpRegistersTheBlobFormatsAndThe29Classes) {
  const auto& formats = unit.BlobFormats().Formats();
  ASSERT_EQ(formats.size(), 3u);
  EXPECT_EQ(formats[0].FormatNo, 5);
  EXPECT_EQ(formats[0].Description, "Compuserve ");
  EXPECT_EQ(formats[1].Extension, "jpg");
  EXPECT_EQ(formats[2].ClassName, "TPCXBitmap");
  const uint8_t gif[] = {'G', 'I', 'F', '8', '9', 'a'};
  const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF};
  const uint8_t pcx[] = {0x0A, 5};
  const uint8_t bmp[] = {'B', 'M'};
  // Find recognises a format by the leading bytes of the data. Data that starts with no registered
  // signature, and empty data, give null, so callers have to test the result before using it.
  EXPECT_EQ(unit.BlobFormats().Find(gif)->FormatNo, 5);
  EXPECT_EQ(unit.BlobFormats().Find(jpeg)->FormatNo, 6);
  EXPECT_EQ(unit.BlobFormats().Find(pcx)->FormatNo, 2);
  EXPECT_EQ(unit.BlobFormats().Find(bmp), nullptr);
  EXPECT_EQ(unit.BlobFormats().Find(std::span<const uint8_t>()), nullptr);

  // Each format decodes through the picture library.
  cvd::image::TRaster raster;
  raster.Allocate(2, 2);
  std::fill(raster.Pixels.begin(), raster.Pixels.end(), uint8_t{200});
  std::vector<uint8_t> jpegBytes;
  ASSERT_TRUE(cvd::image::EncodeJpeg(raster, 90, jpegBytes));
  cvd::image::TRaster decoded;
  // Real encoder output is looked up here, which ties the registered signature to what the picture
  // library writes and not just to the hand-made bytes above.
  const TBlobPictureFormat* jpegFormat = unit.BlobFormats().Find(jpegBytes);
  ASSERT_NE(jpegFormat, nullptr);
  EXPECT_EQ(jpegFormat->Decode(jpegBytes, decoded), cvd::image::TImageStatus::Ok);
  EXPECT_EQ(decoded.Width, 2);
  for (const TBlobPictureFormat& f : formats) {
    // Matching a signature says nothing about the rest of the data, so the decoder has to report a
    // failure by status when nothing follows it.
    EXPECT_NE(f.Decode(f.Signature, decoded), cvd::image::TImageStatus::Ok) << f.ClassName;  // only a signature
  }

  // The 29 classes, then the memo grid button the factory also makes.
  ASSERT_EQ(unit.Classes().Names().size(), 30u);
  // Names come back in the order of registration: index 28 is the last of the 29 classes and index
  // 29 is the extra button.
  EXPECT_EQ(unit.Classes().Names().front(), "TLmxLabel");
  EXPECT_EQ(unit.Classes().Names()[28], "TLmxDBRelationEdit");
  EXPECT_EQ(unit.Classes().Names().back(), "TLmxMemoGridButton");
  // Starting again changes nothing but the screen.
  InitControlsUnit(unit, 120);
  // SetUp has already initialised this unit once. A second registration would make the list longer
  // than 30.
  EXPECT_EQ(unit.Classes().Names().size(), 30u);
  EXPECT_EQ(unit.PixelsPerInch(), 120);
}

TEST_F(ControlsUnit, PropertyLabelsAreTheGermanTable) {
  EXPECT_EQ(kPropertyLabels.size(), 83u);
  EXPECT_EQ(PropertyLabel("LmxName"), "Name");
  EXPECT_EQ(PropertyLabel("Orientation"), "Ausrichtung");
  // Labels are single-byte Latin-1 text, in which F6 is a small o umlaut and C4 a capital A
  // umlaut. A UTF-8 literal here would not compare equal.
  EXPECT_EQ(PropertyLabel("Height"), "H\xF6he");
  EXPECT_EQ(PropertyLabel("AllowEdit"), "\xC4ndernErlauben");
  EXPECT_EQ(PropertyLabel("Columns"), "Spalten");
  // A name missing from the table is returned unchanged, so the caller always has something to
  // display.
  EXPECT_EQ(PropertyLabel("NoSuchProperty"), "NoSuchProperty");
  EXPECT_EQ(PropertyLabel("lmxname"), "lmxname");  // names are compared case-sensitively
  // The literal is split because a hex escape takes in every hex digit that follows; unsplit, the
  // e would become part of the character code. The sharp s and the space each become an underscore
  // behind the Field_ prefix.
  EXPECT_EQ(FieldIdentifier("Stra\xDF" "e 1"), "Field_Stra_e_1");
}

// ----- the factory table ------------------------------------------------------

struct TChoiceRow {
  int type;
  int kind;
  // Goes into EntryHelpKind and takes effect only for elements that are input fields.
  int help;
  bool field;  // a field name is set
  bool grid;
  bool designing;
  // The class name the choice must give; empty means that the element gets no control at all.
  const char* expected;
  // Whether the control works on the data source. Types 6, 8 and 10 are bound even without a field
  // name, while the grid buttons are unbound although a field is set.
  bool bound;
};

// The choice depends on the element and its place alone, so no window or controls unit is needed.
// For most data types a field name turns the plain class into its DB counterpart, as type 1 goes
// from TLmxEdit to TLmxDBEdit. Display kind or entry help then selects among edit, combo box,
// lookup, check box, radio group and button.
TEST(ControlFactoryTable, EachElementTypeAndDisplayKindGetsItsClass) {
  const TChoiceRow rows[] = {
      {-16, 0, 0, false, false, false, "TLmxPageControl", false},
      {-13, 0, 0, false, false, false, "TLmxTimer", false},
      {-10, 0, 0, false, false, false, "TLmxReferenceLabel", false},
      {-9, 0, 0, false, false, false, "TLmxLine", false},
      {-6, 0, 0, false, false, false, "TLmxButton", false},
      {-5, 0, 0, false, false, false, "TLmxImage", false},
      {-4, 0, 0, false, false, false, "TLmxFormulaLabel", false},
      {-3, 0, 0, false, false, false, "TLmxLabel", false},
      {-2, 0, 0, false, false, false, "TLmxLabeledBevel", false},
      {-1, 0, 0, false, false, false, "TLmxDataGrid", false},
      {1, 0, 0, false, false, false, "TLmxEdit", false},
      {1, 0, 0, true, false, false, "TLmxDBEdit", true},
      {1, 0, 0, false, false, true, "TLmxDBEdit", true},  // the form editor binds empty fields
      {1, 0, 1, false, false, false, "TLmxComboBox", false},
      {1, 0, 2, true, false, false, "TLmxDBComboBox", true},
      {1, 0, 3, false, false, false, "TLmxLookupTableEdit", false},
      {1, 0, 4, true, false, false, "TLmxDBLookupTableEdit", true},
      {2, 0, 0, false, false, false, "TLmxImage", false},
      {2, 1, 0, true, false, false, "TLmxImage", true},
      {2, 2, 0, true, false, false, "TLmxDBImageButton", true},
      {2, 2, 0, true, true, false, "TLmxImageGridButton", false},
      {3, 3, 0, false, false, false, "TLmxCheckBox", false},
      {3, 3, 0, true, false, false, "TLmxDBCheckBox", true},
      {3, 0, 0, false, false, false, "TLmxComboBox", false},
      {3, 5, 0, true, false, false, "TLmxDBComboBox", true},
      {4, 4, 0, false, false, false, "TLmxRadioGroup", false},
      {4, 4, 0, true, false, false, "TLmxDBRadioGroup", true},
      {4, 5, 0, true, false, false, "TLmxDBComboBox", true},
      {5, 5, 0, false, false, false, "TLmxComboBox", false},
      {5, 0, 0, false, false, false, "TLmxRadioGroup", false},
      {6, 0, 0, false, false, false, "TLmxDBLookupTableEdit", true},
      {7, 0, 0, false, false, false, "TLmxDateTimePicker", false},
      {7, 0, 0, true, false, false, "TLmxDBDateTimePicker", true},
      {8, 0, 0, false, false, false, "TLmxDBEdit", true},
      {9, 1, 0, false, false, false, "TLmxMemo", false},
      {9, 1, 0, true, false, false, "TLmxDBMemo", true},
      {9, 2, 0, true, false, false, "TLmxDBMemoButton", true},
      {9, 2, 0, true, true, false, "TLmxMemoGridButton", false},
      {10, 0, 0, false, false, false, "TLmxDBRelationEdit", true},
      {-14, 0, 0, false, false, false, "", false},
      {-12, 0, 0, false, false, false, "", false},
      {-11, 0, 0, false, false, false, "", false},
      {-8, 0, 0, false, false, false, "", false},
  };
  for (const TChoiceRow& r : rows) {
    auto e = forms::CreateMaskElement(r.type);
    ASSERT_NE(e, nullptr) << r.type;
    e->DisplayKind = static_cast<uint16_t>(r.kind);
    // The cast gives null for elements that are not input fields, so a row's help value is simply
    // not applied to them.
    if (auto* input = dynamic_cast<forms::TLmxInputField*>(e.get())) input->EntryHelpKind = static_cast<uint16_t>(r.help);
    if (auto* field = dynamic_cast<forms::TLmxMaskField*>(e.get()); field && r.field) field->FieldName = "F";
    TControlPlace place;
    // Only the values a row names are set; everything else in the place keeps its default, so a
    // row tests just its own conditions.
    place.ParentIsGrid = r.grid;
    place.Designing = r.designing;
    const TControlChoice choice = ChooseControlClass(*e, place);
    EXPECT_EQ(choice.ClassName, r.expected) << "type " << r.type << " kind " << r.kind << " help " << r.help;
    EXPECT_EQ(choice.Bound, r.bound) << "type " << r.type << " kind " << r.kind;
  }
}

TEST(ControlFactoryTable, EditsAreMultiLineOnlyOverTextColumnsAndUndefinedEntryHelpRaises) {
  forms::TLmxInputField e;
  e.Name = "Notiz";
  e.LineCount = 3;
  e.FieldName = "Notiz";
  TControlPlace place;
  place.HasDataSource = true;
  // These three column types count as text. With a bound field both conditions must hold: a text
  // column and more than one line.
  for (int column : {int(cvd::dtString), int(cvd::dtLink), int(cvd::dtRelation)}) {
    place.ColumnType = column;
    EXPECT_TRUE(ChooseControlClass(e, place).MultiLine) << column;
  }
  // The line count is still 3 here, so the integer column alone makes the edit single-line.
  place.ColumnType = cvd::dtInteger;
  EXPECT_FALSE(ChooseControlClass(e, place).MultiLine);
  e.FieldName.clear();  // unbound: the line count alone decides
  EXPECT_TRUE(ChooseControlClass(e, place).MultiLine);
  e.LineCount = 1;
  EXPECT_FALSE(ChooseControlClass(e, place).MultiLine);

  // The field name was cleared above, so help kind 3 gives the unbound lookup class.
  e.EntryHelpKind = 3;
  EXPECT_EQ(ChooseControlClass(e, place).ClassName, "TLmxLookupTableEdit");
  // Entry help is defined for 0 to 4. Other values, up to the largest the 16-bit field can hold,
  // must throw and not fall back to a plain edit. The message names the element so that it can be
  // found in the form.
  for (uint16_t help : {5, 7, 65535}) {
    e.EntryHelpKind = help;
    try {
      ChooseControlClass(e, place);
      // Reached only when nothing was thrown; without it the test would pass silently in that
      // case.
      ADD_FAILURE() << help;
    } catch (const ELmxControlError& error) {
      EXPECT_STREQ(error.what(), "Undefined entry help for mask element Notiz");
    }
  }
}

// The type name is worked out from the element alone, so bound and unbound variants share one
// name. Display kind and entry help still matter: type 9 is "Memo" with kind 1 and "Button" with
// kind 2.
TEST(ControlFactoryTable, ControlTypeNamesFollowTheClassTheFactoryMakes) {
  const struct {
    int type;
    int kind;
    int help;
    const char* name;
  } rows[] = {{-16, 0, 0, "PageControl"}, {-13, 0, 0, "Timer"},     {-10, 0, 0, "Reference"},
              {-9, 0, 0, "Line"},          {-6, 0, 0, "Button"},    {-5, 0, 0, "Image"},
              {-4, 0, 0, "CalcLabel"},     {-3, 0, 0, "Label"},     {-2, 0, 0, "Frame"},
              {-1, 0, 0, "DataGrid"},      {1, 0, 0, "Edit"},       {1, 0, 2, "ComboBox"},
              {1, 0, 4, "LookupTable"},    {2, 1, 0, "Image"},      {2, 2, 0, "Button"},
              {3, 3, 0, "CheckBox"},       {3, 1, 0, "ComboBox"},   {4, 4, 0, "RadioGroup"},
              {4, 5, 0, "ComboBox"},       {6, 0, 0, "LookupTable"}, {7, 0, 0, "DateTimePicker"},
              {8, 0, 0, "Control"},        {9, 1, 0, "Memo"},       {9, 2, 0, "Button"},
              {10, 0, 0, "MultiLinkEdit"}, {-14, 0, 0, "Control"},  {-8, 0, 0, "Control"}};
  for (const auto& r : rows) {
    auto e = forms::CreateMaskElement(r.type);
    e->DisplayKind = static_cast<uint16_t>(r.kind);
    if (auto* input = dynamic_cast<forms::TLmxInputField*>(e.get())) input->EntryHelpKind = static_cast<uint16_t>(r.help);
    EXPECT_EQ(ControlTypeName(*e), r.name) << r.type << "/" << r.kind;
  }
}

// ----- creation and the round trip ---------------------------------------------

using ControlFactory = TUnitFixture;

// Every element type the model makes, with each display kind (and, for input
// elements, each entry help), becomes a control of a registered class (or
// none, for the types that show nothing) that writes back the element it
// read, byte for byte.
TEST_F(ControlFactory, EveryCreatedControlRoundTripsItsElement) {
  int made = 0;
  for (int type = -16; type <= 10; ++type) {
    if (type == 0 || type == -7) continue;
    for (uint16_t kind = 0; kind <= 5; ++kind) {
      for (uint16_t help = 0; help <= 4; ++help) {
        auto e = forms::CreateMaskElement(type);
        auto* input = dynamic_cast<forms::TLmxInputField*>(e.get());
        // Without an entry help the further passes would only repeat the first one.
        if (help > 0 && !input) break;
        if (input) input->EntryHelpKind = help;
        e->DisplayKind = kind;
        e->Name = "Feld " + std::to_string(made);
        e->Hint = "Hinweis \xE4";
        // These numbers are whole pixels at 96 PPI: 25, 50, 500 and 125 units are 10, 20, 200 and
        // 50 pixels. Any difference after the round trip is thus a real change and not rounding.
        e->Left = 25;
        e->Top = 50;
        e->Right = 25 + 500;
        e->Bottom = 50 + 125;
        // Style 5 has a frame type of its own and comes back as 5, unlike the styles that collapse
        // into the standard frame.
        e->FrameStyle = 5;
        e->Color = 0x00102030;
        e->FontNumber = 2;
        // Left, top and bottom. Bit 4 is left out because it has no anchor and would be lost.
        e->Anchors = 8 + 16 + 2;
        // A grid's columns come from its two-page sub-form.
        if (auto* grid = dynamic_cast<forms::TLmxConnectionField*>(e.get())) {
          grid->Form = std::make_unique<forms::TLmxMask>();
          grid->Form->AddPage(std::make_unique<forms::TLmxMaskPage>());
          grid->Form->AddPage(std::make_unique<forms::TLmxMaskPage>());
        }
        // Taken before the control is made, so a factory that alters the element is noticed as
        // long as no adjustment below saves the element anew.
        const std::vector<uint8_t> before = Bytes(*e);
        ILmxMaskControl* c = CreateMaskControl(*e, Context());
        const int shownType = e->ElementType();
        if (shownType == -14 || shownType == -12 || shownType == -11 || shownType == -8) {
          EXPECT_EQ(c, nullptr) << type;
          continue;
        }
        ASSERT_NE(c, nullptr) << type << "/" << kind << "/" << help;
        ++made;
        EXPECT_TRUE(unit.Classes().Has(c->ClassName()) || c->ClassName() == "TLmxMemoGridButton")
            << c->ClassName();
        // An auto-number element shows as an edit, whose script class is
        // "Edit", while the name table answers "Control" for its type.
        if (e->ElementType() != 8) {
          EXPECT_EQ(c->GetElementType(), ControlTypeName(*e));
        }
        EXPECT_EQ(c->GetLmxName(), e->Name);
        // The adjustments below change e itself and then save it again. They therefore add up, and
        // one control can need several of them; working on the earlier bytes would lose the
        // previous change.
        std::vector<uint8_t> expected = before;
        const std::string cls = c->ClassName();
        if (cls == "TLmxEdit" || cls == "TLmxDBEdit" || cls == "TLmxDateTimePicker" || cls == "TLmxComboBox" ||
            cls == "TLmxCheckBox" || cls == "TLmxLookupTableEdit" || cls == "TLmxDBLookupTableEdit" ||
            cls == "TLmxDBRelationEdit") {
          // An editor's height follows its line count and font: the element
          // comes back with that height and otherwise as it was.
          e->Bottom = static_cast<int16_t>(e->Top + unit.PixelsToUnitsY(c->Widget().height()));
          // An auto-number element is read-only whatever it said.
          if (input && e->ElementType() == 8) input->ReadOnly = 1;
          expected = Bytes(*e);
        }
        // A grid writes its action as a procedure.
        if (auto* grid = dynamic_cast<forms::TLmxConnectionField*>(e.get())) {
          grid->Action.Kind = 1;
          expected = Bytes(*e);
        }
        // Controls with fewer looks (buttons, page controls, grids) or none
        // (lines, timers) write back the frame they show.
        if (c->GetFrameType() != FrameStyleToFrameType(e->FrameStyle)) {
          e->FrameStyle = static_cast<int16_t>(FrameTypeToFrameStyle(c->GetFrameType()));
          expected = Bytes(*e);
        }
        if (c->ClassName() == "TLmxMemo" || c->ClassName() == "TLmxDBMemo" ||
            (c->ClassName() == "TLmxImage" && e->ElementType() == 2)) {
          // A memo and a picture field write themselves as display kind 1.
          e->DisplayKind = 1;
          expected = Bytes(*e);
        }
        // The control supplies the new element itself, so its type is checked before the bytes.
        // The element starts with its defaults, and a property that WriteProperties leaves out
        // shows up as a difference.
        auto back = c->CreateElement();
        ASSERT_EQ(back->ElementType(), e->ElementType()) << c->ClassName();
        c->WriteProperties(*back);
        EXPECT_EQ(Bytes(*back), expected) << type << "/" << kind << "/" << help << " " << c->ClassName();
        // The widget is deleted and not the interface pointer, and c must not be used after this.
        // Qt takes a deleted child out of its parent, so the window does not delete it a second
        // time.
        delete &c->Widget();
      }
    }
  }
  // A lower bound on the controls made, so that the loops cannot pass by skipping nearly
  // everything.
  EXPECT_GT(made, 60);
  EXPECT_TRUE(errors.empty());
}

TEST_F(ControlFactory, AnInvisibleButtonShowsAsALinkAtRunTimeAndAsAButtonInTheEditor) {
  forms::TLmxMacroField m;
  m.Name = "Drucken";
  m.Visible = 0;
  m.Action.Kind = 1;
  m.Action.Text = "DruckeAlles";
  m.FontNumber = 3;
  ILmxMaskControl* run = CreateMaskControl(m, Context());
  EXPECT_EQ(run->ClassName(), "TLmxReferenceLabel");
  // The replacement link takes over name, action and font, uses the parent's colour and has no
  // frame.
  auto ref = MacroToReferenceElement(m);
  EXPECT_EQ(ref->Name, "Drucken");
  EXPECT_EQ(ref->Color, 0xFF000000u);
  EXPECT_EQ(ref->FrameStyle, 0);
  // The source has 0 here. Copying it would hide the link as well, and nothing would be left to
  // click.
  EXPECT_EQ(ref->Visible, 1);
  EXPECT_EQ(ref->Action.Kind, 1);
  EXPECT_EQ(ref->Action.Text, "DruckeAlles");
  EXPECT_EQ(ref->FormulaKind, 1);
  EXPECT_EQ(ref->FontNumber, 3);

  // Context() returns a new value on each call, so setting the flag here does not affect other
  // creations.
  TCreateContext design = Context();
  design.Designing = true;
  EXPECT_EQ(CreateMaskControl(m, design)->ClassName(), "TLmxButton");
}

TEST_F(ControlFactory, AnElementTypeOutsideTheTableGivesANamedPlaceholderAndAMessage) {
  forms::TLmxLabelElement strange(42);
  strange.Name = "Seltsam";
  // An unknown type must not end in null, which is the answer for elements that show nothing. The
  // placeholder keeps the element visible by its name, and the message reports both name and type
  // number.
  ILmxMaskControl* c = CreateMaskControl(strange, Context());
  ASSERT_NE(c, nullptr);
  auto* label = dynamic_cast<TLmxPlaceholderControl*>(c);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Seltsam");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Seltsam"), std::string::npos);
  EXPECT_NE(errors[0].find("42"), std::string::npos);
}

// ----- names, tab order, script members ---------------------------------------

TEST_F(ControlFactory, ComponentNamesAreUniqueIdentifiersInTheOwner) {
  forms::TLmxLabelElement a, b;
  a.Name = "Kunden Nr";
  b.Name = "Preis";
  ILmxMaskControl* first = CreateMaskControl(a, Context());
  ILmxMaskControl* second = CreateMaskControl(b, Context());
  EXPECT_EQ(first->Widget().objectName(), "Kunden_Nr");
  second->SetLmxName("Kunden Nr");
  // The element name keeps its space; only the widget's object name is turned into an identifier
  // and made unique.
  EXPECT_EQ(second->GetLmxName(), "Kunden Nr");
  EXPECT_EQ(second->Widget().objectName(), "Kunden_Nr1");
  forms::TLmxLabelElement c3;
  c3.Name = "kunden_nr";  // component names ignore case
  // Without regard to case, kunden_nr is taken by the first control and kunden_nr1 by the second,
  // so the number goes on to 2. The spelling given by the element is kept.
  EXPECT_EQ(CreateMaskControl(c3, Context())->Widget().objectName(), "kunden_nr2");
  // Its own name again keeps it.
  second->SetLmxName("Kunden Nr");
  EXPECT_EQ(second->Widget().objectName(), "Kunden_Nr1");
  first->SetLmxName("1a \xFC");
  // A leading digit gets an underscore before it, the space becomes one, and the u umlaut is
  // written out as ue.
  EXPECT_EQ(first->Widget().objectName(), "_1a_ue");
}

TEST_F(ControlFactory, TabOrderListsTheFocusableMaskControlsOnly) {
  forms::TLmxInputField e1, e2;
  forms::TLmxLabelElement label;
  e1.Name = "Eins";
  e2.Name = "Zwei";
  label.Name = "Text";
  // The focus chain follows creation: Zwei, Text, Eins.
  ILmxMaskControl* c2 = CreateMaskControl(e2, Context());
  ILmxMaskControl* l = CreateMaskControl(label, Context());
  ILmxMaskControl* c1 = CreateMaskControl(e1, Context());
  // The label gets the same focus policy as the edits, so its absence from the tab order must come
  // from what it is and not from its policy.
  for (ILmxMaskControl* c : {c1, l, c2}) c->Widget().setFocusPolicy(Qt::StrongFocus);
  EXPECT_FALSE(IsTabStopControl(&l->Widget()));
  EXPECT_TRUE(IsTabStopControl(&c1->Widget()));
  const auto order = TabOrderMaskControls(window);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], c2);
  EXPECT_EQ(order[1], c1);
  // The search climbs from a widget through its parents, so a child inside an editor leads to that
  // editor, while the window has no mask control above it. This widget is on the stack and goes
  // out of scope before its parent is destroyed.
  QWidget inner(&c1->Widget());
  EXPECT_EQ(FindMaskControl(&inner), c1);
  EXPECT_EQ(FindMaskControl(&window), nullptr);
}

TEST_F(ControlFactory, CommonScriptMembersReadAndWriteAndMemberZeroTakesThePendingError) {
  forms::TLmxLabelElement e;
  e.Left = 240;
  e.Top = 480;
  e.Right = 480;
  e.Bottom = 720;
  e.Hint = "Hilfe";
  e.Color = 0x00112233;
  ILmxMaskControl* c = CreateMaskControl(e, Context());
  cvd::TUserStack frame;
  int16_t code = -1;
  // The index is the member number and entry 0 is unused: colour, visible, left, top, width,
  // height. Places and sizes are pixels, so top 480 units reads as 192. Visible reads 1 although
  // the window was never shown, so it is the control's own setting.
  const int64_t expected[] = {0, 0x00112233, 1, 96, 192, 96, 96};
  for (uint16_t member = 1; member <= 6; ++member) {
    // Reset before each call, so that a member which writes no result cannot pass on the value of
    // the one before.
    frame.Entries[0].Integer = -1;
    c->InvokeMember(kMemberRead, member, code, frame);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(frame.Entries[0].Integer, expected[member]) << member;
  }
  frame.Entries[0].Text = nullptr;
  c->InvokeMember(kMemberRead, 7, code, frame);
  EXPECT_EQ(cvd::WideBufferText(frame.Entries[0].Text), u"Hilfe");

  // A read leaves its result in entry 0, while a write takes the new value from entry 2. The width
  // is given in pixels, without conversion from form units.
  frame.Entries[2].Integer = 50;
  c->InvokeMember(kMemberWrite, 5, code, frame);
  EXPECT_EQ(c->Widget().width(), 50);
  frame.Entries[2].Integer = 0;
  c->InvokeMember(kMemberWrite, 2, code, frame);
  // isHidden tells an explicit hide apart from a parent that is not shown; isVisible would be
  // false here in any case.
  EXPECT_TRUE(c->Widget().isHidden());

  unit.PendingError = u"\"x\" ist kein g\u00fcltiger Zeitstempel";
  c->InvokeMember(kMemberRead, 0, code, frame);
  EXPECT_EQ(cvd::WideBufferText(frame.Entries[0].Text), u"\"x\" ist kein g\u00fcltiger Zeitstempel");
  // Reading member 0 hands the error over once and clears it, so the next read gives an empty text
  // and a script does not see the same error twice.
  EXPECT_TRUE(unit.PendingError.empty());
  c->InvokeMember(kMemberRead, 0, code, frame);
  EXPECT_EQ(cvd::WideBufferText(frame.Entries[0].Text), u"");
  cvd::SetWideBuffer(frame.Entries[0].Text, nullptr);
}

TEST_F(ControlFactory, AControlsClickDoubleClickEnterAndExitReachItsHandlers) {
  forms::TLmxLabelElement e;
  // At 96 PPI this makes the control 192 by 96 pixels, so the point (5, 5) used below lies inside
  // it and (500, 5) outside.
  e.Right = 480;
  e.Bottom = 240;
  TControlCreateArgs args{unit};
  args.Owner = &window;
  args.Parent = &window;
  ILmxMaskControl* c = PlaceholderFactory("TLmxTimer")(args);
  c->ReadProperties(e);
  std::vector<std::string> log;
  c->SetOnClick([&](ILmxMaskControl& sender) { log.push_back(&sender == c ? "click" : "?"); });
  c->SetOnDblClick([&](ILmxMaskControl&) { log.push_back("double"); });
  c->SetOnEnter([&](ILmxMaskControl&) { log.push_back("enter"); });
  c->SetOnExit([&](ILmxMaskControl&) { log.push_back("exit"); });
  QWidget& w = c->Widget();
  auto mouse = [&](QEvent::Type type, QPointF at, Qt::MouseButton button) {
    QMouseEvent event(type, at, w.mapToGlobal(at), button, button, Qt::NoModifier);
    // sendEvent delivers at once and without a visible window, so the log is complete when the
    // call returns.
    QCoreApplication::sendEvent(&w, &event);
  };
  mouse(QEvent::MouseButtonRelease, {5, 5}, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, {5, 5}, Qt::RightButton);
  mouse(QEvent::MouseButtonRelease, {500, 5}, Qt::LeftButton);  // released outside
  mouse(QEvent::MouseButtonDblClick, {5, 5}, Qt::LeftButton);
  QFocusEvent in(QEvent::FocusIn), out(QEvent::FocusOut);
  QCoreApplication::sendEvent(&w, &in);
  QCoreApplication::sendEvent(&w, &out);
  // Exactly four entries show that the right button and the release outside the control called no
  // handler.
  EXPECT_EQ(log, (std::vector<std::string>{"click", "double", "enter", "exit"}));
  EXPECT_TRUE(c->GetOnEnter());
  // An empty handler removes the old one. The focus event sent next must neither add to the log
  // nor fail on calling an empty function.
  c->SetOnEnter({});
  QCoreApplication::sendEvent(&w, &in);
  EXPECT_EQ(log.size(), 4u);
}

TEST(ControlScriptClasses, ControlComesFirstAndEveryClassDerivesAsDeclared) {
  const auto classes = ControlScriptClasses();
  ASSERT_EQ(classes.size(), 20u);
  EXPECT_STREQ(classes[0].Name, "Control");
  EXPECT_STREQ(classes[2].Base, "Label");      // CalcLabel
  EXPECT_STREQ(classes[3].Base, "CalcLabel");  // Reference
  EXPECT_STREQ(classes.back().Name, "Line");
  // Numbers 0 to 7 are the members common to all controls: the pending error, the six numeric
  // properties and the hint. A class's own members start at 8 so that they do not hide one of
  // these; Control itself, at index 0, is left out of the check.
  for (size_t i = 1; i < classes.size(); ++i) {
    for (const auto& m : classes[i].OwnMembers) EXPECT_GE(m.Number, 8) << classes[i].Name;
  }
  const auto common = CommonMemberDecls();
  ASSERT_EQ(common.size(), 7u);
  EXPECT_STREQ(common[6].Name, "Hint");
  EXPECT_STREQ(common[6].ResultType, "String");
  EXPECT_EQ(CommonMemberDecls(6).size(), 6u);
}

}  // namespace

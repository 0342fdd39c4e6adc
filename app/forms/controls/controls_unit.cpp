// The controls unit: its start-up list, the class registry and blob picture
// formats, the conversions, names and data routines, and the script class
// "Control" with its common members. The German property labels live in
// property_labels.cpp.
#include "app/forms/controls/controls_unit.h"

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cstring>

#include "app/base/stream/lmx_utils.h"
#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/data_grid.h"
#include "app/forms/controls/edits.h"
#include "app/forms/controls/image.h"
#include "app/forms/controls/labels.h"
#include "app/forms/controls/button.h"
#include "app/forms/controls/check_box.h"
#include "app/forms/controls/combo_box.h"
#include "app/forms/controls/date_picker.h"
#include "app/forms/controls/radio_group.h"
#include "app/forms/controls/structure.h"
#include "app/forms/controls/timer.h"
#include "app/forms/controls/memo.h"
#include "app/forms/controls/link_edits.h"
#include "app/forms/controls/editor_buttons.h"
#include "app/model/form/mask_element.h"
#include "data/tools/blob_provider.h"
#include "data/components/dataset.h"
#include "data/components/field_defs.h"
#include "data/components/table.h"
#include "engine/foundation/files/file_utils.h"
#include "platform/db/data_link.h"
#include "engine/foundation/schema/data_type.h"
#include "modules/scripting/scripting.h"
#include "platform/image/bmp.h"
#include "platform/image/gif.h"
#include "platform/image/jpeg.h"
#include "platform/image/pcx.h"
#include "platform/image/raster.h"
#include "platform/os/text_codec.h"
#include "platform/ui/widgets/editor_style.h"

namespace cvd::controls {

// ===== the class registry ======================================================

void TControlClassRegistry::Register(const std::string& className, TControlFactory factory) {
  // The test has to come before the assignment below, which inserts the key. Registering a name
  // again replaces its factory but keeps its place in the name list, without a second entry.
  if (!factories_.contains(className)) names_.push_back(className);
  factories_[className] = std::move(factory);
}

bool TControlClassRegistry::Has(const std::string& className) const { return factories_.contains(className); }

ILmxMaskControl* TControlClassRegistry::Create(const std::string& className, const TControlCreateArgs& args) const {
  const auto found = factories_.find(className);
  // An unknown name and an empty factory both give null; calling an empty std::function would
  // throw. CreateMaskControl turns the null into a placeholder with an error line.
  if (found == factories_.end() || !found->second) return nullptr;
  return found->second(args);
}

// ===== blob picture formats ====================================================

void TBlobPictureFormats::Register(TBlobPictureFormat format) { formats_.push_back(std::move(format)); }

// The first format whose signature matches the start of the data wins, so registration order
// decides where one signature is the beginning of another. The returned pointer leads into the
// vector and may dangle after another Register.
const TBlobPictureFormat* TBlobPictureFormats::Find(std::span<const uint8_t> bytes) const {
  for (const TBlobPictureFormat& format : formats_) {
    // An empty signature would match any data, so such a format is never found by content. The
    // length test must come first, since the comparison below reads as many bytes as the signature
    // has.
    if (format.Signature.empty() || bytes.size() < format.Signature.size()) continue;
    if (std::equal(format.Signature.begin(), format.Signature.end(), bytes.begin())) return &format;
  }
  return nullptr;
}

// ===== start-up ================================================================

const std::array<const char*, 29> kControlClassNames = {
    "TLmxLabel",          "TLmxFormulaLabel",    "TLmxReferenceLabel",   "TLmxButton",
    "TLmxEdit",           "TLmxDBEdit",          "TLmxDataGrid",         "TLmxDateTimePicker",
    "TLmxDBDateTimePicker", "TLmxCheckBox",      "TLmxDBCheckBox",       "TLmxComboBox",
    "TLmxDBComboBox",     "TLmxMemo",            "TLmxDBMemo",           "TLmxDBMemoButton",
    "TLmxDBImageButton",  "TLmxRadioGroup",      "TLmxDBRadioGroup",     "TLmxImageGridButton",
    "TLmxImage",          "TLmxLabeledBevel",    "TLmxLine",             "TLmxTimer",
    "TLmxPageControl",    "TLmxTabSheet",        "TLmxLookupTableEdit",  "TLmxDBLookupTableEdit",
    "TLmxDBRelationEdit",
};

namespace {

// The factory of each class, in registration order. A class that is not
// built yet stands in with the placeholder, so that every element a form
// may hold still gets a control.
TControlFactory FactoryOf(const std::string& className) {
  if (className == "TLmxLabel") return [](const TControlCreateArgs& a) -> ILmxMaskControl* { return new TLmxLabel(a); };
  if (className == "TLmxFormulaLabel")
    return [](const TControlCreateArgs& a) -> ILmxMaskControl* { return new TLmxFormulaLabel(a); };
  if (className == "TLmxReferenceLabel")
    return [](const TControlCreateArgs& a) -> ILmxMaskControl* { return new TLmxReferenceLabel(a); };
  if (className == "TLmxEdit")
    return [](const TControlCreateArgs& a) -> ILmxMaskControl* { return new TLmxEdit(a, a.MultiLine); };
  if (className == "TLmxDBEdit") {
    // The edit is the one DB class here that also needs the multi-line flag when it is
    // constructed. The table decides that flag from the line count and the column type.
    return [](const TControlCreateArgs& a) -> ILmxMaskControl* {
      auto* edit = new TLmxDBEdit(a, a.MultiLine);
      edit->SetDataSource(a.DataSource);
      return edit;
    };
  }
  // A bound ("DB") class binds to the data source it is given.
  auto bound = [](auto make) {
    // The inner factory is captured by value, since the returned function outlives this call. The
    // control is fully constructed before SetDataSource runs on it.
    return [make](const TControlCreateArgs& a) -> ILmxMaskControl* {
      ILmxMaskControl* control = make(a);
      control->SetDataSource(a.DataSource);
      return control;
    };
  };
  if (className == "TLmxDateTimePicker")
    return [](const TControlCreateArgs& a) -> ILmxMaskControl* { return new TLmxDateTimePicker(a); };
  if (className == "TLmxDBDateTimePicker")
    return bound([](const TControlCreateArgs& a) -> ILmxMaskControl* { return new TLmxDBDateTimePicker(a); });
  if (className == "TLmxCheckBox")
    return [](const TControlCreateArgs& a) -> ILmxMaskControl* { return new TLmxCheckBox(a); };
  if (className == "TLmxDBCheckBox")
    return bound([](const TControlCreateArgs& a) -> ILmxMaskControl* { return new TLmxDBCheckBox(a); });
  if (className == "TLmxComboBox")
    return [](const TControlCreateArgs& a) -> ILmxMaskControl* { return new TLmxComboBox(a); };
  if (className == "TLmxDBComboBox")
    return bound([](const TControlCreateArgs& a) -> ILmxMaskControl* { return new TLmxDBComboBox(a); });
  if (className == "TLmxRadioGroup")
    return [](const TControlCreateArgs& a) -> ILmxMaskControl* { return new TLmxRadioGroup(a); };
  if (className == "TLmxDBRadioGroup")
    return bound([](const TControlCreateArgs& a) -> ILmxMaskControl* { return new TLmxDBRadioGroup(a); });
  if (className == "TLmxButton")
    return [](const TControlCreateArgs& a) -> ILmxMaskControl* { return new TLmxButton(a); };
  if (className == "TLmxLabeledBevel")
    return [](const TControlCreateArgs& a) -> ILmxMaskControl* { return new TLmxLabeledBevel(a); };
  if (className == "TLmxPageControl")
    return [](const TControlCreateArgs& a) -> ILmxMaskControl* { return new TLmxPageControl(a); };
  if (className == "TLmxTabSheet") {
    // A sheet goes onto the page control it is made on; anywhere else it
    // stands alone until a page control takes it.
    return [](const TControlCreateArgs& a) -> ILmxMaskControl* {
      // On a page control the sheet is made by AddPage, which gets none of the arguments; the page
      // control sets the sheet up itself.
      if (auto* pages = dynamic_cast<TLmxPageControl*>(a.Parent)) return pages->AddPage();
      return new TLmxTabSheet(a, nullptr);
    };
  }
  if (className == "TLmxLine") return [](const TControlCreateArgs& a) -> ILmxMaskControl* { return new TLmxLine(a); };
  if (className == "TLmxTimer")
    return [](const TControlCreateArgs& a) -> ILmxMaskControl* { return new TLmxTimer(a); };
  if (className == "TLmxDataGrid")
    return [](const TControlCreateArgs& a) -> ILmxMaskControl* { return new TLmxDataGrid(a); };
  if (className == "TLmxImage") {
    return [](const TControlCreateArgs& a) -> ILmxMaskControl* {
      auto* image = new TLmxImage(a);
      // There is one image class for bound and unbound use. CreateMaskControl passes a null source
      // for an unbound image, so this call then binds it to nothing.
      image->SetDataSource(a.DataSource);
      return image;
    };
  }
  if (className == "TLmxMemo") return [](const TControlCreateArgs& a) -> ILmxMaskControl* { return new TLmxMemo(a); };
  if (className == "TLmxDBMemo") {
    return [](const TControlCreateArgs& a) -> ILmxMaskControl* {
      auto* memo = new TLmxDBMemo(a);
      memo->SetDataSource(a.DataSource);
      return memo;
    };
  }
  if (className == "TLmxDBMemoButton")
    return bound([](const TControlCreateArgs& a) -> ILmxMaskControl* { return new TLmxDBMemoButton(a); });
  if (className == "TLmxDBImageButton")
    return bound([](const TControlCreateArgs& a) -> ILmxMaskControl* { return new TLmxDBImageButton(a); });
  if (className == "TLmxImageGridButton")
    return [](const TControlCreateArgs& a) -> ILmxMaskControl* { return new TLmxImageGridButton(a); };
  if (className == "TLmxMemoGridButton")
    return [](const TControlCreateArgs& a) -> ILmxMaskControl* { return new TLmxMemoGridButton(a); };
  if (className == "TLmxLookupTableEdit")
    return [](const TControlCreateArgs& a) -> ILmxMaskControl* { return new TLmxLookupTableEdit(a); };
  if (className == "TLmxDBLookupTableEdit")
    return bound([](const TControlCreateArgs& a) -> ILmxMaskControl* { return new TLmxDBLookupTableEdit(a); });
  if (className == "TLmxDBRelationEdit")
    return bound([](const TControlCreateArgs& a) -> ILmxMaskControl* { return new TLmxDBRelationEdit(a); });
  // Reached for any name without a branch above. A class added to the name list but forgotten here
  // thus shows as a placeholder and raises no error.
  return PlaceholderFactory(className);
}

image::TImageStatus DecodeGifBlob(std::span<const uint8_t> bytes, image::TRaster& raster) {
  return image::DecodeGif(bytes, raster);
}
image::TImageStatus DecodeJpegBlob(std::span<const uint8_t> bytes, image::TRaster& raster) {
  return image::DecodeJpeg(bytes, raster);
}
// A PCX picture is shown as the bitmap it converts into.
image::TImageStatus DecodePcxBlob(std::span<const uint8_t> bytes, image::TRaster& raster) {
  std::vector<uint8_t> bmp;
  const image::TImageStatus status = image::TPCXBitmap::ToBmp(bytes, bmp);
  // A failed conversion hands its status on unchanged, and the raster is not touched.
  if (status != image::TImageStatus::Ok) return status;
  return image::DecodeBmp(bmp, raster);
}

}  // namespace

// Has to run before the first control is created, since it fills the registry CreateMaskControl
// draws on. Calling it again replaces the class factories but appends the picture formats once
// more, because their Register does not look for duplicates.
void InitControlsUnit(TLmxControls& unit, int pixelsPerInch) {
  unit.PendingError.clear();
  unit.SetPixelsPerInch(pixelsPerInch);
  TBlobPictureFormats& formats = unit.BlobFormats();
  // The signatures begin with three different bytes, so their order does not matter here. The PCX
  // signature is a single byte: any blob that starts with 0x0A is taken for PCX unless a format
  // registered earlier claims it.
  formats.Register({5, "TGIFImage", {'G', 'I', 'F', '8'}, "Compuserve ", "gif", &DecodeGifBlob});
  formats.Register({6, "TJPEGImage", {0xFF, 0xD8}, "JPEG", "jpg", &DecodeJpegBlob});
  formats.Register({2, "TPCXBitmap", {0x0A}, "PCX", "pcx", &DecodePcxBlob});
  unit.ImageRules = std::make_shared<data::TImageFormatRules>();
  data::RegisterApplicationImageFormats(*unit.ImageRules);
  for (const char* name : kControlClassNames) unit.Classes().Register(name, FactoryOf(name));
  // The factory makes a memo grid button for every memo column of a grid;
  // the list above lacks it, the picture's twin is there.
  unit.Classes().Register("TLmxMemoGridButton", FactoryOf("TLmxMemoGridButton"));
}

// ===== conversions =============================================================

QColor ColorToQColor(TColor color) {
  // Must come before the system colour test and the RGB split, so that "no colour" yields an
  // invalid QColor and not some real colour.
  if (color == clNone) return {};
  // A top byte of 0xFF marks a system colour whose index is in the low byte. The palette is asked
  // on each call, so a changed application palette shows at the next conversion.
  if ((color & 0xFF000000u) == 0xFF000000u) {
    // The platform's system colours by their index.
    const QPalette palette = QGuiApplication::palette();
    switch (color & 0xFF) {
      case 0: return palette.color(QPalette::Base);            // scroll bar
      case 1: case 2: return palette.color(QPalette::Window);  // background, active caption
      case 4: return palette.color(QPalette::Window);          // menu
      case 5: return palette.color(QPalette::Base);            // window
      case 7: case 8: return palette.color(QPalette::Text);    // menu text, window text
      case 13: return palette.color(QPalette::Highlight);
      case 14: return palette.color(QPalette::HighlightedText);
      case 15: return palette.color(QPalette::Button);          // button face
      case 16: return palette.color(QPalette::Dark);            // button shadow
      case 17: return palette.color(QPalette::PlaceholderText);  // grey text
      case 18: return palette.color(QPalette::ButtonText);
      case 20: return palette.color(QPalette::Light);           // button highlight
      case 23: return palette.color(QPalette::ToolTipText);
      case 24: return palette.color(QPalette::ToolTipBase);
      default: return palette.color(QPalette::Window);
    }
  }
  // Red is in the lowest byte and blue in the third, the reverse of the usual RRGGBB notation.
  // Example: 0x00FF8000 gives red 0, green 128, blue 255. The top byte is ignored here.
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

TColor ElementColorToColor(uint32_t elementColor, bool& isParentColor) {
  // Callers must look at the flag and not just at the result: the parent colour comes back as
  // clNone, which by itself cannot be told from a stored clNone. ColorToElementColor needs the
  // same flag to restore the marker.
  isParentColor = elementColor == kElementParentColor;
  return isParentColor ? clNone : elementColor;
}

uint32_t ColorToElementColor(TColor color, bool isParentColor) {
  return isParentColor ? kElementParentColor : color;
}

// Several numbers share a frame type, so the way back through FrameTypeToFrameStyle gives one
// fixed number for each type. Example: 8 becomes ftUnderline and is written as 7; 3 becomes
// ftStandard and is written as 1.
TLmxFrameType FrameStyleToFrameType(int frameStyle) {
  switch (frameStyle) {
    case 0: return ftNone;
    case 5: return ftThin;
    case 6: return ftThick;
    case 7: case 8: return ftUnderline;
    case 10: return ftFlat;
    case 11: return ftUltraFlat;
    default: return ftStandard;
  }
}

int FrameTypeToFrameStyle(TLmxFrameType frameType) {
  switch (frameType) {
    case ftNone: return 0;
    case ftThin: return 5;
    case ftThick: return 6;
    case ftUnderline: return 7;
    case ftFlat: return 10;
    case ftUltraFlat: return 11;
    default: return 1;
  }
}

// The editor style knows the seven frames as borders of its own; the
// underline is the single border with only its bottom edge.
TLmxFrameType GetEditFrameType(const ui::TEditorStyle& style) {
  switch (style.FrameType()) {
    case ui::TFrameType::None: return ftNone;
    case ui::TFrameType::Thin: return ftThin;
    case ui::TFrameType::Underline: return ftUnderline;
    case ui::TFrameType::Thick: return ftThick;
    case ui::TFrameType::Flat: return ftFlat;
    case ui::TFrameType::UltraFlat: return ftUltraFlat;
    default: return ftStandard;
  }
}

// The counterpart of GetEditFrameType; a new frame type needs a case in both, or it falls back to
// the standard frame in one direction.
void SetEditFrameType(ui::TEditorStyle& style, TLmxFrameType frameType) {
  switch (frameType) {
    case ftNone: style.SetFrameType(ui::TFrameType::None); break;
    case ftThin: style.SetFrameType(ui::TFrameType::Thin); break;
    case ftThick: style.SetFrameType(ui::TFrameType::Thick); break;
    case ftUnderline: style.SetFrameType(ui::TFrameType::Underline); break;
    case ftFlat: style.SetFrameType(ui::TFrameType::Flat); break;
    case ftUltraFlat: style.SetFrameType(ui::TFrameType::UltraFlat); break;
    default: style.SetFrameType(ui::TFrameType::Standard); break;
  }
}

Qt::Alignment HorizontalAlignment(TAlignment alignment) {
  switch (alignment) {
    case taCenter: return Qt::AlignHCenter;
    case taRightJustify: return Qt::AlignRight;
    default: return Qt::AlignLeft;
  }
}

// Element texts are 8-bit strings and widgets hold UTF-16. Texts that pass between the two should
// use this pair, so that both directions go through the same codec.
QString FromAnsiText(const std::string& text) { return QString::fromStdU16String(os::AnsiToWide(text)); }
std::string ToAnsiText(const QString& text) { return os::WideToAnsi(text.toStdU16String()); }

TAlignment ElementAlignmentToAlignment(uint8_t value) {
  // Anything but 1 and 2 means left, and left is written back as 0. An unexpected value such as 7
  // therefore becomes 0 once the element is saved.
  return value == 1 ? taCenter : value == 2 ? taRightJustify : taLeftJustify;
}

uint8_t AlignmentToElementAlignment(TAlignment alignment) {
  return alignment == taCenter ? 1 : alignment == taRightJustify ? 2 : 0;
}

// The element's bits are ordered differently from the control's flags, so the value cannot simply
// be cast. Example: 24 is 8 + 16, which gives left and top, and AnchorsToElementAnchors turns
// these back into 24. Bits outside these four are dropped.
TAnchors ElementAnchorsToAnchors(uint16_t flags) {
  TAnchors anchors = 0;
  if (flags & 8) anchors |= akLeft;
  if (flags & 1) anchors |= akRight;
  if (flags & 16) anchors |= akTop;
  if (flags & 2) anchors |= akBottom;
  return anchors;
}

uint16_t AnchorsToElementAnchors(TAnchors anchors) {
  uint16_t flags = 0;
  if (anchors & akLeft) flags += 8;
  if (anchors & akRight) flags += 1;
  if (anchors & akTop) flags += 16;
  if (anchors & akBottom) flags += 2;
  return flags;
}

// ===== names and data ==========================================================

std::string ControlTypeName(const forms::TLmxMaskElement& element) {
  // Follows the same type, entry help and display kind as ChooseControlClass, so a change to that
  // table usually needs one here. The names are those of ControlScriptClasses, through which
  // scripts know the members of a control.
  const int kind = element.DisplayKind;
  switch (element.ElementType()) {
    case -16: return "PageControl";
    case -13: return "Timer";
    case -10: return "Reference";
    case -9: return "Line";
    case -6: return "Button";
    case -5: return "Image";
    case -4: return "CalcLabel";
    case -3: return "Label";
    case -2: return "Frame";
    case -1: return "DataGrid";
    case 1: {
      const auto* input = dynamic_cast<const forms::TLmxInputField*>(&element);
      const int help = input ? input->EntryHelpKind : 0;
      if (help == 1 || help == 2) return "ComboBox";
      if (help == 3 || help == 4) return "LookupTable";
      return "Edit";
    }
    case 2: return kind == 2 ? "Button" : "Image";
    case 3: return kind == 3 ? "CheckBox" : "ComboBox";
    case 4: case 5: return kind != 5 ? "RadioGroup" : "ComboBox";
    case 6: return "LookupTable";
    case 7: return "DateTimePicker";
    case 9: return kind == 2 ? "Button" : "Memo";
    case 10: return "MultiLinkEdit";
    default: return "Control";
  }
}

std::string PropertyLabel(const std::string& name) {
  for (const TPropertyLabel& row : kPropertyLabels) {
    if (name == row.Name) return row.Label;
  }
  // A property without a row in the label table shows under its own name, so a missing entry gives
  // no error.
  return name;
}

int FieldDataType(db::TDataSet* dataSet, const std::string& fieldName) {
  auto* cvd = dynamic_cast<data::TCvdDataSet*>(dataSet);
  // 0 stands for every failure: no data set, one of another kind, an empty name or an unknown
  // column. CreateMaskControl relies on it for the missing-column test, after ColumnTypeOf has
  // sorted out data sets without columns.
  if (!cvd || fieldName.empty()) return 0;
  data::TCvdFieldDef* def = cvd->FieldDefsCvd().Find(fieldName);
  return def ? static_cast<int>(def->DataTypeCvd()) : 0;
}

std::string QualifiedDataField(db::TDataSource* source, const std::string& field) {
  auto* table = source ? dynamic_cast<data::TCvdTable*>(source->DataSet()) : nullptr;
  // Both parts are needed for a qualified name. With no table behind the source or no field the
  // result is empty, not a half name such as ".field".
  if (!table || field.empty()) return {};
  return ExtractFileNameNoExt(table->TableName()) + "." + field;
}

std::vector<std::string> IndexDescriptions(data::TCvdTable& table) {
  std::vector<std::string> texts;
  db::TIndexDefs& defs = table.IndexDefs();
  for (int i = 0; i < defs.Count(); ++i) {
    const db::TIndexDef& def = defs.Items(i);
    // An expression index has no plain column list, so its expression is the description. For the
    // others the columns are looked up by index name, and the definition's own field text serves
    // when that lookup gives nothing. Each index adds one text, so positions match the index
    // definitions.
    if (def.Options & db::ixExpression) {
      texts.push_back(def.Expression);
      continue;
    }
    // Plain column names: the text is shown to the author, not compiled.
    texts.push_back(table.IndexFieldsOf(def.Name, true, 0).value_or(def.Fields));
  }
  return texts;
}

// The prefix goes in before the conversion, so the whole text is turned into an identifier and a
// column name that starts with a digit does not end up at the front.
std::string FieldIdentifier(const std::string& name) { return app::NameToIdentifier("Field_" + name); }

// A cross cast from QObject to an interface that does not derive from it, so it needs the object's
// run-time type and a static_cast would not compile. Null in gives null out, which many callers
// here rely on.
ILmxMaskControl* AsMaskControl(QObject* object) { return dynamic_cast<ILmxMaskControl*>(object); }

db::TDataSource* FindDataSource(QWidget& control) {
  // The search starts at the parent, so a control that is itself a host does not find its own
  // source. The nearest host decides, even if it returns null; hosts further out are not asked.
  for (QWidget* w = control.parentWidget(); w; w = w->parentWidget()) {
    if (auto* host = dynamic_cast<IDataSourceHost*>(w)) return host->HostDataSource();
  }
  return nullptr;
}

ILmxMaskControl* FindMaskControl(QWidget* control) {
  // Begins with the widget itself and climbs, so an inner widget, such as the line edit inside a
  // compound control, leads to the control it belongs to.
  for (QWidget* w = control; w; w = w->parentWidget()) {
    if (ILmxMaskControl* mask = AsMaskControl(w)) return mask;
  }
  return nullptr;
}

namespace {

bool IsClass(QObject* object, std::initializer_list<const char*> names) {
  ILmxMaskControl* mask = AsMaskControl(object);
  if (!mask) return false;
  const std::string name = mask->ClassName();
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

}  // namespace

bool IsTabStopControl(QWidget* control) {
  if (!AsMaskControl(control)) return false;
  // Labels and tab sheets are left out by exact class name. A new class that should not take part
  // in the tab order has to be added here.
  if (IsClass(control, {"TLmxLabel", "TLmxFormulaLabel", "TLmxReferenceLabel", "TLmxTabSheet"})) return false;
  // Controls that sit directly on a grid are no stops of their own; the grid itself is one. A
  // missing parent counts as not a grid.
  return !IsClass(control->parentWidget(), {"TLmxDataGrid"});
}

std::vector<ILmxMaskControl*> TabOrderMaskControls(QWidget& window) {
  std::vector<ILmxMaskControl*> list;
  // The focus chain is a ring through all widgets of the top-level window, so the walk ends when
  // it is back at the start. Widgets outside the given one are met on the way and skipped by the
  // ancestor test.
  for (QWidget* w = window.nextInFocusChain(); w && w != &window; w = w->nextInFocusChain()) {
    if (!window.isAncestorOf(w)) continue;
    ILmxMaskControl* mask = FindMaskControl(w);
    if (!mask || !IsTabStopControl(&mask->Widget())) continue;
    // A control made of several widgets comes once.
    if (std::find(list.begin(), list.end(), mask) == list.end()) list.push_back(mask);
  }
  return list;
}

// ===== script classes ==========================================================

namespace {

ScriptFunctionDecl Decl(int16_t number, const char* name, const char* type, uint8_t flags = 1,
                        const char* parameters = "") {
  // Zeroing the struct matters for the copies below: strncpy fills at most size - 1 bytes and adds
  // no terminator when the text is longer, so the last byte must already be 0. Texts that are too
  // long are cut off.
  ScriptFunctionDecl d{};
  d.Number = number;
  std::strncpy(d.Name, name, sizeof d.Name - 1);
  std::strncpy(d.Parameters, parameters, sizeof d.Parameters - 1);
  d.Flags = flags;
  std::strncpy(d.ResultType, type, sizeof d.ResultType - 1);
  return d;
}

void ResultText(TUserStack& frame, const std::u16string& text) { SetWideBuffer(frame.Entries[0].Text, text.c_str()); }

std::u16string ToWide(const QString& text) { return text.toStdU16String(); }

}  // namespace

std::vector<ScriptFunctionDecl> CommonMemberDecls(int count) {
  // The numbers are the member ids InvokeCommonMember switches on, so a new common member needs an
  // entry here and a case in both switches there.
  const std::vector<ScriptFunctionDecl> all = {
      Decl(1, "Color", "Integer"), Decl(2, "Visible", "Integer"), Decl(3, "Left", "Integer"),
      Decl(4, "Top", "Integer"),   Decl(5, "Width", "Integer"),   Decl(6, "Height", "Integer"),
      Decl(7, "Hint", "String"),
  };
  // The count is clamped to 0 to 7, so an odd count cannot run past the list. A count of 6 leaves
  // out Hint, the last entry.
  return {all.begin(), all.begin() + std::clamp(count, 0, 7)};
}

void InvokeCommonMember(ILmxMaskControl& control, uint16_t operation, uint16_t memberId, int16_t& resultCode,
                        TUserStack& frame) {
  resultCode = 0;
  QWidget& w = control.Widget();
  TLmxControls& unit = control.MaskImpl().Unit();
  // Member 0 is the pending error of the whole unit, not of this control. Reading clears it, so
  // each error is delivered once, through whichever control is asked first. It is handled before
  // the operation is looked at.
  if (memberId == 0) {
    ResultText(frame, unit.PendingError);
    unit.PendingError.clear();
    return;
  }
  // A read leaves its result in entry 0. Any operation other than kMemberRead is taken as a write,
  // with the new value in entry 2. Unknown members change nothing, and the result code stays 0.
  if (operation == kMemberRead) {
    TUserStackEntry& result = frame.Entries[0];
    switch (memberId) {
      case 1: result.Integer = static_cast<int32_t>(control.GetColor()); break;
      // The control's own state, as in WriteCommonProperties: a control on a hidden page still
      // reads as visible. The script can thus read back what it set.
      case 2: result.Integer = w.isHidden() ? 0 : 1; break;
      case 3: result.Integer = w.x(); break;
      case 4: result.Integer = w.y(); break;
      case 5: result.Integer = w.width(); break;
      case 6: result.Integer = w.height(); break;
      case 7: ResultText(frame, ToWide(w.toolTip())); break;
      default: break;
    }
    return;
  }
  const TUserStackEntry& arg = frame.Entries[2];
  const int value = static_cast<int>(arg.Integer);
  switch (memberId) {
    case 1: control.SetColor(static_cast<TColor>(arg.Integer)); break;
    case 2: w.setVisible(value != 0); break;
    // Left and Top, like Width and Height, are set one at a time, so the other coordinate is taken
    // from the widget. The values are pixels, not form units; no conversion happens on this way.
    case 3: w.move(value, w.y()); break;
    case 4: w.move(w.x(), value); break;
    case 5: w.resize(value, w.height()); break;
    case 6: w.resize(w.width(), value); break;
    case 7: w.setToolTip(QString::fromStdU16String(WideBufferText(arg.Text))); break;
    default: break;
  }
}

// Bases come before the classes that name them (Label, then CalcLabel, then Reference), so a base
// is already registered when RegisterControlClasses reaches a derived class. Keep that order when
// adding a class.
std::vector<TControlScriptClass> ControlScriptClasses() {
  const ScriptFunctionDecl text = Decl(8, "Text", "String");
  ScriptFunctionDecl ViewPage = Decl(14, "ViewPage", "Integer", 0, "Page: Integer");
  // ViewPage is built apart from the list because Decl does not set an alternative name or a
  // minimum argument count. It is called with one argument, where the other members listed here
  // declare no parameters.
  std::strncpy(ViewPage.AltName, "SeiteAnzeigen", sizeof ViewPage.AltName - 1);
  ViewPage.MinArgs = 1;
  return {
      {"Control", "", {}},
      {"Label", "Control", {text}},
      {"CalcLabel", "Label", {Decl(12, "Formula", "String")}},
      {"Reference", "CalcLabel", {text, Decl(13, "OnClick", "String")}},
      {"Edit", "Control", {text}},
      {"DateTimePicker", "Control", {text}},
      {"DataGrid", "Control", {}},
      {"CheckBox", "Control", {text, Decl(11, "Checked", "Integer")}},
      {"ComboBox", "Control", {text}},
      {"Frame", "Control", {text}},
      {"TabSheet", "Control", {text}},
      {"PageControl", "Control", {ViewPage}},
      {"Button", "Control", {text}},
      {"Memo", "Control", {text}},
      {"RadioGroup", "Control", {text, Decl(15, "ItemIndex", "Integer")}},
      {"LookupTable", "Control", {text}},
      {"MultiLinkEdit", "Control", {text}},
      {"Timer", "Control", {Decl(9, "Enabled", "Integer"), Decl(10, "Interval", "Integer")}},
      {"Image", "Control", {Decl(16, "FileName", "String")}},
      {"Line", "Control", {}},
  };
}

void RegisterControlClasses(scripting::TCvdMelloScripting& scripting,
                            const std::vector<ScriptFunctionDecl>& gridMembers) {
  for (const TControlScriptClass& c : ControlScriptClasses()) {
    const bool base = std::string_view(c.Name) == "Control";
    // "Control" itself declares six common members, without Hint; each other class repeats the
    // common ones and has all seven. Its own members follow, and the grid's come from the caller
    // because they are not in the class list.
    std::vector<ScriptFunctionDecl> decls = CommonMemberDecls(base ? 6 : 7);
    decls.insert(decls.end(), c.OwnMembers.begin(), c.OwnMembers.end());
    if (std::string_view(c.Name) == "DataGrid") decls.insert(decls.end(), gridMembers.begin(), gridMembers.end());
    scripting.RegisterMelloClass(c.Name, c.Base, decls);
  }
}

void UnregisterControlClasses(scripting::TCvdMelloScripting& scripting) {
  // Walks the same list as the registration, so a class added to ControlScriptClasses is also
  // removed again without a change here.
  for (const TControlScriptClass& c : ControlScriptClasses()) scripting.UnregisterMelloClass(c.Name);
}

}  // namespace cvd::controls

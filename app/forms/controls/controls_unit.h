// The controls unit: the state every run-time control shares (the screen's
// pixels per inch, the pending error text of failed script members, the
// class registry, the blob picture formats) held in one TLmxControls object
// that the application owns, and the routines the control classes share:
// form units and pixels, colours, frame styles, alignment, anchors, the
// German property labels, the data source of a control, tab order and the
// common script members.
//
// Start-up is InitControlsUnit: one ordered list, called by the program's
// InitUnits (no static initialisers; two units may live side by side).
#pragma once

#include <QtCore/QString>
#include <QtCore/Qt>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/forms/controls/mask_control.h"
#include "engine/language/objects/script_objects.h"

class QColor;
class QWidget;
class QObject;

namespace cvd::db {
class TDataSet;
class TDataSource;
}
namespace cvd::forms {
class TLmxMask;
}
namespace cvd::data {
class TCvdTable;
}
namespace cvd::ui {
class IClipboard;
class IPromptService;
class ISoundPlayer;
}
namespace cvd::data {
class TImageFormatRules;
}
namespace cvd::image {
struct TRaster;
enum class TImageStatus;
}

namespace cvd::controls {

// ----- the class registry ---------------------------------------------------

// What a factory of a control class gets.
struct TControlCreateArgs {
  TLmxControls& Unit;
  // The component whose name scope the control joins (the window).
  QObject* Owner = nullptr;
  // The widget the control is placed on; it owns the control.
  QWidget* Parent = nullptr;
  // The data source a bound ("DB") class binds to; null for unbound ones.
  db::TDataSource* DataSource = nullptr;
  // Edits: the multi-line variant.
  bool MultiLine = false;
  // The element the control is made for (null when made by name from the
  // palette); a factory only looks at it, ReadProperties fills the control.
  const forms::TLmxMaskElement* Element = nullptr;
};

using TControlFactory = std::function<ILmxMaskControl*(const TControlCreateArgs& args)>;

// Class name -> factory, in registration order. Registering a name again
// replaces its factory in place.
class TControlClassRegistry {
 public:
  void Register(const std::string& className, TControlFactory factory);
  bool Has(const std::string& className) const;
  // Null when the name is not registered.
  ILmxMaskControl* Create(const std::string& className, const TControlCreateArgs& args) const;
  const std::vector<std::string>& Names() const { return names_; }

 private:
  std::vector<std::string> names_;
  std::map<std::string, TControlFactory> factories_;
};

// ----- blob picture formats -------------------------------------------------

// A picture format the blob fields recognise by their first bytes, and
// how its bytes become a raster.
struct TBlobPictureFormat {
  using TDecode = image::TImageStatus (*)(std::span<const uint8_t> bytes, image::TRaster& raster);
  int FormatNo = 0;
  std::string ClassName;
  std::vector<uint8_t> Signature;
  std::string Description;
  std::string Extension;
  TDecode Decode = nullptr;
};

class TBlobPictureFormats {
 public:
  void Register(TBlobPictureFormat format);
  // The first registered format whose signature starts Bytes; null for none.
  const TBlobPictureFormat* Find(std::span<const uint8_t> bytes) const;
  const std::vector<TBlobPictureFormat>& Formats() const { return formats_; }

 private:
  std::vector<TBlobPictureFormat> formats_;
};

// ----- the unit -------------------------------------------------------------

inline constexpr int kFormUnitsPerInch = 240;

class TLmxControls {
 public:
  TLmxControls() = default;
  TLmxControls(const TLmxControls&) = delete;
  TLmxControls& operator=(const TLmxControls&) = delete;

  int PixelsPerInch() const { return ppi_; }
  void SetPixelsPerInch(int ppi) { ppi_ = ppi; }

  // Form units (1/240 inch) to pixels truncate toward zero; pixels to form
  // units round away from zero, so that what is saved opens at the same
  // pixels again (at up to 240 pixels per inch, where a pixel is at least a
  // unit).
  int UnitsToPixelsX(int units) const { return units * ppi_ / kFormUnitsPerInch; }
  int UnitsToPixelsY(int units) const { return units * ppi_ / kFormUnitsPerInch; }
  int PixelsToUnitsX(int pixels) const { return PixelsToUnits(pixels); }
  int PixelsToUnitsY(int pixels) const { return PixelsToUnits(pixels); }

  // The text a failed control member leaves for member 0 to read.
  std::u16string PendingError;

  TControlClassRegistry& Classes() { return classes_; }
  const TControlClassRegistry& Classes() const { return classes_; }
  TBlobPictureFormats& BlobFormats() { return blobFormats_; }

  // The dialogs and the clipboard the controls' commands use; not owned,
  // set by the application (a scripted fake in tests). Null: the commands
  // that need them do nothing.
  ui::IPromptService* Prompts = nullptr;
  ui::IClipboard* Clipboard = nullptr;
  ui::ISoundPlayer* Sound = nullptr;

  // The blob formats the image controls' providers recognise: the
  // built-in ones and the application's (PCX, GIF, JPEG).
  std::shared_ptr<data::TImageFormatRules> ImageRules;

  // The font a plain memo's font dialog chose last, for the memo windows
  // the memo buttons open: empty and 0 until then.
  std::string SharedMemoFontName;
  int SharedMemoFontSize = 0;

 private:
  int PixelsToUnits(int pixels) const {
    const int magnitude = ((pixels < 0 ? -pixels : pixels) * kFormUnitsPerInch + ppi_ - 1) / ppi_;
    return pixels < 0 ? -magnitude : magnitude;
  }

  int ppi_ = 96;
  TControlClassRegistry classes_;
  TBlobPictureFormats blobFormats_;
};

// The 29 control classes, in their registration order.
extern const std::array<const char*, 29> kControlClassNames;

// Start-up of the unit, in this order: the pending error text emptied; the
// screen's pixels per inch (both axes); the GIF, JPEG and PCX blob formats
// and the image controls' format rules;
// the 29 control classes and the memo grid button (classes not built yet get the placeholder
// factory: an unbound control showing the element's name).
void InitControlsUnit(TLmxControls& unit, int pixelsPerInch);

// ----- conversions ----------------------------------------------------------

// 0xFF000000 gives clNone and IsParentColour; any other value itself.
// The colour a widget shows for a platform colour; invalid for clNone.
QColor ColorToQColor(TColor color);

TColor ElementColorToColor(uint32_t elementColor, bool& isParentColor);
uint32_t ColorToElementColor(TColor color, bool isParentColor);

TLmxFrameType FrameStyleToFrameType(int frameStyle);
int FrameTypeToFrameStyle(TLmxFrameType frameType);
// The frame of an editor style, and an editor style given a frame (every
// state gets the border of the normal one).
TLmxFrameType GetEditFrameType(const ui::TEditorStyle& style);
void SetEditFrameType(ui::TEditorStyle& style, TLmxFrameType frameType);

TAlignment ElementAlignmentToAlignment(uint8_t value);
uint8_t AlignmentToElementAlignment(TAlignment alignment);
// The widgets' horizontal alignment of an element's alignment.
Qt::Alignment HorizontalAlignment(TAlignment alignment);

// Windows-1252 texts of the model <-> the widgets' texts.
QString FromAnsiText(const std::string& text);
std::string ToAnsiText(const QString& text);

// Element anchor flags (8 left, 1 right, 16 top, 2 bottom) <-> anchors.
TAnchors ElementAnchorsToAnchors(uint16_t flags);
uint16_t AnchorsToElementAnchors(TAnchors anchors);

// ----- names, labels, data --------------------------------------------------

// The script class name of the control the factory makes for Element.
std::string ControlTypeName(const forms::TLmxMaskElement& element);

// The German label of a published property name; an unknown name is its
// own label.
std::string PropertyLabel(const std::string& name);
struct TPropertyLabel {
  const char* Name;
  const char* Label;
};
extern const std::array<TPropertyLabel, 83> kPropertyLabels;

// The engine column type of FieldName in the data set's column definitions;
// 0 when the data set, the name or the column is missing.
int FieldDataType(db::TDataSet* dataSet, const std::string& fieldName);

// The field as "Table.Field": the bound table's name without folder and
// extension; empty when the data source has no table or Field is empty.
std::string QualifiedDataField(db::TDataSource* source, const std::string& field);

// One text per index of the table, in order: an expression index its
// expression, any other the engine's key-field text (its field list when
// the engine cannot tell).
std::vector<std::string> IndexDescriptions(data::TCvdTable& table);

// "Field_" + Name made an identifier.
std::string FieldIdentifier(const std::string& name);

// A window or grid that gives the controls inside it their data source.
class IDataSourceHost {
 public:
  virtual ~IDataSourceHost() = default;
  virtual db::TDataSource* HostDataSource() = 0;
};
// A data window: also the form model whose format slots name its fonts.
class ILmxFormWindow : public IDataSourceHost {
 public:
  virtual const forms::TLmxMask* FormModel() = 0;
};

// The data source of the nearest data window or data grid on the way up
// the parent chain; null when there is none.
db::TDataSource* FindDataSource(QWidget& control);
// The control itself or its nearest parent that is a mask control.
ILmxMaskControl* FindMaskControl(QWidget* control);
// A mask control that is no label or tab sheet and whose parent is no grid.
bool IsTabStopControl(QWidget* control);
// The mask controls of Window's tab chain that take focus, in order.
std::vector<ILmxMaskControl*> TabOrderMaskControls(QWidget& window);

// The widget of a control as a mask control; null when it is none.
ILmxMaskControl* AsMaskControl(QObject* object);

// ----- script classes -------------------------------------------------------

inline constexpr uint16_t kMemberRead = 233;
inline constexpr uint16_t kMemberWrite = 235;

// The common members 1 to 7 (Color ... Hint), as declarations.
std::vector<ScriptFunctionDecl> CommonMemberDecls(int count = 7);
// Members 0 to 7 of any control: 0 gives the pending error text and empties
// it; 233 reads into the frame's result, any other operation writes the
// frame's argument. ResultCode 0.
void InvokeCommonMember(ILmxMaskControl& control, uint16_t operation, uint16_t memberId, int16_t& resultCode,
                        TUserStack& frame);

// One script class of a control: its name, base and own members (from 8).
struct TControlScriptClass {
  const char* Name;
  const char* Base;
  std::vector<ScriptFunctionDecl> OwnMembers;
};
// "Control" first, then the 19 control classes in registration order.
std::vector<TControlScriptClass> ControlScriptClasses();
// GridMembers: what the data grid hands to its data controller, declared
// after the common members of its class.
void RegisterControlClasses(scripting::TCvdMelloScripting& scripting,
                            const std::vector<ScriptFunctionDecl>& gridMembers = {});
void UnregisterControlClasses(scripting::TCvdMelloScripting& scripting);

}  // namespace cvd::controls

// The factory of run-time controls: which class shows an element (a pure
// table over the element's type, entry help, display kind, binding and
// parent), the creation through the class registry, the shared part of
// reading and writing an element, and the placeholder control that stands
// in for a class not built yet and for an element that cannot be bound.
//
// Bad elements never stop a form: an element whose column is missing or of
// a type the control cannot show, or whose type number has no control
// class, gives an unbound placeholder showing the element's name and a line
// in the form's error list; nothing reaches the table.
#pragma once

#include <QtWidgets/QLabel>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/inspectable.h"
#include "app/forms/controls/mask_control.h"

namespace cvd::forms {
class TLmxMaskElement;
class TLmxMacroField;
class TLmxReferenceElement;
}

namespace cvd::controls {

// "Undefined entry help for mask element %s".
class ELmxControlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the table chooses for an element.
struct TControlChoice {
  std::string ClassName;  // empty: the type has no control
  bool Bound = false;     // gets the data source
  bool MultiLine = false;
  bool ParentAtOnce = false;  // parent set before the properties are read
  // The element is read as a reference element made from the macro
  // element (an invisible button at run time).
  bool AsReference = false;
};

// The circumstances of one creation.
struct TControlPlace {
  bool ParentIsGrid = false;
  bool Designing = false;   // the parent is in the form editor
  bool HasDataSource = false;
  int ColumnType = 0;       // of the element's field in the data set; 0: unknown
};

// The factory table. Raises ELmxControlError for an input element whose
// entry help kind has no class.
TControlChoice ChooseControlClass(const forms::TLmxMaskElement& element, const TControlPlace& place);

// Whether a control for elements of Type can show a column of ColumnType.
bool ColumnFitsElement(int elementType, int columnType);

struct TCreateContext {
  TLmxControls& Unit;
  QObject* Owner = nullptr;
  QWidget* Parent = nullptr;  // REQUIRED: owns the control
  db::TDataSource* DataSource = nullptr;
  bool Designing = false;
  // The form's error list: one line per element that could not be shown
  // as it asks.
  std::vector<std::string>* Errors = nullptr;
};

// The control for Element, filled from it and placed on Context.Parent
// (which owns it); null for an element type without control (the data
// window reports those). Raises ELmxControlError for an undefined entry
// help.
ILmxMaskControl* CreateMaskControl(const forms::TLmxMaskElement& element, const TCreateContext& context);

// A new reference element that shows a macro element as a link text.
std::unique_ptr<forms::TLmxReferenceElement> MacroToReferenceElement(const forms::TLmxMacroField& macro);

// The shared part of every ReadProperties and WriteProperties: bounds,
// hint, frame, name, visibility, anchors.
void ReadCommonProperties(ILmxMaskControl& control, const forms::TLmxMaskElement& element);
void WriteCommonProperties(forms::TLmxMaskElement& element, ILmxMaskControl& control);

// A plain unbound control that shows its element's name and keeps a copy
// of the element, so that writing it back loses nothing. The inspector
// shows its common properties. Its class name is
// the one it was registered or made for.
class TLmxPlaceholderControl : public QLabel, public ILmxMaskControl, public TLmxInspectableControl {
 public:
  TLmxPlaceholderControl(std::string className, const TControlCreateArgs& args);
  ~TLmxPlaceholderControl() override;

  QWidget& Widget() override { return *this; }
  std::string ClassName() const override { return className_; }
  TLmxMaskControlImpl& MaskImpl() override { return impl_; }
  ILmxMaskControl* Clone(QObject* owner) override;
  std::unique_ptr<forms::TLmxMaskElement> CreateElement() override;
  void ReadProperties(const forms::TLmxMaskElement& element) override;
  void WriteProperties(forms::TLmxMaskElement& element) override;
  std::string GetElementType() override;
  TLmxFrameType GetFrameType() override { return frame_; }
  void SetFrameType(TLmxFrameType value) override { frame_ = value; }
  void InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) override;

  TLmxInspectableImpl& InspectableImpl() override { return inspectable_; }
  TPublishedProperties& Published() override { return published_; }

  const forms::TLmxMaskElement* Element() const { return element_.get(); }
  // The column its element names, so that a grid still shows the column
  // (read-only).
  std::string GetDataField() override;

 private:
  std::string className_;
  TLmxMaskControlImpl impl_;
  TLmxInspectableImpl inspectable_;
  TPublishedProperties published_;
  TLmxFrameType frame_ = ftStandard;
  std::unique_ptr<forms::TLmxMaskElement> element_;
};

// The factory of a class not built yet.
TControlFactory PlaceholderFactory(const std::string& className);

}  // namespace cvd::controls

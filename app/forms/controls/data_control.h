// What the data-bound controls share (date-time picker, check box, combo
// box, radio group) beyond any column's control: the bound flag of the
// bound twin, the read-only option, and the texts the data window
// evaluates besides the common ones (validity, preset, the click action),
// which the control only keeps.
//
// Every such control keeps a copy of the element it read, so that what it
// does not show (kinds and texts of other controls, kept words) goes back
// into the element unchanged when it writes it.
#pragma once

#include <QtCore/QString>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/field_control.h"
#include "app/forms/controls/inspectable.h"
#include "app/forms/controls/mask_control.h"
#include "engine/foundation/schema/data_type.h"
#include "platform/ui/dbaware/field_binding.h"

namespace cvd::db {
class TDataSet;
class TField;
}
namespace cvd::forms {
class TLmxInputField;
struct TLmxMaskAction;
}

namespace cvd::controls {

class TLmxDataControl : public TLmxFieldControl {
 public:
  ~TLmxDataControl() override;

  bool Bound() const { return bound_; }
  bool ReadOnly() const { return readOnly_; }

  // The bound column's engine type; dtUnknown without binding, data
  // source, data set or column.
  TCvdDataType ColumnType() const;
  db::TDataSet* DataSet() const;

  // Through the class registry, with this control's data source.
  ILmxMaskControl* Clone(QObject* owner) override;
  std::string GetPreset() override { return preset_; }
  void SetPreset(const std::string& value) override { preset_ = value; }
  std::string GetConstraint() override { return constraint_; }
  void SetConstraint(const std::string& value) override { constraint_ = value; }
  std::string GetErrorMessage() override { return errorMessage_; }
  void SetErrorMessage(const std::string& value) override { errorMessage_ = value; }
  std::string GetOnClickAction() override { return onClick_; }
  void SetOnClickAction(const std::string& value) override { onClick_ = value; }

 protected:
  explicit TLmxDataControl(bool bound) : bound_(bound) {}

  // The bound twin's binding over Widget (only when Bound()).
  void MakeBinding(QWidget& widget, ui::TFieldBinding::TWidgetAccess access);
  // Stores the name; the bound twin binds the column.
  void BindField(const std::string& name);
  // The user changed the value: asks the record to edit (false: refused,
  // the field's value is shown again), marks the link.
  bool UserChange();
  // The control's own read-only option (the bound twin's binding adds the
  // field's and data set's).
  void SetReadOnlyOption(bool value);
  virtual void ApplyReadOnly(bool) {}

  // The element's enabling, validity condition, preset, automatic entry,
  // read-only flag and change, double-click, enter and exit actions, and
  // back. A validity of another kind stays in the element as read.
  void ReadFieldTexts(const forms::TLmxInputField& field);
  void WriteFieldTexts(forms::TLmxInputField& field);
  // Keeps a copy of what was read; WriteKept copies it into Element when
  // both are of one type.
  void Keep(const forms::TLmxMaskElement& element);
  void WriteKept(forms::TLmxMaskElement& element) const;
  const forms::TLmxMaskElement* Kept() const { return kept_.get(); }

  // The published texts of the pattern.
  void PublishDataTexts(TPublishedProperties& p);

 private:
  bool bound_;
  bool readOnly_ = false;
  std::string constraint_, errorMessage_, preset_;
  std::string onClick_;
  std::unique_ptr<forms::TLmxMaskElement> kept_;
};

// The values of an enumeration column, in order (its definition's comma
// list, blanks around items dropped); empty for any other column.
std::vector<std::string> EnumValues(db::TDataSet* dataSet, const std::string& fieldName);

// The lines of a text split at each CR LF (a lone LF too); none for an
// empty text.
std::vector<std::string> SplitLines(const std::string& text);
std::string JoinLines(const std::vector<std::string>& lines);

// Height of a one-line editor with Font (the edits' rule), unless in a grid.
void AdjustEditorHeight(QWidget& widget);

}  // namespace cvd::controls

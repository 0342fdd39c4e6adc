// What every control over one column keeps, whatever else it shows: the
// column's name and binding, and the texts the data window evaluates for
// any field (enabling, automatic entry, the change, double-click, enter and
// exit actions), which the control only keeps.
//
// Read-only state, preset and validity differ from control to control
// (the data-bound controls' base adds all three; the edit and the link
// edits keep their own), so they are not here. The memo and the image have
// no automatic entry; the image reaches its column through its blob
// provider instead of a binding.
#pragma once

#include <memory>
#include <string>

#include "app/forms/controls/mask_control.h"
#include "platform/ui/dbaware/field_binding.h"

namespace cvd::forms {
class TLmxInputField;
class TLmxMaskField;
struct TLmxMaskAction;
}  // namespace cvd::forms

namespace cvd::ui {
class TPublishedProperties;
}  // namespace cvd::ui

namespace cvd::controls {

using ui::TPublishedProperties;

class TLmxFieldControl : public ILmxMaskControl {
 public:
  ~TLmxFieldControl() override;

  // The binding of a bound control; null for a plain one.
  ui::TFieldBinding* Binding() const { return binding_.get(); }
  const std::string& DataField() const { return dataField_; }

  std::string GetDataField() override { return dataField_; }
  void SetDataSource(db::TDataSource* source) override;
  std::string GetQualifiedDataField() override;
  void UpdateRecord() override;
  bool GetEnableNewOnly() override { return enableNewOnly_; }
  void SetEnableNewOnly(bool value) override { enableNewOnly_ = value; }
  std::string GetEnableCondition() override { return enableCondition_; }
  void SetEnableCondition(const std::string& value) override { enableCondition_ = value; }
  std::string GetAutoEntry() override { return autoEntry_; }
  void SetAutoEntry(const std::string& value) override { autoEntry_ = value; }
  std::string GetOnChangeAction() override { return onChange_; }
  std::string GetOnDblClickAction() override { return onDblClick_; }
  std::string GetOnEnterAction() override { return onEnter_; }
  std::string GetOnExitAction() override { return onExit_; }
  void SetOnChangeAction(const std::string& value) override { onChange_ = value; }
  void SetOnDblClickAction(const std::string& value) override { onDblClick_ = value; }
  void SetOnEnterAction(const std::string& value) override { onEnter_ = value; }
  void SetOnExitAction(const std::string& value) override { onExit_ = value; }

 protected:
  TLmxFieldControl() = default;

  // The element's enabling and the four actions' texts, and back: an
  // action whose text is still the one Read has keeps Read's kind;
  // otherwise 1 for a text, 0 for none (without Read, always so).
  void ReadEnablingAndActions(const forms::TLmxMaskField& field);
  void WriteEnablingAndActions(forms::TLmxMaskField& field, const forms::TLmxMaskField* read) const;
  // The same with the automatic entry (its text when the entry kind is 1).
  void ReadCommonTexts(const forms::TLmxInputField& field);
  void WriteCommonTexts(forms::TLmxInputField& field, const forms::TLmxInputField* read) const;
  // The focus colour as a read-only published text ("$00BBGGRR", or
  // clNone).
  void PublishColorFocused(TPublishedProperties& p);

  std::unique_ptr<ui::TFieldBinding> binding_;
  std::string dataField_;
  bool enableNewOnly_ = false;
  std::string enableCondition_, autoEntry_;
  std::string onChange_, onDblClick_, onEnter_, onExit_;
};

// An action text written back: its kind as read while the text is the one
// read, else 1 for a text and 0 for none.
forms::TLmxMaskAction WrittenAction(const std::string& text, const forms::TLmxMaskAction* read);

}  // namespace cvd::controls

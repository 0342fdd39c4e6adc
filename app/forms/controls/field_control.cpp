#include "app/forms/controls/field_control.h"

#include <cstdio>

#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/inspectable.h"
#include "app/forms/model/mask_element.h"
#include "platform/db/data_link.h"

namespace cvd::controls {

TLmxFieldControl::~TLmxFieldControl() = default;

void TLmxFieldControl::SetDataSource(db::TDataSource* source) {
  if (binding_) binding_->SetDataSource(source);
}

std::string TLmxFieldControl::GetQualifiedDataField() {
  return binding_ ? QualifiedDataField(binding_->DataSource(), dataField_) : std::string();
}

void TLmxFieldControl::UpdateRecord() {
  if (binding_) binding_->Exit();
}

forms::TLmxMaskAction WrittenAction(const std::string& text, const forms::TLmxMaskAction* read) {
  if (read && read->Text == text) return *read;
  return {text.empty() ? 0 : 1, text};
}

void TLmxFieldControl::ReadEnablingAndActions(const forms::TLmxMaskField& field) {
  enableNewOnly_ = field.EnableNewOnly != 0;
  enableCondition_ = field.EnableCondition;
  onChange_ = field.OnChange.Text;
  onDblClick_ = field.OnDblClick.Text;
  onEnter_ = field.OnEnter.Text;
  onExit_ = field.OnExit.Text;
}

void TLmxFieldControl::WriteEnablingAndActions(forms::TLmxMaskField& field,
                                               const forms::TLmxMaskField* read) const {
  field.EnableNewOnly = enableNewOnly_ ? 1 : 0;
  field.EnableCondition = enableCondition_;
  field.OnChange = WrittenAction(onChange_, read ? &read->OnChange : nullptr);
  field.OnDblClick = WrittenAction(onDblClick_, read ? &read->OnDblClick : nullptr);
  field.OnEnter = WrittenAction(onEnter_, read ? &read->OnEnter : nullptr);
  field.OnExit = WrittenAction(onExit_, read ? &read->OnExit : nullptr);
}

void TLmxFieldControl::ReadCommonTexts(const forms::TLmxInputField& field) {
  ReadEnablingAndActions(field);
  autoEntry_ = field.AutoEntryKind == 1 ? field.AutoEntry : std::string();
}

void TLmxFieldControl::WriteCommonTexts(forms::TLmxInputField& field,
                                        const forms::TLmxInputField* read) const {
  WriteEnablingAndActions(field, read);
  field.AutoEntryKind = autoEntry_.empty() ? 0 : 1;
  field.AutoEntry = autoEntry_;
}

void TLmxFieldControl::PublishColorFocused(TPublishedProperties& p) {
  p.Add("ColorFocused", [this] {
    const TColor color = GetColorFocused();
    if (color == clNone) return std::string("clNone");
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "$%08X", static_cast<unsigned>(color));
    return std::string(buffer);
  });
}

}  // namespace cvd::controls

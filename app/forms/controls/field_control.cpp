/*
 * Gives the controls over one column a shared route to the data and a shared way to carry their
 * action texts between element and control. SetDataSource passes the source to the binding and
 * hooks up its error message; UpdateRecord later has the binding deliver its value and aborts when
 * that is refused. The Read methods keep the action texts and drop their kinds, so the Write
 * methods take the element once read to recover them.
 */
#include "app/forms/controls/field_control.h"

#include <cstdio>

#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/inspectable.h"
#include "app/model/form/mask_element.h"
#include "platform/db/data_link.h"
#include "platform/db/db_errors.h"
#include "platform/ui/core/prompt_service.h"

namespace cvd::controls {

TLmxFieldControl::~TLmxFieldControl() = default;

void TLmxFieldControl::SetDataSource(db::TDataSource* source) {
  if (!binding_) return;
  binding_->SetDataSource(source);
  // A refused value is told once, in the field's own words, and stays in
  // the control for correction.
  if (!binding_->OnUpdateError && MaskImpl().Unit().Prompts != nullptr) {
    // Installed once: a handler already there stays when the source changes. Prompts is looked up
    // again at the time of the error, since it may be null by then.
    binding_->OnUpdateError = [this](const QString& message) {
      if (ui::IPromptService* prompts = MaskImpl().Unit().Prompts)
        prompts->MessageBox(message, QStringLiteral("Fehler"), ui::TMessageButtons::Ok, ui::TMessageIcon::Warning);
    };
  }
}

std::string TLmxFieldControl::GetQualifiedDataField() {
  return binding_ ? QualifiedDataField(binding_->DataSource(), dataField_) : std::string();
}

void TLmxFieldControl::UpdateRecord() {
  // A refusal already told the user; what was to follow (leaving the
  // control, posting) stops without a second word.
  if (binding_ && !binding_->Exit()) db::Abort();
}

forms::TLmxMaskAction WrittenAction(const std::string& text, const forms::TLmxMaskAction* read) {
  // With read holding kind 2 and the text x, writing x gives kind 2 back; writing y gives kind 1,
  // and an empty text gives kind 0.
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
  // An entry of another kind is read as an empty text; WriteCommonTexts tells the kind from
  // whether the text is empty.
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
    // The dollar sign, eight hex digits and the terminator take 10 of the 16 bytes; the value 0xFF
    // comes out as $000000FF.
    std::snprintf(buffer, sizeof buffer, "$%08X", static_cast<unsigned>(color));
    return std::string(buffer);
  });
}

}  // namespace cvd::controls

// The check box: its binding to a Boolean column, the element and the
// script members.
#include "app/forms/controls/check_box.h"

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/published_texts.h"
#include "app/model/form/mask_element.h"
#include "engine/language/objects/user_stack.h"
#include "platform/db/fields.h"
#include "platform/os/text_codec.h"

namespace cvd::controls {

// Shows a yes/no state and, when bound, keeps it in step with a field through the binding that the
// two-argument constructor makes. A value comes in through the binding's Set closure, which ticks
// the box from the field, and goes out through its Get closure, which turns the tick into the
// field's text. User clicks (nextCheckState) and script writes of member 11 (InvokeMember) both
// end in SetCheckedByUser, which opens the record for editing before it changes the box.
// ReadProperties and WriteProperties carry the settings from and to a TLmxYesNoField, the kind
// CreateElement makes.
TLmxCheckBox::TLmxCheckBox(const TControlCreateArgs& args) : TLmxCheckBox(args, false) {}

TLmxCheckBox::TLmxCheckBox(const TControlCreateArgs& args, bool bound)
    : QCheckBox(args.Parent), TLmxDataControl(bound), impl_(*this, args.Unit), inspectable_(*this, *this) {
  impl_.SetOwner(args.Owner);
  impl_.SetEditorStyle(&style_);
  TPublishedProperties& p = published_;
  PublishCommonProperties(p, *this);
  PublishDataTexts(p);
  p.Add("Alignment", [this] { return AlignmentText(alignment_); },
        [this](const std::string& v) { SetAlignment(AlignmentFromText(v)); });
  p.Add("Caption", [this] { return Caption(); }, [this](const std::string& v) { SetCaption(v); });
  inspectable_.Hooks.Relayout = [this] { AdjustEditorHeight(*this); };
  p.Add("DataField", [this] { return dataField_; }, [this](const std::string& v) { SetDataField(v); });
  // Setting False acts only while the parent's colour is in use, so a colour the box already has
  // of its own survives.
  p.Add("Transparent", [this] { return BooleanText(Transparent()); }, [this](const std::string& v) {
    if (BooleanFromText(v)) impl_.SetElementColor(kElementParentColor);
    else if (impl_.ParentColor()) impl_.SetColor(0xFF000005);
  });
  p.Add("FontNo", [this] { return std::to_string(impl_.FontNo); });
  // An unbound box never gets a binding_, which is why the other methods test it for null.
  if (Bound()) {
    ui::TFieldBinding::TWidgetAccess access;
    access.Get = [this] { return FromAnsiText(FieldText(isChecked())); };
    // NULL and every text but the field's true text show unchecked.
    access.Set = [this](const QString& shown) {
      // The tick comes from the field's own value; the text only has to be non-empty. The order of
      // the tests keeps AsBoolean from being called without a field or on NULL.
      const db::TField* field = binding_ ? binding_->Field() : nullptr;
      setChecked(field != nullptr && !shown.isEmpty() && !field->IsNull() && field->AsBoolean());
    };
    MakeBinding(*this, std::move(access));
  }
  impl_.RelayWidgetEvents();
  SetFrameType(ftStandard);
}

// The binding's closures use this object, and members of this class are destroyed before those of
// its bases. Dropping the inherited binding_ here ends it while all they touch still exists.
TLmxCheckBox::~TLmxCheckBox() { binding_.reset(); }

std::string TLmxCheckBox::ToAnsiTextOf(const QString& text) { return ToAnsiText(text); }

// Cuts the pair at the first semicolon: "Ja;Nein" gives "Ja" for true and "Nein" for false, while
// "Ja" alone gives "Ja" and an empty text.
std::string TLmxCheckBox::FieldText(bool value) const {
  std::string values = "True;False";
  // Without a binding, without a field or with a field that is not Boolean the cast gives null,
  // and "True;False" stays in force.
  if (const auto* field = binding_ ? dynamic_cast<const db::TBooleanField*>(binding_->Field()) : nullptr)
    values = field->DisplayValues;
  const size_t semicolon = values.find(';');
  const std::string yes = values.substr(0, semicolon);
  const std::string no = semicolon == std::string::npos ? std::string() : values.substr(semicolon + 1);
  return value ? yes : no;
}

void TLmxCheckBox::SetAlignment(TAlignment value) {
  alignment_ = value;
  // The box stands on the side the caption is aligned away from.
  setLayoutDirection(value == taRightJustify ? Qt::RightToLeft : Qt::LeftToRight);
}

void TLmxCheckBox::SetCaption(const std::string& caption) { setText(FromAnsiText(caption)); }

void TLmxCheckBox::SetDataField(const std::string& name) { BindField(name); }

void TLmxCheckBox::SetCheckedByUser(bool checked) {
  if (!binding_) {
    setChecked(checked);
    return;
  }
  // With no field, or when the record refuses to be edited, the wanted state is dropped and the
  // box shows the field again.
  if (binding_->Field() == nullptr || !binding_->BeginEdit()) {
    binding_->ShowField();
    return;
  }
  setChecked(checked);
  binding_->Modified();
  binding_->Exit();
}

// Qt calls this for a click or the Space key while isChecked() still gives the old state. The base
// version is not called, so the box changes only if SetCheckedByUser lets it.
void TLmxCheckBox::nextCheckState() {
  if (ReadOnly()) return;
  SetCheckedByUser(!isChecked());
}

TLmxFrameType TLmxCheckBox::GetFrameType() { return GetEditFrameType(style_); }

void TLmxCheckBox::SetFrameType(TLmxFrameType value) {
  SetEditFrameType(style_, value);
  style_.Apply(*this);
}

void TLmxCheckBox::SetLmxName(const std::string& name) {
  impl_.SetLmxName(name);
  // A field-less bound box in the form editor shows no state.
  if (binding_ && dataField_.empty()) setChecked(false);
}

void TLmxCheckBox::SetFont(const QFont& font) {
  setFont(font);
  AdjustEditorHeight(*this);
}

bool TLmxCheckBox::SetValue(const std::string& property, const std::string& value, std::string* refusal) {
  // Taken before the base class sees it, so no word is refused here. The texts are compared as
  // ANSI bytes, in which the "ü" is the single byte FC.
  if (property == "Alignment") {
    if (refusal) refusal->clear();
    SetAlignment(value == "Zentriert" ? taCenter : value == "Linksb\xFCndig" ? taLeftJustify : taRightJustify);
    return true;
  }
  return TLmxInspectableControl::SetValue(property, value, refusal);
}

// ===== the element ==============================================================

std::unique_ptr<forms::TLmxMaskElement> TLmxCheckBox::CreateElement() {
  return std::make_unique<forms::TLmxYesNoField>();
}

void TLmxCheckBox::ReadProperties(const forms::TLmxMaskElement& element) {
  // An element of another kind makes this cast throw std::bad_cast before anything has been
  // changed.
  const auto& field = dynamic_cast<const forms::TLmxYesNoField&>(element);
  Keep(field);
  SetDataField(field.FieldName);
  ReadCommonProperties(*this, field);
  impl_.SetElementColor(field.Color);
  impl_.SetColorFocused(field.FocusColor);
  SetCaption(field.DisplayText);
  SetAlignment(ElementAlignmentToAlignment(field.Alignment));
  impl_.FontNo = field.FontNumber;
  ReadFieldTexts(field);
  AdjustEditorHeight(*this);
}

void TLmxCheckBox::WriteProperties(forms::TLmxMaskElement& element) {
  auto& field = dynamic_cast<forms::TLmxYesNoField&>(element);
  // Must come first: the assignments below then win over whatever the kept element brings.
  WriteKept(field);
  WriteCommonProperties(field, *this);
  field.FontNumber = impl_.FontNo;
  field.Color = impl_.ElementColor();
  field.FocusColor = impl_.GetColorFocused();
  field.DisplayText = Caption();
  field.Alignment = AlignmentToElementAlignment(alignment_);
  WriteFieldTexts(field);
}

// ===== the script members =======================================================

void TLmxCheckBox::InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) {
  // Stays 0 for member numbers not handled here as well; such a call simply does nothing.
  resultCode = 0;
  if (memberId <= 7) {
    InvokeCommonMember(*this, operation, memberId, resultCode, frame);
    return;
  }
  // The caption passes as UTF-16, without the ANSI conversion of Caption(). A read fills entry 0,
  // a write takes its text from entry 2.
  if (memberId == 8) {
    if (operation == kMemberRead) SetWideBuffer(frame.Entries[0].Text, text().toStdU16String().c_str());
    else setText(QString::fromStdU16String(WideBufferText(frame.Entries[2].Text)));
    return;
  }
  if (memberId != 11) return;
  if (operation == kMemberRead) {
    frame.Entries[0].Integer = isChecked() ? 1 : 0;
    return;
  }
  // Only the lowest byte counts: 256 clears the box.
  SetCheckedByUser((frame.Entries[2].Integer & 0xFF) != 0);
}

}  // namespace cvd::controls

// The check box of a yes/no element: TLmxCheckBox and its bound twin
// TLmxDBCheckBox, which edits a Boolean column. A NULL value shows as
// unchecked; a click stores the new state in the field at once.
#pragma once

#include <QtWidgets/QCheckBox>
#include <memory>
#include <string>

#include "app/forms/controls/data_control.h"
#include "app/forms/controls/inspectable.h"
#include "platform/ui/widgets/editor_style.h"

namespace cvd::controls {

struct TControlCreateArgs;

class TLmxCheckBox : public QCheckBox, public TLmxDataControl, public TLmxInspectableControl {
 public:
  explicit TLmxCheckBox(const TControlCreateArgs& args);
  ~TLmxCheckBox() override;

  // --- published
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  std::string Caption() const { return ToAnsiTextOf(text()); }
  void SetCaption(const std::string& caption);
  void SetDataField(const std::string& name);
  bool Transparent() const { return impl_.ParentColor(); }

  // The state as the user would set it: the bound twin stores it.
  void SetCheckedByUser(bool checked);

  // --- ILmxMaskControl
  QWidget& Widget() override { return *this; }
  std::string ClassName() const override { return Bound() ? "TLmxDBCheckBox" : "TLmxCheckBox"; }
  TLmxMaskControlImpl& MaskImpl() override { return impl_; }
  std::unique_ptr<forms::TLmxMaskElement> CreateElement() override;
  void ReadProperties(const forms::TLmxMaskElement& element) override;
  void WriteProperties(forms::TLmxMaskElement& element) override;
  std::string GetElementType() override { return "CheckBox"; }
  TLmxFrameType GetFrameType() override;
  void SetFrameType(TLmxFrameType value) override;
  void SetLmxName(const std::string& name) override;
  void SetFont(const QFont& font) override;
  bool GetLmxEnabled() override { return !ReadOnly(); }
  void SetLmxEnabled(bool value) override { SetReadOnlyOption(!value); }
  void InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) override;

  // --- ILmxInspectable
  TLmxInspectableImpl& InspectableImpl() override { return inspectable_; }
  TPublishedProperties& Published() override { return published_; }
  // "Zentriert" gives centre, "Linksbündig" left, any other word right.
  bool SetValue(const std::string& property, const std::string& value, std::string* refusal = nullptr) override;

 protected:
  TLmxCheckBox(const TControlCreateArgs& args, bool bound);
  void nextCheckState() override;

 private:
  static std::string ToAnsiTextOf(const QString& text);
  // The field's texts of true and false.
  std::string FieldText(bool value) const;

  TLmxMaskControlImpl impl_;
  TLmxInspectableImpl inspectable_;
  TPublishedProperties published_;
  ui::TEditorStyle style_;
  TAlignment alignment_ = taLeftJustify;
};

class TLmxDBCheckBox : public TLmxCheckBox {
 public:
  explicit TLmxDBCheckBox(const TControlCreateArgs& args) : TLmxCheckBox(args, true) {}
};

}  // namespace cvd::controls

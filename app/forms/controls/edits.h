// The text entry control of a form: TLmxEdit (unbound: a plain edit, or a
// grid's cell editor) and its bound twin TLmxDBEdit, which edits one column
// of the window's data set through a field binding.
//
// One control serves single-line text (the masked line edit itself, its
// Pattern being the edit mask) and multi-line text (an inner window over
// the line edit's client area that moves the caret by column on Up and
// Down); the multi-line flag is fixed at creation. One stored number is the
// line count of text columns and the decimals of floating-point columns.
// The validity, enabling, preset, automatic-entry and action texts are kept
// for the data window, which evaluates them; the edit only folds the
// validity texts into one kind when it writes its element.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/forms/controls/edit_text.h"
#include "app/forms/controls/field_control.h"
#include "app/forms/controls/inspectable.h"
#include "app/forms/controls/mask_control.h"
#include "platform/ui/widgets/editor_style.h"
#include "platform/ui/widgets/mask_edit.h"

namespace cvd::controls {

struct TControlCreateArgs;
class TLmxScrollableInnerEdit;

class TLmxEdit : public ui::TMaskEdit, public TLmxFieldControl, public TLmxInspectableControl {
 public:
  // The factory's and Clone's constructor.
  TLmxEdit(const TControlCreateArgs& args, bool multiLine);
  ~TLmxEdit() override;

  bool Bound() const { return bound_; }
  bool MultiLine() const { return inner_ != nullptr; }
  // The inner window of a multi-line edit; null for a single-line one.
  TLmxScrollableInnerEdit* InnerEdit() const { return inner_; }

  // The text as the control holds it (lines joined by CR LF); setting it
  // changes the editor only, not the field.
  QString ControlText() const;
  void SetControlText(const QString& text);

  // --- published
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  void SetDataField(const std::string& name);
  uint8_t LineCount();
  void SetLineCount(uint8_t value);
  uint8_t DecNum();
  void SetDecNum(uint8_t value);
  bool Password() const { return password_; }
  void SetPassword(bool value);

  // The column this edit shows (unbound, or bound with a data source and
  // its column's type).
  TEditColumn Column() const;
  std::string DecimalDisplayFormat() const;
  std::string FormatDisplayText(const std::string& text) const;
  // The shown text formatted as FormatDisplayText gives it.
  void FormatEditedText();
  void AdjustHeight();
  // In the form editor the height follows the rule at every resize, so
  // that what the author sees is what the data window shows.
  bool Designing() const { return designing_; }
  void SetDesigning(bool value);

  // --- ILmxMaskControl
  QWidget& Widget() override { return *this; }
  std::string ClassName() const override { return bound_ ? "TLmxDBEdit" : "TLmxEdit"; }
  TLmxMaskControlImpl& MaskImpl() override { return impl_; }
  ILmxMaskControl* Clone(QObject* owner) override;
  std::unique_ptr<forms::TLmxMaskElement> CreateElement() override;
  void ReadProperties(const forms::TLmxMaskElement& element) override;
  void WriteProperties(forms::TLmxMaskElement& element) override;
  std::string GetElementType() override { return "Edit"; }
  TLmxFrameType GetFrameType() override;
  void SetFrameType(TLmxFrameType value) override;
  void SetLmxName(const std::string& name) override;
  void SetFont(const QFont& font) override;
  bool GetLmxEnabled() override { return !readOnly_; }
  void SetLmxEnabled(bool value) override;
  std::string GetPreset() override { return preset_; }
  void SetPreset(const std::string& value) override { preset_ = value; }
  std::string GetMinValue() override { return validity_.MinValue; }
  void SetMinValue(const std::string& value) override { validity_.MinValue = value; }
  std::string GetMaxValue() override { return validity_.MaxValue; }
  void SetMaxValue(const std::string& value) override { validity_.MaxValue = value; }
  std::string GetPattern() override { return validity_.Pattern; }
  void SetPattern(const std::string& value) override;
  std::string GetConstraint() override { return validity_.Constraint; }
  void SetConstraint(const std::string& value) override { validity_.Constraint = value; }
  std::string GetErrorMessage() override { return validity_.ErrorMessage; }
  void SetErrorMessage(const std::string& value) override { validity_.ErrorMessage = value; }
  std::string GetOnClickAction() override { return onClick_; }
  void SetOnClickAction(const std::string& value) override { onClick_ = value; }
  void InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) override;

  // --- ILmxInspectable
  TLmxInspectableImpl& InspectableImpl() override { return inspectable_; }
  TPublishedProperties& Published() override { return published_; }

  // The clock of the today and now keys.
  std::function<void(TCvdTimeStamp&)> Now = CurrentTimeStamp;

 protected:
  TLmxEdit(const TControlCreateArgs& args, bool multiLine, bool bound);
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget& TextWidget();
  // The today and now keys; true when Key was taken.
  bool DateKey(QKeyEvent& key);
  // Text typed by the program as by the user: into the editor, and for the
  // bound variant at once into the field.
  void StoreText(const QString& text);
  void SetReadOnlyOption(bool value);

  void Publish();

  TLmxMaskControlImpl impl_;
  TLmxInspectableImpl inspectable_;
  TPublishedProperties published_;
  ui::TEditorStyle style_;
  TLmxScrollableInnerEdit* inner_ = nullptr;
  bool bound_ = false;
  bool settingText_ = false;
  bool designing_ = false;
  // Kept as read, so that the element comes back as it was: its type (an
  // auto-number element stays one), display kind, and what the edit does
  // not show (entry help texts, comment, the second pattern).
  int16_t elementType_ = 1;
  uint16_t displayKind_ = 0;
  std::unique_ptr<forms::TLmxMaskElement> kept_;

  TAlignment alignment_ = taLeftJustify;
  uint8_t shared_ = 1;
  bool password_ = false;
  bool readOnly_ = false;
  std::string preset_;
  TEditValidity validity_;
  std::string onClick_;
};

class TLmxDBEdit : public TLmxEdit {
 public:
  TLmxDBEdit(const TControlCreateArgs& args, bool multiLine) : TLmxEdit(args, multiLine, true) {}
};

}  // namespace cvd::controls

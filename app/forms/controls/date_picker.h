// The date-time input control of a form: TLmxDateTimePicker (unbound, or a
// grid's cell editor) and its bound twin TLmxDBDateTimePicker, a date edit
// with a drop-down calendar that edits a date or date-time column.
//
// Its bounds (MinValue, MaxValue) are date-time values, 0 meaning none; as
// texts they read in the default date-time format and take any text that
// reads as a date-time. The keys H, h, T, t (today) and J, j, N, n (now) fill
// in the current moment while the record may be edited (see DateTimeKey).
#pragma once

#include <QtCore/QPointer>
#include <functional>
#include <memory>
#include <string>

#include "app/forms/controls/data_control.h"
#include "app/forms/controls/inspectable.h"
#include "engine/foundation/time/date_time.h"
#include "platform/ui/widgets/buttons.h"
#include "platform/ui/widgets/editor_style.h"

class QCalendarWidget;

namespace cvd::controls {

struct TControlCreateArgs;

// Date-time values (days since 1899-12-30) and their default texts: the
// locale's short date and long time; the empty text for 0 and below.
std::string DateTimeValueText(double value);
// False for a text that reads as no date-time (the value is left alone).
bool DateTimeValueFromText(const std::string& text, double& value);

class TLmxDateTimePicker : public ui::TButtonEdit, public TLmxDataControl, public TLmxInspectableControl {
 public:
  explicit TLmxDateTimePicker(const TControlCreateArgs& args);
  ~TLmxDateTimePicker() override;

  // --- published
  void SetDataField(const std::string& name);
  // Texts of the bounds; setting an invalid text raises ELmxPropertyError.
  std::string GetMinValue() override { return DateTimeValueText(min_); }
  void SetMinValue(const std::string& text) override;
  std::string GetMaxValue() override { return DateTimeValueText(max_); }
  void SetMaxValue(const std::string& text) override;
  double MinDate() const { return min_; }
  bool TimePortion() const { return timePortion_; }
  bool ShowClearButton() const { return clearButton_; }
  // The today and now buttons together: true when either shows.
  bool ShowNowButton() const { return todayButton_ || nowButton_; }
  void SetShowNowButton(bool value) { todayButton_ = nowButton_ = value; }
  void SetShowTodayButtonOnly(bool value) { todayButton_ = value; }

  // The value shown: false for an empty control (or a text that is no
  // date-time).
  bool Value(double& value) const;

  // --- ILmxMaskControl
  QWidget& Widget() override { return *this; }
  std::string ClassName() const override { return Bound() ? "TLmxDBDateTimePicker" : "TLmxDateTimePicker"; }
  TLmxMaskControlImpl& MaskImpl() override { return impl_; }
  std::unique_ptr<forms::TLmxMaskElement> CreateElement() override;
  void ReadProperties(const forms::TLmxMaskElement& element) override;
  void WriteProperties(forms::TLmxMaskElement& element) override;
  std::string GetElementType() override { return "DateTimePicker"; }
  TLmxFrameType GetFrameType() override;
  void SetFrameType(TLmxFrameType value) override;
  void SetFont(const QFont& font) override;
  bool GetLmxEnabled() override { return !ReadOnly(); }
  void SetLmxEnabled(bool value) override { SetReadOnlyOption(!value); }
  void InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) override;

  // --- ILmxInspectable
  TLmxInspectableImpl& InspectableImpl() override { return inspectable_; }
  TPublishedProperties& Published() override { return published_; }

  // The clock of the today and now keys.
  std::function<void(TCvdTimeStamp&)> Now = CurrentTimeStamp;

  // The drop-down calendar while it is open; null otherwise.
  QWidget* DropDown() const { return dropDown_; }
  void OpenDropDown();

 protected:
  TLmxDateTimePicker(const TControlCreateArgs& args, bool bound);
  void keyPressEvent(QKeyEvent* event) override;
  void ApplyReadOnly(bool value) override;

 private:
  bool DateKey(QKeyEvent& key);
  // The value set as the user would: into the control, and for the bound
  // twin into the field (a cleared control stores NULL).
  void StoreValue(bool empty, double value);
  void Publish();

  TLmxMaskControlImpl impl_;
  TLmxInspectableImpl inspectable_;
  TPublishedProperties published_;
  ui::TEditorStyle style_;
  // Gone with the popup when it closes.
  QPointer<QWidget> dropDown_;
  double min_ = 0, max_ = 0;
  bool timePortion_ = true;
  bool clearButton_ = false, todayButton_ = false, nowButton_ = false;
};

class TLmxDBDateTimePicker : public TLmxDateTimePicker {
 public:
  explicit TLmxDBDateTimePicker(const TControlCreateArgs& args) : TLmxDateTimePicker(args, true) {}
};

}  // namespace cvd::controls

// The timer of a form (TLmxTimer): invisible while the form runs; every
// Interval tenths of a second, while enabled, it raises its timer event,
// with which the data window runs its action as a macro. In the form
// editor it shows a small symbol so that the author can select it.
//
// The element and the Interval property count tenths of a second, the
// platform timer milliseconds: every transfer multiplies or divides by 100.
// Interval 0 stops the timer.
#pragma once

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/forms/controls/inspectable.h"
#include "app/forms/controls/mask_control.h"
#include "platform/ui/widgets/ui_timer.h"

namespace cvd::ui {
class IUiClock;
}

namespace cvd::controls {

struct TControlCreateArgs;

class TLmxTimer : public QWidget, public ILmxMaskControl, public TLmxInspectableControl {
 public:
  explicit TLmxTimer(const TControlCreateArgs& args);
  ~TLmxTimer() override;

  bool Enabled() const { return timer_->Enabled(); }
  void SetEnabled(bool value) { timer_->SetEnabled(value); }
  // Tenths of a second.
  int Interval() const { return timer_->Interval() / 100; }
  void SetInterval(int tenths) { timer_->SetInterval(tenths * 100); }
  ui::TUiTimer& PlatformTimer() { return *timer_; }
  // The timer runs on Clock from now on (a test's manual clock).
  void UseClock(ui::IUiClock& clock);

  const std::string& OnTimerAction() const { return onTimerAction_; }
  void SetOnTimerAction(const std::string& value) { onTimerAction_ = value; }
  // Raised on each tick while the form runs; the data window sets it.
  std::function<void(TLmxTimer& sender)> OnTimerEvent;

  // In the form editor the timer shows its symbol and takes its size.
  bool Designing() const { return designing_; }
  void SetDesigning(bool value);

  QWidget& Widget() override { return *this; }
  std::string ClassName() const override { return "TLmxTimer"; }
  TLmxMaskControlImpl& MaskImpl() override { return impl_; }
  std::unique_ptr<forms::TLmxMaskElement> CreateElement() override;
  void ReadProperties(const forms::TLmxMaskElement& element) override;
  void WriteProperties(forms::TLmxMaskElement& element) override;
  std::string GetElementType() override { return "Timer"; }
  TLmxFrameType GetFrameType() override { return ftNone; }
  void SetFrameType(TLmxFrameType) override {}
  void InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) override;

  TLmxInspectableImpl& InspectableImpl() override { return inspectable_; }
  TPublishedProperties& Published() override { return published_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Tick();

  TLmxMaskControlImpl impl_;
  TLmxInspectableImpl inspectable_;
  TPublishedProperties published_;
  std::unique_ptr<ui::TUiTimer> timer_;
  std::string onTimerAction_;
  bool designing_ = false;
  std::unique_ptr<forms::TLmxMaskElement> kept_;
};

}  // namespace cvd::controls

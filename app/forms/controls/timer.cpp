// The timer: its platform timer in tenths of a second, the tick, the
// symbol, the element and the script members.
#include "app/forms/controls/timer.h"

#include <QtGui/QPainter>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/published_texts.h"
#include "app/model/form/mask_element.h"
#include "engine/language/objects/user_stack.h"

namespace cvd::controls {

namespace {

// The symbol's side in pixels.
constexpr int kSymbolSize = 24;

}  // namespace

// The timer starts switched off and gets its tick handler before anything can enable it, so no
// tick arrives while the control is still being built. FontNo is published with a getter only.
TLmxTimer::TLmxTimer(const TControlCreateArgs& args)
    : QWidget(args.Parent), impl_(*this, args.Unit), inspectable_(*this, *this),
      timer_(std::make_unique<ui::TUiTimer>()) {
  impl_.SetOwner(args.Owner);
  timer_->SetEnabled(false);
  timer_->SetOnTimer([this] { Tick(); });
  PublishCommonProperties(published_, *this);
  published_.Add("Enabled", [this] { return BooleanText(Enabled()); },
                 [this](const std::string& v) { SetEnabled(BooleanFromText(v)); });
  published_.Add("Interval", [this] { return std::to_string(Interval()); }, [this](const std::string& v) {
    try {
      // The whole text must be a number: for "15" stoi consumes both characters and 15 tenths
      // (1500 ms) are set, while "15x" stops after two of three and falls through to the error.
      // Exceptions from stoi for non-numeric or out-of-range text end in the same error.
      size_t used = 0;
      const int value = std::stoi(v, &used);
      if (used == v.size()) return SetInterval(value);
    } catch (const std::exception&) {
    }
    throw ELmxPropertyError("'" + v + "' ist kein g\xFCltiger Integerwert.");
  });
  published_.Add("OnTimerAction", [this] { return onTimerAction_; },
                 [this](const std::string& v) { onTimerAction_ = v; });
  published_.Add("FontNo", [this] { return std::to_string(impl_.FontNo); });
  resize(kSymbolSize, kSymbolSize);
}

// The tick handler captures this, so the timer goes first, while the other members still exist.
TLmxTimer::~TLmxTimer() { timer_.reset(); }

void TLmxTimer::UseClock(ui::IUiClock& clock) {
  // The replacement takes over interval and state and needs its own handler. It is enabled last,
  // once it is complete. References obtained earlier from PlatformTimer() dangle after the swap.
  auto timer = std::make_unique<ui::TUiTimer>(&clock);
  timer->SetEnabled(false);
  timer->SetInterval(timer_->Interval());
  timer->SetOnTimer([this] { Tick(); });
  timer->SetEnabled(timer_->Enabled());
  timer_ = std::move(timer);
}

void TLmxTimer::SetDesigning(bool value) {
  designing_ = value;
  if (value) resize(kSymbolSize, kSymbolSize);
  update();
}

void TLmxTimer::Tick() {
  // Ticks while the form is being designed are ignored.
  if (designing_ || !OnTimerEvent) return;
  // The handler was tested above because calling an empty std::function throws.
  OnTimerEvent(*this);
}

void TLmxTimer::paintEvent(QPaintEvent*) {
  if (!designing_) return;
  // The symbol: a small clock face.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // With a side of 24 the face spans 2.5 to 21.5, centred on 12,12, which leaves room for the
  // outline.
  const QRectF face(2.5, 2.5, kSymbolSize - 5, kSymbolSize - 5);
  painter.setPen(QPen(Qt::black, 1.5));
  painter.setBrush(Qt::white);
  painter.drawEllipse(face);
  const QPointF centre = face.center();
  painter.drawLine(centre, centre + QPointF(0, -7));
  painter.drawLine(centre, centre + QPointF(5, 0));
}

std::unique_ptr<forms::TLmxMaskElement> TLmxTimer::CreateElement() {
  return std::make_unique<forms::TLmxTimerElement>();
}

void TLmxTimer::ReadProperties(const forms::TLmxMaskElement& element) {
  const auto& e = dynamic_cast<const forms::TLmxTimerElement&>(element);
  // The clone lets WriteProperties carry over element data that this control does not handle
  // itself.
  kept_ = e.Clone();
  ReadCommonProperties(*this, e);
  impl_.FontNo = e.FontNumber;
  // SetInterval multiplies by 100 in int, so the value is capped at 21474836 tenths, giving
  // 2147483600 ms.
  SetInterval(static_cast<int>(std::min<uint32_t>(e.Interval, INT32_MAX / 100)));
  onTimerAction_ = e.Action.Text;
  SetEnabled(e.Enabled != 0);
}

void TLmxTimer::WriteProperties(forms::TLmxMaskElement& element) {
  auto& e = dynamic_cast<forms::TLmxTimerElement&>(element);
  // This copy has to come first, since the assignments below overwrite it with the control's
  // current values.
  if (kept_ && kept_->ElementType() == e.ElementType()) e.CopyFrom(*kept_);
  WriteCommonProperties(e, *this);
  e.FontNumber = impl_.FontNo;
  e.Enabled = Enabled() ? 1 : 0;
  e.Interval = static_cast<uint32_t>(Interval());
  // The action a timer runs is always a macro.
  const auto* read = dynamic_cast<const forms::TLmxTimerElement*>(kept_.get());
  // An action that was read empty and is still empty keeps its stored form; otherwise it is
  // rewritten with type 1.
  if (!(read && read->Action.Text == onTimerAction_ && onTimerAction_.empty())) e.Action = {1, onTimerAction_};
}

void TLmxTimer::InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) {
  resultCode = 0;
  if (memberId <= 7) {
    InvokeCommonMember(*this, operation, memberId, resultCode, frame);
    return;
  }
  // Other member ids are ignored and leave result code 0.
  if (memberId != 9 && memberId != 10) return;
  if (operation == kMemberRead) {
    frame.Entries[0].Integer = memberId == 9 ? (Enabled() ? 1 : 0) : Interval();
  } else if (operation == kMemberWrite) {
    // Reads answer in entry 0, writes take their value from entry 2. An interval of -5 becomes 0.
    const auto value = frame.Entries[2].Integer;
    if (memberId == 9) SetEnabled(value != 0);
    else SetInterval(static_cast<int>(std::clamp<int64_t>(value, 0, INT32_MAX / 100)));
  }
}

}  // namespace cvd::controls

// TLmxDataWindow's action events of buttons and timers: a button's click
// runs its procedure after the click has been handled (the procedure may
// close the window or open a modal run), and a timer's tick runs its
// procedure unless a program is running already: a script waiting in a
// modal run it started is not entered again by a tick.
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>

#include "app/forms/controls/button.h"
#include "app/forms/controls/mask_control.h"
#include "app/forms/controls/timer.h"
#include "app/forms/window/data_window.h"
#include "modules/scripting/scripting.h"

namespace cvd::window {

void TLmxDataWindow::HookActionEvents(controls::ILmxMaskControl& control, bool connect) {
  if (dynamic_cast<controls::TLmxButton*>(&control) != nullptr) {
    if (connect)
      control.SetOnClick([this](controls::ILmxMaskControl& sender) { MacroClick(sender); });
    else
      control.SetOnClick(nullptr);
  }
  if (auto* timer = dynamic_cast<controls::TLmxTimer*>(&control)) {
    if (connect)
      timer->OnTimerEvent = [this](controls::TLmxTimer& sender) { ControlTimer(sender); };
    else
      timer->OnTimerEvent = nullptr;
  }
}

void TLmxDataWindow::MacroClick(controls::ILmxMaskControl& sender) {
  QPointer<QWidget> widget(&sender.Widget());
  QMetaObject::invokeMethod(
      this,
      [this, widget, control = &sender] {
        // The control may have gone with a rebuilt form meanwhile.
        if (widget && std::find(controls_.begin(), controls_.end(), control) != controls_.end())
          ControlMessage(*control);
      },
      Qt::QueuedConnection);
}

void TLmxDataWindow::ControlMessage(controls::ILmxMaskControl& control) {
  RunMacro(control.GetOnClickAction());
}

void TLmxDataWindow::ControlTimer(controls::TLmxTimer& sender) {
  if (module_->Scripting != nullptr && module_->Scripting->ProgramRunning()) return;
  RunMacro(sender.OnTimerAction());
}

}  // namespace cvd::window

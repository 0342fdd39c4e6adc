// TBreakKeyPoll.
#include "platform/ui/core/break_key.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QKeySequence>
#include <utility>

#include "platform/os/clock.h"
#include "platform/ui/core/application.h"

namespace cvd::ui {

TBreakKeyPoll::TBreakKeyPoll(uint32_t budgetMs, std::function<uint32_t()> clock)
    : budgetMs_(budgetMs), clock_(std::move(clock)), last_(Now()) {}

uint32_t TBreakKeyPoll::Now() const { return clock_ ? clock_() : os::TickCount(); }

bool TBreakKeyPoll::IsInput(const QEvent& event) {
  switch (event.type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
      return true;
    case QEvent::Close:
      // The window system's close (its close button); a close the program
      // asked for goes through.
      return event.spontaneous();
    default:
      return false;
  }
}

bool TBreakKeyPoll::IsBreakKey(const QEvent& event) {
  if (event.type() == QEvent::Shortcut) {
    // The frame's "Makro abbrechen" holds Ctrl+U: Qt then hands the press
    // to that action as a shortcut instead of to the focused widget.
    return static_cast<const QShortcutEvent&>(event).key() == QKeySequence(Qt::CTRL | Qt::Key_U);
  }
  if (event.type() != QEvent::KeyPress) return false;
  const auto& key = static_cast<const QKeyEvent&>(event);
  return key.key() == Qt::Key_U && (key.modifiers() & Qt::ControlModifier) != 0;
}

bool TBreakKeyPoll::Poll() {
  const uint32_t now = Now();
  if (os::TicksSince(last_, now) < budgetMs_ || looking_) return false;
  TApplication* app = TApplication::Instance();
  if (app == nullptr) return false;
  looking_ = true;
  ++looks_;
  // Asked before the look, so that a stop already asked for ends the run
  // before anything else is handled, and after it, as the look may bring it.
  const auto stopping = [app] { return app->StopRequested && app->StopRequested(); };
  bool broken = stopping();
  if (!broken) {
    const TApplication::TInputGateScope gate(*app, [this, &broken](QObject* receiver, const QEvent& event) {
      if (IsBreakKey(event)) broken = true;
      if (IsInput(event) && event.type() == QEvent::Close) {
        // The user wants the window gone: the run ends first.
        if (auto* widget = qobject_cast<QWidget*>(receiver); widget != nullptr && widget->isWindow()) {
          refusedClose_ = widget;
          broken = true;
        }
      }
      return IsInput(event);
    });
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::X11ExcludeTimers |
                                    QEventLoop::ExcludeSocketNotifiers);
    broken = broken || stopping();
  }
  looking_ = false;
  // The budget counts from the look's end: a slow look does not make the
  // next one come at once.
  last_ = Now();
  if (refusedClose_) RedeliverClose();
  return broken;
}

void TBreakKeyPoll::RedeliverClose() {
  // Posted after the look: the run ends before the loop comes round to it.
  // A look of a later run would hand it on as well, as a close the program
  // asked for.
  QMetaObject::invokeMethod(
      refusedClose_.data(), [window = refusedClose_] { if (window) window->close(); }, Qt::QueuedConnection);
  refusedClose_.clear();
}

}  // namespace cvd::ui

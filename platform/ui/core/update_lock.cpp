// TWindowUpdateLock: the counter and the one window it stops.
#include "platform/ui/core/update_lock.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>

namespace cvd::ui {
namespace {

int lock_count = 0;
QPointer<QWidget>& MainWindow() {
  static QPointer<QWidget> window;
  return window;
}

}  // namespace

void EnableUpdates(QWidget& widget) {
  widget.setUpdatesEnabled(true);
  // Qt drops an expose that arrives while updates are off (events handled
  // inside the locked work, a script's look at the input) and then waits for
  // an update request that no one sends: ask for the sync ourselves. Posted
  // requests of one window fold into one.
  QCoreApplication::postEvent(widget.window(), new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

void TWindowUpdateLock::SetMainWindow(QWidget* window) { MainWindow() = window; }

void TWindowUpdateLock::Lock() {
  if (++lock_count == 1 && MainWindow()) MainWindow()->setUpdatesEnabled(false);
}

void TWindowUpdateLock::Unlock() {
  if (lock_count <= 0) return;
  if (--lock_count == 0 && MainWindow()) EnableUpdates(*MainWindow());
}

int TWindowUpdateLock::Count() { return lock_count; }

}  // namespace cvd::ui

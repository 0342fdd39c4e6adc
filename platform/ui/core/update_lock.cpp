// TWindowUpdateLock: the counter and the one window it stops.
#include "platform/ui/core/update_lock.h"

namespace cvd::ui {
namespace {

int lock_count = 0;
QPointer<QWidget>& MainWindow() {
  static QPointer<QWidget> window;
  return window;
}

}  // namespace

void TWindowUpdateLock::SetMainWindow(QWidget* window) { MainWindow() = window; }

void TWindowUpdateLock::Lock() {
  if (++lock_count == 1 && MainWindow()) MainWindow()->setUpdatesEnabled(false);
}

void TWindowUpdateLock::Unlock() {
  if (lock_count <= 0) return;
  if (--lock_count == 0 && MainWindow()) MainWindow()->setUpdatesEnabled(true);
}

int TWindowUpdateLock::Count() { return lock_count; }

}  // namespace cvd::ui

// TWindowUpdateLock: the counter and the one window it stops.
#include "platform/ui/core/update_lock.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>

#include "platform/ui/core/application.h"

namespace cvd::ui {

void EnableUpdates(QWidget& widget) {
  widget.setUpdatesEnabled(true);
  // Qt drops an expose that arrives while updates are off (events handled
  // inside the locked work, a script's look at the input) and then waits for
  // an update request that no one sends: ask for the sync ourselves. Posted
  // requests of one window fold into one.
  QCoreApplication::postEvent(widget.window(), new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

void TWindowUpdateLock::SetMainWindow(QWidget* window) {
  if (TApplication* app = TApplication::Instance()) app->mainWindow_ = window;
}

void TWindowUpdateLock::Lock() {
  TApplication* app = TApplication::Instance();
  if (app == nullptr) return;
  if (++app->paintLocks_ == 1 && app->mainWindow_) app->mainWindow_->setUpdatesEnabled(false);
}

void TWindowUpdateLock::Unlock() {
  TApplication* app = TApplication::Instance();
  if (app == nullptr || app->paintLocks_ <= 0) return;
  if (--app->paintLocks_ == 0 && app->mainWindow_) EnableUpdates(*app->mainWindow_);
}

int TWindowUpdateLock::Count() {
  const TApplication* app = TApplication::Instance();
  return app != nullptr ? app->paintLocks_ : 0;
}

}  // namespace cvd::ui

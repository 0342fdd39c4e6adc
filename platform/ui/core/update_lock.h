// The application's nestable lock on the repainting of the main window
// (its count and window live in the application object):
// only the outermost lock and its unlock touch the window, so work that
// rebuilds many windows shows once, at the end.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

namespace cvd::ui {

// Turns Widget's updates back on and makes sure its window paints again.
void EnableUpdates(QWidget& widget);

class TWindowUpdateLock {
 public:
  // Locks for the life of the object.
  TWindowUpdateLock() { Lock(); }
  ~TWindowUpdateLock() { Unlock(); }
  TWindowUpdateLock(const TWindowUpdateLock&) = delete;
  TWindowUpdateLock& operator=(const TWindowUpdateLock&) = delete;

  // The window the lock stops repainting (the main window); none: the
  // counter still counts.
  static void SetMainWindow(QWidget* window);
  // The count going from 0 to 1 stops the window's updates.
  static void Lock();
  // Nothing at 0; the count going from 1 to 0 lets the window update again.
  static void Unlock();
  static int Count();
};

}  // namespace cvd::ui

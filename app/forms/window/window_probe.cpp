/*
 * Plays keys and focus moves into a window's text boxes through Qt's event system and reads back
 * what they show. The control functions first look up the box by the control's name; keys are then
 * offered to the box, to the window's shortcuts and at last sent as press and release. Pending
 * events are processed after each focus move and single key press. The window should be active
 * first, since Qt reports focus only in the active window.
 */
#include "app/forms/window/window_probe.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/QAction>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>

#include "app/forms/controls/mask_control.h"
#include "app/forms/window/data_window.h"

namespace cvd::window {
namespace {

// The control's widget may be the line edit itself or merely contain one; null covers both a
// missing control and one without a text box.
QLineEdit* TextBox(TLmxDataWindow& window, const std::string& name) {
  controls::ILmxMaskControl* control = window.Form().FindControl(name);
  if (control == nullptr) return nullptr;
  if (auto* edit = qobject_cast<QLineEdit*>(&control->Widget())) return edit;
  return control->Widget().findChild<QLineEdit*>();
}

void SendKey(QWidget& target, int key, const QString& text) {
  // The platform asks the focus widget first whether it wants the key
  // before any shortcut takes it.
  QKeyEvent override(QEvent::ShortcutOverride, key, Qt::NoModifier, text);
  // Qt events start out accepted; without this every key would look claimed and no shortcut would
  // ever run.
  override.ignore();
  QApplication::sendEvent(&target, &override);
  if (!override.isAccepted()) {
    for (QAction* action : target.window()->findChildren<QAction*>()) {
      // Only enabled actions with exactly this key and no modifier match. The first one uses up
      // the key, so no press or release follows.
      if (action->isEnabled() && action->shortcut() == QKeySequence(key)) {
        action->trigger();
        return;
      }
    }
  }
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(&target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(&target, &release);
}

}  // namespace

bool ActivateWindow(TLmxDataWindow& window) {
  window.show();
  window.activateWindow();
  // Activation arrives by events, so they are processed in rounds of up to 50 ms for at most 5
  // seconds.
  QElapsedTimer waited;
  waited.start();
  while (!window.isActiveWindow() && waited.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 50);
  return window.isActiveWindow();
}

bool TypeIntoControl(TLmxDataWindow& window, const std::string& name, const std::string& text,
                     const std::string& next) {
  QLineEdit* edit = TextBox(window, name);
  QLineEdit* after = TextBox(window, next);
  if (edit == nullptr || after == nullptr) return false;
  edit->setFocus();
  QApplication::processEvents();
  // With the old text selected, the first typed character replaces it.
  edit->selectAll();
  for (QChar c : QString::fromUtf8(text)) {
    // Qt's letter key codes are the capitals: "a" (0x61) is sent as key 0x41 with the text "a".
    const int key = c.isLetterOrNumber() ? c.toUpper().unicode() : c.unicode();
    SendKey(*edit, key, QString(c));
  }
  after->setFocus();
  QApplication::processEvents();
  return true;
}

bool PressKeyInControl(TLmxDataWindow& window, const std::string& name, int key) {
  QLineEdit* edit = TextBox(window, name);
  if (edit == nullptr) return false;
  SendKey(*edit, key, key == Qt::Key_Escape ? QStringLiteral("\x1B") : QString());
  QApplication::processEvents();
  return true;
}

std::string ControlText(TLmxDataWindow& window, const std::string& name) {
  QLineEdit* edit = TextBox(window, name);
  return edit == nullptr ? std::string() : edit->text().toStdString();
}

bool ControlHasFocus(TLmxDataWindow& window, const std::string& name) {
  QLineEdit* edit = TextBox(window, name);
  return edit != nullptr && edit->hasFocus();
}

}  // namespace cvd::window

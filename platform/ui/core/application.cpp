// TApplication: hooks, posted messages, message pumping, the busy cursor.
#include "platform/ui/core/application.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QWidget>
#include <exception>

#include "platform/os/text_codec.h"
#include "platform/ui/core/ui_clock.h"

namespace cvd::ui {

TUserMessageEvent::TUserMessageEvent(int number, intptr_t w, intptr_t l)
    : QEvent(TypeOf(number)), number_(number), w_(w), l_(l) {}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv), clock_(MakeQtUiClock()) {}

TApplication::~TApplication() = default;

TApplication* TApplication::Instance() { return dynamic_cast<TApplication*>(QCoreApplication::instance()); }

void TApplication::SetTitle(const QString& title) {
  title_ = title;
  setApplicationDisplayName(title);
}

void TApplication::Hint(const QString& hint) {
  if (OnHint) OnHint(hint);
}

bool TApplication::HelpCommand(THelpCommand command) {
  if (!OnHelpCommand) return false;
  OnHelpCommand(command);
  return true;
}

void TApplication::PostUserMessage(QObject* receiver, int number, intptr_t w, intptr_t l) {
  QCoreApplication::postEvent(receiver, new TUserMessageEvent(number, w, l));
}

void TApplication::ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  // Outside a running loop Qt keeps deleteLater() for the loop's return;
  // a caller that processes messages expects closed windows to be gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TApplication::ProcessMessagesFor(int budget_ms) {
  QCoreApplication::processEvents(QEventLoop::AllEvents, budget_ms);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TApplication::Terminate() {
  QCoreApplication::quit();
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    if (inputGate_ && inputGate_(receiver, *event)) return true;
    if (event->type() == TUserMessageEvent::TypeOf(kCloseMessage)) {
      if (auto* widget = qobject_cast<QWidget*>(receiver)) {
        widget->close();
        return true;
      }
    }
    if (event->type() == QEvent::KeyPress && OnShortCut && receiver->isWidgetType()) {
      // Qt hands an unused press on to the parents inside this one call,
      // so the hook sees each press once.
      auto* key = static_cast<QKeyEvent*>(event);
      if (OnShortCut(key->key(), key->modifiers())) return true;
    }
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    if (!OnException) throw;
    OnException(QString::fromStdU16String(os::AnsiToWide(error.what())));
  } catch (...) {
    if (!OnException) throw;
    OnException(QStringLiteral("unknown"));
  }
  return false;
}

TBusyCursor::TBusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }

TBusyCursor::~TBusyCursor() { QGuiApplication::restoreOverrideCursor(); }

}  // namespace cvd::ui

// The application object and modal runs: posted messages in order, the
// close message, exceptions of handlers, the shortcut hook, nested modal
// loops and the guard against a second script run.
#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <stdexcept>
#include <vector>

#include "platform/ui/core/application.h"
#include "platform/ui/core/modal_loop.h"

namespace {

using cvd::ui::TApplication;
using cvd::ui::TModalLoop;
using cvd::ui::TModalResult;

// Records the user messages it receives; throws on message 99.
class TMessageSink : public QObject {
 public:
  // Tuples of number, WParam and LParam in order of arrival. A message that throws leaves no
  // entry, because the throws come before the emplace_back.
  std::vector<std::tuple<int, intptr_t, intptr_t>> Received;
  bool event(QEvent* event) override {
    // The cast below is unchecked, so an event in the user range sent to this sink has to be a
    // TUserMessageEvent.
    if (event->type() >= QEvent::User && event->type() <= QEvent::MaxUser) {
      auto* message = static_cast<cvd::ui::TUserMessageEvent*>(event);
      if (message->Number() == 99) throw std::runtime_error("handler failed");
      // Messages of the layers below are Windows-1252.
      if (message->Number() == 98) throw std::runtime_error("Die Datei \xDC" "bersicht.frm ist besch\xE4" "digt");
      Received.emplace_back(message->Number(), message->WParam(), message->LParam());
      return true;
    }
    return QObject::event(event);
  }
};

TEST(Application, PostedUserMessagesArriveInOrder) {
  TMessageSink sink;
  for (int i = 0; i < 5; ++i) TApplication::PostUserMessage(&sink, cvd::ui::kUserMessageBase + i, i * 10, -i);
  EXPECT_TRUE(sink.Received.empty());  // posted, not sent
  TApplication::ProcessMessages();
  ASSERT_EQ(sink.Received.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    // For i = 3 this expects the base plus 3, then 30 and -3. The negative third value shows that
    // the sign survives the trip through intptr_t.
    EXPECT_EQ(sink.Received[static_cast<size_t>(i)],
              std::make_tuple(cvd::ui::kUserMessageBase + i, intptr_t{i * 10}, intptr_t{-i}));
  }
}

TEST(Application, TheCloseMessageClosesAWidgetWhenProcessed) {
  // A QPointer turns null when its object is destroyed, so isNull() below tells a deleted window
  // from one that is merely hidden.
  QPointer<QWidget> window = new QWidget;
  // Without this attribute closing would just hide the widget, and the last check would fail
  // although the message had worked.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->show();
  TApplication::PostUserMessage(window, cvd::ui::kCloseMessage, 0, 0);
  EXPECT_FALSE(window.isNull());
  TApplication::ProcessMessages();
  EXPECT_TRUE(window.isNull());
}

TEST(Application, ExceptionsOfHandlersReachTheHook) {
  TApplication* app = TApplication::Instance();
  ASSERT_NE(app, nullptr);
  QStringList errors;
  // The lambda holds a reference to a local list while the application object outlives the test,
  // so the hook is cleared again before the list goes out of scope.
  app->OnException = [&](const QString& message) { errors.push_back(message); };
  TMessageSink sink;
  TApplication::PostUserMessage(&sink, 99, 0, 0);
  TApplication::PostUserMessage(&sink, 98, 0, 0);
  TApplication::PostUserMessage(&sink, 100, 1, 2);
  TApplication::ProcessMessages();
  app->OnException = nullptr;
  // Both throws are reported in posting order. The bytes DC and E4 of the second text must arrive
  // decoded as Ü and ä, which reading them as UTF-8 would not give.
  EXPECT_EQ(errors, (QStringList{QStringLiteral("handler failed"), QString::fromUtf8("Die Datei Übersicht.frm ist beschädigt")}));
  // The messages after the failing one are still delivered.
  ASSERT_EQ(sink.Received.size(), 1u);
  EXPECT_EQ(std::get<0>(sink.Received[0]), 100);
}

TEST(Application, TheShortCutHookSeesKeysFirstAndMayTakeThem) {
  TApplication* app = TApplication::Instance();
  QLineEdit edit;
  std::vector<int> seen;
  app->OnShortCut = [&](int key, Qt::KeyboardModifiers modifiers) {
    seen.push_back(key);
    // Returning true takes the key. F5 and Ctrl+X are taken here, while a and b return false and
    // go on to the edit.
    return key == Qt::Key_F5 || (key == Qt::Key_X && modifiers == Qt::ControlModifier);
  };
  QTest::keyClicks(&edit, QStringLiteral("ab"));
  QTest::keyClick(&edit, Qt::Key_F5);
  QTest::keyClick(&edit, Qt::Key_X, Qt::ControlModifier);
  app->OnShortCut = nullptr;
  EXPECT_EQ(edit.text(), QStringLiteral("ab"));
  // The Ctrl key's own press comes first, as on the platform.
  EXPECT_EQ(seen, (std::vector<int>{Qt::Key_A, Qt::Key_B, Qt::Key_F5, Qt::Key_Control, Qt::Key_X}));
}

TEST(Application, TitleAndHint) {
  TApplication* app = TApplication::Instance();
  app->SetTitle(QStringLiteral("CorvoDB Studio"));
  EXPECT_EQ(app->Title(), QStringLiteral("CorvoDB Studio"));
  QString shown;
  app->OnHint = [&](const QString& hint) { shown = hint; };
  app->Hint(QStringLiteral("Datensatz speichern"));
  app->OnHint = nullptr;
  // With the hook cleared, Hint has to cope with an empty function, and the text recorded before
  // stays as it was.
  app->Hint(QStringLiteral("nobody listens"));
  EXPECT_EQ(shown, QStringLiteral("Datensatz speichern"));
}

TEST(ModalLoop, NestedLoopsCountTheirDepthAndReturnTheirResults) {
  TApplication* app = TApplication::Instance();
  std::vector<std::string> log;
  // Both hooks log the depth from outside their loop: begin runs before the count goes up, end
  // after it has gone down again.
  app->OnModalBegin = [&] { log.push_back("begin " + std::to_string(TModalLoop::Depth())); };
  app->OnModalEnd = [&] { log.push_back("end " + std::to_string(TModalLoop::Depth())); };
  TModalLoop outer;
  TModalLoop inner;
  TModalResult inner_result = TModalResult::None;
  int depth_inside = 0;
  // This fires inside outer.Run(), since a zero timer needs a running event loop. The timer nested
  // in it is queued before inner.Run() blocks, so the inner loop is the one that fires it.
  QTimer::singleShot(0, [&] {
    QTimer::singleShot(0, [&] {
      depth_inside = TModalLoop::Depth();
      inner.End(TModalResult::YesToAll);
    });
    inner_result = inner.Run();
    // Reached once inner.Run() has returned, so the loops end innermost first.
    outer.End(TModalResult::No);
  });
  EXPECT_EQ(outer.Run(), TModalResult::No);
  app->OnModalBegin = nullptr;
  app->OnModalEnd = nullptr;
  EXPECT_EQ(inner_result, TModalResult::YesToAll);
  EXPECT_EQ(depth_inside, 2);
  EXPECT_EQ(TModalLoop::Depth(), 0);
  // The outer loop begins at depth 0 and the inner one at 1. After the inner loop ends the depth
  // is back at 1, and after the outer one at 0.
  EXPECT_EQ(log, (std::vector<std::string>{"begin 0", "begin 1", "end 1", "end 0"}));
  // An End before the Run: the run returns at once.
  TModalLoop early;
  // The result has to be kept until Run. Were it lost, the next line would block with nothing left
  // to end the loop.
  early.End(TModalResult::Ok);
  EXPECT_EQ(early.Run(), TModalResult::Ok);
  // The platform's numbers.
  EXPECT_EQ(static_cast<int>(TModalResult::Cancel), 2);
  EXPECT_EQ(static_cast<int>(TModalResult::NoToAll), 9);
}

TEST(ModalLoop, AScriptPausedInAModalLoopRefusesASecondRun) {
  // Starts as true so that the check after the block passes just when the timer ran and the second
  // guard was refused.
  bool second_entered = true;
  {
    // The guard holds the busy state for its scope, so the inner block decides when the first
    // script counts as finished.
    cvd::ui::TScriptBusyGuard first;
    ASSERT_TRUE(first.Entered());
    TModalLoop paused;
    // User input processed while the first script waits tries a second run.
    QTimer::singleShot(0, [&] {
      cvd::ui::TScriptBusyGuard second;
      second_entered = second.Entered();
      paused.End(TModalResult::Ok);
    });
    paused.Run();
    // The second guard has been destroyed by now. Since it was refused, its destructor must leave
    // the first guard's busy state alone.
    EXPECT_TRUE(cvd::ui::TScriptBusyGuard::Busy());
  }
  EXPECT_FALSE(second_entered);
  EXPECT_FALSE(cvd::ui::TScriptBusyGuard::Busy());
  // Once the first guard is gone, a new run is let in again.
  cvd::ui::TScriptBusyGuard later;
  EXPECT_TRUE(later.Entered());
}

}  // namespace

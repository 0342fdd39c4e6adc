// Virtual keys, shortcut texts and key filters; LOGFONT, substitutes and
// metrics.
#include <gtest/gtest.h>

#include <QtGui/QFontInfo>
#include <QtTest/QTest>
#include <QtGui/QAction>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QContextMenuEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QVBoxLayout>

#include "platform/ui/core/fonts.h"
#include "platform/ui/core/keyboard.h"

namespace {

using namespace cvd::ui;

TEST(Keyboard, VirtualKeysMapBothWays) {
  const std::pair<int, int> table[] = {
      {'A', Qt::Key_A},          {'Z', Qt::Key_Z},         {'0', Qt::Key_0},          {0x70, Qt::Key_F1},
      {0x7B, Qt::Key_F12},       {8, Qt::Key_Backspace},   {13, Qt::Key_Return},      {27, Qt::Key_Escape},
      {33, Qt::Key_PageUp},      {36, Qt::Key_Home},       {40, Qt::Key_Down},        {46, Qt::Key_Delete},
      {186, Qt::Key_Udiaeresis}, {192, Qt::Key_Odiaeresis}, {222, Qt::Key_Adiaeresis}, {219, Qt::Key_ssharp},
      {187, Qt::Key_Plus},       {189, Qt::Key_Minus},     {0x6A, Qt::Key_Asterisk},  {93, Qt::Key_Menu},
  };
  for (const auto& [vk, key] : table) {
    EXPECT_EQ(VkToQtKey(vk), key) << vk;
    EXPECT_EQ(QtKeyToVk(key), vk) << vk;
  }
  EXPECT_EQ(VkToQtKey(0x61), Qt::Key_1);  // the number pad's 1
  EXPECT_EQ(VkToQtKey(0xFF), 0);
  EXPECT_EQ(QtKeyToVk(Qt::Key_Enter), 13);
  EXPECT_EQ(QtKeyToVk(Qt::Key_Launch0), 0);
}

TEST(Keyboard, ShortCutsHaveGermanTextsAndKeySequences) {
  const std::pair<TShortCut, const char*> table[] = {
      {TShortCut('S' | kShortCutCtrl), "Strg+S"},
      {TShortCut(46 | kShortCutCtrl | kShortCutShift), "Umsch+Strg+Entf"},
      {TShortCut(0x71), "F2"},
      {TShortCut(34 | kShortCutAlt), "Alt+Bild ab"},
      {TShortCut(36), "Pos1"},
      {TShortCut(13 | kShortCutCtrl), "Strg+Eingabe"},
      {TShortCut(222 | kShortCutShift), "Umsch+Ä"},
      {TShortCut(8), "Rücktaste"},
  };
  for (const auto& [shortcut, text] : table) {
    EXPECT_EQ(ShortCutToText(shortcut), QString::fromUtf8(text));
    EXPECT_EQ(TextToShortCut(QString::fromUtf8(text)), shortcut) << text;
    EXPECT_EQ(KeySequenceToShortCut(ShortCutToKeySequence(shortcut)), shortcut) << text;
  }
  EXPECT_EQ(ShortCutToKeySequence(TShortCut('S' | kShortCutCtrl)), QKeySequence(Qt::CTRL | Qt::Key_S));
  EXPECT_EQ(ShortCutToText(0), QString());
  EXPECT_EQ(TextToShortCut(QStringLiteral("Strg+")), 0);
  EXPECT_EQ(TextToShortCut(QStringLiteral("Hyper+Q")), 0);
  EXPECT_EQ(KeySequenceToShortCut(QKeySequence()), 0);
}

TEST(Keyboard, PreviewFilterSeesTheWindowsKeysFirst) {
  QWidget window;
  auto* edit = new QLineEdit(&window);
  QLineEdit outside;
  std::vector<int> seen;
  TKeyPreviewFilter preview(&window, [&](QKeyEvent& event) {
    seen.push_back(event.key());
    return event.key() == Qt::Key_F3;
  });
  QTest::keyClicks(edit, QStringLiteral("x"));
  QTest::keyClick(edit, Qt::Key_F3);
  QTest::keyClicks(&outside, QStringLiteral("y"));
  EXPECT_EQ(seen, (std::vector<int>{Qt::Key_X, Qt::Key_F3}));
  EXPECT_EQ(edit->text(), QStringLiteral("x"));
  EXPECT_EQ(outside.text(), QStringLiteral("y"));
}

// Virtual keys as typed: a letter's code types the small letter, the
// number pad's codes (the small letters' character codes) their digits, a
// key without a character goes to the key filters with no text; a key an
// action's shortcut names runs the action and reaches no control.
TEST(Keyboard, VirtualKeysAreTypedAndReachShortcutsFirst) {
  QWidget window;
  auto* edit = new QLineEdit(&window);
  auto* action = new QAction(&window);
  action->setShortcut(QKeySequence(Qt::Key_F9));
  window.addAction(action);
  int runs = 0;
  QObject::connect(action, &QAction::triggered, [&] { ++runs; });
  std::vector<int> presses;
  TKeyPreviewFilter preview(&window, [&](QKeyEvent& event) {
    presses.push_back(event.key());
    return false;
  });
  window.show();
  window.activateWindow();
  edit->setFocus();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  for (int vk : {int{'H'}, int{'A'}, int{'L'}, int{'1'}, 0x61, 0x20, 0x70, 0x78, 0x07}) SendVirtualKey(*edit, vk);
  EXPECT_EQ(edit->text(), QStringLiteral("hal11 "));
  // F1, which the edit leaves, goes on to the window as a typed key does;
  // F9 went to its action, code 7 has no key.
  EXPECT_EQ(presses, (std::vector<int>{Qt::Key_H, Qt::Key_A, Qt::Key_L, Qt::Key_1, Qt::Key_1, Qt::Key_Space,
                                       Qt::Key_F1, Qt::Key_F1}));
  EXPECT_EQ(runs, 1);
}

// A control whose context menu runs modally, as the picture control's does.
class TMenuOwner : public QWidget {
 public:
  QMenu Menu;
  int Asked = 0;
  QContextMenuEvent::Reason Reason = QContextMenuEvent::Mouse;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override {
    ++Asked;
    Reason = event->reason();
    Menu.exec(event->globalPos());
  }
};

// The context-menu key opens the focused control's menu, whose keys (an
// entry's accelerator, Up and Enter) go to the menu while it is open;
// Esc closes it without an entry. A control without a menu of its own
// leaves the request to its parent.
TEST(Keyboard, TheContextMenuKeyOpensTheControlsMenuWhichTakesTheKeysAfterIt) {
  TMenuOwner window;
  auto* inner = new QLineEdit(&window);
  inner->setContextMenuPolicy(Qt::NoContextMenu);
  std::vector<QString> run;
  for (const char* caption : {"&Kopieren", "&Info", "Gr\xC3\xB6\xC3\x9F" "e a&npassen"}) {
    QAction* action = window.Menu.addAction(QString::fromUtf8(caption));
    QObject::connect(action, &QAction::triggered, [&run, action] { run.push_back(action->text()); });
  }
  window.show();
  window.activateWindow();
  inner->setFocus();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // The keys after the context-menu key, typed while its menu is open.
  auto typeIntoMenu = [](std::vector<int> keys) {
    QTimer::singleShot(0, [keys] {
      QPointer<QWidget> popup = QApplication::activePopupWidget();
      ASSERT_NE(popup, nullptr);
      for (int vk : keys) SendVirtualKey(*popup, vk);
      // A menu the keys left open fails the test rather than hang it.
      EXPECT_TRUE(popup.isNull() || !popup->isVisible());
      if (popup && popup->isVisible()) popup->close();
    });
  };
  typeIntoMenu({'I'});
  SendVirtualKey(*inner, 93);
  EXPECT_EQ(window.Asked, 1);
  EXPECT_EQ(window.Reason, QContextMenuEvent::Keyboard);
  // Up from no entry is the last one.
  typeIntoMenu({38, 13});
  SendVirtualKey(*inner, 93);
  typeIntoMenu({27});
  SendVirtualKey(*inner, 93);
  EXPECT_EQ(window.Asked, 3);
  EXPECT_EQ(run, (std::vector<QString>{QStringLiteral("&Info"), QString::fromUtf8("Gr\xC3\xB6\xC3\x9F" "e a&npassen")}));
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  // Other keys ask for no menu.
  SendVirtualKey(*inner, 'M');
  EXPECT_EQ(window.Asked, 3);
}

TEST(Keyboard, CtrlUSetsTheBreakFlagAndGoesNoFurther) {
  std::atomic<bool> stop{false};
  TBreakKeyFilter filter(stop);
  QLineEdit edit;
  edit.installEventFilter(&filter);
  QTest::keyClick(&edit, Qt::Key_U);
  EXPECT_FALSE(stop.load());
  QTest::keyClick(&edit, Qt::Key_U, Qt::ControlModifier);
  EXPECT_TRUE(stop.load());
  EXPECT_EQ(edit.text(), QStringLiteral("u"));
}

TEST(Fonts, LogFontsBecomeQFontsAtAPpiAndBack) {
  TFontSubstitutes::Install();
  TLogFont log;
  log.Height = -16;  // 12 points at 96 PPI
  log.Weight = 700;
  log.Italic = 1;
  log.FaceName = "Arial";
  const QFont font = ToQFont(log, 96);
  EXPECT_DOUBLE_EQ(font.pointSizeF(), 12.0);
  EXPECT_EQ(font.weight(), QFont::Bold);
  EXPECT_TRUE(font.italic());
  EXPECT_EQ(font.family(), QStringLiteral("Liberation Sans"));
  EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Liberation Sans"));
  EXPECT_DOUBLE_EQ(ToQFont(log, 120).pointSizeF(), 9.6);
  const TLogFont back = FromQFont(font, 96);
  EXPECT_EQ(back.Height, -16);
  EXPECT_EQ(back.Weight, 700);
  EXPECT_EQ(back.Italic, 1);
  EXPECT_EQ(back.FaceName, "Liberation Sans");
  // A cell height is larger than the character height it holds.
  TLogFont cell = log;
  cell.Height = 16;
  EXPECT_LT(ToQFont(cell, 96).pointSizeF(), 12.0);
  EXPECT_DOUBLE_EQ(ToQFont(TLogFont{}, 96).pointSizeF(), 8.0);
}

TEST(Fonts, SubstitutesNameTheLiberationFonts) {
  EXPECT_EQ(TFontSubstitutes::Resolve(QStringLiteral("times new roman")), QStringLiteral("Liberation Serif"));
  EXPECT_EQ(TFontSubstitutes::Resolve(QStringLiteral("Courier New")), QStringLiteral("Liberation Mono"));
  EXPECT_EQ(TFontSubstitutes::Resolve(QStringLiteral("FixedSys")), QStringLiteral("Liberation Mono"));
  EXPECT_EQ(TFontSubstitutes::Resolve(QStringLiteral("MS Sans Serif")), QStringLiteral("Liberation Sans"));
  EXPECT_EQ(TFontSubstitutes::Resolve(QStringLiteral("DejaVu Sans")), QStringLiteral("DejaVu Sans"));
  TFontSubstitutes::Install();
  // Qt keeps its substitutes in lower case.
  EXPECT_EQ(QFont::substitute(QStringLiteral("Courier New")).compare(QStringLiteral("Liberation Mono"), Qt::CaseInsensitive), 0);
}

TEST(Fonts, ScreenAndTextMetrics) {
  EXPECT_EQ(QtScreenMetrics()->PpiX(), 96);
  EXPECT_EQ(QtScreenMetrics()->PpiY(), 96);
  EXPECT_EQ(FixedScreenMetrics(300)->PpiY(), 300);
  QFont mono(QStringLiteral("Liberation Mono"));
  mono.setPixelSize(20);
  const TTextMetrics metrics(mono);
  // A fixed-pitch font: every character as wide as the average.
  EXPECT_NEAR(metrics.Extent(QStringLiteral("Hallo Welt"), 4), 4 * metrics.AverageWidth(), 0.01);
  EXPECT_DOUBLE_EQ(metrics.Extent(QStringLiteral("ab"), 10), metrics.Extent(QStringLiteral("ab"), 2));
  EXPECT_DOUBLE_EQ(metrics.Extent(QStringLiteral("ab"), -1), 0.0);
  EXPECT_GE(metrics.LineHeight(), metrics.Height());
  EXPECT_GT(metrics.Height(), 20.0);
}

}  // namespace

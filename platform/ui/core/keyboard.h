// Keys as the platform names them: virtual-key codes, shortcuts as a 16-bit
// code (virtual key | 0x2000 Shift | 0x4000 Ctrl | 0x8000 Alt) with their
// German texts ("Strg+Umsch+Entf"), and the key filters of the windows.
//
// The OEM keys are those of the German layout: 186 Ü, 192 Ö, 222 Ä,
// 219 ß, 221 ´, 220 ^, 191 #, 226 <.
#pragma once

#include <QtCore/QObject>
#include <QtGui/QKeySequence>
#include <atomic>
#include <cstdint>
#include <functional>

class QKeyEvent;

namespace cvd::ui {

using TShortCut = uint16_t;
inline constexpr TShortCut kShortCutShift = 0x2000;
inline constexpr TShortCut kShortCutCtrl = 0x4000;
inline constexpr TShortCut kShortCutAlt = 0x8000;

// 0 for a code without a Qt key (and a Qt key without a code).
int VkToQtKey(int vk);
int QtKeyToVk(int qt_key);

// "" for 0 and for a key without a name.
QString ShortCutToText(TShortCut shortcut);
// 0 for a text that names no shortcut.
TShortCut TextToShortCut(const QString& text);
QKeySequence ShortCutToKeySequence(TShortCut shortcut);
// 0 for an empty sequence or a key without a code; only the first chord.
TShortCut KeySequenceToShortCut(const QKeySequence& sequence);

// One key as the keyboard would type it, without modifiers: the key of the
// virtual-key code Vk, with the text it types (letters lower case, digits,
// blank, Enter, Esc, Tab, Backspace, the number pad's characters; none for
// the other keys). Target's window becomes the active window, whose
// shortcuts see the press first, as for a typed key (an action's shortcut
// takes it there); otherwise Target gets the press
// through the application, its event filters included. The release follows
// either way.
// The context-menu key (93) then asks Target for its context menu, as the
// window system does for a typed one. A popup menu takes the keys without
// being made the active window.
// Nothing happens for a code without a Qt key. Target may go while its
// press is handled: the release then goes nowhere.
void SendVirtualKey(QWidget& target, int vk);

// Sees the key presses of a window before its focused control (the
// platform's KeyPreview): installed on the window, it is called for the
// presses of every widget inside; true takes the key.
class TKeyPreviewFilter : public QObject {
 public:
  using THandler = std::function<bool(QKeyEvent& event)>;
  TKeyPreviewFilter(QWidget* window, THandler handler);
  ~TKeyPreviewFilter() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  THandler handler_;
};

// Ctrl+U anywhere in the application sets the session's break flag (the
// script running checks it); the key goes no further.
class TBreakKeyFilter : public QObject {
 public:
  explicit TBreakKeyFilter(std::atomic<bool>& break_flag) : flag_(break_flag) {}
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace cvd::ui

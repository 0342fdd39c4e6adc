// The virtual-key table, the shortcut texts and the key filters.
#include "platform/ui/core/keyboard.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <array>
#include <iterator>
#include <utility>

// Qt's own first step of a typed key, exported for its test library: the
// shortcut override, then the application's shortcuts. True when a
// shortcut took the key.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString& text, bool autorep, ushort count);

namespace cvd::ui {
namespace {

struct TKeyName {
  int Vk;
  int QtKey;
  const char* Name;  // German, UTF-8; nullptr: the key's character
};

// Keys whose code is not their character.
constexpr TKeyName kKeys[] = {
    {8, Qt::Key_Backspace, "Rücktaste"}, {9, Qt::Key_Tab, "Tab"},
    {13, Qt::Key_Return, "Eingabe"},     {16, Qt::Key_Shift, nullptr},
    {17, Qt::Key_Control, nullptr},      {18, Qt::Key_Alt, nullptr},
    {19, Qt::Key_Pause, "Pause"},        {20, Qt::Key_CapsLock, nullptr},
    {27, Qt::Key_Escape, "Esc"},         {32, Qt::Key_Space, "Leertaste"},
    {33, Qt::Key_PageUp, "Bild auf"},    {34, Qt::Key_PageDown, "Bild ab"},
    {35, Qt::Key_End, "Ende"},           {36, Qt::Key_Home, "Pos1"},
    {37, Qt::Key_Left, "Links"},         {38, Qt::Key_Up, "Oben"},
    {39, Qt::Key_Right, "Rechts"},       {40, Qt::Key_Down, "Unten"},
    {44, Qt::Key_Print, nullptr},        {45, Qt::Key_Insert, "Einfg"},
    {46, Qt::Key_Delete, "Entf"},        {47, Qt::Key_Help, nullptr},
    {93, Qt::Key_Menu, nullptr},
    {0x6A, Qt::Key_Asterisk, "*"},       {0x6B, Qt::Key_Plus, "+"},
    {0x6D, Qt::Key_Minus, "-"},          {0x6E, Qt::Key_Period, "."},
    {0x6F, Qt::Key_Slash, "/"},          {0x90, Qt::Key_NumLock, nullptr},
    {0x91, Qt::Key_ScrollLock, nullptr}, {186, Qt::Key_Udiaeresis, "Ü"},
    {187, Qt::Key_Plus, "+"},            {188, Qt::Key_Comma, ","},
    {189, Qt::Key_Minus, "-"},           {190, Qt::Key_Period, "."},
    {191, Qt::Key_NumberSign, "#"},      {192, Qt::Key_Odiaeresis, "Ö"},
    {219, Qt::Key_ssharp, "ß"},          {220, Qt::Key_AsciiCircum, "^"},
    {221, Qt::Key_acute, "´"},           {222, Qt::Key_Adiaeresis, "Ä"},
    {226, Qt::Key_Less, "<"},
};

const TKeyName* ByVk(int vk) {
  for (const TKeyName& key : kKeys) {
    if (key.Vk == vk) return &key;
  }
  return nullptr;
}

}  // namespace

int VkToQtKey(int vk) {
  if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return vk;  // Qt uses the same codes
  if (vk >= 0x60 && vk <= 0x69) return Qt::Key_0 + (vk - 0x60);        // the number pad's digits
  if (vk >= 0x70 && vk <= 0x87) return Qt::Key_F1 + (vk - 0x70);
  const TKeyName* key = ByVk(vk);
  return key != nullptr ? key->QtKey : 0;
}

namespace {

// What the key of Vk types without Shift, as the German layout has it.
QString TypedText(int vk) {
  if (vk >= 'A' && vk <= 'Z') return QString(QChar(vk - 'A' + 'a'));
  if (vk >= '0' && vk <= '9') return QString(QChar(vk));
  if (vk >= 0x60 && vk <= 0x69) return QString(QChar('0' + vk - 0x60));
  switch (vk) {
    case 8: return QStringLiteral("\b");
    case 9: return QStringLiteral("\t");
    case 13: return QStringLiteral("\r");
    case 27: return QStringLiteral("\x1B");
    case 32: return QStringLiteral(" ");
    case 0x6A: return QStringLiteral("*");
    case 0x6B: return QStringLiteral("+");
    case 0x6D: return QStringLiteral("-");
    case 0x6E: return QStringLiteral(",");
    case 0x6F: return QStringLiteral("/");
    default: return QString();
  }
}

}  // namespace

void SendVirtualKey(QWidget& target, int vk) {
  const int key = VkToQtKey(vk);
  if (key == 0) return;
  const QString text = TypedText(vk);
  // The press (or the shortcut it runs) may close the window it went to.
  QPointer<QWidget> alive(&target);
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, 0, static_cast<quint32>(vk), 0, text);
  // A key is typed into the active window, whose shortcuts see it: the
  // target's window is made the active one first (the window system may
  // not have told yet that a dialog came or went). An open popup menu has
  // the keyboard without being the active window.
  const bool popup = target.window()->windowType() == Qt::Popup;
  if (!popup && target.window() != QApplication::activeWindow()) QApplication::setActiveWindow(target.window());
  const bool shortcut = qt_sendShortcutOverrideEvent(&target, press.timestamp(), key, Qt::NoModifier, text, false, 1);
  if (!shortcut && alive) QApplication::instance()->notify(&target, &press);
  if (!alive) return;
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, 0, static_cast<quint32>(vk), 0, text);
  QApplication::instance()->notify(&target, &release);
  // The context-menu key asks for the menu of the control that has the
  // keyboard once it is released; the window system, not the key, makes
  // that request, so a sent key needs it made here. It goes up to the
  // parents as long as nobody takes it.
  if (key == Qt::Key_Menu && !shortcut && alive) {
    const QPoint at = target.rect().center();
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, target.mapToGlobal(at), Qt::NoModifier);
    QApplication::instance()->notify(&target, &menu);
  }
}

int QtKeyToVk(int qt_key) {
  if ((qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) || (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z)) return qt_key;
  if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F24) return 0x70 + (qt_key - Qt::Key_F1);
  if (qt_key == Qt::Key_Enter) return 13;
  // From the end: + - . are the main keyboard's (187, 189, 190); the
  // number pad's are told apart by the keypad modifier (see Combine).
  for (auto key = std::rbegin(kKeys); key != std::rend(kKeys); ++key) {
    if (key->QtKey == qt_key) return key->Vk;
  }
  return 0;
}

QString ShortCutToText(TShortCut shortcut) {
  const int vk = shortcut & 0xFF;
  QString name;
  if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) {
    name = QChar(vk);
  } else if (vk >= 0x70 && vk <= 0x87) {
    name = QStringLiteral("F%1").arg(vk - 0x70 + 1);
  } else if (const TKeyName* key = ByVk(vk); key != nullptr && key->Name != nullptr) {
    name = QString::fromUtf8(key->Name);
  }
  if (name.isEmpty()) return QString();
  QString text;
  if (shortcut & kShortCutShift) text += QStringLiteral("Umsch+");
  if (shortcut & kShortCutCtrl) text += QStringLiteral("Strg+");
  if (shortcut & kShortCutAlt) text += QStringLiteral("Alt+");
  return text + name;
}

TShortCut TextToShortCut(const QString& text) {
  // Every code with a name, with each combination of modifiers, is tried:
  // the texts are few, and the round trip stays exact by construction.
  QString rest = text;
  TShortCut modifiers = 0;
  const std::pair<QString, TShortCut> prefixes[] = {
      {QStringLiteral("Umsch+"), kShortCutShift}, {QStringLiteral("Strg+"), kShortCutCtrl},
      {QStringLiteral("Alt+"), kShortCutAlt}};
  for (bool found = true; found;) {
    found = false;
    for (const auto& [prefix, bit] : prefixes) {
      if (rest.startsWith(prefix, Qt::CaseInsensitive) && rest.size() > prefix.size()) {
        modifiers |= bit;
        rest = rest.mid(prefix.size());
        found = true;
      }
    }
  }
  for (int vk = 1; vk < 256; ++vk) {
    if (ShortCutToText(static_cast<TShortCut>(vk)).compare(rest, Qt::CaseInsensitive) == 0) {
      return static_cast<TShortCut>(vk | modifiers);
    }
  }
  return 0;
}

QKeySequence ShortCutToKeySequence(TShortCut shortcut) {
  const int key = VkToQtKey(shortcut & 0xFF);
  if (key == 0) return QKeySequence();
  Qt::KeyboardModifiers modifiers;
  if (shortcut & kShortCutShift) modifiers |= Qt::ShiftModifier;
  if (shortcut & kShortCutCtrl) modifiers |= Qt::ControlModifier;
  if (shortcut & kShortCutAlt) modifiers |= Qt::AltModifier;
  return QKeySequence(QKeyCombination(modifiers, static_cast<Qt::Key>(key)));
}

namespace {

TShortCut Combine(int qt_key, Qt::KeyboardModifiers modifiers) {
  int vk = QtKeyToVk(qt_key);
  if (modifiers & Qt::KeypadModifier) {
    if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) vk = 0x60 + (qt_key - Qt::Key_0);
    if (qt_key == Qt::Key_Plus) vk = 0x6B;
    if (qt_key == Qt::Key_Minus) vk = 0x6D;
    if (qt_key == Qt::Key_Period) vk = 0x6E;
  }
  if (vk == 0) return 0;
  TShortCut shortcut = static_cast<TShortCut>(vk);
  if (modifiers & Qt::ShiftModifier) shortcut |= kShortCutShift;
  if (modifiers & Qt::ControlModifier) shortcut |= kShortCutCtrl;
  if (modifiers & Qt::AltModifier) shortcut |= kShortCutAlt;
  return shortcut;
}

}  // namespace

TShortCut KeySequenceToShortCut(const QKeySequence& sequence) {
  if (sequence.isEmpty()) return 0;
  const QKeyCombination chord = sequence[0];
  return Combine(chord.key(), chord.keyboardModifiers());
}

TKeyPreviewFilter::TKeyPreviewFilter(QWidget* window, THandler handler)
    : QObject(window), window_(window), handler_(std::move(handler)) {
  // Presses reach the focused widget first; an application-wide filter sees
  // them before it, and keeps those of widgets inside this window.
  QCoreApplication::instance()->installEventFilter(this);
}

TKeyPreviewFilter::~TKeyPreviewFilter() {
  if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeEventFilter(this);
}

bool TKeyPreviewFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  if (widget != window_ && !window_->isAncestorOf(widget)) return false;
  return handler_(*static_cast<QKeyEvent*>(event));
}

bool TBreakKeyFilter::eventFilter(QObject*, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() == Qt::Key_U && (key->modifiers() & Qt::ControlModifier)) {
    flag_.store(true);
    return true;
  }
  return false;
}

}  // namespace cvd::ui

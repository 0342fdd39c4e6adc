// The data window's rules as tables, without widgets: the rights, the keys
// as the window sees them and the commands their shortcuts name, the
// commands a modal run locks or checks per modal mode, and where a page
// move lands on a page control whose pages may be disabled.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace cvd::window {

// The results of a modal run (ModalResultCode).
inline constexpr std::int32_t kModalRunOk = 1;
inline constexpr std::int32_t kModalRunCancelled = 2;

// The rights of a window over its records.
enum TFormRight : std::uint8_t { frAppend = 1, frEdit = 2, frDelete = 4 };

// A key as the window sees it, without the toolkit's codes.
enum class TKey {
  Other,
  Character,  // a printable character
  Enter,
  Escape,
  Tab,
  Backtab,
  Backspace,
  Delete,
  Insert,
  Home,
  End,
  PageUp,
  PageDown,
  F3,
  F4,
  F5,
  F7,
  F8,
  Modifier,  // Shift, Ctrl or Alt alone
};

struct TKeyStroke {
  TKey Key = TKey::Other;
  char Letter = 0;  // the letter of a Character, upper case ('E', 'N', ...)
  bool Ctrl = false, Shift = false, Alt = false;
};

// How a key leaves a form control, which decides where the focus goes after
// the control's checks (NavigationKey): 3 Enter, 1 Tab, 2 Backtab, 0 any
// other key; a modifier alone keeps Current. Enter without Ctrl moves on to
// the next control (NextControl), except in a memo, which takes its own line
// breaks, and outside a form control: both keep Current.
struct TLeaveKey {
  std::uint8_t NavigationKey = 0;
  bool NextControl = false;
};
TLeaveKey LeaveKeyOf(const TKeyStroke& key, bool inFormControl, bool inMemo, std::uint8_t current);

// The command a shortcut of the window's action table names; null for none.
const char* ShortcutCommand(const TKeyStroke& key);

// The commands locked in the modal modes that show one record only (0, 6
// and 8), in list order.
std::span<const char* const> ModalLockedActions();
bool ModalLocksBrowsing(int mode);
bool ModalAppendEnabled(std::uint8_t rights, int mode);
bool ModalEditEnabled(std::uint8_t rights, int mode);
bool ModalChecksAppend(int mode);
bool ModalChecksEdit(int mode);

// Page moves: -4 first, -3 previous, -2 next, -1 last, 0 none, any other
// the page of that number (1-based). Only enabled pages are chosen.
enum TPageMove : int { kPageFirst = -4, kPagePrevious = -3, kPageNext = -2, kPageLast = -1 };

// The 0-based page a move lands on from Active among Count pages; Active
// when the move finds no enabled page.
int PageTarget(int page, int active, int count, const std::function<bool(int index)>& enabled);

}  // namespace cvd::window

// The shortcut keys, the modal restrictions and the page moves as tables.
#include "app/forms/window/presenter/window_rules.h"

#include <array>
#include <cstring>

namespace cvd::window {

namespace {

// Answers the data window's rule questions from constant tables and plain comparisons: which
// command a key stroke names, what a modal mode locks, enables or checks, where a page move lands
// and how a key leaves a control. No function keeps state between calls, so each answer depends on
// the arguments alone. ShortcutCommand searches kShortcuts and hands back an action name,
// PageTarget asks its callback which pages are enabled, and LeaveKeyOf gets the current navigation
// key passed in and returns the new one.
struct TShortcut {
  TKey Key;
  // Compared only in rows whose Key is Character; the other rows carry 0 here. It has to be upper
  // case, as in TKeyStroke.
  char Letter;
  // All three must equal the stroke's flags, so F5 and Shift+F5 name different commands and
  // Ctrl+Shift+F5 names none.
  bool Ctrl, Shift, Alt;
  const char* Command;
};

// The shortcuts of the window's action table, first and second ones.
// clang-format off
constexpr TShortcut kShortcuts[] = {
  {TKey::Escape, 0, false, false, false, "ActEditUndoRecord"},
  {TKey::Character, 'V', true, false, false, "ActEditPaste"},
  {TKey::Insert, 0, false, true, false, "ActEditPaste"},
  {TKey::Character, 'N', true, false, false, "ActEditAppendRecords"},
  {TKey::Character, 'D', true, false, false, "ActEditCloneRecord"},
  {TKey::Character, 'E', true, false, false, "ActEditEditRecords"},
  {TKey::Character, '\xC4', true, false, false, "ActEditEditRecords"},
  {TKey::F4, 0, false, false, false, "ActEditAddLinkedRecords"},
  {TKey::Character, 'K', true, false, false, "ActEditGetCachedValue"},
  {TKey::Character, 'F', true, false, false, "ActSearchByCondition"},
  {TKey::F3, 0, true, false, false, "ActSearchByKeyword"},
  {TKey::Character, 'R', true, false, false, "ActSearchReplace"},
  {TKey::F3, 0, false, false, false, "ActSearchFindNext"},
  {TKey::PageUp, 0, true, false, false, "ActSearchPrevious"},
  {TKey::PageDown, 0, true, false, false, "ActSearchNext"},
  {TKey::F5, 0, false, false, false, "ActSearchNextMarker"},
  {TKey::F5, 0, false, true, false, "ActSearchPrevMarker"},
  {TKey::F8, 0, false, false, false, "ActSearchSwitchMark"},
  {TKey::F8, 0, false, true, false, "ActSearchRemoveMarks"},
  {TKey::F7, 0, false, false, false, "ActViewForm"},
  {TKey::F7, 0, false, true, false, "ActViewSortorder"},
  {TKey::F7, 0, true, false, false, "ActViewMarkedOnly"},
  {TKey::F7, 0, false, false, true, "ActViewAllRecords"},
  {TKey::PageUp, 0, false, false, true, "ActViewPrevPage"},
  {TKey::PageDown, 0, false, false, true, "ActViewNextPage"},
  {TKey::Character, 'W', true, false, false, "ActRunDial"},
  {TKey::Character, 'O', true, false, false, "ActRunMacro"},
  {TKey::Character, 'U', true, false, false, "ActRunStopMacro"},
  {TKey::F4, 0, false, false, true, "ActFileExit"},
};
// clang-format on

// Moved with the modal rules from the window: the browsing commands a
// one-record run locks.
constexpr const char* kLocked[] = {"ActSearchByCondition",
                                   "ActSearchByKeyword",
                                   "ActSearchReplace",
                                   "ActSearchFindNext",
                                   "ActSearchFirst",
                                   "ActSearchPrevious",
                                   "ActSearchNext",
                                   "ActSearchLast",
                                   "ActSearchRecordNo",
                                   "ActSearchRecordId",
                                   "ActSearchPrevMarker",
                                   "ActSearchNextMarker",
                                   "ActSearchMarkDuplicates",
                                   "ActSearchSwitchMark",
                                   "ActSearchRemoveMarks",
                                   "ActSearchSortMarkedRecords",
                                   "ActSearchIndexList",
                                   "ActViewSortorder",
                                   "ActViewMarkedOnly",
                                   "ActViewAllRecords",
                                   "ActViewLinkedRecords",
                                   "ActEditDeleteRecord",
                                   "ActEditDeleteMarkedRecords"};

}  // namespace

// The first matching row wins, so a second row with the same key and modifiers would never be
// reached. The result points to a string literal and stays valid for the whole run.
const char* ShortcutCommand(const TKeyStroke& key) {
  for (const TShortcut& row : kShortcuts)
    if (row.Key == key.Key && row.Ctrl == key.Ctrl && row.Shift == key.Shift &&
        row.Alt == key.Alt && (row.Key != TKey::Character || row.Letter == key.Letter))
      return row.Command;
  return nullptr;
}

std::span<const char* const> ModalLockedActions() { return kLocked; }

// Mode 8 locks browsing although it enables and checks appending; mode 6 does the same with
// editing.
bool ModalLocksBrowsing(int mode) { return mode == 0 || mode == 6 || mode == 8; }

// Both the right and the mode must allow it: with rights 3 (append and edit), mode 8 enables only
// appending, mode 6 only editing, mode 10 both and mode 0 neither.
bool ModalAppendEnabled(std::uint8_t rights, int mode) {
  return (rights & frAppend) != 0 && ((mode >= 2 && mode <= 5) || (mode >= 8 && mode <= 10));
}

bool ModalEditEnabled(std::uint8_t rights, int mode) {
  return (rights & frEdit) != 0 && ((mode >= 2 && mode <= 7) || mode == 10);
}

bool ModalChecksAppend(int mode) { return mode == 8 || mode == 9; }
bool ModalChecksEdit(int mode) { return mode == 6 || mode == 7; }

int PageTarget(int page, int active, int count, const std::function<bool(int index)>& enabled) {
  // The range test comes first, so the callback never sees an index outside the pages; an empty
  // callback counts every page as enabled.
  auto ok = [&](int index) { return index >= 0 && index < count && (!enabled || enabled(index)); };
  switch (page) {
    case kPageFirst:
      for (int i = 0; i < count; ++i)
        if (ok(i)) return i;
      return active;
    case kPagePrevious:
      // Disabled pages are skipped, not stopped at: from active 2 with page 1 disabled the move
      // lands on 0.
      for (int i = active - 1; i >= 0; --i)
        if (ok(i)) return i;
      return active;
    case kPageNext:
      for (int i = active + 1; i < count; ++i)
        if (ok(i)) return i;
      return active;
    case kPageLast:
      for (int i = count - 1; i >= 0; --i)
        if (ok(i)) return i;
      return active;
    case 0: return active;
    // The number is 1-based, the result 0-based: with 3 pages, 3 lands on index 2 if enabled,
    // while 4 leaves the active page.
    default: return ok(page - 1) ? page - 1 : active;
  }
}

TLeaveKey LeaveKeyOf(const TKeyStroke& key, bool inFormControl, bool inMemo, std::uint8_t current) {
  // Ctrl+Enter fails this test and ends at the last return with 0.
  if (key.Key == TKey::Enter && !key.Ctrl) {
    if (inMemo || !inFormControl) return {current, false};
    return {3, true};
  }
  if (key.Key == TKey::Tab) return {1, false};
  if (key.Key == TKey::Backtab) return {2, false};
  // Pressing Shift or Ctrl alone arrives as its own key; without this line it would reset the
  // remembered way of leaving to 0.
  if (key.Key == TKey::Modifier) return {current, false};
  return {0, false};
}

}  // namespace cvd::window

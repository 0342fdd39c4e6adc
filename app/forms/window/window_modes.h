// The rules of the data window's modes and pages that need no widgets: the
// commands a modal run locks or checks per modal mode, and where a page
// move lands on a page control whose pages may be disabled.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "app/forms/window/record_commands.h"

namespace cvd::window {

// The commands locked in the modal modes that show one record only (0, 6
// and 8), in list order.
std::span<const char* const> ModalLockedActions();
bool ModalLocksBrowsing(int mode);
bool ModalAppendEnabled(std::uint8_t rights, int mode);
bool ModalEditEnabled(std::uint8_t rights, int mode);
bool ModalChecksAppend(int mode);
bool ModalChecksEdit(int mode);

// Sets the enabled and checked states of a modal run of Mode; Restore
// (after the run) gives the record commands back to the rights and unlocks
// the locked ones (the update handlers then apply the data set's state).
void ApplyModalRestrictions(const TDataWindowActions& actions, std::uint8_t rights, int mode,
                            bool restore);

// Page moves: -4 first, -3 previous, -2 next, -1 last, 0 none, any other
// the page of that number (1-based). Only enabled pages are chosen.
enum TPageMove : int { kPageFirst = -4, kPagePrevious = -3, kPageNext = -2, kPageLast = -1 };

// The 0-based page a move lands on from Active among Count pages; Active
// when the move finds no enabled page.
int PageTarget(int page, int active, int count, const std::function<bool(int index)>& enabled);

}  // namespace cvd::window

// The process-wide table of local cursors: 255 slots, the slot number is the
// cursor handle (1..255; larger handles are remote cursors and never name a
// slot here).
//
// Locking: every change of a slot happens under the table's critical
// section, since sessions run on threads of their own; CursorOf reads a
// slot's published cursor without it (an atomic per slot). A slot owns its
// cursor. A cursor is built and opened outside the section while its slot
// is reserved (reserved slots are taken, yet name no valid cursor), and it
// is freed outside the section after its slot was emptied, so the section
// is never held across a table scan.
//
// A cursor found by handle is used under its session's lock, which its
// caller holds; closing a cursor happens under the same lock, so a cursor
// does not go while its own session uses it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/access/cursor.h"

namespace cvd {

inline constexpr uint16_t kCursorSlots = 255;

// The lowest free slot gets a new cursor on TableHandle of the session
// behind Services, which is opened: the cursor handle, -2 when every slot
// is taken, -17 when the session has no open relation under TableHandle.
int16_t OpenCursor(TCvdServices& services, std::string name, uint16_t tableHandle);
// CancelAll, free, slot emptied: 0, or -101 for a handle that names no cursor.
int16_t CloseCursor(uint16_t handle);
// 1 <= Handle <= 255 and the slot holds an opened cursor.
bool IsValidCursor(uint16_t handle);
inline bool IsInvalidCursor(uint16_t handle) { return !IsValidCursor(handle); }
// The cursor of Handle; nullptr when none.
TCvdCursor* CursorOf(uint16_t handle);
// Closes every cursor of the session behind Services (before it goes).
void CloseSessionCursors(const TCvdServices& services);
// Closes every cursor in ascending slot order; the table's end at process
// exit does the same.
void CloseAllCursors();

}  // namespace cvd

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
// A call that uses a cursor found by handle holds a TCvdCursorPin on it: a
// close on another thread (of the cursor, or of its session's cursors)
// takes the cursor out of reach at once and then waits until every pin is
// gone before it frees the cursor, so neither the cursor nor its session's
// services go under a running call. A thread never closes a cursor it pins
// itself (that close answers -19): it would wait for itself.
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
// CancelAll, free, slot emptied: 0, -101 for a handle that names no cursor,
// -19 when the calling thread pins it (a callback inside a call on it).
int16_t CloseCursor(uint16_t handle);
// 1 <= Handle <= 255 and the slot holds an opened cursor.
bool IsValidCursor(uint16_t handle);
inline bool IsInvalidCursor(uint16_t handle) { return !IsValidCursor(handle); }
// The cursor of Handle; nullptr when none.
TCvdCursor* CursorOf(uint16_t handle);
// Closes every cursor of the session behind Services (before it goes).
// REQUIRES: the calling thread pins none of them (SessionCursorPinnedHere).
void CloseSessionCursors(const TCvdServices& services);
// True when the calling thread holds a pin on a cursor of that session.
bool SessionCursorPinnedHere(const TCvdServices& services);

// The cursor of a handle held for the length of a call: two atomic steps on
// the slot, no lock. Cursor() is null when the handle names no opened
// cursor (then nothing is held).
class TCvdCursorPin {
 public:
  explicit TCvdCursorPin(uint16_t handle) noexcept;
  ~TCvdCursorPin();
  TCvdCursorPin(const TCvdCursorPin&) = delete;
  TCvdCursorPin& operator=(const TCvdCursorPin&) = delete;

  TCvdCursor* Cursor() const noexcept { return cursor_; }

 private:
  uint16_t handle_ = 0;
  TCvdCursor* cursor_ = nullptr;
};
// Closes every cursor in ascending slot order; the table's end at process
// exit does the same.
void CloseAllCursors();

}  // namespace cvd

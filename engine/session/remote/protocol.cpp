// The command table's look-up and the handle conversions.
#include "engine/session/remote/protocol.h"

namespace cvd::remote {

// Finds a command's row by a linear scan, and renumbers handles between two sessions by keeping
// the low byte and replacing the session part; values below 1 pass through unchanged.
const TCommandRow* FindCommand(uint16_t id) noexcept {
  for (const TCommandRow& row : kCommandRows) {
    if (static_cast<uint16_t>(row.Id) == id) return &row;
  }
  return nullptr;
}

int32_t TableToServer(int32_t table, int serverSession) noexcept {
  return table < 1 ? table : (serverSession - 1) * 256 + (table & 0xFF);
}

int32_t TableToClient(int32_t table, int ownSession) noexcept {
  return table < 1 ? table : (ownSession - 1) * 256 + (table & 0xFF);
}

// Cursors count from the session itself, tables from one less: in session 2, cursor 5 becomes 517
// but table 5 becomes 261.
int32_t CursorToClient(int32_t cursor, int ownSession) noexcept {
  return cursor < 1 ? cursor : ownSession * 256 + (cursor & 0xFF);
}

int32_t CursorToServer(int32_t cursor) noexcept { return cursor < 1 ? cursor : cursor & 0xFF; }

int32_t TableInForm(int32_t table, int serverSession, TTableHandleForm form) noexcept {
  return form == TTableHandleForm::LowByte ? CursorToServer(table)
                                           : TableToServer(table, serverSession);
}

}  // namespace cvd::remote

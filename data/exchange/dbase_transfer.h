// The language's dBase routines: an engine table written into a new dBase
// file (DatToDbf) and a new engine table made from a dBase file
// (DbfToDat), on a local session. Files are reached through the session's
// file system for their names.
//
// Results are 0 or a positive engine code, recorded in the session's
// services with its argument: 1 the dBase file cannot be opened, 2 it
// cannot be read (a damaged header, a memo beyond its file, a value the new
// column cannot take, named with the column), 3 a file cannot be written or
// the table cannot be made (a value too wide for its field, named with the
// field), 72 the table file exists, 114 stopped by the progress callback,
// 129 an unknown dBase version; or the engine's error opening a table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/foundation/session/session_list.h"

namespace cvd::data {

// (Done, Total); answering 1 stops the transfer.
using TCvdDBaseProgress = std::function<int(int32_t done, int32_t total)>;

// The first Columns columns (all for 0) of the open table under the
// session-local Handle into DbfName (".dbf" replaces any extension).
int16_t DatToDbf(TCvdSessionHandle session, int16_t handle, std::string dbfName,
                 const TCvdDBaseProgress& progress, int columns);
// DbfName (".dbf" added when it has no extension) into the new table
// TableName (".dat" added) of the given level; Oem: texts in code page 850.
int16_t DbfToDat(TCvdSessionHandle session, std::string dbfName, std::string tableName,
                 const TCvdDBaseProgress& progress, int level, bool oem);

}  // namespace cvd::data

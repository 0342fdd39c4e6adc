// The dBase export and import belong to the data-access layer, which sits
// above the language. The language reaches them only through these hooks;
// until that layer registers its functions they are empty, and DatToDbf and
// DbfToDat answer the error for a missing function.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/foundation/session/session_list.h"

namespace cvd {

// Writes the rows of an engine table (by its process-wide handle) into a
// dBase file. Columns is the number of columns to export, 0 for all; Flag is
// passed through. Answers an engine error code, 0 on success.
using TCvdDBaseExport = std::function<int16_t(TCvdSessionHandle session, int16_t globalHandle,
                                              std::string_view dbaseFile, int32_t flag,
                                              int32_t columns)>;

// Creates an engine table from a dBase file and fills it. Answers 0 on
// success; on failure the engine error stays recorded in the session's
// services context.
using TCvdDBaseImport = std::function<int16_t(TCvdSessionHandle session, std::string_view dbaseFile,
                                              std::string_view tableFile)>;

struct TCvdDBaseHooks {
  TCvdDBaseExport ExportTable;
  TCvdDBaseImport ImportDBaseFile;
};

// The process's hooks. Register them once at start-up, before any session
// runs code; an empty function means the service is not present.
void RegisterDBaseHooks(TCvdDBaseHooks hooks);
const TCvdDBaseHooks& DBaseHooks();

}  // namespace cvd

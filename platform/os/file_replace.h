// The whole answer of FileReplace (file.h), and the mode a new file gets.
//
// FileReplace writes the new bytes to a temporary beside the file, syncs
// them, renames the temporary over the name and syncs the folder. A file it
// replaces keeps its mode bits; a file it creates gets NewMode filtered by
// the umask: 0666 gives the user's own modes, 0600 keeps a file that holds
// secrets to its owner. The short form of file.h creates with 0666 and
// answers true once the new file is under the name.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os/file.h"

namespace cvd::os {

struct TReplaced {
  bool Replaced = false;     // the new bytes are under the name
  bool NameDurable = false;  // and the folder's sync confirmed the name
  // Whether the file was replaced, its name durable or not.
  explicit operator bool() const { return Replaced; }
};

// Replaced without NameDurable: the new file is in place and readable, but
// the folder's sync failed (its error in GetLastError()), so a power loss
// now might still bring the old file back under the name; the caller says
// so rather than that the save failed. Not Replaced: the old file is
// untouched and no temporary is left.
TReplaced FileReplace(const std::string& path, const void* data, int64_t size, uint32_t newMode);
// The same with the bytes of Source (an open handle with read access), from
// its start to its end: a copy that replaces its destination as a save does.
TReplaced FileReplace(const std::string& path, THandle source, uint32_t newMode);

}  // namespace cvd::os

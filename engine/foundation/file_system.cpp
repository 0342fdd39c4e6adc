/*
 * Tests for a file by searching its name and rejecting a directory hit.
 */
#include "engine/foundation/file_system.h"

namespace cvd {

bool ThvFileSystem::FileExists(const std::string& name) {
  ThvFindFileRec rec;
  bool found = FindFirst(name, 0, rec);
  bool result = found && (rec.Attr & faDirectory) == 0;
  FindClose(rec);
  return result;
}

}  // namespace cvd

// Side-file names of a table.
#include "engine/storage/file_extension.h"

#include "engine/foundation/file_utils.h"

namespace cvd {

std::string ReplaceFileExtension(std::string_view fileName, std::string_view ext) {
  std::string dir, name, oldExt;
  SplitFileName(fileName, dir, name, oldExt);
  return dir + name + std::string(ext);
}

}  // namespace cvd

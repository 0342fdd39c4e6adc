// The filled parts (FilledKeyParts) of an index's keys by
// record number, kept while a rebuild empties the index and makes every key
// again from the records, which do not hold them.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/relation/index_keys.h"

namespace cvd {

class TCvdIndexFile;

class TCvdFilledParts {
 public:
  // Reads the filled parts of every key of Index (of at most MaxEntries
  // fields) whose record number lies in 1..RecordCount; nothing when its
  // fields have no filled parts.
  void Save(TCvdIndexFile& index, int maxEntries, int32_t recordCount);
  // Puts the saved parts of Key's record into Key; a record without a
  // saved key keeps the parts as they are.
  void Restore(uint8_t* key) const;

 private:
  std::vector<TCvdFilledKeyPart> parts_;
  size_t width_ = 0;
  std::vector<uint8_t> values_;
  std::vector<bool> saved_;
};

}  // namespace cvd

// Keys as an index stores them. A part that the key's inserter fills (a
// keyword link's category) is in no record, so a key built from a record
// has it zero: every change that must meet the stored key (a delete, the
// old key of a modify, a record that moves) completes the built key from
// the index first, and a rebuild carries the parts over record by record.
#include <cstring>
#include <vector>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/relation/filled_parts.h"
#include "engine/storage/relation/relation.h"

namespace cvd {

bool TCvdRelation::CompleteStoredKey(TCvdIndexFile& index, uint8_t* key) {
  const std::vector<TCvdFilledKeyPart>& filled = KeyBuilderOf(index).FilledParts();
  if (filled.empty()) return true;
  const size_t size = index.KeySize();
  const auto lead = static_cast<size_t>(filled.front().offset);
  TCvdKeyComparer& comparer = KeyComparerOf(index);
  std::vector<uint8_t> at(key, key + size);
  std::vector<uint8_t> probe(size);
  // The keys whose parts before the first filled one equal Key's stand
  // together, ordered among themselves by the filled values; Key, with
  // those zero, stands somewhere among them, so the walk goes both ways.
  const auto sameLead = [&](const uint8_t* candidate) {
    std::memcpy(probe.data(), candidate, size);
    std::memcpy(probe.data() + 4, key + 4, lead - 4);
    bool unique = true;
    return !comparer.Less(probe.data(), candidate, unique) &&
           !comparer.Less(candidate, probe.data(), unique);
  };
  // The record's own key: its number and every part not filled are Key's.
  const auto owned = [&](const uint8_t* candidate) {
    size_t from = 0;
    for (const TCvdFilledKeyPart& part : filled) {
      const auto to = static_cast<size_t>(part.offset);
      if (std::memcmp(candidate + from, key + from, to - from) != 0) return false;
      from = to + static_cast<size_t>(part.length);
    }
    return std::memcmp(candidate + from, key + from, size - from) == 0;
  };
  const int found = index.FindKey(at.data());
  const std::vector<uint8_t> start = at;
  for (int r = found; r == 0 && sameLead(at.data()); r = index.NextKey(at.data())) {
    if (!owned(at.data())) continue;
    std::memcpy(key, at.data(), size);
    return true;
  }
  at = start;
  for (int r = found == 0 ? index.PriorKey(at.data()) : index.LastKey(at.data());
       r == 0 && sameLead(at.data()); r = index.PriorKey(at.data())) {
    if (!owned(at.data())) continue;
    std::memcpy(key, at.data(), size);
    return true;
  }
  return false;
}

void TCvdRelation::CopyFilledParts(TCvdIndexFile& index, const uint8_t* from, uint8_t* to) {
  for (const TCvdFilledKeyPart& part : KeyBuilderOf(index).FilledParts()) {
    std::memcpy(to + part.offset, from + part.offset, static_cast<size_t>(part.length));
  }
}

void TCvdFilledParts::Save(TCvdIndexFile& index, int maxEntries, int32_t recordCount) {
  parts_ = FilledKeyParts(index.Fields(), maxEntries);
  values_.clear();
  saved_.clear();
  width_ = 0;
  for (const TCvdFilledKeyPart& part : parts_) width_ += static_cast<size_t>(part.length);
  if (parts_.empty() || recordCount < 1 || !index.IsOpened()) {
    parts_.clear();
    return;
  }
  values_.assign(static_cast<size_t>(recordCount) * width_, 0);
  saved_.assign(static_cast<size_t>(recordCount), false);
  std::vector<uint8_t> key(index.KeySize());
  // A key of a record number no record has stands for nothing a rebuild
  // makes; a second key of one record (a damaged index) gives way to the
  // first.
  for (int r = index.FirstKey(key.data()); r == 0; r = index.NextKey(key.data())) {
    const int32_t recordNo = ThvMemory::ReadInteger(key.data(), 0);
    if (recordNo < 1 || recordNo > recordCount || saved_[recordNo - 1]) continue;
    saved_[recordNo - 1] = true;
    uint8_t* value = &values_[static_cast<size_t>(recordNo - 1) * width_];
    for (const TCvdFilledKeyPart& part : parts_) {
      std::memcpy(value, key.data() + part.offset, static_cast<size_t>(part.length));
      value += part.length;
    }
  }
}

void TCvdFilledParts::Restore(uint8_t* key) const {
  if (parts_.empty()) return;
  const int32_t recordNo = ThvMemory::ReadInteger(key, 0);
  if (recordNo < 1 || static_cast<size_t>(recordNo) > saved_.size() || !saved_[recordNo - 1]) {
    return;
  }
  const uint8_t* value = &values_[static_cast<size_t>(recordNo - 1) * width_];
  for (const TCvdFilledKeyPart& part : parts_) {
    std::memcpy(key + part.offset, value, static_cast<size_t>(part.length));
    value += part.length;
  }
}

}  // namespace cvd

// Encoding and decoding of the compound file's header and directory entries,
// the bytes of a new compound file, and the date-time forms stored in entries.
#include "engine/foundation/compound/compound_format.h"

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/time/date_time.h"

namespace cvd {

// ---------------------------------------------------------------------------
// Header

void ThvCompoundHeader::Encode(uint8_t* out) const {
  // Writes exactly bytes 0 to 27 and leaves the rest of the buffer alone, so a caller that passes
  // a whole tile 0 keeps its lock area and FAT entries.
  ThvMemory::WriteInteger(out, kHeaderMagicOffset, int32_t(Magic));
  ThvMemory::WriteInteger(out, kHeaderVersionOffset, int32_t(Version));
  ThvMemory::WriteInteger(out, kHeaderTileSizeOffset, int32_t(TileSize));
  ThvMemory::WriteInteger(out, kHeaderTileCountOffset, int32_t(uint32_t(TileCount)));
  ThvMemory::WriteInteger(out, kHeaderRootSizeOffset, int32_t(uint32_t(RootSize)));
  ThvMemory::WriteInteger(out, kHeaderFreeHeadOffset, int32_t(uint32_t(FreeHead)));
  ThvMemory::WriteInteger(out, kHeaderChangeCounterOffset, int32_t(ChangeCounter));
}

ThvCompoundHeader ThvCompoundHeader::Decode(const uint8_t* data, size_t size) {
  if (size < size_t(kHeaderSize)) throw EhvCompoundFileError("Compound file header is truncated.");
  ThvCompoundHeader h;
  // Only the length is checked. Magic, version and tile size come back as found, so the caller has
  // to judge them before relying on the other fields.
  h.Magic = ThvMemory::ReadInteger(data, kHeaderMagicOffset);
  h.Version = ThvMemory::ReadInteger(data, kHeaderVersionOffset);
  h.TileSize = ThvMemory::ReadInteger(data, kHeaderTileSizeOffset);
  h.TileCount = int32_t(ThvMemory::ReadInteger(data, kHeaderTileCountOffset));
  h.RootSize = int32_t(ThvMemory::ReadInteger(data, kHeaderRootSizeOffset));
  h.FreeHead = int32_t(ThvMemory::ReadInteger(data, kHeaderFreeHeadOffset));
  h.ChangeCounter = ThvMemory::ReadInteger(data, kHeaderChangeCounterOffset);
  return h;
}

// ---------------------------------------------------------------------------
// Directory entries

std::string StoredEntryName(const std::string& name) {
  // Without a NUL, find gives npos and substr keeps the whole name.
  std::string n = name.substr(0, name.find('\0'));
  if (n.size() > size_t(kDirMaxNameLength)) n.resize(kDirMaxNameLength);
  return n;
}

// Compares the names as given, uncut: an 80-character name never equals its stored 79-character
// form unless it went through StoredEntryName first. Only A to Z are folded, so accented
// Windows-1252 letters must match byte for byte.
bool SameEntryName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void ThvDirectoryEntry::Encode(uint8_t* out) const {
  // The name is copied below without a terminator. This clearing supplies it, since at most 79 of
  // the 80 name bytes get filled, and it wipes what a longer earlier name left in the buffer.
  std::memset(out, 0, kDirEntrySize);
  std::string n = StoredEntryName(Name);
  std::memcpy(out + kDirNameOffset, n.data(), n.size());
  out[kDirAttributesOffset] = Attributes;
  ThvMemory::WriteInt64(out, kDirSizeOffset, Size);
  ThvMemory::WriteDouble(out, kDirCreatedOffset, Created);
  ThvMemory::WriteDouble(out, kDirModifiedOffset, Modified);
  ThvMemory::WriteInteger(out, kDirFirstTileOffset, int32_t(uint32_t(FirstTile)));
}

ThvDirectoryEntry ThvDirectoryEntry::Decode(const uint8_t* data, size_t size) {
  if (size < size_t(kDirEntrySize))
    throw EhvCompoundFileError("Compound directory entry is truncated.");
  ThvDirectoryEntry e;
  size_t len = 0;
  while (len < size_t(kDirMaxNameLength) && data[kDirNameOffset + len] != 0) ++len;
  e.Name.assign(reinterpret_cast<const char*>(data + kDirNameOffset), len);
  e.Attributes = data[kDirAttributesOffset];
  e.Size = ThvMemory::ReadInt64(data, kDirSizeOffset);
  e.Created = ThvMemory::ReadDouble(data, kDirCreatedOffset);
  e.Modified = ThvMemory::ReadDouble(data, kDirModifiedOffset);
  e.FirstTile = int32_t(ThvMemory::ReadInteger(data, kDirFirstTileOffset));
  return e;
}

ThvDirectoryEntry ThvDirectoryEntry::Freed() {
  ThvDirectoryEntry e;
  // The empty default name already marks the entry free; kNoTile tells a deleted entry from one
  // never used, which carries kEndOfChain.
  e.FirstTile = kNoTile;
  return e;
}

// ---------------------------------------------------------------------------
// New file

std::vector<uint8_t> NewCompoundFileBytes() {
  std::vector<uint8_t> bytes(kNewCompoundFileSize, 0);
  ThvCompoundHeader().Encode(bytes.data());
  // Tiles 0 (the FAT itself) and 1 (the root directory) are each a chain of one tile, matching the
  // default header's TileCount of 2.
  ThvMemory::WriteInteger(bytes.data(), size_t(FatEntryOffset(0)), kEndOfChain);
  ThvMemory::WriteInteger(bytes.data(), size_t(FatEntryOffset(1)), kEndOfChain);
  // Zero bytes would not do for a free entry, because its FirstTile is kEndOfChain (-1).
  ThvDirectoryEntry().Encode(bytes.data() + kTileSize);
  return bytes;
}

// ---------------------------------------------------------------------------
// Date-times

double CompoundNow() {
  TCvdTimeStamp ts;
  ts.Date = Today();
  ts.Time = int32_t(CurrentTimeTicks() / kTicksPerMillisecond);
  return TimeStampToDateTime(ts);
}

uint32_t CompoundDateTimeToPacked(double value) {
  TCvdTimeStamp ts;
  try {
    DateTimeToTimeStamp(ts, value);
  } catch (const ECvdEngine& e) {
    // Only a value outside the calendar's range becomes 0; other engine errors reach the caller.
    if (e.ErrorCode() != kErrOutOfRange) throw;
    return 0;
  }
  int year, month, day;
  DecodeDate(ts.Date, year, month, day);
  // The year has seven bits, 0 to 127 counted from 1980, so it must be checked before the shift.
  if (year < 1980 || year > 2107) return 0;
  int seconds = ts.Time / 1000;
  uint32_t date = uint32_t((year - 1980) << 9 | month << 5 | day);
  // Seconds are halved to fit five bits, so odd ones round down: 2024-03-15 13:45:31 gives date
  // 0x586F and time 0x6DAF, with 31 stored as 15.
  uint32_t time = uint32_t((seconds / 3600) << 11 | (seconds / 60 % 60) << 5 | (seconds % 60) / 2);
  return date << 16 | time;
}

}  // namespace cvd

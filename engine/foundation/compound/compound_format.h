// The bytes of a compound file: one host file holding a whole directory tree
// as chains of 8192-byte tiles linked through an allocation table.
//
// All integers are little-endian. Tile t covers host bytes [t*8192, (t+1)*8192).
//
// Tile 0 starts with the header and the lock area:
//   OFFSET SIZE DESCRIPTION
//        0    4 Magic 0x39E47581
//        4    4 Version (1; higher versions are refused)
//        8    4 TileSize (8192)
//       12    4 TileCount, tile 0 included
//       16    4 RootSize, byte size of the root directory
//       20    4 FreeHead, first free tile or kNoTile
//       24    4 ChangeCounter, bumped by every writer
//       28  740 zero
//      768  256 lock area (bytes 768..777 are locked by processes, never read)
// The allocation table (FAT) is a virtual file whose chain starts at tile 0 and
// whose content is those 1024 bytes followed by one signed 32-bit entry per
// tile: the entry of tile t lies at content byte 1024 + 4*t (so tile 0 holds
// the entries of tiles 0..1791). An entry is the next tile of the chain,
// kEndOfChain for the last tile, or the next free tile (kNoTile ends the
// free list). The root directory is the chain starting at tile 1, RootSize
// bytes long.
//
// Directory entry, 109 bytes:
//   OFFSET SIZE DESCRIPTION
//        0   80 Name, zero-terminated Windows-1252, at most 79 characters;
//               empty marks a free entry
//       80    1 Attributes, bit 0: directory
//       81    8 Size (int64)
//       89    8 Created (double, days since 1899-12-30, local time)
//       97    8 Modified (same form)
//      105    4 FirstTile, kEndOfChain when empty, kNoTile in a freed entry
//
// A new compound file is 8301 bytes: header (TileCount 2, RootSize 109, empty
// free list), the FAT entries of tiles 0 and 1 (both end of chain) and one free
// root entry at 8192. Readers accept a last tile that the file does not fill.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"

namespace cvd {

inline constexpr uint32_t kCompoundMagic = 0x39E47581u;
inline constexpr uint32_t kCompoundVersion = 1;
inline constexpr int32_t kTileSize = 8192;
inline constexpr int32_t kEndOfChain = -1;
inline constexpr int32_t kNoTile = INT32_MIN;  // 0x80000000

inline constexpr int kHeaderSize = 28;
inline constexpr int kHeaderMagicOffset = 0;
inline constexpr int kHeaderVersionOffset = 4;
inline constexpr int kHeaderTileSizeOffset = 8;
inline constexpr int kHeaderTileCountOffset = 12;
inline constexpr int kHeaderRootSizeOffset = 16;
inline constexpr int kHeaderFreeHeadOffset = 20;
inline constexpr int kHeaderChangeCounterOffset = 24;
inline constexpr int kLockAreaStart = 768;
inline constexpr int kLockAreaEnd = 1024;  // exclusive
inline constexpr int kLockByteFirst = 768;
inline constexpr int kLockByteCount = 10;
inline constexpr int kFatEntriesOffset = 1024;  // content offset of tile 0's entry
inline constexpr int kRootFirstTile = 1;

inline constexpr int kDirEntrySize = 109;
inline constexpr int kDirNameOffset = 0;
inline constexpr int kDirNameSize = 80;
inline constexpr int kDirMaxNameLength = 79;
inline constexpr int kDirAttributesOffset = 80;
inline constexpr int kDirSizeOffset = 81;
inline constexpr int kDirCreatedOffset = 89;
inline constexpr int kDirModifiedOffset = 97;
inline constexpr int kDirFirstTileOffset = 105;
inline constexpr uint8_t kDirAttrDirectory = 0x01;

inline constexpr int64_t kNewCompoundFileSize = kTileSize + kDirEntrySize;  // 8301

// Content offset of the FAT entry of a tile.
constexpr int64_t FatEntryOffset(int32_t tile) { return kFatEntriesOffset + 4 * int64_t(tile); }
// Number of tiles a content of Size bytes occupies.
constexpr int64_t TilesForSize(int64_t size) { return size <= 0 ? 0 : (size - 1) / kTileSize + 1; }

// ---------------------------------------------------------------------------
// Errors.

// Fatal inconsistency of a compound file (damaged bytes, a tile that cannot
// be written, unbalanced access brackets).
class EhvCompoundFileError : public ECvdFileFailure {
 public:
  explicit EhvCompoundFileError(const std::string& message)
      : ECvdFileFailure(message, kErrDamaged) {}
};

// Input/output failure of a compound file operation (cannot open, not open,
// not open for writing, ...). Message texts are Windows-1252.
class EhvCompoundInOutError : public ECvdFileFailure {
 public:
  explicit EhvCompoundInOutError(const std::string& message) : ECvdFileFailure(message) {}
};

// ---------------------------------------------------------------------------
// Header.
struct ThvCompoundHeader {
  uint32_t Magic = kCompoundMagic;
  uint32_t Version = kCompoundVersion;
  uint32_t TileSize = kTileSize;
  int32_t TileCount = 2;
  int32_t RootSize = kDirEntrySize;
  int32_t FreeHead = kNoTile;
  uint32_t ChangeCounter = 0;

  // REQUIRES: out has kHeaderSize bytes.
  void Encode(uint8_t* out) const;
  // Throws EhvCompoundFileError when fewer than kHeaderSize bytes are given.
  static ThvCompoundHeader Decode(const uint8_t* data, size_t size);
};

// ---------------------------------------------------------------------------
// Directory entry.
struct ThvDirectoryEntry {
  std::string Name;  // Windows-1252; empty = free entry
  uint8_t Attributes = 0;
  int64_t Size = 0;
  double Created = 0;
  double Modified = 0;
  int32_t FirstTile = kEndOfChain;

  bool IsDirectory() const { return (Attributes & kDirAttrDirectory) != 0; }
  bool IsFree() const { return Name.empty(); }

  // Writes 109 bytes; the name is cut to 79 characters (and at an embedded NUL).
  // REQUIRES: out has kDirEntrySize bytes.
  void Encode(uint8_t* out) const;
  // Throws EhvCompoundFileError when fewer than kDirEntrySize bytes are given.
  // A name without terminator within 80 bytes is read as its first 79 bytes.
  static ThvDirectoryEntry Decode(const uint8_t* data, size_t size);
  // The entry left behind by a deletion.
  static ThvDirectoryEntry Freed();
};

// Name as stored: cut to 79 characters.
std::string StoredEntryName(const std::string& name);

// Entry names compare without regard to the case of ASCII letters.
bool SameEntryName(const std::string& a, const std::string& b);

// The bytes of a new, empty compound file (8301 bytes).
std::vector<uint8_t> NewCompoundFileBytes();

// Local date-time now, as days since 1899-12-30.
double CompoundNow();
// Packed DOS date (high word) and time (low word) of such a date-time; 0 for
// values outside 1980..2107.
uint32_t CompoundDateTimeToPacked(double value);

}  // namespace cvd

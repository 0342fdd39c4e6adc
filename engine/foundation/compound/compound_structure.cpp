// Structural check of a compound file on disk.
#include "engine/foundation/compound/compound_structure.h"

#include <cstring>
#include <unordered_set>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/compound/compound_format.h"

namespace cvd {

namespace {

// Walks a compound file tile by tile and describes a fault as text. The header comes first, then
// the whole FAT is loaded, because each step along a chain is a lookup in it. After that the FAT,
// the free list and the directory tree claim their tiles in one owner table, which shows tiles
// used twice and, at the end, tiles used by nobody. A fault that leaves nothing sensible to follow
// is thrown as TDamaged and ends the walk; a milder one is noted and the walk goes on.
struct TDamaged {
  std::string What;
};

class TChecker {
 public:
  explicit TChecker(ThvCompoundHost& host) : host_(host) {}

  std::string Run(std::vector<int32_t>* unreached) {
    try {
      Check(unreached);
    } catch (const TDamaged& d) {
      return d.What;
    }
    return problem_;
  }

 private:
  void Fail(const std::string& what) { throw TDamaged{what}; }
  // Keeps the first milder fault, since later ones are often its consequences.
  void Problem(const std::string& what) {
    if (problem_.empty()) problem_ = what;
  }

  void ReadTile(int32_t t, uint8_t* out) {
    // Cleared before reading, so that the lock area of tile 0, which is skipped, and bytes past
    // the end of the file come out as zeros.
    std::memset(out, 0, kTileSize);
    if (t == 0) {
      host_.ReadAt(out, kLockAreaStart, 0);
      host_.ReadAt(out + kLockAreaEnd, kTileSize - kLockAreaEnd, kLockAreaEnd);
    } else {
      host_.ReadAt(out, kTileSize, int64_t(t) * kTileSize);
    }
  }

  // FAT tiles are appended in chain order, so an entry has the same offset in fat_ as in the FAT's
  // content, wherever its tile lies in the file.
  void AppendFatTile(int32_t t) {
    size_t at = fat_.size();
    fat_.resize(at + kTileSize);
    ReadTile(t, fat_.data() + at);
    fatTiles_.push_back(t);
    fatSet_.insert(t);
  }

  // Returns the tile that follows T, loading more of the FAT when the entry lies past what is
  // held. T must already be checked against the tile count: a negative one would turn into a huge
  // offset.
  int32_t Entry(int32_t t) {
    size_t off = kFatEntriesOffset + 4 * size_t(t);
    while (off + 4 > fat_.size()) {
      size_t lastOff = kFatEntriesOffset + 4 * size_t(fatTiles_.back());
      // The next FAT tile is found through the entry of the last loaded one. If that entry is
      // itself not loaded yet, nothing could ever supply it.
      if (lastOff + 4 > fat_.size()) Fail("the FAT chain needs an entry it does not hold yet");
      int32_t next = ThvMemory::ReadInteger(fat_.data(), lastOff);
      if (next == kEndOfChain) Fail("the FAT is too short for tile " + std::to_string(t));
      // A FAT tile seen before would make the loading go round for ever.
      if (next <= 0 || next >= tileCount_ || fatSet_.count(next)) {
        Fail("bad FAT chain tile " + std::to_string(next));
      }
      AppendFatTile(next);
    }
    return ThvMemory::ReadInteger(fat_.data(), off);
  }

  void Claim(int32_t t, const std::string& who) {
    // Only noted, so that the walk can go on. T indexes owner_, so callers check its range first.
    if (owner_[size_t(t)]) Problem("tile " + std::to_string(t) + " is claimed twice (" + who + ")");
    owner_[size_t(t)] = 1;
  }

  // The chain from First, each tile claimed; its length in tiles.
  int64_t Chain(int32_t first, const std::string& who) {
    int64_t length = 0;
    for (int32_t t = first; t != kEndOfChain; t = Entry(t)) {
      if (t <= 0 || t >= tileCount_) Fail(who + ": tile " + std::to_string(t) + " out of range");
      // A chain with more steps than the file has tiles must repeat one. In a file of 5 tiles, 3
      // -> 4 -> 3 is noted as a double claim at its third step and ends here at its sixth.
      if (++length > tileCount_) Fail(who + ": chain runs in a circle");
      Claim(t, who);
    }
    return length;
  }

  std::vector<uint8_t> Content(int32_t first, int64_t size) {
    std::vector<uint8_t> out;
    out.reserve(size_t(size));
    std::vector<uint8_t> tile(kTileSize);
    int64_t guard = 0;
    for (int32_t t = first; t != kEndOfChain && int64_t(out.size()) < size; t = Entry(t)) {
      // Directory has already followed the same chain through Chain, so a bad link just ends the
      // copy here.
      if (t <= 0 || t >= tileCount_ || ++guard > tileCount_) break;
      ReadTile(t, tile.data());
      size_t n = size_t(std::min<int64_t>(kTileSize, size - int64_t(out.size())));
      out.insert(out.end(), tile.begin(), tile.begin() + n);
    }
    // Bytes that a short chain could not supply become zeros. Directory has noted the mismatch of
    // size and chain by then.
    out.resize(size_t(size));
    return out;
  }

  static bool GoodName(const uint8_t* field, std::string& name) {
    const void* zero = std::memchr(field, 0, kDirNameSize);
    // The name needs its closing zero inside the field, so it is at most kDirNameSize - 1 bytes
    // long.
    if (zero == nullptr) return false;
    name.assign(reinterpret_cast<const char*>(field),
                size_t(static_cast<const uint8_t*>(zero) - field));
    for (unsigned char c : name) {
      if (c < 32 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' ||
          c == '<' || c == '>' || c == '|') {
        return false;
      }
    }
    return name != "." && name != "..";
  }

  void Directory(int32_t first, int64_t size, const std::string& path, int depth) {
    const std::string who = path.empty() ? "\\" : path;
    // Bounds the recursion. A directory entry that leads back to its own parent is merely noted as
    // a double claim, so this limit is what stops the descent.
    if (depth > 256) Fail(who + ": directories nest too deep");
    if (size < 0 || size % kDirEntrySize != 0) Fail(who + ": bad directory size");
    int64_t tiles = first == kEndOfChain ? 0 : Chain(first, who);
    if (tiles != (size + kTileSize - 1) / kTileSize) {
      Problem(who + ": " + std::to_string(tiles) + " tiles for " + std::to_string(size) + " bytes");
    }
    std::vector<uint8_t> raw = Content(first, size);
    std::unordered_set<std::string> names;
    for (int64_t i = 0; i < size / kDirEntrySize; ++i) {
      const uint8_t* e = raw.data() + i * kDirEntrySize;
      int64_t entrySize = ThvMemory::ReadInt64(e, kDirSizeOffset);
      int32_t entryFirst = ThvMemory::ReadInteger(e, kDirFirstTileOffset);
      if (e[0] == 0) {
        // Both markers for "no tile" are accepted in a free entry.
        if ((entryFirst != kNoTile && entryFirst != kEndOfChain) || entrySize != 0) {
          Problem(who + ": free entry " + std::to_string(i) + " still holds tiles");
        }
        continue;
      }
      std::string name;
      if (!GoodName(e, name)) {
        Problem(who + ": entry " + std::to_string(i) + " has a malformed name");
        continue;
      }
      std::string key = name;
      // Names that differ only in the case of A to Z are duplicates, as "Data" and "DATA"; other
      // bytes are compared as they are.
      for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      }
      if (!names.insert(key).second) Problem(who + ": duplicate name " + name);
      std::string sub = path + "\\" + name;
      if (entrySize < 0) Fail(sub + ": negative size");
      if (e[kDirAttributesOffset] & kDirAttrDirectory) {
        Directory(entryFirst, entrySize, sub, depth + 1);
      } else {
        int64_t n = entryFirst == kEndOfChain ? 0 : Chain(entryFirst, sub);
        // Rounds up to whole tiles: with tiles of 8192 bytes, 8192 bytes need one, 8193 need two,
        // and an empty file must have none.
        if (n != (entrySize + kTileSize - 1) / kTileSize) {
          Problem(sub + ": " + std::to_string(n) + " tiles for " + std::to_string(entrySize) +
                  " bytes");
        }
      }
    }
  }

  void Check(std::vector<int32_t>* unreached) {
    uint8_t header[kHeaderSize] = {};
    if (host_.ReadAt(header, kHeaderSize, 0) < size_t(kHeaderSize)) Fail("the header is truncated");
    if (uint32_t(ThvMemory::ReadInteger(header, kHeaderMagicOffset)) != kCompoundMagic) {
      Fail("bad magic");
    }
    if (uint32_t(ThvMemory::ReadInteger(header, kHeaderVersionOffset)) > kCompoundVersion ||
        ThvMemory::ReadInteger(header, kHeaderTileSizeOffset) != kTileSize) {
      Fail("bad version or tile size");
    }
    tileCount_ = ThvMemory::ReadInteger(header, kHeaderTileCountOffset);
    int32_t rootSize = ThvMemory::ReadInteger(header, kHeaderRootSizeOffset);
    int32_t freeHead = ThvMemory::ReadInteger(header, kHeaderFreeHeadOffset);
    // Tile 0 holds the header and the start of the FAT, and the root directory needs a tile of its
    // own.
    if (tileCount_ < 2) Fail("tile count below 2");
    // The last tile may be cut short but must have at least one byte: 3 tiles need more than 16384
    // bytes.
    if (host_.Size() <= int64_t(tileCount_ - 1) * kTileSize) {
      Fail("the file is too short for " + std::to_string(tileCount_) + " tiles");
    }
    owner_.assign(size_t(tileCount_), 0);
    AppendFatTile(0);
    Entry(tileCount_ - 1);  // loads the FAT's content
    // The FAT's chain may run on past its content.
    for (;;) {
      int32_t next = Entry(fatTiles_.back());
      if (next == kEndOfChain) break;
      if (next <= 0 || next >= tileCount_ || fatSet_.count(next)) {
        Fail("bad FAT chain tile " + std::to_string(next));
      }
      AppendFatTile(next);
    }
    // The FAT claims first, so a file or directory that runs into one of its tiles is the one
    // named in the report.
    for (int32_t t : fatTiles_) Claim(t, "the FAT");
    if (unreached == nullptr) {
      int64_t count = 0;
      for (int32_t t = freeHead; t != kNoTile; t = Entry(t)) {
        if (t <= 0 || t >= tileCount_) {
          Fail("free list tile " + std::to_string(t) + " is out of range");
        }
        if (++count > tileCount_) Fail("the free list runs in a circle");
        Claim(t, "the free list");
      }
    }
    // The root has no entry in a directory: its first tile is fixed and its size comes from the
    // header.
    Directory(kRootFirstTile, rootSize, "", 0);
    // Tile 0 was claimed as the start of the FAT.
    for (int32_t t = 1; t < tileCount_; ++t) {
      if (owner_[size_t(t)]) continue;
      if (unreached != nullptr) {
        unreached->push_back(t);
      } else {
        Problem("tile " + std::to_string(t) + " is lost");
      }
    }
  }

  ThvCompoundHost& host_;
  int32_t tileCount_ = 0;
  std::vector<uint8_t> fat_;
  std::vector<int32_t> fatTiles_;
  std::unordered_set<int32_t> fatSet_;
  std::vector<uint8_t> owner_;
  std::string problem_;
};

}  // namespace

std::string CheckCompoundStructure(ThvCompoundHost& host, std::vector<int32_t>* unreached) {
  return TChecker(host).Run(unreached);
}

}  // namespace cvd

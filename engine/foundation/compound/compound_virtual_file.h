// Virtual files and directories inside a compound file: a chain of tiles
// turned into a byte-addressed file with a length, and a directory as an array
// of 109-byte entries.
//
// Every member runs with the owning implementation's section held and (for
// anything that changes bytes) inside its write access.
//
// Tiles of ordinary files are cached up to CacheLimit() (least recently used
// clean tiles go first; dirty ones are written before they go). Transfers of
// whole tiles that the cache does not hold go straight between the host file
// and the caller, new tiles getting their numbers at once.
//
// Invariants of a virtual file with a loaded size:
//  1. The committed chain owns TilesForSize(size) tiles, except the FAT, whose
//     chain may be longer than its content.
//  2. Unallocated cached tiles (no tile number yet) are the ones just past
//     the committed chain, in order; an ordinary file has at most one.
//  6. Tiles of directories and of the FAT reach the disk only in a commit of
//     the whole compound file, after the files' data.
//  3. chain_ is a prefix of the committed chain (possibly all of it); it is
//     dropped whenever the chain may have changed behind this object's back.
//  4. Dirty or unallocated tiles exist only while the process holds the write
//     lock; they are committed before it is given up.
//  5. Tile 0 of the FAT is pinned: it stays cached while the file is open.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/foundation/compound/compound_format.h"

namespace cvd {

class ThvCompoundFileImpl;
class ThvVirtualDirectory;

// One cached tile.
struct ThvTileCacheEntry {
  static constexpr uint32_t kUnallocated = 2;
  static constexpr uint32_t kDirty = 4;
  static constexpr uint32_t kPinned = 8;

  int32_t Tile = kNoTile;  // kEndOfChain while unallocated
  int64_t Index = 0;       // place in the chain; the tile covers Index*8192...
  uint32_t Flags = 0;
  std::unique_ptr<uint8_t[]> Buffer;
  std::list<int64_t>::iterator LruPos;
};

class ThvVirtualFile {
 public:
  // A file described by entry EntryIndex of Directory.
  ThvVirtualFile(ThvVirtualDirectory* directory, int32_t entryIndex);
  // The FAT and the root directory, which have no entry.
  ThvVirtualFile(ThvCompoundFileImpl* impl, int64_t size, int32_t firstTile);
  virtual ~ThvVirtualFile();
  ThvVirtualFile(const ThvVirtualFile&) = delete;
  ThvVirtualFile& operator=(const ThvVirtualFile&) = delete;

  virtual bool IsDirectory() const { return false; }
  ThvCompoundFileImpl* Impl() const { return impl_; }
  ThvVirtualDirectory* Directory() const { return directory_; }
  int32_t EntryIndex() const { return entryIndex_; }
  int32_t FirstTile();

  void AddReference() { ++references_; }
  // True when no reference remains.
  bool ReleaseReference() { return --references_ <= 0; }
  int32_t References() const { return references_; }

  int64_t GetSize();
  bool IsEof(int64_t position) { return GetSize() <= position; }
  // Bytes read: 0 when Position is negative or at/after the end.
  int32_t Read(void* buffer, int32_t count, int64_t position);
  // Bytes written. Writing past the end first fills the gap with zeros.
  int32_t Write(const void* buffer, int32_t count, int64_t position);
  // Grows (new bytes read as zeros) or cuts the file; tiles are allocated or
  // freed at once and the entry updated.
  void SetSize(int64_t newSize);
  void SetName(const std::string& name);

  // Writes unallocated and dirty tiles; with Drop frees every unpinned tile.
  void Flush(bool drop);
  // This file's part of a commit: flush, then record first tile and size.
  void Commit();
  // Forgets every cached tile (pinned ones too) and, for a file with an
  // entry, its size and first tile.
  void Invalidate();
  bool HasPendingTiles() const;
  // Pending tiles, or a size or first tile that its entry does not hold yet.
  bool NeedsCommit() const;
  size_t CachedTiles() const { return cache_.size(); }

  // Upper bound on cached clean tiles of ordinary files; 0 = unbounded.
  static void SetCacheLimit(size_t tiles);
  static size_t CacheLimit();

 protected:
  friend class ThvCompoundFileImpl;

  // Direct access to the cached bytes at Position (inside the content) for
  // the FAT's entries and the header. Marks the tile dirty when ForWrite.
  uint8_t* BytesAt(int64_t position, bool forWrite);
  // Loads tile 0 into the cache and pins it (FAT only).
  void PinTileZero();
  // Sets the content length without touching tiles (FAT and root).
  void SetRawSize(int64_t size) { size_ = size; }
  // The tile numbers of the whole chain.
  const std::vector<int32_t>& FullChain();
  // Appends tiles to the known chain (FAT growth).
  void AppendToChain(int32_t tile) { chain_.push_back(tile); }
  // A zero-filled, dirty tile at chain place Index (new FAT tiles).
  void AddZeroTile(int32_t tile, int64_t index);
  void LoadFromEntry();
  // Writes tile 0's FAT entries (bytes 1024..8191) or its header part
  // (bytes 0..767); FAT only.
  void CommitTileZeroEntries();
  void CommitTileZeroHeader();

 private:
  ThvTileCacheEntry* GetTile(bool extend, int64_t position);
  ThvTileCacheEntry* AssignEntry(int32_t tile, int64_t index);
  void ReadTile(ThvTileCacheEntry& entry);
  void CommitTile(ThvTileCacheEntry& entry);
  int32_t ChainTile(int64_t index);
  void Touch(ThvTileCacheEntry& entry);
  void DropEntry(int64_t index);
  void EnforceLimit();
  bool Bounded() const;
  int32_t WriteBytes(const uint8_t* buffer, int32_t count, int64_t position);
  // Whole tiles that the cache does not hold go straight between the host
  // and the caller, in runs of tiles that lie next to each other. Each
  // answers the bytes moved (a multiple of 8192), 0 when it does not apply.
  int64_t ReadDirect(uint8_t* out, int64_t count, int64_t position);
  int64_t WriteDirect(const uint8_t* in, int64_t count, int64_t position);
  void WriteTiles(const uint8_t* in, int32_t firstTile, int64_t tiles);

  ThvCompoundFileImpl* impl_;
  ThvVirtualDirectory* directory_ = nullptr;
  int32_t entryIndex_ = -1;
  int32_t firstTile_ = kEndOfChain;
  int64_t size_ = -1;
  int64_t entrySize_ = -1;  // as last read from or written to the entry
  int32_t entryFirstTile_ = kEndOfChain;
  int32_t references_ = 0;
  bool flushing_ = false;
  bool walking_ = false;     // guards the FAT against a chain that needs itself
  int32_t unallocated_ = 0;  // cached tiles without a number yet

  std::unordered_map<int64_t, std::unique_ptr<ThvTileCacheEntry>> cache_;
  std::list<int64_t> lru_;  // most recently used first
  std::vector<int32_t> chain_;
  bool chainComplete_ = false;
};

class ThvVirtualDirectory : public ThvVirtualFile {
 public:
  using ThvVirtualFile::ThvVirtualFile;
  bool IsDirectory() const override { return true; }

  int32_t EntryCount() { return int32_t(GetSize() / kDirEntrySize); }
  ThvDirectoryEntry ReadEntry(int32_t index);
  void WriteEntry(int32_t index, const ThvDirectoryEntry& entry);

  // Pattern matching of directory searches: a pattern that starts with '*'
  // matches every used name; otherwise names match when equal without regard
  // to ASCII case. An empty pattern matches exactly the free entries.
  static bool MatchName(const std::string& name, const std::string& pattern);
  // First index >= Start whose entry matches Pattern; -1 when none.
  int32_t FindEntry(const std::string& pattern, int32_t start);
  // The used entry named exactly Name (ASCII case aside); -1 when none.
  int32_t FindName(const std::string& name);
  // Takes the first free entry or appends one; the result is its index.
  int32_t AddEntry(const std::string& name, uint8_t attributes, int32_t firstTile);
  void EmptyEntry(int32_t index);
  // Stores FirstTile and Size (and the modification time) when they changed.
  void UpdateEntry(int32_t index, int32_t firstTile, int64_t size);
  bool IsEmpty() { return FindEntry("*", 0) < 0; }
};

}  // namespace cvd

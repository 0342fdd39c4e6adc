// Virtual files and directories of a compound file: the tile cache of one
// chain, byte transfers, resizing, committing, and the entry operations of
// directories. Tile allocation on the FAT belongs to the implementation.
#include "engine/foundation/compound/compound_virtual_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/foundation/compound/compound_file_impl.h"

namespace cvd {

namespace {

// Keeps the content of one tile chain in a write-back cache and moves bytes between callers, cache
// and host file. Reads and writes go through cached tiles, except that runs of whole tiles of
// ordinary files pass straight between buffer and host. A tile appended through the cache has no
// number until it is committed, so pending tiles must be committed in chain order. The FAT, the
// root and other directories use the same code but hold their changes in memory until a flush.
// Directory entries are fixed-size records in a directory's content, and a file's size and first
// tile are written back to its entry.
std::atomic<size_t> gCacheLimit{1024};

// Largest content a chain can address.
constexpr int64_t kMaxContent = int64_t(INT32_MAX - 1) * kTileSize;

const uint8_t* ZeroTile() {
  static const uint8_t zeros[kTileSize] = {};
  return zeros;
}

// Sets a flag for the lifetime of a scope.
class TFlagScope {
 public:
  // Leaves the flag false at the end, also after an exception, rather than restoring its old
  // value. Scopes on one flag must therefore not nest, and users test the flag first.
  explicit TFlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~TFlagScope() { flag_ = false; }

 private:
  bool& flag_;
};

}  // namespace

void ThvVirtualFile::SetCacheLimit(size_t tiles) { gCacheLimit = tiles; }
size_t ThvVirtualFile::CacheLimit() { return gCacheLimit; }

// ---------------------------------------------------------------------------
// Construction and loading

ThvVirtualFile::ThvVirtualFile(ThvVirtualDirectory* directory, int32_t entryIndex)
    : impl_(directory->Impl()), directory_(directory), entryIndex_(entryIndex) {
  LoadFromEntry();
}

ThvVirtualFile::ThvVirtualFile(ThvCompoundFileImpl* impl, int64_t size, int32_t firstTile)
    : impl_(impl),
      firstTile_(firstTile),
      size_(size),
      entrySize_(size),
      entryFirstTile_(firstTile) {}

ThvVirtualFile::~ThvVirtualFile() = default;

void ThvVirtualFile::LoadFromEntry() {
  // The root and the FAT have no entry; they keep the size and first tile they were constructed
  // with.
  if (directory_ == nullptr) return;
  ThvDirectoryEntry e = directory_->ReadEntry(entryIndex_);
  if (e.IsFree()) {
    // Deleted by another process while open here: it reads as empty.
    e.Size = 0;
    e.FirstTile = kEndOfChain;
  }
  // Size and first tile come from disk and are checked before they are stored, since later code
  // computes positions from them.
  if (e.Size < 0 || e.Size > kMaxContent) impl_->Damaged("entry " + e.Name + " has a bad size");
  if (e.FirstTile != kEndOfChain) impl_->CheckTile(e.FirstTile, "first tile of an entry");
  if (e.Size > 0 && e.FirstTile == kEndOfChain) impl_->Damaged("entry " + e.Name + " has no tiles");
  firstTile_ = e.FirstTile;
  size_ = e.Size;
  // The values as they stand in the entry, which NeedsCommit compares with the current ones.
  entryFirstTile_ = firstTile_;
  entrySize_ = size_;
  chain_.clear();
  chainComplete_ = false;
}

int32_t ThvVirtualFile::FirstTile() {
  GetSize();
  return firstTile_;
}

int64_t ThvVirtualFile::GetSize() {
  // A negative size means that the entry must be read again, as after Invalidate.
  if (size_ < 0) LoadFromEntry();
  return size_;
}

// ---------------------------------------------------------------------------
// Chain

int32_t ThvVirtualFile::ChainTile(int64_t index) {
  // chain_ holds the front part of the chain and grows only as far as asked: with 3 tiles known,
  // asking for index 5 takes three lookups.
  if (index < int64_t(chain_.size())) return chain_[index];
  if (chain_.empty()) {
    if (firstTile_ < 0) impl_->Damaged("chain shorter than its content");
    chain_.push_back(firstTile_);
  }
  while (int64_t(chain_.size()) <= index) {
    // GetNextTile reads the FAT, which is a virtual file too. Coming back here on the same object
    // while a lookup is running means the FAT needs an entry that it cannot reach yet.
    if (chainComplete_ || walking_) impl_->Damaged("chain shorter than its content");
    int32_t next;
    {
      TFlagScope walk(walking_);
      next = impl_->GetNextTile(chain_.back());
    }
    if (next == kEndOfChain) {
      chainComplete_ = true;
      impl_->Damaged("chain shorter than its content");
    }
    impl_->CheckTile(next, "tile in a chain");
    // No sound chain has more tiles than the file.
    if (int64_t(chain_.size()) >= impl_->GetTileCount()) impl_->Damaged("chain runs in a circle");
    chain_.push_back(next);
  }
  return chain_[index];
}

const std::vector<int32_t>& ThvVirtualFile::FullChain() {
  // The result refers to chain_ itself, so it changes with later allocations; a caller that needs
  // the old state takes a copy.
  if (chainComplete_) return chain_;
  GetSize();
  if (chain_.empty()) {
    // A file without content has no first tile, and its empty chain is complete.
    if (firstTile_ < 0) {
      chainComplete_ = true;
      return chain_;
    }
    chain_.push_back(firstTile_);
  }
  for (;;) {
    if (walking_) impl_->Damaged("allocation table chain refers to itself");
    int32_t next;
    {
      TFlagScope walk(walking_);
      next = impl_->GetNextTile(chain_.back());
    }
    if (next == kEndOfChain) break;
    impl_->CheckTile(next, "tile in a chain");
    if (int64_t(chain_.size()) >= impl_->GetTileCount()) impl_->Damaged("chain runs in a circle");
    chain_.push_back(next);
  }
  chainComplete_ = true;
  return chain_;
}

// ---------------------------------------------------------------------------
// Tile cache

bool ThvVirtualFile::Bounded() const {
  // The limit covers ordinary files; a limit of 0 switches it off, and with it the direct
  // transfers.
  return directory_ != nullptr && !IsDirectory() && gCacheLimit.load() > 0;
}

void ThvVirtualFile::Touch(ThvTileCacheEntry& entry) {
  // Moving the node within the list keeps the iterators valid, so the stored LruPos values need no
  // update.
  if (entry.LruPos != lru_.begin()) lru_.splice(lru_.begin(), lru_, entry.LruPos);
}

// Discards the tile without writing it, even when it is dirty. Callers commit it first unless its
// bytes are meant to be lost.
void ThvVirtualFile::DropEntry(int64_t index) {
  auto it = cache_.find(index);
  if (it == cache_.end()) return;
  if (it->second->Flags & ThvTileCacheEntry::kUnallocated) --unallocated_;
  lru_.erase(it->second->LruPos);
  cache_.erase(it);
}

// Puts a tile in the cache as the most recently used one, read from the host if it has a number
// and zero-filled if not. The entry is held by pointer, so its address survives later growth of
// the cache.
ThvTileCacheEntry* ThvVirtualFile::AssignEntry(int32_t tile, int64_t index) {
  DropEntry(index);
  auto entry = std::make_unique<ThvTileCacheEntry>();
  entry->Buffer = std::make_unique<uint8_t[]>(kTileSize);  // zero-filled
  entry->Tile = tile;
  entry->Index = index;
  lru_.push_front(index);
  entry->LruPos = lru_.begin();
  ThvTileCacheEntry* e = entry.get();
  cache_[index] = std::move(entry);
  if (tile >= 0) {
    try {
      ReadTile(*e);
    } catch (...) {
      // The entry is already in the cache; left there, it would pass for a tile of zeros at the
      // next access.
      DropEntry(index);
      throw;
    }
  } else {
    e->Flags = ThvTileCacheEntry::kUnallocated;
    ++unallocated_;
  }
  return e;
}

void ThvVirtualFile::ReadTile(ThvTileCacheEntry& entry) {
  ThvCompoundHost& host = impl_->Host();
  uint8_t* buf = entry.Buffer.get();
  if (entry.Tile == 0) {
    // Other processes hold byte locks in the lock area; it is never read.
    size_t n = host.ReadAt(buf, kLockAreaStart, 0);
    // Clears from where the read stopped to the end of the lock area, so a short read and the
    // skipped bytes are covered at once.
    std::memset(buf + n, 0, kLockAreaEnd - n);
    size_t m = host.ReadAt(buf + kLockAreaEnd, kTileSize - kLockAreaEnd, kLockAreaEnd);
    std::memset(buf + kLockAreaEnd + m, 0, kTileSize - kLockAreaEnd - m);
  } else {
    size_t n = host.ReadAt(buf, kTileSize, int64_t(entry.Tile) * kTileSize);
    // The file may end inside its last tile; the missing part reads as zeros.
    std::memset(buf + n, 0, kTileSize - n);
  }
}

void ThvVirtualFile::EnforceLimit() {
  if (!Bounded()) return;
  // At least one tile stays, even if the limit is set to 0 after the test above: GetTile is about
  // to return the newest one.
  size_t limit = std::max<size_t>(gCacheLimit.load(), 1);
  while (cache_.size() > limit) {
    int64_t index = lru_.back();
    ThvTileCacheEntry& e = *cache_.at(index);
    if (e.Flags & ThvTileCacheEntry::kPinned) break;
    // A tile still waiting for its number is committed here; it is always
    // the next one of the chain, so allocation order is kept.
    if (e.Flags & (ThvTileCacheEntry::kUnallocated | ThvTileCacheEntry::kDirty)) CommitTile(e);
    DropEntry(index);
  }
}

ThvTileCacheEntry* ThvVirtualFile::GetTile(bool extend, int64_t position) {
  // Returns the cached tile that holds Position, loading it if needed. The pointer is good until
  // the tile is dropped, which a later GetTile can do.
  int64_t index = position / kTileSize;
  auto it = cache_.find(index);
  if (it != cache_.end()) {
    Touch(*it->second);
    return it->second.get();
  }
  // A position at the end of the content, on a tile boundary, belongs to a tile that does not
  // exist yet: with 16384 bytes of content, position 16384 asks for new tile 2 of the file.
  if (position == GetSize() && position % kTileSize == 0) {
    if (!extend) throw EhvCompoundInOutError("Invalid file position.");
    // Sequential writing keeps only the newest tile of a file in memory.
    // Directories keep theirs until the commit: their bytes may reach the
    // disk only after the data and together with the allocation table.
    if (Bounded()) Flush(true);
    return AssignEntry(kEndOfChain, index);
  }
  // The new entry is at the front of the LRU list and eviction works from the back, so the limit
  // does not take this tile away.
  ThvTileCacheEntry* e = AssignEntry(ChainTile(index), index);
  EnforceLimit();
  return e;
}

// Gives access to the cached bytes themselves, up to the end of the tile and no further. With
// forWrite the tile is marked dirty in advance, so the caller can change it without reporting
// back.
uint8_t* ThvVirtualFile::BytesAt(int64_t position, bool forWrite) {
  if (position < 0 || position >= GetSize())
    impl_->Damaged("position outside the allocation table");
  ThvTileCacheEntry* e = GetTile(false, position);
  if (forWrite) e->Flags |= ThvTileCacheEntry::kDirty;
  return e->Buffer.get() + position % kTileSize;
}

// Starts the cache over with tile 0 as the first tile of the chain. Changes not yet written are
// lost, and the rest of the chain is looked up again when needed.
void ThvVirtualFile::PinTileZero() {
  cache_.clear();
  lru_.clear();
  unallocated_ = 0;
  chain_.assign(1, 0);
  chainComplete_ = false;
  ThvTileCacheEntry* e = AssignEntry(0, 0);
  e->Flags = ThvTileCacheEntry::kPinned;
}

// Caches a tile that already has its number as zeros, without reading its old content. It is dirty
// from the start, so the zeros reach the disk; the chain and the size are left to the caller.
void ThvVirtualFile::AddZeroTile(int32_t tile, int64_t index) {
  DropEntry(index);
  auto entry = std::make_unique<ThvTileCacheEntry>();
  entry->Buffer = std::make_unique<uint8_t[]>(kTileSize);
  entry->Tile = tile;
  entry->Index = index;
  entry->Flags = ThvTileCacheEntry::kDirty;
  lru_.push_front(index);
  entry->LruPos = lru_.begin();
  cache_[index] = std::move(entry);
}

bool ThvVirtualFile::HasPendingTiles() const {
  for (const auto& [index, e] : cache_) {
    if (e->Flags & (ThvTileCacheEntry::kUnallocated | ThvTileCacheEntry::kDirty)) return true;
  }
  return false;
}

bool ThvVirtualFile::NeedsCommit() const {
  if (HasPendingTiles()) return true;
  // While size_ is negative the entry has not been read, so there is nothing to compare.
  return directory_ != nullptr && size_ >= 0 &&
         (size_ != entrySize_ || firstTile_ != entryFirstTile_);
}

// ---------------------------------------------------------------------------
// Transfers

int32_t ThvVirtualFile::Read(void* buffer, int32_t count, int64_t position) {
  if (position < 0 || count <= 0) return 0;
  int64_t size = GetSize();
  if (position >= size) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    int64_t p = position + done;
    if (p >= size) break;
    // Whole uncached tiles bypass the cache. In a large enough ordinary file with nothing cached,
    // 20000 bytes at position 100 come as 8092 bytes through the cache, 8192 directly and the last
    // 3716 through the cache.
    if (int64_t direct = ReadDirect(out + done, std::min<int64_t>(count - done, size - p), p)) {
      done += int32_t(direct);
      continue;
    }
    ThvTileCacheEntry* e = GetTile(false, p);
    int32_t o = int32_t(p % kTileSize);
    int64_t n = std::min<int64_t>({count - done, kTileSize - o, size - p});
    std::memcpy(out + done, e->Buffer.get() + o, size_t(n));
    done += int32_t(n);
  }
  return done;
}

// Position must not lie past the current size; Write fills any gap before it calls this.
int32_t ThvVirtualFile::WriteBytes(const uint8_t* buffer, int32_t count, int64_t position) {
  int32_t done = 0;
  while (done < count) {
    int64_t p = position + done;
    if (int64_t direct = WriteDirect(buffer + done, count - done, p)) {
      done += int32_t(direct);
      continue;
    }
    ThvTileCacheEntry* e = GetTile(true, p);
    int32_t o = int32_t(p % kTileSize);
    int32_t n = std::min<int32_t>(count - done, kTileSize - o);
    std::memcpy(e->Buffer.get() + o, buffer + done, size_t(n));
    e->Flags |= ThvTileCacheEntry::kDirty;
    done += n;
    // The size grows with each piece, so that the next piece, starting on a tile boundary, is
    // recognized by GetTile as an append.
    if (p + n > size_) size_ = p + n;
  }
  return done;
}

int32_t ThvVirtualFile::Write(const void* buffer, int32_t count, int64_t position) {
  if (position < 0 || count <= 0) return 0;
  // Subtracting here avoids an overflow that position + count could have.
  if (position > kMaxContent - count) return 0;
  // Loads the size if needed; the loop below reads size_ directly, and -1 would pass for a short
  // file.
  GetSize();
  // A write past the end fills the gap with zeros, as an ordinary file does;
  // the tail of the last tile may still hold bytes of an earlier, longer size.
  while (size_ < position) {
    // Each step stops at a tile boundary or at Position. From size 10000 to position 20000 it
    // writes 6384 zeros up to 16384, then 3616.
    int32_t n = int32_t(std::min<int64_t>(kTileSize - size_ % kTileSize, position - size_));
    WriteBytes(ZeroTile(), n, size_);
  }
  return WriteBytes(static_cast<const uint8_t*>(buffer), count, position);
}

int64_t ThvVirtualFile::ReadDirect(uint8_t* out, int64_t count, int64_t position) {
  // A result of 0 means that the direct way does not apply and the caller uses the cache for this
  // piece.
  if (!Bounded() || position % kTileSize != 0 || count < kTileSize) return 0;
  int64_t index = position / kTileSize;
  // A cached tile may hold bytes newer than those on disk, so it also ends a run below.
  if (cache_.count(index)) return 0;
  int64_t maxTiles = count / kTileSize;
  int32_t first = ChainTile(index);
  // The run grows while the tiles are neighbors on disk: of a chain 7, 8, 9, 12, the first three
  // come in one read and 12 in the next.
  int64_t k = 1;
  while (k < maxTiles && !cache_.count(index + k) && ChainTile(index + k) == first + k) ++k;
  size_t bytes = size_t(k) * kTileSize;
  size_t n = impl_->Host().ReadAt(out, bytes, int64_t(first) * kTileSize);
  std::memset(out + n, 0, bytes - n);
  return int64_t(bytes);
}

void ThvVirtualFile::WriteTiles(const uint8_t* in, int32_t firstTile, int64_t tiles) {
  ThvCompoundHost& host = impl_->Host();
  size_t bytes = size_t(tiles) * kTileSize;
  if (host.WriteAt(in, bytes, int64_t(firstTile) * kTileSize) < bytes) {
    throw EhvCompoundFileError("Fatal compound file error: Cannot commit page " +
                               std::to_string(firstTile) + " for file starting at page " +
                               std::to_string(firstTile_) + ": " + host.LastErrorText());
  }
}

int64_t ThvVirtualFile::WriteDirect(const uint8_t* in, int64_t count, int64_t position) {
  // A position past the size is refused, since the bytes between would be left undefined.
  if (!Bounded() || position % kTileSize != 0 || count < kTileSize || position > size_) return 0;
  int64_t index = position / kTileSize;
  int64_t maxTiles = count / kTileSize;
  // Tiles still waiting for their numbers go first, so that the chain is whole.
  if (unallocated_ > 0) Flush(false);
  const std::vector<int32_t>& chain = FullChain();
  int64_t chainLength = int64_t(chain.size());
  int64_t k = 0;
  if (index < chainLength) {
    // Tiles of the chain are overwritten where they lie.
    int32_t first = chain[size_t(index)];
    k = 1;
    while (k < maxTiles && index + k < chainLength && chain[size_t(index + k)] == first + k) ++k;
    // The cached copies are overwritten completely, so their changes need no writing; kept, they
    // would hide the new data from later reads.
    for (int64_t i = 0; i < k; ++i) DropEntry(index + i);
    WriteTiles(in, first, k);
  } else if (index == chainLength) {
    // New tiles get their numbers now and take the data at once.
    int32_t end = chain.empty() ? kEndOfChain : chain.back();
    // Allocation starts from the last tile of the chain, or from kEndOfChain for an empty file.
    std::vector<int32_t> tiles = impl_->AllocateTiles(end, int32_t(maxTiles));
    if (chain_.empty()) firstTile_ = tiles.front();
    chain_.insert(chain_.end(), tiles.begin(), tiles.end());
    chainComplete_ = true;
    // The new numbers need not be consecutive, so each run of neighbors gets its own write.
    for (size_t i = 0; i < tiles.size();) {
      size_t run = 1;
      while (i + run < tiles.size() && tiles[i + run] == tiles[i] + int32_t(run)) ++run;
      WriteTiles(in + i * kTileSize, tiles[i], int64_t(run));
      i += run;
    }
    k = maxTiles;
  } else {
    return 0;
  }
  // Overwriting in the middle must not shorten the file.
  size_ = std::max(size_, position + k * kTileSize);
  return k * kTileSize;
}

// ---------------------------------------------------------------------------
// Size

void ThvVirtualFile::SetSize(int64_t newSize) {
  if (newSize < 0) newSize = 0;
  if (newSize > kMaxContent) throw EhvCompoundInOutError("Compound file is full.");
  int64_t oldSize = GetSize();
  // The number of tiles the new size needs, which decides below between freeing and allocating.
  int64_t k = TilesForSize(newSize);
  // Collected first, because dropping an entry changes the map being walked.
  std::vector<int64_t> beyond;
  for (const auto& [index, e] : cache_) {
    if (index >= k) beyond.push_back(index);
  }
  for (int64_t index : beyond) DropEntry(index);
  // Pending tiles that stay first get their numbers, so that the chain below
  // is the whole chain and no cached tile waits to be appended after it.
  if (unallocated_ > 0) Flush(false);

  // A copy, because chain_ changes below while the old chain is still in use.
  std::vector<int32_t> chain = FullChain();
  ThvCompoundHost& host = impl_->Host();
  if (int64_t(chain.size()) > k) {
    // The tail goes to the free list and the last tile kept becomes the end. Shrinking 3 tiles to
    // 8193 bytes gives k = 2: chain[2] is freed and chain[1] ends the chain.
    impl_->FreeChain(chain[size_t(k)], chain.back());
    if (k > 0) impl_->SetNextTile(chain[size_t(k) - 1], kEndOfChain);
    chain_.resize(size_t(k));
  } else if (int64_t(chain.size()) < k) {
    int32_t end = chain.empty() ? kEndOfChain : chain.back();
    // Taken before the allocation: only tiles below the old end of the host file can hold old
    // bytes.
    int64_t hostSize = host.Size();
    std::vector<int32_t> tiles = impl_->AllocateTiles(end, int32_t(k - int64_t(chain.size())));
    // New tiles read as zeros, whatever they held before.
    for (int32_t t : tiles) {
      if (int64_t(t) * kTileSize < hostSize) {
        if (host.WriteAt(ZeroTile(), kTileSize, int64_t(t) * kTileSize) < size_t(kTileSize)) {
          throw EhvCompoundFileError("Fatal compound file error: Cannot commit page " +
                                     std::to_string(t) + " for file starting at page " +
                                     std::to_string(firstTile_) + ": " + host.LastErrorText());
        }
      }
    }
    if (chain_.empty()) firstTile_ = tiles.front();
    chain_.insert(chain_.end(), tiles.begin(), tiles.end());
    chainComplete_ = true;
    int64_t wanted = int64_t(impl_->GetTileCount()) * kTileSize;
    // Makes the host file long enough for each tile counted in the FAT; it never shortens it.
    if (host.Size() < wanted) host.Truncate(wanted);
  }
  if (k == 0) firstTile_ = kEndOfChain;
  size_ = newSize;
  // The old last tile may hold bytes past the old size.
  if (newSize > oldSize && oldSize % kTileSize != 0) {
    ThvTileCacheEntry* e = GetTile(false, oldSize);
    int32_t o = int32_t(oldSize % kTileSize);
    int64_t n = std::min<int64_t>(kTileSize - o, newSize - oldSize);
    std::memset(e->Buffer.get() + o, 0, size_t(n));
    e->Flags |= ThvTileCacheEntry::kDirty;
  }
  if (directory_ != nullptr) {
    // The entry follows at once, and the remembered values with it, so that NeedsCommit sees no
    // difference left.
    directory_->UpdateEntry(entryIndex_, firstTile_, size_);
    entryFirstTile_ = firstTile_;
    entrySize_ = size_;
  }
}

void ThvVirtualFile::SetName(const std::string& name) {
  // The entry is read whole and written back, so a rename keeps its size, times and first tile.
  ThvDirectoryEntry e = directory_->ReadEntry(entryIndex_);
  e.Name = StoredEntryName(name);
  directory_->WriteEntry(entryIndex_, e);
}

// ---------------------------------------------------------------------------
// Commit

void ThvVirtualFile::CommitTile(ThvTileCacheEntry& entry) {
  if (entry.Flags & ThvTileCacheEntry::kUnallocated) {
    const std::vector<int32_t>& chain = FullChain();
    // The tile gets linked after the present end, so its index must equal the chain's length; with
    // 3 tiles in the chain only index 3 fits.
    if (int64_t(chain.size()) != entry.Index)
      impl_->Damaged("new tile is not the next of its chain");
    int32_t end = chain.empty() ? kEndOfChain : chain.back();
    int32_t tile = impl_->AllocateTiles(end, 1).front();
    if (chain_.empty()) firstTile_ = tile;
    chain_.push_back(tile);
    chainComplete_ = true;
    entry.Tile = tile;
    entry.Flags &= ~ThvTileCacheEntry::kUnallocated;
    --unallocated_;
    // The tile now has a number but is not on disk yet. If the write below fails, the flag makes a
    // later flush try again without allocating twice.
    entry.Flags |= ThvTileCacheEntry::kDirty;
  }
  ThvCompoundHost& host = impl_->Host();
  if (host.WriteAt(entry.Buffer.get(), kTileSize, int64_t(entry.Tile) * kTileSize) <
      size_t(kTileSize)) {
    throw EhvCompoundFileError("Fatal compound file error: Cannot commit page " +
                               std::to_string(entry.Tile) + " for file starting at page " +
                               std::to_string(firstTile_) + ": " + host.LastErrorText());
  }
  entry.Flags &= ~ThvTileCacheEntry::kDirty;
}

void ThvVirtualFile::Flush(bool drop) {
  // A call that arrives while a flush of the same object is running returns at once.
  if (flushing_) return;
  TFlagScope flushing(flushing_);
  // Holds indexes instead of references into the map, since committing a tile may change the
  // cache.
  std::vector<int64_t> pending;
  for (const auto& [index, e] : cache_) {
    // Tile 0 (FAT) is written in two steps by the commit of the whole file.
    if (e->Tile == 0) continue;
    if (e->Flags & (ThvTileCacheEntry::kUnallocated | ThvTileCacheEntry::kDirty)) {
      pending.push_back(index);
    }
  }
  // The map has no useful order; ascending indexes give new tiles their numbers in chain order,
  // which CommitTile insists on.
  std::sort(pending.begin(), pending.end());
  for (int64_t index : pending) CommitTile(*cache_.at(index));
  if (drop) {
    std::vector<int64_t> loose;
    for (const auto& [index, e] : cache_) {
      // Pinned tiles stay in memory even when the cache is emptied.
      if (!(e->Flags & ThvTileCacheEntry::kPinned)) loose.push_back(index);
    }
    for (int64_t index : loose) DropEntry(index);
  }
}

void ThvVirtualFile::Commit() {
  if (directory_ != nullptr) {
    if (size_ < 0) return;  // never loaded since the last reload: nothing changed
    // Must come before the entry is updated, since committing the first tile of an empty file is
    // what sets firstTile_.
    Flush(false);
    directory_->UpdateEntry(entryIndex_, firstTile_, size_);
    entryFirstTile_ = firstTile_;
    entrySize_ = size_;
  } else if (firstTile_ == kRootFirstTile) {
    // The root's size is kept by the implementation, as no entry holds it.
    impl_->SetRootSize(int32_t(size_));
    Flush(false);
  } else {
    Flush(false);
    Flush(false);  // FAT tiles made dirty by allocations of the first pass
  }
}

// First half of writing tile 0: the FAT entries behind the lock area. The dirty flag stays set,
// because CommitTileZeroHeader tests it too; the other order would clear it and leave the entries
// unwritten.
void ThvVirtualFile::CommitTileZeroEntries() {
  auto it = cache_.find(0);
  if (it == cache_.end() || !(it->second->Flags & ThvTileCacheEntry::kDirty)) return;
  ThvCompoundHost& host = impl_->Host();
  if (host.WriteAt(it->second->Buffer.get() + kLockAreaEnd, kTileSize - kLockAreaEnd,
                   kLockAreaEnd) < size_t(kTileSize - kLockAreaEnd)) {
    throw EhvCompoundFileError(
        "Fatal compound file error: Cannot commit page 0 for file starting at page 0: " +
        host.LastErrorText());
  }
}

// Second half: the bytes before the lock area, which include the header. The lock area between the
// halves is never written. The tile counts as clean only after this write succeeds.
void ThvVirtualFile::CommitTileZeroHeader() {
  auto it = cache_.find(0);
  if (it == cache_.end() || !(it->second->Flags & ThvTileCacheEntry::kDirty)) return;
  ThvCompoundHost& host = impl_->Host();
  if (host.WriteAt(it->second->Buffer.get(), kLockAreaStart, 0) < size_t(kLockAreaStart)) {
    throw EhvCompoundFileError(
        "Fatal compound file error: Cannot commit page 0 for file starting at page 0: " +
        host.LastErrorText());
  }
  it->second->Flags &= ~ThvTileCacheEntry::kDirty;
}

// Forgets what is cached, changes not yet written included. A file with an entry reads its size
// and first tile again at the next GetSize; the root and the FAT keep theirs.
void ThvVirtualFile::Invalidate() {
  cache_.clear();
  lru_.clear();
  unallocated_ = 0;
  chain_.clear();
  chainComplete_ = false;
  if (directory_ != nullptr) size_ = -1;
}

// ---------------------------------------------------------------------------
// Directories

ThvDirectoryEntry ThvVirtualDirectory::ReadEntry(int32_t index) {
  uint8_t bytes[kDirEntrySize];
  // A read that ends early means that the index lies past the directory's content.
  if (index < 0 || Read(bytes, kDirEntrySize, int64_t(index) * kDirEntrySize) < kDirEntrySize) {
    Impl()->Damaged("directory entry " + std::to_string(index) + " is missing");
  }
  return ThvDirectoryEntry::Decode(bytes, sizeof bytes);
}

void ThvVirtualDirectory::WriteEntry(int32_t index, const ThvDirectoryEntry& entry) {
  uint8_t bytes[kDirEntrySize];
  entry.Encode(bytes);
  // An index equal to the number of entries appends, since the write starts exactly at the end of
  // the content.
  Write(bytes, kDirEntrySize, int64_t(index) * kDirEntrySize);
}

bool ThvVirtualDirectory::MatchName(const std::string& name, const std::string& pattern) {
  // A pattern that starts with '*' matches any used entry, whatever follows the star: "*.txt"
  // works like "*". An empty pattern finds free entries, as AddEntry needs.
  if (!pattern.empty() && pattern[0] == '*') return !name.empty();
  return SameEntryName(name, pattern);
}

int32_t ThvVirtualDirectory::FindEntry(const std::string& pattern, int32_t start) {
  int32_t count = EntryCount();
  for (int32_t i = std::max(start, 0); i < count; ++i) {
    if (MatchName(ReadEntry(i).Name, pattern)) return i;
  }
  return -1;
}

int32_t ThvVirtualDirectory::FindName(const std::string& name) {
  // No entry holds a longer name: it must not find the entry of its first
  // 79 characters.
  std::string stored = name.substr(0, name.find('\0'));
  // An empty name is refused because it would match a free entry.
  if (stored.empty() || stored.size() > size_t(kDirMaxNameLength)) return -1;
  int32_t count = EntryCount();
  for (int32_t i = 0; i < count; ++i) {
    if (SameEntryName(ReadEntry(i).Name, stored)) return i;
  }
  return -1;
}

int32_t ThvVirtualDirectory::AddEntry(const std::string& name, uint8_t attributes,
                                      int32_t firstTile) {
  // The first free entry is used again; the directory grows only when there is none.
  int32_t i = FindEntry("", 0);
  if (i < 0) i = EntryCount();
  ThvDirectoryEntry e;
  e.Name = StoredEntryName(name);
  e.Attributes = attributes;
  e.Size = 0;
  e.Created = e.Modified = CompoundNow();
  e.FirstTile = firstTile;
  WriteEntry(i, e);
  return i;
}

void ThvVirtualDirectory::EmptyEntry(int32_t index) {
  // Clears the entry alone; the tiles of its chain must be freed separately.
  WriteEntry(index, ThvDirectoryEntry::Freed());
}

void ThvVirtualDirectory::UpdateEntry(int32_t index, int32_t firstTile, int64_t size) {
  ThvDirectoryEntry e = ReadEntry(index);
  // Nothing is written when both values are unchanged, so Modified stays as it was and the
  // directory's tile does not become dirty.
  if (e.FirstTile == firstTile && e.Size == size) return;
  e.FirstTile = firstTile;
  e.Size = size;
  e.Modified = CompoundNow();
  WriteEntry(index, e);
}

}  // namespace cvd

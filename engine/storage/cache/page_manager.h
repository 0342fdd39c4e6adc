// The process-wide page cache under every table file: the registry of named
// file systems, the open files ("storages") shared by all clients that open the
// same file, the cached pieces of those files ("pages", one buffer of one or
// more tiles), recycled buffers in free lists by size, and the cache limit.
//
// Clients never touch pages directly; they go through client storages and page
// sites (client_storage.h).
//
// Locking: one re-entrant mutex (Lock()) guards the registry, the storage slots,
// every storage's page map, dirty list and stale list, the free lists, the use
// order and the cache counters. Each storage also has a flat page table of
// its own under a short mutex of its own (TableLock): a page site that moves
// to a cached page looks it up, pins it and unpins its former page under that
// lock alone, never the manager's. Pin counts change only under TableLock, and
// a page leaves the table (given up, dropped) only under both locks, so a page
// found in the table cannot be given up while it is being pinned. A page's
// State and PinCount are atomics because sites read them without the lock.
// Lock order: the callers' table and session locks first, then the manager's
// lock, then a TableLock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/crypto/table_encryption.h"
#include "engine/foundation/files/file_system.h"

namespace cvd {

// Failures of the cache. Text: context + ": " + message (English).
class ECvdPageManager : public ECvdFileFailure {
 public:
  ECvdPageManager(const std::string& context, const std::string& message,
                  int16_t code = kErrReadFailed)
      : ECvdFileFailure(context + ": " + message, code) {}
};
class ECvdPMStorageNotFound : public ECvdPageManager {
 public:
  ECvdPMStorageNotFound(const std::string& context, const std::string& message)
      : ECvdPageManager(context, message, kErrFileNotFound) {}
};
class ECvdPMStorageAccessDenied : public ECvdPageManager {
 public:
  ECvdPMStorageAccessDenied(const std::string& context, const std::string& message)
      : ECvdPageManager(context, message, kErrNoWriteRight) {}
};

// The cipher a client applies to its logical pages FirstPage onward while they
// travel between cache and file; the cache itself always holds plain bytes.
struct TCvdPageCipher {
  TCvdEncryption* Encryption = nullptr;
  int32_t PageSize = 0;
  int32_t FirstPage = 1;
};

class TCvdPageManager;
class TCvdStoragePage;

// Changed, unpinned pages of one storage, in file order, that the cache
// gives up early.
struct TCvdEarlyPages {
  int32_t StorageHandle = 0;
  std::vector<TCvdStoragePage*> Pages;
};

// Writes changed pages of storages that hold their changes back before the
// flush of their write bracket, in a way that keeps that flush all or
// nothing (a flush group's journal: old bytes first). The cache calls it
// under its lock when it must give changed pages up to keep its limit, once
// per writer and round with every storage of that writer the round takes,
// so that one synced journal step covers them all.
class TCvdEarlyWriter {
 public:
  virtual ~TCvdEarlyWriter() = default;
  // Writes the pages in place (TCvdPageManager::WritePages) and answers
  // true when any of them was written; false when it cannot (the pages stay
  // changed and in the cache). Never throws.
  virtual bool WriteEarly(const std::vector<TCvdEarlyPages>& batch) = 0;
};

// What a flush of one storage will do, worked out under the manager's lock
// before anything is written: the file's size on disk (re-read), the size
// the flush leaves, and the changed pages in file order. A flush never cuts
// the file below its size on disk unless a client of this process asked for
// the shorter size: another process may have appended since the last reload.
struct TCvdFlushPlan {
  int32_t Handle = 0;
  int64_t DiskSize = 0;
  // Only meaningful with Cut: the size the file is cut to before the writes.
  int64_t CutTo = 0;
  bool Cut = false;
  std::vector<TCvdStoragePage*> Pages;
};

// How far a flush goes to make table files durable; one setting per process.
// Full (the default): journals and files are synced before a flush answers,
// so a flush survives a power loss. Off: the same writes in the same order
// with nothing synced, which survives a killed process but not a power loss.
enum class TCvdDurability { Full, Off };
void SetTableDurability(TCvdDurability durability);
TCvdDurability TableDurability();

// One cached buffer of Size bytes covering units FirstUnit .. FirstUnit +
// Size / UnitSize - 1 of its storage (see TCvdStorage::UnitSize).
// State: -1 invalid (stale; never found by lookups), 0 clean, > 0 changed and
// not yet written (the owner number of the client that changed it).
class TCvdStoragePage {
 public:
  explicit TCvdStoragePage(int32_t size);
  TCvdStoragePage(const TCvdStoragePage&) = delete;
  TCvdStoragePage& operator=(const TCvdStoragePage&) = delete;

  uint8_t* Buffer() { return buffer_.get(); }
  int32_t Size() const { return size_; }

  std::atomic<int32_t> State{0};
  std::atomic<int32_t> PinCount{0};
  // The use clock's reading at the page's last use. A site that finds the
  // page through the flat table only notes it here (it does not move the page
  // in the use order); a reduction that meets a page used since it was
  // placed (LastUse > Placed) puts it back in front by its last use instead
  // of giving it up.
  std::atomic<uint64_t> LastUse{0};
  uint64_t Placed = 0;  // guarded by the manager's lock
  // The savepoint of its storage (TCvdStorage::Savepoint) in which the page
  // was last seen; 0 for a page placed since. Written under the manager's
  // lock.
  std::atomic<uint64_t> SeenIn{0};
  // The savepoint in which the page was last noted at all, whole or by a
  // range: the cache writes no such page back before its savepoint ends.
  // Written as SeenIn, or by the savepoint's writer alone (a range note).
  std::atomic<uint64_t> NotedIn{0};
  // Guarded by the manager's lock.
  int32_t StorageHandle = 0;
  int32_t FirstUnit = 0;
  bool InDirtyList = false;
  // Place in its storage's Dirty list while InDirtyList: a page leaves the
  // list in constant time, however many pages a large bracket has changed.
  size_t DirtyAt = 0;
  // Place in the manager's use order (valid pages only; most recent first).
  TCvdStoragePage* UsePrev = nullptr;
  TCvdStoragePage* UseNext = nullptr;
  bool InUseOrder = false;

 private:
  std::unique_ptr<uint8_t[]> buffer_;
  int32_t size_;
};

// The pages of one storage by first unit, owned: a flat vector for the
// units below kFlat (a lookup is an index, with no hashing on the way of
// every load and every page given up), a hash map beyond, where a sparse
// page far out must not cost a vector of its size. Iteration yields
// (unit, owner) pairs, flat ones in unit order.
class TCvdPageMap {
 public:
  using Entry = std::pair<int32_t, std::unique_ptr<TCvdStoragePage>>;
  static constexpr int32_t kFlat = 1 << 20;

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = Entry*;
    using reference = Entry&;

    Iterator(TCvdPageMap* map, size_t flat, std::unordered_map<int32_t, Entry>::iterator far)
        : map_(map), flat_(flat), far_(far) {
      SkipEmpty();
    }
    Entry& operator*() const {
      return flat_ < map_->flat_.size() ? map_->flat_[flat_] : far_->second;
    }
    Entry* operator->() const { return &**this; }
    Iterator& operator++() {
      if (flat_ < map_->flat_.size()) {
        ++flat_;
        SkipEmpty();
      } else {
        ++far_;
      }
      return *this;
    }
    bool operator==(const Iterator& other) const {
      return flat_ == other.flat_ && far_ == other.far_;
    }

   private:
    void SkipEmpty() {
      while (flat_ < map_->flat_.size() && !map_->flat_[flat_].second) ++flat_;
    }
    TCvdPageMap* map_;
    size_t flat_;
    std::unordered_map<int32_t, Entry>::iterator far_;
  };

  Iterator begin() { return Iterator(this, 0, far_.begin()); }
  Iterator end() { return Iterator(this, flat_.size(), far_.end()); }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  size_t count(int32_t unit) const { return Find(unit) != nullptr ? 1 : 0; }
  // REQUIRES: the unit holds a page.
  const std::unique_ptr<TCvdStoragePage>& at(int32_t unit) const {
    return IsFlat(unit) ? flat_.at(static_cast<size_t>(unit)).second : far_.at(unit).second;
  }
  TCvdStoragePage* Find(int32_t unit) const {
    if (IsFlat(unit)) {
      const auto at = static_cast<size_t>(unit);
      return at < flat_.size() ? flat_[at].second.get() : nullptr;
    }
    auto it = far_.find(unit);
    return it != far_.end() ? it->second.second.get() : nullptr;
  }
  // Replaces what the unit held.
  void Put(int32_t unit, std::unique_ptr<TCvdStoragePage> page);
  // The unit's page, no longer held here (nullptr when none).
  std::unique_ptr<TCvdStoragePage> Take(int32_t unit);
  void clear() {
    flat_.clear();
    far_.clear();
    count_ = 0;
  }

 private:
  static bool IsFlat(int32_t unit) { return unit >= 0 && unit < kFlat; }
  std::vector<Entry> flat_;
  std::unordered_map<int32_t, Entry> far_;
  size_t count_ = 0;
};

// One open file. Fields without a note are guarded by the manager's lock;
// Name, Identity, FileSystem, TileSize, ReadOnly and Exclusive never change
// after open.
class TCvdStorage {
 public:
  TCvdStorage() = default;
  TCvdStorage(const TCvdStorage&) = delete;
  TCvdStorage& operator=(const TCvdStorage&) = delete;

  std::u16string Name;
  std::string Identity;
  ThvFileSystem* FileSystem = nullptr;
  int32_t TileSize = 8192;
  // The cache's unit of transfer and of its buffers: the tile, or, for pages
  // of 4 KB and less in a storage without a cipher, the 4 KB part of a tile
  // that a page lives in, so that a miss reads and holds 4 KB instead of the
  // whole tile. The file still grows, shrinks and ends in whole tiles, as
  // when the tile was the unit (see WritePages). Changes only with the page
  // size, and then every page is dropped; read by sites without the lock.
  std::atomic<int32_t> UnitSize{8192};
  bool ReadOnly = false;
  bool Exclusive = false;
  int32_t Handle = -1;
  int32_t RefCount = 0;
  // The file's length in whole tiles. Read by page sites without the lock;
  // written under it.
  std::atomic<int32_t> TileCount{0};
  std::atomic<int32_t> PageSize{0};
  // The tiles the file may hold on disk as far as this process knows: the
  // file's length at every ComputeTileCount, raised by every write, never
  // lowered by a cut. A unit in a tile beyond it exists only in this process
  // (the file grew here, by NewPage or SetPageCount): its page starts as a
  // read past the end would give it, without the read.
  int32_t TilesOnDisk = 0;

  // Valid pages (State >= 0) by first unit; the table grows with the file.
  TCvdPageMap Pages;
  // The same pages as Pages by first unit, for lookups under TableLock alone
  // (see the note at the top). Units from kFlatUnits on are found through
  // Pages only: a sparse page far out must not cost a table of its size.
  static constexpr int32_t kFlatUnits = 1 << 20;
  mutable std::mutex TableLock;
  std::vector<TCvdStoragePage*> Table;
  // REQUIRES: TableLock held.
  TCvdStoragePage* TableEntry(int32_t firstUnit) const {
    return static_cast<uint32_t>(firstUnit) < Table.size() ? Table[static_cast<size_t>(firstUnit)]
                                                           : nullptr;
  }
  // Invalidated pages that a site still pins; released when the last pin goes.
  std::vector<std::unique_ptr<TCvdStoragePage>> Stale;
  // Changed pages (State > 0), each once, each at its DirtyAt; in no order
  // (a flush sorts them).
  std::vector<TCvdStoragePage*> Dirty;
  // Set when a client of this process asked for a shorter file
  // (SetPageCount): only then may a flush cut the file. Cleared by the flush
  // and whenever TileCount is taken from the file again.
  bool CutRequested = false;
  // Above 0 the cache never writes this storage's changed pages back on its
  // own to keep its limit: a flush group member (its bracket's flush must
  // stay all or nothing) or a storage with a cipher (held by its clients).
  int32_t HoldChanges = 0;
  // Set: changes held are still written back early, through this writer.
  TCvdEarlyWriter* EarlyWriter = nullptr;
  // Moves on whenever the storage's contents may have changed under its
  // clients' feet: a page dropped or re-read (another process's changes
  // come in that way), or an owner's own structural change
  // (TCvdClientStorage::NoteChange). Clients that remember where they were
  // (a B-tree's cursor) trust it only while this is unchanged. Read without
  // the manager's lock.
  std::atomic<uint64_t> ChangeStamp{0};

  // A savepoint of the storage's changes (TCvdClientStorage::BeginSavepoint):
  // its number while one runs, else 0 (read by sites without the lock).
  // Every page is noted in Saved before a site first changes it: a clean
  // one by its place alone (the file holds its bytes: the cache writes back
  // no changed page of the storage while a savepoint runs), a changed one
  // with the bytes about to change, the whole unit or only the range a
  // site writes. Pages only read are not noted. Rollback undoes the notes
  // from the last to the first, so a range noted again later (by another
  // site, or after the page was given up and read again) still ends as it
  // was at the savepoint's start. The rest guarded by the manager's lock,
  // with one exception: only the writer that runs the savepoint (the table's
  // write bracket keeps every other writer out) changes the storage's pages
  // and notes them, and while it runs no other thread writes a pinned
  // changed page of the storage back (so makes it clean) nor drops a pinned
  // one unless the writer asks (the cache writes back only unpinned pages
  // not noted at all, see MayWriteBackInSavepoint); the range notes of a changed page (NoteOwnRange) are
  // therefore added to Saved and SavedBytes without the lock, by that
  // writer alone, and seen by its own End under the lock.
  struct TSavedPage {
    int32_t FirstUnit = 0;
    int32_t State = 0;
    // Bytes Offset .. Offset + Length - 1 of the unit were SavedBytes[At ..]:
    // the whole unit when Whole, nothing for a clean page.
    int32_t Offset = 0;
    int32_t Length = 0;
    size_t At = 0;
    bool Whole = false;
  };
  std::atomic<uint64_t> Savepoint{0};
  int32_t SavepointDepth = 0;
  int32_t SavedTileCount = 0;
  bool SavedCutRequested = false;
  std::vector<TSavedPage> Saved;
  // The bytes of the notes, one buffer kept from savepoint to savepoint:
  // a savepoint per record operation takes no allocation of its own.
  std::vector<uint8_t> SavedBytes;

  // 1 when the unit is at least PageSize, else PageSize / UnitSize.
  int32_t UnitsPerPage() const;
  // TileCount in units.
  int32_t UnitCount() const {
    return TileCount.load(std::memory_order_relaxed) *
           (TileSize / UnitSize.load(std::memory_order_relaxed));
  }
  // TileCount := file size rounded up to whole tiles.
  void ComputeTileCount();
};

class TCvdPageManager {
 public:
  TCvdPageManager();
  ~TCvdPageManager();
  TCvdPageManager(const TCvdPageManager&) = delete;
  TCvdPageManager& operator=(const TCvdPageManager&) = delete;

  // ---- file systems (the registry owns them) ----
  void RegisterFileSystem(const std::u16string& name, std::unique_ptr<ThvFileSystem> fileSystem);
  // The first file system registered under Name (case-insensitive), its
  // reference count raised; nullptr when none.
  ThvFileSystem* AcquireFileSystem(const std::u16string& name);
  // The last release closes and frees the file system. Throws ECvdPageManager
  // when the object is not registered.
  void ReleaseFileSystem(ThvFileSystem* fileSystem);

  // ---- cache size ----
  void AddCacheLimit(int32_t kilobytes);
  void RemoveCacheLimit(int32_t kilobytes);
  int64_t CacheLimit() const;
  int64_t CacheSize() const;

  // ---- units ----
  // On (the default), pages of 4 KB and less in a storage without a cipher
  // are cached in 4 KB units; off, always in whole tiles (for tests and
  // benchmarks that compare the two). Takes effect for storages opened or
  // given a page size afterwards.
  void SetSmallUnits(bool on) { smallUnits_ = on; }
  // The unit for Storage at PageSize, enciphered or not.
  int32_t UnitFor(const TCvdStorage& storage, int32_t pageSize, bool enciphered) const;

  // ---- storages; handles are slot + 1, 0 means none ----
  int32_t CreateStorage(ThvFileSystem& fileSystem, const std::u16string& name);
  // Shares an open storage of the same file (same file-system object, same
  // file identity); otherwise opens the file. Throws ECvdPMStorageNotFound or
  // ECvdPMStorageAccessDenied.
  int32_t OpenStorage(ThvFileSystem& fileSystem, const std::u16string& name, bool readOnly,
                      bool exclusive);
  // The last close discards the storage's pages, changed or not.
  void CloseStorage(int32_t handle);
  int32_t FindStorage(ThvFileSystem& fileSystem, const std::u16string& name);
  // REQUIRES: handle names an open storage (else EhvPreconditionFailed).
  TCvdStorage& GetStorage(int32_t handle);
  // Closes the file and opens it again by name, read-only and exclusive as it
  // was first opened; cached pages stay.
  void ReopenStorage(int32_t handle);
  int32_t StorageCount() const;

  // ---- pages (callers hold Lock()) ----
  // The cached page at unit FirstUnit, read when not cached; a cached buffer of
  // another size is written back when changed and read afresh.
  TCvdStoragePage* GetPage(int32_t handle, int32_t unitsPerPage, int32_t firstUnit,
                           const TCvdPageCipher* cipher);
  // A page for units the file does not hold yet (zeroed); the storage grows
  // by whole tiles. Owner: the State of zero pages made beside it (see
  // ZeroRestOfNewTile).
  TCvdStoragePage* NewPage(int32_t handle, int32_t unitsPerPage, int32_t firstUnit,
                           const TCvdPageCipher* cipher, int32_t owner);
  void ReloadPage(TCvdStoragePage& page, const TCvdPageCipher* cipher);
  void MarkDirty(TCvdStoragePage& page);
  void Pin(TCvdStoragePage& page);
  // Drops the pin; a stale page whose last pin goes is released.
  void Unpin(TCvdStoragePage& page);
  // The fast path of a site: the cached valid page of Size bytes at
  // FirstUnit, pinned, with Leaving (the site's former page of the same
  // storage, or nullptr) unpinned, under the storage's TableLock alone.
  // nullptr, and nothing changes, when the page is not in the flat table or
  // Leaving is stale: the caller then goes the way of GetPage.
  TCvdStoragePage* SwitchToCached(TCvdStorage& storage, TCvdStoragePage* leaving, int32_t firstUnit,
                                  int32_t size);
  // Drops a site's pin on a valid page of Storage under its TableLock alone;
  // false, and nothing changes, for a stale page (Unpin releases it).
  bool ReleasePin(TCvdStorage& storage, TCvdStoragePage& page);
  // Notes Page in the savepoint its storage runs (TCvdStorage::Saved) unless
  // it was noted there already; nothing without a savepoint.
  void NoteInSavepoint(TCvdStoragePage& page);
  // Notes bytes Offset .. Offset + Length - 1 of Page's unit in the
  // savepoint its storage runs: the range alone for a changed page, the
  // page by its place for a clean one (NoteInSavepoint); nothing without a
  // savepoint or for a page noted whole already.
  void NoteRangeInSavepoint(TCvdStoragePage& page, int32_t offset, int32_t length);
  // NoteRangeInSavepoint for a site of Storage, Page's storage, that writes
  // inside the savepoint: the range of a changed page is noted without the
  // manager's lock (see TCvdStorage::Saved); anything else as there.
  void NoteOwnRange(TCvdStorage& storage, TCvdStoragePage& page, int32_t offset, int32_t length);
  // A number for a new savepoint, never 0 and never given before.
  uint64_t NewSavepointNumber() { return ++savepointNumbers_; }
  // Gives a page of its storage up: released when unpinned, invalidated (kept
  // until the last pin goes, never written) otherwise. Changes are lost.
  void DropPage(TCvdStoragePage& page);
  // Writes Pages (changed pages of the storage) in place, in the given
  // order, and marks them clean; no cut, no sync. A page that ends beyond
  // the file's end inside a tile takes the rest of the tile with it as
  // zeros, so the file keeps ending in whole tiles. Throws ECvdPageManager on
  // a failed write (that page and the later ones stay changed).
  void WritePages(int32_t handle, const std::vector<TCvdStoragePage*>& pages,
                  const TCvdPageCipher* cipher);
  // Writes every changed page of the storage; see TCvdClientStorage::Flush.
  // The same as WriteFlush(PlanFlush(handle)).
  void FlushStorage(int32_t handle, const TCvdPageCipher* cipher);
  // The two halves of a flush, for callers that journal in between (flush
  // groups). REQUIRES: Lock() held from PlanFlush to the end of WriteFlush.
  TCvdFlushPlan PlanFlush(int32_t handle);
  // Cuts when the plan says so, then writes the plan's pages; a failed write
  // leaves that page and the ones after it changed. Throws ECvdPageManager.
  void WriteFlush(const TCvdFlushPlan& plan, const TCvdPageCipher* cipher);
  // The file system's Sync of the storage's file (whatever the durability
  // setting). Throws ECvdPageManager "Syncing storage: Cannot sync storage".
  void SyncStorage(int32_t handle);

  std::recursive_mutex& Lock() const { return lock_; }
  void LockCache() { lock_.lock(); }
  void UnlockCache() { lock_.unlock(); }

  // Counts free buffers (for tests and diagnostics).
  int32_t FreePageCount() const;
  // Invariants (see page_manager.cpp); for tests.
  bool IsConsistent() const;

  // Exposed for tests of the reduction rules. Reduce brings the cache back
  // under its limit: least recently used clean, unpinned pages go first, just
  // enough of them; when that is not enough and the limit is set (> 0), the
  // least recently used changed, unpinned pages of storages that do not hold
  // their changes are written back, a batch more than needed at a time
  // (WriteBackBatch; with the unused changed pages beside them in the file),
  // so that a spread of changes pays the write-back's fixed costs once per
  // batch, and given up.
  void Reduce();
  void TrimFreePages();
  void ReleaseUnusedPages();

 private:
  // Saves bytes Offset..Offset+Length of Page (in state State) as one note
  // of Storage's savepoint; the caller holds the lock, or is the writer the
  // note of a changed page needs no lock for.
  void AppendRangeNote(TCvdStorage& storage, TCvdStoragePage& page, int32_t state, int32_t offset,
                       int32_t length);

  struct FileSystemEntry {
    std::u16string Name;
    std::unique_ptr<ThvFileSystem> FileSystem;
    int32_t RefCount = 0;
  };

  TCvdStorage& StorageOf(int32_t handle);
  std::unique_ptr<TCvdStoragePage> TakeBuffer(int32_t size);
  // The cached page at FirstUnit when its buffer has Size bytes; a buffer of
  // another size is written when changed and dropped (nullptr then).
  TCvdStoragePage* CachedPageOfSize(TCvdStorage& storage, int32_t handle, int32_t firstUnit,
                                    int32_t size, const TCvdPageCipher* cipher);
  // A buffer of Size bytes for the storage's page at FirstUnit, after the
  // cache has been reduced.
  std::unique_ptr<TCvdStoragePage> FreshPage(int32_t handle, int32_t firstUnit, int32_t size);
  void ReleaseToFreeList(std::unique_ptr<TCvdStoragePage> page);
  // NewPage's part for a tile that comes back after this process cut the
  // file short: the tile's other units as changed zero pages.
  void ZeroRestOfNewTile(TCvdStorage& storage, int32_t handle, int32_t firstUnit,
                         int32_t unitsPerPage, int32_t owner);
  void ReadInto(TCvdStorage& storage, TCvdStoragePage& page, const TCvdPageCipher* cipher,
                const char* context);
  // Changed pages that lie one after another in the file are written in one
  // call, up to this many bytes: a bracket of appends is a few large writes,
  // not one per unit.
  static constexpr int64_t kWriteRun = 1 << 20;
  // How many of Pages from From on form one run: changed, each beginning
  // where the one before ends (0 when Pages[From] is not changed).
  static size_t ChangedRun(const TCvdStorage& storage, const std::vector<TCvdStoragePage*>& pages,
                           size_t from);
  // Writes Count changed pages of one run at their place (see WritePages);
  // FileEnd is the file's length on disk before, and after. A failed write
  // leaves every page of the run changed.
  void WriteRun(TCvdStorage& storage, TCvdStoragePage* const* pages, size_t count,
                const TCvdPageCipher* cipher, int64_t& fileEnd, std::vector<uint8_t>& scratch);
  void RemoveFromDirty(TCvdStorage& storage, TCvdStoragePage& page);
  // DirtyAt of every page of the list again, after the list was reordered.
  static void NumberDirty(TCvdStorage& storage);
  // Page map and flat table together (manager's lock held).
  TCvdStoragePage* AddPage(TCvdStorage& storage, std::unique_ptr<TCvdStoragePage> page);
  // Takes an unpinned page out of its storage (it goes to the free list);
  // false, and the page stays, when a site pinned it meanwhile.
  bool GiveUpIfUnpinned(TCvdStorage& storage, TCvdStoragePage& page);
  void ClearTableEntry(TCvdStorage& storage, const TCvdStoragePage& page);
  // Puts valid pages of the storage back into its flat table.
  void ShowInTable(TCvdStorage& storage, const std::vector<TCvdStoragePage*>& pages);
  void NoteUnpinned(const TCvdStoragePage& page);
  // Use order: Touch makes the page the most recently used.
  void Touch(TCvdStoragePage& page);
  // Links an unlinked page in front with the given stamp.
  void LinkInFront(TCvdStoragePage& page, uint64_t stamp);
  // Gives up clean, unpinned pages from the end of the use order until the
  // pages hold at most Target bytes; with Reorder, pages used since they
  // were placed go back in front (by their last use) instead.
  void GiveUpOldest(int64_t target, bool reorder);
  // Links the pages of reused_ in front, the last used frontmost.
  void PutBackReused();
  void Unlink(TCvdStoragePage& page);
  // Reduce, leaving room for a buffer of Incoming bytes.
  void ReduceFor(int64_t incoming);
  // Frees buffers of the free lists until the cache is at most Target bytes.
  void DropFreeBuffers(int64_t target);
  // Writes changed, unpinned pages back (least recently used first) until
  // the cache would be at most Target bytes less a batch, and gives the
  // written pages up.
  void WriteBackOldest(int64_t target);
  // The bytes of changed pages an early write-back of a storage that does
  // not hold its changes takes beyond what the limit needs.
  int64_t WriteBackBatch() const;
  // The cache may write the storage's changed pages back on its own.
  static bool MayWriteBack(const TCvdStorage& storage);
  // ... and this one now, while a savepoint may run on its storage.
  static bool MayWriteBackInSavepoint(const TCvdStorage& storage, const TCvdStoragePage& page);
  // Adds to Pages (changed pages of Storage about to be written back) the
  // changed, unpinned neighbours in the file of Page, a changed page taken
  // for write-back, that have not been used since OldEnough on the use
  // clock and are not in Taken (they are added there); answers their bytes.
  int64_t TakeOldNeighbours(TCvdStorage& storage, const TCvdStoragePage& page, uint64_t oldEnough,
                            std::unordered_set<TCvdStoragePage*>& taken,
                            std::vector<TCvdStoragePage*>& pages);
  int32_t OpenSlot(std::unique_ptr<TCvdStorage> storage, bool highestFreeSlot);

  mutable std::recursive_mutex lock_;
  std::atomic<bool> smallUnits_{true};
  std::vector<FileSystemEntry> fileSystems_;
  std::vector<std::unique_ptr<TCvdStorage>> storages_;
  // Free buffers by exact buffer size.
  std::map<int32_t, std::vector<std::unique_ptr<TCvdStoragePage>>> freeLists_;
  int64_t cacheLimit_ = 0;
  int64_t cacheSize_ = 0;
  // Bytes of the buffers in the free lists.
  int64_t freeBytes_ = 0;
  TCvdStoragePage* mostRecent_ = nullptr;
  TCvdStoragePage* leastRecent_ = nullptr;
  // Valid pages in the use order.
  int64_t usedPages_ = 0;
  // Changed pages: the storages' Dirty lists together.
  int64_t dirtyPages_ = 0;
  // Ticks at every page placed in front of the use order (under the lock);
  // sites read it when they note a use.
  std::atomic<uint64_t> useClock_{0};
  // Pages of a reduction walk used since they were placed (reused buffer).
  std::vector<TCvdStoragePage*> reused_;
  // Set when a page may have become clean and unpinned since the last
  // ReleaseUnusedPages (also by sites, without the manager's lock).
  std::atomic<bool> mayRelease_{true};
  // Set when a changed page may have become writable back (unpinned, or
  // changed in a storage that does not hold its changes).
  std::atomic<bool> mayWriteBack_{true};
  std::atomic<uint64_t> savepointNumbers_{0};
};

// The process-wide page manager, created on first use.
TCvdPageManager& GetPageManager();

// Applies Cipher to the whole logical pages (FirstPage onward) that a buffer
// at file position Position covers. Encrypts when Encrypt, else decrypts.
void ApplyPageCipher(const TCvdPageCipher& cipher, uint8_t* buffer, int64_t position, int32_t size,
                     bool encrypt);

}  // namespace cvd

// Client storages (open, size, write back, discard) and page sites (tile
// mapping, pinning, typed access at byte offsets).
#include "engine/storage/cache/client_storage.h"

#include <bit>
#include <cstring>

#include "engine/storage/cache/page_codec.h"

namespace cvd {

using namespace storage_codec;

namespace {
// A power of two, tested without a population count: without a target that
// has one, std::has_single_bit becomes a library call on every page switch.
template <class T>
constexpr bool IsPowerOfTwo(T v) {
  // v & (v - 1) clears the lowest set bit: 4096 gives 0, while 12288 leaves 8192. Zero is ruled
  // out separately because it would pass the bit test.
  return v != 0 && (v & (v - 1)) == 0;
}
}  // namespace

// ===================== client storage =====================

TCvdClientStorage::TCvdClientStorage(TCvdPageManager& pageManager, int32_t ownerNumber,
                                     ThvFileSystem& fileSystem)
    : pageManager_(pageManager), fileSystem_(fileSystem), ownerNumber_(ownerNumber) {}

// File name, page size, cipher, hold and hooks are not taken over; the caller sets them before
// opening.
std::unique_ptr<TCvdClientStorage> TCvdClientStorage::CreateFrom(const TCvdClientStorage& other) {
  return std::make_unique<TCvdClientStorage>(other.pageManager_, other.ownerNumber_,
                                             other.fileSystem_);
}

// The page manager is held by reference and must still exist here.
TCvdClientStorage::~TCvdClientStorage() { Close(); }

// Only stores the values. The unit size and the hold on changes are worked out from them in
// CreateNew and Open, which is why the cipher has to be set first.
void TCvdClientStorage::SetEncryption(TCvdEncryption* encryption, int32_t firstPage) {
  cipher_.Encryption = encryption;
  cipher_.FirstPage = firstPage;
}

void TCvdClientStorage::CreateNew() {
  // Close takes the same lock again, here and in Open, so the manager's lock must be re-entrant.
  std::lock_guard guard(pageManager_.Lock());
  Close();
  if (pageSize_ == 0) pageSize_ = fileSystem_.GetTileSize();
  storageHandle_ = pageManager_.CreateStorage(fileSystem_, fileName_);
  storage_ = &pageManager_.GetStorage(storageHandle_);
  storage_->PageSize = pageSize_;
  storage_->UnitSize = pageManager_.UnitFor(*storage_, pageSize_, cipher_.Encryption != nullptr);
  cipher_.PageSize = pageSize_;
  HoldChangesWhenEnciphered();
  mainSite_ = std::make_unique<TCvdStoragePageSite>(*this);
}

void TCvdClientStorage::Open(bool readOnly, bool exclusive) {
  std::lock_guard guard(pageManager_.Lock());
  Close();
  storageHandle_ = pageManager_.OpenStorage(fileSystem_, fileName_, readOnly, exclusive);
  storage_ = &pageManager_.GetStorage(storageHandle_);
  // The page size belongs to the shared storage, so a later client adopts it: one that asked for
  // 4096 works with 8192 if the storage already has that. Only the first client decides, falling
  // back to the tile size.
  if (storage_->PageSize > 0) {
    pageSize_ = storage_->PageSize;
  } else {
    if (pageSize_ <= 0) pageSize_ = storage_->TileSize;
    storage_->PageSize = pageSize_;
    storage_->UnitSize = pageManager_.UnitFor(*storage_, pageSize_, cipher_.Encryption != nullptr);
  }
  cipher_.PageSize = pageSize_;
  HoldChangesWhenEnciphered();
  mainSite_ = std::make_unique<TCvdStoragePageSite>(*this);
}

void TCvdClientStorage::SetEarlyWriter(TCvdEarlyWriter* writer) {
  std::lock_guard guard(pageManager_.Lock());
  // Replaces the storage's writer only if it is the one this client had set; another client's
  // stays. The comparison needs the old earlyWriter_, so the member is updated afterwards.
  if (IsOpen() && storage_->EarlyWriter == earlyWriter_) storage_->EarlyWriter = writer;
  earlyWriter_ = writer;
}

void TCvdClientStorage::HoldChangesWhenEnciphered() {
  if (earlyWriter_ != nullptr && storage_->EarlyWriter == nullptr)
    storage_->EarlyWriter = earlyWriter_;
  // The cache writes pages back on its own only in plain form: it does not
  // know the cipher, which belongs to the clients.
  if ((cipher_.Encryption == nullptr && !groupHold_) || holdsChanges_) return;
  // HoldChanges counts holding clients across the storage. holdsChanges_ records this client's
  // single share, so that repeated calls add one and Close gives back exactly one.
  ++storage_->HoldChanges;
  holdsChanges_ = true;
}

void TCvdClientStorage::SetHoldChanges(bool hold) {
  std::lock_guard guard(pageManager_.Lock());
  // Remembered even while closed; the next CreateNew or Open applies it.
  groupHold_ = hold;
  if (!IsOpen()) return;
  if (hold) {
    HoldChangesWhenEnciphered();
  } else if (holdsChanges_ && cipher_.Encryption == nullptr) {
    // Reached only without a cipher: an enciphered client keeps its hold when the group lets go,
    // since the cache still could not write its pages.
    --storage_->HoldChanges;
    holdsChanges_ = false;
  }
}

void TCvdClientStorage::Close() {
  std::lock_guard guard(pageManager_.Lock());
  // The main site goes first because giving up its pin needs the storage, which the steps below
  // detach. Each later step checks IsOpen, so closing twice does nothing more.
  mainSite_.reset();
  if (IsOpen() && earlyWriter_ != nullptr && storage_->EarlyWriter == earlyWriter_)
    storage_->EarlyWriter = nullptr;
  if (IsOpen() && holdsChanges_) {
    --storage_->HoldChanges;
    holdsChanges_ = false;
  }
  if (IsOpen()) {
    int32_t handle = storageHandle_;
    storageHandle_ = 0;
    storage_ = nullptr;
    pageManager_.CloseStorage(handle);
  }
}

bool TCvdClientStorage::IsReadOnly() const { return storage_ != nullptr && storage_->ReadOnly; }

// Rounds up to whole pages: three tiles of 8192 with pages of 16384 give (24576 + 16383) >> 14 =
// 2. With pages smaller than a tile the count covers the whole last tile, so it can exceed what
// SetPageCount was given. The storage must be open.
int32_t TCvdClientStorage::PageCount() const {
  const int64_t bytes = SizeInBytes();
  const auto ps = static_cast<uint64_t>(storage_->PageSize.load(std::memory_order_relaxed));
  if (IsPowerOfTwo(ps))
    return static_cast<int32_t>((bytes + static_cast<int64_t>(ps) - 1) >> std::countr_zero(ps));
  return static_cast<int32_t>(bytes / static_cast<int64_t>(ps) +
                              (bytes % static_cast<int64_t>(ps) != 0 ? 1 : 0));
}

int64_t TCvdClientStorage::SizeInBytes() const {
  return static_cast<int64_t>(storage_->TileCount.load(std::memory_order_relaxed)) *
         storage_->TileSize;
}

void TCvdClientStorage::SetPageCount(int32_t count) {
  std::lock_guard guard(pageManager_.Lock());
  const int64_t ts = storage_->TileSize;
  // Rounds up to whole tiles: with 4096-byte pages and 8192-byte tiles, 2 pages need 1 tile and 3
  // pages need 2. A count of 0 still gives one tile, because -1 / ts truncates to 0.
  auto tiles =
      static_cast<int32_t>((static_cast<int64_t>(count) * storage_->PageSize - 1) / ts + 1);
  if (tiles == storage_->TileCount) return;
  // Only a shorter length asks for a cut; growing leaves an earlier request standing.
  if (tiles < storage_->TileCount) storage_->CutRequested = true;
  storage_->TileCount = tiles;
  if (mainSite_) mainSite_->LeavePage();
  const int32_t units = storage_->UnitCount();
  // Collected first, so that Pages is not walked while its pages are being dropped.
  std::vector<TCvdStoragePage*> beyond;
  for (auto& [unit, page] : storage_->Pages) {
    if (unit >= units) beyond.push_back(page.get());
  }
  for (auto* page : beyond) {
    // What a savepoint must be able to bring back.
    pageManager_.NoteInSavepoint(*page);
    pageManager_.DropPage(*page);
  }
}

void TCvdClientStorage::BeginSavepoint() {
  std::lock_guard guard(pageManager_.Lock());
  TCvdStorage& storage = *storage_;
  // Only the outermost begin takes the snapshot; nested ones just raise the depth.
  if (storage.SavepointDepth++ > 0) return;
  storage.SavedTileCount = storage.TileCount;
  storage.SavedCutRequested = storage.CutRequested;
  storage.Saved.clear();
  storage.SavedBytes.clear();
  // Published last, once the old notes are gone, because a nonzero number makes sites start
  // noting. A new number also outdates every notedIn_ and SeenIn left from earlier savepoints
  // without resetting them.
  storage.Savepoint.store(pageManager_.NewSavepointNumber(), std::memory_order_release);
}

void TCvdClientStorage::EndSavepoint(bool rollBack) {
  std::lock_guard guard(pageManager_.Lock());
  TCvdStorage& storage = *storage_;
  // An end without a begin is ignored. An inner end only lowers the depth, so its rollBack has no
  // effect.
  if (storage.SavepointDepth == 0 || --storage.SavepointDepth > 0) return;
  // Cleared before anything is put back, so that restoring is not itself noted.
  storage.Savepoint.store(0, std::memory_order_release);
  // The notes go with the savepoint however it ends; their buffers stay
  // for the next one unless a large operation made them large.
  struct TForget {
    TCvdStorage& Storage;
    ~TForget() {
      // A destructor does the clearing, so it also happens on the early return and when fetching a
      // page throws. clear() keeps the capacity; above 1 MiB it is offered back. For Saved the
      // limit is converted from bytes to entries.
      constexpr size_t kKeptBytes = size_t{1} << 20;
      Storage.Saved.clear();
      Storage.SavedBytes.clear();
      if (Storage.SavedBytes.capacity() > kKeptBytes) Storage.SavedBytes.shrink_to_fit();
      if (Storage.Saved.capacity() > kKeptBytes / sizeof(TCvdStorage::TSavedPage)) {
        Storage.Saved.shrink_to_fit();
      }
    }
  } forget{storage};
  if (!rollBack) return;
  // The contents go back but the stamp moves forward, so a client comparing stamps notices that
  // the pages changed under it.
  storage.ChangeStamp.fetch_add(1, std::memory_order_acq_rel);
  if (mainSite_) mainSite_->LeavePage();
  // Restores the old length before the bytes: units added since are dropped, and units cut off
  // since become reachable again for the notes below.
  if (storage.TileCount != storage.SavedTileCount) {
    storage.TileCount = storage.SavedTileCount;
    storage.CutRequested = storage.SavedCutRequested;
    const int32_t units = storage.UnitCount();
    std::vector<TCvdStoragePage*> beyond;
    for (auto& [unit, page] : storage.Pages) {
      if (unit >= units) beyond.push_back(page.get());
    }
    for (auto* page : beyond) pageManager_.DropPage(*page);
  }
  // Last note first: each puts back what its range held when it was
  // noted, so the first note of a range has the last word.
  const int32_t units = storage.UnitCount();
  for (auto entry = storage.Saved.rbegin(); entry != storage.Saved.rend(); ++entry) {
    // The unit lies past the restored length, so it was not part of the storage at the begin.
    if (entry->FirstUnit >= units) continue;
    TCvdStoragePage* page = storage.Pages.Find(entry->FirstUnit);
    // A unit noted whole while clean needs no copy: dropping its changed buffer makes the next
    // access read the file.
    if (entry->Whole && entry->State == 0) {
      // The file still holds the bytes it had.
      if (page != nullptr && page->State > 0) pageManager_.DropPage(*page);
      continue;
    }
    if (page == nullptr) {
      // The page may have been dropped since it was noted, for example by SetPageCount, so a
      // buffer is fetched for the bytes to go back into.
      page = pageManager_.GetPage(storageHandle_, storage.UnitsPerPage(), entry->FirstUnit,
                                  Cipher());
    }
    // A note fits only a buffer of matching shape: a whole note needs the same size, a range must
    // end inside it. Offset 4096 with length 4096 just fits a buffer of 8192.
    if (entry->Whole ? page->Size() != entry->Length
                     : entry->Offset > page->Size() - entry->Length) {
      continue;
    }
    std::memcpy(page->Buffer() + entry->Offset, storage.SavedBytes.data() + entry->At,
                static_cast<size_t>(entry->Length));
    // A page already changed keeps its owner and its place among the changed pages.
    if (page->State == 0) {
      pageManager_.MarkDirty(*page);
      page->State = entry->State;
    }
  }
}

// Runs under the caller's lock. Works on a copy of the list because dropping pages alters the
// containers they come from; changes in them are lost.
void TCvdClientStorage::DropAllPages(bool changedOnly) {
  std::vector<TCvdStoragePage*> pages;
  if (changedOnly) {
    pages = storage_->Dirty;
  } else {
    for (auto& [tile, page] : storage_->Pages) pages.push_back(page.get());
  }
  for (auto* page : pages) pageManager_.DropPage(*page);
}

void TCvdClientStorage::SetPageSize(int32_t size) {
  std::lock_guard guard(pageManager_.Lock());
  if (IsOpen()) {
    const int32_t unit = pageManager_.UnitFor(*storage_, size, cipher_.Encryption != nullptr);
    // Pages no larger than the unit count as one unit; a 32768-byte page on 8192-byte units spans
    // four.
    const int32_t upp = size > unit ? size / unit : 1;
    // Enciphered pages are deciphered per logical page: a buffer read under
    // another page size holds some pages still enciphered.
    bool cipherLayoutChanges = cipher_.Encryption != nullptr && size != storage_->PageSize;
    // Compared with the old sizes, before they are overwritten below. If the cached buffers are
    // cut the same way and there is no cipher, they stay valid and only the offsets of pages
    // within them change.
    if (unit != storage_->UnitSize || upp != storage_->UnitsPerPage() || cipherLayoutChanges) {
      DropAllPages(false);
    }
    storage_->PageSize = size;
    storage_->UnitSize = unit;
  }
  pageSize_ = size;
  cipher_.PageSize = size;
}

void TCvdClientStorage::Flush() {
  std::lock_guard guard(pageManager_.Lock());
  // The hook may write into pages, so it must run before the changed pages are written. If it
  // throws, nothing has been written yet.
  PrepareFlush();
  pageManager_.FlushStorage(storageHandle_, Cipher());
}

bool TCvdClientStorage::HasChanges() const {
  std::lock_guard guard(pageManager_.Lock());
  return IsOpen() && (!storage_->Dirty.empty() || storage_->CutRequested);
}

void TCvdClientStorage::FlushDurable() {
  std::lock_guard guard(pageManager_.Lock());
  PrepareFlush();
  pageManager_.FlushStorage(storageHandle_, Cipher());
  // Sync comes after the flush, as it can only secure what has already been written to the file.
  if (TableDurability() == TCvdDurability::Full) pageManager_.SyncStorage(storageHandle_);
}

void TCvdClientStorage::Reload() {
  std::lock_guard guard(pageManager_.Lock());
  DropAllPages(false);
  storage_->ComputeTileCount();
}

void TCvdClientStorage::DiscardChanges() {
  std::lock_guard guard(pageManager_.Lock());
  DropAllPages(true);
  // Takes back growth that existed only as new pages in the cache.
  storage_->ComputeTileCount();
}

void TCvdClientStorage::Reopen() {
  std::lock_guard guard(pageManager_.Lock());
  pageManager_.ReopenStorage(storageHandle_);
}

std::unique_ptr<TCvdStoragePageSite> TCvdClientStorage::NewSite() {
  return std::make_unique<TCvdStoragePageSite>(*this);
}

// ===================== page site =====================

TCvdStoragePageSite::TCvdStoragePageSite(TCvdClientStorage& client) : client_(client) {}

// The site refers to its client by reference and so must not outlive it.
TCvdStoragePageSite::~TCvdStoragePageSite() { LeavePage(); }

void TCvdStoragePageSite::LeavePage() {
  if (page_ != nullptr) {
    TCvdPageManager& manager = client_.PageManager();
    // Storage() may be used only while the client is open, hence the order of the test. Unpin is
    // the way out when the storage is gone or ReleasePin declines.
    if (!client_.IsOpen() || !manager.ReleasePin(client_.Storage(), *page_)) manager.Unpin(*page_);
    page_ = nullptr;
  }
  notedIn_ = 0;
  pageNo_ = -1;
}

// Turns pageNo_ into a first unit and a byte offset, then tries three ways in rising cost: keep
// the buffer already held, switch to a cached one without the manager's lock, and load or create
// one under it.
void TCvdStoragePageSite::Fetch(bool create) {
  TCvdStorage& storage = client_.Storage();
  const int64_t ts = storage.UnitSize.load(std::memory_order_relaxed);
  const int64_t ps = storage.PageSize.load(std::memory_order_relaxed);
  const int32_t tpp = storage.UnitsPerPage();
  const int64_t byte = static_cast<int64_t>(pageNo_) * ps;
  int32_t firstUnit;
  int32_t offset;
  // Every lookup passes here: shifts where the sizes are powers of two.
  if (IsPowerOfTwo(static_cast<uint64_t>(ts)) && IsPowerOfTwo(static_cast<uint32_t>(tpp))) {
    const int shift = std::countr_zero(static_cast<uint64_t>(ts));
    // With 8192-byte units and 4096-byte pages, page 5 starts at byte 20480: unit 2, offset 4096.
    // With 16384-byte pages, page 3 starts at byte 49152: unit 6, offset 0, and the mask keeps the
    // unit on a multiple of two.
    firstUnit = static_cast<int32_t>((byte >> shift) & ~static_cast<int64_t>(tpp - 1));
    offset = static_cast<int32_t>(ps <= ts ? byte & (ts - 1) : 0);
  } else {
    firstUnit = static_cast<int32_t>((byte / ts) / tpp * tpp);
    offset = static_cast<int32_t>(ps <= ts ? byte % ts : 0);
  }
  const int32_t size = tpp * static_cast<int32_t>(ts);
  // Zero marks the position as unsettled. If loading throws, Here and the shortcut in GotoPage
  // refuse it instead of using a stale offset.
  pageSize_ = 0;
  if (page_ != nullptr && page_->FirstUnit == firstUnit && page_->Size() == size &&
      page_->State.load(std::memory_order_acquire) >= 0) {
    // Same buffer but another logical page: the earlier note may cover only the former page's
    // bytes, so it no longer counts.
    if (offset != offset_) notedIn_ = 0;
    offset_ = offset;
    pageSize_ = static_cast<int32_t>(ps);
    return;
  }
  notedIn_ = 0;
  TCvdPageManager& manager = client_.PageManager();
  // A cached page the file already holds: no manager-wide lock.
  const int32_t unitCount = storage.UnitCount();
  if (firstUnit < unitCount) {
    if (TCvdStoragePage* cached = manager.SwitchToCached(storage, page_, firstUnit, size)) {
      page_ = cached;
      offset_ = offset;
      pageSize_ = static_cast<int32_t>(ps);
      return;
    }
  }
  std::lock_guard guard(manager.Lock());
  // The old pin goes before the new page is loaded, so a failing load leaves the site without a
  // page; GotoPage relies on this in its catch block.
  if (page_ != nullptr) {
    manager.Unpin(*page_);
    page_ = nullptr;
  }
  TCvdStoragePage* page = nullptr;
  // Asked again under the lock, since the length may have changed after the check above.
  if (firstUnit < storage.UnitCount()) {
    page = manager.GetPage(client_.StorageHandle(), tpp, firstUnit, client_.Cipher());
  } else if (create) {
    page = manager.NewPage(client_.StorageHandle(), tpp, firstUnit, client_.Cipher(),
                           client_.OwnerNumber());
  }
  // Pinned before the lock is released, so the page cannot be given up between loading and
  // pinning.
  if (page != nullptr) manager.Pin(*page);
  page_ = page;
  offset_ = offset;
  pageSize_ = static_cast<int32_t>(ps);
}

void TCvdStoragePageSite::Refetch() {
  // Never creates: a page cut off while the site stood on it raises the error below instead of
  // growing the file again.
  if (pageNo_ >= 0) Fetch(false);
  if (page_ == nullptr) throw ECvdPageManager("Loading page", "Invalid page no");
}

void TCvdStoragePageSite::GotoPage(int32_t pageNo) {
  if (pageNo < 0 || pageNo >= client_.PageCount()) {
    throw ECvdPageManager("Loading page", "Invalid page no");
  }
  // Already there (a tree's root, each step of a descent that repeats the
  // last one): as for a transfer (Here), an unchanged page size means the
  // same unit and offset, and Fetch would keep the page as it is.
  if (pageNo == pageNo_ && page_ != nullptr && pageSize_ > 0 &&
      client_.Storage().PageSize.load(std::memory_order_relaxed) == pageSize_ &&
      page_->State.load(std::memory_order_acquire) >= 0) {
    return;
  }
  int32_t former = pageNo_;
  pageNo_ = pageNo;
  try {
    Fetch(false);
  } catch (...) {
    // If Fetch failed before letting go of the old buffer, the site still stands on its former
    // page; otherwise it stands nowhere.
    pageNo_ = page_ != nullptr ? former : -1;
    throw;
  }
}

void TCvdStoragePageSite::GotoNewPage(int32_t pageNo) {
  if (pageNo < 0) throw ECvdPageManager("Loading page", "Invalid page no");
  pageNo_ = pageNo;
  // A page the file already holds is loaded with its contents, not blanked.
  Fetch(true);
}

void TCvdStoragePageSite::NotePage() {
  const uint64_t savepoint = client_.Storage().Savepoint.load(std::memory_order_relaxed);
  if (savepoint == 0 || notedIn_ == savepoint) return;
  TCvdPageManager& manager = client_.PageManager();
  // Where several pages share a buffer, only this page's bytes are noted, so a rollback through
  // this note leaves its neighbours alone.
  if (pageSize_ > 0 && pageSize_ < page_->Size()) {
    manager.NoteOwnRange(client_.Storage(), *page_, offset_, pageSize_);
  } else {
    manager.NoteInSavepoint(*page_);
  }
  notedIn_ = savepoint;
}

void TCvdStoragePageSite::NoteRange(int32_t at, int32_t count) {
  const uint64_t savepoint = client_.Storage().Savepoint.load(std::memory_order_relaxed);
  if (savepoint == 0 || notedIn_ == savepoint || count <= 0) return;
  // Does not set notedIn_, because only part of the page is noted and a later write elsewhere in
  // it needs its own note.
  client_.PageManager().NoteOwnRange(client_.Storage(), *page_, offset_ + at, count);
}

void TCvdStoragePageSite::MarkChanged() {
  TCvdPageManager& manager = client_.PageManager();
  std::lock_guard guard(manager.Lock());
  // Tested again under the lock, as Changed looked without it and another client may have marked
  // the page meanwhile. The first to mark it stays the owner.
  if (page_->State == 0) {
    manager.MarkDirty(*page_);
    page_->State = client_.OwnerNumber();
  }
}

void TCvdStoragePageSite::CheckRange(int32_t at, int32_t count) const {
  // The sum is formed in 64 bits, so at near 2147483647 cannot wrap around and pass.
  int64_t ps = client_.Storage().PageSize.load(std::memory_order_relaxed);
  if (at < 0 || count < 0 || static_cast<int64_t>(at) + count > ps) {
    throw ECvdPageManager("Accessing page", "Offset outside the page");
  }
}

uint16_t TCvdStoragePageSite::ReadWord(int32_t at) {
  CheckRange(at, 2);
  return LoadU16(View() + at);
}

int32_t TCvdStoragePageSite::ReadInteger(int32_t at) {
  CheckRange(at, 4);
  return LoadI32(View() + at);
}

uint8_t* TCvdStoragePageSite::Writable(int32_t at, int32_t count) {
  if (page_ == nullptr || page_->State.load(std::memory_order_acquire) < 0) Refetch();
  // Noted before the pointer is handed out, because the old bytes are lost once the caller writes.
  // The result points to the start of the page, not to at, so callers add at themselves.
  if (Unnoted()) NoteRange(at, count);
  return page_->Buffer() + offset_;
}

void TCvdStoragePageSite::WriteWord(int32_t at, uint16_t value) {
  CheckRange(at, 2);
  StoreU16(Writable(at, 2) + at, value);
  Changed();
}

void TCvdStoragePageSite::WriteInteger(int32_t at, int32_t value) {
  CheckRange(at, 4);
  StoreI32(Writable(at, 4) + at, value);
  Changed();
}

void TCvdStoragePageSite::Read(int32_t at, void* dest, int32_t count) {
  CheckRange(at, count);
  std::memcpy(dest, View() + at, static_cast<size_t>(count));
}

void TCvdStoragePageSite::Write(const void* source, int32_t count, int32_t at) {
  CheckRange(at, count);
  std::memcpy(Writable(at, count) + at, source, static_cast<size_t>(count));
  Changed();
}

void TCvdStoragePageSite::MoveBytes(int32_t from, int32_t to, int32_t count) {
  CheckRange(from, count);
  CheckRange(to, count);
  // Only the target range changes, so only it is noted. memmove because the two ranges may
  // overlap.
  uint8_t* data = Writable(to, count);
  std::memmove(data + to, data + from, static_cast<size_t>(count));
  Changed();
}

void TCvdStoragePageSite::CopyFrom(TCvdStoragePageSite& source, int32_t sourceAt, int32_t count,
                                   int32_t at) {
  source.CheckRange(sourceAt, count);
  CheckRange(at, count);
  uint8_t* to = Writable(at, count) + at;
  // Both sites may stand on the same buffer, so the ranges can overlap here too.
  std::memmove(to, source.View() + sourceAt, static_cast<size_t>(count));
  Changed();
}

void TCvdStoragePageSite::CopyPageTo(int32_t newPageNo) {
  if (newPageNo == pageNo_) return;
  std::lock_guard guard(client_.PageManager().Lock());
  int32_t pageSize = client_.Storage().PageSize;
  if (this == &client_.MainSite()) {
    // The main site cannot stand on both pages, so a temporary site keeps the old page pinned
    // while this one moves on and copies from it.
    auto old = client_.NewSite();
    old->GotoPage(pageNo_);
    GotoNewPage(newPageNo);
    CopyFrom(*old, 0, pageSize, 0);
    return;
  }
  TCvdStoragePageSite& main = client_.MainSite();
  // Here the main site takes the part of the source and pins the old page during the copy;
  // wherever it stood before is lost.
  main.GotoPage(pageNo_);
  GotoNewPage(newPageNo);
  CopyFrom(main, 0, pageSize, 0);
}

}  // namespace cvd

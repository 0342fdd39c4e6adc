// The page manager: file-system registry, storage slots, page lookup and load,
// buffer recycling and the bulk cache reduction.
//
// Invariants (checked by IsConsistent):
//  1. A page is in exactly one place: one storage's Pages or Stale, or one
//     free list (StorageHandle 0 there).
//  2. Pages in a storage's Pages have State >= 0 and are keyed by FirstUnit;
//     their buffers are whole units of the storage's UnitSize;
//     pages in Stale have State -1 and PinCount > 0.
//  3. A page is in its storage's Dirty list, at its DirtyAt, exactly when its
//     State > 0; dirtyPages_ counts the lists' pages.
//  4. cacheSize_ is the sum of the sizes of all buffers held (storages and
//     free lists); freeBytes_ is the free lists' share.
//  5. The use order (mostRecent_ .. leastRecent_) links exactly the pages in
//     the storages' Pages, each once, both ways; usedPages_ counts them.
//  6. A storage's flat Table holds exactly its Pages below kFlatUnits, each
//     at its first tile.
// The limit: before a page is loaded the cache gives up the least recently
// used clean, unpinned pages until the new one fits (a page a site found in
// the flat table since the last walk goes to the front instead: the use
// order is only kept exact for loads, hits mark their page), then (limit set) writes
// back the least recently used changed, unpinned pages of storages that do
// not hold their changes, in batches beyond what it needs (see
// WriteBackOldest; the pages written go, so the next loads need no
// reduction); free buffers beyond the limit are freed.
// Page states: clean (0) -> changed (> 0) by Changed/MarkDirty; changed -> clean
// by FlushStorage; any -> invalid (-1) by DropPage while pinned; unpinned pages
// go to the free lists by DropPage or ReleaseUnusedPages.
#include "engine/storage/cache/page_manager.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <unordered_set>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/precondition.h"
#include "engine/foundation/text/char_case.h"
#include "platform/os/os_error.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// Names of registered file systems compare by the engine's own case rules.
bool SameWideText(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpCaseWideChar(a[i]) != UpCaseWideChar(b[i])) return false;
  }
  return true;
}

std::string SystemErrorText(int32_t code) {
  switch (code) {
    case 2: return "The system cannot find the file specified.";
    case 3: return "The system cannot find the path specified.";
    case 5: return "Access is denied.";
    case 32:
      return "The process cannot access the file because it is being used by another process.";
    case 33:
      return "The process cannot access the file because another process has locked a portion of "
             "the file.";
    default: return "System error " + std::to_string(code) + ".";
  }
}

// Ciphers take at most 65535 bytes per call; larger pages go in pieces.
constexpr int32_t kCipherChunk = 32768;

}  // namespace

void ApplyPageCipher(const TCvdPageCipher& cipher, uint8_t* buffer, int64_t position, int32_t size,
                     bool encrypt) {
  if (cipher.Encryption == nullptr || cipher.PageSize <= 0) return;
  const int64_t ps = cipher.PageSize;
  int64_t first = (position + ps - 1) / ps;  // first logical page wholly inside
  if (first < cipher.FirstPage) first = cipher.FirstPage;
  for (int64_t n = first; (n + 1) * ps <= position + size; ++n) {
    uint8_t* p = buffer + (n * ps - position);
    for (int64_t done = 0; done < ps; done += kCipherChunk) {
      auto piece = static_cast<uint32_t>(std::min<int64_t>(kCipherChunk, ps - done));
      // Each piece's IV comes from its place in the file, so equal node
      // pages encipher differently.
      const auto place = static_cast<uint64_t>(n * ps + done);
      if (encrypt) {
        cipher.Encryption->EncryptAt(p + done, piece, TCvdCipherFile::Index, place);
      } else {
        cipher.Encryption->DecryptAt(p + done, piece, TCvdCipherFile::Index, place);
      }
    }
  }
}

namespace {
std::atomic<TCvdDurability> gDurability{TCvdDurability::Full};
}  // namespace

void SetTableDurability(TCvdDurability durability) { gDurability = durability; }
TCvdDurability TableDurability() { return gDurability; }

TCvdStoragePage::TCvdStoragePage(int32_t size)
    : buffer_(new uint8_t[static_cast<size_t>(size)]), size_(size) {}

int32_t TCvdStorage::UnitsPerPage() const {
  const int32_t ps = PageSize.load(std::memory_order_relaxed);
  const int32_t us = UnitSize.load(std::memory_order_relaxed);
  return us >= ps ? 1 : ps / us;
}

namespace {
// Small enough that a miss on a 4 KB page does not read and keep its
// neighbour too; pages smaller still share one unit.
constexpr int32_t kSmallUnit = 4096;
}  // namespace

int32_t TCvdPageManager::UnitFor(const TCvdStorage& storage, int32_t pageSize,
                                 bool enciphered) const {
  // Enciphered storages keep whole tiles: what the file holds beyond its end
  // inside a tile must come out exactly as the tile-sized writes left it.
  if (!smallUnits_.load(std::memory_order_relaxed) || enciphered || pageSize <= 0) {
    return storage.TileSize;
  }
  const int32_t unit = std::max(pageSize, kSmallUnit);
  if (unit >= storage.TileSize || storage.TileSize % unit != 0 || unit % pageSize != 0) {
    return storage.TileSize;
  }
  return unit;
}

void TCvdStorage::ComputeTileCount() {
  CutRequested = false;
  int64_t size = FileSystem->GetFileSize(Handle);
  TileCount = static_cast<int32_t>((size + TileSize - 1) / TileSize);
  TilesOnDisk = TileCount;
}

void TCvdPageMap::Put(int32_t unit, std::unique_ptr<TCvdStoragePage> page) {
  if (!page) {
    Take(unit);
    return;
  }
  Entry* entry;
  if (IsFlat(unit)) {
    const auto at = static_cast<size_t>(unit);
    if (at >= flat_.size()) flat_.resize(std::max(at + 1, flat_.size() * 2));
    entry = &flat_[at];
  } else {
    entry = &far_[unit];
  }
  if (!entry->second) ++count_;
  entry->first = unit;
  entry->second = std::move(page);
}

std::unique_ptr<TCvdStoragePage> TCvdPageMap::Take(int32_t unit) {
  std::unique_ptr<TCvdStoragePage> taken;
  if (IsFlat(unit)) {
    const auto at = static_cast<size_t>(unit);
    if (at < flat_.size()) taken = std::move(flat_[at].second);
  } else if (auto it = far_.find(unit); it != far_.end()) {
    taken = std::move(it->second.second);
    far_.erase(it);
  }
  if (taken) --count_;
  return taken;
}

TCvdPageManager::TCvdPageManager() = default;

TCvdPageManager::~TCvdPageManager() {
  for (auto& storage : storages_) {
    if (storage) storage->FileSystem->CloseFile(storage->Handle);
  }
  for (auto& entry : fileSystems_) entry.FileSystem->Close();
}

TCvdPageManager& GetPageManager() {
  static TCvdPageManager manager;
  return manager;
}

// ===================== file systems =====================

void TCvdPageManager::RegisterFileSystem(const std::u16string& name,
                                         std::unique_ptr<ThvFileSystem> fileSystem) {
  std::lock_guard guard(lock_);
  fileSystems_.push_back(FileSystemEntry{name, std::move(fileSystem), 0});
}

ThvFileSystem* TCvdPageManager::AcquireFileSystem(const std::u16string& name) {
  std::lock_guard guard(lock_);
  for (auto& entry : fileSystems_) {
    if (SameWideText(entry.Name, name)) {
      ++entry.RefCount;
      return entry.FileSystem.get();
    }
  }
  return nullptr;
}

void TCvdPageManager::ReleaseFileSystem(ThvFileSystem* fileSystem) {
  std::lock_guard guard(lock_);
  auto it = std::find_if(fileSystems_.begin(), fileSystems_.end(), [&](const FileSystemEntry& e) {
    return e.FileSystem.get() == fileSystem;
  });
  if (it == fileSystems_.end()) {
    std::string root = fileSystem ? fileSystem->GetRootDirectory() : std::string();
    throw ECvdPageManager("Releasing file system", "File system \"" + root + "\" not fond");
  }
  if (--it->RefCount < 1) {
    it->FileSystem->Close();
    fileSystems_.erase(it);
  }
}

// ===================== cache size =====================

void TCvdPageManager::AddCacheLimit(int32_t kilobytes) {
  std::lock_guard guard(lock_);
  cacheLimit_ += static_cast<int64_t>(kilobytes) * 1024;
}

void TCvdPageManager::RemoveCacheLimit(int32_t kilobytes) {
  std::lock_guard guard(lock_);
  int64_t bytes = static_cast<int64_t>(kilobytes) * 1024;
  cacheLimit_ = bytes > cacheLimit_ ? 0 : cacheLimit_ - bytes;
  Reduce();
}

int64_t TCvdPageManager::CacheLimit() const {
  std::lock_guard guard(lock_);
  return cacheLimit_;
}

int64_t TCvdPageManager::CacheSize() const {
  std::lock_guard guard(lock_);
  return cacheSize_;
}

// ===================== storages =====================

int32_t TCvdPageManager::OpenSlot(std::unique_ptr<TCvdStorage> storage, bool highestFreeSlot) {
  if (highestFreeSlot) {
    for (size_t i = storages_.size(); i-- > 0;) {
      if (!storages_[i]) {
        storages_[i] = std::move(storage);
        return static_cast<int32_t>(i + 1);
      }
    }
  }
  storages_.push_back(std::move(storage));
  return static_cast<int32_t>(storages_.size());
}

int32_t TCvdPageManager::CreateStorage(ThvFileSystem& fileSystem, const std::u16string& name) {
  std::lock_guard guard(lock_);
  std::string fileName = os::WideToAnsi(name);
  int32_t handle = fileSystem.CreateFile(fileName);
  if (handle < 0) {
    throw ECvdPageManager("Cannot create storage " + fileName,
                          "Error " + std::to_string(fileSystem.GetLastError()), kErrWriteFailed);
  }
  auto storage = std::make_unique<TCvdStorage>();
  storage->Name = name;
  storage->Identity = fileSystem.FileIdentity(fileName);
  storage->FileSystem = &fileSystem;
  storage->TileSize = fileSystem.GetTileSize();
  storage->UnitSize = storage->TileSize;
  storage->Handle = handle;
  storage->ComputeTileCount();
  storage->RefCount = 1;
  return OpenSlot(std::move(storage), true);
}

int32_t TCvdPageManager::OpenStorage(ThvFileSystem& fileSystem, const std::u16string& name,
                                     bool readOnly, bool exclusive) {
  std::lock_guard guard(lock_);
  std::string fileName = os::WideToAnsi(name);
  std::string identity = fileSystem.FileIdentity(fileName);
  if (identity.empty()) {
    throw ECvdPMStorageNotFound("Opening storage", "Storage \"" + fileName + "\" not found");
  }
  for (size_t i = 0; i < storages_.size(); ++i) {
    auto& s = storages_[i];
    if (s && s->FileSystem == &fileSystem && s->Identity == identity) {
      // Every open of the file in this process shares this one storage,
      // so the share locks on its descriptor cannot tell two sessions
      // apart: an exclusive open is kept exclusive here.
      if (s->Exclusive || exclusive) {
        fileSystem.SetLastError(os::kErrorSharingViolation);
        throw ECvdPMStorageAccessDenied("Opening storage",
                                        "Storage \"" + fileName + "\" is open exclusively");
      }
      ++s->RefCount;
      return static_cast<int32_t>(i + 1);
    }
  }
  uint8_t mode = static_cast<uint8_t>((readOnly ? fmOpenRead : fmOpenReadWrite) |
                                      (exclusive ? fmShareExclusive : fmShareDenyNone));
  int32_t handle = fileSystem.OpenFile(fileName, mode);
  if (handle < 0) {
    throw ECvdPMStorageAccessDenied(
        "Opening storage",
        "Cannot open storage \"" + fileName + "\": " + SystemErrorText(fileSystem.GetLastError()));
  }
  auto storage = std::make_unique<TCvdStorage>();
  storage->Name = name;
  storage->Identity = identity;
  storage->FileSystem = &fileSystem;
  storage->TileSize = fileSystem.GetTileSize();
  storage->UnitSize = storage->TileSize;
  storage->Handle = handle;
  storage->ReadOnly = readOnly;
  storage->Exclusive = exclusive;
  try {
    storage->ComputeTileCount();
  } catch (...) {
    fileSystem.CloseFile(handle);
    throw;
  }
  storage->RefCount = 1;
  return OpenSlot(std::move(storage), false);
}

void TCvdPageManager::CloseStorage(int32_t handle) {
  std::lock_guard guard(lock_);
  TCvdStorage& storage = StorageOf(handle);
  if (--storage.RefCount >= 1) return;
  dirtyPages_ -= static_cast<int64_t>(storage.Dirty.size());
  storage.Dirty.clear();
  {
    std::lock_guard table(storage.TableLock);
    storage.Table.clear();
  }
  for (auto& [tile, page] : storage.Pages) {
    page->InDirtyList = false;
    ReleaseToFreeList(std::move(page));
  }
  storage.Pages.clear();
  // Stale pages are still pinned by sites that outlive the storage only by
  // misuse; they are freed with the storage.
  for (auto& page : storage.Stale) cacheSize_ -= page->Size();
  storage.Stale.clear();
  storage.FileSystem->CloseFile(storage.Handle);
  storages_[static_cast<size_t>(handle - 1)].reset();
}

int32_t TCvdPageManager::FindStorage(ThvFileSystem& fileSystem, const std::u16string& name) {
  std::lock_guard guard(lock_);
  std::string identity = fileSystem.FileIdentity(os::WideToAnsi(name));
  if (identity.empty()) return 0;
  for (size_t i = 0; i < storages_.size(); ++i) {
    auto& s = storages_[i];
    if (s && s->FileSystem == &fileSystem && s->Identity == identity) {
      return static_cast<int32_t>(i + 1);
    }
  }
  return 0;
}

TCvdStorage& TCvdPageManager::StorageOf(int32_t handle) {
  if (handle < 1 || static_cast<size_t>(handle) > storages_.size() ||
      !storages_[static_cast<size_t>(handle - 1)]) {
    throw EhvPreconditionFailed("storage handle " + std::to_string(handle));
  }
  return *storages_[static_cast<size_t>(handle - 1)];
}

TCvdStorage& TCvdPageManager::GetStorage(int32_t handle) {
  std::lock_guard guard(lock_);
  return StorageOf(handle);
}

void TCvdPageManager::ReopenStorage(int32_t handle) {
  std::lock_guard guard(lock_);
  TCvdStorage& storage = StorageOf(handle);
  storage.FileSystem->CloseFile(storage.Handle);
  std::string fileName = os::WideToAnsi(storage.Name);
  // The file comes back as it was first opened: a read-only or exclusive
  // storage must not turn into a shared writer.
  const auto mode = static_cast<uint8_t>((storage.ReadOnly ? fmOpenRead : fmOpenReadWrite) |
                                         (storage.Exclusive ? fmShareExclusive : fmShareDenyNone));
  int32_t h = storage.FileSystem->OpenFile(fileName, mode);
  if (h < 0) {
    storage.Handle = -1;
    throw ECvdPMStorageAccessDenied(
        "Reopening storage", "Cannot open storage \"" + fileName +
                                 "\": " + SystemErrorText(storage.FileSystem->GetLastError()));
  }
  storage.Handle = h;
}

int32_t TCvdPageManager::StorageCount() const {
  std::lock_guard guard(lock_);
  return static_cast<int32_t>(
      std::count_if(storages_.begin(), storages_.end(), [](auto& s) { return s != nullptr; }));
}

// ===================== pages =====================

std::unique_ptr<TCvdStoragePage> TCvdPageManager::TakeBuffer(int32_t size) {
  auto it = freeLists_.find(size);
  if (it != freeLists_.end() && !it->second.empty()) {
    auto page = std::move(it->second.back());
    it->second.pop_back();
    freeBytes_ -= size;
    page->State = 0;
    return page;
  }
  cacheSize_ += size;
  return std::make_unique<TCvdStoragePage>(size);
}

void TCvdPageManager::ReleaseToFreeList(std::unique_ptr<TCvdStoragePage> page) {
  if (page->InUseOrder) Unlink(*page);
  page->LastUse.store(0, std::memory_order_relaxed);
  page->Placed = 0;
  page->State = 0;
  page->PinCount = 0;
  page->StorageHandle = 0;
  page->FirstUnit = 0;
  page->InDirtyList = false;
  int32_t size = page->Size();
  freeBytes_ += size;
  freeLists_[size].push_back(std::move(page));
}

void TCvdPageManager::Touch(TCvdStoragePage& page) {
  const uint64_t stamp = useClock_.load(std::memory_order_relaxed) + 1;
  useClock_.store(stamp, std::memory_order_relaxed);
  if (mostRecent_ == &page) {
    page.Placed = stamp;
    page.LastUse.store(stamp, std::memory_order_relaxed);
    return;
  }
  if (page.InUseOrder) Unlink(page);
  LinkInFront(page, stamp);
}

void TCvdPageManager::LinkInFront(TCvdStoragePage& page, uint64_t stamp) {
  page.Placed = stamp;
  page.LastUse.store(stamp, std::memory_order_relaxed);
  page.UsePrev = nullptr;
  page.UseNext = mostRecent_;
  if (mostRecent_ != nullptr) mostRecent_->UsePrev = &page;
  mostRecent_ = &page;
  if (leastRecent_ == nullptr) leastRecent_ = &page;
  page.InUseOrder = true;
  ++usedPages_;
}

void TCvdPageManager::Unlink(TCvdStoragePage& page) {
  if (page.UsePrev != nullptr) {
    page.UsePrev->UseNext = page.UseNext;
  } else {
    mostRecent_ = page.UseNext;
  }
  if (page.UseNext != nullptr) {
    page.UseNext->UsePrev = page.UsePrev;
  } else {
    leastRecent_ = page.UsePrev;
  }
  page.UsePrev = page.UseNext = nullptr;
  page.InUseOrder = false;
  --usedPages_;
}

TCvdStoragePage* TCvdPageManager::AddPage(TCvdStorage& storage,
                                          std::unique_ptr<TCvdStoragePage> page) {
  TCvdStoragePage* raw = page.get();
  const int32_t tile = raw->FirstUnit;
  // A recycled buffer may have been seen in the savepoint that runs now,
  // under another unit.
  raw->SeenIn.store(0, std::memory_order_relaxed);
  raw->NotedIn.store(0, std::memory_order_relaxed);
  storage.Pages.Put(tile, std::move(page));
  if (tile >= 0 && tile < TCvdStorage::kFlatUnits) {
    std::lock_guard table(storage.TableLock);
    const auto at = static_cast<size_t>(tile);
    if (at >= storage.Table.size()) {
      const size_t grown = std::max(at + 1, storage.Table.size() * 2);
      storage.Table.resize(std::min<size_t>(grown, TCvdStorage::kFlatUnits), nullptr);
    }
    storage.Table[at] = raw;
  }
  return raw;
}

void TCvdPageManager::ClearTableEntry(TCvdStorage& storage, const TCvdStoragePage& page) {
  const auto at = static_cast<size_t>(page.FirstUnit);
  if (page.FirstUnit >= 0 && at < storage.Table.size() && storage.Table[at] == &page) {
    storage.Table[at] = nullptr;
  }
}

bool TCvdPageManager::GiveUpIfUnpinned(TCvdStorage& storage, TCvdStoragePage& page) {
  {
    std::lock_guard table(storage.TableLock);
    if (page.PinCount.load(std::memory_order_relaxed) > 0) return false;
    ClearTableEntry(storage, page);
  }
  auto owned = storage.Pages.Take(page.FirstUnit);
  RemoveFromDirty(storage, *owned);
  ReleaseToFreeList(std::move(owned));
  return true;
}

void TCvdPageManager::NoteUnpinned(const TCvdStoragePage& page) {
  const int32_t state = page.State.load(std::memory_order_relaxed);
  if (state == 0) mayRelease_.store(true, std::memory_order_relaxed);
  if (state > 0) mayWriteBack_.store(true, std::memory_order_relaxed);
}

TCvdStoragePage* TCvdPageManager::SwitchToCached(TCvdStorage& storage, TCvdStoragePage* leaving,
                                                 int32_t firstUnit, int32_t size) {
  std::lock_guard table(storage.TableLock);
  TCvdStoragePage* page = storage.TableEntry(firstUnit);
  if (page == nullptr || page->Size() != size) return nullptr;
  // A stale page's last pin releases it, which needs the manager's lock.
  if (leaving != nullptr && leaving->State.load(std::memory_order_relaxed) < 0) return nullptr;
  page->PinCount.fetch_add(1, std::memory_order_relaxed);
  const uint64_t now = useClock_.load(std::memory_order_relaxed);
  if (page->LastUse.load(std::memory_order_relaxed) != now) {
    page->LastUse.store(now, std::memory_order_relaxed);
  }
  if (leaving != nullptr && leaving->PinCount.fetch_sub(1, std::memory_order_relaxed) == 1) {
    NoteUnpinned(*leaving);
  }
  return page;
}

bool TCvdPageManager::ReleasePin(TCvdStorage& storage, TCvdStoragePage& page) {
  std::lock_guard table(storage.TableLock);
  if (page.State.load(std::memory_order_relaxed) < 0) return false;
  if (page.PinCount.fetch_sub(1, std::memory_order_relaxed) == 1) NoteUnpinned(page);
  return true;
}

void TCvdPageManager::ReadInto(TCvdStorage& storage, TCvdStoragePage& page,
                               const TCvdPageCipher* cipher, const char* context) {
  int64_t position = static_cast<int64_t>(page.FirstUnit) * storage.UnitSize;
  int32_t got = storage.FileSystem->ReadFile(storage.Handle, page.Buffer(), position, page.Size());
  if (got < 0) throw ECvdPageManager(context, "Cannot read tile from storage");
  // Past the end of the file the page reads as zeros.
  if (got < page.Size())
    std::memset(page.Buffer() + got, 0, static_cast<size_t>(page.Size() - got));
  if (cipher) ApplyPageCipher(*cipher, page.Buffer(), position, page.Size(), false);
}

TCvdStoragePage* TCvdPageManager::CachedPageOfSize(TCvdStorage& storage, int32_t handle,
                                                   int32_t firstUnit, int32_t size,
                                                   const TCvdPageCipher* cipher) {
  TCvdStoragePage* found = storage.Pages.Find(firstUnit);
  if (found == nullptr) return nullptr;
  if (found->Size() == size) return found;
  // A buffer of another size never grows with an unread tail: its changes
  // are written, then it gives way to a fresh one.
  if (found->State > 0) FlushStorage(handle, cipher);
  DropPage(*found);
  return nullptr;
}

std::unique_ptr<TCvdStoragePage> TCvdPageManager::FreshPage(int32_t handle, int32_t firstUnit,
                                                            int32_t size) {
  ReduceFor(size);
  auto page = TakeBuffer(size);
  page->StorageHandle = handle;
  page->FirstUnit = firstUnit;
  DropFreeBuffers(cacheLimit_);
  return page;
}

TCvdStoragePage* TCvdPageManager::GetPage(int32_t handle, int32_t unitsPerPage, int32_t firstUnit,
                                          const TCvdPageCipher* cipher) {
  std::lock_guard guard(lock_);
  TCvdStorage& storage = StorageOf(handle);
  const int32_t size = unitsPerPage * storage.UnitSize;
  if (TCvdStoragePage* found = CachedPageOfSize(storage, handle, firstUnit, size, cipher)) {
    Touch(*found);
    return found;
  }
  auto page = FreshPage(handle, firstUnit, size);
  try {
    const int64_t tile = static_cast<int64_t>(firstUnit) * storage.UnitSize / storage.TileSize;
    if (tile >= storage.TilesOnDisk) {
      // What a read past the end gives, deciphered as a read would.
      std::memset(page->Buffer(), 0, static_cast<size_t>(size));
      if (cipher) {
        ApplyPageCipher(*cipher, page->Buffer(), static_cast<int64_t>(firstUnit) * storage.UnitSize,
                        size, false);
      }
    } else {
      ReadInto(storage, *page, cipher, "Loading tile");
    }
  } catch (...) {
    ReleaseToFreeList(std::move(page));
    throw;
  }
  page->State = 0;
  TCvdStoragePage* result = AddPage(storage, std::move(page));
  Touch(*result);
  return result;
}

TCvdStoragePage* TCvdPageManager::NewPage(int32_t handle, int32_t unitsPerPage, int32_t firstUnit,
                                          const TCvdPageCipher* cipher, int32_t owner) {
  std::lock_guard guard(lock_);
  TCvdStorage& storage = StorageOf(handle);
  const int32_t size = unitsPerPage * storage.UnitSize;
  if (firstUnit >= storage.UnitCount() && storage.CutRequested &&
      storage.UnitSize < storage.TileSize) {
    ZeroRestOfNewTile(storage, handle, firstUnit, unitsPerPage, owner);
  }
  TCvdStoragePage* page = CachedPageOfSize(storage, handle, firstUnit, size, cipher);
  if (page == nullptr) {
    auto fresh = FreshPage(handle, firstUnit, size);
    std::memset(fresh->Buffer(), 0, static_cast<size_t>(fresh->Size()));
    fresh->State = 0;
    page = AddPage(storage, std::move(fresh));
  }
  Touch(*page);
  if (firstUnit >= storage.UnitCount()) {
    // The file grows by whole tiles.
    const int64_t end = static_cast<int64_t>(firstUnit + unitsPerPage) * storage.UnitSize;
    storage.TileCount = static_cast<int32_t>((end + storage.TileSize - 1) / storage.TileSize);
  }
  return page;
}

void TCvdPageManager::ZeroRestOfNewTile(TCvdStorage& storage, int32_t handle, int32_t firstUnit,
                                        int32_t unitsPerPage, int32_t owner) {
  // The file on disk still holds the bytes this process cut off (the cut
  // waits for the flush). A tile that comes back is new: all of it starts as
  // zeros, and all of it is written, as one tile-sized buffer would be. Its
  // other units become zero pages, changed; they are made before the new
  // page, which nothing pins yet.
  const int32_t perTile = storage.TileSize / storage.UnitSize;
  const int32_t tileFirst = firstUnit / perTile * perTile;
  for (int32_t unit = tileFirst; unit < tileFirst + perTile; ++unit) {
    if (unit >= firstUnit && unit < firstUnit + unitsPerPage) continue;
    if (storage.Pages.Find(unit) != nullptr) continue;
    auto zero = FreshPage(handle, unit, storage.UnitSize);
    std::memset(zero->Buffer(), 0, static_cast<size_t>(zero->Size()));
    zero->State = 0;
    TCvdStoragePage* added = AddPage(storage, std::move(zero));
    Touch(*added);
    MarkDirty(*added);
    added->State = owner > 0 ? owner : 1;
  }
}

void TCvdPageManager::ReloadPage(TCvdStoragePage& page, const TCvdPageCipher* cipher) {
  std::lock_guard guard(lock_);
  TCvdStorage& storage = StorageOf(page.StorageHandle);
  storage.ChangeStamp.fetch_add(1, std::memory_order_acq_rel);
  ReadInto(storage, page, cipher, "Reloading tile");
  if (page.State > 0) RemoveFromDirty(storage, page);
  page.State = 0;
}

void TCvdPageManager::MarkDirty(TCvdStoragePage& page) {
  std::lock_guard guard(lock_);
  if (page.State != 0 || page.InDirtyList) return;
  TCvdStorage& storage = StorageOf(page.StorageHandle);
  page.DirtyAt = storage.Dirty.size();
  storage.Dirty.push_back(&page);
  ++dirtyPages_;
  page.InDirtyList = true;
  if (storage.HoldChanges == 0) mayWriteBack_ = true;
}

void TCvdPageManager::Pin(TCvdStoragePage& page) {
  std::lock_guard guard(lock_);
  TCvdStorage& storage = StorageOf(page.StorageHandle);
  std::lock_guard table(storage.TableLock);
  ++page.PinCount;
}

void TCvdPageManager::Unpin(TCvdStoragePage& page) {
  std::lock_guard guard(lock_);
  TCvdStorage& storage = StorageOf(page.StorageHandle);
  {
    std::lock_guard table(storage.TableLock);
    if (--page.PinCount > 0) return;
  }
  NoteUnpinned(page);
  if (page.State >= 0) return;
  // Last pin of a stale page: release it.
  auto it = std::find_if(storage.Stale.begin(), storage.Stale.end(),
                         [&](auto& p) { return p.get() == &page; });
  if (it == storage.Stale.end()) return;
  auto owned = std::move(*it);
  storage.Stale.erase(it);
  ReleaseToFreeList(std::move(owned));
}

void TCvdPageManager::RemoveFromDirty(TCvdStorage& storage, TCvdStoragePage& page) {
  if (!page.InDirtyList) return;
  TCvdStoragePage* last = storage.Dirty.back();
  storage.Dirty[page.DirtyAt] = last;
  last->DirtyAt = page.DirtyAt;
  storage.Dirty.pop_back();
  --dirtyPages_;
  page.InDirtyList = false;
}

void TCvdPageManager::NumberDirty(TCvdStorage& storage) {
  for (size_t i = 0; i < storage.Dirty.size(); ++i) storage.Dirty[i]->DirtyAt = i;
}

void TCvdPageManager::NoteInSavepoint(TCvdStoragePage& page) {
  std::lock_guard guard(lock_);
  TCvdStorage& storage = StorageOf(page.StorageHandle);
  const uint64_t savepoint = storage.Savepoint.load(std::memory_order_relaxed);
  const int32_t state = page.State.load(std::memory_order_acquire);
  if (savepoint == 0 || page.SeenIn.load(std::memory_order_relaxed) == savepoint || state < 0) {
    return;
  }
  TCvdStorage::TSavedPage saved;
  saved.FirstUnit = page.FirstUnit;
  saved.State = state;
  saved.Whole = true;
  if (state > 0) {
    saved.Length = page.Size();
    saved.At = storage.SavedBytes.size();
    storage.SavedBytes.insert(storage.SavedBytes.end(), page.Buffer(), page.Buffer() + page.Size());
  }
  storage.Saved.push_back(saved);
  page.SeenIn.store(savepoint, std::memory_order_relaxed);
  page.NotedIn.store(savepoint, std::memory_order_relaxed);
}

void TCvdPageManager::AppendRangeNote(TCvdStorage& storage, TCvdStoragePage& page,
                                      int32_t state, int32_t offset, int32_t length) {
  TCvdStorage::TSavedPage saved;
  saved.FirstUnit = page.FirstUnit;
  saved.State = state;
  saved.Offset = offset;
  saved.Length = length;
  saved.At = storage.SavedBytes.size();
  storage.SavedBytes.insert(storage.SavedBytes.end(), page.Buffer() + offset,
                            page.Buffer() + offset + length);
  storage.Saved.push_back(saved);
  page.NotedIn.store(storage.Savepoint.load(std::memory_order_relaxed),
                     std::memory_order_relaxed);
}

void TCvdPageManager::NoteRangeInSavepoint(TCvdStoragePage& page, int32_t offset, int32_t length) {
  std::lock_guard guard(lock_);
  TCvdStorage& storage = StorageOf(page.StorageHandle);
  const uint64_t savepoint = storage.Savepoint.load(std::memory_order_relaxed);
  const int32_t state = page.State.load(std::memory_order_acquire);
  if (savepoint == 0 || page.SeenIn.load(std::memory_order_relaxed) == savepoint || state < 0) {
    return;
  }
  if (state == 0 || offset < 0 || length <= 0 || offset > page.Size() - length) {
    NoteInSavepoint(page);
    return;
  }
  AppendRangeNote(storage, page, state, offset, length);
}

void TCvdPageManager::NoteOwnRange(TCvdStorage& storage, TCvdStoragePage& page, int32_t offset,
                                   int32_t length) {
  const uint64_t savepoint = storage.Savepoint.load(std::memory_order_acquire);
  const int32_t state = page.State.load(std::memory_order_acquire);
  if (savepoint == 0 || state <= 0 || page.SeenIn.load(std::memory_order_relaxed) == savepoint ||
      offset < 0 || length <= 0 || offset > page.Size() - length) {
    NoteRangeInSavepoint(page, offset, length);
    return;
  }
  AppendRangeNote(storage, page, state, offset, length);
}

void TCvdPageManager::DropPage(TCvdStoragePage& page) {
  std::lock_guard guard(lock_);
  TCvdStorage& storage = StorageOf(page.StorageHandle);
  storage.ChangeStamp.fetch_add(1, std::memory_order_acq_rel);
  RemoveFromDirty(storage, page);
  if (storage.Pages.Find(page.FirstUnit) != &page) return;  // already stale
  auto owned = storage.Pages.Take(page.FirstUnit);
  if (owned->InUseOrder) Unlink(*owned);
  bool pinned = false;
  {
    std::lock_guard table(storage.TableLock);
    ClearTableEntry(storage, *owned);
    pinned = owned->PinCount > 0;
    // Under TableLock: a site that sees the page valid there may still
    // unpin it without the manager's lock.
    if (pinned) owned->State = -1;
  }
  if (pinned) {
    storage.Stale.push_back(std::move(owned));
  } else {
    ReleaseToFreeList(std::move(owned));
  }
}

void TCvdPageManager::FlushStorage(int32_t handle, const TCvdPageCipher* cipher) {
  std::lock_guard guard(lock_);
  WriteFlush(PlanFlush(handle), cipher);
}

TCvdFlushPlan TCvdPageManager::PlanFlush(int32_t handle) {
  std::lock_guard guard(lock_);
  TCvdStorage& storage = StorageOf(handle);
  TCvdFlushPlan plan;
  plan.Handle = handle;
  if (storage.ReadOnly) return plan;
  plan.DiskSize = storage.FileSystem->GetFileSize(storage.Handle);
  const int64_t wanted = static_cast<int64_t>(storage.TileCount) * storage.TileSize;
  if (storage.CutRequested && wanted < plan.DiskSize) {
    plan.Cut = true;
    plan.CutTo = wanted;
  }
  std::sort(storage.Dirty.begin(), storage.Dirty.end(),
            [](auto* a, auto* b) { return a->FirstUnit < b->FirstUnit; });
  NumberDirty(storage);
  plan.Pages = storage.Dirty;
  return plan;
}

void TCvdPageManager::WriteFlush(const TCvdFlushPlan& plan, const TCvdPageCipher* cipher) {
  std::lock_guard guard(lock_);
  TCvdStorage& storage = StorageOf(plan.Handle);
  if (storage.ReadOnly) return;
  if (plan.Cut) storage.FileSystem->SetFileSize(storage.Handle, plan.CutTo);
  storage.CutRequested = false;
  // Written in file order; a failed write leaves it and the pages not yet
  // written changed and on the list.
  auto dropWritten = [&] {
    dirtyPages_ -= static_cast<int64_t>(std::erase_if(storage.Dirty, [](TCvdStoragePage* page) {
      if (page->State > 0) return false;
      page->InDirtyList = false;
      return true;
    }));
    NumberDirty(storage);
  };
  std::vector<uint8_t> scratch;
  int64_t fileEnd = plan.Cut ? std::min(plan.CutTo, plan.DiskSize) : plan.DiskSize;
  try {
    for (size_t i = 0; i < plan.Pages.size();) {
      const size_t run = ChangedRun(storage, plan.Pages, i);
      if (run == 0) {
        ++i;
        continue;
      }
      WriteRun(storage, &plan.Pages[i], run, cipher, fileEnd, scratch);
      for (size_t k = i; k < i + run; ++k) plan.Pages[k]->State = 0;
      mayRelease_ = true;
      i += run;
    }
  } catch (...) {
    dropWritten();
    throw;
  }
  dropWritten();
}

void TCvdPageManager::SyncStorage(int32_t handle) {
  std::lock_guard guard(lock_);
  TCvdStorage& storage = StorageOf(handle);
  if (storage.ReadOnly) return;
  if (!storage.FileSystem->Sync(storage.Handle)) {
    throw ECvdPageManager("Syncing storage", "Cannot sync storage", kErrWriteFailed);
  }
}

int32_t TCvdPageManager::FreePageCount() const {
  std::lock_guard guard(lock_);
  size_t n = 0;
  for (auto& [size, list] : freeLists_) n += list.size();
  return static_cast<int32_t>(n);
}

// ===================== reduction =====================

void TCvdPageManager::Reduce() {
  std::lock_guard guard(lock_);
  if (cacheSize_ >= cacheLimit_) TrimFreePages();
  ReduceFor(0);
  DropFreeBuffers(cacheLimit_);
  // Still over the limit: pinned pages and held changes are never given up.
}

void TCvdPageManager::ReduceFor(int64_t incoming) {
  std::lock_guard guard(lock_);
  const int64_t target = cacheLimit_ - incoming;
  // Buffers in the free lists are reused or freed afterwards; what counts
  // here is the bytes held by pages.
  if (cacheSize_ - freeBytes_ <= target) return;
  // A walk that found too little to give up is not repeated until a page has
  // been unpinned clean or written back: a cache full of pinned or changed
  // pages must not cost a walk of every page per load.
  bool walked = false;
  if (mayRelease_.exchange(false, std::memory_order_relaxed)) {
    walked = true;
    GiveUpOldest(target, true);
    // Everything left was used lately: the least recently used goes.
    if (cacheSize_ - freeBytes_ > target) GiveUpOldest(target, false);
    if (cacheSize_ - freeBytes_ <= target) mayRelease_.store(true, std::memory_order_relaxed);
  }
  if (cacheSize_ - freeBytes_ > target && cacheLimit_ > 0 && mayWriteBack_) {
    WriteBackOldest(target);
  }
  // Nothing could be written back: the walk goes past every changed page to
  // the clean ones behind them after all.
  if (walked && cacheSize_ - freeBytes_ > target && !mayWriteBack_) {
    GiveUpOldest(target, false);
    if (cacheSize_ - freeBytes_ <= target) mayRelease_.store(true, std::memory_order_relaxed);
  }
}

void TCvdPageManager::GiveUpOldest(int64_t target, bool reorder) {
  reused_.clear();
  // The walk ends at the last clean page: a cache full of changed pages
  // (a large bracket of appends) must not cost a walk of all of them.
  int64_t cleanLeft = usedPages_ - dirtyPages_;
  // Nor does it pass a long run of changed pages while they may be written
  // back: behind such a run (a bracket that changes what it loads, such as
  // inserts into a large index) the clean pages are the ones in use lately,
  // and a walk to them on every load would cost a walk of the cache, where
  // a write-back of the old changed pages frees a batch at once.
  const int64_t maxChangedRun =
      mayWriteBack_ && cacheLimit_ > 0 ? std::max<int64_t>(64, usedPages_ / 16) : 0;
  int64_t changedRun = 0;
  for (TCvdStoragePage* page = leastRecent_;
       page != nullptr && cleanLeft > 0 && cacheSize_ - freeBytes_ > target;) {
    if (maxChangedRun > 0 && changedRun >= maxChangedRun) break;
    TCvdStoragePage* newer = page->UsePrev;
    const bool clean = page->State == 0;
    if (reorder && page->LastUse.load(std::memory_order_relaxed) > page->Placed) {
      Unlink(*page);
      reused_.push_back(page);
    } else if (clean && page->PinCount == 0) {
      GiveUpIfUnpinned(StorageOf(page->StorageHandle), *page);
    }
    if (clean) {
      --cleanLeft;
      changedRun = 0;
    } else {
      ++changedRun;
    }
    page = newer;
  }
  PutBackReused();
}

void TCvdPageManager::PutBackReused() {
  std::stable_sort(reused_.begin(), reused_.end(), [](auto* a, auto* b) {
    return a->LastUse.load(std::memory_order_relaxed) < b->LastUse.load(std::memory_order_relaxed);
  });
  for (TCvdStoragePage* page : reused_) {
    LinkInFront(*page, page->LastUse.load(std::memory_order_relaxed));
  }
  reused_.clear();
}

void TCvdPageManager::DropFreeBuffers(int64_t target) {
  std::lock_guard guard(lock_);
  for (auto& [size, list] : freeLists_) {
    while (cacheSize_ > target && !list.empty()) {
      cacheSize_ -= size;
      freeBytes_ -= size;
      list.pop_back();
    }
  }
}

void TCvdPageManager::WriteBackOldest(int64_t target) {
  std::lock_guard guard(lock_);
  // The least recently used changed pages that may go, just enough of them,
  // and a batch more: a writer that keeps adding pages would otherwise
  // write one page per page it adds.
  std::map<int32_t, std::vector<TCvdStoragePage*>> byStorage;
  int64_t held = cacheSize_ - freeBytes_;
  // First pass: pages used since they were placed go back in front by their
  // last use instead; the second (only when the first found too little)
  // takes the rest in the order the first left.
  // Every page taken, neighbours too (see TakeOldNeighbours).
  std::unordered_set<TCvdStoragePage*> taken;
  // A storage written through a journal pays a synced segment per write:
  // once one of its pages goes, an eighth of the limit more goes with it.
  // Any other storage writes a batch too (WriteBackBatch): the fixed cost
  // of a write-back is paid once for many pages.
  int64_t stopAt = target;
  const uint64_t now = useClock_.load(std::memory_order_relaxed);
  const auto youngest = static_cast<uint64_t>(usedPages_ / 8);
  const uint64_t oldEnough = now > youngest ? now - youngest : 0;
  // The pages taken, in the order they were taken: written ones go in this
  // order until the cache is back under its target.
  std::vector<TCvdStoragePage*> chosen;
  // The walk ends at the last changed page of a storage whose changes may
  // go: changed pages that must stay (held without a writer, a transaction's
  // bracket) can fill the cache far beyond its limit, and a walk past all of
  // them on every load would make each load cost the cache's size.
  int64_t writable = 0;
  for (const auto& storage : storages_) {
    if (storage && MayWriteBack(*storage)) writable += static_cast<int64_t>(storage->Dirty.size());
  }
  if (writable == 0) {
    mayWriteBack_.store(false, std::memory_order_relaxed);
    return;
  }
  for (int pass = 0; pass < 2 && held > stopAt; ++pass) {
    const bool reorder = pass == 0;
    reused_.clear();
    int64_t changedLeft = writable;
    for (TCvdStoragePage* page = leastRecent_;
         page != nullptr && changedLeft > 0 && held > stopAt;) {
      TCvdStoragePage* newer = page->UsePrev;
      TCvdStorage* owner = page->State > 0 ? &StorageOf(page->StorageHandle) : nullptr;
      const bool mayGo = owner != nullptr && MayWriteBack(*owner);
      if (mayGo) --changedLeft;
      if (reorder && page->LastUse.load(std::memory_order_relaxed) > page->Placed) {
        Unlink(*page);
        reused_.push_back(page);
      } else if (mayGo && page->PinCount == 0 && taken.count(page) == 0) {
        TCvdStorage& storage = *owner;
        if (MayWriteBackInSavepoint(storage, *page)) {
          auto& pages = byStorage[page->StorageHandle];
          const size_t before = pages.size();
          pages.push_back(page);
          taken.insert(page);
          held -= page->Size();
          if (storage.HoldChanges == 0) {
            held -= TakeOldNeighbours(storage, *page, oldEnough, taken, pages);
          }
          chosen.insert(chosen.end(), pages.begin() + static_cast<std::ptrdiff_t>(before),
                        pages.end());
          stopAt = std::min(
              stopAt, target - (storage.HoldChanges > 0 ? cacheLimit_ / 8 : WriteBackBatch()));
        }
      }
      page = newer;
    }
    PutBackReused();
  }
  if (byStorage.empty()) {
    mayWriteBack_.store(false, std::memory_order_relaxed);
    return;
  }
  bool anyWritten = false;
  try {
    // The storages of one early writer go to it together: it journals them
    // in one step.
    std::vector<std::pair<TCvdEarlyWriter*, std::vector<TCvdEarlyPages>>> early;
    for (auto& [handle, pages] : byStorage) {
      TCvdStorage& storage = StorageOf(handle);
      std::sort(pages.begin(), pages.end(),
                [](auto* a, auto* b) { return a->FirstUnit < b->FirstUnit; });
      // Out of the flat table while they are written: a site of another
      // thread must not stand on a page and change it while its write is
      // under way (the change would be marked clean with it). Its way to the
      // page now needs this lock.
      {
        std::lock_guard table(storage.TableLock);
        // Asked again under the lock the savepoint's writer unpins under:
        // a range it noted without the manager's lock is seen here.
        std::erase_if(pages, [&](TCvdStoragePage* page) {
          return page->PinCount > 0 || !MayWriteBackInSavepoint(storage, *page);
        });
        for (TCvdStoragePage* page : pages) ClearTableEntry(storage, *page);
      }
      if (storage.HoldChanges > 0) {
        if (!pages.empty()) {
          auto it = std::find_if(early.begin(), early.end(),
                                 [&](const auto& e) { return e.first == storage.EarlyWriter; });
          if (it == early.end()) it = early.insert(early.end(), {storage.EarlyWriter, {}});
          it->second.push_back({handle, pages});
        }
      } else {
        WritePages(handle, pages, nullptr);
        anyWritten = true;
      }
    }
    // Each writer journals first; when it cannot, the pages stay.
    for (auto& [writer, batch] : early) {
      if (writer->WriteEarly(batch)) anyWritten = true;
    }
  } catch (...) {
    for (auto& [handle, pages] : byStorage) ShowInTable(StorageOf(handle), pages);
    throw;
  }
  // Every page written goes: the cache is then under its limit by the
  // batch, and the next loads need no reduction. (Kept, they would leave the
  // cache at its limit, and every following load would look for a clean
  // page to give up among the changed ones.)
  for (TCvdStoragePage* page : chosen) {
    if (page->State == 0 && page->InUseOrder) {
      GiveUpIfUnpinned(StorageOf(page->StorageHandle), *page);
    }
  }
  for (auto& [handle, pages] : byStorage) {
    TCvdStorage& storage = StorageOf(handle);
    std::erase_if(
        pages, [&](TCvdStoragePage* page) { return storage.Pages.Find(page->FirstUnit) != page; });
    ShowInTable(storage, pages);
  }
  if (anyWritten) mayRelease_.store(true, std::memory_order_relaxed);
  // Nothing could go: not tried again until a page changes or is unpinned.
  if (!anyWritten) mayWriteBack_.store(false, std::memory_order_relaxed);
}

bool TCvdPageManager::MayWriteBack(const TCvdStorage& storage) {
  return (storage.HoldChanges == 0 || storage.EarlyWriter != nullptr) && !storage.ReadOnly;
}

bool TCvdPageManager::MayWriteBackInSavepoint(const TCvdStorage& storage,
                                              const TCvdStoragePage& page) {
  const uint64_t savepoint = storage.Savepoint.load(std::memory_order_relaxed);
  if (savepoint == 0) return true;
  // What the running operation changed stays out of the file until it ends
  // (a clean page noted by its place alone needs the file's bytes for its
  // rollback); what earlier operations changed may go, or a bracket whose
  // every load happens inside one operation's savepoint would hold every
  // page it changed. Units beyond the savepoint's length were made by it.
  const int32_t savedUnits = storage.SavedTileCount * (storage.TileSize / storage.UnitSize);
  return page.NotedIn.load(std::memory_order_relaxed) != savepoint && page.FirstUnit < savedUnits;
}

int64_t TCvdPageManager::WriteBackBatch() const { return std::min(kWriteRun, cacheLimit_ / 8); }

int64_t TCvdPageManager::TakeOldNeighbours(TCvdStorage& storage, const TCvdStoragePage& page,
                                           uint64_t oldEnough,
                                           std::unordered_set<TCvdStoragePage*>& taken,
                                           std::vector<TCvdStoragePage*>& pages) {
  // Under a spread of changes (random inserts into an index) the pages
  // beside an old changed page are often changed too: written in the same
  // call, they cost no call of their own when their turn comes. Only pages
  // unused while an eighth of the cached pages' number of loads went by go
  // along, so that pages in use (an index's upper nodes) stay; they count
  // towards the batch like the oldest.
  constexpr int kReach = 16;
  const int32_t units = page.Size() / storage.UnitSize;
  int64_t bytes = 0;
  for (const int direction : {-1, 1}) {
    int32_t unit = page.FirstUnit;
    for (int k = 0; k < kReach; ++k) {
      unit += direction * units;
      if (unit < 0) break;
      TCvdStoragePage* next = storage.Pages.Find(unit);
      if (next == nullptr || next->State <= 0 || next->PinCount > 0 ||
          next->Size() != page.Size() || !MayWriteBackInSavepoint(storage, *next) ||
          next->LastUse.load(std::memory_order_relaxed) > oldEnough) {
        break;
      }
      if (!taken.insert(next).second) continue;
      pages.push_back(next);
      bytes += next->Size();
    }
  }
  return bytes;
}

void TCvdPageManager::ShowInTable(TCvdStorage& storage,
                                  const std::vector<TCvdStoragePage*>& pages) {
  std::lock_guard table(storage.TableLock);
  for (TCvdStoragePage* page : pages) {
    const auto at = static_cast<size_t>(page->FirstUnit);
    if (page->FirstUnit >= 0 && at < storage.Table.size()) storage.Table[at] = page;
  }
}

void TCvdPageManager::WritePages(int32_t handle, const std::vector<TCvdStoragePage*>& pages,
                                 const TCvdPageCipher* cipher) {
  std::lock_guard guard(lock_);
  TCvdStorage& storage = StorageOf(handle);
  std::vector<uint8_t> scratch;
  int64_t fileEnd = -1;
  for (size_t i = 0; i < pages.size();) {
    const size_t run = ChangedRun(storage, pages, i);
    if (run == 0) {
      ++i;
      continue;
    }
    if (fileEnd < 0) fileEnd = storage.FileSystem->GetFileSize(storage.Handle);
    WriteRun(storage, &pages[i], run, cipher, fileEnd, scratch);
    for (size_t k = i; k < i + run; ++k) {
      RemoveFromDirty(storage, *pages[k]);
      pages[k]->State = 0;
    }
    i += run;
  }
}

size_t TCvdPageManager::ChangedRun(const TCvdStorage& storage,
                                   const std::vector<TCvdStoragePage*>& pages, size_t from) {
  if (pages[from]->State <= 0) return 0;
  int64_t end =
      static_cast<int64_t>(pages[from]->FirstUnit) * storage.UnitSize + pages[from]->Size();
  int64_t bytes = pages[from]->Size();
  size_t to = from + 1;
  for (; to < pages.size(); ++to) {
    const TCvdStoragePage& next = *pages[to];
    if (next.State <= 0 || static_cast<int64_t>(next.FirstUnit) * storage.UnitSize != end ||
        bytes + next.Size() > kWriteRun) {
      break;
    }
    end += next.Size();
    bytes += next.Size();
  }
  return to - from;
}

void TCvdPageManager::WriteRun(TCvdStorage& storage, TCvdStoragePage* const* pages, size_t count,
                               const TCvdPageCipher* cipher, int64_t& fileEnd,
                               std::vector<uint8_t>& scratch) {
  const int64_t position = static_cast<int64_t>(pages[0]->FirstUnit) * storage.UnitSize;
  int64_t bytes = 0;
  for (size_t k = 0; k < count; ++k) bytes += pages[k]->Size();
  const int64_t end = position + bytes;
  const int64_t tileEnd = (end + storage.TileSize - 1) / storage.TileSize * storage.TileSize;
  // A run that ends the file inside a tile: the rest of the tile follows as
  // zeros, as the whole tile's write wrote it. Only storages without a
  // cipher have units smaller than a tile, so the zeros stay plain.
  const bool padWithRun = tileEnd > end && fileEnd <= end;
  const auto size = static_cast<int32_t>(padWithRun ? tileEnd - position : bytes);
  int32_t put;
  if (cipher && cipher->Encryption) {
    // Enciphered in a copy: the cache holds plain bytes.
    scratch.resize(static_cast<size_t>(size));
    uint8_t* at = scratch.data();
    for (size_t k = 0; k < count; ++k) {
      std::memcpy(at, pages[k]->Buffer(), static_cast<size_t>(pages[k]->Size()));
      at += pages[k]->Size();
    }
    std::memset(at, 0, static_cast<size_t>(scratch.data() + size - at));
    ApplyPageCipher(*cipher, scratch.data(), position, size, true);
    put = storage.FileSystem->WriteFile(storage.Handle, scratch.data(), position, size);
  } else if (count == 1 && !padWithRun) {
    put = storage.FileSystem->WriteFile(storage.Handle, pages[0]->Buffer(), position, size);
  } else {
    // Straight from the pages' buffers, in one write: no copy of the run.
    std::vector<ThvFileSystem::TPiece> pieces;
    pieces.reserve(count + 1);
    for (size_t k = 0; k < count; ++k) pieces.push_back({pages[k]->Buffer(), pages[k]->Size()});
    if (padWithRun) {
      scratch.assign(static_cast<size_t>(tileEnd - end), 0);
      pieces.push_back({scratch.data(), static_cast<int32_t>(scratch.size())});
    }
    put = storage.FileSystem->WriteFileGather(storage.Handle, pieces.data(),
                                              static_cast<int32_t>(pieces.size()), position);
  }
  if (put != size)
    throw ECvdPageManager("Saving tile", "Cannot write tile to storage", kErrWriteFailed);
  fileEnd = std::max(fileEnd, position + size);
  if (tileEnd > fileEnd) {
    // The file ended inside this run's last tile, after the run (a torn last
    // tile): the tile's image there was zeros.
    const std::vector<uint8_t> zeros(static_cast<size_t>(tileEnd - fileEnd), 0);
    const auto zeroCount = static_cast<int32_t>(zeros.size());
    if (storage.FileSystem->WriteFile(storage.Handle, zeros.data(), fileEnd, zeroCount) !=
        zeroCount)
      throw ECvdPageManager("Saving tile", "Cannot write tile to storage", kErrWriteFailed);
    fileEnd = tileEnd;
  }
  const auto tiles = static_cast<int32_t>((fileEnd + storage.TileSize - 1) / storage.TileSize);
  storage.TilesOnDisk = std::max(storage.TilesOnDisk, tiles);
}

void TCvdPageManager::TrimFreePages() {
  std::lock_guard guard(lock_);
  const long double floor = 0.7L * static_cast<long double>(cacheLimit_);
  while (static_cast<long double>(cacheSize_) >= floor) {
    std::vector<std::unique_ptr<TCvdStoragePage>>* largest = nullptr;
    for (auto& [size, list] : freeLists_) {  // ascending size: ties go to the smallest
      if (!largest || list.size() > largest->size()) largest = &list;
    }
    if (!largest || largest->empty()) return;
    size_t keep = largest->size() / 2;
    while (largest->size() > keep) {
      cacheSize_ -= largest->back()->Size();
      freeBytes_ -= largest->back()->Size();
      largest->pop_back();
    }
  }
}

void TCvdPageManager::ReleaseUnusedPages() {
  std::lock_guard guard(lock_);
  mayRelease_ = false;
  cacheSize_ = 0;
  for (auto& storage : storages_) {
    if (!storage) continue;
    std::vector<int32_t> released;
    for (auto& [unit, owned] : storage->Pages) {
      TCvdStoragePage& page = *owned;
      bool unpinned = false;
      if (page.State == 0) {
        std::lock_guard table(storage->TableLock);
        unpinned = page.PinCount == 0;
        if (unpinned) ClearTableEntry(*storage, page);
      }
      if (unpinned) {
        released.push_back(unit);
      } else {
        cacheSize_ += page.Size();
      }
    }
    for (int32_t unit : released) ReleaseToFreeList(storage->Pages.Take(unit));
    for (auto& page : storage->Stale) cacheSize_ += page->Size();
  }
  freeBytes_ = 0;
  for (auto& [size, list] : freeLists_)
    freeBytes_ += static_cast<int64_t>(size) * static_cast<int64_t>(list.size());
  cacheSize_ += freeBytes_;
}

bool TCvdPageManager::IsConsistent() const {
  std::lock_guard guard(lock_);
  int64_t total = 0;
  size_t inUseOrder = 0;
  size_t dirtyTotal = 0;
  for (size_t i = 0; i < storages_.size(); ++i) {
    auto& storage = storages_[i];
    if (!storage) continue;
    const auto handle = static_cast<int32_t>(i + 1);
    size_t dirtyCount = 0;
    for (auto& [tile, page] : storage->Pages) {
      if (!page || page->FirstUnit != tile || page->StorageHandle != handle || page->State < 0)
        return false;
      if (!page->InUseOrder) return false;
      ++inUseOrder;
      if ((page->State > 0) != page->InDirtyList) return false;
      if (page->InDirtyList &&
          (page->DirtyAt >= storage->Dirty.size() || storage->Dirty[page->DirtyAt] != page.get()))
        return false;
      if (page->State > 0) ++dirtyCount;
      total += page->Size();
    }
    for (auto& page : storage->Stale) {
      if (page->State != -1 || page->PinCount <= 0 || page->InDirtyList || page->InUseOrder)
        return false;
      total += page->Size();
    }
    if (dirtyCount != storage->Dirty.size()) return false;
    dirtyTotal += dirtyCount;
    std::lock_guard table(storage->TableLock);
    size_t inTable = 0;
    for (size_t tile = 0; tile < storage->Table.size(); ++tile) {
      TCvdStoragePage* page = storage->Table[tile];
      if (page == nullptr) continue;
      if (storage->Pages.Find(static_cast<int32_t>(tile)) != page) return false;
      ++inTable;
    }
    for (auto& [tile, page] : storage->Pages) {
      if (tile < TCvdStorage::kFlatUnits && static_cast<size_t>(tile) >= storage->Table.size())
        return false;
    }
    size_t flat = 0;
    for (auto& [unit, page] : storage->Pages) flat += unit < TCvdStorage::kFlatUnits ? 1 : 0;
    if (inTable != flat) return false;
  }
  int64_t free = 0;
  for (auto& [size, list] : freeLists_) {
    for (auto& page : list) {
      if (page->Size() != size || page->StorageHandle != 0 || page->InUseOrder) return false;
      free += size;
    }
  }
  // The use order holds exactly the valid pages, linked both ways.
  size_t linked = 0;
  const TCvdStoragePage* newer = nullptr;
  for (const TCvdStoragePage* page = mostRecent_; page != nullptr; page = page->UseNext) {
    if (page->UsePrev != newer || ++linked > inUseOrder) return false;
    newer = page;
  }
  if (linked != inUseOrder || newer != leastRecent_) return false;
  if (usedPages_ != static_cast<int64_t>(inUseOrder)) return false;
  if (dirtyPages_ != static_cast<int64_t>(dirtyTotal)) return false;
  return total + free == cacheSize_ && free == freeBytes_;
}

}  // namespace cvd

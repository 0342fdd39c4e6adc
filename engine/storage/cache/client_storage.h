// One owner's view of one file in the page cache (TCvdClientStorage) and the
// cursor on one of its logical pages (TCvdStoragePageSite).
//
// Logical pages are numbered from 0; page n covers bytes n * PageSize ..
// (n + 1) * PageSize - 1. Pages smaller than the cache's unit (the tile, or
// 4 KB for small pages, see TCvdStorage::UnitSize) share one cached buffer;
// larger ones span PageSize / unit size units. Page sizes divide the tile
// size or are whole multiples of it.
//
// Thread-safety: client operations and the slow path of a site's fetch run
// under the page manager's lock. Typed reads and writes take no lock: pages are
// read and changed only inside the owning table's locks, and every client of a
// storage sees the same buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "engine/storage/cache/page_manager.h"

namespace cvd {

class TCvdStoragePageSite;

class TCvdClientStorage {
 public:
  // Closed, PageSize 0. OwnerNumber (> 0) is stored in the State of pages this
  // client changes.
  TCvdClientStorage(TCvdPageManager& pageManager, int32_t ownerNumber, ThvFileSystem& fileSystem);
  // Same page manager, owner number and file system as Other; closed.
  static std::unique_ptr<TCvdClientStorage> CreateFrom(const TCvdClientStorage& other);
  ~TCvdClientStorage();
  TCvdClientStorage(const TCvdClientStorage&) = delete;
  TCvdClientStorage& operator=(const TCvdClientStorage&) = delete;

  TCvdPageManager& PageManager() const { return pageManager_; }
  ThvFileSystem& FileSystem() const { return fileSystem_; }
  int32_t OwnerNumber() const { return ownerNumber_; }
  const std::u16string& FileName() const { return fileName_; }
  void SetFileName(std::u16string name) { fileName_ = std::move(name); }
  int32_t PageSize() const { return storage_ != nullptr ? storage_->PageSize.load() : pageSize_; }
  int32_t StorageHandle() const { return storageHandle_; }
  // REQUIRES: open.
  TCvdStorage& Storage() const { return *storage_; }

  // Pages FirstPage onward pass through Encryption between cache and file.
  // Set before CreateNew/Open; nullptr for none. Not owned.
  void SetEncryption(TCvdEncryption* encryption, int32_t firstPage);

  // Creates FileName (empties an existing file). PageSize 0 becomes the tile
  // size. Throws ECvdPageManager.
  void CreateNew();
  // Opens FileName, sharing an open storage of the same file; takes the
  // storage's page size when another client set it. Throws
  // ECvdPMStorageNotFound / ECvdPMStorageAccessDenied.
  void Open(bool readOnly, bool exclusive);
  // Frees the main site and closes the storage (unwritten changes of the last
  // client are lost). REQUIRES: the sites made by NewSite have left their
  // pages or are destroyed.
  void Close();
  bool IsOpen() const { return storageHandle_ != 0; }
  bool IsReadOnly() const;

  int32_t PageCount() const;
  int64_t SizeInBytes() const;
  // The file's length in pages (whole tiles); pages past it are given up,
  // changed ones invalidated. The file shrinks at the next Flush.
  void SetPageCount(int32_t count);
  // When open and the tiles per page change, every page of the storage is
  // dropped (changes are lost).
  void SetPageSize(int32_t size);
  // Cuts the file to TileCount tiles when this process asked for a shorter
  // file (SetPageCount) and the file on disk is longer, never otherwise; then
  // writes every changed page of the storage (whoever changed it). On a
  // failed write that page and the ones not yet written stay changed. Throws
  // ECvdPageManager.
  void Flush();
  // Runs before every flush of this client (Flush, FlushDurable, a flush
  // group's): owners store what they keep in memory only (a record count)
  // into their pages. Throws what the hook throws.
  void SetBeforeFlush(std::function<void()> hook) { beforeFlush_ = std::move(hook); }
  void PrepareFlush() {
    if (beforeFlush_) beforeFlush_();
  }
  // Whether a Flush would write or cut anything (after PrepareFlush).
  bool HasChanges() const;
  // Flush, then at durability Full the file system's Sync: once it returns,
  // the storage's file survives a power loss as written. Throws
  // ECvdPageManager. Each file on its own: a change that spans several files
  // needs a flush group (storage/txn) to be all or nothing.
  void FlushDurable();
  // Drops every page (changes too) and re-reads the file length.
  void Reload();
  // Gives up every changed page; clean pages stay; re-reads the file length.
  void DiscardChanges();
  void Reopen();

  // While Hold is set (a flush group member), the cache never writes this
  // client's storage back on its own to keep its limit: the changes wait for
  // the group's flush. Kept across Close/Open.
  void SetHoldChanges(bool hold);
  // While set, changes held are still written back early through Writer
  // (a flush group's journal) when the cache must keep its limit. Not owned;
  // kept across Close/Open; nullptr for none.
  void SetEarlyWriter(TCvdEarlyWriter* writer);

  // A savepoint of the storage's pages and length: EndSavepoint(true) puts
  // them back as they were at BeginSavepoint, EndSavepoint(false) keeps what
  // changed since. Inside a running savepoint of the storage (another
  // client's or a nested one) a begin and its end only count: the outermost
  // end decides. Meant for one operation of a few pages: while it runs the
  // cache writes none of the storage's changed pages back.
  // REQUIRES: open; no flush of the storage in between.
  void BeginSavepoint();
  void EndSavepoint(bool rollBack);

  // The storage's change stamp (TCvdStorage::ChangeStamp); NoteChange moves
  // it on for every client of the storage. REQUIRES: open.
  uint64_t ChangeStamp() const { return storage_->ChangeStamp.load(std::memory_order_acquire); }
  void NoteChange() { storage_->ChangeStamp.fetch_add(1, std::memory_order_acq_rel); }

  std::unique_ptr<TCvdStoragePageSite> NewSite();
  // REQUIRES: open.
  TCvdStoragePageSite& MainSite() { return *mainSite_; }

  const TCvdPageCipher* Cipher() const { return cipher_.Encryption ? &cipher_ : nullptr; }

 private:
  void DropAllPages(bool changedOnly);
  void HoldChangesWhenEnciphered();

  TCvdPageManager& pageManager_;
  ThvFileSystem& fileSystem_;
  int32_t ownerNumber_;
  int32_t pageSize_ = 0;
  int32_t storageHandle_ = 0;
  TCvdStorage* storage_ = nullptr;
  std::u16string fileName_;
  TCvdPageCipher cipher_;
  bool holdsChanges_ = false;
  bool groupHold_ = false;
  TCvdEarlyWriter* earlyWriter_ = nullptr;
  std::function<void()> beforeFlush_;
  std::unique_ptr<TCvdStoragePageSite> mainSite_;
};

// Stands on one logical page and keeps its buffer pinned. Reads and writes are
// bounds-checked against the page size; a write marks the page changed. A
// page invalidated while held is fetched again before the next access.
class TCvdStoragePageSite {
 public:
  explicit TCvdStoragePageSite(TCvdClientStorage& client);
  ~TCvdStoragePageSite();
  TCvdStoragePageSite(const TCvdStoragePageSite&) = delete;
  TCvdStoragePageSite& operator=(const TCvdStoragePageSite&) = delete;

  // Throws ECvdPageManager "Loading page: Invalid page no" for a page outside
  // 0 .. PageCount - 1; the site then keeps its former page.
  void GotoPage(int32_t pageNo);
  // Stands on PageNo, creating it in the cache when the file does not hold it
  // (the storage grows).
  void GotoNewPage(int32_t pageNo);
  void LeavePage();
  int32_t PageNo() const { return pageNo_; }

  // The page's first byte, to change the page through (valid until the
  // site moves): a running savepoint of the storage notes the page first.
  uint8_t* Data() {
    if (page_ == nullptr || page_->State.load(std::memory_order_acquire) < 0) Refetch();
    if (Unnoted()) NotePage();
    return page_->Buffer() + offset_;
  }
  // The page's first byte, to change bytes At .. At + Count - 1 through and
  // no others (valid until the site moves): a running savepoint notes those
  // bytes first. A change of several ranges asks for each.
  uint8_t* Writable(int32_t at, int32_t count);
  // The page's first byte, to read only (valid until the site moves and
  // while nothing changes the page): no savepoint notes it.
  const uint8_t* View() {
    if (page_ == nullptr || page_->State.load(std::memory_order_acquire) < 0) Refetch();
    return page_->Buffer() + offset_;
  }
  uint16_t ReadWord(int32_t at);
  int32_t ReadInteger(int32_t at);
  void WriteWord(int32_t at, uint16_t value);
  void WriteInteger(int32_t at, int32_t value);
  void Read(int32_t at, void* dest, int32_t count);
  void Write(const void* source, int32_t count, int32_t at);
  void MoveBytes(int32_t from, int32_t to, int32_t count);
  void CopyFrom(TCvdStoragePageSite& source, int32_t sourceAt, int32_t count, int32_t at);
  // Gives page NewPageNo the contents of this page and moves there; the
  // client's main site is left on the old page.
  void CopyPageTo(int32_t newPageNo);
  // The way of a transfer that lies inside the page the site stands on, with
  // none of GotoPage's work: false, and nothing done, when the site stands
  // elsewhere, its page was given up or the page size changed since; the
  // caller then goes by GotoPage. A write marks the page changed.
  bool WriteHere(int32_t pageNo, const void* source, int32_t count, int32_t at) {
    uint8_t* data = Here(pageNo, count, at);
    if (data == nullptr) return false;
    if (Unnoted()) NoteRange(at, count);
    std::memcpy(data, source, static_cast<size_t>(count));
    Changed();
    return true;
  }
  bool ReadHere(int32_t pageNo, void* dest, int32_t count, int32_t at) {
    const uint8_t* data = Here(pageNo, count, at);
    if (data == nullptr) return false;
    std::memcpy(dest, data, static_cast<size_t>(count));
    return true;
  }
  // Marks the held page changed by this client (a page already changed keeps
  // its owner).
  void Changed() {
    if (page_->State.load(std::memory_order_acquire) == 0) MarkChanged();
  }

 private:
  void Fetch(bool create);
  void Refetch();
  void MarkChanged();
  void CheckRange(int32_t at, int32_t count) const;
  // The page's unit has not been noted whole in the savepoint its storage
  // runs.
  bool Unnoted() const {
    const uint64_t savepoint = client_.Storage().Savepoint.load(std::memory_order_relaxed);
    return savepoint != 0 && page_->SeenIn.load(std::memory_order_relaxed) != savepoint;
  }
  // Notes the site's page in the running savepoint before it changes: its
  // own bytes where the unit holds more pages than this one.
  void NotePage();
  // Notes bytes At .. At + Count - 1 of the site's page before they change,
  // unless the site noted its whole page already.
  void NoteRange(int32_t at, int32_t count);
  uint8_t* Here(int32_t pageNo, int32_t count, int32_t at) {
    if (pageNo != pageNo_ || page_ == nullptr || at < 0 || count < 0 ||
        static_cast<int64_t>(at) + count > pageSize_ ||
        page_->State.load(std::memory_order_acquire) < 0 ||
        client_.Storage().PageSize.load(std::memory_order_relaxed) != pageSize_) {
      return nullptr;
    }
    return page_->Buffer() + offset_ + at;
  }

  TCvdClientStorage& client_;
  int32_t pageNo_ = -1;
  int32_t offset_ = 0;
  // The page size the site's page and offset were worked out for.
  int32_t pageSize_ = 0;
  TCvdStoragePage* page_ = nullptr;
  // The savepoint in which the site noted its whole page, while it stands
  // on the page object it noted (0: none).
  uint64_t notedIn_ = 0;
};

}  // namespace cvd

// Getting a table's changes to its files, dropping cached pages, and
// catching up after another session changed the table.
//
// A flush writes every changed page of the data, blob, memo and open index
// files as one step through the table's flush group (journal first, then
// the pages, then the journal goes), so a crash never leaves the files of
// one write bracket half written. A table inside a compound file relies on
// the compound file's own commit and flushes its storages directly.
//
// After 1000 flushes without reopening (at every flush with access mode
// 0x200) the files are closed and opened again, so that a file another
// process replaced or cut is seen as it is now.
#include <algorithm>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/cache/page_manager.h"
#include "engine/storage/table/table_fulltext.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/tablefile/blob_file.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/txn/lock_file.h"
#include "engine/storage/txn/redo_log.h"
#include "engine/storage/txn/table_journal.h"

namespace cvd {

namespace {

constexpr int32_t kFlushesBeforeReopen = 1000;
constexpr int kErrUnknown = 52;

}  // namespace

// Brings the group's members in line with the table's file objects. A
// member keeps its changes from the cache's own write-back, open or not, so
// every file joins before a write bracket can change it.
void TCvdTableRelation::SyncFlushGroup() {
  if (Services().IsCompoundDatabase() || !dataFile_) return;
  if (!flushGroup_) {
    flushGroup_ = std::make_unique<TCvdFlushGroup>(dataFile_->GetFileSystem(),
                                                   TableJournalName(fileName_, IsRelationTable()));
  }
  std::set<TCvdClientStorage*> wanted;
  wanted.insert(&dataFile_->Storage());
  if (blobFile_) wanted.insert(&blobFile_->Storage());
  if (memoFile_) wanted.insert(&memoFile_->Storage());
  for (int16_t slot = GetFirstIndexNo(); slot <= GetLastIndexNo(); ++slot) {
    TCvdIndexFile* index = GetIndex(slot);
    if (index != nullptr) wanted.insert(&index->Tree().Storage());
  }
  if (fullText_) {
    std::vector<TCvdClientStorage*> storages;
    fullText_->Storages(storages);
    wanted.insert(storages.begin(), storages.end());
  }
  for (auto it = groupMembers_.begin(); it != groupMembers_.end();) {
    if (wanted.count(*it) == 0) {
      flushGroup_->Remove(**it);
      it = groupMembers_.erase(it);
    } else {
      ++it;
    }
  }
  for (TCvdClientStorage* storage : wanted) {
    if (groupMembers_.insert(storage).second) flushGroup_->Add(*storage);
  }
  // Inside a transaction no page may reach its file before the undo log
  // that covers it is synced, which only our own flush does.
  flushGroup_->SetEarlyWriteBack(!redoLog_ && Services().GetTransactionState() == 0);
}

void TCvdTableRelation::FlushFiles() {
  if (!Services().IsCompoundDatabase()) {
    SyncFlushGroup();
    flushGroup_->Flush();
    return;
  }
  // The storage's own flush: it raises instead of reporting to the session,
  // which the unlock thread must not touch.
  dataFile_->Storage().Flush();
  if (blobFile_ && blobFile_->IsOpen()) blobFile_->Flush();
  if (memoFile_ && memoFile_->IsOpen()) memoFile_->Flush();
  for (int16_t slot = GetFirstIndexNo(); slot <= GetLastIndexNo(); ++slot) {
    TCvdIndexFile* index = GetIndex(slot);
    if (index != nullptr && index->IsOpened()) index->Tree().Storage().Flush();
  }
  if (fullText_) {
    std::vector<TCvdClientStorage*> storages;
    fullText_->Storages(storages);
    for (TCvdClientStorage* storage : storages) storage->Flush();
  }
}

void TCvdTableRelation::ReopenFiles() {
  dataFile_->Reopen();
  for (int16_t slot = GetFirstIndexNo(); slot <= GetLastIndexNo(); ++slot) {
    TCvdIndexFile* index = GetIndex(slot);
    if (index != nullptr && index->IsOpened()) index->Reopen();
  }
  if (fullText_) fullText_->ReopenFiles();
  if (blobFile_ && blobFile_->IsOpen()) blobFile_->Reopen();
  if (memoFile_ && memoFile_->IsOpen()) memoFile_->Reopen();
}

int16_t TCvdTableRelation::Flush(bool) {
  if (!dataFile_ || !dataFile_->IsOpen()) return 0;
  EnterTable();
  int16_t result = 0;
  try {
    // Write-ahead: the undo entries are durable before any page they undo.
    if (redoLog_ && redoLog_->Sync() < 0) throw ECvdPageManager(redoLog_->FileName(), "sync");
    FlushFiles();
    if ((AccessMode() & kamWriteThrough) == 0 && deferredFlushCount_ < kFlushesBeforeReopen) {
      ++deferredFlushCount_;
    } else {
      ReopenFiles();
      deferredFlushCount_ = 0;
    }
    pendingWriteError_ = 0;
  } catch (const ECvdPageManager&) {
    pendingWriteError_ = kErrWriteFailed;
    result = -kErrWriteFailed;
  }
  LeaveTable();
  return result;
}

int16_t TCvdTableRelation::DiscardBuffers() {
  int16_t result = 0;
  // The cache may have written some of the bracket's pages back early
  // through the group's journal: only the group can take those back.
  if (flushGroup_) {
    try {
      flushGroup_->Discard();
    } catch (const ECvdPageManager&) {
      result = -kErrWriteFailed;
    }
  }
  if (dataFile_ && dataFile_->IsOpen()) {
    dataFile_->DiscardChanges();
    if (blobFile_ && blobFile_->IsOpen()) blobFile_->DiscardChanges();
    if (memoFile_ && memoFile_->IsOpen()) memoFile_->DiscardChanges();
  }
  for (int16_t slot = GetFirstIndexNo(); slot <= GetLastIndexNo(); ++slot) {
    TCvdIndexFile* index = GetIndex(slot);
    if (index != nullptr && index->IsOpened()) index->DiscardChanges();
  }
  if (fullText_) fullText_->DiscardBuffers();
  return result;
}

bool TCvdTableRelation::RefreshIfChanged() {
  if (!lockFile_) return false;
  EnterTable();
  bool changed = false;
  try {
    changed = lockFile_->HasChanged();
    if (changed) {
      Reload(lockFile_->ReservedValue(), lockFile_->IndexCount(), lockFile_->ChangeCounter());
    }
  } catch (...) {
    LeaveTable();
    throw;
  }
  LeaveTable();
  return changed;
}

void TCvdTableRelation::Reload(int32_t, uint16_t indexCount, uint64_t changeCounter) {
  if (!IsOpen() || Reloading()) return;
  SetReloading(true);
  if (BeginRead() != 0) {
    SetReloading(false);
    return;
  }
  auto finish = [this] {
    SetReloading(false);
    EndRead();
  };
  try {
    dataFile_->Reload();
    if (dataFile_->IndexNames().size() < indexCount) dataFile_->ReadIndexNames();
    // Sets up only what no slot holds yet.
    LoadIndexList(true);
    for (int16_t slot = GetFirstIndexNo(); slot <= GetLastIndexNo(); ++slot) {
      TCvdIndexFile* index = GetIndex(slot);
      if (index == nullptr || !index->IsOpened()) continue;
      index->Reload();
    }
    if (fullText_) fullText_->ReloadFiles();
    if (memoFile_ && memoFile_->IsOpen()) memoFile_->Reload();
    if (blobFile_ && blobFile_->IsOpen()) blobFile_->Reload();
    if (lockFile_) {
      lockFile_->SeenChangeCounter = changeCounter;
      int32_t source = 0;
      int32_t target = 0;
      while (lockFile_->ReadChange(source, target)) {
        if (source < 1 || target < 1) RaiseEngineError(kErrUnknown, "");
        NotifyRecordMoved(target, source);
      }
    }
    NotifyRefreshed();
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

}  // namespace cvd

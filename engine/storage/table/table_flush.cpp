// Getting a table's changes to its files, dropping cached pages, and
// catching up after another session changed the table.
//
// A flush writes every changed page of the data, blob, memo, index and
// full-text files as one step, so a crash never leaves the files of one
// write bracket half written:
//   - in a directory, through the table's flush group (journal first, then
//     the pages, then the journal goes);
//   - in a compound file, inside one write group of the compound file: its
//     lock thread cannot commit between the files, and at durability Full
//     the group ends with one commit of them all. The table's files hold
//     their changes in the cache until then, so no page reaches the
//     compound file (and one of its commits) on its own.
// A flush that fails leaves the files as before the bracket (the group rolls
// them back, the compound file goes back to its last commit); the table then
// drops its cache and reads its files again, so neither its own reads nor a
// later flush build on the bracket's pages.
// While a transaction runs, a flush writes nothing: its pages reach the
// files only with the commit's flush, so the files of a table hold a
// transaction whole or not at all, and a transaction log left by a dead
// writer undoes nothing the files saw (table_transactions.cpp).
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
#include "engine/storage/relation/relation_bracket.h"
#include "engine/storage/table/table_fulltext.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/table/write_group_scope.h"
#include "engine/storage/tablefile/blob_file.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/txn/lock_file.h"
#include "engine/storage/txn/redo_log.h"
#include "engine/storage/txn/table_journal.h"

namespace cvd {

namespace {

constexpr int32_t kFlushesBeforeReopen = 1000;

}  // namespace

void TCvdTableRelation::CollectStorages(std::set<TCvdClientStorage*>& storages) {
  storages.insert(&dataFile_->Storage());
  if (blobFile_) storages.insert(&blobFile_->Storage());
  if (memoFile_) storages.insert(&memoFile_->Storage());
  for (int16_t slot = GetFirstIndexNo(); slot <= GetLastIndexNo(); ++slot) {
    TCvdIndexFile* index = GetIndex(slot);
    if (index != nullptr) storages.insert(&index->Tree().Storage());
  }
  if (fullText_) {
    std::vector<TCvdClientStorage*> fullText;
    fullText_->Storages(fullText);
    storages.insert(fullText.begin(), fullText.end());
  }
}

bool TCvdTableRelation::TemporaryFiles() {
  // In a compound database only the files beside the compound file (the
  // session's own directory) count.
  return Temporary() && dataFile_ &&
         (!Services().IsCompoundDatabase() ||
          &dataFile_->GetFileSystem() != Services().DatabaseFileSystem());
}

// Brings the group's members in line with the table's file objects. A
// member keeps its changes from the cache's own write-back, open or not, so
// every file joins before a write bracket can change it. In a compound file
// every file of the table holds its changes until the flush instead (kept
// across a reopen; asked again for each bracket, as files come and go).
void TCvdTableRelation::SyncFlushGroup() {
  if (!dataFile_) return;
  std::set<TCvdClientStorage*> wanted;
  CollectStorages(wanted);
  if (TemporaryFiles()) {
    // Nothing of a temporary table outlives its session: no journal guards
    // its pages, and the cache writes them back as it needs room.
    if (flushGroup_) {
      for (TCvdClientStorage* storage : groupMembers_) flushGroup_->Remove(*storage);
      groupMembers_.clear();
      flushGroup_.reset();
    }
    return;
  }
  if (Services().IsCompoundDatabase()) {
    for (TCvdClientStorage* storage : wanted) storage->SetHoldChanges(true);
    return;
  }
  for (TCvdClientStorage* storage : privateStorages_) wanted.erase(storage);
  if (!flushGroup_) {
    flushGroup_ = std::make_unique<TCvdFlushGroup>(dataFile_->GetFileSystem(),
                                                   TableJournalName(fileName_, IsRelationTable()));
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
  flushGroup_->SetEarlyWriteBack(!InTransaction());
}

void TCvdTableRelation::FlushFiles() {
  SyncFlushGroup();
  if (TemporaryFiles()) {
    // Written for the readers of the files, never synced: a crash takes
    // the table with its session anyway.
    std::set<TCvdClientStorage*> storages;
    CollectStorages(storages);
    for (TCvdClientStorage* storage : storages) {
      if (storage->IsOpen()) storage->Flush();
    }
    return;
  }
  if (!Services().IsCompoundDatabase()) {
    flushGroup_->Flush();
    // A crash between leaves nothing to mend: these indexes go with the
    // session anyway.
    for (TCvdClientStorage* storage : privateStorages_) {
      if (storage->IsOpen()) storage->Flush();
    }
    return;
  }
  std::set<TCvdClientStorage*> storages;
  CollectStorages(storages);
  // Nothing changed: no commit of the compound file, whose failure would
  // be answered for a bracket that is in the file already.
  bool changed = false;
  for (TCvdClientStorage* storage : storages) {
    if (!storage->IsOpen()) continue;
    storage->PrepareFlush();
    changed = changed || storage->HasChanges();
  }
  if (!changed) return;
  // The storages' own flushes: they raise instead of reporting to the
  // session, which the unlock thread must not touch.
  TWriteGroupScope group(dataFile_->GetFileSystem());
  for (TCvdClientStorage* storage : storages) {
    if (storage->IsOpen()) storage->Flush();
  }
  group.End(TableDurability() == TCvdDurability::Full);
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
  const TTableScope section = TableScope();
  int16_t result = 0;
  try {
    // A running transaction's pages wait for its commit.
    if (InTransaction()) return 0;
    // The transaction log holds its entries in memory: they reach its file
    // before any page they undo reaches the table's files.
    if (redoLog_ && redoLog_->Flush() < 0) throw ECvdEngineText(kErrWriteFailed, LogFileName());
    FlushFiles();
    if ((AccessMode() & kamWriteThrough) == 0 && deferredFlushCount_ < kFlushesBeforeReopen) {
      ++deferredFlushCount_;
    } else {
      ReopenFiles();
      deferredFlushCount_ = 0;
    }
    // A failure of an earlier flush stays until it is answered: a later
    // flush that writes nothing does not bring the lost bracket back.
  } catch (...) {
    // Whatever stopped the flush, its pages count as not written.
    const TCvdFailure failure = CurrentFailure(kErrWriteFailed);
    // The files went back to their state before the bracket (the flush
    // group's rollback, or the compound file's last commit; in a folder,
    // past the journal's emptying they hold the bracket whole), but the cache still
    // holds the bracket's pages, some of them clean once written: a later
    // flush would put them over the rolled-back files. The cache and the
    // counts and roots read from the files go, and the files are read again.
    DiscardBuffers();
    try {
      Reload(0, 0, lockFile_ ? lockFile_->SeenChangeCounter : 0);
    } catch (...) {
      // The failure is answered all the same; what could not be read
      // now is read by the next bracket that needs it.
    }
    pendingWriteError_ = failure.Code;
    result = static_cast<int16_t>(-failure.Code);
  }
  return result;
}

int16_t TCvdTableRelation::DiscardBuffers() {
  int16_t result = 0;
  // The cache may have written some of the bracket's pages back early
  // through the group's journal: only the group can take those back.
  if (flushGroup_) {
    try {
      flushGroup_->Discard();
    } catch (...) {
      result = static_cast<int16_t>(-CurrentFailure(kErrWriteFailed).Code);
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
  const TTableScope section = TableScope();
  const bool changed = lockFile_->HasChanged();
  if (changed) {
    Reload(lockFile_->ReservedValue(), lockFile_->IndexCount(), lockFile_->ChangeCounter());
  }
  return changed;
}

void TCvdTableRelation::Reload(int32_t, uint16_t indexCount, uint64_t changeCounter) {
  if (!IsOpen() || Reloading()) return;
  // Set before the bracket begins: a catch-up inside BeginRead must not
  // reload again.
  struct TReloadingScope {
    TCvdTableRelation& table;
    ~TReloadingScope() { table.SetReloading(false); }
  } reloading{*this};
  SetReloading(true);
  TCvdBracket bracket(*this, false);
  if (bracket.Result() != 0) return;
  {
    dataFile_->Reload();
    if (dataFile_->IndexNames().size() < indexCount) dataFile_->ReadIndexNames();
    // Sets up only what no slot holds yet.
    LoadIndexList(true);
    for (int16_t slot = GetFirstIndexNo(); slot <= GetLastIndexNo(); ++slot) {
      TCvdIndexFile* index = GetIndex(slot);
      if (index == nullptr || !index->IsOpened()) continue;
      if (privateStorages_.count(&index->Tree().Storage()) > 0) {
        // Other sessions do not keep up an index of this session's own:
        // it is filled again from the records as they are now.
        (void)BuildIndex(slot, GetIndexPageSize(), nullptr, true);
        continue;
      }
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
        if (source < 1 || target < 1) RaiseEngineError(kErrInternal, "");
        NotifyRecordMoved(target, source);
      }
    }
    NotifyRefreshed();
  }
  SetReloading(false);
  bracket.End();
}

}  // namespace cvd

// The per-table transaction log: undo entries written while a transaction
// runs, replayed backwards to roll a live transaction back.
//
// Durability order:
//   1. every record operation writes its undo entry right after its change;
//   2. no page of the transaction reaches the table's files before its
//      commit: a flush inside the transaction writes nothing, and pages the
//      cache gives up early go through the flush group's journal, which a
//      crash rolls back (in a compound file they stay in the cache);
//   3. commit: FlushForCommit writes every file of the table as one atomic
//      flush (synced at durability Full): that is the commit point. Then
//      FinishTransaction empties the log, syncs it and deletes it.
// So the files hold a transaction whole or not at all, whatever moment a
// writer dies at, and a log it left undoes nothing: recovery removes it.
// Undoing it by the record numbers it holds would hit records the files
// never saw changed (a delete moves the last record into the hole).
//
// A transaction over several tables commits them together
// (CommitTransactions): in a folder through a super-journal that every
// table's journal names (table_journal.h has the order), in a compound file
// inside one write group of it, ended with one commit. A failure before the
// commit point takes every table back to its state before the transaction.
#include <algorithm>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/file_system.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/cache/page_manager.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/table/write_group_scope.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/txn/lock_file.h"
#include "engine/storage/txn/redo_log.h"
#include "engine/storage/txn/table_journal.h"

namespace cvd {

namespace {

bool IsChainColumn(int16_t type) { return type == ctMemo || type == ctBlob || type == ctWideMemo; }

}  // namespace

std::unique_ptr<TCvdRedoLog> TCvdTableRelation::NewRedoLog() {
  ThvFileSystem* files = Services().DirectoryFileSystem();
  if (files == nullptr) files = &dataFile_->GetFileSystem();
  return std::make_unique<TCvdRedoLog>(*files, GetRecordSize(), ColumnCount(), IsRelationTable(),
                                       LogFileName(), GetEncryption());
}

int16_t TCvdTableRelation::StartTransactionLog() {
  if (Temporary() || redoLog_ || !IsOpen() || Services().GetTransactionState() == 0) return 0;
  auto log = NewRedoLog();
  // Without its log the transaction could not take this table's changes
  // back: the caller refuses them.
  if (const int16_t r = log->Start(); r < 0) return Fail(static_cast<int16_t>(-r), log->FileName());
  redoLog_ = std::move(log);
  unloggedChanges_ = false;
  // Pages given up early would reach the files through the flush group's
  // journal before the commit; the transaction keeps them in memory.
  if (flushGroup_) flushGroup_->SetEarlyWriteBack(false);
  return 0;
}

bool TCvdTableRelation::InTransaction() {
  return redoLog_ != nullptr && !committing_ && !Temporary() &&
         Services().GetTransactionState() != 0;
}

int16_t TCvdTableRelation::LogChange(uint8_t kind, int32_t recordNo, const TCvdBlobDataList& values,
                                     const uint8_t* buffer) {
  if (Temporary() || Services().GetTransactionState() == 0) return 0;
  if (!redoLog_) {
    // A change inside a transaction on a table whose bracket began before
    // it: nothing can take it back, which its rollback tells.
    unloggedChanges_ = true;
    return 0;
  }
  std::vector<TCvdRedoColumnValue> columns;
  for (const TCvdBlobData& v : values) {
    if (v.Column < 1 || (v.Text.empty() && v.WideText.empty())) continue;
    columns.push_back({v.Column, v.Text, v.WideText});
  }
  int16_t r = 0;
  if (kind == 0) r = redoLog_->LogAppend(recordNo);
  if (kind == 1) r = redoLog_->LogModify(recordNo, buffer, columns);
  if (kind == 2) r = redoLog_->LogDelete(recordNo, buffer, columns);
  // An undo entry that could not be written makes the change impossible to
  // roll back: the caller must hear of it.
  return r < 0 ? Fail(kErrWriteFailed, redoLog_->FileName()) : 0;
}

int16_t TCvdTableRelation::FlushForCommit() {
  if (!IsOpen()) return 0;
  // The commit point: whatever state the session is in, this flush writes.
  committing_ = true;
  int16_t result = 0;
  try {
    result = Flush(true);
  } catch (...) {
    committing_ = false;
    throw;
  }
  committing_ = false;
  if (result < 0 && pendingWriteError_ != 0) {
    // Answered here, with its own code, so not once more by the bracket's end.
    pendingWriteError_ = 0;
    result = Fail(-result, Name());
  }
  return result;
}

int16_t TCvdTableRelation::FinishTransaction() {
  if (!redoLog_) return 0;
  const int16_t r = redoLog_->Finish();
  redoLog_.reset();
  return r < 0 ? Fail(kErrWriteFailed, LogFileName()) : 0;
}

int16_t TCvdTableRelation::CommitTransaction() {
  unloggedChanges_ = false;
  if (!redoLog_) return 0;
  Crash("commit:begin");
  if (const int16_t r = FlushForCommit(); r < 0) return r;
  Crash("commit:flushed");
  return FinishTransaction();
}

namespace {


std::string FoldedDirectory(std::string_view path) {
  std::string dir, name, ext;
  SplitFileName(path, dir, name, ext);
  for (char& c : dir) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return dir;
}

}  // namespace

int16_t TCvdTableRelation::CommitTransactions(const std::vector<TCvdTableRelation*>& tables) {
  // Tables that wrote nothing in the transaction have no log and take no
  // part; one table alone commits all or nothing by its own flush.
  std::vector<TCvdTableRelation*> part;
  for (TCvdTableRelation* table : tables) {
    // What a table changed without a log is kept: the commit makes it so.
    if (table != nullptr) table->unloggedChanges_ = false;
    if (table != nullptr && table->IsOpen() && table->redoLog_ && table->dataFile_)
      part.push_back(table);
  }
  if (part.size() < 2) return CommitEachOnItsOwn(tables);
  if (part.front()->Services().IsCompoundDatabase()) return CommitInOneWriteGroup(part);
  return CommitThroughSuperJournal(part);
}

int16_t TCvdTableRelation::CommitEachOnItsOwn(const std::vector<TCvdTableRelation*>& tables) {
  int16_t result = 0;
  for (TCvdTableRelation* table : tables) {
    int16_t r;
    try {
      r = table->CommitTransaction();
      // A table whose commit failed would keep its log, and with it every
      // other session out of the table. Its files never saw the transaction
      // (the failed flush took back what it wrote), so the log is dropped
      // unreplayed: undoing a delete the files never saw would add its
      // record a second time. The commit's failure stays the answer.
      if (r < 0) (void)table->AbandonCommit();
    } catch (...) {
      r = table->Fail(CurrentFailure());
    }
    if (r < 0 && result == 0) result = r;
  }
  return result;
}

int16_t TCvdTableRelation::CommitThroughSuperJournal(
    const std::vector<TCvdTableRelation*>& tables) {
  ThvFileSystem& files = tables.front()->dataFile_->GetFileSystem();
  const std::string firstJournal =
      TableJournalName(tables.front()->fileName_, tables.front()->IsRelationTable());
  std::string directory, name, ext;
  SplitFileName(firstJournal, directory, name, ext);
  std::vector<std::string> journals;
  for (TCvdTableRelation* table : tables) {
    const std::string journal = TableJournalName(table->fileName_, table->IsRelationTable());
    // The super-journal names its journals beside it, never by a path.
    if (&table->dataFile_->GetFileSystem() != &files ||
        FoldedDirectory(journal) != FoldedDirectory(firstJournal))
      return CommitEachOnItsOwn(tables);
    std::string at;
    SplitFileName(journal, at, name, ext);
    journals.push_back(journal.substr(at.size()));
  }

  TCvdSuperJournal super(files, directory);
  int16_t result = 0;
  // 1. The super-journal, synced, locked while the commit runs.
  try {
    RemoveStaleSuperJournals(files, directory);
    super.Write(journals);
  } catch (...) {
    result = tables.front()->Fail(CurrentFailure(kErrWriteFailed));
  }
  // 2. Every table's pages, synced, its journal naming the super-journal
  // and kept hot.
  for (size_t i = 0; result == 0 && i < tables.size(); ++i) {
    TCvdTableRelation& table = *tables[i];
    Crash("commit:begin");
    try {
      table.SyncFlushGroup();
      table.flushGroup_->SetSuperJournal(super.Name());
      result = table.FlushForCommit();
    } catch (...) {
      result = table.Fail(CurrentFailure(kErrWriteFailed));
    }
    Crash("commit:flushed");
  }
  if (result < 0) {
    // Before the commit point: every table back. The super-journal stays
    // while a journal could not be rolled back (its next opener does).
    bool restored = true;
    for (TCvdTableRelation* table : tables) {
      if (table->AbandonCommit() < 0) restored = false;
    }
    if (restored) super.Remove();
    return result;
  }
  // 3. The commit point. An emptying that cannot be made durable still
  // counts here (every reader sees it); only a power loss could undo it, and
  // then for every table alike: the failure is answered all the same.
  try {
    super.Commit();
  } catch (...) {
    result = tables.front()->Fail(CurrentFailure(kErrWriteFailed));
  }
  Crash("commit:point");
  // 4. The journals, then the logs.
  for (TCvdTableRelation* table : tables) {
    table->flushGroup_->RetireJournal();
    table->flushGroup_->SetSuperJournal("");
  }
  for (TCvdTableRelation* table : tables) {
    const int16_t r = table->FinishTransaction();
    if (r < 0 && result == 0) result = r;
  }
  return result;
}

int16_t TCvdTableRelation::CommitInOneWriteGroup(const std::vector<TCvdTableRelation*>& tables) {
  ThvFileSystem& files = tables.front()->dataFile_->GetFileSystem();
  for (TCvdTableRelation* table : tables) {
    if (&table->dataFile_->GetFileSystem() != &files) return CommitEachOnItsOwn(tables);
  }
  // The compound file's own rollback journal makes the one commit of the
  // group atomic: no super-journal is needed.
  int16_t result = 0;
  try {
    TWriteGroupScope group(files);
    for (TCvdTableRelation* table : tables) {
      Crash("commit:begin");
      result = table->FlushForCommit();
      if (result < 0) break;
      Crash("commit:flushed");
    }
    // At durability Off the lock thread commits the group later, whole.
    if (result == 0) group.End(TableDurability() == TCvdDurability::Full);
  } catch (...) {
    if (result == 0) result = tables.front()->Fail(CurrentFailure(kErrWriteFailed));
  }
  if (result < 0) {
    for (TCvdTableRelation* table : tables) (void)table->AbandonCommit();
    return result;
  }
  for (TCvdTableRelation* table : tables) {
    const int16_t r = table->FinishTransaction();
    if (r < 0 && result == 0) result = r;
  }
  return result;
}

int16_t TCvdTableRelation::AbandonCommit() {
  committing_ = false;
  // The commit's failure stays the error on record: the rereads below
  // clear it when they succeed.
  const int16_t failedCode = Services().ErrorCode();
  const std::string failedText = Services().ErrorText();
  int16_t result = 0;
  const TTableScope section = TableScope();
  if (flushGroup_) {
    flushGroup_->SetSuperJournal("");
    try {
      flushGroup_->Discard(true);
    } catch (...) {
      result = Fail(CurrentFailure(kErrWriteFailed));
    }
    // A rollback that failed inside the flush leaves the journal hot too.
    if (result == 0 && dataFile_->GetFileSystem().FileExists(flushGroup_->JournalName()))
      result = Fail(kErrWriteFailed, flushGroup_->JournalName());
  }
  // Whatever the cache holds may be the transaction's: every page is read
  // again from the files as they are now.
  std::set<TCvdClientStorage*> storages;
  CollectStorages(storages);
  for (TCvdClientStorage* storage : storages) {
    if (storage->IsOpen()) storage->Reload();
  }
  (void)DiscardBuffers();
  try {
    Reload(lockFile_ ? lockFile_->ReservedValue() : 0, lockFile_ ? lockFile_->IndexCount() : 0,
           lockFile_ ? lockFile_->ChangeCounter() : 0);
  } catch (...) {
    if (result == 0) result = Fail(CurrentFailure());
  }
  // The commit's failure is answered by the commit, not again by the next
  // bracket.
  pendingWriteError_ = 0;
  const int16_t finished = FinishTransaction();
  if (result == 0 && finished == 0 && failedCode < 0) Services().SetError(-failedCode, failedText);
  return result < 0 ? result : finished;
}

int16_t TCvdTableRelation::ReplayLog() {
  std::vector<uint8_t> work(GetRecordSize());
  int16_t result = 0;
  while (result >= 0 && redoLog_->ReadPrevious()) {
    const int32_t n = redoLog_->EntryNumber();
    std::vector<uint8_t> image = redoLog_->RecordBuffer();
    TCvdBlobDataList values;
    for (const TCvdRedoColumnValue& v : redoLog_->ColumnValues()) {
      if (v.ColumnNo >= 1) values.push_back({v.ColumnNo, v.Text, v.WideText});
    }
    const int32_t count = dataFile_->GetRecordCount();
    Crash("rollback:step");
    switch (redoLog_->EntryType()) {
      case 0:
        result = ReadRecord(n, work.data());
        if (result >= 0) result = DeleteRecord(work.data(), n);
        break;
      case 1: {
        result = ReadRecord(n, work.data());
        if (result < 0) break;
        for (int column = 1; column <= ColumnCount(); ++column) {
          if (!IsChainColumn(ColumnType(column))) continue;
          int32_t logged = 0;
          int32_t current = 0;
          GetBlockNo(image.data(), column, logged);
          GetBlockNo(work.data(), column, current);
          const bool listed = std::any_of(values.begin(), values.end(),
                                          [column](const auto& v) { return v.Column == column; });
          // The log keeps only contents that were not empty: a column whose
          // old value was empty gets an empty value back.
          if (!listed && logged == 0 && current != 0) values.push_back({column, {}, {}});
          PutBlockNumber(image.data(), column, current);
        }
        result = ModifyRecord(image.data(), work.data(), n, values);
        break;
      }
      case 2: {
        if (n <= count && ReadRecord(n, work.data()) < 0) {
          result = -kErrReadFailed;
          break;
        }
        for (int column = 1; column <= ColumnCount(); ++column) {
          if (IsChainColumn(ColumnType(column))) PutBlockNumber(image.data(), column, 0);
        }
        if (n <= count) {
          // The deleted record returns to its number, the record that had
          // moved into the hole to the end with its own chains.
          result = ModifyRecord(image.data(), work.data(), n, values);
          if (result >= 0) {
            const int32_t r = AppendRecord(work.data(), {});
            result = r < 0 ? static_cast<int16_t>(r) : 0;
          }
        } else {
          const int32_t r = AppendRecord(image.data(), values);
          result = r < 0 ? static_cast<int16_t>(r) : 0;
        }
        break;
      }
      default: break;
    }
  }
  if (result >= 0 && redoLog_->Status() != 0) result = Fail(kErrReadFailed, LogFileName());
  return result;
}

int16_t TCvdTableRelation::Rollback() {
  if (!redoLog_) {
    if (!unloggedChanges_) return 0;
    unloggedChanges_ = false;
    return Fail(kErrWriteFailed, LogFileName());
  }
  const bool skipped = SkipIntegrity;
  SkipIntegrity = true;
  bypassRights_ = true;
  int16_t result = 0;
  // Nothing of the transaction reached the files: what a broken replay
  // left in the cache goes, and the files keep the state before it.
  try {
    result = ReplayLog();
    if (result >= 0) result = Flush(true);
  } catch (...) {
    SkipIntegrity = skipped;
    bypassRights_ = false;
    DiscardBuffers();
    // The file stays for the next opener, which removes it.
    redoLog_.reset();
    throw;
  }
  SkipIntegrity = skipped;
  bypassRights_ = false;
  if (result < 0) DiscardBuffers();
  Crash("rollback:replayed");
  const int16_t finished = FinishTransaction();
  return result < 0 ? result : finished;
}

int16_t TCvdTableRelation::RecoverLog() {
  // Our own live transaction's log is no leftover.
  if (!IsOpen() || redoLog_) return 0;
  auto log = NewRedoLog();
  // Refused while another session has it open: its transaction is alive.
  // A log that does not even hold its header is a dead writer's all the
  // same, and goes like any other.
  const int16_t opened = log->OpenExisting();
  if (opened != 0 && opened != -1) return 0;
  // The log's own code: a write failure, or what kept it from emptying the
  // file (a lack of memory).
  if (const int16_t finished = log->Finish(); finished < 0) {
    return Fail(static_cast<int16_t>(-finished), log->FileName());
  }
  return 0;
}

void TCvdTableRelation::RecoverFromLog() {
  if (RecoverLog() < 0) RaiseEngineError(kErrorAlreadyRecorded, "");
}

void TCvdTableRelation::RunPendingRecovery() {
  if (!recoveryPending_) return;
  recoveryPending_ = false;
  (void)RecoverLog();
}

}  // namespace cvd

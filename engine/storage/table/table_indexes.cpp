// The table's index slots and its index-name list: setting up and removing
// slot objects, storing and loading the list in the data file header,
// creating, dropping, renaming and rebuilding indexes, and the relation
// tables' keyword-link indexes.
//
// Slots: slot 0 stays empty; slots 1 .. GetLastIndexNo hold index objects,
// the system indexes first (SetupSystemIndexes), then the user and
// temporary indexes in the order of the index-name list. An index file is
// opened on first use (EnsureIndexOpen).
//
// Index-name list: every slot's name whose kind is neither 3 nor 4, plus
// the ID index ("sys_Id"); its length goes to the lock-file header, which
// is how another session notices a new index at its next bracket.
#include <algorithm>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/file_system.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/text/collation.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/cache/client_storage.h"
#include "engine/storage/relation/relation_bracket.h"
#include "engine/storage/table/table_fulltext.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/txn/lock_file.h"
#include "engine/storage/txn/table_journal.h"

namespace cvd {

namespace {

constexpr uint8_t kLinkReferenceType = 25;

bool HasExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && name.find_first_of("\\/", dot) == std::string_view::npos;
}

bool SameExtension(std::string_view name, std::string_view extension) {
  return name.size() >= extension.size() &&
         CompareShortText(name.substr(name.size() - extension.size()), extension) == 0;
}

}  // namespace

// ---- slots ---------------------------------------------------------------------------------

TCvdIndexFile* TCvdTableRelation::GetIndex(int16_t indexNo) {
  if (indexNo < 1 || indexNo >= static_cast<int16_t>(slots_.size())) return nullptr;
  return slots_[static_cast<size_t>(indexNo)].get();
}

int16_t TCvdTableRelation::AddIndex(std::string_view name) {
  const int16_t slot = static_cast<int16_t>(GetLastIndexNo() + 1);
  if (slot >= IndexSlotCount()) return Fail(kErrTooManyIndexes, name);
  SetupIndex(slot, name);
  SetLastIndexSlot(slot);
  return slot;
}

void TCvdTableRelation::SetupIndex(int16_t indexNo, std::string_view name) {
  if (indexNo < 1 || indexNo >= static_cast<int16_t>(slots_.size())) return;
  const uint8_t kind = ClassifyIndexName(name);
  ThvFileSystem* files = GetFileSystem(kind);
  if (files == nullptr) return;
  auto storage = std::make_unique<TCvdClientStorage>(pageManager_, NewOwnerNumber(), *files);
  auto index = std::make_unique<TCvdIndexFile>(std::move(storage), GetEncryption());
  index->SetLevel(static_cast<int16_t>(GetLevel()));
  index->SetName(std::string(name));
  index->SetKind(kind);
  std::string fileName;
  GetIndexFileName(name, fileName);
  index->SetFileName(fileName);
  index->SetReadOnly(IsReadOnly() && kind != 2);
  index->SetExclusive(IsExclusive());
  // A key read inside this session's own write bracket (an append's unique
  // check and key insert) needs no read bracket of its own: the level is 2
  // and stays so until the write bracket ends, and a nested read bracket
  // would only count itself up and down again under the table section.
  // Only this session's thread changes the write count, so it reads it
  // without the section; the count cannot change between the two calls.
  // A key read inside an open read bracket (of this thread: the counts
  // change on it alone) needs no bracket of its own: one would only count
  // up and down. At level 1 it needs no section either (see
  // InsideReadAtLevelOne); above, it enters and leaves the section where
  // the nested bracket would, so it meets the unlock thread's rounds as
  // before. The unlock ends whatever its lock began: the level may fall
  // from 2 to 1 between the two.
  index->OnLock = [this](bool write) -> int16_t {
    if (!write && writeCount_ > 0) return 0;
    if (!write && readCount_ > 0 && nestedKeyReads_ < kNestedKeyReads) {
      const bool bare = InsideReadAtLevelOne();
      if (!bare) PassSection();
      nestedKeyReadBare_[static_cast<size_t>(nestedKeyReads_++)] = bare;
      return 0;
    }
    return BeginAccess(write);
  };
  index->OnUnlock = [this](bool write) -> int16_t {
    if (!write && writeCount_ > 0) return 0;
    if (!write && nestedKeyReads_ > 0) {
      if (!nestedKeyReadBare_[static_cast<size_t>(--nestedKeyReads_)]) PassSection();
      return 0;
    }
    return EndAccess(write);
  };
  index->OnError = [this](int code, const std::string& text) { ReportIndexError(code, text); };
  if (kind == 2 && IsPrivateIndex(name)) {
    TCvdClientStorage& storage = index->Tree().Storage();
    storage.SetHoldChanges(true);
    privateStorages_.insert(&storage);
  }
  ReleaseIndex(indexNo);
  slots_[static_cast<size_t>(indexNo)] = std::move(index);
  if (writeCount_ > 0) SyncFlushGroup();
}

// Leaves the flush group and the base's per-index state before a slot's
// object goes.
void TCvdTableRelation::ReleaseIndex(int16_t indexNo) {
  auto& index = slots_[static_cast<size_t>(indexNo)];
  if (!index) return;
  TCvdClientStorage* storage = &index->Tree().Storage();
  if (groupMembers_.erase(storage) > 0 && flushGroup_) flushGroup_->Remove(*storage);
  privateStorages_.erase(storage);
  index->Close();
  ForgetIndex(index.get());
  index.reset();
}

void TCvdTableRelation::RemoveIndex(int16_t indexNo) {
  // The unlock thread flushes idle tables from their slots and flush group.
  const TTableScope section = TableScope();
  const int16_t last = GetLastIndexNo();
  if (indexNo < 1 || indexNo > last) return;
  ReleaseIndex(indexNo);
  for (int16_t slot = indexNo; slot < last; ++slot) {
    slots_[static_cast<size_t>(slot)] = std::move(slots_[static_cast<size_t>(slot + 1)]);
  }
  slots_[static_cast<size_t>(last)].reset();
  SetLastIndexSlot(static_cast<int16_t>(last - 1));
}

void TCvdTableRelation::FreeIndexes() {
  for (int16_t slot = 1; slot < static_cast<int16_t>(slots_.size()); ++slot) ReleaseIndex(slot);
  SetLastIndexSlot(0);
  if (fullText_) {
    std::vector<TCvdClientStorage*> storages;
    fullText_->Storages(storages);
    for (TCvdClientStorage* storage : storages) {
      if (groupMembers_.erase(storage) > 0 && flushGroup_) flushGroup_->Remove(*storage);
    }
    fullText_->Free();
  }
}

void TCvdTableRelation::IndexRemoved(int8_t indexNo) {
  if (!IsReadOnly()) {
    TCvdBracket bracket(*this, true);
    if (bracket.Result() == 0) {
      SaveIndexList();
      // The count follows the list down as well, so that no session takes
      // a shorter list for another session's new index at every bracket.
      if (lockFile_)
        lockFile_->SetIndexCount(static_cast<uint16_t>(dataFile_->IndexNames().size()));
      bracket.End();
    }
  }
  for (int i = 0; i < AccessorCount(); ++i) {
    if (ICvdRelationObserver* observer = GetAccessor(i)) observer->IndexRemoved(indexNo);
  }
}

void TCvdTableRelation::IndexListChanged() {
  if (IsReadOnly()) return;
  SaveIndexList();
  if (lockFile_) lockFile_->SetIndexCount(static_cast<uint16_t>(dataFile_->IndexNames().size()));
}

// ---- the index-name list ------------------------------------------------------------------

void TCvdTableRelation::SaveIndexList() {
  if (!dataFile_) return;
  std::vector<std::string>& names = dataFile_->IndexNames();
  names.clear();
  for (int16_t slot = GetFirstIndexNo(); slot <= GetLastIndexNo(); ++slot) {
    TCvdIndexFile* index = GetIndex(slot);
    if (index == nullptr) continue;
    const uint8_t kind = ClassifyIndexName(index->Name());
    // Another session could neither open nor keep up an index in this
    // session's own directory.
    if (kind == 2 && IsPrivateIndex(index->Name())) continue;
    if ((kind != 3 && kind != 4) || SystemIndexNo(index->Name()) == kIdIndexNo) {
      names.push_back(index->Name());
    }
  }
  if (fullText_) {
    for (const std::string& name : fullText_->Names()) names.push_back(name + ".ift");
  }
  dataFile_->WriteIndexNames();
}

void TCvdTableRelation::LoadIndexList(bool tolerant) {
  std::vector<std::string>& names = dataFile_->IndexNames();
  for (std::string& name : names) {
    if (SameExtension(name, ".ift")) {
      const std::string_view indexName = std::string_view(name).substr(0, name.size() - 4);
      // Without its full-text list the table could not keep the index in
      // step with its records; and the name becomes part of a file name.
      ICvdTableFullText* list = FullTextList();
      if (list == nullptr || !IsValidFileNamePart(indexName)) {
        if (tolerant) continue;
        RaiseEngineError(list == nullptr ? kErrBadIndexFields : kErrDamaged, name);
      }
      if (list->Find(indexName) == 0) list->Add(indexName);
      continue;
    }
    const uint8_t kind = ClassifyIndexName(name);
    if (kind != 1 && kind != 2) continue;
    // A name from the header becomes part of a file name.
    if (!IsValidFileNamePart(name)) {
      if (tolerant) continue;
      RaiseEngineError(kErrDamaged, name);
    }
    if (FindIndex(name) >= 0) continue;
    if (GetLevel() < 4 && !HasExtension(name)) name += ".ind";
    const int16_t slot = static_cast<int16_t>(GetLastIndexNo() + 1);
    if (slot >= IndexSlotCount()) {
      if (tolerant) continue;
      RaiseEngineError(kErrDamaged, name);
    }
    SetupIndex(slot, name);
    SetLastIndexSlot(slot);
  }
}

// ---- user operations ---------------------------------------------------------------------

// The name an index gets at this table's level: cut to 8 characters before
// its extension at level 1, ".ind" added below level 4.
static std::string LevelIndexName(std::string_view given, uint16_t level) {
  std::string name(given);
  if (level < 2) {
    const size_t dot = name.rfind('.');
    std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    if (base.size() > 8) base.resize(8);
    name = base + extension;
  }
  if (level < 4 && !HasExtension(name)) name += ".ind";
  return name;
}

int16_t TCvdTableRelation::UserIndexName(std::string_view name, std::string& indexName) {
  // The given name is checked before the level adds anything to it: ""
  // would otherwise pass as ".ind".
  if (const int16_t r = CheckIndexFileName(name); r < 0) return r;
  indexName = LevelIndexName(name, GetLevel());
  if (ClassifyIndexName(indexName) != 1) return Fail(kErrBadIndexName, name);
  return 0;
}

int16_t TCvdTableRelation::CreateIndex(std::string_view name, std::string_view fieldText,
                                       const TIndexProgress& callback, int32_t pageSize,
                                       bool unique) {
  std::string indexName;
  if (const int16_t r = UserIndexName(name, indexName); r < 0) return r;
  return CreateIndexByText(indexName, fieldText, callback, pageSize, unique);
}

int16_t TCvdTableRelation::CreateIndexOnColumns(std::string_view name,
                                                const TCvdIndexFields& fields,
                                                const TIndexProgress& callback, int32_t pageSize,
                                                bool unique) {
  std::string indexName;
  if (const int16_t r = UserIndexName(name, indexName); r < 0) return r;
  return CreateCheckedIndex(indexName, fields, name, callback, pageSize, unique);
}

int16_t TCvdTableRelation::DropIndex(int16_t indexNo) {
  TCvdIndexFile* index = GetIndex(indexNo);
  if (index == nullptr) return Fail(kErrIndexMissing, std::to_string(indexNo));
  if (const int16_t r = CanRemoveIndex(indexNo); r < 0) {
    ReportIndexError(-r, index->Name());
    return r;
  }
  TCvdTableLockScope lock(*this);
  if (lock.Result() < 0) return lock.Result();
  DeleteIndex(indexNo);
  IndexRemoved(static_cast<int8_t>(indexNo));
  lock.Unlock();
  return 0;
}

int16_t TCvdTableRelation::RenameIndex(int16_t indexNo, std::string_view newName) {
  TCvdIndexFile* index = GetIndex(indexNo);
  if (index == nullptr) return Fail(kErrIndexMissing, std::to_string(indexNo));
  if (CheckIndexFileName(newName) < 0) return -kErrBadIndexName;
  const std::string name = LevelIndexName(newName, GetLevel());
  if (CheckIndexFileName(name) < 0) return -kErrBadIndexName;
  if (ClassifyIndexName(name) != 1 || ClassifyIndexName(index->Name()) != 1) {
    return Fail(kErrBadIndexName, newName);
  }
  if (FindIndex(name) >= 0) return Fail(kErrIndexFileExists, name);
  std::string fileName;
  GetIndexFileName(name, fileName);
  ThvFileSystem* files = IndexFileSystem(name);
  if (files->FileExists(fileName)) return Fail(kErrIndexFileExists, fileName);
  TCvdTableLockScope lock(*this);
  if (lock.Result() < 0) return lock.Result();
  int16_t result = 0;
  TCvdClientStorage* storage = &index->Tree().Storage();
  if (groupMembers_.erase(storage) > 0 && flushGroup_) flushGroup_->Remove(*storage);
  index->Close();
  // Never over another file: the rename refuses an existing target.
  if (files->RenameFile(index->FileName(), fileName)) {
    index->SetName(name);
    index->SetFileName(fileName);
    TCvdBracket bracket(*this, true);
    if (bracket.Result() == 0) {
      SaveIndexList();
      bracket.End();
    }
  } else {
    result = Fail(kErrWriteFailed, fileName);
  }
  lock.Unlock();
  return result;
}

int TCvdTableRelation::CommitIndexBuild(TCvdIndexFile& index) {
  // Outside a bracket (a system index built into a file of its own, moved
  // into place when whole) and in a compound file, the file's own commit.
  if (writeCount_ == 0 || Services().IsCompoundDatabase()) {
    return TCvdRelation::CommitIndexBuild(index);
  }
  index.Tree().CutToNodes();
  return Flush(true) == 0 ? 0 : -kErrWriteFailed;
}

int16_t TCvdTableRelation::RebuildIndexes(const TIndexProgress& callback) {
  if ((AccessMode() & kamRestructure) == 0) return 0;
  // The unlock thread flushes and reopens the files of a table it finds
  // idle; the write bracket keeps the table busy while its indexes are
  // emptied, refilled and opened again.
  TCvdBracket bracket(*this, true);
  if (bracket.Result() < 0) return bracket.Result();
  for (int16_t slot = GetFirstIndexNo(); slot <= GetLastIndexNo(); ++slot) {
    if (GetIndex(slot) == nullptr) continue;
    if (!EnsureIndexOpen(slot, false)) return Services().ErrorCode();
    if (const int16_t r = BuildIndex(slot, 0, callback, true); r < 0) return r;
  }
  return bracket.End();
}

int16_t TCvdTableRelation::IndexNoByName(std::string_view name) {
  if (CompareShortText(name, "Markierung") == 0) return kMarkedOrderNo;
  if (CompareShortText(name, "Nummer") == 0) return -1;
  return FindIndex(name);
}

int16_t TCvdTableRelation::ConfigureRelationTableIndex(int16_t indexNo, uint16_t categoryColumn) {
  // Logical numbers count from the slot after the system indexes, and a
  // table's slots begin at 1.
  const int16_t highest =
      std::max<int16_t>({0, RecordNoIndexSlot(), IdIndexSlot(), PrimaryIndexSlot()});
  int logical = 0;
  if (indexNo == highest + 1) logical = 1;
  if (indexNo == highest + 2) logical = 2;
  TCvdIndexFile* index = GetIndex(indexNo);
  if (logical == 0 || index == nullptr) return kErrIndexNotMatching;
  if (!EnsureIndexOpen(indexNo, false)) return static_cast<int16_t>(-Services().ErrorCode());
  TCvdIndexFields fields;
  CopyShortIndexFields(fields, index->Fields());
  index_fields::SetEntry(fields, 2, logical == 1 ? 2 : 1, 4, kLinkReferenceType);
  if (categoryColumn > 0) {
    index_fields::SetEntry(fields, 3, index_fields::kExpressionColumn, 2, 2);
  }
  int16_t result = 0;
  if (index_fields::FieldsEqual(fields, index->Fields(), kShortIndexFieldCount - 1)) {
    result = BuildIndex(indexNo, 0, nullptr, true);
  } else {
    TCvdClientStorage* storage = &index->Tree().Storage();
    if (groupMembers_.erase(storage) > 0 && flushGroup_) flushGroup_->Remove(*storage);
    index->Close();
    ForgetIndex(index);
    if (index->SetFields(fields) != 0) return kErrBadIndexDefinition;
    result = BuildIndex(indexNo, 0, nullptr, false);
  }
  return static_cast<int16_t>(-result);
}

}  // namespace cvd

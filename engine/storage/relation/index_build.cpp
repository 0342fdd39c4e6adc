// Index creation and builds: the checks before a new index takes a slot,
// the build that fills it from every record in sorted chunks, and the
// removal that leaves neither slot nor file behind.
//
// Build order (BuildIndex): the keys of all records are sorted, then the
// tree is written bottom-up in key order (TCvdBTree::Build) and committed
// once: readers take a node of any count between its bounds, so how full
// the build leaves them is this engine's choice alone.
#include <algorithm>
#include <cstring>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/file_system.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/containers/run_sorter.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/relation/filled_parts.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/relation_bracket.h"

namespace cvd {

// Drops what is cached under the index's address. It has to run before the object goes, as in
// DeleteIndex, or a later index at the same address could inherit a builder or a damage mark. The
// shortcut pair is cleared because lastComparer_ points at an object that comparers_ owns.
void TCvdRelation::ForgetIndex(const TCvdIndexFile* index) {
  if (index == lastComparerIndex_) {
    lastComparerIndex_ = nullptr;
    lastComparer_ = nullptr;
  }
  comparers_.erase(index);
  builders_.erase(index);
  damaged_.erase(index);
}

// Both caches are keyed by the index object; an object made later at the
// same address, or given other fields, gets a fresh one.
TCvdKeyComparer& TCvdRelation::KeyComparerOf(TCvdIndexFile& index) {
  if (&index == lastComparerIndex_ && lastComparer_->SameFields(index.Fields()))
    return *lastComparer_;
  auto& comparer = comparers_[&index];
  if (!comparer || !comparer->SameFields(index.Fields())) {
    // Replacing the comparer destroys the old one, so a tree that was given the old one has to go
    // through UseKeyOrder again before it compares keys.
    comparer = std::make_unique<TCvdKeyComparer>(*this, index.Fields());
  }
  lastComparerIndex_ = &index;
  lastComparer_ = comparer.get();
  return *comparer;
}

// Gives the tree the raw comparer pointer, the callback that takes it and the hint for a plain
// 32-bit lead part. The comparer stays owned by comparers_ and has to outlive the tree's use of
// it.
void TCvdRelation::UseKeyOrder(TCvdIndexFile& index) {
  TCvdKeyComparer& comparer = KeyComparerOf(index);
  index.Tree().SetCompare(&comparer, comparer.Callback(), comparer.HasPlainInt32Lead());
}

TCvdKeyBuilder& TCvdRelation::KeyBuilderOf(TCvdIndexFile& index) {
  auto& builder = builders_[&index];
  if (!builder || !builder->SameFields(index.Fields())) {
    builder = std::make_unique<TCvdKeyBuilder>(*this, index.Fields());
  }
  return *builder;
}

void TCvdRelation::DeleteIndex(int16_t indexNo) {
  TCvdIndexFile* index = GetIndex(indexNo);
  if (index == nullptr) return;
  index->Close();
  const std::string fileName = index->FileName();
  ThvFileSystem* files = IndexFileSystem(index->Name());
  ForgetIndex(index);
  RemoveIndex(indexNo);
  if (files != nullptr && files->FileExists(fileName)) {
    files->DeleteFile(fileName);
  }
}

// Returns the new slot or a negative error code. The refusals come before AddIndex, so none of
// them has a new slot or file to take back; failures after that go through DeleteIndex.
int16_t TCvdRelation::CreateIndex(std::string_view name, const TCvdIndexFields& fields,
                                  const TIndexProgress& callback, int32_t pageSize, bool unique) {
  if (const int16_t r = CheckIndexFileName(name); r < 0) return r;
  auto fail = [&](int code, std::string_view argument) {
    services_.SetError(code, argument);
    return static_cast<int16_t>(-code);
  };
  if (ClassifyIndexName(name) != 2 && (accessMode_ & kamRestructure) == 0) {
    return fail(kErrNoIndexRight, name);
  }
  // When the slots are full, obsolete indexes are removed and the search is repeated; the call
  // fails only if that frees nothing.
  if (FirstFreeIndexSlot() < 0 && (!RemoveObsoleteIndexes() || FirstFreeIndexSlot() < 0)) {
    return fail(kErrTooManyIndexes, name);
  }
  if (!ValidateIndexFields(fields)) return fail(kErrBadIndexDefinition, name);
  std::string indexName(name);
  // Below level 4 a name without a dot gets an extension: "Name" becomes "Name.ind". The duplicate
  // checks, the file name and the slot use the extended name.
  if (GetLevel() < 4 && indexName.find('.') == std::string::npos) indexName += ".ind";
  std::string fileName;
  GetIndexFileName(indexName, fileName);
  if (FindIndex(indexName) >= 0 || FindFullTextIndex(indexName) > 0) {
    return fail(kErrIndexAlreadyOpen, indexName);
  }
  if (ThvFileSystem* files = IndexFileSystem(indexName);
      files != nullptr && files->FileExists(fileName)) {
    return fail(kErrIndexFileExists, fileName);
  }
  TCvdBracket bracket(*this, true);
  // A bracket failure is returned as a negative code whatever its sign, since a positive value
  // would read as a slot.
  if (const int16_t r = bracket.Result(); r != 0) return r < 0 ? r : static_cast<int16_t>(-r);
  int16_t result = AddIndex(indexName);
  if (result >= 0) {
    const int16_t slot = result;
    TCvdIndexFile& index = *GetIndex(slot);
    if (index.SetFields(fields) != 0) {
      DeleteIndex(slot);
      result = fail(kErrIndexTooDeep, indexName);
    } else {
      index.SetUnique(unique);
      result = BuildIndex(slot, pageSize, callback, false);
      if (result < 0) {
        // Removes the slot and its file again, so a failed build can be retried under the same
        // name without kErrIndexFileExists.
        DeleteIndex(slot);
      } else {
        IndexListChanged();
        result = slot;
      }
    }
  }
  bracket.End();
  return result;
}

int16_t TCvdRelation::CreateIndexByText(std::string_view name, std::string_view fieldText,
                                        const TIndexProgress& callback, int32_t pageSize,
                                        bool unique) {
  TCvdIndexFields fields;
  if (const int16_t r = CompileIndexFieldsText(fieldText, fields); r < 0) return r;
  return CreateCheckedIndex(name, fields, fieldText, callback, pageSize, unique);
}

int16_t TCvdRelation::CreateCheckedIndex(std::string_view name, const TCvdIndexFields& fields,
                                         std::string_view shownAs, const TIndexProgress& callback,
                                         int32_t pageSize, bool unique) {
  // Checked before CreateIndex so that the error shows the field text: there a key that is too
  // long would come out of ValidateIndexFields as a plain kErrBadIndexDefinition with the index
  // name.
  if (index_fields::FieldsCount(fields, kIndexFieldCount - 1) > MaxIndexFields()) {
    services_.SetError(kErrIndexTooDeep, shownAs);
    return -kErrIndexTooDeep;
  }
  if (index_fields::FieldsKeyLength(fields, MaxIndexFields() - 1) > MaxKeyLength()) {
    services_.SetError(kErrKeyTooLong, shownAs);
    return -kErrKeyTooLong;
  }
  return CreateIndex(name, fields, callback, pageSize, unique);
}

// Tries the temporary names 1 to 99 and goes on to the next only when a name's file exists or is
// open already. Another outcome, a slot or an error, ends the search; after 99 taken names the
// last code is returned.
int16_t TCvdRelation::CreateTempIndex(const TCvdIndexFields& fields, bool unique) {
  int16_t result = 0;
  for (int32_t n = 1; n <= 99; ++n) {
    std::string name;
    TempIndexName(n, name);
    result = CreateIndex(name, fields, nullptr, GetIndexPageSize(), unique);
    if (result != -kErrIndexFileExists && result != -kErrIndexAlreadyOpen) return result;
  }
  return result;
}

int TCvdRelation::CommitIndexBuild(TCvdIndexFile& index) { return index.Commit(); }

// Returns 0 with the index open and its key order set, or a negative error code. Once the bracket
// has been taken, failures fall through to the common end, where the index is closed and the
// bracket ended.
int16_t TCvdRelation::BuildIndex(int16_t indexNo, int32_t, const TIndexProgress& callback,
                                 bool rebuild) {
  TCvdIndexFile* found = GetIndex(indexNo);
  if (found == nullptr) return -kErrBadIndexFields;
  TCvdIndexFile& index = *found;
  auto fail = [&](int code, std::string_view argument) {
    services_.SetError(code, argument);
    return static_cast<int16_t>(-code);
  };
  if (rebuild && !index.IsOpened()) {
    // An index whose open failed has told why; one nobody opened is named.
    const int code = services_.ErrorCode();
    return code < 0 ? static_cast<int16_t>(code) : fail(kErrBadIndexFields, index.Name());
  }
  if (!ValidateIndexFields(index.Fields())) return fail(kErrBadIndexFields, index.Name());
  TCvdBTree& tree = index.Tree();
  // Parts only the keys' inserter knows go from the old keys to the new.
  TCvdFilledParts filled;
  if (rebuild) {
    // Has to come before Clear, which drops the old keys these parts are read from.
    filled.Save(index, MaxIndexFields(), GetRecordCount());
    index.Clear();
  } else {
    const int r = index.CreateIndex(tree.NodeSizeFor(index.KeySize()));
    if (r < 0) return fail(-r, index.Name());
  }
  TCvdKeyComparer& comparer = KeyComparerOf(index);
  tree.SetCompare(&comparer, comparer.Callback(), comparer.HasPlainInt32Lead());
  TCvdKeyBuilder builder(*this, index.Fields());
  const size_t keySize = static_cast<size_t>(builder.KeySize());

  const int32_t recordCount = GetRecordCount();
  // Each record counts twice, once when its key is collected and once when it is written. With 500
  // records total is 1000 and interval 10, so the callback runs on every tenth step. Below 50
  // records interval is held at 1, as a modulo by 0 is undefined.
  const int32_t total = 2 * recordCount;
  const int32_t interval = std::max(total / 100, 1);
  int32_t done = 0;
  auto progress = [&] {
    ++done;
    if (callback && done % interval == 0) callback(done, total);
  };
  TCvdBracket bracket(*this, rebuild);
  if (const int16_t r = bracket.Result(); r != 0) {
    index.Close();
    return fail(r < 0 ? -r : r, name_);
  }
  if (callback) callback(0, total);

  // Every key is sorted first (beyond the memory budget in runs on disk),
  // then the tree is written bottom-up in key order: nodes about nine
  // tenths full, each written once, and nothing of it reaches the file
  // before the one commit at the end.
  std::vector<uint8_t> record(GetRecordSize());
  int16_t result = 0;
  try {
    TCvdRunSorter sorter(
        keySize, indexBuildMemory_,
        [&](const uint8_t* a, const uint8_t* b) {
          bool unique = true;
          return comparer.Less(a, b, unique);
        },
        comparer.HasOrderPrefix()
            ? TCvdRunSorter::TPrefix([&](const uint8_t* key) { return comparer.OrderPrefix(key); })
            : nullptr);
    sorter.Reserve(recordCount);
    for (int32_t r = 1; r <= recordCount; ++r) {
      if (ReadRecord(r, record.data()) != 0) {
        result = fail(kErrReadFailed, index.Name());
        break;
      }
      uint8_t* key = sorter.Append();
      builder.Build(record.data(), key, r);
      // Build leaves the parts of later 0xFFFF entries as zero bytes; the saved ones are put back
      // before the key is sorted.
      filled.Restore(key);
      progress();
    }
    if (result == 0) {
      sorter.Sort();
      // BuildKeys pulls the keys in sorted order: each call copies one into its buffer, and false
      // means that the sorter has no more.
      const int r = index.BuildKeys(sorter.Count(), [&](uint8_t* key) {
        const uint8_t* next = sorter.Next();
        if (next == nullptr) return false;
        std::memcpy(key, next, keySize);
        progress();
        return true;
      }, rebuild);
      if (r != 0) result = fail(kErrIndexInsert, index.Name());
    }
  } catch (const ECvdEngine&) {
    // An engine exception becomes an error code, so that Close and End below still run.
    result = fail(kErrIndexInsert, index.Name());
  }
  if (result == 0 && CommitIndexBuild(index) != 0) result = fail(kErrIndexInsert, index.Name());
  // The distinct flag is read once the tree is committed. On duplicates the error names the field
  // list and the index stays closed; CreateIndex then deletes it.
  if (result == 0 && index.IsUnique() && index.ReadDistinctFlag() == 0) {
    std::string text;
    FormatIndexFields(index.Fields(), true, text, 1, false);
    result = fail(kErrNotUnique, text);
  }
  index.Close();
  bracket.End();
  if (callback) callback(total, total);
  if (result == 0) {
    if (const int r = index.Open(); r != 0) {
      result = fail(r < 0 ? -r : r, index.Name());
    } else {
      tree.SetCompare(&comparer, comparer.Callback(), comparer.HasPlainInt32Lead());
    }
  }
  return result;
}

}  // namespace cvd

namespace cvd {

namespace {}  // namespace

void TCvdRelation::GetIndexFieldsText(int16_t indexNo, bool plainNames, std::string& text,
                                      uint16_t lengthMode, bool numbers) {
  text.clear();
  // Opening with checkCount set can rebuild the index when its key count differs from the record
  // count. Text stays empty if no usable index comes of it.
  if (!EnsureIndexOpen(indexNo, true)) return;
  FormatIndexFields(GetIndex(indexNo)->Fields(), plainNames, text, lengthMode, numbers);
}

// Leaves the index open and usable or returns false. Failures marked in damaged_ are not tried
// again: later calls go straight to kErrIndexDamaged until the mark is erased, for example by
// ForgetIndex.
bool TCvdRelation::EnsureIndexOpen(int16_t indexNo, bool checkCount) {
  TCvdIndexFile* index = GetIndex(indexNo);
  if (index == nullptr) return false;
  if (index->IsOpened()) return true;
  bool& damaged = damaged_[index];
  int openResult = -kErrReadFailed;
  if (!damaged) {
    TCvdBracket bracket(*this, false);
    if (bracket.Result() != 0) return false;
    if (index->IsOpened()) return true;
    openResult = index->Open();
    bracket.End();
    if (openResult == 0) {
      UseKeyOrder(*index);
      // A field list whose keys are not the tree's size (a damaged width)
      // would have every key built from it overrun the key buffers.
      if (!ValidateIndexFields(index->Fields()) ||
          KeyBuilderOf(*index).KeySize() != index->KeySize()) {
        index->Close();
        damaged = true;
        services_.SetError(kErrBadIndexFields, index->Name());
        return false;
      }
    }
  }
  const uint8_t kind = ClassifyIndexName(index->Name());
  // Indexes of kinds 3 and 4 can be made anew from the records when their file cannot be read; for
  // another kind a failed open ends in kErrIndexDamaged.
  const bool system = kind == 3 || kind == 4;
  ThvFileSystem* files = GetFileSystem(kind);
  if (!damaged && (openResult == -1 || openResult == -kErrReadFailed) && system && files != nullptr) {
    // Two sessions may find the file missing at once: each builds its own
    // temporary file, and only one is moved into place.
    const std::string target = index->FileName();
    std::string temporary;
    for (int n = 0; n < 1000; ++n) {
      // For a target "T" the names tried are "T.$0", "T.$1" and so on, up to the first that does
      // not exist.
      temporary = target + ".$" + std::to_string(n);
      if (!files->FileExists(temporary)) break;
    }
    index->SetFileName(temporary);
    // Building writes, so read-only is lifted for it and then set back to the relation's own
    // state.
    index->SetReadOnly(false);
    const int16_t built = BuildIndex(indexNo, GetIndexPageSize(), nullptr, false);
    index->SetReadOnly(IsReadOnly());
    index->Close();
    index->SetFileName(target);
    // A failed rename is no error when the target exists by then: another session has put its file
    // in place. The temporary file is deleted and the one at the target is opened.
    if (built == 0 && !files->RenameFile(temporary, target) && !files->FileExists(target)) {
      openResult = -kErrReadFailed;
    }
    if (files->FileExists(temporary)) files->DeleteFile(temporary);
    if (built == 0 && files->FileExists(target)) {
      openResult = index->Open();
      if (openResult == 0) {
        UseKeyOrder(*index);
      }
    }
    if (openResult != 0) damaged = true;
  } else if (!damaged && openResult == 0 && checkCount &&
             index->ReadKeyCount() != GetRecordCount()) {
    // A build makes one key per record, so differing counts mean that the index missed changes; it
    // is rebuilt in its own file.
    index->SetReadOnly(false);
    const int16_t built = BuildIndex(indexNo, GetIndexPageSize(), nullptr, true);
    index->SetReadOnly(IsReadOnly());
    if (built != 0) {
      index->Close();
      damaged = true;
    }
  }
  if (damaged || !index->IsOpened()) {
    services_.SetError(kErrIndexDamaged, index->Name());
    return false;
  }
  return true;
}

}  // namespace cvd

namespace cvd {

// Returns 0 when the index may go, which includes an empty slot, else a negative code. Kind 2
// needs no restructure right, kinds 3 and 4 are refused even with it, and while the relation is
// open any observer can veto.
int16_t TCvdRelation::CanRemoveIndex(int16_t indexNo) {
  TCvdIndexFile* index = GetIndex(indexNo);
  if (index == nullptr) return 0;
  const uint8_t kind = ClassifyIndexName(index->Name());
  if (kind == 3 || kind == 4) return -kErrNoPermission;
  if (kind != 2 && (accessMode_ & kamRestructure) == 0) return -kErrNoPermission;
  if (IsOpen()) {
    for (ICvdRelationObserver* observer : observers_) {
      bool allowed = true;
      observer->CanRemoveIndex(static_cast<int8_t>(indexNo), allowed);
      if (!allowed) return -kErrIndexInUse;
    }
  }
  return 0;
}

bool TCvdRelation::RemoveObsoleteIndexes() {
  // Obsolete is a kind 2 index that CanRemoveIndex lets go, or a kind 3 or 4 index marked as
  // damaged.
  auto obsolete = [&](int16_t slot) {
    TCvdIndexFile* index = GetIndex(slot);
    if (index == nullptr) return false;
    const uint8_t kind = ClassifyIndexName(index->Name());
    if (kind == 2) return CanRemoveIndex(slot) == 0;
    return (kind == 3 || kind == 4) && damaged_[index];
  };
  bool any = false;
  for (int16_t slot = GetFirstIndexNo(); slot <= GetLastIndexNo() && !any; ++slot) {
    any = obsolete(slot);
  }
  if (!any) return false;
  if (LockTable() != 0) return false;
  // Downwards, so removing a slot never moves one not yet looked at.
  for (int16_t slot = GetLastIndexNo(); slot >= GetFirstIndexNo(); --slot) {
    if (!obsolete(slot)) continue;
    damaged_.erase(GetIndex(slot));
    DeleteIndex(slot);
    IndexRemoved(static_cast<int8_t>(slot));
  }
  UnlockTable();
  return true;
}

}  // namespace cvd

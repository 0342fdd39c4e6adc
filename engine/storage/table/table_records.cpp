// Records of a table: memo and blob contents, new records, AutoInc values,
// and the record operations that keep the data file, the indexes and the
// memo and blob chains in step.
//
// Divided into: memo and blob access; keys and checks; the record
// operations; AutoInc.
//
// Order of every record operation (a crash between two steps leaves at
// worst an unused chain, never a record that points at a freed one):
//   1. new memo and blob contents are written as new chains;
//   2. the record is written (keys before it on append, after it on modify);
//   3. the chains the record held before are freed.
// An append frees no chains: block numbers its image brings along in the
// columns it writes (a copied record's) name another record's chains.
// A failure before the record is written frees the new chains instead.
// DeleteRecord removes the keys, moves the last record into the hole and
// cuts the file before it frees the deleted record's chains; when a step
// fails it puts back what it did (keys, the moved record) and answers the
// error. The moved record's keys take the hole's number in place where the
// index comes out as a key deletion and insertion would leave it.
//
// Beneath those steps each append, modify and delete runs in a record
// savepoint of the data, memo, blob and index files' cached pages: a
// failure before the operation is complete (a file call that fails in the
// middle of a tree's change, where no step can be put back by another)
// puts those pages back as the operation found them, and the write
// bracket keeps its earlier operations.
//
// Full-text indexes follow the keys: a record's words are buffered per
// index while the operation runs and written once it can no longer fail
// (an append writes them before the record and takes them back when the
// record cannot be written); a failure drops the buffered words.
#include <algorithm>
#include <cstring>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/session/type_names.h"
#include "engine/foundation/session/variant.h"
#include "engine/foundation/time/date_time.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/calculation.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation_bracket.h"
#include "engine/storage/relation/session_context.h"
#include "engine/storage/table/table_fulltext.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/tablefile/blob_file.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/txn/lock_file.h"
#include "platform/os/text_codec.h"

namespace cvd {

void (*TCvdTableRelation::CrashHook)(const char* point) = nullptr;
bool TCvdTableRelation::RekeyInPlace = true;

namespace {

// The default kinds a record operation evaluates: an append its defaults and
// computed columns, a modify the columns computed whenever it is stored.
constexpr uint8_t kValidateAppend = 6;
constexpr uint8_t kValidateModify = 4;
constexpr int32_t kFirstDate = 545;  // 1 January of year 1
// An index whose moved keys could not be rewritten in place this many times
// in a row is asked again only every kRekeyRetryEvery-th delete.
constexpr uint32_t kRekeyTries = 4;
constexpr uint32_t kRekeyRetryEvery = 64;

bool IsChainColumn(int16_t type) { return type == ctMemo || type == ctBlob || type == ctWideMemo; }

std::string WideBytes(std::u16string_view text) {
  std::string bytes(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return bytes;
}

std::u16string WideOfBytes(std::string_view bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                    (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return text;
}

}  // namespace

class TCvdTableRelation::TScratchRecord {
 public:
  // A copy of From's record, or zeros without it.
  TScratchRecord(TCvdTableRelation& table, const uint8_t* from) : table_(table) {
    if (table.scratchRecords_.size() == table.scratchRecordsInUse_) {
      table.scratchRecords_.emplace_back();
    }
    std::vector<uint8_t>& buffer = table.scratchRecords_[table.scratchRecordsInUse_++];
    buffer.resize(table.GetRecordSize());
    if (from != nullptr) {
      std::memcpy(buffer.data(), from, buffer.size());
    } else {
      std::fill(buffer.begin(), buffer.end(), 0);
    }
    // Moving the outer vector keeps every buffer's bytes where they are.
    data_ = buffer.data();
  }
  ~TScratchRecord() { --table_.scratchRecordsInUse_; }
  TScratchRecord(const TScratchRecord&) = delete;
  TScratchRecord& operator=(const TScratchRecord&) = delete;
  uint8_t* Data() const { return data_; }

 private:
  TCvdTableRelation& table_;
  uint8_t* data_;
};

class TCvdTableRelation::TRecordSavepoint {
 public:
  explicit TRecordSavepoint(TCvdTableRelation& table)
      : table_(table), storages_(table.savepointStorages_) {
    if (table.recordSavepoint_ != nullptr) return;
    storages_.clear();
    // An index first opened inside the operation would escape the
    // savepoint: every one is opened now, as the operation would.
    for (int16_t slot = table.GetFirstIndexNo(); slot <= table.GetLastIndexNo(); ++slot) {
      if (table.GetIndex(slot) != nullptr) (void)table.EnsureIndexOpen(slot, false);
    }
    storages_.push_back(&table.dataFile_->Storage());
    if (table.memoFile_ && table.memoFile_->IsOpen()) {
      storages_.push_back(&table.memoFile_->Storage());
    }
    if (table.blobFile_ && table.blobFile_->IsOpen()) {
      storages_.push_back(&table.blobFile_->Storage());
    }
    for (int16_t slot = table.GetFirstIndexNo(); slot <= table.GetLastIndexNo(); ++slot) {
      TCvdIndexFile* index = table.GetIndex(slot);
      if (index != nullptr && index->IsOpened()) storages_.push_back(&index->Tree().Storage());
    }
    recordCount_ = table.dataFile_->GetRecordCount();
    try {
      for (TCvdClientStorage* storage : storages_) {
        storage->BeginSavepoint();
        ++begun_;
      }
    } catch (...) {
      End(false);
      throw;
    }
    table.recordSavepoint_ = this;
  }
  // Without Keep, what the operation changed is put back.
  ~TRecordSavepoint() {
    if (table_.recordSavepoint_ != this) return;
    try {
      RollBack();
    } catch (...) {
    }
  }
  TRecordSavepoint(const TRecordSavepoint&) = delete;
  TRecordSavepoint& operator=(const TRecordSavepoint&) = delete;

  void Keep() {
    if (table_.recordSavepoint_ == this) End(false);
  }

 private:
  void End(bool rollBack) {
    table_.recordSavepoint_ = nullptr;
    for (size_t i = 0; i < begun_; ++i) storages_[i]->EndSavepoint(rollBack);
    begun_ = 0;
  }

  void RollBack() {
    End(true);
    // What the files keep in memory follows their pages back. The chains
    // the operation wrote or meant to free are gone with its pages.
    table_.dataFile_->RestoreRecordCount(recordCount_);
    if (table_.memoFile_ && table_.memoFile_->IsOpen()) (void)table_.memoFile_->ReadHeader();
    if (table_.blobFile_ && table_.blobFile_->IsOpen()) (void)table_.blobFile_->ReadHeader();
    table_.newChains_.clear();
    table_.replacedChains_.clear();
  }

  TCvdTableRelation& table_;
  // The table's own list: one savepoint runs on a table at a time.
  std::vector<TCvdClientStorage*>& storages_;
  size_t begun_ = 0;
  int32_t recordCount_ = 0;
};

void TCvdTableRelation::KeepRecordChanges() {
  if (recordSavepoint_ != nullptr) recordSavepoint_->Keep();
}

// ==== memo and blob access ===============================================================

TCvdBlockedBinaryFile* TCvdTableRelation::ChainFile(int column) {
  const int16_t type = ColumnType(column);
  if (type == ctMemo) return memoFile_.get();
  if (type == ctBlob || type == ctWideMemo) return blobFile_.get();
  return nullptr;
}

int32_t TCvdTableRelation::GetBlobSize(int16_t, int32_t blockNo) {
  TCvdBracket bracket(*this, false);
  if (bracket.Result() != 0) return bracket.Result();
  const int32_t result = blockNo == 0 ? 0 : blobFile_->GetSize(blockNo);
  bracket.End();
  return result;
}

int32_t TCvdTableRelation::GetMemoSize(int16_t, int32_t blockNo) {
  TCvdBracket bracket(*this, false);
  if (bracket.Result() != 0) return bracket.Result();
  const int32_t result = blockNo == 0 ? 0 : memoFile_->GetLength(blockNo);
  bracket.End();
  return result;
}

int32_t TCvdTableRelation::GetBlobType(int16_t, int32_t blockNo) {
  TCvdBracket bracket(*this, false);
  if (bracket.Result() != 0) return bracket.Result();
  const int32_t result = blockNo == 0 ? 0 : blobFile_->GetType(blockNo);
  bracket.End();
  return result;
}

int16_t TCvdTableRelation::ReadMemo(int16_t, int32_t blockNo, std::string& text, bool crAsSpace,
                                    int32_t maxLength) {
  text.clear();
  if (blockNo == 0) return 0;
  const int32_t r = memoFile_->ReadText(blockNo, text, crAsSpace, maxLength);
  return r < 0 ? Fail(-r, Name()) : 0;
}

int16_t TCvdTableRelation::ReadBlob(int16_t, int32_t blockNo, std::string& data) {
  data.clear();
  if (blockNo == 0) return 0;
  const int32_t r = blobFile_->ReadValue(blockNo, data);
  return r < 0 ? Fail(-r, Name()) : 0;
}

int16_t TCvdTableRelation::ReadWideMemo(int16_t, int32_t blockNo, std::u16string& text) {
  text.clear();
  if (blockNo == 0) return 0;
  std::string bytes;
  const int32_t r = blobFile_->ReadValue(blockNo, bytes);
  if (r < 0) return Fail(-r, Name());
  text = WideOfBytes(bytes);
  return 0;
}

int16_t TCvdTableRelation::WriteChainValue(uint8_t* buffer, int column, std::string_view bytes) {
  TCvdBlockedBinaryFile* file = ChainFile(column);
  if (file == nullptr) return Fail(kErrTypeMismatch, Name());
  int32_t oldBlock = 0;
  GetBlockNo(buffer, column, oldBlock);
  const auto write = [&] { return file->WriteValue(oldBlock, bytes, TCvdOldChain::Keep); };
  // A file found damaged (at open, or by this write on its free list) whose
  // chains are whole gets a new free list and the write another try;
  // otherwise it refuses the write.
  int32_t block = file->Damaged() ? file->DamagedCode() : write();
  if (block == file->DamagedCode() && file->Damaged() && RebuildFreeList(*file) == 0) {
    block = write();
  }
  if (block < 0) return Fail(-block, Name());
  if (block > 0) newChains_.push_back({file, block});
  if (oldBlock > 0) replacedChains_.push_back({file, oldBlock});
  PutBlockNumber(buffer, column, block);
  return 0;
}

int16_t TCvdTableRelation::WriteMemo(uint8_t* buffer, int16_t column, std::string_view text) {
  return WriteChainValue(buffer, column, text);
}

int16_t TCvdTableRelation::WriteBlob(uint8_t* buffer, int16_t column, std::string_view data) {
  return WriteChainValue(buffer, column, data);
}

int16_t TCvdTableRelation::WriteWideMemo(uint8_t* buffer, int16_t column,
                                         std::u16string_view text) {
  return WriteChainValue(buffer, column, WideBytes(text));
}

void TCvdTableRelation::FreeReplacedChains() {
  // A damaged chain cannot be given back; it stays lost rather than
  // failing an operation whose record is already written.
  for (const TPendingChain& chain : replacedChains_) (void)chain.File->DeleteChain(chain.Block);
  replacedChains_.clear();
  newChains_.clear();
}

void TCvdTableRelation::FreeNewChains() {
  for (const TPendingChain& chain : newChains_) (void)chain.File->DeleteChain(chain.Block);
  newChains_.clear();
  replacedChains_.clear();
}

void TCvdTableRelation::ForgetChains(uint8_t* record, const TCvdBlobDataList& blobValues) {
  for (const TCvdBlobData& value : blobValues) {
    if (value.Column < 1 || value.Column > ColumnCount()) continue;
    if (IsChainColumn(ColumnType(value.Column))) PutBlockNumber(record, value.Column, 0);
  }
}

void TCvdTableRelation::FreeChainsOf(const uint8_t* buffer) {
  for (int column = 1; column <= ColumnCount(); ++column) {
    if (!IsChainColumn(ColumnType(column))) continue;
    int32_t block = 0;
    GetBlockNo(buffer, column, block);
    if (block > 0) (void)ChainFile(column)->DeleteChain(block);
  }
}

int16_t TCvdTableRelation::WriteBlobValues(uint8_t* buffer, const TCvdBlobDataList& blobValues) {
  for (const TCvdBlobData& value : blobValues) {
    if (value.Column < 1) continue;
    if (value.Column > ColumnCount()) return Fail(kErrColumnNotFound, Name());
    int16_t r = 0;
    switch (ColumnType(value.Column)) {
      case ctMemo: r = WriteMemo(buffer, static_cast<int16_t>(value.Column), value.Text); break;
      case ctBlob: r = WriteBlob(buffer, static_cast<int16_t>(value.Column), value.Text); break;
      case ctWideMemo:
        r = WriteWideMemo(buffer, static_cast<int16_t>(value.Column), value.WideText);
        break;
      default: break;
    }
    if (r < 0) return r;
  }
  return 0;
}

int16_t TCvdTableRelation::CollectBlobValues(const uint8_t* buffer, bool fullTextOnly,
                                             TCvdBlobDataList& list,
                                             const TCvdBlobDataList* changedColumns,
                                             bool onlyChanged) {
  list.assign(static_cast<size_t>(ColumnCount()), TCvdBlobData{});
  if (fullTextOnly && !HasFullTextIndexes()) return 0;
  for (int column = 1; column <= ColumnCount(); ++column) {
    const int16_t type = ColumnType(column);
    if (!IsChainColumn(type)) continue;
    if (fullTextOnly && !fullText_->CoversColumn(column)) continue;
    if (onlyChanged) {
      const bool named =
          changedColumns != nullptr &&
          std::any_of(changedColumns->begin(), changedColumns->end(),
                      [column](const TCvdBlobData& d) { return d.Column == column; });
      if (!named) continue;
    }
    int32_t block = 0;
    GetBlockNo(buffer, column, block);
    TCvdBlobData& entry = list[static_cast<size_t>(column - 1)];
    entry.Column = column;
    if (block <= 0) continue;
    std::string bytes;
    const int32_t r = ChainFile(column)->ReadValue(block, bytes);
    if (r < 0) return Fail(-r, Name());
    if (type == ctWideMemo) {
      entry.WideText = WideOfBytes(bytes);
    } else {
      entry.Text = std::move(bytes);
    }
  }
  return 0;
}

int16_t TCvdTableRelation::CollectSwappedChains(const uint8_t* buffer, const uint8_t* base,
                                                const TCvdBlobDataList& named,
                                                TCvdBlobDataList& list) {
  list.clear();
  TCvdBlobDataList swapped;
  for (int column = 1; column <= ColumnCount(); ++column) {
    if (!IsChainColumn(ColumnType(column))) continue;
    if (std::any_of(named.begin(), named.end(),
                    [column](const TCvdBlobData& d) { return d.Column == column; })) {
      continue;
    }
    int32_t block = 0;
    int32_t baseBlock = 0;
    GetBlockNo(buffer, column, block);
    if (base != nullptr) GetBlockNo(base, column, baseBlock);
    if (block != baseBlock) swapped.push_back({column, {}, {}});
  }
  if (swapped.empty()) return 0;
  return CollectBlobValues(buffer, true, list, &swapped, true);
}

// ==== keys and checks ====================================================================

int16_t TCvdTableRelation::CheckUniqueKeys(const uint8_t* buffer, int32_t recordNo) {
  for (int16_t slot = GetFirstIndexNo(); slot <= GetLastIndexNo(); ++slot) {
    if (GetIndex(slot) == nullptr) continue;
    if (!GetIndex(slot)->IsOpened()) {
      std::string name = GetIndex(slot)->Name();
      if (!EnsureIndexOpen(slot, true)) return Fail(kErrIndexDamaged, name);
    }
    TCvdIndexFile& index = *GetIndex(slot);
    if (!index.IsUnique()) continue;
    uint8_t* key0 = index.GetKeyBuffer(0);
    uint8_t* key1 = index.GetKeyBuffer(1);
    KeyBuilderOf(index).Build(buffer, key0, recordNo);
    std::memcpy(key1, key0, index.KeySize());
    ThvMemory::WriteInteger(key1, 0, 0);
    // The index has told the session of its failure; the answer names it.
    const int r = index.FindKey(key1);
    if (r < 0) return Fail(kErrIndexRead, index.Name());
    if (r == 0 && KeyComparerOf(index).Match(key0, key1) &&
        ThvMemory::ReadInteger(key1, 0) != recordNo) {
      std::string fields;
      GetIndexFieldsText(slot, false, fields, 0, false);
      return Fail(kErrNotUnique, fields);
    }
  }
  return 0;
}

int16_t TCvdTableRelation::CheckConstraints(const uint8_t* buffer) {
  for (int32_t i = 0; i < GetCheckCount(); ++i) {
    TCvdCheckDef& check = GetCheck(i);
    TCvdCondition* condition = check.Condition();
    if (condition == nullptr) continue;
    try {
      if (condition->PreparedHandle() != GetGlobalHandle()) {
        condition->Unprepare();
        condition->Prepare(GetGlobalHandle());
      }
      if (!condition->EvaluateRecord(GetGlobalHandle(), buffer)) {
        return Fail(kErrCheckFailed, os::WideToAnsi(condition->Text()));
      }
    } catch (...) {
      return Fail(CurrentFailure());
    }
  }
  return 0;
}

int16_t TCvdTableRelation::CheckForeignKeys(const uint8_t* buffer) {
  if (!ForeignKeyHook()) return 0;
  for (int32_t i = 0; i < GetForeignKeyCount(); ++i) {
    const int16_t r = ForeignKeyHook()(*this, GetForeignKey(i), buffer);
    if (r < 0) return r;
  }
  return 0;
}

void TCvdTableRelation::DeleteKeysAbove(const uint8_t* buffer, int32_t recordNo, int16_t lastSlot) {
  for (int16_t slot = GetFirstIndexNo(); slot < lastSlot; ++slot) {
    TCvdIndexFile* index = GetIndex(slot);
    if (index == nullptr || !index->IsOpened()) continue;
    uint8_t* key = index->GetKeyBuffer(0);
    KeyBuilderOf(*index).Build(buffer, key, recordNo);
    (void)CompleteStoredKey(*index, key);
    (void)index->DeleteKey(key);
  }
}

int16_t TCvdTableRelation::InsertKeys(const uint8_t* buffer, int32_t recordNo) {
  for (int16_t slot = GetFirstIndexNo(); slot <= GetLastIndexNo(); ++slot) {
    if (GetIndex(slot) == nullptr || !EnsureIndexOpen(slot, false)) continue;
    TCvdIndexFile& index = *GetIndex(slot);
    uint8_t* key = index.GetKeyBuffer(0);
    KeyBuilderOf(index).Build(buffer, key, recordNo);
    if (index.InsertKey(key) != 0) {
      const int16_t result = Fail(kErrIndexInsert, index.Name());
      DeleteKeysAbove(buffer, recordNo, slot);
      return result;
    }
  }
  return 0;
}

int16_t TCvdTableRelation::UpdateKeys(const uint8_t* newBuffer, const uint8_t* oldBuffer,
                                      int32_t recordNo) {
  bool insertFailed = false;
  bool deleteFailed = false;
  std::string insertName;
  std::string deleteName;
  for (int16_t slot = GetFirstIndexNo(); slot <= GetLastIndexNo(); ++slot) {
    if (GetIndex(slot) == nullptr || !EnsureIndexOpen(slot, true)) continue;
    TCvdIndexFile& index = *GetIndex(slot);
    const auto keySize = static_cast<size_t>(index.KeySize());
    if (keyPair_.size() < 2 * keySize) keyPair_.resize(2 * keySize);
    uint8_t* oldKey = keyPair_.data();
    uint8_t* newKey = oldKey + keySize;
    TCvdKeyBuilder& builder = KeyBuilderOf(index);
    builder.Build(oldBuffer, oldKey, recordNo);
    builder.Build(newBuffer, newKey, recordNo);
    // What the inserter put in stays with the record.
    if (!builder.FilledParts().empty()) {
      (void)CompleteStoredKey(index, oldKey);
      CopyFilledParts(index, oldKey, newKey);
    }
    if (KeyComparerOf(index).Match(oldKey, newKey) && std::memcmp(oldKey, newKey, keySize) == 0) {
      continue;
    }
    if (index.DeleteKey(oldKey) != 0 && !deleteFailed) {
      deleteFailed = true;
      deleteName = index.Name();
    }
    if (index.InsertKey(newKey) != 0 && !insertFailed) {
      insertFailed = true;
      insertName = index.Name();
    }
  }
  if (insertFailed) return Fail(kErrIndexInsert, insertName);
  if (deleteFailed) return Fail(kErrIndexDelete, deleteName);
  return 0;
}

// ==== record operations ==================================================================

int16_t TCvdTableRelation::FailInRecordOperation() {
  TCvdFailure failure = CurrentFailure();
  // The file layer's code stands (a failed write carries write failed); its
  // text is the layer's, the table's answer names the file.
  try {
    throw;
  } catch (const ECvdFileFailure&) {
    failure.FileLayer = true;
  } catch (...) {
  }
  const int16_t result = Fail(failure);
  // What a record that was not written left pending goes; a second failure
  // on the way out does not replace the first.
  try {
    FreeNewChains();
    DiscardFullTextChanges();
  } catch (...) {
  }
  return result;
}

int16_t TCvdTableRelation::RefuseWithoutRight(uint16_t right) {
  if (bypassRights_ || (AccessMode() & right) != 0) return 0;
  return Fail(kErrNoTableWriteRight, fileName_);
}

int16_t TCvdTableRelation::InitRecord(uint8_t* buffer) {
  // Callers start from a scratch or work record that may hold another
  // record's bytes.
  std::memset(buffer, 0, GetRecordSize());
  for (int column = 1; column <= ColumnCount(); ++column) {
    const TCvdColumnDef& def = GetColumnDef(column);
    if (def.IsNullable()) continue;
    if (def.Type() == ctDate) PutIntegerValue(buffer, column, false, kFirstDate);
    if (def.Type() == ctTimeStamp) PutTimeStampValue(buffer, column, false, {kFirstDate, 0});
  }
  return HasAutoIncColumn() ? AssignAutoInc(buffer) : 0;
}

int16_t TCvdTableRelation::ValidateRecord(uint8_t* buffer, uint8_t kindMask) {
  if (!HasColumnKind(kindMask)) return 0;
  const size_t size = GetRecordSize();
  std::vector<uint8_t> copy(buffer, buffer + size);
  const uint16_t handle = GetGlobalHandle();
  TCvdSessionContext* session = SessionContextOf(Services());
  TCvdRelationSet set = HandleSet();
  std::vector<int> columns;
  for (int column = 1; column <= ColumnCount(); ++column) {
    const TCvdColumnDef& def = GetColumnDef(column);
    if ((def.DefaultKind() & kindMask) == 0 || def.Expression() == nullptr) continue;
    columns.push_back(column);
  }
  int code = 0;
  std::string text;
  try {
    for (int column : columns) {
      TCvdCalculation& calc = *GetColumnDef(column).Expression();
      calc.Unprepare();
      calc.Prepare(handle);
      UnionHandleSets(set, calc.UsedRelations(), set);
    }
  } catch (...) {
    const TCvdFailure caught = CurrentFailure();
    code = caught.Code;
    text = caught.Argument;
  }
  bool inSet = false;
  if (code == 0 && session != nullptr) {
    if (const int16_t r = session->BeginReadSet(set); r < 0) {
      code = -r;
    } else {
      inSet = true;
    }
  }
  if (code == 0) {
    try {
      // Columns that depend on each other settle round by round; a round
      // that changes nothing ends it.
      for (int round = 0; round < ColumnCount(); ++round) {
        bool changed = false;
        for (int column : columns) {
          const TCvdColumnDef& def = GetColumnDef(column);
          TCvdVariant value;
          def.Expression()->Evaluate(handle, buffer, value);
          if (VariantIsNull(value) || VariantIsEmpty(value)) {
            if (!def.IsNullable()) RaiseEngineError(kErrNotNullable, def.Name());
          } else if (!TypeSupportsOperator(def.Type(), value.ValueType())) {
            const std::u16string valueType(FixedMelloTypeName(value.ValueType()));
            RaiseEngineError(kErrTypeMismatch, os::WideToAnsi(valueType) + "->" +
                                                   std::string(InternalTypeName(def.Type())));
          }
          if (const int16_t r = SetColumnValue(buffer, column, value); r < 0) {
            RaiseEngineError(-r, def.Name());
          }
          std::string before;
          std::string after;
          GetValueText(copy.data(), column, before);
          GetValueText(buffer, column, after);
          if (before != after) changed = true;
        }
        if (!changed) break;
        std::copy(buffer, buffer + size, copy.begin());
      }
    } catch (...) {
      const TCvdFailure caught = CurrentFailure();
      code = caught.Code;
      text = caught.Argument;
    }
  }
  if (inSet) session->EndReadSet(set);
  if (code == 0) return 0;
  Services().SetError(code, text);
  return static_cast<int16_t>(-code);
}

int32_t TCvdTableRelation::AppendLocked(uint8_t* record, const TCvdBlobDataList& blobValues) {
  if (!dataFile_->CanAppend()) return Fail(kErrCapacity, fileName_);
  const int32_t recordNo = dataFile_->GetRecordCount() + 1;
  if (!SkipIntegrity) {
    // Appends and modifies are validated here alone, on the record as it is
    // stored, whoever calls: accessors, cursors and lookups alike.
    if (const int16_t r = ValidateRecord(record, kValidateAppend); r < 0) return r;
    if (const int16_t r = CheckUniqueKeys(record, recordNo); r < 0) return r;
    if (const int16_t r = CheckConstraints(record); r < 0) return r;
    if (const int16_t r = CheckForeignKeys(record); r < 0) return r;
  }
  // InsertKeys builds the keys again rather than taking CheckUniqueKeys':
  // the record changes in between (ForgetChains and WriteBlobValues store
  // new first-block numbers, through which an expression key reads a memo
  // or blob column), and a key part that is a session variable or an
  // expression may change its value while the checks and the foreign-key
  // hook run language code. The unique check's search still spares the
  // insert its descent where nothing moved: the tree takes the place that
  // search left only while its nodes are unchanged and the key built here
  // lies between that place's neighbours (TCvdBTree::Insert).
  // A new record owns no chains yet: a block number its buffer brings along
  // (a copied record's) names another record's chain, which the new
  // contents replace in the buffer but must not free.
  ForgetChains(record, blobValues);
  if (const int16_t r = WriteBlobValues(record, blobValues); r < 0) {
    FreeNewChains();
    return r;
  }
  Crash("append:chains");
  if (const int16_t r = InsertKeys(record, recordNo); r < 0) {
    FreeNewChains();
    return r;
  }
  const bool fullText = HasFullTextIndexes();
  TCvdBlobDataList words;
  bool wordsAdded = false;
  // A record that is not written takes back its keys, its words once they
  // are in the full-text indexes, and its new chains, whether it failed by
  // result or by exception.
  const auto takeBack = [&] {
    if (wordsAdded) {
      RemoveFullTextWords(record, words, recordNo);
      (void)FlushFullTextIndexes();
    }
    DeleteKeysAbove(record, recordNo, static_cast<int16_t>(GetLastIndexNo() + 1));
    FreeNewChains();
  };
  int32_t result = 0;
  bool dataFileFailed = false;
  try {
    if (fullText) {
      result = CollectSwappedChains(record, nullptr, blobValues, words);
      if (result == 0) {
        words.insert(words.end(), blobValues.begin(), blobValues.end());
        wordsAdded = true;
        AddFullTextWords(record, words, recordNo);
        (void)FlushFullTextIndexes();
      }
    }
    if (result == 0) {
      Crash("append:keys");
      result = dataFile_->AppendRecord(record);
      dataFileFailed = result < 0;
    }
  } catch (...) {
    takeBack();
    throw;
  }
  if (result < 0) {
    takeBack();
    return dataFileFailed ? Fail(-result, fileName_) : result;
  }
  FreeReplacedChains();
  return result;
}

int32_t TCvdTableRelation::AppendRecord(const uint8_t* buffer, const TCvdBlobDataList& blobValues) {
  if (!IsOpen()) return -kErrReadFailed;
  // The one check of the insert right on an append: an accessor passes
  // this answer on as its own, so callers of either see one code.
  if (!bypassRights_ && (AccessMode() & kamInsert) == 0) return Fail(kErrNoPermission, "");
  TCvdBracket bracket(*this, true);
  if (bracket.Result() != 0) return bracket.Result();
  int32_t result = 0;
  try {
    const TScratchRecord record(*this, buffer);
    TRecordSavepoint savepoint(*this);
    result = AppendLocked(record.Data(), blobValues);
    if (result > 0) savepoint.Keep();
    NotifyRefreshed();
    if (result > 0) {
      if (const int16_t r = LogChange(0, result, {}, nullptr); r < 0) result = r;
    }
    Crash("append:done");
  } catch (...) {
    result = FailInRecordOperation();
  }
  if (const int16_t r = bracket.End(); r < 0 && result > 0) return r;
  return result;
}

int16_t TCvdTableRelation::ModifyLocked(uint8_t* record, const uint8_t* oldBuffer, int32_t recordNo,
                                        const TCvdBlobDataList& blobValues) {
  if (!SkipIntegrity) {
    if (const int16_t r = ValidateRecord(record, kValidateModify); r < 0) return r;
    if (const int16_t r = CheckUniqueKeys(record, recordNo); r < 0) return r;
    if (const int16_t r = CheckConstraints(record); r < 0) return r;
    if (const int16_t r = CheckForeignKeys(record); r < 0) return r;
    if (UpdateHook()) {
      if (const int16_t r = UpdateHook()(*this, record, 1, oldBuffer); r < 0) return r;
    }
  }
  TCvdBlobDataList old;
  const bool logging = redoLog_ != nullptr && Services().GetTransactionState() != 0;
  const bool fullText = HasFullTextIndexes();
  if (logging) {
    if (const int16_t r = CollectBlobValues(oldBuffer, false, old, &blobValues, true); r < 0)
      return r;
  }
  if (fullText) {
    // Beyond the columns BlobValues names, the chains the buffers swap.
    TCvdBlobDataList oldWords;
    TCvdBlobDataList oldSwapped;
    TCvdBlobDataList newWords;
    int16_t r = CollectBlobValues(oldBuffer, true, oldWords, &blobValues, true);
    if (r == 0) r = CollectSwappedChains(oldBuffer, record, blobValues, oldSwapped);
    if (r == 0) r = CollectSwappedChains(record, oldBuffer, blobValues, newWords);
    if (r < 0) return r;
    oldWords.insert(oldWords.end(), oldSwapped.begin(), oldSwapped.end());
    newWords.insert(newWords.end(), blobValues.begin(), blobValues.end());
    RemoveFullTextWords(oldBuffer, oldWords, recordNo);
    AddFullTextWords(record, newWords, recordNo);
  }
  if (const int16_t r = WriteBlobValues(record, blobValues); r < 0) {
    if (fullText) DiscardFullTextChanges();
    FreeNewChains();
    return r;
  }
  Crash("modify:chains");
  if (const int32_t r = dataFile_->WriteRecord(recordNo, record); r < 0) {
    if (fullText) DiscardFullTextChanges();
    FreeNewChains();
    return Fail(-r, fileName_);
  }
  Crash("modify:record");
  const int16_t keys = UpdateKeys(record, oldBuffer, recordNo);
  // Keys that cannot follow the record take the record back with them
  // where the operation has a savepoint (it puts the pages back): record
  // and keys never disagree.
  if (keys < 0 && recordSavepoint_ != nullptr) {
    if (fullText) DiscardFullTextChanges();
    return keys;
  }
  FreeReplacedChains();
  KeepRecordChanges();
  if (fullText) (void)FlushFullTextIndexes();
  NotifyRecordChanged(recordNo);
  const int16_t logged = LogChange(1, recordNo, old, oldBuffer);
  if (keys < 0) return keys;
  if (logged < 0) return logged;
  if (!SkipIntegrity && UpdateHook()) return UpdateHook()(*this, record, 0, oldBuffer);
  return 0;
}

int16_t TCvdTableRelation::ModifyRecord(const uint8_t* newBuffer, const uint8_t* oldBuffer,
                                        int32_t recordNo, const TCvdBlobDataList& blobValues) {
  if (!IsOpen()) return -kErrReadFailed;
  if (const int16_t r = RefuseWithoutRight(kamModify); r < 0) return r;
  TCvdBracket bracket(*this, true);
  if (bracket.Result() != 0) return bracket.Result();
  int16_t result = 0;
  try {
    const TScratchRecord record(*this, newBuffer);
    const TScratchRecord old(*this, oldBuffer);
    if (recordNo < 1 || recordNo > dataFile_->GetRecordCount()) {
      result = Fail(kErrRecordNotFound, "");
    } else {
      TRecordSavepoint savepoint(*this);
      result = ModifyLocked(record.Data(), old.Data(), recordNo, blobValues);
    }
  } catch (...) {
    result = FailInRecordOperation();
  }
  if (const int16_t r = bracket.End(); r < 0 && result == 0) return r;
  return result;
}

int16_t TCvdTableRelation::DeleteLocked(const uint8_t* buffer, int32_t recordNo,
                                        int32_t& movedFrom) {
  const int32_t last = dataFile_->GetRecordCount();
  movedFrom = 0;
  if (recordNo < 1 || recordNo > last) return Fail(kErrRecordNotFound, "");
  if (!SkipIntegrity && DeleteHook()) {
    if (const int16_t r = DeleteHook()(*this, 1, buffer); r < 0) return r;
  }
  TCvdBlobDataList old;
  const bool logging = redoLog_ != nullptr && Services().GetTransactionState() != 0;
  const bool fullText = HasFullTextIndexes();
  if (logging || fullText) {
    if (const int16_t r = CollectBlobValues(buffer, !logging, old, nullptr, false); r < 0) return r;
  }
  // Keys of the deleted record; a failure puts back the ones removed.
  const int16_t lastSlot = GetLastIndexNo();
  for (int16_t slot = GetFirstIndexNo(); slot <= lastSlot; ++slot) {
    if (GetIndex(slot) == nullptr || !EnsureIndexOpen(slot, false)) continue;
    TCvdIndexFile& index = *GetIndex(slot);
    uint8_t* key = index.GetKeyBuffer(0);
    KeyBuilderOf(index).Build(buffer, key, recordNo);
    (void)CompleteStoredKey(index, key);
    if (index.DeleteKey(key) != 0) {
      const std::string name = index.Name();
      for (int16_t back = GetFirstIndexNo(); back < slot; ++back) {
        TCvdIndexFile* done = GetIndex(back);
        if (done == nullptr || !done->IsOpened()) continue;
        uint8_t* k = done->GetKeyBuffer(0);
        KeyBuilderOf(*done).Build(buffer, k, recordNo);
        (void)done->InsertKey(k);
      }
      return Fail(kErrIndexDelete, name);
    }
  }
  if (fullText) RemoveFullTextWords(buffer, old, recordNo);
  Crash("delete:keys");
  const TScratchRecord movedRecord(*this, nullptr);
  const uint8_t* moved = nullptr;
  if (recordNo < last) {
    moved = movedRecord.Data();
    int32_t r = dataFile_->ReadRecord(last, movedRecord.Data());
    int16_t failedSlot = -1;
    int errorCode = 0;
    if (r >= 0) {
      for (int16_t slot = GetFirstIndexNo(); slot <= lastSlot; ++slot) {
        if (GetIndex(slot) == nullptr || !EnsureIndexOpen(slot, true)) continue;
        TCvdIndexFile& index = *GetIndex(slot);
        uint8_t* key = index.GetKeyBuffer(0);
        // Only the record number in front differs between the two keys.
        KeyBuilderOf(index).Build(moved, key, last);
        (void)CompleteStoredKey(index, key);
        uint8_t* target = index.GetKeyBuffer(1);
        std::memcpy(target, key, index.KeySize());
        ThvMemory::WriteInteger(target, 0, recordNo);
        // Often the new number keeps the key where it stands (in a unique
        // index unless its leaf is at the minimum): then one search instead
        // of two leaves the same nodes.
        if (rekeyMisses_.size() <= static_cast<size_t>(slot)) rekeyMisses_.resize(slot + 1);
        uint32_t& misses = rekeyMisses_[static_cast<size_t>(slot)];
        if (RekeyInPlace && (misses < kRekeyTries || misses % kRekeyRetryEvery == 0)) {
          if (const int replaced = index.ReplaceKey(key, target); replaced != 1) {
            if (replaced == 0) {
              misses = 0;
              continue;
            }
            failedSlot = slot;
            errorCode = kErrIndexDelete;
            break;
          }
        }
        ++misses;
        if (index.DeleteKey(key) != 0) {
          failedSlot = slot;
          errorCode = kErrIndexDelete;
          break;
        }
        if (index.InsertKey(target) != 0) {
          (void)index.InsertKey(key);
          failedSlot = slot;
          errorCode = kErrIndexInsert;
          break;
        }
      }
    } else {
      failedSlot = GetFirstIndexNo();
      errorCode = -r;
    }
    Crash("delete:rekeyed");
    if (failedSlot < 0 && fullText) {
      TCvdBlobDataList movedValues;
      if (const int16_t c = CollectBlobValues(moved, true, movedValues, nullptr, false); c < 0) {
        failedSlot = static_cast<int16_t>(lastSlot + 1);
        errorCode = -c;
      } else {
        RemoveFullTextWords(moved, movedValues, last);
        AddFullTextWords(moved, movedValues, recordNo);
      }
    }
    if (failedSlot < 0) {
      r = dataFile_->WriteRecord(recordNo, movedRecord.Data());
      if (r < 0) {
        failedSlot = static_cast<int16_t>(lastSlot + 1);
        errorCode = -r;
      }
    }
    if (failedSlot >= 0) {
      // Back to where the deletion started: the moved record's keys under
      // its old number, the deleted record's keys again.
      if (fullText) DiscardFullTextChanges();
      RekeyBack(moved, recordNo, last, failedSlot);
      (void)InsertKeys(buffer, recordNo);
      return Fail(errorCode, errorCode == kErrIndexInsert || errorCode == kErrIndexDelete
                                 ? std::string()
                                 : fileName_);
    }
    movedFrom = last;
  }
  Crash("delete:moved");
  if (const int32_t r = dataFile_->RemoveLastRecord(); r < 0) {
    if (fullText) DiscardFullTextChanges();
    if (moved != nullptr) {
      // The hole's old contents come back; the moved record keeps its place.
      (void)dataFile_->WriteRecord(recordNo, const_cast<uint8_t*>(buffer));
      RekeyBack(moved, recordNo, last, static_cast<int16_t>(lastSlot + 1));
    }
    (void)InsertKeys(buffer, recordNo);
    movedFrom = 0;
    return Fail(-r, fileName_);
  }
  // Other sessions follow the move through the change file. One that
  // cannot take it throws here, while the savepoint still takes the whole
  // deletion back: the answer and the table agree.
  PublishDeletion(recordNo, movedFrom);
  if (fullText) (void)FlushFullTextIndexes();
  Crash("delete:removed");
  // Only now that no record points at them may the chains go.
  FreeChainsOf(buffer);
  KeepRecordChanges();
  const int16_t logged = LogChange(2, recordNo, old, buffer);
  if (!SkipIntegrity && DeleteHook()) (void)DeleteHook()(*this, 0, buffer);
  return logged;
}

void TCvdTableRelation::PublishDeletion(int32_t recordNo, int32_t movedFrom) {
  if (!lockFile_) return;
  if (movedFrom > 0) lockFile_->MoveRecordLock(movedFrom, recordNo);
  try {
    lockFile_->AppendChange(movedFrom > 0 ? movedFrom : recordNo, recordNo);
  } catch (...) {
    // Nobody else may lock the deleted record: the lock that followed the
    // moved record goes back to it alone.
    if (movedFrom > 0) {
      try {
        lockFile_->MoveRecordLock(recordNo, movedFrom);
      } catch (...) {
      }
    }
    throw;
  }
}

// Undoes a re-keying: the record's keys under From go back to To in the
// slots before EndSlot. Failures are ignored: it runs only on a path that
// already reports an error.
void TCvdTableRelation::RekeyBack(const uint8_t* record, int32_t from, int32_t to,
                                  int16_t endSlot) {
  for (int16_t slot = GetFirstIndexNo(); slot < endSlot; ++slot) {
    TCvdIndexFile* index = GetIndex(slot);
    if (index == nullptr || !index->IsOpened()) continue;
    uint8_t* key = index->GetKeyBuffer(0);
    KeyBuilderOf(*index).Build(record, key, from);
    (void)CompleteStoredKey(*index, key);
    (void)index->DeleteKey(key);
    ThvMemory::WriteInteger(key, 0, to);
    (void)index->InsertKey(key);
  }
}

int16_t TCvdTableRelation::DeleteRecord(const uint8_t* buffer, int32_t recordNo) {
  if (!IsOpen()) return -kErrReadFailed;
  if (const int16_t r = RefuseWithoutRight(kamDelete); r < 0) return r;
  if (LockRecord(recordNo, nullptr) != 0) return Fail(kErrRecordLocked, fileName_);
  UnlockRecord(recordNo);
  TCvdBracket bracket(*this, true);
  if (bracket.Result() != 0) return bracket.Result();
  int16_t result = 0;
  const int32_t count = dataFile_->GetRecordCount();
  int32_t movedFrom = 0;
  try {
    const TScratchRecord image(*this, buffer);
    TRecordSavepoint savepoint(*this);
    result = DeleteLocked(image.Data(), recordNo, movedFrom);
  } catch (...) {
    result = FailInRecordOperation();
  }
  try {
    // Told whenever the record is gone, also when its undo entry failed.
    if (dataFile_->GetRecordCount() < count) NotifyRecordMoved(recordNo, movedFrom);
  } catch (...) {
    // Only a first failure is recorded.
    if (result == 0) result = FailInRecordOperation();
  }
  if (const int16_t r = bracket.End(); r < 0 && result == 0) return r;
  return result;
}

int32_t TCvdTableRelation::DeleteAllWait(bool wait) {
  if (!IsOpen()) return -kErrReadFailed;
  if (const int16_t r = RefuseWithoutRight(kamDelete); r < 0) return r;
  // No undo entry could bring the records back.
  if (Services().GetTransactionState() != 0 && !Temporary()) {
    return Fail(kErrTransactionRunning, fileName_);
  }
  if (const int16_t r = BeginWriteWait(wait); r != 0) return r;
  // Begun with the wait of the caller's choice; ended by this scope.
  TCvdBracket bracket(*this, true, TCvdBracket::kAlreadyBegun);
  int32_t count = 0;
  int16_t result = 0;
  {
    count = dataFile_->GetRecordCount();
    int32_t r = dataFile_->DeleteAllRecords();
    if (r >= 0 && HasAutoIncColumn()) r = dataFile_->WriteAutoIncCounter(1);
    if (r >= 0 && memoFile_ && memoFile_->IsOpen()) r = memoFile_->Clear();
    if (r >= 0 && blobFile_ && blobFile_->IsOpen()) r = blobFile_->Clear();
    if (r < 0) result = Fail(-r, fileName_);
    if (result == 0) result = Flush(false);
    // The records are gone by now: every index is emptied, also past one
    // that fails, and the first failure is answered with its index named.
    // An index not opened yet is opened first, as the other rebuilds do;
    // the rebuild takes only an open one.
    int16_t indexResult = 0;
    for (int16_t slot = GetFirstIndexNo(); result == 0 && slot <= GetLastIndexNo(); ++slot) {
      TCvdIndexFile* index = GetIndex(slot);
      if (index == nullptr) continue;
      const std::string name = index->Name();
      int16_t r = EnsureIndexOpen(slot, false)
                      ? BuildIndex(slot, GetIndexPageSize(), nullptr, true)
                      : static_cast<int16_t>(Services().ErrorCode() < 0 ? Services().ErrorCode()
                                                                        : -kErrIndexDamaged);
      if (r >= 0 || indexResult < 0) continue;
      if (Services().ErrorCode() != r) r = Fail(-r, name);
      indexResult = r;
    }
    if (result == 0) result = RebuildFullTextIndexes();
    if (result == 0) result = Flush(false);
    if (result == 0) result = indexResult;
  }
  NotifyAllDeleted();
  bracket.End();
  return result < 0 ? result : count;
}

// ==== AutoInc ============================================================================

int16_t TCvdTableRelation::AssignAutoInc(uint8_t* buffer) {
  if (!HasAutoIncColumn()) return -kErrNoAutoInc;
  if (const int16_t r = RefuseWithoutRight(kamInsert); r < 0) return r;
  TCvdBracket bracket(*this, true);
  if (bracket.Result() != 0) return bracket.Result();
  dataFile_->AssignAutoIncValue(buffer);
  return bracket.End();
}

int16_t TCvdTableRelation::AdjustAutoInc(const uint8_t* buffer) {
  if (!HasAutoIncColumn()) return -kErrNoAutoInc;
  dataFile_->AdjustAutoIncCounter(buffer);
  return 0;
}

void TCvdTableRelation::ReleaseAutoInc(int32_t value) {
  if (!HasAutoIncColumn()) return;
  TCvdBracket bracket(*this, true);
  if (bracket.Result() != 0) return;
  dataFile_->ReleaseAutoIncValue(value);
  bracket.End();
}

int32_t TCvdTableRelation::GetNextAutoInc() {
  if (!IsOpen()) return 0;
  const int32_t value = dataFile_->ReadAutoIncCounter();
  return value < 0 ? static_cast<int32_t>(dataFile_->AutoIncCounter()) : value;
}

void TCvdTableRelation::SetNextAutoInc(int32_t value) {
  TCvdBracket bracket(*this, true);
  if (bracket.Result() != 0) return;
  (void)dataFile_->WriteAutoIncCounter(value);
  bracket.End();
}

int16_t TCvdTableRelation::GetIdText(int32_t recordId, std::u16string& text) {
  text.clear();
  const int32_t recordNo = RecordNoOfAutoInc(recordId);
  if (recordNo <= 0) return -kErrBadIndexDefinition;
  uint8_t* work = WorkRecord();
  if (const int16_t r = ReadRecord(recordNo, work); r < 0) return r;
  if (IdIndexSlot() < 0) return -kErrBadIndexDefinition;
  KeyText(work, IdIndexSlot(), text);
  return 0;
}

}  // namespace cvd

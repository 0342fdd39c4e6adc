// The integrity check of a table: every index against the records, the memo
// and blob files chain by chain, each finding one record of a report
// relation.
//
//   report rows     AddCheckResult and the finding texts
//   storage files   CheckStorageFile: free list, chains, unused blocks
//   indexes         CheckIndexes: tree walk, key walk, counts, and each
//                   key against its record and each record's key looked up
//
// Block marks of a storage-file check (TCvdBlockMapEntry::Mark):
//   0 not met yet, kFreeMark on the free list, n > 0 owned by the n-th chain
//   followed. A chain never follows a block it has marked, so every walk
//   ends after at most as many steps as the file has blocks.
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/field_codec.h"
#include "engine/storage/relation/relation_bracket.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/tablefile/blob_file.h"
#include "engine/storage/tablefile/data_file.h"

namespace cvd {

namespace {

// Values of the report's ObjectType enumeration "Meta,Table,Index,Blob".
constexpr uint8_t kObjectIndex = 3;
constexpr uint8_t kObjectStorage = 4;

constexpr uint8_t kSeverityNote = 1;
constexpr uint8_t kSeverityDamage = 2;

// Statuses of CheckStorageFile.
constexpr int16_t kStatusClean = 0;
constexpr int16_t kStatusNoColumns = 2;
constexpr int16_t kStatusReadError = 3;
constexpr int16_t kStatusFreeCycle = 4;
constexpr int16_t kStatusOutside = 5;
constexpr int16_t kStatusFreeInChain = 6;
constexpr int16_t kStatusUsedTwice = 7;
constexpr int16_t kStatusDamaged = 8;

constexpr int32_t kFreeMark = -1;


std::string RecordMessage(int32_t recordNo, const std::string& column, const char* what) {
  return "Record " + std::to_string(recordNo) + ", field " + column + " - " + what;
}

std::string KeyMessage(int32_t recordNo, const char* what) {
  return "Record " + std::to_string(recordNo) + " - " + what;
}

// The blocks a blob of Length takes in the file's layout (the first block
// holds 8 bytes of header, every further block 4).
int64_t BlobBlocks(int32_t length, int32_t blockSize) {
  const int64_t rest = static_cast<int64_t>(length) - (blockSize - kBlobFirstData);
  if (rest <= 0) return 1;
  const int64_t step = blockSize - kBlobNextData;
  return 1 + (rest + step - 1) / step;
}

// A chain's walk over the block map: the fault that ended it (none when
// the chain is whole) and the check's status for it.
struct TChainWalk {
  const char* Fault = nullptr;
  int16_t Status = kStatusClean;
};

// Follows the chain at First (a block of the map) and marks its blocks with
// Owner. A memo chain ends at the block that holds the text's end; a blob
// chain after the blocks its length takes.
TChainWalk FollowChain(std::vector<TCvdBlockMapEntry>& map, int32_t first, bool memo,
                       int32_t blockSize, int32_t owner) {
  const auto count = static_cast<int32_t>(map.size());
  int64_t blobBlocksLeft = memo ? 0 : BlobBlocks(map[static_cast<size_t>(first - 1)].Info, blockSize);
  for (int32_t block = first;;) {
    if (block < 1 || block > count) return {"Invalid block in chain.", kStatusOutside};
    TCvdBlockMapEntry& current = map[static_cast<size_t>(block - 1)];
    if (current.Mark == kFreeMark) return {"Chain contains unused block.", kStatusFreeInChain};
    if (current.Mark != 0) return {"Block is used twice.", kStatusUsedTwice};
    current.Mark = owner;
    if (memo ? current.EndsText != 0 : --blobBlocksLeft <= 0) return {};
    block = current.Link;
  }
}

}  // namespace

// ============================================================================
// Report rows
// ============================================================================

int16_t TCvdTableRelation::AddCheckResult(std::string_view tableName, uint8_t objectType,
                                          uint8_t* buffer, TCvdRelation& report,
                                          std::string_view message, uint8_t severity,
                                          std::string_view objectName) {
  // The texts belong to the report: a level-1 table's name stored at its
  // own level would be code page 850 inside a report of a later level.
  const auto level = static_cast<int16_t>(report.GetLevel());
  std::memset(buffer, 0, report.GetRecordSize());
  const auto putText = [&](int column, std::string_view text) {
    const TCvdColumnDef& def = report.GetColumnDef(column);
    CvdFieldCodec::PutStringField(buffer, def.Offset(), static_cast<uint16_t>(def.Size()), false,
                                  text, level, report.HasNullIndicator(column));
  };
  const auto putByte = [&](int column, uint8_t value) {
    const TCvdColumnDef& def = report.GetColumnDef(column);
    CvdFieldCodec::PutByteField(buffer, def.Offset(), static_cast<uint16_t>(def.Size()), false,
                                value, level, report.HasNullIndicator(column));
  };
  putText(1, tableName);
  putByte(2, objectType);
  putText(3, objectName);
  putByte(4, severity);
  putText(5, message);
  return static_cast<int16_t>(ErrorCodeOf(report.AppendRecord(buffer)));
}

// ============================================================================
// Storage files
// ============================================================================

std::vector<int> TCvdTableRelation::StorageColumns(bool memo) {
  // The memo file holds Memo columns; the blob file Blob and WideMemo ones.
  std::vector<int> columns;
  for (int n = 1; n <= ColumnCount(); ++n) {
    const uint16_t type = GetColumnDef(n).Type();
    if (memo ? type == ctMemo : (type == ctBlob || type == ctWideMemo)) columns.push_back(n);
  }
  return columns;
}

int16_t TCvdTableRelation::ForEachChain(const std::vector<int>& columns,
                                        const TChainVisit& visit) {
  std::vector<uint8_t> record(GetRecordSize());
  const int32_t records = GetRecordCount();
  for (int32_t recordNo = 1; recordNo <= records; ++recordNo) {
    if (const int16_t r = ReadRecord(recordNo, record.data()); r < 0) return r;
    for (int column : columns) {
      const TCvdColumnDef& def = GetColumnDef(column);
      if (def.Size() < 4) continue;
      const int32_t first = ThvMemory::ReadInteger(record.data(), def.Offset());
      if (first != 0 && !visit(recordNo, def, first)) return 0;
    }
  }
  return 0;
}

int16_t TCvdTableRelation::CheckStorageFile(TCvdRelation& report, int16_t columnType,
                                            TCvdBlockedBinaryFile* file) {
  const bool memo = columnType == ctMemo;
  const std::vector<int> columns = StorageColumns(memo);
  if (columns.empty() || file == nullptr) return kStatusNoColumns;
  TCvdBracket bracket(*this, false);
  if (bracket.Result() != 0) return bracket.Result();

  std::string tableName;
  GetName(tableName);
  const std::string objectName = memo ? "Memo" : "Blob";
  std::vector<uint8_t> reportBuffer(report.GetRecordSize());
  // A failing append to the report does not stop the check.
  const auto add = [&](const std::string& message, uint8_t severity) {
    AddCheckResult(tableName, kObjectStorage, reportBuffer.data(), report, message, severity,
                   objectName);
  };

  int16_t status = kStatusClean;
  std::vector<TCvdBlockMapEntry> map;
  int32_t count = 0;
  int32_t firstFree = 0;
  const int32_t mapResult = file->Damaged() ? 0 : file->LoadBlockMap(map, count, firstFree);
  if (file->Damaged()) {
    add("Storage file is corrupt", kSeverityDamage);
    status = kStatusDamaged;
  } else if (mapResult < 0) {
    add("Read error", kSeverityDamage);
    status = kStatusReadError;
  }
  if (status != kStatusClean) return status;
  if (mapResult == 1) add("Wrong block count", kSeverityNote);
  const auto entry = [&map](int32_t block) -> TCvdBlockMapEntry& {
    return map[static_cast<size_t>(block - 1)];
  };
  const auto inMap = [count](int32_t block) { return block >= 1 && block <= count; };

  for (int32_t n = firstFree; inMap(n); n = entry(n).Link) {
    if (entry(n).Mark != 0) {
      add("Freelist contains cycles", kSeverityNote);
      status = kStatusFreeCycle;
      break;
    }
    entry(n).Mark = kFreeMark;
  }

  int32_t owner = 0;
  const int16_t read =
      ForEachChain(columns, [&](int32_t recordNo, const TCvdColumnDef& def, int32_t first) {
        if (!inMap(first)) {
          add(RecordMessage(recordNo, def.Name(), "Points to non-existing block."),
              kSeverityDamage);
          status = kStatusOutside;
          return false;
        }
        const TChainWalk walk = FollowChain(map, first, memo, file->BlockSize(), ++owner);
        if (walk.Fault != nullptr) {
          add(RecordMessage(recordNo, def.Name(), walk.Fault), kSeverityDamage);
          status = walk.Status;
        }
        return true;
      });
  if (read < 0) {
    add("Read error", kSeverityDamage);
    status = kStatusReadError;
  }

  // Blocks that neither a chain nor the free list holds are lost space, not
  // damage; after another finding the marks are not complete enough to tell.
  if (status == kStatusClean) {
    for (int32_t n = 1; n <= count; ++n) {
      if (entry(n).Mark == 0) {
        add("Unused block not in freelist", kSeverityNote);
        break;
      }
    }
  }
  bracket.End();
  return status;
}

// The free list is what is in doubt, so it is not followed: every block
// outside the records' chains (and the chains of the record operation under
// way) becomes free. Chains that leave the file or share a block leave the
// file as damaged as it was.
int32_t TCvdTableRelation::RebuildFreeList(TCvdBlockedBinaryFile& file) {
  const bool memo = &file == memoFile_.get();
  std::vector<TCvdBlockMapEntry> map;
  int32_t count = 0;
  int32_t firstFree = 0;
  if (file.LoadBlockMap(map, count, firstFree) < 0) return file.DamagedCode();
  int32_t owner = 0;
  bool whole = true;
  const auto follow = [&](int32_t first) {
    if (first < 1 || first > count) return false;
    return FollowChain(map, first, memo, file.BlockSize(), ++owner).Fault == nullptr;
  };
  const int16_t read = ForEachChain(StorageColumns(memo),
                                    [&](int32_t, const TCvdColumnDef&, int32_t first) {
                                      whole = follow(first);
                                      return whole;
                                    });
  // A replaced chain is still its record's; a new one nobody's yet.
  for (const auto* pending : {&newChains_, &replacedChains_}) {
    for (const TPendingChain& chain : *pending) {
      if (!whole || chain.File != &file) continue;
      const bool counted = chain.Block >= 1 && chain.Block <= count &&
                           map[static_cast<size_t>(chain.Block - 1)].Mark != 0;
      if (!counted) whole = follow(chain.Block);
    }
  }
  if (read < 0 || !whole) return file.DamagedCode();
  std::vector<bool> used(map.size());
  for (size_t i = 0; i < map.size(); ++i) used[i] = map[i].Mark != 0;
  return file.RebuildFreeList(used);
}

// ============================================================================
// Indexes
// ============================================================================

int16_t TCvdTableRelation::CheckIndexes(TCvdRelation& report) {
  Flush(false);
  TCvdBracket bracket(*this, false);
  if (bracket.Result() != 0) return bracket.Result();
  std::vector<uint8_t> buffer(report.GetRecordSize());
  CheckStorageFile(report, ctMemo, memoFile_.get());
  CheckStorageFile(report, ctBlob, blobFile_.get());

  std::string tableName;
  GetName(tableName);
  const int32_t records = GetRecordCount();
  for (int16_t slot = GetFirstIndexNo(); slot <= GetLastIndexNo(); ++slot) {
    TCvdIndexFile* index = GetIndex(slot);
    if (index == nullptr) continue;
    const std::string indexName = index->Name();
    const auto add = [&](const std::string& message, uint8_t severity) {
      AddCheckResult(tableName, kObjectIndex, buffer.data(), report, message, severity, indexName);
    };
    if (!EnsureIndexOpen(slot, false)) {
      add("Index cannot be found", kSeverityNote);
      continue;
    }
    int32_t treeKeys = 0;
    int32_t orderErrors = 0;
    index->Tree().CheckOrder(treeKeys, orderErrors);
    if (index->Tree().ErrorCode() != 0) {
      add("Index ist corrupt", kSeverityDamage);
      continue;
    }
    // The stored count is what a reader takes for the number of keys
    // without walking the tree: it must agree with the tree as well.
    if (treeKeys != records || index->ReadKeyCount() != treeKeys) {
      add("Index has wrong number of items", kSeverityDamage);
    }
    if (orderErrors > 0) add("Index has unordered sequence", kSeverityDamage);

    // The walk a reader makes; the record count bounds it, so a tree that
    // hands out more keys than there are records is taken for a loop. Each
    // key must be the one its record builds: a damaged key that still sorts
    // in its place escapes the counts and the order.
    TCvdKeyComparer& comparer = KeyComparerOf(*index);
    TCvdKeyBuilder& builder = KeyBuilderOf(*index);
    const size_t keySize = index->KeySize();
    std::vector<uint8_t> key(keySize);
    std::vector<uint8_t> prior(keySize);
    std::vector<uint8_t> built(keySize);
    std::vector<uint8_t> record(GetRecordSize());
    const auto builds = [&](int32_t recordNo, const uint8_t* stored) {
      if (ReadRecord(recordNo, record.data()) < 0) return false;
      builder.Build(record.data(), built.data(), recordNo);
      // Parts that the inserter filled are no record's to check.
      CopyFilledParts(*index, stored, built.data());
      return std::memcmp(built.data(), stored, keySize) == 0;
    };
    int32_t walked = 0;
    const int first = index->FirstKey(key.data());
    if (first < 0) continue;
    for (int r = first; r == 0;) {
      const int32_t owner = ThvMemory::ReadInteger(key.data(), 0);
      if (owner < 1 || owner > records) {
        add(KeyMessage(owner, "Key points to non-existing record."), kSeverityDamage);
      } else if (!builds(owner, key.data())) {
        add(KeyMessage(owner, "Key does not match the record."), kSeverityDamage);
      }
      if (++walked > records) {
        add("Index contains loop", kSeverityDamage);
        break;
      }
      std::memcpy(prior.data(), key.data(), keySize);
      r = index->NextKey(key.data());
      bool unique = false;
      if (r == 0 && comparer.Less(key.data(), prior.data(), unique)) {
        add("Index is not correctly sorted", kSeverityDamage);
      }
    }
    if (records > walked) add("Index does not include all table records", kSeverityNote);

    // The lookup a reader makes for each record: the tree's search must end
    // at the very bytes the record builds (Find hands back the stored key).
    for (int32_t recordNo = 1; recordNo <= records; ++recordNo) {
      if (ReadRecord(recordNo, record.data()) < 0) break;
      builder.Build(record.data(), key.data(), recordNo);
      const bool completed = CompleteStoredKey(*index, key.data());
      std::memcpy(built.data(), key.data(), keySize);
      if (!completed || index->Tree().Find(key.data()) != 0 ||
          std::memcmp(key.data(), built.data(), keySize) != 0) {
        add(KeyMessage(recordNo, "Key cannot be found."), kSeverityDamage);
      }
    }
  }
  bracket.End();
  return 0;
}

}  // namespace cvd

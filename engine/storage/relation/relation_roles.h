// The roles of a relation: each interface is one thing a relation may be
// able to do, implemented by the relation object itself (a table is all of
// them), by a part of it, or shared with another relation (a wrapper hands
// out its target's). TCvdRelation holds one pointer per role and forwards
// the operations under their names; what a relation answers for a role it
// does not have is written once there (relation.h, "absent roles").
//
// Common to every role: operations answer 0 (or a positive value where
// stated) or a negated engine error code after recording the error in the
// session's services context; record numbers are 1-based, column numbers
// 1-based and checked by the relation's column accessors.
//
// Thread-safety: one thread at a time, under the session's lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/schema/blob_data.h"
#include "engine/foundation/schema/index_fields.h"

namespace cvd {

class TCvdRelation;
class TCvdIndexFile;
class TCvdCheckDef;
class TCvdEngineForeignKeyDef;
class TCvdFulltextResult;
class ICvdRelationObserver;

// Records by number, read only. Every relation has one.
//   GetRecordSize: bytes of a record buffer (the column layout's size).
//   GetRecordCount: records (rows) there are now; 0 when empty.
//   First/Next/Prior/LastRecordNo: the record numbers in physical order; a
//     relation that has no such record answers a number below 1 (0, or the
//     negated "record not found" where the relation records it).
//   ReadRecord: the record into Buffer (GetRecordSize bytes); 0, or a
//     negated error for a number without record ("no record": -19 from a
//     row-numbered relation, the table's read error from a table).
//   InitRecord: a blank record (defaults not yet evaluated) into Buffer.
class ICvdRecordSource {
 public:
  virtual ~ICvdRecordSource() = default;
  virtual uint16_t GetRecordSize() = 0;
  virtual int32_t GetRecordCount() = 0;
  virtual int32_t FirstRecordNo() = 0;
  virtual int32_t NextRecordNo(int32_t recordNo) = 0;
  virtual int32_t PriorRecordNo(int32_t recordNo) = 0;
  virtual int32_t LastRecordNo() = 0;
  virtual int16_t ReadRecord(int32_t recordNo, uint8_t* buffer) = 0;
  virtual int16_t InitRecord(uint8_t* buffer) = 0;
};

// Record changes, each inside a write bracket of the locking role.
//   AppendRecord: the new record's number (>= 1) or a negated error;
//     BlobValues are the memo, blob and wide-memo contents it takes.
//   ModifyRecord, DeleteRecord: 0, or a negated error; a number without
//     record answers "record not found" (-19).
//   DeleteAll: the number of records deleted, or the first failure when
//     none was.
//   ValidateRecord: evaluates the default and computed columns whose kind
//     is in KindMask into Buffer; 0 or the evaluation's error.
class ICvdRecordStore {
 public:
  virtual ~ICvdRecordStore() = default;
  virtual int32_t AppendRecord(const uint8_t* buffer, const TCvdBlobDataList& blobValues = {}) = 0;
  virtual int16_t ModifyRecord(const uint8_t* newBuffer, const uint8_t* oldBuffer, int32_t recordNo,
                               const TCvdBlobDataList& blobValues = {}) = 0;
  virtual int16_t DeleteRecord(const uint8_t* buffer, int32_t recordNo) = 0;
  virtual int32_t DeleteAll() = 0;
  virtual int16_t ValidateRecord(uint8_t* buffer, uint8_t kindMask) = 0;
};

// The relation's own AutoInc counter.
//   AssignAutoInc: the next value into Buffer's AutoInc column; 0 or error.
//   AdjustAutoInc: raises the counter to Buffer's AutoInc value if higher.
//   ReleaseAutoInc: gives back a value assigned but not stored.
//   GetNextAutoInc: the value the next assignment gives; 0 when unknown.
class ICvdAutoIncValues {
 public:
  virtual ~ICvdAutoIncValues() = default;
  virtual int16_t AssignAutoInc(uint8_t* buffer) = 0;
  virtual int16_t AdjustAutoInc(const uint8_t* buffer) = 0;
  virtual void ReleaseAutoInc(int32_t value) = 0;
  virtual int32_t GetNextAutoInc() = 0;
};

// Index slots, the index objects in them, full-text indexes and ID texts.
//   GetFirstIndexNo/GetLastIndexNo: the slot range in use (last below first
//     when there is none).
//   GetIndex: the index object of a slot; nullptr for an empty slot or a
//     slot outside the range.
//   AddIndex: the slot a new index called Name got, or a negated error
//     (-67 no free slot). SetupIndex puts an index object into a slot;
//     RemoveIndex empties one.
//   IndexListChanged/IndexRemoved: the stored list of index names follows
//     the slots; IndexRemoved also tells the observers.
//   GetIndexFileName: the file an index called Name lives in.
//   GetIndexPageSize: the page size of new index files.
//   CheckIndexes: appends one record per damage found to Report; the
//     number found, or a negated error.
//   FindFullTextIndex: the number of the full-text index Name; below 1 when
//     there is none. FullTextSearch: the records of a search into Result.
//   GetIdText: the ID text of the record whose AutoInc value is RecordId;
//     a negated error when there is no such record.
class ICvdRelationIndexes {
 public:
  virtual ~ICvdRelationIndexes() = default;
  virtual int16_t GetFirstIndexNo() = 0;
  virtual int16_t GetLastIndexNo() = 0;
  virtual TCvdIndexFile* GetIndex(int16_t indexNo) = 0;
  virtual int16_t AddIndex(std::string_view name) = 0;
  virtual void SetupIndex(int16_t indexNo, std::string_view name) = 0;
  virtual void RemoveIndex(int16_t indexNo) = 0;
  virtual void IndexListChanged() = 0;
  virtual void IndexRemoved(int8_t indexNo) = 0;
  virtual void GetIndexFileName(std::string_view name, std::string& fileName) = 0;
  virtual int32_t GetIndexPageSize() = 0;
  virtual int16_t CheckIndexes(TCvdRelation& report) = 0;
  virtual int16_t FindFullTextIndex(std::string_view name) = 0;
  virtual int16_t FullTextSearch(std::u16string_view indexName, std::u16string_view searchText,
                                 int option, uint16_t mode, TCvdFulltextResult& result) = 0;
  virtual int16_t GetIdText(int32_t recordId, std::u16string& text) = 0;
};

// Memo, blob and wide-memo contents by column and first block.
//   Get*Size/GetBlobType: 0 for block 0 (no content).
//   Read*: the content; 0 or a negated error (a damaged chain, a column of
//     another type).
//   Write*: stores the content and writes the block number it got into
//     Buffer's column (the record is stored later); 0 or a negated error.
class ICvdRelationBlobs {
 public:
  virtual ~ICvdRelationBlobs() = default;
  virtual int32_t GetBlobSize(int16_t column, int32_t blockNo) = 0;
  virtual int32_t GetMemoSize(int16_t column, int32_t blockNo) = 0;
  virtual int16_t ReadMemo(int16_t column, int32_t blockNo, std::string& text, bool crAsSpace,
                           int32_t maxLength) = 0;
  virtual int32_t GetBlobType(int16_t column, int32_t blockNo) = 0;
  virtual int16_t ReadBlob(int16_t column, int32_t blockNo, std::string& data) = 0;
  virtual int16_t ReadWideMemo(int16_t column, int32_t blockNo, std::u16string& text) = 0;
  virtual int16_t WriteMemo(uint8_t* buffer, int16_t column, std::string_view text) = 0;
  virtual int16_t WriteBlob(uint8_t* buffer, int16_t column, std::string_view data) = 0;
  virtual int16_t WriteWideMemo(uint8_t* buffer, int16_t column, std::u16string_view text) = 0;
};

// Read and write brackets, table and record locks, flushes.
//   BeginRead/BeginWrite: open a bracket (they nest); 0 or the refusal.
//     TryBeginWrite does not wait. EndRead/EndWrite close one.
//   ReadLockCount/WriteLockCount: the brackets open now.
//   LockTable/UnlockTable: the exclusive table lock; 0 or the refusal.
//   LockRecord: 0, or -105 when another observer holds the record.
//   MoveRecordLock/UnlockRecord: follow or drop a record lock.
//   Flush: writes what is buffered (Force: even inside a bracket).
//   RefreshIfChanged: true when another writer's changes were taken in.
class ICvdRelationLocking {
 public:
  virtual ~ICvdRelationLocking() = default;
  virtual bool RefreshIfChanged() = 0;
  virtual int16_t TryBeginWrite() = 0;
  virtual int16_t LockTable() = 0;
  virtual int16_t UnlockTable() = 0;
  virtual int16_t LockRecord(int32_t recordNo, ICvdRelationObserver* observer) = 0;
  virtual void MoveRecordLock(int32_t oldNo, int32_t newNo) = 0;
  virtual void UnlockRecord(int32_t recordNo) = 0;
  virtual uint16_t ReadLockCount() = 0;
  virtual uint16_t WriteLockCount() = 0;
  virtual int16_t BeginRead() = 0;
  virtual int16_t BeginWrite() = 0;
  virtual int16_t EndRead() = 0;
  virtual int16_t EndWrite() = 0;
  virtual int16_t Flush(bool force) = 0;
};

// What only a relation over files shared with other sessions has.
//   GetLockInfo: the lock level held on the shared lock file.
//   TryBeginRead: a read bracket without waiting for another writer.
//   Reload: catches up with the change counter another session left.
//   DiscardBuffers: drops cached pages so the next read sees the files.
class ICvdSharedFiles {
 public:
  virtual ~ICvdSharedFiles() = default;
  virtual int16_t GetLockInfo() = 0;
  virtual int16_t TryBeginRead() = 0;
  virtual void Reload(int32_t reserved, uint16_t indexCount, uint64_t changeCounter) = 0;
  virtual int16_t DiscardBuffers() = 0;
};

// The relation's definitions beyond its column list. Every relation has one.
//   GetLevel: the format level (1..5) the column layout follows.
//   GetCheckCount/GetCheck, GetForeignKeyCount/GetForeignKey: the checks
//     and foreign keys by 0-based index; an index outside the count raises.
//   FindColumn: the column called Name; "no such column" is 0 or a negated
//     error as the relation records it.
//   GetColumnOrigin: the table and column a column comes from; empty texts
//     when it comes from none.
//   GetIdIndexFields: the key of the ID (record identity) in this
//     relation's column numbers; all zero when it has none.
class ICvdRelationSchema {
 public:
  virtual ~ICvdRelationSchema() = default;
  virtual uint16_t GetLevel() = 0;
  virtual int32_t GetCheckCount() = 0;
  virtual TCvdCheckDef& GetCheck(int32_t index) = 0;
  virtual int32_t GetForeignKeyCount() = 0;
  virtual TCvdEngineForeignKeyDef& GetForeignKey(int32_t index) = 0;
  virtual int16_t FindColumn(std::string_view name) = 0;
  virtual int16_t GetColumnOrigin(int16_t column, std::string& tableName,
                                  std::string& columnName) = 0;
  virtual void GetIdIndexFields(TCvdIndexFields& fields) = 0;
};

// The roles of one relation; nullptr for a role it does not have (Source
// and Schema are never nullptr once the relation is constructed).
struct TCvdRelationRoles {
  ICvdRecordSource* Source = nullptr;
  ICvdRelationSchema* Schema = nullptr;
  ICvdRecordStore* Store = nullptr;
  ICvdAutoIncValues* AutoInc = nullptr;
  ICvdRelationIndexes* Indexes = nullptr;
  ICvdRelationBlobs* Blobs = nullptr;
  ICvdRelationLocking* Locking = nullptr;
  ICvdSharedFiles* SharedFiles = nullptr;
};

}  // namespace cvd

// TCvdForwardingRelation: the base of a relation that wraps another (its
// target) and is, for everything that has rows, the target: by default it
// holds the target's own role objects, so a record read through the wrapper
// is one call of the target's role, as it is on the target.
//
// What stays the wrapper's own: its column list (a copy of the target's,
// taken at DoOpen), its name, access mode, work record, observers and index
// key caches, and the relation's base behaviour over them (GetDirectory,
// GetEncryption and GetFileSystem answer "none", as for a relation without
// files of its own). The identity questions (IsOpen, IsReadOnly, names,
// path) go to the target unless the wrapper answers them.
//
// A wrapper that answers one operation of a role differently derives a
// class from that role's forwarding class below (every operation to the
// target's relation, so a role the target lacks keeps the absent-role
// answers), overrides what differs, and puts an object of it in place of
// the target's role with SetRoles.
//
// Ownership: the target is not owned and must outlive the wrapper; its
// roles are taken at construction and must not change hands afterwards.
#pragma once

#include <string>
#include <string_view>

#include "engine/storage/relation/relation.h"

namespace cvd {

class TCvdForwardingRelation : public TCvdRelation {
 public:
  // The roles are the target's.
  TCvdForwardingRelation(TCvdServices& services, TCvdRelation& target);

  TCvdRelation& Target() const noexcept { return target_; }

  bool IsOpen() override { return target_.IsOpen(); }
  bool IsReadOnly() override { return target_.IsReadOnly(); }
  bool IsExclusive() override { return target_.IsExclusive(); }
  bool IsQueryResult() override { return target_.IsQueryResult(); }
  void GetFileName(std::string& name) override { target_.GetFileName(name); }
  void GetName(std::string& name) override { target_.GetName(name); }
  void GetFullPath(std::string& path) override { target_.GetFullPath(path); }
  // Copies the target's columns when the wrapper has none, its access mode
  // and AutoInc column; sizes the work record. Always 0: the target is
  // opened by whoever owns it.
  int16_t DoOpen(bool tolerant) override;

 private:
  TCvdRelation& target_;
};

// ---- one forwarding class per role: every operation to the target ---------------

class TCvdForwardingRecordSource : public ICvdRecordSource {
 public:
  explicit TCvdForwardingRecordSource(TCvdRelation& target) noexcept : target_(target) {}
  uint16_t GetRecordSize() override { return target_.GetRecordSize(); }
  int32_t GetRecordCount() override { return target_.GetRecordCount(); }
  int32_t FirstRecordNo() override { return target_.FirstRecordNo(); }
  int32_t NextRecordNo(int32_t n) override { return target_.NextRecordNo(n); }
  int32_t PriorRecordNo(int32_t n) override { return target_.PriorRecordNo(n); }
  int32_t LastRecordNo() override { return target_.LastRecordNo(); }
  int16_t ReadRecord(int32_t n, uint8_t* buffer) override { return target_.ReadRecord(n, buffer); }
  int16_t InitRecord(uint8_t* buffer) override { return target_.InitRecord(buffer); }

 protected:
  TCvdRelation& target_;
};

class TCvdForwardingRecordStore : public ICvdRecordStore {
 public:
  explicit TCvdForwardingRecordStore(TCvdRelation& target) noexcept : target_(target) {}
  int32_t AppendRecord(const uint8_t* buffer, const TCvdBlobDataList& values = {}) override {
    return target_.AppendRecord(buffer, values);
  }
  int16_t ModifyRecord(const uint8_t* newBuffer, const uint8_t* oldBuffer, int32_t n,
                       const TCvdBlobDataList& values = {}) override {
    return target_.ModifyRecord(newBuffer, oldBuffer, n, values);
  }
  int16_t DeleteRecord(const uint8_t* buffer, int32_t n) override {
    return target_.DeleteRecord(buffer, n);
  }
  int32_t DeleteAll() override { return target_.DeleteAll(); }
  int16_t ValidateRecord(uint8_t* buffer, uint8_t kindMask) override {
    return target_.ValidateRecord(buffer, kindMask);
  }

 protected:
  TCvdRelation& target_;
};

class TCvdForwardingAutoIncValues : public ICvdAutoIncValues {
 public:
  explicit TCvdForwardingAutoIncValues(TCvdRelation& target) noexcept : target_(target) {}
  int16_t AssignAutoInc(uint8_t* buffer) override { return target_.AssignAutoInc(buffer); }
  int16_t AdjustAutoInc(const uint8_t* buffer) override { return target_.AdjustAutoInc(buffer); }
  void ReleaseAutoInc(int32_t value) override { target_.ReleaseAutoInc(value); }
  int32_t GetNextAutoInc() override { return target_.GetNextAutoInc(); }

 protected:
  TCvdRelation& target_;
};

class TCvdForwardingIndexes : public ICvdRelationIndexes {
 public:
  explicit TCvdForwardingIndexes(TCvdRelation& target) noexcept : target_(target) {}
  int16_t GetFirstIndexNo() override { return target_.GetFirstIndexNo(); }
  int16_t GetLastIndexNo() override { return target_.GetLastIndexNo(); }
  TCvdIndexFile* GetIndex(int16_t n) override { return target_.GetIndex(n); }
  int16_t AddIndex(std::string_view name) override { return target_.AddIndex(name); }
  void SetupIndex(int16_t n, std::string_view name) override { target_.SetupIndex(n, name); }
  void RemoveIndex(int16_t n) override { target_.RemoveIndex(n); }
  void IndexListChanged() override { target_.IndexListChanged(); }
  void IndexRemoved(int8_t n) override { target_.IndexRemoved(n); }
  void GetIndexFileName(std::string_view name, std::string& fileName) override {
    target_.GetIndexFileName(name, fileName);
  }
  int32_t GetIndexPageSize() override { return target_.GetIndexPageSize(); }
  int16_t CheckIndexes(TCvdRelation& report) override { return target_.CheckIndexes(report); }
  int16_t FindFullTextIndex(std::string_view name) override {
    return target_.FindFullTextIndex(name);
  }
  int16_t FullTextSearch(std::u16string_view indexName, std::u16string_view searchText, int option,
                         uint16_t mode, TCvdFulltextResult& result) override {
    return target_.FullTextSearch(indexName, searchText, option, mode, result);
  }
  int16_t GetIdText(int32_t id, std::u16string& text) override {
    return target_.GetIdText(id, text);
  }

 protected:
  TCvdRelation& target_;
};

class TCvdForwardingBlobs : public ICvdRelationBlobs {
 public:
  explicit TCvdForwardingBlobs(TCvdRelation& target) noexcept : target_(target) {}
  int32_t GetBlobSize(int16_t c, int32_t b) override { return target_.GetBlobSize(c, b); }
  int32_t GetMemoSize(int16_t c, int32_t b) override { return target_.GetMemoSize(c, b); }
  int16_t ReadMemo(int16_t c, int32_t b, std::string& text, bool crAsSpace,
                   int32_t maxLength) override {
    return target_.ReadMemo(c, b, text, crAsSpace, maxLength);
  }
  int32_t GetBlobType(int16_t c, int32_t b) override { return target_.GetBlobType(c, b); }
  int16_t ReadBlob(int16_t c, int32_t b, std::string& data) override {
    return target_.ReadBlob(c, b, data);
  }
  int16_t ReadWideMemo(int16_t c, int32_t b, std::u16string& text) override {
    return target_.ReadWideMemo(c, b, text);
  }
  int16_t WriteMemo(uint8_t* buffer, int16_t c, std::string_view text) override {
    return target_.WriteMemo(buffer, c, text);
  }
  int16_t WriteBlob(uint8_t* buffer, int16_t c, std::string_view data) override {
    return target_.WriteBlob(buffer, c, data);
  }
  int16_t WriteWideMemo(uint8_t* buffer, int16_t c, std::u16string_view text) override {
    return target_.WriteWideMemo(buffer, c, text);
  }

 protected:
  TCvdRelation& target_;
};

class TCvdForwardingLocking : public ICvdRelationLocking {
 public:
  explicit TCvdForwardingLocking(TCvdRelation& target) noexcept : target_(target) {}
  bool RefreshIfChanged() override { return target_.RefreshIfChanged(); }
  int16_t TryBeginWrite() override { return target_.TryBeginWrite(); }
  int16_t LockTable() override { return target_.LockTable(); }
  int16_t UnlockTable() override { return target_.UnlockTable(); }
  int16_t LockRecord(int32_t n, ICvdRelationObserver* observer) override {
    return target_.LockRecord(n, observer);
  }
  void MoveRecordLock(int32_t oldNo, int32_t newNo) override {
    target_.MoveRecordLock(oldNo, newNo);
  }
  void UnlockRecord(int32_t n) override { target_.UnlockRecord(n); }
  uint16_t ReadLockCount() override { return target_.ReadLockCount(); }
  uint16_t WriteLockCount() override { return target_.WriteLockCount(); }
  int16_t BeginRead() override { return target_.BeginRead(); }
  int16_t BeginWrite() override { return target_.BeginWrite(); }
  int16_t EndRead() override { return target_.EndRead(); }
  int16_t EndWrite() override { return target_.EndWrite(); }
  int16_t Flush(bool force) override { return target_.Flush(force); }

 protected:
  TCvdRelation& target_;
};

class TCvdForwardingSharedFiles : public ICvdSharedFiles {
 public:
  explicit TCvdForwardingSharedFiles(TCvdRelation& target) noexcept : target_(target) {}
  int16_t GetLockInfo() override { return target_.GetLockInfo(); }
  int16_t TryBeginRead() override { return target_.TryBeginRead(); }
  void Reload(int32_t reserved, uint16_t indexCount, uint64_t changeCounter) override {
    target_.Reload(reserved, indexCount, changeCounter);
  }
  int16_t DiscardBuffers() override { return target_.DiscardBuffers(); }

 protected:
  TCvdRelation& target_;
};

class TCvdForwardingSchema : public ICvdRelationSchema {
 public:
  explicit TCvdForwardingSchema(TCvdRelation& target) noexcept : target_(target) {}
  uint16_t GetLevel() override { return target_.GetLevel(); }
  int32_t GetCheckCount() override { return target_.GetCheckCount(); }
  TCvdCheckDef& GetCheck(int32_t index) override { return target_.GetCheck(index); }
  int32_t GetForeignKeyCount() override { return target_.GetForeignKeyCount(); }
  TCvdEngineForeignKeyDef& GetForeignKey(int32_t index) override {
    return target_.GetForeignKey(index);
  }
  int16_t FindColumn(std::string_view name) override { return target_.FindColumn(name); }
  int16_t GetColumnOrigin(int16_t column, std::string& tableName,
                          std::string& columnName) override {
    return target_.GetColumnOrigin(column, tableName, columnName);
  }
  void GetIdIndexFields(TCvdIndexFields& fields) override { target_.GetIdIndexFields(fields); }

 protected:
  TCvdRelation& target_;
};

}  // namespace cvd

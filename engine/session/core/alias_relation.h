// TCvdVirtualRelation: an alias relation, a second name and handle for a
// relation already open in the session. Accessors on it move on their own,
// while every record, index, blob, memo and lock is the target's: each data
// operation goes to the target unchanged. The alias keeps for itself its
// name, its open state, a copy of the target's column definitions, its work
// record and its own observers.
//
// From construction to destruction its observer link is registered on the
// target, open or not, so that what the target tells its observers (moved
// and changed records, removed indexes, edit checks) reaches the accessors
// on the alias as well.
//
// Ownership: the target is not owned; the session owns both and closes the
// alias before the target (the target refuses to close while an alias
// names it).
#pragma once

#include <string>

#include "engine/storage/relation/relation.h"

namespace cvd {

class TCvdVirtualRelation final : public TCvdRelation {
 public:
  // Closed and without columns; the observer link is registered on Target.
  TCvdVirtualRelation(TCvdServices& services, TCvdRelation& target, std::string name);
  ~TCvdVirtualRelation() override;

  TCvdRelation& Target() const noexcept { return target_; }
  // "VirtualRelation_" and the relation's name.
  void GetObserverName(std::string& name);

  // ---- answered by the alias itself ------------------------------------------
  bool IsOpen() override { return open_; }
  void GetFileName(std::string& name) override { name = aliasName_; }
  void GetName(std::string& name) override { name = aliasName_; }
  // Copies the target's columns when it has none, its access mode and
  // AutoInc column; sizes the work record. Always 0.
  int16_t DoOpen(bool tolerant) override;
  int16_t Close() override;

  // ---- forwarded to the target -----------------------------------------------
  bool IsReadOnly() override { return target_.IsReadOnly(); }
  bool IsExclusive() override { return target_.IsExclusive(); }
  bool IsQueryResult() override { return target_.IsQueryResult(); }
  void GetFullPath(std::string& path) override { target_.GetFullPath(path); }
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

  uint16_t GetRecordSize() override { return target_.GetRecordSize(); }
  int32_t GetRecordCount() override { return target_.GetRecordCount(); }
  int32_t FirstRecordNo() override { return target_.FirstRecordNo(); }
  int32_t NextRecordNo(int32_t n) override { return target_.NextRecordNo(n); }
  int32_t PriorRecordNo(int32_t n) override { return target_.PriorRecordNo(n); }
  int32_t LastRecordNo() override { return target_.LastRecordNo(); }
  int16_t ReadRecord(int32_t n, uint8_t* buffer) override { return target_.ReadRecord(n, buffer); }
  int16_t InitRecord(uint8_t* buffer) override { return target_.InitRecord(buffer); }
  int32_t AppendRecord(const uint8_t* buffer, const TCvdBlobDataList& values) override {
    return target_.AppendRecord(buffer, values);
  }
  int16_t ModifyRecord(const uint8_t* newBuffer, const uint8_t* oldBuffer, int32_t n,
                       const TCvdBlobDataList& values) override {
    return target_.ModifyRecord(newBuffer, oldBuffer, n, values);
  }
  int16_t DeleteRecord(const uint8_t* buffer, int32_t n) override {
    return target_.DeleteRecord(buffer, n);
  }
  int32_t DeleteAll() override { return target_.DeleteAll(); }
  int16_t ValidateRecord(uint8_t* buffer, uint8_t kindMask) override {
    return target_.ValidateRecord(buffer, kindMask);
  }
  int16_t AssignAutoInc(uint8_t* buffer) override { return target_.AssignAutoInc(buffer); }
  int16_t AdjustAutoInc(const uint8_t* buffer) override { return target_.AdjustAutoInc(buffer); }
  void ReleaseAutoInc(int32_t value) override { target_.ReleaseAutoInc(value); }
  int32_t GetNextAutoInc() override { return target_.GetNextAutoInc(); }
  int16_t GetIdText(int32_t id, std::u16string& text) override {
    return target_.GetIdText(id, text);
  }

  int16_t GetFirstIndexNo() override { return target_.GetFirstIndexNo(); }
  int16_t GetLastIndexNo() override { return target_.GetLastIndexNo(); }
  TCvdIndexFile* GetIndex(int16_t n) override { return target_.GetIndex(n); }
  int16_t AddIndex(std::string_view name) override { return target_.AddIndex(name); }
  void SetupIndex(int16_t n, std::string_view name) override { target_.SetupIndex(n, name); }
  void RemoveIndex(int16_t n) override { target_.RemoveIndex(n); }
  void IndexListChanged() override { target_.IndexListChanged(); }
  void GetIndexFileName(std::string_view name, std::string& fileName) override {
    target_.GetIndexFileName(name, fileName);
  }
  void GetIdIndexFields(TCvdIndexFields& fields) override { target_.GetIdIndexFields(fields); }
  int32_t GetIndexPageSize() override { return target_.GetIndexPageSize(); }
  int16_t CheckIndexes(TCvdRelation& report) override { return target_.CheckIndexes(report); }
  int16_t FindFullTextIndex(std::string_view name) override {
    return target_.FindFullTextIndex(name);
  }
  int16_t FullTextSearch(std::u16string_view indexName, std::u16string_view searchText, int option,
                         uint16_t mode, TCvdFulltextResult& result) override {
    return target_.FullTextSearch(indexName, searchText, option, mode, result);
  }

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

  int16_t GetLockInfo() override { return target_.GetLockInfo(); }
  bool RefreshIfChanged() override { return target_.RefreshIfChanged(); }
  int16_t TryBeginRead() override { return target_.TryBeginRead(); }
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
  void Reload(int32_t reserved, uint16_t indexCount, uint64_t changeCounter) override {
    target_.Reload(reserved, indexCount, changeCounter);
  }
  uint16_t ReadLockCount() override { return target_.ReadLockCount(); }
  uint16_t WriteLockCount() override { return target_.WriteLockCount(); }
  int16_t BeginRead() override { return target_.BeginRead(); }
  int16_t BeginWrite() override { return target_.BeginWrite(); }
  int16_t EndRead() override { return target_.EndRead(); }
  int16_t EndWrite() override { return target_.EndWrite(); }
  int16_t Flush(bool force) override { return target_.Flush(force); }
  int16_t DiscardBuffers() override { return target_.DiscardBuffers(); }

 private:
  // The alias as an observer of its target: what the target tells it goes
  // to every observer of the alias, in the order they registered. A member
  // of its own because the observer's IndexRemoved is not the relation's.
  class TObserverLink final : public ICvdRelationObserver {
   public:
    explicit TObserverLink(TCvdVirtualRelation& owner) : owner_(owner) {}
    void GetObserverName(std::string& name) override { owner_.GetObserverName(name); }
    void RecordMoved(int32_t recordNo, int32_t movedFromNo) override;
    void RecordChanged(int32_t recordNo) override;
    void RecordsRefreshed() override;
    void AllRecordsDeleted() override;
    void CanRemoveIndex(int8_t indexNo, bool& allowed) override;
    void IndexRemoved(int8_t indexNo) override;
    bool IsEditingRecord(int32_t recordNo) override;

   private:
    template <class F>
    void Each(F send);
    TCvdVirtualRelation& owner_;
  };

  TCvdRelation& target_;
  std::string aliasName_;
  bool open_ = false;
  TObserverLink link_{*this};
};

}  // namespace cvd

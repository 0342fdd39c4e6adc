// A relation whose every operation raises: the base of the relation doubles,
// each of which overrides what its tests use. The production base has no
// such fallbacks (a relation that lacks an operation does not compile); a
// double that reaches one here has met an operation its tests did not
// expect, and the test fails with the operation's name.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/storage/relation/relation.h"

namespace cvd::test {

// An operation a relation double does not provide.
class EUnusedOperation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// It has every role, each of them itself, so that a double may answer any
// operation; the index slot bookkeeping is the usual one.
class TStubRelation : public TCvdRelation,
                      public ICvdRecordSource,
                      public ICvdRecordStore,
                      public ICvdAutoIncValues,
                      public TCvdIndexSlotDefaults,
                      public ICvdRelationBlobs,
                      public ICvdRelationLocking,
                      public ICvdSharedFiles,
                      public ICvdRelationSchema {
 public:
  explicit TStubRelation(TCvdServices& services);

  using TCvdIndexSlotDefaults::AddIndex;
  using TCvdIndexSlotDefaults::GetFirstIndexNo;
  using TCvdIndexSlotDefaults::GetIndexFileName;
  using TCvdIndexSlotDefaults::GetLastIndexNo;
  using TCvdIndexSlotDefaults::IndexListChanged;
  using TCvdIndexSlotDefaults::IndexRemoved;

  uint16_t GetRecordSize() override;
  int32_t GetRecordCount() override;
  int32_t FirstRecordNo() override;
  int32_t NextRecordNo(int32_t) override;
  int32_t PriorRecordNo(int32_t) override;
  int32_t LastRecordNo() override;
  int16_t ReadRecord(int32_t, uint8_t*) override;
  int16_t InitRecord(uint8_t*) override;
  int32_t AppendRecord(const uint8_t*, const TCvdBlobDataList&) override;
  int16_t ModifyRecord(const uint8_t*, const uint8_t*, int32_t, const TCvdBlobDataList&) override;
  int16_t DeleteRecord(const uint8_t*, int32_t) override;
  int32_t DeleteAll() override;
  int16_t ValidateRecord(uint8_t*, uint8_t) override;
  int16_t AssignAutoInc(uint8_t*) override;
  int16_t AdjustAutoInc(const uint8_t*) override;
  void ReleaseAutoInc(int32_t) override;
  int32_t GetNextAutoInc() override;
  int16_t GetIdText(int32_t, std::u16string&) override;
  TCvdIndexFile* GetIndex(int16_t) override;
  void SetupIndex(int16_t, std::string_view) override;
  void RemoveIndex(int16_t) override;
  void GetIdIndexFields(TCvdIndexFields&) override;
  int32_t GetIndexPageSize() override;
  int16_t CheckIndexes(TCvdRelation&) override;
  int16_t FindFullTextIndex(std::string_view) override;
  int16_t FullTextSearch(std::u16string_view, std::u16string_view, int, uint16_t,
                         TCvdFulltextResult&) override;
  int32_t GetBlobSize(int16_t, int32_t) override;
  int32_t GetMemoSize(int16_t, int32_t) override;
  int16_t ReadMemo(int16_t, int32_t, std::string&, bool, int32_t) override;
  int32_t GetBlobType(int16_t, int32_t) override;
  int16_t ReadBlob(int16_t, int32_t, std::string&) override;
  int16_t ReadWideMemo(int16_t, int32_t, std::u16string&) override;
  int16_t WriteMemo(uint8_t*, int16_t, std::string_view) override;
  int16_t WriteBlob(uint8_t*, int16_t, std::string_view) override;
  int16_t WriteWideMemo(uint8_t*, int16_t, std::u16string_view) override;
  int16_t GetLockInfo() override;
  bool RefreshIfChanged() override;
  int16_t TryBeginRead() override;
  int16_t TryBeginWrite() override;
  int16_t LockTable() override;
  int16_t UnlockTable() override;
  int16_t LockRecord(int32_t, ICvdRelationObserver*) override;
  void MoveRecordLock(int32_t, int32_t) override;
  void UnlockRecord(int32_t) override;
  void Reload(int32_t, uint16_t, uint64_t) override;
  uint16_t ReadLockCount() override;
  uint16_t WriteLockCount() override;
  int16_t BeginRead() override;
  int16_t BeginWrite() override;
  int16_t EndRead() override;
  int16_t EndWrite() override;
  int16_t Flush(bool) override;
  int16_t DiscardBuffers() override;
  bool IsOpen() override;
  bool IsReadOnly() override;
  bool IsExclusive() override;
  bool IsQueryResult() override;
  void GetFileName(std::string&) override;
  void GetName(std::string&) override;
  void GetFullPath(std::string&) override;
  uint16_t GetLevel() override;
  int32_t GetCheckCount() override;
  TCvdCheckDef& GetCheck(int32_t) override;
  int32_t GetForeignKeyCount() override;
  TCvdEngineForeignKeyDef& GetForeignKey(int32_t) override;
  int16_t DoOpen(bool) override;
  int16_t FindColumn(std::string_view) override;
  int16_t GetColumnOrigin(int16_t, std::string&, std::string&) override;

 protected:
  [[noreturn]] static void Unused(const char* operation);
};

}  // namespace cvd::test

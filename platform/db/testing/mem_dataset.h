// TMemDataSet: a data set over rows held in memory, the double every user of
// the data-set contract tests against, and the first data set the
// conformance suite runs on.
//
// Rows keep their order in a vector; a bookmark is the row's 8-byte id,
// which no other row ever gets. The field definitions are set before Open
// (FieldDefs().Add); rows persist across Close. Filtered rows and, with a
// master, rows whose DetailFields differ from the master's MasterFields are
// skipped by every fetch. Blob contents live beside the rows.
//
// For tests: HookLog receives the name of each Internal… hook as it runs,
// and FailHook makes the next run of the named hook raise EDatabaseError
// before it changes anything.
//
// Record buffer:
//   OFFSET  SIZE  DESCRIPTION
//   0       8     row id (the bookmark), 0 for none
//   8       1     bookmark flag
//   9       4     blob slot: the buffer's index into the blob slots
//   16      …     per data field: 1 byte "has a value", then its native form
//   RecordSize …  the calculated area (TField::Offset within it)
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/data_link.h"
#include "platform/db/dataset.h"

namespace cvd::db {

class TMemDataSet : public TDataSet {
 public:
  explicit TMemDataSet(TComponent* owner = nullptr);
  ~TMemDataSet() override;

  int RowCount() const { return static_cast<int>(rows_.size()); }
  bool ReadOnly = false;

  // Master/detail: the detail shows the rows whose DetailFields equal the
  // master's MasterFields (both "A;B" lists); a new detail row takes them.
  void SetMasterSource(TDataSource* source) { masterLink_.SetDataSource(source); }
  void SetMasterFields(const std::string& names) { masterLink_.SetFieldNames(names); }
  std::string DetailFields;
  TMasterDataLink& MasterLink() { return masterLink_; }

  std::vector<std::string>* HookLog = nullptr;
  std::string FailHook;

  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
  bool GetCurrentRecord(TRecordBuffer buffer) override;
  bool IsSequenced() override;
  bool Locate(const std::string& keyFields, const TVariant& keyValues, unsigned options) override;
  TVariant Lookup(const std::string& keyFields, const TVariant& keyValues, const std::string& resultFields) override;
  std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;
  bool GetFieldData(TField& field, void* buffer) override;
  using TDataSet::GetFieldData;

 protected:
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  int GetRecordSize() override { return recordSize_; }
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() override { return open_; }
  void InternalFirst() override { pos_ = -1; }
  void InternalLast() override { pos_ = RowCount(); }
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalEdit() override { Hook("InternalEdit"); }
  void InternalInsert() override { Hook("InternalInsert"); }
  void InternalPost() override;
  void InternalCancel() override { Hook("InternalCancel"); }
  void InternalDelete() override;
  void InternalRefresh() override { Hook("InternalRefresh"); }
  TBookmark GetBookmarkData(TRecordBuffer buffer) override;
  void SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void SetFieldData(TField& field, const void* buffer) override;
  int GetRecordCount() override;
  int GetRecNo() override;
  void DoSetRecNo(int value) override;
  bool GetCanModify() override { return !ReadOnly; }
  void ClearCalcFields(TRecordBuffer buffer) override;
  bool FindRecord(bool restart, bool goForward) override;
  TRecordBuffer GetActiveRecordBuffer() override;

 private:
  friend class TMemBlobStream;
  struct TRow {
    std::int64_t Id = 0;
    std::vector<std::uint8_t> Image;
    std::vector<std::string> Blobs;  // per field definition; used by blob fields
  };

  void Hook(const char* name);
  void LoadRow(TRecordBuffer buffer, int index);
  void StoreRow(TRow& row, TRecordBuffer buffer);
  bool Visible(TRecordBuffer buffer);
  int IndexOfId(std::int64_t id) const;
  std::int64_t IdOf(TRecordBuffer buffer) const;
  TVariant ValueIn(TRecordBuffer buffer, TField& field);
  // The first visible row from Start in Step's direction matching Keys; -1.
  int FindRow(int start, int step, const std::function<bool(TRecordBuffer)>& match);
  bool MatchKeys(TRecordBuffer buffer, const std::vector<TField*>& fields, const std::vector<TVariant>& values,
                 unsigned options);
  TRecordBuffer Scratch();
  void MoveToRow(int index);
  std::vector<std::string>& SlotOf(TRecordBuffer buffer);
  int FieldIndex(const TField& field) const;

  std::vector<TRow> rows_;
  std::int64_t nextId_ = 1;
  bool open_ = false;
  int pos_ = -1;  // -1 before the first row, RowCount() after the last
  int recordSize_ = 0;
  int bufferSize_ = 0;
  std::vector<int> offsets_;  // per field definition, in the image
  std::vector<std::vector<std::string>> slots_;
  std::vector<int> freeSlots_;
  TRecordBuffer scratch_ = nullptr;
  TRecordBuffer readBuffer_ = nullptr;
  TMasterDataLink masterLink_;
};

}  // namespace cvd::db

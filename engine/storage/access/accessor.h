// TCvdAccessor: one user's record pointer on one relation. It knows the
// current record, the order the records are walked in (physical record
// numbers, a list of marked records, or an index), the visible part of that
// order (a key range), and holds the user's copy of the current record and
// of a record being inserted or edited.
//
// The relation is the one the session context has registered under
// RelationHandle, so a relation reopened under the same handle is picked up
// at once. The pointer looked up last is kept only while the session's
// relation generation stands (a session that does not count is asked on
// every operation).
//
// Invariants (IsConsistent checks them):
//   1. KeyBuffer, LowerKey and UpperKey are KeySize bytes: the index's key
//      size in index order, 4 otherwise.
//   2. Order 2 has IndexNo < 255; orders 0 and 1 have IndexNo 255 (except
//      after IndexRemoved, which keeps the number while falling back to 0).
//   3. State 0 has EditRecordNo -1; state 1 has EditRecordNo 0; state 2 has
//      EditRecordNo >= 1.
//   4. RecordBuffer and EditBuffer are the relation's record size.
// States: browse (0) -> insert (1) by NewRecord/NewRecordFromCurrent;
// browse -> edit (2) by Edit; insert/edit -> browse by Post or Cancel.
//
// Results: 0 (or a record number where stated) or a negated engine error.
// Thread-safety: one thread at a time, under the owning session's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/schema/blob_data.h"
#include "engine/foundation/session/bookmark_list.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/relation/fulltext_result.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/session_context.h"

namespace cvd {

class TCvdStack;

class TCvdAccessor final : public ICvdRelationObserver {
 public:
  // Orders.
  static constexpr uint8_t kOrderPhysical = 0;
  static constexpr uint8_t kOrderMarked = 1;
  static constexpr uint8_t kOrderIndex = 2;
  // States.
  static constexpr uint8_t kBrowse = 0;
  static constexpr uint8_t kInsert = 1;
  static constexpr uint8_t kEdit = 2;
  // Edit retries the record lock this often until the lock wait time-out.
  static constexpr uint32_t kLockRetryMilliseconds = 100;

  using TRecordMovedEvent =
      std::function<void(TCvdAccessor&, int32_t recordNo, int32_t movedFromNo)>;
  using TEvent = std::function<void()>;

  // Services is the owning session's context and must outlive the accessor;
  // the relation under RelationHandle must be registered in its session
  // context (ECvdEngine 88 otherwise).
  TCvdAccessor(TCvdServices& services, std::string name, uint16_t relationHandle);
  ~TCvdAccessor() override;
  TCvdAccessor(const TCvdAccessor&) = delete;
  TCvdAccessor& operator=(const TCvdAccessor&) = delete;

  // ---- context ----
  // The relation under RelationHandle; ECvdEngine 88 when none is
  // registered.
  TCvdRelation& GetRelation() const {
    const TCvdSessionSeam* seam = services_.SessionContext();
    if (relation_ != nullptr && seam == relationSeam_ &&
        static_cast<const TCvdSessionContext*>(seam)->RelationGeneration() ==
            relationGeneration_)
      return *relation_;
    return LookUpRelation();
  }
  TCvdServices& GetServices() const { return services_; }
  uint16_t RelationHandle() const noexcept { return relationHandle_; }
  const std::string& Name() const noexcept { return name_; }

  // ---- position and order ----
  void ClearPosition();
  void Invalidate() { recordLoaded_ = false; }
  void Reset();
  // Quiet: the accessor stops hearing the relation's record notices (an
  // idle accessor of a prepared statement between its runs). An accessor
  // that edits or inserts, or whose owner listens through one of the On
  // hooks, stays listening. Listening again, it drops its position and
  // what it knew of the records if a notice went by meanwhile.
  void SetQuiet(bool quiet);
  bool IsQuiet() const noexcept { return quiet_; }
  int16_t GotoRecord(int32_t recordNo);
  // The record number reached or -19.
  int32_t GotoSequenceNo(int32_t sequenceNo);
  int16_t First();
  int16_t Last();
  int16_t Next();
  int16_t Prior();
  int16_t MoveBy(int32_t count);
  bool IsVisible();
  // A ranged index order is counted by walking once; the count is kept
  // until a notification, a range or an order change.
  int32_t RecordCount();
  int32_t GetSequenceNo();
  // Record number, 0 for not found, or a negated error. Exact on entry
  // asks for a matching key; otherwise Exact tells whether the key reached
  // matches.
  int32_t FindKey(uint8_t indexNo, const uint8_t* key, bool& exact);
  void SetOrder(uint8_t kind, uint8_t indexNo);
  uint16_t KeySize() const noexcept { return static_cast<uint16_t>(keyBuffer_.size()); }
  uint8_t* GetKeyBuffer() noexcept { return keyBuffer_.data(); }
  uint8_t Order() const noexcept { return order_; }
  uint8_t IndexNo() const noexcept { return indexNo_; }
  // Lower/Upper: KeySize bytes or nullptr (clears that bound).
  void SetRange(const uint8_t* lower, const uint8_t* upper);
  // An empty text leaves its bound unchanged. 0, or the search-key or
  // number parse failure (negated).
  int16_t SetRangeText(uint8_t indexNo, std::u16string_view lowerText, char separator,
                       std::u16string_view upperText);
  void ClearRange();
  void GetRange(std::vector<uint8_t>& lower, std::vector<uint8_t>& upper) const;
  bool HasRange() const noexcept;
  // Picks the index whose range serves a compiled condition best, by the
  // solver's range mode: the solver sets this accessor's range from the
  // comparisons an index can serve and scores it. Nothing happens in
  // marked order or with a range set.
  void ChooseIndexForCondition(std::string_view code);
  // Makes this accessor a copy of Source: position, buffers, pending
  // values and state; Mode != 0 also order and range; Mode 2 copies the
  // marks, Mode 1 takes them over (Source gets an empty list).
  void Assign(TCvdAccessor& source, uint8_t mode);
  void SavePosition();
  // The number of stack blocks SavePosition pushes, and whether Stack holds
  // blocks of that layout from Depth blocks below its top on.
  static size_t SavedPositionBlocks() noexcept;
  static bool HoldsSavedPosition(const TCvdStack& stack, size_t depth) noexcept;
  // REQUIRES: a matching SavePosition; a stack that holds less than the
  // saved layout raises EhvPreconditionFailed and nothing below is read.
  void RestorePosition();

  // ---- marks ----
  TCvdBookmarkList& Marks() noexcept { return *marks_; }
  std::unique_ptr<TCvdBookmarkList> ExchangeMarks(std::unique_ptr<TCvdBookmarkList> list);
  void SetMarks(std::unique_ptr<TCvdBookmarkList> list);
  // Non-empty FieldsText: the marks in the order of that key; empty: by
  // record number. 0 or the relation's refusal.
  int16_t SortMarks(std::string_view fieldsText);
  void SetFulltextResult(std::unique_ptr<TCvdFulltextResult> result);
  TCvdFulltextResult* GetFulltextResult() const noexcept { return fulltext_.get(); }
  void FreeFulltextResult() noexcept { fulltext_.reset(); }

  // ---- editing ----
  int16_t NewRecord();
  // NewRecord with a copy of the current record: memo, blob and wide-memo
  // contents become pending values, an AutoInc column keeps the new value.
  int16_t NewRecordFromCurrent();
  int16_t Edit();
  int16_t Post();
  void Cancel();
  int16_t Delete();
  int16_t AppendRecord();
  int16_t PutRecord(int32_t recordNo);
  int16_t BlankRecord(bool withDefaults);
  // Blanks the record as BlankRecord(false) does and marks it as no record
  // at all: the missing side of an outer join, whose columns read as NULL.
  // The mark holds until the accessor leaves record 0 or blanks again.
  void StandOnNoRecord();
  bool OnNoRecord() const noexcept { return noRecord_ && recordNo_ == 0 && state_ == kBrowse; }
  uint8_t State() const noexcept { return state_; }
  int32_t EditRecordNo() const noexcept { return editRecordNo_; }

  // ---- record buffers ----
  uint8_t* GetRecordBuffer();
  // REQUIRES: Dest / Source hold at least the record size.
  void CopyRecordTo(std::span<uint8_t> dest);
  void SetRecordFrom(std::span<const uint8_t> source);
  // Swaps Buffer with EditBuffer while the current record (>= 1) is being
  // edited, else with RecordBuffer, which then counts as loaded; Buffer
  // comes back holding the previous one.
  // REQUIRES: Buffer is the record size.
  void ExchangeRecordBuffer(std::vector<uint8_t>& buffer);
  // Puts a foreign record image in place of EditBuffer while the current
  // record (>= 1) is being edited, else of RecordBuffer, which counts as
  // not loaded when the image differs; expressions then read that image.
  // REQUIRES: Image holds at least the record size.
  void AttachRecordBuffer(std::span<const uint8_t> image);
  // The key of the current record for a field list (KeySize of the list).
  void BuildKey(const TCvdIndexFields& fields, uint8_t* key);
  // The i-th work key of the order's index; nullptr outside index order.
  uint8_t* GetIndexKeyBuffer(int i);
  // The AutoInc column of the current buffer: 4, or -1 without one.
  int32_t GetAutoIncValue(int32_t& value);
  // -1 without AutoInc column, else 0.
  int16_t SetAutoIncValue(int32_t value);
  // The relation's SetColumnValue on the current buffer; memo and blob
  // columns take the value as pending content.
  int16_t SetValue(int column, const TCvdVariant& value);
  // A value in a caller's source form (PutColumnValue); Kind 0 is the
  // column's own storage bytes.
  int16_t SetAsText(int column, uint16_t kind, const void* value, bool isNull);
  int16_t SetColumnNative(int column, const void* value, bool isNull) {
    return SetAsText(column, tvkNative, value, isNull);
  }
  // The value in one of the caller's buffer forms; never more than Dest.
  int16_t FormatColumn(int column, uint16_t kind, std::span<uint8_t> dest, uint32_t& hasValue);
  int16_t LoadRecord();
  int32_t RecordNo() const noexcept { return recordNo_; }
  int32_t SequenceNoField() const noexcept { return sequenceNo_; }
  bool RecordLoaded() const noexcept { return recordLoaded_; }

  // ---- column values, pending blob values, transfers (accessor_values.cpp)
  // Memo, Blob and WideMemo contents are never written directly: they wait
  // here, one entry per column, for the next append or modify. A Blob entry
  // holds its two type bytes (low byte first) before the content.
  //
  // Chunked transfers check every request against the pending content and
  // the caller's buffer: a read past the end is cut to what exists, a write
  // past the end, a negative offset or count, or a buffer shorter than the
  // count is refused with -100 and nothing is copied.
  static constexpr int32_t kMaxColumnPairs = 1000;
  // Bytes of a column map: the pair count, then 1000 source and 1000
  // target column numbers (u16 each, low byte first).
  static constexpr size_t kColumnMapSize = 2 + 4 * kMaxColumnPairs;
  // The map bytes of a pair list as the session's column matching builds
  // it: List[0] the count, List[i] the source and List[1000 + i] the target
  // column of pair i (at most 999 pairs are taken).
  static std::vector<uint8_t> ColumnMapBytes(std::span<const int16_t> list);

  const TCvdBlobDataList& PendingValues() const noexcept { return blobValues_; }
  // The entry of Column; -1 when none.
  int32_t FindPendingValue(int column) const;
  // The entry of Column emptied, else the first free entry, else a new one.
  int32_t AddPendingValue(int column);
  bool HasPendingValue(int column) const;
  void DropPendingValues();
  // The content length in bytes (a Blob without its type bytes), 0 for an
  // empty content, or a negated error (-168 for a column of another type).
  int32_t LoadTransfer(int column, int32_t maxLength, uint16_t& blobType);
  // Up to Count bytes from byte Offset (a Blob may start at -2, its type
  // bytes) into Dest: the number of bytes copied, or -100.
  int32_t ReadTransferChunk(int32_t offset, int32_t count, std::span<uint8_t> dest);
  void EndTransfer();
  // 0, -100 for a negative length, -168 for a column of another type.
  int16_t BeginTransferWrite(int column, int32_t length);
  // Count bytes of Source at byte Offset of the pending content (a Blob
  // counts its type bytes): 0 or -100.
  int16_t WriteTransferChunk(int32_t offset, int32_t count, std::span<const uint8_t> source);
  void ResetTransfer() noexcept { transferColumn_ = 0; }
  uint16_t TransferColumn() const noexcept { return transferColumn_; }
  int16_t SetMemo(int column, std::string_view s);
  int16_t SetBlob(int column, std::string_view s);
  int16_t SetWideMemo(int column, std::u16string_view s);
  int16_t ReadMemo(int column, std::string& s, int32_t maxLength);
  int16_t ReadBlob(int column, std::string& s, int32_t maxLength);
  int16_t ReadWideMemo(int column, std::u16string& s, int32_t maxChars);
  int64_t GetBlobSize(int column);
  uint16_t GetBlobType(int column);
  int16_t GetAsString(int column, std::string& s);
  int16_t GetAsWideString(int column, std::u16string& s);
  int16_t SetAsString(int column, std::string_view s, bool isNull);
  int16_t SetAsWideString(int column, std::u16string_view s, bool isNull);
  // Non-blob columns: the engine value of the current record.
  int16_t GetFieldValue(int column, TCvdVariant& value);
  // Non-blob columns: the value encoded as it is; memo and blob columns
  // take its text.
  int16_t StoreValue(int column, const TCvdVariant& value);
  int16_t CopyColumn(int column, TCvdAccessor& source, int sourceColumn);
  // Map: kColumnMapSize bytes; -100 for a shorter buffer or more than 1000
  // pairs.
  int16_t CopyColumns(TCvdAccessor& source, std::span<const uint8_t> map, bool includeAutoInc);
  // Fills this record from Source's record by the pairs of Map in three
  // passes around the validation of defaults: all pairs; then the pairs
  // whose target is computed, so the copied value wins over the computed
  // one; then those again with the key texts copied into Link and Relation
  // columns, resolved only here. The answer of the last pair of the third
  // pass, or the first negative pass or validation answer; -100 for a map
  // as CopyColumns refuses it.
  int16_t CopyValuesFrom(TCvdAccessor& source, std::span<const uint8_t> map);
  // Mode other than 3 in index order: a key column decoded from KeyBuffer
  // (answer 0) where the relation decodes it for Mode; otherwise the field
  // value with memo, blob and wide-memo contents as strings (answer 1, or
  // 0 for Mode 3). A failing read is answered negated.
  int16_t GetKeyOrFieldValue(uint16_t mode, int column, TCvdVariant& value);
  // The column's stored bytes without the null-indicator byte; Present 1
  // when a value is present. -100 when Dest is shorter than those bytes.
  int16_t GetColumnBytes(int column, std::span<uint8_t> dest, int16_t& present);

  TRecordMovedEvent OnRecordMoved;
  TEvent OnRecordsChanged;
  TEvent OnRecordsDeleted;

  bool IsConsistent() const;

  // ---- ICvdRelationObserver ----
  void GetObserverName(std::string& name) override { name = name_; }
  void RecordMoved(int32_t recordNo, int32_t movedFromNo) override;
  void RecordChanged(int32_t recordNo) override;
  void RecordsRefreshed() override;
  void AllRecordsDeleted() override;
  void CanRemoveIndex(int8_t indexNo, bool& allowed) override;
  void IndexRemoved(int8_t indexNo) override;
  bool IsEditingRecord(int32_t recordNo) override {
    return state_ == kEdit && recordNo_ == recordNo;
  }

  // Marks this accessor as the session's default accessor of its relation:
  // it never blocks the removal of an index.
  void SetDefault(bool value) noexcept { isDefault_ = value; }
  bool IsDefault() const noexcept { return isDefault_; }

 private:
  // GetRelation's look-up in the session, which keeps the answer while the
  // session's relation generation stands.
  TCvdRelation& LookUpRelation() const;
  TCvdIndexFile* OrderIndex() const;
  void ResizeKeys(size_t size);
  void BuildCurrentKey();
  int32_t KeyRecordNo(const std::vector<uint8_t>& key) const;
  bool KeyAbove(const uint8_t* upper, const uint8_t* key);
  bool KeyBelow(const uint8_t* key, const uint8_t* lower);
  int32_t MarkPosition();
  // One step of Next (Forward) or Prior from a known position in the current
  // order, within the range: 0 with the record reached in RecordNo, or the
  // error; the position itself is left to the caller. SequenceKnown turns
  // false when the record was no longer among the marks.
  int16_t StepRecord(TCvdRelation& relation, bool forward, int32_t& recordNo,
                     bool& sequenceKnown);
  // The code for a relation's answer below 1 to "which record comes next".
  static int16_t NoNeighbour(int32_t answer);
  // The pending content of the transfer column as bytes.
  std::span<uint8_t> TransferBytes();
  // The length LoadTransfer answers for entry At.
  int32_t ContentLength(int column, int32_t at, uint16_t& blobType);
  int16_t LockWithRetry(TCvdRelation& relation);
  int16_t NotFound() const { return -kErrRecordNotFound; }
  bool EditingCurrent() const noexcept { return recordNo_ >= 1 && recordNo_ == editRecordNo_; }
  // One pair of CopyValuesFrom in pass Pass (1..3).
  int16_t CopyValuePair(TCvdAccessor& source, int sourceColumn, int column, int pass);
  // Drops what was known of the relation and the position: the count, and
  // that the key buffer is the index's own.
  void Forget() {
    cachedCount_ = -1;
    keyFromIndex_ = false;
  }

  TCvdServices& services_;
  std::string name_;
  uint16_t relationHandle_;
  int32_t recordNo_ = -1;
  int32_t sequenceNo_ = -1;
  bool recordLoaded_ = false;
  // KeyBuffer holds the key the order index stores for RecordNo, as the
  // last step through the index found it: loading the record need not
  // build it again. Any notice of a change drops it.
  bool keyFromIndex_ = false;
  std::vector<uint8_t> recordBuffer_;
  int32_t editRecordNo_ = -1;
  std::vector<uint8_t> editBuffer_;
  int32_t savedRecordNo_ = -1;
  uint8_t state_ = kBrowse;
  std::vector<uint8_t> keyBuffer_;
  std::vector<uint8_t> stepKey_;  // Next/Prior's working copy, kept to spare an allocation per step
  uint8_t indexNo_ = 255;
  uint8_t order_ = kOrderPhysical;
  std::unique_ptr<TCvdBookmarkList> marks_;
  std::unique_ptr<TCvdFulltextResult> fulltext_;
  std::vector<uint8_t> lowerKey_;
  std::vector<uint8_t> upperKey_;
  int32_t cachedCount_ = -1;
  bool isDefault_ = false;
  TCvdBlobDataList blobValues_;
  uint16_t transferColumn_ = 0;
  bool transferTemporary_ = false;
  bool registered_ = false;
  bool quiet_ = false;
  // The relation's notice count when the accessor fell quiet.
  uint64_t quietSince_ = 0;
  bool noRecord_ = false;
  // GetRelation's answer, valid while the session behind RelationSeam is the
  // services' session and its relation generation is RelationGeneration
  // (never 0: a session that does not count keeps nothing here).
  mutable TCvdRelation* relation_ = nullptr;
  mutable const TCvdSessionSeam* relationSeam_ = nullptr;
  mutable uint64_t relationGeneration_ = 0;
};

// Validates Buffer for the relation under RelationHandle of the session
// behind Services: the relation's ValidateRecord with KindMask (7 after a
// new record was initialised, 6 before one is appended). The expressions
// evaluated there read Buffer through the relation's accessor in the
// current database context (a calculation's Evaluate shows it there for
// the time of the evaluation), so nothing is copied into any accessor.
// -88 when no relation is under the handle.
int16_t ValidateRecord(TCvdServices& services, uint16_t relationHandle, uint8_t* buffer,
                       uint8_t kindMask);

}  // namespace cvd

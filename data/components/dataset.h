// TCvdDataSet: the platform's data set over one engine cursor.
//
// The engine keeps the cursor's position and order, reads and writes whole
// record images, locks records and assigns AutoInc values; the data set
// keeps one record image per buffer of the ring and translates between the
// images and the fields' values. It opens no table itself: CreateCursor,
// which a table component overrides, sets CursorHandle.
//
// Record buffer:
//   OFFSET                 SIZE        CONTENT
//   0                      RecordSize  the engine's record image
//   RecordSize             calc size   calculated area (per field: a has-a-
//                                      value byte, then the native value)
//   RecordSize + calc      4           blob slot, -1 when none
//   + 4                    4           relation slot, -1 when none
//   + 8                    16          record information:
//                                        0 sequence number (32-bit),
//                                        4 bookmark flag, 5 engine record
//                                        number (32-bit, unaligned),
//                                        9 stale flag, 10..15 unused
// A bookmark is the 4-byte engine record number.
//
// PositionState: 0 the cursor stands on a record, 1 before the first, 2
// after the last.
//
// A buffer turns stale when another cursor of the same table deletes its
// record (the engine's record-moved report); a stale record can no longer
// be edited or deleted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/components/database.h"
#include "data/components/field_defs.h"
#include "data/components/relations.h"
#include "platform/db/dataset.h"

namespace cvd::data {

class TCvdDataSet;

using TResolveLinkEvent = std::function<void(TCvdDataSet& sender, int fieldNo, const std::u16string& linkInfo,
                                             std::int32_t& recordId, bool& cancel)>;
using TCvdProgressEvent = std::function<void(TCvdDataSet& dataSet, int percent, bool& stop)>;

// While the scope lives, the engine's progress reports on this thread go to
// DataSet's OnProgress (none when DataSet is null); the data set an outer
// scope named hears them again afterwards. The scope belongs to the handle
// API's application (its data parts); without one nothing is reported.
class TCvdProgressScope {
 public:
  explicit TCvdProgressScope(TCvdDataSet* dataSet);
  ~TCvdProgressScope();
  TCvdProgressScope(const TCvdProgressScope&) = delete;
  TCvdProgressScope& operator=(const TCvdProgressScope&) = delete;

 private:
  TCvdDataParts* parts_;
  TCvdDataSet* outer_ = nullptr;
};
// The engine's progress call: to the data set of this thread's scope; 1
// when its OnProgress asks to stop.
std::int32_t ProgressCallback(std::int32_t done, std::int32_t total);

class TCvdDataSet : public db::TDataSet {
 public:
  explicit TCvdDataSet(db::TComponent* owner = nullptr);
  ~TCvdDataSet() override;

  // --- Properties
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& name);
  std::string Version() const;
  TCvdFieldDefs& FieldDefsCvd() { return fieldDefsCvd_; }
  void SetFieldDefsCvd(const TCvdFieldDefs& defs) { fieldDefsCvd_.Assign(defs); }
  TCvdForeignKeyDefs& ForeignKeyDefs() { return foreignKeyDefs_; }
  TResolveLinkEvent OnResolveLink;
  TCvdProgressEvent OnProgress;
  bool ResolveAllLinks = false;

  std::int16_t CursorHandle = 0;
  int TableLevel = 0;
  std::uint16_t RecordSize = 0;
  bool CursorWritable = false;
  int PositionState = 0;
  std::int32_t CopyRecordNo = 0;
  std::u16string WordFilter;
  std::u16string FilterCondition;
  bool MarksValid = false;
  int KeyIndex = 0;

  // --- Public operations
  // -1 when empty, 0 while inserting.
  std::int32_t GetRecordNumber();
  // While a record's calculated fields are computed: that record's number
  // (the cursor may stand elsewhere, the data set reads ahead); -1
  // otherwise.
  std::int32_t CalcRecordNumber() const;
  void SetRecordNumber(std::int32_t recNo);
  // The data set's database, connected; a Temporary one when the list has
  // none of that name.
  TCvdDatabase& GetDatabase();
  std::string GetDatabaseDirectory();
  void AppendCopy();
  void MarkModified();
  void SyncCursor();
  // The engine reports that record OldRecNo now has the number NewRecNo.
  void NotifyRecordMoved(std::int32_t newRecNo, std::int32_t oldRecNo);
  void SetKeyMode(int keyIndex, bool clear);
  void EndKeyMode();

  // --- Overrides of the platform
  bool BookmarkValid(const db::TBookmark& bookmark) override;
  int CompareBookmarks(const db::TBookmark& a, const db::TBookmark& b) override;
  bool GetCurrentRecord(db::TRecordBuffer buffer) override;
  bool IsSequenced() override;
  std::unique_ptr<db::TStream> CreateBlobStream(db::TField& field, db::TBlobStreamMode mode) override;
  bool GetFieldData(db::TField& field, void* buffer) override;
  using db::TDataSet::GetFieldData;

  // --- Field values beyond the platform's
  std::int32_t GetLinkRecordId(db::TField& field);
  void SetLinkRecordId(db::TField& field, std::int32_t recordId);
  // The relation list of a relation field in Buffer, read on first use;
  // null when there is none.
  TRelations* GetRelations(db::TField& field, db::TRecordBuffer buffer);
  std::int32_t GetAutoIncOfRecord(db::TRecordBuffer buffer);

  // ---- Marks and the cursor's own order (dataset_marks.cpp): what the
  // grid, the reports and the dialogs do with the marked records of this
  // data set's cursor. Results are the engine's, passed on unchanged; none
  // of them moves the data set's buffers (Refresh shows the new view).
  // The marks themselves (MarkedRecords, IsMarked, ClearMarks, AddMarks,
  // MarkByCondition, CursorIndexName) are declared with the records' calls
  // below.
  // Takes RecNo out of the marks; the others keep their order.
  std::int16_t UnmarkRecord(std::int32_t recNo);
  // KeyExpression: an index's field text.
  std::int16_t SortMarks(const std::string& keyExpression);
  // The order of the cursor beneath the table component's IndexName:
  // "Nummer" or empty, "Markierung" (only keeping the marks), or an index.
  std::int16_t SetCursorOrder(const std::string& name, bool keepMarks = true);
  // Lets the cursor take in what other sessions changed before marks are
  // read or set: a view recomputed later would undo them. True when
  // records moved.
  bool CatchUpCursor();
  // 0 when Text compiles on this data set's table, else the engine's code;
  // ExpressionFault tells why.
  std::int16_t CheckExpression(const std::u16string& text);
  // ---- end of marks and the cursor's order

  // --- New virtuals
  virtual void CreateCursor() {}
  virtual void ApplyFilter(const std::u16string& condition, const std::u16string& wordFilter, unsigned options);
  virtual std::string GetOrderName();
  virtual void SetFilterTextW(const std::u16string& text);
  virtual void SetWordFilter(const std::u16string& text);

  // ---- Filters and searches (filters.cpp)
  bool Locate(const std::string& keyFields, const db::TVariant& keyValues, unsigned options) override;
  db::TVariant Lookup(const std::string& keyFields, const db::TVariant& keyValues,
                      const std::string& resultFields) override;
  void SetFilterOptions(unsigned options);
  // The value as a literal of the engine's language for Def's kind. Text
  // kinds are always quoted; numeric kinds take numbers only
  // (EConvertError otherwise).
  static std::u16string ValueToLiteral(const db::TVariant& value, const TCvdFieldDef& def);
  // Direction +1 or -1; the engine's result, >= 0 when a record was found.
  std::int32_t SearchRecord(int direction, bool restart, bool useMarks);
  bool LocateRecord(const std::string& keyFields, const db::TVariant& keyValues, unsigned options, bool sync);
  void ApplyFilterIfNeeded();
  // The check and apply of a filter setter: Changed tells whether its part
  // differs from the current one; the three parts are the new filter.
  void FilterPartChanged(bool changed, const std::u16string& condition, const std::u16string& words,
                         unsigned options);
  // The condition the last LocateRecord sent to the engine.
  std::u16string LastSearchCondition;
  // ---- end of filters and searches
  // ---- Blob cache, blob streams and field classes (blob_stream.cpp,
  // field_classes.cpp). A slot holds one entry per column; the buffer's
  // blob slot field names it.
  struct TBlobEntry {
    std::string Bytes;
    bool Loaded = false;
    bool Modified = false;
  };
  // The cached content of Field in Buffer, read from the engine first.
  void GetBlobData(db::TField& field, db::TRecordBuffer buffer, std::string& bytes);
  // As GetBlobData, without the copy; valid until the cache changes.
  const std::string& CachedBlob(db::TField& field, db::TRecordBuffer buffer);
  void SetBlobData(db::TField& field, db::TRecordBuffer buffer, const std::string& bytes);
  // The entry ends right after the copied bytes; a gap before TargetOffset
  // is filled with zeros.
  void StoreBlobBytes(db::TField& field, db::TRecordBuffer buffer, std::int64_t count, std::int64_t sourceOffset,
                      const void* source, std::int64_t targetOffset);
  bool IsBlobModified(db::TField& field, db::TRecordBuffer buffer);
  void SetBlobModified(db::TField& field, db::TRecordBuffer buffer);
  void FreeBlobSlot(db::TRecordBuffer buffer);
  void ReadBlob(db::TField& field, db::TRecordBuffer buffer, std::string& bytes);
  void WriteBlobs();
  // FileName is one the user chose: it is read from where it is, even
  // outside the database directory, for the life of this data set.
  void LinkBlobFile(db::TField& field, const std::string& fileName);
  std::string GetLinkedBlobFileName(db::TField& field);
  // The directory linked names are relative to (engine form, with '\').
  std::string BlobBaseDirectory();
  // The engine column kind of a data field (dtUnknown for others).
  TCvdDataType ColumnKindOf(const db::TField& field);
  db::TRecordBuffer ActiveRecordBufferOf() { return GetActiveRecordBuffer(); }
  std::unique_ptr<db::TField> CreateFieldOf(db::TFieldType type) override;

  // ---- Record operations of the windows beyond the platform's
  // (dataset_records.cpp). Each keeps the data set and its engine cursor in
  // step by itself: a call starts from the record shown, and where the
  // data set shows a record afterwards the cursor stands as well. Engine
  // codes are answered below 0 unless a call says it raises.
  // The marks of the cursor: their count, the marked records' numbers
  // (empty on failure, the engine's code then in Failure when given),
  // whether record RecNo (>= 1) is marked. Each asks the engine.
  std::int32_t MarkCount();
  std::vector<std::int32_t> MarkedRecords(std::int32_t* failure = nullptr);
  bool IsMarked(std::int32_t recNo);
  // What the window shows of the marks on every idle pass (the commands'
  // enabling, the status bar, the grid's rows): the count the engine last
  // gave, kept until something may have changed the marks (a mark call, a
  // filter or order, a post, a deletion, a record moved by any session, a
  // refresh, or code run over the cursor past the data set:
  // ForgetMarkCount), and without marks no record is marked.
  std::int32_t ShownMarkCount();
  bool ShownAsMarked(std::int32_t recNo);
  void ForgetMarkCount() { markCount_ = -1; }
  // The record shown gets or loses its mark (raises the engine's error):
  // whether it is marked now.
  bool ToggleMark();
  std::int16_t ClearMarks();
  std::int16_t AddMarks(std::span<const std::int32_t> records);
  // The marks are Records and nothing else; the records are read again.
  std::int16_t ReplaceMarks(std::span<const std::int32_t> records);
  // The next marked record from the record shown in Direction (+1, -1), or
  // the first or last one from an end: true when one was found and shown.
  bool GoToMarked(int direction, bool fromEnd);
  // Marks the records that meet Condition in the engine's Mode (1 add, 2
  // keep only, 3 remove): the number found or the engine's code.
  std::int32_t MarkByCondition(const std::u16string& condition, std::int16_t mode);
  // The next record after the one shown that meets Condition, shown when
  // found: the engine's answer (>= 1 found, 0 none, < 0 its code).
  std::int32_t FindByCondition(const std::u16string& condition);
  // Marks every record whose key in index Order another record shares (the
  // index's own comparison), on a cursor of its own, one key at a time:
  // the number of such records or the first engine code. Marks already set
  // stay.
  std::int32_t MarkDuplicates(const std::string& order);
  // The marked records only, in the order they were marked (false and
  // nothing changed without marks), or every record again in index Order
  // (empty: physical); the record shown stays where the new view has it,
  // else the first one.
  bool ShowMarkedOnly();
  void ShowAllRecords(const std::string& order);
  bool ShowsMarkedOnly();
  // The cursor's index number (-1 physical order, -2 the marked records)
  // and its index name.
  std::int16_t CursorIndexNo();
  std::string CursorIndexName();
  // The records the cursor covers, from the engine (no filter walk).
  std::int32_t CursorRecordCount();
  // Deletes the marked records, in a transaction of their own when asked
  // (a deletion that stops half-way is then undone whole and the marks come
  // back): 0 or the engine's code. The record shown afterwards is the one
  // at the same record number, or the last one.
  std::int16_t DeleteMarked(bool transaction);
  // After engine calls past the data set (a script's): the data set shows
  // the record the cursor stands on, and an open edit counts as changed.
  void FollowCursor();
  // The record whose key in IndexName is Key (exact: only an equal key),
  // shown when found; else the cursor goes back under the record shown.
  // The engine's answer; Exact says whether the key found is equal.
  std::int32_t GoToKey(const std::string& indexName, const std::u16string& key, bool exactOnly, bool& exact);
  // The key fields of index Name as the engine writes them ("Name:20,
  // Ort"); empty when the engine does not answer.
  std::string IndexKeyFields(const std::string& name);
  // The names of the table's full-text indexes, each once.
  std::vector<std::string> FullTextIndexNames();
  // Runs a full-text request (its stored form): the records found become
  // the marks; their number or the engine's code.
  std::int32_t SearchFullText(std::span<const std::uint8_t> request);
  // Replacement ("Feld := Ausdruck , ...") on every record that meets
  // Condition, each record edited, assigned and posted whole by the engine;
  // a record it refuses is left as it was and ends the walk. Both texts
  // compile before any record changes (raises the engine's error); the
  // marks stay. The record shown stays shown.
  struct TReplaceResult {
    std::int32_t Changed = 0;
    std::int32_t Failure = 0;       // the engine's code for FailedRecord, 0 when none
    std::int32_t FailedRecord = 0;
  };
  TReplaceResult ReplaceColumns(const std::string& condition, const std::string& replacement);
  // The AutoInc value the engine holds for the cursor's record.
  std::int32_t CursorAutoIncValue();
  // The record id a link column FieldNo names with Key (Match: how well),
  // and the display text of record Id in that column (nullopt when the
  // engine does not answer).
  std::int32_t FindLinkedRecord(int fieldNo, const std::u16string& key, std::int16_t& match);
  std::optional<std::string> LinkDisplayText(int fieldNo, std::int32_t id);
  // The cursor stands on the record shown and holds the values being
  // entered, so that an engine evaluation (a rule, a procedure) sees them
  // before they are posted. Blobs and relations stay unwritten.
  void ShowRecordToEngine();
  // For a scope: while the calculated fields of a record read ahead are
  // computed, the cursor stands on that record, then goes back.
  class TCursorAtCalcRecord {
   public:
    explicit TCursorAtCalcRecord(db::TDataSet& dataSet);
    ~TCursorAtCalcRecord();
    TCursorAtCalcRecord(const TCursorAtCalcRecord&) = delete;
    TCursorAtCalcRecord& operator=(const TCursorAtCalcRecord&) = delete;

   private:
    std::int32_t cursor_ = 0;
    std::int32_t back_ = 0;
  };
  // ---- end of the windows' record operations

  // What a batch move needs of a table component; the table component
  // overrides each with its own property or operation.
  virtual bool IsTableComponent() const { return false; }
  // The table's name, its definitions' level and its index definitions.
  virtual std::string MoveTableName() const { return {}; }
  // REQUIRES: the data set is closed.
  virtual void SetMoveTableName(const std::string&) {}
  virtual void SetMoveTableLevel(int) {}
  virtual db::TIndexDefs* MoveIndexDefs() { return nullptr; }
  virtual std::int32_t MoveTableHandle() { return 0; }
  // Key mode on the current index and the search for its values.
  virtual void SetKey() { SetKeyMode(0, true); }
  virtual bool GotoKey();

 private:
  TBlobEntry& BlobEntry(db::TField& field, db::TRecordBuffer buffer);
  TBlobEntry* FindBlobEntry(db::TField& field, db::TRecordBuffer buffer);
  // "\1" + the content of a linked file; "\0" when it is missing or
  // names a place outside the database directory.
  std::string ReadLinkedFile(const std::string& storedName);
  std::vector<std::vector<TBlobEntry>> blobSlots_;
  std::vector<bool> blobSlotUsed_;
  // Stored name -> engine path of the files the user linked.
  std::vector<std::pair<std::string, std::string>> chosenBlobFiles_;
  // ---- end of the blob block

 protected:
  db::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(db::TRecordBuffer& buffer) override;
  int GetRecordSize() override { return RecordSize; }
  db::TGetResult GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool doCheck) override;
  int GetRecords(std::span<db::TRecordBuffer> buffers, db::TGetMode mode, bool doCheck) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() override { return CursorHandle > 0; }
  void InternalInitFieldDefs() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(const db::TBookmark& bookmark) override;
  void InternalSetToRecord(db::TRecordBuffer buffer) override;
  void InternalInitRecord(db::TRecordBuffer buffer) override;
  void InternalEdit() override;
  void InternalInsert() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(db::TRecordBuffer buffer, bool append) override;
  void InternalRefresh() override;
  db::TBookmark GetBookmarkData(db::TRecordBuffer buffer) override;
  void SetBookmarkData(db::TRecordBuffer buffer, const db::TBookmark& bookmark) override;
  db::TBookmarkFlag GetBookmarkFlag(db::TRecordBuffer buffer) override;
  void SetBookmarkFlag(db::TRecordBuffer buffer, db::TBookmarkFlag flag) override;
  void SetFieldData(db::TField& field, const void* buffer) override;
  int GetRecordCount() override;
  int GetRecNo() override;
  void DoSetRecNo(int value) override;
  bool GetCanModify() override { return CursorWritable; }
  // InternalEdit and InternalPost name the record to the engine, and
  // InternalDelete goes to it itself.
  bool ChangesPlaceCursor() const override { return true; }
  void ClearCalcFields(db::TRecordBuffer buffer) override;
  db::TRecordBuffer GetActiveRecordBuffer() override;

  // The session of the database, -1 without one (for error texts).
  std::int32_t SessionOf() const;
  // Record information of a buffer.
  std::int32_t SequenceNo(db::TRecordBuffer buffer) const;
  void SetSequenceNo(db::TRecordBuffer buffer, std::int32_t value);
  std::int32_t RecordNoOf(db::TRecordBuffer buffer) const;
  void SetRecordNoOf(db::TRecordBuffer buffer, std::int32_t value);
  bool IsStale(db::TRecordBuffer buffer) const;
  // Whether the cursor, put on Buffer's record number, finds the record
  // Buffer shows there.
  bool CursorOnShownRecord(db::TRecordBuffer buffer);
  // Whether Image (the record as the engine has it now) is the record
  // Buffer shows: the same AutoInc id, or without one the same image.
  bool ShowsRecord(db::TRecordBuffer buffer, std::span<const std::uint8_t> image);
  // Whether posting Buffer writes more than its image: a changed blob, or a
  // relation field's list.
  bool WritesBesideImage(db::TRecordBuffer buffer);
  void SetStale(db::TRecordBuffer buffer, bool value);
  // The engine's current record into Buffer.
  void ReadCurrentRecord(db::TRecordBuffer buffer);
  // What a buffer holds beside the image of record RecNo: its flag and
  // number, its calculated fields.
  void StoreRecordInfo(db::TRecordBuffer buffer, std::int32_t recNo);
  // Fills Buffers in order as GetRecord would one by one, records the
  // filter refuses skipped, with one engine call for as many records as
  // are still missing: how many it filled; Stop says why it stopped short.
  int FetchRecords(std::span<db::TRecordBuffer> buffers, db::TGetMode mode, bool doCheck, db::TGetResult& stop);
  // The active buffer into the cursor, without posting.
  void WriteRecordToCursor();

  // ---- Filters and searches, and what the table component needs (filters.cpp)
  bool FindRecord(bool restart, bool goForward) override;
  void SetFilterText(const std::string& text) override;
  void SetFilteredState(bool value) override;
  // Key buffer Index (0..2), allocated on first use.
  db::TRecordBuffer KeyBuffer(int index);
  // Closes the cursor and forgets it; the data set stays open.
  void CloseCursorHandle();
  // While set, fields read from this buffer in dsFilter and dsCalcFields.
  db::TRecordBuffer searchBuffer_ = nullptr;
  // ---- end of filters and searches

 private:
  int InfoOffset() const;
  void ReleaseSlots(db::TRecordBuffer buffer);
  void ReleaseRelationSlot(db::TRecordBuffer buffer);
  std::int32_t RelationSlotOf(db::TRecordBuffer buffer) const;
  void SetRelationSlotOf(db::TRecordBuffer buffer, std::int32_t slot);
  void UpdateSequenceNumbers();
  void GotoRecordChecked(std::int32_t recNo, bool sequence);
  void WriteRelations();
  // The record id that Text names in the link target of Field (links and
  // relation items); false when it stays unresolved.
  bool ResolveLink(db::TField& field, const std::u16string& text, std::int32_t& id);
  TCvdFieldDef& DefOf(const db::TField& field);
  std::string LinkText(int fieldNo, std::int32_t id, int cursor);

  std::string databaseName_;
  TCvdDatabase* database_ = nullptr;
  TCvdFieldDefs fieldDefsCvd_;
  TCvdForeignKeyDefs foreignKeyDefs_;
  std::vector<std::uint8_t> workBuffer_;
  // The images and record numbers of the last batched read.
  std::vector<std::uint8_t> readImages_;
  std::vector<std::int32_t> readNumbers_;
  // Relation cache: per slot, one list per field number.
  std::vector<std::vector<std::unique_ptr<TRelations>>> relationSlots_;
  std::vector<bool> relationSlotUsed_;
  std::int32_t cancelReturnNo_ = 0;
  std::vector<db::TRecordBuffer> keyBuffers_;
  // The engine's last answer to the mark count; -1 unknown.
  std::int32_t markCount_ = -1;
};

// As TCvdDataSet::CheckExpression; without a data set there is no cursor,
// which the engine refuses with its own code.
std::int16_t CheckExpression(TCvdDataSet* dataSet, const std::u16string& text);

}  // namespace cvd::data

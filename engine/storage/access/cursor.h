// TCvdCursor: the engine object behind one cursor handle of the handle API.
// It owns one accessor (position, order, range, buffers) and adds the handle
// identity, the mark lists and the filtered view, the memory of a link and of
// a full-text search, synchronisation with changes of other accessors and
// sessions, and the API's result codes.
//
// The view:
//   Marks      the cursor's marked records; also the result list of a filter.
//   SavedMarks the accessor's own list while the filter result is shown.
//   The accessor's list is the one its marked order walks. While the filter
//   view is on (FilterActive) the accessor walks the filter result, Marks is
//   an empty list of its own and SavedMarks holds what the accessor had.
//
// Invariants (IsConsistent checks them):
//   1. Marks, SavedMarks and the accessor's list are three distinct lists.
//   2. FilterActive implies the accessor is in marked order, unless a caller
//      changed the accessor's order directly.
//   3. SavedMarks is empty while FilterActive is false.
// States: the view is off (FilterActive false) or on; SetFilterActive
// switches, SetFilter recomputes Marks in either state, Refresh recomputes the
// filter into the list that is shown. Insert and edit states are the
// accessor's.
//
// Results are the API's codes (kApi...): 0 or 1 for success as stated per
// operation, a negative code for failure; the engine error behind a failure
// stays in the session's services context where it was recorded.
//
// Thread-safety: one thread at a time, under the owning session's lock. The
// cursor table (cursor_table.h) is the only process-wide part.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/schema/relation_set.h"
#include "engine/foundation/session/bookmark_list.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/record/definition_records.h"

namespace cvd {

class TCvdSessionContext;
class TCvdLinkModel;

// Told when a record of the cursor's table is renumbered: RecordNo was
// deleted and MovedFromNo took its number (0: nothing moved).
using TCvdRecordMovedProc = void (*)(void* userData, uint32_t sessionHandle, uint32_t cursorHandle,
                                     int32_t recordNo, int32_t movedFromNo);
// A scan's progress; a non-zero answer asks the scan to stop.
using TCvdProgressProc = uint16_t (*)(void* userData, int32_t position, int32_t total);

struct TCvdProgress {
  TCvdProgressProc Proc = nullptr;
  void* UserData = nullptr;
};

// The session's default accessor of a relation (the one expressions read
// records through); nullptr when the session keeps none for it.
TCvdAccessor* DefaultAccessorOf(TCvdServices& services, uint16_t relationHandle);

class TCvdCursor {
 public:
  static constexpr int32_t kMarksCapacity = 1000;
  // Scan options: the action in bits 0..3, comparison bits above.
  static constexpr uint16_t kMarkAdd = 1;
  static constexpr uint16_t kMarkToggle = 2;
  static constexpr uint16_t kMarkRemove = 3;
  static constexpr uint16_t kMarkLocate = 4;
  static constexpr uint16_t kMarkLocateToo = 5;
  static constexpr uint16_t kActionMask = 0x0F;
  static constexpr uint16_t kCaseInsensitive = 16;
  static constexpr uint16_t kPrefixPattern = 32;

  // Creates the accessor on TableHandle under Name with the three callbacks
  // bound to this cursor. ECvdEngine 88 when Services' session has no
  // relation under TableHandle. Open must follow before any other call.
  TCvdCursor(uint16_t cursorHandle, std::string name, uint16_t tableHandle, TCvdServices& services);
  virtual ~TCvdCursor();
  TCvdCursor(const TCvdCursor&) = delete;
  TCvdCursor& operator=(const TCvdCursor&) = delete;

  // ---- virtual operations ----------------------------------------------------
  virtual void Open();
  // The accessor's Cancel; Marks and SavedMarks emptied. Called before the
  // cursor is freed.
  virtual void CancelAll();
  virtual int16_t NewRecord();
  virtual int16_t NewRecordFromCurrent();
  // A new record whose ID index fields come from Text (fields split at ",").
  virtual int16_t NewRecordWithId(std::string_view text);
  virtual int16_t PostInsert();
  virtual int16_t CancelInsert();
  virtual int16_t Edit();
  virtual int16_t PostEdit();
  virtual int16_t CancelEdit();
  virtual int16_t Delete();

  // ---- identity and table ----------------------------------------------------
  uint16_t CursorHandle() const noexcept { return cursorHandle_; }
  uint16_t TableHandle() const noexcept { return tableHandle_; }
  uint16_t GlobalHandle() const noexcept { return globalHandle_; }
  TCvdServices& Services() const noexcept { return services_; }
  TCvdAccessor& Accessor() noexcept { return *accessor_; }
  TCvdRelation& GetRelation() const { return accessor_->GetRelation(); }
  void SetOnRecordMoved(TCvdRecordMovedProc proc, void* userData) noexcept {
    onRecordMoved_ = proc;
    onRecordMovedData_ = userData;
  }

  int32_t ColumnCount() const;
  int16_t ColumnType(int column) const;
  int32_t GetRecordSize() const;
  // -10 for a column outside 1..ColumnCount.
  int16_t GetColumnDefRecord(int column, TCvdFieldSpec& field);
  int32_t EnumValueIndex(int column, std::string_view name) const;
  // -10 when the relation refuses.
  int16_t GetLinkDisplayText(int column, int32_t recordId, std::u16string& text);
  // The id of the record of the column's target table whose ID text is
  // Text (Found 2 exact, 1 the next key, 0 none): -10 (error 49) for a
  // column that is no Link or Relation column, -1 (error 88) when the target
  // is not open, -11 when the lookup fails.
  int32_t ResolveLinkText(int column, std::u16string_view text, uint16_t& found);

  // ---- position ----------------------------------------------------------------
  int32_t GetRecordNo() const noexcept { return accessor_->RecordNo(); }
  int32_t RecordCount() { return accessor_->RecordCount(); }
  int32_t GetSequenceNo() { return accessor_->GetSequenceNo(); }
  int32_t PhysicalRecordCount();
  int16_t IsSequenced() const noexcept { return 1; }
  bool IsWritable() const;
  // 1, -11 (no record) or -201; both synchronise first.
  int16_t First();
  int16_t Last();
  // 0, -11 or -201; no synchronisation.
  int16_t Next() { return MoveBy(1); }
  int16_t MoveBy(int32_t count);
  // RecordNo, or -11 (the cursor stays where it was).
  int32_t GotoRecord(int32_t recordNo);
  int32_t GotoSequenceNo(int32_t sequenceNo);
  // Asks the relations the view depends on to reload when another session
  // changed them (RefreshTables), then recomputes the view once when
  // anything changed: 1 when it did, else 0.
  int16_t Synchronize(bool refreshTables);
  // Recomputes the view: 0, or the first failure of the filter, full-text
  // or sort step (the order and the position are set in any case).
  int16_t Refresh();

  // ---- record images and transfers ---------------------------------------------
  void ClearCurrentTransfer() {
    accessor_->ResetTransfer();
    emptyTransfer_ = false;
  }
  // REQUIRES: Dest holds GetRecordSize bytes. While inserting or editing, a
  // Memo, Blob or WideMemo column without stored content whose value waits
  // in the pending list shows block number -1.
  int16_t GetRecordImage(std::span<uint8_t> dest);
  // REQUIRES: Source holds GetRecordSize bytes. Memo, Blob and WideMemo
  // columns keep the record's stored block numbers: a caller's image may
  // only say "changed" (-1), which becomes 0 until the pending value is
  // written; any other number from outside would point the record at a
  // chain it does not own.
  int16_t PutRecordImage(std::span<const uint8_t> source);
  int32_t LoadTransfer(int column, int32_t maxLength, uint16_t& blobType);
  // The bytes copied; a transfer LoadTransfer found empty reads 0 bytes.
  int32_t ReadTransfer(std::span<uint8_t> dest, int32_t count);
  int16_t BeginTransferWrite(int column, int32_t length);
  int16_t WriteTransferChunk(int32_t offset, int32_t count, std::span<const uint8_t> source);
  int16_t WriteBlob(int column, std::span<const uint8_t> source);

  // ---- marks (cursor_filters.cpp) ------------------------------------------------
  // Copies the live entries of Marks into Dest (at most its size) and
  // answers their number.
  int32_t GetMarks(std::span<int32_t> dest) const;
  int16_t ClearMarks();
  // Code := the condition compiled over Handles with the table as primary,
  // tried once by the solver: 0 or the first negative answer.
  int16_t CompileCondition(std::string& code, std::u16string_view text,
                           const TCvdRelationSet& handles);
  // The scan: Code evaluated on every record (of RestrictList when given),
  // the action of Options applied to TargetList. The number of matches;
  // -47 when the table cannot be read, -201 when an evaluation fails, -114
  // (error 114) when the progress callback asked to stop.
  int32_t MarkRecords(std::string_view code, uint16_t options, TCvdBookmarkList* restrictList,
                      TCvdBookmarkList& targetList, const TCvdProgress* progress);
  // Text compiled over the session's relations (-44 when it does not),
  // then MarkRecordsOfView.
  int32_t MarkByCondition(std::u16string_view text, uint16_t options, const TCvdProgress* progress);
  // MarkRecords into Marks, restricted to the accessor's list in marked order.
  int32_t MarkRecordsOfView(std::string_view code, uint16_t options, const TCvdProgress* progress);
  // A filter in the engine's expression language: 0, -44, or the scan's
  // failure.
  int16_t SetFilter(std::u16string_view text, uint16_t options);
  // A filter in SQL, translated through the registered SQL filter
  // translator: 0 or a negated code; -60 while no translator is registered.
  int16_t SetSqlFilter(const std::u16string* text, uint16_t options);
  // 0, or -15 for switching off a view that is not on.
  int16_t SetFilterActive(bool active);
  // "Nummer" physical order, "Markierung" marked order, else an index by
  // name (any letter case): 0 or -15.
  int16_t SetIndex(std::string_view name, bool useMarks);
  // Orders the cursor and sorts its marks by an index: 0 or -16.
  int16_t SetOrderIndex(std::string_view indexName);
  // 1 on the next (or prior) record of the current order that is in Marks;
  // -11 when none; -31 when the table cannot be read.
  int16_t LocateMarked(int32_t direction, bool fromEnd);
  // Deletes every record of Marks: 0 or a negated engine error; -19 for a
  // relation that cannot count, -160 (error 160) without the delete right,
  // -31 when the write bracket is not free.
  int16_t DeleteMarked(const TCvdProgress* progress);

  // ---- links (cursor_links.cpp) ------------------------------------------------
  // ApplyLink; on success the arguments are kept (LinkMaster, LinkRecordNo,
  // LinkText, OrderFieldsText) so that Refresh applies the link again.
  int16_t SetLink(uint16_t masterCursor, int32_t masterRecordNo, std::string_view linkText,
                  std::string_view orderText);
  // The view becomes the records that join with record MasterRecordNo of
  // the master cursor's table along the session's link model, with
  // LinkText (" Detail[Fields]= Master[Fields]", empty: the model's own
  // links) added for the time of the call; in OrderText's order when one is
  // given. 0 or the first failure: -16 (error 16) for a master of another
  // session, -101 for no master cursor, the parser's and the compiler's
  // codes, -154 (error 154) for a missing Relation column, -60 while the
  // session offers no link model or plan. A master record number of 0
  // gives an empty view.
  int16_t ApplyLink(uint16_t masterCursor, int32_t masterRecordNo, std::string_view linkText,
                    std::string_view orderText);
  // A new record whose link columns come from the master cursor's current
  // record along LinkText: 0, or -25 when no record can be made.
  virtual int16_t NewDetailRecord(uint16_t masterCursor);

  // ---- full-text search and batch operations (cursor_batch.cpp) ----------------
  // Modes of FullTextSearch: what the hits do to the list that is shown.
  static constexpr uint16_t kFullTextReplace = 1;
  static constexpr uint16_t kFullTextToggle = 2;
  static constexpr uint16_t kFullTextRemove = 3;
  static constexpr uint16_t kFullTextKeepHits = 6;
  // Runs the table's full-text search of SearchText on the index IndexName
  // and applies the hits to the list shown (the accessor's while the filter
  // view is on, else Marks) by Mode; other modes leave it alone. The search
  // is kept for Refresh. Answers the table's search result: whatever the
  // search filled in before a failure is applied all the same.
  int16_t FullTextSearch(std::string_view indexName, std::u16string_view searchText, uint16_t mode);
  // Copies the records of the view into Target's table (Mode 1; other modes
  // copy nothing). Target column j takes source column Map[j - 1] when that
  // is above 0, AutoInc columns excepted. At most the records the view held
  // when the copy started are walked, so a table copied into itself ends.
  // The number copied, or the first failure's code (-114 after a break).
  int32_t CopyRecordsInto(TCvdAccessor& target, uint16_t mode, std::span<const uint8_t> map,
                          const TCvdProgress* progress);
  // Assignment run on every record of the view that meets Condition. The
  // number of records updated; -44 / -7 when a text does not compile, -7
  // (error 25) for an assignment to anything but this table, -160 (error
  // 160) without the modify right, -31 when the write bracket is not free,
  // -60 when the walk stopped early (the stopping code stays recorded).
  // The cursor stays on the record it was on.
  int32_t UpdateRecords(std::u16string_view condition, std::u16string_view assignment,
                        uint16_t flag, const TCvdProgress* progress);

  // ---- fields of the view ----------------------------------------------------
  TCvdBookmarkList& Marks() noexcept { return *marks_; }
  TCvdBookmarkList& SavedMarks() noexcept { return *savedMarks_; }
  bool FilterActive() const noexcept { return filterActive_; }
  const std::string& FilterCode() const noexcept { return filterCode_; }
  uint16_t FilterOptions() const noexcept { return filterOptions_; }
  uint8_t SavedOrderKind() const noexcept { return savedOrderKind_; }
  const std::string& OrderFieldsText() const noexcept { return orderFieldsText_; }
  bool NeedsRefresh() const noexcept { return needsRefresh_; }
  const TCvdRelationSet& OwnHandles() const noexcept { return ownHandles_; }
  const TCvdRelationSet& RelatedHandles() const noexcept { return relatedHandles_; }

  // Set by the API for a cursor restricted to the links of one record: its
  // view is left alone by Refresh.
  bool Fixed = false;
  // Cursor handle of the master whose key columns a new record copies.
  uint8_t DetailOf = 0;
  // Cursor links and the full-text search keep what they applied here, so
  // that Refresh can apply it again: LinkMaster > 0 marks a linked cursor.
  uint8_t LinkMaster = 0;
  int32_t LinkRecordNo = 0;
  std::string LinkText;
  std::u16string FullTextText;
  std::string FullTextIndex;
  // What the API's master call was given, kept with the link it built.
  int32_t MasterOption = 0;
  std::string MasterFields;
  std::string DetailFields;
  void SetOrderFieldsText(std::string text) { orderFieldsText_ = std::move(text); }

  bool IsConsistent() const;

 protected:
  // Re-applies the kept link of a linked cursor (LinkMaster > 0) as its
  // whole view (cursor_links.cpp).
  virtual int16_t RefreshLink();
  TCvdSessionContext* Session() const;

 private:
  // ---- cursor.cpp ----
  void RecordMovedHandler(int32_t recordNo, int32_t movedFromNo);
  void RecordsDeletedHandler();
  void AfterPost(bool wasEdit);
  void Reposition();
  void EnsureMarked(TCvdBookmarkList& list, bool wasEdit);
  void DropMark(TCvdBookmarkList& list, bool move, bool wasEdit);
  // Refresh step 5: Marks narrowed to the hits of the kept full-text search.
  int16_t NarrowByFullText();
  // ---- cursor_links.cpp ----
  // ApplyLink's steps from the order on: the view of the joined records.
  int16_t LinkedView(TCvdSessionContext& session, TCvdLinkModel& model, TCvdCursor& master,
                     uint16_t masterTable, int32_t masterRecordNo, std::string_view orderText);
  // ---- cursor_filters.cpp ----
  bool IsMarked(int32_t recordNo);
  void ApplyMarkedOrder();
  // The index of the unfiltered view: OrderFieldsText's, else the one
  // SetIndex chose; -1 for physical order.
  int16_t ViewIndex();

  TCvdServices& services_;
  uint16_t cursorHandle_;
  uint16_t tableHandle_;
  uint16_t globalHandle_ = 0;
  std::unique_ptr<TCvdAccessor> accessor_;
  TCvdRecordMovedProc onRecordMoved_ = nullptr;
  void* onRecordMovedData_ = nullptr;
  std::string orderFieldsText_;
  // The index SetIndex chose, by name: Refresh and leaving the filtered
  // view come back to it when no OrderFieldsText says otherwise.
  std::string indexOrderName_;
  TCvdRelationSet ownHandles_{};
  TCvdRelationSet relatedHandles_{};
  bool needsRefresh_ = false;
  // LoadTransfer found no content: the accessor holds no transfer, yet the
  // read that follows is a read of 0 bytes, not a read without a transfer.
  bool emptyTransfer_ = false;
  std::unique_ptr<TCvdBookmarkList> marks_;
  std::string filterCode_;
  uint16_t filterOptions_ = 0;
  bool filterActive_ = false;
  std::unique_ptr<TCvdBookmarkList> savedMarks_;
  uint8_t savedOrderKind_ = TCvdAccessor::kOrderPhysical;
};

}  // namespace cvd

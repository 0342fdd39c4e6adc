// TCvdCursor: life, the virtual record operations, columns, moves,
// synchronisation and the view's recomputation, record images and transfers,
// and the reactions to the accessor's notifications. Filters and marks are
// in cursor_filters.cpp.
//
//   life               - constructor, Open, CancelAll, IsConsistent
//   record operations  - NewRecord .. Delete, AfterPost and its mark upkeep
//   columns            - ColumnCount .. ResolveLinkText
//   moves              - First .. GotoSequenceNo
//   the view           - Synchronize, Refresh
//   images, transfers  - GetRecordImage .. WriteBlob
//   notifications      - RecordMovedHandler, RecordsDeletedHandler
#include "engine/storage/access/cursor.h"

#include <utility>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/fulltext_result.h"
#include "engine/storage/relation/language_access.h"
#include "engine/storage/relation/session_context.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

constexpr uint8_t kValidateBeforeAppend = 6;

// These columns hold a block number in the record and keep their value outside it, so the image
// and transfer methods below treat them apart from plain fields.
bool IsBlobColumnType(int16_t type) {
  return type == ctMemo || type == ctBlob || type == ctWideMemo;
}

}  // namespace

// Walks the relation's accessors and answers the first one flagged as default. The answer is null
// when there is no session, no such relation or no default accessor, so callers need a fallback:
// Open counts through the relation instead, and AfterPost skips its copy.
TCvdAccessor* DefaultAccessorOf(TCvdServices& services, uint16_t relationHandle) {
  TCvdSessionContext* session = SessionContextOf(services);
  TCvdRelation* relation = session ? session->RelationOf(relationHandle) : nullptr;
  if (relation == nullptr) return nullptr;
  for (int i = 0; i < relation->AccessorCount(); ++i) {
    auto* accessor = dynamic_cast<TCvdAccessor*>(relation->GetAccessor(i));
    if (accessor != nullptr && accessor->IsDefault()) return accessor;
  }
  return nullptr;
}

// ==== life ==================================================================

TCvdCursor::TCvdCursor(uint16_t cursorHandle, std::string name, uint16_t tableHandle,
                       TCvdServices& services)
    : services_(services), cursorHandle_(cursorHandle), tableHandle_(tableHandle) {
  marks_ = std::make_unique<TCvdBookmarkList>(kMarksCapacity);
  savedMarks_ = std::make_unique<TCvdBookmarkList>(kMarksCapacity);
  accessor_ = std::make_unique<TCvdAccessor>(services, std::move(name), tableHandle);
  // The three callbacks capture this cursor by address, so they hold only as long as the cursor
  // stays where it was built.
  accessor_->OnRecordMoved = [this](TCvdAccessor&, int32_t recordNo, int32_t movedFromNo) {
    RecordMovedHandler(recordNo, movedFromNo);
  };
  // The notification only raises a flag. The recomputation waits for the next Synchronize, so a
  // burst of changes costs one Refresh rather than one per change.
  accessor_->OnRecordsChanged = [this] { needsRefresh_ = true; };
  accessor_->OnRecordsDeleted = [this] { RecordsDeletedHandler(); };
  globalHandle_ = accessor_->GetRelation().GetGlobalHandle();
}

// The accessor goes first: it leaves the relation's observers before the
// lists its callbacks touch are freed.
TCvdCursor::~TCvdCursor() { accessor_.reset(); }

TCvdSessionContext* TCvdCursor::Session() const { return SessionContextOf(services_); }

void TCvdCursor::Open() {
  TCvdRelation& relation = GetRelation();
  // These two sets decide which relations Synchronize reloads: those behind the table handle
  // itself, and the relation's own set with that handle added.
  HandleSetOf(tableHandle_, ownHandles_);
  WithHandle(relation.HandleSet(), tableHandle_, relatedHandles_);
  filterActive_ = false;
  // A relation that cannot count (some query results) is walked in the
  // order of its ID index.
  TCvdAccessor* defaultAccessor = DefaultAccessorOf(services_, tableHandle_);
  const int32_t count =
      defaultAccessor ? defaultAccessor->RecordCount() : relation.GetRecordCount();
  // This order is a starting point. Refresh picks another through ViewIndex or ApplyMarkedOrder
  // unless the view is Fixed or linked to a master, since those paths return before any order is
  // chosen here.
  if (count < 0 && relation.IdIndexSlot() >= 0)
    accessor_->SetOrder(TCvdAccessor::kOrderIndex, static_cast<uint8_t>(relation.IdIndexSlot()));
  else
    accessor_->SetOrder(TCvdAccessor::kOrderPhysical, 255);
  Refresh();
}

void TCvdCursor::CancelAll() {
  accessor_->Cancel();
  marks_->Clear();
  savedMarks_->Clear();
}

// Checks the rules the lists live by: marks_, savedMarks_ and the accessor's own marks are three
// distinct objects, and savedMarks_ may have live entries only while the filter view is on. After
// that each part checks itself.
bool TCvdCursor::IsConsistent() const {
  if (marks_ == nullptr || savedMarks_ == nullptr || accessor_ == nullptr) return false;
  TCvdBookmarkList* shown = &accessor_->Marks();
  if (shown == marks_.get() || shown == savedMarks_.get() || marks_ == savedMarks_) return false;
  if (!filterActive_ && savedMarks_->LiveCount() != 0) return false;
  return marks_->IsConsistent() && savedMarks_->IsConsistent() && accessor_->IsConsistent();
}

// ==== record operations =====================================================

int16_t TCvdCursor::NewRecord() { return accessor_->NewRecord() < 0 ? kApiCannotWrite : kApiOk; }

int16_t TCvdCursor::NewRecordFromCurrent() {
  return accessor_->NewRecordFromCurrent() < 0 ? kApiCannotWrite : kApiOk;
}

int16_t TCvdCursor::NewRecordWithId(std::string_view text) {
  if (accessor_->NewRecord() < 0) return kApiCannotWrite;
  TCvdRelation& relation = GetRelation();
  // The text becomes a search key of the ID index, with a comma between key parts, and the key is
  // then written back into the fields of the new record. Without an ID index that opens, the text
  // is not used and the record stays in insert state as NewRecord left it.
  const int16_t idIndex = relation.IdIndexSlot();
  if (idIndex >= 0 && relation.EnsureIndexOpen(idIndex, false)) {
    std::vector<uint8_t> key(relation.GetIndex(idIndex)->KeySize());
    relation.MakeSearchKey(idIndex, os::AnsiToWide(text), key.data(), ',', 0);
    relation.KeyToRecord(idIndex, key.data(), accessor_->GetRecordBuffer());
  }
  // Fills the defaults and computed columns of the ID just set, for the
  // caller to see while editing. A failing expression is not this call's
  // answer: the record is still in insert state, and posting it validates
  // again and answers the failure then.
  (void)ValidateRecord(services_, tableHandle_, accessor_->GetRecordBuffer(),
                       kValidateBeforeAppend);
  return kApiOk;
}

int16_t TCvdCursor::PostInsert() {
  if (accessor_->State() != TCvdAccessor::kInsert) return kApiNotEditing;
  if (accessor_->Post() < 0) return kApiCannotWrite;
  // AfterPost has to run before Reposition: it updates the lists that decide whether the posted
  // record is still visible, and Reposition acts on that answer.
  AfterPost(false);
  Reposition();
  return kApiOk;
}

int16_t TCvdCursor::CancelInsert() {
  if (accessor_->State() != TCvdAccessor::kInsert) return kApiNotEditing;
  accessor_->Cancel();
  return kApiOk;
}

int16_t TCvdCursor::Edit() { return accessor_->Edit() < 0 ? kApiTableBusy : kApiOk; }

int16_t TCvdCursor::PostEdit() {
  if (accessor_->State() != TCvdAccessor::kEdit) return kApiNotEditing;
  if (accessor_->Post() < 0) return kApiCannotWrite;
  // True tells the list upkeep that the record may already be listed, so it must look for an old
  // entry instead of simply adding one.
  AfterPost(true);
  Reposition();
  return kApiOk;
}

int16_t TCvdCursor::CancelEdit() {
  accessor_->Cancel();
  return kApiOk;
}

int16_t TCvdCursor::Delete() { return accessor_->Delete() < 0 ? kApiCannotDelete : kApiOk; }

void TCvdCursor::Reposition() {
  // A posted record may have left the view, for instance when an edit makes it fail the filter.
  // The position then goes to the next visible record, else the prior one, else the first, and is
  // cleared if none is found. Any other error ends the search and leaves the position as that move
  // left it.
  if (accessor_->IsVisible()) return;
  int16_t r = accessor_->Next();
  if (r == -kErrRecordNotFound) r = accessor_->Prior();
  if (r == -kErrRecordNotFound) r = accessor_->First();
  if (r == -kErrRecordNotFound) accessor_->ClearPosition();
}

// The posted record joins or leaves the lists a view is made of, so that
// the view stays right without a new scan.
void TCvdCursor::AfterPost(bool wasEdit) {
  TCvdAccessor* defaultAccessor = DefaultAccessorOf(services_, tableHandle_);
  if (defaultAccessor != nullptr && defaultAccessor != accessor_.get())
    defaultAccessor->Assign(*accessor_, 0);
  if (!filterCode_.empty()) {
    // The compare options belong to the shared services, so they are swapped for the filter's own
    // during the evaluation and put back after it. With neither filter option set, both
    // case-sensitive flags are on; kCaseInsensitive turns both off, and kPrefixPattern adds
    // kComparePattern independently.
    const TCvdCompareOptions savedCompare = services_.CompareOptions;
    services_.CompareOptions = static_cast<TCvdCompareOptions>(
        ((filterOptions_ & kCaseInsensitive) ? 0
                                             : kCompareCaseSensitive | kCompareLikeCaseSensitive) |
        ((filterOptions_ & kPrefixPattern) ? kComparePattern : 0));
    // Without a solver this stays false, and the record is treated as one that fails the filter.
    bool meets = false;
    if (TCvdSolver* solver = services_.Solver()) {
      const TCvdDbContextScope defaultContext(StorageSolver(services_), nullptr);
      const bool strict = solver->SetStrictTypes(true);
      uint16_t word1 = 0, word2 = 0;
      meets = solver->EvaluateCondition(filterCode_, word1, word2, 3);
      solver->SetStrictTypes(strict);
    }
    services_.CompareOptions = savedCompare;
    // The same choice of list as in Refresh: the filter result is in the accessor's marks while
    // the filter view is on, and in marks_ otherwise. DropMark gets filterActive_ as its move
    // argument for that reason, as the position should follow only the list being shown.
    TCvdBookmarkList& list = filterActive_ ? accessor_->Marks() : *marks_;
    if (meets)
      EnsureMarked(list, wasEdit);
    else
      DropMark(list, filterActive_, wasEdit);
  }
  // The filter view lies over a marked view here, and that view's list takes the posted record
  // whether or not it meets the filter.
  if (filterActive_ && savedOrderKind_ == TCvdAccessor::kOrderMarked)
    EnsureMarked(*savedMarks_, wasEdit);
  // With the filter off, marks_ was handled above, but a marked view shows the accessor's marks,
  // which is another list. The posted record is added there regardless of the filter, so it stays
  // in view.
  if (!filterActive_ && accessor_->Order() == TCvdAccessor::kOrderMarked)
    EnsureMarked(accessor_->Marks(), wasEdit);
}

void TCvdCursor::EnsureMarked(TCvdBookmarkList& list, bool wasEdit) {
  const int32_t recordNo = accessor_->RecordNo();
  if (recordNo < 1) return;
  TCvdRelation& relation = GetRelation();
  // If an index matches the order fields, the record goes to its sorted place; otherwise the list
  // is kept in the order of adding.
  const int16_t index =
      orderFieldsText_.empty() ? -1 : relation.FindIndexForText(orderFieldsText_, true);
  if (index >= 0) {
    // An edit may have moved the record in the key order.
    if (wasEdit) {
      // Remove takes out one entry per call and answers a negative number when none is left, so
      // the loop also clears duplicates before the record is inserted at its new place.
      while (list.Remove(recordNo) >= 0) {
      }
    }
    relation.InsertSorted(recordNo, list, index);
    return;
  }
  // After an insert the record is appended without a lookup. After an edit it is added only if
  // absent, so an existing entry keeps its place.
  if (!wasEdit || list.IndexOf(recordNo) < 0) list.Add(recordNo);
}

void TCvdCursor::DropMark(TCvdBookmarkList& list, bool move, bool wasEdit) {
  // A newly inserted record was not in the list before, so there is nothing to take out.
  if (!wasEdit) return;
  const int32_t recordNo = accessor_->RecordNo();
  const int32_t at = list.IndexOf(recordNo);
  if (at < 0) return;
  // The neighbour is looked up, and its record number read, before the entry is deleted, because
  // positions in the list may shift afterwards. In a list of 4, 7, 9, dropping 7 leads to 9; in a
  // list of 4, 7 it leads back to 4; if 7 stood alone, the target is 0 and the position is
  // cleared.
  int32_t to = list.NextIndex(at);
  if (to < 0) to = list.PriorIndex(at);
  const int32_t target = to >= 0 ? list.GetItem(to) : 0;
  list.Delete(at);
  if (!move) return;
  if (target >= 1)
    accessor_->GotoRecord(target);
  else
    accessor_->ClearPosition();
}

// ==== columns ===============================================================

int32_t TCvdCursor::ColumnCount() const { return GetRelation().ColumnCount(); }

int16_t TCvdCursor::ColumnType(int column) const { return GetRelation().ColumnType(column); }

int32_t TCvdCursor::GetRecordSize() const { return GetRelation().GetRecordSize(); }

int16_t TCvdCursor::GetColumnDefRecord(int column, TCvdFieldSpec& field) {
  // Columns count from 1. On a number out of range the caller's field is left untouched.
  if (column < 1 || column > ColumnCount()) return kApiUnknownColumn;
  GetRelation().GetColumnDefRecord(column, field);
  return kApiOk;
}

int32_t TCvdCursor::EnumValueIndex(int column, std::string_view name) const {
  return GetRelation().EnumValueIndex(column, name);
}

int16_t TCvdCursor::GetLinkDisplayText(int column, int32_t recordId, std::u16string& text) {
  return GetRelation().GetLinkText(column, recordId, text) < 0 ? kApiUnknownColumn : kApiOk;
}

// Answers the record number found in the linked table, or an API code. The target relation must
// already be open in the session, as it is not opened here. A column that is out of range or not a
// link records its number as the error argument; a target that is not open records the target's
// name.
int32_t TCvdCursor::ResolveLinkText(int column, std::u16string_view text, uint16_t& found) {
  found = 0;
  TCvdRelation& relation = GetRelation();
  // The -1 stands for a column out of range. It matches neither link type, so GetColumnDef is not
  // called with a bad number.
  const int16_t type =
      column >= 1 && column <= relation.ColumnCount() ? relation.ColumnType(column) : int16_t{-1};
  const auto* link = type == ctLink || type == ctRelation
                         ? dynamic_cast<const TCvdAdlColumnDef*>(&relation.GetColumnDef(column))
                         : nullptr;
  if (link == nullptr) {
    services_.SetError(kErrBadParameter, "#" + std::to_string(column));
    return kApiUnknownColumn;
  }
  TCvdSessionContext* session = Session();
  // A Relation column's first handle is its pair table, not the target.
  const uint16_t targetHandle = type == ctRelation ? link->SecondLinkHandle() : link->FirstLinkHandle();
  TCvdRelation* target =
      session != nullptr && targetHandle != 0 && session->IsRelationOpen(targetHandle)
          ? session->RelationOf(targetHandle)
          : nullptr;
  if (target == nullptr) {
    services_.SetError(kErrTableNotFound, link->Target());
    return kApiCannotOpen;
  }
  const int32_t id = target->FindRecordById(text, found);
  return id < 0 ? kApiNoRecord : id;
}

// ==== moves =================================================================

int32_t TCvdCursor::PhysicalRecordCount() {
  TCvdRelation& relation = GetRelation();
  const int32_t count = relation.GetRecordCount();
  // A negative count means the relation cannot count. If it has no indexes either, that negative
  // number goes to the caller; with indexes, the keys of the ID index are counted, and an ID index
  // that is absent or does not open gives 0.
  if (count >= 0 || relation.GetLastIndexNo() < relation.GetFirstIndexNo()) return count;
  const int16_t idIndex = relation.IdIndexSlot();
  if (idIndex < 0 || !relation.EnsureIndexOpen(idIndex, false)) return 0;
  return relation.GetIndex(idIndex)->ReadKeyCount();
}

bool TCvdCursor::IsWritable() const {
  // One of the three rights is enough, so a true answer does not mean that a particular operation
  // is allowed.
  return (GetRelation().AccessMode() & (kamInsert | kamModify | kamDelete)) != 0;
}

int16_t TCvdCursor::First() {
  // Tables are reloaded and a due Refresh runs before the move, so the first record is that of the
  // current view. MoveBy and the Goto methods do not synchronise and work on the view as it
  // stands.
  Synchronize(true);
  const int16_t r = accessor_->First();
  if (r == 0) return 1;
  return r == -kErrRecordNotFound ? kApiNoRecord : kApiReadError;
}

int16_t TCvdCursor::Last() {
  Synchronize(true);
  const int16_t r = accessor_->Last();
  if (r == 0) return 1;
  services_.SetError(-r, "");
  return r == -kErrRecordNotFound ? kApiNoRecord : kApiReadError;
}

int16_t TCvdCursor::MoveBy(int32_t count) {
  const int16_t r = accessor_->MoveBy(count);
  if (r == -kErrRecordNotFound) return kApiNoRecord;
  return r < 0 ? kApiReadError : kApiOk;
}

int32_t TCvdCursor::GotoRecord(int32_t recordNo) {
  if (recordNo < 0) return kApiNoRecord;
  // Visibility can be tested only on the current record, so the cursor moves first and returns to
  // the previous record if the new one is outside the view.
  const int32_t previous = accessor_->RecordNo();
  if (accessor_->GotoRecord(recordNo) < 0) return kApiNoRecord;
  if (!accessor_->IsVisible()) {
    accessor_->GotoRecord(previous);
    return kApiNoRecord;
  }
  return recordNo;
}

int32_t TCvdCursor::GotoSequenceNo(int32_t sequenceNo) {
  const int32_t r = accessor_->GotoSequenceNo(sequenceNo);
  return r < 1 ? kApiNoRecord : sequenceNo;
}

// ==== the view ==============================================================

int16_t TCvdCursor::Synchronize(bool refreshTables) {
  if (refreshTables) {
    // Each relation reloads (and tells its accessors) first; the view is
    // then recomputed once for all of them.
    TCvdSessionContext* session = Session();
    TCvdRelationSet all;
    UnionHandleSets(ownHandles_, relatedHandles_, all);
    // Handle 0 means no relation, so the walk starts at 1. Handles whose relation is not open are
    // passed over.
    for (int handle = 1; handle <= kMaxRelationHandle && session != nullptr; ++handle) {
      if (!HandleInSet(all, handle) || !session->IsRelationOpen(static_cast<uint16_t>(handle)))
        continue;
      try {
        session->RelationOf(static_cast<uint16_t>(handle))->RefreshIfChanged();
      } catch (...) {
        // A relation that fails to reload has its error recorded, and the loop goes on with the
        // others.
        const TCvdFailure caught = CurrentFailure();
        services_.SetError(caught.Code, caught.Argument);
      }
    }
  }
  accessor_->Invalidate();
  // Tested only after the reloads, because they can raise this flag through the accessor's
  // callbacks. The return value tells the caller whether the view was recomputed.
  if (!needsRefresh_) return 0;
  Refresh();
  return 1;
}

int16_t TCvdCursor::Refresh() {
  if (LinkMaster > 0) {
    // The link's own failure stays recorded; the view is what it found.
    RefreshLink();
    needsRefresh_ = false;
    return 0;
  }
  // A fixed view keeps its records and order; only the pending flag is cleared.
  if (Fixed) {
    needsRefresh_ = false;
    return 0;
  }
  // A view of the marked records only stays one: its marks are the
  // accessor's while it shows them, and no index or range applies.
  const bool markedView = !filterActive_ && accessor_->Order() == TCvdAccessor::kOrderMarked;
  std::vector<uint8_t> lower, upper;
  // The range is copied out before SetOrder is called, and is set again below only when an index
  // order is chosen.
  const bool hadRange = accessor_->HasRange();
  if (hadRange) accessor_->GetRange(lower, upper);

  // The filter is recomputed into the list that is shown: the accessor's
  // while the filter view is on, else Marks.
  TCvdBookmarkList& view = filterActive_ ? accessor_->Marks() : *marks_;
  int32_t result = 0;
  if (!filterCode_.empty()) {
    // Starting from an empty list lets records that no longer meet the filter fall out. Full text
    // then narrows this result and sorting comes last; a negative result skips the remaining
    // steps.
    view.Clear();
    result = MarkRecords(filterCode_, filterOptions_, nullptr, view, nullptr);
  }
  if (result >= 0 && !FullTextText.empty()) result = NarrowByFullText();
  if (result >= 0 && !orderFieldsText_.empty()) {
    // Both lists are sorted, the accessor's and marks_, so the order also holds for the one not
    // shown at the moment.
    result = accessor_->SortMarks(orderFieldsText_);
    if (result >= 0) result = GetRelation().SortRecordList(orderFieldsText_, *marks_);
  }

  if (filterActive_ || markedView) {
    ApplyMarkedOrder();
  } else {
    const int16_t index = ViewIndex();
    if (index >= 0) {
      accessor_->SetOrder(TCvdAccessor::kOrderIndex, static_cast<uint8_t>(index));
      if (hadRange) accessor_->SetRange(lower.data(), upper.data());
    } else {
      accessor_->SetOrder(TCvdAccessor::kOrderPhysical, 255);
    }
  }
  if (!accessor_->IsVisible()) {
    int16_t r = accessor_->Next();
    if (r == -kErrRecordNotFound) r = accessor_->Prior();
    if (r == -kErrRecordNotFound) accessor_->ClearPosition();
  }
  // The flag is cleared even when a step failed. The failure is returned, and the recomputation is
  // not tried again until something raises the flag anew.
  needsRefresh_ = false;
  return result < 0 ? static_cast<int16_t>(result) : int16_t{0};
}

int16_t TCvdCursor::NarrowByFullText() {
  TCvdRelation& relation = GetRelation();
  TCvdFulltextResult hits(FullTextIndex, FullTextText, relation.GetRecordCount());
  const int16_t r =
      relation.FullTextSearch(os::AnsiToWide(FullTextIndex), FullTextText, 0, kftlReplace, hits);
  // The search fills a hit set of its own, and the shown list then keeps just the records that are
  // in it. Full text therefore narrows a list that is already there and adds nothing to it.
  hits.ApplyToList(filterActive_ ? accessor_->Marks() : *marks_, kftlKeepHits);
  return r < 0 ? r : int16_t{0};
}

// ==== images and transfers ==================================================

int16_t TCvdCursor::GetRecordImage(std::span<uint8_t> dest) {
  accessor_->CopyRecordTo(dest);
  // While browsing there are no pending values, so the stored record is the full answer.
  if (accessor_->State() == TCvdAccessor::kBrowse) return kApiOk;
  TCvdRelation& relation = GetRelation();
  for (int column = 1; column <= relation.ColumnCount(); ++column) {
    if (!IsBlobColumnType(relation.ColumnType(column))) continue;
    int32_t block = 0;
    relation.GetBlockNo(dest.data(), column, block);
    // In the image, -1 marks a value that is written but has no block yet. A column with block 0
    // and a pending value shows -1, while one that already has block 57 keeps 57.
    if (block < 1 && accessor_->HasPendingValue(column))
      relation.PutBlockNumber(dest.data(), column, -1);
  }
  return kApiOk;
}

int16_t TCvdCursor::PutRecordImage(std::span<const uint8_t> source) {
  TCvdRelation& relation = GetRelation();
  // The block numbers are read before SetRecordFrom overwrites the buffer that holds them.
  const uint8_t* current = accessor_->GetRecordBuffer();
  // One entry more than there are columns, so the 1-based column number can serve as the index.
  std::vector<int32_t> stored(static_cast<size_t>(relation.ColumnCount()) + 1, 0);
  for (int column = 1; column <= relation.ColumnCount(); ++column) {
    if (IsBlobColumnType(relation.ColumnType(column)))
      relation.GetBlockNo(current, column, stored[static_cast<size_t>(column)]);
  }
  accessor_->SetRecordFrom(source);
  uint8_t* buffer = accessor_->GetRecordBuffer();
  for (int column = 1; column <= relation.ColumnCount(); ++column) {
    if (!IsBlobColumnType(relation.ColumnType(column))) continue;
    int32_t given = 0;
    relation.GetBlockNo(buffer, column, given);
    // A block number from the caller is not taken over, as it could point the record at another
    // value's block. If the record holds 57 and the image says 99, 57 is put back; if the image
    // says -1, the column gets 0, which undoes the mark set by GetRecordImage.
    relation.PutBlockNumber(buffer, column, given == -1 ? 0 : stored[static_cast<size_t>(column)]);
  }
  return kApiOk;
}

int32_t TCvdCursor::LoadTransfer(int column, int32_t maxLength, uint16_t& blobType) {
  if (column < 1 || column > ColumnCount()) return kApiUnknownColumn;
  const int32_t r = accessor_->LoadTransfer(column, maxLength, blobType);
  // Remembers that the value was empty, so the following ReadTransfer can answer 0 bytes instead
  // of an error for a transfer that was not opened.
  emptyTransfer_ = r == 0;
  return r < 0 ? kApiEngineFailure : r;
}

int32_t TCvdCursor::ReadTransfer(std::span<uint8_t> dest, int32_t count) {
  // The flag is taken and reset in one step, so it serves a single read. It counts only while no
  // transfer is open; an open one is read as usual.
  if (std::exchange(emptyTransfer_, false) && accessor_->TransferColumn() == 0) return 0;
  const int32_t r = accessor_->ReadTransferChunk(0, count, dest);
  // The transfer ends after one read from offset 0, whatever the result, so a value cannot be
  // fetched in several calls without loading it again.
  accessor_->EndTransfer();
  return r < 0 ? kApiEngineFailure : r;
}

int16_t TCvdCursor::BeginTransferWrite(int column, int32_t length) {
  if (column < 1 || column > ColumnCount()) return kApiUnknownColumn;
  if (accessor_->State() == TCvdAccessor::kBrowse) return kApiNotEditing;
  const int16_t type = ColumnType(column);
  // Wide memo text is made of two-byte units, so its length must be even: 8 bytes are accepted, 7
  // are refused.
  if (!IsBlobColumnType(type) || (type == ctWideMemo && length % 2 != 0)) return kApiUnknownColumn;
  return accessor_->BeginTransferWrite(column, length) < 0 ? kApiEngineFailure : kApiOk;
}

int16_t TCvdCursor::WriteTransferChunk(int32_t offset, int32_t count,
                                       std::span<const uint8_t> source) {
  return accessor_->WriteTransferChunk(offset, count, source) < 0 ? kApiEngineFailure : kApiOk;
}

int16_t TCvdCursor::WriteBlob(int column, std::span<const uint8_t> source) {
  const auto length = static_cast<int32_t>(source.size());
  int16_t r = BeginTransferWrite(column, length);
  // For an empty source, beginning the write with length 0 is the whole job, and no chunk follows.
  if (r < 0 || length < 1) return r;
  r = WriteTransferChunk(0, length, source);
  // Runs whether or not the chunk was written, so a failed write does not leave its transfer
  // current.
  ClearCurrentTransfer();
  return r;
}

// ==== notifications =========================================================

void TCvdCursor::RecordMovedHandler(int32_t recordNo, int32_t movedFromNo) {
  for (TCvdBookmarkList* list : {marks_.get(), savedMarks_.get()}) {
    // Old entries of the target number go first, then the moved record takes that number in its
    // own place. With 3, 8, 5 and a move from 8 to 3, the list becomes 8, 5 and then 3, 5. In the
    // other order the renamed entry would be removed as well. If movedFromNo is 0 or less, only
    // the removal happens.
    while (list->Remove(recordNo) >= 0) {
    }
    if (movedFromNo > 0) {
      for (int32_t at = list->IndexOf(movedFromNo); at >= 0; at = list->IndexOf(movedFromNo))
        list->SetItem(at, recordNo);
    }
  }
  needsRefresh_ = true;
  // Called last, so a callback that turns back to this cursor finds the lists updated and the
  // refresh already due.
  if (onRecordMoved_ != nullptr) {
    onRecordMoved_(onRecordMovedData_, services_.SessionHandle, cursorHandle_, recordNo,
                   movedFromNo);
  }
}

void TCvdCursor::RecordsDeletedHandler() {
  accessor_->Reset();
  marks_->Clear();
}

}  // namespace cvd

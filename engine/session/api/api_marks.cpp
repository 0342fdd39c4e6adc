// The handle API's marks, key and link searches and the transfer of memo,
// blob and wide-memo contents, over the cursors of api_cursors.cpp.
//
// Divisions: progress · marks · searches · contents.
//
// Every array comes with its size: what is read or written never goes past
// it.
#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "engine/foundation/schema/index_fields.h"
#include "engine/foundation/text/link_text.h"
#include "engine/foundation/text/number_text.h"
#include "engine/session/api/api_records.h"
#include "engine/session/api/api_cursors.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/storage/access/cursor_table.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/index_keys.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/relation_bracket.h"
#include "platform/os/text_codec.h"

namespace cvd::CvdEng {

using namespace cvd::api;

namespace {

// ===========================================================================
// Progress: the client's (done, total) callback behind the cursor's form.
// ===========================================================================

uint16_t ClientProgress(void* userData, int32_t position, int32_t total) {
  // The user data is the address of the bridge's Callback member, not the function pointer itself,
  // because a function pointer cannot portably be carried in a void pointer.
  const auto callback = reinterpret_cast<TCvdProgressCallback*>(userData);
  // Only the answer 1 is passed on as 1; any other value from the client counts as 0.
  return (*callback)(position, total) == 1 ? 1 : 0;
}

// Progress holds the address of this object's own Callback member, so a bridge must not be copied
// or moved. It has to live until the cursor call that uses it has returned.
struct TProgressBridge {
  explicit TProgressBridge(TCvdProgressCallback callback) : Callback(callback) {
    Progress.Proc = &ClientProgress;
    Progress.UserData = &Callback;
  }
  // Without a client callback the cursor gets a null progress, so ClientProgress is never called
  // with an empty function pointer.
  const TCvdProgress* Get() const { return Callback != nullptr ? &Progress : nullptr; }
  TCvdProgressCallback Callback;
  TCvdProgress Progress;
};

bool IsContentColumn(int16_t type) { return type == ctMemo || type == ctBlob || type == ctWideMemo; }

}  // namespace

// ===========================================================================
// Marks
// ===========================================================================

int16_t MarkRecords(int32_t cursor, std::span<const int32_t> records) noexcept {
  // CursorCall takes two bodies, the first for a local cursor and the second for a remote session.
  // The calls below follow the same pattern, and a rule checked in the first body does not apply
  // to the second.
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    for (const int32_t recordNo : records) {
      // Numbers below 1 are skipped without an error, so zero entries in the array do no harm.
      if (recordNo > 0) c.Marks().Add(recordNo);
    }
    return kApiOk;
  },
      [&](ICvdRemoteSession& r) { return r.MarkCalls().MarkRecords(cursor, records); });
}

int32_t GetMarks(int32_t cursor, std::span<int32_t> records) noexcept {
  return CursorCall<int32_t>(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int32_t {
    (void)c.GetMarks(records);
    // The answer is the number of live marks, not the number of entries written. With 10 live
    // marks and room for 4, it is 10, which tells the caller the array was too short.
    return c.Marks().LiveCount();
  },
      [&](ICvdRemoteSession& r) { return r.MarkCalls().GetMarks(cursor, records); });
}

int32_t GetMarkCount(int32_t cursor) noexcept {
  return CursorCall<int32_t>(cursor, kApiEngineFailure, [](TCvdCursor& c) -> int32_t {
    return c.Marks().LiveCount();
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorOp(TCvdCursorOp::GetMarkCount, cursor); });
}

int16_t IsMarked(int32_t cursor, int32_t recordNo) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    // A record number below 1 asks about the cursor's current record. If there is none either, the
    // answer is 0.
    const int32_t asked = recordNo > 0 ? recordNo : c.GetRecordNo();
    return asked > 0 && c.Marks().IndexOf(asked) >= 0 ? 1 : 0;
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorValueOp(TCvdCursorValueOp::IsMarked, cursor, recordNo); });
}

int16_t ToggleMark(int32_t cursor) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [](TCvdCursor& c) -> int16_t {
    const int32_t current = c.GetRecordNo();
    // Without a current record nothing is toggled, and the call still succeeds.
    if (current > 0) c.Marks().Toggle(current);
    return kApiOk;
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorOp(TCvdCursorOp::ToggleMark, cursor); });
}

int16_t ClearMarks(int32_t cursor) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [](TCvdCursor& c) -> int16_t {
    return c.ClearMarks();
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorOp(TCvdCursorOp::ClearMarks, cursor); });
}

int32_t MarkByCondition(int32_t cursor, const char16_t* condition, int16_t mode,
                        TCvdProgressCallback progress) noexcept {
  // The progress callback serves local cursors only; the remote call is not given it.
  return CursorCall<int32_t>(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int32_t {
    const TProgressBridge bridge(progress);
    return c.MarkByCondition(WideArg(condition), static_cast<uint16_t>(mode), bridge.Get());
  },
      [&](ICvdRemoteSession& r) { return r.MarkCalls().MarkByCondition(cursor, WideArg(condition), mode); });
}

int32_t MarkIndexRange(int32_t cursor, TCvdProgressCallback progress) noexcept {
  return CursorCall<int32_t>(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int32_t {
    TCvdAccessor& accessor = c.Accessor();
    // Tested before the marks are cleared: without an index order and a range the answer is 0 and
    // the existing marks stay.
    if (accessor.Order() != TCvdAccessor::kOrderIndex || !accessor.HasRange()) return 0;
    // The bracket is held until the lambda returns, so it covers the whole walk. A failure to get
    // it also leaves the old marks in place.
    TCvdBracket bracket(c.GetRelation(), false);
    if (bracket.Result() < 0) return kApiTableLocked;
    c.Marks().Clear();
    // The walk below moves the cursor's own accessor, so its place is noted here and restored
    // afterwards.
    const int32_t current = accessor.RecordNo();
    const int32_t total = accessor.RecordCount();
    const int32_t interval = ProgressInterval(total);
    int32_t done = 0;
    // Any answer other than 0 ends the walk, so a failed move ends it just as the end of the range
    // does.
    for (int16_t r = accessor.First(); r == 0; r = accessor.Next()) {
      c.Marks().Add(accessor.RecordNo());
      // The count is raised first, so it stays right without a callback too. With an interval of
      // 50 the callback is called after 50, 100 and 150 records. When it answers 1 the walk stops,
      // and the marks set so far are kept and counted.
      if (++done % interval == 0 && progress != nullptr && progress(done, total) == 1) break;
    }
    // Without an earlier record there is no place to return to. A failed return is ignored, since
    // the marks are already complete.
    if (current > 0) (void)accessor.GotoRecord(current);
    return c.Marks().LiveCount();
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorOp(TCvdCursorOp::MarkIndexRange, cursor); });
}

int16_t SortMarks(int32_t cursor, const char* keyExpression) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    return c.GetRelation().SortRecordList(AnsiArg(keyExpression), c.Marks());
  },
      [&](ICvdRemoteSession& r) { return r.MarkCalls().SortMarks(cursor, AnsiArg(keyExpression)); });
}

int16_t SetMarkOrder(int32_t cursor, const char* indexName) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    // This hands the index name to the cursor's own order setting; unlike SortMarks, it does not
    // pass the mark list to the relation.
    return c.SetOrderIndex(AnsiArg(indexName));
  },
      [&](ICvdRemoteSession& r) { return r.MarkCalls().SetMarkOrder(cursor, AnsiArg(indexName)); });
}

int16_t LocateMarkedRecord(int32_t cursor, int32_t direction, uint8_t fromEnd) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    // With no live marks the search is not started, so the caller gets kApiNoRecord and the cursor
    // does not move.
    if (c.Marks().LiveCount() == 0) return kApiNoRecord;
    return c.LocateMarked(direction, fromEnd != 0);
  },
      [&](ICvdRemoteSession& r) { return r.MarkCalls().LocateMarkedRecord(cursor, direction, fromEnd); });
}

int16_t SetFilterActive(int32_t cursor, uint8_t active) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    // Switching off a view that is not on changes nothing.
    if (active == 0 && !c.FilterActive()) return kApiOk;
    return c.SetFilterActive(active != 0);
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorValueOp(TCvdCursorValueOp::SetFilterActive, cursor, active); });
}

int16_t DeleteMarkedRecords(int32_t cursor, TCvdProgressCallback progress,
                            uint8_t callbackGiven) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    // The flag decides and not the pointer: with callbackGiven 0 the callback is ignored even when
    // it is not null. A remote session receives the flag but not the callback.
    const TProgressBridge bridge(callbackGiven != 0 ? progress : nullptr);
    return c.DeleteMarked(bridge.Get());
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorValueOp(TCvdCursorValueOp::DeleteMarkedRecords, cursor, callbackGiven); });
}

// ===========================================================================
// Searches
// ===========================================================================

namespace {

// The index of Name, open: its slot, or -16.
int16_t OpenIndexNamed(TCvdRelation& relation, std::string_view name) {
  // A slot outside the first and last index number means the name was not found. That test stands
  // before EnsureIndexOpen, which therefore sees only slots in range.
  const int16_t slot = relation.FindIndex(name);
  if (slot < relation.GetFirstIndexNo() || slot > relation.GetLastIndexNo() ||
      !relation.EnsureIndexOpen(slot, false))
    return kApiNoIndex;
  return slot;
}

// The exact flag works in both directions: it goes in as the caller's wish and comes back as what
// FindKey left in it, reduced to 0 or 1.
int32_t FindBuiltKey(TCvdCursor& c, int16_t slot, std::vector<uint8_t>& key, uint8_t& exact) {
  bool wanted = exact != 0;
  const int32_t r = c.Accessor().FindKey(static_cast<uint8_t>(slot), key.data(), wanted);
  exact = wanted ? 1 : 0;
  return r;
}

}  // namespace

int32_t FindKey(int32_t cursor, const char* indexName, const char16_t* key,
                uint8_t& exact) noexcept {
  return CursorCall<int32_t>(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int32_t {
    TCvdRelation& relation = c.GetRelation();
    const int16_t slot = OpenIndexNamed(relation, AnsiArg(indexName));
    if (slot < 0) return slot;
    // MakeSearchKey gets a bare pointer and no size, so the buffer must have the index's full key
    // size.
    std::vector<uint8_t> built(relation.GetIndex(slot)->KeySize());
    // A key text that cannot be turned into a key ends the call before the search, with exact
    // unchanged.
    if (const int16_t r = relation.MakeSearchKey(slot, WideArg(key), built.data(), ',', 0); r < 0)
      return r;
    return FindBuiltKey(c, slot, built, exact);
  },
      [&](ICvdRemoteSession& r) { return r.MarkCalls().FindKey(cursor, AnsiArg(indexName), WideArg(key), exact); });
}

int32_t FindKeyOfRecord(int32_t cursor, const char* indexName, std::span<const uint8_t> image,
                        uint8_t& exact) noexcept {
  return CursorCall<int32_t>(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int32_t {
    TCvdRelation& relation = c.GetRelation();
    // The key builder reads the image through a bare pointer, so an image shorter than a record
    // must be turned away first.
    if (image.size() < static_cast<size_t>(relation.GetRecordSize())) return kApiBufferTooSmall;
    const int16_t slot = OpenIndexNamed(relation, AnsiArg(indexName));
    if (slot < 0) return slot;
    TCvdIndexFile& index = *relation.GetIndex(slot);
    std::vector<uint8_t> built(index.KeySize());
    // The key comes straight from the record image by the index's own builder, so the values do
    // not pass through text as they do in FindKey.
    relation.KeyBuilderOf(index).Build(image.data(), built.data(), 0);
    return FindBuiltKey(c, slot, built, exact);
  },
      [&](ICvdRemoteSession& r) { return r.MarkCalls().FindKeyOfRecord(cursor, AnsiArg(indexName), image, exact); });
}

int16_t FullTextSearch(int32_t cursor, const char* indexName, const char16_t* text, int16_t mode) noexcept {
  // The index name matters to a server only: locally the table's own
  // full-text index is searched.
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    return c.FullTextSearch("", WideArg(text), static_cast<uint16_t>(mode));
  },
      [&](ICvdRemoteSession& r) { return r.MarkCalls().FullTextSearch(cursor, AnsiArg(indexName), WideArg(text), mode); });
}

int32_t FindLinkedRecord(int32_t cursor, int32_t column, const char16_t* key,
                         int16_t& found) noexcept {
  return CursorCall<int32_t>(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int32_t {
    uint16_t how = 0;
    const int32_t r = c.ResolveLinkText(column, WideArg(key), how);
    // The kind of match is handed out even when the result is negative, so callers should look at
    // the result first.
    found = static_cast<int16_t>(how);
    return r;
  },
      [&](ICvdRemoteSession& r) { return r.MarkCalls().FindLinkedRecord(cursor, column, WideArg(key), found); });
}

int16_t GetLinkDisplayText(int32_t cursor, int16_t column, int32_t recordId, char16_t* buffer,
                           int16_t bufferLength) noexcept {
  // Declared outside the call because either body may fill it; the copy into the caller's buffer
  // then happens in one place.
  std::u16string text;
  const int16_t r = CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    return c.GetLinkDisplayText(column, recordId, text);
  },
      [&](ICvdRemoteSession& r) { return r.MarkCalls().GetLinkDisplayText(cursor, column, recordId, text); });
  // A negative answer is returned as it is and leaves the caller's buffer untouched.
  return r < 0 ? r : CopyOut(text, buffer, bufferLength);
}

int32_t SearchFullText(int32_t cursor, std::span<const uint8_t> search, uint8_t option,
                       int32_t) noexcept {
  return CursorCall<int32_t>(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int32_t {
    // This check has to come first: taking the first part of a span that is shorter than that part
    // is undefined behaviour.
    if (search.size() < kFullTextSearchSize) return kApiBufferTooSmall;
    if (!c.GetRelation().IsOpen()) return kApiInvalidRelation;
    const TCvdFullTextSearch description =
        DecodeFullTextSearch(search.first<kFullTextSearchSize>());
    // Locally the search always runs in the replace mode; the option byte reaches a remote session
    // only.
    return c.FullTextSearch(os::WideToAnsi(description.WordTable), description.SearchText,
                            TCvdCursor::kFullTextReplace);
  },
      [&](ICvdRemoteSession& r) { return r.MarkCalls().SearchFullText(cursor, search, option); });
}

namespace {

// The relation table behind Relation column Name of Relation, and its
// index on the owner's record id: the table's session handle (0 when it is
// not open) and the index slot; -10 for no such column.
int16_t RelationTableOf(TCvdRelation& relation, std::string_view name, uint16_t& handle,
                        int16_t& slot) {
  const int16_t column = relation.FindColumn(name);
  // The column's existence and type are settled before its definition is fetched, so a missing
  // column number is never used for the look-up.
  if (column < 1 || relation.ColumnType(column) != ctRelation) return kApiUnknownColumn;
  const auto* def = dynamic_cast<const TCvdAdlColumnDef*>(&relation.GetColumnDef(column));
  if (def == nullptr) return kApiUnknownColumn;
  handle = def->FirstLinkHandle();
  // A link index of 255 means there is none. It becomes -1 here, as otherwise 255 would pass for a
  // real slot number.
  slot = def->LinkIndex() == 255 ? int16_t{-1} : static_cast<int16_t>(def->LinkIndex());
  return kApiOk;
}

// The lowest or highest key of index Slot of Relation whose first field
// is RecordId.
std::vector<uint8_t> FirstFieldBound(TCvdRelation& relation, int16_t slot, int32_t recordId,
                                     bool upper) {
  // The bound is made from a scratch record: it is initialised, the id is put in column 1, and the
  // index's key is built from it. Initialising first gives the remaining fields defined contents
  // before the key is built.
  std::vector<uint8_t> record(static_cast<size_t>(relation.GetRecordSize()));
  relation.InitRecord(record.data());
  relation.PutLinkValue(record.data(), 1, false, recordId);
  std::vector<uint8_t> key(relation.GetIndex(slot)->KeySize());
  // The last argument, 1 or INT32_MAX, sets the two bounds apart even where their fields are
  // equal.
  relation.BuildKey(record.data(), relation.GetIndex(slot)->Fields(), key.data(),
                    upper ? INT32_MAX : 1);
  // Opens the key up beyond its first field, so that for id 7 the two bounds enclose the pairs of
  // source 7 whatever their target is.
  relation.MakeRangeKey(key.data(), slot, upper, 1);
  return key;
}

// A relation table holds pairs of record ids.
bool IsPairTable(TCvdRelation& relation) {
  return relation.IsRelationTable() && relation.ColumnCount() >= 2;
}

// The open index of a relation table keyed first on the source id: Hint
// when it is one, else its first index that is; -1 when it has none.
int16_t SourceIdIndex(TCvdRelation& pairs, int16_t hint) {
  // The tests run from cheap to costly: slot range, then whether the first key field is column 1,
  // and last the opening of the index, which is tried only for an index that fits.
  auto keyedOnSource = [&](int16_t slot) {
    if (slot < pairs.GetFirstIndexNo() || slot > pairs.GetLastIndexNo()) return false;
    const TCvdIndexFile* index = pairs.GetIndex(slot);
    return index != nullptr && index_fields::FieldColumn(index->Fields(), 1) == 1 &&
           pairs.EnsureIndexOpen(slot, false);
  };
  // The hint may be stale or -1, so it passes the same test as the other candidates before it is
  // used.
  if (keyedOnSource(hint)) return hint;
  const auto logicalFirst = static_cast<int16_t>(pairs.PhysicalIndexNo(1));
  if (keyedOnSource(logicalFirst)) return logicalFirst;
  // The full scan is the last resort. It may test the two earlier candidates again, which costs
  // time but does not change the result.
  for (int16_t slot = pairs.GetFirstIndexNo(); slot <= pairs.GetLastIndexNo(); ++slot)
    if (keyedOnSource(slot)) return slot;
  return -1;
}

}  // namespace

int16_t OpenRelationCursor(int32_t cursor, std::span<const uint8_t> image,
                           const char* column) noexcept {
  // Finds the id of the owner's record, opens a second cursor on the relation table and limits it
  // to the pairs with that source id. The answer is the new cursor's handle, which the caller has
  // to close.
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    TCvdRelation& relation = c.GetRelation();
    // An empty image is allowed and means the cursor's current record; any other image must hold a
    // whole record.
    if (!image.empty() && image.size() < static_cast<size_t>(relation.GetRecordSize()))
      return kApiBufferTooSmall;
    uint16_t handle = 0;
    int16_t slot = -1;
    if (const int16_t r = RelationTableOf(relation, AnsiArg(column), handle, slot); r < 0) return r;
    // Pairs refer to records by their automatic number, so a table without such a column cannot
    // own any.
    if (!relation.HasAutoIncColumn()) return kApiNoRecordIdColumn;
    int32_t recordId = 0;
    if (!image.empty()) {
      if (!relation.GetIntegerValue(image.data(), relation.AutoIncColumn(), recordId)) recordId = 0;
    } else if ((c.Accessor().State() == TCvdAccessor::kBrowse && !c.Accessor().RecordLoaded() &&
                c.Accessor().LoadRecord() < 0) ||
               c.Accessor().GetAutoIncValue(recordId) < 0) {
      // A missing or unreadable id is not an error: the work goes on with 0, and the new cursor is
      // limited to source id 0.
      recordId = 0;
    }
    if (handle == 0) return kApiInvalidRelation;
    const int16_t opened = cvd::OpenCursor(c.Services(), "RelTable_Access", handle);
    if (opened < 0) return opened;
    TCvdCursor* detail = CursorOf(static_cast<uint16_t>(opened));
    if (detail == nullptr) return kApiInvalidCursor;
    // The cast loses nothing, because local cursor handles end at 255.
    detail->DetailOf = static_cast<uint8_t>(c.CursorHandle());
    detail->Fixed = true;
    TCvdRelation& pairs = detail->GetRelation();
    // The slot from the column definition serves as a hint only and is replaced by one that is
    // really keyed on the source id.
    slot = SourceIdIndex(pairs, slot);
    // The new cursor must be closed on this path, because its handle is never given to the caller
    // and would stay open.
    if (slot < 0) {
      (void)cvd::CloseCursor(static_cast<uint16_t>(opened));
      return kApiNoIndex;
    }
    TCvdAccessor& accessor = detail->Accessor();
    // The order is set before the range, since the range keys are built for this one index.
    accessor.SetOrder(TCvdAccessor::kOrderIndex, static_cast<uint8_t>(slot));
    const std::vector<uint8_t> lower = FirstFieldBound(pairs, slot, recordId, false);
    const std::vector<uint8_t> upper = FirstFieldBound(pairs, slot, recordId, true);
    accessor.SetRange(lower.data(), upper.data());
    // A failed move to the first pair, as in an empty range, clears the position but still returns
    // the cursor, so a record without links is not an error.
    if (detail->First() < 0) accessor.ClearPosition();
    return opened;
  },
      [&](ICvdRemoteSession& r) {
        return r.MarkCalls().OpenRelationCursor(cursor, image, AnsiArg(column));
      });
}

int16_t SetRelationEntry(int32_t cursor, int32_t sourceId, int32_t oldTarget,
                         int32_t newTarget) noexcept {
  // The two targets select the action. For source 7, old 0 and new 12 adds the pair 7, 12; old 12
  // and new 15 changes it to 7, 15; old 12 and new 0 deletes it.
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    TCvdRelation& pairs = c.GetRelation();
    if (!IsPairTable(pairs)) return kApiInvalidAccess;
    // Equal targets leave nothing to do, and the pair is not even looked up, so kApiOk does not
    // prove that it exists.
    if (oldTarget == newTarget) return kApiOk;
    // A walker of its own: the cursor keeps its place and order.
    TCvdAccessor walker(c.Services(), "RelTable_Entry", c.TableHandle());
    if (oldTarget < 1) {
      if (walker.NewRecord() < 0) return kApiCannotWrite;
      pairs.PutLinkValue(walker.GetRecordBuffer(), 1, false, sourceId);
      pairs.PutLinkValue(walker.GetRecordBuffer(), 2, false, newTarget);
      const int16_t r = walker.Post();
      // The new record is given up when it cannot be posted; the detailed reason is folded into
      // kApiCannotWrite.
      if (r < 0) walker.Cancel();
      return r < 0 ? kApiCannotWrite : kApiOk;
    }
    // Through the index on the source id when there is one, else every pair.
    if (const int16_t slot = SourceIdIndex(pairs, -1); slot >= 0) {
      // The range narrows the walk but is not relied on for the result: without an index the loop
      // sees pairs of other sources too, so it compares both ids itself.
      walker.SetOrder(TCvdAccessor::kOrderIndex, static_cast<uint8_t>(slot));
      const std::vector<uint8_t> lower = FirstFieldBound(pairs, slot, sourceId, false);
      const std::vector<uint8_t> upper = FirstFieldBound(pairs, slot, sourceId, true);
      walker.SetRange(lower.data(), upper.data());
    }
    int32_t found = 0;
    // The walker stays on the pair it found.
    for (int16_t r = walker.First(); r == 0; r = walker.Next()) {
      // A record that cannot be loaded is passed over, and the walk goes on with the next one.
      if (walker.LoadRecord() < 0) continue;
      int32_t source = 0;
      int32_t target = 0;
      if (pairs.GetLinkValue(walker.GetRecordBuffer(), 1, source) && source == sourceId &&
          pairs.GetLinkValue(walker.GetRecordBuffer(), 2, target) && target == oldTarget) {
        found = walker.RecordNo();
        // The first matching pair ends the search, so if the same pair is stored twice, one call
        // changes or deletes just one of them.
        break;
      }
    }
    if (found == 0) return kApiNoRecord;
    // Deleting acts on the pair where the walker stands and needs no Edit before it.
    if (newTarget < 1) return walker.Delete() < 0 ? kApiCannotDelete : kApiOk;
    // A failure to start the edit is reported as kApiTableBusy, apart from the read and write
    // errors below.
    if (walker.Edit() < 0) return kApiTableBusy;
    // The locked record is read afresh before its target changes.
    if (!walker.RecordLoaded() && walker.LoadRecord() < 0) {
      // The edit has begun by now, so it must be cancelled before leaving; otherwise the record
      // would stay in edit.
      walker.Cancel();
      return kApiReadError;
    }
    // Only column 2 changes; the source id in column 1 keeps the value just read.
    pairs.PutLinkValue(walker.GetRecordBuffer(), 2, false, newTarget);
    const int16_t r = walker.Post();
    if (r < 0) walker.Cancel();
    return r < 0 ? kApiCannotWrite : kApiOk;
  },
      [&](ICvdRemoteSession& r) {
        return r.MarkCalls().SetRelationEntry(cursor, sourceId, oldTarget, newTarget);
      });
}

int16_t SetMasterCursor(int32_t cursor, int32_t master, int32_t option, const char* detailFields,
                        const char* masterFields) noexcept {
  // This test stands outside CursorCall and so holds for remote cursors too. The upper limit is
  // checked in the local body only, because remote handles lie above it.
  if (master < 1) return kApiInvalidCursor;
  // Anything thrown while the link is made is answered as kApiBadEquateJoin, not as the general
  // engine failure used by the other calls.
  return CursorCall(cursor, kApiBadEquateJoin, [&](TCvdCursor& c) -> int16_t {
    // Checked before the cast to 16 bits below, which could turn a large number into a valid but
    // wrong cursor.
    if (master > kCursorSlots) return kApiInvalidCursor;
    TCvdCursor* masterCursor = CursorOf(static_cast<uint16_t>(master));
    if (masterCursor == nullptr) return kApiInvalidCursor;
    // Neither list given: the session's own link between the two tables.
    const bool ownLink = AnsiArg(detailFields).empty() && AnsiArg(masterFields).empty();
    const std::u16string text =
        ownLink ? std::u16string()
                : FormatLinkCondition(os::AnsiToWide(c.GetRelation().Name()),
                                      os::AnsiToWide(masterCursor->GetRelation().Name()),
                                      os::AnsiToWide(AnsiArg(detailFields)), os::AnsiToWide(AnsiArg(masterFields)));
    // The link is set before its description is stored. If it fails, the cursor keeps the master,
    // option and field lists it had.
    const int16_t r = c.SetLink(static_cast<uint16_t>(master), masterCursor->GetRecordNo(),
                                os::WideToAnsi(text), "");
    if (r < 0) return kApiBadEquateJoin;
    c.DetailOf = static_cast<uint8_t>(master);
    c.MasterOption = option;
    // The lists are copied into strings of their own, since the caller's texts are certain to
    // exist only during this call.
    c.MasterFields = std::string(AnsiArg(masterFields));
    c.DetailFields = std::string(AnsiArg(detailFields));
    return kApiOk;
  },
      [&](ICvdRemoteSession& r) {
        return r.MarkCalls().SetMasterCursor(cursor, master, option, AnsiArg(detailFields),
                                             AnsiArg(masterFields));
      });
}

// ===========================================================================
// Contents
// ===========================================================================

int32_t BeginBlobRead(int32_t cursor, int16_t column, int32_t flags, int16_t& blobType) noexcept {
  return CursorCall<int32_t>(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int32_t {
    // Set first, so that each return from this body leaves a defined type.
    blobType = 0;
    // Columns are numbered from 1 here, unlike those of an external table, which start at 0.
    if (column < 1 || column > c.ColumnCount()) return kApiUnknownColumn;
    // A column of another type has no content to transfer and answers size 0, not an error.
    if (!IsContentColumn(c.ColumnType(column))) return 0;
    // The cursor has one current transfer, so an earlier one is dropped before the new content is
    // loaded.
    c.ClearCurrentTransfer();
    uint16_t type = 0;
    const int32_t size = c.LoadTransfer(column, flags, type);
    // The type is reported for blob columns only; for memo and wide-memo columns it stays 0.
    if (c.ColumnType(column) == ctBlob) blobType = static_cast<int16_t>(type);
    return size;
  },
      [&](ICvdRemoteSession& r) { return r.MarkCalls().BeginBlobRead(cursor, column, flags, blobType); });
}

int16_t ReadBlob(int32_t cursor, std::span<uint8_t> buffer) noexcept {
  // Takes no column: it reads from the transfer that BeginBlobRead loaded on the same cursor, so
  // that call has to come first.
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    // Never more than the caller's buffer, never past the content.
    const int32_t r = c.ReadTransfer(buffer, static_cast<int32_t>(buffer.size()));
    // A count of bytes read is not passed on, only success; the caller knows the content's size
    // from BeginBlobRead.
    return r < 0 ? static_cast<int16_t>(r) : kApiOk;
  },
      [&](ICvdRemoteSession& r) { return r.MarkCalls().ReadBlob(cursor, buffer); });
}

int16_t WriteBlob(int32_t cursor, int16_t column, std::span<const uint8_t> buffer) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    // The content is handed over whole in a single call, so writing has no counterpart to
    // BeginBlobRead.
    return c.WriteBlob(column, buffer);
  },
      [&](ICvdRemoteSession& r) { return r.MarkCalls().WriteBlob(cursor, column, buffer); });
}

}  // namespace cvd::CvdEng

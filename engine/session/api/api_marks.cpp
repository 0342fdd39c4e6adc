// The handle API's marks, key and link searches and the transfer of memo,
// blob and wide-memo contents, over the cursors of api_cursors.cpp.
//
// Divisions: progress · marks · searches · contents.
//
// Every array comes with its size: what is read or written never goes past
// it.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/foundation/text/number_text.h"
#include "engine/session/api/api_cursors.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/storage/btree/index_file.h"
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
  const auto callback = reinterpret_cast<TCvdProgressCallback*>(userData);
  return (*callback)(position, total) == 1 ? 1 : 0;
}

struct TProgressBridge {
  explicit TProgressBridge(TCvdProgressCallback callback) : Callback(callback) {
    Progress.Proc = &ClientProgress;
    Progress.UserData = &Callback;
  }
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
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    for (const int32_t recordNo : records) {
      if (recordNo > 0) c.Marks().Add(recordNo);
    }
    return kApiOk;
  },
      [&](ICvdRemoteSession& r) { return r.MarkCalls().MarkRecords(cursor, records); });
}

int32_t GetMarks(int32_t cursor, std::span<int32_t> records) noexcept {
  return CursorCall<int32_t>(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int32_t {
    (void)c.GetMarks(records);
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
    const int32_t asked = recordNo > 0 ? recordNo : c.GetRecordNo();
    return asked > 0 && c.Marks().IndexOf(asked) >= 0 ? 1 : 0;
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorValueOp(TCvdCursorValueOp::IsMarked, cursor, recordNo); });
}

int16_t ToggleMark(int32_t cursor) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [](TCvdCursor& c) -> int16_t {
    const int32_t current = c.GetRecordNo();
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
  return CursorCall<int32_t>(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int32_t {
    const TProgressBridge bridge(progress);
    return c.MarkByCondition(WideArg(condition), static_cast<uint16_t>(mode), bridge.Get());
  },
      [&](ICvdRemoteSession& r) { return r.MarkCalls().MarkByCondition(cursor, WideArg(condition), mode); });
}

int32_t MarkIndexRange(int32_t cursor, TCvdProgressCallback progress) noexcept {
  return CursorCall<int32_t>(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int32_t {
    TCvdAccessor& accessor = c.Accessor();
    if (accessor.Order() != TCvdAccessor::kOrderIndex || !accessor.HasRange()) return 0;
    TCvdBracket bracket(c.GetRelation(), false);
    if (bracket.Result() < 0) return kApiTableLocked;
    c.Marks().Clear();
    const int32_t current = accessor.RecordNo();
    const int32_t total = accessor.RecordCount();
    const int32_t interval = ProgressInterval(total);
    int32_t done = 0;
    for (int16_t r = accessor.First(); r == 0; r = accessor.Next()) {
      c.Marks().Add(accessor.RecordNo());
      if (++done % interval == 0 && progress != nullptr && progress(done, total) == 1) break;
    }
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
    return c.SetOrderIndex(AnsiArg(indexName));
  },
      [&](ICvdRemoteSession& r) { return r.MarkCalls().SetMarkOrder(cursor, AnsiArg(indexName)); });
}

int16_t LocateMarkedRecord(int32_t cursor, int32_t direction, uint8_t fromEnd) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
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
  const int16_t slot = relation.FindIndex(name);
  if (slot < relation.GetFirstIndexNo() || slot > relation.GetLastIndexNo() ||
      !relation.EnsureIndexOpen(slot, false))
    return kApiNoIndex;
  return slot;
}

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
    std::vector<uint8_t> built(relation.GetIndex(slot)->KeySize());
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
    if (image.size() < static_cast<size_t>(relation.GetRecordSize())) return kApiBufferTooSmall;
    const int16_t slot = OpenIndexNamed(relation, AnsiArg(indexName));
    if (slot < 0) return slot;
    TCvdIndexFile& index = *relation.GetIndex(slot);
    std::vector<uint8_t> built(index.KeySize());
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
    found = static_cast<int16_t>(how);
    return r;
  },
      [&](ICvdRemoteSession& r) { return r.MarkCalls().FindLinkedRecord(cursor, column, WideArg(key), found); });
}

int16_t GetLinkDisplayText(int32_t cursor, int16_t column, int32_t recordId, char16_t* buffer,
                           int16_t bufferLength) noexcept {
  std::u16string text;
  const int16_t r = CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    return c.GetLinkDisplayText(column, recordId, text);
  },
      [&](ICvdRemoteSession& r) { return r.MarkCalls().GetLinkDisplayText(cursor, column, recordId, text); });
  return r < 0 ? r : CopyOut(text, buffer, bufferLength);
}

// ===========================================================================
// Contents
// ===========================================================================

int32_t BeginBlobRead(int32_t cursor, int16_t column, int32_t flags, int16_t& blobType) noexcept {
  return CursorCall<int32_t>(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int32_t {
    blobType = 0;
    if (column < 1 || column > c.ColumnCount()) return kApiUnknownColumn;
    if (!IsContentColumn(c.ColumnType(column))) return 0;
    c.ClearCurrentTransfer();
    uint16_t type = 0;
    const int32_t size = c.LoadTransfer(column, flags, type);
    if (c.ColumnType(column) == ctBlob) blobType = static_cast<int16_t>(type);
    return size;
  },
      [&](ICvdRemoteSession& r) { return r.MarkCalls().BeginBlobRead(cursor, column, flags, blobType); });
}

int16_t ReadBlob(int32_t cursor, std::span<uint8_t> buffer) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    // Never more than the caller's buffer, never past the content.
    const int32_t r = c.ReadTransfer(buffer, static_cast<int32_t>(buffer.size()));
    return r < 0 ? static_cast<int16_t>(r) : kApiOk;
  },
      [&](ICvdRemoteSession& r) { return r.MarkCalls().ReadBlob(cursor, buffer); });
}

int16_t WriteBlob(int32_t cursor, int16_t column, std::span<const uint8_t> buffer) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    return c.WriteBlob(column, buffer);
  },
      [&](ICvdRemoteSession& r) { return r.MarkCalls().WriteBlob(cursor, column, buffer); });
}

}  // namespace cvd::CvdEng

// The handle API's cursors: opening and closing them in the process's
// cursor table, moving them, their orders and filters, their columns, record
// images and the insert, edit and delete cycle.
//
// Divisions: opening and closing · positioning · orders and filters ·
// columns · record images · changes.
//
// Relations are reached through their roles, never as the table class.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/text/collation.h"
#include "engine/session/api/api_cursors.h"
#include "engine/session/api/api_usage.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/definition_records.h"
#include "engine/storage/relation/index_keys.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/txn/lock_file.h"
#include "platform/os/text_codec.h"

namespace cvd::CvdEng {

using namespace cvd::api;

namespace {

// The record-number order and the marked records have no index name of their own. These two names
// stand for them: GetIndexName answers them and CompareRecords accepts them, so both must keep
// using the same constants.
constexpr std::string_view kOrderNameNumber = "Nummer";
constexpr std::string_view kOrderNameMarks = "Markierung";
// GetColumnNo compares at most this many characters. A name of 45 characters is cut and looked up
// by its first 40.
constexpr size_t kColumnNameTaken = 40;

// The record-moved callbacks by cursor slot: the cursor calls back with its
// own handle, which finds the client's function here.
std::array<std::atomic<TCvdRecordMovedCallback>, kCursorSlots + 1> movedCallbacks{};

// The cursor hands back its own number, and that number is the key into movedCallbacks. The
// context pointer is registered as null and stays unused.
void RecordMovedTrampoline(void*, uint32_t session, uint32_t cursor, int32_t newNo,
                           int32_t oldNo) {
  // The array has one element more than kCursorSlots, so the slot kCursorSlots itself is still a
  // valid index and only larger numbers are turned away.
  if (cursor > kCursorSlots) return;
  // The pointer is loaded once and then called from the local copy. Loading it a second time for
  // the call could find null if SetRecordMovedCallback clears the slot in between.
  if (const TCvdRecordMovedCallback callback = movedCallbacks[cursor].load())
    callback(static_cast<int32_t>(session), static_cast<int32_t>(cursor), newNo, oldNo);
}

}  // namespace

// ===========================================================================
// Opening and closing
// ===========================================================================

int16_t OpenCursor(int32_t table, const char* name) noexcept {
  // No cursor exists yet, so the call cannot go through CursorCall as the others do. It is routed
  // by the table handle instead, and the route decides between this process and a remote session.
  TTableRoute route;
  int16_t answer = kApiInvalidRelation;
  // When routing fails, answer holds the code to return; route must not be used then, as it was
  // not filled.
  if (!GuardedRoute(kApiInvalidRelation, answer, [&] { route = RouteTable(table); })) return answer;
  switch (route.Route) {
    case TRoute::Invalid:
      return kApiInvalidRelation;
    case TRoute::Remote:
      // A remote table has no local session services to guard with, hence the null first argument.
      // The caller's table handle goes to the remote session unchanged, while the local branch
      // uses the handle found by the route.
      return Guarded<int16_t>(nullptr, kApiCannotOpen, [&]() -> int16_t {
        return route.Session.Remote->TableCalls().OpenCursor(table, AnsiArg(name));
      });
    case TRoute::Local:
      break;
  }
  TCvdServices& services = route.Session.Local->Services();
  return Guarded<int16_t>(&services, kApiCannotOpen, [&]() -> int16_t {
    // The local open takes route.LocalHandle, the table's number inside this process, and not the
    // handle the caller passed.
    return cvd::OpenCursor(services, std::string(AnsiArg(name)),
                           static_cast<uint16_t>(route.LocalHandle));
  });
}

int16_t CloseCursor(int32_t cursor) noexcept {
  // Both values are read while the cursor still exists. Once it is closed, neither its relation
  // nor its session can be asked through it.
  bool temporary = false;
  int32_t session = 0;
  // For a local cursor this call only gathers what the close needs later. For a remote cursor it
  // does the whole close.
  const int16_t r = CursorCall(
      cursor, kApiEngineFailure,
      [&](TCvdCursor& c) -> int16_t {
        temporary = c.GetRelation().Temporary();
        session = static_cast<int32_t>(c.Services().SessionHandle);
        return kApiOk;
      },
      [&](ICvdRemoteSession& remote) { return remote.CursorCalls().CloseCursor(cursor); });
  // Numbers from kRemoteHandleBase upward belong to remote cursors, which the call above has
  // already closed. A failed lookup ends here too, so what follows deals only with local cursors.
  if (r < 0 || cursor >= kRemoteHandleBase) return r;
  // Closed outside the call's own pin: a close waits for every pin.
  TSessionRoute route;
  int16_t answer = kApiInvalidCursor;
  if (!GuardedRoute(kApiInvalidCursor, answer, [&] { route = RouteSession(session); })) return answer;
  // A session may be found that has no services. The guard then gets null, and
  // route.Local->Services() is not called.
  TCvdServices* services =
      route.Local != nullptr && route.Local->HasServices() ? &route.Local->Services() : nullptr;
  return Guarded<int16_t>(services, kApiEngineFailure, [&]() -> int16_t {
    const int16_t closed = cvd::CloseCursor(static_cast<uint16_t>(cursor));
    // The sweep for unused relations runs only after a successful close of a cursor on a temporary
    // table. A cursor on an ordinary table leaves the session's relations alone.
    if (closed < 0 || !temporary || route.Local == nullptr) return closed;
    // A temporary table lives as long as someone uses it: the last cursor
    // on it takes it along.
    route.Local->CloseUnusedRelations(true, false);
    return closed;
  });
}

int16_t GetCursorTable(int32_t cursor) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    return static_cast<int16_t>(c.GlobalHandle());
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorOp(TCvdCursorOp::GetCursorTable, cursor); });
}

int16_t SetRecordMovedCallback(int32_t cursor, TCvdRecordMovedCallback callback) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    // The client's function is stored before the trampoline is hooked in, so the first move after
    // hooking already finds it. When the callback is null the slot is emptied first, and a move
    // that comes before the unhooking calls nothing.
    movedCallbacks[c.CursorHandle()].store(callback);
    if (callback == nullptr) c.SetOnRecordMoved(nullptr, nullptr);
    else c.SetOnRecordMoved(&RecordMovedTrampoline, nullptr);
    return kApiOk;
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().SetRecordMovedCallback(cursor, callback); });
}

// ===========================================================================
// Positioning
// ===========================================================================

int32_t FirstRecord(int32_t cursor) noexcept {
  // CursorCall is given two ways to do the work: the first function runs on a cursor of this
  // process, the second on the remote session that holds it. The explicit int32_t widens the
  // answer, since record numbers and counts do not fit the 16 bits of the status calls.
  return CursorCall<int32_t>(cursor, kApiReadError, [](TCvdCursor& c) -> int32_t {
    return c.First();
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorOp(TCvdCursorOp::FirstRecord, cursor); });
}

int32_t LastRecord(int32_t cursor) noexcept {
  return CursorCall<int32_t>(cursor, kApiReadError, [](TCvdCursor& c) -> int32_t {
    return c.Last();
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorOp(TCvdCursorOp::LastRecord, cursor); });
}

// The distance is signed: ReadRecords passes 1 for the next record, -1 for the prior one and 0 to
// stay on the current one.
int32_t MoveBy(int32_t cursor, int32_t distance) noexcept {
  return CursorCall<int32_t>(cursor, kApiReadError, [&](TCvdCursor& c) -> int32_t {
    return c.MoveBy(distance);
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorValueOp(TCvdCursorValueOp::MoveBy, cursor, distance); });
}

// On success the answer is the number of the record reached. EditRecordAt depends on this and
// compares it with the number it asked for.
int32_t GotoRecord(int32_t cursor, int32_t recordNo) noexcept {
  return CursorCall<int32_t>(cursor, kApiReadError, [&](TCvdCursor& c) -> int32_t {
    return c.GotoRecord(recordNo);
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorValueOp(TCvdCursorValueOp::GotoRecord, cursor, recordNo); });
}

int32_t GetRecordNo(int32_t cursor) noexcept {
  return CursorCall<int32_t>(cursor, kApiEngineFailure, [](TCvdCursor& c) -> int32_t {
    return c.GetRecordNo();
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorOp(TCvdCursorOp::GetRecordNo, cursor); });
}

int32_t GetSequenceNo(int32_t cursor) noexcept {
  return CursorCall<int32_t>(cursor, kApiReadError, [](TCvdCursor& c) -> int32_t {
    return c.GetSequenceNo();
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorOp(TCvdCursorOp::GetSequenceNo, cursor); });
}

int32_t GotoSequenceNo(int32_t cursor, int32_t position) noexcept {
  return CursorCall<int32_t>(cursor, kApiReadError, [&](TCvdCursor& c) -> int32_t {
    return c.GotoSequenceNo(position);
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorValueOp(TCvdCursorValueOp::GotoSequenceNo, cursor, position); });
}

int32_t GetRecordCount(int32_t cursor) noexcept {
  return CursorCall<int32_t>(cursor, kApiReadError, [](TCvdCursor& c) -> int32_t {
    return c.RecordCount();
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorOp(TCvdCursorOp::GetRecordCount, cursor); });
}

// Tells how record A lies to record B in the named order, without moving the cursor. The order may
// be the record numbers, the marks or an index; for an index the keys of both records are built
// and compared.
int16_t CompareRecords(int32_t cursor, const char* indexName, int32_t recordA,
                       int32_t recordB) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    // These values are the answer the caller sees: 0 when A comes before B, 1 when both share a
    // place, 2 when A comes after.
    constexpr int16_t kBefore = 0, kSamePlace = 1, kAfter = 2;
    const std::string_view name = AnsiArg(indexName);
    // Works on plain positions, whether record numbers or places in the list of marks. With 5 and
    // 9 it answers 0, with 7 and 7 it answers 1, with 9 and 5 it answers 2.
    auto byOrder = [&](int64_t a, int64_t b) {
      return a < b ? kBefore : (a == b ? kSamePlace : kAfter);
    };
    // An empty name counts as the record-number order. The numbers alone decide here and neither
    // record is read.
    if (name.empty() || CompareShortText(name, kOrderNameNumber) == 0)
      return byOrder(recordA, recordB);
    if (CompareShortText(name, kOrderNameMarks) == 0) {
      // A cursor that is ordered by marks runs over the accessor's list, so the places must come
      // from that one. In another order the cursor's own list is used.
      TCvdBookmarkList& marks = c.Accessor().Order() == TCvdAccessor::kOrderMarked
                                    ? c.Accessor().Marks()
                                    : c.Marks();
      return byOrder(marks.IndexOf(recordA), marks.IndexOf(recordB));
    }
    TCvdRelation& relation = c.GetRelation();
    const int16_t slot = relation.FindIndex(name);
    // A name without an index shows as a slot outside the relation's range. The index must also be
    // opened here, because the next step dereferences GetIndex without testing it.
    if (slot < relation.GetFirstIndexNo() || slot > relation.GetLastIndexNo() ||
        !relation.EnsureIndexOpen(slot, false))
      return kApiNoIndex;
    TCvdIndexFile& index = *relation.GetIndex(slot);
    // Both keys come from the records as stored; the cursor does not move,
    // so its current record stays what it was.
    std::vector<uint8_t> record(relation.GetRecordSize());
    // There is one record buffer but two key buffers: the key of A has to be built before the
    // record of B overwrites the image it comes from.
    std::vector<uint8_t> keyA(index.KeySize()), keyB(index.KeySize());
    // Here and for record B below, a number under 1 or a record that cannot be read answers
    // kBefore. That answer is the same as for a smaller key.
    if (recordA < 1 || relation.ReadRecord(recordA, record.data()) < 0) return kBefore;
    relation.KeyBuilderOf(index).Build(record.data(), keyA.data(), 0);
    if (recordB < 1 || relation.ReadRecord(recordB, record.data()) < 0) return kBefore;
    relation.KeyBuilderOf(index).Build(record.data(), keyB.data(), 0);
    const TCvdKeyComparer& comparer = relation.KeyComparerOf(index);
    bool unique = true;
    // The comparer only tells whether one key is less than the other, so it is asked both ways
    // round. If neither key is less, the records share a place in the index, as two records with
    // the same key in a non-unique index do.
    if (comparer.Less(keyA.data(), keyB.data(), unique)) return kBefore;
    if (comparer.Less(keyB.data(), keyA.data(), unique)) return kAfter;
    return kSamePlace;
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CompareRecords(cursor, AnsiArg(indexName), recordA, recordB); });
}

// For a local cursor, any reload value other than 0 counts as true. EditRecordAt always asks for
// the reload before it goes to its record.
int16_t Resynchronize(int32_t cursor, uint8_t reload) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    return c.Synchronize(reload != 0);
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorValueOp(TCvdCursorValueOp::Resynchronize, cursor, reload); });
}

int16_t IsCursorReady(int32_t cursor) noexcept {
  // The function does not look at the cursor. Being called at all means that CursorCall found it,
  // and that is the whole test; otherwise the answer is the one CursorCall gives for a cursor it
  // cannot reach.
  return CursorCall(cursor, kApiEngineFailure, [](TCvdCursor&) -> int16_t { return 1; },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorOp(TCvdCursorOp::IsCursorReady, cursor); });
}

// ===========================================================================
// Orders and filters
// ===========================================================================

int16_t SetIndex(int32_t cursor, const char* name, uint8_t keepMarks) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    // A table that cannot count its records cannot be ordered at all; the
    // caller hears so instead of finding another order in place.
    TCvdAccessor* defaultAccessor = DefaultAccessorOf(c.Services(), c.TableHandle());
    // The count is taken from the table's default accessor when there is one, and from the
    // relation otherwise.
    const int32_t count =
        defaultAccessor != nullptr ? defaultAccessor->RecordCount() : c.GetRelation().GetRecordCount();
    // A negative count is an engine error with its sign turned: a count of -17 records error 17 as
    // the last error, while the caller gets kApiReadError.
    if (count < 0) {
      c.Services().SetError(static_cast<uint16_t>(-count), "");
      return kApiReadError;
    }
    return c.SetIndex(AnsiArg(name), keepMarks != 0);
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().SetIndex(cursor, AnsiArg(name), keepMarks); });
}

// Both branches only fill name, and the copy into the caller's buffer is made once at the end.
// Local and remote cursors thus share the same handling of short buffers.
int16_t GetIndexName(int32_t cursor, char* buffer, int16_t bufferLength) noexcept {
  std::string name;
  const int16_t r = CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    const TCvdAccessor& accessor = c.Accessor();
    // Only the third case has an index to ask. If the accessor's number leads to no index, name
    // stays empty and the call still succeeds.
    if (accessor.Order() == TCvdAccessor::kOrderPhysical) name = kOrderNameNumber;
    else if (accessor.Order() == TCvdAccessor::kOrderMarked) name = kOrderNameMarks;
    else if (TCvdIndexFile* index = c.GetRelation().GetIndex(accessor.IndexNo())) name = index->Name();
    return kApiOk;
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().GetIndexName(cursor, name); });
  // After a failed call the caller's buffer is not written.
  return r < 0 ? r : CopyOut(name, buffer, bufferLength);
}

int16_t GetIndexNo(int32_t cursor) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [](TCvdCursor& c) -> int16_t {
    const TCvdAccessor& accessor = c.Accessor();
    // The numbers the relation gives the record-number order and the
    // marked records.
    if (accessor.Order() == TCvdAccessor::kOrderPhysical) return TCvdRelation::kRecordNoIndexNo;
    // The order has to be tested before the index number is used, as in GetIndexName: only an
    // index order is answered by the accessor's own number.
    if (accessor.Order() == TCvdAccessor::kOrderMarked) return TCvdRelation::kMarkedOrderNo;
    return accessor.IndexNo();
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorOp(TCvdCursorOp::GetIndexNo, cursor); });
}

int16_t SetFilter(int32_t cursor, const char16_t* condition, int16_t options) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    const std::u16string_view text = WideArg(condition);
    // Without a condition no text is passed and the mode is 0, so options has no effect in this
    // case.
    if (text.empty()) return c.SetSqlFilter(nullptr, 0);
    // SetSqlFilter takes a pointer to a string object, which a view cannot supply. The copy lives
    // only until this function returns.
    const std::u16string owned(text);
    // The records that meet the condition are added to the filter's list;
    // options 16 and 32 are the comparison bits of the evaluation mode.
    const auto mode = static_cast<uint16_t>(
        TCvdCursor::kMarkAdd |
        (options & (TCvdCursor::kCaseInsensitive | TCvdCursor::kPrefixPattern)));
    // Any other bit in options has been masked off by now. With comparison bits of 16 and 32,
    // options of 49 puts 48 into the mode and loses the 1.
    const int16_t r = c.SetSqlFilter(&owned, mode);
    // A scan that could not read keeps its own answer, and so does an
    // engine without the SQL processor's translator; anything the
    // translation or the compiler refused is a bad condition.
    if (r >= 0 || r == kApiTableLocked || r == kApiReadError || r == kApiSqlNotExecutable) return r;
    return kApiBadCondition;
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().SetFilter(cursor, WideArg(condition), options); });
}

// ===========================================================================
// Columns
// ===========================================================================

int16_t GetColumnCount(int32_t cursor) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [](TCvdCursor& c) -> int16_t {
    return static_cast<int16_t>(c.ColumnCount());
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorOp(TCvdCursorOp::GetColumnCount, cursor); });
}

int16_t GetColumnType(int32_t cursor, int16_t column) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    // Columns count from 1. In a table of five columns, 1 to 5 are valid, while 0 and 6 answer
    // kApiUnknownColumn.
    if (column < 1 || column > c.ColumnCount()) return kApiUnknownColumn;
    return c.ColumnType(column);
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorValueOp(TCvdCursorValueOp::GetColumnType, cursor, column); });
}

int16_t GetColumnDef(int32_t cursor, int16_t column, uint8_t* field) noexcept {
  // Tested before the call because both branches build a span over field. The caller passes no
  // length, so the buffer must hold at least kFieldSpecSize bytes.
  if (field == nullptr) return kApiBufferTooSmall;
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    TCvdFieldSpec definition;
    // A column out of range leaves the caller's record as it was.
    if (c.GetColumnDefRecord(column, definition) < 0) return kApiOk;
    // The definition is written in its encoded layout, not as the in-memory structure. The answer
    // is kApiOk with or without a definition; GetColumnType is the call that reports an unknown
    // column.
    EncodeFieldSpec(definition, std::span<uint8_t, kFieldSpecSize>(field, kFieldSpecSize));
    return kApiOk;
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().GetColumnDef(cursor, column, std::span<uint8_t>(field, kFieldSpecSize)); });
}

// Finds a column by its full name or by a prefix that fits one column alone. The answer 0 means
// that no single column was found.
int16_t GetColumnNo(int32_t cursor, const char* name) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    std::string_view text = AnsiArg(name);
    text = text.substr(0, std::min(text.size(), kColumnNameTaken));
    // Empty text has to stop here, as it would be a prefix of every column name and would match in
    // a table with a single column.
    if (text.empty() || text.find('.') != std::string_view::npos) return 0;
    TCvdRelation& relation = c.GetRelation();
    // The direct lookup goes first. With columns "Name" and "Name2", the text "Name" fits both as
    // a prefix and would be ambiguous in the loop below.
    const int16_t found = relation.FindColumnNo(text);
    if (found >= 1 && found <= relation.ColumnCount()) return found;
    // A prefix names a column only when no other column begins with it.
    int16_t only = 0;
    // Take the columns "Street", "State" and "City": "C" answers 3, "Str" answers 1, and "St"
    // answers 0 because it fits two of them.
    for (int column = 1; column <= relation.ColumnCount(); ++column) {
      std::string columnName;
      relation.GetColumnName(static_cast<int16_t>(column), columnName);
      if (columnName.size() < text.size() ||
          CompareShortText(std::string_view(columnName).substr(0, text.size()), text) != 0)
        continue;
      // A second match settles that the prefix is ambiguous, so the remaining columns need not be
      // looked at.
      if (only != 0) return 0;
      only = static_cast<int16_t>(column);
    }
    return only;
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().GetColumnNo(cursor, AnsiArg(name)); });
}

int32_t GetEnumValueIndex(int32_t cursor, int16_t column, const char* value) noexcept {
  return CursorCall<int32_t>(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int32_t {
    const std::string_view text = AnsiArg(value);
    // The column is tested before the text, so an unknown column answers 0 even when the value is
    // a position already.
    if (column < 1 || column > c.ColumnCount()) return 0;
    // A single control character is a position already.
    if (text.size() == 1 && text[0] >= 1 && text[0] <= 15) return text[0];
    // Text that gets here is a value to look up. A single character with code 3 has already been
    // answered with 3, without a check that the column has that many values.
    return c.EnumValueIndex(column, text);
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().GetEnumValueIndex(cursor, column, AnsiArg(value)); });
}

int16_t GetTableLevel(int32_t cursor) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [](TCvdCursor& c) -> int16_t {
    return static_cast<int16_t>(c.GetRelation().GetLevel());
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorOp(TCvdCursorOp::GetTableLevel, cursor); });
}

int16_t IsWritable(int32_t cursor) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [](TCvdCursor& c) -> int16_t {
    return c.IsWritable() ? 1 : 0;
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorOp(TCvdCursorOp::IsWritable, cursor); });
}

// ===========================================================================
// Record images
// ===========================================================================

int32_t GetRecordSize(int32_t cursor) noexcept {
  return CursorCall<int32_t>(cursor, kApiEngineFailure, [](TCvdCursor& c) -> int32_t {
    return c.GetRecordSize();
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorOp(TCvdCursorOp::GetRecordSize, cursor); });
}

int16_t GetRecordBuffer(int32_t cursor, std::span<uint8_t> buffer) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    const auto size = static_cast<size_t>(c.GetRecordSize());
    // A larger buffer is accepted and cut to the record size. With a record of 120 bytes, a buffer
    // of 128 has its first 120 bytes used, and one of 100 is refused.
    if (buffer.size() < size) return kApiBufferTooSmall;
    return c.GetRecordImage(buffer.first(size));
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().GetRecordBuffer(cursor, buffer); });
}

int16_t PutRecordBuffer(int32_t cursor, std::span<const uint8_t> buffer) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    const auto size = static_cast<size_t>(c.GetRecordSize());
    // The size is tested before the cursor sees any data, so a buffer that is too short changes
    // nothing in the record.
    if (buffer.size() < size) return kApiBufferTooSmall;
    // The cursor keeps the record's own memo and blob references.
    return c.PutRecordImage(buffer.first(size));
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().PutRecordBuffer(cursor, buffer); });
}

// The text of a record is the text of its key in the primary index or, where the table has none,
// in the ID index. As in GetIndexName, the copy to the caller comes after both branches.
int16_t GetRecordText(int32_t cursor, char* buffer, int16_t bufferLength) noexcept {
  std::string text;
  const int16_t r = CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    TCvdRelation& relation = c.GetRelation();
    std::vector<uint8_t> image(static_cast<size_t>(c.GetRecordSize()));
    // Without a valid image the key would be built from a buffer of zeros, so a failed read leaves
    // with its own code.
    if (const int16_t got = c.GetRecordImage(image); got < 0) return got;
    const int16_t slot =
        relation.PrimaryIndexSlot() >= 0 ? relation.PrimaryIndexSlot() : relation.IdIndexSlot();
    std::u16string wide;
    // A table with neither index leaves wide empty, and the caller gets an empty text and not an
    // error.
    if (slot >= 0) relation.KeyText(image.data(), slot, wide);
    text = os::WideToAnsi(wide);
    return kApiOk;
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().GetRecordText(cursor, text); });
  return r < 0 ? r : CopyOut(text, buffer, bufferLength);
}

namespace {

// Starting at the last record also fixes the direction: the reading can only go on towards the
// front.
bool ReadsBackward(int16_t start) { return start == kReadPrior || start == kReadLast; }

// Checks that both buffers can take count records. The count must not be negative, as the cast
// would turn it into a huge number; ReadRecords rejects that beforehand.
bool ReadBuffersHold(size_t recordSize, int32_t count, std::span<uint8_t> images,
                     std::span<int32_t> recordNos) {
  const auto n = static_cast<size_t>(count);
  // Dividing the buffer size avoids a product that could overflow, and the test for a size above 0
  // must come first to keep the division valid. With records of 100 bytes and a count of 10, a
  // buffer of 1000 bytes is enough, while 999 bytes hold only 9. An empty recordNos means that the
  // numbers are not wanted.
  return recordSize > 0 && images.size() / recordSize >= n &&
         (recordNos.empty() || recordNos.size() >= n);
}

// Moves and reads one record at a time through Move, Image and Number;
// what ReadRecords answers.
template <class MoveFn, class ImageFn, class NumberFn>
int32_t ReadEach(int16_t start, int32_t count, size_t recordSize, std::span<uint8_t> images,
                 std::span<int32_t> recordNos, MoveFn&& move, ImageFn&& image, NumberFn&& number) {
  const int32_t step = ReadsBackward(start) ? -1 : 1;
  for (int32_t read = 0; read < count; ++read) {
    // Only the first move uses start; the later ones go one record in the direction taken from it.
    // From kReadLast with a count of 3 in a table of records 1 to 5, the images hold records 5, 4
    // and 3 in that sequence.
    const int32_t moved = read == 0 ? move(start) : move(step == 1 ? kReadNext : kReadPrior);
    // An error is answered only when nothing was read. If the fourth move of ten fails, the answer
    // is 3, so a caller recognises the end of the table by a short count.
    if (moved < 0) return read > 0 ? read : moved;
    const auto at = static_cast<size_t>(read) * recordSize;
    // The cursor already stands on the record whose image failed. That record is not counted and
    // its number is not stored.
    if (const int32_t got = image(images.subspan(at, recordSize)); got < 0)
      return read > 0 ? read : got;
    if (!recordNos.empty()) recordNos[static_cast<size_t>(read)] = number();
  }
  return count;
}

// A server without the batched read gets it call by call.
int32_t RemoteReadEach(ICvdRemoteCursorCalls& calls, int32_t cursor, int16_t start, int32_t count,
                       std::span<uint8_t> images, std::span<int32_t> recordNos) {
  // The record size has to come from the server first, since it sets the distance between the
  // images. After that each record costs a move, an image and, if wanted, a number: 100 records
  // with numbers take 301 calls.
  const int32_t size = calls.CursorOp(TCvdCursorOp::GetRecordSize, cursor);
  if (size < 0) return size;
  if (!ReadBuffersHold(static_cast<size_t>(size), count, images, recordNos)) return kApiBufferTooSmall;
  return ReadEach(
      start, count, static_cast<size_t>(size), images, recordNos,
      [&](int16_t how) -> int32_t {
        switch (how) {
          case kReadFirst: return calls.CursorOp(TCvdCursorOp::FirstRecord, cursor);
          case kReadLast: return calls.CursorOp(TCvdCursorOp::LastRecord, cursor);
          default:
            // Three cases share this line: kReadCurrent moves by 0, kReadNext by 1, and what is
            // left, kReadPrior, by -1.
            return calls.CursorValueOp(TCvdCursorValueOp::MoveBy, cursor,
                                       how == kReadCurrent ? 0 : how == kReadNext ? 1 : -1);
        }
      },
      [&](std::span<uint8_t> image) -> int32_t { return calls.GetRecordBuffer(cursor, image); },
      [&] { return calls.CursorOp(TCvdCursorOp::GetRecordNo, cursor); });
}

}  // namespace

int32_t ReadRecords(int32_t cursor, int16_t start, int32_t count, std::span<uint8_t> images,
                    std::span<int32_t> recordNos) noexcept {
  // The start codes form a range from kReadCurrent to kReadLast. Both move functions below rely on
  // this check, as their default branches take any other code without complaint.
  if (start < kReadCurrent || start > kReadLast) return kApiWrongContext;
  if (count < 0) return kApiBufferTooSmall;
  // A count of 0 is answered before the cursor is looked up, so it gives 0 even for a handle that
  // names no cursor.
  if (count == 0) return 0;
  return CursorCall<int32_t>(cursor, kApiReadError, [&](TCvdCursor& c) -> int32_t {
    const auto size = static_cast<size_t>(c.GetRecordSize());
    if (!ReadBuffersHold(size, count, images, recordNos)) return kApiBufferTooSmall;
    return ReadEach(
        start, count, size, images, recordNos,
        [&](int16_t how) -> int32_t {
          switch (how) {
            case kReadFirst: return c.First();
            case kReadLast: return c.Last();
            case kReadNext: return c.MoveBy(1);
            case kReadPrior: return c.MoveBy(-1);
            // After the check on start, kReadCurrent is the only code that can reach this branch.
            default: return c.MoveBy(0);
          }
        },
        [&](std::span<uint8_t> image) -> int32_t { return c.GetRecordImage(image); },
        [&] { return c.GetRecordNo(); });
  },
      [&](ICvdRemoteSession& r) -> int32_t {
        ICvdRemoteCursorCalls& calls = r.CursorCalls();
        const int32_t got = calls.ReadRecords(cursor, start, count, images, recordNos);
        // Only this one code leads to the step-by-step reading. Any other answer, be it a count or
        // an error, is final.
        if (got != kApiNotSupportedByServer) return got;
        return RemoteReadEach(calls, cursor, start, count, images, recordNos);
      });
}

namespace {

// The steps of EditRecordAt over calls of the API's own, for a server
// without the one-round-trip command.
int32_t EditEach(int32_t recordNo, std::span<uint8_t> image, auto&& resync, auto&& gotoRecord, auto&& edit,
                 auto&& read, auto&& cancel) {
  // The order of steps matters: the cursor is refreshed, put on the record, and the edit is begun
  // before the image is read. The caller therefore receives the record as it stands once the edit
  // holds it.
  if (const int32_t r = resync(); r < 0) return r;
  // Landing on another record counts as a failure too. If 12 was asked for and the cursor answers
  // 13, going on would edit and return the wrong record, so the answer is kApiReadError.
  if (const int32_t r = gotoRecord(); r != recordNo) return r < 0 ? r : kApiReadError;
  if (const int32_t r = edit(); r < 0) return r;
  // The edit has already begun here. It is cancelled so that the record does not stay held for a
  // caller who never got its image, and the answer is the read's error, not that of the cancel.
  if (const int32_t r = read(image); r < 0) {
    (void)cancel();
    return r;
  }
  return recordNo;
}

// Writes an image and posts it. A recordNo above 0 means an edit of that record; 0 or less means
// an insert.
int16_t PostEach(int32_t recordNo, auto&& recordNow, auto&& gotoRecord, auto&& put, auto&& post) {
  // A new record has no number to go to, so an insert skips this step. An edit moves the cursor
  // only if it stands elsewhere.
  if (recordNo > 0 && recordNow() != recordNo)
    if (const int32_t r = gotoRecord(); r < 0) return static_cast<int16_t>(r);
  // The image must be in the cursor before the post. If it is refused, nothing is posted and
  // nothing is cancelled here, so ending the edit or insert is left to the caller.
  if (const int16_t r = put(); r < 0) return r;
  return post();
}

}  // namespace

int32_t EditRecordAt(int32_t cursor, int32_t recordNo, std::span<uint8_t> image) noexcept {
  return CursorCall<int32_t>(cursor, kApiTableBusy, [&](TCvdCursor& c) -> int32_t {
    const auto size = static_cast<size_t>(c.GetRecordSize());
    // The size is checked before the first step, so a short buffer neither moves the cursor nor
    // begins an edit.
    if (image.size() < size) return kApiBufferTooSmall;
    return EditEach(
        recordNo, image.first(size), [&] { return static_cast<int32_t>(c.Synchronize(true)); },
        [&] { return c.GotoRecord(recordNo); },
        [&]() -> int32_t {
          const int16_t r = c.Edit();
          // Same rule as in EditRecord: the last error is filled in only when the engine left
          // none, so a more exact reason is not overwritten.
          if (r == kApiTableBusy && c.Services().ErrorCode() == 0)
            c.Services().SetError(kErrRecordLocked, c.GetRelation().Name());
          return r;
        },
        [&](std::span<uint8_t> into) -> int32_t { return c.GetRecordImage(into); }, [&] { return c.CancelEdit(); });
  },
      [&](ICvdRemoteSession& r) -> int32_t {
        ICvdRemoteCursorCalls& calls = r.CursorCalls();
        const int32_t got = calls.EditRecordAt(cursor, recordNo, image);
        if (got != kApiNotSupportedByServer) return got;
        // The same steps as above, here as up to four separate calls: resynchronize, go to the
        // record, edit and read. A fifth, the cancel, is made only if the read fails.
        return EditEach(
            recordNo, image, [&] { return calls.CursorValueOp(TCvdCursorValueOp::Resynchronize, cursor, 1); },
            [&] { return calls.CursorValueOp(TCvdCursorValueOp::GotoRecord, cursor, recordNo); },
            [&] { return calls.CursorOp(TCvdCursorOp::EditRecord, cursor); },
            [&](std::span<uint8_t> into) -> int32_t { return calls.GetRecordBuffer(cursor, into); },
            [&] { return calls.CursorOp(TCvdCursorOp::CancelEdit, cursor); });
      });
}

int16_t PostRecordAt(int32_t cursor, int32_t recordNo, std::span<const uint8_t> image) noexcept {
  return CursorCall(cursor, kApiCannotWrite, [&](TCvdCursor& c) -> int16_t {
    const auto size = static_cast<size_t>(c.GetRecordSize());
    if (image.size() < size) return kApiBufferTooSmall;
    // The record number selects the final step as well: 7 posts the edit of record 7, while 0
    // posts an insert. The matching edit or insert must have been begun by an earlier call, since
    // nothing here starts one.
    return PostEach(
        recordNo, [&] { return c.GetRecordNo(); }, [&] { return c.GotoRecord(recordNo); },
        [&] { return c.PutRecordImage(image.first(size)); },
        [&] { return recordNo > 0 ? c.PostEdit() : c.PostInsert(); });
  },
      [&](ICvdRemoteSession& r) -> int16_t {
        ICvdRemoteCursorCalls& calls = r.CursorCalls();
        const int16_t got = calls.PostRecordAt(cursor, recordNo, image);
        if (got != kApiNotSupportedByServer) return got;
        return PostEach(
            recordNo, [&] { return calls.CursorOp(TCvdCursorOp::GetRecordNo, cursor); },
            [&] { return calls.CursorValueOp(TCvdCursorValueOp::GotoRecord, cursor, recordNo); },
            [&] { return calls.PutRecordBuffer(cursor, image); },
            [&]() -> int16_t {
              return static_cast<int16_t>(
                  calls.CursorOp(recordNo > 0 ? TCvdCursorOp::PostEdit : TCvdCursorOp::PostNewRecord, cursor));
            });
      });
}

int32_t GetAutoIncValue(int32_t cursor) noexcept {
  // Only a browsing cursor loads its record here. During an insert or edit, the value comes from
  // the record being worked on.
  return CursorCall<int32_t>(cursor, kApiEngineFailure, [](TCvdCursor& c) -> int32_t {
    // A moved cursor reads its record when asked: the value is the record's.
    if (c.Accessor().State() == TCvdAccessor::kBrowse && !c.Accessor().RecordLoaded())
      (void)c.Accessor().LoadRecord();
    int32_t value = 0;
    // A failure to get the value is answered as 0, not as an error code.
    return c.Accessor().GetAutoIncValue(value) < 0 ? 0 : value;
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorOp(TCvdCursorOp::GetAutoIncValue, cursor); });
}

int16_t SetAutoIncValue(int32_t cursor, int32_t value) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    // Below 1 the column becomes NULL, for the table to assign on posting.
    if (c.Accessor().State() == TCvdAccessor::kBrowse && !c.Accessor().RecordLoaded())
      (void)c.Accessor().LoadRecord();
    (void)c.Accessor().SetAutoIncValue(value);
    return kApiOk;
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorValueOp(TCvdCursorValueOp::SetAutoIncValue, cursor, value); });
}

int16_t GetTableUsage(int32_t cursor, TCvdTableUsage& usage) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    // The cursor knows its table only as a relation, which does not offer the lock file. The way
    // to the table itself leads through the session, found by the handle in the cursor's services.
    const TSessionRoute route = RouteSession(static_cast<int32_t>(c.Services().SessionHandle));
    TCvdTableRelation* table =
        route.Local != nullptr ? route.Local->TableOf(c.TableHandle()) : nullptr;
    if (table == nullptr) return kApiInvalidCursor;
    usage = TCvdTableUsage{};
    // The session's unlock thread changes the lock file's state under the
    // table's section; reading it outside that section races with it.
    const auto scope = table->TableScope();
    // The scope stays held until the function returns, so the lock information is copied and
    // evaluated while the state cannot change.
    if (TCvdLockFile* lockFile = table->LockFile()) {
      std::vector<uint8_t> info;
      lockFile->GetLockInfo(info);
      usage = TableUsageFromLockInfo(info);
    } else {
      // With no lock file there is nothing to count other sessions by, so one session is reported
      // and the other fields keep their defaults.
      usage.SessionCount = 1;
    }
    return kApiOk;
  },
      [&](ICvdRemoteSession& r) -> int16_t {
        std::vector<uint8_t> record(kTableUsageSize);
        const int16_t got = r.CursorCalls().GetTableUsage(cursor, record);
        // The record is decoded only after kApiOk; on any other answer the caller's usage stays as
        // it was.
        if (got == kApiOk)
          usage = DecodeTableUsage(std::span<const uint8_t, kTableUsageSize>(record.data(), kTableUsageSize));
        return got;
      });
}

// ===========================================================================
// Changes
// ===========================================================================

int16_t NewRecord(int32_t cursor) noexcept {
  return CursorCall(cursor, kApiCannotWrite, [](TCvdCursor& c) -> int16_t {
    // DetailOf holds the number of the master cursor, and 0 means there is none. A linked cursor
    // thus takes the same way as NewLinkedRecord, with the master it already has.
    return c.DetailOf > 0 ? c.NewDetailRecord(c.DetailOf) : c.NewRecord();
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorOp(TCvdCursorOp::NewRecord, cursor); });
}

int16_t CopyRecord(int32_t cursor) noexcept {
  return CursorCall(cursor, kApiCannotWrite, [](TCvdCursor& c) -> int16_t {
    return c.NewRecordFromCurrent();
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorOp(TCvdCursorOp::CopyRecord, cursor); });
}

int16_t NewLinkedRecord(int32_t cursor, int32_t master) noexcept {
  // The range is tested on the full number, because the cast to 16 bits below would turn 65537
  // into 1 and pick another cursor as master.
  if (master < 1 || master > kCursorSlots) return kApiInvalidCursor;
  return CursorCall(cursor, kApiCannotWrite, [&](TCvdCursor& c) -> int16_t {
    // A number in range may still belong to a closed slot, so the master must also be a valid
    // cursor at this moment.
    if (!IsValidCursor(static_cast<uint16_t>(master))) return kApiInvalidCursor;
    return c.NewDetailRecord(static_cast<uint16_t>(master));
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorValueOp(TCvdCursorValueOp::NewLinkedRecord, cursor, master); });
}

// Ends an insert begun by NewRecord, CopyRecord or NewLinkedRecord. PostRecordAt with a record
// number of 0 takes the same step after putting the image.
int16_t PostNewRecord(int32_t cursor) noexcept {
  return CursorCall(cursor, kApiCannotWrite, [](TCvdCursor& c) -> int16_t {
    return c.PostInsert();
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorOp(TCvdCursorOp::PostNewRecord, cursor); });
}

int16_t CancelNewRecord(int32_t cursor) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [](TCvdCursor& c) -> int16_t {
    return c.CancelInsert();
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorOp(TCvdCursorOp::CancelNewRecord, cursor); });
}

int16_t EditRecord(int32_t cursor) noexcept {
  return CursorCall(cursor, kApiTableBusy, [](TCvdCursor& c) -> int16_t {
    const int16_t r = c.Edit();
    // A record another session holds past the time-out leaves no engine
    // error of its own; the caller reads the reason from the last error.
    if (r == kApiTableBusy && c.Services().ErrorCode() == 0)
      c.Services().SetError(kErrRecordLocked, c.GetRelation().Name());
    return r;
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorOp(TCvdCursorOp::EditRecord, cursor); });
}

int16_t PostEdit(int32_t cursor) noexcept {
  return CursorCall(cursor, kApiCannotWrite, [](TCvdCursor& c) -> int16_t {
    return c.PostEdit();
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorOp(TCvdCursorOp::PostEdit, cursor); });
}

int16_t CancelEdit(int32_t cursor) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [](TCvdCursor& c) -> int16_t {
    return c.CancelEdit();
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorOp(TCvdCursorOp::CancelEdit, cursor); });
}

int16_t DeleteRecord(int32_t cursor) noexcept {
  return CursorCall(cursor, kApiCannotDelete, [](TCvdCursor& c) -> int16_t {
    return c.Delete();
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorOp(TCvdCursorOp::DeleteRecord, cursor); });
}

int16_t DeleteAllRecords(int32_t cursor) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [](TCvdCursor& c) -> int16_t {
    // The deletion below goes straight to the relation and not through the cursor, so the cursor's
    // right to write has to be asked for here.
    if (!c.IsWritable()) return kApiTableReadOnly;
    TCvdRelation& relation = c.GetRelation();
    const int32_t r = relation.DeleteAll();
    if (r >= 0) return kApiOk;
    std::string name;
    relation.GetName(name);
    // The relation answers a failure as a negative error number: -5 is recorded as error 5 with
    // the table's name, and the caller gets the general code and finds the reason in the last
    // error.
    c.Services().SetError(static_cast<uint16_t>(-r), name);
    return kApiEngineFailure;
  },
      [&](ICvdRemoteSession& r) { return r.CursorCalls().CursorOp(TCvdCursorOp::DeleteAllRecords, cursor); });
}

}  // namespace cvd::CvdEng

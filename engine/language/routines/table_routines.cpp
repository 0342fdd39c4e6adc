/*
 * Carries out the table routines of the interpreted language: a call names an open relation by its
 * handle, and the answer is left in the caller's variant. DatabaseRoutine is the entry for the
 * registered codes; it reads the handle, settles whether the call may act, packs both into a TCall
 * and passes it to the handler of the code's group. Handlers read their arguments, give the result
 * its type, consume the closing bracket and stop unless the call may act, and only then touch the
 * table. Failures surface either as the interpreter's error or as a number in the result,
 * depending on the routine.
 */
#include "engine/language/routines/table_routines.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/text/collation.h"
#include "engine/language/interpreter/interpreter_helpers.h"
#include "engine/language/routines/routine_support.h"
#include "engine/language/routines/table_kernels.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/values/code_readers.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/fulltext/fulltext_scanner.h"
#include "engine/storage/fulltext/keyword_links.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/relation_bracket.h"
#include "engine/storage/relation/session_context.h"
#include "engine/storage/relation/stored_table.h"
#include "platform/os/text_codec.h"

namespace cvd {

using routines::kArgsNext;
using routines::kArgsOpen;

namespace {

using routines::SetInteger;
using routines::SetText;

// Routine codes of the table group, from the word table where it names
// the routine.
enum : uint8_t {
  // The codes serve as case labels in DatabaseRoutine, so they must be compile-time constants and
  // distinct: two names yielding one code, or a name yielding the literal 65 of kMarkTableBits,
  // would stop that switch from compiling.
  kFirstRec = RoutineCode(TCvdCodeKind::kTableRoutine, "FirstRec"), kLastRec = RoutineCode(TCvdCodeKind::kTableRoutine, "LastRec"), kNextRec = RoutineCode(TCvdCodeKind::kTableRoutine, "NextRec"), kPrevRec = RoutineCode(TCvdCodeKind::kTableRoutine, "PrevRec"), kFindRec = RoutineCode(TCvdCodeKind::kTableRoutine, "FindRec"), kReadRec = RoutineCode(TCvdCodeKind::kTableRoutine, "ReadRec"),
  kWriteRec = RoutineCode(TCvdCodeKind::kTableRoutine, "WriteRec"), kDelRec = RoutineCode(TCvdCodeKind::kTableRoutine, "DelRec"), kFileSize = RoutineCode(TCvdCodeKind::kTableRoutine, "FileSize"), kIsMark = RoutineCode(TCvdCodeKind::kTableRoutine, "IsMark"), kSetMark = RoutineCode(TCvdCodeKind::kTableRoutine, "SetMark"), kDelMark = RoutineCode(TCvdCodeKind::kTableRoutine, "DelMark"),
  kDelMarks = RoutineCode(TCvdCodeKind::kTableRoutine, "DelMarks"), kNMarks = RoutineCode(TCvdCodeKind::kTableRoutine, "NMarks"), kDbName = RoutineCode(TCvdCodeKind::kTableRoutine, "DbName"), kLabel = RoutineCode(TCvdCodeKind::kTableRoutine, "Label"), kTransOn = RoutineCode(TCvdCodeKind::kTableRoutine, "TransOn"), kTransOff = RoutineCode(TCvdCodeKind::kTableRoutine, "TransOff"),
  kRollBack = RoutineCode(TCvdCodeKind::kTableRoutine, "RollBack"), kPrimFile = RoutineCode(TCvdCodeKind::kTableRoutine, "PrimFile"), kAccess = RoutineCode(TCvdCodeKind::kTableRoutine, "Access"), kRegenAll = RoutineCode(TCvdCodeKind::kTableRoutine, "RegenAll"), kRecNo = RoutineCode(TCvdCodeKind::kTableRoutine, "RecNo"), kGenIndex = RoutineCode(TCvdCodeKind::kTableRoutine, "GenIndex"),
  kIndNo = RoutineCode(TCvdCodeKind::kTableRoutine, "IndNo"), kEditOn = RoutineCode(TCvdCodeKind::kTableRoutine, "EditOn"), kEditOff = RoutineCode(TCvdCodeKind::kTableRoutine, "EditOff"), kSortMark = RoutineCode(TCvdCodeKind::kTableRoutine, "SortMark"), kGetType = RoutineCode(TCvdCodeKind::kTableRoutine, "GetType"), kLabelNo = RoutineCode(TCvdCodeKind::kTableRoutine, "LabelNo"),
  kMaxLabel = RoutineCode(TCvdCodeKind::kTableRoutine, "MaxLabel"), kLock = RoutineCode(TCvdCodeKind::kTableRoutine, "Lock"), kUnlock = RoutineCode(TCvdCodeKind::kTableRoutine, "Unlock"), kGetField = RoutineCode(TCvdCodeKind::kTableRoutine, "GetField"), kSetField = RoutineCode(TCvdCodeKind::kTableRoutine, "SetField"), kNetUsers = RoutineCode(TCvdCodeKind::kTableRoutine, "NetUsers"),
  kSetAuto = RoutineCode(TCvdCodeKind::kTableRoutine, "SetAuto"), kClearDat = RoutineCode(TCvdCodeKind::kTableRoutine, "ClearDat"), kDbDir = RoutineCode(TCvdCodeKind::kTableRoutine, "DbDir"), kPutMarks = RoutineCode(TCvdCodeKind::kTableRoutine, "PutMarks"), kGetMarks = RoutineCode(TCvdCodeKind::kTableRoutine, "GetMarks"), kGetRec = RoutineCode(TCvdCodeKind::kTableRoutine, "GetRec"),
  kPutRec = RoutineCode(TCvdCodeKind::kTableRoutine, "PutRec"), kAndMarks = RoutineCode(TCvdCodeKind::kTableRoutine, "AndMarks"), kNotMarks = RoutineCode(TCvdCodeKind::kTableRoutine, "NotMarks"), kNewTable = RoutineCode(TCvdCodeKind::kTableRoutine, "NewTable"), kSetRecord = RoutineCode(TCvdCodeKind::kTableRoutine, "SetRecord"), kScanRecs = RoutineCode(TCvdCodeKind::kTableRoutine, "ScanRecs"),
  kMarkTable = RoutineCode(TCvdCodeKind::kTableRoutine, "MarkTable"), kConvBlob = RoutineCode(TCvdCodeKind::kTableRoutine, "ConvBlob"), kSetFilter = RoutineCode(TCvdCodeKind::kTableRoutine, "SetFilter"), kDatToDbf = RoutineCode(TCvdCodeKind::kTableRoutine, "DatToDbf"), kScanRec = RoutineCode(TCvdCodeKind::kTableRoutine, "ScanRec"),
  kMarkTableBits = 65, kCurrentRecordId = RoutineCode(TCvdCodeKind::kTableRoutine, "CurrentRecordId"), kMoveBegin = RoutineCode(TCvdCodeKind::kTableRoutine, "MoveBegin"), kReadNext = RoutineCode(TCvdCodeKind::kTableRoutine, "ReadNext"), kReadPrev = RoutineCode(TCvdCodeKind::kTableRoutine, "ReadPrev"),
  kMoveEnd = RoutineCode(TCvdCodeKind::kTableRoutine, "MoveEnd"), kModifyRec = RoutineCode(TCvdCodeKind::kTableRoutine, "ModifyRec"), kNewRec = RoutineCode(TCvdCodeKind::kTableRoutine, "NewRec"), kPostRec = RoutineCode(TCvdCodeKind::kTableRoutine, "PostRec"), kEnumStr = RoutineCode(TCvdCodeKind::kTableRoutine, "EnumStr"), kEnumVal = RoutineCode(TCvdCodeKind::kTableRoutine, "EnumVal"),
  kContains = RoutineCode(TCvdCodeKind::kTableRoutine, "Contains"), kFullTextRank = RoutineCode(TCvdCodeKind::kTableRoutine, "FullTextRank"),
};

// Counted in UTF-16 units, because Cut applies it before the text is converted to the narrow
// encoding.
constexpr size_t kMaxNameLength = 255;
// The two order names that ResolveAccessText tests before it looks for an index, so an index
// bearing one of them cannot be selected through Access.
constexpr std::u16string_view kPhysicalOrderName = u"Nummer";
constexpr std::u16string_view kMarkedOrderName = u"Markierung";

// Longer input is shortened silently: a name of 300 units goes on as its first 255, with no error
// to tell the caller.
std::u16string Cut(std::u16string text) {
  if (text.size() > kMaxNameLength) text.resize(kMaxNameLength);
  return text;
}

// Builds the "#<handle>" form of error argument, also used here for column numbers: 12 becomes
// "#12".
std::u16string NumberText(int64_t n) { return os::AnsiToWide("#" + std::to_string(n)); }

// One routine's call: the solver, its table, and the state the frame
// computed.
struct TCall {
  // The members are filled by position in DatabaseRoutine's braces, so their order here has to
  // match the order there.
  TCvdCoreSolver& S;
  uint16_t T;
  // False while code is only being walked through; handlers then consume their arguments and leave
  // a typed default result without touching the table.
  bool Executing;
  // True whenever Executing is, and also in solver mode 3 when the session has T open. The
  // handlers that test it can therefore answer from an open table without a running program.
  bool Live;
  // Refers to the caller's variant, so whatever a handler has stored before an early return is the
  // result the caller sees.
  TCvdVariant& Value;

  // Errors are positive numbers; zero and negative values of the solver's error field count as no
  // error.
  bool Ok() const { return S.Error() <= 0; }
  // Handlers call this after their last argument and before acting, so a malformed call fails
  // before it can change a table.
  bool Close() { return S.ExpectCloseBracket(); }
  // The relation and accessor of T; false with error 88 when T is not open.
  bool Table(TCvdRelation*& relation, TCvdAccessor*& accessor) {
    return tablekernels::OpenTable(S, T, relation, accessor);
  }
  // A negated accessor result as the interpreter's error.
  void FailWith(int32_t rc) {
    // Zero and positive results are successes and pass without effect; -14, for example, raises
    // error 14.
    if (rc < 0) S.Fail(static_cast<int16_t>(-rc));
  }
  // A table-layer failure reported as the error the services keep.
  void FailKept(int32_t rc, std::u16string_view text = {}) {
    TCvdServices& services = S.Services();
    // A negative code already held by the services is left in place, so the earlier, more specific
    // failure is not overwritten. The solver receives only the marker that the details are
    // recorded there, not the number itself.
    if (services.ErrorCode() >= 0) services.SetError(static_cast<int>(-rc), os::WideToAnsi(text));
    S.Fail(kErrorAlreadyRecorded);
  }
  bool ColumnOk(TCvdRelation& relation, int64_t column) {
    // Column numbers start at 1. In a table of 5 columns, 1 to 5 pass, while 0 and 6 fail with the
    // texts "#0" and "#6".
    if (column >= 1 && column <= relation.ColumnCount()) return true;
    S.Fail(kErrNotAColumn, NumberText(column));
    return false;
  }
};

// ---- records and the cursor ------------------------------------------------------------

void PeekRecord(TCall& c, uint8_t code) {
  // The result is set before anything can return, so a call that is only being checked still
  // yields an integer.
  SetInteger(c.Value, 0);
  if (!c.Close() || !c.Executing) return;
  TCvdRelation* relation = nullptr;
  TCvdAccessor* acc = nullptr;
  if (!c.Table(relation, acc)) return;
  // Has to be constructed before the cursor moves and to live until the function returns: the
  // record number below is read while the accessor still stands on the record it moved to.
  tablekernels::TKeptPosition peek(*acc);
  int16_t rc = 0;
  switch (code) {
    case kFirstRec: rc = acc->First(); break;
    case kLastRec: rc = acc->Last(); break;
    case kNextRec: rc = acc->Next(); break;
    default: rc = acc->Prior(); break;
  }
  // A failed move, such as stepping past the last record, answers 0 and raises no interpreter
  // error; a negative record number is also reported as 0.
  SetInteger(c.Value, rc == 0 ? std::max(acc->RecordNo(), 0) : 0);
}

// Unlike PeekRecord, this holds no position guard, so the move stays in effect for the routines
// called afterwards.
void StepCursor(TCall& c, uint8_t code) {
  SetInteger(c.Value, 0);
  if (!c.Close() || !c.Executing) return;
  TCvdRelation* relation = nullptr;
  TCvdAccessor* acc = nullptr;
  if (!c.Table(relation, acc)) return;
  switch (code) {
    case kMoveBegin:
    // Both codes do the same: they drop the current position and leave the result 0. The direction
    // comes from whichever of ReadNext and ReadPrev is called next.
    case kMoveEnd: acc->ClearPosition(); return;
    // 1 means a record was reached. The end of the table and a read failure both give 0, and
    // neither raises an error.
    case kReadNext: SetInteger(c.Value, acc->Next() == 0 ? 1 : 0); return;
    default: SetInteger(c.Value, acc->Prior() == 0 ? 1 : 0); return;
  }
}

bool RecordNoInRange(TCall& c, TCvdRelation& relation, int64_t recordNo) {
  // Zero is let through on purpose, since ReadRec and DelRec give it a meaning of its own. With 10
  // records, 0 to 10 pass and 11 fails.
  if (recordNo >= 0 && recordNo <= relation.GetRecordCount()) return true;
  c.S.Fail(kErrBadParameter, u"RecNo");
  return false;
}

void RecordRoutine(TCall& c, uint8_t code) {
  // These three answer with a record number and so start from the integer 0. The others start from
  // an empty variant, which ModifyRec and NewRec leave empty.
  const bool numbered = code == kReadRec || code == kWriteRec || code == kDelRec;
  if (numbered) {
    SetInteger(c.Value, 0);
  } else {
    ClearVariant(c.Value);
  }
  int64_t recordNo = 0;
  int64_t flush = 0;
  if (code == kReadRec || code == kWriteRec) {
    // For reading and writing, the record number is a required argument; for DelRec it may be left
    // out and then counts as 0, the current record.
    if (!c.S.ReadIntegerArg(recordNo, kArgsNext, 0, true)) return;
  } else if (code == kDelRec) {
    if (!c.S.ReadIntegerArg(recordNo, kArgsNext, 0, false)) return;
  }
  if (code == kWriteRec && !c.S.ReadIntegerArg(flush, kArgsNext, 0, false)) return;
  if (!c.Close() || !c.Executing) return;
  TCvdRelation* relation = nullptr;
  TCvdAccessor* acc = nullptr;
  if (!c.Table(relation, acc)) return;
  switch (code) {
    case kReadRec: {
      if (!RecordNoInRange(c, *relation, recordNo)) return;
      // Record 0 does not exist, so reading it blanks the record buffer instead of moving the
      // cursor.
      if (recordNo == 0) {
        acc->BlankRecord(false);
      } else {
        c.FailWith(acc->GotoRecord(static_cast<int32_t>(recordNo)));
      }
      break;
    }
    case kWriteRec: {
      int32_t rc = 0;
      // Any number above the record count means append, whatever its exact value: with 10 records,
      // 11 and 500 both create record 11. Other numbers overwrite through PutRecord.
      if (recordNo > relation->GetRecordCount()) {
        // The auto-number has to be put into the buffer before the append, because the append
        // writes the buffer as it stands. A failure in any of the steps skips those after it.
        rc = relation->AssignAutoInc(acc->GetRecordBuffer());
        if (rc >= 0) rc = acc->AppendRecord();
        if (rc >= 0 && flush != 0) rc = relation->Flush(true);
      } else {
        rc = acc->PutRecord(static_cast<int32_t>(recordNo));
        // The flush argument works differently on the two branches. Left out, it is 0, which
        // flushes after an overwrite but not after an append; a negative value flushes an append
        // and skips the flush after an overwrite.
        if (rc >= 0 && flush >= 0) rc = relation->Flush(false);
      }
      // Recorded through the services with the relation's name, where the other record routines
      // raise the plain error number.
      if (rc < 0) return c.FailKept(rc, os::AnsiToWide(relation->Name()));
      break;
    }
    case kDelRec: {
      // A table that does not permit deleting is left alone.
      if ((relation->AccessMode() & kamDelete) == 0) return;
      if (!RecordNoInRange(c, *relation, recordNo)) return;
      // A pending edit is dropped first, so that neither the move nor the delete runs while the
      // accessor is editing another record.
      if (acc->State() != TCvdAccessor::kBrowse) acc->Cancel();
      int16_t rc = 0;
      // Record 0 skips the move and deletes the record the accessor already stands on. If the move
      // fails, nothing is deleted, so a bad number cannot cost the current record.
      if (recordNo > 0) rc = acc->GotoRecord(static_cast<int32_t>(recordNo));
      if (rc >= 0) rc = acc->Delete();
      c.FailWith(rc);
      break;
    }
    case kModifyRec: {
      // Starting a new edit discards an unposted one. The record number is tested after the
      // cancel, because cancelling may change what the accessor considers current.
      if (acc->State() != TCvdAccessor::kBrowse) acc->Cancel();
      if (acc->RecordNo() < 1) return c.S.Fail(kErrNoCurrentRecord);
      c.FailWith(acc->Edit());
      return;
    }
    case kNewRec: c.FailWith(acc->NewRecord()); return;
    case kPostRec: {
      // Posting needs an edit begun earlier by ModifyRec or NewRec; in the browse state there is
      // nothing to write, and the call is an error.
      if (acc->State() == TCvdAccessor::kBrowse) return c.S.Fail(kErrNotEditing);
      const int16_t rc = acc->Post();
      c.FailWith(rc);
      // A failed post is reported twice: as the interpreter's error, and as the negative code in
      // the result. On success the result is the number of the record written.
      SetInteger(c.Value, rc < 0 ? rc : acc->RecordNo());
      return;
    }
    default: return;
  }
  // Reached by ReadRec, WriteRec and DelRec after their switch case breaks. After a failure the
  // result keeps its initial 0.
  if (c.Ok()) SetInteger(c.Value, acc->RecordNo());
}

// ---- table information ---------------------------------------------------------------

void TableInformation(TCall& c, uint8_t code) {
  const bool text = code == kDbName || code == kDbDir;
  if (text) {
    SetText(c.Value, u"");
  } else {
    // RecNo alone starts from 1, so an expression using it sees a plausible record number while
    // the code is only being checked.
    SetInteger(c.Value, code == kRecNo ? 1 : 0);
  }
  if (!c.Close()) return;
  // The conditional covers the whole chain of tests: record number, current id and the two text
  // results need only Live, the remaining codes need Executing.
  const bool acts = code == kRecNo || code == kCurrentRecordId || text ? c.Live : c.Executing;
  if (!acts) return;
  if (code == kDbName) {
    // A handle without a relation names no file: the empty text, no error.
    TCvdRelation* relation = c.S.RelationOfHandle(c.T);
    if (relation == nullptr) return;
    std::string name;
    relation->GetFileName(name);
    return SetText(c.Value, os::AnsiToWide(name));
  }
  if (code == kDbDir) {
    TCvdRelation* relation = c.S.RelationOfHandle(c.T);
    ICvdStoredTable* table = relation != nullptr ? relation->StoredTable() : nullptr;
    // A relation that is not backed by a stored table has no directory; the answer is the empty
    // text set above, with no error.
    if (table == nullptr) return;
    // The trailing delimiter is ensured so that a script can append a file name directly to the
    // result.
    return SetText(c.Value, os::AnsiToWide(IncludeTrailingPathDelimiter(table->WorkDirectory())));
  }
  // Leaves before the handle check below, since the shared kernel looks the handle up itself.
  if (code == kCurrentRecordId) return SetInteger(c.Value, RoutineCurrentRecordId(c.S, c.T));
  TCvdRelation* relation = nullptr;
  TCvdAccessor* acc = nullptr;
  if (!c.Table(relation, acc)) return;
  switch (code) {
    case kFileSize: return SetInteger(c.Value, relation->GetRecordCount());
    // The column count is also the highest number ColumnOk accepts, so a script can loop from 1 to
    // this value over the columns.
    case kMaxLabel: return SetInteger(c.Value, relation->ColumnCount());
    case kNetUsers: return SetInteger(c.Value, relation->GetLockInfo());
    case kRecNo: return SetInteger(c.Value, acc->RecordNo());
    default: return;
  }
}

// ---- marks ----------------------------------------------------------------------------

void MarkRoutine(TCall& c, uint8_t code) {
  int64_t recordNo = 0;
  if (code == kIsMark || code == kSetMark || code == kDelMark) {
    if (!c.S.ReadIntegerArg(recordNo, kArgsNext, 0, true)) return;
  }
  std::u16string definition;
  if (code == kSortMark && !c.S.ReadStringArg(definition, kArgsNext, {}, true)) return;
  // SetMark and DelMark answer with the record number they were given, whether or not the marks
  // changed; IsMark replaces it with 0 or 1 once it executes.
  SetInteger(c.Value, code == kIsMark || code == kSetMark || code == kDelMark ? recordNo : 0);
  if (!c.Close() || !c.Executing) return;
  TCvdRelation* relation = nullptr;
  TCvdAccessor* acc = nullptr;
  if (!c.Table(relation, acc)) return;
  TCvdBookmarkList& marks = acc->Marks();
  // Tested before the cast below, because narrowing would turn a wrong number into a valid one:
  // 4294967301 would become record 5. Values outside the range are no record and leave the marks
  // as they are.
  const bool recordLike =
      recordNo >= 1 && recordNo <= std::numeric_limits<int32_t>::max();
  const auto record = static_cast<int32_t>(recordLike ? recordNo : 0);
  switch (code) {
    case kIsMark: return SetInteger(c.Value, recordLike && marks.IndexOf(record) >= 0 ? 1 : 0);
    case kSetMark:
      // The lookup before adding keeps each record in the list once, so marking a record twice
      // neither counts it twice nor needs two removals.
      if (recordLike && marks.IndexOf(record) < 0) marks.Add(record);
      return;
    case kDelMark:
      if (recordLike) marks.Remove(record);
      return;
    case kDelMarks: marks.Clear(); return SetInteger(c.Value, 1);
    case kNMarks: return SetInteger(c.Value, marks.LiveCount());
    case kSortMark: {
      // Reorders the accessor's own mark list in place according to the definition text. On
      // failure the result stays 0 and the definition accompanies the recorded error.
      const int16_t rc = relation->SortRecordList(os::WideToAnsi(definition), marks);
      if (rc < 0) return c.FailKept(rc, definition);
      return SetInteger(c.Value, 1);
    }
    default: return;
  }
}

// The array argument after ',': its variable number, and whether it was
// written as an array (kArrayVariable) or a plain variable (kVariable). False with error
// 51 for any other element.
bool ReadArrayArgument(TCall& c, uint16_t& variable, bool& plain) {
  if (!c.S.AcceptArgument(kArgsNext)) return false;
  if (c.S.AcceptCode(TCvdCodeKind::kArrayVariable)) {
    // The array form carries one byte more than the plain form after the variable number. It has
    // to be read even though its value is not needed, or the next argument would be read one byte
    // too early.
    variable = c.S.ReadCodeWord();
    (void)c.S.ReadCodeByte();
    plain = false;
  } else if (c.S.AcceptCode(TCvdCodeKind::kVariable)) {
    variable = c.S.ReadCodeWord();
    plain = true;
  } else {
    c.S.Fail(kErrArrayExpected);
    return false;
  }
  return c.Ok();
}

// AndMarks: the marks whose record number the array does not hold go.
int16_t IntersectMarks(TCall& c, uint16_t variable) {
  if (!c.Executing) return 0;
  // A failed check is returned as a result code for the script, without raising an interpreter
  // error, and before the table is looked at.
  if (const int16_t check = c.S.CheckNumericArray(variable); check != 0) return check;
  TCvdRelation* relation = c.S.RelationOfHandle(c.T);
  TCvdAccessor* acc = relation != nullptr ? c.S.AccessorOfHandle(c.T) : nullptr;
  if (acc == nullptr) {
    // Sets only the error's text. The error number itself travels back as the routine's result and
    // is not raised through Fail.
    c.S.SetErrorArgument(NumberText(c.T));
    return kErrTableNotFound;
  }
  TCvdLanguageVariables& variables = *c.S.Variables();
  // The array check above takes the variable number as written in the code, while the element
  // search needs the absolute one, so the two must not be interchanged.
  const uint16_t absolute = variables.AbsoluteNumber(variable);
  TCvdBookmarkList& marks = acc->Marks();
  // Marks are deleted while the list is being walked, which relies on Delete leaving the later
  // indexes in place. With marks 3, 5 and 8 and an array holding 5 and 8, the mark on 3 goes.
  for (int32_t i = marks.FirstIndex(); i >= 0; i = marks.NextIndex(i)) {
    if (variables.FindIntegerElement(absolute, marks.GetItem(i)) < 0) marks.Delete(i);
  }
  return 0;
}

void MarksArrayRoutine(TCall& c, uint8_t code) {
  SetInteger(c.Value, 0);
  uint16_t variable = 0;
  bool plain = false;
  if (!ReadArrayArgument(c, variable, plain) || !c.Close()) return;
  // Only PutMarks and GetMarks take a plain variable (which then fails
  // their array check).
  if (plain && code != kPutMarks && code != kGetMarks) return;
  // Holds whatever the chosen kernel answers: 0 for success, otherwise a code that the script
  // receives as the routine's result.
  int16_t rc = 0;
  switch (code) {
    case kPutMarks: rc = RoutineArrayToMarks(c.S, variable, c.T, c.Executing); break;
    case kGetMarks: rc = RoutineMarksToArray(c.S, variable, c.T, c.Executing); break;
    case kAndMarks: rc = IntersectMarks(c, variable); break;
    default: rc = RoutineMarksExcept(c.S, variable, c.T, c.Executing); break;
  }
  // The GetMarks kernel returns the code without a handle text, so it is supplied here;
  // IntersectMarks has already set its own.
  if (code == kGetMarks && rc == kErrTableNotFound) c.S.SetErrorArgument(NumberText(c.T));
  SetInteger(c.Value, rc);
}

// ---- columns and record buffers -------------------------------------------------------

void ColumnRoutine(TCall& c, uint8_t code) {
  int64_t column = 0;
  int64_t option = 0;
  std::u16string text;
  TCvdVariant argument;
  // Decides the type of the default result below, so that a call being checked yields text or
  // integer just as the executed one does.
  const bool textResult = code == kLabel || code == kGetType || code == kGetField || code == kEnumStr;
  switch (code) {
    // The one routine of the group that starts from a name; the others start from a column number.
    case kLabelNo:
      if (!c.S.ReadStringArg(text, kArgsNext, {}, true)) return;
      break;
    default:
      if (!c.S.ReadIntegerArg(column, kArgsNext, 0, true)) return;
      break;
  }
  // For Label and GetType the option may be left out and is then 0; EnumStr further down requires
  // its second number.
  if ((code == kLabel || code == kGetType) && !c.S.ReadIntegerArg(option, kArgsNext, 0, false))
    return;
  if (code == kSetField && !c.S.ReadStringArg(text, kArgsNext, {}, true)) return;
  if (code == kEnumStr && !c.S.ReadIntegerArg(option, kArgsNext, 0, true)) return;
  if (code == kEnumVal && !c.S.ReadStringArg(text, kArgsNext, {}, true)) return;
  if (textResult) {
    SetText(c.Value, u"");
  } else {
    SetInteger(c.Value, 0);
  }
  if (!c.Close() || !c.Executing) return;
  TCvdRelation* relation = nullptr;
  TCvdAccessor* acc = nullptr;
  if (!c.Table(relation, acc)) return;
  if (code == kLabelNo) {
    // An unknown name answers 0, which is no valid column number, and raises no error. The name is
    // cut before it is converted.
    return SetInteger(c.Value, std::max<int16_t>(relation->FindColumnNo(os::WideToAnsi(Cut(text))), 0));
  }
  if (code == kGetType) {
    // GetType leaves before the column check below because its kernel judges the column itself and
    // returns a negated error for a missing one.
    ClearVariant(c.Value);
    SetText(c.Value, u"");
    return c.FailWith(RoutineGetType(c.S, c.T, column, c.Value, option));
  }
  // From here on the column lies between 1 and the column count, so the narrowing casts that
  // follow cannot change its value.
  if (!c.ColumnOk(*relation, column)) return;
  const int col = static_cast<int>(column);
  switch (code) {
    case kLabel: {
      std::string name;
      relation->GetColumnName(static_cast<int16_t>(col), name);
      const int16_t type = relation->ColumnType(col);
      // With option 1, a link or relation column also names its target: a column Author linked to
      // Persons gives "Author: (Persons)". A definition that is not of the class cast to below
      // yields the bare name.
      if (option == 1 && (type == ctLink || type == ctRelation)) {
        if (const auto* link = dynamic_cast<const TCvdAdlColumnDef*>(&relation->GetColumnDef(col))) {
          name += ": (" + link->Target() + ")";
        }
      }
      return SetText(c.Value, os::AnsiToWide(name));
    }
    case kGetField: {
      std::u16string shown;
      // A value that cannot be read leaves the empty text without an error, whereas a failing
      // SetField raises one.
      if (acc->GetAsWideString(col, shown) >= 0) SetText(c.Value, shown);
      return;
    }
    case kSetField: return c.FailWith(acc->SetAsWideString(col, text, false));
    case kEnumStr: {
      std::string name;
      // Bounds the number before it is narrowed. Numbers below 1 or too large skip the lookup, and
      // the answer is the empty text.
      if (option >= 1 && option <= std::numeric_limits<int32_t>::max()) {
        relation->EnumValueName(col, static_cast<int32_t>(option), name);
      }
      return SetText(c.Value, os::AnsiToWide(name));
    }
    case kEnumVal:
      // Inverse of EnumStr, whose values start at 1; a text that is no value of the column gives 0
      // instead of a negative index.
      return SetInteger(c.Value, std::max(relation->EnumValueIndex(col, os::WideToAnsi(text)), 0));
    default: return;
  }
}

void SetRecordRoutine(TCall& c) {
  int64_t target = 0;
  ClearVariant(c.Value);
  if (!c.S.ReadIntegerArg(target, kArgsNext, 0, true) || !c.Close() || !c.Executing) return;
  // The range is tested before the cast to 16 bits, which would otherwise turn 65537 into handle
  // 1. Copying a table's record onto itself is refused with the same error as a target that is not
  // open.
  if (target < 1 || target > TCvdDbContext::kMaxRelations || target == c.T ||
      c.S.RelationOfHandle(static_cast<uint16_t>(target)) == nullptr) {
    return c.S.Fail(kErrBadTableName, NumberText(target));
  }
  // Needed only to confirm that the source table is open; the copy works from the two handles.
  TCvdRelation* relation = nullptr;
  TCvdAccessor* acc = nullptr;
  if (!c.Table(relation, acc)) return;
  c.FailWith(c.S.CopyRecordColumns(c.T, static_cast<uint16_t>(target)));
}

// GetRec and PutRec: the record buffer to and from an array of Real.
void TransferRecordBuffer(TCall& c, uint8_t code) {
  SetInteger(c.Value, 0);
  uint16_t variable = 0;
  if (!c.S.AcceptArgument(kArgsNext)) return;
  if (!c.S.AcceptCode(TCvdCodeKind::kArrayVariable)) return c.S.Fail(kErrArrayExpected);
  variable = c.S.ReadCodeWord();
  (void)c.S.ReadCodeByte();
  if (!c.Ok() || !c.Close()) return;
  TCvdLanguageVariables* variables = c.S.Variables();
  // Tested even when not executing. A wrong kind of array is reported as a number in the result,
  // not as an interpreter error, so a script has to look at the result.
  if (variables == nullptr || !variables->IsArrayVariable(variable) ||
      variables->VariableTypeOf(variables->AbsoluteNumber(variable)) != mtFloat) {
    return SetInteger(c.Value, kErrTypeMismatch);
  }
  if (!c.Executing) return;
  TCvdRelation* relation = c.S.RelationOfHandle(c.T);
  TCvdAccessor* acc = relation != nullptr ? c.S.AccessorOfHandle(c.T) : nullptr;
  std::vector<uint8_t>* buffer = variables->GetArrayBuffer(variable);
  if (acc == nullptr) return SetInteger(c.Value, kErrSyntax);
  if (buffer == nullptr) return SetInteger(c.Value, kErrTypeMismatch);
  const size_t recordSize = relation->GetRecordSize();
  // The shorter of the two sizes bounds the copy in both directions, so neither the array nor the
  // record buffer is overrun when their lengths differ.
  const size_t n = std::min(recordSize, buffer->size());
  if (code == kGetRec) {
    std::memcpy(buffer->data(), acc->GetRecordBuffer(), n);
    // Zero when the whole record fitted, otherwise minus the bytes left out: a record of 100 bytes
    // read into an array of 80 gives -20.
    SetInteger(c.Value, -static_cast<int64_t>(recordSize - n));
  } else {
    // An array shorter than the record replaces only the front of the buffer, and the rest keeps
    // its bytes. Only the buffer changes; storing the record takes a separate write.
    std::memcpy(acc->GetRecordBuffer(), buffer->data(), n);
  }
}

// ---- access orders, ranges, indexes ---------------------------------------------------

// An index number >= 0, -1 physical order, -2 marked records, or another
// negated error.
int16_t ResolveAccessText(TCvdRelation& relation, std::u16string_view text) {
  const std::string name = os::WideToAnsi(text);
  // Leaving the name empty is the same as asking for physical order.
  if (name.empty() || CompareShortText(name, os::WideToAnsi(kPhysicalOrderName)) == 0) return -1;
  if (CompareShortText(name, os::WideToAnsi(kMarkedOrderName)) == 0) {
    return TCvdRelation::kMarkedOrderNo;
  }
  const int16_t slot = relation.FindIndex(name);
  // A lookup result outside the relation's index range is replaced by the negated error, so it
  // cannot be taken for an index slot or for one of the two special orders.
  if (slot < relation.GetFirstIndexNo() || slot > relation.GetLastIndexNo()) return -kErrIndexMissing;
  return slot;
}

// The active index number: the slot in index order, -1 in physical order
// and -2 in marked order, as access texts name them.
int64_t ActiveIndex(const TCvdAccessor& acc) {
  // Translates the accessor's state back into the numbers ResolveAccessText produces, so the
  // results of Access and IndNo can be compared with each other.
  switch (acc.Order()) {
    case TCvdAccessor::kOrderIndex: return acc.IndexNo();
    case TCvdAccessor::kOrderMarked: return TCvdRelation::kMarkedOrderNo;
    default: return -1;
  }
}

void OrderRoutine(TCall& c, uint8_t code) {
  std::u16string text, second;
  int64_t n1 = 0, n2 = 0;
  SetInteger(c.Value, 0);
  switch (code) {
    case kAccess:
      if (!c.S.ReadStringArg(text, kArgsNext, {}, true)) return;
      break;
    case kSetFilter:
      if (!c.S.ReadStringArg(text, kArgsNext, {}, true)) return;
      // When the upper bound is left out it becomes the lower text followed by the highest
      // character, which turns the range into a prefix search: "Mei" alone spans "Mei" up to
      // everything that begins with "Mei".
      if (!c.S.ReadStringArg(second, kArgsNext, text + TCvdServices::HighestWideString(1), false))
        return;
      break;
    case kFindRec:
      // The key comes first, then the index name and the mode; without the last two the search
      // uses the accessor's current index and accepts the next higher key.
      if (!c.S.ReadStringArg(text, kArgsNext, {}, true) ||
          !c.S.ReadStringArg(second, kArgsNext, {}, false) ||
          !c.S.ReadIntegerArg(n1, kArgsNext, 0, false)) {
        return;
      }
      break;
    case kGenIndex:
      if (!c.S.ReadStringArg(text, kArgsNext, {}, true) ||
          !c.S.ReadStringArg(second, kArgsNext, {}, true) ||
          !c.S.ReadIntegerArg(n1, kArgsNext, 0, false) ||
          !c.S.ReadIntegerArg(n2, kArgsNext, 0, false)) {
        return;
      }
      break;
    default: break;
  }
  if (!c.Close() || !c.Executing) return;
  TCvdRelation* relation = nullptr;
  TCvdAccessor* acc = nullptr;
  if (!c.Table(relation, acc)) return;
  switch (code) {
    case kAccess: {
      const int16_t r = ResolveAccessText(*relation, text);
      if (r >= 0) {
        acc->SetOrder(TCvdAccessor::kOrderIndex, static_cast<uint8_t>(r));
      } else if (r == -1) {
        acc->SetOrder(TCvdAccessor::kOrderPhysical, 255);
      } else if (r == TCvdRelation::kMarkedOrderNo) {
        acc->SetOrder(TCvdAccessor::kOrderMarked, 254);
      } else {
        c.S.Fail(static_cast<int16_t>(-r), text);
      }
      // Read back from the accessor, not taken from the request: after an unknown name the order
      // is unchanged, and its number is returned along with the error.
      return SetInteger(c.Value, ActiveIndex(*acc));
    }
    case kIndNo: return SetInteger(c.Value, ActiveIndex(*acc));
    case kSetFilter:
      // A range exists only over an index. An empty text, or an accessor in physical or marked
      // order, removes any range instead of raising an error.
      if (acc->Order() == TCvdAccessor::kOrderIndex && !text.empty()) {
        c.FailWith(acc->SetRangeText(acc->IndexNo(), text, ',', second));
      } else {
        acc->ClearRange();
      }
      return;
    case kFindRec:
      return SetInteger(c.Value, RoutineFindRec(c.S, c.T, Cut(text), Cut(second), n1));
    case kGenIndex: {
      // Only tables keep index files of their own.
      if (relation->StoredTable() == nullptr) return;
      // Definition (text) and name (second); the key count the caller
      // expects does not change how an index is built.
      const int16_t slot = relation->CreateIndexByText(os::WideToAnsi(second),
                                                       os::WideToAnsi(text), nullptr, 0, n1 != 0);
      // The index name serves as the error text, because the definition may be long and does not
      // tell the user which index failed.
      if (slot < 0) return c.FailKept(slot, second);
      return SetInteger(c.Value, slot);
    }
    case kRegenAll: {
      // A relation without a stored table is passed over silently. The result stays 0 on success
      // and on failure alike, so a failed rebuild shows only through the error.
      if (ICvdStoredTable* table = relation->StoredTable()) {
        if (const int16_t rc = table->RebuildIndexes(nullptr); rc < 0) c.FailKept(rc);
      }
      return;
    }
    case kPrimFile: {
      TCvdDbContext* context = c.S.CurrentDbContext();
      if (context == nullptr) return;
      // The handle has been confirmed as open by now. The answer is read back from the context, so
      // it shows the primary table actually in force.
      context->SetPrimary(static_cast<int16_t>(c.T));
      return SetInteger(c.Value, context->Primary());
    }
    default: return;
  }
}

// ---- locks and transactions -----------------------------------------------------------

void LockRoutine(TCall& c, uint8_t code) {
  int64_t forWrite = 0, dontWait = 0;
  if (code == kLock || code == kUnlock) {
    if (!c.S.ReadIntegerArg(forWrite, kArgsNext, 0, false) ||
        !c.S.ReadIntegerArg(dontWait, kArgsNext, 0, false))
      return;
  }
  // Lock and Unlock start from 1, so code that tests for success follows its success path while it
  // is only being checked.
  SetInteger(c.Value, code == kLock || code == kUnlock ? 1 : 0);
  if (!c.Close() || !c.Executing) return;
  if (code == kTransOn || code == kTransOff || code == kRollBack) {
    // The transaction is the session's; the table only has to be valid.
    TCvdSessionContext* session = SessionContextOf(c.S.Services());
    int16_t rc = -kErrNotSupported;
    if (session != nullptr) {
      // TransOff and RollBack share one call and differ only in its flag: true ends the
      // transaction for TransOff, false for RollBack. Without a session the result is the negated
      // not-supported error, and no interpreter error is raised.
      rc = code == kTransOn ? session->StartTransaction() : session->EndTransaction(code == kTransOff);
    }
    return SetInteger(c.Value, rc);
  }
  TCvdRelation* relation = nullptr;
  TCvdAccessor* acc = nullptr;
  if (!c.Table(relation, acc)) return;
  switch (code) {
    case kLock: {
      int16_t rc = 0;
      if (forWrite == 0) {
        // The non-waiting form is chosen only by exactly 1; any other value, 2 for example, waits.
        rc = dontWait == 1 ? relation->TryBeginRead() : relation->BeginRead();
      } else {
        rc = dontWait == 1 ? relation->TryBeginWrite() : relation->BeginWrite();
      }
      return SetInteger(c.Value, rc == 0 ? 1 : 0);
    }
    case kUnlock: {
      int16_t rc = 0;
      // Falls through to the write lock when no read lock is held: after a single write lock,
      // Unlock without further arguments still releases it. With no lock held nothing is called,
      // and the answer is 1.
      if (forWrite == 0 && relation->ReadLockCount() > 0) {
        rc = relation->EndRead();
      } else if (relation->WriteLockCount() > 0) {
        rc = relation->EndWrite();
      }
      return SetInteger(c.Value, rc == 0 ? 1 : 0);
    }
    case kEditOn:
      // The record number is tested first, so no lock is attempted without a current record. A
      // record locked elsewhere gives 0, not an error.
      return SetInteger(c.Value, acc->RecordNo() >= 1 && relation->LockRecord(acc->RecordNo(), acc) == 0);
    case kEditOff:
      if (acc->RecordNo() >= 1) relation->UnlockRecord(acc->RecordNo());
      return;
    default: return;
  }
}

// ---- maintenance and export ------------------------------------------------------------

// SetAuto: under a write bracket, a start value other than 0 sets the next
// AutoInc value (0); 0 answers the next value.
int64_t AutoIncValue(TCvdRelation& relation, int64_t start) {
  ICvdStoredTable* table = relation.StoredTable();
  // Answers 0 for a relation without a counter, the same value a successful set returns, so the
  // result alone does not tell the two apart.
  if (table == nullptr || !relation.HasAutoIncColumn()) return 0;
  // Reading or writing the counter may throw (a file failure): the bracket
  // must not outlive the routine.
  TCvdBracket writing(relation, true);
  // The write bracket is taken even for a mere query, and without it the counter is neither read
  // nor set.
  if (writing.Result() < 0) return 0;
  int64_t result = 0;
  if (start != 0) {
    // The counter holds 32 bits, so larger values are limited, not wrapped: 5000000000 becomes
    // 2147483647.
    table->SetNextAutoInc(static_cast<int32_t>(
        std::clamp<int64_t>(start, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())));
  } else {
    result = relation.GetNextAutoInc();
  }
  writing.End();
  return result;
}

void MaintenanceRoutine(TCall& c, uint8_t code) {
  std::u16string name;
  int64_t n1 = 0, n2 = 0;
  TCvdVariant ignored;
  switch (code) {
    case kSetAuto:
      if (!c.S.ReadIntegerArg(n1, kArgsNext, 0, true)) return;
      break;
    case kNewTable:
      if (!c.S.ReadStringArg(name, kArgsNext, {}, true) ||
          !c.S.ReadIntegerArg(n1, kArgsNext, 1, false) ||
          !c.S.ReadIntegerArg(n2, kArgsNext, 0, false))
        return;
      break;
    case kDatToDbf:
      if (!c.S.ReadStringArg(name, kArgsNext, {}, true) ||
          !c.S.ReadIntegerArg(n1, kArgsNext, 0, false) ||
          !c.S.ReadIntegerArg(n2, kArgsNext, 0, false))
        return;
      break;
    case kConvBlob:
      // The argument still has to be consumed so that the closing bracket is found; the routine
      // then ends with 0 before any table is opened.
      if (!c.S.ReadValueArg(ignored, kArgsNext, true, mtInteger)) return;
      break;
    default: break;
  }
  SetInteger(c.Value, 0);
  if (!c.Close() || !c.Executing || code == kConvBlob) return;
  // A new table or an export names a file: in a server session, below its
  // root only.
  if ((code == kNewTable || code == kDatToDbf) && c.S.Services().Confinement() != nullptr) {
    // The name is replaced by the checked one before either routine uses it, so both the new table
    // and the export go to the resolved path. A refused name ends the call before the table is
    // opened.
    std::string file;
    if (!routines::StatementFileName(c.S, name, file)) return;
    name = os::AnsiToWide(file);
  }
  TCvdRelation* relation = nullptr;
  TCvdAccessor* acc = nullptr;
  if (!c.Table(relation, acc)) return;
  switch (code) {
    case kClearDat: {
      // Failure comes back as the negative code in the result, and no interpreter error is raised.
      const int32_t rc = relation->DeleteAll();
      return SetInteger(c.Value, rc < 0 ? rc : 0);
    }
    case kSetAuto: return SetInteger(c.Value, AutoIncValue(*relation, n1));
    case kNewTable: {
      TCvdSessionContext* session = SessionContextOf(c.S.Services());
      // The numbers are limited before narrowing, the second to 0 through 5: a 9 is treated as 5
      // and a negative number as 0.
      const int16_t rc = session == nullptr ? -kErrNotSupported
                                            : session->CreateTableLike(
                                                  c.T, os::WideToAnsi(Cut(name)),
                                                  static_cast<int32_t>(std::clamp<int64_t>(
                                                      n1, 0, std::numeric_limits<int32_t>::max())),
                                                  static_cast<int>(std::clamp<int64_t>(n2, 0, 5)));
      // The sign is turned, so a failure of -14 reaches the script as 14. This is the opposite of
      // ClearDat, which hands out the negative code.
      return SetInteger(c.Value, -static_cast<int64_t>(rc));
    }
    case kDatToDbf: {
      const TCvdDBaseHooks& hooks = c.S.Registry().DBaseHooks();
      // The export is supplied from outside through the registry; where none has been installed,
      // the routine fails as not supported.
      if (!hooks.ExportTable) return c.S.Fail(kErrNotSupported, u"DatToDbf");
      TCvdSessionContext* session = SessionContextOf(c.S.Services());
      // T is a handle local to the session, but the export hook takes a global one, hence the
      // translation; without a session it is 0.
      const uint16_t global = session != nullptr ? session->GlobalHandleOf(c.T) : 0;
      const int16_t rc = hooks.ExportTable(c.S.Services().SessionHandle, static_cast<int16_t>(global),
                                           os::WideToAnsi(Cut(name)), n2 != 0 ? 1 : 0,
                                           static_cast<int32_t>(std::clamp<int64_t>(
                                               n1, 0, std::numeric_limits<int32_t>::max())));
      // The hook may report a failure with either sign, and both become a positive interpreter
      // error.
      if (rc != 0) c.S.Fail(static_cast<int16_t>(rc < 0 ? -rc : rc));
      return;
    }
    default: return;
  }
}

// ---- full text ------------------------------------------------------------------------

void ScanRoutine(TCall& c, uint8_t code) {
  int64_t indexTable = 0, relTable = 0, maxFrequency = 0, mode = 0, a = 0, b = 0;
  std::u16string extAbc, contraIndex, text;
  std::string fields;
  SetInteger(c.Value, 0);
  if (!c.S.ReadIntegerArg(indexTable, kArgsNext, 0, true) ||
      !c.S.ReadIntegerArg(relTable, kArgsNext, 0, true))
    return;
  if (!c.S.AcceptArgument(kArgsNext)) return;
  // The column list is no expression to evaluate but a string stored directly in the code,
  // announced by its own code kind.
  if (!c.S.AcceptCode(TCvdCodeKind::kFields)) return c.S.Fail(kErrNotAColumn);
  {
    int16_t err = 0;
    // The reader advances a copy of the position, which is written back only after a successful
    // read; without that step the next argument would be read from the start of the column list.
    size_t position = c.S.Position();
    fields = ReadShortStringFromCode(c.S.Code(), position, err);
    if (err != 0) return c.S.Fail(kErrIncompleteExpression);
    c.S.SetPosition(position);
  }
  if (!c.S.ReadStringArg(extAbc, kArgsNext, {}, false) ||
      !c.S.ReadIntegerArg(maxFrequency, kArgsNext, 0, false) ||
      !c.S.ReadStringArg(contraIndex, kArgsNext, {}, false) ||
      !c.S.ReadIntegerArg(mode, kArgsNext, 0, false) ||
      !c.S.ReadIntegerArg(a, kArgsNext, 0, false) || !c.S.ReadIntegerArg(b, kArgsNext, 0, false) ||
      !c.S.ReadStringArg(text, kArgsNext, {}, false) || !c.Close() || !c.Executing) {
    return;
  }
  TCvdRelation* relation = nullptr;
  TCvdAccessor* acc = nullptr;
  if (!c.Table(relation, acc)) return;
  // Yields null for a number outside the handle range as well as for a handle that is not open.
  // The range is tested before the cast, so a large number cannot wrap onto another table.
  auto open = [&](int64_t h) -> TCvdRelation* {
    return h >= 1 && h <= TCvdDbContext::kMaxRelations ? c.S.RelationOfHandle(static_cast<uint16_t>(h))
                                                        : nullptr;
  };
  TCvdRelation* dictionary = open(indexTable);
  TCvdRelation* links = open(relTable);
  if (dictionary == nullptr || links == nullptr || !links->IsRelationTable()) {
    // When both tables are wrong, the dictionary is the one reported; a links table that is open
    // but no relation table is reported under its own handle.
    return c.S.Fail(kErrBadTableName, NumberText(dictionary == nullptr ? indexTable : relTable));
  }
  CvdFullText::TKeywordLinkSettings settings;
  settings.ColumnCode = fields;
  settings.WordChars = os::WideToAnsi(extAbc);
  // Zero, the default, and negative values mean no limit and are expressed as the largest 32-bit
  // number.
  settings.MaxFrequency = maxFrequency <= 0 ? std::numeric_limits<int32_t>::max()
                                            : static_cast<int32_t>(std::min<int64_t>(
                                                  maxFrequency, std::numeric_limits<int32_t>::max()));
  settings.Options = static_cast<uint16_t>(mode);
  settings.CategoryColumn = static_cast<uint16_t>(std::clamp<int64_t>(a, 0, UINT16_MAX));
  settings.FlushBytes = static_cast<int32_t>(std::clamp<int64_t>(b, 0, std::numeric_limits<int32_t>::max()));
  // The word list is optional twice over: without a name, or without a file system for its
  // directory, indexing proceeds with no stop words and no error.
  if (!contraIndex.empty()) {
    const std::string file = os::WideToAnsi(contraIndex);
    std::string directory, base, extension;
    SplitFileName(file, directory, base, extension);
    if (ThvFileSystem* files = c.S.Services().FileSystemForPath(directory)) {
      settings.StopWords = CvdFullText::LoadWordList(*files, file);
    }
  }
  int32_t rc = 0;
  // ScanRecs works on the whole relation, ScanRec on the accessor's record. The two functions take
  // links and dictionary in opposite order, and as both are relations, a swap would compile
  // unnoticed.
  if (code == kScanRecs) {
    rc = CvdFullText::BuildLinks(c.S.Services(), *relation, *links, *dictionary, settings);
  } else {
    rc = CvdFullText::IndexRecord(*acc, *dictionary, *links, settings);
  }
  SetInteger(c.Value, rc);
}

void MarkTableRoutine(TCall& c, uint8_t code) {
  SetInteger(c.Value, 0);
  uint16_t variable = 0;
  // The bit variant has the array in front of the arguments shared with MarkTable, so it must be
  // read before them.
  if (code == kMarkTableBits) {
    bool plain = false;
    if (!ReadArrayArgument(c, variable, plain)) return;
  }
  int64_t indexTable = 0, mask = 0;
  std::u16string search, extAbc, operators;
  // Starts with zeros, and each handle left out of the call is read as 0, which the kernels take
  // as no link table.
  std::array<int64_t, 10> links{};
  if (!c.S.ReadIntegerArg(indexTable, kArgsNext, 0, true) ||
      !c.S.ReadStringArg(search, kArgsNext, {}, true) ||
      !c.S.ReadStringArg(extAbc, kArgsNext, {}, false) ||
      !c.S.ReadStringArg(operators, kArgsNext, {}, false) ||
      !c.S.ReadIntegerArg(mask, kArgsNext, 0, false)) {
    return;
  }
  for (int64_t& link : links) {
    if (!c.S.ReadIntegerArg(link, kArgsNext, 0, false)) return;
  }
  if (!c.Close() || !c.Executing) return;
  // Checked here so that the kernels receive a handle already known to be open; the range test
  // guards the 16-bit cast.
  if (indexTable < 1 || indexTable > TCvdDbContext::kMaxRelations ||
      c.S.RelationOfHandle(static_cast<uint16_t>(indexTable)) == nullptr) {
    return c.S.Fail(kErrBadParameter, u"2");
  }
  const auto index = static_cast<uint16_t>(indexTable);
  // The kernels take the operators before the extra alphabet, while the call supplies them the
  // other way round. Both are texts, so the compiler would not notice an exchange.
  const int32_t rc =
      code == kMarkTableBits
          ? RoutineMarkTableBits(c.S, variable, c.T, index, mask, links, operators, extAbc, search)
          : RoutineMarkTable(c.S, c.T, index, mask, links, operators, extAbc, search);
  SetInteger(c.Value, rc);
}

void FullTextResultRoutine(TCall& c, uint8_t code) {
  TCvdVariant expression;
  SetInteger(c.Value, 0);
  // The expression has to be evaluated to reach the closing bracket, but the answer depends only
  // on the full-text result the accessor holds for its current record.
  if (!c.S.AcceptArgument(kArgsNext) || !c.S.EvaluatePart(expression) || !c.Close() || !c.Live)
    return;
  TCvdAccessor* acc = c.S.RelationOfHandle(c.T) != nullptr ? c.S.AccessorOfHandle(c.T) : nullptr;
  if (acc == nullptr) return;
  TCvdFulltextResult* result = acc->GetFulltextResult();
  // With no search result on the accessor, or no current record, the answer is 0, the same as for
  // a record that was not hit.
  if (result == nullptr || acc->RecordNo() < 1) return;
  // The search keeps no weights: a hit ranks 1.
  const int64_t rank = result->IsHit(acc->RecordNo()) ? 1 : 0;
  // With hits ranked at 1, Contains and FullTextRank currently give the same number; the
  // distinction matters once ranks can exceed 1.
  SetInteger(c.Value, code == kContains ? (rank > 0 ? 1 : 0) : rank);
}

}  // namespace

void DatabaseRoutine(TCvdCoreSolver& solver, uint8_t code, TCvdVariant& value) {
  uint16_t table = 0;
  // When the table argument cannot be read, no handler runs and the value is left as the caller
  // passed it.
  if (solver.ReadTableArg(table, kArgsOpen, 0, true)) {
    const bool executing = solver.Executing();
    TCvdSessionContext* session = SessionContextOf(solver.Services());
    // The handle range is tested before the session is asked, so the lookup sees only numbers that
    // can be handles.
    const bool live = executing || (solver.Mode() == 3 && session != nullptr &&
                                    table >= 1 && table <= TCvdDbContext::kMaxRelations &&
                                    session->IsRelationOpen(table));
    TCall c{solver, table, executing, live, value};
    switch (code) {
      case kFirstRec:
      case kLastRec:
      case kNextRec:
      case kPrevRec: PeekRecord(c, code); break;
      case kMoveBegin:
      case kMoveEnd:
      case kReadNext:
      case kReadPrev: StepCursor(c, code); break;
      case kReadRec:
      case kWriteRec:
      case kDelRec:
      case kModifyRec:
      case kNewRec:
      case kPostRec: RecordRoutine(c, code); break;
      case kFileSize:
      case kMaxLabel:
      case kNetUsers:
      case kRecNo:
      case kCurrentRecordId:
      case kDbName:
      case kDbDir: TableInformation(c, code); break;
      case kIsMark:
      case kSetMark:
      case kDelMark:
      case kDelMarks:
      case kNMarks:
      case kSortMark: MarkRoutine(c, code); break;
      case kPutMarks:
      case kGetMarks:
      case kAndMarks:
      case kNotMarks: MarksArrayRoutine(c, code); break;
      case kLabel:
      case kLabelNo:
      case kGetType:
      case kGetField:
      case kSetField:
      case kEnumStr:
      case kEnumVal: ColumnRoutine(c, code); break;
      case kSetRecord: SetRecordRoutine(c); break;
      case kGetRec:
      case kPutRec: TransferRecordBuffer(c, code); break;
      case kAccess:
      case kIndNo:
      case kSetFilter:
      case kFindRec:
      case kGenIndex:
      case kRegenAll:
      case kPrimFile: OrderRoutine(c, code); break;
      case kLock:
      case kUnlock:
      case kEditOn:
      case kEditOff:
      case kTransOn:
      case kTransOff:
      case kRollBack: LockRoutine(c, code); break;
      case kClearDat:
      case kSetAuto:
      case kNewTable:
      case kDatToDbf:
      case kConvBlob: MaintenanceRoutine(c, code); break;
      case kScanRecs:
      case kScanRec: ScanRoutine(c, code); break;
      case kMarkTable:
      case kMarkTableBits: MarkTableRoutine(c, code); break;
      case kContains:
      case kFullTextRank: FullTextResultRoutine(c, code); break;
      // A code without a case leaves the value untouched and raises no error, so a new routine
      // needs its case here as well as its entry in InstallTableRoutines.
      default: break;
    }
  }
  // Handlers return to this point whether they succeeded or stopped early, so the mark is also set
  // for a call that failed or was only being checked.
  solver.MarkRunTimeDependent();
}

void InstallTableRoutines(TCvdLanguageRegistry& registry) {
  // The codes share one function, which receives the code again and branches on it. A code missing
  // from this list is not registered here, even if DatabaseRoutine has a case for it.
  for (const uint8_t code :
       {kFirstRec, kLastRec, kNextRec, kPrevRec, kFindRec, kReadRec, kWriteRec, kDelRec, kFileSize,
        kIsMark, kSetMark, kDelMark, kDelMarks, kNMarks, kDbName, kLabel, kTransOn, kTransOff,
        kRollBack, kPrimFile, kAccess, kRegenAll, kRecNo, kGenIndex, kIndNo, kEditOn, kEditOff,
        kSortMark, kGetType, kLabelNo, kMaxLabel, kLock, kUnlock, kGetField, kSetField, kNetUsers,
        kSetAuto, kClearDat, kDbDir, kPutMarks, kGetMarks, kGetRec, kPutRec, kAndMarks, kNotMarks,
        kNewTable, kSetRecord, kScanRecs, kMarkTable, kConvBlob, kSetFilter, kDatToDbf, kScanRec,
        kMarkTableBits, kCurrentRecordId, kMoveBegin, kReadNext, kReadPrev, kMoveEnd, kModifyRec,
        kNewRec, kPostRec, kEnumStr, kEnumVal, kContains, kFullTextRank}) {
    registry.SetRoutine(TCvdCodeKind::kTableRoutine, code, DatabaseRoutine);
  }
  InstallIndexRoutines(registry);
}

}  // namespace cvd

/*
 * Does the table work behind the script routines: finding a key, describing a column, moving
 * record marks between a table and a script array, marking by full-text search or by links, and
 * assigning a field with its post. A handle leads to two objects: the relation, with columns,
 * indexes and records, and the accessor, with position, edit state and marks. The marks are the
 * shared state, since several kernels replace or extend the list that others read. Kernels differ
 * in how they report failure, by a code, by an error in the solver or by both, so a caller must
 * know the convention of the one it calls.
 */
#include "engine/language/routines/table_kernels.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/containers/bit_array.h"
#include "engine/foundation/schema/index_fields.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/text/collation.h"
#include "engine/language/interpreter/assignment.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/symbols/variable_objects.h"
#include "engine/language/values/mello_types.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/fulltext/keyword_links.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/relation_bracket.h"
#include "engine/storage/relation/session_context.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// Takes the place of a table name in error texts: handle 12 gives "#12".
std::u16string HandleText(uint16_t handle) { return os::AnsiToWide("#" + std::to_string(handle)); }

// Keeps the table's position across a search that moves it.
class TKeptPosition {
 public:
  // Restoring in the destructor covers early returns and exceptions alike. The accessor must
  // outlive this object, and copies are barred because each would restore again.
  explicit TKeptPosition(TCvdAccessor& accessor) : accessor_(accessor) { accessor_.SavePosition(); }
  ~TKeptPosition() { accessor_.RestorePosition(); }
  TKeptPosition(const TKeptPosition&) = delete;
  TKeptPosition& operator=(const TKeptPosition&) = delete;

 private:
  TCvdAccessor& accessor_;
};

// A table-layer failure the services do not hold yet becomes theirs, so
// that error 9999 reports it.
void KeepFailure(TCvdServices& services, int32_t rc, std::u16string_view text) {
  // Failures are negative here and are stored positive. An ErrorCode below zero means a failure is
  // held already, and that first cause is kept.
  if (rc < 0 && services.ErrorCode() >= 0) {
    services.SetError(static_cast<int>(-rc), os::WideToAnsi(text));
  }
}

TCvdArrayVariable* ArrayOf(TCvdCoreSolver& solver, uint16_t variable) {
  TCvdLanguageVariables* variables = solver.Variables();
  if (variables == nullptr) return nullptr;
  // The cast gives null for a variable that is no array, so callers need one test for that and for
  // a missing variable store.
  return dynamic_cast<TCvdArrayVariable*>(variables->GetVariable(variable));
}

// The part every marks-array kernel begins with: the array check, then the
// table. 0 with Accessor set, or the kernel's result.
int16_t MarksArrayTable(TCvdCoreSolver& solver, uint16_t variable, uint16_t handle, bool withText,
                        TCvdAccessor*& accessor, TCvdArrayVariable*& array) {
  accessor = nullptr;
  array = nullptr;
  // The array is judged before the table, so a call that is wrong in both reports the array.
  if (const int16_t check = solver.CheckNumericArray(variable); check != 0) return check;
  array = ArrayOf(solver, variable);
  if (array == nullptr) return kErrArrayExpected;
  if (solver.RelationOfHandle(handle) == nullptr ||
      (accessor = solver.AccessorOfHandle(handle)) == nullptr) {
    if (withText) solver.SetErrorArgument(HandleText(handle));
    return kErrTableNotFound;
  }
  return 0;
}

// Adds the array's record numbers to Marks, each once.
void AddArrayMarks(TCvdArrayVariable& array, TCvdBookmarkList& marks) {
  // Marks already in the list stay; a caller that wants the array's numbers alone clears it first.
  TCvdBookmarkList numbers;
  array.ToBookmarks(numbers);
  for (int32_t i = numbers.FirstIndex(); i >= 0; i = numbers.NextIndex(i)) {
    const int32_t record = numbers.GetItem(i);
    if (marks.IndexOf(record) < 0) marks.Add(record);
  }
}

}  // namespace

namespace tablekernels {

bool OpenTable(TCvdCoreSolver& solver, uint16_t handle, TCvdRelation*& relation,
               TCvdAccessor*& accessor) {
  // Both objects must exist. On false the statement has failed already and one pointer may still
  // be set, so callers return at once and use neither.
  relation = solver.RelationOfHandle(handle);
  accessor = relation != nullptr ? solver.AccessorOfHandle(handle) : nullptr;
  if (relation != nullptr && accessor != nullptr) return true;
  solver.Fail(kErrTableNotFound, HandleText(handle));
  return false;
}

}  // namespace tablekernels

// Looks a key up through an index and leaves the table where it stood. The result is a record
// number, 0 for nothing found, or -1 when the index cannot be opened or the key cannot be built.
// An unknown table or index name fails the statement and answers 0.
int32_t RoutineFindRec(TCvdCoreSolver& solver, uint16_t handle, std::u16string_view searched,
                       std::u16string_view indexName, int64_t mode) {
  TCvdRelation* relation = nullptr;
  TCvdAccessor* accessor = nullptr;
  if (!tablekernels::OpenTable(solver, handle, relation, accessor)) return 0;
  int16_t slot = -1;
  if (indexName.empty()) {
    // Without an index name the table's current index order decides; with another order slot stays
    // -1.
    if (accessor->Order() == TCvdAccessor::kOrderIndex) slot = accessor->IndexNo();
  } else {
    const std::string name = os::WideToAnsi(indexName);
    for (int16_t i = relation->GetFirstIndexNo(); i <= relation->GetLastIndexNo(); ++i) {
      TCvdIndexFile* index = relation->GetIndex(i);
      if (index != nullptr && CompareShortText(index->Name(), name) == 0) {
        slot = i;
        break;
      }
    }
    if (slot < 0) {
      solver.Fail(kErrIndexMissing, indexName);
      return 0;
    }
  }
  // Without an index order there is no key to look up.
  if (slot < 0 || relation->GetIndex(slot) == nullptr) return 0;
  if (relation->GetRecordCount() <= 0) return 0;
  if (!relation->EnsureIndexOpen(slot, false)) {
    // The cause goes to the services first, because kErrorAlreadyRecorded names none itself and
    // refers to the one held there.
    KeepFailure(solver.Services(), -kErrIndexMissing, indexName);
    solver.Fail(kErrorAlreadyRecorded);
    return -1;
  }
  std::vector<uint8_t> key(relation->GetIndex(slot)->KeySize() + 8, 0);
  if (const int16_t rc = relation->MakeSearchKey(slot, searched, key.data(), ',', 0); rc < 0) {
    KeepFailure(solver.Services(), rc, searched);
    solver.Fail(kErrorAlreadyRecorded);
    return -1;
  }
  // FindKey moves the table; the old position returns when this object leaves scope, after the
  // result has been worked out.
  TKeptPosition kept(*accessor);
  bool exact = false;
  const int32_t found = accessor->FindKey(static_cast<uint8_t>(slot), key.data(), exact);
  if (found <= 0) return 0;
  // Mode 0 accepts the record FindKey arrived at even if its key differs; any other mode demands
  // an exact match.
  if (mode != 0 && !exact) return 0;
  return found;
}

// Describes a column, numbered from 1, in a short text that grows with Detail: the type letter,
// from 2 on a length or precision, from 5 on ",N" for a null indicator. An error returns a
// negative code and leaves the value alone.
int16_t RoutineGetType(TCvdCoreSolver& solver, uint16_t handle, int64_t column, TCvdVariant& value,
                       int64_t detail) {
  // Indexed by the column's type code, so the letters must keep the order of those codes: 0 gives
  // C and 3 gives F. Codes 14, 15 and from 22 on give a question mark.
  static constexpr std::string_view kLetters = "CSIFBJDMANLPRZ??GTWYHU";
  TCvdRelation* relation = nullptr;
  TCvdAccessor* accessor = nullptr;
  if (!tablekernels::OpenTable(solver, handle, relation, accessor)) return -kErrTableNotFound;
  if (column < 1 || column > relation->ColumnCount()) {
    solver.SetErrorArgument(os::AnsiToWide("#" + std::to_string(column)));
    return -kErrNotAColumn;
  }
  const TCvdColumnDef& def = relation->GetColumnDef(static_cast<int>(column));
  const uint16_t type = def.Type();
  std::string text(1, type < kLetters.size() ? kLetters[type] : '?');
  if (detail >= 2) {
    int number = -1;
    if (type == ctString || type == ctWideString) {
      number = def.GetCharLength();
    } else if (const auto* n = dynamic_cast<const TCvdNumberColumnDef*>(&def); n && type == ctFloat) {
      number = n->Precision();
    } else if (const auto* t = dynamic_cast<const TCvdTimeColumnDef*>(&def); t && type == ctTime) {
      number = t->Precision();
    }
    if (number >= 0) {
      char digits[16];
      // Padded to three places: 20 is appended with a blank before it, 255 as it is. A longer
      // number takes the room it needs.
      std::snprintf(digits, sizeof digits, "%3d", number);
      text += digits;
    }
  }
  if (detail >= 5 && def.HasNullIndicator()) text += ",N";
  SetVariantString(value, os::AnsiToWide(text), false);
  return 0;
}

int64_t RoutineCurrentRecordId(TCvdCoreSolver& solver, uint16_t handle) {
  TCvdRelation* relation = nullptr;
  TCvdAccessor* accessor = nullptr;
  if (!tablekernels::OpenTable(solver, handle, relation, accessor)) return 0;
  if (!relation->HasAutoIncColumn()) return 0;
  // One less than the table's next automatic number, whatever record the table stands on. A next
  // number of 8 gives 7; 0 would give -1, which the lower bound turns into 0.
  return std::max<int64_t>(int64_t{relation->GetNextAutoInc()} - 1, 0);
}

int16_t RoutineMarksToArray(TCvdCoreSolver& solver, uint16_t variable, uint16_t handle,
                            bool executing) {
  // Outside execution the marks-array kernels answer 0 before they look at array or table, so a
  // check run neither fails here nor changes marks.
  if (!executing) return 0;
  TCvdAccessor* accessor = nullptr;
  TCvdArrayVariable* array = nullptr;
  if (const int16_t rc = MarksArrayTable(solver, variable, handle, false, accessor, array)) return rc;
  return array->FromBookmarks(accessor->Marks());
}

int16_t RoutineArrayToMarks(TCvdCoreSolver& solver, uint16_t variable, uint16_t handle,
                            bool executing) {
  if (!executing) return 0;
  TCvdAccessor* accessor = nullptr;
  TCvdArrayVariable* array = nullptr;
  if (const int16_t rc = MarksArrayTable(solver, variable, handle, true, accessor, array)) return rc;
  TCvdBookmarkList& marks = accessor->Marks();
  // A Bit array replaces the marks; arrays of other types add their numbers to those already set.
  if (array->Type == mtBit) marks.Clear();
  AddArrayMarks(*array, marks);
  return 0;
}

int16_t RoutineMarksExcept(TCvdCoreSolver& solver, uint16_t variable, uint16_t handle,
                           bool executing) {
  if (!executing) return 0;
  TCvdAccessor* accessor = nullptr;
  TCvdArrayVariable* array = nullptr;
  if (const int16_t rc = MarksArrayTable(solver, variable, handle, true, accessor, array)) return rc;
  TCvdBookmarkList& marks = accessor->Marks();
  if (array->Type == mtInteger || array->Type == mtFloat) {
    TCvdLanguageVariables& variables = *solver.Variables();
    std::vector<uint8_t>* buffer = variables.GetArrayBuffer(variable);
    if (buffer != nullptr) {
      const bool integers = array->Type == mtInteger;
      // Elements are 8 bytes wide and copied with memcpy, since a byte buffer may not be read
      // directly as int64_t or double. The condition leaves out an incomplete element at the end.
      for (size_t off = 0; off + 8 <= buffer->size(); off += 8) {
        int64_t n = 0;
        double x = 0;
        if (integers) {
          std::memcpy(&n, buffer->data() + off, 8);
        } else {
          std::memcpy(&x, buffer->data() + off, 8);
          // The range is tested before the cast, because converting a double that does not fit is
          // undefined. Fractions are cut, so 3.7 means record 3. Negative numbers and NaN become 0
          // in n and are skipped below; only an element that is itself 0 ends the scan.
          n = x >= 1 && x <= std::numeric_limits<int32_t>::max() ? static_cast<int64_t>(x) : 0;
          if (x == 0) break;
        }
        if (integers && n == 0) break;
        if (n < 1 || n > std::numeric_limits<int32_t>::max()) continue;
        if (marks.IndexOf(static_cast<int32_t>(n)) < 0) continue;
        if (integers) {
          // Marked numbers are struck out in the script's own array: with 3, 5, 7 in it and 5, 9
          // marked, it becomes 3, -1, 7. A 0 would end the list and hide the 7 from the next scan.
          const int64_t gone = -1;
          std::memcpy(buffer->data() + off, &gone, 8);
        } else {
          const double gone = -1;
          std::memcpy(buffer->data() + off, &gone, 8);
        }
      }
    }
  }
  // Cleared only now, because the loop asks the old marks about each element. The list is then
  // rebuilt from what the array still holds.
  marks.Clear();
  AddArrayMarks(*array, marks);
  return 0;
}

namespace {

// The search shared by MarkTable and its bit-array form: Bits receives
// the hits (bit record number - 1).
int32_t SearchTable(TCvdCoreSolver& solver, uint16_t handle, uint16_t indexTable, int64_t mask,
                    const std::array<int64_t, 10>& links, std::u16string_view operators,
                    std::u16string_view extraAlphabet, std::u16string_view search,
                    TCvdBitArray& bits, TCvdRelation*& table) {
  TCvdAccessor* accessor = nullptr;
  if (!tablekernels::OpenTable(solver, handle, table, accessor)) return -kErrTableNotFound;
  TCvdRelation* dictionary = solver.RelationOfHandle(indexTable);
  if (dictionary == nullptr) {
    solver.Fail(kErrTableNotFound, HandleText(indexTable));
    return -kErrTableNotFound;
  }
  TCvdSessionContext* session = SessionContextOf(solver.Services());
  // Slots without a valid link handle stay 0, and so do all of them without a session context.
  // Links has ten entries, so kLinkTableSlots must not exceed ten.
  std::array<uint16_t, CvdFullText::kLinkTableSlots> globals{};
  for (size_t i = 0; i < globals.size(); ++i) {
    // The range is tested on the 64-bit number, before the cast to 16 bits could turn a wrong
    // handle into a valid one.
    if (links[i] >= 1 && links[i] <= TCvdDbContext::kMaxRelations && session != nullptr) {
      globals[i] = session->GlobalHandleOf(static_cast<uint16_t>(links[i]));
    }
  }
  // Only the low 16 bits of the mask count: 65537 selects the same as 1.
  const auto categories = static_cast<uint16_t>(mask);
  return CvdFullText::SearchFullText(*table, *dictionary, search, bits, categories, globals,
                                     operators, os::WideToAnsi(extraAlphabet));
}

}  // namespace

// Replaces the table's marks with the hits of a full-text search and answers their count or a
// negative error. The old marks are cleared only after the search has succeeded, so a failed one
// leaves them as they were.
int32_t RoutineMarkTable(TCvdCoreSolver& solver, uint16_t handle, uint16_t indexTable,
                         int64_t mask, const std::array<int64_t, 10>& links,
                         std::u16string_view operators, std::u16string_view extraAlphabet,
                         std::u16string_view search) {
  TCvdRelation* table = solver.RelationOfHandle(handle);
  // The bit array is needed before SearchTable checks the table, so a missing table counts as
  // empty here and is reported there.
  const int32_t records = table != nullptr ? std::max(table->GetRecordCount(), 0) : 0;
  TCvdBitArray bits(static_cast<size_t>(records) + 1, false);
  const int32_t count = SearchTable(solver, handle, indexTable, mask, links, operators,
                                    extraAlphabet, search, bits, table);
  if (count < 0 || table == nullptr) return count;
  // Needs no null test: SearchTable succeeds only after OpenTable has found this accessor.
  TCvdAccessor* accessor = solver.AccessorOfHandle(handle);
  TCvdBookmarkList& marks = accessor->Marks();
  marks.Clear();
  for (int32_t record = 1; record <= records; ++record) {
    if (bits.GetBit(static_cast<size_t>(record - 1))) marks.Add(record);
  }
  return count;
}

// Runs the same search but puts the hits into a script's Bit array and leaves the marks alone. The
// array is checked before the search, and a failed search leaves its contents as they were.
int32_t RoutineMarkTableBits(TCvdCoreSolver& solver, uint16_t variable, uint16_t handle,
                             uint16_t indexTable, int64_t mask, const std::array<int64_t, 10>& links,
                             std::u16string_view operators, std::u16string_view extraAlphabet,
                             std::u16string_view search) {
  TCvdArrayVariable* array = ArrayOf(solver, variable);
  std::vector<uint8_t>* buffer =
      array != nullptr && array->Type == mtBit ? solver.Variables()->GetArrayBuffer(variable)
                                               : nullptr;
  if (buffer == nullptr || buffer->empty()) {
    solver.Fail(-kErrArrayExpected);
    return -kErrArrayExpected;
  }
  TCvdRelation* table = solver.RelationOfHandle(handle);
  const int32_t records = table != nullptr ? std::max(table->GetRecordCount(), 0) : 0;
  TCvdBitArray hits(static_cast<size_t>(records) + 1, false);
  const int32_t count = SearchTable(solver, handle, indexTable, mask, links, operators,
                                    extraAlphabet, search, hits, table);
  if (count < 0) return count;
  // Bit n of a Bit array is record n.
  std::fill(buffer->begin(), buffer->end(), 0);
  auto bits = TCvdBitArray::CreateOnBuffer(buffer->size() * 8 - 1, *buffer);
  for (int32_t record = 1; record <= records; ++record) {
    // The search counts from 0 and the array by record number: record 5 is bit 4 of the hits and
    // bit 5 of the array. Two bytes reach record 15; hits beyond the array are dropped, yet the
    // returned count includes them.
    if (static_cast<size_t>(record) < buffer->size() * 8 &&
        hits.GetBit(static_cast<size_t>(record - 1))) {
      bits.Include(static_cast<size_t>(record));
    }
  }
  return count;
}

// Follows the links of the master table's current record and changes the marks of the table on the
// other side. With records 2 and 5 linked and 5 and 8 marked, mode 0 adds, leaving 2, 5 and 8, and
// answers 1; mode 1 keeps only 5 and answers 1; mode 2 removes, leaving 8, and answers 0. A
// missing precondition also answers 0 and changes no mark.
int32_t RoutineMarkRel(TCvdCoreSolver& solver, uint16_t handle, uint16_t linkTable, int64_t mask,
                       int64_t mode) {
  TCvdRelation* master = nullptr;
  TCvdAccessor* masterAcc = nullptr;
  if (!tablekernels::OpenTable(solver, handle, master, masterAcc)) return 0;
  TCvdRelation* links = nullptr;
  TCvdAccessor* linksAcc = nullptr;
  if (!tablekernels::OpenTable(solver, linkTable, links, linksAcc)) return 0;
  if (links->ColumnCount() < 2) return 0;
  // The link column that refers to T picks the index of its number.
  int side = 0;
  uint16_t detailHandle = 0;
  // The first two columns must both be links. If column 1 refers to table 4 and column 2 to table
  // 9, a call for 9 gives side 2 and detail handle 4. If both refer to the same table, the first
  // match wins and side is 1.
  for (int column = 1; column <= 2; ++column) {
    const auto* def = dynamic_cast<const TCvdAdlColumnDef*>(&links->GetColumnDef(column));
    const auto* other = dynamic_cast<const TCvdAdlColumnDef*>(&links->GetColumnDef(3 - column));
    if (def == nullptr || other == nullptr || def->Type() != ctLink || other->Type() != ctLink) {
      return 0;
    }
    if (side == 0 && def->FirstLinkHandle() == handle) {
      side = column;
      detailHandle = other->FirstLinkHandle();
    }
  }
  if (side == 0) return 0;
  // The link index of that side leads with its link column.
  const int16_t highest = std::max<int16_t>(
      {0, links->RecordNoIndexSlot(), links->IdIndexSlot(), links->PrimaryIndexSlot()});
  // The link indexes are looked for right after the highest of these slots: with 3 as the highest,
  // side 2 means slot 5. The index is only checked, since the records themselves are scanned
  // below.
  TCvdIndexFile* index = links->GetIndex(static_cast<int16_t>(highest + side));
  if (index == nullptr || index_fields::FieldColumn(index->Fields(), 1) != side ||
      index_fields::TypeCode(index->Fields(), 1) != ctLink) {
    return 0;
  }
  TCvdRelation* detail = solver.RelationOfHandle(detailHandle);
  TCvdAccessor* detailAcc = detail != nullptr ? solver.AccessorOfHandle(detailHandle) : nullptr;
  if (detailAcc == nullptr || masterAcc->RecordNo() < 1) return 0;
  const int32_t id = master->AutoIncOfRecord(masterAcc->RecordNo());
  if (id < 0) return 0;
  // Without a SmallInt third column each link counts as type 0, so a mask other than 0 then finds
  // nothing.
  const bool typed = links->ColumnCount() >= 3 && links->ColumnType(3) == ctSmallInt;
  // The links of T's record in the order of the link index: by the other
  // side's id, then the link type.
  struct TLink {
    int32_t Other;
    int16_t Type;
    int32_t Record;
  };
  std::vector<TLink> found;
  {
    TCvdBracket bracket(*links, false);
    if (bracket.Result() < 0) return 0;
    std::vector<uint8_t> buffer(links->GetRecordSize());
    for (int32_t r = links->FirstRecordNo(); r > 0; r = links->NextRecordNo(r)) {
      if (links->ReadRecord(r, buffer.data()) < 0) continue;
      int32_t mine = 0, other = 0;
      if (!links->GetLinkValue(buffer.data(), side, mine) || mine != id) continue;
      if (!links->GetLinkValue(buffer.data(), 3 - side, other)) continue;
      int16_t type = 0;
      if (typed) (void)links->GetSmallIntValue(buffer.data(), 3, type);
      // Going through uint16_t keeps the sign of a negative type out of the higher bits. With mask
      // 6 a link of type 4 passes and one of type 1 does not; mask 0 takes all types.
      if (mask != 0 && (static_cast<int64_t>(static_cast<uint16_t>(type)) & mask) == 0) continue;
      found.push_back({other, type, 0});
    }
  }
  // The scan delivers links in record order; sorting settles the order in which modes 0 and 1 add
  // their marks.
  std::stable_sort(found.begin(), found.end(), [](const TLink& a, const TLink& b) {
    return a.Other != b.Other ? a.Other < b.Other : a.Type < b.Type;
  });
  for (TLink& link : found) link.Record = detail->RecordNoOfAutoInc(link.Other);
  TCvdBookmarkList& marks = detailAcc->Marks();
  int32_t count = 0;
  switch (mode) {
    case 0:
      for (const TLink& link : found) {
        // A record can be linked more than once, for instance with different types; it is added
        // and counted once.
        if (link.Record < 1 || marks.IndexOf(link.Record) >= 0) continue;
        marks.Add(link.Record);
        ++count;
      }
      break;
    case 1: {
      TCvdBookmarkList before;
      // The old marks are copied first, because the list is emptied and refilled in link order.
      before.Assign(marks);
      marks.Clear();
      for (const TLink& link : found) {
        if (link.Record < 1 || before.IndexOf(link.Record) < 0 || marks.IndexOf(link.Record) >= 0)
          continue;
        marks.Add(link.Record);
        ++count;
      }
      break;
    }
    case 2:
      for (const TLink& link : found) {
        if (link.Record >= 1) marks.Remove(link.Record);
      }
      break;
    default: break;
  }
  return count;
}

// Adds a record to the table the code names, assigns one field and posts. A check run fetches no
// accessor and leaves the table alone, but the handle enters Handles in both cases, so the caller
// learns which table the statement uses.
void AssignFieldAndPost(TCvdCoreSolver& solver, std::string_view code, bool checkOnly,
                        uint16_t& err, TCvdRelationSet& handles, TCvdDbContext* context) {
  size_t start = 0;
  const uint16_t handle = CvdCoreSolver::ReadTargetHandle(context, code, start);
  if (handle == 0) {
    err = kErrBadTableName;
    return;
  }
  IncludeHandle(handles, handle);
  TCvdAccessor* accessor = checkOnly ? nullptr : solver.AccessorOfHandle(handle);
  if (!checkOnly) {
    if (accessor == nullptr) {
      err = kErrBadTableName;
      return;
    }
    const int16_t rc = accessor->NewRecord();
    err = rc < 0 ? static_cast<uint16_t>(-rc) : 0;
  }
  // The code is passed whole, not from start on, so the target is part of what AssignColumn
  // receives.
  solver.AssignColumn(code, 1, err, checkOnly ? 1 : 0);
  if (!checkOnly && err == 0) {
    const int16_t rc = accessor->Post();
    err = rc < 0 ? static_cast<uint16_t>(-rc) : 0;
  }
  // A failure can leave the table in browse state, with no record open to cancel; in any other
  // state the half-filled record must not stay open.
  if (!checkOnly && err != 0 && accessor->State() != TCvdAccessor::kBrowse) accessor->Cancel();
}

// Assigns a field of the current record by Edit, assignment and Post. Once Edit has succeeded, a
// failing assignment or post is followed by Cancel, so no edit stays open.
void AssignFieldChecked(TCvdCoreSolver& solver, std::string_view code, bool checkOnly,
                        uint16_t& err, TCvdDbContext* context) {
  err = 0;
  size_t start = 0;
  const uint16_t handle = CvdCoreSolver::ReadTargetHandle(context, code, start);
  if (handle == 0) {
    err = kErrBadTableName;
    return;
  }
  TCvdAccessor* accessor = nullptr;
  if (!checkOnly) {
    TCvdRelationSet set{};
    if (context != nullptr) context->GetHandleSet(set);
    // The table must belong to the current context unless the session admits others. Without a
    // context the set is empty and this test refuses the table. A check run does not come here.
    if (!HandleInSet(set, handle) && !solver.Services().OtherContextRelations) {
      std::string name;
      if (TCvdRelation* relation = solver.RelationOfHandle(handle)) name = relation->Name();
      solver.SetErrorArgument(os::AnsiToWide(name));
      err = kErrInvalidAccess;
      return;
    }
    accessor = solver.AccessorOfHandle(handle);
    if (accessor == nullptr) {
      err = kErrBadTableName;
      return;
    }
    const int16_t rc = accessor->Edit();
    err = rc < 0 ? static_cast<uint16_t>(-rc) : 0;
  }
  // Reached with an error only when Edit failed, so there is no edit to cancel.
  if (err != 0) return;
  solver.AssignColumn(code, 0, err, checkOnly ? 1 : 0);
  if (checkOnly) return;
  if (err == 0) {
    const int16_t rc = accessor->Post();
    err = rc < 0 ? static_cast<uint16_t>(-rc) : 0;
    if (err != 0) accessor->Cancel();
  } else {
    accessor->Cancel();
  }
}

}  // namespace cvd

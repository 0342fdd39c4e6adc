#include "engine/language/interpreter/interpreter_helpers.h"

#include <string>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/session/services.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/io/ram_text.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/stored_table.h"
#include "engine/storage/tablefile/blob_kind.h"
#include "engine/language/io/session_texts.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

constexpr std::u16string_view kMarkedOrderName = u"Markierung";

// The slot an index number names, when it lies in the relation's slots and
// holds an index; -1 otherwise. The number comes from a script as a 64-bit
// value: it is range-checked before it is narrowed.
int16_t IndexSlot(TCvdRelation& relation, int64_t number) {
  if (number < relation.GetFirstIndexNo() || number > relation.GetLastIndexNo()) return -1;
  const auto slot = static_cast<int16_t>(number);
  return relation.GetIndex(slot) != nullptr ? slot : -1;
}

// Gives the position saved on an accessor back when the scope ends.
class TSavedPosition {
 public:
  explicit TSavedPosition(TCvdAccessor& accessor) : accessor_(accessor) {
    accessor_.SavePosition();
  }
  ~TSavedPosition() { accessor_.RestorePosition(); }
  TSavedPosition(const TSavedPosition&) = delete;
  TSavedPosition& operator=(const TSavedPosition&) = delete;

 private:
  TCvdAccessor& accessor_;
};

void IndexName(TCvdRelation& relation, int64_t number, TCvdVariant& value) {
  // The order of the marked records has its number, as in access texts.
  if (number == TCvdRelation::kMarkedOrderNo) return SetVariantString(value, kMarkedOrderName, false);
  const int16_t slot = IndexSlot(relation, number);
  if (slot < 0) return;
  SetVariantString(value, os::AnsiToWide(relation.GetIndex(slot)->Name()), false);
}

void IndexDefinition(TCvdRelation& relation, int64_t number, int64_t options, TCvdVariant& value) {
  const int16_t slot = IndexSlot(relation, number);
  if (slot < 0) return;
  std::string text;
  // Lengths are written where they differ from the column's.
  relation.GetIndexFieldsText(slot, (options & 1) != 0, text, 1, (options & 2) != 0);
  SetVariantString(value, os::AnsiToWide(text), false);
}

int16_t DropIndex(TCvdRelation& relation, int64_t number) {
  ICvdStoredTable* table = relation.StoredTable();
  // Only tables keep index files of their own.
  if (table == nullptr) return 1;
  // No slot lies outside the 16-bit numbers: such a number is narrowed to
  // one that names none, never wrapped onto a real slot.
  if (number < INT16_MIN || number > INT16_MAX) number = -1;
  return static_cast<int16_t>(-table->DropIndex(static_cast<int16_t>(number)));
}

// 0, or the negated failure of the rebuild, which the services then hold.
int16_t RebuildIndex(TCvdServices& services, TCvdRelation& relation, int64_t number) {
  const int16_t slot = IndexSlot(relation, number);
  if (slot < 0) return 0;
  int16_t result = 0;
  if (!relation.EnsureIndexOpen(slot, false)) {
    result = services.ErrorCode() < 0 ? static_cast<int16_t>(services.ErrorCode())
                                      : static_cast<int16_t>(-kErrIndexDamaged);
  } else {
    result = relation.BuildIndex(slot, 0, nullptr, true);
  }
  if (result < 0 && services.ErrorCode() >= 0) {
    services.SetError(-result, relation.GetIndex(slot)->Name());
  }
  return result;
}

}  // namespace

void IndexRoutines(TCvdCoreSolver& solver, uint8_t code, TCvdVariant& value) {
  const TMelloType resultType =
      code == kRoutineIndName || code == kRoutineIndDef ? mtString : mtInteger;
  SetVariantDefault(value, resultType);
  uint16_t handle = 0;
  int64_t number = 0;
  int64_t options = 0;
  if (!solver.ReadTableArg(handle, '(', 0, true)) return;
  if (!solver.ReadIntegerArg(number, ',', 0, true)) return;
  if (code == kRoutineIndDef && !solver.ReadIntegerArg(options, ',', 0, false)) return;
  if (!solver.ExpectCloseBracket()) return;
  if (!solver.Executing()) {
    solver.MarkRunTimeDependent();
    return;
  }
  TCvdRelation* relation = solver.RelationOfHandle(handle);
  if (relation == nullptr) {
    return solver.Fail(kErrBadTableName, os::AnsiToWide("#" + std::to_string(handle)));
  }
  switch (code) {
    case kRoutineIndName: return IndexName(*relation, number, value);
    case kRoutineIndDef: return IndexDefinition(*relation, number, options, value);
    case kRoutineDelIndex: return SetVariantInteger(value, false, DropIndex(*relation, number));
    case kRoutineRegenInd:
      if (RebuildIndex(solver.Services(), *relation, number) < 0) {
        solver.Fail(kErrorAlreadyRecorded);
      }
      return;
    default: return;
  }
}

void InstallIndexRoutines(TCvdLanguageRegistry& registry) {
  for (const uint8_t code : {kRoutineIndName, kRoutineIndDef, kRoutineDelIndex, kRoutineRegenInd}) {
    registry.SetRoutine(TCvdCodeKind::kTableRoutine, code, IndexRoutines);
  }
}

// ---- column helpers ----------------------------------------------------------------------

namespace {

enum TColumnAccessorResult : int16_t { kNoRelation = -2, kNoSuchColumn = -3 };

// The accessor of Handle after the checks both column helpers share: 0, or
// kNoRelation or kNoSuchColumn.
int16_t ColumnAccessor(TCvdCoreSolver& solver, uint16_t handle, uint16_t column,
                       TCvdAccessor*& accessor) {
  accessor = nullptr;
  TCvdRelation* relation = solver.RelationOfHandle(handle);
  if (relation == nullptr) return kNoRelation;
  if (column < 1 || column > relation->ColumnCount()) return kNoSuchColumn;
  accessor = solver.AccessorOfHandle(handle);
  return accessor != nullptr ? 0 : kNoRelation;
}

}  // namespace

int16_t LinkedFileName(TCvdCoreSolver& solver, uint16_t handle, uint16_t column,
                       std::string& fileName) {
  fileName.clear();
  TCvdAccessor* accessor = nullptr;
  if (const int16_t rc = ColumnAccessor(solver, handle, column, accessor); rc < 0) return rc;
  std::string blob;
  if (const int16_t rc = accessor->ReadBlob(column, blob, -1); rc < 0) return rc;
  const std::string name = LinkedBlobName(blob);
  if (name.empty()) return 0;
  ICvdStoredTable* table = accessor->GetRelation().StoredTable();
  fileName = table != nullptr ? ExpandRelativePath(table->WorkDirectory(), name) : name;
  return 0;
}

int16_t SubstColumnText(TCvdCoreSolver& solver, uint16_t handle, uint16_t column,
                        std::u16string_view placeholder) {
  TCvdAccessor* accessor = nullptr;
  if (const int16_t rc = ColumnAccessor(solver, handle, column, accessor); rc < 0) return rc;
  std::u16string text;
  int16_t rc = 0;
  switch (accessor->GetRelation().ColumnType(column)) {
    case ctMemo: {
      std::string narrow;
      rc = accessor->ReadMemo(column, narrow, -1);
      text = os::AnsiToWide(narrow);
      break;
    }
    case ctWideMemo: rc = accessor->ReadWideMemo(column, text, -1); break;
    default: rc = accessor->GetAsWideString(column, text); break;
  }
  if (rc < 0) return rc;
  return LanguageTexts(solver.Services()).Text.RamTextReplace(placeholder, text, 0);
}

int16_t ReplaceOnAccessor(TCvdAccessor& accessor, uint16_t column, int32_t recordNo,
                          const TCvdVariant& value) {
  TSavedPosition saved(accessor);
  int16_t step = 0;
  try {
    step = accessor.GotoRecord(recordNo);
    if (step >= 0) step = accessor.Edit();
    if (step >= 0) step = accessor.SetValue(column, value);
    if (step >= 0) step = accessor.Post();
  } catch (...) {
    // A column the record does not have, among others: a failure like any
    // other, so the edit is not left open.
    step = static_cast<int16_t>(-CurrentFailure().Code);
  }
  if (step < 0 && accessor.State() != TCvdAccessor::kBrowse) accessor.Cancel();
  return step < 0 ? step : 0;
}

int16_t ReplaceOnRecord(TCvdCoreSolver& solver, uint16_t handle, uint16_t column, int32_t recordNo,
                        const TCvdVariant& value) {
  TCvdAccessor* accessor = solver.AccessorOfHandle(handle);
  if (accessor == nullptr) return -kErrBadTableName;
  return ReplaceOnAccessor(*accessor, column, recordNo, value);
}

}  // namespace cvd

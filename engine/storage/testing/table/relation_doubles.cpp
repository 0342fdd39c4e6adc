/*
 * Supplies what relation tests need: a coder that refuses conditions but compiles plain column
 * lists, a solver that converts values, a session context that maps handles to registered
 * relations, and a relation with its records in memory. TDoublesEnvironment attaches coder, solver
 * and session context to one services object. The coder finds a relation by handle through that
 * context, so a relation must be registered before its column lists compile. TMemoryRelation
 * numbers records from 1 and, while maintainIndexes is on, keeps its open indexes in step with
 * appends, modifies and deletes.
 */
#include "engine/storage/testing/table/relation_doubles.h"

#include <cmath>
#include <cstring>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/precondition.h"
#include "engine/foundation/session/type_names.h"
#include "engine/foundation/text/number_text.h"
#include "engine/foundation/time/date_text.h"
#include "engine/foundation/time/date_time.h"
#include "engine/foundation/time/number_literal.h"
#include "engine/storage/cache/client_storage.h"
#include "engine/storage/testing/btree_test_keys.h"
#include "platform/os/text_codec.h"

namespace cvd::test {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// ---- coder -------------------------------------------------------------------------

int16_t TTestCoder::CompileText(int, uint16_t, const TCvdRelationSet&, std::string& code,
                                TCvdRelationSet& usedRelations, std::u16string_view text,
                                uint16_t&) {
  // Every condition is refused. The outputs are emptied first so that the caller finds no code or
  // relations left from an earlier call.
  code.clear();
  ClearHandleSet(usedRelations);
  services_.SetError(kErrSyntax, os::WideToAnsi(text));
  return -kErrSyntax;
}

int16_t TTestCoder::Compile(int first, uint16_t relationHandle, std::string& code,
                            TCvdRelationSet& usedRelations, std::u16string_view text) {
  // Counts attempts, whether or not they compile.
  ++compiles;
  TCvdRelationSet all;
  FillHandleSet(all);
  uint16_t kind = 1;
  return CompileText(first, relationHandle, all, code, usedRelations, text, kind);
}

int16_t ParseIndexFieldsAsTable(TCvdServices& services, std::string_view text,
                                uint16_t relationHandle, TCvdIndexFields& fields) {
  TCvdSessionContext* session = SessionContextOf(services);
  TCvdRelation* relation = session ? session->RelationOf(relationHandle) : nullptr;
  // An unknown handle is treated like a text that the relation cannot parse itself: both end as a
  // syntax error. Any other result of the relation, errors included, is passed on.
  const int16_t rc =
      relation ? relation->ParseIndexFieldsLocally(text, fields) : TCvdRelation::kNeedsLanguage;
  if (rc != TCvdRelation::kNeedsLanguage) return rc;
  ClearIndexFields(fields);
  services.SetError(kErrSyntax, text);
  return -kErrSyntax;
}

int16_t TTestCoder::CompileIndexFields(std::string_view text, uint16_t relationHandle,
                                       TCvdIndexFields& fields) {
  // The relation's own column lists first, as a session's coder reads them.
  TCvdSessionContext* session = SessionContextOf(services_);
  if (TCvdRelation* relation = session ? session->RelationOf(relationHandle) : nullptr) {
    const int16_t rc = relation->ParseIndexFieldsLocally(text, fields);
    // Only kNeedsLanguage goes on to the list parser; a real error from the relation is final.
    if (rc != TCvdRelation::kNeedsLanguage) return rc;
  }
  return CompileList(text, relationHandle, fields, kIndexFieldCount);
}

int16_t TTestCoder::CompileShortKeyFields(std::string_view text, uint16_t relationHandle,
                                          TCvdIndexFields& fields) {
  return CompileList(text, relationHandle, fields, kShortIndexFieldCount);
}

// Reads a comma-separated list of columns, each with an optional leading "-" for descending and an
// optional ":length". So "-Name:10, Ort" gives Name descending with length 10, then Ort with its
// full size. Expressions are refused as syntax errors, unknown columns with their own code.
int16_t TTestCoder::CompileList(std::string_view text, uint16_t relationHandle,
                                TCvdIndexFields& fields, int maxFields) {
  ClearIndexFields(fields);
  TCvdSessionContext* session = SessionContextOf(services_);
  TCvdRelation* relation = session ? session->RelationOf(relationHandle) : nullptr;
  if (relation == nullptr || Trim(text).empty() || Trim(text).front() == '(') {
    services_.SetError(kErrSyntax, text);
    return -kErrSyntax;
  }
  int entry = 0;
  size_t start = 0;
  // The test includes the end of the text so that a trailing comma is caught: for "A," the second
  // round starts at 2, finds an empty item and fails.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view item = Trim(text.substr(start, comma - start));
    start = comma + 1;
    bool descending = false;
    if (!item.empty() && item.front() == '-') {
      descending = true;
      item = Trim(item.substr(1));
    }
    // Stays -1 when no length is written, which keeps an explicit 0 apart from a missing one.
    int length = -1;
    if (size_t colon = item.rfind(':'); colon != std::string_view::npos) {
      std::string_view digits = Trim(item.substr(colon + 1));
      size_t position = 1;
      length = ScanShortNumber(digits, position);
      // The scan position counts from 1, so all digits are used when it stops one past the end: 3
      // for "10".
      if (digits.empty() || position != digits.size() + 1) {
        services_.SetError(kErrSyntax, text);
        return -kErrSyntax;
      }
      item = Trim(item.substr(0, colon));
    }
    // "${Name}" has 7 characters; dropping the two in front and the one behind leaves 4. An empty
    // "${}" is rejected by the next test.
    if (item.starts_with("${") && item.ends_with("}")) item = item.substr(2, item.size() - 3);
    // The counter is raised last, only for an item that passed the other tests, so entries are
    // numbered from 1 without gaps.
    if (item.empty() || item.find_first_of("()+*/<>=\"'") != std::string_view::npos ||
        ++entry > maxFields) {
      services_.SetError(kErrSyntax, text);
      return -kErrSyntax;
    }
    const int16_t column = relation->FindColumnNo(item);
    if (column < 1 || column > relation->ColumnCount()) {
      services_.SetError(kErrColumnNotFound, item);
      return -kErrColumnNotFound;
    }
    const TCvdColumnDef& def = relation->GetColumnDef(column);
    // The null indicator takes one byte of the column's size and is not part of the key length.
    const int raw = def.Size() - (def.HasNullIndicator() ? 1 : 0);
    // The top bit of the column number marks descending order: column 3 becomes 0x8003.
    index_fields::SetEntry(fields, entry, static_cast<uint16_t>(column | (descending ? 0x8000 : 0)),
                           static_cast<uint16_t>(length >= 0 ? length : raw),
                           static_cast<uint8_t>(def.Type()));
    if (comma == text.size()) break;
  }
  return 0;
}

// ---- solver ------------------------------------------------------------------------

int16_t TTestSolver::ConvertValue(TCvdVariant& dest, const TCvdVariant& source, TMelloType target,
                                  bool keepNull) {
  // The conversion is built in a separate result and assigned at the end, so a failure leaves the
  // destination as it was and source and destination may be the same object.
  ++conversions;
  const TMelloType type = source.ValueType();
  if (type == target) {
    if (&dest != &source) dest = source;
    return 0;
  }
  if (type == mtNull) {
    // A null either stays null or becomes the target type's default value, as the caller chooses.
    if (keepNull) {
      SetVariantNull(dest);
    } else {
      SetVariantDefault(dest, target);
    }
    return 0;
  }
  TCvdVariant result;
  switch (target) {
    case mtInteger:
      if (type == mtFloat) {
        // In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives
        // 4.
        const double v = std::nearbyint(source.AsFloat());
        // Written as a negated "less than" so that NaN is refused too. The bound lies just below
        // 2^63, which keeps the cast defined.
        if (!(std::fabs(v) < 9.2e18)) return -kErrOutOfRange;
        SetVariantInteger(result, false, static_cast<int64_t>(v));
      } else if (type == mtString) {
        double f = 0;
        int64_t i = 0;
        const int16_t r = ReadNumberOrDate(source.Text(), f, i);
        // Only result 1 delivers a whole number in i; a text such as a fraction is a type mismatch
        // here rather than being rounded.
        if (r != 1) return -kErrTypeMismatch;
        SetVariantInteger(result, false, i);
      } else if (type == mtDate) {
        SetVariantInteger(result, false, source.AsDayNumber());
      } else {
        return -kErrTypeMismatch;
      }
      break;
    case mtFloat:
      if (type == mtInteger || type == mtDate) {
        SetVariantFloat(result, false, mtFloat, static_cast<double>(source.AsInteger()));
      } else if (type == mtString) {
        double f = 0;
        int64_t i = 0;
        const int16_t r = ReadNumberOrDate(source.Text(), f, i);
        if (r < 0) return -kErrTypeMismatch;
        // A whole number arrives in i, other accepted texts in f.
        SetVariantFloat(result, false, mtFloat, r == 1 ? static_cast<double>(i) : f);
      } else {
        return -kErrTypeMismatch;
      }
      break;
    case mtString: {
      std::string text;
      VariantToString(source, text);
      SetVariantString(result, os::AnsiToWide(text), false);
      break;
    }
    case mtDate:
      if (type == mtInteger) {
        SetVariantDate(result, source.AsInteger());
      } else if (type == mtString) {
        TCvdPackedDate date = 0;
        const std::string text = os::WideToAnsi(source.Text());
        // A text that parses to the zero date is refused like one that does not parse.
        if (StrToDate(text, date) != 0 || date == 0) return -kErrInvalidTimeStamp;
        SetVariantDate(result, DateToDayNumber(date));
      } else {
        return -kErrTypeMismatch;
      }
      break;
    default: return -kErrTypeMismatch;
  }
  dest = result;
  return 0;
}

// Null fits every target, even under strict rules. Otherwise strict wants equal types, and the
// loose rule adds only integer and float in either direction.
bool TTestSolver::IsAssignable(TMelloType targetType, TMelloType sourceType, bool strict) {
  if (targetType == sourceType || sourceType == mtNull) return true;
  if (strict) return false;
  const auto numeric = [](TMelloType t) { return t == mtInteger || t == mtFloat; };
  return numeric(targetType) && numeric(sourceType);
}

void TTestSolver::MelloTypeName(TMelloType type, std::u16string& name) {
  name = MelloTypeNameOrUnknown(type);
}

// ---- session context -------------------------------------------------------------

TDoublesEnvironment::TDoublesEnvironment(TCvdSessionHandle sessionHandle) {
  // Built from the bottom up: the engine knows the factory before the services are made on it, and
  // the services exist before the coder, solver and session context that refer to them.
  engine.Add<TCvdLanguageFactory>(factory);
  services = std::make_unique<TCvdServices>(sessionHandle, &engine);
  services->AttachCoder(factory.CreateCoder(*services));
  services->AttachSolver(factory.CreateSolver(*services));
  session = std::make_unique<TTestSessionContext>(*services);
  services->SetSessionContext(session.get());
}

TDoublesEnvironment::~TDoublesEnvironment() {
  // The services hold a plain pointer to the session context, so it is cleared before the members
  // are destroyed.
  services->SetSessionContext(nullptr);
}

TCvdRelation* TTestSessionContext::RelationOf(uint16_t localHandle) {
  auto it = relations_.find(localHandle);
  return it == relations_.end() ? nullptr : it->second;
}

bool TTestSessionContext::IsRelationOpen(uint16_t localHandle) {
  TCvdRelation* relation = RelationOf(localHandle);
  return relation != nullptr && relation->IsOpen();
}

int16_t TTestSessionContext::FindRelation(std::string_view name) {
  for (auto& [handle, relation] : relations_) {
    if (relation->Name() == name) return static_cast<int16_t>(handle);
  }
  // Zero means not found, so a relation registered under handle 0 could not be told from a missing
  // one.
  return 0;
}

// Opens nothing: a table is found only if the test registered it before.
int16_t TTestSessionContext::FindOrOpenTable(std::string_view name, uint16_t, std::string_view) {
  const int16_t handle = FindRelation(name);
  if (handle > 0) return handle;
  services_.SetError(kErrOpenFailed, name);
  return -kErrOpenFailed;
}

int16_t TTestSessionContext::BeginReadSet(const TCvdRelationSet& set) {
  std::vector<TCvdRelation*> taken;
  for (auto& [handle, relation] : relations_) {
    if (!HandleInSet(set, handle)) continue;
    const int16_t r = relation->BeginRead();
    if (r < 0) {
      // All or nothing: when one relation refuses the lock, those already taken are released
      // before the error is returned.
      for (TCvdRelation* t : taken) t->EndRead();
      return r;
    }
    taken.push_back(relation);
  }
  return 0;
}

int16_t TTestSessionContext::EndReadSet(const TCvdRelationSet& set) {
  for (auto& [handle, relation] : relations_) {
    if (!HandleInSet(set, handle)) continue;
    const int16_t r = relation->EndRead();
    if (r < 0) return r;
  }
  return 0;
}

void TTestSessionContext::Register(uint16_t local, TCvdRelation& relation) {
  // Only the address is kept, so the relation must outlive its use through this context.
  // Registering a handle again replaces the earlier entry.
  relation.SetHandle(local);
  relations_[local] = &relation;
}

// ---- in-memory relation ----------------------------------------------------------

TMemoryRelation::TMemoryRelation(TCvdServices& services, uint16_t level, std::string fileName)
    : TStubRelation(services), level_(level), fileName_(std::move(fileName)) {
  fileSystem_.SetRootDirectory(directory_.EngineName());
}

TMemoryRelation::~TMemoryRelation() {
  // Indexes are closed here, while the page manager and file system that their storages were built
  // on still exist.
  for (auto& index : slots_) {
    if (index) index->Close();
  }
}

void TMemoryRelation::AddColumnPrototype(std::unique_ptr<TCvdColumnDef> def) {
  prototypes_.push_back(std::move(def));
}

int16_t TMemoryRelation::DoOpen(bool) {
  // The failure works once; the next open goes through.
  if (failOpen_) {
    failOpen_ = false;
    for (auto& p : prototypes_) Columns().Add(p->Clone());  // Close must clear them
    Services().SetError(kErrOpenFailed, fileName_);
    return -kErrOpenFailed;
  }
  uint32_t offset = 0;
  // Each open adds clones, so the prototypes survive a close and can serve the next open. Columns
  // are packed without gaps: sizes 4, 10 and 2 get offsets 0, 4 and 14, and a record size of 16.
  for (auto& p : prototypes_) {
    auto def = p->Clone();
    def->SetOffset(offset);
    offset += def->Size();
    Columns().Add(std::move(def));
  }
  recordSize_ = static_cast<uint16_t>(offset);
  // Resizing keeps the index objects that slots already hold.
  slots_.resize(static_cast<size_t>(IndexSlotCount()));
  UpdateColumnInfo();
  open_ = true;
  return 0;
}

int16_t TMemoryRelation::DoClose() {
  // Only the flag changes; records and index slots stay in memory for a later open.
  open_ = false;
  return 0;
}

TCvdIndexFile* TMemoryRelation::GetIndex(int16_t indexNo) {
  if (indexNo < 0 || indexNo >= static_cast<int16_t>(slots_.size())) return nullptr;
  return slots_[static_cast<size_t>(indexNo)].get();
}

void TMemoryRelation::SetupIndex(int16_t indexNo, std::string_view name) {
  // The slot holds the index object only; its file is written by the build.
  auto index = std::make_unique<TCvdIndexFile>(
      std::make_unique<TCvdClientStorage>(pageManager_, indexNo + 1, fileSystem_));
  index->SetLevel(static_cast<int16_t>(level_));
  index->SetName(std::string(name));
  std::string file;
  GetIndexFileName(name, file);
  index->SetFileName(file);
  slots_[static_cast<size_t>(indexNo)] = std::move(index);
}

// Later indexes move down one slot, and an empty slot is added at the end so the number of slots
// stays the same. Removing slot 1 of 0, 1 and 2 puts the old 2 at 1. Out-of-range numbers are
// ignored.
void TMemoryRelation::RemoveIndex(int16_t indexNo) {
  if (indexNo < 0 || indexNo >= static_cast<int16_t>(slots_.size())) return;
  if (auto& index = slots_[static_cast<size_t>(indexNo)]) index->Close();
  slots_.erase(slots_.begin() + indexNo);
  slots_.emplace_back();
  SetLastIndexSlot(static_cast<int16_t>(GetLastIndexNo() - 1));
}

int16_t TMemoryRelation::FindColumn(std::string_view name) {
  // A leading "$" is optional, but a lone "$" is left as it is. Zero is returned when there is no
  // such column.
  if (name.size() >= 2 && name.front() == '$') name.remove_prefix(1);
  const int16_t column = FindColumnNo(name);
  return column >= 1 && column <= ColumnCount() ? column : int16_t{0};
}

int16_t TMemoryRelation::GetColumnOrigin(int16_t column, std::string& tableName,
                                         std::string& columnName) {
  if (const int16_t r = CheckColumnNo(column); r < 0) return r;
  tableName = Name();
  columnName = GetColumnDef(column).Name();
  return 0;
}

int32_t TMemoryRelation::NextRecordNo(int32_t recordNo) {
  // Position 0 stands before the first record: with 3 records, 0 leads to 1, 2 to 3, and 3 to the
  // error.
  return recordNo >= 0 && recordNo < GetRecordCount() ? recordNo + 1 : -kErrRecordNotFound;
}

int32_t TMemoryRelation::PriorRecordNo(int32_t recordNo) {
  // The position one past the end is a valid start: with 3 records, 4 leads to 3, while 1 has
  // nothing before it.
  return recordNo >= 2 && recordNo <= GetRecordCount() + 1 ? recordNo - 1 : -kErrRecordNotFound;
}

int16_t TMemoryRelation::ReadRecord(int32_t recordNo, uint8_t* buffer) {
  // Number 0 reads as a blank record of zeros and is no error.
  if (recordNo == 0) {
    std::memset(buffer, 0, recordSize_);
    return 0;
  }
  if (recordNo < 0 || recordNo > GetRecordCount()) {
    Services().SetError(kErrRecordNotFound, std::to_string(recordNo));
    return -kErrRecordNotFound;
  }
  std::memcpy(buffer, records_[static_cast<size_t>(recordNo - 1)].data(), recordSize_);
  return 0;
}

int16_t TMemoryRelation::InitRecord(uint8_t* buffer) {
  std::memset(buffer, 0, recordSize_);
  return 0;
}

int32_t TMemoryRelation::AppendRecord(const uint8_t* buffer, const TCvdBlobDataList&) {
  // As a table does: the insert right is checked, and the record validated
  // as it is stored.
  if ((AccessMode() & kamInsert) == 0) {
    Services().SetError(kErrNoPermission, "");
    return -kErrNoPermission;
  }
  // Validation runs on a copy, so whatever it changes goes into the stored record and not into the
  // caller's buffer.
  std::vector<uint8_t> stored(buffer, buffer + recordSize_);
  if (const int16_t r = ValidateRecord(stored.data(), 6); r < 0) return r;
  records_.push_back(std::move(stored));
  const int32_t recordNo = GetRecordCount();
  if (maintainIndexes) {
    uint8_t* record = records_.back().data();
    int32_t id = 0;
    // The number must be assigned before the keys are built, since an index may include that
    // column. A positive number already in the record is kept.
    if (GetAutoIncValue(record, id) > 0 && id < 1) AssignAutoInc(record);
    for (auto& index : slots_) {
      if (!index || !index->IsOpened()) continue;
      std::vector<uint8_t> key(index->KeySize());
      TCvdKeyBuilder(*this, index->Fields()).Build(record, key.data(), recordNo);
      if (index->InsertKey(key.data()) < 0) RaiseEngineError(kErrIndexInsert, index->Name());
    }
  }
  NotifyRefreshed();
  return recordNo;
}

int16_t TMemoryRelation::AssignAutoInc(uint8_t* buffer) {
  if (!HasAutoIncColumn()) return 0;
  PutAutoIncValue(buffer, ++lastAutoInc_);
  return 0;
}

int16_t TMemoryRelation::GetIdText(int32_t recordId, std::u16string& text) {
  text.clear();
  // Goes from the AutoInc value to the record number, reads that record and formats its key in the
  // ID index. The text is emptied first, so an unknown number leaves it empty.
  const int32_t recordNo = RecordNoOfAutoInc(recordId);
  if (recordNo <= 0) return -kErrBadIndexDefinition;
  std::vector<uint8_t> record(recordSize_);
  if (const int16_t r = ReadRecord(recordNo, record.data()); r < 0) return r;
  KeyText(record.data(), IdIndexSlot(), text);
  return 0;
}

int16_t TMemoryRelation::ModifyRecord(const uint8_t* newBuffer, const uint8_t*, int32_t recordNo,
                                      const TCvdBlobDataList&) {
  if (recordNo < 1 || recordNo > GetRecordCount()) return -kErrRecordNotFound;
  uint8_t* record = records_[static_cast<size_t>(recordNo - 1)].data();
  // The old keys are built from the stored record, so they must go before it is overwritten;
  // afterwards they could no longer be found. The caller's old buffer is not used.
  if (maintainIndexes) UpdateIndexes(record, recordNo, false);
  std::memcpy(record, newBuffer, recordSize_);
  if (maintainIndexes) UpdateIndexes(record, recordNo, true);
  NotifyRecordChanged(recordNo);
  return 0;
}

int16_t TMemoryRelation::DeleteRecord(const uint8_t*, int32_t recordNo) {
  const int32_t count = GetRecordCount();
  if (recordNo < 1 || recordNo > count) return -kErrRecordNotFound;
  int32_t movedFrom = 0;
  if (maintainIndexes) {
    // Keys are built with the record number, so the last record, which fills the gap, must lose
    // its key under the old number too. With 5 records, deleting 2 removes the keys of 2 and 5,
    // moves record 5 to 2 and inserts its key again under 2.
    UpdateIndexes(records_[static_cast<size_t>(recordNo - 1)].data(), recordNo, false);
    if (recordNo != count) UpdateIndexes(records_.back().data(), count, false);
  }
  // The deleted record's lock goes first; otherwise the record moved into its place would inherit
  // it.
  recordLocks_.erase(recordNo);
  if (recordNo != count) {
    records_[static_cast<size_t>(recordNo - 1)] = records_.back();
    movedFrom = count;
    MoveRecordLock(count, recordNo);
  }
  records_.pop_back();
  if (maintainIndexes && movedFrom != 0)
    UpdateIndexes(records_[static_cast<size_t>(recordNo - 1)].data(), recordNo, true);
  // The second number is 0 when the last record was deleted and nothing moved.
  NotifyRecordMoved(recordNo, movedFrom);
  return 0;
}

void TMemoryRelation::UpdateIndexes(const uint8_t* record, int32_t recordNo, bool insert) {
  for (auto& index : slots_) {
    // Empty slots and indexes not yet built are passed over.
    if (!index || !index->IsOpened()) continue;
    std::vector<uint8_t> key(index->KeySize());
    TCvdKeyBuilder(*this, index->Fields()).Build(record, key.data(), recordNo);
    const int r = insert ? index->InsertKey(key.data()) : index->DeleteKey(key.data());
    if (r != 0) RaiseEngineError(insert ? kErrIndexInsert : kErrIndexDelete, index->Name());
  }
}

int16_t TMemoryRelation::LockRecord(int32_t recordNo, ICvdRelationObserver* observer) {
  // emplace leaves an existing entry alone, so the first holder keeps the lock. The same observer
  // may lock again without effect; repeated locks are not counted.
  auto [at, added] = recordLocks_.emplace(recordNo, observer);
  if (added || at->second == observer) return 0;
  Services().SetError(kErrRecordLocked, Name());
  return -kErrRecordLocked;
}

void TMemoryRelation::MoveRecordLock(int32_t oldNo, int32_t newNo) {
  auto at = recordLocks_.find(oldNo);
  // An unlocked record has nothing to carry over.
  if (at == recordLocks_.end()) return;
  ICvdRelationObserver* holder = at->second;
  recordLocks_.erase(at);
  recordLocks_[newNo] = holder;
}

int32_t TMemoryRelation::DeleteAll() {
  // The count is taken before the records go, as it is the return value. The AutoInc counter is
  // left alone and goes on from its last value.
  const int32_t count = GetRecordCount();
  records_.clear();
  recordLocks_.clear();
  if (maintainIndexes)
    for (auto& index : slots_)
      if (index && index->IsOpened()) index->Clear();
  NotifyAllDeleted();
  return count;
}

int16_t TMemoryRelation::EndRead() {
  // Locks are counted, so nested brackets work as long as each end has its begin.
  Precondition(readLocks_ > 0, "EndRead without BeginRead");
  --readLocks_;
  return 0;
}

int16_t TMemoryRelation::EndWrite() {
  Precondition(writeLocks_ > 0, "EndWrite without BeginWrite");
  --writeLocks_;
  return 0;
}

}  // namespace cvd::test

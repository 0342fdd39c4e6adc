#include "engine/sql/exec/result_set.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/session/services.h"
#include "engine/language/compiler/expression_compiler.h"
#include "engine/language/compiler/key_fields.h"
#include "engine/sql/exec/spill_sort.h"
#include "engine/sql/exec/query_plan.h"
#include "engine/sql/exec/sql_command_session.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/relation/index_keys.h"
#include "engine/storage/relation/language_access.h"
#include "engine/storage/relation/relation_bracket.h"
#include "engine/storage/relation/session_context.h"

namespace cvd {

namespace {

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Puts the accessors a plan ran over back into physical order without
// position.
void ReleaseAccessors(TCvdDbContext& context) noexcept {
  for (int32_t i = 0; i < context.Count(); ++i) {
    TCvdAccessor* accessor = context.GetAccessorAt(i);
    if (accessor == nullptr) continue;
    accessor->SetOrder(TCvdAccessor::kOrderPhysical, 255);
    accessor->ClearRange();
    accessor->ClearPosition();
  }
}

// Ends a fill's read bracket and releases the accessors, however the fill
// ends.
class TFillScope {
 public:
  TFillScope(TCvdResultSet& result, TCvdDbContext& context) : result_(result), context_(context) {}
  ~TFillScope() {
    if (began_) result_.EndRead();
    ReleaseAccessors(context_);
  }
  TFillScope(const TFillScope&) = delete;
  TFillScope& operator=(const TFillScope&) = delete;
  void Began() noexcept { began_ = true; }

 private:
  TCvdResultSet& result_;
  TCvdDbContext& context_;
  bool began_ = false;
};

}  // namespace

TCvdResultSet::TCvdResultSet(TCvdSessionContext& session, std::string name)
    : TCvdRelation(*session.SessionServices()), session_(session), name_(std::move(name)) {
  SetRoles({.Source = this,
            .Schema = this,
            .Store = this,
            .Blobs = this,
            .Locking = this});
  SetName(name_);
}

TCvdResultSet::TCvdResultSet(TCvdSqlSession& session, std::string name)
    : TCvdResultSet(session.Context(), std::move(name)) {}

TCvdResultSet::~TCvdResultSet() {
  DoClose();
  InstallCallbacks(false);
  // The plan moves the context's accessors: it goes first.
  plan_.reset();
  context_.reset();
}

// ==== set-up ==================================================================

void TCvdResultSet::SetColumns(std::vector<std::unique_ptr<TCvdColumnDef>> columns,
                               TCvdColumnOrigins origins) {
  TCvdRelation::ClearColumns();
  ForgetComposePlan();
  origins_ = std::move(origins);
  for (size_t i = 0; i < columns.size(); ++i) {
    const bool source = i >= origins_.size() || origins_[i] == nullptr ||
                        origins_[i]->Kind == TCvdColumnOrigin::kSource;
    if (source && columns[i]->OriginRelation() != 0) columns[i]->SetNullable(GetLevel());
    Columns().Add(std::move(columns[i]));
  }
  // One origin per column: what the caller left out is a copied column.
  while (origins_.size() < columns.size()) origins_.push_back(std::make_unique<TCvdColumnOrigin>());
  for (auto& origin : origins_) {
    if (origin == nullptr) origin = std::make_unique<TCvdColumnOrigin>();
  }
  UpdateColumnInfo();
}

void TCvdResultSet::SetColumns(const TCvdColumnDefs& columns, TCvdColumnOrigins origins) {
  std::vector<std::unique_ptr<TCvdColumnDef>> copies;
  copies.reserve(static_cast<size_t>(columns.Count()));
  for (int i = 0; i < columns.Count(); ++i) {
    auto copy = columns.Items(i).Clone();
    copy->SetOrigin(columns.Items(i).OriginRelation(), columns.Items(i).OriginColumn());
    copies.push_back(std::move(copy));
  }
  SetColumns(std::move(copies), std::move(origins));
}

void TCvdResultSet::SetDbContext(std::unique_ptr<TCvdDbContext> context) {
  EndStream();
  ForgetComposePlan();
  InstallCallbacks(false);
  context_ = std::move(context);
}

void TCvdResultSet::SetPlan(std::unique_ptr<TCvdQueryExecutionPlan> plan) {
  EndStream();
  ForgetComposePlan();
  plan_ = std::move(plan);
  InstallCallbacks(true);
  ClearHandleSet(relations_);
  if (context_ != nullptr) context_->GetHandleSet(relations_);
}

int16_t TCvdResultSet::SetOrder(std::string_view keyText) {
  ClearIndexFields(orderKey_);
  if (keyText.empty()) return 0;
  auto* coder = Services().LanguagePart<TCvdCoreCoder>();
  if (coder == nullptr || context_ == nullptr) {
    Services().SetError(kErrUnknownIdentifier, keyText);
    return -kErrUnknownIdentifier;
  }
  // Bare names mean this result's columns once the session knows it, else
  // the first relation's.
  const uint16_t own = Handle();
  const uint16_t primary = own != 0 ? own : FirstHandle();
  TCvdRelationSet set{};
  context_->GetHandleSet(set);
  if (own != 0) IncludeHandle(set, own);
  TCvdKeyDescription description{};
  const int16_t r = coder->ParseKeyFields(keyText, primary, set, description);
  if (r < 0) return r;
  TCvdIndexFields key{};
  for (int i = 1; i <= kMaxOrderFields; ++i) {
    const TCvdKeyDescriptionEntry entry = KeyDescriptionEntry(description, i);
    if (entry.Column == 0) break;
    const uint16_t column = entry.Column & ~kKeyDescendingBit;
    const bool descending = (entry.Column & kKeyDescendingBit) != 0;
    if (entry.Column == index_fields::kExpressionColumn || (column & kKeyVariableBit) != 0 ||
        entry.Relation == 0) {
      // An expression or a variable is no column of the result.
      Services().SetError(kErrUnknownIdentifier, keyText);
      return -kErrUnknownIdentifier;
    }
    if (own != 0 && entry.Relation == own) {
      index_fields::SetEntry(key, i, entry.Column, entry.Width, entry.Type);
      continue;
    }
    int found = 0;
    for (int c = 1; c <= ColumnCount() && found == 0; ++c) {
      const TCvdColumnDef& def = GetColumnDef(c);
      if (origins_[static_cast<size_t>(c - 1)]->Kind == TCvdColumnOrigin::kSource &&
          def.OriginRelation() == entry.Relation && def.OriginColumn() == column)
        found = c;
    }
    if (found == 0) {
      std::string name;
      if (TCvdRelation* source = session_.RelationOf(entry.Relation);
          source != nullptr && column >= 1 && column <= source->ColumnCount())
        name = source->GetColumnDef(column).Name();
      Services().SetError(kErrUnknownIdentifier, name);
      return -kErrUnknownIdentifier;
    }
    const TCvdColumnDef& def = GetColumnDef(found);
    index_fields::SetEntry(key, i,
                           static_cast<uint16_t>(found | (descending ? kKeyDescendingBit : 0)),
                           def.Size(), static_cast<uint8_t>(def.Type()));
  }
  orderKey_ = key;
  return 0;
}

// ==== rows ====================================================================

void TCvdResultSet::ClearRows(bool release) {
  // Rows still to come would follow rows that are gone.
  EndStream();
  streamError_ = 0;
  rows_.clear();
  // A result executed again keeps its memory for the next fill.
  if (release) rows_.shrink_to_fit();
  index_.clear();
  indexValid_ = false;
  deadRows_ = 0;
  firstDead_ = 0;
}

void TCvdResultSet::AppendRow(const int32_t* records) {
  const int32_t row = RowCount();
  rows_.insert(rows_.end(), records, records + width_);
  if (indexValid_) index_.emplace(records[firstPos_], row);
}

void TCvdResultSet::BuildIndex() {
  index_.clear();
  const int32_t count = RowCount();
  index_.reserve(static_cast<size_t>(count));
  for (int32_t row = 0; row < count; ++row) {
    const int32_t first = FirstOf(row);
    if (first != kDeadRow) index_.emplace(first, row);
  }
  indexValid_ = true;
}

void TCvdResultSet::Compact() {
  if (deadRows_ == 0) return;
  const size_t width = static_cast<size_t>(width_);
  const int32_t count = RowCount();
  int32_t to = static_cast<int32_t>(firstDead_);
  bool moved = false;
  for (int32_t from = to; from < count; ++from) {
    if (FirstOf(from) == kDeadRow) continue;
    std::copy_n(rows_.begin() + static_cast<ptrdiff_t>(from * width), width,
                rows_.begin() + static_cast<ptrdiff_t>(to * width));
    ++to;
    moved = true;
  }
  rows_.resize(static_cast<size_t>(to) * width);
  deadRows_ = 0;
  firstDead_ = 0;
  // Rows that moved up changed their numbers: the index is built anew when
  // the next notification needs it.
  if (moved) {
    index_.clear();
    indexValid_ = false;
  }
}

int32_t TCvdResultSet::RowIndex(int32_t row) {
  Compact();
  if (streaming_ && row > RowCount()) (void)Pull(row);
  return row >= 1 && row <= RowCount() ? row - 1 : -1;
}

int32_t TCvdResultSet::RowRecordNumber(int32_t row) {
  const int32_t at = RowIndex(row);
  return at < 0 ? -1 : FirstOf(at);
}

int32_t TCvdResultSet::RowRecordNumberAt(int32_t row, int32_t position) {
  const int32_t at = RowIndex(row);
  if (at < 0 || position < 0 || position >= width_) return -1;
  return rows_[static_cast<size_t>(at) * width_ + position];
}

void TCvdResultSet::InstallCallbacks(bool on) {
  if (context_ == nullptr) return;
  for (int32_t i = 0; i < context_->Count(); ++i) {
    TCvdAccessor* accessor = context_->GetAccessorAt(i);
    if (accessor == nullptr) continue;
    if (on) {
      accessor->OnRecordMoved = [this](TCvdAccessor& a, int32_t deleted, int32_t movedFrom) {
        OnRecordMoved(a, deleted, movedFrom);
      };
    } else {
      accessor->OnRecordMoved = nullptr;
    }
  }
}

void TCvdResultSet::OnRecordMoved(TCvdAccessor& accessor, int32_t deleted, int32_t movedFrom) {
  if (&accessor != FirstAccessor() || width_ == 0 || rows_.empty()) return;
  if (!indexValid_) BuildIndex();
  // The rows of the deleted record go (they leave the array at the next
  // access by row number).
  const auto gone = index_.equal_range(deleted);
  for (auto it = gone.first; it != gone.second; ++it) {
    rows_[static_cast<size_t>(it->second) * width_ + firstPos_] = kDeadRow;
    ++deadRows_;
    firstDead_ = deadRows_ == 1 ? static_cast<size_t>(it->second)
                                : std::min(firstDead_, static_cast<size_t>(it->second));
  }
  index_.erase(deleted);
  if (movedFrom <= 0 || movedFrom == deleted) return;
  // The moved record now bears the deleted one's number.
  std::vector<int32_t> movedRows;
  const auto moved = index_.equal_range(movedFrom);
  for (auto it = moved.first; it != moved.second; ++it) movedRows.push_back(it->second);
  index_.erase(movedFrom);
  for (const int32_t row : movedRows) {
    rows_[static_cast<size_t>(row) * width_ + firstPos_] = deleted;
    index_.emplace(deleted, row);
  }
}

TCvdAccessor* TCvdResultSet::FirstAccessor() const {
  if (context_ == nullptr || context_->Count() == 0) return nullptr;
  TCvdAccessor* primary = context_->GetPrimaryAccessor();
  return primary != nullptr ? primary : context_->GetAccessorAt(0);
}

TCvdRelation* TCvdResultSet::FirstRelation() const {
  TCvdAccessor* accessor = FirstAccessor();
  return accessor != nullptr ? &accessor->GetRelation() : nullptr;
}

template <class Call>
auto TCvdResultSet::OnFirst(Call call) {
  TCvdRelation* first = FirstRelation();
  // Without a context there is no relation to lock: nothing to do.
  return first == nullptr ? decltype(call(*first)){0} : call(*first);
}

uint16_t TCvdResultSet::FirstHandle() const {
  TCvdAccessor* accessor = FirstAccessor();
  return accessor != nullptr ? accessor->RelationHandle() : 0;
}

TCvdRelation* TCvdResultSet::SourceRelation(int column) const {
  if (column < 1 || column > ColumnCount()) return nullptr;
  if (origins_[static_cast<size_t>(column - 1)]->Kind != TCvdColumnOrigin::kSource) return nullptr;
  const uint16_t handle = GetColumnDef(column).OriginRelation();
  return handle == 0 ? nullptr : session_.RelationOf(handle);
}

int16_t TCvdResultSet::WriteColumn(int column) const {
  if (column < 1 || column > ColumnCount()) return 0;
  if (origins_[static_cast<size_t>(column - 1)]->Kind != TCvdColumnOrigin::kSource) return 0;
  const TCvdColumnDef& def = GetColumnDef(column);
  if (def.Size() == 0 || def.OriginRelation() == 0 || def.OriginRelation() != FirstHandle())
    return 0;
  return static_cast<int16_t>(def.OriginColumn());
}

// ==== fill ====================================================================

int16_t TCvdResultSet::Fill() {
  // Rows are made as they are read only where every one of them could be
  // handed out before the next is made: not when they are sorted.
  if (streamWanted_ && readDepth_ > 0 && index_fields::RawColumn(orderKey_, 1) == 0)
    return StartStream();
  return FillWith([this] { return index_fields::RawColumn(orderKey_, 1) != 0 ? FillSorted() : FillRows(); });
}

int16_t TCvdResultSet::FillGroups(const std::function<int32_t()>& group) {
  return FillWith([&] { return FillGroupRows(group); });
}

int16_t TCvdResultSet::BeginFill() {
  ClearRows();
  if (plan_ == nullptr || context_ == nullptr || context_->Count() == 0) {
    // Filled before it was set up: the caller's mistake, not the data's.
    Services().SetError(kErrInternal, name_);
    return -kErrInternal;
  }
  width_ = context_->Count();
  firstPos_ = context_->IndexOfHandle(FirstHandle());
  if (firstPos_ >= width_) firstPos_ = 0;
  return 0;
}

int16_t TCvdResultSet::FillWith(const std::function<int16_t()>& body) {
  int16_t r = BeginFill();
  if (r < 0) return r;
  {
    TFillScope scope(*this, *context_);
    if ((r = BeginRead()) < 0) return r;
    scope.Began();
    r = body();
  }
  if (r < 0) {
    // A fill that failed half-way leaves no rows that look like a result.
    ClearRows();
    return r;
  }
  TCvdRelation* first = FirstRelation();
  SetAccessMode(width_ == 1 && first != nullptr ? first->AccessMode() : kamRestructure);
  open_ = true;
  return 0;
}

int16_t TCvdResultSet::StartStream() {
  int16_t r = BeginFill();
  if (r < 0) return r;
  // The reader's bracket holds every relation of the plan from here to the
  // last row: the plan needs no bracket of its own.
  r = plan_->Restart();
  if (r < 0) {
    ReleaseAccessors(*context_);
    return r;
  }
  streaming_ = true;
  planRow_ = -1;
  Services().AddWriteWatch(this);
  TCvdRelation* first = FirstRelation();
  SetAccessMode(width_ == 1 && first != nullptr ? first->AccessMode() : kamRestructure);
  open_ = true;
  return 0;
}

int16_t TCvdResultSet::Pull(int32_t rows) {
  if (!streaming_) return streamError_;
  int16_t r = 0;
  try {
    while (RowCount() < rows) {
      if (LimitReached(RowCount()) || !plan_->Next()) {
        r = plan_->LastError();
        EndStream();
        break;
      }
      const size_t at = rows_.size();
      rows_.resize(at + static_cast<size_t>(width_));
      for (int32_t i = 0; i < width_; ++i)
        rows_[at + static_cast<size_t>(i)] = context_->GetAccessorAt(i)->RecordNo();
      if (indexValid_) index_.emplace(rows_[at + static_cast<size_t>(firstPos_)], RowCount() - 1);
      planRow_ = RowCount() - 1;
    }
  } catch (...) {
    // Raised by the plan (a condition that fails on a row): the reader
    // asking for the row gets it as every entry point reports one.
    const TCvdFailure failure = CurrentFailure();
    Services().SetError(failure.Code, failure.Argument);
    r = static_cast<int16_t>(-failure.Code);
    EndStream();
  }
  if (r < 0) streamError_ = r;
  return r;
}

void TCvdResultSet::EndStream() noexcept {
  if (!streaming_) return;
  streaming_ = false;
  planRow_ = -1;
  Services().RemoveWriteWatch(this);
  if (context_ != nullptr) ReleaseAccessors(*context_);
}

void TCvdResultSet::BeforeWrite() {
  // A failure stays in streamError_ for the reader.
  (void)Drain();
}

int16_t TCvdResultSet::FillRows() {
  int16_t r = plan_->Restart();
  if (r < 0) return r;
  std::vector<int32_t> row(static_cast<size_t>(width_));
  while (!LimitReached(RowCount()) && plan_->Next()) {
    for (int32_t i = 0; i < width_; ++i)
      row[static_cast<size_t>(i)] = context_->GetAccessorAt(i)->RecordNo();
    AppendRow(row.data());
  }
  return plan_->LastError();
}

int16_t TCvdResultSet::FillGroupRows(const std::function<int32_t()>& group) {
  int16_t r = plan_->Restart();
  if (r < 0) return r;
  std::vector<int32_t> row(static_cast<size_t>(width_));
  while (plan_->Next()) {
    const int32_t g = group();
    if (g < 0) return static_cast<int16_t>(g);
    if (g != RowCount()) continue;
    for (int32_t i = 0; i < width_; ++i)
      row[static_cast<size_t>(i)] = context_->GetAccessorAt(i)->RecordNo();
    AppendRow(row.data());
  }
  return plan_->LastError();
}

int16_t TCvdResultSet::FillSorted() {
  const uint16_t recordSize = GetRecordSize();
  std::vector<uint8_t> record(recordSize);
  TCvdKeyBuilder builder(*this, orderKey_);
  const TCvdKeyComparer comparer(*this, orderKey_);
  int16_t r = plan_->Restart();
  if (r < 0) return r;
  // Only the key's columns are composed for sorting.
  std::vector<int> keyColumns;
  for (int i = 1; i <= kMaxOrderFields; ++i) {
    const int column = index_fields::FieldColumn(orderKey_, i);
    if (column == 0) break;
    if (column >= 1 && column <= ColumnCount() &&
        std::find(keyColumns.begin(), keyColumns.end(), column) == keyColumns.end())
      keyColumns.push_back(column);
  }
  // Each entry is the row's key followed by its record numbers, so that
  // nothing of a row stays behind in memory when the sort spills.
  const auto rowBytes = static_cast<size_t>(width_) * sizeof(int32_t);
  std::vector<int32_t> row(static_cast<size_t>(width_));
  try {
    TCvdKeySort sort(Services(), comparer, rowBytes);
    const size_t keySize = sort.KeySize();
    int32_t count = 0;
    while (plan_->Next()) {
      for (int32_t i = 0; i < width_; ++i)
        row[static_cast<size_t>(i)] = context_->GetAccessorAt(i)->RecordNo();
      ++count;
      Compose(record.data(), false, &keyColumns);
      uint8_t* entry = sort.Append();
      std::memset(entry, 0, keySize);
      // The key carries the row's number where an index keeps the record
      // number: equal keys so keep the plan's order.
      builder.Build(record.data(), entry, count);
      std::memcpy(entry + keySize, row.data(), rowBytes);
    }
    if ((r = plan_->LastError()) < 0) return r;
    sort.Sort();
    rows_.reserve(static_cast<size_t>(LimitReached(count) ? rowLimit_ : count) *
                  static_cast<size_t>(width_));
    while (!LimitReached(RowCount())) {
      const uint8_t* entry = sort.Next();
      if (entry == nullptr) break;
      std::memcpy(row.data(), entry + keySize, rowBytes);
      AppendRow(row.data());
    }
  } catch (const ECvdEngine&) {
    return KeySortFailure(Services());
  } catch (const std::bad_alloc&) {
    return KeySortFailure(Services());
  }
  return 0;
}

// ==== records =================================================================

int16_t TCvdResultSet::PositionAccessors(int32_t rowIndex) {
  for (int32_t i = 0; i < width_; ++i) {
    TCvdAccessor* accessor = context_->GetAccessorAt(i);
    const int32_t recordNo = rows_[static_cast<size_t>(rowIndex) * width_ + i];
    if (recordNo < 1) {
      // The missing side of an outer join: on no record, as the plan left
      // it, so that every read of its columns answers NULL.
      accessor->StandOnNoRecord();
      continue;
    }
    if (const int16_t r = accessor->GotoRecord(recordNo); r < 0) {
      Services().SetError(-r, accessor->GetRelation().Name());
      return r;
    }
  }
  return 0;
}

int16_t TCvdResultSet::ReadRecord(int32_t row, uint8_t* buffer) {
  // Row 0 is the empty record a new one starts from, as in a table.
  if (row == 0) {
    if (const uint16_t size = GetRecordSize(); size > 0) std::memset(buffer, 0, size);
    return 0;
  }
  const int32_t at = RowIndex(row);
  if (at < 0 || context_ == nullptr) return streamError_ < 0 ? streamError_ : -kErrRecordNotFound;
  // The row the plan just made is where the plan left the accessors.
  if (at != planRow_) {
    // Going back: the plan finishes first, as it cannot come back to where
    // it stood.
    if (const int16_t r = Drain(); r < 0) return r;
    if (const int16_t r = PositionAccessors(at); r < 0) return r;
  }
  ComposeRecord(buffer);
  return 0;
}

void TCvdResultSet::ComposeRecord(uint8_t* buffer) { Compose(buffer, false); }

const std::vector<TCvdResultSet::TComposeColumn>& TCvdResultSet::ComposePlan() {
  const int count = ColumnCount();
  if (composePlanValid_ && composePlan_.size() == static_cast<size_t>(count)) return composePlan_;
  composePlan_.assign(static_cast<size_t>(count), TComposeColumn{});
  for (int c = 1; c <= count; ++c) {
    const TCvdColumnDef& def = GetColumnDef(c);
    TComposeColumn& column = composePlan_[static_cast<size_t>(c - 1)];
    column.Handle = def.OriginRelation();
    column.SourceColumn = def.OriginColumn();
    column.Type = static_cast<uint16_t>(def.Type());
    column.Offset = def.Offset();
    column.NullIndicator = def.HasNullIndicator();
    column.Raw = static_cast<uint16_t>(def.Size() - (column.NullIndicator ? 1 : 0));
  }
  composeRecordSize_ = GetRecordSize();
  composePlanValid_ = true;
  return composePlan_;
}

void TCvdResultSet::Compose(uint8_t* buffer, bool blanks, const std::vector<int>* only) {
  const std::vector<TComposeColumn>& plan = ComposePlan();
  // A result of no columns (the rows an aggregate-only query counts) has a
  // record of no bytes, and its caller's buffer may then be no buffer at all.
  if (composeRecordSize_ > 0) std::memset(buffer, 0, composeRecordSize_);
  if (context_ == nullptr) return;
  std::unique_ptr<TCvdDbContextScope> scope;
  // The source of the column before: columns of one relation follow each
  // other, and its accessor, relation and record serve them all.
  struct TSource {
    uint16_t Handle = 0;
    TCvdAccessor* Accessor = nullptr;
    TCvdRelation* Relation = nullptr;
    const uint8_t* Record = nullptr;
  } last;
  const auto compose = [&](int c) {
    const TComposeColumn& column = plan[static_cast<size_t>(c - 1)];
    // The origin is read here: ColumnOrigins lets a caller change it.
    const TCvdColumnOrigin& origin = *origins_[static_cast<size_t>(c - 1)];
    if (origin.Kind == TCvdColumnOrigin::kSource) {
      if (last.Accessor == nullptr || last.Handle != column.Handle) {
        last = TSource{};
        TCvdAccessor* accessor = context_->GetAccessor(column.Handle);
        if (accessor == nullptr) return;
        const int32_t recordNo = accessor->RecordNo();
        // No record (the missing side of an outer join): the zero bytes say
        // NULL through the column's null indicator.
        if (recordNo < 0 || (recordNo == 0 && !blanks)) return;
        last.Handle = column.Handle;
        last.Accessor = accessor;
        last.Relation = &accessor->GetRelation();
        last.Record = accessor->GetRecordBuffer();
      }
      TCvdRelation& source = *last.Relation;
      const TCvdColumnDef& sourceDef = source.GetColumnDef(column.SourceColumn);
      const uint8_t* record = last.Record;
      const bool sourceNull = sourceDef.HasNullIndicator();
      const uint32_t sourceRaw = sourceDef.Size() - (sourceNull ? 1u : 0u);
      if (static_cast<uint16_t>(sourceDef.Type()) == column.Type && sourceRaw == column.Raw) {
        // Same type and width: the stored bytes are the value.
        std::memcpy(buffer + column.Offset, record + sourceDef.Offset(), column.Raw);
        if (column.NullIndicator)
          buffer[column.Offset + column.Raw] = sourceNull ? record[sourceDef.Offset() + sourceRaw] : 1;
        return;
      }
      CopyColumnValue(record, sourceDef, c, buffer, static_cast<int16_t>(source.GetLevel()));
    } else if (origin.Kind == TCvdColumnOrigin::kComputed && origin.Calculation != nullptr) {
      if (scope == nullptr)
        scope = std::make_unique<TCvdDbContextScope>(StorageSolver(Services()), context_.get());
      TCvdContextCalculation& calc = *origin.Calculation;
      if (calc.PreparedHandle() == 0 || context_->GetAccessor(calc.PreparedHandle()) == nullptr)
        calc.Prepare(FirstHandle());
      TCvdAccessor* accessor = context_->GetAccessor(calc.PreparedHandle());
      TCvdVariant value;
      calc.EvaluateOnRecord(calc.PreparedHandle(), accessor->GetRecordBuffer(), value, *context_);
      SetColumnValue(buffer, c, value);
      // A calculation may have read other records: the next source column
      // looks its source up again.
      last = TSource{};
    }
  };
  if (only != nullptr) {
    for (const int c : *only) compose(c);
    return;
  }
  const int count = ColumnCount();
  for (int c = 1; c <= count; ++c) compose(c);
}

void TCvdResultSet::WriteBack(const uint8_t* buffer, const TCvdBlobDataList& blobs) {
  // The accessor's record is about to change: the plan that stands on it
  // finishes first (a failure stays for the reader).
  (void)Drain();
  TCvdAccessor* accessor = FirstAccessor();
  if (accessor == nullptr) return;
  TCvdRelation& target = accessor->GetRelation();
  uint8_t* record = accessor->GetRecordBuffer();
  for (int c = 1; c <= ColumnCount(); ++c) {
    const int16_t column = WriteColumn(c);
    if (column == 0) continue;
    target.CopyColumnValue(buffer, GetColumnDef(c), column, record,
                           static_cast<int16_t>(GetLevel()));
  }
  for (const TCvdBlobData& blob : blobs) {
    const int16_t column = WriteColumn(blob.Column);
    if (column == 0) continue;
    switch (GetColumnDef(blob.Column).Type()) {
      case ctMemo: accessor->SetMemo(column, blob.Text); break;
      case ctBlob: accessor->SetBlob(column, blob.Text); break;
      case ctWideMemo: accessor->SetWideMemo(column, blob.WideText); break;
      default: break;
    }
  }
}

int16_t TCvdResultSet::ColumnSource(int16_t column, uint16_t& handle, uint16_t& sourceColumn) {
  if (column < 1 || column > ColumnCount()) return kApiUnknownColumn;
  if (origins_[static_cast<size_t>(column - 1)]->Kind != TCvdColumnOrigin::kSource) {
    handle = 0;
    sourceColumn = static_cast<uint16_t>(column);
    return 0;
  }
  const TCvdColumnDef& def = GetColumnDef(column);
  handle = def.OriginRelation();
  sourceColumn = def.OriginColumn();
  return 1;
}

int16_t TCvdResultSet::InitRecord(uint8_t* buffer) {
  if (context_ != nullptr) {
    for (int32_t i = 0; i < context_->Count(); ++i) context_->GetAccessorAt(i)->BlankRecord(true);
  }
  Compose(buffer, true);
  return 0;
}

int32_t TCvdResultSet::AppendRecord(const uint8_t* buffer, const TCvdBlobDataList& blobValues) {
  if (const int16_t r = Drain(); r < 0) return r;
  TCvdAccessor* accessor = FirstAccessor();
  if (accessor == nullptr) return -kErrRecordNotFound;
  // Columns the result does not show start blank, not as a copy of the
  // record the accessor happens to stand on.
  if (accessor->RecordNo() != 0) accessor->BlankRecord(true);
  WriteBack(buffer, blobValues);
  const int16_t r = accessor->AppendRecord();
  accessor->DropPendingValues();
  if (r < 0) return r;
  if (open_ && width_ > 0) {
    Compact();
    std::vector<int32_t> row(static_cast<size_t>(width_), -1);
    row[static_cast<size_t>(firstPos_)] = accessor->RecordNo();
    AppendRow(row.data());
  }
  return RowCount();
}

int16_t TCvdResultSet::ModifyRecord(const uint8_t* newBuffer, const uint8_t*, int32_t row,
                                    const TCvdBlobDataList& blobValues) {
  if (const int16_t r = Drain(); r < 0) return r;
  const int32_t recordNo = RowRecordNumber(row);
  TCvdAccessor* accessor = FirstAccessor();
  if (recordNo < 1 || accessor == nullptr) return -kErrRecordNotFound;
  if (const int16_t r = accessor->GotoRecord(recordNo); r < 0) return r;
  WriteBack(newBuffer, blobValues);
  return accessor->PutRecord(recordNo);
}

int16_t TCvdResultSet::DeleteRecord(const uint8_t*, int32_t row) {
  if (const int16_t r = Drain(); r < 0) return r;
  const int32_t recordNo = RowRecordNumber(row);
  TCvdAccessor* accessor = FirstAccessor();
  if (recordNo < 1 || accessor == nullptr) return -kErrRecordNotFound;
  if (const int16_t r = accessor->GotoRecord(recordNo); r < 0) return r;
  // The relation's notification removes the row (OnRecordMoved).
  return accessor->Delete();
}

int32_t TCvdResultSet::DeleteAll() {
  if (const int16_t r = Drain(); r < 0) return r;
  Compact();
  TCvdAccessor* accessor = FirstAccessor();
  if (accessor == nullptr || rows_.empty()) {
    ClearRows();
    return 0;
  }
  // Highest record first, each once: the table fills a hole with its last
  // record, which then lies above every record still to go, so the numbers
  // of the others stay valid. Rows of a join share a record; deleting it
  // twice would delete the record that moved into its place.
  std::vector<int32_t> records;
  records.reserve(static_cast<size_t>(RowCount()));
  for (int32_t row = 0; row < RowCount(); ++row) records.push_back(FirstOf(row));
  std::sort(records.begin(), records.end(), std::greater<>());
  records.erase(std::unique(records.begin(), records.end()), records.end());
  // One write bracket for all: each delete would otherwise open and flush
  // its own.
  TCvdBracket bracket(accessor->GetRelation(), true);
  if (bracket.Result() < 0) return bracket.Result();
  InstallCallbacks(false);
  int32_t deleted = 0;
  int16_t failure = 0;
  try {
    for (const int32_t recordNo : records) {
      int16_t r =
          recordNo < 1 ? static_cast<int16_t>(-kErrRecordNotFound) : accessor->GotoRecord(recordNo);
      if (r >= 0) r = accessor->Delete();
      if (r >= 0) {
        ++deleted;
      } else if (failure == 0) {
        failure = r;
      }
    }
  } catch (...) {
    ClearRows();
    InstallCallbacks(true);
    throw;
  }
  ClearRows();
  InstallCallbacks(true);
  return deleted > 0 ? deleted : failure;
}

// ==== relation protocol ==========================================================

void TCvdResultSet::ClearColumns() {
  ForgetComposePlan();
  TCvdRelation::ClearColumns();
  origins_.clear();
}

void TCvdResultSet::GetFullPath(std::string& path) {
  if (TCvdRelation* first = FirstRelation()) {
    first->GetFullPath(path);
  } else {
    path.clear();
  }
}

int16_t TCvdResultSet::DoOpen(bool) {
  workRecord_.assign(GetRecordSize(), 0);
  open_ = true;
  return 0;
}

int16_t TCvdResultSet::DoClose() {
  if (open_) {
    workRecord_.clear();
    workRecord_.shrink_to_fit();
  }
  ClearRows(true);
  open_ = false;
  return TCvdRelation::DoClose();
}

void TCvdResultSet::UpdateColumnInfo() {
  ForgetComposePlan();
  TCvdRelation::UpdateColumnInfo();
  uint32_t offset = 0;
  for (int c = 1; c <= ColumnCount(); ++c) {
    TCvdColumnDef& def = GetColumnDef(c);
    def.SetOffset(offset);
    offset += def.Size();
  }
}

uint16_t TCvdResultSet::GetRecordSize() {
  if (ColumnCount() == 0) return 0;
  const TCvdColumnDef& last = GetColumnDef(ColumnCount());
  return static_cast<uint16_t>(last.Offset() + last.Size());
}

int32_t TCvdResultSet::GetRecordCount() {
  // A count of the rows made so far would be taken for all of them.
  if (const int16_t r = Drain(); r < 0) return r;
  Compact();
  return RowCount();
}

int32_t TCvdResultSet::FirstRecordNo() { return NextRecordNo(0); }

int32_t TCvdResultSet::NextRecordNo(int32_t row) {
  Compact();
  if (streaming_ && row >= RowCount()) {
    if (const int16_t r = Pull(row + 1); r < 0) return r;
  }
  if (row >= 0 && row < RowCount()) return row + 1;
  return streamError_ < 0 ? streamError_ : -kErrRecordNotFound;
}

int32_t TCvdResultSet::PriorRecordNo(int32_t row) {
  Compact();
  if (streaming_ && row - 1 > RowCount()) {
    if (const int16_t r = Drain(); r < 0) return r;
  }
  return row >= 2 && row - 1 <= RowCount() ? row - 1 : -kErrRecordNotFound;
}

int32_t TCvdResultSet::LastRecordNo() {
  const int32_t count = GetRecordCount();
  if (count < 0) return count;
  return count >= 1 ? count : -kErrRecordNotFound;
}

int16_t TCvdResultSet::FindColumn(std::string_view name) {
  if (!name.empty() && name.front() == '$') name.remove_prefix(1);
  if (!name.empty() &&
      std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const long n = name.size() <= 6 ? std::stol(std::string(name)) : 0;
    return n >= 1 && n <= ColumnCount() ? static_cast<int16_t>(n) : int16_t{0};
  }
  const size_t dot = name.find('.');
  const std::string_view columnName = dot == std::string_view::npos ? name : name.substr(dot + 1);
  std::string fileName;
  if (dot != std::string_view::npos) {
    fileName = std::string(name.substr(0, dot)) + ".dat";
  }
  for (int c = 1; c <= ColumnCount(); ++c) {
    const TCvdColumnDef& def = GetColumnDef(c);
    const uint8_t kind = origins_[static_cast<size_t>(c - 1)]->Kind;
    if (kind == TCvdColumnOrigin::kEmpty) continue;
    if (dot != std::string_view::npos && kind == TCvdColumnOrigin::kSource) {
      TCvdRelation* source = SourceRelation(c);
      if (source == nullptr) continue;
      std::string sourceFile;
      source->GetFileName(sourceFile);
      if (!SameTextIgnoringCase(sourceFile, fileName)) continue;
      // «table.column» names the column by the source's name as well as by
      // the name the result gave it.
      if (SameTextIgnoringCase(def.Name(), columnName) ||
          (def.OriginColumn() >= 1 && def.OriginColumn() <= source->ColumnCount() &&
           SameTextIgnoringCase(source->GetColumnDef(def.OriginColumn()).Name(), columnName)))
        return static_cast<int16_t>(c);
      continue;
    }
    if (SameTextIgnoringCase(def.Name(), columnName)) return static_cast<int16_t>(c);
  }
  return 0;
}

int16_t TCvdResultSet::GetColumnOrigin(int16_t column, std::string& tableName,
                                       std::string& columnName) {
  if (const int16_t r = CheckColumnNo(column); r < 0) return r;
  TCvdRelation* source = SourceRelation(column);
  if (source == nullptr) {
    tableName.clear();
    columnName.clear();
    return 0;
  }
  return source->GetColumnOrigin(static_cast<int16_t>(GetColumnDef(column).OriginColumn()),
                                 tableName, columnName);
}

void TCvdResultSet::GetColumnName(int16_t column, std::string& name) {
  name.clear();
  const TCvdColumnDef& def = GetColumnDef(column);
  if (origins_[static_cast<size_t>(column - 1)]->Kind != TCvdColumnOrigin::kSource) return;
  TCvdRelation* source = SourceRelation(column);
  if (source == nullptr || def.OriginColumn() < 1 || def.OriginColumn() > source->ColumnCount()) {
    name = def.Name();
    return;
  }
  source->GetName(name);
  name += '.';
  name += source->GetColumnDef(def.OriginColumn()).Name();
}

void TCvdResultSet::GetIdIndexFields(TCvdIndexFields& fields) {
  ClearIndexFields(fields);
  const int16_t autoInc = AutoIncColumn();
  TCvdRelation* source = autoInc > 0 ? SourceRelation(autoInc) : nullptr;
  if (source == nullptr) return;
  // The source's ID key in this result's column numbers; none when a part
  // of it is not shown here.
  TCvdIndexFields own{};
  source->GetIdIndexFields(own);
  const uint16_t handle = GetColumnDef(autoInc).OriginRelation();
  TCvdIndexFields mapped{};
  for (int i = 1; i <= kIndexFieldCount; ++i) {
    const uint16_t column = index_fields::FieldColumn(own, i);
    if (column == 0) break;
    int found = 0;
    for (int c = 1; c <= ColumnCount() && found == 0; ++c) {
      const TCvdColumnDef& def = GetColumnDef(c);
      if (origins_[static_cast<size_t>(c - 1)]->Kind == TCvdColumnOrigin::kSource &&
          def.OriginRelation() == handle && def.OriginColumn() == column)
        found = c;
    }
    if (found == 0 || index_fields::RawColumn(own, i) == index_fields::kExpressionColumn) return;
    const bool descending = index_fields::RawColumn(own, i) != column;
    index_fields::SetEntry(mapped, i,
                           static_cast<uint16_t>(found | (descending ? kKeyDescendingBit : 0)),
                           index_fields::Length(own, i), index_fields::TypeCode(own, i));
  }
  fields = mapped;
}

int16_t TCvdResultSet::ValidateRecord(uint8_t*, uint8_t) {
  // The first relation validates its own record when it stores it; this
  // buffer has the result's layout, not the relation's.
  return 0;
}

int32_t TCvdResultSet::GetCheckCount() {
  TCvdRelation* first = FirstRelation();
  return first != nullptr ? first->GetCheckCount() : 0;
}

TCvdCheckDef& TCvdResultSet::GetCheck(int32_t index) {
  TCvdRelation* first = FirstRelation();
  if (first == nullptr) RaiseUnsupported();
  return first->GetCheck(index);
}

TCvdEngineForeignKeyDef& TCvdResultSet::GetForeignKey(int32_t) { RaiseUnsupported(); }

// ---- blobs and memos: the column's source relation -------------------------------

template <class Read>
auto TCvdResultSet::OnSource(int16_t column, Read read) {
  TCvdRelation* source = SourceRelation(column);
  // A computed or empty column holds no blocks: nothing to read.
  return source == nullptr
             ? decltype(read(*source, column)){0}
             : read(*source, static_cast<int16_t>(GetColumnDef(column).OriginColumn()));
}

int32_t TCvdResultSet::GetBlobSize(int16_t column, int32_t blockNo) {
  return OnSource(column, [&](TCvdRelation& r, int16_t c) { return r.GetBlobSize(c, blockNo); });
}

int32_t TCvdResultSet::GetMemoSize(int16_t column, int32_t blockNo) {
  return OnSource(column, [&](TCvdRelation& r, int16_t c) { return r.GetMemoSize(c, blockNo); });
}

int32_t TCvdResultSet::GetBlobType(int16_t column, int32_t blockNo) {
  return OnSource(column, [&](TCvdRelation& r, int16_t c) { return r.GetBlobType(c, blockNo); });
}

int16_t TCvdResultSet::ReadMemo(int16_t column, int32_t blockNo, std::string& text, bool crAsSpace,
                                int32_t maxLength) {
  text.clear();
  return OnSource(column, [&](TCvdRelation& r, int16_t c) {
    return r.ReadMemo(c, blockNo, text, crAsSpace, maxLength);
  });
}

int16_t TCvdResultSet::ReadBlob(int16_t column, int32_t blockNo, std::string& data) {
  data.clear();
  return OnSource(column, [&](TCvdRelation& r, int16_t c) { return r.ReadBlob(c, blockNo, data); });
}

int16_t TCvdResultSet::ReadWideMemo(int16_t column, int32_t blockNo, std::u16string& text) {
  text.clear();
  return OnSource(column,
                  [&](TCvdRelation& r, int16_t c) { return r.ReadWideMemo(c, blockNo, text); });
}

int16_t TCvdResultSet::WriteContent(uint8_t* buffer, int16_t column, const TContentWrite& write) {
  const int16_t source = WriteColumn(column);
  TCvdAccessor* accessor = FirstAccessor();
  if (source == 0 || accessor == nullptr) {
    Services().SetError(kErrColumnNotFound, std::to_string(column));
    return -kErrColumnNotFound;
  }
  TCvdRelation& target = accessor->GetRelation();
  uint8_t* record = accessor->GetRecordBuffer();
  const int16_t r = write(target, record, source);
  if (r >= 0) {
    CopyColumnValue(record, target.GetColumnDef(source), column, buffer,
                    static_cast<int16_t>(target.GetLevel()));
  }
  return r;
}

int16_t TCvdResultSet::WriteMemo(uint8_t* buffer, int16_t column, std::string_view text) {
  return WriteContent(buffer, column, [&](TCvdRelation& target, uint8_t* record, int16_t source) {
    return target.WriteMemo(record, source, text);
  });
}

int16_t TCvdResultSet::WriteBlob(uint8_t* buffer, int16_t column, std::string_view data) {
  return WriteContent(buffer, column, [&](TCvdRelation& target, uint8_t* record, int16_t source) {
    return target.WriteBlob(record, source, data);
  });
}

int16_t TCvdResultSet::WriteWideMemo(uint8_t* buffer, int16_t column, std::u16string_view text) {
  return WriteContent(buffer, column, [&](TCvdRelation& target, uint8_t* record, int16_t source) {
    return target.WriteWideMemo(record, source, text);
  });
}

// ---- locks: the first relation, reads over all -------------------------------------

bool TCvdResultSet::RefreshIfChanged() {
  bool changed = false;
  if (context_ == nullptr) return false;
  for (int32_t i = 0; i < context_->Count(); ++i) {
    if (context_->GetAccessorAt(i)->GetRelation().RefreshIfChanged()) changed = true;
  }
  return changed;
}

int16_t TCvdResultSet::TryBeginWrite() {
  return OnFirst([](TCvdRelation& r) { return r.TryBeginWrite(); });
}

int16_t TCvdResultSet::LockTable() {
  return OnFirst([](TCvdRelation& r) { return r.LockTable(); });
}

int16_t TCvdResultSet::UnlockTable() {
  return OnFirst([](TCvdRelation& r) { return r.UnlockTable(); });
}

int16_t TCvdResultSet::LockRecord(int32_t row, ICvdRelationObserver* observer) {
  // The first relation knows its own accessors' edits, not those of the
  // accessors on this result; they are asked here, by row, as a table asks.
  for (int i = 0; i < AccessorCount(); ++i) {
    ICvdRelationObserver* other = GetAccessor(i);
    if (other != observer && other->IsEditingRecord(row)) return -kErrRecordLocked;
  }
  const int32_t recordNo = RowRecordNumber(row);
  TCvdRelation* first = FirstRelation();
  if (recordNo < 1 || first == nullptr) return -kErrRecordNotFound;
  return first->LockRecord(recordNo, observer);
}

void TCvdResultSet::MoveRecordLock(int32_t oldRow, int32_t newRow) {
  const int32_t oldNo = RowRecordNumber(oldRow);
  const int32_t newNo = RowRecordNumber(newRow);
  TCvdRelation* first = FirstRelation();
  if (oldNo >= 1 && newNo >= 1 && first != nullptr) first->MoveRecordLock(oldNo, newNo);
}

void TCvdResultSet::UnlockRecord(int32_t row) {
  const int32_t recordNo = RowRecordNumber(row);
  TCvdRelation* first = FirstRelation();
  if (recordNo >= 1 && first != nullptr) first->UnlockRecord(recordNo);
}

uint16_t TCvdResultSet::ReadLockCount() {
  return context_ != nullptr && context_->Count() == 1
             ? OnFirst([](TCvdRelation& r) { return r.ReadLockCount(); })
             : uint16_t{0};
}

uint16_t TCvdResultSet::WriteLockCount() {
  return context_ != nullptr && context_->Count() == 1
             ? OnFirst([](TCvdRelation& r) { return r.WriteLockCount(); })
             : uint16_t{0};
}

int16_t TCvdResultSet::BeginRead() {
  const int16_t r = IsEmptyHandleSet(relations_) ? 0 : session_.BeginReadSet(relations_);
  if (r >= 0) ++readDepth_;
  return r;
}

int16_t TCvdResultSet::EndRead() {
  // Rows made after the reader lets go could see other sessions' writes
  // that earlier rows did not: the plan finishes under the bracket (a
  // failure stays for the reader).
  if (readDepth_ == 1 && streaming_) (void)Drain();
  if (readDepth_ > 0) --readDepth_;
  return IsEmptyHandleSet(relations_) ? 0 : session_.EndReadSet(relations_);
}

int16_t TCvdResultSet::BeginWrite() {
  return OnFirst([](TCvdRelation& r) { return r.BeginWrite(); });
}

int16_t TCvdResultSet::EndWrite() {
  return OnFirst([](TCvdRelation& r) { return r.EndWrite(); });
}

int16_t TCvdResultSet::Flush(bool force) {
  return OnFirst([&](TCvdRelation& r) { return r.Flush(force); });
}

}  // namespace cvd

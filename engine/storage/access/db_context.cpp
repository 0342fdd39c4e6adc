/*
 * Keeps a set of record accessors reachable two ways, directly by relation handle through a slot
 * array and by position through a separate handle order, and compiles and evaluates expressions
 * against that set. Adding, removing, clearing, reordering and restoring take a new stamp, while
 * changing the primary does not. Name lookup turns a column text into a handle and column number,
 * first inside the context and then, on request, through column origins. Expressions work on the
 * solver's current context: compiling switches its primary for a while, and evaluating on a given
 * record swaps that record into the relation's accessor. Scope objects undo both changes, so an
 * exception leaves the context as it was found.
 */
#include "engine/storage/access/db_context.h"

#include <utility>
#include <vector>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/precondition.h"
#include "engine/foundation/base/stamp.h"
#include "engine/foundation/containers/scratch_stack.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/relation/language_access.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/session_context.h"

namespace cvd {

TCvdDbContext::TCvdDbContext(TCvdSessionContext* session) : session_(session) {}

TCvdDbContext::TCvdDbContext(TCvdSessionContext* session, TCvdAccessor& accessor)
    : session_(session) {
  // The context is still empty here, so the add also makes this relation the primary.
  AddAccessor(accessor);
}

TCvdDbContext::~TCvdDbContext() = default;

void TCvdDbContext::AddAccessor(std::unique_ptr<TCvdAccessor> accessor) {
  Precondition(accessor != nullptr, "TCvdDbContext::AddAccessor: no accessor");
  // The reference is taken before the move: with both in one argument list, the pointer could
  // already be empty when it is dereferenced.
  TCvdAccessor& held = *accessor;
  Add(held, std::move(accessor));
}

// An empty owning pointer marks the accessor as borrowed; dropping its slot later leaves the
// accessor itself alive.
void TCvdDbContext::AddAccessor(TCvdAccessor& accessor) { Add(accessor, nullptr); }

void TCvdDbContext::Add(TCvdAccessor& accessor, std::unique_ptr<TCvdAccessor> owned) {
  const uint16_t handle = accessor.RelationHandle();
  // A second entry of one handle would leave the order naming a relation
  // twice and one of the two accessors unreachable.
  Precondition(ValidHandle(handle) && slots_[handle].Accessor == nullptr &&
                   count_ < kMaxRelations,
               "TCvdDbContext::AddAccessor: handle outside 1..254 or already present");
  // Accessor is set for owned and borrowed entries alike, so lookups read this one field and only
  // the slot's destruction cares about Owned.
  slots_[handle].Accessor = &accessor;
  slots_[handle].Owned = std::move(owned);
  order_[count_] = handle;
  // Tests the count, not the primary: a primary left over from Clear is replaced by the next
  // accessor added.
  if (count_ == 0) primary_ = static_cast<int16_t>(handle);
  ++count_;
  stamp_ = NextStamp();
}

void TCvdDbContext::RemoveAccessor(uint16_t handle) {
  if (!ValidHandle(handle)) return;
  // Equals count_ when the order does not list the handle; the order then stays as it is, but the
  // slot is still emptied. Example: removing 9 from the order 4, 9, 2 gives position 1, moves 2 up
  // to it, zeroes position 2 and leaves a count of 2.
  const int32_t position = IndexOfHandle(handle);
  if (position < count_) {
    for (int32_t i = position; i + 1 < count_; ++i) order_[i] = order_[i + 1];
    order_[count_ - 1] = 0;
    --count_;
  }
  slots_[handle] = TSlot{};
  stamp_ = NextStamp();
}

void TCvdDbContext::Clear() {
  for (TSlot& slot : slots_) slot = TSlot{};
  // The old handles stay in order_ but lie beyond the count, where position lookups do not reach;
  // later adds overwrite them from position 0.
  count_ = 0;
  stamp_ = NextStamp();
}

// The qualification is needed: an unqualified call would find this member again and recurse
// without end.
uint64_t TCvdDbContext::NextStamp() noexcept { return cvd::NextStamp(); }

void TCvdDbContext::FreeAccessors() {
  Clear();
  primary_ = 0;
}

// Expects the handle within the session. A global handle such as 517 fails the range check and
// yields nullptr instead of indexing past the slots.
TCvdAccessor* TCvdDbContext::GetAccessor(uint16_t handle) const noexcept {
  return ValidHandle(handle) ? slots_[handle].Accessor : nullptr;
}

TCvdAccessor* TCvdDbContext::GetAccessorAt(int32_t position) const noexcept {
  if (position < 0 || position >= count_) return nullptr;
  return GetAccessor(order_[position]);
}

TCvdAccessor* TCvdDbContext::GetPrimaryAccessor() const noexcept {
  return primary_ < 1 ? nullptr : GetAccessor(static_cast<uint16_t>(primary_));
}

void TCvdDbContext::GetHandleSet(TCvdRelationSet& set) const {
  ClearHandleSet(set);
  for (int32_t i = 0; i < count_; ++i) IncludeHandle(set, order_[i]);
}

// Scans only the first count_ entries, so leftovers behind them cannot match. Callers must compare
// the result with the count before using it as an index.
int32_t TCvdDbContext::IndexOfHandle(uint16_t handle) const noexcept {
  for (int32_t i = 0; i < count_; ++i)
    if (order_[i] == handle) return i;
  return count_;
}

// The stack blocks, pushed in this order: primary (2 bytes), order (508),
// each held accessor's position (handles ascending), count (4).
void TCvdDbContext::SaveState(TCvdStack& stack) {
  uint8_t word[4];
  ThvMemory::WriteSmallInt(word, 0, static_cast<uint16_t>(primary_));
  stack.Push(word, 2);
  // All 254 entries are written whatever the count, which gives the block a fixed size that
  // RestoreState can check.
  uint8_t order[sizeof(uint16_t) * kMaxRelations];
  for (int i = 0; i < kMaxRelations; ++i) ThvMemory::WriteSmallInt(order, 2 * i, order_[i]);
  stack.Push(order, sizeof order);
  // Walking by handle and not by the order lets SetHandleList run between save and restore without
  // upsetting the sequence of the blocks. SavePosition takes no stack, so Stack must be the one
  // the accessors push on.
  for (uint16_t h = 1; h <= kMaxRelations; ++h)
    if (slots_[h].Accessor != nullptr) slots_[h].Accessor->SavePosition();
  ThvMemory::WriteInteger(word, 0, count_);
  stack.Push(word, 4);
}

void TCvdDbContext::RestoreState(TCvdStack& stack) {
  // The whole layout is checked before the first pop: a restore that does
  // not match its save must fail without eating the blocks of whoever
  // pushed below it.
  size_t depth = 0;
  // Depth counts blocks down from the top without popping. With accessors 3 and 7 held, the check
  // meets the count, the blocks of 7, those of 3, the order and finally the primary.
  Precondition(stack.BlockSize(depth++) == 4, "TCvdDbContext::RestoreState: no saved context on top");
  for (uint16_t h = kMaxRelations; h >= 1; --h) {
    if (slots_[h].Accessor == nullptr) continue;
    Precondition(TCvdAccessor::HoldsSavedPosition(stack, depth),
                 "TCvdDbContext::RestoreState: the context's accessors changed since SaveState");
    depth += TCvdAccessor::SavedPositionBlocks();
  }
  Precondition(stack.BlockSize(depth) == sizeof(uint16_t) * kMaxRelations &&
                   stack.BlockSize(depth + 1) == 2,
               "TCvdDbContext::RestoreState: the context's accessors changed since SaveState");
  uint8_t word[4];
  stack.Pop(word, 4);
  // The count's value is known only after its block is popped, so on a mismatch the block goes
  // back first and the stack is whole again when the precondition raises.
  if (ThvMemory::ReadInteger(word, 0) != count_) {
    stack.Push(word, 4);
    Precondition(false, "TCvdDbContext::RestoreState: the context's accessors changed since SaveState");
  }
  // Descending handles mirror the ascending save, so each accessor gets its own blocks back.
  for (uint16_t h = kMaxRelations; h >= 1; --h)
    if (slots_[h].Accessor != nullptr) slots_[h].Accessor->RestorePosition();
  uint8_t order[sizeof(uint16_t) * kMaxRelations];
  stack.Pop(order, sizeof order);
  for (int i = 0; i < kMaxRelations; ++i) order_[i] = ThvMemory::ReadSmallInt(order, 2 * i);
  // The order may differ from the one in force a moment ago, so positions remembered under the old
  // stamp must lapse.
  stamp_ = NextStamp();
  stack.Pop(word, 2);
  primary_ = static_cast<int16_t>(ThvMemory::ReadSmallInt(word, 0));
}

void TCvdDbContext::OpenAllRelations(int16_t primary, std::string_view name) {
  FreeAccessors();
  TCvdDbContext* defaults = session_ != nullptr ? session_->DefaultContext() : nullptr;
  TCvdServices* services = session_ != nullptr ? session_->SessionServices() : nullptr;
  if (defaults != nullptr && services != nullptr) {
    for (uint16_t h = 1; h <= kMaxRelations; ++h) {
      if (defaults->GetAccessor(h) == nullptr) continue;
      auto accessor = std::make_unique<TCvdAccessor>(*services, std::string(name), h);
      // An empty relation leaves the accessor without a record; that is
      // its state, not a failure.
      (void)accessor->First();
      AddAccessor(std::move(accessor));
    }
  }
  // Must come last: the first AddAccessor above has already made the lowest handle the primary.
  primary_ = primary;
}

bool TCvdDbContext::ResolveColumn(std::string_view name, bool searchAll, uint16_t& handle,
                                  uint16_t& column) {
  if (session_ == nullptr) return false;
  TCvdRelationSet set;
  GetHandleSet(set);
  if (FindColumnInRelations(*session_, name, set, handle, column)) return true;
  if (!searchAll) return false;
  // Holds the session's open relations, those of the context included. Only the first match by
  // ascending handle serves as the origin.
  TCvdRelationSet open{};
  for (uint16_t h = 1; h <= kMaxRelations; ++h)
    if (session_->IsRelationOpen(h)) IncludeHandle(open, h);
  uint16_t originHandle = 0, originColumn = 0;
  if (!FindColumnInRelations(*session_, name, open, originHandle, originColumn)) return false;
  // Here the context's order does matter: the first relation in it with a column of that origin
  // wins. Example: the name is column 5 of open table 3, and result set 9 in the context has a
  // column 2 taken from it; the answer is handle 9, column 2.
  for (int32_t position = 0; position < count_; ++position) {
    TCvdAccessor* accessor = GetAccessorAt(position);
    if (accessor == nullptr) continue;
    TCvdRelation& relation = accessor->GetRelation();
    for (int j = 1; j <= relation.ColumnCount(); ++j) {
      const TCvdColumnDef& def = relation.GetColumnDef(j);
      if (def.OriginRelation() == originHandle && def.OriginColumn() == originColumn) {
        handle = accessor->RelationHandle();
        column = static_cast<uint16_t>(j);
        return true;
      }
    }
  }
  return false;
}

bool FindColumnInRelations(TCvdSessionContext& session, std::string_view text,
                           const TCvdRelationSet& set, uint16_t& handle, uint16_t& column) {
  // Writes the outputs only on success, so a failed try leaves them untouched.
  auto lookUp = [&](uint16_t h, std::string_view columnText) {
    TCvdRelation* relation = session.RelationOf(h);
    if (relation == nullptr || !relation->IsOpen()) return false;
    const int16_t found = relation->GetColumnNo(columnText);
    // A number beyond the columns names no column.
    if (found < 1 || found > relation->ColumnCount()) return false;
    handle = h;
    column = static_cast<uint16_t>(found);
    return true;
  };
  if (const size_t dot = text.find('.'); dot != std::string_view::npos) {
    // A qualified name is settled here and never falls back to the bare search. "A.B.C" asks table
    // "A" for column "B.C". The range test precedes the set test so that no handle outside the
    // range reaches the set.
    const int16_t table = session.FindRelation(text.substr(0, dot));
    return table >= 1 && table <= kMaxRelationHandle && HandleInSet(set, table) &&
           lookUp(static_cast<uint16_t>(table), text.substr(dot + 1));
  }
  for (uint16_t h = 1; h <= kMaxRelationHandle; ++h)
    if (HandleInSet(set, h) && lookUp(h, text)) return true;
  return false;
}

TCvdDbContextScope::TCvdDbContextScope(TCvdStorageSolver* solver, TCvdDbContext* context)
    : solver_(solver) {
  // The context must outlive the scope, since the solver refers to it until the destructor swaps
  // the previous one back.
  if (solver_ != nullptr) previous_ = solver_->SwapDbContext(context);
}

TCvdDbContextScope::~TCvdDbContextScope() {
  if (solver_ != nullptr) solver_->SwapDbContext(previous_);
}

TCvdDbContext& CurrentDbContext(TCvdServices& services) {
  TCvdStorageSolver* solver = StorageSolver(services);
  TCvdDbContext* context = solver != nullptr ? solver->CurrentDbContext() : nullptr;
  Precondition(context != nullptr, "the session's solver keeps no database context");
  return *context;
}

namespace {

// Relations name themselves to their expressions by their global handle
// ((session - 1) * 256 + handle); a context holds them by the handle within
// the session.
uint16_t LocalHandleOf(uint16_t handle) { return static_cast<uint16_t>(handle % 256); }

// Puts a context's primary back when a compile ends, also by an exception.
class TPrimaryScope {
 public:
  TPrimaryScope(TCvdDbContext& context, uint16_t handle)
      : context_(context), old_(context.Primary()) {
    // The modulo reduces a global handle to the one the context uses: 517 is handle 5 of session
    // 3, and 517 % 256 = 5.
    context.SetPrimary(static_cast<int16_t>(LocalHandleOf(handle)));
  }
  ~TPrimaryScope() { context_.SetPrimary(old_); }
  TPrimaryScope(const TPrimaryScope&) = delete;
  TPrimaryScope& operator=(const TPrimaryScope&) = delete;

 private:
  TCvdDbContext& context_;
  int16_t old_;
};

// Shows a caller's record through the accessor of a relation for the time
// of one evaluation, and gives the accessor its own record back afterwards,
// also when the evaluation raises.
class TShownRecord {
 public:
  TShownRecord(TCvdDbContext& context, uint16_t handle, const uint8_t* recordBuffer) {
    accessor_ = context.GetAccessor(LocalHandleOf(handle));
    Precondition(accessor_ != nullptr && recordBuffer != nullptr,
                 "evaluation on a record of a relation outside the database context");
    const size_t size = accessor_->GetRelation().GetRecordSize();
    // Copies a full record, so the caller's buffer must hold at least that many bytes. The copy
    // comes before the exchange because a constructor that raises gets no destructor call to swap
    // back.
    buffer_.assign(recordBuffer, recordBuffer + size);
    // Must be read before the exchange, which marks the accessor's record as loaded.
    ownLoaded_ = accessor_->RecordLoaded();
    accessor_->ExchangeRecordBuffer(buffer_);
  }
  ~TShownRecord() {
    accessor_->ExchangeRecordBuffer(buffer_);
    // The exchange counts what it puts back as loaded; a record the
    // accessor had not read yet is read on its next use instead.
    if (!ownLoaded_) accessor_->Invalidate();
  }
  TShownRecord(const TShownRecord&) = delete;
  TShownRecord& operator=(const TShownRecord&) = delete;

 private:
  TCvdAccessor* accessor_;
  std::vector<uint8_t> buffer_;  // the caller's record, then the accessor's own
  bool ownLoaded_ = false;
};

TCvdServices& ServicesOf(TCvdServices* services) {
  Precondition(services != nullptr, "an expression without a session");
  return *services;
}

}  // namespace

// ---- calculation ------------------------------------------------------------

TCvdDbContext& TCvdContextCalculation::GetContext() {
  return CurrentDbContext(ServicesOf(Services()));
}

void TCvdContextCalculation::Prepare(uint16_t handle) {
  TCvdDbContext& context = GetContext();
  TPrimaryScope primary(context, handle);
  Compile(context);
  // Reached only when Compile succeeded; after a failure the previously prepared handle stands.
  // The handle is passed on unreduced.
  SetPreparedHandle(handle);
}

void TCvdContextCalculation::Evaluate(uint16_t handle, const uint8_t* recordBuffer,
                                      TCvdVariant& value) {
  EvaluateOnRecord(handle, recordBuffer, value, GetContext());
}

void TCvdContextCalculation::EvaluateOnRecord(uint16_t handle, const uint8_t* recordBuffer,
                                              TCvdVariant& value, TCvdDbContext& context) {
  // Has to live until the evaluation returns; its destructor puts the accessor's own record back.
  TShownRecord shown(context, handle, recordBuffer);
  EvaluateValue(context, value);
}

// ---- condition --------------------------------------------------------------

TCvdDbContext& TCvdContextCondition::GetContext() {
  return CurrentDbContext(ServicesOf(Services()));
}

void TCvdContextCondition::Prepare(uint16_t handle) {
  TCvdDbContext& context = GetContext();
  TPrimaryScope primary(context, handle);
  Compile(context);
  SetPreparedHandle(handle);
}

// Exchanges no record: the condition sees whatever the context's accessors currently stand on.
bool TCvdContextCondition::Evaluate() { return EvaluateInContext(GetContext()); }

bool TCvdContextCondition::EvaluateRecord(uint16_t handle, const uint8_t* recordBuffer) {
  return EvaluateOnRecord(handle, recordBuffer, GetContext());
}

bool TCvdContextCondition::EvaluateOnRecord(uint16_t handle, const uint8_t* recordBuffer,
                                            TCvdDbContext& context) {
  TShownRecord shown(context, handle, recordBuffer);
  // The result is computed before shown is destroyed, so the condition still sees the caller's
  // record.
  return EvaluateInContext(context);
}

}  // namespace cvd

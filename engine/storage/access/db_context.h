// The database context: the accessors (at most one per relation) that an
// expression of the engine language or of SQL sees while it is compiled and
// evaluated, their order, and the primary relation whose columns an
// expression may name without a table prefix. The session keeps one context
// of its default accessors; cursors, statements and the module compiler
// build temporary ones. The language evaluates in the solver's current
// context; TCvdContextCalculation and TCvdContextCondition are the bases of
// the dialects that compile and evaluate in it.
//
// Ownership: an accessor added as a std::unique_ptr belongs to the context
// and is freed with it (or by RemoveAccessor / FreeAccessors); one added by
// reference is borrowed (a cursor's own accessor, the session's default
// ones) and survives the context, so a temporary context needs no clean-up
// step before it goes.
//
// Thread-safety: one session's thread, under the session's lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/schema/relation_set.h"
// Complete: the context owns accessors, so every includer destroys them.
#include "engine/storage/access/accessor.h"
#include "engine/storage/record/calculation.h"

namespace cvd {

class TCvdAccessor;
class TCvdSessionContext;
class TCvdServices;
class TCvdStack;
class TCvdStorageSolver;
class TCvdVariant;

class TCvdDbContext {
 public:
  // Relation handles run from 1 to kMaxRelations.
  static constexpr int kMaxRelations = 254;
  // The handle order as a block of 16-bit handles.
  using TOrder = std::array<uint16_t, kMaxRelations>;

  // Session is not owned; nullptr for a context outside a session.
  explicit TCvdDbContext(TCvdSessionContext* session = nullptr);
  // A context holding Accessor (borrowed) alone, its relation the primary.
  TCvdDbContext(TCvdSessionContext* session, TCvdAccessor& accessor);
  ~TCvdDbContext();
  TCvdDbContext(const TCvdDbContext&) = delete;
  TCvdDbContext& operator=(const TCvdDbContext&) = delete;

  // Holds the accessor under its relation handle and appends the handle to
  // the order; the first one added while the context is empty becomes the
  // primary. REQUIRES: a handle in 1..kMaxRelations not yet in the context.
  void AddAccessor(std::unique_ptr<TCvdAccessor> accessor);
  void AddAccessor(TCvdAccessor& accessor);
  // Takes the handle out of the order (the ones behind it move up) and
  // frees an owned accessor under it. The primary stays as it is, even
  // when it named this relation.
  void RemoveAccessor(uint16_t handle);
  // Forgets every accessor (owned ones are freed, borrowed ones survive);
  // order and primary keep their values.
  void Clear();
  // As Clear, and the primary becomes 0.
  void FreeAccessors();

  // nullptr when the relation is not in the context or the handle is
  // outside 1..kMaxRelations.
  TCvdAccessor* GetAccessor(uint16_t handle) const noexcept;
  // The accessor at a 0-based position of the order; nullptr outside
  // 0..Count-1.
  TCvdAccessor* GetAccessorAt(int32_t position) const noexcept;
  // nullptr without a primary or when its relation has no accessor here.
  TCvdAccessor* GetPrimaryAccessor() const noexcept;
  void GetHandleSet(TCvdRelationSet& set) const;
  // The 0-based position of the handle in the order; Count when absent.
  int32_t IndexOfHandle(uint16_t handle) const noexcept;
  // Imposes another order on the context's relations (a query plan's join
  // order); count, accessors and primary stay.
  void SetHandleList(const TOrder& order) noexcept {
    order_ = order;
    stamp_ = NextStamp();
  }
  const TOrder& HandleList() const noexcept { return order_; }
  // Without any check: the caller knows the relation.
  void SetPrimary(int16_t handle) noexcept { primary_ = handle; }
  int16_t Primary() const noexcept { return primary_; }
  int32_t Count() const noexcept { return count_; }
  TCvdSessionContext* Session() const noexcept { return session_; }
  // Changes whenever an accessor comes or goes or the order changes, and is
  // never the same for two contexts of the process: whoever keeps what it
  // found in the context (an accessor by handle, a handle's position)
  // keeps it while the stamp stands.
  uint64_t Stamp() const noexcept { return stamp_; }

  // Pushes the primary, the order, each held accessor's position (handles
  // ascending) and the count on Stack; RestoreState pops them in reverse.
  // The context must hold the same accessors at both calls, which is why
  // the popped count is checked, never applied.
  // REQUIRES (RestoreState): a matching SaveState on top of Stack. A stack
  // whose blocks do not have that layout (another kind of block, too few
  // bytes or blocks, another count) raises EhvPreconditionFailed before
  // anything is popped, so nothing below the saved state is touched.
  void SaveState(TCvdStack& stack);
  void RestoreState(TCvdStack& stack);

  // Frees the accessors, then holds a new accessor named Name, on its
  // first record, for every relation that has a default accessor in the
  // session (handles ascending); the primary becomes Primary (0: none).
  // Without a session (or its default context) the context stays empty.
  void OpenAllRelations(int16_t primary, std::string_view name);
  // The relation and column a column name means here: a bare name is
  // looked up in the context's relations by ascending handle (the order
  // plays no part), "Table.Column" in that table when it is in the
  // context. With SearchAll a name found only among the session's other
  // open relations counts when a relation of the context carries a column
  // taken from it (a result set's column with that origin); Handle and
  // Column are then that relation's. False when nothing matches (Handle
  // and Column mean nothing then).
  bool ResolveColumn(std::string_view name, bool searchAll, uint16_t& handle, uint16_t& column);

 private:
  struct TSlot {
    TCvdAccessor* Accessor = nullptr;
    std::unique_ptr<TCvdAccessor> Owned;
  };
  void Add(TCvdAccessor& accessor, std::unique_ptr<TCvdAccessor> owned);
  static bool ValidHandle(uint16_t handle) noexcept {
    return handle >= 1 && handle <= kMaxRelations;
  }
  static uint64_t NextStamp() noexcept;

  TCvdSessionContext* session_;
  std::array<TSlot, kMaxRelations + 1> slots_{};  // slot 0 is never used
  TOrder order_{};
  int32_t count_ = 0;
  int16_t primary_ = 0;
  uint64_t stamp_ = NextStamp();
};

// Installs a context as the solver's current one for a scope (nullptr: the
// session's default one) and puts the previous one back when the scope ends,
// also by an exception. Without a solver it does nothing.
class TCvdDbContextScope {
 public:
  TCvdDbContextScope(TCvdStorageSolver* solver, TCvdDbContext* context);
  ~TCvdDbContextScope();
  TCvdDbContextScope(const TCvdDbContextScope&) = delete;
  TCvdDbContextScope& operator=(const TCvdDbContextScope&) = delete;

 private:
  TCvdStorageSolver* solver_;
  TCvdDbContext* previous_ = nullptr;
};

// A column text among the open relations of Set: "Table.Column" (split at
// the first ".") in that table when its handle is in Set, a bare name in
// the first relation of Set (ascending handles) that has the column. Names,
// numbers and, with the session's option, unique prefixes are accepted
// (TCvdRelation::GetColumnNo). True with the handle and the 1-based column.
bool FindColumnInRelations(TCvdSessionContext& session, std::string_view text,
                           const TCvdRelationSet& set, uint16_t& handle, uint16_t& column);

// The current database context of the session's solver; ECvdEngine (the
// internal-error code) when the session has no solver that keeps one.
TCvdDbContext& CurrentDbContext(TCvdServices& services);

// A value expression compiled and evaluated in a database context: the base
// of the native and SQL dialects. Prepare compiles with the relation as the
// context's primary and puts the old primary back whatever happens;
// Evaluate shows the caller's record through the relation's accessor and
// gives the accessor its own record back whatever happens.
class TCvdContextCalculation : public TCvdCalculation {
 public:
  using TCvdCalculation::TCvdCalculation;

  void Prepare(uint16_t handle) override;
  void Evaluate(uint16_t handle, const uint8_t* recordBuffer, TCvdVariant& value) override;
  void EvaluateOnRecord(uint16_t handle, const uint8_t* recordBuffer, TCvdVariant& value,
                        TCvdDbContext& context);
  // The solver's current context.
  virtual TCvdDbContext& GetContext();

 protected:
  // Bare column names refer to the context's primary relation, qualified
  // ones to its relations; a failure raises ECvdEngine with the coder's code.
  virtual void Compile(TCvdDbContext& context) = 0;
  virtual void EvaluateValue(TCvdDbContext& context, TCvdVariant& value) = 0;
};

// A condition compiled and evaluated in a database context, with the same
// guarantees as TCvdContextCalculation.
class TCvdContextCondition : public TCvdCondition {
 public:
  using TCvdCondition::TCvdCondition;

  void Prepare(uint16_t handle) override;
  bool Evaluate() override;
  bool EvaluateRecord(uint16_t handle, const uint8_t* recordBuffer) override;
  bool EvaluateOnRecord(uint16_t handle, const uint8_t* recordBuffer, TCvdDbContext& context);
  virtual TCvdDbContext& GetContext();

 protected:
  explicit TCvdContextCondition(CopyOf copy) : TCvdCondition(copy) {}
  virtual void Compile(TCvdDbContext& context) = 0;
  // A condition never compiled raises ECvdEngine 7 (RequirePrepared).
  virtual bool EvaluateInContext(TCvdDbContext& context) = 0;
};

}  // namespace cvd

// The database context over in-memory relations: adding and removing
// accessors with the order and the primary, owned and borrowed accessors,
// saving and restoring the whole context on the session's stack, and the
// context bases of the expression dialects, whose primary and record
// buffer come back also when compiling or evaluating raises.
#include "engine/storage/access/db_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/precondition.h"
#include "engine/foundation/containers/scratch_stack.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/relation/language_access.h"
#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd::test {
namespace {

// Runs the database context against five fresh in-memory relations per test, each registered with
// the session under its handle. The tests build accessors on these relations, hand them to
// contexts, and read the results back through the handle order, the primary handle, the relations'
// accessor counts and the Nr in an accessor's record buffer. Two small expression classes stand in
// for the dialects. They receive their context through the solver, so a scope object has to
// install one before they prepare or evaluate. Session, services and the session's stack are
// shared by all objects of a test, which is why stack depths are compared with a starting value
// and a default context is unhooked again.
constexpr uint16_t kHandles[] = {2, 3, 4, 5, 7};

// Indexes relations directly by handle, so the array has eight slots and 0, 1 and 6 stay null. A
// test that uses another handle has to add it to kHandles first, or it dereferences a null
// pointer.
class DbContextTest : public ::testing::Test, protected TDoublesEnvironment {
 protected:
  DbContextTest() {
    for (uint16_t handle : kHandles) {
      auto relation = std::make_unique<TMemoryRelation>(*services, 4,
                                                        "T" + std::to_string(handle) + ".dat");
      relation->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Nr", 0u, ctLongInt));
      EXPECT_EQ(relation->Open(false), 0);
      relation->SetAccessMode(kamRights);
      // Registration hands the session a reference while the fixture keeps ownership; moving the
      // unique_ptr into the array afterwards leaves the relation's address unchanged.
      session->Register(handle, *relation);
      relations[handle] = std::move(relation);
    }
  }
  // Frees the relations while the services and session of the base environment still exist, since
  // base classes are destroyed after this body.
  ~DbContextTest() override {
    for (auto& relation : relations) relation.reset();
  }

  std::unique_ptr<TCvdAccessor> MakeAccessor(uint16_t handle) {
    return std::make_unique<TCvdAccessor>(*services, "Test", handle);
  }
  // Copies the first Count() entries, because the handle list is longer than the order and holds
  // unused slots behind it.
  std::vector<uint16_t> OrderOf(const TCvdDbContext& context) {
    return {context.HandleList().begin(), context.HandleList().begin() + context.Count()};
  }
  // Appends records whose Nr is 1..Count.
  void Fill(uint16_t handle, int32_t count) {
    // On an empty relation Nr equals the record number, so Fill(5, 4) followed by GotoRecord(4)
    // shows Nr 4. The tests rely on this to tell from the buffer which record is loaded.
    TCvdRelation& relation = *relations[handle];
    std::vector<uint8_t> record(relation.GetRecordSize());
    for (int32_t nr = 1; nr <= count; ++nr) {
      relation.PutIntegerValue(record.data(), 1, false, nr);
      ASSERT_GT(relation.AppendRecord(record.data()), 0);
    }
  }
  // Reads the accessor's record buffer and not its record number, so a position that was restored
  // without its data would be noticed.
  int32_t NrShown(TCvdAccessor& accessor) {
    int32_t nr = 0;
    relations[accessor.RelationHandle()]->GetIntegerValue(accessor.GetRecordBuffer(), 1, nr);
    return nr;
  }
  TCvdStorageSolver& Solver() { return *StorageSolver(*services); }

  std::unique_ptr<TMemoryRelation> relations[8];
};

TEST_F(DbContextTest, TheFirstAccessorIsThePrimaryAndOrderFollowsAdditions) {
  TCvdDbContext context(session.get());
  context.AddAccessor(MakeAccessor(5));
  context.AddAccessor(MakeAccessor(3));
  EXPECT_EQ(OrderOf(context), (std::vector<uint16_t>{5, 3}));
  EXPECT_EQ(context.Primary(), 5);
  EXPECT_EQ(context.GetPrimaryAccessor(), context.GetAccessor(5));
  EXPECT_EQ(context.GetAccessorAt(1), context.GetAccessor(3));
  // Positions count from 0, so with two accessors 2 is the first one past the end. It yields null,
  // as does a negative position.
  EXPECT_EQ(context.GetAccessorAt(2), nullptr);
  EXPECT_EQ(context.GetAccessorAt(-1), nullptr);
  EXPECT_EQ(context.GetAccessor(4), nullptr);
  EXPECT_EQ(context.GetAccessor(0), nullptr);
  EXPECT_EQ(context.GetAccessor(255), nullptr);
  EXPECT_EQ(context.IndexOfHandle(3), 1);
  // An absent handle gives Count(), here 2. In an empty context that is 0, which is also the first
  // valid position, so callers must compare the result with Count() before using it.
  EXPECT_EQ(context.IndexOfHandle(4), 2);
  TCvdRelationSet set{}, expected{};
  // Handle 9 is put in beforehand to show that GetHandleSet replaces the contents of the set: the
  // result is {3, 5}, not {3, 5, 9}.
  IncludeHandle(set, 9);
  context.GetHandleSet(set);
  IncludeHandle(expected, 3);
  IncludeHandle(expected, 5);
  EXPECT_EQ(set, expected);

  auto seven = MakeAccessor(7);
  // Passing the accessor by reference only lends it. The unique_ptr is declared before the context
  // and therefore outlives it.
  const TCvdDbContext single(session.get(), *seven);
  EXPECT_EQ(single.Primary(), 7);
  EXPECT_EQ(single.Count(), 1);
  EXPECT_EQ(single.GetPrimaryAccessor(), seven.get());

  const TCvdDbContext empty;
  EXPECT_EQ(empty.GetPrimaryAccessor(), nullptr);
  EXPECT_EQ(empty.IndexOfHandle(5), 0);
}

TEST_F(DbContextTest, AHandleTwiceOrOutsideTheRangeIsRefused) {
  TCvdDbContext context;
  context.AddAccessor(MakeAccessor(5));
  EXPECT_THROW(context.AddAccessor(MakeAccessor(5)), EhvPreconditionFailed);
  EXPECT_THROW(context.AddAccessor(std::unique_ptr<TCvdAccessor>()), EhvPreconditionFailed);
  EXPECT_EQ(OrderOf(context), (std::vector<uint16_t>{5}));
}

TEST_F(DbContextTest, RemovingKeepsThePrimaryAndFreesOnlyOwnedAccessors) {
  // Declared outside the block so that it is still there after the context is destroyed; its
  // relation's accessor count then shows whether the context freed it.
  auto borrowed = MakeAccessor(2);
  {
    TCvdDbContext context;
    context.AddAccessor(MakeAccessor(5));
    context.AddAccessor(*borrowed);
    context.AddAccessor(MakeAccessor(3));
    ASSERT_EQ(relations[5]->AccessorCount(), 1);

    context.RemoveAccessor(5);
    EXPECT_EQ(relations[5]->AccessorCount(), 0);
    EXPECT_EQ(OrderOf(context), (std::vector<uint16_t>{2, 3}));
    // The entries behind a removed handle move up and the vacated slot is zeroed: {5, 2, 3}
    // becomes {2, 3, 0}.
    EXPECT_EQ(context.HandleList()[2], 0);
    // Removing the primary's accessor does not choose another primary. The handle stays 5 while
    // its accessor is null, so GetPrimaryAccessor has to be checked even in a context that is not
    // empty.
    EXPECT_EQ(context.Primary(), 5);
    EXPECT_EQ(context.GetPrimaryAccessor(), nullptr);

    // Not in the context: order and count stay.
    context.RemoveAccessor(7);
    context.RemoveAccessor(0);
    EXPECT_EQ(OrderOf(context), (std::vector<uint16_t>{2, 3}));

    context.Clear();
    EXPECT_EQ(context.Count(), 0);
    // Clear empties the order but leaves the old primary handle. The next accessor added to the
    // empty context takes its place, so 5 becomes 4 below.
    EXPECT_EQ(context.Primary(), 5);
    EXPECT_EQ(relations[3]->AccessorCount(), 0);
    context.AddAccessor(MakeAccessor(4));
    EXPECT_EQ(context.Primary(), 4);
    EXPECT_EQ(context.IndexOfHandle(3), 1);
    EXPECT_EQ(context.IndexOfHandle(2), 1);
    context.AddAccessor(MakeAccessor(7));
  }
  // The borrowed accessor outlives the context; the owned ones went with it.
  EXPECT_EQ(relations[2]->AccessorCount(), 1);
  EXPECT_EQ(relations[4]->AccessorCount(), 0);
  EXPECT_EQ(relations[7]->AccessorCount(), 0);
  EXPECT_EQ(borrowed->RelationHandle(), 2);

  TCvdDbContext context;
  context.AddAccessor(MakeAccessor(3));
  context.FreeAccessors();
  // Unlike Clear, FreeAccessors also resets the primary to 0.
  EXPECT_EQ(context.Primary(), 0);
  EXPECT_EQ(relations[3]->AccessorCount(), 0);
}

TEST_F(DbContextTest, RestoreStatePutsPositionsOrderAndPrimaryBack) {
  Fill(3, 5);
  Fill(5, 4);
  TCvdDbContext context;
  context.AddAccessor(MakeAccessor(3));
  context.AddAccessor(MakeAccessor(5));
  ASSERT_EQ(context.GetAccessor(3)->GotoRecord(2), 0);
  ASSERT_EQ(context.GetAccessor(5)->GotoRecord(4), 0);
  TCvdStack& stack = services->Stack();
  const size_t depth = stack.BlockCount();

  // The saved state is primary 3, order {3, 5} and records 2 and 4. Each of these is changed
  // below, so a part that is not restored would fail its check.
  context.SaveState(stack);
  context.SetPrimary(5);
  // Value-initialised so that the slots behind the two handles are 0, as in a list the context
  // builds itself.
  TCvdDbContext::TOrder reversed{};
  reversed[0] = 5;
  reversed[1] = 3;
  context.SetHandleList(reversed);
  ASSERT_EQ(context.GetAccessor(3)->Last(), 0);
  ASSERT_EQ(context.GetAccessor(5)->First(), 0);
  // A nested save and restore leaves the outer one intact.
  context.SaveState(stack);
  ASSERT_EQ(context.GetAccessor(3)->First(), 0);
  // Returns to the inner state, where relation 3 stood on its last record, 5. The second restore
  // then goes back to record 2, so saves and restores must be paired in last-in, first-out order.
  context.RestoreState(stack);
  EXPECT_EQ(context.GetAccessor(3)->RecordNo(), 5);
  context.RestoreState(stack);

  EXPECT_EQ(stack.BlockCount(), depth);
  EXPECT_EQ(context.Primary(), 3);
  EXPECT_EQ(OrderOf(context), (std::vector<uint16_t>{3, 5}));
  EXPECT_EQ(context.GetAccessor(3)->RecordNo(), 2);
  EXPECT_EQ(context.GetAccessor(5)->RecordNo(), 4);
  EXPECT_EQ(NrShown(*context.GetAccessor(5)), 4);
}

TEST_F(DbContextTest, RestoreStateRefusesAStackWithoutASavedContextOrOtherAccessors) {
  TCvdDbContext context;
  context.AddAccessor(MakeAccessor(3));
  TCvdStack& stack = services->Stack();
  EXPECT_THROW(context.RestoreState(stack), EhvPreconditionFailed);

  const size_t base = stack.BlockCount();
  context.SaveState(stack);
  const size_t depth = stack.BlockCount();
  // The state was saved with one accessor and the context now has two, so it no longer fits. Once
  // accessor 5 is removed, the same saved state is accepted at the end of the test.
  context.AddAccessor(MakeAccessor(5));
  EXPECT_THROW(context.RestoreState(stack), EhvPreconditionFailed);
  EXPECT_EQ(stack.BlockCount(), depth) << "a refused restore pops nothing";
  context.RemoveAccessor(5);

  // Blocks of another kind on top, or the saved state cut short: refused
  // before anything is popped.
  const uint32_t foreign = 1;
  stack.Push(&foreign, 4);
  EXPECT_THROW(context.RestoreState(stack), EhvPreconditionFailed);
  EXPECT_EQ(stack.BlockCount(), depth + 1);
  stack.Drop();
  // Holds two blocks, of 2 and 4 bytes, which do not make up a complete saved context. Both must
  // still be there after the refusal.
  TCvdStack shortStack;
  const uint8_t primary[2] = {3, 0};
  shortStack.Push(primary, 2);
  shortStack.Push(&foreign, 4);
  EXPECT_THROW(context.RestoreState(shortStack), EhvPreconditionFailed);
  EXPECT_EQ(shortStack.BlockCount(), 2u);
  // The refused attempts left the saved blocks intact, so this restore succeeds and brings the
  // stack back to its depth before the save.
  context.RestoreState(stack);
  EXPECT_EQ(stack.BlockCount(), base);
}

TEST_F(DbContextTest, OpenAllRelationsTakesAnAccessorForEveryDefaultOne) {
  Fill(3, 2);
  TCvdDbContext defaults(session.get());
  session->defaultContext = &defaults;
  TCvdDbContext context(session.get());
  context.AddAccessor(MakeAccessor(4));
  // The call first drops the accessor for 4 and then finds no defaults to open. The requested
  // primary is set all the same, so 7 is primary without having an accessor.
  context.OpenAllRelations(7, "Compiler");
  EXPECT_EQ(context.Count(), 0) << "no relation has a default accessor";
  EXPECT_EQ(context.Primary(), 7);
  EXPECT_EQ(relations[4]->AccessorCount(), 0);

  // Added as 5, 3, 2, yet the opened context lists 2, 3, 5: OpenAllRelations goes by ascending
  // handle, not by the order of the default context.
  for (uint16_t h : {5, 3, 2}) defaults.AddAccessor(MakeAccessor(h));
  context.OpenAllRelations(0, "Compiler");
  EXPECT_EQ(OrderOf(context), (std::vector<uint16_t>{2, 3, 5}));
  EXPECT_EQ(context.Primary(), 0);
  EXPECT_EQ(context.GetAccessor(3)->Name(), "Compiler");
  EXPECT_EQ(context.GetAccessor(3)->RecordNo(), 1);
  EXPECT_NE(context.GetAccessor(3), defaults.GetAccessor(3));
  context.OpenAllRelations(3, "ExecText");
  EXPECT_EQ(context.Primary(), 3);
  // One accessor belongs to the default context and one to this call. A third would mean that
  // those of the previous call were still attached.
  EXPECT_EQ(relations[3]->AccessorCount(), 2) << "the earlier ones were freed";
  // The session outlives this local context, so the pointer has to be cleared before the test
  // returns.
  session->defaultContext = nullptr;
}

TEST_F(DbContextTest, ResolveColumnLooksInTheContextByHandleAndThroughOrigins) {
  // Every relation has Nr; T4 also has Code, T7 (outside the context) Extra.
  relations[4]->Columns().Add(std::make_unique<TCvdColumnDef>("Code", 0u, ctLongInt));
  relations[7]->Columns().Add(std::make_unique<TCvdColumnDef>("Extra", 0u, ctLongInt));
  TCvdDbContext context(session.get());
  // 4 is added before 2 so that the order and the ascending handles differ; the first case below
  // depends on it.
  context.AddAccessor(MakeAccessor(4));
  context.AddAccessor(MakeAccessor(2));
  struct TCase {
    const char* Name;
    bool SearchAll;
    bool Found;
    uint16_t Handle, Column;
  };
  const TCase cases[] = {
      {"Nr", false, true, 2, 1},      // ascending handles, not the order
      {"Code", false, true, 4, 2},
      {"T4.Nr", false, true, 4, 1},
      {"T7.Nr", false, false, 0, 0},  // open, but not in the context
      {"T7.Nr", true, false, 0, 0},   // and no column of the context comes from it
      {"Extra", true, false, 0, 0},
      {"Missing", true, false, 0, 0},
      {"T9.Nr", true, false, 0, 0},
      {"9", false, false, 0, 0},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    uint16_t handle = 0, column = 0;
    EXPECT_EQ(context.ResolveColumn(t.Name, t.SearchAll, handle, column), t.Found);
    // Handle and column are compared for found names only; the zeros in the other rows are
    // placeholders.
    if (t.Found) {
      EXPECT_EQ(handle, t.Handle);
      EXPECT_EQ(column, t.Column);
    }
  }
  // A result-set column of T2 taken from T7's Extra answers for it.
  relations[2]->Columns().Add(std::make_unique<TCvdColumnDef>("X", 0u, ctLongInt));
  // Columns count from 1: Nr is column 1 and X column 2, and X now names column 2 of relation 7,
  // Extra, as its origin. Origins are followed only when SearchAll is true, so the same name fails
  // without it and gives handle 2, column 2 with it.
  relations[2]->GetColumnDef(2).SetOrigin(7, 2);
  uint16_t handle = 0, column = 0;
  EXPECT_FALSE(context.ResolveColumn("T7.Extra", false, handle, column));
  ASSERT_TRUE(context.ResolveColumn("T7.Extra", true, handle, column));
  EXPECT_EQ(handle, 2);
  EXPECT_EQ(column, 2);
  EXPECT_TRUE(context.ResolveColumn("Extra", true, handle, column));
  EXPECT_EQ(handle, 2);
}

// ---- the dialect bases ------------------------------------------------------

// Compiles by remembering the primary it saw, evaluates to the Nr that the
// primary relation's accessor shows; "raise" texts raise in either step.
class TNrCalculation final : public TCvdContextCalculation {
 public:
  using TCvdContextCalculation::TCvdContextCalculation;
  bool IsSql() const override { return false; }
  void Unprepare() override { SetPreparedHandle(0); }
  int16_t compiledPrimary = 0;

 protected:
  // Notes the primary before raising, so the value is set even when compiling fails. What the base
  // must undo then is the context's primary, and the prepared handle must stay 0.
  void Compile(TCvdDbContext& context) override {
    compiledPrimary = context.Primary();
    if (Text() == u"raise") throw std::runtime_error("compile");
  }
  void EvaluateValue(TCvdDbContext& context, TCvdVariant& value) override {
    // Needs an earlier Prepare with a handle of this context: for any other handle GetAccessor
    // returns null, and the pointer is used unchecked.
    TCvdAccessor* accessor = context.GetAccessor(static_cast<uint16_t>(compiledPrimary));
    int32_t nr = 0;
    accessor->GetRelation().GetIntegerValue(accessor->GetRecordBuffer(), 1, nr);
    SetVariantInteger(value, false, nr);
    // Raises after the caller's record has been read from the accessor's buffer, so the base has a
    // foreign record to take out again while the exception passes through.
    if (nr == 99) throw std::runtime_error("evaluate");
  }
};

// Holds when the Nr in the prepared relation's accessor is above 2, whatever the text says; 99
// raises instead. The text is kept for Clone and is not parsed.
class TNrCondition final : public TCvdContextCondition {
 public:
  TNrCondition(TCvdServices* services, std::u16string text)
      : TCvdContextCondition(services, std::move(text)) {}
  bool IsSql() const override { return false; }
  std::unique_ptr<TCvdCondition> Clone() const override {
    // Passes on services and text but not the prepared handle, so a clone needs a Prepare of its
    // own.
    return std::make_unique<TNrCondition>(Services(), Text());
  }
  void Unprepare() override { SetPreparedHandle(0); }

 protected:
  void Compile(TCvdDbContext&) override {}
  bool EvaluateInContext(TCvdDbContext& context) override {
    // Must come before the lookup: an unprepared condition has no usable handle, and the accessor
    // pointer below is not checked.
    RequirePrepared();
    int32_t nr = 0;
    TCvdAccessor* accessor = context.GetAccessor(PreparedHandle());
    accessor->GetRelation().GetIntegerValue(accessor->GetRecordBuffer(), 1, nr);
    if (nr == 99) throw std::runtime_error("evaluate");
    return nr > 2;
  }
};

TEST_F(DbContextTest, PrepareCompilesWithTheRelationAsPrimaryAndPutsTheOldOneBack) {
  TCvdDbContext context;
  context.AddAccessor(MakeAccessor(3));
  context.AddAccessor(MakeAccessor(5));
  // Prepare is given just a handle and takes the context from the solver, so the scope has to be
  // in place before it is called.
  const TCvdDbContextScope installed(&Solver(), &context);

  TNrCalculation good(services.get(), u"Nr");
  good.Prepare(5);
  EXPECT_EQ(good.compiledPrimary, 5);
  EXPECT_EQ(good.PreparedHandle(), 5);
  EXPECT_EQ(context.Primary(), 3);

  TNrCalculation bad(services.get(), u"raise");
  // The exception reaches the caller, but the primary is back at 3 and the handle stays 0, so the
  // failed calculation does not count as prepared.
  EXPECT_THROW(bad.Prepare(5), std::runtime_error);
  EXPECT_EQ(bad.PreparedHandle(), 0);
  EXPECT_EQ(context.Primary(), 3);
}

TEST_F(DbContextTest, EvaluationShowsTheCallersRecordAndGivesTheAccessorItsOwnBack) {
  Fill(5, 3);
  TCvdDbContext context;
  context.AddAccessor(MakeAccessor(5));
  TCvdAccessor& accessor = *context.GetAccessor(5);
  ASSERT_EQ(accessor.GotoRecord(2), 0);
  const TCvdDbContextScope installed(&Solver(), &context);
  TCvdRelation& relation = *relations[5];
  std::vector<uint8_t> record(relation.GetRecordSize());

  TNrCalculation calculation(services.get(), u"Nr");
  calculation.Prepare(5);
  TNrCondition condition(services.get(), u"Nr > 2");
  condition.Prepare(5);
  struct TCase {
    int32_t Nr;
    int32_t Value;  // -1: evaluation raises
    bool Meets;
  };
  // None of these Nr values is 2, the one in the accessor's own record, so a caller's record left
  // in the buffer would show in the check after each case, including the one that raises.
  for (const TCase& c : {TCase{7, 7, true}, TCase{1, 1, false}, TCase{99, -1, false}}) {
    relation.PutIntegerValue(record.data(), 1, false, c.Nr);
    TCvdVariant value;
    if (c.Value < 0) {
      EXPECT_THROW(calculation.Evaluate(5, record.data(), value), std::runtime_error);
      EXPECT_THROW(condition.EvaluateRecord(5, record.data()), std::runtime_error);
    } else {
      calculation.Evaluate(5, record.data(), value);
      EXPECT_EQ(VariantToFloat(value), c.Value);
      EXPECT_EQ(condition.EvaluateRecord(5, record.data()), c.Meets);
    }
    EXPECT_EQ(NrShown(accessor), 2) << c.Nr;
  }
  // Without a record: the accessor's own.
  EXPECT_FALSE(condition.Evaluate());
}

TEST_F(DbContextTest, ContextsComeFromTheSolverAndAScopePutsThePreviousOneBack) {
  // Declared before the scopes so that both contexts outlive the solver's pointers to them.
  TCvdDbContext outer, inner;
  EXPECT_THROW(CurrentDbContext(*services), EhvPreconditionFailed);
  {
    const TCvdDbContextScope first(&Solver(), &outer);
    EXPECT_EQ(&CurrentDbContext(*services), &outer);
    try {
      const TCvdDbContextScope second(&Solver(), &inner);
      EXPECT_EQ(&CurrentDbContext(*services), &inner);
      // Leaves the inner scope by exception, so its destructor has to put outer back during
      // unwinding.
      throw std::runtime_error("leaves the scope");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(&CurrentDbContext(*services), &outer);
  }
  // With nothing installed the solver's own method returns null, whereas the free function
  // CurrentDbContext raises, as at the start of this test.
  EXPECT_EQ(Solver().CurrentDbContext(), nullptr);
  // A scope accepts a null solver, so callers need not test for one before creating it.
  const TCvdDbContextScope none(nullptr, &outer);

  TNrCondition unprepared(services.get(), u"Nr > 2");
  // Installed so that the error below does not come from a missing context; the condition was
  // never prepared.
  const TCvdDbContextScope installed(&Solver(), &outer);
  EXPECT_THROW(unprepared.Evaluate(), ECvdEngine);
}

}  // namespace
}  // namespace cvd::test

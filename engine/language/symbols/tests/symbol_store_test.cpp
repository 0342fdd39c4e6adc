// The symbol store: system variables, placement and its limit, scopes and
// local numbers, lookup through visible modules, procedures.
#include "engine/language/symbols/symbol_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/containers/scratch_stack.h"
#include "engine/foundation/containers/sorter.h"
#include "engine/language/values/mello_types.h"

namespace cvd {
namespace {

// A one-dimensional header with bounds 0..Bound.
TCvdArrayHeader Vector(int32_t bound, int32_t elementSize) {
  TCvdArrayHeader h;
  h.DimensionCount = 1;
  h.Bounds[0] = bound;
  h.ElementSize = elementSize;
  // The bound is the last index, so there is one element more: Vector(3, 8) has 4 elements and 32
  // bytes.
  h.ByteSize = (bound + 1) * elementSize;
  return h;
}

// The members are built in this order and destroyed in reverse: the sorter needs the stack and the
// store needs both. The store also outlives the locals of a test body, which matters for hooks
// that capture them.
struct StoreFixture : ::testing::Test {
  TCvdStack stack;
  TCvdSorter sorter{stack};
  TCvdLanguageVariables store{stack, sorter};

  uint16_t Module(const char* name) {
    // Starts at a value that is not success, so the check below also proves that AddModule sets
    // the error on success.
    int16_t error = -1;
    const uint16_t m = store.AddModule(name, std::string("/prg/") + name, error, kModulePlain);
    EXPECT_EQ(error, 0);
    return m;
  }
  // Reads through EvaluateVariable, so it takes ordinary numbers, system numbers above 8192 and
  // local numbers above kFirstLocalNumber alike.
  int64_t IntOf(uint16_t number) {
    TCvdVariant v;
    uint16_t level = 0;
    EXPECT_EQ(store.EvaluateVariable(number, 3, v, level), 0);
    return v.AsInteger();
  }
};

TEST_F(StoreFixture, StartsWithTheInputVariableAndTenSystemVariables) {
  // Has to come before InitSystemVariables, since the path variable is expected to hold this text.
  // The path belongs to the engine and not to the store, so the test sets it back to empty at its
  // end.
  SetEnginePathText("/opt/corvo/");
  EXPECT_EQ(store.HighestVariableNo(), 1);
  EXPECT_EQ(store.GetVariable(1)->Name, "T-Eingabe");
  store.InitSystemVariables();
  // The nine built-in system variables come first, so this one gets place 10, which is number
  // 8202.
  EXPECT_EQ(store.AddSystemVariable(std::make_unique<TCvdSingleVariable>("Error", kVarReadOnly, 0, 1000)), 10);

  const struct {
    const char* name;
    uint16_t kind;
    TMelloType type;
    uint8_t flags;
  } expected[] = {{"Fehler", kDeclScalar, mtInteger, 16},  {"heute", kDeclDefined, mtUntyped, 16},
                  {"jetzt", kDeclDefined, mtUntyped, 16},  {"Zeile", kDeclScalar, mtInteger, 16},
                  {"Seite", kDeclScalar, mtInteger, 16},   {"CVD-Pfad", kDeclScalar, mtString, 16},
                  {"ToMargin", kDeclScalar, mtInteger, 16}, {"SysBrowser", kDeclScalar, mtObject, 16},
                  {"T-Eingabe", kDeclScalar, mtString, 0},  {"Error", kDeclScalar, 1000, 16}};
  for (uint16_t i = 1; i <= 10; ++i) {
    // System variables are numbered from 8193, just above the 8192 ordinary ones, so a number
    // alone tells which table it belongs to.
    const TCvdVariable* v = store.GetVariable(static_cast<uint16_t>(8192 + i));
    ASSERT_NE(v, nullptr) << i;
    EXPECT_EQ(v->Name, expected[i - 1].name);
    EXPECT_EQ(TCvdLanguageVariables::VariableKind(v), expected[i - 1].kind) << v->Name;
    EXPECT_EQ(v->Type, expected[i - 1].type) << v->Name;
    EXPECT_EQ(v->Flags, expected[i - 1].flags) << v->Name;
  }
  EXPECT_EQ(dynamic_cast<TCvdDefVariable*>(store.GetVariable(8194))->Code(), "\xC8\x05\x28\xCF\x21\x29");
  EXPECT_EQ(dynamic_cast<TCvdDefVariable*>(store.GetVariable(8195))->Code(), "\xC8\x04\x28\xCF\x22\x29");
  EXPECT_EQ(IntOf(8199), -2);
  TCvdVariant path;
  store.GetVariable(8198)->GetValue(path);
  EXPECT_EQ(path.Text(), u"/opt/corvo/");
  // Lookups fall back to the system variables; the ordinary "T-Eingabe"
  // (module 0) is found first once module 0 is visible.
  EXPECT_EQ(store.FindVariable("Zeile"), 8196);
  // Place 9 of the system table, 8192 + 9. The ordinary variable of the same name exists as number
  // 1 but belongs to module 0, which is not visible yet.
  EXPECT_EQ(store.FindVariable("T-Eingabe"), 8201);
  store.AddVisibleModule(0);
  EXPECT_EQ(store.FindVariable("T-Eingabe"), 1);
  // Takes the place in the system table, while reading it back needs the full number 8193.
  store.SetSystemVariable(1, -44);
  EXPECT_EQ(IntOf(8193), -44);
  SetEnginePathText("");
}

// Whoever remembers the result of a lookup can compare stamps to learn whether it still holds.
// Each operation that may put another variable behind a number must therefore change the stamp.
TEST_F(StoreFixture, TheChangeStampMovesWheneverANumberMayNameAnotherVariable) {
  const uint16_t m = Module("m.mod");
  store.SetCurrentModule(m);
  store.AddVisibleModule(m);
  const auto a = static_cast<uint16_t>(store.DeclareVariable("a", false, mtInteger));
  const struct {
    const char* What;
    std::function<void()> Change;
  } changes[] = {
      {"declare", [&] { (void)store.DeclareVariable("b", false, mtInteger); }},
      {"replace", [&] {
         // Same name and same number, but another object and type, so a remembered lookup would be
         // wrong although the name still resolves to it.
         store.ReplaceVariable(std::make_unique<TCvdSingleVariable>("a", 0, m, mtString), a);
       }},
      {"free", [&] { store.FreeVariable(a); }},
      {"mark", [&] { (void)store.SetMark(m), (void)store.ReleaseMark(); }},
      {"enter scope", [&] { store.EnterLocalScope(); }},
      {"release scope", [&] { store.ReleaseProcedureVariables(); }},
      {"push state", [&] { store.PushVariableState(); }},
      {"pop state", [&] { store.PopVariableState(); }},
      {"system variable", [&] {
         store.AddSystemVariable(std::make_unique<TCvdSingleVariable>("S", 0, 0, mtInteger));
       }},
      {"clear", [&] { store.Clear(); }},
  };
  // The steps build on each other: the scope that is released was entered one step earlier, and
  // the state that is popped was pushed by the step before. Their order has to stay.
  for (const auto& c : changes) {
    SCOPED_TRACE(c.What);
    const uint64_t before = store.ChangeStamp();
    c.Change();
    EXPECT_NE(store.ChangeStamp(), before);
    // No state has the stamp 0, which leaves 0 free for a caller to mean that nothing is
    // remembered.
    EXPECT_NE(store.ChangeStamp(), 0u);
  }
  // A value written or read leaves every number where it was.
  const auto n = static_cast<uint16_t>(store.DeclareVariable("n", false, mtInteger));
  // Writing and reading values must not move the stamp, or each assignment would make remembered
  // lookups worthless.
  const uint64_t stamp = store.ChangeStamp();
  TCvdVariant v;
  SetVariantInteger(v, false, 5);
  ASSERT_EQ(store.SetVariableValue(n, v), 0);
  EXPECT_EQ(IntOf(n), 5);
  EXPECT_EQ(store.ChangeStamp(), stamp);
  // Another store never shows a stamp this one had.
  TCvdLanguageVariables other{stack, sorter};
  // Stamps differ between stores as well, so a lookup remembered for one store is not mistaken for
  // one made in another, even right after its construction.
  EXPECT_NE(other.ChangeStamp(), stamp);
}

TEST_F(StoreFixture, ACallThatTakesOnlyItsOwnVariablesGivesTheCallersStampBack) {
  const uint16_t m = Module("m.mod");
  store.SetCurrentModule(m);
  store.AddVisibleModule(m);
  const auto a = static_cast<uint16_t>(store.DeclareVariable("a", false, mtInteger));
  // What a procedure call does to the store: mark, parameters, base moved
  // to the mark, locals, and everything given back. Inside runs In.
  const auto call = [&](const std::function<void()>& in) {
    // Notes the state of the caller. EndFrame compares against it and gives the old stamp back if
    // the call touched nothing but its own variables.
    const auto frame = store.BeginFrame();
    const uint16_t module = store.CurrentModule();
    const uint16_t base = store.LocalBase();
    // SetMark returns the mark it replaces. A nested call needs that value at its end to restore
    // the mark of the call around it.
    const uint16_t mark = store.SetMark(m);
    (void)store.DeclareVariable("x", false, mtInteger);
    (void)store.ReleaseMark();
    (void)store.DeclareVariable("y", false, mtFloat);
    in();
    // Comes before EndFrame: the variables of the call must be gone and the base back in place, or
    // the caller's numbers would still count as changed.
    store.RestoreFrame(module, mark, base);
    store.EndFrame(frame);
  };
  // Kept says whether the caller's stamp may come back. It may when just the call's own variables
  // came and went, even through a nested call; it may not once a variable of the caller, the
  // system table or the whole state was touched, also when a nested call did it.
  const struct {
    const char* What;
    std::function<void()> In;
    bool Kept;
  } cases[] = {
      {"own variables only", [] {}, true},
      {"own variable freed", [&] { store.FreeVariable(kFirstLocalNumber + 1); }, true},
      {"a nested call", [&] { call([] {}); }, true},
      {"caller's variable freed", [&] { store.FreeVariable(a); }, false},
      {"caller's variable replaced", [&] {
         store.ReplaceVariable(std::make_unique<TCvdSingleVariable>("a", 0, m, mtString), a);
       }, false},
      {"a nested call frees the caller's variable", [&] { call([&] { store.FreeVariable(a); }); }, false},
      {"system variable added", [&] {
         store.AddSystemVariable(std::make_unique<TCvdSingleVariable>("S", 0, 0, mtInteger));
       }, false},
      {"state pushed and popped", [&] { store.PushVariableState(), store.PopVariableState(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // Cases that free "a" leave its slot empty. It is filled again before the stamp is taken, so
    // every case starts from the same caller.
    if (store.GetVariable(a) == nullptr) {
      store.ReplaceVariable(std::make_unique<TCvdSingleVariable>("a", 0, m, mtInteger), a);
    }
    const uint64_t before = store.ChangeStamp();
    const uint16_t highest = store.HighestVariableNo();
    uint64_t inside = 0;
    call([&] {
      inside = store.ChangeStamp();
      c.In();
    });
    // Inside the call the stamp must differ, because local numbers name other variables there than
    // in the caller.
    EXPECT_NE(inside, before);
    EXPECT_EQ(store.ChangeStamp() == before, c.Kept);
    EXPECT_NE(store.ChangeStamp(), 0u);
    EXPECT_EQ(store.HighestVariableNo(), highest);
    EXPECT_TRUE(store.IsConsistent());
  }
  // A call that leaves a variable of its own behind (a base never moved)
  // changes the caller's numbers.
  const uint64_t before = store.ChangeStamp();
  // There is no RestoreFrame here, so "left" stays in the table above the caller's variables and
  // EndFrame must not give the old stamp back.
  const auto frame = store.BeginFrame();
  (void)store.DeclareVariable("left", false, mtInteger);
  store.EndFrame(frame);
  EXPECT_NE(store.ChangeStamp(), before);
}

TEST_F(StoreFixture, PlacesUpTo8192VariablesThenRefuses) {
  // The built-in variable holds slot 1, so the first declaration gets 2 and each number equals the
  // loop counter up to the limit.
  for (int i = 2; i <= 8192; ++i) ASSERT_EQ(store.DeclareVariable("v" + std::to_string(i), false, mtInteger), i);
  // Declarations return the number of the variable or a negated error code, so a caller has to
  // check the sign before narrowing the result to 16 bits.
  EXPECT_EQ(store.DeclareVariable("late", false, mtInteger), -kErrTooManyVariables);
  EXPECT_EQ(store.HighestVariableNo(), 8192);
  // A freed slot is used again, from the local base up.
  store.FreeVariable(300);
  // The table is still full at the top, but the free slot 300 is found and filled, so the limit
  // applies to occupied slots.
  EXPECT_EQ(store.DeclareVariable("again", false, mtInteger), 300);
  EXPECT_TRUE(store.IsConsistent());
}

TEST_F(StoreFixture, DeclaresEachKindWithItsChecks) {
  TCvdVariant v;
  SetVariantString(v, u"fest", false);
  const int32_t c = store.DeclareConstant("K", v);
  ASSERT_GT(c, 0);
  EXPECT_TRUE(store.IsReadOnly(static_cast<uint16_t>(c)));
  TCvdVariant got;
  uint16_t level = 0;
  ASSERT_EQ(store.EvaluateVariable(static_cast<uint16_t>(c), 3, got, level), 0);
  EXPECT_EQ(got.Text(), u"fest");
  // An object value cannot become a constant; the declaration refuses the type.
  SetVariantObject(v, mtObject, 3, false);
  EXPECT_EQ(store.DeclareConstant("O", v), -kErrTypeMismatch);

  const TCvdArrayHeader h = Vector(3, 8);
  const auto a = static_cast<uint16_t>(store.DeclareArray("A", false, h, mtInteger));
  EXPECT_TRUE(store.IsArrayVariable(a));
  // An array as a whole has no single value, so reading it and assigning to it without an index
  // both fail, each with its own code.
  EXPECT_EQ(store.EvaluateVariable(a, 3, got, level), -kErrSyntax);
  EXPECT_EQ(store.SetVariableValue(a, v), -kErrExpected);
  EXPECT_EQ(store.GetArrayElementCount(a), 4);
  // Here the error code comes back positive, unlike the negated codes of the calls above. A test
  // for a negative result would miss it.
  EXPECT_EQ(store.SortArray(true, a, 2), kErrTypeMismatch);
  const auto byRef = static_cast<uint16_t>(store.DeclareArray("R", true, h, mtInteger));
  // An array passed by reference gets no elements of its own when it is declared.
  EXPECT_EQ(dynamic_cast<TCvdArrayVariable*>(store.GetVariable(byRef))->Storage(), nullptr);
  EXPECT_EQ(store.GetVariable(byRef)->Flags, kVarArray | kVarReference);

  TCvdDefinition def{};
  def[0] = 0xE3;
  const auto s = static_cast<uint16_t>(store.DeclareStatistic("\xE3\x07", mtFloat, def));
  EXPECT_TRUE(store.IsStatisticFunction(s));
  EXPECT_EQ(store.GetVariableDefinition(s), def);
  // A variable without a definition answers one of all zeros, so callers need no separate test for
  // the kind.
  EXPECT_EQ(store.GetVariableDefinition(a), TCvdDefinition{});
}

// The store does not run code itself: a defined variable hands its bytes to OnEvaluate and passes
// result, value and level back.
TEST_F(StoreFixture, DefinedVariablesEvaluateThroughTheHook) {
  std::string seenCode;
  store.OnEvaluate = [&](std::string_view code, uint8_t mode, TCvdVariant& value, uint16_t& level) -> int16_t {
    seenCode = code;
    // Set before the mode is tested, so the level is filled in the failing case as well.
    level = 2;
    if (mode == 9) return -kErrSyntax;
    SetVariantFloat(value, false, mtFloat, 1.5);
    return 0;
  };
  const auto d = static_cast<uint16_t>(store.DeclareDefined("D", TCvdDefinition{}, "\x10\x20"));
  TCvdVariant v;
  uint16_t level = 0;
  EXPECT_EQ(store.EvaluateVariable(d, 3, v, level), 0);
  EXPECT_EQ(seenCode, "\x10\x20");
  EXPECT_EQ(level, 2);
  EXPECT_EQ(v.AsFloat(), 1.5);
  EXPECT_EQ(store.EvaluateVariable(d, 9, v, level), -kErrSyntax) << "the hook's result goes back unchanged";
  // Redefining evaluates the new code at once, which is why the hook has already seen it on the
  // next line. The variable takes its type from that value, here mtFloat.
  EXPECT_EQ(store.RedefineVariable(d, "\x30"), 0);
  EXPECT_EQ(seenCode, "\x30");
  EXPECT_EQ(store.GetVariable(d)->Type, mtFloat);
  // The seam's form answers the type word and the old value buffer.
  uint16_t typeWord = 0;
  std::array<uint8_t, kValueBufferSize> buffer{};
  EXPECT_EQ(store.EvaluateVariableOld(d, 3, typeWord, buffer), 0);
  EXPECT_EQ(typeWord, mtFloat);
}

// Covers the ways a name finds its variable: through the order of the visible list, through a
// module name in front of it, and through the current module alone.
TEST_F(StoreFixture, VisibleModulesShadowAndQualifiedNamesPickTheirModule) {
  const uint16_t a = Module("a.mod");
  const uint16_t b = Module("B");  // no extension given: ".mod" is the default on lookup
  store.SetCurrentModule(a);
  const auto xa = static_cast<uint16_t>(store.DeclareVariable("x", false, mtInteger));
  store.SetCurrentModule(b);
  const auto xb = static_cast<uint16_t>(store.DeclareVariable("x", false, mtInteger));
  store.SetCurrentModule(a);
  const auto ya = static_cast<uint16_t>(store.DeclareVariable("y", false, mtInteger));
  // Visible as b and then a. The list is searched from its end, so a's x hides b's; with the order
  // reversed below, the same name gives b's x.
  store.AddVisibleModule(b);
  store.AddVisibleModule(a);
  EXPECT_EQ(store.FindVariable("x"), xa) << "the last visible module wins";
  store.SetVisibleModules({a, b});
  EXPECT_EQ(store.FindVariable("x"), xb);
  // The part before the dot is looked up as a file name: "A" gets the default extension and
  // matches "a.mod".
  EXPECT_EQ(store.FindVariable("A.x"), xa) << "module names compare without regard to case";
  EXPECT_EQ(store.FindVariable("q.x"), 0) << "an unknown module hides an unqualified x";
  EXPECT_EQ(store.FindVariable("b.y"), 0);
  EXPECT_EQ(store.FindVariable("X"), 0) << "variable names compare exactly";
  EXPECT_EQ(store.FindModuleByFileName("b"), 0) << "B was added without the extension";
  std::vector<uint16_t> taken;
  // Moves the list out of the store and leaves it empty, so even a name that has just been found
  // is unknown until the list is set again.
  store.TakeVisibleModules(taken);
  EXPECT_EQ(store.FindVariable("x"), 0) << "modules outside the list are never found";
  EXPECT_EQ(taken, (std::vector<uint16_t>{a, b}));
  store.SetVisibleModules(std::move(taken));
  // From here just the current module counts: a's x is found although b comes last in the list.
  store.SetModuleOnly(true);
  store.SetCurrentModule(a);
  EXPECT_EQ(store.FindVariable("x"), xa);
  EXPECT_TRUE(store.IsDeclared(0, "y"));
  EXPECT_FALSE(store.IsDeclared(0, "z"));
  (void)ya;
}

TEST_F(StoreFixture, RawByteNamesAreComparedAsBytes) {
  const uint16_t m = Module("m.mod");
  store.SetCurrentModule(m);
  store.AddVisibleModule(m);
  // The two names differ in the middle byte alone and hold unprintable bytes. The explicit length
  // makes each exactly three bytes long.
  const std::string sum("\xE3\x01\x05", 3);
  const std::string avg("\xE3\x0A\x05", 3);
  const auto s1 = static_cast<uint16_t>(store.DeclareStatistic(sum, mtFloat, {}));
  const auto s2 = static_cast<uint16_t>(store.DeclareStatistic(avg, mtFloat, {}));
  EXPECT_EQ(store.FindVariable(sum), s1);
  EXPECT_EQ(store.FindVariable(avg), s2);
  EXPECT_EQ(dynamic_cast<TCvdStatisticFunction*>(store.GetVariable(s2))->Values.size(), 2u);
}

// Follows one procedure through compilation. With g as number 2, the parameter p gets 3 and the
// local l gets 4.
TEST_F(StoreFixture, MarkAndLocalBaseGiveLocalNumbers) {
  const uint16_t m = Module("m.mod");
  store.SetCurrentModule(m);
  store.AddVisibleModule(m);
  const auto g = static_cast<uint16_t>(store.DeclareVariable("g", false, mtInteger));
  // Compiling a procedure: parameters above the mark, then the local scope.
  store.SetMark(m);
  const auto p = static_cast<uint16_t>(store.DeclareVariable("p", false, mtInteger));
  EXPECT_EQ(store.FindVariable("p"), 0) << "lookups start at the mark";
  store.EnterLocalScope();
  // The base is the last number below the local scope, not the first one in it. A local number is
  // therefore the distance from the base: p is 3 - 2 = 1 and l is 4 - 2 = 2, both added to
  // kFirstLocalNumber.
  EXPECT_EQ(store.LocalBase(), g);
  store.ReleaseMark();
  const auto l = static_cast<uint16_t>(store.DeclareVariable("l", false, mtInteger));
  EXPECT_EQ(store.FindVariable("p"), kFirstLocalNumber + 1);
  EXPECT_EQ(store.FindVariable("l"), kFirstLocalNumber + 2);
  EXPECT_EQ(store.FindVariable("g"), g);
  // The way back: AbsoluteNumber adds the base again and returns the slot in the table.
  EXPECT_EQ(store.AbsoluteNumber(kFirstLocalNumber + 2), l);
  EXPECT_EQ(store.LocalVariableCount(), 2);
  // A local of the same name shadows the global.
  const auto g2 = static_cast<uint16_t>(store.DeclareVariable("g", false, mtInteger));
  // Both variables called g are in the same module. The search meets the local one first because
  // it lies higher in the table.
  EXPECT_EQ(store.AbsoluteNumber(store.FindVariable("g")), g2);
  // Removes everything above the base and ends the local scope, so the global g is found again
  // under its old number.
  store.ReleaseProcedureVariables();
  EXPECT_EQ(store.HighestVariableNo(), g);
  EXPECT_EQ(store.LocalBase(), kNoNumber);
  EXPECT_EQ(store.SavedLocalBase(), -1);
  EXPECT_EQ(store.FindVariable("g"), g);
  (void)p;
}

// The run-time frame of a call: the declarations re-created above a mark,
// the local base moved there, and everything undone afterwards.
TEST_F(StoreFixture, EveryActivationOfARecursiveProcedureHasItsOwnVariables) {
  const uint16_t m = Module("m.mod");
  store.SetCurrentModule(m);
  store.AddVisibleModule(m);
  int16_t error = 0;
  TCvdMelloProc* proc = store.AddProcedure("fak", error);
  ASSERT_NE(proc, nullptr);
  AddDeclaration(proc->Declarations, "n", {}, {}, 0, kDeclScalar, mtInteger);
  AddDeclaration(proc->Declarations, "r", {}, {}, 0, kDeclScalar, mtInteger);
  // n is the parameter and r a local, so each activation takes two slots.
  proc->ParameterCount = 1;

  struct Frame {
    uint16_t module, mark, base;
  };
  std::vector<Frame> frames;
  auto call = [&](int64_t n) {
    // Module, mark and base are noted before SetMark changes them. They are all that is needed to
    // return to the caller.
    frames.push_back({store.CurrentModule(), store.Mark(), store.LocalBase()});
    // The declarations go above the mark, and ReleaseMark then moves the local base there. From
    // that point the same local number means the variable of the new activation.
    store.SetMark(m);
    ASSERT_EQ(store.DeclareFromList(proc->Declarations, true), 0);
    store.ReleaseMark();
    TCvdVariant v;
    SetVariantInteger(v, false, n);
    // The code of the procedure uses the same local number at any depth; the base decides which n
    // is meant.
    ASSERT_EQ(store.SetVariableValue(kFirstLocalNumber + 1, v), 0);
  };
  auto ret = [&] {
    const Frame f = frames.back();
    frames.pop_back();
    store.RestoreFrame(f.module, f.mark, f.base);
    // Each declaration keeps a stack of the numbers its activations had. It has to be popped along
    // with the frame, or the caller would go on with the number of a variable that no longer
    // exists.
    TCvdLanguageVariables::PopDeclarationNumbers(proc->Declarations);
  };
  for (int64_t depth = 1; depth <= 3; ++depth) call(depth * 10);
  ASSERT_EQ(proc->Declarations[0].Numbers.size(), 3u);
  // Slot 1 is the built-in variable, so the pairs n and r lie at 2 and 3, 4 and 5, and 6 and 7.
  EXPECT_EQ(proc->Declarations[0].Numbers, (std::vector<uint16_t>{2, 4, 6}));
  EXPECT_EQ(IntOf(kFirstLocalNumber + 1), 30);
  // The base of the third activation is 5, so the first local is 5 + 1 = 6.
  EXPECT_EQ(store.AbsoluteNumber(kFirstLocalNumber + 1), 6);
  ret();
  EXPECT_EQ(IntOf(kFirstLocalNumber + 1), 20) << "the caller's n is back";
  EXPECT_EQ(store.HighestVariableNo(), 5);
  ret();
  EXPECT_EQ(IntOf(kFirstLocalNumber + 1), 10);
  ret();
  EXPECT_EQ(store.HighestVariableNo(), 1);
  EXPECT_EQ(store.LocalBase(), kNoNumber);
  EXPECT_TRUE(proc->Declarations[0].Numbers.empty());
}

TEST_F(StoreFixture, ProceduresPerModuleAndTheirSignatures) {
  const uint16_t a = Module("a.mod");
  const uint16_t b = Module("b.mod");
  int16_t error = 0;
  store.BeginModule(a);
  EXPECT_EQ(store.GetModule(a)->State, kModuleCompiling);
  TCvdMelloProc* pa = store.AddProcedure("P", error);
  ASSERT_NE(pa, nullptr);
  // The name is taken within this module, so the result is null and the reason is in error, here
  // as a positive code.
  EXPECT_EQ(store.AddProcedure("P", error), nullptr);
  EXPECT_EQ(error, kErrDuplicateIdentifier);
  store.EndModule({}, {}, {});
  EXPECT_EQ(store.GetModule(a)->State, kModuleCompiled);
  EXPECT_EQ(store.VisibleModules(), (std::vector<uint16_t>{a}));
  store.BeginModule(b);
  // BeginModule starts a new visible list with the module itself; a is no longer in it until it is
  // added, as a USES clause would do.
  EXPECT_EQ(store.VisibleModules(), (std::vector<uint16_t>{b}));
  store.AddVisibleModule(a);
  EXPECT_EQ(store.FindProcedure("P"), 1) << "a's P is visible through USES";
  TCvdMelloProc* pb = store.AddProcedure("P", error);
  ASSERT_NE(pb, nullptr) << "same name in another module";
  EXPECT_EQ(error, 0);
  store.EndModule({}, {}, {});
  EXPECT_EQ(store.ProcedureCount(), 2);
  EXPECT_EQ(store.FindProcedure("a.P"), 1);
  EXPECT_EQ(store.FindProcedure("b.P"), 2);
  // Matches in spite of the other extension and the lower-case "p": this lookup goes by the base
  // name and ignores case in both names.
  EXPECT_EQ(store.FindProcedureOfModule("B.txt", "p"), 2);
  // BeginModule keeps state on the stack and EndModule takes it off again. A block left over would
  // mean an unbalanced pair.
  EXPECT_TRUE(stack.Empty());

  AddDeclaration(pb->Declarations, "i", {}, {}, 0, kDeclScalar, mtInteger);
  AddDeclaration(pb->Declarations, "s", {}, {}, 1, kDeclScalar, mtString);
  AddDeclaration(pb->Declarations, "a", {}, {}, 1, kDeclArray, mtInteger);
  AddDeclaration(pb->Declarations, "r", {}, {}, 1, kDeclScalar, mtFloat);
  // The name "i" is already in the list, so nothing is added and the first four entries remain the
  // four parameters counted below.
  AddDeclaration(pb->Declarations, "i", {}, {}, 1, kDeclScalar, mtFloat);  // same name: ignored
  AddDeclaration(pb->Declarations, "local", {}, {}, 0, kDeclScalar, mtDate);
  pb->ParameterCount = 4;
  // The parts are "I" for the integer, "Result" for the text by reference, "A" for the array and
  // "r" for the number by reference. The local behind them is not a parameter and leaves no trace.
  EXPECT_EQ(store.ProcedureParamSignature(2), "IResultAr");
  EXPECT_EQ(store.ProcedureParamSignature(1), "");
  // A number beyond the last procedure gives an empty name and no failure.
  EXPECT_EQ(store.ProcedureName(3), "");
}

TEST_F(StoreFixture, ModuleAndProcedureLimits) {
  int16_t error = 0;
  for (int i = 1; i <= 255; ++i) ASSERT_EQ(store.AddModule("m" + std::to_string(i), "", error, 0), i);
  // 0 is not a valid module number and stands for failure. The limit comes from the one byte that
  // holds a module number, which ends at 255.
  EXPECT_EQ(store.AddModule("m256", "", error, 0), 0);
  EXPECT_EQ(error, kErrOutOfMemory) << "module numbers are stored in one byte";
  for (int i = 1; i <= 5000; ++i) ASSERT_NE(store.AddProcedure("p" + std::to_string(i), error), nullptr);
  EXPECT_EQ(store.AddProcedure("late", error), nullptr);
  EXPECT_EQ(error, kErrOutOfMemory);
}

TEST_F(StoreFixture, ClearKeepsModulesAndSystemVariables) {
  store.InitSystemVariables();
  const uint16_t m = Module("m.mod");
  store.SetCurrentModule(m);
  store.AddVisibleModule(m);
  int16_t error = 0;
  store.AddProcedure("p", error);
  store.DeclareVariable("v", false, mtInteger);
  store.Clear();
  EXPECT_EQ(store.ModuleCount(), 1);
  EXPECT_EQ(store.SystemVariableCount(), 9);
  // Clear removes the ordinary variable a new store starts with as well, so the count is 0 and not
  // 1.
  EXPECT_EQ(store.HighestVariableNo(), 0);
  EXPECT_EQ(store.ProcedureCount(), 0);
  EXPECT_TRUE(store.VisibleModules().empty());
  store.ClearModules();
  EXPECT_EQ(store.ModuleCount(), 0);
}

// A procedure of by-value scalars lends the same variable objects to each
// call: in the slots and with the numbers a declared frame would have, at
// their empty values, taken back at the end with whatever the call
// declared above them freed. A call that finds the caller as the last one
// left it gets the stamps of the last one, so the look-ups of its code
// hold; one that does not qualify or runs already answers false.
TEST_F(StoreFixture, AKeptFrameLendsTheSameVariablesToEachCallAndTakesThemBack) {
  const uint16_t m = Module("m.mod");
  store.SetCurrentModule(m);
  store.AddVisibleModule(m);
  const auto a = static_cast<uint16_t>(store.DeclareVariable("a", false, mtInteger));
  int16_t error = 0;
  TCvdMelloProc* p = store.AddProcedure("p", error);
  ASSERT_NE(p, nullptr);
  // x is the parameter, s and o are locals. All three are by-value scalars, which is the condition
  // for lending a frame.
  p->ParameterCount = 1;
  // Three types whose leftovers would show in different ways: a number, a text, and an object that
  // has to be reported when it is released.
  AddDeclaration(p->Declarations, "x", {}, {}, 0, kDeclScalar, mtInteger);
  AddDeclaration(p->Declarations, "s", {}, {}, 0, kDeclScalar, mtString);
  AddDeclaration(p->Declarations, "o", {}, {}, 0, kDeclScalar, mtObject);
  std::vector<int32_t> freed;
  store.OnFreeObject = [&](int32_t id) { freed.push_back(id); };

  std::vector<TCvdVariable*> objects;
  uint64_t runStamp = 0;
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    // The first two calls find the same caller, with slots 3 to 5 for the frame. Before the third
    // one "b" takes slot 3, so the frame moves to 4 to 6 and the stamp of the last run no longer
    // applies.
    if (call == 2) (void)store.DeclareVariable("b", false, mtInteger);  // the caller changed
    const uint16_t highest = store.HighestVariableNo();
    const uint64_t callerStamp = store.ChangeStamp();
    // Carries what one call has to remember from entering to leaving; it goes unchanged to
    // ReleaseKeptMark and LeaveKeptFrame.
    TCvdLanguageVariables::TKeptCall kept;
    ASSERT_TRUE(store.EnterKeptFrame(*p, kept));
    EXPECT_EQ(store.HighestVariableNo(), highest + 3);
    // The variables are placed above the mark and the base has not moved yet, so arguments can
    // still be evaluated with the caller's numbers.
    EXPECT_EQ(store.Mark(), highest);
    for (uint16_t i = 0; i < 3; ++i) {
      EXPECT_EQ(p->Declarations[i].Numbers, (std::vector<uint16_t>{static_cast<uint16_t>(highest + 1 + i)}));
    }
    // Empty values, whatever the call before left.
    EXPECT_EQ(IntOf(highest + 1), 0);
    TCvdVariant v;
    uint16_t level = 0;
    ASSERT_EQ(store.EvaluateVariable(highest + 2, 3, v, level), 0);
    EXPECT_TRUE(v.Text().empty());
    if (call < 2) {
      if (call == 0) {
        for (uint16_t i = 1; i <= 3; ++i) objects.push_back(store.GetVariable(highest + i));
      } else {
        for (uint16_t i = 1; i <= 3; ++i) EXPECT_EQ(store.GetVariable(highest + i), objects[i - 1]);
      }
    }
    // The same procedure again while this call runs declares its own.
    TCvdLanguageVariables::TKeptCall nested;
    // The objects are already lent out. A recursive call must get variables of its own, or it
    // would overwrite those of the running one; the refusal must also leave the open frame
    // untouched.
    EXPECT_FALSE(store.EnterKeptFrame(*p, nested));

    // Moves the local base to the mark, as ReleaseMark does for a declared frame. From here
    // kFirstLocalNumber + 1 is x.
    store.ReleaseKeptMark(kept);
    EXPECT_EQ(store.LocalBase(), highest);
    EXPECT_EQ(store.GetVariable(kFirstLocalNumber + 1)->Name, "x");
    if (call == 1) {
      // Same caller and same slots as last time, so the stamp of that run is valid again and
      // lookups remembered for the procedure's code still hold.
      EXPECT_EQ(store.ChangeStamp(), runStamp);
    } else if (call == 2) {
      EXPECT_NE(store.ChangeStamp(), runStamp);
    }
    runStamp = store.ChangeStamp();
    TCvdVariant text, object;
    SetVariantString(text, u"abc", false);
    SetVariantObject(object, mtObject, 17 + call, false);
    ASSERT_EQ(store.SetVariableValue(kFirstLocalNumber + 2, text), 0);
    // A variable the call makes itself, above the lent ones. It does not belong to the kept set
    // and has to be freed on leaving.
    ASSERT_EQ(store.SetVariableValue(kFirstLocalNumber + 3, object), 0);
    (void)store.DeclareVariable("late", false, mtInteger);
    store.LeaveKeptFrame(p, kept);
    EXPECT_EQ(store.HighestVariableNo(), highest);
    // The call touched nothing of the caller, so the caller's stamp comes back with the old
    // highest number.
    EXPECT_EQ(store.ChangeStamp(), callerStamp);
    for (const TCvdLocalVarDef& d : p->Declarations) EXPECT_TRUE(d.Numbers.empty());
    // The object is released when the call ends, although the variable that held it is kept for
    // the next call.
    EXPECT_EQ(freed.back(), 17 + call);
    EXPECT_TRUE(store.IsConsistent());
  }
  EXPECT_EQ(IntOf(a), 0);
  // One report for each call: emptying the variables on entering the next call does not report the
  // same object twice.
  EXPECT_EQ(freed.size(), 3u);

  // A variable parameter or an array is declared afresh by each call.
  TCvdMelloProc* q = store.AddProcedure("q", error);
  AddDeclaration(q->Declarations, "r", {}, {}, 1, kDeclScalar, mtInteger);
  TCvdMelloProc* w = store.AddProcedure("w", error);
  AddDeclaration(w->Declarations, "v", Vector(3, 8), {}, 0, kDeclArray, mtInteger);
  TCvdLanguageVariables::TKeptCall none;
  EXPECT_FALSE(store.EnterKeptFrame(*q, none));
  EXPECT_FALSE(store.EnterKeptFrame(*w, none));
  // The store belongs to the fixture and outlives the local list that the hook writes to, so the
  // hook is removed before the list goes.
  store.OnFreeObject = nullptr;
}

TEST_F(StoreFixture, FreeingAnObjectVariableTellsTheHook) {
  std::vector<int32_t> freed;
  store.OnFreeObject = [&](int32_t id) { freed.push_back(id); };
  const auto o = static_cast<uint16_t>(store.DeclareVariable("o", false, mtObject));
  TCvdVariant v;
  SetVariantObject(v, mtObject, 17, false);
  store.SetVariableValue(o, v);
  store.DeclareVariable("i", false, mtInteger);
  store.Clear();
  // Just the object variable is reported, with the id it held; freeing the integer does not call
  // the hook.
  EXPECT_EQ(freed, (std::vector<int32_t>{17}));
  store.OnFreeObject = nullptr;
}

TEST_F(StoreFixture, ArraysByNumber) {
  const auto s = static_cast<uint16_t>(store.DeclareArray("s", false, Vector(4, 4), mtString));
  auto* a = dynamic_cast<TCvdArrayVariable*>(store.GetVariable(s));
  // Fills slots 0 to 2 of 5 with gamma, Beta and alpha, leaving the last two empty for the checks
  // below.
  for (int32_t i = 0; i < 3; ++i) {
    TCvdVariant v;
    SetVariantString(v, i == 1 ? u"Beta" : i == 0 ? u"gamma" : u"alpha", false);
    a->SetElement(std::vector<int32_t>{i}, v);
  }
  EXPECT_EQ(store.FindStringElement(s, "Beta"), 1);
  EXPECT_EQ(store.FindStringElement(s, "beta"), -1);
  EXPECT_EQ(store.FindStringElement(s, ""), -1) << "empty slots never match";
  std::vector<std::string> list;
  ASSERT_TRUE(store.StringArrayToList(s, list));
  // The list ends at the first empty slot, so three texts come out of five slots.
  EXPECT_EQ(list, (std::vector<std::string>{"gamma", "Beta", "alpha"}));
  EXPECT_EQ(store.SortArray(true, s, 100), 0) << "n is lowered to the bound";
  ASSERT_TRUE(store.StringArrayToList(s, list));
  // After sorting, slots 0 and 1 are empty and the list stops before its first entry. The texts
  // are still there, as the next line shows.
  EXPECT_EQ(list, std::vector<std::string>{}) << "the two empty slots sort first";
  // alpha stands directly behind the empty slots and so before Beta, although "B" has the smaller
  // byte value: sorting ignores case, while the search above does not.
  EXPECT_EQ(store.FindStringElement(s, "alpha"), 2);

  const auto n = static_cast<uint16_t>(store.DeclareArray("n", false, Vector(4, 8), mtInteger));
  const int64_t raw[5] = {4, -1, 99, 4, 0};
  EXPECT_EQ(store.WriteArrayBytes(n, raw, sizeof raw), 0);
  EXPECT_EQ(store.FindIntegerElement(n, 99), 2);
  // The value 4 is in slots 0 and 3; the search returns the lower one.
  EXPECT_EQ(store.FindIntegerElement(n, 4), 0);
  // 16 bytes cover the first two elements. The rest keeps its contents, which is why 99 can still
  // be read from slot 2 below.
  EXPECT_EQ(store.WriteArrayBytes(n, raw, 16), 0) << "fewer bytes than the buffer";
  int64_t back[6] = {7, 7, 7, 7, 7, 7};
  // Asks for 48 bytes from an array of 40. The copy ends with the array, so the sixth number in
  // the buffer keeps its 7.
  store.ReadArrayBytes(n, back, sizeof back);
  EXPECT_EQ(back[2], 99);
  EXPECT_EQ(back[5], 7) << "no more than the byte size is copied";
  store.ResetArray(n);
  EXPECT_EQ(store.FindIntegerElement(n, 99), -1);
  EXPECT_EQ(store.RedimensionArray(n, {9}), 0);
  // The new bound 9 gives 10 elements of 8 bytes.
  EXPECT_EQ(store.GetArrayByteSize(n), 80);
  EXPECT_EQ(store.GetArrayDimensionCount(n), 1);
}

}  // namespace
}  // namespace cvd

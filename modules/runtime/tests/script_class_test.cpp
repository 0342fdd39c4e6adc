// Script classes made of modules: `class` on the first line registers the
// module as a class named after its file; its fields come before its
// procedures among the members; instances keep their own fields; a loaded
// program registers its classes again and an unload or reset removes them.
#include <gtest/gtest.h>

#include "engine/language/objects/script_objects.h"
#include "engine/language/objects/user_stack.h"
#include "engine/language/interpreter/module_solver.h"
#include "engine/language/objects/script_objects.h"
#include "engine/language/symbols/symbol_store.h"
#include "modules/compiler/script_class.h"
#include "modules/runtime/module_runner.h"
#include "modules/runtime/program_file.h"
#include "modules/testing/module_fixture.h"

namespace cvd::test {
namespace {

// Ratio is declared twice here, yet the tests expect five members, two fields and three
// procedures, so a repeated declaration must not add a member or shift the numbers of those after
// it.
constexpr std::string_view kCounterModule =
    "class\n"
    "vardef Ratio : Real\n"
    "vardef Label : String\n"
    "vardef Ratio : Real\n"
    "procedure Add(n: Integer; var m: Integer): Integer\n return n * 2\nendproc\n"
    "procedure Bump: Real\n Ratio := Ratio + 1\n return Ratio\nendproc\n"
    "procedure Third\nendproc\n";

class ScriptClasses : public TModuleCompilerFixture {
 protected:
  int16_t CompileCounter() {
    return compiler_->CompileDirect(TCvdCompiler::SplitLines(kCounterModule), "Counter.mod");
  }
  // Looks the class up afresh on each call, so the result follows compiles, resets and unloads. It
  // is nullptr when the class found under the id is not a native script class; callers assert on
  // that before using it.
  static TCvdNativeMelloObjectClass* CounterClass() {
    const TMelloType id = ObjectClasses().IndexOfName("Counter");
    return dynamic_cast<TCvdNativeMelloObjectClass*>(ObjectClasses().GetClass(id));
  }
  // Member Member of Object set to the value in Entry, then read back into
  // a fresh result entry.
  static TUserStackEntry SetAndGet(TMelloObject& object, uint16_t member, TUserStackEntry entry) {
    // A write passes three entries with the value in Entries[2]; a read passes one and gets its
    // result in Entries[0]. The last argument of Invoke tells them apart: false writes, true
    // reads. The separate stack for the read makes sure that the value comes from the object and
    // is not left over from the write.
    TUserStack stack;
    stack.Count = 3;
    stack.Entries[2] = entry;
    EXPECT_EQ(object.Invoke(member, stack, true, false), 0);
    TUserStack get;
    get.Count = 1;
    EXPECT_EQ(object.Invoke(member, get, true, true), 0);
    return get.Entries[0];
  }
};

TEST_F(ScriptClasses, AClassModuleOffersItsFieldsThenItsProcedures) {
  ASSERT_EQ(CompileCounter(), 0) << compiler_->ErrorArgument();
  const TMelloType id = ObjectClasses().IndexOfName("Counter");
  // Classes made from modules get ids inside a range of their own, so an id outside these bounds
  // means that the name was found as some other class, or not at all.
  ASSERT_GE(id, kFirstProgramClass);
  ASSERT_LE(id, kLastProgramClass);
  TCvdNativeMelloObjectClass* cls = CounterClass();
  ASSERT_NE(cls, nullptr);
  ASSERT_EQ(cls->MemberCount(), 5);
  const char* names[] = {"Ratio", "Label", "Add", "Bump", "Third"};
  for (int i = 1; i <= 5; ++i) {
    TMemberAttributes m;
    ASSERT_TRUE(cls->GetMember(i, m));
    EXPECT_EQ(m.Name, names[i - 1]);
    // Flag1 is set for members 1 and 2, the fields, and clear for the three procedures after them.
    EXPECT_EQ(m.Flag1, i <= 2) << i;
  }
  TMemberAttributes add;
  ASSERT_TRUE(cls->GetMember(3, add));
  // Two parameters give three entries because entry 0 describes the result. The parameters start
  // at entry 1, where a plain one such as n has mode 0 and a var one such as m has mode 2.
  ASSERT_EQ(add.Signature.size(), 3U);
  EXPECT_EQ(add.Signature[0].Type, mtInteger);
  EXPECT_EQ(add.Signature[0].Mode, 1);
  EXPECT_EQ(add.Signature[1].Name, "n");
  EXPECT_EQ(add.Signature[1].Mode, 0);
  EXPECT_EQ(add.Signature[2].Mode, 2);
  // Members count from 1, so with five members 6 is the first number past the end.
  EXPECT_FALSE(cls->GetMember(6, add));
  // A class module declares fields, not variables.
  EXPECT_EQ(compiler_->Variables().FindVariable("Ratio"), 0);
}

TEST_F(ScriptClasses, TwoInstancesHoldSeparateFieldsOfEveryType) {
  ASSERT_EQ(CompileCounter(), 0) << compiler_->ErrorArgument();
  TCvdNativeMelloObjectClass* cls = CounterClass();
  ASSERT_NE(cls, nullptr);
  const TMelloType id = ObjectClasses().IndexOfName("Counter");
  std::unique_ptr<TMelloObject> a = cls->CreateInstance(0, id);
  std::unique_ptr<TMelloObject> b = cls->CreateInstance(0, id);
  TUserStackEntry real;
  real.Kind = kStackReal;
  real.Real = 2.5;
  TUserStackEntry got = SetAndGet(*a, 1, real);
  EXPECT_EQ(got.Kind, kStackReal);
  EXPECT_EQ(got.Real, 2.5);
  TUserStackEntry integer;
  integer.Kind = kStackInteger;
  integer.Integer = 7;
  // The Real field of b takes the integer 7 and gives it back as 7.0. Reading a again afterwards
  // must still give 2.5, which shows that the write to b did not reach a.
  got = SetAndGet(*b, 1, integer);
  EXPECT_EQ(got.Real, 7.0);
  TUserStack again;
  again.Count = 1;
  ASSERT_EQ(a->Invoke(1, again, true, true), 0);
  EXPECT_EQ(again.Entries[0].Real, 2.5);

  TUserStackEntry text;
  text.Kind = kStackString;
  SetWideBuffer(text.Text, u"Zähler");
  got = SetAndGet(*a, 2, text);
  // The source text is cleared before got is checked, so the entry read back must hold a buffer of
  // its own. Text buffers in these entries are cleared by hand through SetWideBuffer.
  SetWideBuffer(text.Text, nullptr);
  EXPECT_EQ(got.Kind, kStackString);
  EXPECT_EQ(WideBufferText(got.Text), u"Zähler");
  SetWideBuffer(got.Text, nullptr);
  // A number does not go into a String field; the other instance's stays empty.
  got = SetAndGet(*a, 2, integer);
  // SetAndGet also expects 0 from the write, so the refused number is not reported as an error;
  // the field simply keeps its text.
  EXPECT_EQ(WideBufferText(got.Text), u"Zähler");
  SetWideBuffer(got.Text, nullptr);
  TUserStack empty;
  empty.Count = 1;
  ASSERT_EQ(b->Invoke(2, empty, true, true), 0);
  EXPECT_EQ(WideBufferText(empty.Entries[0].Text), u"");
  SetWideBuffer(empty.Entries[0].Text, nullptr);
}

TEST_F(ScriptClasses, AMethodRunsOnTheFieldsOfTheObjectItIsCalledFor) {
  ASSERT_EQ(CompileCounter(), 0) << compiler_->ErrorArgument();
  TCvdModuleRunner runner(*compiler_);
  const TMelloType id = ObjectClasses().IndexOfName("Counter");
  ICvdModuleSolver& solver = compiler_->Solver();
  const uint16_t a = solver.NewObjectOf(id);
  const uint16_t b = solver.NewObjectOf(id);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  const uint16_t bump = compiler_->Variables().FindProcedure("Bump");
  ASSERT_NE(bump, 0);
  const auto run = [&](uint16_t object) {
    TCvdVariant result;
    EXPECT_EQ(runner.CallProcedure(object, nullptr, result, bump), 0);
    return result.AsFloat();
  };
  // Bump adds 1 to Ratio and returns it. The call for b between the calls for a must start from
  // b's own 0 and give 1, and a must then go on from 2 to 3.
  EXPECT_EQ(run(a), 1.0);
  EXPECT_EQ(run(a), 2.0);
  EXPECT_EQ(run(b), 1.0);
  EXPECT_EQ(run(a), 3.0);
  solver.Objects().FreeObject(a);
  solver.Objects().FreeObject(b);
}

TEST_F(ScriptClasses, ALoadedProgramRegistersItsClassesAgainAndAnUnloadRemovesThem) {
  ASSERT_EQ(CompileCounter(), 0) << compiler_->ErrorArgument();
  const std::string file = dir_.EngineName() + "\\counter.prg";
  ASSERT_EQ(SaveProgram(*compiler_, file), 0);
  // Reset takes the class away, so the one found after LoadProgram can only have come from the
  // file.
  compiler_->Reset();
  EXPECT_EQ(ObjectClasses().IndexOfName("Counter"), 0);
  ASSERT_EQ(LoadProgram(*compiler_, file), 0);
  ASSERT_NE(CounterClass(), nullptr);
  EXPECT_EQ(CounterClass()->MemberCount(), 5);
  EXPECT_EQ(UnloadProgram(*compiler_), 0);
  EXPECT_EQ(ObjectClasses().IndexOfName("Counter"), 0);
  // A class name another class holds is refused where the module says class.
  ASSERT_EQ(CompileCounter(), 0);
  TCvdCompiler other(*session_);
  // The second compiler sees the first one's class. COUNTER collides with Counter, so names are
  // compared without regard to case, and the error argument is the class name without the
  // extension.
  EXPECT_EQ(other.CompileDirect(TCvdCompiler::SplitLines("class\n"), "COUNTER.mod"), 71);
  EXPECT_EQ(other.ErrorArgument(), "COUNTER");
  EXPECT_NE(CounterClass(), nullptr);
}

}  // namespace
}  // namespace cvd::test

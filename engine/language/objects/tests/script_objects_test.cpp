// The class registry, member tables from declarations, the objects of a
// solver by handle, member ids, and the value operations seeing the real
// registry.
#include <gtest/gtest.h>

#include "engine/foundation/base/engine_error.h"
#include "engine/language/testing/object_doubles.h"

namespace cvd::testing {
namespace {

using ScriptObjects = RegistryTest;

// Names are compared without case, so "SYSTEM" is refused with 0. Unregistering empties slot 1001
// but leaves the other ids alone, and the next class registered takes the first empty slot.
TEST_F(ScriptObjects, RegistrationByNameAndSlotReuse) {
  EXPECT_EQ(Register("Form"), 1000);
  EXPECT_EQ(Register("System"), 1001);
  EXPECT_EQ(Register("SYSTEM"), 0);
  EXPECT_EQ(Register("Report"), 1002);
  UnregisterObjectClass("system");
  EXPECT_EQ(ObjectClasses().GetClass(1001), nullptr);
  // Count covers the slots used so far, including the one just emptied, so it stays at 3.
  EXPECT_EQ(ObjectClasses().Count(), 3);
  EXPECT_EQ(Register("Comm"), 1001);
  EXPECT_EQ(ObjectClasses().IndexOfName("comm"), 1001);
  EXPECT_EQ(ObjectClasses().GetClass(999), nullptr);
  EXPECT_EQ(ObjectClasses().GetClass(1003), nullptr);
}

TEST_F(ScriptObjects, ClassConstructorChecksMembers) {
  try {
    Register("Bad", Members({"Ok", "1bad"}));
    FAIL();
  } catch (const ECvdEngine& e) {
    EXPECT_EQ(e.ErrorCode(), 45);
  }
  TMemberAttributes wide = Member("Wide");
  // Entry 0 is the result, so 20 entries mean 19 parameters, one too many, and 19 entries mean the
  // permitted 18.
  wide.Signature.resize(20);
  EXPECT_THROW(Register("Wide", {wide}), ECvdEngine);
  wide.Signature.resize(19);
  EXPECT_GT(Register("Wide", {wide}), 0);
}

// With 111 members the last one would get a number belonging to the next class. The refusal leaves
// nothing behind, so the class with 110 members still gets the first id, 1000.
TEST_F(ScriptObjects, MoreMembersThanMemberIdsNumberAreRefused) {
  std::vector<TMemberAttributes> many;
  for (int i = 0; i < 111; ++i) many.push_back(Member("m" + std::to_string(i)));
  EXPECT_EQ(Register("Huge", many), -60);
  EXPECT_EQ(ObjectClasses().IndexOfName("Huge"), 0);
  many.pop_back();
  EXPECT_EQ(Register("Huge", many), 1000);
}

TEST_F(ScriptObjects, MemberIds) {
  // (1002 - 1000) * 110 + 3 - 1 = 222. Going back, 222 / 110 = 2 gives class 1002, and the
  // remainder 2 gives member 3.
  EXPECT_EQ(MemberIdOf(1002, 3), 222);
  EXPECT_EQ(ClassIdOfMemberId(222), 1002);
  EXPECT_EQ(MemberOfMemberId(222), 3);
  EXPECT_EQ(ClassIdOfMemberId(109), 1000);
  EXPECT_EQ(MemberOfMemberId(109), 110);  // member 0 of class 1000
}

TEST_F(ScriptObjects, BuildMemberTable) {
  // Registered first because the result type "customer" of the second declaration is looked up
  // while the table is built.
  Register("Customer");
  const ScriptFunctionDecl decls[] = {
      Decl(1, "Open", "Title, FileFilter: String; var FileName: String", "Integer", 2),
      Decl(2, "Owner", "", "customer"),
      Decl(3, "Sum", "Werte: Real[]", "Real"),
      Decl(4, "Broken", "", "Kunde"),
      Decl(5, "Never", "", ""),
  };
  std::vector<TMemberAttributes> members;
  // The unknown result type "Kunde" stops the build at the fourth declaration. The three members
  // before it stay in the list, and the fifth declaration adds nothing.
  EXPECT_EQ(BuildMemberTable(decls, members), -50);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].Name, "Open");
  EXPECT_EQ(members[0].MinArgs, 2);
  // The result and three parameters make four entries, so index 3 is the third parameter, whose
  // "var" becomes Mode 2.
  ASSERT_EQ(members[0].Signature.size(), 4u);
  EXPECT_EQ(members[0].Signature[0].Type, 1);
  EXPECT_EQ(members[0].Signature[3].Name, "FileName");
  EXPECT_EQ(members[0].Signature[3].Mode, 2);
  EXPECT_EQ(members[0].Signature[3].Type, 3);
  EXPECT_EQ(members[1].Signature[0].Type, 1000);
  EXPECT_EQ(members[2].Signature[1].Dims, 1);

  struct TCase {
    const char* params;
    int16_t rc;
  } cases[] = {{"var FileName: String", 0}, {"a:", -102}, {"a: Foo", -50}, {"a: Integer; %", -45}};
  for (const auto& c : cases) {
    // BuildMemberTable appends, so each case needs an emptied list.
    members.clear();
    const ScriptFunctionDecl d = Decl(1, "M", c.params, "");
    EXPECT_EQ(BuildMemberTable({&d, 1}, members), c.rc) << c.params;
  }
  members.clear();
  const ScriptFunctionDecl one = Decl(1, "M", "var FileName: String", "");
  ASSERT_EQ(BuildMemberTable({&one, 1}, members), 0);
  ASSERT_EQ(members[0].Signature.size(), 2u);
  EXPECT_EQ(members[0].Signature[0].Type, 0);

  // 18 parameters fit the call stack, 19 do not.
  std::string params = "p1";
  // Builds "p1, p2, ..., p18"; the type added below then applies to all the names at once.
  for (int i = 2; i <= 18; ++i) params += ", p" + std::to_string(i);
  members.clear();
  ScriptFunctionDecl d = Decl(1, "M", (params + ": Integer").c_str(), "");
  EXPECT_EQ(BuildMemberTable({&d, 1}, members), 0);
  d = Decl(1, "M", (params + ", p19: Integer").c_str(), "");
  EXPECT_EQ(BuildMemberTable({&d, 1}, members), -177);
}

TEST_F(ScriptObjects, BuiltinRoutineSignatures) {
  const auto& routines = BuiltinRoutineSignatures();
  // Without this check an empty table would pass, as the loop would test nothing.
  ASSERT_FALSE(routines.empty());
  for (const auto& m : routines) {
    EXPECT_FALSE(m.Signature.empty()) << m.Name;
    EXPECT_GE(m.Number, 200 * 256) << m.Name;
  }
}

// The leading colon makes ":App" global. Both classes are registered before the solvers because a
// solver creates its global instances on construction. "Form" gets none, so ":App" has handle 1
// although its class id is 1001.
TEST_F(ScriptObjects, GlobalClassesGetOneInstancePerSolver) {
  Register("Form");
  const int32_t app = Register(":App", Members({"Beep"}));
  TTestSolver first(7);
  TTestSolver second(8);
  for (TTestSolver* s : {&first, &second}) {
    ASSERT_TRUE(s->IsValidHandle(1));
    EXPECT_EQ(s->ObjectClassId(1), app);
    EXPECT_EQ(s->GetObject(1)->Handle, 1);
    EXPECT_EQ(s->ObjectPositions(), 1u);
  }
  EXPECT_EQ(second.GetObject(1)->OwnerId, 8);
  EXPECT_EQ(first.CreateObject(1000), 2);
  EXPECT_EQ(first.FindObjectOfClass(1000)->Handle, 2);
  EXPECT_EQ(first.ObjectOfMember(MemberIdOf(app, 1)), 1);
}

// While the list can still grow, a freed handle is not given out again: after 1 is freed the next
// object gets 3. Only at kMaxObjectPositions are free handles searched for.
TEST_F(ScriptObjects, HandlesAreReusedOnlyWhenTheListIsFull) {
  const int32_t cls = Register("Thing");
  TTestSolver solver(1);
  EXPECT_EQ(solver.CreateObject(static_cast<TMelloType>(cls)), 1);
  EXPECT_EQ(solver.CreateObject(static_cast<TMelloType>(cls)), 2);
  solver.FreeObject(1);
  EXPECT_FALSE(solver.IsValidHandle(1));
  EXPECT_EQ(solver.ObjectClassId(1), 0);
  EXPECT_EQ(solver.CreateObject(static_cast<TMelloType>(cls)), 3);
  while (solver.ObjectPositions() < kMaxObjectPositions)
    solver.CreateObject(static_cast<TMelloType>(cls));
  // Handle 1 is still free from above; then 5.
  EXPECT_EQ(solver.CreateObject(static_cast<TMelloType>(cls)), 1);
  solver.FreeObject(5);
  EXPECT_EQ(solver.CreateObject(static_cast<TMelloType>(cls)), 5);
  EXPECT_EQ(solver.GetObject(5)->Handle, 5);
  // Every handle in use: 0, and the instance is not kept anywhere (the
  // sanitizer build would report it leaked).
  EXPECT_EQ(solver.CreateObject(static_cast<TMelloType>(cls)), 0);
  EXPECT_EQ(solver.ObjectPositions(), kMaxObjectPositions);
}

TEST_F(ScriptObjects, MembersCountOverAncestors) {
  Register("Base", Members({"A", "B"}));
  Register("Mid", Members({"C"}), "Base");
  const int32_t leaf = Register("Leaf", Members({"D", "E"}), "mid");
  TTestSolver solver(1);
  TMemberAttributes m;
  // The leaf's own members take 1 and 2, its parent's takes 3, and the base's take 4 and 5. The
  // parent "mid" is found without regard to case.
  const char* expected[] = {"D", "E", "C", "A", "B"};
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(solver.GetMemberInfoByIndex(static_cast<TMelloType>(leaf), i, m));
    EXPECT_EQ(m.Name, expected[i - 1]);
  }
  EXPECT_FALSE(solver.GetMemberInfoByIndex(static_cast<TMelloType>(leaf), 6, m));
  EXPECT_FALSE(solver.GetMemberInfoByIndex(static_cast<TMelloType>(leaf), 0, m));
  EXPECT_TRUE(IsSubclassOf(static_cast<TMelloType>(leaf), 1000));
  EXPECT_FALSE(IsSubclassOf(1000, static_cast<TMelloType>(leaf)));
  // A class is not its own subclass, because the walk starts at its parent.
  EXPECT_FALSE(IsSubclassOf(1000, 1000));
  EXPECT_TRUE(IsSubclassOf(1000, 32));
  EXPECT_FALSE(IsSubclassOf(32, 1000));
  // A parent chain that loops ends.
  Register("Loop1", Members({"X"}), "Loop2");
  // "Loop1" was registered while its parent did not exist yet: parents are kept by name and looked
  // up when needed, which is what makes a loop possible.
  const int32_t loop2 = Register("Loop2", Members({"Y"}), "Loop1");
  EXPECT_FALSE(IsSubclassOf(static_cast<TMelloType>(loop2), 1000));
  // Index 100 lies far beyond the two members of the loop, so the search has to stop by itself
  // instead of circling until it gets there.
  EXPECT_FALSE(solver.GetMemberInfoByIndex(static_cast<TMelloType>(loop2), 100, m));
}

TEST_F(ScriptObjects, GlobalMemberCallAndErrorText) {
  // The callback below captures both variables by reference. Their starting values cannot come
  // from a call, which shows that it really ran.
  uint16_t calledMember = 999;
  int64_t calledHandle = -1;
  const int32_t app =
      Register(":App", Members({"Beep", "Fail"}), "",
               [&](TMelloObject&, uint16_t member, TUserStack& stack, bool, bool) -> int16_t {
                 calledMember = member;
                 calledHandle = stack.Entries[1].Integer;
                 if (member == 0) {
                   SetWideBuffer(stack.Entries[0].Text, std::u16string(300, u'x').c_str());
                   return 0;
                 }
                 return member == 2 ? -7 : 0;
               });
  TTestSolver solver(1);
  TUserStackBuilder b;
  b.Init();
  b.PushStringSlot();
  // Entry 1 is the place of the object handle. It is pushed as 0, and the callback then finds the
  // real handle 1 there.
  b.PushInteger(0);
  EXPECT_EQ(solver.CallGlobalMember(MemberIdOf(app, 2), b.Stack(), true), -7);
  EXPECT_EQ(calledMember, 2);
  EXPECT_EQ(calledHandle, 1);
  // By the id arithmetic 109 is member 110 of class 1000, but the object receives it as member 0,
  // the request for its failure text.
  EXPECT_EQ(solver.CallGlobalMember(109, b.Stack(), true), 0);  // member 0 of class 1000
  EXPECT_EQ(calledMember, 0);
  TMemberAttributes m;
  ASSERT_TRUE(solver.GetMemberInfo(MemberIdOf(app, 2), m));
  EXPECT_EQ(m.Name, "Fail");
  // The callback offers 300 characters, of which 255 arrive.
  EXPECT_EQ(solver.GetObjectErrorText(1), std::string(255, 'x'));
  EXPECT_EQ(solver.GetObjectErrorText(9), "");
  EXPECT_EQ(solver.InvokeMember(9, 1, true, b.Stack()), -133);
}

// A Dog converts to its ancestor Animal and to the general object type 7. The opposite direction,
// an Animal to Dog, is refused with -44.
TEST_F(ScriptObjects, ValueOperationsSeeTheRegistry) {
  Register("Animal");
  Register("Dog", {}, "Animal");
  TTestSolver solver(1);
  const uint16_t dog = solver.CreateObject(1001);
  TCvdVariant v;
  SetVariantObject(v, 1001, dog, false);
  TCvdVariant out;
  EXPECT_EQ(solver.ConvertValue(out, v, 1000, false), 0);
  EXPECT_EQ(solver.ConvertValue(out, v, 7, false), 0);
  std::u16string name;
  solver.MelloTypeName(1001, name);
  EXPECT_EQ(name, u"Dog");
  SetVariantObject(v, 1000, solver.CreateObject(1000), false);
  EXPECT_EQ(solver.ConvertValue(out, v, 1001, false), -44);
}

TEST_F(ScriptObjects, TypeFromName) {
  // Gives the lookup a registered class to fall back on once no built-in type name matches; as the
  // first class it gets id 1000.
  Register("Kunde");
  struct TCase {
    const char* name;
    TMelloType type;
  } cases[] = {{"integer", 1},  {"REAL", 2},    {"Number", 2}, {"Time", 4},      {"Date", 5},
               {"DateTime", 6}, {"String", 3},  {"Object", 7}, {"OleObject", 8}, {"bit", 10},
               {"kunde", 1000}, {"Nothing", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(TypeFromName(c.name), c.type) << c.name;
}

}  // namespace
}  // namespace cvd::testing

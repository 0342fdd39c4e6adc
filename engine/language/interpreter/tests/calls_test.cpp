// Calls from byte code: the program's procedures through the procedure
// hook (recursion, variable parameters, scopes after errors), members of a
// registered script class with every parameter kind, automation objects
// through a stub, and the type rules of assignment and comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/testing/variant_samples.h"
#include "engine/foundation/time/date_time.h"
#include "engine/language/interpreter/calls.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/tests/interpreter_fixture.h"
#include "engine/language/objects/script_objects.h"
#include "engine/language/values/mello_types.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

// Builds one code element from a kind byte and a 16-bit number. The tests below use 0xDF for
// procedures, 0xB7 for methods and 0xB6 for properties of an object, 0xE8 for members of global
// objects and 0xE7 for external procedures.
std::string Word(uint8_t kind, uint16_t n) {
  std::string c;
  AppendWordElement(c, CodeKindOf(kind), n);
  return c;
}
// Reuses the encoded number of a variable element: the leading kind byte is cut off and replaced
// by 0xFB, and a byte 1 follows. The result passes the whole array as an argument.
std::string ArrayArg(uint16_t number) { return "\xFB" + Var(number).substr(1) + '\x01'; }
std::string Wide(std::u16string_view name) {
  std::string c;
  (void)AppendStringLiteral(c, name, TCvdCodeKind::kOleMember);
  return c;
}

class Calls : public ::testing::Test {
 protected:
  void SetUp() override {
    s.Running = true;
    // An empty handler stands in for error reporting, so failures show through the returned code
    // and ErrorText alone.
    s.OnRuntimeError = [](uint16_t, std::u16string_view, uint16_t, std::string_view, int32_t,
                          int32_t) {};
  }

  // Evaluates code from position 1, the first byte, at level 3, which asks for the full value;
  // level 0 only probes for the type. The result stays in the fixture's value until the next Run
  // clears it. Object 0 means that no object is current.
  uint16_t Run(const std::string& code, uint16_t object = 0) {
    ClearVariant(value);
    int32_t position = 1;
    uint16_t level = 0;
    return s.Evaluate(object, code, position, 3, value, level);
  }
  // A procedure of module 0 with scalar parameters (Flags bit 0: by reference).
  uint16_t Procedure(const char* name, TMelloType result,
                     std::vector<std::tuple<const char*, TMelloType, uint8_t>> parameters,
                     uint16_t locals = 0) {
    int16_t error = 0;
    TCvdMelloProc* proc = env.variables->AddProcedure(name, error);
    EXPECT_NE(proc, nullptr);
    proc->ResultType = result;
    // Parameters and locals share one declaration list, and this count tells where the parameters
    // end. Parameters must therefore be added before locals.
    proc->ParameterCount = static_cast<uint16_t>(parameters.size());
    for (const auto& [n, type, flags] : parameters) {
      AddDeclaration(proc->Declarations, n, {}, {}, flags, kDeclScalar, type);
    }
    // The locals follow the parameters in numbering too: with two parameters, local0 is variable
    // kFirstLocalNumber + 3 inside the call.
    for (uint16_t i = 0; i < locals; ++i) {
      AddDeclaration(proc->Declarations, "local" + std::to_string(i), {}, {}, 0, kDeclScalar,
                     mtInteger);
    }
    // Procedures are numbered from 1 in the order they are added, so the count just after adding
    // is the number of the new one.
    return env.variables->ProcedureCount();
  }
  uint16_t Declare(const char* name, TMelloType type) {
    return static_cast<uint16_t>(env.variables->DeclareVariable(name, false, type));
  }
  // ASSERT macros need a void function, and here they leave only Set, not the calling test. Get
  // returns a value and so has to use EXPECT.
  void Set(uint16_t number, const TCvdVariant& v) {
    ASSERT_EQ(env.variables->SetVariableValue(number, v), 0);
  }
  TCvdVariant Get(uint16_t number) {
    TCvdVariant x;
    uint16_t l = 0;
    EXPECT_EQ(env.variables->EvaluateVariable(number, 3, x, l), 0);
    return x;
  }
  static TCvdVariant Integer(int64_t n) { return testing::Int(n); }
  static TCvdVariant Float(double x) { return testing::Real(x); }

  TInterpreterEnvironment env;
  // Bound to the solver inside env, which must be declared first.
  TCvdCoreSolver& s = *env.solver;
  TCvdVariant value;
};

// ---- user functions ----

TEST_F(Calls, RecursiveFunctionLeavesTheSymbolStoreAsItWas) {
  const uint16_t fact = Procedure("fact", mtFloat, {{"n", mtFloat, 0}});
  // A callee's variables are named from kFirstLocalNumber + 1 upwards in declaration order. The
  // same number means a different variable at each depth of the recursion.
  const uint16_t n = kFirstLocalNumber + 1;
  // fact(n) = n * fact(n - 1), fact(1) = 1: the body is run by the hook.
  const std::string body = Var(n) + Op('*') + Word(0xDF, fact) + "(" + Var(n) + Op('-') +
                           Int(1) + ")";
  int deepest = 0;
  // The hook stands in for the statement interpreter. It returns 0 or a negated error code, while
  // Evaluate returns the code as a positive number, hence the sign change at the end.
  s.OnExecuteProcedure = [&](int32_t, TCvdDbContext*, TCvdVariant& result, uint16_t proc) {
    EXPECT_EQ(proc, fact);
    const double x = Get(n).AsFloat();
    // This keeps the largest argument seen, which is the 100 of the outermost call.
    deepest = std::max(deepest, static_cast<int>(x));
    if (x <= 1) {
      SetVariantFloat(result, false, mtFloat, 1);
      return int16_t{0};
    }
    int32_t position = 1;
    uint16_t level = 0;
    return static_cast<int16_t>(-s.Evaluate(0, body, position, 3, result, level));
  };
  const uint16_t before = env.variables->HighestVariableNo();
  ASSERT_EQ(Run(Word(0xDF, fact) + "(" + Int(100) + ")"), 0);
  double expected = 1;
  // Multiplies in the order in which the recursion unwinds, 2 up to 100, so that the rounding of
  // the doubles matches too.
  for (int i = 2; i <= 100; ++i) expected = i * expected;
  EXPECT_DOUBLE_EQ(value.AsFloat(), expected);
  EXPECT_EQ(deepest, 100);
  EXPECT_EQ(env.variables->HighestVariableNo(), before);
  // No variable number may stay attached to the parameter once the last call has ended; a leftover
  // would name a freed variable.
  EXPECT_TRUE(env.variables->GetProcedure(fact)->Declarations[0].Numbers.empty());
}

TEST_F(Calls, VariableParametersWriteBackAndValueParametersDoNot) {
  const uint16_t proc =
      Procedure("bump", mtInteger, {{"x", mtInteger, 1}, {"y", mtInteger, 0}}, 1);
  // With a = 1 and b = 2 the callee sees x = 1, y = 2 and local0 as its third variable. It raises
  // x to 2, which reaches a, and sets y to 100, which comes back as the result while b keeps its
  // 2.
  s.OnExecuteProcedure = [&](int32_t, TCvdDbContext*, TCvdVariant& result, uint16_t) {
    Set(kFirstLocalNumber + 1, Integer(Get(kFirstLocalNumber + 1).AsInteger() + 1));
    Set(kFirstLocalNumber + 2, Integer(100));
    Set(kFirstLocalNumber + 3, Integer(7));
    SetVariantInteger(result, false, Get(kFirstLocalNumber + 2).AsInteger());
    return int16_t{0};
  };
  const uint16_t a = Declare("a", mtInteger), b = Declare("b", mtInteger);
  Set(a, Integer(1));
  Set(b, Integer(2));
  ASSERT_EQ(Run(Word(0xDF, proc) + "(" + Var(a) + "," + Var(b) + ")"), 0);
  EXPECT_EQ(value.AsInteger(), 100);
  EXPECT_EQ(Get(a).AsInteger(), 2);
  EXPECT_EQ(Get(b).AsInteger(), 2);
}

// A global freed below the caller's highest variable leaves a free slot.
// A call's parameters must still stand above the mark, where the callee's
// local numbers name them and where the call's end frees them, whether the
// procedure lends its kept variables (by value only) or declares them
// afresh (a variable parameter).
TEST_F(Calls, AFreeGlobalSlotBelowTheMarkIsNeverACallsParameter) {
  const uint16_t twice = Procedure("twice", mtInteger, {{"x", mtInteger, 0}});
  const uint16_t twiceRef = Procedure("twiceRef", mtInteger, {{"x", mtInteger, 0}, {"y", mtInteger, 1}});
  // The hook checks that the first local number really names an Integer. If the parameter had
  // landed in the free slot, the call would fail with an error instead of returning a wrong
  // number.
  s.OnExecuteProcedure = [&](int32_t, TCvdDbContext*, TCvdVariant& result, uint16_t) {
    TCvdVariant x;
    uint16_t level = 0;
    const int16_t rc = env.variables->EvaluateVariable(kFirstLocalNumber + 1, 3, x, level);
    if (rc != 0 || x.ValueType() != mtInteger) return static_cast<int16_t>(-kErrVariableExpected);
    SetVariantInteger(result, false, x.AsInteger() * 2);
    return int16_t{0};
  };
  const uint16_t g1 = Declare("g1", mtInteger), g2 = Declare("g2", mtInteger), g3 = Declare("g3", mtInteger);
  Set(g1, Integer(1));
  Set(g3, Integer(3));
  // Freeing the middle one of three globals leaves a hole below the highest number, which g3 still
  // holds.
  env.variables->FreeVariable(g2);
  const uint16_t highest = env.variables->HighestVariableNo();
  // The two procedures alternate, and each is called three times in a row, so that both a repeated
  // call and a call after the other kind of procedure are covered.
  for (const uint16_t proc : {twice, twiceRef, twice, twiceRef}) {
    SCOPED_TRACE(env.variables->ProcedureName(proc));
    // The variable parameter y is bound to g3. The hook does not write to it, so g3 must still be
    // 3 after each call.
    const std::string args = proc == twice ? Int(21) : Int(21) + "," + Var(g3);
    for (int call = 0; call < 3; ++call) {
      ASSERT_EQ(Run(Word(0xDF, proc) + "(" + args + ")"), 0);
      EXPECT_EQ(value.AsInteger(), 42);
      // A null object shows that slot g2 is still free, so the call neither took it nor left
      // anything in it.
      EXPECT_EQ(env.variables->GetVariableObject(g2), nullptr);
      EXPECT_EQ(env.variables->HighestVariableNo(), highest);
      EXPECT_EQ(Get(g1).AsInteger(), 1);
      EXPECT_EQ(Get(g3).AsInteger(), 3);
    }
    EXPECT_TRUE(env.variables->GetProcedure(proc)->Declarations[0].Numbers.empty());
  }
  // The free slot is still there for the next global.
  EXPECT_EQ(Declare("g4", mtInteger), g2);
}

TEST_F(Calls, ArgumentErrorsEndTheCallAndRestoreTheScope) {
  const uint16_t proc = Procedure("p", mtInteger, {{"x", mtInteger, 1}, {"y", mtInteger, 0}});
  // Counts hook calls. All of the argument errors below must be found before the procedure is
  // started, so the count has to stay 0.
  int calls = 0;
  s.OnExecuteProcedure = [&](int32_t, TCvdDbContext*, TCvdVariant&, uint16_t) {
    ++calls;
    return int16_t{0};
  };
  const uint16_t a = Declare("a", mtInteger);
  const uint16_t before = env.variables->HighestVariableNo();
  struct Case {
    std::string code;
    int error;
  };
  // In order: a constant for the variable parameter, a missing second argument, no closing
  // bracket, no opening bracket, a String for an Integer, and a procedure number that does not
  // exist.
  const Case cases[] = {
      {Word(0xDF, proc) + "(" + Int(1) + "," + Int(2) + ")", kErrVariableExpected},
      {Word(0xDF, proc) + "(" + Var(a) + ")", kErrExpected},
      {Word(0xDF, proc) + "(" + Var(a) + "," + Int(2), kErrExpected},
      {Word(0xDF, proc) + Var(a), kErrExpected},
      {Word(0xDF, proc) + "(" + Var(a) + "," + Str(u"x") + ")", kErrTypeMismatch},
      {Word(0xDF, 999), kErrUnknownIdentifier},
  };
  // Some cases fail after the first parameter has already been bound. The highest number and the
  // empty number lists show that such half-built calls are taken down completely.
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.code), c.error);
    EXPECT_EQ(env.variables->HighestVariableNo(), before);
    for (const TCvdLocalVarDef& d : env.variables->GetProcedure(proc)->Declarations) {
      EXPECT_TRUE(d.Numbers.empty());
    }
  }
  EXPECT_EQ(calls, 0);
  // A hook failure becomes the call's error.
  s.OnExecuteProcedure = [](int32_t, TCvdDbContext*, TCvdVariant&, uint16_t) {
    // The hook hands the code back negated, and Run must deliver it as the positive code.
    return static_cast<int16_t>(-kErrOutOfRange);
  };
  EXPECT_EQ(Run(Word(0xDF, proc) + "(" + Var(a) + "," + Int(2) + ")"), kErrOutOfRange);
  EXPECT_EQ(env.variables->HighestVariableNo(), before);
}

TEST_F(Calls, ProcedureCallsRunOnTheTreeAsTheWalkRunsThem) {
  // add(x, y) = x * 10 + y; the hook also declares a variable on its first
  // call, so the store changes under the caller.
  const uint16_t add = Procedure("add", mtInteger, {{"x", mtInteger, 0}, {"y", mtInteger, 0}});
  const uint16_t bump = Procedure("bump", mtInteger, {{"x", mtInteger, 1}});
  const uint16_t a = Declare("a", mtInteger), b = Declare("b", mtInteger);
  int calls = 0, late = 0;
  s.OnExecuteProcedure = [&](int32_t, TCvdDbContext*, TCvdVariant& result, uint16_t proc) {
    // The counter calls is reset before each run but late is not, so every run that reaches the
    // hook declares one new variable under a name not used before.
    if (++calls == 1) (void)Declare(("late" + std::to_string(++late)).c_str(), mtInteger);
    const int64_t x = Get(kFirstLocalNumber + 1).AsInteger();
    // bump returns the old x and writes x + 1 back to the caller's variable.
    if (proc == bump) {
      Set(kFirstLocalNumber + 1, Integer(x + 1));
      SetVariantInteger(result, false, x);
      return int16_t{0};
    }
    SetVariantInteger(result, false, x * 10 + Get(kFirstLocalNumber + 2).AsInteger());
    return int16_t{0};
  };
  const auto call = [&](uint16_t proc, const std::string& args) {
    return Word(0xDF, proc) + "(" + args + ")";
  };
  // onTree tells whether the decoded run must feed its arguments from the tree, or must leave the
  // call to the walk.
  struct Case {
    std::string code;
    bool onTree;
  };
  // The second case, with a = 4 and b = 5, nests a call in an argument: add(1, 2) is 12, add(12,
  // 4) is 124, and minus 5 this gives 119. It needs the inner call's parameters to be gone or
  // hidden when the outer ones are set up.
  const Case cases[] = {
      {Var(a) + Op('+') + call(add, Var(a) + Op('*') + Int(2) + "," + Var(b)) + Op('*') + Int(3), true},
      {call(add, call(add, Int(1) + "," + Int(2)) + "," + Var(a)) + Op('-') + Var(b), true},
      {Var(b) + Op(uint8_t{0xFD}) + call(add, Var(b) + "," + Int(1)) + Op('+') + Var(b), true},
      // A variable parameter is read as the variable, never evaluated.
      {call(bump, Var(a)) + Op('+') + Var(a), false},
      // Failures in an argument, after a store, and of the hook's result.
      {call(add, Int(1) + "," + Int(1) + Op('/') + Int(0)), true},
      {"(" + Var(a) + Op(uint8_t{0xFD}) + Int(9) + ")" + Op('+') + call(add, Int(1) + "," + Str(u"x")), true},
      {call(add, Int(1) + "," + Int(2)) + Op('*') + Str(u"s"), true},
      // Another count than the procedure's: the walk reads what follows.
      {call(add, Int(1)), false},
      {call(add, Int(1) + "," + Int(2) + "," + Int(3)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.code));
    struct TOutcome {
      uint16_t Error;
      std::u16string Text;
      int32_t Reached;
      int64_t Value, A, B;
      int Calls;
    } ways[2];
    // Runs the same code twice, first by the walk and then decoded. The bool doubles as the index
    // into ways, so ways[0] is the reference.
    for (const bool decoded : {false, true}) {
      // Several cases store into a or b, so both are set again before each way; otherwise the
      // second run would start from the first one's results.
      Set(a, Integer(4));
      Set(b, Integer(5));
      calls = 0;
      // The counter is read before the run and compared afterwards, since it carries on from one
      // evaluation to the next.
      const uint64_t fed = s.FedArguments();
      s.RunDecodedCode = decoded;
      ClearVariant(value);
      int32_t position = 1;
      uint16_t level = 0;
      const uint16_t error = s.Evaluate(0, c.code, position, 3, value, level);
      s.RunDecodedCode = true;
      // After an error the content of value is not compared, so 0 is recorded in its place; the
      // error text is taken only when there is an error.
      ways[decoded] = {error, error != 0 ? s.ErrorText() : u"", position,
                       error == 0 ? value.AsInteger() : 0, Get(a).AsInteger(), Get(b).AsInteger(),
                       calls};
      if (decoded) {
        // Equal results alone would not show which way was taken. The growth of this counter does,
        // and it must also stay still in the cases marked false.
        EXPECT_EQ(s.FedArguments() > fed, c.onTree);
      }
    }
    EXPECT_EQ(ways[1].Error, ways[0].Error);
    EXPECT_EQ(ways[1].Text, ways[0].Text);
    // The position must agree as well, on errors too, because the caller goes on reading or
    // reports the error from there.
    EXPECT_EQ(ways[1].Reached, ways[0].Reached);
    EXPECT_EQ(ways[1].Value, ways[0].Value);
    // The variables are compared even for failing cases: in the one that stores 9 in a before its
    // argument fails, both ways must leave the same a behind.
    EXPECT_EQ(ways[1].A, ways[0].A);
    EXPECT_EQ(ways[1].B, ways[0].B);
    EXPECT_EQ(ways[1].Calls, ways[0].Calls);
  }
  // The first case by value: 4 + (8 * 10 + 5) * 3.
  calls = 0;
  Set(a, Integer(4));
  Set(b, Integer(5));
  ASSERT_EQ(Run(cases[0].code), 0);
  EXPECT_EQ(value.AsInteger(), 4 + 85 * 3);
}

TEST_F(Calls, ProbingAFunctionGivesItsResultTypeWithoutRunningIt) {
  const uint16_t proc = Procedure("f", mtString, {{"x", mtInteger, 0}});
  bool ran = false;
  s.OnExecuteProcedure = [&](int32_t, TCvdDbContext*, TCvdVariant&, uint16_t) {
    ran = true;
    return int16_t{0};
  };
  int32_t position = 1;
  uint16_t level = 0;
  // At level 0 the call yields -1 rather than an error code, and the value carries just the
  // declared result type. The argument list is still present in the code, but the hook must not
  // run.
  EXPECT_EQ(static_cast<int16_t>(s.Evaluate(0, Word(0xDF, proc) + "(" + Int(3) + ")", position,
                                            0, value, level)),
            -1);
  EXPECT_FALSE(ran);
  EXPECT_EQ(value.ValueType(), mtString);
}

// ---- members of script classes ----

// A script class whose objects hand every call to one function.
using TInvokeFn = std::function<int16_t(TMelloObject&, uint16_t, TUserStack&, bool, bool)>;

class TCallObject final : public TMelloObject {
 public:
  TCallObject(uint16_t owner, uint16_t classId, TInvokeFn fn)
      : TMelloObject(owner, classId), fn_(std::move(fn)) {}
  // Hands the call on together with the object itself. The functions used below mostly capture
  // locals of the test by reference, so an object must not be invoked after its test body has
  // ended.
  int16_t Invoke(uint16_t member, TUserStack& stack, bool execute, bool isGet) override {
    return fn_(*this, member, stack, execute, isGet);
  }

 private:
  TInvokeFn fn_;
};

// Registers a class whose instances all run a copy of the same function, and returns the class id.
// The tests use this id as the type when they create an object.
int32_t RegisterClass(std::string name, std::vector<TMemberAttributes> members, TInvokeFn fn) {
  struct TCallClass final : TMelloObjectClass {
    TCallClass(std::string n, std::vector<TMemberAttributes> m, TInvokeFn f)
        : TMelloObjectClass(std::move(n), std::move(m), ""), fn(std::move(f)) {}
    std::unique_ptr<TMelloObject> CreateInstance(uint16_t owner, uint16_t classId) override {
      return std::make_unique<TCallObject>(owner, classId, fn);
    }
    TInvokeFn fn;
  };
  // Declared as a pointer to the base class because the registration takes the variable itself,
  // not a temporary or a derived pointer.
  std::unique_ptr<TMelloObjectClass> cls =
      std::make_unique<TCallClass>(std::move(name), std::move(members), std::move(fn));
  return RegisterObjectClass(cls);
}

// The tests use mode 2 for parameters that are written back to the caller's variable and mode 0
// for plain values; dims 1 makes the parameter a one-dimensional array.
TMelloSignatureEntry Param(const char* name, TMelloType type, uint8_t mode = 0,
                           uint16_t dims = 0) {
  return TMelloSignatureEntry{name, type, mode, dims};
}

// The first entry of a signature describes the result and has an empty name; the parameters
// follow. A call with fewer than minArgs arguments is refused.
TMemberAttributes MemberOf(const char* name, TMelloMemberSignature signature, int32_t minArgs) {
  TMemberAttributes m;
  m.Name = name;
  m.Signature = std::move(signature);
  m.MinArgs = minArgs;
  return m;
}

class MemberCalls : public Calls {
 protected:
  void SetUp() override {
    Calls::SetUp();
    // The class registry is shared by all environments, so it is emptied before and after each
    // test. Otherwise classes from one test would be seen by solvers made in the next.
    ObjectClasses().Clear();
  }
  void TearDown() override { ObjectClasses().Clear(); }
};

TEST_F(MemberCalls, EveryParameterKindRoundTrips) {
  std::vector<TMemberAttributes> members;
  // Member numbers count from 1 in the order of this list, so All is 1, Text 2, Day 3 and Fail 4.
  // The code elements below use these numbers.
  members.push_back(MemberOf(
      "All",
      {Param("", mtInteger), Param("i", mtInteger, 2), Param("r", mtFloat, 2),
       Param("s", mtString, 2), Param("t", mtTime, 2), Param("d", mtDate, 2),
       Param("ts", mtTimeStamp, 2), Param("o", mtObject), Param("a", mtInteger, 2, 1),
       Param("ra", mtFloat, 2, 1), Param("vs", mtString)},
      10));
  members.push_back(MemberOf("Text", {Param("", mtString), Param("s", mtString, 2)}, 0));
  members.push_back(MemberOf("Day", {Param("", mtDate), Param("d", mtDate)}, 1));
  members.push_back(MemberOf("Fail", {Param("", mtInteger)}, 0));
  std::vector<std::string> seen;
  const auto fn = [&](TMelloObject& self, uint16_t member, TUserStack& st, bool execute,
                      bool) -> int16_t {
    EXPECT_TRUE(execute);
    auto& e = st.Entries;
    // After a member has failed, the solver calls member 0 to fetch the failure text, which is
    // returned in the result entry.
    if (member == 0) {
      SetWideBuffer(e[0].Text, u"it broke");
      return 0;
    }
    // Entry 0 takes the result, entry 1 holds the object's handle, and arguments start at entry 2.
    // Parameter k is therefore at k + 1: i, the first, in e[2] and vs, the tenth, in e[11].
    EXPECT_EQ(e[1].Integer, self.Handle);
    switch (member) {
      case 1: {
        seen.push_back(std::to_string(e[2].Integer) + " " + std::to_string(e[3].Real) + " " +
                       std::string(os::WideToAnsi(WideBufferText(e[4].Text))) + " " +
                       std::to_string(e[5].Integer) + " " + std::to_string(e[6].Integer) + " " +
                       std::to_string(e[7].Real) + " " + std::to_string(e[8].Integer) + " " +
                       std::to_string(CountedArrayLength(e[9].Array)) + " " +
                       std::string(os::WideToAnsi(WideBufferText(e[11].Text))));
        // From here the member changes its variable parameters in the stack entries. The solver
        // must copy them back into the caller's variables and convert each to the variable's type.
        e[2].Integer += 1;
        e[3].Real *= 2;
        SetWideBuffer(e[4].Text, u"changed");
        e[5].Integer += 1000;
        e[6].Integer += 1;
        e[7].Real += 1;
        // The integer array comes back one longer, the real array changed.
        void* grown = nullptr;
        AllocCountedArray(grown, kStackInteger, 3);
        for (int i = 0; i < 3; ++i) static_cast<int64_t*>(grown)[i] = 10 * (i + 1);
        // The old array has to be freed before its pointer is replaced, since the entry holds the
        // only pointer used here and the solver goes on with whatever array it finds there.
        FreeCountedArray(e[9].Array);
        e[9].Array = grown;
        static_cast<double*>(e[10].Array)[0] = 0.5;
        e[0].Integer = 42;
        return 0;
      }
      case 2: SetWideBuffer(e[2].Text, u"typed in"); SetWideBuffer(e[0].Text, u"ok"); return 0;
      case 3: e[0].Integer = e[2].Integer + 1; return 0;
      // Fail ends up here. The negated code makes the call fail, and the text then comes from
      // member 0.
      default: return static_cast<int16_t>(-kErrOutOfRange);
    }
  };
  const int32_t cls = RegisterClass("Probe", members, fn);
  ASSERT_GE(cls, 1000);
  const uint16_t object = s.Objects().CreateObject(static_cast<TMelloType>(cls));
  ASSERT_NE(object, 0);

  const uint16_t i = Declare("i", mtInteger), r = Declare("r", mtFloat), t = Declare("t", mtTime),
                 d = Declare("d", mtDate), ts = Declare("ts", mtTimeStamp),
                 str = Declare("s", mtString);
  Set(i, Integer(5));
  Set(r, Float(1.5));
  TCvdVariant v;
  SetVariantString(v, u"in", false);
  Set(str, v);
  SetVariantTime(v, 3000);
  Set(t, v);
  SetVariantDate(v, 730000);
  Set(d, v);
  TCvdTimeStamp stamp;
  // The half day gives the time stamp a time part, so that losing it on the way to the member
  // would show.
  DaysToTimeStamp(stamp, 730000.5);
  SetVariantTimeStamp(v, stamp);
  Set(ts, v);
  TCvdArrayHeader h;
  // One dimension with upper index 1 and 8 bytes per element makes two elements, indexes 0 and 1,
  // in 16 bytes.
  h.DimensionCount = 1;
  h.Bounds[0] = 1;
  h.ElementSize = 8;
  h.ByteSize = 16;
  const auto ia = static_cast<uint16_t>(env.variables->DeclareArray("IA", false, h, mtInteger));
  const auto ra = static_cast<uint16_t>(env.variables->DeclareArray("RA", false, h, mtFloat));

  const std::string code = Word(0xB7, 1) + "(" + Var(i) + "," + Var(r) + "," + Var(str) + "," +
                           Var(t) + "," + Var(d) + "," + Var(ts) + ",?," + ArrayArg(ia) + "," +
                           ArrayArg(ra) + "," + Str(u"v") + ")";
  ASSERT_EQ(Run(code, object), 0) << os::WideToAnsi(s.ErrorText());
  EXPECT_EQ(value.AsInteger(), 42);
  ASSERT_EQ(seen.size(), 1u);
  // The values appear in parameter order, with Real entries printed to six decimals. The time
  // stamp travels as a Real, the object left out with "?" arrives as handle 0, and the 2 is the
  // length of the integer array.
  EXPECT_EQ(seen[0], "5 1.500000 in 3000 730000 730000.500000 0 2 v");
  EXPECT_EQ(Get(i).AsInteger(), 6);
  EXPECT_DOUBLE_EQ(Get(r).AsFloat(), 3.0);
  EXPECT_EQ(Get(str).Text(), u"changed");
  EXPECT_EQ(Get(t).AsTicks(), 4000);
  EXPECT_EQ(Get(d).AsDayNumber(), 730001);
  EXPECT_EQ(Get(ts).ValueType(), mtTimeStamp);
  // The caller's array has grown from two elements to the three the member returned, and index 2
  // holds the last of 10, 20, 30.
  EXPECT_EQ(env.variables->GetArrayElementCount(ia), 3);
  TCvdVariant element;
  auto* array = dynamic_cast<TCvdArrayVariable*>(env.variables->GetVariable(ia));
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(array->GetElement(std::vector<int32_t>{2}, element), 0);
  EXPECT_EQ(element.AsInteger(), 30);
  auto* reals = dynamic_cast<TCvdArrayVariable*>(env.variables->GetVariable(ra));
  ASSERT_EQ(reals->GetElement(std::vector<int32_t>{0}, element), 0);
  EXPECT_DOUBLE_EQ(element.AsFloat(), 0.5);

  // An omitted variable String is the input variable "T-Eingabe".
  ASSERT_EQ(Run(Word(0xB7, 2), object), 0);
  EXPECT_EQ(value.Text(), u"ok");
  TCvdVariant input;
  env.variables->GetVariable(TCvdLanguageVariables::SystemVariableNumber(9))->GetValue(input);
  EXPECT_EQ(input.Text(), u"typed in");

  // Dates before 1 January of year 1 are refused with the parameter's name.
  SetVariantDate(v, 366);
  Set(d, v);
  EXPECT_EQ(Run(Word(0xB7, 3) + "(" + Var(d) + ")", object), kErrBadParameter);
  EXPECT_NE(s.ErrorText().find(u"d"), std::u16string::npos);
  // 367 is the first day number accepted, just above the refused 366. Day adds one to it, hence
  // 368.
  SetVariantDate(v, 367);
  Set(d, v);
  ASSERT_EQ(Run(Word(0xB7, 3) + "(" + Var(d) + ")", object), 0);
  EXPECT_EQ(value.AsDayNumber(), 368);

  // A failing member reports its object's failure text.
  EXPECT_EQ(Run(Word(0xB7, 4), object), kErrOutOfRange);
  EXPECT_EQ(s.ErrorText(), u"it broke");
  // Argument errors: too few, a value for a variable, a missing bracket.
  EXPECT_EQ(Run(Word(0xB7, 3), object), kErrTooFewArguments);
  // The first argument is refused as it is read, so this error comes before any complaint about
  // the nine missing ones.
  EXPECT_EQ(Run(Word(0xB7, 1) + "(" + Int(1) + ")", object), kErrVariableExpected);
  EXPECT_EQ(Run(Word(0xB7, 3) + "(" + Var(d), object), kErrExpected);
  EXPECT_EQ(Run(Word(0xB7, 99), object), kErrMemberNotFound);
  // Without an object there is nothing to call.
  EXPECT_EQ(Run(Word(0xB7, 3) + "(" + Var(d) + ")"), kErrObjectRequired);
  s.Objects().FreeObject(object);
}

TEST_F(MemberCalls, PropertiesAreReadAndWritten) {
  std::vector<TMemberAttributes> members;
  members.push_back(MemberOf("Size", {Param("", mtInteger)}, 0));
  int64_t size = 3;
  // Reading and writing a property arrive at the same member, told apart by isGet. On a write the
  // new value is the first argument, in entry 2 behind the result and the handle.
  const auto fn = [&](TMelloObject&, uint16_t member, TUserStack& st, bool, bool isGet) {
    EXPECT_EQ(member, 1);
    if (isGet) {
      st.Entries[0].Integer = size;
    } else {
      size = st.Entries[2].Integer;
    }
    return int16_t{0};
  };
  const int32_t cls = RegisterClass("Sized", members, fn);
  const uint16_t object = s.Objects().CreateObject(static_cast<TMelloType>(cls));
  ASSERT_EQ(Run(Word(0xB6, 1), object), 0);
  EXPECT_EQ(value.AsInteger(), 3);
  // The element 0xFD after the property turns the read into a write of the expression that
  // follows.
  ASSERT_EQ(Run(Word(0xB6, 1) + Op(uint8_t{0xFD}) + Int(11), object), 0);
  EXPECT_EQ(size, 11);
  s.Objects().FreeObject(object);
}

TEST_F(MemberCalls, GlobalMembersAndExternalProceduresAreCalled) {
  std::vector<TMemberAttributes> members;
  members.push_back(MemberOf("Twice", {Param("", mtFloat), Param("x", mtFloat)}, 1));
  const auto fn = [](TMelloObject& self, uint16_t member, TUserStack& st, bool, bool) {
    EXPECT_EQ(member, 1);
    EXPECT_EQ(st.Entries[1].Integer, self.Handle);
    st.Entries[0].Real = 2 * st.Entries[2].Real;
    return int16_t{0};
  };
  const int32_t cls = RegisterClass(":Tools", members, fn);
  // The class is registered after the fixture's solver was built, so that solver has no global
  // object for it. A second environment, made from here on, does.
  ASSERT_GE(cls, 1000);
  // Global objects are made with the solver.
  TInterpreterEnvironment other;
  other.solver->Running = true;
  other.solver->OnRuntimeError = s.OnRuntimeError;
  TCvdVariant v;
  EXPECT_EQ(other.solver->EvaluateDefault(
                0, Word(0xE8, static_cast<uint16_t>(MemberIdOf(cls, 1))) + "(" + Real(1.25) + ")",
                v),
            0);
  EXPECT_DOUBLE_EQ(v.AsFloat(), 2.5);

  struct TStubExternal final : ICvdExternalProcedures {
    // Numbers up to 3 are described and higher ones are unknown, so number 4 must fail before Call
    // is reached.
    bool Info(uint16_t number, TMemberAttributes& attributes) override {
      if (number > 3) return false;
      attributes = MemberOf("Ext", {Param("", mtString), Param("n", mtInteger, 2)}, 1);
      return true;
    }
    int16_t Call(uint16_t number, TUserStack& st) override {
      // Number 1 succeeds, 2 returns -1 and 3 returns -2. The solver must turn -1 into the failed
      // error and -2 into the not found error.
      if (number != 1) return static_cast<int16_t>(-static_cast<int16_t>(number - 1));
      st.Entries[2].Integer *= 10;
      SetWideBuffer(st.Entries[0].Text, u"done");
      return 0;
    }
  } external;
  const uint16_t n = Declare("n", mtInteger);
  Set(n, Integer(4));
  const std::string args = "(" + Var(n) + ")";
  EXPECT_EQ(Run(Word(0xE7, 1) + args), kErrMemberNotFound);  // none registered
  s.Registry().SetExternalProcedures(&external);
  ASSERT_EQ(Run(Word(0xE7, 1) + args), 0);
  EXPECT_EQ(value.Text(), u"done");
  // The parameter has mode 2, so the 4 multiplied by 10 in the stack entry is written back to n.
  EXPECT_EQ(Get(n).AsInteger(), 40);
  EXPECT_EQ(Run(Word(0xE7, 2) + args), kErrExternalProcFailed);
  EXPECT_EQ(s.ErrorText(), u"Ext");
  EXPECT_EQ(Run(Word(0xE7, 3) + args), kErrExternalProcNotFound);
  EXPECT_EQ(Run(Word(0xE7, 4) + args), kErrMemberNotFound);
  // The stub is a local of this test while the solver lives on in the fixture, so the pointer must
  // be taken out before the stub goes.
  s.Registry().SetExternalProcedures(nullptr);
}

// ---- automation objects ----

class TStubAutomation final : public ICvdAutomationObject {
 public:
  // Only counts and deletes nothing, because the stub lives on the test's stack. The count starts
  // at 1 for the test's own reference.
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  int32_t DispId(std::u16string_view name, int32_t& id) override {
    if (name == u"Missing") return -1;
    // The name picks the behaviour of Invoke: Fails gives 2, which returns a failure, Odd gives 3,
    // which returns a result of unknown kind, and other names give 1, which returns the number of
    // arguments.
    id = name == u"Fails" ? 2 : name == u"Odd" ? 3 : 1;
    return 0;
  }
  int32_t Invoke(int32_t id, TCvdOleInvokeKind kind, std::span<const TCvdVariant> args,
                 TCvdOleResult& result) override {
    lastKind = kind;
    received.clear();
    // The arguments are turned into text during the call, so the checks do not depend on the
    // variants after Invoke has returned.
    for (const TCvdVariant& a : args) {
      std::string t;
      VariantToString(a, t);
      received.push_back(t);
    }
    if (id == 2) return -5;
    if (id == 3) {
      result.Kind = kOleUnknown;
      return 0;
    }
    result.Kind = kOleInt32;
    result.Integer = static_cast<int64_t>(args.size());
    return 0;
  }
  std::u16string Message(int32_t failure) override {
    // Turns the failure into a single digit, so -5 becomes "failure 5". This works for -1 to -9.
    return u"failure " + std::u16string(1, static_cast<char16_t>(u'0' - failure));
  }

  uint32_t refs = 1;
  TCvdOleInvokeKind lastKind = TCvdOleInvokeKind::kMethodOrGet;
  std::vector<std::string> received;
};

TEST_F(Calls, AutomationObjectsGetReversedArgumentsAndTheirErrorsMap) {
  TStubAutomation stub;
  const uint16_t o = Declare("o", mtOleObject);
  TCvdVariant v;
  SetVariantOleObject(v, &stub, false);
  Set(o, v);
  // Clears the local copy so that the variable o is left holding the object.
  ClearVariant(v);
  const std::string dot = Var(o) + ".";
  ASSERT_EQ(Run(dot + Wide(u"Add") + "(" + Int(1) + "," + Int(2) + "," + Int(3) + ")"), 0);
  // The stub returns how many arguments it received, so 3 shows that none was lost while the order
  // was reversed.
  EXPECT_EQ(value.AsInteger(), 3);
  EXPECT_EQ(stub.received, (std::vector<std::string>{"3", "2", "1"}));
  EXPECT_EQ(stub.lastKind, TCvdOleInvokeKind::kMethodOrGet);
  // A property put: the value is the last argument, so it arrives first.
  ASSERT_EQ(Run(dot + Wide(u"Item") + "(" + Int(7) + ")" + Op(uint8_t{0xFD}) + Str(u"x")), 0);
  EXPECT_EQ(stub.received, (std::vector<std::string>{"x", "7"}));
  EXPECT_EQ(stub.lastKind, TCvdOleInvokeKind::kPropertyPut);

  EXPECT_EQ(Run(dot + Wide(u"Missing")), kErrMemberNotFound);
  EXPECT_EQ(s.ErrorText(), u"Missing");
  EXPECT_EQ(Run(dot + Wide(u"Fails")), kErrOleFailed);
  EXPECT_EQ(s.ErrorText(), u"failure 5");
  EXPECT_EQ(Run(dot + Wide(u"Odd")), kErrUnknownType);
  EXPECT_EQ(s.ErrorText(), u"OLE type 13");
  // An automation value without an object behind it.
  SetVariantOleObject(v, nullptr, false);
  Set(o, v);
  EXPECT_EQ(Run(dot + Wide(u"Add")), kErrBadObjectReference);
  // While probing nothing is asked and the value is an empty automation value.
  SetVariantOleObject(v, &stub, false);
  Set(o, v);
  ClearVariant(v);
  // The list still holds arguments from earlier calls. It must be emptied first, or the check
  // below could not show that probing left the object alone.
  stub.received.clear();
  int32_t position = 1;
  uint16_t level = 0;
  s.Evaluate(0, dot + Wide(u"Add") + "(" + Int(1) + ")", position, 0, value, level);
  EXPECT_EQ(value.ValueType(), mtOleObject);
  EXPECT_TRUE(stub.received.empty());
  ClearVariant(value);
  SetVariantOleObject(v, nullptr, false);
  Set(o, v);
  // The value is cleared and o is given an empty reference first, so only the test's own reference
  // may be left. A higher count would mean a reference taken without a matching release.
  EXPECT_EQ(stub.refs, 1u);
}

// ---- type rules and argument readers ----

TEST_F(Calls, AssignabilityFollowsTheTypeTable) {
  struct Case {
    TMelloType target, source;
    bool strict, loose;
  };
  // The table is not symmetric and loose mode does not allow everything: a time stamp goes loosely
  // into a Float but not into an Integer, a Date goes into a time stamp even under strict types,
  // and type 0 fits nowhere, neither as target nor as source.
  const Case cases[] = {
      {mtInteger, mtFloat, false, true},       {mtInteger, mtBit, true, true},
      {mtInteger, mtTimeStamp, false, false},  {mtFloat, mtTimeStamp, false, true},
      {mtString, mtInteger, false, false},     {mtString, mtString, true, true},
      {mtTime, mtInteger, false, true},        {mtDate, mtFloat, false, true},
      {mtTimeStamp, mtDate, true, true},       {mtBit, mtFloat, false, false},
      {mtOleObject, mtOleObject, true, true},  {mtList, mtBlob, false, false},
      {mtUntyped, mtString, true, true},       {mtObject, mtInteger, false, false},
      {0, mtNull, false, false},               {mtInteger, 0, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s.IsAssignable(c.target, c.source, true), c.strict) << c.target << "<-" << c.source;
    EXPECT_EQ(s.IsAssignable(c.target, c.source, false), c.loose) << c.target << "<-" << c.source;
  }
  // Null may be assigned to each of these types even under strict rules, in contrast to target
  // type 0 in the table above.
  for (TMelloType t : {mtInteger, mtFloat, mtString, mtTime, mtDate, mtTimeStamp, mtBit,
                       mtOleObject, mtList, mtBlob, mtObject}) {
    EXPECT_TRUE(s.IsAssignable(t, mtNull, true)) << t;
  }
  // Comparable when either way assigns.
  EXPECT_TRUE(s.IsComparable(mtBit, mtInteger));
  // An Integer does not go into a String even loosely, and the reverse must not make the pair
  // comparable either.
  EXPECT_FALSE(s.IsComparable(mtString, mtInteger));
}

TEST_F(Calls, OptionalNumbersAreReadAfterAColon) {
  std::string code = ":D";
  code.push_back('\x07');
  size_t p = 1;
  // The number read is one more than the stored 7. Positions count from 1, so p ends at 4, just
  // past the three bytes.
  EXPECT_EQ(s.ReadOptionalNumber(code, p), 8);
  EXPECT_EQ(p, 4u);
  // Position 2 is not a colon, so there is no number: the result is 0 and p stays where it was.
  p = 2;
  EXPECT_EQ(s.ReadOptionalNumber(code, p), 0);
  EXPECT_EQ(p, 2u);
  const uint16_t x = Declare("x", mtFloat);
  Set(x, Float(41.6));
  code = ":" + Var(x);
  p = 1;
  // The expression after the colon is rounded, not cut off: 41.6 becomes 42, and the same one is
  // added to give 43.
  EXPECT_EQ(s.ReadOptionalNumber(code, p), 43);
  EXPECT_EQ(p, code.size() + 1);
}

}  // namespace
}  // namespace cvd::test

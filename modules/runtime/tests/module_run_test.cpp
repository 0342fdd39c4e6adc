// Statement code run on a real session: loops, procedures with parameters
// and results, protected parts, exit and return, continue-on-error, the
// program-stop flag and a table's records read from a procedure.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/language/external/external_calls.h"
#include "engine/language/interpreter/module_solver.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/session/database/sql_session.h"
#include "engine/sql/exec/statement.h"
#include "engine/storage/access/accessor.h"
#include "modules/testing/module_fixture.h"
#include "modules/runtime/module_runner.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

class ModuleRun : public TModuleCompilerFixture {
 protected:
  void SetUp() override {
    TModuleCompilerFixture::SetUp();
    runner_ = std::make_unique<TCvdModuleRunner>(*compiler_);
  }
  void TearDown() override {
    runner_.reset();
    TModuleCompilerFixture::TearDown();
  }

  // Compiles and runs Text: the run's result (0 or a negated code).
  int16_t CompileAndRun(std::string_view text) {
    const int16_t rc = Compile(text);
    EXPECT_EQ(rc, 0) << compiler_->ErrorArgument();
    if (rc != 0) return static_cast<int16_t>(-rc);
    TCvdVariant result;
    return runner_->Run(result);
  }
  // The value of a global variable as text.
  std::string Value(std::string_view name) {
    TCvdLanguageVariables& v = compiler_->Variables();
    const uint16_t number = v.FindVariable(name);
    if (number == 0) return "<none>";
    TCvdVariant value;
    uint16_t level = 0;
    if (v.EvaluateVariable(number, 3, value, level) != 0) return "<error>";
    std::u16string text;
    switch (value.ValueType()) {
      case mtInteger: return std::to_string(value.AsInteger());
      case mtFloat: return std::to_string(value.AsFloat());
      case mtString: return os::WideToAnsi(value.Text());
      default: return "<type " + std::to_string(value.ValueType()) + ">";
    }
  }
  std::string Call(std::string_view text) {
    TCvdVariant result;
    const int16_t rc = runner_->CallByText(text, result);
    if (rc != 0) return "error " + std::to_string(rc);
    if (result.ValueType() == mtInteger) return std::to_string(result.AsInteger());
    if (result.ValueType() == mtString) return os::WideToAnsi(result.Text());
    return "<type " + std::to_string(result.ValueType()) + ">";
  }

  std::unique_ptr<TCvdModuleRunner> runner_;
};

TEST_F(ModuleRun, LoopsRunTheirPassesAndConditionsPickTheirBranch) {
  ASSERT_EQ(CompileAndRun("var i = 0\nvar s = 0\nvar n = 0\n"
                          "for i := 1 to 10\n s := s + i\n n := n + 1\nnext\n"
                          "var w = 0\nwhile w < 5\n w := w + 2\nend\n"
                          "var r = 0\nrepeat\n r := r + 1\nuntil r >= 3\n"
                          "var k = 0\nif s > 100\n k := 1\nelsif s = 55\n k := 2\nelse\n k := 3\nend\n"
                          "var q = 0\n?k = 2/q := 7\n?k = 3/q := 8\n"),
            0);
  EXPECT_EQ(Value("n"), "10");  // the test i <= 10 runs before each pass
  EXPECT_EQ(Value("s"), "55");
  EXPECT_EQ(Value("i"), "11");
  EXPECT_EQ(Value("w"), "6");
  EXPECT_EQ(Value("r"), "3");
  EXPECT_EQ(Value("k"), "2");
  EXPECT_EQ(Value("q"), "7");
}

// A loop's step and test run as one on the statements' trees decoded once;
// without the decoded form they run opcode by opcode through the general
// evaluation. Both ways give the same values, on Integers and on anything
// the short ways leave to the general one.
TEST_F(ModuleRun, LoopsGiveTheSameValuesRunAsOneOrOpcodeByOpcode) {
  struct TCase {
    const char* Text;
    const char* Name;
    const char* Expected;
  };
  const TCase cases[] = {
      {"var i = 0\nvar s = 0\nfor i := 1 to 5\n s := s + i * i - 1\nnext\n", "s", "50"},
      {"var i = 0\nvar s = 0\nfor i := 1 to 5\n s := s + i * i - 1\nnext\n", "i", "6"},
      // The bound is read on every pass, the counter's changes count.
      {"var i = 0\nvar m = 10\nvar c = 0\nfor i := 1 to m\n m := m - 1\n c := c + 1\nnext\n", "c", "5"},
      {"var i = 0\nvar c = 0\nfor i := 1 to 10\n i := i + 2\n c := c + 1\nnext\n", "i", "13"},
      // A Real counter and a division take the general way.
      {"var x = 0.5\nvar n = 0\nfor x := 1 to 3\n n := n + 1\nnext\n", "n", "3"},
      {"var x = 0.5\nvar n = 0\nfor x := 1 to 3\n n := n + 1\nnext\n", "x", "4.000000"},
      {"var i = 0\nvar t = 0.0\nfor i := 1 to 4\n t := t + i / 2\nnext\n", "t", "5.000000"},
      {"var w = 0\nwhile w < 7\n w := w + 3\nend\n", "w", "9"},
      {"var w = 20\nvar k = 0\nwhile w < 7\n w := w + 3\nend\nif w = 20\n k := 1\nelse\n k := 2\nend\n", "k", "1"},
      {"var r = 0\nrepeat\n r := r - 2\nuntil r <= -5\n", "r", "-6"},
      // A failing condition ends in the except part.
      {"var d = 0\nvar e = 0\ntry\n while 10 div d > 1\n  e := 1\n end\nexcept\n e := 2\nend\n", "e", "2"},
      // A procedure's result alone, and the counter as the last value a
      // return without one gives.
      {"procedure F(x: Integer): Integer\n return x * 2 + 1\nendproc\nvar i = 0\nvar r = 0\n"
       "for i := 1 to 3\n r := r + F(i)\nnext\n", "r", "15"},
      {"procedure G: Integer\n var k = 0\n for k := 1 to 3\n next\n return\nendproc\nvar g = G()\n", "g", "4"},
      {"procedure H(n: Integer): Integer\n var s = 0\n var j = 0\n for j := 1 to n\n  s := s + j\n next\n"
       " return s\nendproc\nvar h = H(4) + H(10)\n", "h", "65"},
      // Integer statements one after another, and one whose variable turns
      // Real halfway: the rest of the run takes the general way from there.
      {"var a = 0\nvar b = 0\nvar c = 0\nvar w = 0\nwhile w < 7\n w := w + 1\n a := a + w\n b := b - a * 2\n"
       " c := 3 - (b - a)\nend\n", "c", "199"},
      {"var i = 0\nvar s = 0\nfor i := 1 to 4\n s := s + i\n if i = 2\n  s := s + 0.5\n end\n s := s * 2\nnext\n",
       "s", "56.000000"},
      {"var i = 0\nvar j = 0\nvar s = 0\nfor i := 1 to 3\n for j := i to 3\n  s := s * 2 + j\n next\nnext\n", "s",
       "105"},
      {"var i = 0\nvar n = 0\nfor i := 1 to 5\n n := n + 1\n i := i + 0.5\nnext\n", "n", "3"},
      // A body of one Integer statement runs pass after pass in one go,
      // across the polls of the user's break, with numbers that wrap.
      {"var i = 0\nvar s = 0\nfor i := 1 to 1000\n s := s * 3 + i\nnext\n", "s", "-4570891264260947356"},
      {"var i = 0\nvar s = 0\nfor i := 1 to 1000\n s := s * 3 + i\nnext\n", "i", "1001"},
      {"var i = 0\nvar s = 7\nfor i := 5 to 1\n s := s + 1\nnext\n", "s", "7"},
      {"var i = 0\nfor i := 1 to 10\n i := i + 2\nnext\n", "i", "13"},
      {"var i = 0\nvar m = 600\nfor i := 1 to m\n m := m - 1\nnext\n", "m", "300"},
      {"var i = 0\nvar s = 0.5\nfor i := 1 to 300\n s := s + i\nnext\n", "s", "45150.500000"},
      {"var x = 0.5\nvar s = 0\nfor x := 1 to 300\n s := s + 2\nnext\n", "s", "600"},
  };
  for (const TCase& c : cases) {
    for (const bool decoded : {true, false}) {
      compiler_->Solver().SetRunDecodedCode(decoded);
      ASSERT_EQ(CompileAndRun(c.Text), 0) << c.Text;
      EXPECT_EQ(Value(c.Name), c.Expected) << c.Text << (decoded ? " decoded" : " walked");
    }
  }
  compiler_->Solver().SetRunDecodedCode(true);
}

// A step limit counts every opcode of those run as one: a loop of three
// opcodes a pass ends after the same passes either way.
TEST_F(ModuleRun, AStepLimitCountsEachOpcodeOfThoseRunAsOne) {
  ASSERT_EQ(Compile("var i = 0\nvar n = 0\nfor i := 1 to 1000000\n n := n + 1\nnext\n"), 0);
  std::string passes[2];
  for (const bool decoded : {true, false}) {
    compiler_->Solver().SetRunDecodedCode(decoded);
    runner_->StepLimit = 1000;
    TCvdVariant result;
    EXPECT_EQ(runner_->Run(result), 0);
    passes[decoded ? 0 : 1] = Value("n");
  }
  compiler_->Solver().SetRunDecodedCode(true);
  EXPECT_EQ(passes[0], passes[1]);
  EXPECT_NE(passes[0], "0");
}

// A loop whose body calls a procedure: the jump back after the call and
// the callee's return are taken at once, yet a step limit ends it after the
// same passes as opcode by opcode, and an error inside the callee ends the
// loop at once and is reported at the callee's line.
TEST_F(ModuleRun, ALoopCallingAProcedureStopsWhereTheCallFails) {
  const char* text =
      "procedure F(x: Integer): Integer\n var d = 4 - x\n return x * 2 + 12 div d\nendproc\n"
      "var i = 0\nvar r = 0\nvar n = 0\nfor i := 1 to 1000000\n r := r + F(i)\n n := i\nnext\n";
  compiler_->DebugInfo = true;
  ASSERT_EQ(Compile(text), 0) << compiler_->ErrorArgument();
  for (const bool decoded : {true, false}) {
    compiler_->Solver().SetRunDecodedCode(decoded);
    TCvdVariant result;
    EXPECT_EQ(runner_->Run(result), -static_cast<int16_t>(kErrDivisionByZero));
    EXPECT_EQ(Value("r"), "34") << decoded;  // (2 + 4) + (4 + 6) + (6 + 12): passes 1 to 3
    EXPECT_EQ(Value("n"), "3") << decoded;
    EXPECT_EQ(Value("i"), "4") << decoded;
    std::string file;
    int line = 0;
    int column = 0;
    EXPECT_EQ(compiler_->GetLastError(file, line, column), kErrDivisionByZero);
    EXPECT_EQ(line, 3) << decoded;
  }

  ASSERT_EQ(Compile("procedure F(x: Integer): Integer\n return x * 2 + 1\nendproc\n"
                    "var i = 0\nvar r = 0\nfor i := 1 to 1000000\n r := r + F(i)\nnext\n"),
            0);
  std::string passes[2];
  for (const bool decoded : {true, false}) {
    compiler_->Solver().SetRunDecodedCode(decoded);
    runner_->StepLimit = 1001;
    TCvdVariant result;
    EXPECT_EQ(runner_->Run(result), 0);
    passes[decoded ? 0 : 1] = Value("r");
  }
  runner_->StepLimit = 0;
  compiler_->Solver().SetRunDecodedCode(true);
  EXPECT_EQ(passes[0], passes[1]);
  EXPECT_NE(passes[0], "0");
}

// A body that returns one statement's value, with or without the Integer
// short way, gives what the run opcode by opcode gives; its two opcodes
// count towards the next poll of the user's break.
TEST_F(ModuleRun, ABodyReturningOneStatementGivesWhatTheRunGives) {
  struct TCase {
    const char* Text;
    const char* Name;
    const char* Expected;
  };
  const TCase cases[] = {
      {"procedure F(x: Integer): Integer\n return x * 2 + 1\nendproc\nvar r = F(20) + F(F(1))\n", "r", "48"},
      // A return without a value gives the statement's, which stored it.
      {"var n = 5\nprocedure Inc: Integer\n n := n + 1\n return\nendproc\nvar r = Inc() * 10 + Inc()\n", "r", "67"},
      {"var n = 5\nprocedure Inc: Integer\n n := n + 1\n return\nendproc\nvar r = Inc() * 10 + Inc()\n", "n", "7"},
      {"procedure D(var a: Integer): Integer\n return a * 3\nendproc\nvar k = 4\nvar r = D(k)\n", "r", "12"},
      {"procedure H(x: Real): Real\n return x * 2\nendproc\nvar r = H(1.25)\n", "r", "2.500000"},
      {"procedure T(s: String): String\n return s + s\nendproc\nvar r = T(\"ab\")\n", "r", "abab"},
      {"procedure W(x: Integer): Integer\n return x * 4611686018427387904\nendproc\nvar r = W(6)\n", "r",
       "-9223372036854775808"},
      // A call's Integer in a sum: operands in order, 64 bits wrapping, and
      // a Real beside it.
      {"procedure F(x: Integer): Integer\n return x * 2 + 1\nendproc\nvar r = 10 - F(2) - F(1)\n", "r", "2"},
      {"procedure F(x: Integer): Integer\n return x * 2 + 1\nendproc\nvar r = F(0) + 9223372036854775807\n", "r",
       "-9223372036854775808"},
      {"procedure F(x: Integer): Integer\n return x * 2 + 1\nendproc\nvar r = F(1) + 0.5\n", "r", "3.500000"},
  };
  for (const TCase& c : cases) {
    for (const bool decoded : {true, false}) {
      compiler_->Solver().SetRunDecodedCode(decoded);
      ASSERT_EQ(CompileAndRun(c.Text), 0) << c.Text << compiler_->ErrorArgument();
      EXPECT_EQ(Value(c.Name), c.Expected) << c.Text << (decoded ? " decoded" : " walked");
    }
  }
  compiler_->Solver().SetRunDecodedCode(true);

  // Each pass runs five opcodes (the test with its jump, the statement, the
  // jump back; the call's statement and return): the host's key, asked
  // every 256 of them, breaks on its 4th look after 4 * 256 / 5 passes.
  ASSERT_EQ(Compile("procedure F(x: Integer): Integer\n return x + 1\nendproc\n"
                    "var k = 0\nprocedure Spin\n while 1 > 0\n  k := F(k)\n end\nendproc\n"),
            0);
  TCvdVariant result;
  ASSERT_EQ(runner_->Run(result), 0);
  int looks = 0;
  runner_->BreakKey = [&looks] { return ++looks == 4; };
  EXPECT_EQ(runner_->CallByText("Spin()", result), -static_cast<int16_t>(kErrUserBreak));
  runner_->BreakKey = nullptr;
  EXPECT_EQ(looks, 4);
  const int64_t passes = std::stoll(Value("k"));
  EXPECT_GE(passes, 3 * 256 / 5);
  EXPECT_LE(passes, 4 * 256 / 5 + 1);
}

// The decoded steps are kept with the code and go with it: code compiled
// or loaded after a run runs as it stands, not as the last run saw it.
TEST_F(ModuleRun, CodeChangedAfterARunRunsAsItStandsNow) {
  ASSERT_EQ(Compile("var r = 0\nr := 5 * 5\n"), 0);
  const std::string loaded(compiler_->Code().Bytes());
  ASSERT_EQ(CompileAndRun("var r = 0\nr := 1 + 1\n"), 0);
  EXPECT_EQ(Value("r"), "2");
  ASSERT_EQ(CompileAndRun("var r = 0\nr := 1 + 3\n"), 0);
  EXPECT_EQ(Value("r"), "4");
  // Bytes put in place as a program load puts them.
  compiler_->Code().Assign(loaded, compiler_->Code().Capacity());
  TCvdVariant result;
  ASSERT_EQ(runner_->Run(result), 0);
  EXPECT_EQ(Value("r"), "25");
}

TEST_F(ModuleRun, ProceduresTakeParametersAndGiveResults) {
  ASSERT_EQ(CompileAndRun("procedure Twice(a: Integer): Integer\n var c = a * 2\n return c\nendproc\n"
                          "procedure Fact(n: Integer): Integer\n if n <= 1\n  return 1\n end\n"
                          " return n * Fact(n - 1)\nendproc\n"
                          "procedure Early(n: Integer): Integer\n var r = n\n if n > 5\n  exit\n end\n"
                          " r := 100\n return r\nendproc\n"
                          "procedure Bare(n: Integer): Integer\n n * 3\n return\nendproc\n"
                          "var a = Twice(21)\nvar f = Fact(6)\n"),
            0);
  EXPECT_EQ(Value("a"), "42");
  EXPECT_EQ(Value("f"), "720");  // recursion: every activation has its own n
  EXPECT_EQ(Call("Twice(4)"), "8");
  EXPECT_EQ(Call("Early(1)"), "100");
  // exit ends only the procedure; its caller gets no value from it.
  EXPECT_EQ(Call("Early(9)"), "<type 0>");
  // return without a value gives the value of the last expression.
  EXPECT_EQ(Call("Bare(5)"), "15");

}

// The variables of a call are made afresh for the next call, even where
// the one before lent its storage to a by-reference parameter or held
// another type.
TEST_F(ModuleRun, EveryCallGetsVariablesOfItsOwn) {
  ASSERT_EQ(CompileAndRun("procedure Bump(var a: Integer)\n a := a + 1\nendproc\n"
                          "procedure Keep(b: Integer): Integer\n b := b + 10\n return b\nendproc\n"
                          "procedure Size(t: String): Integer\n return Length(t)\nendproc\n"
                          "var x = 1\nBump(x)\nvar y = Keep(5)\nvar z = Size(\"abc\")\nvar w = Keep(1) + Size(\"\")\n"),
            0);
  EXPECT_EQ(Value("x"), "2");
  EXPECT_EQ(Value("y"), "15");
  EXPECT_EQ(Value("z"), "3");
  EXPECT_EQ(Value("w"), "11");
}

// A procedure of by-value scalars lends the same variables to each call;
// a call of it made while one is running (in an argument, by itself) gets variables of its own, and every call starts
// from its declarations' values whatever the one before left.
TEST_F(ModuleRun, CallsThatReuseTheirVariablesStillEachHaveTheirOwn) {
  struct TCase {
    const char* Text;
    const char* Name;
    const char* Expected;
  };
  const TCase cases[] = {
      {"procedure F(x: Integer): Integer\n return x * 2 + 1\nendproc\nvar r = F(F(F(1)))\n", "r", "15"},
      {"procedure F0(x: Integer): Integer\n return x + 100\nendproc\n"
       "procedure F(x: Integer): Integer\n var y = x + 1\n return y * F0(y)\nendproc\nvar r = F(1) + F(2)\n",
       "r", "513"},
      {"procedure S(n: Integer): Integer\n var m = n\n if n = 0\n  return 0\n end\n return S(n - 1) + m\nendproc\n"
       "var r = S(4) * 100 + S(3)\n", "r", "1006"},
      {"procedure T(n: Integer): String\n var s = \"<\"\n var k = 0\n for k := 1 to n\n  s := s + \"x\"\n next\n"
       " return s\nendproc\nvar r = T(3) + T(1) + T(0)\n", "r", "<xxx<x<"},
      {"procedure R(x: Integer): Integer\n x := x * 10\n return x\nendproc\n"
       "var i = 0\nvar r = 0\nfor i := 1 to 4\n r := r + R(i)\nnext\n", "r", "100"},
      // A call that makes its variable a defined one: the next call's is a
      // plain one again.
      {"procedure P(n: Integer): Integer\n var q = 0\n def q = n + 1\n n := n * 2\n return q * 2\nendproc\n"
       "var r = P(4) * 100 + P(1) * 10 + P(0)\n", "r", "1862"},
  };
  for (const TCase& c : cases) {
    for (const bool decoded : {true, false}) {
      compiler_->Solver().SetRunDecodedCode(decoded);
      ASSERT_EQ(CompileAndRun(c.Text), 0) << c.Text << compiler_->ErrorArgument();
      EXPECT_EQ(Value(c.Name), c.Expected) << c.Text << (decoded ? " decoded" : " walked");
    }
  }
  compiler_->Solver().SetRunDecodedCode(true);
}

// Type errors show at compile time (the trial evaluation); these fail only
// with the values the run computes.
TEST_F(ModuleRun, AnErrorInAProtectedPartRunsTheExceptPartThenTheFinallyPart) {
  ASSERT_EQ(CompileAndRun("var x = 0\nvar y = 0\nvar z = 0\nvar d = 1\nd := 0\n"
                          "try\n x := 1\n y := 10 div d\n x := 2\nexcept\n y := 5\nfinally\n z := 9\nend\n"
                          "var after = 1\n"
                          "try\n x := 3\nexcept\n x := 4\nfinally\n z := z + 1\nend\n"),
            0);
  EXPECT_EQ(Value("x"), "3");
  EXPECT_EQ(Value("y"), "5");
  EXPECT_EQ(Value("z"), "10");
  EXPECT_EQ(Value("after"), "1");
  EXPECT_FALSE(session_->ProgramStopped);
}

TEST_F(ModuleRun, AnUnhandledErrorStopsTheProgramUntilANewRun) {
  compiler_->DebugInfo = true;
  ASSERT_EQ(Compile("var d = 1\nvar y = 0\nd := 0\ny := 1\ny := 10 div d\ny := 3\n"), 0);
  TCvdVariant result;
  const int16_t rc = runner_->Run(result);
  EXPECT_LT(rc, 0);
  EXPECT_EQ(Value("y"), "1");
  EXPECT_TRUE(session_->ProgramStopped);
  std::string file;
  int line = 0;
  int column = 0;
  EXPECT_EQ(compiler_->GetLastError(file, line, column), -rc);
  EXPECT_EQ(file, "test.mod");
  EXPECT_EQ(line, 5);
  EXPECT_EQ(compiler_->FirstError().Offset, -1);
  // Code started while the flag stands stops before its first opcode.
  EXPECT_EQ(runner_->Execute(0, 1, result), 0);
  EXPECT_EQ(Value("y"), "1");
}

TEST_F(ModuleRun, ContinueOnErrorGoesOnOnlyIntoAnAssignment) {
  compiler_->Solver().SetContinueOnError(true);
  ASSERT_EQ(CompileAndRun("var d = 1\nvar y = 7\nvar z = 0\nd := 0\ny := 10 div d\nz := 2\n"), 0);
  EXPECT_EQ(Value("z"), "2");

  compiler_->Solver().SetContinueOnError(false);
}

TEST_F(ModuleRun, DamagedOrUnfinishedCodeEndsWithAnErrorNotARead) {
  // A jump past the end, an unknown opcode, an operand cut short.
  const std::string damaged[] = {std::string("\x00\x10\x00\x00\x00", 5), std::string("\x27", 1),
                                 std::string("\x06\x09\x00", 3), std::string("\x24\x05\x00\x00\x00\x25", 6)};
  for (const std::string& code : damaged) {
    compiler_->Code().Assign(code, kCapacityStep);
    TCvdVariant result;
    EXPECT_EQ(runner_->Run(result), -82) << ListStatementCode(code);
  }
  compiler_->Code().Clear();
}

TEST_F(ModuleRun, ADynamicDoRunsTheTextItComputes) {
  ASSERT_EQ(CompileAndRun("var x = 0\nvar t = \"x := 41 + 1\"\ndo _t\n"), 0);
  EXPECT_EQ(Value("x"), "42");
  ASSERT_EQ(Compile("var n = 3\ndo _n\n"), 0);
  TCvdVariant result;
  EXPECT_EQ(runner_->Run(result), -44);
  EXPECT_EQ(compiler_->ErrorArgument(), "Integer->String");
}

TEST_F(ModuleRun, ProceduresReadTheRecordsOfARealTable) {
  TCvdDatabaseSqlSession sql(*session_);
  auto run = [&](std::u16string_view text) {
    TCvdStatement statement(sql);
    ASSERT_EQ(statement.Parse(text), 0);
    ASSERT_GE(statement.Prepare(), 0) << session_->Services().ErrorText();
    ASSERT_GE(statement.Execute(), 0) << session_->Services().ErrorText();
  };
  run(u"CREATE TABLE parts (nr INTEGER, qty INTEGER)");
  run(u"INSERT INTO parts VALUES (1, 400)");
  run(u"INSERT INTO parts VALUES (2, 0)");
  run(u"INSERT INTO parts VALUES (3, 1000)");
  const int16_t table = session_->FindOrOpenTable("parts", kTableModeAllRights, "");
  ASSERT_GT(table, 0);
  compiler_->SetPrimaryRelation(static_cast<uint16_t>(table));
  ASSERT_EQ(Compile("procedure Stock(factor: Integer): Integer\n"
                    " var total = 0\n"
                    " var q = 1\n"
                    " try\n"
                    "  q := Qty\n"
                    "  total := 1000 div q * q * factor\n"
                    " except\n"
                    "  total := -1\n"
                    " end\n"
                    " return total\n"
                    "endproc\n"),
            0)
      << compiler_->ErrorArgument();
  TCvdVariant result;
  ASSERT_EQ(runner_->Run(result), 0);
  TCvdAccessor& current = *session_->GetAccessor(table);
  std::vector<std::string> values;
  for (int16_t r = current.First(); r == 0; r = current.Next()) values.push_back(Call("Stock(2)"));
  EXPECT_EQ(values, (std::vector<std::string>{"1600", "-1", "2000"}));
}

// The user's break (another thread's request, or the host's break key)
// ends a loop that never ends by itself: every level of the run ends with
// error 114 and the program-stop flag, unreported, caught by no handler;
// the key is asked only every few hundred opcodes; a later run goes on as
// before.
TEST_F(ModuleRun, TheUsersBreakEndsEveryLevelOfAnEndlessRun) {
  ASSERT_EQ(Compile("var x = 0\nvar caught = 0\n"
                    "procedure Spin\n while 1 > 0\n  x := x + 1\n end\nendproc\n"
                    "procedure Outer\n try\n  while 1 > 0\n   Spin()\n  end\n except\n  caught := 1\n end\nendproc\n"),
            0);
  TCvdVariant result;
  ASSERT_EQ(runner_->Run(result), 0);
  runner_->StepLimit = 500'000'000;  // a run the break missed still ends
  {
    std::thread breaker([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      session_->RequestUserBreak();
    });
    EXPECT_EQ(runner_->CallByText("Outer()", result), -static_cast<int16_t>(kErrUserBreak));
    breaker.join();
  }
  EXPECT_TRUE(session_->ProgramStopped);
  EXPECT_EQ(Value("caught"), "0");
  const int64_t passes = std::stoll(Value("x"));
  EXPECT_GT(passes, 0);
  EXPECT_LT(passes * 5, 500'000'000);  // the break, not the limit, ended it

  // The host's key: asked once per 256 opcodes, it breaks on its 4th look.
  int looks = 0;
  runner_->BreakKey = [&looks] { return ++looks == 4; };
  EXPECT_EQ(runner_->CallByText("Spin()", result), -static_cast<int16_t>(kErrUserBreak));
  EXPECT_EQ(looks, 4);
  runner_->BreakKey = nullptr;
  const int64_t before = std::stoll(Value("x"));
  EXPECT_GT(before, passes);
  EXPECT_LT(before - passes, 4 * 256);
  ASSERT_EQ(Compile("var x = 0\nprocedure Ten\n var i = 0\n while i < 10\n  x := x + 1\n  i := i + 1\n end\nendproc\n"), 0);
  ASSERT_EQ(runner_->Run(result), 0);
  EXPECT_EQ(runner_->CallByText("Ten()", result), 0);
  EXPECT_FALSE(session_->ProgramStopped);
  EXPECT_EQ(Value("x"), "10");
}

// A counted loop run pass after pass in one go still asks the host's key
// every few hundred opcodes, and its break ends the loop there.
TEST_F(ModuleRun, TheUsersBreakEndsACountedLoopOfOneStatement) {
  ASSERT_EQ(Compile("var x = 0\nprocedure Tally\n var i = 0\n for i := 1 to 1000000000\n  x := x + 1\n next\nendproc\n"),
            0);
  TCvdVariant result;
  ASSERT_EQ(runner_->Run(result), 0);
  int looks = 0;
  runner_->BreakKey = [&looks] { return ++looks == 4; };
  EXPECT_EQ(runner_->CallByText("Tally()", result), -static_cast<int16_t>(kErrUserBreak));
  runner_->BreakKey = nullptr;
  EXPECT_EQ(looks, 4);
  const int64_t passes = std::stoll(Value("x"));
  EXPECT_GT(passes, 256);
  EXPECT_LT(passes, 4 * 256);
}

// Damaged code whose jump after an Integer statement leads back to the
// statement before it, which leads on to the jump's own: decoding it ends,
// and the run goes round until the step limit ends it.
TEST_F(ModuleRun, AJumpBackToTheStatementBeforeDecodesAndRuns) {
  ASSERT_EQ(Compile("var a = 0\na := a + 1\n"), 0);
  const std::string one(compiler_->Code().Bytes());
  ASSERT_EQ(Compile("var a = 0\na := a + 1\na := a + 1\n"), 0);
  std::string code(compiler_->Code().Bytes());
  ASSERT_EQ(code.back(), '\x02');  // the end
  code.pop_back();
  const size_t statement = code.size() - (one.size() - 1);
  const auto first = static_cast<int32_t>(code.size() - 2 * statement + 1);
  // A jump back to the first of the two, counted from after its opcode.
  const int32_t offset = first - static_cast<int32_t>(code.size() + 2);
  code.push_back('\x00');
  for (int shift = 0; shift < 32; shift += 8) code.push_back(static_cast<char>(offset >> shift));
  compiler_->Code().Assign(code, kCapacityStep);
  runner_->StepLimit = 1000;
  TCvdVariant result;
  EXPECT_EQ(runner_->Run(result), 0) << ListStatementCode(code);
  EXPECT_GT(std::stoll(Value("a")), 100);
  compiler_->Code().Clear();
}

// A by-reference parameter read inside an expression: the body's trial
// evaluations see a value of the declared type, the calls the caller's.
TEST_F(ModuleRun, ByReferenceParametersReadInExpressionsCompileAndReachTheCaller) {
  ASSERT_EQ(CompileAndRun("procedure Bump(var a: Integer; step: Integer)\n a := a + step\nendproc\n"
                          "procedure Twice(var t: String): Integer\n t := t + t\n return Length(t) * 2\nendproc\n"
                          "procedure Head(var v: Integer[3]): Integer\n v[1] := v[0] + 5\n return v[1] * 10\nendproc\n"
                          "var x = 4\nBump(x, 3)\nBump(x, x)\n"
                          "var s = \"ab\"\nvar n = Twice(s)\n"
                          "vardef w : Integer[3]\nw[0] := 2\nvar h = Head(w)\nvar w1 = w[1]\n"),
            0);
  EXPECT_EQ(Value("x"), "14");
  EXPECT_EQ(Value("s"), "abab");
  EXPECT_EQ(Value("n"), "8");
  EXPECT_EQ(Value("h"), "70");
  EXPECT_EQ(Value("w1"), "7");
}

// def keeps the code, not a value: each read evaluates it again. let and
// def trade a variable between the two kinds at run time as well.
TEST_F(ModuleRun, DefinedVariablesEvaluateTheirCodeWhereverTheyAreRead) {
  ASSERT_EQ(CompileAndRun("var a = 2\ndef d = a * 10\nvar r1 = d\na := 3\nvar r2 = d\n"
                          "procedure P(n: Integer): Integer\n def q = n + 1\n n := n * 2\n return q * 2\nendproc\n"
                          "var r3 = P(4)\n"
                          "let d = 7\nvar r4 = d + 1\n"
                          "var e = 0\ndef e = a + 100\nvar r5 = e\n"
                          "var t = \"f = a * a\"\ndef _t\n"),
            0);
  EXPECT_EQ(Value("r1"), "20");
  EXPECT_EQ(Value("r2"), "30");
  EXPECT_EQ(Value("r3"), "18");  // q reads n as it is when q is read
  EXPECT_EQ(Value("r4"), "8");
  EXPECT_EQ(Value("r5"), "103");
  EXPECT_EQ(Value("f"), "9");
  // The run again: the def in front of the let makes d a defined variable
  // again, the let a scalar.
  TCvdVariant result;
  compiler_->Variables().SetVariableValue(compiler_->Variables().FindVariable("a"), [] {
    TCvdVariant v;
    SetVariantInteger(v, false, 5);
    return v;
  }());
  ASSERT_EQ(runner_->Run(result), 0);
  EXPECT_EQ(Value("r1"), "20");
  EXPECT_EQ(Value("d"), "7");
}

// dllproc declares procedures of a real shared library; the trial
// evaluation calls nothing, the run calls the library.
TEST_F(ModuleRun, LibraryProceduresDeclaredByDllprocAreCalledWhenTheCodeRuns) {
  ASSERT_EQ(CompileAndRun("dllproc labs(n: Integer as I8): Integer as I8 LIBRARY 'libc.so.6'\n"
                          "dllproc strlen(s: String as LPStr): Integer as U8 LIBRARY \"libc.so.6\";\n"
                          "dllproc abs(n: Integer) : Integer LIBRARY 'libc.so.6' .. as I4\n"
                          "var k = labs(-42)\nvar m = strlen(\"abcde\")\nvar j = abs(-7) + 1\n"),
            0);
  EXPECT_EQ(Value("k"), "42");
  EXPECT_EQ(Value("m"), "5");
  EXPECT_EQ(Value("j"), "8");
  auto& external = *session_->Services().LanguagePart<TCvdExternalCalls>();
  ASSERT_EQ(external.FunctionCount(), 3);
  const TCvdExternalFunction* strlenFunction = external.Function(2);
  ASSERT_NE(strlenFunction, nullptr);
  EXPECT_EQ(strlenFunction->Kinds, (std::vector<uint8_t>{tntU8, tntLPStr}));
  EXPECT_EQ(external.Function(3)->Kinds, (std::vector<uint8_t>{tntI4, tntI4}));

  // A name of another system's form is kept as written; finding it is the
  // external calls' affair, and a library that is not there fails the call,
  // not the compile.
  ASSERT_EQ(Compile("dllproc GetTickCount : Integer LIBRARY 'kernel32.dll'\nvar t = GetTickCount()\n"), 0);
  ASSERT_EQ(external.FunctionCount(), 1);
  EXPECT_EQ(external.Libraries().at(0).Name, "kernel32.dll");
  TCvdVariant result;
  EXPECT_LT(runner_->Run(result), 0);
  // A new program starts without the old one's declarations.
  ASSERT_EQ(Compile("var z = 1\n"), 0);
  EXPECT_EQ(external.FunctionCount(), 0);
}

// aggregates names the aggregates that accumulate from then on: the listed
// ones, and no other.
TEST_F(ModuleRun, TheAggregateListMarksOnlyTheListedAggregates) {
  TCvdDatabaseSqlSession sql(*session_);
  for (std::u16string_view text : {u"CREATE TABLE stock (nr INTEGER, qty INTEGER)",
                                   u"INSERT INTO stock VALUES (1, 4)"}) {
    TCvdStatement statement(sql);
    ASSERT_EQ(statement.Parse(text), 0);
    ASSERT_GE(statement.Prepare(), 0);
    ASSERT_GE(statement.Execute(), 0);
  }
  const int16_t table = session_->FindOrOpenTable("stock", kTableModeAllRights, "");
  ASSERT_GT(table, 0);
  compiler_->SetPrimaryRelation(static_cast<uint16_t>(table));
  ASSERT_EQ(Compile("var s = Sum(Qty)\nvar c = Count(Qty)\nvar m = Max(Nr)\naggregates Sum(Qty), Max(Nr)\n"), 0)
      << compiler_->ErrorArgument();
  TCvdLanguageVariables& variables = compiler_->Variables();
  auto marks = [&] {
    std::string flags;
    for (const uint16_t n : variables.AggregateNumbers()) {
      TCvdVariable* v = variables.GetVariableObject(n);
      if (const TCvdStatisticFunction* f = v != nullptr ? v->AsStatistic() : nullptr) {
        flags += std::to_string(f->FlagB);
      }
    }
    return flags;
  };
  EXPECT_EQ(marks(), "111");
  TCvdVariant result;
  ASSERT_EQ(runner_->Run(result), 0);
  EXPECT_EQ(marks(), "101");  // declared in the order Sum, Count, Max
}

// Every expression a statement runs is one whole expression: elements
// after it end the run with error 45 naming the first of them, where the
// compiler has not refused the line already (error 56, ";" expected).
TEST_F(ModuleRun, ElementsAfterAStatementsExpressionAreRefused) {
  struct TCase {
    const char* Text;
    int16_t Compiled;  // the compiler's error, 0: the run's
    int16_t Run;
  };
  const TCase cases[] = {
      {"x := 1 2\n", 56, 0},
      {"x := 1 + 2)\n", 56, 0},
      {"x := (1 + 2))\n", 56, 0},
      {"procedure P\n x := 1 2\nendproc\nP\n", 56, 0},
      {"for i := 1 2 to 3\n x := x + 1\nnext\n", 0, -45},
      {"for i := (1 + 2)) to 3\n x := x + 1\nnext\n", 0, -45},
      {"var y = 1 2\n", 0, -45},
      {"var t = \"x := 4\"\ndo _(t) 2\n", 0, -45},
      {"var t = \"x := 4\"\ndo _(t))\n", 0, -45},
      // Whole expressions still run.
      {"for i := (1 + 2) to 3\n x := x + 1\nnext\n", 0, 0},
      {"var t = \"x := 4\"\ndo _(t)\n", 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const int16_t rc = Compile(std::string("var x = 0\nvar i = 0\n") + c.Text);
    EXPECT_EQ(rc, c.Compiled);
    if (rc != 0) continue;
    TCvdVariant result;
    EXPECT_EQ(runner_->Run(result), c.Run);
    if (c.Run == 0) {
      EXPECT_NE(Value("x"), "0");
    }
  }
  // A procedure called by its text.
  // A procedure without parameters takes an empty list, which counts as
  // part of its call and not as left over.
  ASSERT_EQ(Compile("procedure P(x: Integer): Integer\n return x + 1\nendproc\n"
                    "procedure Q: Integer\n return 5\nendproc\nvar y = Q() * 2\nvar z = 0\nz := Q() + 1\n"),
            0)
      << compiler_->ErrorArgument();
  TCvdVariant result;
  ASSERT_EQ(runner_->Run(result), 0);
  EXPECT_EQ(Value("y"), "10");
  EXPECT_EQ(Value("z"), "6");
  const std::pair<const char*, const char*> calls[] = {
      {"P(6)", "7"},        {"P(6) 2", "error -45"}, {"P(6))", "error -45"}, {"Q", "5"},
      {"Q()", "5"},         {"Q() + 1", "6"},        {"Q() 1", "error -45"}, {"Q(1)", "error -56"},
  };
  for (const auto& [text, expected] : calls) EXPECT_EQ(Call(text), expected) << text;
}

}  // namespace
}  // namespace cvd::test

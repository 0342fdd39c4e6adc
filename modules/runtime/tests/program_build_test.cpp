// Texts run at once (ExecText and the scripts' ExecProg), whole compiles
// that end in a program file (a module file, a project, a compile a
// running script asks for), the compiler's contexts and module-use pair,
// and the run-state and code scopes that undo their engine-stack saves on
// every path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/foundation/containers/scratch_stack.h"
#include "engine/foundation/session/services.h"
#include "engine/language/interpreter/module_solver.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/session/database/sql_session.h"
#include "engine/sql/exec/statement.h"
#include "engine/storage/access/db_context.h"
#include "modules/runtime/module_runner.h"
#include "modules/runtime/program_build.h"
#include "modules/runtime/program_file.h"
#include "modules/testing/module_fixture.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

// Gives each test a runner on the fixture's compiler. Source files are written and read through
// the native path of the temporary directory, while the compiler and the scripts get the same
// files by their engine path, so a test that mixes Write or Read with Engine means one file by two
// names.
class ProgramBuild : public TModuleCompilerFixture {
 protected:
  // The base set-up has to come first, because the runner is built on *compiler_.
  void SetUp() override {
    TModuleCompilerFixture::SetUp();
    runner_ = std::make_unique<TCvdModuleRunner>(*compiler_);
  }
  // Reverse order of SetUp: the runner refers to the compiler, so it goes before the base tears
  // down.
  void TearDown() override {
    runner_.reset();
    TModuleCompilerFixture::TearDown();
  }
  // Binary mode keeps each "\n" as written. The stream is a temporary, closed at the end of the
  // statement, so the text is complete on disk before a compile opens it.
  void Write(const std::string& name, std::string_view text) {
    std::ofstream(dir_.Native(name), std::ios::binary) << text;
  }
  // Binary mode again, so that a test can see the exact line ends. A file that cannot be opened
  // reads as an empty string.
  std::string Read(const std::string& name) {
    std::ifstream in(dir_.Native(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir_.Native(name)); }
  std::string Engine(const std::string& name) const { return dir_.EngineName() + "\\" + name; }
  std::string Value(std::string_view name) {
    TCvdLanguageVariables& v = compiler_->Variables();
    const uint16_t number = v.FindVariable(name);
    if (number == 0) return "<none>";
    TCvdVariant value;
    uint16_t level = 0;
    if (v.EvaluateVariable(number, 3, value, level) != 0) return "<error>";
    return std::to_string(value.AsInteger());
  }
  // A failed call answers "error" and its code, so a comparison with a number fails and shows the
  // reason.
  std::string Call(std::string_view text) {
    TCvdVariant result;
    const int16_t rc = runner_->CallByText(text, result);
    if (rc != 0) return "error " + std::to_string(rc);
    return std::to_string(result.AsInteger());
  }
  // Tests take this count before and after a step: an equal count shows that the step left no
  // saves behind on the engine stack.
  size_t Blocks() { return session_->Services().Stack().BlockCount(); }

  std::unique_ptr<TCvdModuleRunner> runner_;
};

// Runs a program first, so that there is code, a variable and a procedure to lose, then checks
// that four texts, two of them failing, leave all of it in place.
TEST_F(ProgramBuild, ExecTextRunsATextAsideAndPutsTheProgramBack) {
  ASSERT_EQ(Compile("var x = 5\nprocedure P(n: Integer): Integer\n return x * 2 + n\nendproc\n"), 0);
  TCvdVariant result;
  ASSERT_EQ(runner_->Run(result), 0);
  // Copied into a string of its own, since the compiler's code buffer is put to other use while a
  // text runs.
  const std::string code(compiler_->Code().Bytes());
  const size_t blocks = Blocks();
  const uint16_t variables = compiler_->Variables().HighestVariableNo();

  // The text runs: it writes a file.
  const std::string out = os::WideToAnsi(os::AnsiToWide(Engine("out.txt")));
  EXPECT_EQ(runner_->ExecText("var h = Rewrite('" + out + "')\nWriteln(h, 'ran')\nClose(h)\n"), 0)
      << session_->Services().ErrorText();
  EXPECT_EQ(Read("out.txt"), "ran\r\n");
  // A failing run and a failing compile answer their codes; the program's
  // names are not the text's.
  EXPECT_GT(runner_->ExecText("var d = 1\nd := d - 1\nvar y = 5 div d\n"), 0);
  EXPECT_GT(runner_->ExecText("x := 1\n"), 0);
  // A trial evaluation runs nothing.
  compiler_->Solver().SetCheckOnly(true);
  // The text breaks off after the plus sign and could not compile, so the answer 0 shows that its
  // syntax is not reported on either.
  EXPECT_EQ(runner_->ExecText("x := 1 +\n"), 0);
  compiler_->Solver().SetCheckOnly(false);

  EXPECT_EQ(compiler_->Code().Bytes(), code);
  EXPECT_EQ(Blocks(), blocks);
  EXPECT_EQ(compiler_->Variables().HighestVariableNo(), variables);
  EXPECT_EQ(Value("x"), "5");
  // P reads x, so 5 * 2 + 0 = 10 needs both the program's code and its variable back.
  EXPECT_EQ(Call("P(0)"), "10");
  EXPECT_FALSE(session_->ProgramStopped);
  // Two texts failed above, yet their error must not stay behind as the program's own.
  EXPECT_EQ(compiler_->ErrorCode(), 0);
}

// ExecProg is given an array of lines once and a file name twice. Its failure is a value for the
// script to look at, so the outer run still answers 0 and reaches its last line.
TEST_F(ProgramBuild, AScriptsExecProgRunsItsTextAndGoesOnWhateverTheTextDid) {
  compiler_->DebugInfo = true;
  Write("bad.txt", "var d = 1\nd := d - 1\nvar y = 1 div d\n");
  Write("good.txt", "var a = 2 * 21\n");
  // String[1] has the elements 0 and 1. They form one text: h is declared in the first line and
  // used in the second.
  ASSERT_EQ(Compile("vardef l : String[1]\nl[0] := \"var h = Rewrite('" + Engine("lines.txt") + "')\"\n"
                    "l[1] := \"Writeln(h, 'from the array'); Close(h)\"\nExecProg(l)\n"
                    "var ok = ExecProg('" + Engine("good.txt") + "')\n"
                    "var bad = ExecProg('" + Engine("bad.txt") + "')\n"
                    "var after = 1\n"),
            0)
      << compiler_->ErrorArgument();
  TCvdVariant result;
  ASSERT_EQ(runner_->Run(result), 0) << compiler_->ErrorArgument();
  EXPECT_EQ(Read("lines.txt"), "from the array\r\n");
  EXPECT_EQ(Value("ok"), "0");
  EXPECT_NE(Value("bad"), "0");
  EXPECT_EQ(Value("after"), "1");
  EXPECT_EQ(Value("a"), "<none>");  // the text's variables went with it
  EXPECT_TRUE(compiler_->DebugInfo);
}

// The scope's saves are undone on every path: an exception that leaves
// blocks of its own on the engine stack, and a plain end.
TEST_F(ProgramBuild, TheRunStateScopePutsTheStateBackWhenItsWorkThrowsMidway) {
  TCvdStack& stack = session_->Services().Stack();
  const size_t blocks = Blocks();
  ASSERT_EQ(Compile("var x = 1\n"), 0);
  const std::string code(compiler_->Code().Bytes());
  compiler_->ExitFlag = true;
  compiler_->ModuleFlag = false;
  compiler_->DebuggerMode = kDebugStep;
  compiler_->CurrentFile = "outer.mod";
  compiler_->CurrentModule = 3;
  compiler_->CurrentLine = 17;
  compiler_->Solver().SetStrictTypes(true);
  session_->ProgramStopped = true;
  try {
    // Declared first and so destroyed last: on the throw the run state is put back before the
    // code.
    TCvdCodeScope codeScope(*compiler_);
    TCvdRunStateScope state(*compiler_, true);
    EXPECT_FALSE(compiler_->ExitFlag);
    EXPECT_TRUE(compiler_->ModuleFlag);
    EXPECT_EQ(compiler_->DebuggerMode, kDebugOff);
    EXPECT_EQ(compiler_->CurrentLine, 0);
    EXPECT_FALSE(session_->ProgramStopped);
    EXPECT_TRUE(compiler_->Code().Bytes().empty());
    // Puts something into the inner code, so that the later comparison proves the outer bytes came
    // back.
    EXPECT_EQ(compiler_->Code().EmitOp(TCvdStatementOp::kEnd), true);
    // These two strings are not popped by the test. They lie above the scopes' saves, so the
    // scopes have to drop them before they can reach their own blocks.
    stack.PushString("left behind");
    stack.PushString("and more");
    throw std::runtime_error("midway");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(Blocks(), blocks);
  EXPECT_TRUE(compiler_->ExitFlag);
  EXPECT_FALSE(compiler_->ModuleFlag);
  EXPECT_EQ(compiler_->DebuggerMode, kDebugStep);
  EXPECT_EQ(compiler_->CurrentFile, "outer.mod");
  EXPECT_EQ(compiler_->CurrentModule, 3);
  EXPECT_EQ(compiler_->CurrentLine, 17);
  EXPECT_TRUE(compiler_->Solver().StrictTypes());
  EXPECT_TRUE(session_->ProgramStopped);
  EXPECT_EQ(compiler_->Code().Bytes(), code);

  {
    // Without saving: the debugger state and the position are cleared.
    TCvdRunStateScope state(*compiler_, false);
  }
  EXPECT_EQ(Blocks(), blocks);
  EXPECT_EQ(compiler_->DebuggerMode, kDebugOff);
  EXPECT_EQ(compiler_->CurrentLine, 0);
  compiler_->Solver().SetStrictTypes(false);
  session_->ProgramStopped = false;
  compiler_->ExitFlag = false;
  compiler_->ModuleFlag = true;
  compiler_->Code().Clear();
}

TEST_F(ProgramBuild, CompileFileWritesTheProgramBesideItsSource) {
  Write("calc.mod", "var base = 40\nprocedure Answer(n: Integer): Integer\n return base + n\nendproc\n");
  ASSERT_EQ(CompileFile(*compiler_, Engine("calc.mod"), 0), 0) << compiler_->ErrorArgument();
  EXPECT_EQ(ProgramFileName(Engine("calc.mod")), Engine("calc.PRG"));
  ASSERT_TRUE(Exists("calc.PRG"));
  // Empties the compiler, so that the 42 below can come only from the program file. The run before
  // the call gives base its 40, and Answer(2) adds 2.
  compiler_->Reset();
  ASSERT_EQ(LoadProgram(*compiler_, Engine("calc.PRG")), 0);
  TCvdVariant result;
  ASSERT_EQ(runner_->Run(result), 0);
  EXPECT_EQ(Call("Answer(2)"), "42");
  UnloadProgram(*compiler_);

  // Neither this file nor missing.mod exists, yet the codes differ: the .job name is refused
  // before the file's absence matters.
  EXPECT_EQ(CompileFile(*compiler_, Engine("report.job"), 0), 187);
  EXPECT_EQ(CompileFile(*compiler_, Engine("missing.mod"), 0), 37);
  Write("broken.mod", "var x = 1\nif x >\n");
  EXPECT_NE(CompileFile(*compiler_, Engine("broken.mod"), 0), 0);
  EXPECT_FALSE(Exists("broken.PRG"));
  std::string file;
  int line = 0;
  int column = 0;
  compiler_->GetLastError(file, line, column);
  EXPECT_EQ(line, 2);
}

// a.mod is listed before b.mod, which it uses, so the project has to resolve a module that comes
// later in its list. A(1) is B(1) + 1 = 41 + 1 = 42.
TEST_F(ProgramBuild, AProjectCompilesItsModulesIntoOneProgramFile) {
  Write("a.mod", "uses b\nprocedure A(n: Integer): Integer\n return B(n) + 1\nendproc\n");
  Write("b.mod", "procedure B(n: Integer): Integer\n return 40 + n\nendproc\n");
  // The first name is in quotes and the second is bare; both forms are accepted in one list.
  ASSERT_EQ(CompileProject(*compiler_, "\"" + Engine("a.mod") + "\"," + Engine("b.mod"), ",", false,
                           Engine("all.prg"), "", ""),
            0)
      << compiler_->ErrorArgument();
  EXPECT_EQ(compiler_->Variables().ModuleCount(), 2);
  EXPECT_TRUE(VerifyStatementCode(compiler_->Code().Bytes()));
  compiler_->Reset();
  ASSERT_EQ(LoadProgram(*compiler_, Engine("all.prg")), 0);
  TCvdVariant result;
  ASSERT_EQ(runner_->Run(result), 0);
  EXPECT_EQ(Call("A(1)"), "42");
  UnloadProgram(*compiler_);

  // A module found only in a search path, by its file name.
  std::filesystem::create_directories(dir_.Native("lib"));
  Write("lib/c.mod", "procedure C: Integer\n return 7\nendproc\n");
  EXPECT_EQ(CompileProject(*compiler_, "c.mod", "", false, "", dir_.EngineName() + "\\lib", ""), 0)
      << compiler_->ErrorArgument();

  const size_t blocks = Blocks();
  Write("bad.mod", "procedure\n");
  // b.mod is sound and comes first, but one bad module fails the whole project, and the checks
  // below show that nothing of b.mod stays.
  EXPECT_EQ(CompileProject(*compiler_, Engine("b.mod") + "," + Engine("bad.mod"), "", false, "", "", ""),
            kApiCompileFailed);
  EXPECT_EQ(compiler_->Variables().ModuleCount(), 0);  // no program is left
  EXPECT_TRUE(compiler_->Code().Bytes().empty());
  EXPECT_EQ(Blocks(), blocks);
  // The source compiles; only the program file fails, as its directory does not exist. That has a
  // code of its own.
  EXPECT_EQ(CompileProject(*compiler_, Engine("b.mod"), "", false, Engine("nowhere/x.prg"), "", ""),
            kApiCannotCreateFile);
  // Only the third argument is new here: an unknown name in it fails a project whose module
  // compiled before.
  EXPECT_EQ(CompileProject(*compiler_, Engine("b.mod"), "NoSuchTable", false, "", "", ""), kApiCompileFailed);
}

// Both nested compiles happen while the outer program is running. Afterwards it still needs its
// variable x and its external procedure labs: y = 5 + labs(-1) = 6.
TEST_F(ProgramBuild, AScriptCompilesAModuleOnDemandAndItsOwnProgramRunsOn) {
  Write("extra.mod", "procedure E: Integer\n return 3\nendproc\n");
  Write("wrong.mod", "endproc\n");
  ASSERT_EQ(Compile("dllproc labs(n: Integer as I8): Integer as I8 LIBRARY 'libc.so.6'\n"
                    "var x = 5\nvar ok = Compile('" + Engine("extra.mod") + "')\n"
                    "var bad = Compile('" + Engine("wrong.mod") + "')\n"
                    "var y = x + labs(-1)\n"),
            0)
      << compiler_->ErrorArgument();
  TCvdVariant result;
  ASSERT_EQ(runner_->Run(result), 0) << compiler_->ErrorArgument();
  EXPECT_EQ(Value("ok"), "0");
  // The failed compile reaches the script as a negative value, and the run itself goes on.
  EXPECT_EQ(Value("bad"), "-56");
  EXPECT_EQ(Value("y"), "6");
  EXPECT_TRUE(Exists("extra.PRG"));
  EXPECT_FALSE(Exists("wrong.PRG"));
}

TEST_F(ProgramBuild, ContextsAndTheModuleUsePair) {
  TCvdDatabaseSqlSession sql(*session_);
  TCvdStatement statement(sql);
  ASSERT_EQ(statement.Parse(u"CREATE TABLE items (nr INTEGER)"), 0);
  ASSERT_GE(statement.Prepare(), 0);
  ASSERT_GE(statement.Execute(), 0);
  const int16_t table = session_->FindOrOpenTable("items", kTableModeAllRights, "");
  ASSERT_GT(table, 0);
  // Opening a context hands the previous one to the caller, here null because none was open.
  EXPECT_EQ(compiler_->OpenCompilerContext(static_cast<uint16_t>(table)), nullptr);
  ASSERT_NE(compiler_->DbContext(), nullptr);
  EXPECT_EQ(compiler_->DbContext()->Primary(), table);
  EXPECT_EQ(compiler_->DbContext()->Count(), session_->CountOpenRelations());
  // The caller now owns the first context and must keep it until it is moved back through
  // SetDbContext, after which the table is primary again.
  std::unique_ptr<TCvdDbContext> previous = compiler_->OpenCompilerContext(0);
  EXPECT_NE(previous, nullptr);
  compiler_->SetDbContext(std::move(previous));
  EXPECT_EQ(compiler_->DbContext()->Primary(), table);
  compiler_->SetDbContext(std::unique_ptr<TCvdDbContext>());
  EXPECT_EQ(compiler_->DbContext(), nullptr);

  Write("m.mod", "var inside = 9\n");
  // main.mod is not written to disk: its text is passed as lines, and only m.mod is read from a
  // file.
  ASSERT_EQ(compiler_->CompileDirect(TCvdCompiler::SplitLines("uses m\n"), Engine("main.mod")), 0)
      << compiler_->ErrorArgument();
  TCvdLanguageVariables& v = compiler_->Variables();
  const std::vector<uint16_t> visible = v.VisibleModules();
  // A failed UseModule needs no EndUseModule: this one has none, and the visible modules still
  // match at the end.
  EXPECT_FALSE(compiler_->UseModule("nothere"));
  // Found as m.mod although the name is in upper case and has no extension.
  ASSERT_TRUE(compiler_->UseModule("M"));
  EXPECT_TRUE(v.IsModuleVisible(v.FindModuleByFileName("m.mod")));
  compiler_->EndUseModule();
  EXPECT_EQ(v.VisibleModules(), visible);
}

}  // namespace
}  // namespace cvd::test

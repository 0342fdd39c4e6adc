// Module references: include compiles a text in place, uses compiles a
// module once into the program; both search beside the naming file, then
// in the search paths, whatever the separator or letter case, and never
// outside the directory they search; a cycle of uses is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/language/symbols/symbol_store.h"
#include "modules/runtime/module_runner.h"
#include "modules/testing/module_fixture.h"

namespace cvd::test {
namespace {

// Compiles small module texts from the fixture's directory and checks which file a reference
// reaches, or with which code and argument it is refused. A test first writes the files to be
// referenced, then compiles a main text under a path of the same directory and runs it in one
// step. Results are read afterwards by calling a procedure of that program, by counting its
// modules or from the compiler's last error. Compiler and runner are shared by these steps, so a
// call sees the program compiled last.
class ModuleReferences : public TModuleCompilerFixture {
 protected:
  void SetUp() override {
    TModuleCompilerFixture::SetUp();
    runner_ = std::make_unique<TCvdModuleRunner>(*compiler_);
  }
  void TearDown() override {
    // The runner was built on *compiler_, so it goes before the base fixture's teardown.
    runner_.reset();
    TModuleCompilerFixture::TearDown();
  }
  // Writes Text to Name (a '/'-separated path inside the directory).
  void Write(const std::string& name, std::string_view text) {
    const std::filesystem::path path = dir_.Native(name);
    std::filesystem::create_directories(path.parent_path());
    // The unnamed stream closes at the end of the statement, so the text is written out before a
    // compile reads it.
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string Engine(const std::string& name) const { return dir_.EngineName() + "\\" + name; }
  // Compiles Text as the file Name of the directory, then runs it.
  int16_t CompileMain(std::string_view text, const std::string& name = "main.mod") {
    const int16_t rc = compiler_->CompileDirect(TCvdCompiler::SplitLines(text), Engine(name));
    if (rc != 0) return rc;
    TCvdVariant result;
    // Run gives 0 or a negated code, the compiler a positive one; negating here gives both one
    // sign, so a run's -82 comes back as 82.
    return static_cast<int16_t>(-runner_->Run(result));
  }
  std::string Call(std::string_view text) {
    TCvdVariant result;
    const int16_t rc = runner_->CallByText(text, result);
    if (rc != 0) return "error " + std::to_string(rc);
    return std::to_string(result.AsInteger());
  }
  int ModulesNamed(std::string_view file) const {
    int n = 0;
    // Module numbers start at 1, so the count itself is the last valid one.
    for (uint16_t m = 1; m <= compiler_->Variables().ModuleCount(); ++m) {
      n += compiler_->Variables().GetModule(m)->Name == file ? 1 : 0;
    }
    return n;
  }

  std::unique_ptr<TCvdModuleRunner> runner_;
};

TEST_F(ModuleReferences, AUsedModuleIsCompiledOnceWhateverSeparatorOrCaseNamesIt) {
  Write("lib/Helper.MOD", "var calls = 0\nprocedure Twice(a: Integer): Integer\n return a * 2\nendproc\n");
  ASSERT_EQ(CompileMain("uses lib\\helper\n"
                        "uses LIB/HELPER.mod ;\n"
                        "uses \"lib/Helper\", 0\n"
                        "procedure Four: Integer\n return Twice(2)\nendproc\n"),
            0)
      << compiler_->ErrorArgument();
  EXPECT_EQ(Call("Four()"), "4");
  // ModulesNamed compares letter case exactly; the sum accepts either spelling but only one
  // module.
  EXPECT_EQ(ModulesNamed("helper.mod") + ModulesNamed("Helper.MOD"), 1);
  EXPECT_EQ(compiler_->Variables().ModuleCount(), 2);
}

TEST_F(ModuleReferences, AnIncludedTextCompilesInPlaceFromTheFirstSearchPathThatHoldsIt) {
  Write("one/other.mod", "var wrong = 1\n");
  Write("two/snippet.mod", "var fromInclude = 5\n");
  // Seen from two/nested, ..\snippet is two/snippet.mod, still inside the search path two.
  Write("two/nested/deeper.mod", "include ..\\snippet\n");
  compiler_->SetSearchPaths(Engine("one") + "\r\n" + Engine("two") + "\r\n");
  ASSERT_EQ(CompileMain("include nested\\deeper\n"
                        "procedure Get: Integer\n return fromInclude\nendproc\n"),
            0)
      << compiler_->ErrorArgument();
  EXPECT_EQ(Call("Get()"), "5");
}

TEST_F(ModuleReferences, ACycleOfUsesIsRefusedWhereItCloses) {
  Write("a.mod", "procedure A\nendproc\nuses b\n");
  Write("b.mod", "\nuses A.MOD\n");
  EXPECT_EQ(CompileMain("uses a\n"), 166);
  std::string file;
  int line = 0;
  int column = 0;
  EXPECT_EQ(compiler_->GetLastError(file, line, column), 166);
  EXPECT_EQ(file, Engine("b.mod"));
  EXPECT_EQ(line, 2);
  EXPECT_EQ(compiler_->ErrorArgument(), "A.MOD");
  // Including itself ends at the nesting bound, not at the native stack.
  Write("self.mod", "include self\n");
  EXPECT_EQ(CompileMain("include self\n"), 99);
}

TEST_F(ModuleReferences, NamesThatLeaveTheSearchedDirectoryOrAreMalformedAreRefused) {
  // This file exists, so the 37 for ..\outside comes from leaving sub; a missing file gives the
  // same code.
  Write("outside.mod", "var x = 1\n");
  Write("sub/inside/x.mod", "var y = 2\n");
  compiler_->SetSearchPaths(Engine("sub"));
  struct TCase {
    const char* Text;
    int Code;
    const char* Argument;
  };
  // A named string, because the table keeps only its c_str() pointer.
  const std::string absolute = "include " + Engine("outside.mod") + "\n";
  // A null Argument is not compared. inside/./../inside/x never climbs above sub and compiles,
  // while inside/../../outside goes one down and two up.
  const TCase cases[] = {
      {"include ..\\outside\n", 37, nullptr},
      {"include inside/../../outside\n", 37, nullptr},
      {absolute.c_str(), 37, nullptr},
      {"include c:outside\n", 37, nullptr},
      {"include missing\n", 37, nullptr},
      {"include inside/./../inside/x\n", 0, nullptr},
      {"uses\n", 25, nullptr},
      {"uses x,\n", 56, "<Number>"},
      {"uses x; y\n", 56, "<end of Line>"},
      {"uses ..\\..\\outside\n", 37, "..\\..\\outside"},
      {"uses report.job\n", 187, "report.job"},
      {"procedure P\nuses inside\\x\nendproc\n", 82, "uses"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(CompileMain(c.Text, "sub/main.mod"), c.Code);
    if (c.Argument != nullptr) {
      EXPECT_EQ(compiler_->ErrorArgument(), c.Argument);
    }
  }
}

TEST_F(ModuleReferences, AnErrorInsideAnIncludedFileNamesThatFileAndLine) {
  Write("bad.mod", "var x = 1\nx := 1 +\n");
  EXPECT_EQ(CompileMain("var before = 0\ninclude bad\n"), 41);
  std::string file;
  int line = 0;
  int column = 0;
  EXPECT_EQ(compiler_->GetLastError(file, line, column), 41);
  EXPECT_EQ(file, Engine("bad.mod"));
  EXPECT_EQ(line, 2);
}

}  // namespace
}  // namespace cvd::test

// Compile errors: each with its code, argument, file, line and column in
// the first-error record, and the compiler left consistent.
#include <gtest/gtest.h>

#include "engine/language/interpreter/module_solver.h"
#include "modules/testing/module_fixture.h"

namespace cvd::test {
namespace {

// Adds nothing to the fixture; the separate name only groups these tests in the gtest output.
class CompileErrors : public TModuleCompilerFixture {};

// One text and the error record it must leave. Line and Column count from 1, and a column may lie
// one past the text: in "?x > 0" the zero stands at column 6, so the missing slash is expected at
// column 7. Argument is empty when the error has none. Code is positive here, the sign that
// Compile returns.
struct TErrorCase {
  const char* Name;
  const char* Text;
  int Code;
  const char* Argument;
  int Line;
  int Column;
};

const TErrorCase kErrors[] = {
    {"exit with text after it", "exit now", 45, "n", 1, 6},
    {"exit with a comment", "var x = 1\nexit .. leave\nx := 1 +\n", 41, "", 3, 1},
    {"second else", "var x = 1\nif x > 0\nelse\nelse\nend\n", 82, "else", 4, 1},
    {"try finally without except", "try\nfinally\nend\n", 82, "finally", 2, 1},
    {"end without block", "end", 82, "end", 1, 1},
    {"text ends inside while", "var i = 0\nwhile i < 3\n", 97, "while..end", 2, 1},
    {"procedure inside if", "var x = 1\nif x > 0\nprocedure P\nendproc\nend\n", 97, "if..end", 3, 1},
    {"procedure inside procedure", "procedure P\nprocedure Q\n", 101, "", 2, 1},
    {"endproc outside", "endproc", 56, "procedure", 1, 1},
    {"procedure open at the end", "procedure P\n", 102, "", 1, 1},
    {"return outside procedure", "return 1", 82, "return", 1, 1},
    {"one-line conditional without slash", "var x = 1\n?x > 0", 56, "/", 2, 7},
    {"one-line conditional without statement", "var x = 1\n?x > 0/  ", 25, "", 2, 8},
    {"next without for", "next", 82, "next", 1, 1},
    {"until without repeat", "until 1 > 0", 82, "until", 1, 1},
    {"var after the first name", "vardef x, var y : Integer", 45, "", 1, 11},
    {"missing colon", "vardef x Integer", 56, ":", 1, 10},
    {"unknown type", "vardef x : Wurst", 164, "Wurst", 1, 12},
    {"array too large", "vardef a : Integer[4000, 4000]", 127, "", 1, 12},
    {"a bound past any count", "vardef l : String[6148914691236517202]", 127, "", 1, 12},
    {"eleven dimensions", "vardef a : Integer[1,1,1,1,1,1,1,1,1,1,1]", 127, "", 1, 12},
    {"array parameter by value", "procedure P(a : Integer[3])\nendproc\n", 89, "", 1, 17},
    {"duplicate name", "vardef a : Integer\nvardef a : Real\n", 71, "a", 2, 8},
    {"const inside procedure", "procedure P\nconst M = 1;\nendproc\n", 25, "M = 1;", 2, 7},
    {"const without semicolon", "const M = 1", 56, ";", 1, 12},
    {"class on the second line", "var x = 1\nclass\n", 86, "", 2, 6},
    {"job statement in a module", "font n1=Arial", 187, "font", 1, 6},
    {"job section in a module", "var x = 1\n  prolog\n", 86, "", 2, 3},
    {"data section in a module", "groupfooter", 86, "", 1, 1},
    {"C type that does not fit", "dllproc F(x: Integer as R8): Real LIBRARY 'a.dll'", 44, "Integer->R8", 1, 25},
    {"dllproc without LIBRARY", "dllproc F(x: Integer): Real 'a.dll'", 56, "LIBRARY", 1, 29},
    {"unknown C type", "dllproc F(x: Integer as Z9) LIBRARY 'a'", 50, "Z9", 1, 25},
    {"type no library takes", "dllproc F(x: Date) LIBRARY 'a'", 50, "Date", 1, 14},
    {"dllproc without name", "dllproc (x: Integer)", 25, "(x: Integer)", 1, 9},
    {"dllproc parameter without colon", "dllproc F(x Integer) LIBRARY 'a'", 56, ":", 1, 13},
    {"dllproc list not closed", "dllproc F(x: Integer LIBRARY 'a'", 56, ")", 1, 22},
    {"dllproc without quote", "dllproc F LIBRARY a", 56, "'", 1, 19},
    {"dllproc text after the file", "dllproc F LIBRARY 'a' x", 56, ";", 1, 23},
    {"dllproc declared twice", "dllproc F LIBRARY 'a'\ndllproc f LIBRARY 'b'\n", 71, "f", 2, 9},
    {"def of a constant", "const M = 1;\ndef M = 2\n", 89, "M", 2, 5},
    {"def without equals", "def d", 54, "", 1, 6},
    {"aggregates with an empty item", "var x = 1\naggregates x + 1,", 56, ",", 2, 18},
    {"dynamic let", "var t = \"x = 1\"\nlet _t\n", 82, "let _t", 2, 1},
    {"unknown type of a result", "procedure P : Wurst\nendproc\n", 164, "Wurst", 1, 15},
    // A built-in word takes these names before a procedure could.
    {"procedure named like a routine", "procedure Swap(a : Integer)\nendproc\n", 71, "Swap", 1, 11},
    {"procedure named like an aggregate", "procedure sum(n : Integer) : Integer\nreturn n\nendproc\n", 71, "sum", 1, 11},
    {"procedure named like a date routine", "procedure DateStr\nendproc\n", 71, "DateStr", 1, 11},
};

// Checks one failure through each way a caller can ask for it: the return value, the first-error
// record, the argument and the session's error code. Expectations do not end the loop, so a single
// run shows the rows that differ, each with its name from the trace.
TEST_F(CompileErrors, EachErrorHasItsCodeFileLineAndColumn) {
  for (const TErrorCase& c : kErrors) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Compile(c.Text), c.Code);
    std::string file;
    // Zero matches no row, as the expected lines and columns start at 1; a position that was never
    // filled in therefore fails the test.
    int line = 0;
    int column = 0;
    EXPECT_EQ(compiler_->GetLastError(file, line, column), c.Code);
    // Compile is given the text alone, so this file name comes from the fixture.
    EXPECT_EQ(file, "test.mod");
    EXPECT_EQ(line, c.Line);
    EXPECT_EQ(column, c.Column);
    EXPECT_EQ(compiler_->ErrorArgument(), c.Argument);
    // The session's services keep the code negated: 45 from Compile is -45 there.
    EXPECT_EQ(session_->Services().ErrorCode(), -c.Code);
    // The rows share one compiler and declare the same names again (x, a, P), so what a failed
    // compile leaves behind could spoil the rows after it.
    EXPECT_TRUE(compiler_->IsConsistent());
  }
}

// Strict typing puts module procedures before built-in words: there the
// name is the procedure's to take.
TEST_F(CompileErrors, UnderStrictTypingAProcedureMayTakeABuiltInsName) {
  // SetStrictTypes returns the setting it replaces, which is put back below. The check in between
  // is an EXPECT, which does not leave the function, so the restore is reached even when the
  // compile fails.
  const bool before = compiler_->Solver().SetStrictTypes(true);
  EXPECT_EQ(Compile("procedure Swap(a : Integer) : Integer\nreturn a\nendproc\n"), 0);
  compiler_->Solver().SetStrictTypes(before);
}

// Tests both sides of the block limit. At the limit the only complaint is the missing end (97);
// one more if gives the separate code 99.
TEST_F(CompileErrors, MoreThanFortyOpenBlocksAreRefusedCleanly) {
  std::string text = "var x = 1\n";
  for (int i = 0; i < kMaxOpenBlocks; ++i) text += "if x > 0\n";
  EXPECT_EQ(Compile(text), 97);  // forty open is allowed, but must be closed
  // The text keeps its earlier lines, so this is the if that goes over the limit.
  text += "if x > 0\n";
  EXPECT_EQ(Compile(text), 99);
  std::string file;
  int line = 0;
  int column = 0;
  compiler_->GetLastError(file, line, column);
  EXPECT_EQ(line, kMaxOpenBlocks + 2);
}

TEST_F(CompileErrors, AnyBytesCompileOrFailWithALine) {
  // A deterministic spread of hostile lines: each compiles or gives an
  // error with its line, never hangs or crashes.
  const char* lines[] = {"?/", "?", "!", "_", "do _", "if", "for", "for x to", "for := to 3",
                         "procedure (", "procedure P(", "procedure P(a", "procedure P(a:",
                         "vardef :", "vardef a : Integer[", "vardef a : Integer[1,", "const",
                         "const = ;", "const X = -'a';", "\xFF\xFE\x01", "((((((((", "end end",
                         "repeat x", "try x", ". x", "....", "var", "var =", "let x",
                         "?x/?y/z"};
  // Which of these compile is left open; only the error position and the compiler's state are
  // checked.
  for (const char* l : lines) {
    SCOPED_TRACE(l);
    const int16_t rc = Compile(l);
    std::string file;
    int line = 0;
    int column = 0;
    compiler_->GetLastError(file, line, column);
    if (rc != 0) {
      EXPECT_EQ(line, 1);
    }
    EXPECT_TRUE(compiler_->IsConsistent());
  }
}

}  // namespace
}  // namespace cvd::test

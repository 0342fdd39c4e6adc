/*
 * Compiles a handful of module texts, some valid and some broken, and prints the result code,
 * error argument, position and statement listing of each. It holds no expectations, so its output
 * is there to be read.
 */
#include "modules/compiler/tests/module_fixture.h"

namespace cvd::test {
namespace {

class ProbeFixture : public TModuleCompilerFixture {};

TEST_F(ProbeFixture, Print) {
  const char* texts[] = {
      "",
      "var x = 1\nvar y = 2\nif x > 0\n y := 1\nelsif x < 0\n y := 2\nelse\n y := 3\nend\n",
      "var x = 1\nx := 1; x := 2\n",
      "var i = 0\nvar s = 0\nfor i := 1 to 10\n s := s + i\nnext\n",
      "var x = 0\ntry\n x := 1\nexcept\n x := 2\nfinally\n x := 3\nend\n",
      "procedure P(a: Integer; var b: Integer): Integer\n var c = a + 1\n return c * 2\nendproc\nvar r = P(1, r)\n",
      "exit now",
      "x := ",
      "if 1 > \n",
  };
  for (const char* t : texts) {
    const int16_t rc = Compile(t);
    std::string file;
    int line = 0, column = 0;
    compiler_->GetLastError(file, line, column);
    // The strings go through c_str() because printf cannot take a std::string; the temporaries
    // live until the call ends.
    std::printf("---- rc=%d arg=%s at %s:%d:%d\n%s", rc, compiler_->ErrorArgument().c_str(), file.c_str(), line, column, Listing().c_str());
  }
}

}  // namespace
}  // namespace cvd::test

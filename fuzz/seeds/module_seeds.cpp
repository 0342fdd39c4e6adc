// Seeds of the module fuzz targets, written with the module compiler
// itself: module texts, the statement code they compile to, and their
// compiled program files. Usage: module_seeds CORPUS_DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/module_world.h"
#include "modules/runtime/program_file.h"

// Each text goes through one shared compiler and leaves up to three seeds: the text itself, the
// code bytes it compiles to, and the program file built from the same compiler state. All three
// take the text's index as their number, so seed-3 in each directory stems from the same text, and
// a text that does not compile leaves a gap in the other two directories.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root(argv[1]);
  auto write = [&](const char* target, size_t i, const std::string& bytes) {
    std::filesystem::create_directories(root / target);
    // Binary mode and the explicit size keep zero bytes and line ends as they are, and truncation
    // lets a second run replace older seeds.
    std::ofstream out(root / target / ("seed-" + std::to_string(i)), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  const char* texts[] = {
      "",
      "var x = 1\nvar y = 2\nif x > 0\n y := 1\nelsif x < 0\n y := 2\nelse\n y := 3\nend\n",
      "var i = 0\nvar s = 0\nfor i := 1 to 10\n s := s + i\nnext\nwhile s > 0\n s := s - 7\nend\n",
      "var x = 0\ntry\n x := 1\nexcept\n x := 2\nfinally\n x := 3\nend\nrepeat\n x := x + 1\nuntil x > 5\n",
      "const M = -5;\nvardef a, b : Integer[3, 4]\nprocedure P(a: Integer; var b: Integer): Integer\n"
      " var c = a + 1\n if c > 2\n  exit\n end\n return c * 2\nendproc\nvar z = 2\nvar r = P(1, z)\n?r > 0/r := 0\n",
      "var t = \"x := 1\"\nvar x = 0\ndo _t\n.. comment\nexit .. done\n",
      "var a = 2\ndef d = a * 10\nvar r = d\nlet d = 7\nvar t = \"e = a + 1\"\ndef _t\naggregates a, d\n"
      "dllproc F(x: Integer as I2; var s: String as LPStr): Real as R4 LIBRARY 'none.so';\n",
      "vardef l : String[1]\nl[0] := \"var q = 1\"\nvar rc = ExecProg(l)\nvar c = Compile('none.mod')\n",
  };
  auto& world = cvd::fuzz::ModuleWorld();
  for (size_t i = 0; i < std::size(texts); ++i) {
    write("module_compiler", i, texts[i]);
    // Set anew in each round because the compiler is shared: texts 1, 3, 5 and 7 compile with it
    // on, the others with it off.
    world.compiler->DebugInfo = i % 2 == 1;
    if (world.compiler->CompileDirect(cvd::TCvdCompiler::SplitLines(texts[i]), "seed.mod") != 0) continue;
    // Code() and ProgramBytes read what this round's compile left in the compiler, so both must
    // come before the next one.
    write("statement_code", i, std::string(world.compiler->Code().Bytes()));
    std::string program;
    if (cvd::ProgramBytes(*world.compiler, program) == 0) write("prg_load", i, program);
  }
  return 0;
}

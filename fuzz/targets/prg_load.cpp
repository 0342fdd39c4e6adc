// Compiled program files from anywhere: a load either succeeds, and the
// program then saves and loads again, or fails with 2 or 29 and leaves the
// program that was loaded before exactly as it was. Every load of one input
// is unloaded again, so the program stack ends each input empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/module_world.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "modules/runtime/program_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& world = cvd::fuzz::ModuleWorld();
  static std::string base;
  if (base.empty()) {
    (void)world.compiler->CompileDirect(
        cvd::TCvdCompiler::SplitLines("var k = 3\nprocedure P(a: Integer): Integer\n return a + k\nendproc\n"),
        "base.mod");
    if (cvd::ProgramBytes(*world.compiler, base) != 0) std::abort();
  }
  if (cvd::LoadProgramBytes(*world.compiler, base, "base.prg") != 0) std::abort();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const int16_t rc = cvd::LoadProgramBytes(*world.compiler, bytes, "fuzz.prg");
  std::string now;
  if (cvd::ProgramBytes(*world.compiler, now) != 0) std::abort();
  if (rc != 0) {
    if (rc != cvd::kErrReadFailed && rc != cvd::kErrWrongVersion) std::abort();
    if (now != base) std::abort();  // the previous program is untouched
  } else {
    if (cvd::LoadProgramBytes(*world.compiler, now, "again.prg") != 0) std::abort();
    world.Run();
  }
  while (!world.compiler->LoadedPrograms.empty()) (void)cvd::UnloadProgram(*world.compiler);
  return 0;
}

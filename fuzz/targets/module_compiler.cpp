// The module compiler over any text, trial evaluation on: every input
// compiles or gives an error with a line, and the compiler stays
// consistent. What compiles is listed and verified, then run under the
// step limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/module_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& world = cvd::fuzz::ModuleWorld();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const int16_t rc = world.compiler->CompileDirect(cvd::TCvdCompiler::SplitLines(text), "fuzz.mod");
  if (!world.compiler->IsConsistent()) std::abort();
  if (rc != 0) {
    if (world.compiler->FirstError().Code == 0 || world.compiler->FirstError().Line == 0) std::abort();
    return 0;
  }
  if (!cvd::VerifyStatementCode(world.compiler->Code().Bytes())) std::abort();
  (void)cvd::ListStatementCode(world.compiler->Code().Bytes());
  world.Run();
  return 0;
}

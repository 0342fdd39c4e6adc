// Statement code from anywhere: the verifier decides, and what it accepts
// the interpreter runs (under the step limit) over a fixed symbol store
// without reading outside the code. The listing takes any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/module_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& world = cvd::fuzz::ModuleWorld();
  std::string code(reinterpret_cast<const char*>(data), size);
  (void)cvd::ListStatementCode(code);
  if (!cvd::VerifyStatementCode(code)) return 0;
  static bool declared = false;
  if (!declared) {
    // Variables the code may name by number: a few of each common type.
    (void)world.compiler->CompileDirect(
        cvd::TCvdCompiler::SplitLines("var i = 1\nvar r = 2.5\nvar s = \"x\"\nvar j = 0\n"), "world.mod");
    declared = true;
  }
  const int32_t capacity = static_cast<int32_t>((code.size() / cvd::kCapacityStep + 1) * cvd::kCapacityStep);
  std::string saved(world.compiler->Code().Bytes());
  const int32_t savedCapacity = world.compiler->Code().Capacity();
  world.compiler->Code().Assign(std::move(code), capacity);
  world.Run();
  world.compiler->Code().Assign(std::move(saved), savedCapacity);
  return 0;
}

// The database routines of the table group over arbitrary argument code:
// the first byte says whether the interpreter runs (so that the routines
// act on the table) and whether strict types are on; the rest follows the
// group byte 0xCB as the routine's code byte and its arguments. The world
// is fixed and made once: the small in-memory table of table_world.h in
// the default context, an Integer, a Real and a Bit array, and a scalar. Routines that act
// change the table; that is part of what is walked.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/language/interpreter/core_solver.h"
#include "engine/language/routines/routines.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/values/mello_types.h"
#include "fuzz/table_world.h"

namespace cvd {
namespace {

TCvdArrayHeader VectorOf(int32_t bound, int32_t elementSize) {
  TCvdArrayHeader h;
  h.DimensionCount = 1;
  h.Bounds[0] = bound;
  h.ElementSize = elementSize;
  h.ByteSize = elementSize == 0 ? (bound + 8) / 8 : (bound + 1) * elementSize;
  return h;
}

struct TTableWorld : fuzz::TFuzzTableWorld {
  TTableWorld() : TFuzzTableWorld(TCvdSessionHandle{6}) {
    InstallLanguageRoutines(factory.registry);
    auto& variables = *services->LanguagePart<TCvdLanguageVariables>();
    variables.InitSystemVariables();
    variables.DeclareVariable("i", false, mtInteger);
    variables.DeclareArray("a", false, VectorOf(7, 8), mtInteger);
    variables.DeclareArray("r", false, VectorOf(63, 8), mtFloat);
    variables.DeclareArray("b", false, VectorOf(15, 0), mtBit);
  }
};

}  // namespace
}  // namespace cvd

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cvd::TTableWorld world;
  if (size == 0) return 0;
  cvd::TCvdCoreSolver& solver = *world.solver;
  solver.Running = (data[0] & 1) != 0;
  solver.SetStrictTypes((data[0] & 2) != 0);
  std::string code = "\xCB";
  code.append(reinterpret_cast<const char*>(data + 1), size - 1);
  cvd::TCvdVariant value;
  int32_t position = 1;
  uint16_t level = 0;
  (void)solver.Evaluate(0, code, position, 3, value, level);
  solver.Running = false;
  if (static_cast<size_t>(position) > code.size() + 1) __builtin_trap();
  return 0;
}

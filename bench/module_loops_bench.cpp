// Program code written as modules against Lua 5.4 running the same loops,
// in the same run, four shapes of 10^6 passes each:
//   - ForExpression: `for i := 1 to n` over one expression of the counter;
//   - ForGlobals: the same with module globals in the expression;
//   - ForLocals: the same inside a procedure on its `var` locals;
//   - CallLoop: `r := r + F(i)` calling a procedure of the module.
// The Lua chunks are the same loops, the globals of ForGlobals as Lua's
// globals (a module global is looked up by its program, as a Lua global is
// in the environment table; an upvalue would be a local's cost), the other
// shapes' module globals as the chunk's locals, a procedure as a local
// function. Both
// sides' results are checked against the closed form. Each module is
// compiled once; one iteration runs the whole program. Compare the CPU
// seconds per iteration of each pair; for instruction counts run the binary
// under callgrind with --toggle-collect='*TModuleProgram::RunOnce*' for
// ours and --toggle-collect='*LuaRunOnce*' for Lua's, CVD_LOOP_PASSES=100000.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/lua_loop.h"
#include "bench/module_session.h"

#include "engine/foundation/session/session_list.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/runtime/engine.h"
#include "engine/session/core/local_session.h"
#include "engine/session/database/database.h"
#include "engine/session/database/table_maker.h"
#include "modules/compiler/module_compiler.h"
#include "modules/runtime/module_runner.h"

namespace cvd {
namespace {

// CVD_LOOP_PASSES overrides the passes (fewer under callgrind).
const int64_t kPasses = [] {
  const char* text = std::getenv("CVD_LOOP_PASSES");
  return text != nullptr ? std::atoll(text) : int64_t{1'000'000};
}();

struct TShape {
  const char* Name;
  // The module; $N stands for the passes. Its result is the global r.
  std::string Module;
  // A chunk returning a function of the passes that returns the result.
  const char* Lua;
  int64_t (*Expected)(int64_t n);
};

std::string WithPasses(std::string text) {
  const std::string n = std::to_string(kPasses);
  for (size_t at = text.find("$N"); at != std::string::npos; at = text.find("$N", at + n.size())) {
    text.replace(at, 2, n);
  }
  return text;
}

const TShape kShapes[] = {
    {"ForExpression",
     "var r = 0\nvar i = 0\nfor i := 1 to $N\n r := r + i * 3 - 1\nnext\n",
     "return function(n) local r = 0 for i = 1, n do r = r + i * 3 - 1 end return r end",
     [](int64_t n) { return 3 * n * (n + 1) / 2 - n; }},
    {"ForGlobals",
     "var r = 0\nvar i = 0\nvar a = 3\nvar b = 1\nfor i := 1 to $N\n r := r + i * a - b\nnext\n",
     "r, a, b = 0, 3, 1\n"
     "return function(n) r = 0 for i = 1, n do r = r + i * a - b end return r end",
     [](int64_t n) { return 3 * n * (n + 1) / 2 - n; }},
    {"ForLocals",
     "procedure Total(n: Integer): Integer\n var s = 0\n var a = 3\n var b = 1\n var i = 0\n"
     " for i := 1 to n\n  s := s + i * a - b\n next\n return s\nendproc\n"
     "var r = Total($N)\n",
     "local function Total(n) local s, a, b = 0, 3, 1 for i = 1, n do s = s + i * a - b end return s end\n"
     "return function(n) return Total(n) end",
     [](int64_t n) { return 3 * n * (n + 1) / 2 - n; }},
    {"CallLoop",
     "procedure F(x: Integer): Integer\n return x * 2 + 1\nendproc\n"
     "var r = 0\nvar i = 0\nfor i := 1 to $N\n r := r + F(i)\nnext\n",
     "local function F(x) return x * 2 + 1 end\n"
     "return function(n) local r = 0 for i = 1, n do r = r + F(i) end return r end",
     [](int64_t n) { return n * (n + 1) + n; }},
};

// A session of a real engine on a fresh directory database, with the shape
// compiled into its module compiler.
class TModuleProgram {
 public:
  explicit TModuleProgram(const std::string& text) : runner_(session_.Compiler()) {
    if (Compiler().CompileDirect(TCvdCompiler::SplitLines(text), "loops.mod") != 0) {
      throw std::runtime_error("compile: " + Compiler().ErrorArgument());
    }
    Compiler().Variables().AddVisibleModule(1);
  }

  // The whole program once: the global r afterwards.
  [[gnu::noinline]] int64_t RunOnce() {
    TCvdVariant result;
    if (runner_.Run(result) != 0) throw std::runtime_error("run: " + Compiler().ErrorArgument());
    TCvdLanguageVariables& variables = Compiler().Variables();
    TCvdVariant value;
    uint16_t level = 0;
    (void)variables.EvaluateVariable(variables.FindVariable("r"), 3, value, level);
    return value.AsInteger();
  }

 private:
  TCvdCompiler& Compiler() { return session_.Compiler(); }

  bench::TBenchSession session_;
  // Made after the session and gone before it.
  TCvdModuleRunner runner_;
};

void Cvd(benchmark::State& state, const TShape& shape) {
  std::unique_ptr<TModuleProgram> program;
  try {
    program = std::make_unique<TModuleProgram>(WithPasses(shape.Module));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  int64_t r = 0;
  for (auto _ : state) r = program->RunOnce();
  if (r != shape.Expected(kPasses)) state.SkipWithError(("wrong result " + std::to_string(r)).c_str());
}

[[gnu::noinline]] double LuaRunOnce(bench::TLuaLoop& loop) { return loop.Run(kPasses); }

void Lua(benchmark::State& state, const TShape& shape) {
  bench::TLuaLoop loop(shape.Lua);
  double r = 0;
  for (auto _ : state) r = LuaRunOnce(loop);
  if (r != static_cast<double>(shape.Expected(kPasses))) {
    state.SkipWithError(("wrong result " + std::to_string(r)).c_str());
  }
}

const int kRegistered = [] {
  for (const TShape& shape : kShapes) {
    benchmark::RegisterBenchmark((std::string("Cvd") + shape.Name).c_str(), Cvd, shape)
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Lua") + shape.Name).c_str(), Lua, shape)
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}();

}  // namespace
}  // namespace cvd

BENCHMARK_MAIN();

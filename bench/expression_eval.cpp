// One arithmetic expression over five variables, (a * b + c - d / 2) * e,
// evaluated 10^7 times by the language's interpreter from the code its
// compiler writes, against Lua 5.4 evaluating the same expression in a
// loop over the same values, in the same run.
//
// Our side: the text compiled once by the session's coder against five
// Integer variables of the symbol store; each iteration is one Evaluate of
// that code in mode 3 (the variables read through the store, the
// precedence applied while the code is read). Lua's side: a compiled chunk
// whose loop evaluates the expression, with the five values as locals
// (LuaLocals, the cheapest form Lua has) and as globals (LuaGlobals, a
// table lookup per read as our variables have), called in batches of 1000.
// CvdInterpreter runs the decoded tree of the code (the interpreter's
// normal path); CvdWalk the same code on the byte-code walk, which every
// evaluation used before codes were decoded once. Compare the counter
// per_op: the CPU seconds of one evaluation.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "bench/lua_loop.h"

#include "engine/foundation/session/services.h"
#include "engine/language/compiler/expression_compiler.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/tests/interpreter_fixture.h"
#include "engine/language/symbols/symbol_store.h"

namespace cvd {
namespace {

constexpr int64_t kEvaluations = 10'000'000;
constexpr lua_Integer kLuaBatch = 1000;
constexpr char16_t kExpressionText[] = u"(a * b + c - d / 2) * e";
// a, b, c, d, e; the expression's value is (12 + 5 - 3) * 7 = 98.
constexpr int64_t kValues[] = {3, 4, 5, 6, 7};
constexpr double kExpected = 98.0;

void PerOperation(benchmark::State& state, double operationsPerIteration) {
  state.counters["per_op"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * operationsPerIteration,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void RunCvd(benchmark::State& state, bool decoded) {
  test::TInterpreterEnvironment environment;
  TCvdServices& services = *environment.services;
  TCvdLanguageVariables& store = *environment.variables;
  TCvdCoreSolver& solver = *environment.solver;
  int16_t error = 0;
  const uint16_t module = store.AddModule("bench.mod", "", error, kModulePlain);
  store.SetCurrentModule(module);
  store.AddVisibleModule(module);
  const char* names[] = {"a", "b", "c", "d", "e"};
  for (int i = 0; i < 5; ++i) {
    const int32_t number = store.DeclareVariable(names[i], false, mtInteger);
    TCvdVariant value;
    SetVariantInteger(value, false, kValues[i]);
    if (number <= 0 || store.SetVariableValue(static_cast<uint16_t>(number), value) != 0)
      throw std::runtime_error("variable");
  }
  TCvdCoreCoder coder(services, store);
  if (coder.BeginSource(0, kExpressionText) != 0 || coder.CompileExpression() != 0)
    throw std::runtime_error("compile: " + services.GetErrorMessage());
  const std::string code = coder.Code;

  solver.RunDecodedCode = decoded;
  TCvdVariant result;
  for (auto _ : state) {
    const uint16_t rc = solver.EvaluateDefault(0, code, result);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(result);
  }
  if (result.AsFloat() != kExpected) state.SkipWithError("wrong value");
  state.counters["code_bytes"] = static_cast<double>(code.size());
  PerOperation(state, 1);
}

void CvdInterpreter(benchmark::State& state) { RunCvd(state, true); }
BENCHMARK(CvdInterpreter)->Iterations(kEvaluations);

void CvdWalk(benchmark::State& state) { RunCvd(state, false); }
BENCHMARK(CvdWalk)->Iterations(kEvaluations);

void RunLua(benchmark::State& state, const char* body) {
  bench::TLuaLoop loop(body);
  const char* names[] = {"a", "b", "c", "d", "e"};
  for (int i = 0; i < 5; ++i) loop.SetGlobal(names[i], kValues[i]);
  double value = 0;
  for (auto _ : state) value = loop.Run(kLuaBatch);
  if (value != kExpected) state.SkipWithError("wrong value");
  PerOperation(state, static_cast<double>(kLuaBatch));
}

void LuaLocals(benchmark::State& state) {
  RunLua(state,
         "return function(n) local a, b, c, d, e = a, b, c, d, e local r = 0 "
         "for i = 1, n do r = (a * b + c - d / 2) * e end return r end");
}
BENCHMARK(LuaLocals)->Iterations(kEvaluations / kLuaBatch);

void LuaGlobals(benchmark::State& state) {
  RunLua(state,
         "return function(n) local r = 0 "
         "for i = 1, n do r = (a * b + c - d / 2) * e end return r end");
}
BENCHMARK(LuaGlobals)->Iterations(kEvaluations / kLuaBatch);

// The loop alone, the share of each Lua figure that is not the expression.
void LuaEmptyLoop(benchmark::State& state) {
  RunLua(state, "return function(n) local r = 98.0 for i = 1, n do end return r end");
}
BENCHMARK(LuaEmptyLoop)->Iterations(kEvaluations / kLuaBatch);

}  // namespace
}  // namespace cvd

BENCHMARK_MAIN();

// The language's hot value operations against Lua 5.4 running the same
// operations in its interpreter, in the same run: Integer + Integer,
// Real x Real, String + String and Integer -> String. The Lua side is a
// compiled chunk whose loop does the operation on local variables (as a
// script does), called with a batch of 1000 passes per benchmark iteration;
// LuaEmptyLoop is the same loop without the operation, the share of each
// Lua figure that is the loop itself. Compare the counter per_op: the CPU
// seconds of one operation on both sides.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/lua_loop.h"

#include "engine/language/values/solver.h"

namespace cvd {
namespace {

// The evaluation half does nothing; only the value operations run.
using TBenchSolver = TCvdLanguageSolver;

constexpr lua_Integer kLuaBatch = 1000;

void PerOperation(benchmark::State& state, double operationsPerIteration) {
  state.counters["per_op"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * operationsPerIteration,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void RunLua(benchmark::State& state, const char* body) {
  bench::TLuaLoop loop(body);
  for (auto _ : state) loop.Run(kLuaBatch);
  PerOperation(state, static_cast<double>(kLuaBatch));
}

void LuaEmptyLoop(benchmark::State& state) {
  RunLua(state, "return function(n) local a = 1 for i = 1, n do end return a end");
}
BENCHMARK(LuaEmptyLoop);

void CvdIntegerAdd(benchmark::State& state) {
  TBenchSolver solver;
  TCvdVariant a, b;
  SetVariantInteger(a, false, 1);
  SetVariantInteger(b, false, 3);
  for (auto _ : state) {
    solver.AddValues(a, b);
    benchmark::DoNotOptimize(a);
  }
  PerOperation(state, 1);
}
BENCHMARK(CvdIntegerAdd);

void LuaIntegerAdd(benchmark::State& state) {
  RunLua(state, "return function(n) local a, b = 1, 3 for i = 1, n do a = a + b end return a end");
}
BENCHMARK(LuaIntegerAdd);

void CvdRealMultiply(benchmark::State& state) {
  TBenchSolver solver;
  TCvdVariant a, b, r;
  SetVariantFloat(a, false, mtFloat, 1.000001);
  SetVariantFloat(b, false, mtFloat, 0.999999);
  for (auto _ : state) {
    solver.MultiplyValues(a, b, r);
    benchmark::DoNotOptimize(r);
  }
  PerOperation(state, 1);
}
BENCHMARK(CvdRealMultiply);

void LuaRealMultiply(benchmark::State& state) {
  RunLua(state,
         "return function(n) local a, b, r = 1.000001, 0.999999, 0.0 "
         "for i = 1, n do r = a * b end return r end");
}
BENCHMARK(LuaRealMultiply);

void CvdStringConcat(benchmark::State& state) {
  TBenchSolver solver;
  TCvdVariant left, b;
  SetVariantString(left, u"Kunden", false);
  SetVariantString(b, u"nummer", false);
  for (auto _ : state) {
    TCvdVariant a = left;
    solver.AddValues(a, b);
    benchmark::DoNotOptimize(a);
  }
  PerOperation(state, 1);
}
BENCHMARK(CvdStringConcat);

void LuaStringConcat(benchmark::State& state) {
  RunLua(state,
         "return function(n) local a, b, s = 'Kunden', 'nummer', '' "
         "for i = 1, n do s = a .. b end return s end");
}
BENCHMARK(LuaStringConcat);

void CvdIntegerToString(benchmark::State& state) {
  TBenchSolver solver;
  TCvdVariant source, dest;
  int64_t i = 1234567;
  for (auto _ : state) {
    SetVariantInteger(source, false, ++i);
    solver.ConvertValue(dest, source, mtString, false);
    benchmark::DoNotOptimize(dest);
  }
  PerOperation(state, 1);
}
BENCHMARK(CvdIntegerToString);

// tostring, the conversion a script writes; its library call is part of it.
void LuaIntegerToString(benchmark::State& state) {
  RunLua(state,
         "local tostring = tostring "
         "return function(n) local s = '' for i = 1234568, 1234567 + n do s = tostring(i) end "
         "return s end");
}
BENCHMARK(LuaIntegerToString);

}  // namespace
}  // namespace cvd

BENCHMARK_MAIN();

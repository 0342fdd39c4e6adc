// Loops of the language against Lua 5.4 running the same loops in its
// interpreter, in the same run: the NLoop sum NLoop(i, 9999999, s := s +
// i * i) over Integer variables, and a text built from 10^5 pieces,
// NLoop(i, 99999, t := t + 'x'), against Lua's loops with `+` and `..`
// on locals. Our side compiles the body once with the session's coder,
// puts it into NLoop's stored form and
// evaluates it in mode 3, once through its decoded tree (Cvd...) and once on
// the byte-code walk (Cvd...Walk, what every evaluation did before codes
// were decoded once). One iteration is one whole loop; compare the CPU
// seconds per iteration.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "bench/lua_loop.h"

#include "engine/foundation/session/services.h"
#include "engine/language/compiler/expression_compiler.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/tests/interpreter_fixture.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/values/byte_code.h"

namespace cvd {
namespace {

constexpr int kLoopIterations = 3;
constexpr int64_t kSumPasses = 10'000'000;
constexpr int64_t kPieces = 100'000;

// The sum of i * i for i in [0, n), wrapped to 64 bits as both sides wrap.
int64_t SquareSum(int64_t n) {
  uint64_t s = 0;
  for (uint64_t i = 0; i < static_cast<uint64_t>(n); ++i) s += i * i;
  return static_cast<int64_t>(s);
}

class TCvdLoop {
 public:
  // NLoop(i, Bound, Body) in the text compiler's stored form, Body compiled
  // by the coder (whose expressions know no NLoop of their own).
  TCvdLoop(int64_t bound, const char16_t* body, TMelloType accumulatorType) {
    int16_t error = 0;
    const uint16_t module = store_.AddModule("bench.mod", "", error, kModulePlain);
    store_.SetCurrentModule(module);
    store_.AddVisibleModule(module);
    counter_ = Declare("i", mtInteger);
    accumulator_ = Declare(accumulatorType == mtString ? "t" : "s", accumulatorType);
    TCvdCoreCoder coder(*environment_.services, store_);
    if (coder.BeginSource(0, body) != 0 || coder.CompileExpression() != 0)
      throw std::runtime_error("compile: " + environment_.services->GetErrorMessage());
    std::string nested = test::Var(counter_) + "," + test::Int(bound) + "," + coder.Code;
    code_ = "\xD7";
    if (AppendShortNested(code_, TCvdCodeKind::kNLoopBody, nested) != 0) throw std::runtime_error("body");
    code_.push_back('\0');
    solver_.Running = true;
  }

  // One whole loop from a cleared accumulator: the accumulator afterwards.
  TCvdVariant Run(bool decoded, const TCvdVariant& start) {
    (void)store_.SetVariableValue(accumulator_, start);
    solver_.RunDecodedCode = decoded;
    TCvdVariant result;
    if (const uint16_t rc = solver_.EvaluateDefault(0, code_, result); rc != 0)
      throw std::runtime_error("evaluate: " + std::to_string(rc));
    TCvdVariant value;
    uint16_t level = 0;
    (void)store_.EvaluateVariable(accumulator_, 3, value, level);
    return value;
  }

 private:
  uint16_t Declare(const char* name, TMelloType type) {
    const int32_t number = store_.DeclareVariable(name, false, type);
    if (number <= 0) throw std::runtime_error("declare");
    return static_cast<uint16_t>(number);
  }

  test::TInterpreterEnvironment environment_;
  TCvdLanguageVariables& store_ = *environment_.variables;
  TCvdCoreSolver& solver_ = *environment_.solver;
  uint16_t counter_ = 0;
  uint16_t accumulator_ = 0;
  std::string code_;
};

void CvdSum(benchmark::State& state, bool decoded) {
  TCvdLoop loop(kSumPasses - 1, u"s := s + i * i", mtInteger);
  TCvdVariant zero;
  SetVariantInteger(zero, false, 0);
  int64_t sum = 0;
  for (auto _ : state) sum = loop.Run(decoded, zero).AsInteger();
  if (sum != SquareSum(kSumPasses)) state.SkipWithError("wrong sum");
}
void CvdNLoopSum(benchmark::State& state) { CvdSum(state, true); }
void CvdNLoopSumWalk(benchmark::State& state) { CvdSum(state, false); }
BENCHMARK(CvdNLoopSum)->Iterations(kLoopIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(CvdNLoopSumWalk)->Iterations(kLoopIterations)->Unit(benchmark::kMillisecond);

void LuaNLoopSum(benchmark::State& state) {
  bench::TLuaLoop loop(
      "return function(n) local s = 0 for i = 0, n - 1 do s = s + i * i end return s end");
  double sum = 0;
  for (auto _ : state) sum = loop.Run(kSumPasses);
  if (sum != static_cast<double>(SquareSum(kSumPasses))) state.SkipWithError("wrong sum");
}
BENCHMARK(LuaNLoopSum)->Iterations(kLoopIterations)->Unit(benchmark::kMillisecond);

void CvdAppend(benchmark::State& state, bool decoded) {
  TCvdLoop loop(kPieces - 1, u"t := t + 'x'", mtString);
  TCvdVariant empty;
  SetVariantString(empty, u"", false);
  size_t length = 0;
  for (auto _ : state) length = loop.Run(decoded, empty).Text().size();
  if (length != static_cast<size_t>(kPieces)) state.SkipWithError("wrong length");
}
void CvdStringAppend(benchmark::State& state) { CvdAppend(state, true); }
void CvdStringAppendWalk(benchmark::State& state) { CvdAppend(state, false); }
BENCHMARK(CvdStringAppend)->Iterations(kLoopIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(CvdStringAppendWalk)->Iterations(kLoopIterations)->Unit(benchmark::kMillisecond);

void LuaStringAppend(benchmark::State& state) {
  bench::TLuaLoop loop(
      "return function(n) local t = '' for i = 0, n - 1 do t = t .. 'x' end return #t end");
  double length = 0;
  for (auto _ : state) length = loop.Run(kPieces);
  if (length != static_cast<double>(kPieces)) state.SkipWithError("wrong length");
}
BENCHMARK(LuaStringAppend)->Iterations(kLoopIterations)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cvd

BENCHMARK_MAIN();

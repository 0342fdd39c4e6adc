// The language's hot value operations against Lua 5.4's arithmetic and
// concatenation through its C API, in the same run: Integer + Integer,
// Real x Real, String + String and Integer -> String. The Lua side pays for
// pushing its operands onto its stack, as a caller of its API does.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include "engine/language/testing/inert_evaluation.h"
#include "engine/language/values/solver.h"

namespace cvd {
namespace {

// The evaluation half does nothing; only the value operations run.
using TBenchSolver = testing::TInertEvaluation<TCvdLanguageSolver>;

struct TLua {
  lua_State* L = luaL_newstate();
  ~TLua() { lua_close(L); }
};

void CvdIntegerAdd(benchmark::State& state) {
  TBenchSolver solver;
  TCvdVariant a, b;
  SetVariantInteger(a, false, 1);
  SetVariantInteger(b, false, 3);
  for (auto _ : state) {
    solver.AddValues(a, b);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(CvdIntegerAdd);

void LuaIntegerAdd(benchmark::State& state) {
  TLua lua;
  lua_Integer a = 1;
  for (auto _ : state) {
    lua_pushinteger(lua.L, a);
    lua_pushinteger(lua.L, 3);
    lua_arith(lua.L, LUA_OPADD);
    a = lua_tointeger(lua.L, -1);
    lua_pop(lua.L, 1);
    benchmark::DoNotOptimize(a);
  }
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
}
BENCHMARK(CvdRealMultiply);

void LuaRealMultiply(benchmark::State& state) {
  TLua lua;
  for (auto _ : state) {
    lua_pushnumber(lua.L, 1.000001);
    lua_pushnumber(lua.L, 0.999999);
    lua_arith(lua.L, LUA_OPMUL);
    lua_Number r = lua_tonumber(lua.L, -1);
    lua_pop(lua.L, 1);
    benchmark::DoNotOptimize(r);
  }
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
}
BENCHMARK(CvdStringConcat);

void LuaStringConcat(benchmark::State& state) {
  TLua lua;
  for (auto _ : state) {
    lua_pushliteral(lua.L, "Kunden");
    lua_pushliteral(lua.L, "nummer");
    lua_concat(lua.L, 2);
    size_t n;
    const char* s = lua_tolstring(lua.L, -1, &n);
    benchmark::DoNotOptimize(s);
    lua_pop(lua.L, 1);
  }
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
}
BENCHMARK(CvdIntegerToString);

void LuaIntegerToString(benchmark::State& state) {
  TLua lua;
  lua_Integer i = 1234567;
  for (auto _ : state) {
    lua_pushinteger(lua.L, ++i);
    size_t n;
    const char* s = lua_tolstring(lua.L, -1, &n);
    benchmark::DoNotOptimize(s);
    lua_pop(lua.L, 1);
  }
}
BENCHMARK(LuaIntegerToString);

}  // namespace
}  // namespace cvd

BENCHMARK_MAIN();

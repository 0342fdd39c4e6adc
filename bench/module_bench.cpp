// The module compiler and the statement-code interpreter against their
// peers, each pair in the same run:
//   - compile: a generated module of 10^4 lines (assignments, if/else,
//     while, procedure calls) by the module compiler, against the session's
//     coder compiling the same expressions and conditions alone with one
//     trial evaluation each (what the module compiler adds is the statement
//     layer), and against Lua 5.4's luaL_loadbuffer of an equivalent chunk;
//   - run: a for loop of 10^6 passes with one assignment, against the same
//     loop in Lua (bench/lua_loop.h).
// Both sides work on a real session of a real engine on a fresh directory
// database. Compare the CPU seconds per iteration of each pair.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/lua_loop.h"
#include "bench/module_session.h"

#include "engine/foundation/session/services.h"
#include "engine/foundation/session/session_list.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/language/compiler/expression_compiler.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/runtime/engine.h"
#include "engine/session/core/local_session.h"
#include "engine/session/database/database.h"
#include "engine/session/database/table_maker.h"
#include "modules/compiler/module_compiler.h"
#include "modules/runtime/module_runner.h"
#include "platform/os/text_codec.h"

namespace cvd {
namespace {

constexpr int kModuleGroups = 1111;  // nine lines each, plus the head
constexpr int64_t kLoopPasses = 1'000'000;

using bench::TBenchSession;

// The module text, the same expressions and conditions on their own (in
// text order, each once per place it stands), and the Lua chunk.
struct TGenerated {
  std::string Module;
  std::vector<std::string> Expressions;
  std::vector<std::string> Conditions;
  std::string Lua;
  int Lines = 0;
};

const TGenerated& Generated() {
  static const TGenerated g = [] {
    TGenerated out;
    auto line = [&](const std::string& text) {
      out.Module += text + "\n";
      ++out.Lines;
    };
    line("var a = 1");
    line("var b = 2");
    line("var c = 3");
    line("procedure F(x: Integer): Integer");
    line(" return x * 2 + 1");
    line("endproc");
    out.Expressions = {"a := 1", "b := 2", "c := 3"};
    out.Lua = "local a, b, c = 1, 2, 3\nlocal function F(x) return x * 2 + 1 end\n";
    for (int i = 0; i < kModuleGroups; ++i) {
      const std::string k = std::to_string(i % 97 + 1);
      line("if a > " + k);
      line(" b := a * 2 + c");
      line("else");
      line(" c := c + " + k);
      line("end");
      line("while b > 100");
      line(" b := b - 7");
      line("end");
      line("c := F(b) + a");
      out.Conditions.push_back("a > " + k);
      out.Expressions.push_back("b := a * 2 + c");
      out.Expressions.push_back("c := c + " + k);
      out.Conditions.push_back("b > 100");
      out.Expressions.push_back("b := b - 7");
      out.Expressions.push_back("c := F(b) + a");
      out.Lua += "if a > " + k + " then\n b = a * 2 + c\nelse\n c = c + " + k +
                 "\nend\nwhile b > 100 do\n b = b - 7\nend\nc = F(b) + a\n";
    }
    return out;
  }();
  return g;
}

void ModuleCompile(benchmark::State& state) {
  TBenchSession session;
  TCvdCompiler& compiler = session.Compiler();
  const TCvdTextChunkList text = TCvdCompiler::SplitLines(Generated().Module);
  for (auto _ : state) {
    if (compiler.CompileDirect(text, "bench.mod") != 0) {
      state.SkipWithError(("compile: " + compiler.ErrorArgument()).c_str());
      break;
    }
    benchmark::DoNotOptimize(compiler.Code().Length());
  }
  state.counters["lines"] = Generated().Lines;
}
BENCHMARK(ModuleCompile)->Unit(benchmark::kMillisecond);

// The coder alone: each expression and condition compiled and trial-
// evaluated once, as the module compiler does for it, with the module's
// variables and procedure declared (by compiling the module once first).
void CoderAlone(benchmark::State& state) {
  TBenchSession session;
  TCvdCompiler& compiler = session.Compiler();
  if (compiler.CompileDirect(TCvdCompiler::SplitLines(Generated().Module), "bench.mod") != 0) {
    state.SkipWithError("compile");
    return;
  }
  TCvdLanguageVariables& variables = compiler.Variables();
  variables.AddVisibleModule(1);
  variables.SetCurrentModule(1);
  ICvdModuleCoder& coder = compiler.Coder();
  ICvdModuleSolver& solver = compiler.Solver();
  std::vector<std::u16string> expressions;
  std::vector<std::u16string> conditions;
  for (const std::string& e : Generated().Expressions) expressions.push_back(os::AnsiToWide(e));
  for (const std::string& c : Generated().Conditions) conditions.push_back(os::AnsiToWide(c));
  solver.SetRunning(false);
  solver.SetCheckOnly(true);
  for (auto _ : state) {
    size_t bytes = 0;
    for (const std::u16string& e : expressions) {
      std::string code;
      TCvdRelationSet used{};
      if (coder.Compile(0, 0, code, used, e) < 0) {
        state.SkipWithError("coder");
        break;
      }
      TCvdVariant value;
      int32_t position = 1;
      uint16_t level = 0;
      (void)solver.EvaluateInContext(0, code, position, 0, nullptr, value, level);
      bytes += code.size();
    }
    for (const std::u16string& c : conditions) {
      std::string code;
      TCvdRelationSet used{};
      if (coder.Compile(0, 0, code, used, c) < 0) {
        state.SkipWithError("coder");
        break;
      }
      uint16_t error = 0;
      uint16_t level = 0;
      (void)solver.TestConditionInContext(0, code, 0, nullptr, error, level);
      bytes += code.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  solver.SetCheckOnly(false);
}
BENCHMARK(CoderAlone)->Unit(benchmark::kMillisecond);

void LuaLoadBuffer(benchmark::State& state) {
  const std::string& chunk = Generated().Lua;
  lua_State* L = luaL_newstate();
  for (auto _ : state) {
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "bench") != LUA_OK) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
    lua_pop(L, 1);
  }
  lua_close(L);
}
BENCHMARK(LuaLoadBuffer)->Unit(benchmark::kMillisecond);

void ModuleForLoop(benchmark::State& state) {
  TBenchSession session;
  TCvdCompiler& compiler = session.Compiler();
  const std::string text = "var s = 0\nvar i = 0\nfor i := 1 to " + std::to_string(kLoopPasses) +
                           "\n s := s + i\nnext\n";
  if (compiler.CompileDirect(TCvdCompiler::SplitLines(text), "loop.mod") != 0) {
    state.SkipWithError("compile");
    return;
  }
  TCvdModuleRunner runner(compiler);
  TCvdLanguageVariables& variables = compiler.Variables();
  variables.AddVisibleModule(1);
  int64_t sum = 0;
  for (auto _ : state) {
    TCvdVariant result;
    if (runner.Run(result) != 0) {
      state.SkipWithError("run");
      break;
    }
    TCvdVariant value;
    uint16_t level = 0;
    (void)variables.EvaluateVariable(variables.FindVariable("s"), 3, value, level);
    sum = value.AsInteger();
  }
  if (sum != kLoopPasses * (kLoopPasses + 1) / 2) state.SkipWithError("wrong sum");
}
BENCHMARK(ModuleForLoop)->Iterations(5)->Unit(benchmark::kMillisecond);

void LuaForLoop(benchmark::State& state) {
  bench::TLuaLoop loop("return function(n) local s = 0 for i = 1, n do s = s + i end return s end");
  double sum = 0;
  for (auto _ : state) sum = loop.Run(kLoopPasses);
  if (sum != static_cast<double>(kLoopPasses * (kLoopPasses + 1) / 2)) state.SkipWithError("wrong sum");
}
BENCHMARK(LuaForLoop)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cvd

BENCHMARK_MAIN();

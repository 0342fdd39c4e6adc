// Test-only: services made through the interpreter's test language factory
// (interpreter/testing/interpreter_factory.h) and small writers of
// hand-built code.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/session/services.h"
#include "engine/language/compiler/expression_compiler.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/error_object.h"
#include "engine/language/interpreter/testing/interpreter_factory.h"
#include "engine/language/interpreter/testing/language_engine.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/values/byte_code.h"

namespace cvd::test {

// Services of a small engine with the language's symbol store and an
// interpreter attached.
class TInterpreterEnvironment {
 public:
  TInterpreterEnvironment() {
    services = std::make_unique<TCvdServices>(TCvdSessionHandle{3}, &engine_.Parts());
    factory_.AttachCoderAndSolver(*services);
    variables = &dynamic_cast<TCvdLanguageVariables&>(services->Variables());
    variables->InitSystemVariables();
    solver = dynamic_cast<TCvdCoreSolver*>(services->Solver());
    // As the session does when it opens.
    DeclareErrorVariable(*solver);
  }
  ~TInterpreterEnvironment() { services.reset(); }
  TInterpreterEnvironment(const TInterpreterEnvironment&) = delete;
  TInterpreterEnvironment& operator=(const TInterpreterEnvironment&) = delete;

 private:
  TInterpreterFactory factory_;
  TLanguageTestEngine engine_{factory_};

 public:
  std::unique_ptr<TCvdServices> services;
  TCvdLanguageVariables* variables = nullptr;
  TCvdCoreSolver* solver = nullptr;
};

// ---- writers of hand-built code ----

inline std::string Int(int64_t v) {
  std::string c;
  AppendIntegerLiteral(c, v);
  return c;
}
inline std::string Real(double v) {
  std::string c;
  AppendRealLiteral(c, v);
  return c;
}
inline std::string Str(std::u16string_view s) {
  std::string c;
  (void)AppendStringLiteral(c, s);
  return c;
}
inline std::string Var(uint16_t number) {
  std::string c;
  AppendWordElement(c, TCvdCodeKind::kVariable, number);
  return c;
}
inline std::string Col(uint8_t table, uint16_t column) {
  std::string c;
  AppendColumnRef(c, table, column);
  return c;
}
inline std::string Cast(uint16_t type) {
  std::string c;
  AppendWordElement(c, TCvdCodeKind::kTypeCast, type);
  return c;
}
// A link path over (table, column) steps, the first the start table.
inline std::string Link(std::initializer_list<std::pair<uint8_t, uint16_t>> steps) {
  std::string c(1, '\xFE');
  c.push_back(static_cast<char>(steps.size() - 1));
  for (const auto& [table, column] : steps) {
    c.push_back(static_cast<char>(table));
    c.push_back(static_cast<char>(column & 0xFF));
    c.push_back(static_cast<char>(column >> 8));
  }
  return c;
}
inline std::string Op(char op) { return std::string(1, op); }
inline std::string Op(uint8_t op) { return std::string(1, static_cast<char>(op)); }

}  // namespace cvd::test

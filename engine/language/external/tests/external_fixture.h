// Test-only: external procedures declared in a session of the production
// language and called the way scripts call them, from source text compiled
// by the session's text compiler and evaluated by its interpreter. The
// probe library (built beside the tests) supplies the procedures.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/session/services.h"
#include "engine/foundation/session/variant.h"
#include "engine/language/external/external_calls.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/objects/user_stack.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/language/symbols/symbol_store.h"
#include "platform/os/path.h"

namespace cvd::test {

// One parameter or the result: its type, whether it is a variable and the
// C type it travels as (0: the type's default).
struct TExternalParam {
  TMelloType Type = 0;
  bool Variable = false;
  uint8_t Kind = 0;
};

inline std::string ProbeLibraryPath() { return CVD_PROBE_LIBRARY; }

// How often a copy of the probe library has been loaded in this process.
inline int ProbeLoads() {
  const char* loads = std::getenv("CVD_PROBE_LOADS");
  return loads != nullptr ? std::atoi(loads) : 0;
}

// Declares Name, an Integer procedure of one Integer parameter, from
// Library: AddFunction's answer.
inline int16_t DeclareIntegerProcedure(TCvdExternalCalls& calls, const std::string& name,
                                       const std::string& library) {
  TMemberAttributes a;
  a.Name = name;
  a.Signature.resize(2);
  a.Signature[0].Type = mtInteger;
  a.Signature[1].Type = mtInteger;
  a.MinArgs = 1;
  return calls.AddFunction(a, library, {});
}

// Calls procedure 1 of Calls, declared as above, with N: the answer; the
// result in Result.
inline int16_t CallIntegerProcedure(TCvdExternalCalls& calls, int64_t n, int64_t& result) {
  TUserStackBuilder stack;
  stack.Init();
  stack.PushInteger(0);
  stack.PushInteger(0);
  stack.PushInteger(n);
  const int16_t rc = calls.CallFunction(1, stack.Stack());
  result = stack.Stack().Entries[0].Integer;
  return rc;
}

class ExternalTest : public ::testing::Test {
 protected:
  // Procedures are called only while the interpreter runs a program.
  // Variables of the tests live in one visible module, as a program's do.
  ExternalTest() {
    s.Running = true;
    int16_t error = 0;
    const uint16_t module = store.AddModule("main.mod", "/prg/main.mod", error, kModulePlain);
    store.SetCurrentModule(module);
    store.AddVisibleModule(module);
  }
  ~ExternalTest() override { services_.reset(); }

  // Declares Name with Result and Params from Library (an engine name; the
  // probe library by default): AddFunction's answer.
  int16_t Declare(const std::string& name, TExternalParam result, std::vector<TExternalParam> params,
                  std::string library = os::EngineName(ProbeLibraryPath())) {
    TMemberAttributes a;
    a.Name = name;
    std::vector<uint8_t> kinds{result.Kind};
    TMelloSignatureEntry r;
    r.Type = result.Type;
    a.Signature.push_back(r);
    for (size_t i = 0; i < params.size(); ++i) {
      TMelloSignatureEntry e;
      e.Name = "p" + std::to_string(i + 1);
      e.Type = params[i].Type;
      e.Mode = params[i].Variable ? 2 : 0;
      a.Signature.push_back(e);
      kinds.push_back(params[i].Kind);
    }
    a.MinArgs = static_cast<int32_t>(params.size());
    return calls.AddFunction(a, library, kinds);
  }

  std::string Compiled(std::u16string_view text) {
    std::string code;
    TCvdRelationSet used{};
    EXPECT_EQ(services_->Coder()->Compile(0, 0, code, used, text), 0)
        << services_->GetErrorMessage() << " in " << ::testing::PrintToString(text);
    return code;
  }
  // Compiles and runs Text: the error; the value in Value.
  uint16_t Run(std::u16string_view text) {
    ClearVariant(value);
    int32_t position = 1;
    uint16_t level = 0;
    return s.Evaluate(0, Compiled(text), position, 3, value, level);
  }
  const TCvdVariant& Value(std::u16string_view text) {
    EXPECT_EQ(Run(text), 0) << ::testing::PrintToString(text) << " "
                            << ::testing::PrintToString(s.ErrorText());
    return value;
  }

  // A global variable of Type holding Initial: its number.
  uint16_t Variable(std::string_view name, TMelloType type, const TCvdVariant& initial) {
    const int32_t number = store.DeclareVariable(name, false, type);
    EXPECT_GT(number, 0);
    EXPECT_EQ(store.SetVariableValue(static_cast<uint16_t>(number), initial), 0);
    return static_cast<uint16_t>(number);
  }
  TCvdVariant Get(uint16_t number) {
    TCvdVariant v;
    store.GetVariable(number)->GetValue(v);
    return v;
  }

  // Services of Engine, whose only part is the language Factory.
  static std::unique_ptr<TCvdServices> MakeServices(TCvdLanguageFactory& factory,
                                                    TCvdEngineParts& engine) {
    engine.Add<TCvdLanguageFactory>(factory);
    auto services = std::make_unique<TCvdServices>(TCvdSessionHandle{5}, &engine);
    factory.AttachCoderAndSolver(*services);
    dynamic_cast<TCvdLanguageVariables&>(services->Variables()).InitSystemVariables();
    return services;
  }

  TCvdRuntimeLanguageFactory factory_;
  TCvdEngineParts engine_;
  std::unique_ptr<TCvdServices> services_ = MakeServices(factory_, engine_);

 public:
  TCvdCoreSolver& s = dynamic_cast<TCvdCoreSolver&>(*services_->Solver());
  TCvdLanguageVariables& store = dynamic_cast<TCvdLanguageVariables&>(services_->Variables());
  TCvdExternalCalls& calls = dynamic_cast<TCvdExternalCalls&>(services_->ExternalCalls());
  TCvdVariant value;
};

// Runs the test in Directory and goes back afterwards.
class TWorkingDirectory {
 public:
  explicit TWorkingDirectory(const std::filesystem::path& directory)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
  }
  ~TWorkingDirectory() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
  }
  TWorkingDirectory(const TWorkingDirectory&) = delete;
  TWorkingDirectory& operator=(const TWorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace cvd::test

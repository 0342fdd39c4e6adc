// A real session with a module runner, the global classes registered
// before the session starts its interpreter, and a temporary folder for the
// members that work on files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/testing/temp_directory.h"
#include "engine/language/objects/script_objects.h"
#include "engine/language/symbols/symbol_store.h"
#include "modules/objects/system_classes.h"
#include "modules/runtime/module_runner.h"
#include "modules/testing/module_fixture.h"
#include "platform/os/text_codec.h"

namespace cvd::test {

class TSystemObjectFixture : public TModuleCompilerFixture {
 protected:
  static void SetUpTestSuite() {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    ASSERT_EQ(TCvdSystemClasses().Result(), 0);
  }
  void SetUp() override {
    TModuleCompilerFixture::SetUp();
    runner_ = std::make_unique<TCvdModuleRunner>(*compiler_);
  }
  void TearDown() override {
    runner_.reset();
    TModuleCompilerFixture::TearDown();
  }

  // Compiles and runs Text: 0 or the negated error code of the run (the
  // compile must succeed).
  int16_t Run(std::string_view text) {
    const int16_t rc = Compile(text);
    EXPECT_EQ(rc, 0) << compiler_->ErrorArgument() << "\n" << text;
    if (rc != 0) return static_cast<int16_t>(-rc);
    TCvdVariant result;
    return runner_->Run(result);
  }
  std::string Value(std::string_view name) {
    TCvdLanguageVariables& v = compiler_->Variables();
    const uint16_t number = v.FindVariable(name);
    if (number == 0) return "<none>";
    TCvdVariant value;
    uint16_t level = 0;
    if (v.EvaluateVariable(number, 3, value, level) != 0) return "<error>";
    switch (value.ValueType()) {
      case mtInteger: return std::to_string(value.AsInteger());
      case mtFloat: {
        char text[64];
        std::snprintf(text, sizeof text, "%.6g", value.AsFloat());
        return text;
      }
      case mtString: return os::WideToUtf8(value.Text());
      case mtDate: return "day " + std::to_string(value.AsDayNumber());
      case mtTime: return "ticks " + std::to_string(value.AsInteger());
      default: return "<type " + std::to_string(value.ValueType()) + ">";
    }
  }
  std::string Folder() const { return dir_.Native(); }

  // Calls a member of a fresh object of the session directly: the run
  // flag and the frame are the test's.
  template <class TObject>
  int16_t Call(TObject& object, uint16_t member, TUserStackBuilder& frame, bool execute = true) {
    return object.Invoke(member, frame.Stack(), execute, false);
  }

  std::unique_ptr<TCvdModuleRunner> runner_;
};

}  // namespace cvd::test

// A session on a fresh directory database of a real engine, with a module
// compiler: the fixture of the compiler's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/foundation/session/session_list.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/runtime/engine.h"
#include "engine/session/core/local_session.h"
#include "engine/session/database/database.h"
#include "engine/session/database/table_maker.h"
#include "modules/compiler/module_compiler.h"

namespace cvd::test {

// SetUp opens a session, creates and opens its database and then builds the compiler on it.
// TearDown goes the opposite way, because the compiler works on the session.
class TModuleCompilerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<TCvdLocalSession>();
    // The session list takes ownership on the next line, so this plain pointer is valid until the
    // handle is removed.
    session_ = owned.get();
    handle_ = Sessions().Add(std::move(owned));
    ASSERT_GT(handle_, 0);
    ASSERT_EQ(session_->Open(static_cast<TCvdSessionHandle>(handle_), engine_.Parts()), 0);
    ASSERT_EQ(CreateDatabase(*session_, 0, dir_.EngineName(), true, kNoEncryption, u""), 0);
    session_->DatabasePath = dir_.EngineName();
    ASSERT_EQ(OpenDatabase(*session_), 0);
    compiler_ = std::make_unique<TCvdCompiler>(*session_);
  }
  void TearDown() override {
    // The compiler is missing when SetUp stopped early, and its consistency is checked after each
    // test that got one.
    if (compiler_) {
      EXPECT_TRUE(compiler_->IsConsistent());
    }
    compiler_.reset();
    if (handle_ > 0) Sessions().Remove(handle_);
  }

  int16_t Compile(std::string_view text) {
    // The answer is the compiler's code, and test.mod is the module name it is given for the text.
    return compiler_->CompileDirect(TCvdCompiler::SplitLines(text), "test.mod");
  }
  std::string Listing() const { return ListStatementCode(compiler_->Code().Bytes()); }

  testing_support::TTempDirectory dir_;
  TCvdEngine engine_;
  TCvdLocalSession* session_ = nullptr;
  int handle_ = 0;
  std::unique_ptr<TCvdCompiler> compiler_;
};

}  // namespace cvd::test

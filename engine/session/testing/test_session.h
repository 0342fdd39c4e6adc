// A local session in the process's session list, opened on a directory on
// a test engine with the test's language factory: the set-up every test
// that evaluates or makes tables through a real session starts from.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/foundation/session/language_seam.h"
#include "engine/foundation/session/session_list.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/session/core/local_session.h"
#include "engine/session/testing/session_engine.h"

namespace cvd::testing {

// Call under ASSERT_NO_FATAL_FAILURE from a fixture's SetUp.
inline void OpenTestSession(const TCvdEngineParts& engine, const std::string& directory,
                            TCvdLocalSession*& session, int& handle) {
  auto owned = std::make_unique<TCvdLocalSession>();
  session = owned.get();
  handle = Sessions().Add(std::move(owned));
  ASSERT_GT(handle, 0);
  ASSERT_EQ(session->Open(static_cast<TCvdSessionHandle>(handle), engine), 0);
  session->AttachDatabaseDirectory(directory);
}

inline void CloseTestSession(int handle) { Sessions().Remove(handle); }

// The shell of such a fixture: a temporary directory and a session opened
// on it on an engine with a Factory, for each test.
template <class Factory>
class TLocalSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(
        OpenTestSession(engine_.Parts(), dir_.EngineName(), session_, handle_));
  }
  void TearDown() override { CloseTestSession(handle_); }

  testing_support::TTempDirectory dir_;
  Factory factory_;
  TSessionTestEngine engine_{factory_};
  TCvdLocalSession* session_ = nullptr;
  int handle_ = 0;
};

}  // namespace cvd::testing

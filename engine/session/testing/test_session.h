// A local session in the process's session list, opened on a directory with
// a language factory registered for its lifetime: the set-up every test that
// evaluates or makes tables through a real session starts from.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/foundation/session/language_seam.h"
#include "engine/foundation/session/session_list.h"
#include "engine/session/core/local_session.h"

namespace cvd::testing {

// Call under ASSERT_NO_FATAL_FAILURE from a fixture's SetUp.
inline void OpenTestSession(TCvdLanguageFactory& factory, const std::string& directory,
                            TCvdLocalSession*& session, int& handle) {
  RegisterLanguageFactory(&factory);
  auto owned = std::make_unique<TCvdLocalSession>();
  session = owned.get();
  handle = Sessions().Add(std::move(owned));
  ASSERT_GT(handle, 0);
  ASSERT_EQ(session->Open(static_cast<TCvdSessionHandle>(handle)), 0);
  session->AttachDatabaseDirectory(directory);
}

inline void CloseTestSession(int handle) {
  Sessions().Remove(handle);
  RegisterLanguageFactory(nullptr);
}

}  // namespace cvd::testing

// Test helper: the engine error code a call raises, 0 when it raises none.
#pragma once

#include <functional>

#include "engine/foundation/base/engine_error.h"

namespace cvd::test_support {

inline int RaisedCode(const std::function<void()>& call) {
  try {
    call();
  } catch (const ECvdEngine& e) {
    return e.ErrorCode();
  }
  return 0;
}

}  // namespace cvd::test_support

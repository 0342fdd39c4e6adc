// Test helpers: the engine error code a call raises, 0 when it raises none;
// and the code with the error's description.
#pragma once

#include <functional>
#include <string>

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

struct TRaisedError {
  int Code = 0;
  std::u16string Description;
};

inline TRaisedError RaisedError(const std::function<void()>& call) {
  try {
    call();
  } catch (const ECvdEngine& e) {
    return {e.ErrorCode(), e.Description()};
  }
  return {};
}

}  // namespace cvd::test_support

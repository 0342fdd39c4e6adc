// Preconditions that raise and assertions that cost nothing.
#pragma once

#include <string>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"

namespace cvd {

// Raised by Precondition: a programming error, not a failure that input can
// cause. Its message is the caller's alone; as a code it is kErrInternal
// with that message.
class EhvPreconditionFailed : public ECvdEngine {
 public:
  explicit EhvPreconditionFailed(const std::string& message);
};

// Internal consistency check: raises EhvPreconditionFailed(Message) when
// Condition is false, and changes nothing else.
inline void Precondition(bool condition, const std::string& message) {
  if (!condition) throw EhvPreconditionFailed(message);
}

// Marks a branch that should not be reached; does nothing in any build, so
// it may sit on paths that outside input can reach.
inline void DebugAssert(bool /*condition*/, const char* /*message*/) {}

}  // namespace cvd

// Preconditions that raise and assertions that cost nothing.
#pragma once

#include <string>
#include <string_view>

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
// Condition is false, and changes nothing else. The message is a view, so
// that a check that holds builds no string: checks sit on per-record paths.
inline void Precondition(bool condition, std::string_view message) {
  if (!condition) throw EhvPreconditionFailed(std::string(message));
}

// Marks a branch that should not be reached; does nothing in any build, so
// it may sit on paths that outside input can reach.
inline void DebugAssert(bool /*condition*/, const char* /*message*/) {}

}  // namespace cvd

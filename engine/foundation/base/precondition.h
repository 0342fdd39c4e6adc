// Preconditions that raise and assertions that cost nothing.
#pragma once

#include <stdexcept>
#include <string>

namespace cvd {

// Raised by Precondition; carries the caller's message only.
class EhvPreconditionFailed : public std::logic_error {
 public:
  using std::logic_error::logic_error;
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

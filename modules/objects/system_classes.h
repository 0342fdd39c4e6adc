// Registration of the global script classes ":System" and ":Comm". The host
// (or the engine object) registers them once, before it opens the sessions
// whose programs use them: a session makes its object of every global class
// when its interpreter starts.
#pragma once

#include <cstdint>

namespace cvd {

// 0 when both classes are registered (also when they were already); the
// negated failure of building a member table or of the registry.
int16_t RegisterSystemClasses();
void UnregisterSystemClasses();

}  // namespace cvd

// Forwards the engine's tick count and sleep to the replaceable OS clock, so
// that tests of waiting and retrying can run on an injected clock.
#include "engine/foundation/base/ticks.h"

#include "platform/os/clock.h"

namespace cvd {

uint32_t GetTickCount() { return os::TickCount(); }

void Sleep(uint32_t milliseconds) { os::Sleep(milliseconds); }

}  // namespace cvd

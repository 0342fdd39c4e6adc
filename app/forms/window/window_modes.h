// The modal restrictions applied to the window's actions; the rules
// themselves (what a modal mode locks or checks, where a page move lands)
// are the presenter's tables.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "app/forms/window/presenter/window_rules.h"
#include "app/forms/window/record_commands.h"

namespace cvd::window {

// Sets the enabled and checked states of a modal run of Mode; Restore
// (after the run) gives the record commands back to the rights and unlocks
// the locked ones (the update handlers then apply the data set's state).
void ApplyModalRestrictions(const TDataWindowActions& actions, std::uint8_t rights, int mode,
                            bool restore);

}  // namespace cvd::window

// The built-in routine groups of the engine language that live above the
// interpreter: dates and times (group 200), strings and system services
// (201), mathematics (202), the database routines (203), text files (204),
// string positions (206), the miscellaneous routines (207) and the
// record-set routines. An engine's language factory installs them into its
// registry once, before any session of the engine runs code.
#pragma once

namespace cvd {

class TCvdLanguageRegistry;

// Enters every routine of this library into Registry's routine table and
// sets the terminal key poller of TestKeys (an interface layer that polls
// keys itself sets its own poller afterwards).
void InstallLanguageRoutines(TCvdLanguageRegistry& registry);

}  // namespace cvd

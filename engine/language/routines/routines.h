// The built-in routine groups of the engine language that live above the
// interpreter: dates and times (group 200), strings and system services
// (201), mathematics (202), the database routines (203), text files (204),
// string positions (206), the miscellaneous routines (207) and the
// record-set routines. The program's start-up registers them once, before
// any session runs code; registering again changes nothing.
#pragma once

namespace cvd {

// Enters every routine of this library into the interpreter's table and
// installs the terminal key poller of TestKeys (an interface layer that
// polls keys itself registers its own poller afterwards).
void RegisterLanguageRoutines();

}  // namespace cvd

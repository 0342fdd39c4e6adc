// The stop of a server process: SIGTERM and SIGINT reach it through a
// descriptor, on a thread that waits for them, never as handlers that
// interrupt whatever runs.
#pragma once

namespace cvd::os {

// Blocks SIGTERM and SIGINT for the calling thread and every thread it
// starts afterwards, and ignores SIGPIPE (a peer gone is an answer of the
// write). Call it first, before any thread starts. False when the signals
// cannot be routed to a descriptor.
bool BlockStopSignals();

// Waits until SIGTERM or SIGINT arrives or, with WatchStdin, until standard
// input ends (the parent that started the process is gone).
void WaitForStop(bool watchStdin);

}  // namespace cvd::os

// Calls into code the engine cannot vouch for (a library procedure a script
// declared) so that a hardware fault in it (SIGSEGV, SIGBUS, SIGFPE, SIGILL)
// ends the call, not the process.
//
// The handlers are installed for the first guarded call in the process and
// the previous ones restored after the last; a fault of another thread
// outside any guarded call goes to whoever handled it before. A thread
// without an alternate signal stack gets one for the call, so a stack
// overflow in the callee is caught too.
#pragma once

namespace cvd::os {

// Runs Body(Context); false when it faulted or threw. The jump back from a
// fault skips Body's frames without unwinding them: Body must hold no object
// with a destructor. A thread's forced unwind (cancellation) passes through.
bool CallFaultGuarded(void (*body)(void*), void* context);

}  // namespace cvd::os

// The machine-level call of one external procedure through libffi, and the
// guard that turns a fault inside it into an answer.
//
// Arguments come from the member call stack (entry 0 the result, entry 1 the
// object handle, which is not passed, entries 2.. the parameters) and travel
// by the C type of their declaration:
//   Integer  I1 I2 I4 I8 U1 U2 U4 U8 by value; a variable passes the address
//            of a value of that C type, read back widened (sign or zero) to
//            64 bits
//   Real     R4 as float, R8 as double; a variable passes the address of one
//   String   LPWStr the entry's own UTF-16 buffer; LPStr an 8-bit copy of
//            max(length, 255) + 1 bytes, whose text a variable gets back
// The result is read the same way (a String result is left as it was: a
// procedure cannot hand over a text it owns).
//
// The guard: while the call runs, SIGSEGV, SIGBUS, SIGFPE and SIGILL of this
// thread jump back out of the procedure (sigsetjmp/siglongjmp; the handlers
// are installed only while some guarded call runs and hand signals of other
// threads to the handlers that were there before); a C++ exception that
// leaves the procedure is caught. Either answers -1 with Faulted set. The
// procedure's own state after such a jump is lost: its library must not be
// trusted again.
#pragma once

#include <cstdint>

#include "engine/language/external/external_calls.h"
#include "engine/language/objects/user_stack.h"

namespace cvd {

// 0; -1 when Function's declaration cannot be passed (a parameter of another
// kind or an argument count that differs), or when the call faulted or threw
// (then Faulted is true).
int16_t CallForeign(void* address, const TCvdExternalFunction& function, TUserStack& stack,
                    bool& faulted);

}  // namespace cvd

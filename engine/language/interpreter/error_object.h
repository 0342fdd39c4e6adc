// The two places where scripts see run-time errors: the integer system
// variable Fehler (system variable 1) and the object variable Error (system
// variable 10), an object of the script class "Exception" that the session
// declares when it opens. The recording operations themselves are
// TCvdCoreSolver::SetErrorObjectCode and SetErrorObjectText.
#pragma once

#include <cstdint>

namespace cvd {

class TCvdCoreSolver;

inline constexpr uint8_t kFehlerSystemVariable = 1;
inline constexpr uint8_t kExceptionSystemVariable = 10;

// Declares the system variable Error of class "Exception" (registered
// first when needed) in the solver's symbol store and assigns it a new
// object of the class, created by Solver: the variable's number. When the
// store already holds Error as system variable 10 that number is answered
// and nothing changes. 0 when the solver has no language store, when the
// store's system variables are not the nine that come before Error, or when
// no object can be made. The session calls it once its system variables
// are set up; both live as long as the session.
uint16_t DeclareErrorVariable(TCvdCoreSolver& solver);

}  // namespace cvd

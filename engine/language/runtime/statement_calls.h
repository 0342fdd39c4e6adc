// What a client of the session (the handle API) asks of the language beyond
// the coder and solver seams: run compiled statements one at a time, make
// and free an instance of a script class for a run, test compiled code once
// as a condition with that instance, and give a global variable a value.
//
// Every call takes the session's services, whose coder and interpreter must
// be this language's (the runtime factory's); otherwise it raises engine
// error kErrInternal, which the caller's guard turns into its result code.
// Positive results are engine errors; no exception of the language itself
// leaves these calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace cvd {

class TCvdServices;

// Runs the one statement of Code that starts at Position (1-based) in
// executing mode with Object (0: none) as the current object, and moves
// Position past it; its value is discarded. 0, a positive engine error
// (already reported with its place in the code), or a negative mark.
uint16_t RunStatementAt(TCvdServices& services, uint16_t object, std::string_view code,
                        int32_t& position);

// The run loop over the statements of Code: Step runs the statement at the
// position it is given and moves the position past it, answering 0, a
// positive engine error or a negative mark. After each statement the loop
// steps over one ";"; a statement that ends without one, where no mark was
// answered, ends the loop with error 56 (kErrExpected) at that position.
// A step that does not move the position would run the same place forever:
// it ends the loop with error 41 (kErrIncompleteExpression). Raised says
// whether the loop raised the error itself (the caller reports it) or a
// step answered it (already reported).
struct TCvdStatementLoopEnd {
  uint16_t Error = 0;
  int32_t Position = 0;
  bool Raised = false;
};
using TCvdStatementStep = std::function<uint16_t(int32_t& position)>;
TCvdStatementLoopEnd RunStatementLoop(std::string_view code, const TCvdStatementStep& step);

// An instance of script class ClassId for one run: its object handle, 0 when
// none can be made. FreeRunObject frees it again (0 is ignored).
uint16_t NewRunObject(TCvdServices& services, uint16_t classId);
void FreeRunObject(TCvdServices& services, uint16_t object);

// Code tested once as a condition with Object as the current object, no
// assignment carried out: 0 or the negated engine error (its truth value is
// not answered).
int16_t TestCodeOnce(TCvdServices& services, uint16_t object, std::string_view code);

// Compiled column assignments run on the current record of their table's
// accessor in the current database context (edit, assign, post; a failure
// cancels the edit): 0 or a positive engine error, 87 for a table outside
// that context.
uint16_t AssignColumnsChecked(TCvdServices& services, std::string_view code);

// The number of the session's variable Name; 0 when none has the name.
uint16_t FindVariableByName(TCvdServices& services, std::string_view name);
// Variable Number := the value of Expression, compiled over every relation
// of the session with Primary as the primary relation. 0; -kErrExpected
// when the variable holds no single value (an array, for one), before
// anything is compiled; or the negated engine error of compiling,
// evaluating or storing.
int16_t SetVariableValueOf(TCvdServices& services, uint16_t number,
                           std::u16string_view expression, uint16_t primary);

}  // namespace cvd

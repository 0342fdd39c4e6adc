// The mathematics routines of the engine language (group 202): the Real
// functions (one Real argument) and Random, Chr and DigitStr (one Integer
// argument). The kernels take evaluated arguments so that the SQL
// processor's function nodes share them.
//
// Range failures are error 43; Log and Sqrt report it only while the
// interpreter executes, so that the compiler's type probe of Log(0) is
// quiet.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/session/variant.h"

namespace cvd {

class TCvdLanguageRegistry;
class TCvdCoreSolver;

double RoutineAbs(double x);
double RoutineFrac(double x);
// trunc(x) as Integer; error 43 (no value) outside the 64-bit range.
void RoutineInt(TCvdCoreSolver& solver, double x, TCvdVariant& value);
double RoutineLog(TCvdCoreSolver& solver, double x);
double RoutineExp(TCvdCoreSolver& solver, double x);
double RoutineSqrt(TCvdCoreSolver& solver, double x);
double RoutineCeil(double x);
double RoutineFloor(double x);
// 0 .. n - 1; 0 for n below 2.
int64_t RoutineRandom(int64_t n);
// The character of the low 16 bits of n mod 65535 (the remainder takes n's
// sign): Chr(65535) is character 0, Chr(-1) character FFFF.
std::u16string RoutineChr(int64_t n);
// The decimal digits of |n| (clipped to 2147483647) as German words joined
// by '*'.
std::u16string RoutineDigitStr(int64_t n);

// Enters the mathematics routines of group 202 into Registry's routine table.
void InstallMathRoutines(TCvdLanguageRegistry& registry);

}  // namespace cvd

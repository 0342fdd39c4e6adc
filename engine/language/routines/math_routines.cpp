/*
 * Computes the numeric functions of the engine language and turns integers into characters or
 * words. A registered handler reads the one bracketed argument, passes it to a kernel and stores
 * the result in the script's value. Kernels that can refuse their argument take the solver and
 * record an out-of-range error on it; the real-valued ones then answer 0, which is still stored,
 * while the integer conversion leaves the value unwritten. The random generator is the only state
 * kept between calls.
 */
#include "engine/language/routines/math_routines.h"

#include <cmath>
#include <limits>
#include <random>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/text/number_text.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/routines/routine_support.h"
#include "platform/os/random.h"
#include "platform/os/text_codec.h"

namespace cvd {

using routines::kArgsOpen;
using routines::SetInteger;
using routines::SetReal;
using routines::SetText;

namespace {

// The flag limits the error to real execution, so a type probe of Log or Sqrt gets a plain 0; Exp
// passes false and reports in both cases.
double FailQuietly(TCvdCoreSolver& solver, bool onlyWhileExecuting) {
  if (!onlyWhileExecuting || solver.Executing()) solver.Fail(kErrOutOfRange);
  return 0;
}

}  // namespace

double RoutineAbs(double x) { return std::fabs(x); }
// Truncation goes toward zero, so the fraction keeps the sign: -2.75 gives -0.75.
double RoutineFrac(double x) { return x - std::trunc(x); }

void RoutineInt(TCvdCoreSolver& solver, double x, TCvdVariant& value) {
  // 2^63 itself is the first double past the range; NaN fails both tests.
  constexpr double kLimit = 9223372036854775808.0;
  // The range has to be checked before the cast, since converting a double that does not fit
  // int64_t is undefined behaviour. -2^63 is exact as a double and is accepted.
  if (!(x >= -kLimit && x < kLimit)) {
    solver.Fail(kErrOutOfRange);
    return;
  }
  SetInteger(value, static_cast<int64_t>(std::trunc(x)));
}

double RoutineLog(TCvdCoreSolver& solver, double x) {
  // Written as a negation so that NaN is refused along with zero and negative numbers.
  if (!(x > 0)) return FailQuietly(solver, true);
  return std::log(x);
}

double RoutineExp(TCvdCoreSolver& solver, double x) {
  const double y = std::exp(x);
  // Arguments above about 709.78 overflow to infinity and are refused here; very negative ones
  // underflow to 0 and pass.
  if (!std::isfinite(y)) return FailQuietly(solver, false);
  return y;
}

double RoutineSqrt(TCvdCoreSolver& solver, double x) {
  if (x < 0) return FailQuietly(solver, true);
  return std::sqrt(x);
}

double RoutineCeil(double x) { return std::ceil(x); }
double RoutineFloor(double x) { return std::floor(x); }

int64_t RoutineRandom(int64_t n) {
  // The distribution below needs a lower bound no greater than its upper one, so n of 0 or less
  // must not reach it; for 1 the answer could only be 0.
  if (n < 2) return 0;
  // One generator per thread, seeded from the system: sessions on other
  // threads draw without a lock.
  thread_local std::mt19937_64 generator = [] {
    std::seed_seq::result_type seed[4];
    os::RandomBytes(seed, sizeof seed);
    std::seed_seq sequence(std::begin(seed), std::end(seed));
    return std::mt19937_64(sequence);
  }();
  return std::uniform_int_distribution<int64_t>(0, n - 1)(generator);
}

std::u16string RoutineChr(int64_t n) {
  return std::u16string(1, static_cast<char16_t>((n % 65535) & 0xFFFF));
}

std::u16string RoutineDigitStr(int64_t n) {
  constexpr int64_t kMax = 2147483647;
  // The clamp comes before the negation, so the smallest int64_t is never negated, which would
  // overflow. The sign is dropped: -12 reads as 12, and 3,000,000,000 becomes 2,147,483,647.
  const int64_t magnitude = n < -kMax || n > kMax ? kMax : (n < 0 ? -n : n);
  return os::AnsiToWide(DigitWords(magnitude));
}

// ---- the dispatch ------------------------------------------------------------------------

namespace {

bool ReadSoleReal(TCvdCoreSolver& s, double& x) {
  return s.ReadRealArg(x, kArgsOpen, 0, true) && s.ExpectCloseBracket();
}

bool ReadSoleInteger(TCvdCoreSolver& s, int64_t& n) {
  return s.ReadIntegerArg(n, kArgsOpen, 0, true) && s.ExpectCloseBracket();
}

template <double (*Kernel)(double)>
void RealFunction(TCvdCoreSolver& s, uint8_t, TCvdVariant& value) {
  double x = 0;
  if (ReadSoleReal(s, x)) SetReal(value, Kernel(x));
}

template <double (*Kernel)(TCvdCoreSolver&, double)>
void CheckedRealFunction(TCvdCoreSolver& s, uint8_t, TCvdVariant& value) {
  double x = 0;
  if (ReadSoleReal(s, x)) SetReal(value, Kernel(s, x));
}

void Int(TCvdCoreSolver& s, uint8_t, TCvdVariant& value) {
  double x = 0;
  if (ReadSoleReal(s, x)) RoutineInt(s, x, value);
}

// std::sin and its kin are overloaded, so these wrappers give RealFunction one exact signature to
// take as its template argument.
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Arctan(double x) { return std::atan(x); }

void Random(TCvdCoreSolver& s, uint8_t, TCvdVariant& value) {
  int64_t n = 0;
  if (!ReadSoleInteger(s, n)) return;
  SetInteger(value, RoutineRandom(n));
  // A drawn number is no constant the compiler may fold.
  s.MarkRunTimeDependent();
}

template <std::u16string (*Kernel)(int64_t)>
void TextOfInteger(TCvdCoreSolver& s, uint8_t, TCvdVariant& value) {
  int64_t n = 0;
  if (ReadSoleInteger(s, n)) SetText(value, Kernel(n));
}

}  // namespace

void InstallMathRoutines(TCvdLanguageRegistry& registry) {
  // RealFunction is for kernels that cannot fail, CheckedRealFunction for those that need the
  // solver to report an error.
  const std::pair<uint8_t, TCvdRoutineHandler> routines[] = {
      {RoutineCode(TCvdCodeKind::kMathRoutine, "Abs"), RealFunction<RoutineAbs>},
      {RoutineCode(TCvdCodeKind::kMathRoutine, "Frac"), RealFunction<RoutineFrac>},
      {RoutineCode(TCvdCodeKind::kMathRoutine, "Int"), Int},
      {RoutineCode(TCvdCodeKind::kMathRoutine, "Random"), Random},
      {RoutineCode(TCvdCodeKind::kMathRoutine, "Sin"), RealFunction<Sin>},
      {RoutineCode(TCvdCodeKind::kMathRoutine, "Cos"), RealFunction<Cos>},
      {RoutineCode(TCvdCodeKind::kMathRoutine, "Log"), CheckedRealFunction<RoutineLog>},
      {RoutineCode(TCvdCodeKind::kMathRoutine, "Exp"), CheckedRealFunction<RoutineExp>},
      {RoutineCode(TCvdCodeKind::kMathRoutine, "Sqrt"), CheckedRealFunction<RoutineSqrt>},
      {RoutineCode(TCvdCodeKind::kMathRoutine, "Chr"), TextOfInteger<RoutineChr>},
      {RoutineCode(TCvdCodeKind::kMathRoutine, "DigitStr"), TextOfInteger<RoutineDigitStr>},
      {RoutineCode(TCvdCodeKind::kMathRoutine, "Arctan"), RealFunction<Arctan>},
      {RoutineCode(TCvdCodeKind::kMathRoutine, "Ceil"), RealFunction<RoutineCeil>},
      {RoutineCode(TCvdCodeKind::kMathRoutine, "Floor"), RealFunction<RoutineFloor>},
  };
  for (const auto& [code, handler] : routines) registry.SetRoutine(TCvdCodeKind::kMathRoutine, code, handler);
}

}  // namespace cvd

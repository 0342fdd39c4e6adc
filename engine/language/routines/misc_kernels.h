// The kernels behind the string, number, clock and program routines of the
// miscellaneous group (207): LeftStr, RightStr, NTimes, FillStr, Exchange,
// HexStr, Round, Str, NewGuid, Today and Now, and the three sources of
// ExecProg (a String array, a text file or the in-memory text, a memo).
// They take evaluated arguments so that the SQL processor's function nodes
// share them.
//
// Texts the kernels build are bounded: a result longer than
// kMaxRoutineText characters is error 99 (raised), never an allocation the
// process cannot survive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/session/variant.h"
#include "engine/language/interpreter/calls.h"

namespace cvd {

class TCvdCoreSolver;

inline constexpr int64_t kMaxRoutineText = int64_t{1} << 28;

// The first / last Count characters (none for Count <= 0, all when Count
// reaches the length).
std::u16string RoutineLeftStr(std::u16string_view s, int64_t count);
std::u16string RoutineRightStr(std::u16string_view s, int64_t count);
// Count copies of S (none for Count <= 0).
std::u16string RoutineNTimes(std::u16string_view s, int64_t count);
// S unchanged for an empty Fill; otherwise S made Length characters long
// (none for Length <= 0): cut, or the added places filled with Fill's
// characters in turn.
std::u16string RoutineFillStr(std::u16string_view s, std::u16string_view fill, int64_t length);
// Every occurrence of Old (left to right, not overlapping) replaced by New.
std::u16string RoutineExchange(std::u16string_view s, std::u16string_view oldText,
                               std::u16string_view newText);
// Upper-case hexadecimal digits of the low 32 bits of Value, at least
// Digits of them.
std::u16string RoutineHexStr(int64_t value, int64_t digits);
// Precision > 0: rounded to that many decimals through the number's text
// (a first dropped digit of 5 or more rounds away from zero); otherwise to
// an integer, halves to the even neighbour.
double RoutineRound(double x, int64_t precision);

// The characters of Str's optional separator, fill and decimal arguments.
struct TCvdNumberForm {
  int64_t Width = 1;
  int64_t Precision = 0;
  char16_t ThousandSeparator = 0;  // 0: none
  char16_t FillChar = u' ';
  char16_t DecimalChar = u',';
};
// Value as text: NULL gives the empty text; an Integer of an Enum column
// (Handle not 0) the name of that value; any other number formatted with
// Form. A value that is no number (under the solver's strict typing) is
// error 44 "<type>->Real" and leaves Value unchanged.
void RoutineStr(TCvdCoreSolver& solver, const TCvdVariant& number, const TCvdNumberForm& form,
                uint16_t handle, uint16_t column, TCvdVariant& value);
// Executing: a new random GUID "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
// the compiler's probe sees the all-zero GUID.
std::u16string RoutineNewGuid(TCvdCoreSolver& solver);
void RoutineToday(TCvdVariant& value);
void RoutineNow(TCvdVariant& value);

// ExecProg's sources, handed as lines to the solver's program-run hook. A
// missing hook runs nothing and answers 187.
// The elements of a String array up to the first empty one; 0 whatever
// the hook answers. Another array: error 44 "<unknown> -> String[]".
int16_t RoutineExecArray(TCvdCoreSolver& solver, uint16_t variable);
// The text file Name ("RAMTEXT": the in-memory text, Flag passed on): 37
// when it cannot be read, else the hook's result.
int16_t RoutineExecText(TCvdCoreSolver& solver, std::u16string_view name, bool flag);
// The memo Column of the handle's current record: the read's code, else
// the hook's result.
int16_t RoutineExecMemo(TCvdCoreSolver& solver, uint16_t handle, uint16_t column);

// An engine value in the component model's terms, for a bridge to hand an
// automation object: Empty unassigned; Integer a 32-bit integer when it
// fits, else 64-bit; Real double; String wide string; Time the date-time of
// its time of day; Date and DateTime a date-time (days since 30 December
// 1899); an automation object its interface (one more reference, which the
// receiver takes over); NULL null. Any other value, and a date no date-time
// can show, stays unassigned.
TCvdOleResult VariantToOle(const TCvdVariant& value);

}  // namespace cvd

// The number literal of the engine's expressions, shared by table storage
// (default values, key bounds) and the language's compiler: an integer, a
// decimal number, or a date, time or date-time given as its day count.
#pragma once

#include <cstdint>
#include <string_view>

namespace cvd {

// Reads Text after upper-casing it, by the characters it holds:
// - any '_': a date-time, its day count into FloatValue; result 0;
// - else exactly two '.': a date, its day count into FloatValue and rounded
//   into IntValue; result 1;
// - else any ':': a time of 1 January of year 1, its day count into
//   FloatValue; result 0;
// - else at most one '.': a 64-bit integer into IntValue (result 1), or
//   when the text is none, a finite decimal number into FloatValue (result
//   0);
// - else (three or more '.') -41.
// A date or time that does not parse answers -158, a text that is no number
// -46. Blanks are not skipped: " 1" is no number.
int16_t ReadNumberOrDate(std::u16string_view text, double& floatValue, int64_t& intValue);

}  // namespace cvd

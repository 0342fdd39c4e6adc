// Numbers as texts and back, locale-free, and the engine's rounding rules.
//
// '.' is the decimal point of every text produced or read here unless a
// routine takes another decimal character. A "fixed-point text with D
// decimals" is an optional '-', the integer digits without separators and,
// when D > 0, '.' and exactly D digits, correctly rounded from the binary
// value. A value that rounds to zero is written without '-'.
#pragma once

#include <cstddef>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"

namespace cvd {

// A text that is not the number it should be.
class EhvConvertError : public ECvdEngine {
 public:
  explicit EhvConvertError(const std::string& message)
      : ECvdEngine(kErrNotANumber, message, message) {}
};

// The fixed-point text of X with Decimals (< 0: 0) decimals.
std::string FloatToFixedText(double x, int decimals);

// The decimal text of Value followed by blanks up to Width (at most 10).
std::string IntToStrWidth(int16_t value, int width);

// Decimals >= 0: the fixed-point text with that many decimals; Decimals < 0:
// FloatToStr15.
std::string FloatToStrDec(int16_t decimals, double x);

// Up to 15 decimals, trailing zeros and a trailing '.' removed: the fixed-point
// text with 15 decimals cut to 17 characters (18 with '-'). Integer digits are
// never cut: a value of 17 or more integer digits is written with all of them,
// rounded to 15 significant digits (1e17 gives 100000000000000000).
std::string FloatToStr15(double x);

// The fixed-point text with 15 decimals as a zero-terminated text of at most
// MaxLen characters, decimals cut as needed. When the integer digits do not
// fit, the exponent form with as many digits as fit ("2.147484E+09");
// EhvConvertError when not even that fits. REQUIRES: Dest holds MaxLen + 1
// bytes.
void FloatToPChar(char* dest, int maxLen, double x);

// Integral X: its fixed-point text with 0 decimals. Otherwise 15 significant
// digits: 15 - (digits of the integer part, none when |X| < 1) decimals, at
// least 0, then trailing zeros and a trailing '.' removed.
std::string FloatToShortStr(double x);

// Fixed-point text with min(Decimals, 11) decimals, DecimalChar for '.',
// ThousandSep ('\0': none) between groups of three integer digits, and Fill
// characters in front up to Width (cut to 80).
std::string FormatNumber(int width, int decimals, char thousandSep, double x, char fill,
                         char decimalChar);

// Nearest integer, halves to the even neighbour; clamped to
// -2147483647..2147483647 (not -2147483648); NaN gives 0.
int32_t RoundToInt(double x);

// Rounds X half away from zero to N (< 0: 0) decimals through its text form,
// so that a value shown as 2.345 rounds to 2.35 although its binary value is
// a little below. X is unchanged when it shows at most N decimals.
void RoundDecimals(double& x, int n);

// Items between two progress callbacks: Total div 100, at least 1.
int32_t ProgressInterval(int32_t total);

// Reads S (blanks around it allowed; [+-]digits[.digits][(e|E)[+-]digits])
// with '.' as the decimal point. A value too small for a double gives 0.
// Raises EhvConvertError("<S> is not a valid floating point number") for
// anything else that is not such a number or does not fit a double.
double StrToFloatDot(std::string_view s);

// 0 on success with Value set, -1 on failure (Value untouched). '.' is the
// decimal point, no thousands separators; blanks around the number allowed.
int TryStrToInt64(std::u16string_view s, int64_t& value);
int TryStrToFloat(std::u16string_view s, double& value);

// S read right to left as hexadecimal with the digits "0123456789abcdef"
// (32-bit wrap-around). Raises EhvConvertError for any other character.
int32_t HexToInt(std::string_view s);

// The decimal digits of |Value| as German digit words (Windows-1252) joined by
// "*": 123 gives "eins*zwei*drei".
std::string DigitWords(int64_t value);

// ---------------------------------------------------------------------------
// Scanners over short texts shared by table storage and the language's
// compiler: positions are 1-based and move past what was read; blanks are
// spaces and tabs. They never fail: nothing matched leaves the position.
// ---------------------------------------------------------------------------

// Moves Position over blanks.
void SkipBlanksShort(std::string_view s, size_t& position);

// Reads the decimal digits at Position. The value grows only while it is
// below 6500, so it never leaves 16 bits; further digits are consumed
// without changing it ("65535" gives 6553).
uint16_t ScanShortNumber(std::string_view s, size_t& position);

}  // namespace cvd

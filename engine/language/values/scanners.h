// Lexical tools shared by the compiler, the SQL parser and the table code:
// scanners over 8-bit and wide texts, the value literal parser, the renaming
// of identifiers in expression texts and the link condition text.
//
// Positions are 1-based character positions and move past what was read;
// blanks are spaces and tabs. Scanners never fail: an empty result means
// nothing matched. Identifier characters: A-Z a-z 0-9 _ - @ and the German
// letters Ä Ö Ü ä ö ü ß (8-bit texts are Windows-1252).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/session/variant.h"
#include "engine/foundation/text/link_text.h"
#include "engine/foundation/text/number_text.h"
#include "engine/foundation/time/number_literal.h"

namespace cvd {

void SkipBlanks(std::string_view s, size_t& position);
void SkipBlanksWide(std::u16string_view s, size_t& position);

// ScanShortNumber (short_scan.h) on an 8-bit text.
uint16_t ScanNumber(std::string_view s, size_t& position);
// value * 10 + digit, wrapping in 32 bits, while the value is below
// 2147483647; every digit is consumed.
int32_t ScanLongNumber(std::string_view s, size_t& position);

// Skips blanks; takes identifier characters and Extra; trailing characters
// that are no identifier characters are dropped from the result.
std::string ScanName(std::string_view s, char extra, size_t& position);
// As ScanName, also taking '.'; a name that begins with ' or " runs up to
// the same quote, which is left unread.
std::string ScanNameShort(std::string_view s, char extra, size_t& position);
std::string ScanNameAnsi(std::string_view s, char extra, size_t& position);
std::u16string ScanNameWide(std::u16string_view s, char16_t extra, size_t& position);
std::u16string ScanWideName(std::u16string_view s, char16_t extra, size_t& position);
// Digits, ':', '.' and '_'; a final '.' is given back.
std::u16string ScanWideNumber(std::u16string_view s, size_t& position);
// Skips blanks; identifier characters and ':', '\', '.'.
std::string ScanPathShort(std::string_view s, size_t& position);
std::u16string ScanPathWide(std::u16string_view s, size_t& position);

// Token kinds of ScanWideToken.
inline constexpr int kTokenNone = 0;
inline constexpr int kTokenSymbol = 1;  // one of ! $ + , - . : ; ?
inline constexpr int kTokenName = 2;
inline constexpr int kTokenString = 3;  // Position left on the closing quote
inline constexpr int kTokenNumber = 4;  // digits, '.', ':' and '_'

// Skips blanks and reads one token. At the end: kind 0, empty token; any
// other character: kind 0 with that character.
int ScanWideToken(std::u16string_view s, size_t& position, std::u16string& token);
// The token cut to 255 characters.
int ScanWideTokenShort(std::u16string_view s, size_t& position, std::u16string& token);

// 1 to 40 characters, a letter first, then letters, digits, '_' or '-'.
bool IsValidName(std::string_view name);

// A literal of the native dialect, default values and parameters, by the
// characters it holds: any '_' a DateTime, exactly two '.' a Date, any ':'
// a Time, at most one '.' an Integer or else a Real; 0, or -41 for three or
// more '.', -46 for no number, -158 for a date or time that does not parse.
int16_t ParseValueLiteral(std::u16string_view text, TCvdVariant& value);
// The same rules giving numbers: ReadNumberOrDate (number_literal.h).
inline int16_t ParseNumberLiteral(std::u16string_view text, double& floatValue, int64_t& intValue) {
  return ReadNumberOrDate(text, floatValue, intValue);
}

// Text with every name token outside string literals that equals OldName
// (exactly) replaced by NewName; every other character stays as it is.
std::u16string ReplaceIdentifier(std::u16string_view text, std::u16string_view oldName,
                                 std::u16string_view newName);

}  // namespace cvd

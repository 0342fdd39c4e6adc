// The one place where text changes its encoding.
//
// 8-bit engine text ("ANSI") is Windows-1252 bytes in std::string, wide text is
// UTF-16 in std::u16string, and everything that leaves the process towards the
// Linux file system or a terminal is UTF-8. Tables of the old formats store
// code page 850 ("OEM"); it is translated here too. Nothing else in the system
// converts.
#pragma once

#include <string>
#include <string_view>

namespace cvd::os {

// Windows-1252 byte -> UTF-16 code unit. The five bytes that 1252 leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the same
// value, as the platform's own converter does, so every byte round-trips.
char16_t AnsiCharToWide(unsigned char c);

// UTF-16 code unit -> Windows-1252 byte; a unit with no 1252 form becomes '?'.
unsigned char WideCharToAnsi(char16_t c);

std::u16string AnsiToWide(std::string_view s);
std::string WideToAnsi(std::u16string_view s);

// UTF-8 <-> UTF-16. Malformed UTF-8 sequences become U+FFFD; an unpaired
// surrogate in UTF-16 is written as U+FFFD.
std::u16string Utf8ToWide(std::string_view s);
std::string WideToUtf8(std::u16string_view s);

// Windows-1252 <-> UTF-8 (through UTF-16).
std::string AnsiToUtf8(std::string_view s);
std::string Utf8ToAnsi(std::string_view s);

// Code page 850 <-> Windows-1252, byte for byte. Both tables follow the
// published mapping; a character the other code page lacks gets a look-alike
// (box drawing becomes '+', '-' or the broken bar, typographic quotes become
// plain ones, ...), so the translation is total but not reversible for those.
// Stored texts of old tables depend on these exact values.
unsigned char OemCharToAnsi(unsigned char c);
unsigned char AnsiCharToOem(unsigned char c);
std::string OemToAnsi(std::string_view s);
std::string AnsiToOem(std::string_view s);

}  // namespace cvd::os

// The engine's own case rules and character classes.
//
// They are fixed Latin-1 rules that never depend on the user's locale: index
// keys and stored names are built with them, so a different rule would change
// the order and the identity of what is already on disk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cvd {

// a..z, à..ö and ø..þ become the character 32 lower; ÿ becomes Ÿ (159 in
// Windows-1252). Everything else, ß and ÷ included, is unchanged.
unsigned char UpCaseChar(unsigned char c);
// The same over UTF-16: ÿ U+00FF becomes Ÿ U+0178, where Windows-1252 keeps
// it; characters above 255 are unchanged.
char16_t UpCaseWideChar(char16_t c);
// A..Z, À..Ö and Ø..Þ become the character 32 higher; Ÿ U+0178 becomes ÿ.
char16_t LowerCaseWideChar(char16_t c);

// In place over whole texts. A short text is an 8-bit text of at most 255
// characters; the case rule never changes a length.
void UpperCaseStr(std::string& s);
// An upper-cased copy, for comparing names without regard to case.
std::string UpperCased(std::string_view s);
inline void UpperCaseShortStr(std::string& s) { UpperCaseStr(s); }
void UpperCaseWideStr(std::u16string& s);
void LowerCaseWideStr(std::u16string& s);

// Plain ASCII rule (a..z only), for places where ASCII case is meant.
void WideUpCase(std::u16string& s);

// Letters: A..Z, a..z, Ä Ö Ü ä ö ü and ß; other accented letters are not.
bool IsLetter(unsigned char c);
bool IsLetterW(char16_t c);
// Identifier characters: the letters above, '@', '_', '-' and '0'..'9'.
bool IsIdentChar(unsigned char c);
bool IsIdentCharW(char16_t c);

inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool IsVisibleChar(unsigned char c) { return c >= 32; }

// Number of characters with code 32 or above.
size_t VisibleLength(std::string_view s);
size_t VisibleLengthW(std::u16string_view s);

}  // namespace cvd

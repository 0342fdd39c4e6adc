// The engine's case rules and character classes (see char_case.h).
#include "engine/foundation/text/char_case.h"

namespace cvd {

namespace {

constexpr unsigned char kUpperYDiaeresis = 159;  // Ÿ in Windows-1252
constexpr char16_t kWideUpperYDiaeresis = 0x0178;

// The gap at 247 is ÷, which has no case. 255 is left out because 255 - 32 is 223, the code of ß;
// the callers map it separately.
constexpr bool IsLowerLatin1(unsigned c) {
  return (c >= 'a' && c <= 'z') || (c >= 224 && c <= 246) || (c >= 248 && c <= 254);
}

constexpr bool IsUpperLatin1(unsigned c) {
  return (c >= 'A' && c <= 'Z') || (c >= 192 && c <= 214) || (c >= 216 && c <= 222);
}

// After upper-casing: the German letters that count as letters.
constexpr bool IsGermanLetterUpper(unsigned c) {
  return (c >= 'A' && c <= 'Z') || c == 196 || c == 214 || c == 220 || c == 223;
}

// Expects a character that is already upper-cased; a plain 'a' would be refused.
constexpr bool IsIdentUpper(unsigned c) {
  return IsGermanLetterUpper(c) || c == '@' || c == '_' || c == '-' || (c >= '0' && c <= '9');
}

}  // namespace

unsigned char UpCaseChar(unsigned char c) {
  if (IsLowerLatin1(c)) return static_cast<unsigned char>(c - 32);
  if (c == 255) return kUpperYDiaeresis;
  return c;
}

// The range test runs on the full 16-bit value, so a unit such as U+0161 is not mistaken for its
// low byte 'a'.
char16_t UpCaseWideChar(char16_t c) {
  if (IsLowerLatin1(c)) return static_cast<char16_t>(c - 32);
  if (c == 0xFF) return kWideUpperYDiaeresis;
  return c;
}

char16_t LowerCaseWideChar(char16_t c) {
  if (IsUpperLatin1(c)) return static_cast<char16_t>(c + 32);
  if (c == kWideUpperYDiaeresis) return 0xFF;
  return c;
}

void UpperCaseStr(std::string& s) {
  // The cast to unsigned char matters where char is signed: ü would otherwise be negative, not
  // 252.
  for (char& c : s) c = static_cast<char>(UpCaseChar(static_cast<unsigned char>(c)));
}

std::string UpperCased(std::string_view s) {
  std::string upper(s);
  UpperCaseStr(upper);
  return upper;
}

void UpperCaseWideStr(std::u16string& s) {
  for (char16_t& c : s) c = UpCaseWideChar(c);
}

void LowerCaseWideStr(std::u16string& s) {
  for (char16_t& c : s) c = LowerCaseWideChar(c);
}

void WideUpCase(std::u16string& s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
}

// Upper-casing first lets one set serve both cases: ä (228) becomes 196 and counts, é (233)
// becomes 201 and does not, ß stays 223 and counts.
bool IsLetter(unsigned char c) { return IsGermanLetterUpper(UpCaseChar(c)); }

bool IsLetterW(char16_t c) { return IsGermanLetterUpper(UpCaseWideChar(c)); }

bool IsIdentChar(unsigned char c) { return IsIdentUpper(UpCaseChar(c)); }

bool IsIdentCharW(char16_t c) { return IsIdentUpper(UpCaseWideChar(c)); }

size_t VisibleLength(std::string_view s) {
  size_t n = 0;
  // Adds 1 for each true answer. Only codes 0 to 31 are skipped, so 127 and everything above it
  // count as visible.
  for (unsigned char c : s) n += IsVisibleChar(c);
  return n;
}

size_t VisibleLengthW(std::u16string_view s) {
  size_t n = 0;
  for (char16_t c : s) n += c >= 32;
  return n;
}

}  // namespace cvd

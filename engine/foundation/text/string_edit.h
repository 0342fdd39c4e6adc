// Padding, trimming, searching and replacing in engine texts.
//
// 8-bit texts are Windows-1252 bytes in std::string; a "short" text is one of
// at most 255 characters (kShortStrMax), the width of a 1-byte length field.
// Wide texts are UTF-16. Positions are 1-based; 0 means "not found". Routines
// that take a text by reference change it in place.
#pragma once

#include <string>
#include <string_view>

namespace cvd {

inline constexpr int kShortStrMax = 255;

// ---------------------------------------------------------------------------
// Padding and cutting (Width below 0 counts as 0)
// ---------------------------------------------------------------------------

// Shorter than Width: Fill in front up to Width; longer: the first Width
// characters.
void PadLeft(std::string& s, int width, char fill);
void PadLeftW(std::u16string& s, int width, char16_t fill);
// Shorter than Width: Fill appended up to Width; longer: cut to Width.
void PadRight(std::string& s, int width, char fill);
void PadRightW(std::u16string& s, int width, char16_t fill);

// Short texts measure their width in visible characters (code 32 and above),
// so embedded control characters take no room. Width is at most 255.
// Removes characters from the end while the visible length exceeds Width;
// answers the visible length left.
int CutToVisibleWidth(std::string& s, int width);
// Cut, then Fill in front until the visible length is Width. An invisible
// Fill adds as many characters as a visible one would; the text never grows
// beyond 255 characters.
void PadLeftShort(std::string& s, int width, char fill);
// Cut, then Fill appended until the length (not the visible length) is Width.
void PadRightShort(std::string& s, int width, char fill);

// ---------------------------------------------------------------------------
// Trimming: every leading or trailing occurrence of one character
// ---------------------------------------------------------------------------
void TrimLeadingCharShort(std::string& s, char c);
void TrimLeadingCharW(std::u16string& s, char16_t c);
void TrimTrailingChar(std::string& s, char c);
inline void TrimTrailingCharShort(std::string& s, char c) { TrimTrailingChar(s, c); }
void TrimTrailingCharW(std::u16string& s, char16_t c);

// ---------------------------------------------------------------------------
// Searching (a Start below 1 searches from the first character)
// ---------------------------------------------------------------------------

// First Ch at or after Start; 0 when none or Start lies beyond the end.
int CharPosEx(char ch, std::string_view s, int start);
int CharPosExW(char16_t ch, std::u16string_view s, int start);
// The same, but Length(S) + 1 when there is none.
int CharPosOrEnd(char ch, std::string_view s, int start);
int CharPosOrEndW(char16_t ch, std::u16string_view s, int start);
// CharPosEx of '.', to split qualified names.
inline int DotPos(std::string_view s, int start) { return CharPosEx('.', s, start); }
// Position of the last Ch; 0 when none.
int LastCharPos(char ch, std::string_view s);
int CountChar(char ch, std::string_view s);
// True when Ch occurs among the first 20 characters of S.
bool CharInFirst20(char ch, std::string_view s);

// First SubStr in S at or after Offset; 0 when there is none, when SubStr is
// empty, or when Offset lies beyond Length(S) - Length(SubStr) + 1.
int WidePosEx(std::u16string_view subStr, std::u16string_view s, int offset);
inline int PosExW(std::u16string_view subStr, std::u16string_view s, int offset) {
  return WidePosEx(subStr, s, offset);
}
// WidePosEx over the wide forms of two 8-bit texts (positions are the same).
int PosExText(std::string_view subStr, std::string_view s, int offset);

// ---------------------------------------------------------------------------
// Replacing
// ---------------------------------------------------------------------------
void ReplaceChar(std::string& s, char oldChar, char newChar);
inline void ReplaceCharShort(std::string& s, char oldChar, char newChar) {
  ReplaceChar(s, oldChar, newChar);
}
void ReplaceCharW(std::u16string& s, char16_t oldChar, char16_t newChar);
// Every non-overlapping OldText, left to right, becomes NewText; an empty
// OldText changes nothing.
void ReplaceAllW(std::u16string& s, std::u16string_view oldText, std::u16string_view newText);

// Caret conversion, used while a session's caret option is on: the first "^"
// of a text becomes kCaretReplacement; nothing else changes. The replacement
// is a blank because the built-in collation already compares "^" like a
// blank: keys built with and without the option then sort alike, and the
// length of the text (and of a fixed-capacity field) stays the same.
inline constexpr char kCaretReplacement = ' ';
void ReplaceCaret(std::string& s);
inline void ReplaceCaretShort(std::string& s) { ReplaceCaret(s); }
void ReplaceCaretW(std::u16string& s);

}  // namespace cvd

// Texts rewritten for another reader: HTML entities, German umlaut
// expansion for sort and search keys, and literals of the engine language.
#pragma once

#include <string>
#include <string_view>

namespace cvd {

// "&name;" for the characters with a named entity (quot, amp, lt, gt, cent,
// copy and the Latin-1 letters of the German, French, Spanish and Nordic
// alphabets), "&#n;" for every other character above 127, the character
// itself up to 127.
std::string HtmlEntity(unsigned char c);
// HtmlEntity for codes below 256; other characters stay themselves.
std::u16string HtmlEntityW(char16_t c);
// Every character of S not in KeepChars becomes its HtmlEntityW.
void HtmlEncodeW(std::u16string& s, std::u16string_view keepChars);
// The same for an 8-bit text, through its wide form: the characters that
// Windows-1252 puts at 128..159 lie above 255 there and stay themselves.
void HtmlEncode(std::string& s, std::string_view keepChars);

// ä Ä -> "AE", ö Ö -> "OE", ü Ü -> "UE", ß -> "SS", '-' -> "", every other
// character itself (no case change).
std::string UmlautExpansion(unsigned char c);
// S rebuilt from the expansions of its characters, cut to 255 characters.
void ExpandUmlauts(std::string& s);

// A literal of the engine language whose value is S. Each piece is enclosed
// in the quote kind it does not contain, so a text holding both kinds becomes
// pieces in single or double quotes joined by '+'; no piece ever contains its
// own delimiter, whatever S holds. The empty text gives ''.
std::u16string QuoteText(std::u16string_view s);

}  // namespace cvd

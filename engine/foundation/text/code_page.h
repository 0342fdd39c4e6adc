// Code page 850 ("OEM") texts of the old table formats, translated in place
// to and from Windows-1252. The tables themselves live with the one text
// conversion module (platform/os/text_codec.h).
#pragma once

#include <string>

namespace cvd {

unsigned char OemToAnsiChar(unsigned char c);
unsigned char AnsiToOemChar(unsigned char c);

void OemToAnsiStr(std::string& s);
inline void OemToAnsiShortStr(std::string& s) { OemToAnsiStr(s); }
// Zero-terminated; a null P is left alone.
void OemToAnsiPChar(char* p);
// A wide text holding code page 850 codes: characters below 256 are
// translated code for code (the result holds Windows-1252 codes); the others
// stay.
void OemToAnsiWideStr(std::u16string& s);

void AnsiToOemStr(std::string& s);
inline void AnsiToOemShortStr(std::string& s) { AnsiToOemStr(s); }
void AnsiToOemWideStr(std::u16string& s);

}  // namespace cvd

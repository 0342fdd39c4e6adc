// In-place code page 850 translation of engine texts (see code_page.h).
#include "engine/foundation/text/code_page.h"

#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// The table maps single bytes, so the test for 256 must precede the cast, which would cut U+0178
// down to 0x78 and translate the wrong character.
void TranslateWide(std::u16string& s, unsigned char (*table)(unsigned char)) {
  for (char16_t& c : s)
    if (c < 256) c = table(static_cast<unsigned char>(c));
}

}  // namespace

unsigned char OemToAnsiChar(unsigned char c) { return os::OemCharToAnsi(c); }
unsigned char AnsiToOemChar(unsigned char c) { return os::AnsiCharToOem(c); }

void OemToAnsiStr(std::string& s) { s = os::OemToAnsi(s); }
void AnsiToOemStr(std::string& s) { s = os::AnsiToOem(s); }

// Overwrites each byte where it stands, so the buffer must be writable and end with a zero byte.
void OemToAnsiPChar(char* p) {
  for (; p != nullptr && *p != 0; ++p)
    *p = static_cast<char>(os::OemCharToAnsi(static_cast<unsigned char>(*p)));
}

void OemToAnsiWideStr(std::u16string& s) { TranslateWide(s, os::OemCharToAnsi); }
void AnsiToOemWideStr(std::u16string& s) { TranslateWide(s, os::AnsiCharToOem); }

}  // namespace cvd

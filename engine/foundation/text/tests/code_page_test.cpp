#include "engine/foundation/text/code_page.h"

#include <gtest/gtest.h>

namespace cvd {
namespace {

TEST(CodePage, CharactersAndTextsInPlace) {
  EXPECT_EQ(OemToAnsiChar(142), 196);  // Ä
  EXPECT_EQ(OemToAnsiChar(196), 45);   // a box-drawing line becomes '-'
  EXPECT_EQ(AnsiToOemChar(128), 95);   // € has no OEM form
  EXPECT_EQ(AnsiToOemChar(228), 132);  // ä

  std::string s = "M\x81ller";
  OemToAnsiShortStr(s);
  EXPECT_EQ(s, "M\xFCller");
  AnsiToOemStr(s);
  EXPECT_EQ(s, "M\x81ller");
  char z[] = "\x8E\xE1";
  OemToAnsiPChar(z);
  EXPECT_STREQ(z, "\xC4\xDF");
  OemToAnsiPChar(nullptr);

  std::u16string w = u"\u0081\u0394\u00C4";  // OEM ü, a Greek letter, OEM ─
  OemToAnsiWideStr(w);
  EXPECT_EQ(w, u"\u00FC\u0394\u002D");
  w = u"\u00E4\u20AC";
  AnsiToOemWideStr(w);
  EXPECT_EQ(w, u"\u0084\u20AC");
}

}  // namespace
}  // namespace cvd

/*
 * Checks upper and lower casing and the character classes, for 8-bit characters and for UTF-16
 * units. Single characters come first, then whole texts changed in place, then letters, identifier
 * characters and visible lengths.
 */
#include "engine/foundation/text/char_case.h"

#include <gtest/gtest.h>

#include "platform/os/text_codec.h"

namespace cvd {
namespace {

TEST(CharCase, UpCaseFollowsTheLatin1Rule) {
  struct Case {
    unsigned char in, out;
  } cases[] = {
      {'a', 'A'},   {'z', 'Z'},   {'A', 'A'},   {'{', '{'},
      {0xE0, 0xC0}, {0xF6, 0xD6}, {0xF7, 0xF7},  // ÷ is no letter
      {0xF8, 0xD8}, {0xFE, 0xDE}, {0xDF, 0xDF},  // ß has no upper form
      {0xFF, 159},                               // ÿ -> Ÿ of Windows-1252
      {0x9A, 0x9A},                              // š stays: only Latin-1 letters change
  };
  for (const auto& c : cases) EXPECT_EQ(UpCaseChar(c.in), c.out) << int(c.in);
}

TEST(CharCase, WideRulesAgreeWithTheAnsiRuleThroughTheCodec) {
  // Upper-casing the 8-bit character and widening it gives the same as
  // widening first: ÿ becomes Ÿ U+0178 in both, which is where Windows-1252
  // puts its 159.
  for (int b = 0; b < 256; ++b) {
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop.
    const auto c = static_cast<unsigned char>(b);
    EXPECT_EQ(os::AnsiCharToWide(UpCaseChar(c)), UpCaseWideChar(os::AnsiCharToWide(c))) << b;
  }
  EXPECT_EQ(UpCaseWideChar(0x00FF), 0x0178);
  EXPECT_EQ(UpCaseWideChar(0x0101), 0x0101);  // above 255 nothing changes
  EXPECT_EQ(LowerCaseWideChar(0x0178), 0x00FF);
  EXPECT_EQ(LowerCaseWideChar(0x009F), 0x009F);
  EXPECT_EQ(LowerCaseWideChar(0x00D7), 0x00D7);  // ×
  for (char16_t c = 0; c < 256; ++c) {
    const char16_t upper = UpCaseWideChar(c);
    // Lower-casing must undo whatever upper-casing changed. 0xFF is the case that leaves the
    // range: it goes up to 0x0178 and comes back.
    EXPECT_TRUE(upper == c || LowerCaseWideChar(upper) == c) << int(c);
  }
}

TEST(CharCase, WholeTexts) {
  // The literal is split because a hex escape takes in all following hex digits, and the "e" would
  // join \xDF.
  std::string s =
      "stra\xDF"
      "e \xE4\xFF";
  UpperCaseStr(s);
  EXPECT_EQ(s,
            "STRA\xDF"
            "E \xC4\x9F");
  std::u16string w = u"m\u00FCller \u00FF\u0101";
  UpperCaseWideStr(w);
  EXPECT_EQ(w, u"M\u00DCLLER \u0178\u0101");
  LowerCaseWideStr(w);
  EXPECT_EQ(w, u"m\u00FCller \u00FF\u0101");
  std::u16string ascii = u"abc\u00E4";
  // Unlike UpperCaseWideStr, WideUpCase leaves the ä as it is.
  WideUpCase(ascii);
  EXPECT_EQ(ascii, u"ABC\u00E4");
}

TEST(CharCase, LettersAndIdentifierCharacters) {
  const std::string letters = "azAZ\xC4\xD6\xDC\xE4\xF6\xFC\xDF";
  // Reading as unsigned char keeps bytes above 127 from reaching the wide functions as
  // sign-extended codes.
  for (unsigned char c : letters) {
    EXPECT_TRUE(IsLetter(c)) << int(c);
    EXPECT_TRUE(IsLetterW(c)) << int(c);
    EXPECT_TRUE(IsIdentChar(c)) << int(c);
  }
  // Accented letters such as é are refused here, while the umlauts and ß above are accepted.
  const std::string notLetters = "@_-09 \xE9\xC9\xFF";
  for (unsigned char c : notLetters) EXPECT_FALSE(IsLetter(c)) << int(c);
  const std::string identOnly = "@_-09";
  for (unsigned char c : identOnly) EXPECT_TRUE(IsIdentCharW(c)) << int(c);
  const std::string neither = " .[^`{\xE9\xFF";
  for (unsigned char c : neither) EXPECT_FALSE(IsIdentChar(c)) << int(c);
  EXPECT_FALSE(IsLetterW(0x0178));
  // The tab and code 1 take no width but the blank does, so "a", "b" and the blank make 3.
  EXPECT_EQ(VisibleLength(std::string("a\tb\x01 ")), 3u);
  EXPECT_EQ(VisibleLengthW(u"\u0101\r\n"), 1u);
}

}  // namespace
}  // namespace cvd

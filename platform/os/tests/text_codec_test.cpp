/*
 * Checks the conversions between Windows-1252, UTF-16 and UTF-8 against exact expected values,
 * among them a round trip of every byte, the 1252-only characters, a surrogate pair and malformed
 * input.
 */
#include "platform/os/text_codec.h"

#include <gtest/gtest.h>

namespace cvd::os {
namespace {

TEST(TextCodec, EveryAnsiByteRoundTripsThroughWideAndUtf8) {
  for (int b = 0; b < 256; ++b) {
    std::string s(1, static_cast<char>(b));
    EXPECT_EQ(WideToAnsi(AnsiToWide(s)), s) << b;
    EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(s)), s) << b;
  }
}

TEST(TextCodec, KnownMappings) {
  EXPECT_EQ(AnsiToWide("\x80\x9F\xFC"), u"\u20AC\u0178\u00FC");
  EXPECT_EQ(AnsiToUtf8("M\xFCller \x80"), "M\xC3\xBCller \xE2\x82\xAC");
  EXPECT_EQ(WideToAnsi(u"\u4E2D\u00E4"), "?\xE4");  // no 1252 form -> '?'
  EXPECT_EQ(WideToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToWide("\xF0\x9F\x98\x80"), u"\U0001F600");
}

TEST(TextCodec, MalformedUtf8BecomesReplacement) {
  EXPECT_EQ(Utf8ToWide("a\xC3"), u"a\uFFFD");
  EXPECT_EQ(Utf8ToWide("\xC0\x80"), u"\uFFFD");  // overlong
  // The literal is split because a hex escape takes in every hex digit that follows, and 'b' is
  // one.
  EXPECT_EQ(Utf8ToWide("\xFF"
                       "b"),
            u"\uFFFDb");
  EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace cvd::os

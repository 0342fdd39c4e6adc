/*
 * Exercises the edits and searches on 8-bit and wide strings: padding, trimming, searching and
 * replacing. The edits change their argument in place, so several tests feed one result into the
 * next call. Searches give 1-based positions, with 0 for no match except in the variants that
 * answer one past the end.
 */
#include "engine/foundation/text/string_edit.h"

#include <gtest/gtest.h>

namespace cvd {
namespace {

TEST(CvdString, PaddingAndCutting) {
  struct Case {
    const char* in;
    int width;
    const char* left;
    const char* right;
  } cases[] = {
      {"ab", 4, "..ab", "ab.."},
      {"abcdef", 3, "abc", "abc"},
      {"ab", 2, "ab", "ab"},
      {"ab", -1, "", ""},
  };
  for (const auto& c : cases) {
    std::string l = c.in, r = c.in;
    PadLeft(l, c.width, '.');
    PadRight(r, c.width, '.');
    EXPECT_EQ(l, c.left) << c.in << " " << c.width;
    EXPECT_EQ(r, c.right) << c.in << " " << c.width;
    // The narrow result, widened unit by unit, is the expected value for the wide variant, so both
    // must pad and cut alike.
    std::u16string lw(l.begin(), l.end());
    std::u16string in(c.in, c.in + std::char_traits<char>::length(c.in));
    PadLeftW(in, c.width, u'.');
    EXPECT_EQ(in, lw);
  }
}

TEST(CvdString, ShortTextsMeasureVisibleCharacters) {
  // The literals are broken after the control characters because b, c and d are hex digits and
  // would otherwise be read into the escape.
  std::string s =
      "a\x01"
      "bc\x02"
      "d";
  // The control character between a and b takes no width, so cutting to 2 keeps three characters.
  EXPECT_EQ(CutToVisibleWidth(s, 2), 2);
  EXPECT_EQ(s,
            "a\x01"
            "b");
  s = "a\x01"
      "b";
  PadLeftShort(s, 4, ' ');
  EXPECT_EQ(s,
            "  a\x01"
            "b");  // visible width 4, length 5
  // The right-hand variant counts the control character: three characters need one blank to reach
  // 4, where the left-hand one above added two.
  s = "a\x01"
      "b";
  PadRightShort(s, 4, ' ');
  EXPECT_EQ(s,
            "a\x01"
            "b ");  // length 4
  s = std::string(200, 'x');
  PadLeftShort(s, 300, ' ');
  EXPECT_EQ(s.size(), 255u);
  // The visible width stays 0 whatever is added, so the length limit is what ends the padding,
  // after one character.
  s = std::string(254, '\x01');
  PadLeftShort(s, 10, '\x02');  // an invisible fill never grows beyond 255
  EXPECT_EQ(s.size(), 255u);
}

TEST(CvdString, Trimming) {
  std::string s = "xxaxbxx";
  TrimLeadingCharShort(s, 'x');
  EXPECT_EQ(s, "axbxx");
  TrimTrailingChar(s, 'x');
  EXPECT_EQ(s, "axb");
  std::u16string w = u"0000";
  TrimLeadingCharW(w, u'0');
  EXPECT_EQ(w, u"");
  w = u"12.500";
  TrimTrailingCharW(w, u'0');
  EXPECT_EQ(w, u"12.5");
}

TEST(CvdString, Searching) {
  EXPECT_EQ(CharPosEx('.', "a.b.c", 1), 2);
  EXPECT_EQ(CharPosEx('.', "a.b.c", 3), 4);
  EXPECT_EQ(CharPosEx('.', "a.b.c", 5), 0);
  EXPECT_EQ(CharPosEx('.', "a.b.c", 9), 0);
  // A start of 0 searches from the beginning, like 1.
  EXPECT_EQ(CharPosExW(u'.', u"a.b", 0), 2);
  // Without a match the answer is the length plus one, here 3 + 1.
  EXPECT_EQ(CharPosOrEnd('x', "abc", 1), 4);
  EXPECT_EQ(CharPosOrEndW(u'b', u"abc", 1), 2);
  EXPECT_EQ(DotPos("Kunden.Name", 1), 7);
  EXPECT_EQ(LastCharPos('a', "banana"), 6);
  EXPECT_EQ(LastCharPos('x', "banana"), 0);
  EXPECT_EQ(CountChar('a', "banana"), 3);
  // The t is the 21st character, just outside the range searched; the 0 below is the 20th.
  EXPECT_FALSE(CharInFirst20('t', "12345678901234567890t"));
  EXPECT_TRUE(CharInFirst20('0', "12345678901234567890t"));

  EXPECT_EQ(WidePosEx(u"ab", u"xabab", 1), 2);
  EXPECT_EQ(WidePosEx(u"ab", u"xabab", 3), 4);
  // The last possible start is 5 - 2 + 1 = 4, and it is still tried.
  EXPECT_EQ(WidePosEx(u"ab", u"xabab", 4), 4);
  EXPECT_EQ(WidePosEx(u"ab", u"xabab", 5), 0);  // beyond Length(S) - Length(SubStr) + 1
  EXPECT_EQ(WidePosEx(u"", u"abc", 1), 0);
  EXPECT_EQ(WidePosEx(u"abcd", u"abc", 1), 0);
  EXPECT_EQ(PosExW(u"c", u"abc", 1), 3);
  EXPECT_EQ(PosExText("\xFC"
                      "l",
                      "M\xFCller", 1),
            2);
}

TEST(CvdString, Replacing) {
  std::string s = "a-b-c";
  ReplaceChar(s, '-', '+');
  EXPECT_EQ(s, "a+b+c");
  std::u16string w = u"aaa";
  ReplaceAllW(w, u"aa", u"b");
  EXPECT_EQ(w, u"ba");  // non-overlapping, left to right
  // An empty search text matches nothing, so the string stays as it is.
  w = u"x";
  ReplaceAllW(w, u"", u"y");
  EXPECT_EQ(w, u"x");
  w = u"a.b.c";
  ReplaceAllW(w, u".", u"::");
  EXPECT_EQ(w, u"a::b::c");
  ReplaceCharW(w, u':', u'_');
  EXPECT_EQ(w, u"a__b__c");

  s = "M^ei^er";
  ReplaceCaret(s);
  EXPECT_EQ(s, "M ei^er");  // only the first caret
  w = u"^";
  ReplaceCaretW(w);
  EXPECT_EQ(w, u" ");
  s = "plain";
  ReplaceCaretShort(s);
  EXPECT_EQ(s, "plain");
}

}  // namespace
}  // namespace cvd

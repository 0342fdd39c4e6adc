/*
 * Checks how RTF text is split into tokens and how its signature is recognised. A helper feeds a
 * document to a fresh formatter and gathers kind and text pairs up to the end token, which the
 * table cases compare whole. The order is SetText, Reset, then NextToken before Kind and TokenText
 * are read.
 */
#include "modules/printout/rtf_formatter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace cvd::printout {
namespace {

using TTokens = std::vector<std::pair<int, std::string>>;

TTokens Tokens(const std::string& text) {
  ThvRTFFormatter f;
  f.SetText(text);
  f.Reset();
  TTokens out;
  // The bound turns a formatter that never reports the end into a failed comparison instead of a
  // hang.
  for (int guard = 0; guard < 1000; ++guard) {
    f.NextToken();
    out.emplace_back(f.Kind(), f.TokenText());
    if (f.Kind() == kRtfEnd) break;
  }
  return out;
}

TEST(RtfTokens, SampleDocumentTokenByToken) {
  // The one space after a control word belongs to the word, so "\b World" gives "World", while the
  // space in "Hello " before the next backslash stays text.
  EXPECT_EQ(Tokens("{\\rtf1 Hello \\b World\\b0\\par}"),
            (TTokens{{1, "rtf1"}, {5, "Hello "}, {8, "b"}, {5, "World"}, {9, "b0"}, {4, "par"},
                     {3, "}"}, {0, ""}}));
}

TEST(RtfTokens, Cases) {
  struct TCase {
    const char* Name;
    std::string Text;  // after the document's opening character
    TTokens Want;
  };
  // A group marked \* is skipped only to the first closing brace, nested or not: in the fonttbl
  // case the inner brace ends the skip and the outer one comes out as a second "}" token.
  const TCase cases[] = {
      {"hex escape decodes", "x\\'e4y", {{5, "x\xe4y"}, {0, ""}}},
      {"upper-case hex reads like lower", "\\'C4", {{5, "\xc4"}, {0, ""}}},
      {"bad hex stays as it is", "\\'zz", {{5, "\\'zz"}, {0, ""}}},
      {"escaped braces and backslash", "a\\{b\\}c\\\\d", {{5, "a{b}c\\d"}, {0, ""}}},
      {"skipped group ends at the first brace",
       "{\\*\\fonttbl{\\f0 Arial;}}x",
       {{2, "{"}, {3, "}"}, {3, "}"}, {5, "x"}, {0, ""}}},
      {"unterminated skipped group ends the text", "{\\*\\x abc", {{2, "{"}, {0, ""}}},
      {"upper-case B is not bold", "\\B x", {{1, "B"}, {5, "x"}, {0, ""}}},
      {"word with a parameter is unknown", "\\fs20 x", {{1, "fs20"}, {5, "x"}, {0, ""}}},
      {"italic on and off", "\\i a\\i0 b", {{6, "i"}, {5, "a"}, {7, "i0"}, {5, "b"}, {0, ""}}},
      {"control word at the very end", "\\par", {{4, "par"}, {0, ""}}},
      {"line breaks between tokens are skipped", "\r\n\\b\r\nx\ny", {{8, "b"}, {5, "x\ny"}, {0, ""}}},
      {"trailing backslash is text", "a\\", {{5, "a\\"}, {0, ""}}},
      {"nested skips end together", "\\*\\*a}b", {{3, "}"}, {5, "b"}, {0, ""}}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Tokens("{" + c.Text), c.Want) << c.Name;
}

TEST(RtfTokens, EndStaysEndAndResetStartsOver) {
  ThvRTFFormatter f;
  f.SetText("{\\b}");
  f.Reset();
  f.NextToken();
  EXPECT_EQ(f.Kind(), kRtfBoldOn);
  // The first of these two calls takes the closing brace, the second meets the end.
  f.NextToken();
  f.NextToken();
  EXPECT_EQ(f.Kind(), kRtfEnd);
  f.NextToken();
  EXPECT_EQ(f.Kind(), kRtfEnd);
  f.Reset();
  EXPECT_EQ(f.Kind(), kRtfUnknown);
  // Reset itself passes the opening brace, which therefore gives no token.
  EXPECT_EQ(f.Position(), 2u);
  f.NextToken();
  EXPECT_EQ(f.Kind(), kRtfBoldOn);
}

TEST(RtfTokens, IsRtf) {
  EXPECT_TRUE(ThvRTFFormatter::IsRtf("{\\rtf"));
  EXPECT_TRUE(ThvRTFFormatter::IsRtf("{\\rtf1\\ansi x}"));
  EXPECT_FALSE(ThvRTFFormatter::IsRtf("{\\rt"));
  EXPECT_FALSE(ThvRTFFormatter::IsRtf("{\\RTF1"));
  EXPECT_FALSE(ThvRTFFormatter::IsRtf(""));
}

}  // namespace
}  // namespace cvd::printout

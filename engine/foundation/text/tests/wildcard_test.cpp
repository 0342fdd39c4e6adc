/*
 * Checks wildcard matching against tables of cases, against a simple recursive model on random
 * input, and against a time limit. The tables cover the filter notation and the LIKE notation with
 * its escape. The model tries each way to split the text, which is easy to trust but slow, so it
 * runs on very short texts.
 */
#include "engine/foundation/text/wildcard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "engine/foundation/text/char_case.h"

namespace cvd {
namespace {

TEST(Wildcard, FilterPatterns) {
  struct Case {
    std::u16string_view s, pattern;
    bool caseSensitive, match;
  } cases[] = {
      {u"abc", u"a*c", false, true},
      {u"abc", u"A?C", false, true},
      {u"abc", u"A?C", true, false},
      {u"abc", u"*", false, true},
      {u"abc", u"*x", false, false},
      {u"", u"*", false, true},
      {u"abc", u"", true, true},
      {u"", u"", true, true},
      {u"", u"?", false, false},
      {u"abc", u"ab", false, false},
      {u"ab", u"abc", false, false},
      {u"abc", u"abc*", false, true},
      {u"abc", u"abc**", false, true},
      {u"", u"**", false, true},
      {u"abcbd", u"*b?", false, true},
      {u"abcbd", u"*b", false, false},
      {u"\u00E4rger", u"\u00C4*", false, true},
      {u"\u00FF", u"\u0178", false, true},  // ÿ and Ÿ are one letter in two cases
      {u"\u00FF", u"\u0178", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WildcardMatch(c.s, c.pattern, c.caseSensitive, u'?', u'*', 0), c.match)
        << "pattern of " << c.pattern.size() << " against text of " << c.s.size();
}

TEST(Wildcard, LikeWithEscape) {
  struct Case {
    std::u16string_view s, pattern;
    bool match;
  } cases[] = {
      {u"100%", u"100\\%", true}, {u"1000", u"100\\%", false}, {u"100%x", u"100\\%", false},
      {u"a_b", u"a\\_b", true},   {u"axb", u"a\\_b", false},   {u"axb", u"a_b", true},
      {u"abc", u"abc\\", false},  {u"x\\y", u"x\\\\y", true},  {u"50% off", u"%\\%%", true},
      {u"ABC", u"a%", true},
  };
  // The whole text must match, hence 100%x fails against an escaped percent at the end. In the
  // pattern for "50% off" the middle percent is literal and the outer two are runs.
  for (const auto& c : cases)
    EXPECT_EQ(WildcardMatch(c.s, c.pattern, false, u'_', u'%', u'\\'), c.match)
        << "pattern of " << c.pattern.size();
  EXPECT_TRUE(WildcardMatch(u"a\\b", u"a\\b", false, u'_', u'%', 0));  // 0: no escape
}

TEST(Wildcard, AnsiTexts) {
  // The umlauts differ in case as well, so the match depends on upper-casing beyond ASCII.
  EXPECT_TRUE(WildcardMatchText("M\xFCller", "m\xDC*"));
  EXPECT_TRUE(WildcardMatchText("Kunde.dat", "*.DAT"));
  EXPECT_FALSE(WildcardMatchText("Kunde.da", "*.DAT"));
}

// Every way of splitting S over the pattern, tried one after the other.
bool ModelMatch(std::u16string_view s, std::u16string_view p) {
  // An exhausted pattern matches an exhausted text and nothing else. The matcher itself lets an
  // empty pattern match everything, which the comparison below allows for separately.
  if (p.empty()) return s.empty();
  if (p[0] == u'*') {
    // The bound includes the full length, so the run may also swallow the whole rest of the text.
    for (size_t k = 0; k <= s.size(); ++k)
      if (ModelMatch(s.substr(k), p.substr(1))) return true;
    return false;
  }
  if (p[0] == u'\\') {
    // The size checks come first because they guard the reads of p[1] and s[0]; an escape at the
    // end of the pattern fails here.
    return p.size() > 1 && !s.empty() && UpCaseWideChar(p[1]) == UpCaseWideChar(s[0]) &&
           ModelMatch(s.substr(1), p.substr(2));
  }
  return !s.empty() && (p[0] == u'?' || UpCaseWideChar(p[0]) == UpCaseWideChar(s[0])) &&
         ModelMatch(s.substr(1), p.substr(1));
}

TEST(Wildcard, AgreesWithTryingEverySplit) {
  std::mt19937 rng(std::random_device{}());
  // The text alphabet holds '*' and the backslash too, so that escaped pattern characters have
  // something to match; the capital letters bring in the case rule.
  const std::u16string textChars = u"abA*\\";
  const std::u16string patternChars = u"ab*?\\B";
  for (int n = 0; n < 20000; ++n) {
    // Texts of up to 6 and patterns of up to 5 characters keep the exponential model quick enough
    // for 20000 rounds.
    std::u16string s(rng() % 7, u' '), p(rng() % 6, u' ');
    for (auto& c : s) c = textChars[rng() % textChars.size()];
    for (auto& c : p) c = patternChars[rng() % patternChars.size()];
    ASSERT_EQ(WildcardMatch(s, p, false, u'?', u'*', u'\\'), p.empty() || ModelMatch(s, p))
        << "text " << std::string(s.begin(), s.end()) << " pattern "
        << std::string(p.begin(), p.end());
  }
}

TEST(Wildcard, ManyRunsStayFast) {
  // The text has no b, so the match must fail, but not before the runs have been tried. A matcher
  // that explored every split of 5000 characters would not finish in the time allowed.
  const std::u16string s(5000, u'a');
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WildcardMatch(s, u"*a*a*a*a*a*a*a*a*a*a*b", false, u'?', u'*', 0));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace cvd

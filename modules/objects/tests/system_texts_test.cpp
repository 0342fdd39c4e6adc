// The text kernels of ":System": number texts added digit by digit against
// 128-bit arithmetic, the similarity count against its plain recursion, the
// file-name masks and the key-file parser.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "modules/objects/system_texts.h"

namespace cvd::objects {
namespace {

// Folds the result and the refusal into one text, so a table row needs a single expected value.
// The start value shows up in the failure message if AddNumberTexts reports success without
// writing its output.
std::string Sum(std::string_view a, std::string_view b) {
  std::string s = "<unchanged>";
  return AddNumberTexts(a, b, s) ? s : "refused";
}

// Beyond the carry, the table fixes the form of a sum: an empty text counts as zero, leading zeros
// go ("007" gives "7"), and decimals keep their places, so ".5" and ".5" give "1.0".
TEST(SystemTexts, NumberTextsAddWithCarryAndRefuseWhatIsNoPlainNumber) {
  const struct {
    const char* A;
    const char* B;
    const char* Sum;
  } cases[] = {
      {"99", "1", "100"},
      {"0", "0", "0"},
      {"", "", "0"},
      {"", "7", "7"},
      {"007", "0", "7"},
      {"12.50", "0.75", "13.25"},
      {".5", ".5", "1.0"},
      {".2", ".3", "0.5"},
      {"", "1.25", "1.25"},
      {"9999999999999999999999999999999999999999", "1", "10000000000000000000000000000000000000000"},
      // Signs, points out of line, other characters, more than 40.
      {"-1", "1", "refused"},
      {"+1", "1", "refused"},
      {"1.5", "1.25", "refused"},
      {"1.5", "15", "refused"},
      {"1.2.3", "1", "refused"},
      {"1 ", "1", "refused"},
      {"1e3", "1", "refused"},
      {".", "1", "refused"},
      {"12345678901234567890123456789012345678901", "0", "refused"},
  };
  for (const auto& c : cases) EXPECT_EQ(Sum(c.A, c.B), c.Sum) << c.A << " + " << c.B;
}

std::string ToText(unsigned __int128 n) {
  // The loop below makes no digit for zero, so zero needs its own answer.
  if (n == 0) return "0";
  std::string s;
  while (n > 0) {
    // The remainder yields the lowest digit first, so each one goes in front: 105 gives 5, then
    // 05, then 105.
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
    n /= 10;
  }
  return s;
}

TEST(SystemTexts, NumberTextsAgreeWithWideIntegersOnRandomNumbers) {
  // The fixed seed repeats the same numbers on each run, so a failure can be reproduced.
  std::mt19937_64 random(72);
  for (int round = 0; round < 2000; ++round) {
    const auto digits = [&](size_t n) {
      std::string s;
      for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + random() % 10));
      return s;
    };
    // At most 36 digits keep the sum below 2 * 10^36, far under the 128-bit limit of about 3.4 *
    // 10^38. The texts may start with zeros, which ToText never writes, so dropping them is tested
    // too.
    const std::string a = digits(1 + random() % 36);
    const std::string b = digits(1 + random() % 36);
    unsigned __int128 x = 0, y = 0;
    for (const char c : a) x = x * 10 + static_cast<unsigned>(c - '0');
    for (const char c : b) y = y * 10 + static_cast<unsigned>(c - '0');
    ASSERT_EQ(Sum(a, b), ToText(x + y)) << a << " + " << b;
  }
}

TEST(SystemTexts, SimilarityOfEqualDisjointAndEmptyTexts) {
  EXPECT_DOUBLE_EQ(TextSimilarity(u"Meier", u"Meier"), 1.0);
  EXPECT_DOUBLE_EQ(TextSimilarity(u"abc", u"xyz"), 0.0);
  // One empty text is enough for full similarity, whatever the other holds.
  EXPECT_DOUBLE_EQ(TextSimilarity(u"", u"abc"), 1.0);
  EXPECT_DOUBLE_EQ(TextSimilarity(u"abc", u""), 1.0);
  // "Meier" and "Meyer": M, e, e, r match, 2 * 4 / 10.
  EXPECT_DOUBLE_EQ(TextSimilarity(u"Meier", u"Meyer"), 0.8);
  // Letters are compared as they are.
  EXPECT_DOUBLE_EQ(TextSimilarity(u"ABC", u"abc"), 0.0);
  // Texts are cut to 255 characters: two long equal texts stay equal.
  const std::u16string longText(400, u'q');
  // The lengths must be cut along with the count: 2 * 255 / 800 would give about 0.64 instead of
  // 1.
  EXPECT_DOUBLE_EQ(TextSimilarity(longText, longText), 1.0);
}

TEST(SystemTexts, TheQuadraticCountEqualsThePlainRecursion) {
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    const auto text = [&]() {
      std::u16string s;
      const size_t n = random() % 11;
      // Four letters and at most ten characters give many repeats and ties, and now and then an
      // empty text.
      for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char16_t>(u'a' + random() % 4));
      return s;
    };
    const std::u16string a = text(), b = text();
    ASSERT_EQ(MatchingCount(a, b), MatchingCountByRecursion(a, b))
        << std::string(a.begin(), a.end()) << " / " << std::string(b.begin(), b.end());
  }
}

// "*.*" also takes names without a dot, "?" needs exactly one character, and a backslash does not
// escape the star after it.
TEST(SystemTexts, FileMasksMatchWithoutCase) {
  const struct {
    const char* Name;
    const char* Mask;
    bool Match;
  } cases[] = {
      {"report.TXT", "*.txt", true}, {"report.txt", "*.*", true},  {"README", "*.*", true},
      {"README", "*", true},         {"a.b.c", "*.c", true},       {"abc", "a?c", true},
      {"ac", "a?c", false},          {"abc.txt", "*.doc", false},  {"Data1.dat", "data?.DAT", true},
      {"x", "", false},              {"aaa", "*a*a*a*", true},     {"aa", "*a*a*a*", false},
      {"*a*b", "*a*b", true},        {"x*y", "x\\*y", false},      {"**", "*", true},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesFileMask(c.Name, c.Mask), c.Match) << c.Name << " " << c.Mask;
}

TEST(SystemTexts, KeyFilesGiveSectionKeysAndTheLastValueWins) {
  TKeyEntries entries;
  ParseKeyEntries(" Top = 1\r\n[Main]\n\tName = Corvo \nno equals sign\r[Other]\nName=x\nname = y\n", entries);
  // Name and name under [Other] are one key, and the line without an equals sign adds none. The
  // lone \r before [Other] must end its line, or that section would be missed.
  EXPECT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries["Top"], "1");
  EXPECT_EQ(entries["main.NAME"], "Corvo");
  EXPECT_EQ(entries["Other.Name"], "y");
}

}  // namespace
}  // namespace cvd::objects

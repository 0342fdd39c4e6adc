/*
 * Checks the text comparison against fixed pairs and against ModelCompare, a plain restatement of
 * its rules, on random texts. Cmp and CmpW hand the pointers and lengths of two views to the 8-bit
 * and the wide form, whose answers must agree on Latin-1 texts without the codes 128 to 159. The
 * random tests take a new seed on each run, so the texts and options printed with a failed model
 * check are what is needed to repeat it.
 */
#include "engine/foundation/text/collation.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>

#include "platform/os/text_codec.h"

namespace cvd {
namespace {

int Cmp(std::string_view a, std::string_view b, TCvdCompareOptions options) {
  return CompareWithPattern(a.data(), b.data(), static_cast<int>(a.size()),
                            static_cast<int>(b.size()), options);
}

int CmpW(std::u16string_view a, std::u16string_view b, TCvdCompareOptions options) {
  return CompareWithPatternW(a.data(), b.data(), static_cast<int>(a.size()),
                             static_cast<int>(b.size()), options);
}

TEST(Collation, OrderOfTheEngine) {
  // With ß read as ss the results follow letter by letter. ß against "st" compares s with t
  // second, so it comes before; two ß against "s" and ß are four s against three, so they come
  // after.
  struct Case {
    const char* a;
    const char* b;
    TCvdCompareOptions options;
    int expected;
  } cases[] = {
      {"M\xFCller", "MULLER", 0, 1},  // equal but for the accent: after
      {"M\xFCller", "Muller", 0, 1},
      {"Muller", "MULLER", 0, 0},
      {"M\xFCller", "M\xF9ller", 0, 0},  // accents at the same place cancel
      {"\xE9"
       "a",
       "e\xE1", 0, 1},                 // the earlier accent sorts after
      {"M\xFCller", "Mullex", 0, -1},  // letters decide before accents
      {"Stra\xDF"
       "e",
       "STRASSE", 0, 0},  // ß = ss
      {"Stra\xDF"
       "e",
       "STRASSE", kCompareSharpSAsS, -1},
      {"\xDF", "s", 0, 1},
      {"\xDF", "st", 0, -1},
      {"ss", "\xDF", 0, 0},
      {"\xDF\xDF", "s\xDF", 0, 1},
      {"\xDF"
       "a",
       "s\xDF"
       "a",
       0, -1},  // no raw shortcut while an s is owed
      {"Meier", "Mei*", kComparePattern, 0},
      {"MEIER", "mei*", kComparePattern, 0},
      {"Mai", "Mei*", kComparePattern, -1},
      {"Me", "Mei*", kComparePattern, -1},
      {"Meier", "Mei*", 0, 1},  // without the option "*" is a character
      {"ab\x7F", "abz", 0, 1},  // DEL after every other character
      {"ab\x7F", "ab\xFF", 0, 1},
      {"ab\x7F", "ab\xFE", 0, 1},
      {"a^b", "a b", 0, 0},
      {"abc", "ABC", 0, 0},
      {"abc", "ABC", kCompareCaseSensitive, 1},
      {"\xE9", "E", kCompareCaseSensitive, 1},  // é folds to e, which is after E
      {"Ab", "aB", kCompareCaseSensitive, -1},
      {"", "", 0, 0},
      {"a", "", 0, 1},
      {"\x8E", "Z", 0, 1},  // Ž does not fold
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cmp(c.a, c.b, c.options), c.expected)
        << c.a << " / " << c.b << " options " << int(c.options);
  }
  // The -3 makes the first text empty, and an empty text sorts before "a".
  EXPECT_EQ(CompareWithPattern("ab", "a", -3, 1, 0), -1);  // a negative length counts as 0
}

TEST(Collation, WideCharactersAboveLatin1CompareByCode) {
  EXPECT_EQ(CmpW(u"ab\u007F", u"ab\u4E2D", 0), 1);
  // Folded to "a" it would sort before "b"; by its code 0x101 it sorts after.
  EXPECT_EQ(CmpW(u"\u0101", u"b", 0), 1);  // ā is not folded
  EXPECT_EQ(CmpW(u"\u0101x", u"\u0101y", 0), -1);
  EXPECT_EQ(CmpW(u"M\u00FCller", u"MULLER", 0), 1);
  EXPECT_EQ(CompareWideText(u"Stra\u00DFe", u"strasse"), 0);
}

TEST(Collation, EveryFoldingCharacterSortsWithItsLetter) {
  struct Fold {
    int from, to;
    char letter;
  } folds[] = {
      {138, 138, 'S'}, {140, 140, 'O'}, {154, 154, 's'}, {156, 156, 'o'}, {159, 159, 'Y'},
      {221, 221, 'Y'}, {192, 198, 'A'}, {199, 199, 'C'}, {200, 203, 'E'}, {204, 207, 'I'},
      {208, 208, 'D'}, {209, 209, 'N'}, {210, 214, 'O'}, {216, 216, 'O'}, {217, 220, 'U'},
      {224, 230, 'a'}, {231, 231, 'c'}, {232, 235, 'e'}, {236, 239, 'i'}, {240, 240, 'd'},
      {241, 241, 'n'}, {242, 246, 'o'}, {248, 248, 'o'}, {249, 252, 'u'}, {253, 253, 'y'},
      {255, 255, 'y'}, {223, 223, 's'},
  };
  for (const auto& f : folds) {
    // Code 223 needs kCompareSharpSAsS to count as one accented s; otherwise it would expand to
    // two letters and not match the single plain one. Case stays significant so that the case of
    // the folded letter is checked too.
    for (int c = f.from; c <= f.to; ++c) {
      const std::string accented(1, static_cast<char>(c));
      const std::string plain(1, f.letter);
      const auto options =
          c == 223 ? kCompareSharpSAsS | kCompareCaseSensitive : kCompareCaseSensitive;
      // Alone, the accent decides and sorts after. In the next two checks a differing letter
      // follows and must outweigh the accent in both directions.
      EXPECT_EQ(Cmp(accented, plain, options), 1) << c;
      EXPECT_EQ(Cmp(accented + "a", plain + "b", options), -1) << c;
      EXPECT_EQ(Cmp(accented + "b", plain + "a", options), 1) << c;
    }
  }
}

// The comparison written out step by step, one character at a time, as a
// model for the table-driven one.
int ModelCompare(std::string_view p1, std::string_view p2, unsigned options) {
  size_t len1 = p1.size(), len2 = p2.size();
  // In the model bit 1 keeps case, bit 2 reads a final "*" as a pattern and bit 4 keeps ß a single
  // letter. The star is dropped and the first text cut to what is left: "Meier" against "Mei*"
  // compares "Mei" with "Mei", while "Me" stays shorter and sorts before.
  if ((options & 2) && len2 > 0 && p2[len2 - 1] == '*') len1 = std::min(len1, --len2);
  size_t i = 0, j = 0;
  // Positions of the first accent not yet cancelled; LONG_MAX stands for none and so loses against
  // any real position.
  long f1 = LONG_MAX, f2 = LONG_MAX;
  // True while a ß has given its first s and still owes the second.
  bool second1 = false, second2 = false;
  auto fold = [](unsigned char c) -> unsigned {
    static const std::string from =
        "\x8A\x8C\x9A\x9C\x9F\xDD\xC7\xD0\xD1\xD8\xDF\xE7\xF0\xF1\xF8\xFD\xFF";
    // Runs parallel to from: the index found there picks the letter here, so both must keep the
    // same length and order.
    static const std::string to = "SOsoYYCDNOscdnoyy";
    if (auto at = from.find(static_cast<char>(c)); at != std::string::npos) return to[at];
    struct {
      unsigned lo, hi;
      char l;
    } ranges[] = {{192, 198, 'A'}, {200, 203, 'E'}, {204, 207, 'I'}, {210, 214, 'O'},
                  {217, 220, 'U'}, {224, 230, 'a'}, {232, 235, 'e'}, {236, 239, 'i'},
                  {242, 246, 'o'}, {249, 252, 'u'}};
    for (auto r : ranges)
      if (c >= r.lo && c <= r.hi) return r.l;
    // Characters without a base letter, such as ÷, keep their own code.
    return c;
  };
  // Gives the value to compare for one character and updates the state of its side; hold tells the
  // loop to stay on the character for another round.
  auto map = [&](unsigned char c, size_t at, long& f, bool& second, bool& hold) -> unsigned {
    unsigned v = c;
    hold = false;
    if (c == '^') {
      v = ' ';
    } else if (c == 223 && !(options & 4)) {
      v = 's';
      // hold must be taken before second flips: the first visit to ß holds the position, the
      // second releases it.
      hold = !second;
      second = !second;
    } else if (c == 127) {
      // 255 is free for this, since ÿ itself folds to "y"; it puts DEL after all other characters.
      v = 255;
    } else if (c >= 128) {
      v = fold(c);
      // Noted even when fold changes nothing. A ß that expands does not come here, which is why
      // "Straße" and "STRASSE" compare equal.
      if (f == LONG_MAX) f = static_cast<long>(at);
    }
    // Upper-casing follows folding, so that ü becomes "u" and then "U".
    if (!(options & 1) && v >= 'a' && v <= 'z') v -= 32;
    return v;
  };
  while (i < len1 && j < len2) {
    const auto a = static_cast<unsigned char>(p1[i]), b = static_cast<unsigned char>(p2[j]);
    // Equal bytes may be skipped only while no s is owed. In ßa against sßa both sides reach a ß
    // after the first s; skipping both would lose the owed s and answer 0 instead of -1.
    if (a == b && !second1 && !second2) {
      ++i, ++j;
      continue;
    }
    bool hold1, hold2;
    const unsigned ma = map(a, i, f1, second1, hold1);
    const unsigned mb = map(b, j, f2, second2, hold2);
    // Accents at the same index cancel and leave room for later ones. This comes before the return
    // below only by order; a letter difference decides regardless of accents.
    if (f1 == f2) f1 = f2 = LONG_MAX;
    if (ma != mb) return ma < mb ? -1 : 1;
    i += !hold1;
    j += !hold2;
  }
  // Also true when the first text still owes an s, because i then has not moved past its ß.
  if (i < len1) return 1;
  if (j < len2) return -1;
  // Letters are equal here, so the earlier accent sorts after: "éa" has it at 0, "eá" at 1, and
  // the answer is 1.
  return f1 < f2 ? 1 : f1 == f2 ? 0 : -1;
}

TEST(Collation, AgreesWithTheModelAndBetweenItsForms) {
  // No characters 128..159 here: their wide forms lie above 255 and are not
  // folded, so only the model comparison covers them.
  const std::string alphabet = "aAsSzZ ^*\x7F\xDF\xFC\xDC\xE9\xC9\xFF\xF7\x8A\x9F\x8E";
  const std::string latin1 = "aAsSzZ ^*\x7F\xDF\xFC\xDC\xE9\xC9\xFF\xF7";
  std::mt19937 rng(std::random_device{}());
  auto randomText = [&](const std::string& from) {
    // Lengths of 0 to 5 over a small alphabet make equal and nearly equal texts frequent.
    std::string s(rng() % 6, ' ');
    for (char& c : s) c = from[rng() % from.size()];
    return s;
  };
  for (int n = 0; n < 20000; ++n) {
    const bool wideToo = n % 2 == 0;
    const std::string& from = wideToo ? latin1 : alphabet;
    const std::string a = randomText(from), b = randomText(from);
    // 0 to 7 covers the combinations of the three option bits.
    const auto options = static_cast<TCvdCompareOptions>(rng() % 8);
    const int result = Cmp(a, b, options);
    ASSERT_EQ(result, ModelCompare(a, b, options))
        << a << " / " << b << " options " << int(options);
    // Swapping the texts reverses the result only without the pattern option, which treats the
    // second text differently from the first.
    if (!(options & kComparePattern)) {
      ASSERT_EQ(Cmp(b, a, options), -result) << a << " / " << b;
    }
    if (wideToo) {
      ASSERT_EQ(CmpW(os::AnsiToWide(a), os::AnsiToWide(b), options), result) << a << " / " << b;
    }
  }
}

// Texts that share long raw prefixes (the usual case in an index, where the
// shared bytes are skipped eight at a time), with the differing character
// anywhere within or after a word, against the model.
TEST(Collation, LongSharedPrefixesAgreeWithTheModel) {
  const std::string alphabet = "aAbB09sSzZ ^*\x7F\xDF\xFC\xDC\xE9\xC9\xFF\x8A\x9F";
  std::mt19937 rng(std::random_device{}());
  auto randomText = [&](size_t length) {
    std::string s(length, ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int n = 0; n < 40000; ++n) {
    // Up to 33 shared characters reach from no whole eight-byte word to four words and one byte,
    // so the difference can fall on either side of a word boundary.
    const std::string shared = randomText(rng() % 34);
    const std::string a = shared + randomText(rng() % 4);
    std::string b = shared + randomText(rng() % 4);
    // Sometimes the same text but one character somewhere in the prefix.
    if (n % 4 == 0 && !b.empty()) b[rng() % b.size()] = alphabet[rng() % alphabet.size()];
    const auto options = static_cast<TCvdCompareOptions>(rng() % 8);
    ASSERT_EQ(Cmp(a, b, options), ModelCompare(a, b, options))
        << a << " / " << b << " options " << int(options);
  }
}

TEST(Collation, Wrappers) {
  // Case counts here and "a" has the higher code; CompareShortText ignores case.
  EXPECT_EQ(CompareShortStr("abc", "ABC"), 1);
  EXPECT_EQ(CompareShortText("abc", "ABC"), 0);
  EXPECT_EQ(CompareAnsiText("\xE4", "a"), 1);
  // Code page 850: 0x81 is ü, 0x9A is Ü.
  EXPECT_EQ(CompareOemShortText("M\x81ller", "M\x9ALLER"), 0);
  EXPECT_EQ(CompareOemShortText("M\x81ller", "Muller"), 1);
  const TCvdCollation& builtIn = BuiltInCollation();
  EXPECT_EQ(builtIn.CompareL("Mei", "Mei*", 3, 4, kComparePattern), 0);
  EXPECT_EQ(builtIn.CompareW(u"a", u"B", 1, 1, 0), -1);
}

}  // namespace
}  // namespace cvd

// The built-in word table: lookups in every letter case, identities, group
// counts, signatures and the table's totals.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/foundation/text/collation.h"
#include "engine/language/values/word_table.h"
#include "platform/os/text_codec.h"

namespace cvd {
namespace {

// Checks the built-in word table by its three keys: the name, the number from 1 to 297 and the
// pair of code and group. Names sit in the table as ANSI bytes, so accented expectations go from
// UTF-8 through this helper before they are compared. The case helpers build on the same form and
// change one byte per letter. The tests then hold lookup, order, groups and signatures to fixed
// counts, so adding or removing a word means updating several of them together.
std::string Ansi(std::string_view utf8) { return os::Utf8ToAnsi(utf8); }

std::string Upper(std::string s) {
  for (char& c : s) {
    // Where char is signed, 0xE4 (ä) would be negative and miss both ranges, hence the cast.
    auto u = static_cast<unsigned char>(c);
    // Accented capitals sit 32 below their small letters: 0xE4 (ä) becomes 0xC4 (Ä). 0xF7 is the
    // division sign, not a letter. 0xDF (ß) and 0xFF stay outside the range, since neither has a
    // capital 32 below it.
    if ((u >= 'a' && u <= 'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7))
      c = static_cast<char>(u - 32);
  }
  return s;
}
std::string Lower(std::string s) {
  for (char& c : s) {
    auto u = static_cast<unsigned char>(c);
    // The mirror of the range in Upper; 0xD7 is the multiplication sign and must stay as it is.
    if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7))
      c = static_cast<char>(u + 32);
  }
  return s;
}
std::string Mixed(std::string s) {
  // Even positions become capitals and odd ones small, so "Länge" turns into "LäNgE".
  for (size_t i = 0; i < s.size(); i += 2) s[i] = Upper(s.substr(i, 1))[0];
  for (size_t i = 1; i < s.size(); i += 2) s[i] = Lower(s.substr(i, 1))[0];
  return s;
}

TEST(WordTable, EveryNameIsFoundInAnyCase) {
  ASSERT_EQ(ResWordCount(), 297);
  for (int number = 1; number <= 297; ++number) {
    const TCvdResWord& word = ResWord(number);
    for (const std::string& name :
         {word.Name, Upper(word.Name), Lower(word.Name), Mixed(word.Name)}) {
      // No word belongs to group 0xEE, so a lookup that reports success without setting the group
      // fails below.
      uint8_t group = 0xEE, code = 0xEE;
      int comparisons = 0;
      ASSERT_TRUE(FindResWord(name, group, code, &comparisons)) << name;
      EXPECT_EQ(group, word.Group) << name;
      EXPECT_EQ(code, word.Code) << name;
      // A binary search over 297 names needs at most 9 comparisons, as 297 lies between 2^8 and
      // 2^9. Misses keep to the same bound.
      EXPECT_LE(comparisons, 9);
    }
  }
  for (std::string_view unknown : {"", "Zzzz", "aaa", "Dayy", "Lastx", "M", "~"}) {
    uint8_t group, code;
    int comparisons = 0;
    EXPECT_FALSE(FindResWord(unknown, group, code, &comparisons)) << unknown;
    EXPECT_LE(comparisons, 9) << unknown;
  }
}

TEST(WordTable, SortedByTheEngineCompareAndNumberedInThatOrder) {
  // Strictly less, so no two names may compare equal; a duplicate would leave a search by name
  // ambiguous.
  for (int number = 2; number <= 297; ++number) {
    EXPECT_LT(CompareShortText(ResWordText(number - 1), ResWordText(number)), 0)
        << ResWordText(number);
  }
  // Länge sorts next to Last (the accent folded).
  const TCvdResWords words = CopyResWords();
  ASSERT_EQ(words.size(), 297u);
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i].Name == Ansi("Länge")) {
      EXPECT_EQ(words[i + 1].Name, "Last");
    }
  }
}

TEST(WordTable, Identities) {
  EXPECT_EQ(ResWordName(3, 201), Ansi("Groß"));
  EXPECT_EQ(ResWordName(1, 200), "Day");
  // A pair that no word carries gives an empty name here and -1 as its index.
  EXPECT_EQ(ResWordName(2, 201), "");
  EXPECT_EQ(ResWordName(0, 0), "");
  EXPECT_EQ(IndexOfResWord(2, 201), -1);
  EXPECT_EQ(ResWordText(IndexOfResWord(153, 0)), "Mod");
  EXPECT_EQ(ResWordName(92, 0), "Oder");
  EXPECT_EQ(ResWordName(213, 0), "Choice");
}

TEST(WordTable, GroupsAndForms) {
  const std::map<int, int> expected = {{0, 54},  {200, 25}, {201, 32}, {202, 17}, {203, 72},
                                       {204, 9}, {206, 5},  {207, 68}, {209, 2},  {227, 13}};
  int total = 0;
  for (auto [group, count] : expected) {
    EXPECT_EQ(ResWordCountOfGroup(static_cast<uint8_t>(group)), count) << group;
    total += count;
    int number;
    uint16_t form;
    // Positions within a group count from 1: the one equal to the count is the last word, the next
    // one fails.
    EXPECT_TRUE(NthResWordOfGroup(static_cast<uint8_t>(group), count, number, form));
    EXPECT_FALSE(NthResWordOfGroup(static_cast<uint8_t>(group), count + 1, number, form));
  }
  // The group counts add up to the whole table, so a word in a group not listed above would break
  // this sum.
  EXPECT_EQ(total, 297);
  EXPECT_EQ(ResWordCountOfGroup(205), 0);
  int number;
  uint16_t form;
  ASSERT_TRUE(NthResWordOfGroup(209, 1, number, form));
  EXPECT_EQ(ResWordText(number), "Bold");
  EXPECT_EQ(form, 2);

  std::set<std::string> aliases;
  for (const char* name :
       {"Ab",      "Ähnlich", "Alles",  "bis",          "Enthält", "EsGibt",   "Groß",
        "Größer",  "Hat",     "IndNr",  "ist",          "Jahr",    "Klein",    "Kleiner",
        "LabelNr", "Länge",   "Links",  "Millisekunde", "Monat",   "Nicht",    "Oder",
        "RecNr",   "Sekunde", "Stunde", "Tag",          "und",     "ungleich", "Upper",
        "von",     "Wert",    "wie",    "Zugewiesen"}) {
    aliases.insert(Ansi(name));
  }
  for (const TCvdResWord& word : CopyResWords()) {
    // The set compares exact bytes, so the spelling above, capitals included, must match the
    // table's.
    EXPECT_EQ(word.Form, aliases.count(word.Name) ? 1 : 2) << word.Name;
    EXPECT_LE(word.Name.size(), 15u);
    EXPECT_FALSE(word.Help.empty()) << word.Name;
  }
}

TEST(WordTable, TotalsOfKindsTextsAndRequiredCounts) {
  std::map<int, int> kinds;
  int neither = 0;
  std::map<std::string, int> required;
  for (int number = 1; number <= 297; ++number) {
    const TCvdResWord& word = ResWord(number);
    ++kinds[word.Kind];
    if (word.Parameters.empty() && word.ResultType.empty()) ++neither;
    // Zero means that no separate minimum is set: MakeDate is absent from this map, and its
    // minimum is all 3 of its parameters.
    if (word.RequiredParams != 0) required[word.Name] = word.RequiredParams;
  }
  EXPECT_EQ(kinds, (std::map<int, int>{{0, 40}, {1, 116}, {2, 26}, {3, 115}}));
  EXPECT_EQ(neither, 70);
  EXPECT_EQ(
      required,
      (std::map<std::string, int>{
          {"DateTimeStr", 1}, {"TimeStr", 1}, {"HexStr", 1}, {"IntervalBound", 2}, {"Str", 1}}));
  for (const char* name : {"Ceil", "Floor", "TestKeys"}) {
    uint8_t group, code;
    ASSERT_TRUE(FindResWord(name, group, code));
    // The lookup hands out group before code, while the index takes code before group.
    EXPECT_EQ(ResWordSignature(IndexOfResWord(code, group)),
              Ansi("*Weder Parameter noch Rückgabewert*"));
  }
}

TEST(WordTable, SignaturesAndParameterCounts) {
  auto numberOf = [](std::string_view name) {
    uint8_t group = 0, code = 0;
    EXPECT_TRUE(FindResWord(name, group, code)) << name;
    // The record of that name, not the first of its identity.
    for (int n = 1; n <= 297; ++n) {
      if (CompareShortText(ResWordText(n), name) == 0) return n;
    }
    return -1;
  };
  const int makeDate = numberOf("MakeDate");
  EXPECT_EQ(ResWordSignature(makeDate), "(Year, Month, Day: Integer): Date");
  EXPECT_EQ(CountSignatureParams(makeDate), 3);
  EXPECT_EQ(MinParamCount(makeDate), 3);
  const int bound = numberOf("IntervalBound");
  EXPECT_EQ(CountSignatureParams(bound), 4);
  EXPECT_EQ(MinParamCount(bound), 2);
  const int str = numberOf("Str");
  EXPECT_EQ(ResWord(str).Parameters,
            "Value: Real; Width, Precision: Integer; ThousandSeparator, FillChar, DecimalChar: "
            "String");
  // Each name counts, not each typed section: 1 + 2 + 3 names in three sections make 6.
  EXPECT_EQ(CountSignatureParams(str), 6);
  EXPECT_EQ(MinParamCount(str), 1);
  EXPECT_EQ(ResWord(numberOf("HexStr")).Parameters, "Value: Integer; Digits: Integer");
  EXPECT_EQ(ResWord(numberOf("TimeStr")).Parameters, "Value: DateTime; Precision: Integer");
  // A result without parameters: the colon, a blank and the type alone.
  EXPECT_EQ(ResWordSignature(numberOf("Today")), ": Date");
  const int plus = numberOf("Mod");
  EXPECT_EQ(CountSignatureParams(plus), 0);
  EXPECT_EQ(MinParamCount(plus), 0);
}

TEST(WordTable, ColumnTypeNames) {
  // -1 is a valid type with a name of its own; the empty answers begin at -2 and 22, just outside
  // the named range.
  EXPECT_EQ(ColumnTypeName(-1), "NULL");
  EXPECT_EQ(ColumnTypeName(0), "Char");
  EXPECT_EQ(ColumnTypeName(9), "RecordId");
  EXPECT_EQ(ColumnTypeName(14), "<Direct>");
  EXPECT_EQ(ColumnTypeName(20), "HugeInt");
  EXPECT_EQ(ColumnTypeName(21), "Guid");
  EXPECT_EQ(ColumnTypeName(22), "");
  EXPECT_EQ(ColumnTypeName(-2), "");
}

}  // namespace
}  // namespace cvd

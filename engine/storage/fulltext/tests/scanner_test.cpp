// The word scanner: HTML to text, entity decoding, word splitting in both
// text forms and the HTML mode, stop words, frequency limits, word lists and
// the AVL word tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/storage/fulltext/fulltext_scanner.h"
#include "engine/storage/testing/memory_file_system.h"
#include "platform/os/text_codec.h"

namespace cvd {
namespace {

// Lets a case be written once as 8-bit text and handed to the wide functions as well.
std::u16string W(std::string_view ansi) { return os::AnsiToWide(ansi); }

// Gives the words in the order of the tree, each with the spelling its node holds; compare the
// result with a list that went through Sorted.
std::vector<std::string> WordsOf(const TFullTextWordTree& tree) {
  std::vector<std::string> words;
  for (const TFullTextWordNode* node : tree.InOrder()) words.push_back(os::WideToAnsi(node->Word));
  return words;
}

// Runs the expected words through a tree of their own, so both sides of a comparison come in the
// same tree order and the cases may list words in any order. Words that differ only in case would
// fall together here too.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  TFullTextWordTree tree;
  std::vector<std::string> out;
  for (auto& s : v) {
    bool inserted = false;
    tree.FindOrInsert(W(s), inserted);
  }
  return WordsOf(tree);
}

// ---------------------------------------------------------------------------
// HtmlToText

struct HtmlCase {
  const char* Name;
  std::u16string Input;
  std::u16string Expected;
};

TEST(HtmlToText, Cases) {
  // A numeric entity keeps the low byte of its number: 8364 is 0x20AC, so the result is 0xAC. A
  // letter its accent family does not list stands for itself, as X in "&Xuml;". An entity that
  // cannot be named is left in the text as it was, while a character outside the code page becomes
  // "?".
  const HtmlCase cases[] = {
      {"tags", u"a<b>bold</b>c", u"aboldc"},
      {"named entities", u"Gr&uuml;&szlig;e &amp; &LT;&gt;", u"Gr\u00FC\u00DFe & <>"},
      {"numeric entity", u"&#65;&#8364;x", u"A\u00ACx"},
      {"unknown entity stays", u"a&foo;b", u"a&foo;b"},
      {"no semicolon is no entity", u"AT&T", u"AT&T"},
      {"ampersand before blank", u"Tom & Jerry", u"Tom & Jerry"},
      {"ampersand at the end", u"end&", u"end&"},
      {"unclosed tag ends the text", u"abc<def ghi", u"abc"},
      {"comment is a tag up to the first >", u"<!-- note -->text", u"text"},
      {"script text is text", u"<script>x=1;</script>y", u"x=1;y"},
      {"family letter not listed", u"&yacute;&OElig;&Xuml;", u"yOX"},
      {"lig beginning with A", u"&Aplig;.", std::u16string(1, u'\0') + u"."},
      {"outside code page 1252", u"\u20AC \u03A9 \u00E9", u"\u20AC ? \u00E9"},
  };
  for (const HtmlCase& c : cases) {
    // HtmlToText changes the string in place, so each case works on a copy.
    std::u16string text = c.Input;
    CvdFullText::HtmlToText(text);
    EXPECT_EQ(text, c.Expected) << c.Name;
  }
}

TEST(DecodeEntity, FamiliesAndNames) {
  // The first letter decides the case of the result and the rest is matched in any case, so "AUML"
  // gives 196 just as "Auml" does. Codes are those of Windows-1252, hence 153 for "trade"; "nbsp"
  // becomes an ordinary blank, 32. An unknown name answers "?" here, although HtmlToText leaves
  // such an entity standing.
  const std::pair<std::u16string, uint8_t> cases[] = {
      {u"Auml", 196},   {u"ouml", 246},   {u"AUML", 196},   {u"aring", 229},   {u"Oslash", 216},
      {u"cslash", 162}, {u"Ntilde", 209}, {u"Eacute", 201}, {u"ugrave", 249},  {u"Icirc", 206},
      {u"AElig", 198},  {u"aelig", 230},  {u"szlig", 223},  {u"copy", 169},    {u"trade", 153},
      {u"nbsp", 32},    {u"QUOT", 34},    {u"#252", 252},   {u"#", 0},         {u"euml", 'e'},
      {u"sxlig", 0},    {u"OElig", 'O'},  {u"slig", '?'},   {u"unknown", '?'}, {u"", '?'},
      {u"uml", '?'},
  };
  for (const auto& [name, code] : cases)
    EXPECT_EQ(CvdFullText::DecodeEntity(name), code) << os::WideToAnsi(name);
}

// ---------------------------------------------------------------------------
// Word splitting

struct ScanCase {
  const char* Name;
  std::string Text;  // Windows-1252
  bool Html;
  // The two scans differ on purpose in some cases: "E-Mail" is two words here and one in the wide
  // scan, and "1999" is a word only in the wide scan.
  std::vector<std::string> Narrow;  // words of ScanTextA
  std::vector<std::string> Wide;    // words of ScanText on the UTF-16 form
};

TEST(Scanner, WordSplittingCases) {
  // The literals are split after \xDF because a hex escape takes every hex digit that follows, and
  // the "e" would become part of it. A named entity continues the word around it, while a numeric
  // one ends it, so "ab&#252;cd" gives "ab" and "cd".
  const ScanCase cases[] = {
      {"entities join words",
       "Gr&uuml;&szlig;e <b>aus</b> M&uuml;nchen",
       true,
       {"Gr\xFC\xDF"
        "e",
        "aus", "M\xFCnchen"},
       {"Gr\xFC\xDF"
        "e",
        "aus", "M\xFCnchen"}},
      {"numeric entity ends a word", "ab&#252;cd", true, {"ab", "cd"}, {"ab", "cd"}},
      {"hyphen", "E-Mail", false, {"E", "Mail"}, {"E-Mail"}},
      {"digits", "Bj 1999", false, {"Bj"}, {"Bj", "1999"}},
      {"without HTML mode tags are text", "<b>x</b>", false, {"b", "x"}, {"b", "x"}},
      {"unclosed tag", "ab <i cd", true, {"ab"}, {"ab"}},
      {"case shares a node", "Haus haus HAUS", false, {"Haus"}, {"Haus"}},
  };
  for (const ScanCase& c : cases) {
    // Each form gets its own scanner and tree, since a scanner carries its state from one call to
    // the next and words left in a shared tree would hide a miss of the other scan.
    TFullTextScanner narrow;
    TFullTextScanner wide;
    narrow.Options = wide.Options = c.Html ? TFullTextScanner::kOptionHtml : 0;
    TFullTextWordTree narrowTree;
    TFullTextWordTree wideTree;
    narrow.ScanTextA(narrowTree, c.Text, true, 1, 1);
    wide.ScanText(wideTree, W(c.Text), true, 1, 1);
    EXPECT_EQ(WordsOf(narrowTree), Sorted(c.Narrow)) << c.Name;
    EXPECT_EQ(WordsOf(wideTree), Sorted(c.Wide)) << c.Name;
  }
}

TEST(Scanner, TagAndStateSpanPieces) {
  TFullTextScanner scanner;
  scanner.Options = TFullTextScanner::kOptionHtml;
  TFullTextWordTree tree;
  // The piece stops inside a tag. Final is true, yet the tag stays open in State, so the next
  // piece drops everything up to ">" and only "zwei" becomes a word.
  scanner.ScanTextA(tree, "eins <b class=", true, 1, 1);
  EXPECT_EQ(scanner.State, TFullTextScanner::kInTag);
  scanner.ScanTextA(tree, "\"x\">zwei", true, 1, 1);
  EXPECT_EQ(WordsOf(tree), Sorted({"eins", "zwei"}));
  // A word does not span pieces when Final ends the first one.
  scanner.ScanTextA(tree, "dr", true, 1, 2);
  scanner.ScanTextA(tree, "ei", true, 1, 2);
  EXPECT_NE(tree.Find(u"dr"), nullptr);
  EXPECT_EQ(tree.Find(u"drei"), nullptr);
  // Without Final it does.
  scanner.ScanTextA(tree, "vi", false, 1, 3);
  // This piece carries Final and so completes the word begun by "vi".
  scanner.ScanTextA(tree, "er", true, 1, 3);
  EXPECT_NE(tree.Find(u"vier"), nullptr);
}

TEST(Scanner, StopWordsExcludedWordsAndWordChars) {
  TFullTextScanner scanner;
  // Stop words match in any case: "und" also holds back "UND" and "Und", and "DER" holds back
  // "der".
  scanner.StopWords.Add("und");
  scanner.StopWords.Add("DER");
  TFullTextWordTree excluded;
  bool inserted = false;
  excluded.FindOrInsert(u"geheim", inserted);
  // The scanner gets only a pointer, so the tree of excluded words has to live as long as scans
  // use it.
  scanner.ExcludedWords = &excluded;
  scanner.WordChars = "_1";
  TFullTextWordTree tree;
  scanner.ScanText(tree, u"UND der Und Hund GEHEIM a_1 b2", true, 1, 1);
  EXPECT_EQ(WordsOf(tree), Sorted({"Hund", "a_1", "b2"}));
  TFullTextWordTree narrowTree;
  // The narrow scan takes no digits by itself; "1" counts because WordChars lists it, "2" does
  // not, so "b2" leaves "b". The wide scan above keeps "b2" whole.
  scanner.ScanTextA(narrowTree, "a_1 b2 c_", true, 1, 1);
  EXPECT_EQ(WordsOf(narrowTree), Sorted({"a_1", "b", "c_"}));
}

TEST(Scanner, OccurrencesAndMaxFrequency) {
  TFullTextScanner scanner;
  // With a limit of 2 the word still keeps three occurrences at a count of 3; it is the fourth
  // record that makes it drop them.
  scanner.SetMaxFrequency(2);
  scanner.Category = 5;
  TFullTextWordTree tree;
  // The same record twice counts once.
  scanner.ScanText(tree, u"Auto Auto", true, 100, 1);
  // The pointer is read again after "Bus" has been inserted, so the tree must not move its nodes.
  TFullTextWordNode* node = tree.Find(u"auto");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Count, 1);
  EXPECT_EQ(node->Id, 1);
  EXPECT_EQ(node->Occurrences.front().Source, 100);
  EXPECT_EQ(node->Occurrences.front().Category, 5);
  // One occurrence is booked with 16 bytes.
  EXPECT_EQ(scanner.BufferedBytes, 16);
  scanner.ScanText(tree, u"Auto", true, 101, 2);
  scanner.ScanText(tree, u"Auto", true, 102, 3);
  EXPECT_EQ(node->Count, 3);
  EXPECT_EQ(std::distance(node->Occurrences.begin(), node->Occurrences.end()), 3);
  // Beyond the limit the node keeps its count and loses its occurrences.
  scanner.ScanText(tree, u"Auto Bus", true, 103, 4);
  EXPECT_EQ(node->Count, 3);
  EXPECT_TRUE(node->Occurrences.empty());
  EXPECT_EQ(tree.Find(u"Bus")->Id, 2);
  // The three occurrences of "Auto" are given back and the one of "Bus" is added, which leaves 16
  // again.
  EXPECT_EQ(scanner.BufferedBytes, 16);
  EXPECT_TRUE(scanner.Changed);
  EXPECT_EQ(scanner.NextId, 3);

  TFullTextScanner unlimited;
  // Zero means no limit and is stored as the largest 32-bit integer, so comparisons with the count
  // need no special case.
  unlimited.SetMaxFrequency(0);
  EXPECT_EQ(unlimited.MaxFrequency, 2147483647);
}

TEST(Scanner, KnownKeywordsOnlyAndLoadedNodes) {
  TFullTextScanner scanner;
  scanner.Options = TFullTextScanner::kOptionKnownKeywordsOnly;
  TFullTextWordTree tree;
  // The node starts with id 77 and count 9. The scan then raises the count to 10 and keeps the id,
  // while "Auto", which is not in the tree, is dropped. Changed stays false although a count rose.
  scanner.AddWord(tree, u"Motor", false, 77, 9);  // loaded from the keyword table
  scanner.ScanText(tree, u"Motor Auto", true, 1, 1);
  EXPECT_EQ(WordsOf(tree), std::vector<std::string>{"Motor"});
  EXPECT_EQ(tree.Find(u"motor")->Id, 77);
  EXPECT_EQ(tree.Find(u"motor")->Count, 10);
  EXPECT_FALSE(scanner.Changed);
}

TEST(Scanner, LongWordsAreCutToShortStrings) {
  TFullTextScanner scanner;
  TFullTextWordTree tree;
  // Both words are cut to 255 characters before they are looked up, and then differ only in case,
  // so they share one node.
  scanner.ScanText(tree, std::u16string(300, u'x') + u" " + std::u16string(256, u'X'), true, 1, 1);
  auto words = tree.InOrder();
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0]->Word.size(), 255u);
}

// ---------------------------------------------------------------------------
// Word tree

TEST(WordTree, StaysBalancedUnderSortedAndRandomInput) {
  // The passes feed ascending, descending and shuffled words; sorted input would turn an
  // unbalanced tree into a chain of 3000 nodes.
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<std::u16string> words;
    for (int i = 0; i < 3000; ++i) {
      // Starting at 100000 gives every number six digits, so the order of the strings is the order
      // of the numbers.
      std::string s = std::to_string(100000 + i);
      words.push_back(W("w" + s));
    }
    if (pass == 1) std::reverse(words.begin(), words.end());
    // The fixed seed makes a failure repeatable.
    if (pass == 2) std::shuffle(words.begin(), words.end(), std::mt19937(7));
    TFullTextWordTree tree;
    for (size_t i = 0; i < words.size(); ++i) {
      bool inserted = false;
      tree.FindOrInsert(words[i], inserted);
      EXPECT_TRUE(inserted);
      // Checks at 0, 500 and so on to 2500 show roughly where the balance was lost; the check
      // after the loop covers the full tree.
      if (i % 500 == 0) {
        ASSERT_TRUE(tree.IsConsistent());
      }
    }
    ASSERT_TRUE(tree.IsConsistent());
    EXPECT_EQ(tree.InOrder().size(), words.size());
    for (const auto& w : words) ASSERT_NE(tree.Find(w), nullptr);
  }
}

// ---------------------------------------------------------------------------
// Word lists

TEST(LoadWordList, LinesDuplicatesAndMissingFiles) {
  test::TMemoryFileSystem fs;
  // The text mixes both line ends, repeats "und" in another case, has an empty line and a line of
  // 300 characters, and ends without a line end. Five entries remain.
  std::string text = "und\r\nder\nUND\n\nDie\r\n" + std::string(300, 'z') + "\nletzte";
  const int32_t handle = fs.CreateFile("stop.txt");
  ASSERT_GE(handle, 0);
  fs.WriteFile(handle, text.data(), 0, static_cast<int32_t>(text.size()));
  fs.CloseFile(handle);
  TCvdWordList list = CvdFullText::LoadWordList(fs, "stop.txt");
  ASSERT_EQ(list.Count(), 5u);
  // The order ignores case: by character codes "Die" would come before "der".
  EXPECT_EQ(list[0], "der");
  EXPECT_EQ(list[1], "Die");
  EXPECT_EQ(list[2], "letzte");
  EXPECT_EQ(list[3], "und");
  EXPECT_EQ(list[4], std::string(255, 'z'));
  EXPECT_TRUE(list.Contains("DER"));
  // An empty name and a missing file both give an empty list, not an error.
  EXPECT_EQ(CvdFullText::LoadWordList(fs, "").Count(), 0u);
  EXPECT_EQ(CvdFullText::LoadWordList(fs, "missing.txt").Count(), 0u);
  // Loading must close its file on each of these paths.
  EXPECT_EQ(fs.OpenHandleCount(), 0);
}

}  // namespace
}  // namespace cvd

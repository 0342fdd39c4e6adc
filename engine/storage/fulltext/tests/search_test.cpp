// Search conditions: how texts parse, what they find, the record-at-a-time
// walk of the terms, and hostile texts.
#include <gtest/gtest.h>

#include <chrono>

#include "engine/storage/fulltext/fulltext_search.h"
#include "engine/storage/fulltext/tests/index_fixture.h"
#include "platform/os/text_codec.h"

namespace cvd {
namespace {

using test::FulltextFixture;
using Hits = std::set<int32_t>;

// The shape of a parsed condition: terms joined by " & ", atoms of an OR
// list by "|", a negated atom as "!word", the empty pattern as "()".
std::string Shape(const std::u16string& text) {
  TCvdFullTextSearchConditionParser parser;
  // Init hands over the text and has to come before ParseCondition.
  parser.Init(text);
  auto condition = parser.ParseCondition();
  std::string out;
  auto pattern = [](const std::u16string& p) {
    return p.empty() ? std::string("()") : os::WideToAnsi(p);
  };
  for (const auto& term : condition->Terms()) {
    if (!out.empty()) out += " & ";
    // A term is either a single atom or an OR list, and only the single atom is printed with its
    // negation.
    if (auto* atom = dynamic_cast<TCvdFullTextAtom*>(term.get())) {
      out += (atom->Negated() ? "!" : "") + pattern(atom->Pattern());
      continue;
    }
    auto* list = dynamic_cast<TCvdFullTextOrList*>(term.get());
    std::string atoms;
    for (const auto& atom : list->Atoms())
      atoms += (atoms.empty() ? "" : "|") + pattern(atom->Pattern());
    out += atoms;
  }
  return out;
}

TEST(SearchParser, Shapes) {
  // An operator where a word is expected is taken as a word: in "Auto++Bus" the second "+" becomes
  // a pattern, and in "--Auto" the second "-" is what the first one negates. Nothing after an
  // operator gives the empty pattern. Brackets are skipped, so they neither group nor need to
  // match.
  const std::pair<std::u16string, std::string> cases[] = {
      {u"Auto, Motor", "Auto & Motor"},
      {u"Auto Motor", "Auto & Motor"},
      {u"Auto+Motor", "Auto|Motor"},
      {u"Auto/Motor+Bus", "Auto|Motor|Bus"},
      {u"+Auto", "Auto"},
      {u"Auto -Motor", "Auto & !Motor"},
      {u"E-Mail", "E & !Mail"},
      {u"Hau* (Boot+Zug), -Rad", "Hau* & Boot|Zug & !Rad"},
      {u"-", "!()"},
      {u"", "()"},
      {u",Auto", ", & Auto"},
      {u"Auto+", "Auto|()"},
      {u"Auto++Bus", "Auto|+ & Bus"},
      {u"--Auto", "!- & Auto"},
      {u"((((Auto", "Auto"},
      {u"))) , ,", ","},
  };
  for (const auto& [text, shape] : cases) EXPECT_EQ(Shape(text), shape) << os::WideToAnsi(text);
}

struct SearchFixture : ::testing::Test {
  void SetUp() override {
    // Each record serves certain cases: 4 and 6 tell "E" from "Mail", and 5 holds words that start
    // with "Auto" without holding "Auto" itself.
    f.Add(1, "Auto Motor");
    f.Add(2, "Auto", u"Fahrrad");
    f.Add(3, "Motorrad Motor");
    f.Add(4, "E-Mail an Anna");
    f.Add(5, "Automobil und Autobahn");
    f.Add(6, "Mail");
    f.Flush();
  }
  FulltextFixture f;
};

TEST_F(SearchFixture, ConditionsFindTheRightRecords) {
  // The searches cover 10 records though only 6 are fed, so a negated condition also finds 7 to
  // 10. "E-Mail" means E and not Mail and thus misses record 4, which has both. In ",Auto" the
  // comma is a keyword no record holds, and as terms are ANDed nothing is found. "Motor* ,
  // Auto+Fahrrad" is {1, 3} and {1, 2}, which leaves 1.
  const std::pair<std::u16string, Hits> cases[] = {
      {u"Auto, Motor", {1}},
      {u"auto motor", {1}},
      {u"Auto+Motor", {1, 2, 3}},
      {u"Auto/Motor", {1, 2, 3}},
      {u"Auto -Motor", {2}},
      {u"E-Mail", {}},
      {u"E", {4}},
      {u"Mail -E", {6}},
      {u"Auto*", {1, 2, 5}},
      {u"Auto* -Auto", {5}},
      {u"Motor* , Auto+Fahrrad", {1}},
      {u"*rad", {2, 3}},
      {u"?uto", {1, 2}},
      {u"-", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {u"-Auto", {3, 4, 5, 6, 7, 8, 9, 10}},
      {u",Auto", {}},
      {u"", {}},
      {u"Zug", {}},
      {u"Auto+Zug", {1, 2}},
  };
  for (const auto& [text, hits] : cases)
    EXPECT_EQ(f.Search(text, 10), hits) << os::WideToAnsi(text);
}

TEST_F(SearchFixture, TermsWalkRecordsOneAtATime) {
  TCvdFullTextSearchConditionParser parser;
  parser.Init(u"Auto+Motor*");
  auto condition = parser.ParseCondition();
  // Prepare ties the terms to the index and must come before First, Next and Contains.
  condition->Prepare(f.index.get());
  TCvdFullTextTerm& term = *condition->Terms().front();
  std::vector<int32_t> walked;
  // First only sets the walk to its start; the first record is reached by the first Next.
  term.First();
  while (term.Next()) {
    walked.push_back(term.CurrentRecord());
    EXPECT_EQ(term.Weight(), 1);
  }
  // Records found by two atoms come twice; Motor before Motorrad.
  EXPECT_EQ(walked, (std::vector<int32_t>{1, 2, 1, 3, 3}));
  // Contains can be asked after the walk has run out, as long as the condition is still prepared.
  EXPECT_TRUE(term.Contains(3));
  EXPECT_FALSE(term.Contains(4));
  condition->Unprepare();

  TCvdFullTextAtom negated(true, u"Auto");
  negated.Prepare(f.index.get());
  EXPECT_FALSE(negated.Contains(1));
  EXPECT_TRUE(negated.Contains(3));
  TCvdFullTextAtom none(false, u"Zug");
  none.Prepare(f.index.get());
  none.First();
  EXPECT_FALSE(none.Next());
  // Asking again past the end must answer false again and not start over.
  EXPECT_FALSE(none.Next());
}

TEST_F(SearchFixture, HostileConditionsAnswerWithoutHarm) {
  // Long runs of operators and brackets try the depth of the parser, and the alternating wildcards
  // try a matcher that could otherwise go back over exponentially many ways to split a word.
  std::vector<std::u16string> texts = {
      std::u16string(10000, u'+'),
      std::u16string(10000, u'-'),
      std::u16string(10000, u','),
      std::u16string(10000, u'/'),
      std::u16string(5000, u'(') + u"Auto",
      u"Auto" + std::u16string(5000, u')'),
      std::u16string(10000, u' '),
      std::u16string(3000, u'*') + u"a",
      u"*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?x",
  };
  std::u16string mixed;
  for (int i = 0; i < 2500; ++i) mixed += u"-+,/";
  texts.push_back(mixed);
  std::u16string words;
  // Gives 2000 atoms in one OR list, and the trailing "+" adds an empty pattern that finds
  // nothing, so the hits stay those of "Auto".
  for (int i = 0; i < 2000; ++i) words += u"Auto+";
  texts.push_back(words);
  for (const auto& text : texts) {
    const auto started = std::chrono::steady_clock::now();
    Hits hits = f.Search(text, 10);
    // The limit is wide enough for slow machines and is there to catch runaway time, not to
    // measure speed.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    (void)hits;
  }
  EXPECT_EQ(f.Search(std::u16string(5000, u'(') + u"Auto", 10), (Hits{1, 2}));
  EXPECT_EQ(f.Search(words, 10), (Hits{1, 2}));
  // Pairs of "-" are NOT of the keyword "-", which no record holds.
  EXPECT_EQ(f.Search(std::u16string(10000, u'-'), 10).size(), 10u);
}

}  // namespace
}  // namespace cvd

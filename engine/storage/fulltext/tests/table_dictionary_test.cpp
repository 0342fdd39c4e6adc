// The index with its dictionary on a real level-4 table through an accessor,
// fed from the records a real level-4 table stores: searches find exactly
// the records whose word sets (computed here, apart from the index) satisfy
// the condition, through edits and deletes that move the last record into
// the freed place; the wildcard scan walks the real keyword index.
//
// CVD_TEST_SCALE multiplies the record count (1 500 at 1, 4 500 at 3).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <random>
#include <set>
#include <stdexcept>

#include "engine/foundation/testing/temp_directory.h"
#include "engine/foundation/testing/test_scale.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/cache/page_manager.h"
#include "engine/storage/fulltext/accessor_dictionary.h"
#include "engine/storage/fulltext/fulltext_index.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/fulltext_result.h"
#include "engine/storage/testing/memory_file_system.h"
#include "engine/storage/testing/table/table_session.h"
#include "platform/os/text_codec.h"

namespace cvd {
namespace {

// Column numbers count from 1 and follow the order in which the table "Kunden.dat" is created
// below.
constexpr int kDictNr = 1, kText = 2, kDictNotiz = 3;

std::string DictUpper(std::string s) {
  // The cast matters for characters above 127: as negative values they are not allowed as
  // arguments of toupper.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::set<std::string> WordSet(const std::string& text, const std::string& memo) {
  std::set<std::string> words;
  std::string word;
  // The blank between the texts keeps the last word of one and the first of the other apart; the
  // blank at the end closes the last word, which is stored only when a character outside a word
  // follows.
  for (char c : text + " " + memo + " ") {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word += c;
    } else if (!word.empty()) {
      words.insert(DictUpper(word));
      word.clear();
    }
  }
  return words;
}

// A word, or a prefix when it ends in "*"; Negated inverts it.
struct TDictAtom {
  bool Negated;
  // Upper case, as the word sets are, and not empty, because the last character is read without a
  // check.
  std::string Pattern;
};
using TDictCondition = std::vector<std::vector<TDictAtom>>;  // AND of ORs

bool DictHolds(const TDictCondition& condition, const std::set<std::string>& words) {
  for (const auto& term : condition) {
    bool any = false;
    for (const TDictAtom& atom : term) {
      bool found;
      if (atom.Pattern.back() == '*') {
        const std::string prefix = atom.Pattern.substr(0, atom.Pattern.size() - 1);
        // lower_bound gives the first word not below the prefix, and if any word starts with the
        // prefix, this one does. For "HAU*" the set {AUTO, HAUS} gives HAUS, a hit; {BAHN, RAD}
        // gives RAD, which is none.
        auto at = words.lower_bound(prefix);
        found = at != words.end() && at->compare(0, prefix.size(), prefix) == 0;
      } else {
        found = words.count(atom.Pattern) != 0;
      }
      // Comparing with Negated turns the result round for a negated atom: a word not found then
      // counts as a hit.
      any = any || found != atom.Negated;
    }
    if (!any) return false;
  }
  return true;
}

// The keyword column: WideString or 8-bit String.
class FulltextOnTables : public ::testing::TestWithParam<int16_t> {
 protected:
  void SetUp() override {
    // This setting is not part of the fixture, so TearDown has to put it back for the tests that
    // follow.
    SetTableDurability(TCvdDurability::Off);
    // The table starts without an index on "Wort"; the test of the refused dictionary relies on
    // that, and MakeIndex adds it for the others. The column "Id" numbers the keywords by itself.
    ASSERT_EQ(session.Create("Stichworte.dat", {{"Wort", GetParam(), 40}, {"Id", ctAutoInc, 0}}), 0)
        << session.Services().ErrorText();
    words = session.Open("Stichworte.dat");
    ASSERT_NE(words, nullptr) << session.Services().ErrorText();
  }
  void TearDown() override {
    // The index owns a dictionary with an accessor on the session's table and storage on the page
    // manager, so it goes while these still exist.
    index.reset();
    SetTableDurability(TCvdDurability::Full);
  }

  // Each call opens a further accessor on the same keyword table and hands it over to the
  // dictionary.
  std::unique_ptr<TCvdFulltextDictionary> Dictionary() {
    return std::make_unique<TCvdAccessorDictionary>(
        std::make_unique<TCvdAccessor>(session.Services(), "Dictionary_Accessor", words->Handle()));
  }

  void MakeIndex() {
    // The keyword index has to exist before SetDictionary below, which throws without one.
    ASSERT_GT(words->CreateIndex("ByWort", "Wort", nullptr, 0, false), 0)
        << session.Services().ErrorText();
    index = std::make_unique<TCvdFulltextIndex>(
        "Volltext", std::make_unique<TCvdClientStorage>(manager, 1, fs), nullptr);
    index->FileName = "Kunden!Volltext.ift";
    index->DictionaryName = "Stichworte";
    index->SetLevel(4);
    // These are column numbers of the indexed table, not of the dictionary; values passed to
    // AddRecord carry the same numbers.
    index->SetColumns({kText, kDictNotiz});
    index->CreateFile();
    index->SetDictionary(Dictionary());
  }

  // Turns the result into a set of record numbers from 1 to records, the form the model yields, so
  // that a failure prints both sets.
  std::set<int32_t> Search(const std::u16string& condition, int32_t records) {
    TCvdFulltextResult result("Volltext", condition, records);
    index->Search(condition, result);
    std::set<int32_t> hits;
    for (int32_t r = 1; r <= records; ++r)
      if (result.IsHit(r)) hits.insert(r);
    return hits;
  }

  // Members are destroyed in reverse order: the index goes before the page manager and the file
  // system it works on, and the session before the directory of its tables. The tables are real
  // files, while the file of the index lives in memory.
  testing_support::TTempDirectory dir;
  test::TBareTableSession session{dir.EngineName(), 2148};
  TCvdTableRelation* words = nullptr;
  test::TMemoryFileSystem fs;
  TCvdPageManager manager;
  std::unique_ptr<TCvdFulltextIndex> index;
};

TEST_P(FulltextOnTables, DictionaryWithoutKeywordIndexIsRefused) {
  index = std::make_unique<TCvdFulltextIndex>(
      "Volltext", std::make_unique<TCvdClientStorage>(manager, 1, fs), nullptr);
  // An index on another column does not serve the keywords.
  ASSERT_GT(words->CreateIndex("ById", "Id", nullptr, 0, false), 0);
  // The refusal must come as a runtime_error with exactly this text, and the index must be left
  // without a dictionary.
  try {
    index->SetDictionary(Dictionary());
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Full-text index needs index on keyword column in dictionary table");
  }
  EXPECT_EQ(index->Dictionary(), nullptr);
}

TEST_P(FulltextOnTables, WildcardScanWalksTheRealKeywordIndex) {
  MakeIndex();
  EXPECT_EQ(index->WideDictionary(), GetParam() == ctWideString);
  // The two records hold six different words: Bauhaus, Haus, hause, Haustür, Hafen and Auto. The
  // "HAUS" of the memo and the "Haus" of record 2 share the entry of the first.
  index->AddRecord({{kText, "Bauhaus Haus hause", u""}, {kDictNotiz, "", u"Haustür HAUS Hafen"}}, 1);
  index->AddRecord({{kText, "Auto", u""}, {kDictNotiz, "", u"Haus"}}, 2);
  ASSERT_EQ(index->Flush(), 0);
  // One dictionary record per word, whatever its case.
  EXPECT_EQ(words->GetRecordCount(), 6);

  std::set<std::u16string> found;
  std::u16string word;
  int32_t position = 0;
  std::set<int32_t> ids;
  // word and position carry the scan from one call to the next, and an id of 0 ends it. "Hafen"
  // shares only "Ha" with the pattern and must not appear.
  for (int32_t id; (id = index->NextMatchingKeyword(u"Hau*", word, position)) != 0;) {
    found.insert(word);
    ids.insert(id);
  }
  EXPECT_EQ(found, (std::set<std::u16string>{u"Haus", u"hause", u"Haustür"}));
  EXPECT_EQ(ids.size(), 3u);
  // A scan for another pattern starts with an empty word and position 0.
  word.clear();
  position = 0;
  // With the wildcard in front there is no fixed beginning to look up; "Bauhaus" comes before
  // "Haus" in the keyword order and is therefore the first match.
  EXPECT_NE(index->NextMatchingKeyword(u"*haus", word, position), 0);
  EXPECT_EQ(word, u"Bauhaus");
  EXPECT_EQ(Search(u"Hau*", 2), (std::set<int32_t>{1, 2}));
  EXPECT_EQ(Search(u"Bauhaus", 2), (std::set<int32_t>{1}));
}

TEST_P(FulltextOnTables, SearchesMatchTheWordSetsOfARealTable) {
  MakeIndex();
  ASSERT_EQ(session.Create("Kunden.dat",
                           {{"Nr", ctLongInt, 0}, {"Text", ctString, 80}, {"Notiz", ctMemo, 0}}),
            0)
      << session.Services().ErrorText();
  TCvdTableRelation* table = session.Open("Kunden.dat");
  ASSERT_NE(table, nullptr) << session.Services().ErrorText();
  TCvdAccessor a(session.Services(), "Kunden", table->Handle());

  // The fixed seed gives the same records and operations on each run.
  std::mt19937 random(20261214);
  std::vector<std::string> vocabulary = {"Auto",    "Motor",    "Haus",   "Hause",    "Haustuer",
                                         "Bauhaus", "Autobahn", "Rad",    "Motorrad", "Hausboot",
                                         "Zug",     "Bahn",     "Garten", "Hau"};
  const char* syllables[] = {"ka", "lo", "mi", "ter", "un", "sa", "bo", "rel"};
  while (vocabulary.size() < 200) {
    std::string w;
    for (int i = 0, n = 1 + static_cast<int>(random() % 3); i < n; ++i)
      w += syllables[random() % 8];
    vocabulary.push_back(w);
  }
  auto randomText = [&](int maxWords) {
    const char* separators[] = {" ", ", ", ". ", " - ", "/", "("};
    std::string s;
    for (int i = 0, n = static_cast<int>(random() % maxWords); i < n; ++i) {
      const size_t k = vocabulary.size();
      // The product of two random places divided by the size leans towards the front: with 200
      // words, places 20 and 100 give 10. Some words thus occur in many records and others in few.
      std::string w = vocabulary[std::min(k - 1, random() % k * (random() % k) / k)];
      if (random() % 3 == 0) w = DictUpper(w);
      s += w + separators[random() % 6];
    }
    return s;
  };

  // What the table stores, read back through the accessor.
  auto stored = [&](int32_t r) {
    // Moves the accessor to r as a side effect; the same accessor also writes, so callers must
    // position it again before they edit or delete another record.
    EXPECT_EQ(a.GotoRecord(r), 0);
    std::string text, memo;
    EXPECT_GE(a.GetAsString(kText, text), 0);
    EXPECT_GE(a.ReadMemo(kDictNotiz, memo, -1), 0);
    // The memo is passed in the 8-bit member here, while the wildcard test passes it as UTF-16.
    return std::vector<TCvdFulltextValue>{{kText, text, u""}, {kDictNotiz, memo, u""}};
  };
  std::vector<std::set<std::string>> model;  // by record number - 1
  auto write = [&](int32_t nr, bool edit) {
    // At most 5 words of up to 9 letters with separators of up to 3 make 60 characters, which fit
    // the 80 of the column. The model can thus be computed from the text as written, without a
    // cut.
    const std::string text = randomText(6), memo = randomText(25);
    ASSERT_EQ(edit ? a.Edit() : a.NewRecord(), 0) << session.Services().ErrorText();
    // The values go straight into the record buffer, which is valid for this only between Edit or
    // NewRecord and Post.
    table->PutIntegerValue(a.GetRecordBuffer(), kDictNr, false, nr);
    table->PutStringValue(a.GetRecordBuffer(), kText, false, text);
    ASSERT_EQ(a.SetMemo(kDictNotiz, memo), 0);
    ASSERT_EQ(a.Post(), 0) << session.Services().ErrorText();
    // The record number is read after Post, when a new record has its place; a new one extends the
    // model, an edited one replaces its entry.
    const auto r = static_cast<size_t>(a.RecordNo());
    if (model.size() < r) model.resize(r);
    model[r - 1] = WordSet(text, memo);
  };

  const int32_t count = 1500 * testing_support::TestScale();
  for (int32_t nr = 1; nr <= count; ++nr) {
    write(nr, false);
    // The index gets what the table gives back, not the text that was written, so storing and
    // reading are tested too.
    index->AddRecord(stored(a.RecordNo()), a.RecordNo());
  }

  const std::vector<std::pair<std::u16string, TDictCondition>> queries = {
      {u"Auto, Motor", {{{false, "AUTO"}}, {{false, "MOTOR"}}}},
      {u"Auto+Motor", {{{false, "AUTO"}, {false, "MOTOR"}}}},
      {u"Auto -Motor", {{{false, "AUTO"}}, {{true, "MOTOR"}}}},
      {u"Hau*", {{{false, "HAU*"}}}},
      {u"Haus+Auto*, -Motor Rad/Zug",
       {{{false, "HAUS"}, {false, "AUTO*"}}, {{true, "MOTOR"}}, {{false, "RAD"}, {false, "ZUG"}}}},
  };
  auto check = [&](const char* stage) {
    ASSERT_EQ(index->Flush(), 0);
    const auto records = static_cast<int32_t>(model.size());
    // Deletes leave no gaps, so each number from 1 to records is a live record and negated
    // conditions need no filter for deleted ones.
    ASSERT_EQ(table->GetRecordCount(), records);
    for (const auto& [text, condition] : queries) {
      std::set<int32_t> expected;
      for (int32_t r = 1; r <= records; ++r)
        if (DictHolds(condition, model[static_cast<size_t>(r - 1)])) expected.insert(r);
      EXPECT_EQ(Search(text, records), expected) << stage << ": " << os::WideToAnsi(text);
    }
  };
  check("after loading");

  const int operations = 300;
  for (int op = 1; op <= operations; ++op) {
    const auto records = static_cast<int32_t>(model.size());
    const auto r = static_cast<int32_t>(1 + random() % records);
    // The old words have to be taken out while the table still holds them; after the edit or
    // delete they could no longer be read.
    index->RemoveRecord(stored(r), r);
    if (random() % 3 != 0) {
      ASSERT_EQ(a.GotoRecord(r), 0);
      // Numbers above count have not been used by the loading loop.
      write(count + op, true);
      ASSERT_EQ(a.RecordNo(), r);
      index->AddRecord(stored(r), r);
      continue;
    }
    // A delete moves the last record into the freed place: the index
    // follows the move as the table relation would.
    std::vector<TCvdFulltextValue> last;
    // With 1500 records and r = 10, the words of 10 and of 1500 are removed, the table moves 1500
    // to 10, and its words are added under 10. When r is the last record nothing moves and one
    // removal is enough.
    if (r < records) {
      last = stored(records);
      index->RemoveRecord(last, records);
    }
    // Reading the last record has moved the accessor there; without this step the wrong record
    // would be deleted.
    ASSERT_EQ(a.GotoRecord(r), 0);
    ASSERT_EQ(a.Delete(), 0) << session.Services().ErrorText();
    if (r < records) {
      // The model makes the same move as the table; the entry at the end is dropped below in
      // either case.
      model[static_cast<size_t>(r - 1)] = model.back();
      EXPECT_EQ(stored(r)[0].Text, last[0].Text);
      index->AddRecord(stored(r), r);
    }
    model.pop_back();
    if (op % 100 == 0) check("after changes");
  }
  check("at the end");
  // Every word of the table is in the dictionary once, whatever its case.
  std::set<std::string> all;
  for (const auto& w : model) all.insert(w.begin(), w.end());
  TCvdAccessorDictionary lookup(
      std::make_unique<TCvdAccessor>(session.Services(), "Lookup", words->Handle()));
  // FindKey and NextKey follow the order set here, so it must be the keyword index.
  lookup.SetOrder(lookup.KeywordIndex());
  for (const std::string& w : all) {
    // The upper-case form must find the entry whatever spelling was stored first. NextKey then has
    // to fail, as a second entry under the same key would mean a duplicate. Entries of words no
    // record holds any more are not looked for.
    ASSERT_TRUE(lookup.FindKey(os::AnsiToWide(w))) << w;
    EXPECT_EQ(DictUpper(os::WideToAnsi(lookup.Keyword())), w);
    EXPECT_FALSE(lookup.NextKey()) << w;
  }
}

// Each test runs twice, once per type of the keyword column; the braces give the values the
// int16_t type of the parameter.
INSTANTIATE_TEST_SUITE_P(KeywordTypes, FulltextOnTables,
                         ::testing::Values(int16_t{ctWideString}, int16_t{ctString}));

}  // namespace
}  // namespace cvd

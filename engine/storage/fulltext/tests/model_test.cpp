// The index against a model: records of a text and a memo column are fed,
// changed and deleted at random; after each batch every condition of a fixed
// list must find exactly the records whose word sets (computed here, apart
// from the index) satisfy it. Deleting records and compacting renumbers the
// rest, which the index follows by a rebuild.
//
// CVD_TEST_SCALE multiplies the record count (10 000 at 1).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>

#include "engine/foundation/testing/test_scale.h"
#include "engine/storage/fulltext/tests/index_fixture.h"
#include "platform/os/text_codec.h"

namespace cvd {
namespace {

std::string ModelUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

struct TRecordTexts {
  std::string Text;             // the 8-bit column
  std::u16string Memo;          // the UTF-16 column
  std::set<std::string> Words;  // upper case, computed from the texts here
};

// One atom of the model: a word, or a prefix when it ends in "*".
struct TAtom {
  bool Negated;
  std::string Pattern;  // upper case
};
using TTerm = std::vector<TAtom>;       // ORed
using TCondition = std::vector<TTerm>;  // ANDed

struct TModelQuery {
  std::u16string Text;
  TCondition Model;
};

bool AtomHolds(const TAtom& atom, const std::set<std::string>& words) {
  bool found;
  if (!atom.Pattern.empty() && atom.Pattern.back() == '*') {
    const std::string prefix = atom.Pattern.substr(0, atom.Pattern.size() - 1);
    auto at = words.lower_bound(prefix);
    found = at != words.end() && at->compare(0, prefix.size(), prefix) == 0;
  } else {
    found = words.count(atom.Pattern) != 0;
  }
  return found != atom.Negated;
}

bool Holds(const TCondition& condition, const std::set<std::string>& words) {
  for (const TTerm& term : condition) {
    bool any = false;
    for (const TAtom& atom : term) any = any || AtomHolds(atom, words);
    if (!any) return false;
  }
  return true;
}

class FulltextModel : public ::testing::Test {
 protected:
  FulltextModel() : random_(20261214) {
    vocabulary_ = {"Auto", "Motor",    "Haus",     "Hause", "Haustuer", "Bauhaus", "Autobahn",
                   "Rad",  "Motorrad", "Hausboot", "Zug",   "Bahn",     "Garten",  "Hau"};
    const char* syllables[] = {"ka", "lo", "mi", "ter", "un", "sa", "bo", "rel", "fin", "du"};
    while (vocabulary_.size() < 400) {
      std::string word;
      const int parts = 1 + static_cast<int>(random_() % 3);
      for (int i = 0; i < parts; ++i) word += syllables[random_() % 10];
      word[0] = static_cast<char>(word[0] - 32);
      vocabulary_.push_back(word);
    }
    queries_ = {
        {u"Auto, Motor", {{{false, "AUTO"}}, {{false, "MOTOR"}}}},
        {u"Auto Motor", {{{false, "AUTO"}}, {{false, "MOTOR"}}}},
        {u"Auto+Motor", {{{false, "AUTO"}, {false, "MOTOR"}}}},
        {u"Auto -Motor", {{{false, "AUTO"}}, {{true, "MOTOR"}}}},
        {u"Hau*", {{{false, "HAU*"}}}},
        {u"Haus+Auto*, -Motor Rad/Zug",
         {{{false, "HAUS"}, {false, "AUTO*"}},
          {{true, "MOTOR"}},
          {{false, "RAD"}, {false, "ZUG"}}}},
        {u"-Bahn", {{{true, "BAHN"}}}},
        {u"kalo+miter*", {{{false, "KALO"}, {false, "MITER*"}}}},
    };
  }

  std::string RandomWord() {
    // Skewed towards the front, so some words are in many records.
    const size_t n = vocabulary_.size();
    size_t i = std::min(n - 1, static_cast<size_t>(random_() % n * (random_() % n) / n));
    std::string word = vocabulary_[i];
    switch (random_() % 4) {
      case 0: word = ModelUpper(word); break;
      case 1:
        for (char& c : word)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        break;
      default: break;
    }
    return word;
  }

  TRecordTexts RandomTexts() {
    const char* separators[] = {" ", ", ", ". ", "\r\n", " - ", "(", ") ", "/"};
    TRecordTexts texts;
    const int textWords = static_cast<int>(random_() % 8);
    for (int i = 0; i < textWords; ++i) texts.Text += RandomWord() + separators[random_() % 8];
    std::string memo;
    const int memoWords = static_cast<int>(random_() % 25);
    for (int i = 0; i < memoWords; ++i) memo += RandomWord() + separators[random_() % 8];
    texts.Memo = os::AnsiToWide(memo);
    texts.Words = WordSet(texts);
    return texts;
  }

  static std::set<std::string> WordSet(const TRecordTexts& texts) {
    std::set<std::string> words;
    auto add = [&](const std::string& s) {
      std::string word;
      for (char c : s + " ") {
        if (std::isalnum(static_cast<unsigned char>(c))) {
          word += c;
        } else if (!word.empty()) {
          words.insert(ModelUpper(word));
          word.clear();
        }
      }
    };
    add(texts.Text);
    add(os::WideToAnsi(texts.Memo));
    return words;
  }

  void Feed(int32_t record, const TRecordTexts& texts, bool add) {
    std::vector<TCvdFulltextValue> values = {{2, texts.Text, u""}, {5, "", texts.Memo}};
    if (add) {
      f_.index->AddRecord(values, record);
    } else {
      f_.index->RemoveRecord(values, record);
    }
    if (f_.index->PendingChanges() > 100000) f_.Flush();
  }

  void Check(const char* stage) {
    f_.Flush();
    const auto count = static_cast<int32_t>(records_.size());
    for (const TModelQuery& query : queries_) {
      std::set<int32_t> expected;
      for (int32_t r = 1; r <= count; ++r)
        if (records_[static_cast<size_t>(r - 1)] &&
            Holds(query.Model, records_[static_cast<size_t>(r - 1)]->Words))
          expected.insert(r);
      // A deleted record is no hit of a positive condition; a negated one
      // counts it as a record without words, as a table would before it is
      // compacted.
      std::set<int32_t> found = f_.Search(query.Text, count);
      for (int32_t r = 1; r <= count; ++r)
        if (!records_[static_cast<size_t>(r - 1)]) found.erase(r);
      EXPECT_EQ(found, expected) << stage << ": " << os::WideToAnsi(query.Text);
    }
  }

  // Compaction drops the deleted records and renumbers the rest; the index is
  // rebuilt the way the table relation rebuilds it.
  void Compact() {
    std::vector<std::optional<TRecordTexts>> kept;
    for (auto& r : records_)
      if (r) kept.push_back(std::move(r));
    records_ = std::move(kept);
    f_.index->ClearDictionary();
    f_.index->ClearKeys();
    f_.index->ClearPending();
    for (size_t i = 0; i < records_.size(); ++i)
      Feed(static_cast<int32_t>(i + 1), *records_[i], true);
  }

  std::mt19937 random_;
  std::vector<std::string> vocabulary_;
  std::vector<TModelQuery> queries_;
  std::vector<std::optional<TRecordTexts>> records_;
  test::FulltextFixture f_;
};

TEST_F(FulltextModel, SearchesMatchTheWordSetsThroughChangesAndCompaction) {
  const int32_t count = 10000 * testing_support::TestScale();
  for (int32_t r = 1; r <= count; ++r) {
    records_.push_back(RandomTexts());
    Feed(r, *records_.back(), true);
  }
  Check("after loading");
  for (int op = 1; op <= 1000; ++op) {
    const auto r = static_cast<int32_t>(1 + random_() % records_.size());
    auto& slot = records_[static_cast<size_t>(r - 1)];
    if (!slot) continue;
    Feed(r, *slot, false);
    if (random_() % 3 == 0) {
      slot.reset();
    } else {
      slot = RandomTexts();
      Feed(r, *slot, true);
    }
    if (op % 250 == 0) Check("after changes");
  }
  Compact();
  Check("after compaction");
  int32_t keyCount = 0;
  int32_t orderErrors = 0;
  f_.index->Keys().CheckOrder(keyCount, orderErrors);
  EXPECT_EQ(orderErrors, 0);
  // One key per (record, distinct word).
  int32_t pairs = 0;
  for (const auto& r : records_) pairs += static_cast<int32_t>(r->Words.size());
  EXPECT_EQ(keyCount, pairs);
}

}  // namespace
}  // namespace cvd

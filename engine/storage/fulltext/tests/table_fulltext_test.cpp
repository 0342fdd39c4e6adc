// Full-text indexes of real level-4 tables with a real dictionary table:
// the index the record operations keep equals a rebuild (and survives a
// close), a rebuild reports its progress and writes its buffer when it
// grows too large, and the edge cases of creating, dropping and searching.
//
// CVD_TEST_SCALE multiplies the number of random record operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/testing/sweep_points.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/foundation/testing/test_scale.h"
#include "engine/storage/fulltext/table_fulltext_list.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/fulltext_result.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/testing/crash_file_system.h"
#include "engine/storage/testing/table/table_session.h"
#include "platform/os/text_codec.h"

namespace cvd {
namespace {

// Column numbers count from 1 in the order of the Create call in SetUp: Nr is 1, Name 2, Notiz 3.
// A column put in before these two shifts both constants.
constexpr int kName = 2, kFulltextNotiz = 3;
// The part that gives the tables of a test session their full-text list.
TCvdTableFullTextFactory& FullTextPart() {
  // A local static, so the reference handed to an engine outlives the session that uses it, and
  // the fixture, the second session and the crash test can share one part.
  static TCvdTableFullTextFactory part{&NewTableFullTextList};
  return part;
}

// (record, keyword, count) of every key of an index.
using TEntries = std::set<std::tuple<int32_t, std::string, int16_t>>;

// The fixture makes an empty table and an empty dictionary in a directory of its own but no
// full-text index. Each test creates the index itself, because it matters whether the records are
// there before the index (the build collects the words) or come after it (the record operations
// do).
class TableFullText : public ::testing::Test {
 protected:
  // The part goes into the engine before a table is opened, since List() later asks the open table
  // for its full-text list. MakeDictionary can report a failure but not stop the test, so its
  // result is checked here with an ASSERT.
  void SetUp() override {
    session.Engine().Add(FullTextPart());
    SetTableDurability(TCvdDurability::Off);
    words = MakeDictionary("Stichworte");
    ASSERT_NE(words, nullptr);
    ASSERT_EQ(session.Create("Kunden.dat",
                             {{"Nr", ctAutoInc, 0}, {"Name", ctString, 60}, {"Notiz", ctMemo, 0}}),
              0);
    table = session.Open("Kunden.dat");
    ASSERT_NE(table, nullptr);
  }
  // The durability is set by a free function, not on the session, so it would stay Off for the
  // tests that run afterwards. The crash test below sets none itself and watches the syncs of the
  // files.
  void TearDown() override { SetTableDurability(TCvdDurability::Full); }

  // Creates and opens a dictionary: column 1 is the word, column 2 its id, the order in which
  // Entries reads them back. It returns a value, which rules out gtest's ASSERT macros here, so
  // failures are noted with EXPECT and a failed open comes back as nullptr.
  TCvdTableRelation* MakeDictionary(const std::string& name) {
    EXPECT_EQ(session.Create(name + ".dat", {{"Wort", ctString, 40}, {"Id", ctAutoInc, 0}}), 0);
    TCvdTableRelation* dictionary = session.Open(name + ".dat");
    if (dictionary != nullptr) {
      // Success is a positive result here, unlike CreateFullTextIndex, which answers 0.
      EXPECT_GT(dictionary->CreateIndex("ByWort", "Wort", nullptr, 0, false), 0);
    }
    return dictionary;
  }

  // Asks the current table on each call, so it stays right after Reopen has replaced the pointer.
  // A reference kept from before a Reopen belongs to the table that was closed.
  TCvdTableFullTextList& List() { return *FullTextOf(*table); }
  int16_t ErrorCode() { return session.Services().ErrorCode(); }
  bool Exists(const std::string& name) {
    return session.Services().DatabaseFileSystem()->FileExists(name);
  }

  // Returns the new record's number, which the tests compare with the next free one. The name goes
  // into the record buffer; the memo travels beside it as blob data under its column number.
  int32_t Append(const std::string& name, const std::string& memo) {
    std::vector<uint8_t> buffer(table->GetRecordSize());
    table->InitRecord(buffer.data());
    table->PutStringValue(buffer.data(), kName, false, name);
    return table->AppendRecord(buffer.data(), {{kFulltextNotiz, memo, u""}});
  }
  // Reads the stored record first, because ModifyRecord takes the old image as well as the new
  // one. The new image starts as a copy, so Nr and the memo's field keep their contents and just
  // the name differs.
  int16_t Modify(int32_t recordNo, const std::string& name, const std::string& memo) {
    std::vector<uint8_t> old(table->GetRecordSize());
    EXPECT_EQ(table->ReadRecord(recordNo, old.data()), 0);
    std::vector<uint8_t> buffer = old;
    table->PutStringValue(buffer.data(), kName, false, name);
    TCvdBlobDataList blobs;
    // An empty memo adds no blob, which leaves the stored memo as it was. This helper therefore
    // cannot clear a memo, and the tests that follow the contents must allow for that.
    if (!memo.empty()) blobs.push_back({kFulltextNotiz, memo, u""});
    return table->ModifyRecord(buffer.data(), old.data(), recordNo, blobs);
  }
  // DeleteRecord wants the record's current image, hence the read. The last record takes over the
  // freed number, so a record number held by a test may name another record afterwards.
  int16_t Delete(int32_t recordNo) {
    std::vector<uint8_t> buffer(table->GetRecordSize());
    EXPECT_EQ(table->ReadRecord(recordNo, buffer.data()), 0);
    return table->DeleteRecord(buffer.data(), recordNo);
  }

  // The keys of index Number with their keywords read from the dictionary.
  TEntries Entries(int32_t number) {
    // Index numbers count from 1. The index must be open: after a Reopen the tests call
    // OpenFullTextIndex, or make a change or a search, before they come here.
    TCvdFulltextIndex& index = *List().GetFullTextIndex(number);
    // The dictionary is found by the name stored in the index and not taken from "words", because
    // some tests have a second index with a dictionary of its own.
    auto* dictionary = dynamic_cast<TCvdTableRelation*>(
        session.RelationOf(static_cast<uint16_t>(session.FindRelation(index.DictionaryName))));
    // The keys hold keyword ids, not words. A build empties the dictionary and fills it again, so
    // ids are no fit basis for comparing an index with its rebuild; the words are.
    std::map<int32_t, std::string> keywords;
    std::vector<uint8_t> record(dictionary->GetRecordSize());
    for (int32_t r = 1; r <= dictionary->GetRecordCount(); ++r) {
      EXPECT_EQ(dictionary->ReadRecord(r, record.data()), 0);
      std::string word;
      int32_t id = 0;
      dictionary->GetStringValue(record.data(), 1, word);
      dictionary->GetIntegerValue(record.data(), 2, id);
      keywords[id] = word;
    }
    TEntries entries;
    uint8_t key[CvdFTIndex::kKeySize] = {};
    // The scan starts from the lowest possible record and keyword id, so a key with a wrong, even
    // negative, number would turn up in the result instead of being skipped.
    CvdFTIndex::EncodeKey({INT32_MIN, INT32_MIN, 0}, key);
    // Both calls write the key they find back into "key", which is also where NextKey goes on
    // from. A result other than 0 ends the scan.
    for (int r = index.FindKeyAtLeast(key); r == 0; r = index.NextKey(key)) {
      const CvdFTIndex::TKey k = CvdFTIndex::DecodeKey(key);
      // Checks that the id still has its word in the dictionary. The entry is inserted even if it
      // has none, with an empty word, so the comparison in the test fails too.
      EXPECT_EQ(keywords.count(k.KeywordId), 1u) << "keyword id " << k.KeywordId;
      entries.insert({k.Record, keywords[k.KeywordId], k.Count});
    }
    return entries;
  }

  // Runs a search through the table, as a caller would, and turns the hits into a set of record
  // numbers counted from 1. With an expected error the callers ignore the set that comes back.
  std::set<int32_t> Search(const std::u16string& name, const std::u16string& condition,
                           int16_t expected = 0) {
    TCvdFulltextResult result("", condition, table->GetRecordCount());
    EXPECT_EQ(table->FullTextSearch(name, condition, 0, 1, result), expected);
    std::set<int32_t> hits;
    for (int32_t r = 1; r <= result.Count(); ++r)
      if (result.IsHit(r)) hits.insert(r);
    return hits;
  }

  // Up to Most - 1 words of Vocabulary, separated by blanks or commas.
  static std::string RandomWords(std::mt19937& random, int most,
                                 const std::vector<std::string>& vocabulary) {
    // The length is drawn once, from 0 to most - 1: text(5) gives 0 to 4 words. Empty texts are
    // wanted, as records without a word must work too, and a word drawn twice gives a key with a
    // count above 1.
    std::string s;
    for (int i = 0, n = static_cast<int>(random() % most); i < n; ++i)
      s += vocabulary[random() % vocabulary.size()] + (random() % 2 ? " " : ", ");
    return s;
  }

  // Closing and opening gives a table whose full-text indexes are not open yet, so what follows
  // relies on what the files hold and not on what the old object remembered.
  void Reopen() {
    ASSERT_EQ(table->Close(), 0);
    table = session.Open("Kunden.dat");
    ASSERT_NE(table, nullptr) << session.Services().ErrorText();
  }

  // The order of these members matters: the session is built from the directory's name, and
  // members are destroyed in reverse, so the session is gone before its directory is.
  testing_support::TTempDirectory dir;
  test::TBareTableSession session{dir.EngineName(), 2172};
  // Both tables come from session.Open and are not deleted by the fixture. "table" changes with
  // each Reopen.
  TCvdTableRelation* words = nullptr;
  TCvdTableRelation* table = nullptr;
};

// The first 20 records reach the index through the build, the later ones through the record
// operations. The result is then compared with itself after a close, with a rebuild, and by a
// search with a plain scan of the records.
TEST_F(TableFullText, TheIndexStaysEqualToARebuildThroughRandomChanges) {
  // A fixed seed: mt19937 yields the same numbers everywhere, so a failing run can be repeated.
  std::mt19937 random(2172);
  // Sixteen words for many records, so that records share words. Taking a word out of one record
  // must leave the keys of the others alone. One word has a letter outside ASCII.
  const std::vector<std::string> vocabulary = {"Auto", "Motor", "Haus", "Garten", "Bahn", "Zug",
                                                "Rad",  "Boot",  "Tür",  "Dach",   "Hof",  "Weg",
                                                "Feld", "Wald",  "See",  "Berg"};
  auto text = [&](int most) { return RandomWords(random, most, vocabulary); };
  for (int i = 0; i < 20; ++i) ASSERT_GT(Append(text(5), text(8)), 0);
  ASSERT_EQ(List().CreateFullTextIndex("Volltext", "Name,Notiz", nullptr, "Stichworte"), 0)
      << session.Services().ErrorText();
  EXPECT_TRUE(Exists("Kunden!Volltext.ift"));
  // The file on disk carries the table's name in front, Kunden!Volltext.ift, while the table's own
  // list of index files holds the part after the "!".
  EXPECT_EQ(table->DataFile().IndexNames().back(), "Volltext.ift");

  const int operations = 300 * testing_support::TestScale();
  for (int i = 0; i < operations; ++i) {
    const int32_t count = table->GetRecordCount();
    const int kind = static_cast<int>(random() % 4);
    // Kinds 0 and 1 append, so about half the operations do. Below five records the kind is
    // ignored and a record is appended, which keeps the table from running empty and the "% count"
    // below from dividing by 0.
    if (kind < 2 || count < 5) {
      ASSERT_GT(Append(text(5), text(8)), 0);
    } else if (kind == 2) {
      // About one change in three passes no memo. The index must then keep the words of the stored
      // memo while it exchanges those of the name.
      ASSERT_EQ(Modify(1 + static_cast<int32_t>(random() % count), text(5),
                       random() % 3 ? text(8) : std::string()),
                0);
    } else {
      // Not the last record, mostly: the last one moves into the hole.
      ASSERT_EQ(Delete(1 + static_cast<int32_t>(random() % count)), 0);
    }
  }
  // Taken before the close and before the rebuild, so this is what the record operations alone
  // have made of the index.
  const TEntries kept = Entries(1);
  // Three empty sets would be equal as well, so the comparisons below prove something only if
  // there are entries.
  ASSERT_FALSE(kept.empty());
  Reopen();
  ASSERT_EQ(table->FullTextIndexCount(), 1);
  // The index has to be opened before its Fields and its keys can be read; counting the indexes
  // works without that.
  ASSERT_TRUE(List().OpenFullTextIndex(1));
  EXPECT_EQ(List().GetFullTextIndex(1)->Fields, "Name,Notiz");
  EXPECT_EQ(Entries(1), kept);
  ASSERT_EQ(List().BuildFullTextIndex(1, nullptr), 0);
  EXPECT_EQ(Entries(1), kept);

  // And what a search finds is what the records hold.
  std::vector<uint8_t> record(table->GetRecordSize());
  std::set<int32_t> expected;
  for (int32_t r = 1; r <= table->GetRecordCount(); ++r) {
    ASSERT_EQ(table->ReadRecord(r, record.data()), 0);
    std::string name, memo;
    table->GetStringValue(record.data(), kName, name);
    table->ReadMemoOf(record.data(), kFulltextNotiz, memo, false, 1 << 20);
    // A substring is enough to find the word, since no other word of the vocabulary contains
    // "Garten". The blank between name and memo stands for the column border. The search below
    // uses small letters and must find the same records.
    if ((name + " " + memo).find("Garten") != std::string::npos) expected.insert(r);
  }
  EXPECT_EQ(Search(u"", u"garten"), expected);
}

// An index learns its columns when it is opened, so the first record change
// after a table is opened must open the index before it collects the words.
TEST_F(TableFullText, TheFirstChangeAfterAnOpenReachesTheIndex) {
  // Each kind of record change gets its turn as the first call after a Reopen. An
  // OpenFullTextIndex or a search put between the two would open the index beforehand and the test
  // would no longer show anything.
  ASSERT_EQ(Append("Haus", "Garten"), 1);
  ASSERT_EQ(Append("Boot", "See"), 2);
  ASSERT_EQ(Append("Wald", "Feld"), 3);
  ASSERT_EQ(List().CreateFullTextIndex("Volltext", "Name,Notiz", nullptr, "Stichworte"), 0);
  Reopen();
  ASSERT_EQ(Append("Zebra", "Giraffe"), 4);
  EXPECT_EQ(Search(u"", u"Zebra"), (std::set<int32_t>{4}));
  EXPECT_EQ(Search(u"", u"Giraffe"), (std::set<int32_t>{4}));
  Reopen();
  // The delete has two jobs in the index: take out Haus and Garten of the old record 1, and move
  // Zebra and Giraffe from number 4 to number 1. The searches below check both.
  ASSERT_EQ(Delete(1), 0);  // record 4 moves to 1
  EXPECT_TRUE(Search(u"", u"Haus").empty());
  EXPECT_TRUE(Search(u"", u"Garten").empty());
  EXPECT_EQ(Search(u"", u"Zebra"), (std::set<int32_t>{1}));
  Reopen();
  // Record 2 still is Boot with the memo See, since the delete above moved record 4 and left 2 and
  // 3 in place.
  ASSERT_EQ(Modify(2, "Schiff", "Meer"), 0);
  EXPECT_TRUE(Search(u"", u"Boot").empty());
  EXPECT_TRUE(Search(u"", u"See").empty());
  EXPECT_EQ(Search(u"", u"Schiff, Meer"), (std::set<int32_t>{2}));
  const TEntries kept = Entries(1);
  ASSERT_EQ(List().BuildFullTextIndex(1, nullptr), 0);
  EXPECT_EQ(Entries(1), kept);
}

// Random appends, modifies and deletes with the table closed and opened
// again between them at random; after every step each of twenty searches
// finds what the same condition finds over a model of the records.
TEST_F(TableFullText, SearchesFollowTheModelThroughReopens) {
  // Again a fixed seed. The vocabulary is plain ASCII this time, because wordsOf below splits and
  // capitalizes byte by byte.
  std::mt19937 random(36);
  const std::vector<std::string> vocabulary = {"Auto", "Motor", "Haus", "Hafen", "Garten", "Bahn",
                                                "Zug",  "Rad",   "Boot", "Dach",  "Hof",    "Weg",
                                                "Feld", "Wald",  "See",  "Berg"};
  auto text = [&](int most) { return RandomWords(random, most, vocabulary); };
  using TWords = std::set<std::string>;
  // The model's own idea of a word: a run of letters, turned into capitals, so that the patterns
  // can be compared without regard to case.
  auto wordsOf = [](const std::string& s) {
    TWords words;
    std::string word;
    // The added blank ends the last word; without it a text ending in a letter would lose that
    // word.
    for (const char c : s + " ") {
      // The cast is needed because isalpha and toupper are undefined for negative values, which a
      // plain char can have.
      if (std::isalpha(static_cast<unsigned char>(c))) {
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      } else if (!word.empty()) {
        words.insert(word);
        word.clear();
      }
    }
    return words;
  };
  // Case-insensitive: "*" any run, "?" one character (patterns in capitals).
  std::function<bool(std::string_view, std::string_view)> matches = [&](std::string_view p,
                                                                        std::string_view w) {
    // A used-up pattern matches a used-up word only. "H?F" against "HAFEN" takes H, A and F, then
    // has "EN" left over and fails; against "HOF" nothing is left and it matches.
    if (p.empty()) return w.empty();
    // The star either ends here or swallows one more character and is tried again. For "*A*" and
    // "HAUS" the first star takes the H, A meets A, and the second star takes "US". The recursion
    // is why "matches" is a named std::function and not a plain lambda.
    if (p[0] == '*') return matches(p.substr(1), w) || (!w.empty() && matches(p, w.substr(1)));
    return !w.empty() && (p[0] == '?' || p[0] == w[0]) && matches(p.substr(1), w.substr(1));
  };
  // A condition as the search gets it, together with the same condition written out over the set
  // of a record's words.
  struct TCondition {
    std::u16string Text;
    std::function<bool(const TWords&)> Holds;
  };
  // The returned test owns a copy of the pattern, because the parameter ends with this call, but
  // refers to "matches", so it must not be used beyond this test body.
  auto has = [&](std::string pattern) {
    return [&matches, pattern](const TWords& words) {
      return std::any_of(words.begin(), words.end(),
                         [&](const std::string& w) { return matches(pattern, w); });
    };
  };
  // Comma and blank both mean "and", "+" and "/" mean "or", "-" means "not". "+" binds tighter
  // than the comma: "Garten, Bahn+Zug" asks for Garten and one of the other two. A bare "-Auto"
  // also hits records that hold no word at all.
  const std::vector<TCondition> conditions = {
      {u"Auto", has("AUTO")},
      {u"motor", has("MOTOR")},
      {u"Auto, Motor", [&](const TWords& w) { return has("AUTO")(w) && has("MOTOR")(w); }},
      {u"Auto Motor", [&](const TWords& w) { return has("AUTO")(w) && has("MOTOR")(w); }},
      {u"Auto+Motor", [&](const TWords& w) { return has("AUTO")(w) || has("MOTOR")(w); }},
      {u"Auto/Haus", [&](const TWords& w) { return has("AUTO")(w) || has("HAUS")(w); }},
      {u"Auto -Motor", [&](const TWords& w) { return has("AUTO")(w) && !has("MOTOR")(w); }},
      {u"Ha*", has("HA*")},
      {u"*a*", has("*A*")},
      {u"H?f", has("H?F")},
      {u"B*", has("B*")},
      {u"-Auto", [&](const TWords& w) { return !has("AUTO")(w); }},
      {u"Garten, Bahn+Zug",
       [&](const TWords& w) { return has("GARTEN")(w) && (has("BAHN")(w) || has("ZUG")(w)); }},
      {u"Rad+Boot, -Dach",
       [&](const TWords& w) { return (has("RAD")(w) || has("BOOT")(w)) && !has("DACH")(w); }},
      {u"Weg Feld Wald",
       [&](const TWords& w) { return has("WEG")(w) && has("FELD")(w) && has("WALD")(w); }},
      {u"See*", has("SEE*")},
      {u"*g", has("*G")},
      {u"Hof+Weg+Feld",
       [&](const TWords& w) { return has("HOF")(w) || has("WEG")(w) || has("FELD")(w); }},
      {u"Wald, -See, -Berg",
       [&](const TWords& w) { return has("WALD")(w) && !has("SEE")(w) && !has("BERG")(w); }},
      {u"Ha?s", has("HA?S")},
  };

  // The model: each record's name and memo, by record number.
  std::vector<std::pair<std::string, std::string>> model;
  // Record r is model[r - 1]. The number Append answers is checked from the start, because the
  // model is useless once the two run apart.
  for (int i = 0; i < 5; ++i) {
    model.emplace_back(text(4), text(6));
    ASSERT_EQ(Append(model.back().first, model.back().second), i + 1);
  }
  ASSERT_EQ(List().CreateFullTextIndex("Volltext", "Name,Notiz", nullptr, "Stichworte"), 0);
  const int steps = 60 * testing_support::TestScale();
  for (int step = 0; step < steps; ++step) {
    // Reopening before about half the steps makes the change sometimes the first after an open and
    // sometimes one on an index that is already open.
    if (random() % 2) Reopen();
    const int32_t count = table->GetRecordCount();
    ASSERT_EQ(count, static_cast<int32_t>(model.size()));
    const int kind = static_cast<int>(random() % 4);
    std::string what;
    // With fewer than four records the step appends, so a delete starts from at least four and
    // leaves at least three.
    if (kind < 2 || count < 4) {
      model.emplace_back(text(4), text(6));
      ASSERT_EQ(Append(model.back().first, model.back().second), count + 1);
      what = "append";
    } else if (kind == 2) {
      const int32_t r = 1 + static_cast<int32_t>(random() % count);
      const std::string name = text(4);
      const std::string memo = random() % 3 ? text(6) : std::string();
      ASSERT_EQ(Modify(r, name, memo), 0);
      model[r - 1].first = name;
      // An empty memo leaves the stored one as it is.
      if (!memo.empty()) model[r - 1].second = memo;
      what = "modify " + std::to_string(r);
    } else {
      const int32_t r = 1 + static_cast<int32_t>(random() % count);
      ASSERT_EQ(Delete(r), 0);
      // The model does what the table does: the last record fills the hole. Deleting 2 of 5 makes
      // record 5 the new record 2. If the last record itself is deleted, the assignment changes
      // nothing and pop_back removes it.
      model[r - 1] = model.back();
      model.pop_back();
      what = "delete " + std::to_string(r);
    }
    for (const TCondition& c : conditions) {
      std::set<int32_t> expected;
      for (size_t r = 0; r < model.size(); ++r) {
        // The model's words are split afresh for each condition; positions count from 0 here and
        // record numbers from 1, hence the r + 1.
        if (c.Holds(wordsOf(model[r].first + " " + model[r].second))) {
          expected.insert(static_cast<int32_t>(r + 1));
        }
      }
      // Stops at the first difference and names the step and its change, since a wrong index would
      // make the later steps fail as well.
      ASSERT_EQ(Search(u"", c.Text), expected)
          << "step " << step << " (" << what << "): " << os::WideToAnsi(c.Text);
    }
  }
}

// An index file keeps the whole 8192-byte tiles its header page and its
// node pages take, and no tile more, empty or not.
TEST_F(TableFullText, AnIndexFileKeepsTheTilesOfItsHeaderAndNodes) {
  // Reads the index file itself, past the engine, and returns its real size beside the size its
  // node count calls for. The table must be flushed before, or the file may lag behind the index
  // in memory.
  auto sizes = [&] {
    std::ifstream in(dir.Native("Kunden!Volltext.ift"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The node count is read at offset 16 and takes four bytes, so a file below 20 bytes has none.
    // The -1 then makes the needed size 0, which matches neither of the 8192 checks.
    const int32_t nodes = bytes.size() < 20 ? -1 : ThvMemory::ReadInteger(bytes.data(), 16);
    // One header page plus the nodes, 4096 bytes each, rounded up to whole tiles. Two nodes need
    // 12288 bytes and so 16384; none or one fits into a single tile of 8192.
    const int64_t needed = (int64_t{nodes + 1} * 4096 + 8191) / 8192 * 8192;
    return std::make_pair(static_cast<int64_t>(bytes.size()), needed);
  };
  ASSERT_EQ(List().CreateFullTextIndex("Volltext", "Name,Notiz", nullptr, "Stichworte"), 0);
  ASSERT_EQ(table->Flush(true), 0);
  EXPECT_EQ(sizes(), std::make_pair(int64_t{8192}, int64_t{8192}));
  // One bracket around the 400 appends. Each record brings a word no other has, w0 to w399, so
  // dictionary and index both grow by an entry per record.
  ASSERT_EQ(table->BeginWrite(), 0);
  for (int i = 0; i < 400; ++i) ASSERT_GT(Append("w" + std::to_string(i), ""), 0);
  ASSERT_EQ(table->EndWrite(), 0);
  ASSERT_EQ(table->Flush(true), 0);
  const auto full = sizes();
  // The index must have outgrown its first tile, otherwise the equality below would say no more
  // than the check of the empty index did.
  EXPECT_GT(full.first, 8192);
  EXPECT_EQ(full.first, full.second);
  Reopen();
  // DeleteAll answers the number of records it removed. The file must then shrink back to the one
  // tile of an empty index, not just be marked empty inside.
  ASSERT_EQ(table->DeleteAll(), 400);
  ASSERT_EQ(table->Flush(true), 0);
  EXPECT_EQ(sizes(), std::make_pair(int64_t{8192}, int64_t{8192}));
}

// Emptying the table must clear the dictionary along with the index, and both must go on working:
// the append afterwards gets record number 1 again, and its word has to find its way into the
// empty dictionary.
TEST_F(TableFullText, DeleteAllEmptiesTheIndexAndItsDictionary) {
  ASSERT_GT(Append("Haus Garten", "Boot"), 0);
  ASSERT_EQ(List().CreateFullTextIndex("Volltext", "Name,Notiz", nullptr, "Stichworte"), 0);
  EXPECT_EQ(Entries(1).size(), 3u);
  ASSERT_EQ(table->DeleteAll(), 1);
  EXPECT_TRUE(Entries(1).empty());
  EXPECT_EQ(words->GetRecordCount(), 0);
  ASSERT_EQ(Append("Haus", ""), 1);
  EXPECT_EQ(Entries(1), (TEntries{{1, "Haus", 1}}));
}

// A rollback replays the changes backwards through the record operations,
// which take the words back out. The table goes back before its dictionary,
// so that the words it takes out still have their keyword ids.
TEST_F(TableFullText, ARollbackTakesTheTransactionsWordsBackOut) {
  for (const char* name : {"Haus Garten", "Boot", "Hof Weg", "Dach"})
    ASSERT_GT(Append(name, ""), 0);
  ASSERT_EQ(List().CreateFullTextIndex("Volltext", "Name,Notiz", nullptr, "Stichworte"), 0);
  const TEntries before = Entries(1);
  // The state is set before the bracket is opened, and the check of HasTransactionLog makes sure
  // that this bracket really keeps a log; without one there would be nothing to roll back.
  session.Services().SetTransactionState(2);
  ASSERT_EQ(table->BeginWrite(), 0);
  ASSERT_TRUE(table->HasTransactionLog());
  ASSERT_EQ(Append("Wald Feld", "See"), 5);
  ASSERT_EQ(Modify(2, "Berg Boot", "Tür"), 0);
  ASSERT_EQ(Delete(1), 0);  // record 5 moves to 1
  // Record 1 is by now the former record 5, so its name turns from "Wald Feld" to "Zug" and the
  // memo See stays. Undoing this works only backwards: first the name, then the delete, which has
  // to move the record back to 5.
  ASSERT_EQ(Modify(1, "Zug", ""), 0);
  // Shows that the transaction did reach the index, so that the equality after the rollback is not
  // there for free.
  EXPECT_NE(Entries(1), before);
  session.Services().SetTransactionState(0);
  ASSERT_EQ(table->Rollback(), 0);
  ASSERT_EQ(table->EndWrite(), 0);
  // The dictionary is a table with a bracket and a log of its own, so it is rolled back
  // separately, and its write locks are given back until none is left.
  ASSERT_EQ(words->Rollback(), 0);
  while (words->WriteLockCount() > 0) words->EndWrite();
  EXPECT_EQ(Entries(1), before);
  // The index equals its earlier state; the rebuild shows that the records do too.
  ASSERT_EQ(List().BuildFullTextIndex(1, nullptr), 0);
  EXPECT_EQ(Entries(1), before);
}

// 2500 is no multiple of 1000, so the closing call at the full count stands apart from the regular
// ones. Creating an index and rebuilding it must report the same steps.
TEST_F(TableFullText, ARebuildReportsEveryThousandRecords) {
  for (int i = 0; i < 2500; ++i) ASSERT_GT(Append(i % 2 ? "Haus" : "Garten", ""), 0);
  std::vector<std::pair<int32_t, int32_t>> calls;
  auto progress = [&](int32_t done, int32_t count) { calls.emplace_back(done, count); };
  ASSERT_EQ(List().CreateFullTextIndex("Volltext", "Name", progress, "Stichworte"), 0);
  const std::vector<std::pair<int32_t, int32_t>> expected = {
      {0, 2500}, {1000, 2500}, {2000, 2500}, {2500, 2500}};
  EXPECT_EQ(calls, expected);
  calls.clear();
  ASSERT_EQ(List().BuildFullTextIndex(1, progress), 0);
  EXPECT_EQ(calls, expected);
  // Odd values of i gave Haus, which is half of the 2500 records.
  EXPECT_EQ(Search(u"Volltext", u"Haus").size(), 1250u);
}

// 1100 records of 101 words each that no other record has: without a flush
// on the way 101 000 changes would wait at record 1000.
TEST_F(TableFullText, ARebuildWritesItsBufferBeyondOneHundredThousandChanges) {
  for (int r = 1; r <= 1100; ++r) {
    std::string memo;
    // The "x" keeps the words apart: without it, record 1 with word 10 and record 11 with word 0
    // would both give w110. The number of distinct words would then be smaller than the checks
    // below assume.
    for (int w = 0; w < 101; ++w) memo += "w" + std::to_string(r) + "x" + std::to_string(w) + " ";
    ASSERT_EQ(Append("", memo), r);
  }
  // Stays -1 if the progress never reports record 1000, which the check for more than 0 then
  // catches.
  int32_t pendingAt1000 = -1;
  auto progress = [&](int32_t done, int32_t) {
    // The callback runs in the middle of the build, when the index is already entry 1 of the list,
    // and asks it for the changes not yet written.
    if (done == 1000) pendingAt1000 = FullTextOf(*table)->GetFullTextIndex(1)->PendingChanges();
  };
  ASSERT_EQ(List().CreateFullTextIndex("Volltext", "Notiz", progress, "Stichworte"), 0);
  // Both bounds matter: above 0 shows that changes are still being collected, below the limit
  // shows that the 101 000 collected so far have been written out at least once.
  EXPECT_GT(pendingAt1000, 0);
  EXPECT_LT(pendingAt1000, TCvdTableFullTextList::kBuildFlushLimit);
  EXPECT_EQ(words->GetRecordCount(), 1100 * 101);
  // One word of the first record and one of the last, so words from both ends of the build must
  // have arrived, whichever flush wrote them.
  EXPECT_EQ(Search(u"", u"w1x0"), (std::set<int32_t>{1}));
  EXPECT_EQ(Search(u"", u"w1100x100"), (std::set<int32_t>{1100}));
}

// Two sessions write one table: each sees the other's words and the other's
// new index at its next bracket, and the index stays equal to a rebuild.
TEST_F(TableFullText, TwoSessionsKeepOneIndex) {
  // A second session on the same directory, with another number than the fixture's 2172. It has an
  // engine of its own, which needs the full-text part as well.
  test::TBareTableSession other(dir.EngineName(), 2173);
  other.Engine().Add(FullTextPart());
  // Without the sessions' unlock threads a table keeps its lock level after
  // a bracket: each step gives the levels back, as the unlock thread would.
  auto idle = [](test::TBareTableSession& s) {
    // Handles of dropped relations stay empty, so every handle is looked at.
    for (uint16_t h = 1; h < 255; ++h) {
      // The cast gives nullptr for an empty handle as well as for a relation that is not a table,
      // and both are passed over.
      auto* t = dynamic_cast<TCvdTableRelation*>(s.RelationOf(h));
      if (t != nullptr && t->IsOpen()) t->LowerLockLevel();
    }
  };
  ASSERT_EQ(Append("Haus", "Garten"), 1);
  ASSERT_EQ(List().CreateFullTextIndex("Namen", "Name", nullptr, "Stichworte"), 0);
  idle(session);
  TCvdTableRelation* theirs = other.Open("Kunden.dat");
  ASSERT_NE(theirs, nullptr) << other.Services().ErrorText();
  ASSERT_EQ(theirs->FullTextIndexCount(), 1);
  std::vector<uint8_t> record(theirs->GetRecordSize());
  // The counterpart of Append for the other session. The buffer is shared between the calls, which
  // is fine because InitRecord sets it up anew each time, and the lock levels are given back
  // before the next step here.
  auto appendThere = [&](const std::string& name, const std::string& memo) {
    theirs->InitRecord(record.data());
    theirs->PutStringValue(record.data(), kName, false, name);
    const int32_t r = theirs->AppendRecord(record.data(), {{kFulltextNotiz, memo, u""}});
    idle(other);
    return r;
  };
  ASSERT_EQ(appendThere("Boot Haus", "Dach"), 2);
  ASSERT_EQ(Append("Hof", "Weg"), 3);
  ASSERT_NE(MakeDictionary("Stichworte2"), nullptr);
  // The second index is made while the other session has the table open with one index. That
  // session learns of it in its next append, and its words See and Berg must already go into it.
  ASSERT_EQ(List().CreateFullTextIndex("Notizen", "Notiz", nullptr, "Stichworte2"), 0);
  idle(session);
  ASSERT_EQ(appendThere("Zug", "See Berg"), 4);
  EXPECT_EQ(theirs->FullTextIndexCount(), 2);
  // This session now changes a record the other one appended, so it must take Boot, Haus and Dach
  // out of indexes it did not write those words to itself.
  ASSERT_EQ(Modify(2, "Wald", "Feld"), 0);
  idle(session);
  std::vector<uint8_t> old(theirs->GetRecordSize());
  ASSERT_EQ(theirs->ReadRecord(1, old.data()), 0);
  ASSERT_EQ(theirs->DeleteRecord(old.data(), 1), 0);  // record 4 moves to 1
  idle(other);

  // The searches here see the delete there.

  EXPECT_EQ(Search(u"Namen", u"Haus"), (std::set<int32_t>{}));
  // By now record 1 is Zug with See Berg, record 2 is Wald with Feld and record 3 is Hof with Weg.
  // Haus stood in the old records 1 and 2, and both are gone or changed.
  EXPECT_EQ(Search(u"Namen", u"Zug"), (std::set<int32_t>{1}));
  EXPECT_EQ(Search(u"Notizen", u"See"), (std::set<int32_t>{1}));
  EXPECT_EQ(Search(u"Notizen", u"Feld"), (std::set<int32_t>{2}));
  for (int32_t n = 1; n <= 2; ++n) {
    const TEntries kept = Entries(n);
    ASSERT_EQ(List().BuildFullTextIndex(n, nullptr), 0);
    EXPECT_EQ(Entries(n), kept) << n;
  }
}

TEST_F(TableFullText, AColumnThatDoesNotExistLeavesNoEntryAndNoFile) {
  // The call's own result, -18, says that the index was not created; the session's error code,
  // -14, and its message give the reason.
  EXPECT_EQ(List().CreateFullTextIndex("Volltext", "Name,Fehlt", nullptr, "Stichworte"), -18);
  EXPECT_EQ(ErrorCode(), -14);
  EXPECT_EQ(session.Services().GetErrorMessage(), "\"Fehlt\" ist kein Datenfeld");
  EXPECT_EQ(table->FullTextIndexCount(), 0);
  EXPECT_FALSE(Exists("Kunden!Volltext.ift"));
  // The count above comes from the table in memory; after a Reopen it shows that the table's file
  // has no entry left behind either.
  Reopen();
  EXPECT_EQ(table->FullTextIndexCount(), 0);
}

TEST_F(TableFullText, AnExistingFileIsRefusedBeforeTheDictionaryIsTouched) {
  // A file lies under the name the new index would take, so the name itself is fine but its place
  // is occupied.
  std::ofstream(dir.Native("Kunden!Alt.ift")) << "x";
  EXPECT_EQ(List().NewFullTextIndex("Alt", "Name", nullptr, "Woerter"), -22);
  EXPECT_EQ(session.FindRelation("Woerter"), 0);
  EXPECT_FALSE(Exists("Woerter.dat"));
  // The same call with a free name gets as far as the missing dictionary and fails with another
  // code. This shows that the -22 above came from the file and was found first.
  EXPECT_EQ(List().NewFullTextIndex("Neu", "Name", nullptr, "Woerter"), -88);
  EXPECT_EQ(table->FullTextIndexCount(), 0);
}

TEST_F(TableFullText, NamesThatCannotBeFileNamesAreRefusedWith176) {
  // The last one's file name would be longer than any file name can be.
  for (const std::string& name : std::vector<std::string>{
           "", "a/b", "..\\x", "x:y", "a*", "a?", "ab\x01", "..", std::string(250, 'x')}) {
    // Puts the refused name into the failure message. Each name must give the same pair: -18 from
    // the call and the bad-name code in the session.
    SCOPED_TRACE(name);
    EXPECT_EQ(List().CreateFullTextIndex(name, "Name", nullptr, "Stichworte"), -18);
    EXPECT_EQ(ErrorCode(), -kErrBadIndexName);
  }
  EXPECT_EQ(table->FullTextIndexCount(), 0);
}

TEST_F(TableFullText, SearchesByNameAndTheFirstIndexForAnEmptyName) {
  // Sized for 0 records, since the table is still empty and the search has to fail for want of an
  // index before it comes to any hits.
  TCvdFulltextResult none("", u"x", 0);
  EXPECT_EQ(table->FullTextSearch(u"", u"Haus", 0, 1, none), -6);
  EXPECT_EQ(session.Services().GetErrorMessage(), "Index \"<full-text index>\" nicht vorhanden");
  // The two records hold the same words in swapped columns, so a hit tells which of the two
  // indexes was searched: record 1 for the names, record 2 for the memos.
  ASSERT_EQ(Append("Haus", "Garten"), 1);
  ASSERT_EQ(Append("Garten", "Haus"), 2);
  // A build empties its dictionary first: each index has its own.
  ASSERT_NE(MakeDictionary("Stichworte2"), nullptr);
  ASSERT_EQ(List().CreateFullTextIndex("Namen", "Name", nullptr, "Stichworte"), 0);
  ASSERT_EQ(List().CreateFullTextIndex("Notizen", "Notiz", nullptr, "Stichworte2"), 0);
  ASSERT_EQ(table->RebuildFullTextIndexes(), 0);
  EXPECT_EQ(Search(u"", u"Haus"), (std::set<int32_t>{1}));
  EXPECT_EQ(Search(u"Namen", u"Haus"), (std::set<int32_t>{1}));
  // Index names are found regardless of case.
  EXPECT_EQ(Search(u"notizen", u"Haus"), (std::set<int32_t>{2}));
  Search(u"Fehlt", u"Haus", -6);
  EXPECT_EQ(ErrorCode(), -6);
}

TEST_F(TableFullText, AnIndexWhoseDictionaryIsGoneCannotBeSearched) {
  ASSERT_EQ(Append("Haus", ""), 1);
  ASSERT_EQ(List().CreateFullTextIndex("Volltext", "Name", nullptr, "Stichworte"), 0);
  ASSERT_EQ(table->Close(), 0);
  // The dictionary is closed as well before its files are deleted: the table itself and its index
  // ByWort, which carries the table's name before the "!".
  ASSERT_EQ(words->Close(), 0);
  for (const char* file : {"Stichworte.dat", "Stichworte!ByWort.ind"}) {
    ASSERT_TRUE(session.Services().DatabaseFileSystem()->DeleteFile(file)) << file;
  }
  // The table must open without its dictionary. Just the things that need the index fail:
  // searching, opening and rebuilding it, each with an answer of its own.
  table = session.Open("Kunden.dat");
  ASSERT_NE(table, nullptr);
  // The session error of the failed open stays: the table is not found.
  Search(u"", u"Haus", -9999);
  EXPECT_EQ(ErrorCode(), -37);
  EXPECT_FALSE(List().OpenFullTextIndex(1));
  EXPECT_EQ(List().BuildFullTextIndex(1, nullptr), -6);
}

TEST_F(TableFullText, DroppingTheFirstOfTwoRenumbersTheSecond) {
  ASSERT_EQ(Append("Haus", "Garten"), 1);
  ASSERT_NE(MakeDictionary("Stichworte2"), nullptr);
  ASSERT_EQ(List().CreateFullTextIndex("Namen", "Name", nullptr, "Stichworte"), 0);
  ASSERT_EQ(List().CreateFullTextIndex("Notizen", "Notiz", nullptr, "Stichworte2"), 0);
  // Indexes are numbered from 1 in the order of their creation, so 0 can mean "not found" below.
  ASSERT_EQ(table->FindFullTextIndex("NOTIZEN"), 2);
  ASSERT_EQ(List().DropFullTextIndex(1), 0);
  EXPECT_EQ(table->FindFullTextIndex("Notizen"), 1);
  EXPECT_EQ(table->FindFullTextIndex("Namen"), 0);
  EXPECT_FALSE(Exists("Kunden!Namen.ift"));
  EXPECT_TRUE(Exists("Kunden!Notizen.ift"));
  // After the drop, the words of a new record must go to the index that is now number 1, by its
  // own column: Weg from the memo is found, Hof from the name is not.
  ASSERT_EQ(Append("Hof", "Weg"), 2);
  Reopen();
  ASSERT_EQ(table->FullTextIndexCount(), 1);
  EXPECT_EQ(table->FindFullTextIndex("Notizen"), 1);
  EXPECT_EQ(Search(u"", u"Weg"), (std::set<int32_t>{2}));
  EXPECT_EQ(Search(u"", u"Hof"), (std::set<int32_t>{}));
}

TEST_F(TableFullText, RenamingTheTableTakesItsIndexFilesAlong) {
  ASSERT_EQ(Append("Haus", "Garten"), 1);
  ASSERT_EQ(List().CreateFullTextIndex("Volltext", "Name,Notiz", nullptr, "Stichworte"), 0);
  // The table stays open over the rename, and the search below has to work on the renamed index
  // file without a Reopen.
  ASSERT_EQ(table->RenameTable("Kunden2"), 0);
  EXPECT_FALSE(Exists("Kunden!Volltext.ift"));
  EXPECT_TRUE(Exists("Kunden2!Volltext.ift"));
  EXPECT_EQ(Search(u"", u"Garten"), (std::set<int32_t>{1}));
}

// What the keyword-link search of a level-3 table was given.
struct TLinkSearchCall {
  TCvdRelation* Dictionary = nullptr;
  std::u16string Text;
  std::array<uint16_t, kKeywordLinkTableSlots> LinkTables{};
  std::string WordChars;
  int Calls = 0;
} linkSearchCall;

// The part takes a plain function pointer, which can carry no state, so the arguments are kept in
// the global above for the test to look at. Text and word characters are copied, because the views
// end with the call.
int32_t FakeLinkSearch(TCvdRelation&, TCvdRelation& dictionary, std::u16string_view text,
                       TCvdBitArray& result, uint16_t,
                       const std::array<uint16_t, kKeywordLinkTableSlots>& linkTables,
                       std::u16string_view, std::string_view wordChars) {
  linkSearchCall = {&dictionary, std::u16string(text), linkTables, std::string(wordChars),
                    linkSearchCall.Calls + 1};
  result.SetBit(1, true);  // record 2
  // The test expects this 1 to come back unchanged from FullTextSearch.
  return 1;
}

TEST_F(TableFullText, BelowLevelFourTheRelationColumnLeadsToTheKeywordLinks) {
  // Built by hand instead of with Create, because the level has to be chosen: PrepareCreate(3)
  // makes a table that has no full-text indexes but a relation column leading to its dictionary.
  TCvdTableRelation& old = session.NewTable("Alt.dat", 0x10F);
  old.PrepareCreate(3);
  ASSERT_EQ(old.DataFile().AddColumn("Name", ctString, 20, 0, "", ""), 0);
  ASSERT_EQ(old.DataFile().AddColumn("Stich", ctRelation, 0, 0, "Stichworte", ""), 0);
  TCvdNamedDefs keys, foreignKeys;
  ASSERT_EQ(old.CreateFiles(keys, foreignKeys), 0) << session.Services().ErrorText();
  TCvdTableRelation* level3 = session.Open("Alt.dat");
  ASSERT_NE(level3, nullptr) << session.Services().ErrorText();
  // Three records, so that the one hit, record 2, has a neighbour on each side that must not be
  // hit.
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> record(level3->GetRecordSize());
    level3->InitRecord(record.data());
    ASSERT_GT(level3->AppendRecord(record.data()), 0);
  }
  // The session's link handling sets the handles; "table" stands in for
  // the relation table here.
  auto& def = dynamic_cast<TCvdAdlColumnDef&>(level3->GetColumnDef(2));
  // Two handles are set and the last is 0. The checks below expect the search to receive the first
  // as a global handle and the slot after it as 0.
  def.SetLinkHandles(table->Handle(), words->Handle(), 0);
  TCvdKeywordLinkSearchPart fake{&FakeLinkSearch};
  session.Engine().Add(fake);
  // An empty name must lead to the first relation column, Stich, although it is column 2 of the
  // table.
  for (const char16_t* name : {u"Stich", u""}) {
    SCOPED_TRACE(os::WideToAnsi(name));
    TCvdFulltextResult result("", u"Haus", 3);
    // With all records set beforehand, mode 1 must also take away those the search did not find,
    // not just add the hit.
    result.SetAll();
    EXPECT_EQ(level3->FullTextSearch(name, u"Haus", 0, 1, result), 1);
    EXPECT_EQ(linkSearchCall.Dictionary, words);
    EXPECT_EQ(linkSearchCall.Text, u"Haus");
    EXPECT_EQ(linkSearchCall.LinkTables[0], table->GetGlobalHandle());
    EXPECT_EQ(linkSearchCall.LinkTables[1], 0);
    EXPECT_EQ(linkSearchCall.WordChars, "_0123456789");
    EXPECT_FALSE(result.IsHit(1));
    EXPECT_TRUE(result.IsHit(2));
    // Mode 6 keeps only the hits; other modes leave the result alone.
    result.SetAll();
    // Records 1 and 3 are set and the search finds 2, so nothing is common to both and mode 6 must
    // leave no hit.
    result.RemoveHit(2);
    EXPECT_EQ(level3->FullTextSearch(name, u"Haus", 0, 6, result), 1);
    EXPECT_EQ(result.IsHit(1) || result.IsHit(2) || result.IsHit(3), false);
    result.SetAll();
    EXPECT_EQ(level3->FullTextSearch(name, u"Haus", 0, 3, result), 1);
    EXPECT_TRUE(result.IsHit(1) && result.IsHit(3));
  }
  // "fake" belongs to this test body, while the engine lives on with the fixture's session, so the
  // part is taken out before it ends.
  session.Engine().Remove<TCvdKeywordLinkSearchPart>();
}

TEST_F(TableFullText, BelowLevelFourANameThatIsNoRelationColumnAnswersSix) {
  TCvdTableRelation& old = session.NewTable("Alt.dat", 0x10F);
  old.PrepareCreate(3);
  ASSERT_EQ(old.DataFile().AddColumn("Name", ctString, 20, 0, "", ""), 0);
  TCvdNamedDefs keys, foreignKeys;
  ASSERT_EQ(old.CreateFiles(keys, foreignKeys), 0);
  TCvdTableRelation* level3 = session.Open("Alt.dat");
  ASSERT_NE(level3, nullptr);
  TCvdFulltextResult result("", u"Haus", 0);
  // Three ways to have no relation column: one of another type, a name that does not exist, and an
  // empty name on a table without such a column. The answer is the same for each.
  for (const char16_t* name : {u"Name", u"Fehlt", u""}) {
    SCOPED_TRACE(os::WideToAnsi(name));
    EXPECT_EQ(level3->FullTextSearch(name, u"Haus", 0, 1, result), -6);
    EXPECT_EQ(ErrorCode(), -6);
  }
}

}  // namespace
}  // namespace cvd

namespace cvd::test {
namespace {

// A write bracket of record operations that dies at every change to the
// files (its dictionary's flushes included): whoever opens the table next
// finds the records and the index file of the same moment, so the index
// equals a rebuild. The tables are made once and copied for every cut. A
// first run without a cut counts the changes; by default the cuts are the
// first and last few, the first of every phase (each kind of change to each
// kind of file, before and after that file's sync: records, index file,
// dictionary, journals) and a stride through the rest whose offset moves from run to run; at
// CVD_TEST_SCALE >= 10 every change.
TEST(TableFullTextCrash, TheIndexFileNeverFallsOutOfStepWithTheRecords) {
  testing_support::TTempDirectory made;
  {
    // The block closes the creator before the files are copied, so that the copies start from a
    // finished state.
    TBareTableSession creator(made.EngineName(), 1);
    creator.Engine().Add(FullTextPart());
    ASSERT_EQ(creator.Create("Stichworte.dat", {{"Wort", ctString, 40}, {"Id", ctAutoInc, 0}}),
              0);
    ASSERT_GT(creator.Open("Stichworte.dat")->CreateIndex("ByWort", "Wort", nullptr, 0, false),
              0);
    ASSERT_EQ(creator.Create("Kunden.dat", {{"Nr", ctAutoInc, 0}, {"Name", ctString, 60}}), 0);
    TCvdTableRelation* table = creator.Open("Kunden.dat");
    std::vector<uint8_t> record(table->GetRecordSize());
    // The last name holds one word twice, so that a count above 1 is among the entries.
    for (const char* name : {"Haus Garten", "Boot", "Haus Haus"}) {
      table->InitRecord(record.data());
      table->PutStringValue(record.data(), 2, false, name);
      ASSERT_GT(table->AppendRecord(record.data()), 0);
    }
    ASSERT_EQ(FullTextOf(*table)->CreateFullTextIndex("Volltext", "Name", nullptr, "Stichworte"),
              0);
  }
  // Set once a run gets through the bracket without meeting its cut. This ends the loop, and the
  // last line of the test demands it.
  bool finished = false;
  std::vector<int64_t> points{0};  // 0: the run without a cut
  // "points" grows while it is worked through: the run without a cut appends the sweep, and the
  // end may add further points. The limit of 400 stops a sweep that would not end, and "finished"
  // then stays false.
  for (size_t next = 0; !finished && next < points.size() && points[next] < 400; ++next) {
    const int64_t point = points[next];
    SCOPED_TRACE(point);
    testing_support::TTempDirectory dir;
    for (const auto& entry : std::filesystem::directory_iterator(made.Native()))
      std::filesystem::copy_file(entry.path(), dir.Native(entry.path().filename().string()));
    {
      // The session owns the file system it gets from this factory; the pointer just watches it
      // and is valid as long as "writer" lives. If the factory is called again, the first one
      // remains the one that is cut.
      TCrashFileSystem* crash = nullptr;
      TBareTableSession writer(dir.EngineName(), 2, [&crash](ThvFileSystem& target) {
        auto files = std::make_unique<TCrashFileSystem>(target);
        if (crash == nullptr) crash = files.get();
        return files;
      });
      writer.Engine().Add(FullTextPart());
      TCvdTableRelation* table = writer.Open("Kunden.dat");
      ASSERT_NE(table, nullptr);
      // The index is opened before the cut is set, and the events so far are left out of the
      // count, so the points refer to changes of the bracket alone.
      ASSERT_TRUE(FullTextOf(*table)->OpenFullTextIndex(1));
      const size_t firstEvent = crash->Events().size();
      crash->CrashAt(point, point % 2 == 0, TCrashKind::Dead);
      ASSERT_EQ(table->BeginWrite(), 0);
      std::vector<uint8_t> record(table->GetRecordSize());
      table->InitRecord(record.data());
      table->PutStringValue(record.data(), 2, false, "Wald Feld Haus");
      // From here on the results are not checked, because after the cut the calls may fail. What
      // counts is what the reader finds later.
      table->AppendRecord(record.data());
      std::vector<uint8_t> old(table->GetRecordSize());
      table->ReadRecord(1, old.data());
      record = old;
      table->PutStringValue(record.data(), 2, false, "See Berg");
      table->ModifyRecord(record.data(), old.data(), 1);
      table->ReadRecord(2, old.data());
      // Completes the bracket: the appended record 4 moves to 2, so an untouched run ends with See
      // Berg, Wald Feld Haus and Haus Haus.
      table->DeleteRecord(old.data(), 2);
      table->EndWrite();
      if (point == 0) {
        // One past the last change is the run the cut never meets.
        const std::vector<std::string> phases = crash->ChangePhases(firstEvent);
        // With 30 changes, say, the sweep covers 1 to 31, and at 31 nothing is cut.
        const auto sweep = testing_support::SweepPoints(1, int64_t(phases.size()) + 1, phases);
        EXPECT_EQ(sweep.PhasesVisited, sweep.Phases);
        points.insert(points.end(), sweep.Points.begin(), sweep.Points.end());
        // The counting run leaves nothing to check. Its task was to fill "points".
        continue;
      }
      finished = !crash->Crashed();
      // A run with a change more than the counted ones goes on to the end.
      if (next + 1 == points.size()) points.push_back(point + 1);
    }
    // The writer is gone by now, so the reader depends on the files alone and opens them as the
    // next user after the cut would.
    TBareTableSession reader(dir.EngineName(), 3);
    reader.Engine().Add(FullTextPart());
    TCvdTableRelation* table = reader.Open("Kunden.dat");
    ASSERT_NE(table, nullptr) << reader.Services().ErrorText();
    TCvdTableRelation* words = reader.Open("Stichworte.dat");
    ASSERT_NE(words, nullptr);
    TCvdTableFullTextList& list = *FullTextOf(*table);
    ASSERT_TRUE(list.OpenFullTextIndex(1)) << reader.Services().ErrorText();
    // The same reading of the index as Entries in the fixture, which this test does not have:
    // words in place of ids, so that a rebuild may hand out new ones.
    auto entries = [&] {
      std::map<int32_t, std::string> keywords;
      std::vector<uint8_t> record(words->GetRecordSize());
      for (int32_t r = 1; r <= words->GetRecordCount(); ++r) {
        words->ReadRecord(r, record.data());
        std::string word;
        int32_t id = 0;
        words->GetStringValue(record.data(), 1, word);
        words->GetIntegerValue(record.data(), 2, id);
        keywords[id] = word;
      }
      std::set<std::tuple<int32_t, std::string, int16_t>> found;
      TCvdFulltextIndex& index = *list.GetFullTextIndex(1);
      uint8_t key[CvdFTIndex::kKeySize] = {};
      CvdFTIndex::EncodeKey({INT32_MIN, INT32_MIN, 0}, key);
      for (int r = index.FindKeyAtLeast(key); r == 0; r = index.NextKey(key)) {
        const CvdFTIndex::TKey k = CvdFTIndex::DecodeKey(key);
        EXPECT_EQ(keywords.count(k.KeywordId), 1u) << "keyword id " << k.KeywordId;
        found.insert({k.Record, keywords[k.KeywordId], k.Count});
      }
      return found;
    };
    // Read before the rebuild, which would replace the very state the cut has left behind.
    const auto kept = entries();
    const int32_t count = table->GetRecordCount();
    // One append and one delete: the count alone cannot tell the two apart.
    EXPECT_EQ(count, 3);
    ASSERT_EQ(list.BuildFullTextIndex(1, nullptr), 0);
    EXPECT_EQ(entries(), kept);
    if (finished) {
      // Without a cut the new words must be there. Otherwise a bracket whose changes were lost
      // entirely would pass too, as its index would also equal a rebuild.
      EXPECT_EQ(kept.count({1, "See", 1}), 1u);
    }
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace cvd::test

// The full-text index: word splitting, the keyword buffer and Flush, the
// dictionary rules, the keyword scan, the file's header and key layout, and
// failures on create, open and lock.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/crypto/table_encryption.h"
#include "engine/storage/fulltext/tests/index_fixture.h"
#include "platform/os/text_codec.h"

namespace cvd {
namespace CvdFTIndex {
// For readable failures.
void PrintTo(const TKey& k, std::ostream* os) {
  *os << "{" << k.Record << "," << k.KeywordId << "," << k.Count << "}";
}
}  // namespace CvdFTIndex

namespace {

using test::FulltextFixture;
using Key = CvdFTIndex::TKey;

// ---------------------------------------------------------------------------
// Word splitting

TEST(FindWord, SplitsAtTheDelimiterSet) {
  // The texts are ANSI bytes. The wildcards * and ? stay inside a word, so search patterns come
  // through whole. The literals are broken after \xB0 and \xA7 because a hex escape takes every
  // hex digit that follows: the C or b of the next word would become part of the escape.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"e-mail: Anna.Schmidt@example", {"e", "mail", "Anna", "Schmidt", "example"}},
      {"", {}},
      {" \t\r\n.,;", {}},
      {"Hau* ?x M\xFCller 12,5 \xB0"
       "C a\xA7"
       "b \xB4q",
       {"Hau*", "?x", "M\xFCller", "12", "5", "C", "a", "b", "q"}},
      {"(a)[b]{c}=d~e'f#g|h^i!j\"k$l%m&n/o\\p`q+r",
       {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r"}},
  };
  for (const auto& [text, expected] : cases) {
    std::vector<std::string> narrow;
    std::vector<std::string> wide;
    const std::u16string wideText = os::AnsiToWide(text);
    // Positions count from 1 and stop is the place just after the word. For the "e" of "e-mail"
    // start is 1 and stop is 2, so substr(0, 1) cuts it out, and the next search begins at stop.
    int32_t start = 1;
    int32_t stop = 0;
    while (CvdFTIndex::FindWord(text, start, stop)) {
      narrow.push_back(
          text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(stop - start)));
      start = stop;
    }
    start = 1;
    while (CvdFTIndex::FindWordW(wideText, start, stop)) {
      wide.push_back(os::WideToAnsi(
          wideText.substr(static_cast<size_t>(start - 1), static_cast<size_t>(stop - start))));
      start = stop;
    }
    EXPECT_EQ(narrow, expected) << text;
    EXPECT_EQ(wide, expected) << text;
  }
}

// ---------------------------------------------------------------------------
// Buffer and Flush

TEST(FulltextIndex, CountsOccurrencesPerRecordAcrossColumns) {
  // Both settings of the dictionary's wide flag must give the same ids and keys.
  for (bool wide : {true, false}) {
    FulltextFixture f(wide);
    f.Add(7, "Haus Haus", u"haus, Garten");
    EXPECT_GT(f.index->PendingChanges(), 0);
    f.Flush();
    EXPECT_EQ(f.index->PendingChanges(), 0);
    const int32_t haus = f.dict->IdOf(u"Haus");
    const int32_t garten = f.dict->IdOf(u"Garten");
    ASSERT_NE(haus, 0);
    EXPECT_EQ(f.dict->Records().size(), 2u) << "Unindexed columns stay out";
    // Flush takes the words in collation order, so Garten gets the first id.
    EXPECT_EQ(garten, 1);
    // Haus stands twice in column 2 and once, in lower case, in column 5, which makes 3 in a
    // single key.
    EXPECT_EQ(f.Keys(), (std::vector<Key>{{7, garten, 1}, {7, haus, 3}}));
    EXPECT_FALSE(f.dict->InWrite());
  }
}

// A removed word lowers the count in its key, and the key goes when the count reaches 0. Auto of
// record 1 starts at 2, drops to 1 with the first removal and to 0 with the second; Motor drops
// from 1 to 0 at once, while record 2 keeps its own key.
TEST(FulltextIndex, RemovingWordsDeletesTheirKeys) {
  FulltextFixture f;
  f.Add(1, "Auto Motor Auto");
  f.Add(2, "Motor");
  f.Flush();
  const int32_t autoId = f.dict->IdOf(u"Auto");
  const int32_t motor = f.dict->IdOf(u"Motor");
  f.Remove(1, "Auto");
  f.Flush();
  EXPECT_EQ(f.Keys(), (std::vector<Key>{{1, autoId, 1}, {1, motor, 1}, {2, motor, 1}}));
  f.Remove(1, "Auto Motor");
  // A word never indexed for the record inserts no key but enters the
  // dictionary.
  f.Remove(2, "Fahrrad");
  f.Flush();
  EXPECT_EQ(f.Keys(), (std::vector<Key>{{2, motor, 1}}));
  EXPECT_NE(f.dict->IdOf(u"Fahrrad"), 0);
}

TEST(FulltextIndex, ARecordChangedTwiceBetweenFlushesEndsRight) {
  FulltextFixture f;
  f.Add(1, "Rad");
  f.Flush();
  // Record 1 gets Rad twice, record 2 touches Rad, then record 1 loses it:
  // the two items of record 1 in Rad's chain must cancel.
  f.Remove(1, "Rad");
  f.Add(1, "Rad Rad");
  f.Add(2, "Rad");
  f.Remove(1, "Rad Rad");
  f.Add(1, "Zug");
  f.Flush();
  const int32_t rad = f.dict->IdOf(u"Rad");
  const int32_t zug = f.dict->IdOf(u"Zug");
  // Record 1 had Rad once in the file; minus 1, plus 2, minus 2 leaves 0, so its key is gone. The
  // keys are ordered by keyword id before record, which puts record 2 ahead of record 1.
  EXPECT_EQ(f.Keys(), (std::vector<Key>{{2, rad, 1}, {1, zug, 1}}));
}

TEST(FulltextIndex, WithoutDictionaryUpdatesUnknownWordsLeaveNoTrace) {
  FulltextFixture f;
  f.Add(1, "Auto");
  f.Flush();
  // Switched off only after Auto has an id, so the second flush meets one word the dictionary
  // knows and one it does not.
  f.index->UpdateDictionary = false;
  f.Add(2, "Auto Boot");
  f.Flush();
  const int32_t autoId = f.dict->IdOf(u"Auto");
  EXPECT_EQ(f.dict->IdOf(u"Boot"), 0);
  EXPECT_EQ(f.Keys(), (std::vector<Key>{{1, autoId, 1}, {2, autoId, 1}}));
  EXPECT_EQ(f.dict->Records().size(), 1u);
}

TEST(FulltextIndex, WordsMatchTheDictionaryByCollationAndColumnLength) {
  FulltextFixture f(true, nullptr, 6);
  // The literals are broken after \xDF because the hex escape would otherwise take in the letter e
  // that follows.
  f.Add(1,
        "STRASSE Stra\xDF"
        "e strasse Stra\xDF"
        "enbahn");
  f.Flush();
  // Cut to six characters Straßenbahn is Straße; "ß" is one "s" here, so
  // STRASSE is a word of its own.
  ASSERT_EQ(f.dict->Records().size(), 2u);
  EXPECT_EQ(f.dict->Records()[0].Keyword, u"Stra\u00DFe");
  EXPECT_EQ(f.dict->Records()[1].Keyword, u"STRASS");
  // The keyword length of 6 cuts STRASSE and strasse to one word and Straßenbahn to Straße, so
  // each of the two words counts 2.
  EXPECT_EQ(f.Keys(), (std::vector<Key>{{1, 1, 2}, {1, 2, 2}}));
}

TEST(FulltextIndex, DeltasClipAndOneFlushLooksUpEachWordOnce) {
  FulltextFixture f;
  std::string many;
  // 40000 occurrences do not fit the signed 16-bit count of a key, so the count must stop at 32767
  // and not wrap to a negative number.
  for (int i = 0; i < 40000; ++i) many += "la ";
  f.Add(3, many);
  f.Add(4, "la");
  f.Flush();
  // Two records share the word, yet the flush looks it up once for both.
  EXPECT_EQ(f.dict->Scans(), 1);
  EXPECT_EQ(f.Keys(), (std::vector<Key>{{3, 1, 32767}, {4, 1, 1}}));
}

TEST(FulltextIndex, FailedLockKeepsTheBuffer) {
  FulltextFixture f;
  f.Add(1, "Auto");
  f.dict->FailNextLock(104);
  // Called on the index itself because the fixture's Flush expects 0. The lock error comes back
  // negated, and neither keys nor dictionary may have changed by then.
  EXPECT_EQ(f.index->Flush(), -104);
  EXPECT_TRUE(f.Keys().empty());
  EXPECT_TRUE(f.dict->Records().empty());
  EXPECT_GT(f.index->PendingChanges(), 0);
  // Only one lock was told to fail, so this flush goes through and writes the word that stayed in
  // the buffer.
  f.Flush();
  EXPECT_EQ(f.Keys().size(), 1u);
}

TEST(FulltextIndex, DiscardChangesDropsChainsOnlyForNegativeGenerations) {
  FulltextFixture f;
  f.Add(1, "Auto");
  f.index->DiscardChanges(0);
  f.Flush();
  EXPECT_EQ(f.Keys().size(), 1u);
  f.Add(2, "Auto Boot");
  // Drops the changes of record 2 but not the words themselves: the key count stays at the one key
  // of record 1, while Boot still gets a dictionary record.
  f.index->DiscardChanges(-1);
  f.Flush();
  EXPECT_EQ(f.Keys().size(), 1u);
  EXPECT_NE(f.dict->IdOf(u"Boot"), 0) << "a word without changes still enters the dictionary";
}

TEST(FulltextIndex, PendingChangesCountNewWordsByTheirDelta) {
  FulltextFixture f;
  EXPECT_EQ(f.index->PendingChanges(), 0);
  f.Remove(1, "Auto");  // the first word counts one whatever its delta
  EXPECT_EQ(f.index->PendingChanges(), 1);
  // Auto is already in the buffer and adds nothing; Motor adds 1 at its first occurrence only, and
  // Zug adds 1, so the count goes from 1 to 3.
  f.Add(2, "Auto Motor Motor Zug");  // known words count nothing
  EXPECT_EQ(f.index->PendingChanges(), 3);
  // Bus is new with a delta of -1 and takes the count from 3 to 2, so the number can fall while
  // more words are waiting.
  f.Remove(3, "Bus");
  EXPECT_EQ(f.index->PendingChanges(), 2);
  f.Flush();
  EXPECT_EQ(f.index->PendingChanges(), 0);
}

TEST(FulltextIndex, ClearingEmptiesKeysDictionaryAndBuffer) {
  FulltextFixture f;
  f.Add(1, "Auto Motor");
  f.Flush();
  f.Add(2, "Boot");
  // Boot is only buffered at this point, while Auto and Motor are already in the file and the
  // dictionary; the three calls clear these places one by one.
  f.index->ClearPending();
  EXPECT_EQ(f.index->PendingChanges(), 0);
  f.index->ClearKeys();
  f.index->ClearDictionary();
  EXPECT_TRUE(f.Keys().empty());
  EXPECT_TRUE(f.dict->Records().empty());
}

// ---------------------------------------------------------------------------
// Keyword scan

TEST(FulltextIndex, NextMatchingKeywordWalksTheDictionaryRange) {
  FulltextFixture f;
  f.Add(1, "Haus Hause Bauhaus haus Hausboot Hau Hb");
  // Add takes ANSI text, so the ü is converted first. hAUSe is the word Hause again and gets no
  // dictionary record of its own.
  f.Add(2, os::WideToAnsi(u"Haust\u00FCr hAUSe"));
  f.Flush();
  // Collects the keywords a pattern matches. word and position carry the place of the scan from
  // one call to the next and must start empty and 0 for a new pattern; an id of 0 ends the scan.
  // Each id is turned back into its keyword through the dictionary's records.
  auto ids = [&](const std::u16string& pattern) {
    std::set<std::u16string> words;
    std::u16string word;
    int32_t position = 0;
    for (int32_t id = f.index->NextMatchingKeyword(pattern, word, position); id != 0;
         id = f.index->NextMatchingKeyword(pattern, word, position)) {
      for (const auto& record : f.dict->Records())
        if (record.AutoInc == id) words.insert(record.Keyword);
    }
    return words;
  };
  using Set = std::set<std::u16string>;
  EXPECT_EQ(ids(u"Hau*"), (Set{u"Hau", u"Haus", u"Hause", u"Hausboot", u"Haust\u00FCr"}));
  // Without a wildcard only the whole word matches, in whatever case; the spelling found is the
  // one entered first.
  EXPECT_EQ(ids(u"hAUs"), (Set{u"Haus"}));
  // The question mark stands for exactly one character, so Haus itself does not match.
  EXPECT_EQ(ids(u"Haus?"), (Set{u"Hause"}));
  EXPECT_EQ(ids(u"*haus"), (Set{u"Haus", u"Bauhaus"}));
  EXPECT_EQ(ids(u"*").size(), f.dict->Records().size());
  EXPECT_EQ(ids(u""), Set{});
  EXPECT_EQ(ids(u"Zug*"), Set{});
}

// ---------------------------------------------------------------------------
// File layout

// Expected bytes of a fresh file after one flush of three keys: the B-tree
// header (level 4), its owner area with the index header, and node 1.
std::vector<uint8_t> HandWrittenFile() {
  // Two pages of 4096 bytes: the header page and the only node. Bytes that are not set below must
  // be 0 in the real file too.
  std::vector<uint8_t> file(2 * 4096, 0);
  auto put16 = [&](size_t at, uint16_t v) { ThvMemory::WriteSmallInt(file.data(), at, v); };
  auto put32 = [&](size_t at, int32_t v) { ThvMemory::WriteInteger(file.data(), at, v); };
  put32(0, 0x00E537AF);  // magic
  put16(4, 4);           // level
  put32(6, 4096);        // node size
  put16(10, 10);         // key size
  put16(12, 14);         // entry size
  put16(14, 1);          // height
  put32(16, 1);          // node count
  put16(20, 146);        // minimum entries: (4096 - 6) / 14 / 2
  put16(22, 292);        // maximum entries
  // Owner area at 30: two columns 2 and 5, "Stichworte", UpdateDictionary.
  const uint8_t header[] = {2,   0,   2,   0,   5,   0,   10,  0,   'S', 't',
                            'i', 'c', 'h', 'w', 'o', 'r', 't', 'e', 1,   0};
  // Each number is two bytes, low byte first: the column count 2 lands at offset 30, the columns
  // at 32 and 34, the name length 10 at 36, the name from 38 and the flag at 48. The test of
  // damaged headers patches offsets 30 and 36.
  std::memcpy(file.data() + 30, header, sizeof header);
  // Node 1: P0 0, three entries {child 0, record, id, count}.
  put16(4096 + 4, 3);
  const int32_t keys[3][3] = {{1, 1, 2}, {2, 1, 1}, {1, 2, 1}};
  for (int i = 0; i < 3; ++i) {
    // The node begins with 6 bytes, the first child and the entry count, and each entry takes 14.
    // Entry 1 thus starts at 4096 + 6 + 14 = 4116, with its record at 4120. The child number in
    // its first four bytes stays 0, as the node is a leaf.
    const size_t at = 4096 + 6 + 14 * static_cast<size_t>(i);
    put32(at + 4, keys[i][0]);
    put32(at + 8, keys[i][1]);
    put16(at + 12, static_cast<uint16_t>(keys[i][2]));
  }
  return file;
}

TEST(FulltextFile, WriterProducesTheHandWrittenLayout) {
  FulltextFixture f;
  f.Add(1, "Auto Motor auto");
  f.Add(2, "Auto");
  f.Flush();
  // The comparison reads the file and not the page cache, so the keys must be committed and the
  // buffers written out first.
  f.index->Commit();
  f.index->FlushBuffers();
  EXPECT_EQ(f.fs.Contents(FulltextFixture::kFile), HandWrittenFile());
}

TEST(FulltextFile, FlushesWriteTheBytesOfOneSearchPerKey) {
  // The flush inserts keys from the place its last insert left; the file
  // must be the one a search from the root for every key writes. Enough
  // records for leaves to share and split at every level, then a second
  // flush that removes, re-adds and adds between existing keys.
  std::vector<uint8_t> files[2];
  // The first pass searches from the root for every key, the second inserts from the last place.
  for (int shortcut = 0; shortcut < 2; ++shortcut) {
    FulltextFixture f;
    f.index->Keys().SetPlaceAfterInserts(shortcut == 1);
    // Seeded anew in each pass, so both passes draw the same texts in the same order; otherwise
    // the two files could not be compared.
    std::mt19937 random(118);
    auto text = [&] {
      std::string s;
      for (int w = 0; w < 12; ++w) s += "w" + std::to_string(random() % 300) + " ";
      return s;
    };
    std::vector<std::string> texts;
    for (int32_t r = 1; r <= 9000; ++r) {
      texts.push_back(text());
      f.Add(r, texts.back());
    }
    f.Flush();
    // With fewer levels the splits of inner nodes would go untested.
    ASSERT_GE(f.index->Keys().Height(), 3);
    for (int32_t r = 1; r <= 9000; r += 7) {
      f.Remove(r, texts[static_cast<size_t>(r - 1)]);
      // Every seventh record loses its words; the odd ones get new ones at once, the even ones
      // stay without keys.
      if (r % 2 == 1) f.Add(r, text());
    }
    for (int32_t r = 9001; r <= 9100; ++r) f.Add(r, text());
    f.Flush();
    f.index->Commit();
    f.index->FlushBuffers();
    files[shortcut] = f.fs.Contents(FulltextFixture::kFile);
    int32_t keys = 0;
    int32_t errors = 0;
    f.index->Keys().CheckOrder(keys, errors);
    EXPECT_EQ(errors, 0);
  }
  EXPECT_GT(files[0].size(), 100000u);
  EXPECT_TRUE(files[0] == files[1]);
}

TEST(FulltextFile, HandWrittenFileReadsBack) {
  FulltextFixture f;
  f.index->Close();
  // The bytes are swapped while no index has the file open; the next Open reads them.
  f.fs.Contents(FulltextFixture::kFile) = HandWrittenFile();
  f.Make();
  // Columns, name and flag are set to something other than the file's values, so the checks below
  // pass only if Open takes them from the header.
  f.index->SetColumns({});
  f.index->DictionaryName.clear();
  f.index->UpdateDictionary = false;
  f.index->Open();
  EXPECT_TRUE(f.index->IsOpen());
  EXPECT_EQ(f.index->Columns(), (std::vector<uint16_t>{2, 5}));
  EXPECT_EQ(f.index->DictionaryName, "Stichworte");
  EXPECT_TRUE(f.index->UpdateDictionary);
  EXPECT_TRUE(f.index->IsIndexedColumn(5));
  EXPECT_FALSE(f.index->IsIndexedColumn(3));
  const TCvdIndexFields& fields = f.index->KeyFields();
  EXPECT_EQ(index_fields::RawColumn(fields, 1), 1);
  EXPECT_EQ(index_fields::Length(fields, 1), 4);
  EXPECT_EQ(index_fields::TypeCode(fields, 1), 9);
  EXPECT_EQ(index_fields::RawColumn(fields, 2), 2);
  EXPECT_EQ(index_fields::Length(fields, 2), 2);
  EXPECT_EQ(index_fields::TypeCode(fields, 2), 2);
  f.Attach();
  EXPECT_EQ(f.Keys(), (std::vector<Key>{{1, 1, 2}, {2, 1, 1}, {1, 2, 1}}));
}

TEST(FulltextFile, ReopenKeepsKeysAndHeader) {
  FulltextFixture f;
  f.index->UpdateDictionary = false;
  // Writes a header with the flag off, so the later commit has to write the header again for the
  // flag to come back on.
  f.index->Commit();
  f.index->UpdateDictionary = true;
  f.Add(4, "Zug");
  f.Flush();
  f.index->Commit();
  f.Reopen();
  EXPECT_TRUE(f.index->UpdateDictionary);
  EXPECT_EQ(f.Keys(), (std::vector<Key>{{4, 1, 1}}));
  EXPECT_EQ(f.Search(u"zug"), (std::set<int32_t>{4}));
}

TEST(FulltextFile, DamagedHeadersAndMissingFilesRaiseEngineErrors) {
  struct Case {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Patch;
    int Code;
  };
  // 3000 columns of two bytes run past the 4096 bytes of the page, and a name of 4060 bytes from
  // offset 38 would end at 4098. Damage in the index's own part gives 134, while a wrong magic
  // number or a missing file gives 2.
  const Case cases[] = {
      {"column count beyond the page",
       [](auto& b) { ThvMemory::WriteSmallInt(b.data(), 30, 3000); }, 134},
      {"name beyond the page", [](auto& b) { ThvMemory::WriteSmallInt(b.data(), 36, 4060); }, 134},
      {"key size not 10",
       [](auto& b) {
         // Key and entry size shrink together, so the entry is still the key plus the four bytes
         // of a child number.
         ThvMemory::WriteSmallInt(b.data(), 10, 8);
         ThvMemory::WriteSmallInt(b.data(), 12, 12);
       },
       134},
      {"B-tree magic", [](auto& b) { b[0] ^= 0xFF; }, 2},
      {"missing file", [](auto& b) { b.clear(); }, 2},
  };
  for (const Case& c : cases) {
    FulltextFixture f;
    f.index->Close();
    std::vector<uint8_t> bytes = HandWrittenFile();
    c.Patch(bytes);
    // An empty byte list stands for the missing file.
    if (bytes.empty()) {
      f.fs.DeleteFile(FulltextFixture::kFile);
    } else {
      f.fs.Contents(FulltextFixture::kFile) = bytes;
    }
    f.Make();
    try {
      f.index->Open();
      ADD_FAILURE() << c.Name << ": opened";
    } catch (const ECvdEngine& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code) << c.Name;
      EXPECT_EQ(os::WideToAnsi(e.Description()), FulltextFixture::kFile) << c.Name;
    }
    EXPECT_FALSE(f.index->IsOpen()) << c.Name;
  }
}

TEST(FulltextFile, CreateFailureRaisesTheTreeError) {
  FulltextFixture f;
  f.index->Close();
  f.Make();
  // Level 0 is what makes the creation fail.
  f.index->SetLevel(0);
  try {
    f.index->CreateFile();
    ADD_FAILURE() << "created";
  } catch (const ECvdEngine& e) {
    EXPECT_EQ(e.ErrorCode(), 98);
  }
  EXPECT_FALSE(f.index->IsOpen());
}

TEST(FulltextFile, DictionaryWithoutKeywordIndexIsRefused) {
  FulltextFixture f;
  try {
    f.index->SetDictionary(std::make_unique<test::TMemoryDictionary>(true, 40, 0));
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Full-text index needs index on keyword column in dictionary table");
  }
  // The fixture had already attached a dictionary; after the refusal the index holds none, not the
  // earlier one.
  EXPECT_EQ(f.index->Dictionary(), nullptr);
}

TEST(FulltextFile, EncryptedTablesEncipherNodePages) {
  // Declared before the fixture, which keeps only a pointer to it, so it outlives the index.
  TCvdFastEncryption cipher(0x12345678u);
  FulltextFixture f(true, &cipher);
  f.Add(1, "Auto Motor auto");
  f.Add(2, "Auto");
  f.Flush();
  f.index->Commit();
  f.index->FlushBuffers();
  const std::vector<uint8_t> plain = HandWrittenFile();
  const std::vector<uint8_t>& stored = f.fs.Contents(FulltextFixture::kFile);
  ASSERT_EQ(stored.size(), plain.size());
  // Page 0 (the B-tree header) stays readable; node pages do not.
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 4096, stored.begin()));
  // 48 bytes are the node's used part: 6 bytes of node header and three entries of 14.
  EXPECT_FALSE(std::equal(plain.begin() + 4096, plain.begin() + 4096 + 48, stored.begin() + 4096));
  f.Reopen();
  EXPECT_EQ(f.Keys(), (std::vector<Key>{{1, 1, 2}, {2, 1, 1}, {1, 2, 1}}));
}

}  // namespace
}  // namespace cvd

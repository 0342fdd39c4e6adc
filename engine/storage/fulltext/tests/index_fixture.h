// A full-text index over an in-memory file system with an in-memory
// dictionary, and helpers to feed records and read the keys back.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/cache/page_manager.h"
#include "engine/storage/fulltext/fulltext_index.h"
#include "engine/storage/testing/table/memory_dictionary.h"
#include "engine/storage/relation/fulltext_result.h"
#include "engine/storage/testing/memory_file_system.h"

namespace cvd::test {

// Wires a full-text index to an in-memory file system and dictionary, so that a test can feed
// records and read keys or hits back. Make builds an index object that is not yet open, the
// constructor creates its file, and Attach hands it a proxy of the one dictionary. Words added or
// removed reach the keys only through Flush, so a test flushes before it calls Keys or Search.
// Reopen swaps the index object but keeps the file system, page manager and dictionary.
struct FulltextFixture {
  static constexpr const char* kFile = "kunden!Volltext.ift";

  explicit FulltextFixture(bool wide = true, TCvdEncryption* cipher = nullptr,
                           int32_t keywordLength = 40)
      : wideDictionary(wide), keywordLength(keywordLength), cipher(cipher) {
    Make();
    index->CreateFile();
    Attach();
  }

  void Make() {
    index = std::make_unique<TCvdFulltextIndex>(
        "Volltext", std::make_unique<TCvdClientStorage>(manager, 1, fs), cipher);
    index->FileName = kFile;
    index->DictionaryName = "Stichworte";
    index->SetLevel(4);
    index->SetColumns({2, 5});
  }

  // The dictionary table outlives the index object, so a reopened index
  // sees the same records.
  void Attach() {
    // Made on the first call only: Reopen comes here again and must find the same words under the
    // same ids.
    if (!dictionary)
      dictionary = std::make_unique<TMemoryDictionary>(wideDictionary, keywordLength);
    dict = dictionary.get();
    index->SetDictionary(std::make_unique<TDictionaryProxy>(*dictionary));
  }

  void Reopen() {
    index->Close();
    Make();
    index->Open();
    Attach();
  }

  void Add(int32_t record, const std::string& text, const std::u16string& memo = u"") {
    // Column 3 is not among the indexed columns 2 and 5, so its word must leave no trace.
    index->AddRecord({{2, text, u""}, {5, "", memo}, {3, "Unindexed", u""}}, record);
  }
  void Remove(int32_t record, const std::string& text, const std::u16string& memo = u"") {
    index->RemoveRecord({{2, text, u""}, {5, "", memo}, {3, "Unindexed", u""}}, record);
  }
  void Flush() { ASSERT_EQ(index->Flush(), 0); }

  // Every key of the file, in order.
  std::vector<CvdFTIndex::TKey> Keys() {
    std::vector<CvdFTIndex::TKey> keys;
    uint8_t key[CvdFTIndex::kKeySize] = {};
    // Starts below every possible record and id, so the first step lands on the first key.
    CvdFTIndex::EncodeKey({INT32_MIN, INT32_MIN, 0}, key);
    for (int r = index->FindKeyAtLeast(key); r == 0; r = index->NextKey(key))
      keys.push_back(CvdFTIndex::DecodeKey(key));
    return keys;
  }

  std::set<int32_t> Search(const std::u16string& condition, int32_t records = 100) {
    TCvdFulltextResult result("Volltext", condition, records);
    index->Search(condition, result);
    std::set<int32_t> hits;
    for (int32_t r = 1; r <= records; ++r)
      if (result.IsHit(r)) hits.insert(r);
    return hits;
  }

  bool wideDictionary;
  int32_t keywordLength;
  // Not owned: the caller keeps it alive as long as the fixture.
  TCvdEncryption* cipher;
  // The file system, manager and dictionary are declared before index and so destroyed after it;
  // the index works on them.
  TMemoryFileSystem fs;
  TCvdPageManager manager;
  std::unique_ptr<TMemoryDictionary> dictionary;
  std::unique_ptr<TCvdFulltextIndex> index;
  TMemoryDictionary* dict = nullptr;
};

}  // namespace cvd::test

// The full-text index file: its header in the B-tree's owner area and the
// keys below it, opened at the level the input chooses; walked, searched
// with a condition from the input, changed by one flush and committed.
#include <string>
#include <vector>

#include "engine/storage/fulltext/fulltext_index.h"
#include "engine/storage/testing/table/memory_dictionary.h"
#include "engine/storage/relation/fulltext_result.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/storage_bench.h"
#include "fuzz/tree_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd;
  fuzz::TFuzzInput input(data, size);
  const auto level = static_cast<int16_t>(4 + input.Byte() % 2);
  const std::vector<uint8_t> condition = input.Part();
  fuzz::TStorageBench bench;
  const std::vector<uint8_t> file = input.Rest();
  const auto fileSize = static_cast<int64_t>(file.size());
  bench.Put("t!ft.ift", file);
  test::TMemoryDictionary dictionary;
  try {
    TCvdFulltextIndex index("ft", bench.Storage("t!ft.ift"));
    index.FileName = "t!ft.ift";
    index.SetLevel(level);
    index.Open();
    index.SetDictionary(std::make_unique<test::TDictionaryProxy>(dictionary));
    // Words for the first keyword ids, so searches reach the keys.
    dictionary.BeginWrite();
    for (const char16_t* word : {u"Auto", u"Motor", u"Haus", u"Hause"})
      dictionary.AppendKeyword(word);
    dictionary.EndWrite();
    const int64_t maxKeys = fuzz::KeyRoom(fileSize, CvdFTIndex::kKeySize, index.Keys().NodeSize(),
                                          index.Keys().MaxEntries());
    uint8_t start[CvdFTIndex::kKeySize] = {};
    CvdFTIndex::EncodeKey({INT32_MIN, INT32_MIN, 0}, start);
    fuzz::WalkKeys(
        CvdFTIndex::kKeySize, maxKeys,
        [&](uint8_t* k) {
          std::copy_n(start, CvdFTIndex::kKeySize, k);
          return index.FindKeyAtLeast(k);
        },
        [&](uint8_t* k) { return index.NextKey(k); });
    std::u16string text;
    for (size_t i = 0; i + 1 < condition.size(); i += 2)
      text += static_cast<char16_t>(condition[i] | (condition[i + 1] << 8));
    TCvdFulltextResult result("ft", text, 4096);
    index.Search(text, result);
    index.AddRecord(
        {{index.Columns().empty() ? uint16_t{1} : index.Columns().front(), "Auto Zug", u"Haus"}},
        3);
    index.Flush();
    index.Commit();
    index.Close();
  } catch (const std::runtime_error&) {
    // A damaged file answers with the engine's error.
  }
  return 0;
}

// The index file: its header (index description, counters) and the B-tree
// below it, opened at the level the input chooses; walked both ways,
// searched, checked, and changed by one insert and one delete.
#include <vector>

#include "engine/storage/btree/index_file.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/storage_bench.h"
#include "fuzz/tree_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd;
  fuzz::TFuzzInput input(data, size);
  const auto level = static_cast<int16_t>(1 + input.Byte() % 5);
  const std::vector<uint8_t> probe = input.Part();
  fuzz::TStorageBench bench;
  const std::vector<uint8_t> file = input.Rest();
  const auto fileSize = static_cast<int64_t>(file.size());
  bench.Put("t.i01", file);
  fuzz::CompareWidth() = 0;
  try {
    TCvdIndexFile index(bench.Storage("t.i01"));
    index.SetLevel(level);
    index.SetFileName("t.i01");
    index.OnCompare = &fuzz::LessRaw;
    if (index.Open() != 0) return 0;
    const uint16_t keySize = index.KeySize();
    fuzz::CompareWidth() = keySize;
    index.ReadKeyCount();
    index.ReadDistinctFlag();
    const int64_t maxKeys =
        fuzz::KeyRoom(fileSize, keySize, index.Tree().NodeSize(), index.Tree().MaxEntries());
    auto keys = fuzz::WalkKeys(
        keySize, maxKeys, [&](uint8_t* k) { return index.FirstKey(k); },
        [&](uint8_t* k) { return index.NextKey(k); });
    fuzz::WalkKeys(
        keySize, maxKeys, [&](uint8_t* k) { return index.LastKey(k); },
        [&](uint8_t* k) { return index.PriorKey(k); });
    int32_t count = 0;
    int32_t errors = 0;
    index.Tree().CheckOrder(count, errors);
    std::vector<uint8_t> key(keySize + 1u, 0);
    std::copy_n(probe.begin(), std::min<size_t>(probe.size(), keySize), key.begin());
    keys.push_back(std::vector<uint8_t>(key.begin(), key.begin() + keySize));
    for (auto& k : keys) {
      index.Tree().KeyOrdinal(k.data());
      index.FindKey(k.data());
    }
    index.InsertKey(key.data());
    if (!keys.empty()) index.DeleteKey(keys.front().data());
    index.Commit();
    index.Close();
  } catch (const std::runtime_error&) {
    // A damaged index answers with the engine's error.
  }
  return 0;
}

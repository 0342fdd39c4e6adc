// The bare B-tree at every level's layout (narrow for levels 1 to 3, wide
// with the magic number above): opened from the input, walked both ways,
// searched, ranked, checked (order and shape), and changed by one in-place
// rewrite, a few inserts (which may share entries with a sibling or split
// two nodes into three) and one delete.
#include <vector>

#include "engine/storage/btree/btree.h"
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
  bench.Put("t.idx", file);
  fuzz::CompareWidth() = 0;
  try {
    TCvdBTree tree(bench.Storage("t.idx"));
    tree.SetLevel(level);
    tree.SetCompare(nullptr, &fuzz::LessRaw);
    if (tree.Open("t.idx", false, true) != 0) return 0;
    const uint16_t keySize = tree.KeySize();
    fuzz::CompareWidth() = keySize;
    tree.Height();
    tree.NodeCount();
    tree.FreeListLength();
    std::vector<std::vector<uint8_t>> keys;
    const int64_t maxKeys = fuzz::KeyRoom(fileSize, keySize, tree.NodeSize(), tree.MaxEntries());
    if (tree.Height() > 0) {
      keys = fuzz::WalkKeys(
          keySize, maxKeys, [&](uint8_t* k) { return tree.First(k); },
          [&](uint8_t* k) { return tree.Next(k); });
      if (tree.Height() > 0) {
        fuzz::WalkKeys(
            keySize, maxKeys, [&](uint8_t* k) { return tree.Last(k); },
            [&](uint8_t* k) { return tree.Prior(k); });
      }
    }
    int32_t count = 0;
    int32_t errors = 0;
    tree.CheckOrder(count, errors);
    tree.Shape();
    std::vector<uint8_t> key(keySize + 1u, 0);
    std::copy_n(probe.begin(), std::min<size_t>(probe.size(), keySize), key.begin());
    keys.push_back(std::vector<uint8_t>(key.begin(), key.begin() + keySize));
    for (auto& k : keys) {
      int32_t page = 0;
      int depth = 0;
      int position = 0;
      tree.Search(k.data(), page, depth, position);
      tree.KeyOrdinal(k.data());
      std::vector<uint8_t> at(k);
      at.push_back(0);
      tree.FindAtLeast(at.data());
    }
    tree.CompareFlag() = 1;
    tree.Replace(keys.front().data(), key.data());
    tree.Insert(key.data());
    // Keys beside the probe: the inserts run on into full nodes and their
    // siblings, as the file's counts and pages have them.
    for (uint8_t step = 1; step <= 8; ++step) {
      key[keySize - 1u] = static_cast<uint8_t>(key[keySize - 1u] + step);
      tree.Insert(key.data());
    }
    if (!keys.empty()) tree.Delete(keys.front().data());
    tree.Commit();
    tree.Close();
  } catch (const std::runtime_error&) {
    // A damaged tree answers with the engine's error.
  }
  return 0;
}

// The memo file: header, block chains and free list of 256-byte blocks.
#include "fuzz/storage_bench.h"
#include "fuzz/targets/block_files.h"

// Takes one byte of options, then 16 that steer the chain operations; what remains becomes the
// memo file itself.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd;
  fuzz::TFuzzInput input(data, size);
  const uint8_t options = input.Byte();
  fuzz::TStorageBench bench;
  const std::vector<uint8_t> head = input.Take(16);
  bench.Put("t.mmo", input.Rest());
  TCvdMemoFile memo(bench.Storage("t.mmo"));
  fuzz::TFuzzInput chains(head.data(), head.size());
  // The block number's low bits vary the read: 3 passes true and 100, 4 passes false and -1.
  fuzz::RunBlockFile(memo, chains, options, [&](int32_t first) {
    std::string text;
    memo.ReadText(first, text, (first & 1) != 0, (first & 2) != 0 ? 100 : -1);
    memo.GetLength(first);
  });
  return 0;
}

// The blob file: header with its block size, and chains whose first block
// holds the value's length.
#include "fuzz/storage_bench.h"
#include "fuzz/targets/block_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd;
  fuzz::TFuzzInput input(data, size);
  const uint8_t options = input.Byte();
  fuzz::TStorageBench bench;
  const std::vector<uint8_t> head = input.Take(16);
  bench.Put("t.blb", input.Rest());
  TCvdBlobFile blob(bench.Storage("t.blb"));
  fuzz::TFuzzInput chains(head.data(), head.size());
  fuzz::RunBlockFile(blob, chains, options, [&](int32_t first) {
    blob.GetSize(first);
    blob.GetType(first);
  });
  return 0;
}

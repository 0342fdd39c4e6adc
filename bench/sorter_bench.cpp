// The record sorter on 10^6 records of 16 bytes (an 8-byte key and an 8-byte
// record number), against std::sort on the same records as the peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "engine/foundation/containers/scratch_stack.h"
#include "engine/foundation/containers/sorter.h"

namespace {

constexpr std::size_t kRecordSize = 16;
using Record = std::array<std::uint8_t, kRecordSize>;

std::vector<Record> MakeRecords(std::size_t n) {
  std::mt19937_64 random(20261213);
  std::vector<Record> records(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t key = random();
    std::uint64_t number = i + 1;
    std::memcpy(records[i].data(), &key, 8);
    std::memcpy(records[i].data() + 8, &number, 8);
  }
  return records;
}

bool KeyBefore(const void* a, const void* b) {
  std::uint64_t x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  return x < y;
}

void BM_CvdSorter(benchmark::State& state) {
  auto records = MakeRecords(static_cast<std::size_t>(state.range(0)));
  cvd::TCvdStack stack;
  for (auto _ : state) {
    cvd::TCvdSorter sorter(stack);
    for (const Record& r : records) sorter.Add(r.data(), r.size());
    sorter.Sort(
        [](const void* a, const void* b, std::uintptr_t, bool&) { return KeyBefore(a, b); });
    Record out;
    std::uint64_t sum = 0;
    while (sorter.ReadNext(out)) sum += out[8];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CvdSorter)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Peer: copy the records into a vector, std::sort, read them back.
void BM_StdSort(benchmark::State& state) {
  auto records = MakeRecords(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<Record> copy(records.begin(), records.end());
    std::sort(copy.begin(), copy.end(),
              [](const Record& a, const Record& b) { return KeyBefore(a.data(), b.data()); });
    std::uint64_t sum = 0;
    for (const Record& r : copy) sum += r[8];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdSort)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

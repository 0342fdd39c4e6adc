// The record sorter on 10^6 records of 16 bytes (an 8-byte key and an 8-byte
// record number), against std::sort on the same records and against a peer
// that keeps each record in a node of its own and sorts the node pointers
// with the same comparison (what a sorter of separately kept records costs).
// Each runs for a few seconds: the first round of every side pays for
// faulting its memory in, the later ones reuse the heap.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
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
BENCHMARK(BM_CvdSorter)->Arg(1000000)->MinTime(3.0)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_StdSort)->Arg(1000000)->MinTime(3.0)->Unit(benchmark::kMillisecond);

// Peer: one node per record, std::sort over the node pointers through the
// sorter's comparison, read back through the pointers.
void BM_PointerSort(benchmark::State& state) {
  auto records = MakeRecords(static_cast<std::size_t>(state.range(0)));
  using Compare = bool (*)(const void*, const void*, std::uintptr_t, bool&);
  Compare compare = [](const void* a, const void* b, std::uintptr_t, bool&) {
    return KeyBefore(a, b);
  };
  benchmark::DoNotOptimize(compare);
  for (auto _ : state) {
    std::vector<std::unique_ptr<Record>> nodes;
    nodes.reserve(records.size());
    for (const Record& r : records) nodes.push_back(std::make_unique<Record>(r));
    std::vector<Record*> pointers(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) pointers[i] = nodes[i].get();
    std::sort(pointers.begin(), pointers.end(), [&](const Record* a, const Record* b) {
      bool equal = false;
      return compare(a->data(), b->data(), 0, equal);
    });
    Record out;
    std::uint64_t sum = 0;
    for (const Record* r : pointers) {
      std::memcpy(out.data(), r->data(), kRecordSize);
      sum += out[8];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PointerSort)->Arg(1000000)->MinTime(3.0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

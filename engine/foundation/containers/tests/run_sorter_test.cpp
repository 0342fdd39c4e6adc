// The index builds' sorter: records of any number come back in order,
// whether they fit the memory budget or go through runs on disk, with and
// without an order prefix, duplicates included; the temporary file leaves
// nothing behind.
#include "engine/foundation/containers/run_sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/base/precondition.h"
#include "engine/foundation/testing/test_scale.h"
#include "platform/os/temp_dir.h"

namespace cvd {
namespace {

// Records of Size bytes: a big-endian number, then bytes that follow from
// it; the order is the bytes'.
std::vector<uint8_t> Record(uint64_t v, size_t size) {
  std::vector<uint8_t> r(size);
  for (size_t i = 0; i < size; ++i) {
    r[i] = i < 8 ? static_cast<uint8_t>(v >> (56 - 8 * i)) : static_cast<uint8_t>(v * 13 + i);
  }
  return r;
}

// The files in Directory this process holds open: named, and nameless
// (deleted while open).
struct OpenFiles {
  size_t Named = 0;
  size_t Nameless = 0;
};

OpenFiles OpenFilesIn(const std::string& directory) {
  OpenFiles files;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (error || target.rfind(directory + "/", 0) != 0) continue;
    const std::string deleted = " (deleted)";
    const bool nameless = target.size() > deleted.size() &&
                          target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0;
    ++(nameless ? files.Nameless : files.Named);
  }
  return files;
}

struct SortCase {
  const char* Name;
  size_t RecordSize;
  size_t Budget;
  int64_t Count;
  uint64_t Range;  // values drawn below it: small ranges repeat records
  // Bytes of the record's number the prefix takes (0 none): two leave most
  // pairs to the comparison, eight order nearly every pair by the number.
  int PrefixBytes;
  size_t MinRuns;
  bool Reserve = false;  // the count is announced before the first record
};

class RunSorter : public ::testing::TestWithParam<SortCase> {};

TEST_P(RunSorter, HandsBackEveryRecordInOrder) {
  const SortCase& c = GetParam();
  const int64_t count = c.Count * (c.Count > 1000 ? testing_support::TestScale() : 1);
  const size_t size = c.RecordSize;
  TCvdRunSorter sorter(
      size, c.Budget,
      [size](const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, size) < 0; },
      c.PrefixBytes > 0 ? TCvdRunSorter::TPrefix([bytes = c.PrefixBytes](const uint8_t* r) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | r[i];
        return v;
      })
                        : nullptr);
  if (c.Reserve) sorter.Reserve(count);
  std::mt19937_64 random(c.Count + size);
  std::vector<std::vector<uint8_t>> expected;
  const std::string temp = os::PrivateTempDirectory();
  const OpenFiles before = OpenFilesIn(temp);
  for (int64_t i = 0; i < count; ++i) {
    expected.push_back(Record(random() % c.Range * 0x9E3779B97F4A7C15ull, size));
    std::memcpy(sorter.Append(), expected.back().data(), size);
  }
  EXPECT_EQ(sorter.Count(), count);
  EXPECT_GE(sorter.SpilledRuns(), c.MinRuns);
  if (c.MinRuns == 0) {
    EXPECT_EQ(sorter.SpilledRuns(), 0u);
  }
  sorter.Sort();
  // The runs' file lost its name as soon as it was made.
  const OpenFiles during = OpenFilesIn(temp);
  EXPECT_EQ(during.Named, before.Named);
  EXPECT_EQ(during.Nameless, before.Nameless + (c.MinRuns > 0 ? 1 : 0));
  std::sort(expected.begin(), expected.end());
  for (const auto& record : expected) {
    const uint8_t* got = sorter.Next();
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(std::vector<uint8_t>(got, got + size), record);
  }
  EXPECT_EQ(sorter.Next(), nullptr);
  EXPECT_EQ(sorter.Next(), nullptr);
  EXPECT_THROW(sorter.Append(), EhvPreconditionFailed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunSorter,
    ::testing::Values(SortCase{"Empty", 12, 1 << 20, 0, 1, 0, 0},
                      SortCase{"OneRecord", 12, 1 << 20, 1, 1, 0, 0},
                      SortCase{"InMemory", 12, 1 << 20, 5000, 1000000, 2, 0},
                      // Every byte of the number differs somewhere: each
                      // takes its own pass.
                      SortCase{"InMemoryFullPrefix", 12, 1 << 20, 5000, 1000000, 8, 0},
                      // Memory made for all at once, more than the budget
                      // holds, and for none.
                      SortCase{"ReservedInMemory", 12, 1 << 20, 5000, 1000000, 8, 0, true},
                      SortCase{"ReservedBeyondBudget", 16, 64 * 1024, 20000, 1000000, 8, 5, true},
                      SortCase{"ReservedNone", 12, 1 << 20, 0, 1, 8, 0, true},
                      // Beyond a huge page: the memory comes straight from the system.
                      SortCase{"ReservedLarge", 12, 16 << 20, 200000, UINT64_MAX, 8, 0, true},
                      SortCase{"DuplicatesFullPrefix", 12, 1 << 20, 5000, 7, 8, 0},
                      // A budget of one record: every record its own run.
                      SortCase{"OneRecordRuns", 12, 1, 300, 1000000, 0, 299},
                      SortCase{"OneRecordRunsWithPrefix", 12, 1, 300, 1000000, 8, 299},
                      SortCase{"ManyRunsOddSize", 13, 4096, 20000, 1000000, 0, 10},
                      SortCase{"RunsWithPrefix", 16, 64 * 1024, 20000, 1000000, 2, 5},
                      SortCase{"Duplicates", 12, 2048, 5000, 7, 0, 10},
                      SortCase{"RunsOfLargeRecords", 1000, 256 * 1024, 2000, 1000000, 0, 5}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(RunSorterUse, ReadsOnlyAfterSortAndSortsOnce) {
  TCvdRunSorter sorter(4, 1024, [](const uint8_t* a, const uint8_t* b) {
    return std::memcmp(a, b, 4) < 0;
  });
  EXPECT_THROW(sorter.Next(), EhvPreconditionFailed);
  sorter.Sort();
  EXPECT_EQ(sorter.Next(), nullptr);
  EXPECT_THROW(sorter.Sort(), EhvPreconditionFailed);
  EXPECT_THROW(TCvdRunSorter(0, 1024, nullptr), EhvPreconditionFailed);
}

}  // namespace
}  // namespace cvd

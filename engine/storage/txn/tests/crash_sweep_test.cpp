// The crash-point sweep: every change of three workloads' write brackets
// (a table of a data file, two indexes, a memo and a blob file; an index
// alone; memo and blob rewrites) interrupted, whole and torn, with and
// without a power loss; the next opener rolls back and must find every file
// as it was before the interrupted flush or after it, never a mix, and the
// structure checks clean. CVD_TEST_SCALE raises the number of brackets swept.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/storage/testing/crash_file_system.h"
#include "engine/storage/testing/memory_file_system.h"
#include "engine/storage/txn/tests/crash_sweep.h"
#include "platform/os/random.h"

namespace cvd {
namespace {

using sweep::TWorkload;
using TFiles = std::map<std::string, std::vector<uint8_t>>;

int Scale() {
  const char* text = std::getenv("CVD_TEST_SCALE");
  const int scale = text != nullptr ? std::atoi(text) : 1;
  return scale > 0 ? scale : 1;
}

// The check blocks of a data file's header are random: every run draws the
// same ones, so that runs can be compared byte for byte.
class TReplayedRandom final : public os::TRandomSource {
 public:
  TReplayedRandom() { os::SetRandomSource(this); }
  ~TReplayedRandom() override { os::SetRandomSource(nullptr); }
  void Fill(void* buffer, size_t size) override {
    auto* p = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(rng_() >> 24);
  }

 private:
  std::mt19937 rng_{12345};
};

// One run on a fresh in-memory disk: the files made, Rounds brackets flushed,
// and the last of them interrupted at change CrashAt (0: not at all).
struct TRun {
  TReplayedRandom random;
  test::TMemoryFileSystem memory;
  test::TCrashFileSystem crash{memory};
  TCvdPageManager manager;

  TFiles Files() {
    TFiles files;
    for (const auto& name : sweep::FileNames()) files[name] = memory.Contents(name);
    return files;
  }
};

std::string Diff(const TFiles& now, const TFiles& before, const TFiles& after) {
  std::string text;
  for (auto& [name, bytes] : now) {
    const auto& b = before.at(name);
    const auto& a = after.at(name);
    text += "\n" + name + " size " + std::to_string(bytes.size()) + " before " +
            std::to_string(b.size()) + (bytes == b ? " =" : " !=") + " after " +
            std::to_string(a.size()) + (bytes == a ? " =" : " !=");
  }
  return text;
}

class CrashSweep : public testing::TestWithParam<TWorkload> {};

TEST_P(CrashSweep, EveryChangeOfABracketLeavesBeforeOrAfter) {
  const TWorkload workload = GetParam();
  const int rounds = 3 * Scale();
  int points = 0, rolledBack = 0;
  for (int last = 1; last <= rounds; ++last) {
    // Dry run: the states before and after bracket Last, and its changes.
    TFiles before, after;
    int64_t changes = 0;
    {
      TRun run;
      sweep::TTable table(run.crash, run.manager);
      table.Create();
      ASSERT_EQ(table.Open(), "");
      for (int r = 1; r < last; ++r) table.Round(workload, r);
      before = run.Files();
      const int64_t start = run.crash.ChangeCount();
      table.Round(workload, last);
      changes = run.crash.ChangeCount() - start;
      after = run.Files();
      ASSERT_NE(before, after);
      ASSERT_EQ(table.Check(workload), "");
    }
    for (int64_t n = 1; n <= changes; ++n) {
      for (int variant = 0; variant < 4; ++variant) {
        const bool torn = variant & 1, powerLoss = variant & 2;
        TRun run;
        {
          sweep::TTable table(run.crash, run.manager);
          table.Create();
          ASSERT_EQ(table.Open(), "");
          for (int r = 1; r < last; ++r) table.Round(workload, r);
          run.crash.TrackPowerLoss(powerLoss);
          run.crash.CrashAt(n, torn);
          EXPECT_THROW(table.Round(workload, last), test::TCrashPoint);
        }
        if (powerLoss) run.crash.PowerLoss();
        run.crash.Revive();
        const std::string where = std::string(sweep::WorkloadName(workload)) + " bracket " +
                                  std::to_string(last) + " change " + std::to_string(n) +
                                  (torn ? " torn" : "") + (powerLoss ? " power loss" : "");
        ASSERT_EQ(run.memory.OpenHandleCount(), 0) << where;
        TCvdJournalRecovery recovery = TCvdJournalRecovery::None;
        ASSERT_NO_THROW(recovery = RecoverTableJournal(run.crash, sweep::kJournal)) << where;
        rolledBack += recovery == TCvdJournalRecovery::RolledBack;
        const TFiles now = run.Files();
        EXPECT_TRUE(now == before || now == after) << where << Diff(now, before, after);
        sweep::TTable opener(run.crash, run.manager);
        EXPECT_EQ(opener.Open(), "") << where;
        EXPECT_EQ(opener.Check(workload), "") << where;
        ++points;
        if (HasFailure()) return;
      }
    }
  }
  EXPECT_GT(rolledBack, 0);
  RecordProperty("crash_points", points);
}

INSTANTIATE_TEST_SUITE_P(Workloads, CrashSweep,
                         testing::Values(TWorkload::Table, TWorkload::IndexOnly,
                                         TWorkload::MemoBlob),
                         [](const auto& info) { return sweep::WorkloadName(info.param); });

}  // namespace
}  // namespace cvd

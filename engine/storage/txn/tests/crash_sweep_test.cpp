// The crash-point sweep: every change of three workloads' write brackets
// (a table of a data file, two indexes, a memo and a blob file; an index
// alone; memo and blob rewrites) interrupted, whole and torn, with and
// without a power loss; the next opener rolls back and must find every file
// as it was before the interrupted flush or after it, never a mix, and the
// structure checks clean. CVD_TEST_SCALE raises the number of brackets swept.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/testing/child_process.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/foundation/testing/test_scale.h"
#include "engine/storage/testing/crash_file_system.h"
#include "engine/storage/testing/memory_file_system.h"
#include "engine/storage/txn/tests/crash_sweep.h"

namespace cvd {
namespace {

using sweep::TWorkload;
using TFiles = std::map<std::string, std::vector<uint8_t>>;

// One run on a fresh in-memory disk: the files made, Rounds brackets flushed,
// and the last of them interrupted at change CrashAt (0: not at all).
struct TRun {
  sweep::TReplayedRandom random;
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
  const int rounds = 3 * testing_support::TestScale();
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

std::vector<uint8_t> ReadNative(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The same workloads written by a second process on the operating system's
// files and killed (SIGKILL) at random moments: the next opener rolls back
// and finds the files exactly as the peer left them after its last finished
// bracket or after the one it was in, never a mix. 4 kills per workload, 4
// more per step of CVD_TEST_SCALE: the kills land at random moments, so
// every run meets other ones, and the in-process sweep above tears every
// change of the same workloads.
TEST_P(CrashSweep, KilledWriterLeavesABracketWhole) {
  const TWorkload workload = GetParam();
  constexpr int kRounds = 12;
  const int kills = 4 * testing_support::TestScale();
  std::vector<TFiles> states;  // after 0 .. kRounds brackets
  {
    TRun run;
    sweep::TTable table(run.crash, run.manager);
    table.Create();
    ASSERT_EQ(table.Open(), "");
    states.push_back(run.Files());
    for (int r = 1; r <= kRounds; ++r) {
      table.Round(workload, r);
      states.push_back(run.Files());
    }
  }
  const std::string command =
      "run {dir} " + std::to_string(static_cast<int>(workload)) + " " + std::to_string(kRounds);
  auto start = [&](const testing_support::TTempDirectory& dir) {
    auto peer = std::make_unique<testing_support::TChildProcess>(CVD_SWEEP_PEER_PATH);
    std::string line = command;
    line.replace(line.find("{dir}"), 5, dir.EngineName());
    peer->WriteLine(line);
    return peer;
  };
  auto filesIn = [&](const testing_support::TTempDirectory& dir) {
    TFiles files;
    for (const auto& name : sweep::FileNames()) files[name] = ReadNative(dir.Native(name));
    return files;
  };
  // An uninterrupted run: its length bounds the moments of the kills.
  std::chrono::microseconds span{};
  {
    testing_support::TTempDirectory dir;
    auto peer = start(dir);
    ASSERT_EQ(peer->ReadLine(), "ready");
    const auto begin = std::chrono::steady_clock::now();
    std::string line;
    while ((line = peer->ReadLine()).rfind("done", 0) == 0) {
    }
    ASSERT_EQ(line, "finished");
    span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 begin);
    EXPECT_EQ(filesIn(dir), states[kRounds]);
  }
  std::mt19937 rng(static_cast<uint32_t>(77 + static_cast<int>(workload)));
  int rolledBack = 0;
  for (int k = 0; k < kills; ++k) {
    testing_support::TTempDirectory dir;
    auto peer = start(dir);
    ASSERT_EQ(peer->ReadLine(), "ready");
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (span.count() + 1)));
    peer->Kill();
    int done = 0;
    for (std::string line; !(line = peer->ReadLine()).empty();) {
      if (line.rfind("done ", 0) == 0) done = std::stoi(line.substr(5));
    }
    ThvOSFileSystem fs;
    fs.SetRootDirectory(dir.EngineName());
    rolledBack += RecoverTableJournal(fs, sweep::kJournal) == TCvdJournalRecovery::RolledBack;
    const TFiles now = filesIn(dir);
    const bool whole = now == states[static_cast<size_t>(done)] ||
                       (done < kRounds && now == states[static_cast<size_t>(done) + 1]);
    EXPECT_TRUE(whole) << "kill " << k << " after bracket " << done;
    TCvdPageManager manager;
    sweep::TTable opener(fs, manager);
    EXPECT_EQ(opener.Open(), "") << "kill " << k;
    EXPECT_EQ(opener.Check(workload), "") << "kill " << k;
    if (HasFailure()) return;
  }
  RecordProperty("kills", kills);
  RecordProperty("rolled_back", rolledBack);
}

INSTANTIATE_TEST_SUITE_P(Workloads, CrashSweep,
                         testing::Values(TWorkload::Table, TWorkload::IndexOnly,
                                         TWorkload::MemoBlob),
                         [](const auto& info) { return sweep::WorkloadName(info.param); });

}  // namespace
}  // namespace cvd

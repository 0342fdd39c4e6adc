// Atomic commits of compound files: a crash before any host write of a
// commit, or a power loss keeping any subset of the unsynced writes, leaves
// a file that the next process finds whole in its old or its new state;
// the structural check agrees with the independent reader; damaged files are
// refused for writing and a lost free list is rebuilt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/compound/compound_file_intf.h"
#include "engine/foundation/compound/compound_journal.h"
#include "engine/foundation/compound/tests/compound_test_support.h"
#include "engine/foundation/testing/memory_compound_host.h"
#include "engine/foundation/testing/sweep_points.h"
#include "engine/foundation/testing/test_scale.h"

namespace cvd {
namespace {

using test::TCrashStop;
using test::TMemoryHosts;
using TState = std::map<std::string, std::vector<uint8_t>>;

const std::string kJournalName = "db.cvc";

std::vector<uint8_t> JournalPattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  std::minstd_rand r(seed);
  for (auto& b : v) b = uint8_t(r());
  return v;
}

class CompoundJournalTest : public ::testing::Test {
 protected:
  std::unique_ptr<ThvCompoundFileIntf> OpenIntf() {
    auto fs = std::make_unique<ThvCompoundFileIntf>(hosts_);
    fs->FileName = kJournalName;
    fs->SharedOpen = false;
    fs->Open();
    return fs;
  }

  static void WriteAt(ThvCompoundFileIntf& fs, const std::string& name, int64_t position,
                      const std::vector<uint8_t>& data, bool create) {
    int32_t h = create ? fs.CreateFile(name) : fs.OpenFile(name, fmOpenReadWrite);
    ASSERT_GE(h, 32) << name << " error " << fs.GetLastError();
    ASSERT_EQ(fs.WriteFile(h, data.data(), position, int32_t(data.size())), int32_t(data.size()));
    fs.CloseFile(h);
  }

  // Every file with its content, directories as empty entries ending in '\'.
  static void Collect(ThvCompoundFileIntf& fs, const std::string& dir, TState& state) {
    ThvFindFileRec rec;
    std::vector<std::string> names, dirs;
    for (bool found = fs.FindFirst(dir + "*", faDirectory, rec); found; found = fs.FindNext(rec)) {
      (rec.Attr & faDirectory ? dirs : names).push_back(dir + rec.Name);
    }
    fs.FindClose(rec);
    for (const std::string& name : names) {
      int32_t h = fs.OpenFile(name, fmOpenRead);
      ASSERT_GE(h, 32) << name;
      std::vector<uint8_t> data(size_t(fs.GetFileSize(h)));
      ASSERT_EQ(fs.ReadFile(h, data.data(), 0, int32_t(data.size())), int32_t(data.size()));
      fs.CloseFile(h);
      state[name] = std::move(data);
    }
    for (const std::string& d : dirs) {
      state[d + "\\"] = {};
      Collect(fs, d + "\\", state);
    }
  }

  TState Contents(ThvCompoundFileIntf& fs) {
    TState state;
    Collect(fs, "", state);
    return state;
  }

  // The committed state every crash starts from.
  void MakeOldState() {
    ThvCompoundFileIntf creator(hosts_);
    creator.FileName = kJournalName;
    creator.CreateCompoundFile();
    auto fs = OpenIntf();
    WriteAt(*fs, "keep", 0, JournalPattern(2 * 8192, 1), true);
    WriteAt(*fs, "gone", 0, JournalPattern(3 * 8192, 2), true);
    WriteAt(*fs, "cut", 0, JournalPattern(3 * 8192 + 100, 3), true);
    WriteAt(*fs, "old name", 0, JournalPattern(500, 4), true);
    ASSERT_TRUE(fs->CreateDirectory("d"));
    for (int i = 0; i < 70; ++i) WriteAt(*fs, "d\\f" + std::to_string(i), 0, {uint8_t(i)}, true);
    fs->Close();
  }

  // One commit that touches every kind of tile: data overwritten in place
  // and appended, a chain freed, a chain cut, entries added, emptied and
  // renamed, a directory grown by a tile, the file's end moved.
  static void OneCommit(ThvCompoundFileIntf& fs) {
    int32_t holder = fs.OpenFile("keep", fmOpenReadWrite);
    ASSERT_EQ(fs.LockRange(holder, true, 0, 1), 1);
    ASSERT_TRUE(fs.DeleteFile("gone"));
    WriteAt(fs, "new", 0, JournalPattern(5 * 8192 + 3, 5), true);
    for (int i = 70; i < 90; ++i) WriteAt(fs, "d\\f" + std::to_string(i), 0, {uint8_t(i)}, true);
    WriteAt(fs, "keep", 8000, JournalPattern(3 * 8192, 6), false);
    int32_t cut = fs.OpenFile("cut", fmOpenReadWrite);
    fs.SetFileSize(cut, 9000);
    fs.CloseFile(cut);
    ASSERT_TRUE(fs.RenameFile("old name", "new name"));
    ASSERT_EQ(fs.UnlockRange(holder, true, 0, 1), 1);
    fs.CloseFile(holder);
    fs.Impl()->ReleaseIdleLock();  // the commit
  }

  // The structural check, and with Independent the independent reader too.
  void ExpectConsistent(ThvCompoundFileIntf& fs, const std::string& tag, bool independent = true) {
    std::string problem;
    bool consistent = fs.IsConsistent(&problem);
    EXPECT_TRUE(consistent) << tag << ": " << problem;
    if (!independent) return;
    auto check = test::CheckCompoundBytes(hosts_.Bytes(kJournalName), tag);
    EXPECT_EQ(check.Status, 0) << tag << ": " << check.Output;
  }

  test::TFastCompoundTimings timings_{5, 1000000};  // commits only when told
  TMemoryHosts hosts_;
};

TEST_F(CompoundJournalTest, CrashBeforeAnyWriteOfACommitLeavesTheOldOrTheNewState) {
  MakeOldState();
  const TState base = hosts_.CrashImage(false, *std::make_unique<std::mt19937>(0));
  TState oldState, newState;
  int64_t writes = 0;
  {
    auto fs = OpenIntf();
    oldState = Contents(*fs);
    hosts_.StopAt(-1);
    OneCommit(*fs);
    writes = hosts_.ChangingCalls();
    newState = Contents(*fs);
    EXPECT_FALSE(ThvCompoundJournal::IsHot(hosts_, ThvCompoundJournal::NameFor(kJournalName)));
    fs->Close();
  }
  const std::vector<std::string> phases = hosts_.ChangePhases();
  ASSERT_NE(oldState, newState);
  ASSERT_GT(writes, 10);
  ASSERT_EQ(int64_t(phases.size()), writes);
  std::printf("%lld changing host calls in the commit\n", static_cast<long long>(writes));

  std::mt19937 random(42);
  // CVD_TEST_SCALE=4 runs four power losses for every stop. By default the
  // stops are the first and last few calls (the journal made; the commit
  // that removes it), the first call of every phase (each kind of call on
  // the file and on its journal, before and after that file's sync), so a torn
  // commit is met in every step of its order, and a stride through the rest
  // whose offset moves from run to run; CVD_TEST_SCALE >= 10 stops at
  // every call.
  const int powerLosses = testing_support::TestScale();
  const testing_support::TSweepPoints sweep = testing_support::SweepPoints(0, writes, phases, 8);
  EXPECT_EQ(sweep.PhasesVisited, sweep.Phases);
  int sawOld = 0, sawNew = 0;
  for (const int64_t stop : sweep.Points) {
    for (int variant = 0; variant <= powerLosses; ++variant) {
      const bool powerLoss = variant > 0;
      const std::string tag = "stop " + std::to_string(stop) + (powerLoss ? " power loss" : "");
      SCOPED_TRACE(tag);
      hosts_.Restore(base);
      if (powerLoss) hosts_.TrackDurability();
      {
        auto fs = OpenIntf();
        hosts_.StopAt(stop);
        try {
          OneCommit(*fs);
        } catch (const TCrashStop&) {
        } catch (const EhvCompoundFileError&) {
          // The commit's own failure report of the stopped write.
        }
      }
      hosts_.Restore(hosts_.CrashImage(powerLoss, random));

      auto fs = OpenIntf();
      TState now = Contents(*fs);
      if (now == oldState) {
        ++sawOld;
      } else if (now == newState) {
        ++sawNew;
      } else {
        ADD_FAILURE() << "a state that was never committed";
      }
      ExpectConsistent(*fs, "after");
      // Writing more keeps it whole.
      WriteAt(*fs, "more", 0, JournalPattern(4 * 8192, 7), true);
      if (now.count("keep")) {
        ASSERT_TRUE(fs->DeleteFile("keep"));
      }
      fs->Impl()->ReleaseIdleLock();
      ExpectConsistent(*fs, "more", false);
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

// New tiles need no journal: appending saves nothing, and the commit's
// journal is gone once the commit is whole.
TEST_F(CompoundJournalTest, AppendingNeedsNoJournal) {
  MakeOldState();
  auto fs = OpenIntf();
  const int32_t tiles = ThvMemory::ReadInteger(hosts_.Bytes(kJournalName).data(), kHeaderTileCountOffset);
  int32_t holder = fs->OpenFile("keep", fmOpenReadWrite);
  ASSERT_EQ(fs->LockRange(holder, true, 0, 1), 1);  // no commit until the unlock
  hosts_.Data(kJournalName)->Log.clear();
  WriteAt(*fs, "big", 0, JournalPattern(40 * 8192, 8), true);
  const std::string journal = ThvCompoundJournal::NameFor(kJournalName);
  EXPECT_FALSE(ThvCompoundJournal::IsHot(hosts_, journal));
  EXPECT_EQ(fs->Impl()->Journal().SavedTiles(), 0);
  for (const auto& [position, count] : hosts_.Data(kJournalName)->Log) {
    if (position >= 0) {
      EXPECT_GE(position, int64_t(tiles) * 8192) << position;
    }
  }
  ASSERT_EQ(fs->UnlockRange(holder, true, 0, 1), 1);
  fs->CloseFile(holder);
  EXPECT_FALSE(ThvCompoundJournal::IsHot(hosts_, journal));
  ExpectConsistent(*fs, "big");
}

TEST_F(CompoundJournalTest, TornJournalIsIgnoredAndHotOneRolledBackByAReader) {
  MakeOldState();
  const std::string journal = ThvCompoundJournal::NameFor(kJournalName);
  TState oldState;
  {
    auto fs = OpenIntf();
    oldState = Contents(*fs);
  }
  const TState base = hosts_.CrashImage(false, *std::make_unique<std::mt19937>(0));
  // A crash just before the commit removes its journal: every in-place
  // write happened, the journal is whole.
  int64_t total = 0;
  {
    auto fs = OpenIntf();
    hosts_.StopAt(-1);
    OneCommit(*fs);
    total = hosts_.ChangingCalls();
  }
  hosts_.Restore(base);
  {
    auto fs = OpenIntf();
    hosts_.StopAt(total - 1);  // the removal
    try {
      OneCommit(*fs);
    } catch (const TCrashStop&) {
    }
  }
  std::mt19937 random(1);
  TState crashed = hosts_.CrashImage(false, random);
  ASSERT_TRUE(crashed.count(journal));
  // A read-only reader rolls it back before it reads.
  hosts_.Restore(crashed);
  {
    auto fs = std::make_unique<ThvCompoundFileIntf>(hosts_);
    fs->FileName = kJournalName;
    fs->ReadOnly = true;
    fs->Open();
    EXPECT_EQ(Contents(*fs), oldState);
    EXPECT_FALSE(ThvCompoundJournal::IsHot(hosts_, journal));
  }
  // A journal with a torn header is ignored and changes nothing.
  crashed[journal][3] ^= 0xFF;
  hosts_.Restore(crashed);
  {
    auto fs = OpenIntf();
    EXPECT_FALSE(ThvCompoundJournal::IsHot(hosts_, journal));
    EXPECT_NE(Contents(*fs), oldState);  // the commit's writes stand
  }
}

TEST_F(CompoundJournalTest, DamagedFileIsRefusedForWritingAndFreeListRebuilt) {
  MakeOldState();
  auto fs = OpenIntf();
  ASSERT_TRUE(fs->DeleteFile("gone"));
  fs->Close();
  std::vector<uint8_t> bytes = hosts_.Bytes(kJournalName);
  std::vector<uint8_t> good = bytes;
  // The free list forgotten: its tiles are lost.
  ThvMemory::WriteInteger(bytes.data(), kHeaderFreeHeadOffset, kNoTile);
  hosts_.SetBytes(kJournalName, bytes);
  auto lost = test::CheckCompoundBytes(bytes, "lost");
  EXPECT_EQ(lost.Status, 1) << lost.Output;
  fs = OpenIntf();
  std::string problem;
  EXPECT_FALSE(fs->IsConsistent(&problem));
  EXPECT_NE(problem.find("lost"), std::string::npos) << problem;
  std::vector<uint8_t> data = JournalPattern(100, 1);
  try {
    fs->CreateFile("y");
    FAIL() << "a damaged file was written";
  } catch (const EhvCompoundFileError& e) {
    EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << e.what();
  }
  EXPECT_EQ(hosts_.Bytes(kJournalName), bytes);
  EXPECT_TRUE(fs->Repair(&problem)) << problem;
  ExpectConsistent(*fs, "repaired");
  WriteAt(*fs, "y", 0, JournalPattern(2 * 8192, 3), true);
  fs->Impl()->ReleaseIdleLock();
  ExpectConsistent(*fs, "written");
  fs->Close();

  // Two chains sharing a tile cannot be repaired by a new free list.
  bytes = good;
  int32_t keepFirst = -1;
  {
    hosts_.SetBytes(kJournalName, good);
    auto probe = OpenIntf();
    ThvCompoundAccess access(*probe->Impl(), probe->Client(), false);
    keepFirst = probe->Impl()->FindFile("keep")->FirstTile();
  }
  // Entry 2 of the root ("cut") gets keep's first tile.
  ThvMemory::WriteInteger(bytes.data(), 8192 + 2 * kDirEntrySize + kDirFirstTileOffset, keepFirst);
  hosts_.SetBytes(kJournalName, bytes);
  fs = OpenIntf();
  EXPECT_FALSE(fs->IsConsistent(&problem));
  EXPECT_FALSE(fs->Repair(&problem));
  EXPECT_THROW(fs->CreateFile("z"), EhvCompoundFileError);
  EXPECT_EQ(hosts_.Bytes(kJournalName), bytes);
  EXPECT_EQ(test::CheckCompoundBytes(bytes, "shared").Status, 1);
}

}  // namespace
}  // namespace cvd

// What a reported commit and an abandoned write group leave:
//   - a group that ended with a commit survives a power loss that keeps any
//     subset of the writes not synced after it;
//   - an aborted group takes the file back to its last commit (tiles written
//     in place restored, changes in memory dropped), also inside a group
//     still open around it, before the lock thread or a later commit could
//     make the half-done writes durable;
//   - a rollback that fails answers false, leaves the journal hot and is
//     done again before anything reads the file;
//   - a commit that fails at any write, size change or sync of the file or
//     its journal answers false and leaves the last commit, for this client
//     and another one;
//   - groups that ended without a commit are committed, unsynced, when the
//     next outermost group begins, so that its abort takes back its own
//     writes only; a process killed anywhere in that commit leaves the state
//     before it or after it, whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <thread>

#include "engine/foundation/compound/compound_file_intf.h"
#include "engine/foundation/compound/compound_journal.h"
#include "engine/foundation/compound/tests/compound_test_support.h"
#include "engine/foundation/testing/memory_compound_host.h"

namespace cvd {
namespace {

using test::TMemoryHosts;
using TAbortState = std::map<std::string, std::vector<uint8_t>>;

const std::string kAbortName = "abort.cvc";

std::vector<uint8_t> AbortPattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  std::minstd_rand r(seed);
  for (auto& b : v) b = uint8_t(r());
  return v;
}

class CompoundAbortTest : public ::testing::Test {
 protected:
  std::unique_ptr<ThvCompoundFileIntf> OpenIntf() {
    auto fs = std::make_unique<ThvCompoundFileIntf>(hosts_);
    fs->FileName = kAbortName;
    fs->SharedOpen = false;
    fs->Open();
    return fs;
  }

  static void Put(ThvCompoundFileIntf& fs, const std::string& name, int64_t position,
                  const std::vector<uint8_t>& data, bool create) {
    int32_t h = create ? fs.CreateFile(name) : fs.OpenFile(name, fmOpenReadWrite);
    ASSERT_GE(h, 32) << name << " error " << fs.GetLastError();
    ASSERT_EQ(fs.WriteFile(h, data.data(), position, int32_t(data.size())), int32_t(data.size()));
    fs.CloseFile(h);
  }

  // Every file of the root and of "d" with its content.
  static TAbortState Contents(ThvCompoundFileIntf& fs) {
    TAbortState state;
    for (const std::string dir : {"", "d\\"}) {
      ThvFindFileRec rec;
      std::vector<std::string> names;
      for (bool found = fs.FindFirst(dir + "*", 0, rec); found; found = fs.FindNext(rec)) {
        names.push_back(dir + rec.Name);
      }
      fs.FindClose(rec);
      for (const std::string& name : names) {
        int32_t h = fs.OpenFile(name, fmOpenRead);
        EXPECT_GE(h, 32) << name;
        if (h < 32) continue;
        std::vector<uint8_t> data(size_t(fs.GetFileSize(h)));
        EXPECT_EQ(fs.ReadFile(h, data.data(), 0, int32_t(data.size())), int32_t(data.size()));
        fs.CloseFile(h);
        state[name] = std::move(data);
      }
    }
    return state;
  }

  void MakeOldState() {
    ThvCompoundFileIntf creator(hosts_);
    creator.FileName = kAbortName;
    creator.CreateCompoundFile();
    auto fs = OpenIntf();
    Put(*fs, "keep", 0, AbortPattern(4 * 8192, 1), true);
    Put(*fs, "gone", 0, AbortPattern(3 * 8192, 2), true);
    Put(*fs, "old name", 0, AbortPattern(500, 3), true);
    ASSERT_TRUE(fs->CreateDirectory("d"));
    for (int i = 0; i < 30; ++i) Put(*fs, "d\\f" + std::to_string(i), 0, {uint8_t(i)}, true);
    fs->Close();
  }

  // Changes of every kind: whole tiles overwritten in place (which the
  // journal must give back), tiles appended, a chain freed, entries added,
  // emptied and renamed, a directory grown.
  static void HalfDoneWork(ThvCompoundFileIntf& fs) {
    Put(fs, "keep", 0, AbortPattern(4 * 8192, 10), false);
    Put(fs, "keep", 4 * 8192, AbortPattern(2 * 8192 + 7, 11), false);
    ASSERT_TRUE(fs.DeleteFile("gone"));
    Put(fs, "new", 0, AbortPattern(3 * 8192 + 3, 12), true);
    ASSERT_TRUE(fs.RenameFile("old name", "new name"));
    for (int i = 30; i < 110; ++i) Put(fs, "d\\f" + std::to_string(i), 0, {uint8_t(i)}, true);
  }

  void ExpectWhole(ThvCompoundFileIntf& fs, const std::string& tag) {
    std::string problem;
    EXPECT_TRUE(fs.IsConsistent(&problem)) << tag << ": " << problem;
    auto check = test::CheckCompoundBytes(hosts_.Bytes(kAbortName), "abort_" + tag);
    EXPECT_EQ(check.Status, 0) << tag << ": " << check.Output;
  }

  test::TFastCompoundTimings timings_{5, 1000000};  // commits only when told
  TMemoryHosts hosts_;
  const std::string journal_ = ThvCompoundJournal::NameFor(kAbortName);
};

// The journal's header that ends a commit is on disk before the group's end
// reports the commit: no power loss afterwards rolls it back.
TEST_F(CompoundAbortTest, APowerLossAfterAReportedCommitKeepsIt) {
  MakeOldState();
  TAbortState committed;
  std::vector<TAbortState> images;
  {
    auto fs = OpenIntf();
    hosts_.TrackDurability();
    for (int round = 0; round < 3; ++round) {
      ASSERT_TRUE(fs->BeginWriteGroup());
      Put(*fs, "keep", 0, AbortPattern(8192 + 100, 20 + round), false);
      Put(*fs, "new" + std::to_string(round), 0, AbortPattern(9000, 30 + round), true);
      ASSERT_TRUE(fs->EndWriteGroup(true));
    }
    // The power goes before anything else is written (reading here, like
    // the close, commits once more): no later commit's journal covers for
    // the last one.
    std::mt19937 random(7);
    for (int loss = 0; loss < 12; ++loss) images.push_back(hosts_.CrashImage(true, random));
    committed = Contents(*fs);
  }
  for (size_t loss = 0; loss < images.size(); ++loss) {
    SCOPED_TRACE("power loss " + std::to_string(loss));
    TMemoryHosts after;
    after.Restore(images[loss]);
    auto fs = std::make_unique<ThvCompoundFileIntf>(after);
    fs->FileName = kAbortName;
    fs->SharedOpen = false;
    fs->Open();
    EXPECT_EQ(Contents(*fs), committed);
    EXPECT_FALSE(ThvCompoundJournal::IsHot(after, journal_));
    if (HasFailure()) return;
  }
}

// An inner group aborted inside an outer one: the file is at its last
// commit at once, the outer group goes on from there, and its end commits
// only what it wrote after. A lock-thread round in between commits nothing
// of the abandoned work.
TEST_F(CompoundAbortTest, AnAbortedGroupLeavesTheLastCommitAlsoInsideAnOuterGroup) {
  MakeOldState();
  auto fs = OpenIntf();
  const TAbortState old = Contents(*fs);
  ASSERT_TRUE(fs->BeginWriteGroup());
  ASSERT_TRUE(fs->BeginWriteGroup());
  HalfDoneWork(*fs);
  ASSERT_GT(fs->Impl()->Journal().SavedTiles(), 0) << "nothing was written in place";
  EXPECT_TRUE(fs->AbortWriteGroup()) << fs->GetLastError();
  EXPECT_FALSE(ThvCompoundJournal::IsHot(hosts_, journal_));
  EXPECT_EQ(Contents(*fs), old);
  Put(*fs, "after", 0, AbortPattern(3 * 8192, 40), true);
  ASSERT_TRUE(fs->EndWriteGroup(true));
  TAbortState expected = old;
  expected["after"] = AbortPattern(3 * 8192, 40);
  EXPECT_EQ(Contents(*fs), expected);
  ExpectWhole(*fs, "nested");

  // The same once more at the outermost level, with the lock thread's round.
  ASSERT_TRUE(fs->BeginWriteGroup());
  Put(*fs, "keep", 8192, AbortPattern(2 * 8192, 41), false);
  Put(*fs, "more", 0, AbortPattern(5 * 8192, 42), true);
  EXPECT_TRUE(fs->AbortWriteGroup());
  fs->Impl()->ReleaseIdleLock();
  fs->Close();
  fs = OpenIntf();
  EXPECT_EQ(Contents(*fs), expected);
  ExpectWhole(*fs, "outer");
}

// The real lock thread, committing every millisecond, meets the abort of a
// group that wrote much (tiles evicted from the cache to the host).
TEST_F(CompoundAbortTest, TheLockThreadCommitsNothingOfAnAbortedGroup) {
  MakeOldState();
  test::TFastCompoundTimings fast{5, 1};
  const size_t savedLimit = ThvVirtualFile::CacheLimit();
  ThvVirtualFile::SetCacheLimit(2);
  auto fs = OpenIntf();
  const TAbortState old = Contents(*fs);
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(fs->BeginWriteGroup());
    HalfDoneWork(*fs);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    EXPECT_TRUE(fs->AbortWriteGroup());
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    EXPECT_EQ(Contents(*fs), old) << "round " << round;
  }
  fs->Close();
  ThvVirtualFile::SetCacheLimit(savedLimit);
  fs = OpenIntf();
  EXPECT_EQ(Contents(*fs), old);
  ExpectWhole(*fs, "thread");
}

// A rollback whose writes fail: false with 29, the journal stays hot, no
// commit happens; once the host writes again the next access rolls back.
TEST_F(CompoundAbortTest, AFailedRollbackLeavesTheJournalHotAndIsDoneByTheNextAccess) {
  MakeOldState();
  const TAbortState old = [&] { return Contents(*OpenIntf()); }();
  for (const bool closeFirst : {false, true}) {
    SCOPED_TRACE(closeFirst ? "closed, then opened again" : "same client");
    auto fs = OpenIntf();
    ASSERT_TRUE(fs->BeginWriteGroup());
    HalfDoneWork(*fs);
    ASSERT_GT(fs->Impl()->Journal().SavedTiles(), 0);
    const std::vector<uint8_t> halfDone = hosts_.Bytes(kAbortName);
    hosts_.Data(kAbortName)->FailWritesAfter = 0;
    EXPECT_FALSE(fs->AbortWriteGroup());
    EXPECT_EQ(fs->GetLastError(), 29);
    EXPECT_TRUE(ThvCompoundJournal::IsHot(hosts_, journal_));
    // The lock thread's round neither commits nor gives the lock up.
    fs->Impl()->ReleaseIdleLock();
    EXPECT_EQ(fs->Impl()->LockState(), 2);
    EXPECT_TRUE(ThvCompoundJournal::IsHot(hosts_, journal_));
    if (closeFirst) {
      EXPECT_THROW(fs->Close(), EhvCompoundFileError);
      hosts_.Data(kAbortName)->FailWritesAfter = -1;
      fs = OpenIntf();
    } else {
      hosts_.Data(kAbortName)->FailWritesAfter = -1;
    }
    EXPECT_EQ(Contents(*fs), old);
    EXPECT_FALSE(ThvCompoundJournal::IsHot(hosts_, journal_));
    ExpectWhole(*fs, closeFirst ? "reopened" : "retried");
    fs->Close();
  }
}

// Two groups end without a commit, the third is aborted: the file holds the
// first two. Their commit, made when the third began, synced nothing.
TEST_F(CompoundAbortTest, AnAbortAfterGroupsEndedWithoutACommitKeepsThem) {
  MakeOldState();
  auto fs = OpenIntf();
  ASSERT_TRUE(fs->BeginWriteGroup());
  HalfDoneWork(*fs);
  ASSERT_TRUE(fs->EndWriteGroup(false));
  ASSERT_TRUE(fs->BeginWriteGroup());
  Put(*fs, "keep", 8192, AbortPattern(8192, 50), false);
  Put(*fs, "second", 0, AbortPattern(2 * 8192, 51), true);
  ASSERT_TRUE(fs->EndWriteGroup(false));
  const TAbortState kept = Contents(*fs);
  const int syncs = hosts_.Data(kAbortName)->SyncCount;
  ASSERT_TRUE(fs->BeginWriteGroup());
  EXPECT_EQ(hosts_.Data(kAbortName)->SyncCount, syncs) << "the commit at the begin synced";
  EXPECT_FALSE(ThvCompoundJournal::IsHot(hosts_, journal_));
  Put(*fs, "keep", 0, AbortPattern(3 * 8192, 52), false);
  Put(*fs, "third", 0, AbortPattern(8192, 53), true);
  ASSERT_TRUE(fs->BeginWriteGroup());  // nested: commits nothing
  ASSERT_TRUE(fs->DeleteFile("second"));
  EXPECT_TRUE(fs->AbortWriteGroup()) << fs->GetLastError();
  ASSERT_TRUE(fs->EndWriteGroup(false));
  EXPECT_EQ(Contents(*fs), kept);
  fs->Close();
  fs = OpenIntf();
  EXPECT_EQ(Contents(*fs), kept);
  ExpectWhole(*fs, "uncommitted_groups");
}

// A process killed at each change from a group's writes to the unsynced
// commit of the next group's begin: the next opener finds the state before
// the group or after it, and the file whole.
TEST_F(CompoundAbortTest, AKilledUnsyncedCommitLeavesOneStateOrTheOther) {
  MakeOldState();
  std::mt19937 random(3);
  const auto base = hosts_.CrashImage(false, random);
  const auto run = [&](int64_t stop) {
    auto fs = OpenIntf();
    hosts_.StopAt(stop);
    try {
      // Past the stop every change throws: results do not matter there.
      fs->BeginWriteGroup();
      for (const auto& [name, seed] : {std::pair{"keep", 60}, {"new", 61}}) {
        const std::vector<uint8_t> data = AbortPattern(2 * 8192 + 9, seed);
        int32_t h = fs->OpenFile(name, fmOpenReadWrite);
        if (h < 32) h = fs->CreateFile(name);
        fs->WriteFile(h, data.data(), 8192, int32_t(data.size()));
        fs->CloseFile(h);
      }
      fs->DeleteFile("gone");
      fs->RenameFile("old name", "new name");
      fs->EndWriteGroup(false);
      fs->BeginWriteGroup();
    } catch (const std::exception&) {
    }
    const int64_t calls = hosts_.ChangingCalls();
    try {
      fs.reset();
    } catch (const std::exception&) {
    }
    return calls;
  };
  TAbortState before, after;
  {
    auto fs = OpenIntf();
    before = Contents(*fs);
  }
  hosts_.Restore(base);
  const int64_t total = run(-1);
  {
    hosts_.Restore(hosts_.CrashImage(false, random));
    auto fs = OpenIntf();
    after = Contents(*fs);
  }
  ASSERT_NE(before, after);
  int sawBefore = 0, sawAfter = 0;
  for (int64_t stop = 0; stop <= total; ++stop) {
    SCOPED_TRACE("stop " + std::to_string(stop));
    hosts_.Restore(base);
    run(stop);
    hosts_.StopAt(-1);
    hosts_.Restore(hosts_.CrashImage(false, random));
    auto fs = OpenIntf();
    const TAbortState now = Contents(*fs);
    if (now == before) {
      ++sawBefore;
    } else if (now == after) {
      ++sawAfter;
    } else {
      ADD_FAILURE() << "a state that was never committed";
    }
    std::string problem;
    EXPECT_TRUE(fs->IsConsistent(&problem)) << problem;
    // The independent reader at some of the points: it is slow.
    if (stop % 8 == 0 || stop == total) ExpectWhole(*fs, "killed_" + std::to_string(stop));
    fs->Close();
    if (HasFailure()) return;
  }
  EXPECT_GT(sawBefore, 0);
  EXPECT_GT(sawAfter, 0);
  std::printf("[ figures  ] %lld kill points\n", static_cast<long long>(total));
}

// A group's commit fails at each write, size change and sync of the file
// and its journal in turn: the end answers false and the file holds the
// last commit, whole, for this client and another one; a later group
// commits on top of it.
TEST_F(CompoundAbortTest, ACommitThatFailsAtAnyHostChangeLeavesTheLastCommit) {
  MakeOldState();
  const TAbortState old = [&] { return Contents(*OpenIntf()); }();
  const std::map<std::string, std::vector<uint8_t>> before = {
      {kAbortName, hosts_.Bytes(kAbortName)}};
  int64_t changes = 0;
  for (int64_t n = 1;; ++n) {
    ASSERT_LT(n, 3000) << "the commit never ran out of changes";
    const std::string where = "change " + std::to_string(n);
    hosts_.Restore(before);
    auto fs = OpenIntf();
    auto other = OpenIntf();
    ASSERT_TRUE(fs->BeginWriteGroup());
    HalfDoneWork(*fs);
    hosts_.FailChangeAt(n);
    const bool ended = fs->EndWriteGroup(true);
    const bool failed = hosts_.ChangeFailed();
    hosts_.FailChangeAt(0);
    if (!failed) {
      EXPECT_TRUE(ended) << where;
      changes = n - 1;
      fs->Close();
      other->Close();
      break;
    }
    EXPECT_FALSE(ended) << where;
    EXPECT_EQ(Contents(*fs), old) << where;
    fs->Impl()->ReleaseIdleLock();
    EXPECT_EQ(Contents(*other), old) << where;
    other->Impl()->ReleaseIdleLock();
    ASSERT_TRUE(fs->BeginWriteGroup()) << where;
    Put(*fs, "later", 0, AbortPattern(100, 20), true);
    EXPECT_TRUE(fs->EndWriteGroup(true)) << where;
    fs->Impl()->ReleaseIdleLock();
    TAbortState later = old;
    later["later"] = AbortPattern(100, 20);
    EXPECT_EQ(Contents(*other), later) << where;
    other->Close();
    if (n % 8 == 1) ExpectWhole(*fs, "failed_commit");
    fs->Close();
    if (HasFailure()) break;
  }
  EXPECT_GT(changes, 8);
  std::printf("[ figures  ] a failure at each of the commit's %lld host changes\n",
              static_cast<long long>(changes));
}

}  // namespace
}  // namespace cvd

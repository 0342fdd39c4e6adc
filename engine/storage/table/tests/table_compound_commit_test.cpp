// A table in a compound file at durability Full:
//   - every write bracket whose end returned before a power loss is found
//     after it (a cut at every change of a sequence of brackets, unsynced
//     data dropped), and no bracket is found in part;
//   - a flush that fails at any of its writes is taken back whole: the
//     table answers the failure, goes on from its files as they were before
//     the bracket, and neither the lock thread nor a later commit makes any
//     of the half-done flush durable;
//   - a commit whose own writes, size changes or syncs fail (of the compound
//     file or of its journal) is answered and taken back whole: the file,
//     the writing session and a second session of the process all hold the
//     table as before, for a bracket and for single operations.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/foundation/compound/compound_file_intf.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/testing/faulting_file_system.h"
#include "engine/foundation/testing/sweep_points.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/foundation/testing/test_scale.h"
#include "engine/storage/cache/page_manager.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/testing/compound_hosts.h"
#include "engine/storage/testing/crash_file_system.h"
#include "engine/storage/testing/table/record_workload.h"
#include "engine/storage/testing/table/table_session.h"
#include "engine/storage/txn/lock_file.h"
#include "platform/os/os_error.h"

namespace cvd::test {
namespace {

using testing_support::TTempDirectory;

constexpr const char* kCommitCompound = "Daten.cvd";

class TableCompoundCommit : public ::testing::Test {
 public:
  TableCompoundCommit() {
    saved_ = DefaultLockTimings();
    TCvdLockTimings timings;
    timings.RetryInterval = 2;
    timings.MaxTries = 500;
    SetDefaultLockTimings(timings);
    savedCompound_ = CompoundTimings();
    TCompoundTimings compound = savedCompound_;
    compound.IdleReleaseMs = 2;  // the lock thread commits often
    SetCompoundTimings(compound);
  }
  ~TableCompoundCommit() override {
    SetDefaultLockTimings(saved_);
    SetCompoundTimings(savedCompound_);
  }

  // A compound database in Directory holding Artikel.dat (memo, blob, wide
  // memo, an index on Name) with Names.
  static void MakeTable(const TTempDirectory& directory, const std::vector<std::string>& names) {
    TTableSession session(directory.EngineName(), 111);
    session.UseCompoundFile(directory.EngineName() + "\\" + kCommitCompound);
    ASSERT_EQ(CreateRecoveryTable(session, "Artikel.dat", 5), 0) << session.Services().ErrorText();
    TCvdTableRelation* table = session.Open("Artikel.dat");
    ASSERT_NE(table, nullptr) << session.Services().ErrorText();
    for (size_t i = 0; i < names.size(); ++i) {
      ASSERT_EQ(AppendRecoveryRecord(*table, names[i], "Notiz " + names[i], "Bild", u"W"),
                static_cast<int32_t>(i + 1));
    }
    session.Drop(*table);
  }

  static std::vector<std::string> NamesOf(TCvdTableRelation& table) {
    TWorkTable rows;
    std::string problem;
    EXPECT_TRUE(ReadWorkTable(table, rows, problem)) << problem;
    std::vector<std::string> names;
    for (const TWorkRow& row : rows) names.push_back(row.Name);
    return names;
  }

  // What a fresh session finds: the names, and the table's own check and
  // every index's key count ("" when sound).
  static std::vector<std::string> Reopened(const TTempDirectory& directory, std::string& problems) {
    TTableSession reader(directory.EngineName(), 333);
    reader.UseCompoundFile(directory.EngineName() + "\\" + kCommitCompound);
    TCvdTableRelation* table = reader.Open("Artikel.dat");
    if (table == nullptr) {
      problems = "does not open: " + reader.Services().ErrorText();
      return {};
    }
    std::vector<std::string> names = NamesOf(*table);
    for (const std::string& line : CheckReport(reader, *table)) problems += line + "; ";
    for (int16_t slot = 1; slot <= table->GetLastIndexNo(); ++slot) {
      if (!table->EnsureIndexOpen(slot, false)) {
        problems += "index " + std::to_string(slot) + " does not open; ";
      } else if (table->GetIndex(slot)->ReadKeyCount() != table->GetRecordCount()) {
        problems += "index " + std::to_string(slot) + " misses keys; ";
      }
    }
    reader.Drop(*table);
    return names;
  }

 private:
  TCvdLockTimings saved_;
  TCompoundTimings savedCompound_;
};

void CopyCommitDirectory(const std::string& from, const std::string& to) {
  for (const auto& entry : std::filesystem::directory_iterator(from)) {
    std::filesystem::copy_file(entry.path(), to + "/" + entry.path().filename().string(),
                               std::filesystem::copy_options::overwrite_existing);
  }
}

// ===== power loss after returned brackets ====================================

struct TCommitDisk {
  explicit TCommitDisk(const std::string& directory) { os.SetRootDirectory(directory); }
  ThvOSFileSystem os;
  TCrashFileSystem crash{os};
};

// Three brackets, each appending a record with its memo and blob; the power
// goes at every change from the first bracket to the close, torn at every
// second. The brackets that ended before the cut are all there; the one it
// fell in is there whole or not at all; none after it. A first run without
// a cut counts the changes; by default the cuts are the first and last few,
// the first of every phase (each kind of change to each kind of file,
// before and after that file's sync: the compound file's journal and
// pages, the logs) and a
// stride through the rest whose offset moves from run to run; at
// CVD_TEST_SCALE >= 10 every change.
TEST_F(TableCompoundCommit, APowerLossKeepsEveryBracketThatReturned) {
  TTempDirectory templateDir;
  MakeTable(templateDir, {"A"});
  const std::vector<std::string> added{"B", "C", "D"};
  int64_t total = 0;
  int sweeps = 0;
  std::vector<int64_t> points{0};  // 0: the run without a cut
  for (size_t next = 0; next < points.size(); ++next) {
    const int64_t point = points[next];
    TTempDirectory place;
    CopyCommitDirectory(templateDir.Native(), place.Native());
    TCommitDisk disk(place.EngineName());
    disk.crash.TrackPowerLoss(true);
    TFileSystemCompoundHosts hosts(disk.crash);
    std::vector<int64_t> ends;
    size_t firstEvent = 0;
    {
      TTableSession writer(place.EngineName(), 222);
      writer.UseCompoundFile(place.EngineName() + "\\" + kCommitCompound, hosts);
      TCvdTableRelation* table = writer.Open("Artikel.dat");
      ASSERT_NE(table, nullptr) << writer.Services().ErrorText();
      const int64_t start = disk.crash.ChangeCount();
      firstEvent = disk.crash.Events().size();
      disk.crash.CrashAt(point, point % 2 == 0, TCrashKind::Dead);
      for (size_t i = 0; i < added.size(); ++i) {
        // Past the cut the disk is gone: what the writer does then is
        // never seen, so its results do not matter.
        if (table->BeginWrite() == 0) {
          (void)AppendRecoveryRecord(*table, added[i], "Notiz " + added[i], "Bild " + added[i],
                                     u"W");
          (void)table->EndWrite();
        }
        ends.push_back(disk.crash.ChangeCount() - start);
      }
      writer.Drop(*table);
      if (!disk.crash.Crashed()) total = disk.crash.ChangeCount() - start;
    }
    if (point == 0) {
      // One past the last change is the run the cut never meets.
      const std::vector<std::string> phases = disk.crash.ChangePhases(firstEvent);
      const auto sweep = testing_support::SweepPoints(1, int64_t(phases.size()) + 1, phases);
      EXPECT_EQ(sweep.PhasesVisited, sweep.Phases);
      points.insert(points.end(), sweep.Points.begin(), sweep.Points.end());
      continue;
    }
    const bool crashed = disk.crash.Crashed();
    disk.crash.PowerLoss();
    disk.crash.Revive();
    size_t returned = 0;  // brackets whose end came before the cut
    while (returned < ends.size() && ends[returned] < point) ++returned;
    std::string problems;
    const std::vector<std::string> names = Reopened(place, problems);
    const std::string where = "cut at change " + std::to_string(point);
    EXPECT_EQ(problems, "") << where;
    std::vector<std::string> expected{"A"};
    expected.insert(expected.end(), added.begin(), added.begin() + long(returned));
    if (names != expected) {
      expected.push_back(returned < added.size() ? added[returned] : "?");
      EXPECT_EQ(names, expected) << where << ": " << returned << " brackets had returned";
    }
    ++sweeps;
    if (!crashed || HasFailure()) break;
    // A run with a change more than the counted ones goes on to the end.
    if (next + 1 == points.size()) points.push_back(point + 1);
  }
  EXPECT_GT(total, 0);
  std::printf("[ figures  ] %d cuts over %lld changes of three brackets and the close\n", sweeps,
              static_cast<long long>(total));
}

// ===== failing flushes ========================================================

// The database file system of a session: the compound file, whose N-th
// write from arming fails as a full disk would.
class TFailingCompoundWrites final : public testing_support::ThvFileSystemWrapper {
 public:
  explicit TFailingCompoundWrites(ThvCompoundFileIntf& compound)
      : ThvFileSystemWrapper(compound), compound_(compound) {}
  int32_t WriteFile(int32_t handle, const void* buffer, int64_t position,
                    int32_t count) override {
    if (FailAt > 0 && ++Writes == FailAt) {
      Failed = true;
      SetLastError(112);
      return -1;
    }
    return ThvFileSystemWrapper::WriteFile(handle, buffer, position, count);
  }
  void Arm(int64_t failAt) {
    FailAt = failAt;
    Writes = 0;
    Failed = false;
  }
  ThvCompoundFileIntf& Compound() { return compound_; }
  int64_t FailAt = 0;
  int64_t Writes = 0;
  bool Failed = false;

 private:
  ThvCompoundFileIntf& compound_;
};

// One bracket that writes data, index, memo and blob pages: two appends, a
// new memo and a delete that moves the last record. Its flush fails at
// every one of its writes in turn; then the lock thread has its rounds and a
// later bracket appends Z and commits. A fresh session finds the table as
// before the bracket, with Z, and the table's check finds nothing.
TEST_F(TableCompoundCommit, AFlushThatFailsAtAnyWriteIsTakenBackWhole) {
  TTempDirectory templateDir;
  MakeTable(templateDir, {"A", "B", "C", "D"});
  TWorkUnit unit;
  unit.Kind = TWorkUnit::TKind::Bracket;
  unit.Ops.resize(4);
  unit.Ops[0].Row = {"X", "Notiz X", "Bild X", u"X"};
  unit.Ops[1].Row = {"Y", std::string(3000, 'y'), std::string(9000, 'b'), u"Y"};
  unit.Ops[2].Kind = TWorkOp::TKind::Modify;
  unit.Ops[2].RecordNo = 2;
  unit.Ops[2].Row = {"B", "Notiz B neu und viel länger als vorher", "", u""};
  unit.Ops[2].NewNotiz = true;
  unit.Ops[3].Kind = TWorkOp::TKind::Delete;
  unit.Ops[3].RecordNo = 1;
  int64_t writes = 0;
  for (int64_t failAt = 1;; ++failAt) {
    TTempDirectory place;
    CopyCommitDirectory(templateDir.Native(), place.Native());
    const std::string where = "write " + std::to_string(failAt);
    std::vector<std::string> before;
    bool failed = false;
    {
      TTableSession writer(place.EngineName(), 222);
      auto compound = std::make_unique<ThvCompoundFileIntf>();
      compound->FileName = place.EngineName() + "\\" + kCommitCompound;
      compound->Open();
      auto failing = std::make_unique<TFailingCompoundWrites>(*compound);
      TFailingCompoundWrites* fault = failing.get();
      ThvCompoundFileIntf* inner = compound.release();
      writer.Services().SetDatabaseFileSystem(
          ThvFileSystemRef(failing.release(), [inner](ThvFileSystem* f) {
            delete f;
            inner->Close();
            delete inner;
          }));
      writer.Services().SetCompoundDatabase(true);
      TCvdTableRelation* table = writer.Open("Artikel.dat");
      ASSERT_NE(table, nullptr) << writer.Services().ErrorText();
      before = NamesOf(*table);
      // The outer bracket keeps every write for the flush at its end.
      ASSERT_EQ(table->BeginWrite(), 0);
      ASSERT_EQ(RunWorkUnit(writer, *table, unit), 0) << where;
      fault->Arm(failAt);
      const int32_t result = table->EndWrite();
      failed = fault->Failed;
      fault->Arm(0);
      if (!failed) {
        writes = failAt - 1;
        ASSERT_EQ(result, 0) << where;
        writer.Drop(*table);
        break;
      }
      EXPECT_NE(result, 0) << where << ": the failure was not answered";
      // The lock thread's rounds, then a later commit on top.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(NamesOf(*table), before) << where << ": the session's own view";
      EXPECT_EQ(AppendRecoveryRecord(*table, "Z", "Notiz Z", "Bild Z", u"Z"),
                static_cast<int32_t>(before.size() + 1))
          << where;
      writer.Drop(*table);
    }
    std::string problems;
    std::vector<std::string> expected = before;
    expected.push_back("Z");
    EXPECT_EQ(Reopened(place, problems), expected) << where;
    EXPECT_EQ(problems, "") << where;
    if (HasFailure()) break;
  }
  EXPECT_GT(writes, 4) << "the bracket's flush wrote too little to sweep";
  std::printf("[ figures  ] a failure at each of the flush's %lld writes\n",
              static_cast<long long>(writes));
}

// ===== failing commits ========================================================

// The compound file's host files (the file and its journal) on the OS file
// system through a fault plan: the plan's N-th write, size change or sync
// fails as a full or broken disk fails it.
struct TFaultingCompoundDisk {
  explicit TFaultingCompoundDisk(const std::string& directory) { os.SetRootDirectory(directory); }
  ThvOSFileSystem os;
  testing_support::TFaultPlan plan;
  testing_support::TFaultingFileSystem faulting{os, plan};
  TFileSystemCompoundHosts hosts{faulting};
};

const std::vector<std::string> kHostChanges{"WriteFile", "SetFileSize", "Sync"};

class TableCompoundFailedCommit : public TableCompoundCommit {
 public:
  static std::vector<std::string> Described(const TWorkTable& rows) {
    std::vector<std::string> lines;
    for (const TWorkRow& row : rows) {
      lines.push_back(row.Name + "/" + std::to_string(row.Notiz.size()) + "/" +
                      std::to_string(row.Bild.size()) + "/" + std::to_string(row.Text.size()));
    }
    return lines;
  }
  // The rows as Table reads them; its lock level then goes, as the
  // session's unlock thread takes it after a moment of idleness.
  static std::vector<std::string> RowsOf(TCvdTableRelation& table) {
    TWorkTable rows;
    std::string problem;
    EXPECT_TRUE(ReadWorkTable(table, rows, problem)) << problem;
    table.LowerLockLevel();
    return Described(rows);
  }

  // The changes of the sweep: appends with memos and blobs, a memo made
  // longer, a delete that moves the last record.
  static TWorkUnit Changes() {
    TWorkUnit unit;
    unit.Kind = TWorkUnit::TKind::Bracket;
    unit.Ops.resize(4);
    unit.Ops[0].Row = {"X", "Notiz X", "Bild X", u"X"};
    unit.Ops[1].Row = {"Y", std::string(3000, 'y'), std::string(9000, 'b'), u"Y"};
    unit.Ops[2].Kind = TWorkOp::TKind::Modify;
    unit.Ops[2].RecordNo = 2;
    unit.Ops[2].Row = {"B", "Notiz B neu und viel länger als vorher", "Bild", u"W"};
    unit.Ops[2].NewNotiz = true;
    unit.Ops[3].Kind = TWorkOp::TKind::Delete;
    unit.Ops[3].RecordNo = 1;
    return unit;
  }

  // Runs the changes as one bracket or as single operations, the N-th host
  // change from the first commit on failing, for every N until the run
  // makes fewer (for single operations at the default scale every third
  // past the first twenty). Each operation counts as done when
  // it answers success and as not done otherwise; after it the writer, a
  // second session of the process, a later append and a fresh process all
  // agree with that.
  void Sweep(bool bracket) {
    TTempDirectory templateDir;
    MakeTable(templateDir, {"A", "B", "C", "D"});
    // The lock thread stays out of the count: only the brackets commit.
    TCompoundTimings timings = CompoundTimings();
    timings.IdleReleaseMs = 60000;
    SetCompoundTimings(timings);
    const TWorkUnit unit = Changes();
    int64_t calls = 0;
    int64_t failures = 0;
    const int64_t stride = bracket || testing_support::TestScale() >= 10 ? 1 : 3;
    for (int64_t failAt = 1;; ++failAt) {
      ASSERT_LT(failAt, 5000) << "the changes never ran out of host calls";
      if (failAt > 20 && failAt % stride != 0) continue;
      TTempDirectory place;
      CopyCommitDirectory(templateDir.Native(), place.Native());
      const std::string where = std::string(bracket ? "bracket" : "single operations") +
                                ", host change " + std::to_string(failAt);
      TFaultingCompoundDisk disk(place.EngineName());
      TWorkTable model;
      bool failed = false;
      {
        const std::string compound = place.EngineName() + "\\" + kCommitCompound;
        TTableSession writer(place.EngineName(), 222);
        writer.UseCompoundFile(compound, disk.hosts);
        TTableSession other(place.EngineName(), 444);
        other.UseCompoundFile(compound, disk.hosts);
        TCvdTableRelation* table = writer.Open("Artikel.dat");
        ASSERT_NE(table, nullptr) << writer.Services().ErrorText();
        TCvdTableRelation* seen = other.Open("Artikel.dat");
        ASSERT_NE(seen, nullptr) << other.Services().ErrorText();
        std::string problem;
        ASSERT_TRUE(ReadWorkTable(*table, model, problem)) << problem;
        if (bracket) {
          ASSERT_EQ(table->BeginWrite(), 0);
          ASSERT_EQ(RunWorkUnit(writer, *table, unit), 0) << where;
          disk.plan.FailAt(failAt, kHostChanges);
          const int16_t result = table->EndWrite();
          failed = disk.plan.Thrown();
          disk.plan.FailAt(0, {});
          if (failed) {
            EXPECT_LT(result, 0) << where << ": the failure was not answered";
          } else {
            EXPECT_EQ(result, 0) << where << ": " << writer.Services().ErrorText();
          }
          if (result == 0) TRecordWorkload::Apply(unit, model);
        } else {
          disk.plan.FailAt(failAt, kHostChanges);
          for (const TWorkOp& op : unit.Ops) {
            TWorkUnit single;
            single.Ops = {op};
            if (RunWorkUnit(writer, *table, single) >= 0) TRecordWorkload::Apply(op, model);
          }
          failed = disk.plan.Thrown();
          disk.plan.FailAt(0, {});
        }
        if (!failed && calls == 0) calls = failAt - 1;
        if (failed) ++failures;
        EXPECT_EQ(RowsOf(*table), Described(model)) << where << ": the writer's view";
        EXPECT_EQ(RowsOf(*seen), Described(model)) << where << ": the second session's view";
        EXPECT_EQ(AppendRecoveryRecord(*table, "Z", "Notiz Z", "Bild Z", u"Z"),
                  static_cast<int32_t>(model.size() + 1))
            << where << ": " << writer.Services().ErrorText();
        model.push_back({"Z", "Notiz Z", "Bild Z", u"Z"});
        table->LowerLockLevel();
        EXPECT_EQ(RowsOf(*seen), Described(model)) << where << ": the second session after Z";
        other.Drop(*seen);
        writer.Drop(*table);
      }
      std::string problems;
      std::vector<std::string> names;
      for (const TWorkRow& row : model) names.push_back(row.Name);
      EXPECT_EQ(Reopened(place, problems), names) << where;
      EXPECT_EQ(problems, "") << where;
      if (HasFailure() || !failed) break;
    }
    EXPECT_GT(calls, 8) << "the commits changed too little to sweep";
    std::printf("[ figures  ] %lld failures among %lld host changes of %s\n",
                static_cast<long long>(failures), static_cast<long long>(calls),
                bracket ? "a bracket" : "single operations");
  }
};

TEST_F(TableCompoundFailedCommit, ABracketWhoseCommitFailsAtAnyHostChangeIsTakenBackWhole) {
  Sweep(true);
}

TEST_F(TableCompoundFailedCommit, SingleOperationsWhoseCommitFailsAtAnyHostChangeAgreeWithTheAnswer) {
  Sweep(false);
}

// A close whose flush fails at any of its host changes answers the failure
// (also where the close's own table lock flushes first and a later flush
// has nothing left to write) and leaves the table as before the bracket;
// a close that answers success leaves the bracket in the file. Afterwards a
// second session of the same process opens the table and its index and
// finds the rows the answer tells.
TEST_F(TableCompoundFailedCommit, AfterAFailedCloseAnotherSessionOpensTheTableAndItsIndex) {
  TTempDirectory templateDir;
  MakeTable(templateDir, {"A", "B", "C"});
  TCompoundTimings timings = CompoundTimings();
  timings.IdleReleaseMs = 60000;
  SetCompoundTimings(timings);
  int failures = 0;
  for (int64_t failAt = 1;; ++failAt) {
    ASSERT_LT(failAt, 500);
    TTempDirectory place;
    CopyCommitDirectory(templateDir.Native(), place.Native());
    const std::string where = "host change " + std::to_string(failAt);
    const std::string compound = place.EngineName() + "\\" + kCommitCompound;
    TFaultingCompoundDisk disk(place.EngineName());
    bool failed = false;
    int16_t closed = 0;
    {
      TTableSession writer(place.EngineName(), 222);
      writer.UseCompoundFile(compound, disk.hosts);
      {
        TCvdTableRelation* table = writer.Open("Artikel.dat");
        ASSERT_NE(table, nullptr) << writer.Services().ErrorText();
        ASSERT_EQ(table->BeginWrite(), 0);
        ASSERT_EQ(AppendRecoveryRecord(*table, "X", "Notiz X", std::string(9000, 'x'), u"X"), 4);
        disk.plan.FailAt(failAt, kHostChanges);
        closed = table->Close();
        failed = disk.plan.Thrown();
        disk.plan.FailAt(0, {});
        if (closed < 0) ++failures;
        if (!failed) {
          EXPECT_EQ(closed, 0) << where;
        }
        writer.Drop(*table);
      }
      // The answer tells: a failure after the bracket's commit (a handle's
      // close giving the write lock up) leaves it in the file and is no
      // failure of the close.
      const std::vector<std::string> expected =
          closed < 0 ? std::vector<std::string>{"A", "B", "C"}
                     : std::vector<std::string>{"A", "B", "C", "X"};
      TTableSession second(place.EngineName(), 444);
      second.UseCompoundFile(compound, disk.hosts);
      TCvdTableRelation* table = second.Open("Artikel.dat");
      ASSERT_NE(table, nullptr) << where << ": " << second.Services().ErrorText();
      for (int16_t slot = 1; slot <= table->GetLastIndexNo(); ++slot) {
        EXPECT_TRUE(table->EnsureIndexOpen(slot, false))
            << where << ": index " << slot << ": " << second.Services().ErrorText();
      }
      EXPECT_EQ(NamesOf(*table), expected) << where;
      EXPECT_EQ(AppendRecoveryRecord(*table, "Z", "Notiz Z", "Bild Z", u"Z"),
                static_cast<int32_t>(expected.size() + 1))
          << where << ": " << second.Services().ErrorText();
      second.Drop(*table);
    }
    if (HasFailure() || !failed) break;
  }
  EXPECT_GT(failures, 3);
}

// The compound file's host files while the disk is broken: every write,
// size change and sync fails.
class TBrokenDisk final : public testing_support::ThvFileSystemWrapper {
 public:
  using ThvFileSystemWrapper::ThvFileSystemWrapper;
  int32_t WriteFile(int32_t h, const void* b, int64_t p, int32_t c) override {
    if (Broken) return Refuse(-1);
    return ThvFileSystemWrapper::WriteFile(h, b, p, c);
  }
  void SetFileSize(int32_t h, int64_t size) override {
    if (Broken) throw EhvOSError("file size", os::kErrorWriteFault);
    ThvFileSystemWrapper::SetFileSize(h, size);
  }
  bool Sync(int32_t h) override {
    if (Broken) return Refuse(false);
    return ThvFileSystemWrapper::Sync(h);
  }
  std::atomic<bool> Broken{false};

 private:
  template <class T>
  T Refuse(T result) {
    SetLastError(os::kErrorWriteFault);
    return result;
  }
};

// A table close that fails while the disk is broken (its flush, and the
// commit that gives the write lock up when its files close): once the disk
// works again, a second session of the same process, the first one still
// alive, opens the table and its index, finds the rows of the last commit
// and writes; after the first session ended on the broken disk a third one
// does too.
TEST_F(TableCompoundFailedCommit, AfterACloseFailedOnABrokenDiskAnotherSessionOpensTheIndex) {
  TTempDirectory place;
  MakeTable(place, {"A", "B", "C"});
  TCompoundTimings timings = CompoundTimings();
  timings.IdleReleaseMs = 60000;
  SetCompoundTimings(timings);
  ThvOSFileSystem os;
  os.SetRootDirectory(place.EngineName());
  TBrokenDisk disk(os);
  TFileSystemCompoundHosts hosts(disk);
  const std::string compound = place.EngineName() + "\\" + kCommitCompound;
  const auto expectUsable = [&](int32_t sessionId, const std::vector<std::string>& names,
                                const char* append) {
    TTableSession session(place.EngineName(), sessionId);
    session.UseCompoundFile(compound, hosts);
    TCvdTableRelation* table = session.Open("Artikel.dat");
    ASSERT_NE(table, nullptr) << session.Services().ErrorText();
    for (int16_t slot = 1; slot <= table->GetLastIndexNo(); ++slot) {
      EXPECT_TRUE(table->EnsureIndexOpen(slot, false))
          << "index " << slot << ": " << session.Services().ErrorText();
    }
    EXPECT_EQ(NamesOf(*table), names);
    EXPECT_EQ(AppendRecoveryRecord(*table, append, "Notiz", "Bild", u"W"),
              static_cast<int32_t>(names.size() + 1))
        << session.Services().ErrorText();
    session.Drop(*table);
  };
  {
    TTableSession writer(place.EngineName(), 222);
    writer.UseCompoundFile(compound, hosts);
    TCvdTableRelation* table = writer.Open("Artikel.dat");
    ASSERT_NE(table, nullptr) << writer.Services().ErrorText();
    ASSERT_EQ(table->BeginWrite(), 0);
    ASSERT_EQ(AppendRecoveryRecord(*table, "X", "Notiz X", std::string(9000, 'x'), u"X"), 4);
    disk.Broken = true;
    int16_t closed = 0;
    EXPECT_NO_THROW(closed = table->Close());
    EXPECT_LT(closed, 0);
    writer.Drop(*table);
    disk.Broken = false;
    expectUsable(444, {"A", "B", "C"}, "Y");
    disk.Broken = true;
  }
  disk.Broken = false;
  expectUsable(555, {"A", "B", "C", "Y"}, "Z");
}

}  // namespace
}  // namespace cvd::test

// A table in a compound file at durability Full:
//   - every write bracket whose end returned before a power loss is found
//     after it (a cut at every change of a sequence of brackets, unsynced
//     data dropped), and no bracket is found in part;
//   - a flush that fails at any of its writes is taken back whole: the
//     table answers the failure, goes on from its files as they were before
//     the bracket, and neither the lock thread nor a later commit makes any
//     of the half-done flush durable.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/foundation/compound/compound_file_intf.h"
#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/testing/sweep_points.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/cache/page_manager.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/testing/compound_hosts.h"
#include "engine/storage/testing/crash_file_system.h"
#include "engine/storage/testing/table/record_workload.h"
#include "engine/storage/testing/table/table_session.h"
#include "engine/storage/txn/lock_file.h"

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

}  // namespace
}  // namespace cvd::test

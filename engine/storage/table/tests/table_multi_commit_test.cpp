// Transactions over several tables: a power loss at every change of a
// three-table commit, in a folder and in a compound file, leaves every table
// before the transaction or every one after it (after it whenever the
// commit had answered 0), and a table closed inside a transaction whose log could not be
// made ends the close with an error and stays usable.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/compound/compound_file_intf.h"
#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/testing/file_system_wrapper.h"
#include "engine/foundation/testing/sweep_points.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/testing/compound_hosts.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/testing/crash_file_system.h"
#include "engine/storage/testing/table/table_session.h"

namespace cvd::test {
namespace {

using testing_support::TTempDirectory;

const std::vector<std::string> kMultiTables = {"Konto.dat", "Buchung.dat", "Beleg.dat"};

std::vector<TColumnDesc> MultiColumns() {
  return {{"Nr", ctLongInt, 0, 0, ""}, {"Name", ctString, 20, 0, ""}};
}

// Each table of a unit holds record 1 with Nr = the last unit and one
// record per unit: "unit/count", or the problem.
std::string UnitOf(TCvdTableRelation& table) {
  if (table.BeginRead() != 0) return "no read bracket";
  std::vector<uint8_t> record(table.GetRecordSize());
  const int32_t count = table.GetRecordCount();
  int32_t unit = -1;
  if (count < 1 || table.ReadRecord(1, record.data()) != 0) {
    table.EndRead();
    return "no record 1";
  }
  table.GetIntegerValue(record.data(), 1, unit);
  table.EndRead();
  return std::to_string(unit) + "/" + std::to_string(count);
}

// One transaction over Tables: record 1 gets Nr = Unit (a page overwritten),
// one record is appended (a page added), then all commit together.
// AfterCommit, when given, runs as soon as the commit has answered (before
// the write brackets end).
int16_t RunMultiUnit(TTableSession& session, const std::vector<TCvdTableRelation*>& tables,
                     int32_t unit, const std::function<void()>& afterCommit = nullptr) {
  session.Services().SetTransactionState(2);
  int16_t result = 0;
  size_t opened = 0;
  for (TCvdTableRelation* table : tables) {
    if (result == 0) result = table->BeginWrite();
    if (result < 0) break;
    ++opened;
    std::vector<uint8_t> old(table->GetRecordSize()), record(table->GetRecordSize());
    result = table->ReadRecord(1, old.data());
    record = old;
    table->PutIntegerValue(record.data(), 1, false, unit);
    if (result == 0) result = table->ModifyRecord(record.data(), old.data(), 1);
    table->InitRecord(record.data());
    table->PutIntegerValue(record.data(), 1, false, unit);
    table->PutStringValue(record.data(), 2, false, "Einheit");
    if (result == 0 && table->AppendRecord(record.data()) < 0) result = -kErrWriteFailed;
  }
  session.Services().SetTransactionState(0);
  const int16_t committed = result == 0 ? TCvdTableRelation::CommitTransactions(tables) : 0;
  if (afterCommit) afterCommit();
  if (result < 0) {
    for (TCvdTableRelation* table : tables) table->Rollback();
  }
  for (size_t i = 0; i < opened; ++i) tables[i]->EndWrite();
  return result < 0 ? result : committed;
}

// The tables in Directory, or inside the compound file Compound there.
void MakeMultiTables(const std::string& directory, const std::string& compound = "") {
  TTableSession maker(directory, 401);
  if (!compound.empty()) maker.UseCompoundFile(directory + "\\" + compound);
  for (const std::string& name : kMultiTables) {
    ASSERT_EQ(maker.Create(name, 4, MultiColumns()), 0) << name;
    TCvdTableRelation* table = maker.Open(name);
    ASSERT_NE(table, nullptr) << name;
    std::vector<uint8_t> record(table->GetRecordSize());
    table->InitRecord(record.data());
    table->PutIntegerValue(record.data(), 1, false, 0);
    ASSERT_EQ(table->BeginWrite(), 0);
    ASSERT_EQ(table->AppendRecord(record.data()), 1);
    ASSERT_EQ(table->EndWrite(), 0);
    maker.Drop(*table);
  }
}

struct TMultiDisk {
  explicit TMultiDisk(const std::string& directory) { os.SetRootDirectory(directory); }
  ThvOSFileSystem os;
  TCrashFileSystem crash{os};
};

std::unique_ptr<ThvFileSystem> ThroughDisk(ThvFileSystem& files) {
  return std::make_unique<testing_support::ThvFileSystemWrapper>(files);
}

// Every change of the commit in turn is the last one (a torn write at every
// second), then the power goes: a fresh session finds all three tables at
// unit 0 or all at unit 1, at unit 1 when the commit answered, and no
// journal or log left.
//
// By default the cuts are the first and last few changes, the first change
// of every phase (each kind of change to each kind of file, before and
// after that file's sync: the super-journal, the journals, the tables, the
// logs) and a
// stride through the rest whose offset moves from run to run; at
// CVD_TEST_SCALE >= 10 every change.
TEST(MultiTableCommit, APowerLossAtEveryChangeLeavesEveryTableBeforeOrEveryOneAfter) {
  TTempDirectory templateDir;
  MakeMultiTables(templateDir.EngineName());
  int64_t changes = 0;
  int before = 0, after = 0, cuts = 0;
  std::vector<int64_t> points{0};  // 0: the run without a cut that counts the changes
  bool crashed = true;
  for (size_t next = 0; next < points.size(); ++next) {
    const int64_t point = points[next];
    TTempDirectory place;
    for (const auto& entry : std::filesystem::directory_iterator(templateDir.Native()))
      std::filesystem::copy_file(entry.path(), place.Native(entry.path().filename().string()));
    TMultiDisk disk(place.EngineName());
    disk.crash.TrackPowerLoss(true);
    int16_t result = -1;
    {
      TTableSession writer(place.EngineName(), 402,
                           [&](ThvFileSystem&) { return ThroughDisk(disk.crash); },
                           [&](ThvFileSystem&) { return ThroughDisk(disk.crash); });
      std::vector<TCvdTableRelation*> tables;
      for (const std::string& name : kMultiTables) {
        tables.push_back(writer.Open(name));
        ASSERT_NE(tables.back(), nullptr) << name;
      }
      const int64_t start = disk.crash.ChangeCount();
      const size_t firstEvent = disk.crash.Events().size();
      if (point > 0) disk.crash.CrashAt(point, point % 2 == 0, TCrashKind::Dead);
      result = RunMultiUnit(writer, tables, 1);
      if (point == 0) {
        changes = disk.crash.ChangeCount() - start;
        ASSERT_EQ(result, 0);
        // The commit went through a super-journal, which is gone.
        bool super = false;
        for (const TFsEvent& event : disk.crash.Events())
          super = super || event.Name.find(".SJN") != std::string::npos;
        EXPECT_TRUE(super);
      }
      for (TCvdTableRelation* table : tables) writer.Drop(*table);
      if (point == 0) {
        // One past the last change is the run that the cut never meets.
        const std::vector<std::string> phases = disk.crash.ChangePhases(firstEvent);
        const auto sweep =
            testing_support::SweepPoints(1, int64_t(phases.size()) + 1, phases);
        EXPECT_EQ(sweep.PhasesVisited, sweep.Phases);
        points.insert(points.end(), sweep.Points.begin(), sweep.Points.end());
      }
    }
    if (point == 0) continue;
    crashed = disk.crash.Crashed();
    disk.crash.PowerLoss();
    disk.crash.Revive();
    TTableSession reader(place.EngineName(), 403);
    std::vector<std::string> units;
    for (const std::string& name : kMultiTables) {
      TCvdTableRelation* table = reader.Open(name);
      ASSERT_NE(table, nullptr) << name << " at change " << point;
      units.push_back(UnitOf(*table));
    }
    const std::string where = "change " + std::to_string(point) + " of " + std::to_string(changes);
    const bool allBefore = units == std::vector<std::string>(3, "0/1");
    const bool allAfter = units == std::vector<std::string>(3, "1/2");
    EXPECT_TRUE(allBefore || allAfter)
        << where << ": " << units[0] << " " << units[1] << " " << units[2];
    if (!crashed) {
      EXPECT_TRUE(result == 0 && allAfter) << where;
    }
    ++cuts;
    before += allBefore;
    after += allAfter;
    for (const auto& entry : std::filesystem::directory_iterator(place.Native())) {
      const std::string ext = entry.path().extension().string();
      EXPECT_TRUE(ext != ".jnl" && ext != ".tra") << where << ": " << entry.path();
    }
    if (!crashed || ::testing::Test::HasFailure()) break;
    // A run with a change more than the counted one goes on to the end.
    if (next + 1 == points.size()) points.push_back(point + 1);
  }
  EXPECT_GT(changes, 0);
  EXPECT_GT(before, 0);
  EXPECT_GT(after, 0);
  std::printf("[ figures  ] three-table commit of %lld changes: %d cut points, %d before, "
              "%d after\n",
              static_cast<long long>(changes), cuts, before, after);
}

// The crash-point file system serves one caller at a time; in a compound
// database two reach it at once: the compound file's lock thread through the
// host file and the session's transaction logs through the directory. Each
// takes it through one of these, which share one mutex.
class TOneCallerAtATime final : public testing_support::ThvFileSystemWrapper {
 public:
  TOneCallerAtATime(ThvFileSystem& files, std::recursive_mutex& mutex)
      : ThvFileSystemWrapper(files), files_(files), mutex_(mutex) {}

 private:
  template <class F, class... A>
  auto Locked(F f, A&&... args) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return (files_.*f)(std::forward<A>(args)...);
  }

 public:
  int32_t CreateFile(const std::string& n) override { return Locked(&ThvFileSystem::CreateFile, n); }
  int32_t CreateNewFile(const std::string& n) override {
    return Locked(&ThvFileSystem::CreateNewFile, n);
  }
  int32_t OpenFile(const std::string& n, uint8_t m) override {
    return Locked(&ThvFileSystem::OpenFile, n, m);
  }
  int32_t ReadFile(int32_t h, void* b, int64_t p, int32_t c) override {
    return Locked(&ThvFileSystem::ReadFile, h, b, p, c);
  }
  int32_t WriteFile(int32_t h, const void* b, int64_t p, int32_t c) override {
    return Locked(&ThvFileSystem::WriteFile, h, b, p, c);
  }
  int64_t GetFileSize(int32_t h) override { return Locked(&ThvFileSystem::GetFileSize, h); }
  void SetFileSize(int32_t h, int64_t s) override { Locked(&ThvFileSystem::SetFileSize, h, s); }
  bool Sync(int32_t h) override { return Locked(&ThvFileSystem::Sync, h); }
  void CloseFile(int32_t h) override { Locked(&ThvFileSystem::CloseFile, h); }
  bool DeleteFile(const std::string& n) override { return Locked(&ThvFileSystem::DeleteFile, n); }
  bool DeleteOpenFile(int32_t h, const std::string& n) override {
    return Locked(&ThvFileSystem::DeleteOpenFile, h, n);
  }
  bool RenameFile(const std::string& a, const std::string& b) override {
    return Locked(&ThvFileSystem::RenameFile, a, b);
  }

 private:
  ThvFileSystem& files_;
  std::recursive_mutex& mutex_;
};

// The same sweep in a compound file, whose host file sits on the crash-point
// file system: the commit is one write group of the compound file with one
// commit, no super-journal. Every cut finds all three tables at unit 0 or
// all at unit 1, and at unit 1 whenever the commit had answered 0 before
// the cut (durability full: what a commit answered is on the disk).
// The cuts are chosen as in the sweep in a folder.
TEST(MultiTableCommit, APowerLossAtEveryChangeOfACompoundCommitLeavesEveryTableBeforeOrAfter) {
  constexpr const char* kMultiCompound = "Einheiten.cvd";
  TTempDirectory templateDir;
  MakeMultiTables(templateDir.EngineName(), kMultiCompound);
  int64_t changes = 0;
  int before = 0, after = 0, cuts = 0, answered = 0;
  std::vector<int64_t> points{0};  // 0: the run without a cut that counts the changes
  bool crashed = true;
  for (size_t next = 0; next < points.size(); ++next) {
    const int64_t point = points[next];
    TTempDirectory place;
    for (const auto& entry : std::filesystem::directory_iterator(templateDir.Native()))
      std::filesystem::copy_file(entry.path(), place.Native(entry.path().filename().string()));
    TMultiDisk disk(place.EngineName());
    disk.crash.TrackPowerLoss(true);
    std::recursive_mutex diskMutex;
    TOneCallerAtATime hostFiles(disk.crash, diskMutex);
    TFileSystemCompoundHosts hosts(hostFiles);
    int16_t result = -1;
    bool committedBeforeCut = false;
    size_t firstEvent = 0;
    {
      // The transaction logs beside the compound file meet the cuts too.
      TTableSession writer(place.EngineName(), 402, nullptr, [&](ThvFileSystem&) {
        return std::make_unique<TOneCallerAtATime>(disk.crash, diskMutex);
      });
      writer.UseCompoundFile(place.EngineName() + "\\" + kMultiCompound, hosts);
      std::vector<TCvdTableRelation*> tables;
      for (const std::string& name : kMultiTables) {
        tables.push_back(writer.Open(name));
        ASSERT_NE(tables.back(), nullptr) << name << ": " << writer.Services().ErrorText();
      }
      int64_t start = 0;
      {
        std::lock_guard<std::recursive_mutex> hold(diskMutex);
        start = disk.crash.ChangeCount();
        firstEvent = disk.crash.Events().size();
        if (point > 0) disk.crash.CrashAt(point, point % 2 == 0, TCrashKind::Dead);
      }
      result = RunMultiUnit(writer, tables, 1, [&] {
        std::lock_guard<std::recursive_mutex> hold(diskMutex);
        committedBeforeCut = !disk.crash.Crashed();
        if (point == 0) changes = disk.crash.ChangeCount() - start;
      });
      if (point == 0) {
        ASSERT_EQ(result, 0) << writer.Services().ErrorText();
        for (const TFsEvent& event : disk.crash.Events())
          EXPECT_EQ(event.Name.find(".SJN"), std::string::npos) << event.Name;
      }
      for (TCvdTableRelation* table : tables) writer.Drop(*table);
    }
    if (point == 0) {
      // The session is gone, and with it the compound file's lock thread:
      // one past the last change is the run that the cut never meets.
      const std::vector<std::string> phases = disk.crash.ChangePhases(firstEvent);
      const auto sweep = testing_support::SweepPoints(1, int64_t(phases.size()) + 1, phases);
      EXPECT_EQ(sweep.PhasesVisited, sweep.Phases);
      points.insert(points.end(), sweep.Points.begin(), sweep.Points.end());
      continue;
    }
    crashed = disk.crash.Crashed();
    disk.crash.PowerLoss();
    disk.crash.Revive();
    TTableSession reader(place.EngineName(), 403);
    reader.UseCompoundFile(place.EngineName() + "\\" + kMultiCompound);
    std::vector<std::string> units;
    for (const std::string& name : kMultiTables) {
      TCvdTableRelation* table = reader.Open(name);
      ASSERT_NE(table, nullptr) << name << " at change " << point << ": "
                                << reader.Services().ErrorText();
      units.push_back(UnitOf(*table));
      reader.Drop(*table);
    }
    const std::string where = "change " + std::to_string(point) + " of " + std::to_string(changes);
    const bool allBefore = units == std::vector<std::string>(3, "0/1");
    const bool allAfter = units == std::vector<std::string>(3, "1/2");
    EXPECT_TRUE(allBefore || allAfter)
        << where << ": " << units[0] << " " << units[1] << " " << units[2];
    if (result == 0 && committedBeforeCut) {
      ++answered;
      EXPECT_TRUE(allAfter) << where << ": the commit had answered 0";
    }
    ++cuts;
    before += allBefore;
    after += allAfter;
    for (const auto& entry : std::filesystem::directory_iterator(place.Native()))
      EXPECT_NE(entry.path().extension().string(), ".tra") << where << ": " << entry.path();
    if (!crashed || ::testing::Test::HasFailure()) break;
    // A run with a change more than the counted one goes on to the end.
    if (next + 1 == points.size()) points.push_back(point + 1);
  }
  EXPECT_GT(changes, 0);
  EXPECT_GT(before, 0);
  EXPECT_GT(after, 0);
  EXPECT_GT(answered, 0);
  std::printf("[ figures  ] compound three-table commit of %lld changes: %d cut points, "
              "%d before, %d after, %d after a commit that had answered\n",
              static_cast<long long>(changes), cuts, before, after, answered);
}

// A directory file system whose transaction logs cannot be created.
class TNoLogFiles : public testing_support::ThvFileSystemWrapper {
 public:
  using ThvFileSystemWrapper::ThvFileSystemWrapper;
  int32_t CreateFile(const std::string& name) override {
    return IsLog(name) ? Refuse() : ThvFileSystemWrapper::CreateFile(name);
  }
  int32_t CreateNewFile(const std::string& name) override {
    return IsLog(name) ? Refuse() : ThvFileSystemWrapper::CreateNewFile(name);
  }

 private:
  static bool IsLog(const std::string& name) {
    return name.size() > 4 && (name.ends_with(".tra") || name.ends_with(".TRA"));
  }
  int32_t Refuse() {
    SetLastError(5);
    return -1;
  }
};

// A transaction whose log cannot be made takes no write on the table (the
// bracket is refused, and so is a single append); the close has nothing to
// give up, and the table works once the transaction is over.
TEST(MultiTableCommit, ATransactionWhoseLogCannotBeMadeTakesNoWriteAndLeavesTheTableUsable) {
  TTempDirectory dir;
  MakeMultiTables(dir.EngineName());
  TTableSession session(dir.EngineName(), 404, nullptr, [](ThvFileSystem& files) {
    return std::make_unique<TNoLogFiles>(files);
  });
  TCvdTableRelation* table = session.Open(kMultiTables[0]);
  ASSERT_NE(table, nullptr);
  session.Services().SetTransactionState(2);
  EXPECT_EQ(table->BeginWrite(), -kErrWriteFailed);
  EXPECT_FALSE(table->HasTransactionLog());
  std::vector<uint8_t> record(table->GetRecordSize());
  table->InitRecord(record.data());
  table->PutIntegerValue(record.data(), 1, false, 7);
  EXPECT_LT(table->AppendRecord(record.data()), 0);
  EXPECT_EQ(table->WriteLockCount(), 0);
  EXPECT_EQ(table->Close(), 0);
  session.Services().SetTransactionState(0);

  // Opened again, the table works and holds nothing of the transaction.
  ASSERT_EQ(table->Open(false), 0) << session.Services().ErrorText();
  EXPECT_EQ(UnitOf(*table), "0/1");
  ASSERT_EQ(table->BeginWrite(), 0);
  EXPECT_EQ(table->AppendRecord(record.data()), 2);
  EXPECT_EQ(table->EndWrite(), 0);
  EXPECT_EQ(UnitOf(*table), "0/2");
}

}  // namespace
}  // namespace cvd::test

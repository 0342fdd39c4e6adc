// What survives a writer that dies, in both kinds of database (a directory
// of files, one compound file):
//   - a dead writer's transaction leaves the records it never wrote alone;
//   - a bracket that returned survives the writer, and one flush of a table
//     is one commit of a compound file, never split between its files;
//   - a second process runs a seeded random mix of record operations and is
//     killed at a random moment; a fresh session must find exactly the
//     table after the last unit it finished or after the one it was in;
//   - a power loss at every change of a transaction's commit and of a
//     compound commit keeps what committed and nothing that did not.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "engine/foundation/compound/compound_file_intf.h"
#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/testing/child_process.h"
#include "engine/foundation/testing/sweep_points.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/foundation/testing/test_scale.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/cache/page_manager.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/testing/compound_hosts.h"
#include "engine/storage/testing/crash_file_system.h"
#include "engine/storage/testing/table/record_workload.h"
#include "engine/storage/testing/table/table_session.h"
#include "engine/storage/txn/lock_file.h"

namespace cvd::test {
namespace {

using testing_support::TChildProcess;
using testing_support::TTempDirectory;

constexpr const char* kCompound = "Daten.cvd";

// CVD_TABLE_PEER names another build of the peer (a long run that must
// not meet a rebuild).
std::string PeerPath() {
  const char* path = std::getenv("CVD_TABLE_PEER");
  return path != nullptr && *path != '\0' ? path : CVD_TABLE_PEER_PATH;
}

class TableDurability : public ::testing::Test {
 public:
  TableDurability() {
    saved = DefaultLockTimings();
    TCvdLockTimings timings;
    timings.RetryInterval = 2;
    timings.MaxTries = 500;
    SetDefaultLockTimings(timings);
  }
  ~TableDurability() override { SetDefaultLockTimings(saved); }

  static int64_t Call(TChildProcess& peer, const std::string& line) {
    peer.WriteLine(line);
    return std::stoll(peer.ReadLine());
  }

  // A session on Directory, in the compound file there when Compound.
  static std::unique_ptr<TTableSession> Session(const TTempDirectory& directory, int32_t id,
                                                bool compound) {
    auto session = std::make_unique<TTableSession>(directory.EngineName(), id);
    if (compound) session->UseCompoundFile(directory.EngineName() + "\\" + kCompound);
    return session;
  }

  // Names of the records in record order.
  static std::vector<std::string> Names(TCvdTableRelation& table) {
    TWorkTable rows;
    std::string problem;
    EXPECT_TRUE(ReadWorkTable(table, rows, problem)) << problem;
    std::vector<std::string> names;
    for (const TWorkRow& row : rows) names.push_back(row.Name);
    return names;
  }

  // Every index holds one key per record ("" when so).
  static std::string IndexProblems(TCvdTableRelation& table) {
    std::string problems;
    for (int16_t slot = 1; slot <= table.GetLastIndexNo(); ++slot) {
      if (!table.EnsureIndexOpen(slot, false)) {
        problems += " index " + std::to_string(slot) + " does not open;";
        continue;
      }
      const int64_t keys = table.GetIndex(slot)->ReadKeyCount();
      if (keys != table.GetRecordCount()) {
        problems += " index " + std::to_string(slot) + " has " + std::to_string(keys) +
                    " keys for " + std::to_string(table.GetRecordCount()) + " records;";
      }
    }
    return problems;
  }

  static void CreateWithRows(TTableSession& session, const std::vector<std::string>& names) {
    ASSERT_EQ(CreateRecoveryTable(session, "Artikel.dat", 5), 0)
        << session.Services().ErrorText();
    TCvdTableRelation* table = session.Open("Artikel.dat");
    ASSERT_NE(table, nullptr) << session.Services().ErrorText();
    for (size_t i = 0; i < names.size(); ++i) {
      ASSERT_EQ(AppendRecoveryRecord(*table, names[i], "Notiz " + names[i], "", u""),
                static_cast<int32_t>(i + 1));
    }
    session.Drop(*table);
  }

  TCvdLockTimings saved;
  TTempDirectory dir;
};

// ===== the dead writer's transaction ========================================

// The transaction deleted record 1 (C moved into its place) and appended D
// as record 3; none of it reached the files. Undoing "append 3" by number
// would delete C.
TEST_F(TableDurability, ADeadWritersTransactionLeavesTheRecordsItNeverWrote) {
  {
    TTableSession writer(dir.EngineName(), 111);
    CreateWithRows(writer, {"A", "B", "C"});
  }
  TChildProcess peer(CVD_TABLE_PEER_PATH);
  ASSERT_EQ(Call(peer, "session " + dir.EngineName() + " 222"), 0);
  ASSERT_EQ(Call(peer, "timings 2 200"), 0);
  ASSERT_EQ(Call(peer, "open Artikel.dat f"), 0);
  ASSERT_EQ(Call(peer, "begintx"), 0);
  ASSERT_EQ(Call(peer, "delete 1"), 0);
  ASSERT_EQ(Call(peer, "addrow D"), 3);
  ASSERT_EQ(Call(peer, "delete 2"), 0);
  peer.Kill();

  TTableSession reader(dir.EngineName(), 333);
  TCvdTableRelation* table = reader.Open("Artikel.dat");
  ASSERT_NE(table, nullptr) << reader.Services().ErrorText();
  EXPECT_EQ(Names(*table), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(IndexProblems(*table), "");
  EXPECT_FALSE(reader.DatabaseFiles().FileExists("Artikel.tra"));
}

// ===== compound files ========================================================

// B's append returned, C's bracket returned 0: both are there after the
// writer is killed, although the compound file's lock thread (set to wait
// a minute) never committed on its own.
TEST_F(TableDurability, ACompoundBracketThatReturnedSurvivesTheWriter) {
  CreateWithRows(*Session(dir, 111, true), {"A"});
  TChildProcess peer(CVD_TABLE_PEER_PATH);
  ASSERT_EQ(Call(peer, "session " + dir.EngineName() + " 222"), 0);
  ASSERT_EQ(Call(peer, "compound " + dir.EngineName() + "\\" + kCompound), 0);
  ASSERT_EQ(Call(peer, "idle 60000"), 0);
  ASSERT_EQ(Call(peer, "timings 2 200"), 0);
  ASSERT_EQ(Call(peer, "open Artikel.dat f"), 0);
  ASSERT_EQ(Call(peer, "addrow B"), 2);
  ASSERT_EQ(Call(peer, "beginwrite"), 0);
  ASSERT_EQ(Call(peer, "addrow C"), 3);
  ASSERT_EQ(Call(peer, "endwrite"), 0);
  peer.Kill();

  auto reader = Session(dir, 333, true);
  TCvdTableRelation* table = reader->Open("Artikel.dat");
  ASSERT_NE(table, nullptr) << reader->Services().ErrorText();
  EXPECT_EQ(Names(*table), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(IndexProblems(*table), "");
}

// Plays the compound file's lock thread at the first write of an index
// page, and keeps a copy of the compound file and its journal as they are
// on disk right after: what a writer killed then would leave.
class TLockThreadAtIndexWrite final : public testing_support::ThvFileSystemWrapper {
 public:
  TLockThreadAtIndexWrite(ThvCompoundFileIntf& compound, std::string snapshot)
      : ThvFileSystemWrapper(compound), compound_(compound), snapshot_(std::move(snapshot)) {}
  int32_t OpenFile(const std::string& name, uint8_t mode) override {
    const int32_t handle = ThvFileSystemWrapper::OpenFile(name, mode);
    if (handle >= 0) names_[handle] = name;
    return handle;
  }
  int32_t WriteFile(int32_t handle, const void* buffer, int64_t position,
                    int32_t count) override {
    const int32_t n = ThvFileSystemWrapper::WriteFile(handle, buffer, position, count);
    const std::string& name = names_[handle];
    if (Armed && name.size() > 4 && name.substr(name.size() - 4) == ".ind") {
      Armed = false;
      compound_.Impl()->ReleaseIdleLock();
      // With its journal, which holds what the writer overwrote in place
      // since the last commit.
      for (const char* suffix : {"", "-journal"}) {
        if (!std::filesystem::exists(native_ + suffix)) continue;
        std::filesystem::copy_file(native_ + suffix, snapshot_ + suffix,
                                   std::filesystem::copy_options::overwrite_existing);
      }
    }
    return n;
  }
  void SetNative(std::string native) { native_ = std::move(native); }
  bool Armed = false;

 private:
  ThvCompoundFileIntf& compound_;
  std::string snapshot_;
  std::string native_;
  std::map<int32_t, std::string> names_;
};

TEST_F(TableDurability, ACompoundCommitNeverFallsBetweenDataAndIndexPages) {
  CreateWithRows(*Session(dir, 111, true), {"A", "B"});
  const std::string copy = dir.Native("Kopie.cvd");
  {
    TTableSession writer(dir.EngineName(), 222);
    auto compound = std::make_unique<ThvCompoundFileIntf>();
    compound->FileName = dir.EngineName() + "\\" + kCompound;
    compound->Open();
    auto hook = std::make_unique<TLockThreadAtIndexWrite>(*compound, copy);
    hook->SetNative(dir.Native(kCompound));
    TLockThreadAtIndexWrite* armed = hook.get();
    ThvCompoundFileIntf* inner = compound.release();
    writer.Services().SetDatabaseFileSystem(
        ThvFileSystemRef(hook.release(), [inner](ThvFileSystem* f) {
          delete f;
          inner->Close();
          delete inner;
        }));
    writer.Services().SetCompoundDatabase(true);
    TCvdTableRelation* table = writer.Open("Artikel.dat");
    ASSERT_NE(table, nullptr) << writer.Services().ErrorText();
    armed->Armed = true;
    ASSERT_EQ(AppendRecoveryRecord(*table, "C", "Notiz C", "Bild C", u"C"), 3);
    ASSERT_FALSE(armed->Armed);
    writer.Drop(*table);
  }
  ASSERT_TRUE(std::filesystem::exists(copy));
  TTableSession reader(dir.EngineName(), 333);
  reader.UseCompoundFile(dir.EngineName() + "\\Kopie.cvd");
  TCvdTableRelation* table = reader.Open("Artikel.dat");
  ASSERT_NE(table, nullptr) << reader.Services().ErrorText();
  const std::vector<std::string> names = Names(*table);
  EXPECT_TRUE(names == (std::vector<std::string>{"A", "B"}) ||
              names == (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(IndexProblems(*table), "");
}

// ===== killed writers ========================================================

struct TKillFigures {
  int Rounds = 0, Killed = 0, Finished = 0, Before = 0, After = 0, Silent = 0, Units = 0;
};

class KilledWriter : public TableDurability, public ::testing::WithParamInterface<bool> {};

// Each round: a fresh table that holds the first few units of a seed of its
// own (written here without syncs, which a kill does not need), and a peer
// that runs the following units until it is killed after a random time. The fresh session's table must be
// the model's after the units the peer reported finished, or after one
// more (the one it was in), with its keys, memos and blobs; the check
// finds nothing. 3 rounds per kind of database, 3 more per step of
// CVD_TEST_SCALE (100: 300 rounds); every round kills at another moment.
TEST_P(KilledWriter, FindsTheTableOfTheLastUnitItFinishedOrOfTheNext) {
  const bool compound = GetParam();
  constexpr int kUnits = 400;
  const int rounds = 3 * testing_support::TestScale();
  std::mt19937_64 chance(compound ? 0xC0DE : 0xD1CE);
  TKillFigures figures;
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    TTempDirectory place;
    const uint64_t seed = chance();
    const int from = static_cast<int>(chance() % 80);
    const int waitMicros = static_cast<int>(chance() % 150000);
    {
      auto writer = Session(place, 111, compound);
      CreateWithRows(*writer, {});
      TCvdTableRelation* table = writer->Open("Artikel.dat");
      ASSERT_NE(table, nullptr);
      SetTableDurability(TCvdDurability::Off);
      TRecordWorkload workload(seed);
      TWorkTable model;
      for (int k = 1; k <= from; ++k) {
        const TWorkUnit unit = workload.Next(model);
        ASSERT_EQ(RunWorkUnit(*writer, *table, unit), 0) << "seed " << seed << " unit " << k;
        TRecordWorkload::Apply(unit, model);
      }
      SetTableDurability(TCvdDurability::Full);
    }
    int finished = from;
    bool done = false;
    {
      TChildProcess peer(PeerPath());
      ASSERT_EQ(Call(peer, "session " + place.EngineName() + " 222"), 0);
      if (compound) {
        ASSERT_EQ(Call(peer, "compound " + place.EngineName() + "\\" + kCompound), 0);
      }
      ASSERT_EQ(Call(peer, "timings 2 200"), 0);
      ASSERT_EQ(Call(peer, "open Artikel.dat f"), 0);
      peer.WriteLine("workload " + std::to_string(seed) + " " + std::to_string(from) + " " +
                     std::to_string(kUnits));
      std::this_thread::sleep_for(std::chrono::microseconds(waitMicros));
      peer.Kill();
      for (std::string line = peer.ReadLine(); !line.empty(); line = peer.ReadLine()) {
        if (line.rfind("ok ", 0) == 0) {
          finished = std::stoi(line.substr(3));
        } else {
          ASSERT_EQ(line, "0") << "seed " << seed << " after unit " << finished;
          done = true;
        }
      }
    }
    ++figures.Rounds;
    figures.Units += finished - from;
    done ? ++figures.Finished : ++figures.Killed;
    const std::string where = std::string(compound ? "compound" : "directory") + " seed " +
                              std::to_string(seed) + " after unit " + std::to_string(finished);
    auto reader = Session(place, 333, compound);
    TCvdTableRelation* table = reader->Open("Artikel.dat");
    ASSERT_NE(table, nullptr) << where << ": " << reader->Services().ErrorText();
    TWorkTable rows;
    std::string problem;
    ASSERT_TRUE(ReadWorkTable(*table, rows, problem)) << where << ": " << problem;
    const TWorkTable before = WorkTableAfter(seed, finished);
    const TWorkTable after = WorkTableAfter(seed, finished + 1);
    if (rows == before) {
      ++figures.Before;
    } else if (!done && rows == after) {
      ++figures.After;
    } else {
      ++figures.Silent;
      ADD_FAILURE() << where << ": the table holds " << rows.size() << " records, the model "
                    << before.size() << " (or " << after.size() << ")";
    }
    EXPECT_EQ(IndexProblems(*table), "") << where;
    EXPECT_EQ(CheckReport(*reader, *table), std::vector<std::string>{}) << where;
  }
  RecordProperty("rounds", figures.Rounds);
  RecordProperty("killed", figures.Killed);
  RecordProperty("before", figures.Before);
  RecordProperty("after", figures.After);
  RecordProperty("silent", figures.Silent);
  std::printf("[ figures  ] %s: %d rounds (%d units finished in all), %d killed, %d finished; "
              "%d as before the unit, %d as after it, %d silent differences\n",
              compound ? "compound" : "directory", figures.Rounds, figures.Units, figures.Killed,
              figures.Finished, figures.Before, figures.After, figures.Silent);
}

INSTANTIATE_TEST_SUITE_P(Kinds, KilledWriter, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Compound" : "Directory"; });

// ===== power loss ============================================================

// A crash-point file system that both the database and the directory file
// system of a session use (the transaction log lives in the directory).
struct TCrashDisk {
  explicit TCrashDisk(const std::string& directory) { os.SetRootDirectory(directory); }
  ThvOSFileSystem os;
  TCrashFileSystem crash{os};
};

std::unique_ptr<ThvFileSystem> Through(ThvFileSystem& files) {
  return std::make_unique<testing_support::ThvFileSystemWrapper>(files);
}

void CopyDirectory(const std::string& from, const std::string& to) {
  for (const auto& entry : std::filesystem::directory_iterator(from)) {
    std::filesystem::copy_file(entry.path(), to + "/" + entry.path().filename().string(),
                               std::filesystem::copy_options::overwrite_existing);
  }
}

using TWork = std::function<int32_t(TTableSession&, TCvdTableRelation&)>;

// Runs Work on a copy of a five-record table once whole, then once per
// change it makes, with a power loss at that change (every write later is
// lost, and every one not synced before); a torn write at every second.
// A fresh session must find the table as before Work or as after it, as
// after it when Work returned, and never a log left. By default the power
// goes at the first and last few changes, at the first of every phase (each
// kind of change to each kind of file, before and after that file's sync:
// the journal, the table's files, the log) and at a stride through the
// rest whose offset moves from run to run; at CVD_TEST_SCALE >= 10 at every
// change.
void PowerLossSweep(bool compound, const TWork& work) {
  TTempDirectory templateDir;
  TableDurability::CreateWithRows(*TableDurability::Session(templateDir, 111, compound),
                                 {"A", "B", "C", "D", "E"});
  TWorkTable before, after;
  int64_t changes = 0;
  std::vector<int64_t> points{0};  // 0: the run without a power loss
  size_t firstEvent = 0;
  for (size_t next = 0; next < points.size(); ++next) {
    const int64_t point = points[next];
    TTempDirectory place;
    CopyDirectory(templateDir.Native(), place.Native());
    TCrashDisk disk(place.EngineName());
    disk.crash.TrackPowerLoss(true);
    TFileSystemCompoundHosts hosts(disk.crash);
    int32_t result = -1;
    {
      std::unique_ptr<TTableSession> writer;
      if (compound) {
        writer = std::make_unique<TTableSession>(place.EngineName(), 222);
        writer->UseCompoundFile(place.EngineName() + "\\" + kCompound, hosts);
      } else {
        writer = std::make_unique<TTableSession>(
            place.EngineName(), 222, [&](ThvFileSystem&) { return Through(disk.crash); },
            [&](ThvFileSystem&) { return Through(disk.crash); });
      }
      TCvdTableRelation* table = writer->Open("Artikel.dat");
      ASSERT_NE(table, nullptr) << writer->Services().ErrorText();
      std::string problem;
      if (point == 0) {
        ASSERT_TRUE(ReadWorkTable(*table, before, problem)) << problem;
      }
      // A first commit makes the compound file's journal, which then stays:
      // a dead disk could not create it for the close's commit.
      ASSERT_EQ(table->BeginWrite(), 0);
      ASSERT_EQ(table->EndWrite(), 0);
      const int64_t start = disk.crash.ChangeCount();
      firstEvent = disk.crash.Events().size();
      if (point > 0) disk.crash.CrashAt(point, point % 2 == 0, TCrashKind::Dead);
      result = work(*writer, *table);
      if (point == 0) {
        changes = disk.crash.ChangeCount() - start;
        ASSERT_EQ(result, 0);
        ASSERT_TRUE(ReadWorkTable(*table, after, problem)) << problem;
        ASSERT_NE(before, after);
      }
      writer->Drop(*table);
    }
    if (point == 0) {
      // One past the last change is the run the power loss never meets.
      const std::vector<std::string> phases = disk.crash.ChangePhases(firstEvent);
      const auto sweep = testing_support::SweepPoints(1, int64_t(phases.size()) + 1, phases);
      EXPECT_EQ(sweep.PhasesVisited, sweep.Phases);
      points.insert(points.end(), sweep.Points.begin(), sweep.Points.end());
      continue;
    }
    const bool crashed = disk.crash.Crashed();
    disk.crash.PowerLoss();
    disk.crash.Revive();
    auto reader = TableDurability::Session(place, 333, compound);
    TCvdTableRelation* table = reader->Open("Artikel.dat");
    const std::string where = "change " + std::to_string(point) + " of " + std::to_string(changes);
    ASSERT_NE(table, nullptr) << where << ": " << reader->Services().ErrorText();
    TWorkTable rows;
    std::string problem;
    ASSERT_TRUE(ReadWorkTable(*table, rows, problem)) << where << ": " << problem;
    if (crashed) {
      EXPECT_TRUE(rows == before || rows == after) << where;
    } else {
      EXPECT_EQ(result, 0) << where;
      EXPECT_TRUE(rows == after) << where << ": the work returned";
    }
    EXPECT_EQ(TableDurability::IndexProblems(*table), "") << where;
    EXPECT_FALSE(std::filesystem::exists(place.Native("Artikel.tra"))) << where;
    if (!crashed || ::testing::Test::HasFailure()) break;
    // A run with a change more than the counted ones goes on to the end.
    if (next + 1 == points.size()) points.push_back(point + 1);
  }
  EXPECT_GT(changes, 0);
}

// Deletes that move records, an append after them, a memo replaced, all in
// one transaction, committed.
TEST_F(TableDurability, APowerLossInATransactionsCommitKeepsItWholeOrNotAtAll) {
  PowerLossSweep(false, [](TTableSession& session, TCvdTableRelation& table) {
    TWorkUnit unit;
    unit.Kind = TWorkUnit::TKind::Commit;
    unit.Ops.resize(4);
    unit.Ops[0].Kind = TWorkOp::TKind::Delete;
    unit.Ops[0].RecordNo = 1;
    unit.Ops[1].Row = {"X", "Notiz X", "Bild X", u"X"};
    unit.Ops[2].Kind = TWorkOp::TKind::Modify;
    unit.Ops[2].RecordNo = 2;
    unit.Ops[2].Row = {"B", "Notiz B neu und länger", "", u""};
    unit.Ops[2].NewNotiz = true;
    unit.Ops[3].Kind = TWorkOp::TKind::Delete;
    unit.Ops[3].RecordNo = 3;
    return RunWorkUnit(session, table, unit);
  });
}

// One write bracket: two appends and a delete that moves the last record.
TEST_F(TableDurability, APowerLossInACompoundCommitKeepsTheBracketWholeOrNotAtAll) {
  PowerLossSweep(true, [](TTableSession& session, TCvdTableRelation& table) {
    TWorkUnit unit;
    unit.Kind = TWorkUnit::TKind::Bracket;
    unit.Ops.resize(3);
    unit.Ops[0].Row = {"X", "Notiz", "Bild", u"W"};
    unit.Ops[1].Row = {"Y", "Notiz", "Bild", u"W"};
    unit.Ops[2].Kind = TWorkOp::TKind::Delete;
    unit.Ops[2].RecordNo = 2;
    return RunWorkUnit(session, table, unit);
  });
}

}  // namespace
}  // namespace cvd::test

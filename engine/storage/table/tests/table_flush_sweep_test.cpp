// A table in a folder database whose flush fails at any of its file calls
// (a write, a size change, a sync), for a write bracket and for the commit of
// a session transaction on the table alone: the failure is answered and
// recorded, the session goes on from the files as they were before (its own
// reads, a later bracket), and a fresh session finds the rows before plus the
// later bracket's, with a clean table check and every index holding a key of
// every record. Only a failed sync of the journal's emptying, past the commit
// point, leaves the changes whole instead.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/foundation/testing/faulting_file_system.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/testing/table/record_workload.h"
#include "engine/storage/testing/table/table_session.h"
#include "engine/storage/txn/lock_file.h"

namespace cvd::test {
namespace {

using testing_support::TFaultingFileSystem;
using testing_support::TFaultPlan;
using testing_support::TTempDirectory;

// The calls through which a flush changes a file.
const std::vector<std::string> kFlushChanges{"WriteFile", "SetFileSize", "Sync"};

class TableFlushSweep : public ::testing::Test {
 public:
  TableFlushSweep() {
    saved_ = DefaultLockTimings();
    TCvdLockTimings timings;
    timings.RetryInterval = 1;
    timings.MaxTries = 50;
    SetDefaultLockTimings(timings);
  }
  ~TableFlushSweep() override { SetDefaultLockTimings(saved_); }

  // Artikel.dat of the recovery tests (its unique candidate key on Name)
  // with a unique index on Nummer and a plain one on Name, holding A to D.
  static void MakeFolderTable(const TTempDirectory& directory) {
    TTableSession session(directory.EngineName(), 111);
    ASSERT_EQ(CreateRecoveryTable(session, "Artikel.dat", 5), 0) << session.Services().ErrorText();
    TCvdTableRelation* table = session.Open("Artikel.dat");
    ASSERT_NE(table, nullptr) << session.Services().ErrorText();
    ASSERT_GT(table->CreateIndex("EinNummer", "Nummer", nullptr, 0, true), 0)
        << session.Services().ErrorText();
    ASSERT_GT(table->CreateIndex("NachName", "Name", nullptr, 0, false), 0)
        << session.Services().ErrorText();
    const char* names[] = {"A", "B", "C", "D"};
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(AppendRecoveryRecord(*table, names[i], std::string("Notiz ") + names[i],
                                     std::string(i == 2 ? 5000 : 40, 'b'), u"W"),
                i + 1);
    }
    session.Drop(*table);
  }

  // Each record as "name/memo length/blob length/wide memo length".
  static std::vector<std::string> RowsOf(TCvdTableRelation& table) {
    TWorkTable rows;
    std::string problem;
    EXPECT_TRUE(ReadWorkTable(table, rows, problem)) << problem;
    return Described(rows);
  }
  static std::vector<std::string> Described(const TWorkTable& rows) {
    std::vector<std::string> lines;
    for (const TWorkRow& row : rows) {
      lines.push_back(row.Name + "/" + std::to_string(row.Notiz.size()) + "/" +
                      std::to_string(row.Bild.size()) + "/" + std::to_string(row.Text.size()));
    }
    return lines;
  }

  // What a fresh session finds, with the table's own check and every
  // index's key count in Problems ("" when sound).
  static std::vector<std::string> ReopenedRows(const TTempDirectory& directory,
                                               std::string& problems) {
    TTableSession reader(directory.EngineName(), 333);
    TCvdTableRelation* table = reader.Open("Artikel.dat");
    if (table == nullptr) {
      problems = "does not open: " + reader.Services().ErrorText();
      return {};
    }
    std::vector<std::string> rows = RowsOf(*table);
    for (const std::string& line : CheckReport(reader, *table)) problems += line + "; ";
    for (int16_t slot = 1; slot <= table->GetLastIndexNo(); ++slot) {
      if (!table->EnsureIndexOpen(slot, false)) {
        problems += "index " + std::to_string(slot) + " does not open; ";
      } else if (table->GetIndex(slot)->ReadKeyCount() != table->GetRecordCount()) {
        problems += "index " + std::to_string(slot) + " holds " +
                    std::to_string(table->GetIndex(slot)->ReadKeyCount()) + " keys; ";
      }
    }
    reader.Drop(*table);
    return rows;
  }

  // Appends with memos and blobs (one of them spanning many blocks), a key
  // and a memo changed, the same record deleted (the last record moves into
  // its place).
  static TWorkUnit Changes() {
    TWorkUnit unit;
    unit.Kind = TWorkUnit::TKind::Bracket;
    unit.Ops.resize(4);
    unit.Ops[0].Row = {"X", "Notiz X", "Bild X", u"X"};
    unit.Ops[1].Row = {"Y", std::string(3000, 'y'), std::string(9000, 'b'), u"Y"};
    unit.Ops[2].Kind = TWorkOp::TKind::Modify;
    unit.Ops[2].RecordNo = 1;
    unit.Ops[2].Row = {"Q", "Notiz Q neu und viel länger als vorher", std::string(40, 'b'), u"W"};
    unit.Ops[2].NewName = true;
    unit.Ops[2].NewNotiz = true;
    unit.Ops[3].Kind = TWorkOp::TKind::Delete;
    unit.Ops[3].RecordNo = 1;
    return unit;
  }

  enum class TEnd { Bracket, Transaction };

  // Runs the changes in a bracket (or a transaction) whose end fails at its
  // FailAt-th file change, for every FailAt until the end makes fewer.
  void Sweep(TEnd end) {
    TTempDirectory templateDir;
    MakeFolderTable(templateDir);
    if (HasFatalFailure()) return;
    const TWorkUnit unit = Changes();
    int64_t calls = 0;
    std::vector<int64_t> keptAt;
    for (int64_t failAt = 1;; ++failAt) {
      ASSERT_LT(failAt, 2000) << "the end never ran out of calls";
      TTempDirectory place;
      for (const auto& entry : std::filesystem::directory_iterator(templateDir.Native())) {
        std::filesystem::copy_file(entry.path(),
                                   place.Native() + "/" + entry.path().filename().string());
      }
      const std::string where = "call " + std::to_string(failAt);
      TFaultPlan plan;
      TWorkTable before;
      bool failed = false;
      {
        // The table's files fail; its lock file does not.
        TTableSession writer(place.EngineName(), 222,
                             [&plan](ThvFileSystem& target) -> std::unique_ptr<ThvFileSystem> {
                               return std::make_unique<TFaultingFileSystem>(target, plan);
                             });
        TCvdTableRelation* table = writer.Open("Artikel.dat");
        ASSERT_NE(table, nullptr) << writer.Services().ErrorText();
        std::string problem;
        ASSERT_TRUE(ReadWorkTable(*table, before, problem)) << problem;
        int16_t result = 0;
        if (end == TEnd::Bracket) {
          ASSERT_EQ(table->BeginWrite(), 0);
          ASSERT_EQ(RunWorkUnit(writer, *table, unit), 0) << where;
          plan.FailAt(failAt, kFlushChanges);
          EXPECT_NO_THROW(result = table->EndWrite());
        } else {
          writer.Services().SetTransactionState(2);
          ASSERT_EQ(table->BeginWrite(), 0);
          for (const TWorkOp& op : unit.Ops) {
            TWorkUnit single;
            single.Ops = {op};
            ASSERT_EQ(RunWorkUnit(writer, *table, single), 0) << where;
          }
          writer.Services().SetTransactionState(0);
          plan.FailAt(failAt, kFlushChanges);
          EXPECT_NO_THROW(result = TCvdTableRelation::CommitTransactions({table}));
          const int16_t ended = table->EndWrite();
          if (result == 0) result = ended;
        }
        failed = plan.Thrown();
        plan.FailAt(0, {});
        if (!failed) {
          calls = failAt - 1;
          ASSERT_EQ(result, 0) << where << ": " << writer.Services().ErrorText();
          writer.Drop(*table);
          break;
        }
        EXPECT_LT(result, 0) << where << ": the failure was not answered";
        if (result < 0) {
          EXPECT_EQ(writer.Services().ErrorCode(), result) << where;
        }
        // Past the journal's emptying the bracket counts (every reader sees
        // it) though that emptying may not be durable: the failure is
        // answered all the same.
        TWorkTable after = before;
        TRecordWorkload::Apply(unit, after);
        const std::vector<std::string> seen = RowsOf(*table);
        if (seen == Described(after)) {
          keptAt.push_back(failAt);
          before = after;
        }
        EXPECT_EQ(seen, Described(before)) << where << ": the session's own view";
        EXPECT_EQ(AppendRecoveryRecord(*table, "Z", "Notiz Z", "Bild Z", u"Z"),
                  static_cast<int32_t>(before.size() + 1))
            << where << ": " << writer.Services().ErrorText();
        writer.Drop(*table);
      }
      std::string problems;
      std::vector<std::string> expected = Described(before);
      expected.push_back(Described({{"Z", "Notiz Z", "Bild Z", u"Z"}}).front());
      EXPECT_EQ(ReopenedRows(place, problems), expected) << where;
      EXPECT_EQ(problems, "") << where;
      if (HasFailure()) break;
    }
    EXPECT_GT(calls, 8) << "the end changed too little to sweep";
    // Only the last change, the journal's emptying made durable, comes
    // after that point.
    EXPECT_TRUE(keptAt.empty() || keptAt == std::vector<int64_t>{calls})
        << "a failure at call " << keptAt.front() << " of " << calls << " kept the bracket";
    std::printf("[ figures  ] a failure at each of the end's %lld file changes\n",
                static_cast<long long>(calls));
  }

 private:
  TCvdLockTimings saved_;
};

TEST_F(TableFlushSweep, ABracketsFlushThatFailsAtAnyFileCallLeavesTheTableAsBefore) {
  Sweep(TEnd::Bracket);
}

TEST_F(TableFlushSweep, ATransactionsCommitThatFailsAtAnyFileCallLeavesTheTableAsBefore) {
  Sweep(TEnd::Transaction);
}

}  // namespace
}  // namespace cvd::test

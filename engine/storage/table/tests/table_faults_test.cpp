// Exceptions from the file system (its file sizes, the calls the interface
// lets throw) at every step of a table's open and of a write bracket's flush: each way out answers
// a code (no exception escapes), leaves the table section free for another thread, and leaves the
// table's lock-file level free for another session once the failed table is closed. A lack of
// memory and a broken precondition keep their own codes instead of turning into read or write
// failures.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <future>
#include <new>
#include <set>
#include <stdexcept>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/precondition.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/testing/faulting_file_system.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/testing/table/table_session.h"
#include "engine/storage/txn/lock_file.h"

namespace cvd::test {
namespace {

using testing_support::TFaultingFileSystem;
using testing_support::TFaultPlan;

[[noreturn]] void ThrowOSError() { throw EhvOSError("file size", 5); }

// True when another thread can enter the table section at once.
bool SectionFree(TCvdTableRelation& table) {
  return std::async(std::launch::async, [&table] { return table.TryTableScope().owns_lock(); })
      .get();
}

class TableFaults : public ::testing::Test {
 protected:
  TableFaults() {
    saved = DefaultLockTimings();
    TCvdLockTimings timings;
    timings.RetryInterval = 1;
    timings.MaxTries = 50;
    SetDefaultLockTimings(timings);
    CreateTable("Artikel.dat");
  }
  ~TableFaults() override { SetDefaultLockTimings(saved); }

  // The recovery table with some records, so that an open reads indexes,
  // memos and blobs.
  void CreateTable(const std::string& fileName) {
    EXPECT_EQ(CreateRecoveryTable(plain, fileName, 5), 0);
    TCvdTableRelation* table = plain.Open(fileName);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->BeginWrite(), 0);
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(AppendRecoveryRecord(*table, "N" + std::to_string(i), "Notiz", "Bild", u"Text"), i);
    }
    EXPECT_EQ(table->EndWrite(), 0);
    plain.Drop(*table);
  }

  // A session whose database and directory (lock file) calls both go
  // through the plan.
  std::unique_ptr<TTableSession> FaultingSession(int32_t id) {
    const auto wrap = [this](ThvFileSystem& target) -> std::unique_ptr<ThvFileSystem> {
      return std::make_unique<TFaultingFileSystem>(target, plan);
    };
    return std::make_unique<TTableSession>(dir.EngineName(), id, wrap, wrap);
  }

  // Another session can open the table and take its write level; answers
  // the table's record count.
  int32_t ExpectTableFree(const std::string& fileName = "Artikel.dat") {
    TCvdTableRelation* other = plain.Open(fileName);
    EXPECT_NE(other, nullptr) << plain.Services().ErrorCode();
    if (other == nullptr) return -1;
    EXPECT_EQ(other->BeginWrite(), 0);
    EXPECT_EQ(other->EndWrite(), 0);
    const int32_t count = other->GetRecordCount();
    plain.Drop(*other);
    return count;
  }

  TCvdLockTimings saved;
  testing_support::TTempDirectory dir;
  TTableSession plain{dir.EngineName(), 1};
  TFaultPlan plan;
};

TEST_F(TableFaults, EveryStepOfAnOpenAnswersACodeAndLeavesNothingHeld) {
  int64_t step = 1;
  for (;; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    auto session = FaultingSession(2);
    TCvdTableRelation& table = session->NewTable("Artikel.dat");
    plan.ThrowAt(step, ThrowOSError, TFaultPlan::kMayThrow);
    int16_t result = 0;
    EXPECT_NO_THROW(result = table.Open(false));
    const bool thrown = plan.Thrown();
    plan.ThrowAt(0, nullptr);
    EXPECT_TRUE(SectionFree(table));
    if (result < 0) {
      EXPECT_FALSE(table.IsOpen());
      EXPECT_EQ(session->Services().ErrorCode(), result);
    }
    session->Drop(table);
    session.reset();
    EXPECT_EQ(ExpectTableFree(), 3);
    if (!thrown) break;  // the open made fewer calls than Step
  }
  EXPECT_GT(step, 3);
}

TEST_F(TableFaults, EveryStepOfAFlushAnswersACodeAndLeavesNothingHeld) {
  int32_t count = 3;
  int64_t step = 1;
  for (;; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    auto session = FaultingSession(2);
    TCvdTableRelation* table = session->Open("Artikel.dat");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->BeginWrite(), 0);
    ASSERT_EQ(AppendRecoveryRecord(*table, "Neu" + std::to_string(step), "Notiz", "Bild", u"Text"),
              count + 1);
    plan.ThrowAt(step, ThrowOSError, TFaultPlan::kMayThrow);
    int16_t result = 0;
    EXPECT_NO_THROW(result = table->EndWrite());
    const bool thrown = plan.Thrown();
    plan.ThrowAt(0, nullptr);
    EXPECT_TRUE(SectionFree(*table));
    if (result < 0) {
      EXPECT_EQ(session->Services().ErrorCode(), result);
    }
    session->Drop(*table);
    session.reset();
    // A flush that answered success kept the record; one that failed kept
    // it only when it failed after its commit, and never half of it.
    const int32_t now = ExpectTableFree();
    if (result == 0) {
      EXPECT_EQ(now, count + 1);
    } else {
      EXPECT_TRUE(now == count || now == count + 1) << now;
    }
    count = now;
    if (!thrown) break;  // the flush made fewer calls than Step
  }
  EXPECT_GT(step, 2);
}

struct TKind {
  const char* Name;
  void (*Throw)();
  int16_t Code;
};

TEST_F(TableFaults, AnOpenAnswersTheCodeOfWhatWasThrown) {
  const TKind kinds[] = {
      {"file failure", [] { ThrowOSError(); }, kErrReadFailed},
      {"out of memory", [] { throw std::bad_alloc(); }, kErrOutOfMemory},
      {"broken precondition", [] { Precondition(false, "broken"); }, kErrInternal},
      {"programming error", [] { throw std::logic_error("broken"); }, kErrInternal},
  };
  for (const TKind& kind : kinds) {
    SCOPED_TRACE(kind.Name);
    auto session = FaultingSession(2);
    TCvdTableRelation& table = session->NewTable("Artikel.dat");
    // The data file's size, the first thing an open asks of it.
    plan.ThrowAt(1, kind.Throw, {"GetFileSize"});
    int16_t result = 0;
    EXPECT_NO_THROW(result = table.Open(false));
    ASSERT_TRUE(plan.Thrown());
    plan.ThrowAt(0, nullptr);
    EXPECT_EQ(result, -kind.Code);
    EXPECT_EQ(session->Services().ErrorCode(), -kind.Code);
    EXPECT_TRUE(SectionFree(table));
    session->Drop(table);
  }
  ExpectTableFree();
}

// ---- record operations --------------------------------------------------------

enum class TOperation { Append, Modify, Delete };

const char* NameOf(TOperation operation) {
  switch (operation) {
    case TOperation::Append: return "append";
    case TOperation::Modify: return "modify";
    case TOperation::Delete: return "delete";
  }
  return "";
}

// One record operation of the recovery table; Step names the record.
int32_t RunOperation(TCvdTableRelation& table, TOperation operation, int64_t step) {
  const std::string name = std::string(NameOf(operation)) + std::to_string(step);
  if (operation == TOperation::Append) {
    return AppendRecoveryRecord(table, name, "Notiz " + name, "Bild", u"Text");
  }
  std::vector<uint8_t> old(table.GetRecordSize());
  if (const int16_t r = table.ReadRecord(1, old.data()); r < 0) return r;
  if (operation == TOperation::Delete) return table.DeleteRecord(old.data(), 1);
  std::vector<uint8_t> changed = old;
  table.PutStringValue(changed.data(), 2, false, name);
  return table.ModifyRecord(changed.data(), old.data(), 1, {{kRecoveryNotiz, name, {}}});
}

// Tells every refresh (what an append sends) by running Throw.
class TThrowingObserver : public ICvdRelationObserver {
 public:
  explicit TThrowingObserver(void (*thrower)()) : throw_(thrower) {}
  void GetObserverName(std::string& name) override { name = "Werfer"; }
  void RecordMoved(int32_t, int32_t) override {}
  void RecordChanged(int32_t) override {}
  void RecordsRefreshed() override { throw_(); }
  void AllRecordsDeleted() override {}
  void CanRemoveIndex(int8_t, bool& allowed) override { allowed = true; }
  void IndexRemoved(int8_t) override {}
  bool IsEditingRecord(int32_t) override { return false; }

 private:
  void (*throw_)();
};

// Appends, modifies and deletes with a fault at every file-system step
// that may throw: each answers a code (no exception escapes), the table
// section and its lock level are free again, and the table opens for the
// next round.
TEST_F(TableFaults, EveryStepOfARecordOperationAnswersACodeAndLeavesNothingHeld) {
  for (const TOperation operation :
       {TOperation::Append, TOperation::Modify, TOperation::Delete}) {
    int64_t step = 1;
    int failures = 0;
    for (;; ++step) {
      const std::string round = std::string(NameOf(operation)) + std::to_string(step);
      SCOPED_TRACE(round);
      // A table of its own for every round.
      const std::string fileName = round + ".dat";
      CreateTable(fileName);
      auto session = FaultingSession(2);
      TCvdTableRelation* table = session->Open(fileName);
      ASSERT_NE(table, nullptr);
      const int32_t before = table->GetRecordCount();
      plan.ThrowAt(step, ThrowOSError, TFaultPlan::kMayThrow);
      int32_t result = 0;
      EXPECT_NO_THROW(result = RunOperation(*table, operation, step));
      const bool thrown = plan.Thrown();
      plan.ThrowAt(0, nullptr);
      EXPECT_TRUE(SectionFree(*table));
      if (result < 0) {
        ++failures;
        EXPECT_EQ(session->Services().ErrorCode(), result);
      }
      session->Drop(*table);
      session.reset();
      // A failure in the bracket's flush after its commit keeps what the
      // operation did; any other failure keeps the table as it was.
      const int32_t after = ExpectTableFree(fileName);
      const int32_t done = operation == TOperation::Append   ? before + 1
                           : operation == TOperation::Delete ? before - 1
                                                             : before;
      if (result >= 0) {
        EXPECT_EQ(after, done);
      } else {
        EXPECT_TRUE(after == before || after == done) << after << " after " << result;
      }
      TCvdTableRelation* check = plain.Open(fileName);
      ASSERT_NE(check, nullptr);
      EXPECT_EQ(CheckReport(plain, *check), std::vector<std::string>{});
      plain.Drop(*check);
      if (!thrown) break;  // the operation made fewer calls than Step
    }
    EXPECT_GT(step, 1);
    EXPECT_GT(failures, 0) << "no fault reached the operation";
  }
}

// A lack of memory met inside a file call, at every read, write or size
// call of a record operation and of a read of a record, is answered as out
// of memory: never as a read or write failure, however deep in the files
// it is met.
TEST_F(TableFaults, ALackOfMemoryInAFileCallAnswersOutOfMemory) {
  struct TStepCase {
    const char* Name;
    std::function<int32_t(TCvdTableRelation&, int64_t)> Run;
  };
  const TStepCase cases[] = {
      {"append", [](TCvdTableRelation& t, int64_t n) { return RunOperation(t, TOperation::Append, n); }},
      {"modify", [](TCvdTableRelation& t, int64_t n) { return RunOperation(t, TOperation::Modify, n); }},
      {"delete", [](TCvdTableRelation& t, int64_t n) { return RunOperation(t, TOperation::Delete, n); }},
  };
  for (const TStepCase& c : cases) {
    int failures = 0;
    for (int64_t step = 1;; ++step) {
      const std::string round = std::string("oom_") + c.Name + std::to_string(step);
      SCOPED_TRACE(round);
      const std::string fileName = round + ".dat";
      CreateTable(fileName);
      // Only the table's own files fault, not the lock file.
      auto session = std::make_unique<TTableSession>(
          dir.EngineName(), 2, [this](ThvFileSystem& target) -> std::unique_ptr<ThvFileSystem> {
            return std::make_unique<TFaultingFileSystem>(target, plan);
          });
      TCvdTableRelation* table = session->Open(fileName);
      ASSERT_NE(table, nullptr);
      plan.ThrowAt(step, [] { throw std::bad_alloc(); }, {"WriteFile", "SetFileSize"});
      int32_t result = 0;
      EXPECT_NO_THROW(result = c.Run(*table, step));
      const bool thrown = plan.Thrown();
      plan.ThrowAt(0, nullptr);
      if (thrown) {
        EXPECT_TRUE(result >= 0 || result == -kErrOutOfMemory) << result;
        if (result < 0) {
          ++failures;
          EXPECT_EQ(session->Services().ErrorCode(), -kErrOutOfMemory);
        }
      }
      EXPECT_TRUE(SectionFree(*table));
      session->Drop(*table);
      session.reset();
      if (!thrown) break;
    }
    EXPECT_GT(failures, 0) << c.Name << ": no lack of memory reached the operation";
  }
}

// What a record of the sweep table holds, memo and blob contents included.
struct TSweepRow {
  std::string Name;
  std::string Notiz;
  std::string Bild;
  bool operator==(const TSweepRow&) const = default;
};

std::vector<TSweepRow> SweepRows(TCvdTableRelation& table) {
  std::vector<TSweepRow> rows;
  std::vector<uint8_t> record(table.GetRecordSize());
  for (int32_t n = 1; n <= table.GetRecordCount(); ++n) {
    TSweepRow row;
    EXPECT_EQ(table.ReadRecord(n, record.data()), 0);
    table.GetStringValue(record.data(), 2, row.Name);
    EXPECT_EQ(table.ReadMemoOf(record.data(), kRecoveryNotiz, row.Notiz, false, -1), 0);
    EXPECT_EQ(table.ReadBlobOf(record.data(), kRecoveryBild, row.Bild), 0);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Appends, modifies and deletes on a table with two-level trees in its
// candidate key, a unique and a plain secondary index, and memo and blob
// columns, with the N-th read, write or size call of the operation
// failing, for every N. The operation runs in a write bracket after a
// change of its own: a failed operation leaves every record and key as it
// found them and keeps that change, and the table check finds nothing
// once the bracket is flushed.
TEST_F(TableFaults, AFailingFileCallInARecordOperationLeavesTableAndIndexesAsTheyWere) {
  constexpr int kSweepRecords = 160;
  constexpr int64_t kMostSteps = 400;
  for (const TOperation operation :
       {TOperation::Append, TOperation::Modify, TOperation::Delete}) {
    const std::string fileName = std::string("Sweep") + NameOf(operation) + ".dat";
    ASSERT_EQ(CreateRecoveryTable(plain, fileName, 5), 0);
    {
      TCvdTableRelation* table = plain.Open(fileName);
      ASSERT_NE(table, nullptr);
      ASSERT_GT(table->CreateIndex("EinNummer", "Nummer", nullptr, 0, true), 0)
          << plain.Services().ErrorText();
      ASSERT_GT(table->CreateIndex("NachName", "Name", nullptr, 0, false), 0)
          << plain.Services().ErrorText();
      ASSERT_EQ(table->BeginWrite(), 0);
      for (int i = 1; i <= kSweepRecords; ++i) {
        const std::string name = "Satz" + std::to_string(1000 + i);
        ASSERT_EQ(AppendRecoveryRecord(*table, name, std::string(40 + i % 300, 'n'),
                                       std::string(i % 5 == 0 ? 900 : 30, 'b'), u"Text"),
                  i);
      }
      ASSERT_EQ(table->EndWrite(), 0);
      plain.Drop(*table);
    }
    int64_t step = 1;
    int failures = 0;
    for (;; ++step) {
      SCOPED_TRACE(std::string(NameOf(operation)) + std::to_string(step));
      ASSERT_LT(step, kMostSteps);
      // The table's own files fail; its lock file does not.
      auto session = std::make_unique<TTableSession>(
          dir.EngineName(), 2, [this](ThvFileSystem& target) -> std::unique_ptr<ThvFileSystem> {
            return std::make_unique<TFaultingFileSystem>(target, plan);
          });
      TCvdTableRelation* table = session->Open(fileName);
      ASSERT_NE(table, nullptr);
      ASSERT_EQ(table->BeginWrite(), 0);
      {
        // An earlier change of the bracket, to the memo of a record in the
        // middle: the index pages the operation needs stay uncached.
        const int32_t last = kSweepRecords / 2;
        std::vector<uint8_t> record(table->GetRecordSize());
        ASSERT_EQ(table->ReadRecord(last, record.data()), 0);
        std::vector<uint8_t> same = record;
        ASSERT_EQ(table->ModifyRecord(same.data(), record.data(), last,
                                      {{kRecoveryNotiz, "Vorher " + std::to_string(step), {}}}),
                  0);
      }
      const std::vector<TSweepRow> before = SweepRows(*table);
      // Read before the faults begin: they are the operation's.
      std::vector<uint8_t> old(table->GetRecordSize());
      ASSERT_EQ(table->ReadRecord(1, old.data()), 0);
      std::vector<uint8_t> changed = old;
      const std::string name = std::string(NameOf(operation)) + std::to_string(step);
      table->PutStringValue(changed.data(), 2, false, name);
      plan.FailAt(step, TFaultPlan::kBytesAndSizes);
      int32_t result = 0;
      EXPECT_NO_THROW(result = operation == TOperation::Append
                                   ? AppendRecoveryRecord(*table, name, "Notiz " + name,
                                                          std::string(700, 'b'), u"Text")
                               : operation == TOperation::Delete
                                   ? table->DeleteRecord(old.data(), 1)
                                   : table->ModifyRecord(changed.data(), old.data(), 1,
                                                         {{kRecoveryNotiz, name, {}},
                                                          {kRecoveryBild, name, {}}}));
      const bool failed = plan.Thrown();
      plan.FailAt(0, {});
      if (result < 0) {
        ++failures;
        EXPECT_EQ(session->Services().ErrorCode(), result);
      }
      const std::vector<TSweepRow> seen = SweepRows(*table);
      EXPECT_EQ(table->EndWrite(), 0) << session->Services().ErrorText();
      EXPECT_TRUE(SectionFree(*table));
      session->Drop(*table);
      session.reset();

      TCvdTableRelation* check = plain.Open(fileName);
      ASSERT_NE(check, nullptr) << plain.Services().ErrorText();
      EXPECT_EQ(CheckReport(plain, *check), std::vector<std::string>{}) << "after " << result;
      const std::vector<TSweepRow> after = SweepRows(*check);
      plain.Drop(*check);
      EXPECT_EQ(after, seen);
      if (result < 0) {
        EXPECT_EQ(after, before) << "after " << result;
      } else {
        const int32_t done = operation == TOperation::Append   ? 1
                             : operation == TOperation::Delete ? -1
                                                               : 0;
        EXPECT_EQ(static_cast<int32_t>(after.size() - before.size()), done);
        EXPECT_NE(after, before);
      }
      if (!failed) break;  // the operation made fewer calls than Step
    }
    EXPECT_GT(step, 2);
    EXPECT_GT(failures, 0) << "no fault reached the operation";
  }
}

// The directory's file system of a session, whose writes to a table's
// change file (the record moves other sessions follow) fail while Fail is
// set.
class TFailingChangeFile final : public testing_support::ThvFileSystemWrapper {
 public:
  using ThvFileSystemWrapper::ThvFileSystemWrapper;
  int32_t CreateFile(const std::string& n) override {
    return Note(n, ThvFileSystemWrapper::CreateFile(n));
  }
  int32_t CreateNewFile(const std::string& n) override {
    return Note(n, ThvFileSystemWrapper::CreateNewFile(n));
  }
  int32_t OpenFile(const std::string& n, uint8_t m) override {
    return Note(n, ThvFileSystemWrapper::OpenFile(n, m));
  }
  int32_t WriteFile(int32_t h, const void* b, int64_t p, int32_t c) override {
    if (Fail && changeFiles_.count(h) > 0) {
      SetLastError(os::kErrorWriteFault);
      return -1;
    }
    return ThvFileSystemWrapper::WriteFile(h, b, p, c);
  }
  void CloseFile(int32_t h) override {
    changeFiles_.erase(h);
    ThvFileSystemWrapper::CloseFile(h);
  }
  bool Fail = false;

 private:
  int32_t Note(const std::string& name, int32_t handle) {
    std::string end = name.size() > 4 ? name.substr(name.size() - 4) : std::string();
    for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (handle >= 0 && end == ".mov") {
      changeFiles_.insert(handle);
    }
    return handle;
  }
  std::set<int32_t> changeFiles_;
};

// A delete whose record move cannot be written to the change file is
// refused whole: its answer and the table agree, for this session and for
// another one, whether the last record moves into the hole or the last one
// goes. Once the change file takes writes again, the delete is done.
TEST_F(TableFaults, ADeleteWhoseChangeFileCannotBeWrittenIsAnsweredAsTheTableHoldsIt) {
  TFailingChangeFile* fault = nullptr;
  TTableSession session(dir.EngineName(), 2, nullptr,
                        [&fault](ThvFileSystem& target) -> std::unique_ptr<ThvFileSystem> {
                          auto files = std::make_unique<TFailingChangeFile>(target);
                          fault = files.get();
                          return files;
                        });
  TCvdTableRelation* table = session.Open("Artikel.dat");
  ASSERT_NE(table, nullptr) << session.Services().ErrorText();
  ASSERT_NE(fault, nullptr);
  const std::vector<TSweepRow> before = SweepRows(*table);
  ASSERT_EQ(before.size(), 3u);
  std::vector<uint8_t> record(table->GetRecordSize());
  for (const int32_t recordNo : {1, 3}) {
    SCOPED_TRACE(recordNo);
    ASSERT_EQ(table->ReadRecord(recordNo, record.data()), 0);
    fault->Fail = true;
    const int16_t result = table->DeleteRecord(record.data(), recordNo);
    fault->Fail = false;
    EXPECT_EQ(result, -kErrWriteFailed);
    EXPECT_EQ(session.Services().ErrorCode(), result);
    EXPECT_EQ(SweepRows(*table), before);
    // What the session's unlock thread does after a moment of idleness.
    table->LowerLockLevel();
    TCvdTableRelation* other = plain.Open("Artikel.dat");
    ASSERT_NE(other, nullptr) << plain.Services().ErrorText();
    EXPECT_EQ(SweepRows(*other), before);
    EXPECT_EQ(CheckReport(plain, *other), std::vector<std::string>{});
    plain.Drop(*other);
  }
  ASSERT_EQ(table->ReadRecord(1, record.data()), 0);
  EXPECT_EQ(table->DeleteRecord(record.data(), 1), 0) << session.Services().ErrorText();
  EXPECT_EQ(table->GetRecordCount(), 2);
  session.Drop(*table);
  EXPECT_EQ(ExpectTableFree(), 2);
}

// What an integrity hook or an observer throws inside a record operation is
// answered by the operation as its code, before and after the record is
// written, and leaves nothing held.
TEST_F(TableFaults, ARecordOperationAnswersTheCodeOfWhatAHookThrows) {
  const TKind kinds[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, kErrOutOfMemory},
      {"broken precondition", [] { Precondition(false, "broken"); }, kErrInternal},
      {"engine error", [] { RaiseEngineError(kErrIntegrityViolated, "Artikel"); },
       kErrIntegrityViolated},
  };
  struct TWhere {
    const char* Name;
    TOperation Operation;
    int Phase;  // of the hook: 1 before the record is written, 0 after
    int32_t CountChange;
  };
  const TWhere places[] = {{"modify before", TOperation::Modify, 1, 0},
                           {"modify after", TOperation::Modify, 0, 0},
                           {"delete before", TOperation::Delete, 1, 0},
                           {"delete after", TOperation::Delete, 0, -1},
                           {"append observer", TOperation::Append, -1, 1}};
  int64_t round = 0;
  for (const TWhere& where : places) {
    for (const TKind& kind : kinds) {
      SCOPED_TRACE(std::string(where.Name) + ", " + kind.Name);
      auto session = FaultingSession(2);
      TCvdTableRelation* table = session->Open("Artikel.dat");
      ASSERT_NE(table, nullptr);
      const int32_t before = table->GetRecordCount();
      void (*thrower)() = kind.Throw;
      const int phase = where.Phase;
      table->SetUpdateHook([=](TCvdRelation&, const uint8_t*, int p, const uint8_t*) -> int16_t {
        if (p == phase) thrower();
        return 0;
      });
      table->SetDeleteHook([=](TCvdRelation&, int p, const uint8_t*) -> int16_t {
        if (p == phase) thrower();
        return 0;
      });
      TThrowingObserver observer(thrower);
      if (where.Operation == TOperation::Append) table->AddObserver(&observer);
      int32_t result = 0;
      EXPECT_NO_THROW(result = RunOperation(*table, where.Operation, ++round));
      EXPECT_EQ(result, -kind.Code);
      EXPECT_EQ(session->Services().ErrorCode(), -kind.Code);
      EXPECT_TRUE(SectionFree(*table));
      table->RemoveObserver(&observer);
      session->Drop(*table);
      session.reset();
      EXPECT_EQ(ExpectTableFree(), before + where.CountChange);
      TCvdTableRelation* check = plain.Open("Artikel.dat");
      ASSERT_NE(check, nullptr);
      EXPECT_EQ(CheckReport(plain, *check), std::vector<std::string>{});
      plain.Drop(*check);
    }
  }
}

// The insert right is checked once, by the table, with one code for a
// direct append and for an accessor's.
TEST_F(TableFaults, AnAppendWithoutTheInsertRightIsRefusedWithOneCode) {
  TCvdTableRelation* table = plain.Open("Artikel.dat", kamModify | kamDelete);
  ASSERT_NE(table, nullptr);
  std::vector<uint8_t> record(table->GetRecordSize());
  table->PutStringValue(record.data(), 2, false, "Ohne Recht");
  EXPECT_EQ(table->AppendRecord(record.data()), -kErrNoPermission);
  EXPECT_EQ(plain.Services().ErrorCode(), -kErrNoPermission);
  EXPECT_EQ(table->GetRecordCount(), 3);
  plain.Drop(*table);
  EXPECT_EQ(ExpectTableFree(), 3);
}

}  // namespace
}  // namespace cvd::test

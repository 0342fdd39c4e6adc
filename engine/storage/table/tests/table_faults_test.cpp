// Exceptions from the file system (its file sizes, the calls the interface
// lets throw) at every step of a table's open and of a write bracket's flush: each way out answers
// a code (no exception escapes), leaves the table section free for another thread, and leaves the
// table's lock-file level free for another session once the failed table is closed. A lack of
// memory and a broken precondition keep their own codes instead of turning into read or write
// failures.
#include <gtest/gtest.h>

#include <future>
#include <new>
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
    EXPECT_EQ(CreateRecoveryTable(plain, "Artikel.dat", 5), 0);
    // Some records, so that an open reads indexes, memos and blobs.
    TCvdTableRelation* table = plain.Open("Artikel.dat");
    EXPECT_NE(table, nullptr);
    EXPECT_EQ(table->BeginWrite(), 0);
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(AppendRecoveryRecord(*table, "N" + std::to_string(i), "Notiz", "Bild", u"Text"), i);
    }
    EXPECT_EQ(table->EndWrite(), 0);
    plain.Drop(*table);
  }
  ~TableFaults() override { SetDefaultLockTimings(saved); }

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
  int32_t ExpectTableFree() {
    TCvdTableRelation* other = plain.Open("Artikel.dat");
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

}  // namespace
}  // namespace cvd::test

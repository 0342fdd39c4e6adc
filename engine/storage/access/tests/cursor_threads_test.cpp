// Several sessions, each on a thread of its own, open, use and close
// cursors at once: the process-wide cursor table hands out distinct handles,
// a handle always names the cursor of the session that opened it, and a
// full table answers -2 to whoever comes last, never a slot twice.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/testing/temp_directory.h"
#include "engine/foundation/testing/test_scale.h"
#include "engine/storage/access/cursor.h"
#include "engine/storage/access/cursor_table.h"
#include "engine/storage/testing/table/cursor_doubles.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/testing/table/table_session.h"

namespace cvd::test {
namespace {

// One session with its table, filter doubles and default accessor, all
// used by one thread only.
struct TThreadSession {
  explicit TThreadSession(int32_t id) : session(dir.EngineName(), id) {}

  // 0, or the step that failed (as a negative number).
  int Prepare() {
    TCvdServices& services = session.Services();
    services.AttachCoder(std::make_unique<TFilterCoder>(services));
    services.AttachSolver(std::make_unique<TFilterSolver>(services));
    if (session.Create("Kunden.dat", {{"Nr", ctLongInt, 0}, {"Name", ctString, 20}}) != 0)
      return -1;
    table = session.Open("Kunden.dat");
    if (table == nullptr) return -2;
    defaultAccessor = std::make_unique<TCvdAccessor>(services, "Session_Default", table->Handle());
    defaultAccessor->SetDefault(true);
    return 0;
  }

  testing_support::TTempDirectory dir;
  TBareTableSession session;
  TCvdTableRelation* table = nullptr;
  std::unique_ptr<TCvdAccessor> defaultAccessor;
};

// Open, insert, filter, walk, close, Rounds times; 0 or the first fault.
int UseCursors(TThreadSession& s, int rounds, std::atomic<int>& fulls) {
  for (int round = 0; round < rounds; ++round) {
    std::vector<uint16_t> mine;
    for (int k = 0; k < 3; ++k) {
      const int16_t handle = OpenCursor(s.session.Services(), "T", s.table->Handle());
      if (handle == kApiNoMemory) {
        ++fulls;
        continue;
      }
      if (handle < 1) return 100 + handle;
      mine.push_back(static_cast<uint16_t>(handle));
    }
    for (uint16_t handle : mine) {
      TCvdCursor* c = CursorOf(handle);
      if (c == nullptr || &c->Services() != &s.session.Services()) return 1;
      if (c->NewRecord() != kApiOk) return 2;
      s.table->PutIntegerValue(c->Accessor().GetRecordBuffer(), 1, false, round);
      if (c->PostInsert() != kApiOk) return 3;
      if (c->SetFilter(u"Nr >= 1", TCvdCursor::kMarkAdd) != kApiOk) return 4;
      if (c->SetFilterActive(true) != kApiOk) return 5;
      int seen = 0;
      for (int16_t r = c->First(); r == 1 || r == 0; r = c->Next()) ++seen;
      if (seen != c->Accessor().Marks().LiveCount()) return 6;
    }
    for (uint16_t handle : mine) {
      if (CloseCursor(handle) != kApiOk) return 7;
    }
  }
  return 0;
}

TEST(CursorThreads, SessionsOpenUseAndCloseCursorsAtOnce) {
  SetTableDurability(TCvdDurability::Off);
  const int threads = 6;
  const int rounds = 10 * testing_support::TestScale();
  std::vector<std::unique_ptr<TThreadSession>> sessions;
  for (int t = 0; t < threads; ++t) {
    sessions.push_back(std::make_unique<TThreadSession>(3000 + t));
    ASSERT_EQ(sessions.back()->Prepare(), 0) << t;
  }
  // Most of the slots are taken beforehand, so that the threads also meet
  // a full table now and then.
  TThreadSession& holder = *sessions.front();
  std::vector<int16_t> held;
  for (int i = 0; i < kCursorSlots - 12; ++i)
    held.push_back(OpenCursor(holder.session.Services(), "H", holder.table->Handle()));
  ASSERT_GT(held.back(), 0);

  std::atomic<int> fulls{0};
  std::vector<int> results(threads, -1);
  std::vector<std::thread> running;
  for (int t = 1; t < threads; ++t) {
    running.emplace_back(
        [&, t] { results[size_t(t)] = UseCursors(*sessions[size_t(t)], rounds, fulls); });
  }
  for (std::thread& thread : running) thread.join();
  for (int t = 1; t < threads; ++t) EXPECT_EQ(results[size_t(t)], 0) << "thread " << t;

  // Only the holder's cursors are left.
  int left = 0;
  for (uint16_t h = 1; h <= kCursorSlots; ++h) {
    if (TCvdCursor* c = CursorOf(h)) {
      ++left;
      EXPECT_EQ(&c->Services(), &holder.session.Services());
    }
  }
  EXPECT_EQ(left, kCursorSlots - 12);
  for (auto& s : sessions) CloseSessionCursors(s->session.Services());
  for (uint16_t h = 1; h <= kCursorSlots; ++h) ASSERT_FALSE(IsValidCursor(h));
  SetTableDurability(TCvdDurability::Full);
}

}  // namespace
}  // namespace cvd::test

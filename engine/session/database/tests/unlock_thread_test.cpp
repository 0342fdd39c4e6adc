#include "engine/session/database/unlock_thread.h"

#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "engine/foundation/testing/child_process.h"
#include "engine/session/database/tests/database_fixture.h"
#include "engine/storage/table/table_relation.h"
#include "platform/os/clock.h"

namespace cvd::test {
namespace {

using namespace std::chrono_literals;

class UnlockThread : public TNoDatabaseFixture {
 protected:
  void SetUp() override {
    TNoDatabaseFixture::SetUp();
    CreatePlain("Kunden.dat");
    ASSERT_EQ(OpenAt(dir_.EngineName()), 0);
    handle = Open("Kunden");
    ASSERT_GT(handle, 0);
    table = session_->TableOf(handle);
    ASSERT_NE(table, nullptr);
  }
  // The database's own thread rests; the test runs its own.
  void StopDatabaseThread() { session_->OpenDatabaseState()->Stop(); }
  // A write bracket that leaves the table's lock level kept for later.
  void WriteAndKeepLock(int nr) {
    ASSERT_GT(Append(handle, nr, "x"), 0);
    ASSERT_GT(table->LockLevel(), 0);
  }
  bool LockGoneWithin(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (table->LockLevel() == 0) return true;
      std::this_thread::sleep_for(2ms);
    }
    return table->LockLevel() == 0;
  }

  int16_t handle = 0;
  TCvdTableRelation* table = nullptr;
};

TEST_F(UnlockThread, GivesBackTheLockOfAnIdleTable) {
  StopDatabaseThread();
  WriteAndKeepLock(1);
  // Without the thread the level stays.
  std::this_thread::sleep_for(30ms);
  EXPECT_GT(table->LockLevel(), 0);
  TCvdUnlockThread thread(*session_);
  thread.Start();
  EXPECT_TRUE(LockGoneWithin(2s));
  thread.Stop();
  EXPECT_FALSE(thread.Running());
}

TEST_F(UnlockThread, AStampInTheFutureCountsAsIdle) {
  StopDatabaseThread();
  WriteAndKeepLock(1);
  // A tick counter that wrapped since the stamp reads below it.
  TCvdUnlockThread thread(*session_, [] { return os::TickCount() - 100000u; });
  thread.Start();
  EXPECT_TRUE(LockGoneWithin(2s));
}

TEST_F(UnlockThread, RunsFromTheOpenUntilTheCloseAndStopsWithinARound) {
  WriteAndKeepLock(1);
  EXPECT_TRUE(LockGoneWithin(2s));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(CloseDatabase(*session_), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_EQ(session_->OpenDatabaseState(), nullptr);
}

TEST_F(UnlockThread, StopsEvenWhileTheClientHoldsTheTable) {
  TCvdUnlockThread thread(*session_);
  thread.Start();
  ASSERT_EQ(table->BeginWrite(), 0);
  // Rounds go on while the bracket is open: the thread only tries the
  // table's section and never waits for it.
  const uint64_t rounds = thread.Rounds();
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (thread.Rounds() < rounds + 3 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(2ms);
  EXPECT_GE(thread.Rounds(), rounds + 3);
  EXPECT_GT(table->LockLevel(), 0);
  thread.Stop();
  EXPECT_EQ(table->EndWrite(), 0);
}

// Two programs on one database: what the first wrote and left idle, the
// second may write to, because the first one's unlock thread gave the
// table's lock back.
TEST_F(UnlockThread, ASecondProcessWritesOnceTheFirstIsIdle) {
  testing_support::TChildProcess peer(CVD_DATABASE_PEER_PATH);
  peer.WriteLine("open " + dir_.EngineName());
  ASSERT_EQ(peer.ReadLine(), "0");
  peer.WriteLine("table Kunden");
  const std::string peerHandle = peer.ReadLine();
  ASSERT_GT(std::stoi(peerHandle), 0);

  WriteAndKeepLock(1);
  EXPECT_TRUE(LockGoneWithin(2s));
  peer.WriteLine("append " + peerHandle + " 2");
  EXPECT_EQ(peer.ReadLine(), "2");

  // With the thread stopped the kept lock holds the peer off.
  StopDatabaseThread();
  WriteAndKeepLock(3);
  peer.WriteLine("append " + peerHandle + " 4");
  EXPECT_LT(std::stoi(peer.ReadLine()), 0);
  // Given back, the peer gets its turn.
  session_->ReleaseIdleLocks(os::TickCount() + 1000);
  peer.WriteLine("append " + peerHandle + " 4");
  EXPECT_EQ(peer.ReadLine(), "4");
  peer.WriteLine("count " + peerHandle);
  EXPECT_EQ(peer.ReadLine(), "4");
  peer.WriteLine("close");
  EXPECT_EQ(peer.ReadLine(), "0");
}

// A client program that ends with its database open, by returning from
// main or by exit() (its unlock thread running, the lock of its last write
// kept): it ends with status 0, its write is in the table, no journal is
// left, and this process reads and writes the table at once.
TEST_F(UnlockThread, AProcessEndingWithItsSessionOpenLeavesTheTableWhole) {
  int32_t records = 0;
  for (const char* ending : {"keep", "exit"}) {
    testing_support::TChildProcess peer(CVD_DATABASE_PEER_PATH);
    peer.WriteLine("open " + dir_.EngineName());
    ASSERT_EQ(peer.ReadLine(), "0") << ending;
    peer.WriteLine("table Kunden");
    const std::string peerHandle = peer.ReadLine();
    ASSERT_GT(std::stoi(peerHandle), 0) << ending;
    peer.WriteLine("append " + peerHandle + " " + std::to_string(++records));
    ASSERT_EQ(peer.ReadLine(), std::to_string(records)) << ending;
    if (std::string(ending) == "keep") {
      peer.WriteLine("keep");
      ASSERT_EQ(peer.ReadLine(), "0");
    } else {
      peer.WriteLine("exit");
    }
    const int status = peer.Finish();
    ASSERT_TRUE(WIFEXITED(status)) << ending << ": status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << ending;

    for (const std::string& f : Files()) EXPECT_EQ(f.find(".jnl"), std::string::npos) << f;
    ASSERT_EQ(table->BeginRead(), 0) << ending;
    EXPECT_EQ(table->GetRecordCount(), records) << ending;
    table->EndRead();
    ASSERT_EQ(Append(handle, ++records, "here"), records) << ending;
    session_->ReleaseIdleLocks(os::TickCount() + 1000);
  }
}

}  // namespace
}  // namespace cvd::test

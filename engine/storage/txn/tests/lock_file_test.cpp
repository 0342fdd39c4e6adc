// Lock file: the layouts against hand-written files, opening and closing,
// damaged files, and the protocol between sessions of this process and of a
// peer process (levels, waiting writers, record locks, the change counter,
// exclusive use, dead sessions, the transaction log's exclusivity).
#include "engine/storage/txn/lock_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <utility>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/testing/file_system_wrapper.h"
#include "engine/foundation/testing/hex_bytes.h"
#include "engine/foundation/testing/manual_clock.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/testing/file_bytes.h"
#include "engine/storage/txn/redo_log.h"
#include "engine/storage/txn/tests/lock_peer_process.h"

namespace cvd {
namespace {

using test::Bytes;
using test::FromHex;
using test::ReadAll;
using test::WriteAll;

std::string Zeros(size_t n) { return std::string(2 * n, '0'); }

// Short waits: every bounded wait of these tests ends in well under a second.
constexpr TCvdLockTimings kFast{1, 30};

int16_t RaisedCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const ECvdEngine& e) {
    return e.ErrorCode();
  }
  return 0;
}

class LockFileTest : public ::testing::Test {
 protected:
  std::string TableName() const { return dir_.EngineName() + "\\orders.dat"; }
  std::string LockPath() const { return dir_.Native("orders.net"); }
  std::string MovePath() const { return dir_.Native("orders.mov"); }

  std::unique_ptr<TCvdLockFile> Session(uint64_t identity, const std::string& user,
                                        bool open = true, const std::string& table = {}) {
    auto session = std::make_unique<TCvdLockFile>(fs_);
    session->SetTimings(kFast);
    session->Identity = identity;
    session->UserName = user;
    session->WaitQueues = &waits_;
    if (open) session->Open(table.empty() ? TableName() : table, false);
    return session;
  }

  // The header as the file has it now.
  static const TCvdLockHeader& Fresh(TCvdLockFile& session) {
    session.EnterMutex();
    session.LeaveMutex();
    return session.Header();
  }

  testing_support::TTempDirectory dir_;
  ThvOSFileSystem fs_;
  // The engine's wait line of these sessions.
  TCvdLockWaitQueues waits_;
};

// Two sessions: ANNA (slot 0) holds a read level, BERT (slot 1) locks record
// 42; the index count is 3.
const std::string kTwoSlots =
    "55CF4B83 0600 0000000000000000 0300 0100 0000 0000 0200 0200"
    "0807060504030201 04414E4E41" +
    Zeros(36) +
    "01 00 00000000 FF"
    "8877665544332211 0442455254" +
    Zeros(36) + "00 00 2A000000 FF";

TEST_F(LockFileTest, TwoSessionsWriteTheHandWrittenLayout) {
  auto anna = Session(0x0102030405060708, "ANNA");
  auto bert = Session(0x1122334455667788, "BERT");
  EXPECT_EQ(anna->OwnSlot(), 0);
  EXPECT_EQ(bert->OwnSlot(), 1);
  ASSERT_TRUE(anna->Acquire(1, true));
  ASSERT_TRUE(bert->LockRecord(42));
  anna->SetIndexCount(3);
  EXPECT_EQ(test::ToHex(ReadAll(LockPath())), test::Upper(kTwoSlots));
  EXPECT_TRUE(anna->IsConsistent());
  EXPECT_TRUE(bert->IsConsistent());

  std::vector<uint8_t> info;
  bert->GetLockInfo(info);
  ASSERT_EQ(info.size(), 28u + 2 * 276);
  const uint8_t* p = info.data();
  EXPECT_EQ(ThvMemory::ReadInteger(p, 0), 2);
  EXPECT_EQ(ThvMemory::ReadInteger(p, 4), 2);
  EXPECT_EQ(ThvMemory::ReadInteger(p, 8), 1);
  EXPECT_EQ(ThvMemory::ReadInteger(p, 12), 0);
  EXPECT_EQ(ThvMemory::ReadInteger(p, 16), 0);
  EXPECT_EQ(ThvMemory::ReadInteger(p, 20), 0);
  EXPECT_EQ(ThvMemory::ReadInteger(p, 24), 0);
  EXPECT_EQ(ThvMemory::ReadShortString(p, 28), "ANNA");
  EXPECT_EQ(ThvMemory::ReadInteger(p, 28 + 256), 0x05060708);
  EXPECT_EQ(ThvMemory::ReadByte(p, 28 + 260), 1);
  EXPECT_EQ(ThvMemory::ReadInteger(p, 28 + 260) & ~0xFF, 0);  // 261 to 263
  EXPECT_EQ(ThvMemory::ReadInteger(p, 28 + 264), 1);
  EXPECT_EQ(ThvMemory::ReadInteger(p, 28 + 272), 0);
  EXPECT_EQ(ThvMemory::ReadShortString(p, 304), "BERT");
  EXPECT_EQ(ThvMemory::ReadInteger(p, 304 + 256), 0x55667788);
  EXPECT_EQ(ThvMemory::ReadInteger(p, 304 + 264), 0);
  EXPECT_EQ(ThvMemory::ReadInteger(p, 304 + 272), 42);
}

TEST_F(LockFileTest, DeadSlotsOfAHandWrittenFileAreCleared) {
  // Two slots whose owners are gone (nobody holds their liveness bytes), one
  // of them with the write level, the other waiting for a read level.
  WriteAll(LockPath(), FromHex("55CF4B83 0600 0500000000000000 0000 FFFF 0100 0000 0200 0200"
                               "0807060504030201 00" +
                               Zeros(40) +
                               "02 00 07000000 FF"
                               "8877665544332211 00" +
                               Zeros(40) + "00 01 00000000 FF"));
  int deadCalls = 0;
  auto carl = Session(0x99, "CARL", false);
  carl->OnDeadSessions = [&] { ++deadCalls; };
  carl->Open(TableName(), false);
  EXPECT_EQ(deadCalls, 1);
  EXPECT_EQ(carl->OwnSlot(), 0);
  EXPECT_EQ(test::ToHex(ReadAll(LockPath())),
            test::Upper("55CF4B83 0600 0600000000000000 0000 0000 0000 0000 0200 0100"
                        "9900000000000000 044341524C" +
                        Zeros(36) + "00 00 00000000 FF" + Zeros(55) + "FF"));
  EXPECT_TRUE(carl->LockRecord(7));
  EXPECT_TRUE(carl->HasChanged());  // the counter moved past what it has seen
}

TEST_F(LockFileTest, TheMoveFileHoldsTargetThenSource) {
  auto anna = Session(1, "ANNA");
  auto bert = Session(2, "BERT");
  EXPECT_EQ(ReadAll(MovePath()).size(), 0u);
  anna->AppendChange(10, 3);
  anna->AppendChange(9, 5);
  EXPECT_EQ(test::ToHex(ReadAll(MovePath())), test::Upper("03000000 0A000000 05000000 09000000"));
  int32_t source = 0, target = 0;
  EXPECT_FALSE(anna->ReadChange(source, target));  // its own moves
  ASSERT_TRUE(bert->ReadChange(source, target));
  EXPECT_EQ(source, 10);
  EXPECT_EQ(target, 3);
  ASSERT_TRUE(bert->ReadChange(source, target));
  EXPECT_EQ(source, 9);
  EXPECT_EQ(target, 5);
  EXPECT_FALSE(bert->ReadChange(source, target));
}

TEST_F(LockFileTest, SlotsAreReusedAndTheLastSessionDeletesBothFiles) {
  auto a = Session(1, "A");
  EXPECT_EQ(Fresh(*a).SlotCount, 1);
  EXPECT_EQ(a->OpenSessionCount(), 1);
  EXPECT_TRUE(std::filesystem::exists(MovePath()));
  auto b = Session(2, "B");
  EXPECT_EQ(b->OwnSlot(), 1);
  a->Close();
  EXPECT_FALSE(a->IsOpen());
  EXPECT_TRUE(a->IsConsistent());
  auto c = Session(3, "C");
  EXPECT_EQ(c->OwnSlot(), 0);
  EXPECT_EQ(Fresh(*c).SlotCount, 2);
  EXPECT_EQ(c->OpenSessionCount(), 2);
  b->Close();
  EXPECT_TRUE(std::filesystem::exists(LockPath()));
  c->Close();
  EXPECT_FALSE(std::filesystem::exists(LockPath()));
  EXPECT_FALSE(std::filesystem::exists(MovePath()));
}

TEST_F(LockFileTest, RelationTablesUseTheirOwnNames) {
  auto a = Session(1, "A", false);
  a->Open(dir_.EngineName() + "\\links.rel", true);
  EXPECT_TRUE(std::filesystem::exists(dir_.Native("links.rnt")));
  EXPECT_TRUE(std::filesystem::exists(dir_.Native("links.rmv")));
}

TEST_F(LockFileTest, AFileOfAnotherFormatIsRefusedAndLeftAlone) {
  const char* contents[] = {
      "55CF4B84 0600 0000000000000000 0000 0000 0000 0000 0000 0000",  // magic
      "55CF4B83 0500 0000000000000000 0000 0000 0000 0000 0000 0000",  // version
  };
  for (const char* content : contents) {
    WriteAll(LockPath(), FromHex(content));
    auto a = Session(1, "A", false);
    EXPECT_EQ(RaisedCode([&] { a->Open(TableName(), false); }), 185) << content;
    EXPECT_FALSE(a->IsOpen());
    EXPECT_EQ(test::ToHex(ReadAll(LockPath())), test::Upper(content));
  }
  // An empty file (its creator has not written the header yet) is taken up.
  WriteAll(LockPath(), {});
  auto a = Session(1, "A");
  EXPECT_EQ(a->OpenSessionCount(), 1);
}

// What a power loss leaves: a header cut short or zeroed. With no live
// session it is written afresh; while a session holds its liveness byte the
// file is refused as it is.
TEST_F(LockFileTest, ALostHeaderIsRewrittenWhenNobodyIsAlive) {
  const std::string contents[] = {"55CF4B83 0600", "00", Zeros(26), Zeros(26 + 56 * 2)};
  for (const std::string& content : contents) {
    WriteAll(LockPath(), FromHex(content));
    auto a = Session(1, "A");
    EXPECT_EQ(a->OwnSlot(), 0) << content;
    EXPECT_EQ(Fresh(*a).SlotCount, 1) << content;
    EXPECT_EQ(a->OpenSessionCount(), 1) << content;
    EXPECT_TRUE(a->IsConsistent()) << content;
    a->Close();
  }
  auto alive = Session(1, "A");
  WriteAll(LockPath(), FromHex(Zeros(26 + 56)));  // same file, the header lost
  auto b = Session(2, "B", false);
  EXPECT_EQ(RaisedCode([&] { b->Open(TableName(), false); }), 185);
  EXPECT_EQ(ReadAll(LockPath()).size(), 26u + 56);
}

TEST_F(LockFileTest, ASlotCountBeyondTheFileIsCutBack) {
  WriteAll(LockPath(), FromHex("55CF4B83 0600 0000000000000000 0000 0000 0000 0000 0500 0100"
                               "0100000000000000 00" +
                               Zeros(40) +
                               "00 00 00000000 FF"
                               "0200000000000000 00" +
                               Zeros(20)));
  auto a = Session(7, "A");
  EXPECT_EQ(a->OwnSlot(), 0);
  EXPECT_EQ(Fresh(*a).SlotCount, 1);
  EXPECT_EQ(ReadAll(LockPath()).size(), 26u + 56);
  EXPECT_TRUE(a->IsConsistent());
}

TEST_F(LockFileTest, SlotsWithReadAndWriteLevelsAreInconsistent) {
  WriteAll(LockPath(), FromHex("55CF4B83 0600 0000000000000000 0000 FFFF 0000 0000 0200 0200"
                               "0100000000000000 00" +
                               Zeros(40) +
                               "02 00 00000000 FF"
                               "0200000000000000 00" +
                               Zeros(40) + "01 00 00000000 FF"));
  // Keep both owners alive.
  const int32_t h =
      fs_.OpenFile(dir_.EngineName() + "\\orders.net", fmOpenReadWrite | fmShareDenyNone);
  ASSERT_GE(h, 0);
  ASSERT_EQ(fs_.LockRange(h, true, 26 + 55, 26 + 56), 1);
  ASSERT_EQ(fs_.LockRange(h, true, 82 + 55, 82 + 56), 1);
  auto a = Session(3, "A", false);
  EXPECT_EQ(RaisedCode([&] { a->Open(TableName(), false); }), 109);
  EXPECT_FALSE(a->IsOpen());
  fs_.CloseFile(h);
}

TEST_F(LockFileTest, ABusyMutexIsARefusalWithinTheBudget) {
  auto a = Session(1, "A");
  const int32_t h =
      fs_.OpenFile(dir_.EngineName() + "\\orders.net", fmOpenReadWrite | fmShareDenyNone);
  ASSERT_GE(h, 0);
  ASSERT_EQ(fs_.LockRange(h, true, 0, 4), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(a->Acquire(1, false));
  EXPECT_FALSE(a->LockRecord(1));
  EXPECT_FALSE(a->LockExclusive());
  EXPECT_EQ(RaisedCode([&] { a->HasChanged(); }), 104);
  auto b = Session(2, "B", false);
  EXPECT_EQ(RaisedCode([&] { b->Open(TableName(), false); }), 104);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  fs_.CloseFile(h);
  EXPECT_TRUE(a->Acquire(1, false));
  EXPECT_TRUE(a->IsConsistent());
}

// On a loaded machine every try takes longer than its pause: each wait ends
// by the clock at its limit (or at the owner's bound, when that is sooner),
// long before its tries run out.
TEST_F(LockFileTest, AContendedWaitEndsAtItsLimitByTheClock) {
  auto reader = Session(1, "R");
  auto writer = Session(2, "W");
  ASSERT_TRUE(reader->Acquire(1, true));
  testing_support::TManualClock clock;
  clock.OnSleep = [&] { clock.now += 45; };  // a try of 5 ms costs 50
  struct TRestore {
    ~TRestore() { os::SetClock(nullptr); }
  } restore;
  os::SetClock(&clock);
  struct TCase {
    const char* Name;
    uint32_t OwnerLeft;  // 0: no bound of the owner
    uint32_t Limit;
  };
  for (const TCase& c : {TCase{"the timings' limit", 0, 20000},
                         TCase{"the owner's bound", 1000, 1000}}) {
    writer->SetTimings({5, 4000, 20000});
    if (c.OwnerLeft > 0) {
      writer->WaitLeft = [&c] { return c.OwnerLeft; };
    } else {
      writer->WaitLeft = nullptr;
    }
    const uint32_t start = clock.now;
    const int sleeps = clock.sleeps;
    EXPECT_FALSE(writer->Acquire(2, false)) << c.Name;
    EXPECT_GE(clock.now - start, c.Limit) << c.Name;
    EXPECT_LT(clock.now - start, c.Limit + 200) << c.Name;
    EXPECT_LE(clock.sleeps - sleeps, static_cast<int>(c.Limit / 50 + 5)) << c.Name;
    EXPECT_TRUE(writer->IsConsistent()) << c.Name;
  }
  // The mutex, held by a stranger: every entry and a new open end the same.
  writer->WaitLeft = nullptr;
  const int32_t h =
      fs_.OpenFile(dir_.EngineName() + "\\orders.net", fmOpenReadWrite | fmShareDenyNone);
  ASSERT_GE(h, 0);
  ASSERT_EQ(fs_.LockRange(h, true, 0, 4), 1);
  auto late = Session(3, "L", false);
  late->SetTimings({5, 4000, 20000});
  for (const auto& [name, wait] :
       std::vector<std::pair<const char*, std::function<void()>>>{
           {"the mutex", [&] { writer->HasChanged(); }},
           {"an open", [&] { late->Open(TableName(), false); }}}) {
    const uint32_t start = clock.now;
    EXPECT_EQ(RaisedCode(wait), 104) << name;
    EXPECT_GE(clock.now - start, 20000u) << name;
    EXPECT_LT(clock.now - start, 20200u) << name;
  }
  fs_.CloseFile(h);
}

// Three writers of this process take the table back to back, each asking
// again the moment it lets go; a fourth that waits gets it within one
// holder's turn, every round, instead of a newcomer taking it past it.
TEST_F(LockFileTest, WaitingWritersAreServedInTurn) {
  const char* scale = std::getenv("CVD_TEST_SCALE");
  const int rounds = 50 * (scale != nullptr ? std::max(1, std::atoi(scale)) : 1);
  constexpr TCvdLockTimings kPatient{2, 10000, 20000};
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  std::vector<std::unique_ptr<TCvdLockFile>> writers;
  for (uint64_t i = 1; i <= 3; ++i) {
    writers.push_back(Session(i, "W"));
    writers.back()->SetTimings(kPatient);
  }
  std::vector<std::thread> threads;
  for (auto& w : writers) {
    threads.emplace_back([&stop, &refused, session = w.get()] {
      while (!stop) {
        if (!session->Acquire(2, false)) {
          ++refused;
          continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the transaction
        session->ChangeLevel(2, 0);
      }
    });
  }
  auto fourth = Session(9, "V");
  fourth->SetTimings(kPatient);
  int64_t longest = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(fourth->Acquire(2, false)) << round;
    longest = std::max<int64_t>(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count());
    fourth->ChangeLevel(2, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  // Three turns of 5 ms and the polling between them; far below a second
  // even on a loaded machine.
  EXPECT_LT(longest, 2000);
  EXPECT_EQ(refused.load(), 0);
  RecordProperty("longest_wait_ms", static_cast<int>(longest));
  for (auto& w : writers) EXPECT_TRUE(w->IsConsistent());
}

// The wait line is the file's, not its name's: a session that opened the
// table through a link to its folder sees the wait of one that came by the
// table's own name, and lines up behind it.
TEST_F(LockFileTest, TwoNamesOfOneTableShareItsWaitLine) {
  std::filesystem::create_directory_symlink(dir_.Native(), dir_.Native("alias"));
  constexpr TCvdLockTimings kPatient{2, 10000, 20000};
  auto holder = Session(1, "H");
  auto waiter = Session(2, "W");
  auto aside = Session(3, "A", true, dir_.EngineName() + "\\alias\\orders.dat");
  ASSERT_EQ(aside->OpenSessionCount(), 3);
  waiter->SetTimings(kPatient);
  ASSERT_TRUE(holder->Acquire(2, true));
  EXPECT_FALSE(aside->OthersWaiting(false));
  std::atomic<bool> granted{false};
  std::thread wait([&] { granted = waiter->Acquire(2, false); });
  for (int i = 0; i < 5000 && !holder->OthersWaiting(false); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Only the line tells: the alias's header is the one it read at its open.
  EXPECT_TRUE(aside->OthersWaiting(false));
  EXPECT_EQ(aside->Header().Waiting, 0);
  holder->ChangeLevel(2, 0);
  wait.join();
  EXPECT_TRUE(granted);
  EXPECT_FALSE(aside->OthersWaiting(false));
  waiter->ChangeLevel(2, 0);
}

TEST_F(LockFileTest, AWaitThatCannotBeWithdrawnIsWithdrawnLater) {
  auto reader = Session(1, "R");
  auto writer = Session(2, "W");
  ASSERT_TRUE(reader->Acquire(1, true));
  // The writer waits; meanwhile a stranger takes the mutex and keeps it.
  std::thread blocker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int32_t h =
        fs_.OpenFile(dir_.EngineName() + "\\orders.net", fmOpenReadWrite | fmShareDenyNone);
    for (int i = 0; i < 1000 && fs_.LockRange(h, true, 0, 4) != 1; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fs_.CloseFile(h);
  });
  EXPECT_FALSE(writer->Acquire(2, false));
  blocker.join();
  EXPECT_EQ(Fresh(*writer).WaitingWriters, 0);
  EXPECT_TRUE(writer->IsConsistent());
  reader->ChangeLevel(1, 0);
  EXPECT_TRUE(writer->Acquire(2, true));
}

// A write that fails closes the handle: the session has lost its locks, says
// so from then on, and the others clear its slot.
TEST_F(LockFileTest, AFailedWriteLosesTheSessionAndTheOthersClearIt) {
  class TFailingWrites final : public testing_support::ThvFileSystemWrapper {
   public:
    using ThvFileSystemWrapper::ThvFileSystemWrapper;
    int32_t WriteFile(int32_t h, const void* b, int64_t p, int32_t c) override {
      if (Fail) {
        SetLastError(112);
        return -1;
      }
      return ThvFileSystemWrapper::WriteFile(h, b, p, c);
    }
    bool Fail = false;
  };
  TFailingWrites failing(fs_);
  TCvdLockFile lost(failing);
  lost.SetTimings(kFast);
  lost.Identity = 1;
  lost.Open(TableName(), false);
  auto other = Session(2, "B");
  failing.Fail = true;
  EXPECT_EQ(RaisedCode([&] { lost.Acquire(1, true); }), 3);
  failing.Fail = false;
  EXPECT_EQ(RaisedCode([&] { lost.HasChanged(); }), 2);
  EXPECT_TRUE(other->LockExclusive());  // the lost session's slot was cleared
  other->UnlockExclusive();
  EXPECT_EQ(other->OpenSessionCount(), 1);
  lost.Close();
  EXPECT_TRUE(other->IsConsistent());
}

// The last session removes the file between another session's open and its
// mutex: that session notices and starts a new file.
TEST_F(LockFileTest, AnOpenThatLostTheRaceToTheLastCloserStartsAgain) {
  class TRemoveAfterOpen final : public testing_support::ThvFileSystemWrapper {
   public:
    TRemoveAfterOpen(ThvFileSystem& target, std::string native)
        : ThvFileSystemWrapper(target), native_(std::move(native)) {}
    int32_t OpenFile(const std::string& name, uint8_t mode) override {
      const int32_t h = ThvFileSystemWrapper::OpenFile(name, mode);
      if (h >= 0 && !removed_ && name.size() > 4 && name.substr(name.size() - 4) == ".net") {
        removed_ = true;
        std::filesystem::remove(native_);
      }
      return h;
    }

   private:
    std::string native_;
    bool removed_ = false;
  };
  auto first = Session(1, "A");
  first->Close();
  WriteAll(LockPath(), {});
  TRemoveAfterOpen fs(fs_, LockPath());
  TCvdLockFile late(fs);
  late.SetTimings(kFast);
  late.Identity = 2;
  late.Open(TableName(), false);
  EXPECT_TRUE(std::filesystem::exists(LockPath()));
  auto other = Session(3, "C");
  EXPECT_EQ(other->OpenSessionCount(), 2);  // both sessions are in the same file
}

// ----- sessions of this process against a peer: on a thread of this
// process, and in a process of its own -----

class LockPeerTest : public LockFileTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      peer_ = std::make_unique<testing_support::TChildPeer>();
    } else {
      peer_ = std::make_unique<testing_support::TThreadPeer>();
    }
    ASSERT_EQ(peer_->Call("timings 1 30"), 0);
  }

  int64_t Peer(const std::string& line) { return peer_->Call(line); }
  std::string NameArg() const { return TableName(); }

  std::unique_ptr<testing_support::TLockPeer> peer_;
};

TEST_P(LockPeerTest, ReadersShareAWriterExcludes) {
  auto t = Session(1, "T");
  ASSERT_EQ(Peer("open " + NameArg() + " 2 P"), 0);
  ASSERT_TRUE(t->Acquire(1, true));
  ASSERT_EQ(Peer("acquire 1 1"), 1);
  EXPECT_EQ(Fresh(*t).LockCount, 2);
  EXPECT_EQ(Peer("acquire 2 1"), 0);  // an upgrade needs the only read level
  EXPECT_FALSE(t->Acquire(2, true));
  t->ChangeLevel(1, 0);
  EXPECT_EQ(Peer("acquire 2 1"), 1);
  EXPECT_EQ(Fresh(*t).LockCount, -1);
  EXPECT_FALSE(t->Acquire(1, true));
  EXPECT_FALSE(t->Acquire(2, true));
  EXPECT_EQ(Peer("consistent"), 1);
  EXPECT_TRUE(t->IsConsistent());
  ASSERT_EQ(Peer("change 2 0"), 0);
  EXPECT_TRUE(t->Acquire(2, true));
  EXPECT_TRUE(t->IsConsistent());
}

TEST_P(LockPeerTest, WaitingWritersGoFirstAndTheChangeCounterTellsReaders) {
  auto reader = Session(1, "R");
  auto late = Session(3, "L");
  ASSERT_EQ(Peer("open " + NameArg() + " 2 W"), 0);
  ASSERT_EQ(Peer("timings 1 5000"), 0);
  ASSERT_TRUE(reader->Acquire(1, true));
  peer_->Post("acquire 2 0");
  for (int i = 0; i < 5000 && Fresh(*late).WaitingWriters == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(late->Header().WaitingWriters, 1);
  EXPECT_EQ(late->Header().Waiting, 1);
  EXPECT_FALSE(late->Acquire(1, true));  // only a reader holds, but a writer waits
  EXPECT_FALSE(late->HasChanged());
  reader->ChangeLevel(1, 0);
  EXPECT_EQ(std::stoll(peer_->Reply()), 1);
  EXPECT_EQ(Fresh(*late).Waiting, 0);
  EXPECT_FALSE(late->Acquire(1, true));
  ASSERT_EQ(Peer("change 2 0"), 0);
  EXPECT_TRUE(late->HasChanged());
  EXPECT_TRUE(late->Acquire(1, true));
  late->SeenChangeCounter = late->ChangeCounter();
  EXPECT_FALSE(late->HasChanged());
  EXPECT_TRUE(late->IsConsistent());
}

TEST_P(LockPeerTest, RecordLocksConflict) {
  auto t = Session(1, "T");
  ASSERT_EQ(Peer("open " + NameArg() + " 2 P"), 0);
  ASSERT_EQ(Peer("lockrec 5"), 1);
  EXPECT_FALSE(t->LockRecord(5));
  EXPECT_TRUE(t->LockRecord(6));
  EXPECT_EQ(Peer("lockrec 6"), 0);
  t->MoveRecordLock(6, 3);
  EXPECT_EQ(t->LockedRecord(), 3);
  EXPECT_EQ(Peer("lockrec 3"), 0);
  EXPECT_EQ(Peer("lockrec 6"), 1);
  ASSERT_EQ(Peer("unlockrec"), 0);
  EXPECT_TRUE(t->LockRecord(5));
  EXPECT_EQ(Peer("consistent"), 1);
}

TEST_P(LockPeerTest, ExclusiveUseNeedsTheOnlySessionAndHoldsEveryoneOff) {
  auto t = Session(1, "T");
  ASSERT_EQ(Peer("open " + NameArg() + " 2 P"), 0);
  EXPECT_FALSE(t->LockExclusive());
  EXPECT_EQ(t->MutexDepth(), 0);
  ASSERT_EQ(Peer("close"), 0);
  ASSERT_TRUE(t->LockExclusive());
  EXPECT_EQ(Peer("open " + NameArg() + " 2 P"), -104);
  t->UnlockExclusive();
  EXPECT_EQ(t->MutexDepth(), 0);
  EXPECT_EQ(Peer("open " + NameArg() + " 2 P"), 0);
  EXPECT_EQ(Fresh(*t).OpenSessions, 2);
}

TEST_P(LockPeerTest, ALiveLogCannotBeOpenedByAnotherSession) {
  const std::string logPath = dir_.Native("orders.tra");
  ASSERT_EQ(Peer("logstart " + NameArg()), 0);
  ASSERT_EQ(Peer("logappend 3"), 0);
  TCvdRedoLog log(fs_, testing_peer::kPeerRecordSize, testing_peer::kPeerColumnCount, false,
                  TableName());
  EXPECT_EQ(log.OpenExisting(), -1);
  EXPECT_EQ(log.Status(), 1);
  EXPECT_FALSE(fs_.DeleteFile(dir_.EngineName() + "\\orders.tra"));
  ASSERT_EQ(Peer("logfinish"), 0);
  EXPECT_FALSE(std::filesystem::exists(logPath));
}

INSTANTIATE_TEST_SUITE_P(Peers, LockPeerTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("OtherProcess")
                                             : std::string("SameProcess");
                         });

// Only a peer in a process of its own can die.
class KilledPeerTest : public LockPeerTest {};

TEST_P(KilledPeerTest, AKilledSessionIsFoundDeadAndItsLevelCleared) {
  auto t = Session(1, "T", false);
  int deadCalls = 0;
  t->OnDeadSessions = [&] { ++deadCalls; };
  t->Open(TableName(), false);
  ASSERT_EQ(Peer("open " + NameArg() + " 2 P"), 0);
  ASSERT_EQ(Peer("acquire 2 1"), 1);
  ASSERT_EQ(Peer("lockrec 7"), 1);
  ASSERT_EQ(Peer("logstart " + NameArg()), 0);
  ASSERT_EQ(Peer("logappend 9"), 0);
  // The table flushes its log before any page the entry undoes; an entry
  // still held in memory dies with its process, and so do those pages.
  ASSERT_EQ(Peer("logflush"), 0);
  peer_->Kill();

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(t->Acquire(1, false));  // after the budget, the dead slot goes
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(deadCalls, 1);
  EXPECT_EQ(Fresh(*t).LockCount, 1);
  EXPECT_EQ(t->OpenSessionCount(), 1);
  EXPECT_TRUE(t->HasChanged());
  EXPECT_TRUE(t->LockRecord(7));
  EXPECT_TRUE(t->IsConsistent());

  // Its transaction log is free for the recovery now.
  TCvdRedoLog log(fs_, testing_peer::kPeerRecordSize, testing_peer::kPeerColumnCount, false,
                  TableName());
  ASSERT_EQ(log.OpenExisting(), 0);
  ASSERT_TRUE(log.ReadPrevious());
  EXPECT_EQ(log.EntryNumber(), 9);
}

TEST_P(KilledPeerTest, ARecordOfAKilledSessionIsFreedAtOnce) {
  auto t = Session(1, "T");
  ASSERT_EQ(Peer("open " + NameArg() + " 2 P"), 0);
  ASSERT_EQ(Peer("lockrec 7"), 1);
  peer_->Kill();
  EXPECT_TRUE(t->LockRecord(7));
  EXPECT_EQ(t->OpenSessionCount(), 1);
  EXPECT_TRUE(t->LockExclusive());
  t->UnlockExclusive();
}

INSTANTIATE_TEST_SUITE_P(Peers, KilledPeerTest, ::testing::Values(true));

}  // namespace
}  // namespace cvd

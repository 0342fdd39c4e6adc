// Locks over several relations: all-or-nothing lists and sets, link
// masters, and the transaction bracket; in one process with relations that
// count their brackets, and in two processes on real tables.
#include <map>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/precondition.h"
#include "engine/foundation/testing/child_process.h"
#include "engine/session/core/link_model.h"
#include "engine/session/core/tests/session_fixture.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/testing/table/stub_relation.h"
#include "engine/storage/txn/lock_file.h"
#include "platform/os/clock.h"

namespace cvd::test {
namespace {

// Answers each Begin with its Refusal (0 by default) and logs every call as
// "<name>+" / "<name>-" (read) or "<name>W+" / "<name>W-" (write).
class TCountingRelation final : public TStubRelation {
 public:
  // The log is shared by reference with the other relations of the test, so one vector shows the
  // order of calls across handles, not just within one relation.
  TCountingRelation(TCvdServices& services, std::string name, std::vector<std::string>& log)
      : TStubRelation(services), name_(std::move(name)), log_(log) {}
  bool IsOpen() override { return true; }
  void GetName(std::string& name) override { name = name_; }
  int16_t BeginRead() override { return Log("+"); }
  int16_t EndRead() override { return Log("-"); }
  int16_t BeginWrite() override { return Log("W+"); }
  int16_t EndWrite() override { return Log("W-"); }
  int16_t refusal = 0;
  bool throws = false;  // a Begin throws instead of answering

 private:
  // The entry is pushed before anything can fail, so a Begin that refuses or throws still appears
  // in the log. The last character of the text tells the two kinds apart: "W+" is a Begin and
  // answers refusal, "W-" is an End and answers 0 even while refusal is set.
  int16_t Log(const char* what) {
    log_.push_back(name_ + what);
    const bool begin = what[std::string_view(what).size() - 1] == '+';
    if (begin && throws) RaiseEngineError(kErrReadFailed, name_);
    return begin ? refusal : 0;
  }
  std::string name_;
  std::vector<std::string>& log_;
};

// Fixture for the in-process tests: the session owns the counting relations, and a test steers
// them through the raw pointers in counting and reads the outcome from log.
class MultiLock : public TSessionFixture {
 protected:
  // Counting relations under handles 1..Count, named "1", "2", ...
  void AddCounting(int count) {
    // Handles start at 1 because a 0 in a lock list is an empty slot that is skipped.
    for (int h = 1; h <= count; ++h) {
      auto relation = std::make_unique<TCountingRelation>(session_->Services(), std::to_string(h), log);
      // The pointer has to be taken before the move hands ownership to the session; it is valid
      // only while the session keeps this relation under h.
      counting[h] = relation.get();
      session_->SetRelation(h, std::move(relation));
    }
  }
  std::vector<std::string> log;
  std::map<int, TCountingRelation*> counting;
};

using Log = std::vector<std::string>;

TEST_F(MultiLock, ListsTakeAllOrNothingInListOrder) {
  AddCounting(4);
  struct Case {
    const char* what;
    // Handles in the order to lock them: a 0 is skipped and the first negative entry ends the
    // list.
    std::vector<int16_t> list;
    int refusing;  // the handle that refuses; 0 none
    int16_t result;
    // The refusing handle shows its "+" but no "-", since a refused Begin took nothing that could
    // be given back. With {1, 2, 3, 4, -1} and 3 refusing, 4 is not tried and 2 and 1 are ended in
    // reverse order.
    Log calls;
  } cases[] = {
      {"first entry negative", {-1, 1, 2}, 0, 0, {}},
      {"zeros skipped", {0, 2, 0, 1, -1}, 0, 0, {"2+", "1+"}},
      {"third of four refuses", {1, 2, 3, 4, -1}, 3, -kErrTableLocked, {"1+", "2+", "3+", "2-", "1-"}},
      {"first refuses", {2, 1, -1}, 2, -kErrTableLocked, {"2+"}},
  };
  for (const Case& c : cases) {
    log.clear();
    // Sets every relation anew, so that a refusal from the previous case doesn't carry over.
    for (auto& [h, r] : counting) r->refusal = h == c.refusing ? -kErrTableLocked : 0;
    EXPECT_EQ(session_->BeginReadList(c.list), c.result) << c.what;
    EXPECT_EQ(log, c.calls) << c.what;
  }

  log.clear();
  for (auto& [h, r] : counting) r->refusal = h == 2 ? -kErrTableLocked : 0;
  // The write list keeps the same rules: 1 is taken, 0 skipped, 2 refuses, and 1 is given back.
  EXPECT_EQ(session_->BeginWriteList(std::vector<int16_t>{1, 0, 2, -1}), -kErrTableLocked);
  EXPECT_EQ(log, (Log{"1W+", "2W+", "1W-"}));
  log.clear();
  // Ending goes forward in list order, unlike the give-back after a refusal, and stops at -1, so
  // the 3 behind it gets no EndWrite.
  EXPECT_EQ(session_->EndWriteList(std::vector<int16_t>{1, 0, 2, -1, 3}), 0);
  EXPECT_EQ(log, (Log{"1W-", "2W-"}));
  log.clear();
  // The terminator can be a negative value other than -1: here -5 ends the list after handle 4.
  EXPECT_EQ(session_->EndReadList(std::vector<int16_t>{0, 4, -5, 3}), 0);
  EXPECT_EQ(log, (Log{"4-"}));
}

// An exception out of a Begin must unwind like a refusal: the brackets already taken by the call
// are ended in reverse order, then the exception reaches the caller. Without that, handles 1 and 2
// would stay locked with nobody knowing to end them.
TEST_F(MultiLock, ABeginThatThrowsGivesBackWhatTheCallTook) {
  AddCounting(3);
  counting[3]->throws = true;
  EXPECT_THROW(session_->BeginWriteList(std::vector<int16_t>{1, 2, 3, -1}), ECvdEngine);
  // "3W+" has no partner because that Begin threw, so it holds no bracket to end.
  EXPECT_EQ(log, (Log{"1W+", "2W+", "3W+", "2W-", "1W-"}));
  log.clear();
  TCvdRelationSet set;
  HandleSetOf(1, set);
  IncludeHandle(set, 3);
  EXPECT_THROW(session_->BeginReadSet(set), ECvdEngine);
  EXPECT_EQ(log, (Log{"1+", "3+", "1-"}));
}

// The handles are checked before the first Begin. Handles 1 and 2 stand ahead of the free 7 and
// could be locked, yet the log stays empty, so there is nothing to give back when the precondition
// fails.
TEST_F(MultiLock, AListNamingAFreeHandleTakesNothing) {
  AddCounting(2);
  EXPECT_THROW(session_->BeginReadList(std::vector<int16_t>{1, 2, 7, -1}), EhvPreconditionFailed);
  TCvdRelationSet set;
  HandleSetOf(1, set);
  IncludeHandle(set, 9);
  EXPECT_THROW(session_->BeginReadSet(set), EhvPreconditionFailed);
  EXPECT_TRUE(log.empty());
}

TEST_F(MultiLock, AListEndsAfter254Entries) {
  AddCounting(1);
  // 254 entries of handle 1, then one naming a free handle, which would
  // fail the call if it were read.
  std::vector<int16_t> list(254, 1);
  list.push_back(200);
  EXPECT_EQ(session_->BeginReadList(list), 0);
  // Handle 1 is begun once per entry: duplicates in a list are not merged, which is why
  // BeginReadList and EndReadList must be given the same list to stay balanced.
  EXPECT_EQ(log.size(), 254u);
  log.clear();
  EXPECT_EQ(session_->EndReadList(list), 0);
  EXPECT_EQ(log.size(), 254u);
}

// A set has no order of its own, so locks are taken by ascending handle however the set was
// filled: 4, 1, 3 is locked as 1, 3, 4. After a refusal the give-back runs in reverse, while a
// regular EndReadSet runs ascending again.
TEST_F(MultiLock, SetsTakeInHandleOrderAndGiveBackOnRefusal) {
  AddCounting(4);
  TCvdRelationSet set;
  ClearHandleSet(set);
  // An empty set succeeds without touching a relation.
  EXPECT_EQ(session_->BeginReadSet(set), 0);
  EXPECT_TRUE(log.empty());
  for (int h : {4, 1, 3}) IncludeHandle(set, h);
  counting[4]->refusal = -kErrTableLocked;
  EXPECT_EQ(session_->BeginReadSet(set), -kErrTableLocked);
  EXPECT_EQ(log, (Log{"1+", "3+", "4+", "3-", "1-"}));
  log.clear();
  counting[4]->refusal = 0;
  EXPECT_EQ(session_->BeginReadSet(set), 0);
  EXPECT_EQ(session_->EndReadSet(set), 0);
  EXPECT_EQ(log, (Log{"1+", "3+", "4+", "1-", "3-", "4-"}));
}

// Masters by handle.
class TChainModel final : public TCvdLinkModel {
 public:
  // Maps a detail table to its master. A table without an entry has none, which MasterOf reports
  // as 0.
  std::map<uint16_t, uint16_t> masters;
  int16_t AddTemporaryLink(std::u16string_view) override { return 0; }
  void RemoveTemporaryLinks() override {}
  uint16_t PrimaryTable() const override { return 0; }
  void SetPrimaryTable(uint16_t) override {}
  uint16_t MasterOf(uint16_t table) override {
    const auto it = masters.find(table);
    return it == masters.end() ? 0 : it->second;
  }
  bool LinkColumns(uint16_t, TCvdLinkColumns&, TCvdLinkColumns&) override { return false; }
};

// From 5 the chain runs to 3 and then 9, where it ends because 9 has no master. The set {5, 8}
// thus becomes {3, 5, 8, 9}. Widening goes only from detail to master: 7 also points to 9 but
// stays out, as it was not in the set.
TEST_F(MultiLock, LinkMastersWidenASetAlongTheirChains) {
  TChainModel model;
  // The entry of 8 names itself as master, so following the chain must notice a table already
  // covered or it would not end.
  model.masters = {{5, 3}, {3, 9}, {7, 9}, {8, 8}};  // 8: a broken model's loop
  TCvdRelationSet set, result;
  HandleSetOf(5, set);
  IncludeHandle(set, 8);
  TCvdLocalSession::AddLinkMasters(model, set, result);
  TCvdRelationSet expected;
  ClearHandleSet(expected);
  for (int h : {3, 5, 8, 9}) IncludeHandle(expected, h);
  EXPECT_EQ(result, expected);
}

// The session's own model: a link entry between two of its tables widens a
// lock set to the master, and closing the detail takes its entry away.
TEST_F(MultiLock, TheSessionsLinkModelWidensASetAndForgetsAClosedTable) {
  CreateTable("Customers.dat", {{"Nr", ctLongInt, 0}, {"Name", ctString, 20}});
  CreateTable("Orders.dat", {{"Nr", ctLongInt, 0}, {"CustNr", ctLongInt, 0}});
  const int16_t customers = Open("Customers.dat");
  const int16_t orders = Open("Orders.dat");
  ASSERT_GT(customers, 0);
  ASSERT_GT(orders, 0);
  TCvdAdlModel& model = session_->AdlModel();
  ASSERT_EQ(model.AddLink(u"$Orders[CustNr]=$Customers[Nr]", false), 0);
  // The master relation is asked for with Customers as the primary table, which makes Orders the
  // detail side of the link.
  model.SetPrimary(static_cast<uint16_t>(customers));
  EXPECT_EQ(model.GetMaster(static_cast<uint16_t>(orders)), customers);

  TCvdRelationSet set, result, expected;
  HandleSetOf(orders, set);
  TCvdLocalSession::AddLinkMasters(*session_->LinkModel(), set, result);
  HandleSetOf(orders, expected);
  IncludeHandle(expected, customers);
  EXPECT_EQ(result, expected);
  EXPECT_EQ(session_->BeginReadSet(result), 0);
  EXPECT_EQ(session_->EndReadSet(result), 0);

  // Closing the relation drops the link that names it, so the rebuilt model no longer gives a
  // master for the old handle.
  ASSERT_EQ(session_->CloseRelation(orders, false, true), 0);
  EXPECT_EQ(model.LinkCount(), 0);
  model.Rebuild();
  EXPECT_EQ(model.GetMaster(static_cast<uint16_t>(orders)), 0);
}

// ---- transactions on real tables --------------------------------------------

// A table whose commit flush fails while Broken is set.
class TBrokenCommitTable final : public TCvdTableRelation {
 public:
  using TCvdTableRelation::TCvdTableRelation;
  // Only a forced flush fails; others go to the real table, so the changes before the commit work
  // normally. The error is set in the services as well as returned, the way a failing write leaves
  // it.
  int16_t Flush(bool force) override {
    if (force && broken) {
      Services().SetError(kErrWriteFailed, Name());
      return -kErrWriteFailed;
    }
    return TCvdTableRelation::Flush(force);
  }
  bool broken = false;
};

class Transactions : public TSessionFixture {
 protected:
  void SetUp() override {
    TSessionFixture::SetUp();
    // The timings are a process-wide default, so the old values are kept for TearDown. The short
    // waits, the same as in the peer process, keep a refused lock from holding up the test.
    previousTimings_ = DefaultLockTimings();
    SetDefaultLockTimings({5, 40});
    for (const char* name : {"T1.dat", "T2.dat", "T3.dat"}) CreatePlain(name);
  }
  void TearDown() override {
    SetDefaultLockTimings(previousTimings_);
    TSessionFixture::TearDown();
  }
  // Modifies the first record of the handle inside the running transaction.
  int16_t Change(int16_t handle) {
    // ModifyRecord gets both the new image and the old one, so the record is read inside the write
    // bracket and copied before field 2 is changed.
    TCvdRelation& r = *session_->GetRelation(handle);
    std::vector<uint8_t> old(r.GetRecordSize()), record;
    if (const int16_t b = r.BeginWrite(); b < 0) return b;
    int16_t result = r.ReadRecord(1, old.data());
    record = old;
    r.PutStringValue(record.data(), 2, false, "neu");
    if (result == 0) result = r.ModifyRecord(record.data(), old.data(), 1);
    // Once BeginWrite has succeeded EndWrite runs whatever happened between, but its error is
    // reported only if nothing failed earlier.
    if (const int16_t e = r.EndWrite(); e < 0 && result == 0) result = e;
    return result;
  }
  // A session keeps lock levels for a while after its brackets end. Passing a time 1000 ticks
  // ahead makes them count as idle now, so that another process can lock the tables without
  // waiting.
  void ReleaseIdle() { session_->ReleaseIdleLocks(os::TickCount() + 1000); }
  TCvdLockTimings previousTimings_;
};

TEST_F(Transactions, BracketRefusesNestingAndOpenBrackets) {
  ASSERT_EQ(Open("T1.dat"), 1);
  // Ending without a running transaction is no error.
  EXPECT_EQ(session_->EndTransaction(true), 0);
  ASSERT_EQ(session_->StartTransaction(), 0);
  EXPECT_EQ(session_->StartTransaction(), -kErrTransactionRunning);
  EXPECT_EQ(session_->TransactionState(), 2);
  TCvdRelation& t1 = *session_->GetRelation(1);
  ASSERT_EQ(t1.BeginRead(), 0);
  // Clears earlier errors, so the text checked below can only come from the refused
  // EndTransaction.
  session_->Services().ClearError();
  EXPECT_EQ(session_->EndTransaction(true), -kErrTableHasLocks);
  EXPECT_EQ(session_->Services().ErrorText(), "T1");
  // A commit refused for an open bracket leaves the transaction running; it can be ended once the
  // bracket is closed.
  EXPECT_EQ(session_->TransactionState(), 2);
  t1.EndRead();
  EXPECT_EQ(session_->EndTransaction(true), 0);
  EXPECT_EQ(session_->TransactionState(), 0);
}

TEST_F(Transactions, AFailingCommitLeavesNoWriteLockBehind) {
  ASSERT_EQ(Open("T1.dat"), 1);
  {
    auto broken = std::make_unique<TBrokenCommitTable>(session_->Services());
    broken->SetFileName("T2.dat");
    broken->SetAccessMode(0x0F);
    // The failing table is placed under handle 2 by hand, since the fixture's Open would make an
    // ordinary one. File name and access mode are set before its Open, and T3 then gets handle 3.
    session_->SetRelation(2, std::move(broken));
    ASSERT_EQ(session_->GetRelation(2)->Open(false), 0);
  }
  ASSERT_EQ(Open("T3.dat"), 3);
  for (int16_t h = 1; h <= 3; ++h) ASSERT_EQ(Append(h, h, "alt"), 1);

  ASSERT_EQ(session_->StartTransaction(), 0);
  for (int16_t h = 1; h <= 3; ++h) ASSERT_EQ(Change(h), 0) << h;
  // Change has already ended its own bracket; the remaining count of 1 is the lock the transaction
  // holds until it ends.
  for (int16_t h = 1; h <= 3; ++h) EXPECT_EQ(session_->GetRelation(h)->WriteLockCount(), 1) << h;
  // The failure is switched on only now, so that appending and changing succeed and the commit
  // alone fails.
  dynamic_cast<TBrokenCommitTable&>(*session_->GetRelation(2)).broken = true;
  EXPECT_EQ(session_->EndTransaction(true), -kErrWriteFailed);
  dynamic_cast<TBrokenCommitTable&>(*session_->GetRelation(2)).broken = false;
  for (int16_t h = 1; h <= 3; ++h) EXPECT_EQ(session_->GetRelation(h)->WriteLockCount(), 0) << h;
  // Unlike a refusal for open brackets, a failed commit ends the transaction.
  EXPECT_EQ(session_->TransactionState(), 0);
  // One table's failure takes every table back (T1 was flushed before T2
  // failed): nothing of the transaction stays, no log, no journal.
  for (const std::string& file : FilesIn(dir_.Native())) {
    EXPECT_EQ(file.find(".sjn"), std::string::npos) << file;
    EXPECT_EQ(file.find(".jnl"), std::string::npos) << file;
    EXPECT_EQ(file.find(".log"), std::string::npos) << file;
  }
  for (int16_t h = 1; h <= 3; ++h) {
    TCvdRelation& r = *session_->GetRelation(h);
    std::vector<uint8_t> record(r.GetRecordSize());
    ASSERT_EQ(r.BeginRead(), 0);
    ASSERT_EQ(r.ReadRecord(1, record.data()), 0);
    r.EndRead();
    std::string name;
    r.GetStringValue(record.data(), 2, name);
    // Change wrote "neu", so reading "alt" proves the rollback for T1 and T3 as well as for the
    // table that failed.
    EXPECT_EQ(name, "alt") << h;
  }
  ReleaseIdle();

  // Another process takes the write lock of every table at once.
  testing_support::TChildProcess peer(CVD_SESSION_PEER_PATH);
  peer.WriteLine("session " + dir_.EngineName());
  ASSERT_EQ(peer.ReadLine(), "0");
  // The peer numbers its handles in the order of opening, so 1 2 3 in its write list are T1, T2
  // and T3.
  for (const char* name : {"T1.dat", "T2.dat", "T3.dat"}) {
    peer.WriteLine(std::string("open ") + name);
    ASSERT_GT(std::stoi(peer.ReadLine()), 0) << name;
  }
  peer.WriteLine("writelist 1 2 3");
  EXPECT_EQ(peer.ReadLine(), "0");
  peer.WriteLine("endwritelist 1 2 3");
  EXPECT_EQ(peer.ReadLine(), "0");
}

TEST_F(Transactions, AWriteListAgainstAnotherProcesssReadSetFailsWhole) {
  for (const char* name : {"T1.dat", "T2.dat", "T3.dat"}) ASSERT_GT(Open(name), 0);
  testing_support::TChildProcess peer(CVD_SESSION_PEER_PATH);
  peer.WriteLine("session " + dir_.EngineName());
  ASSERT_EQ(peer.ReadLine(), "0");
  // The peer's handles: T2 is 1, T3 is 2.
  for (const char* name : {"T2.dat", "T3.dat"}) {
    peer.WriteLine(std::string("open ") + name);
    ASSERT_GT(std::stoi(peer.ReadLine()), 0) << name;
  }

  TCvdRelationSet all;
  ClearHandleSet(all);
  for (int h : {1, 2, 3}) IncludeHandle(all, h);
  // The read locks on all three tables are what the peer's write list has to fail against.
  ASSERT_EQ(session_->BeginReadSet(all), 0);
  peer.WriteLine("writelist 1 2");
  EXPECT_LT(std::stoi(peer.ReadLine()), 0);
  // The failed call must leave no write bracket counted in the peer on either table.
  for (const char* h : {"1", "2"}) {
    peer.WriteLine(std::string("writecount ") + h);
    EXPECT_EQ(peer.ReadLine(), "0") << h;
  }
  ASSERT_EQ(session_->EndReadSet(all), 0);
  ReleaseIdle();

  // Nothing of the failed list is held: this session writes T2 and T3.
  for (int16_t h : {2, 3}) {
    ASSERT_EQ(session_->GetRelation(h)->BeginWrite(), 0) << h;
    ASSERT_EQ(session_->GetRelation(h)->EndWrite(), 0) << h;
  }
  // This session's own kept locks must go before the peer tries again, or its second write list
  // would fail because of them.
  ReleaseIdle();
  peer.WriteLine("writelist 1 2");
  EXPECT_EQ(peer.ReadLine(), "0");
  peer.WriteLine("endwritelist 1 2");
  EXPECT_EQ(peer.ReadLine(), "0");
}

}  // namespace
}  // namespace cvd::test

namespace cvd::test {
namespace {

TEST_F(Transactions, RollbackUndoesEveryTableAndGivesBackItsLocks) {
  for (const char* name : {"T1.dat", "T2.dat"}) ASSERT_GT(Open(name), 0);
  for (int16_t h = 1; h <= 2; ++h) ASSERT_EQ(Append(h, h, "alt"), 1);
  ASSERT_EQ(session_->StartTransaction(), 0);
  for (int16_t h = 1; h <= 2; ++h) ASSERT_EQ(Change(h), 0);
  // This adds a second record to T1 inside the transaction, so the rollback has to undo an append
  // as well as a modification; the record count below must be 1 again.
  ASSERT_EQ(Append(1, 9, "neu"), 2);
  EXPECT_EQ(session_->EndTransaction(false), 0);
  for (int16_t h = 1; h <= 2; ++h) {
    TCvdRelation& r = *session_->GetRelation(h);
    EXPECT_EQ(r.WriteLockCount(), 0);
    std::vector<uint8_t> record(r.GetRecordSize());
    ASSERT_EQ(r.BeginRead(), 0);
    EXPECT_EQ(r.GetRecordCount(), 1);
    ASSERT_EQ(r.ReadRecord(1, record.data()), 0);
    r.EndRead();
    std::string name;
    r.GetStringValue(record.data(), 2, name);
    EXPECT_EQ(name, "alt") << h;
  }
}

}  // namespace
}  // namespace cvd::test

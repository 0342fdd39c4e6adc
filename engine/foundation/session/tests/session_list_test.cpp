/*
 * Tests the table that maps small integer handles to sessions: handing out and reusing handles,
 * the limit on their number, and the order of closing and destroying. Sessions here write both
 * events into a journal that the test owns, so the expected order is a plain list of strings. Two
 * tests use a second thread to show that the list is not locked during a close and that a session
 * in use survives its removal.
 */
#include "engine/foundation/session/session_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/base/object_list.h"

namespace cvd {
namespace {

// Records its close and destruction in a shared journal.
class JournalSession final : public TCvdSession {
 public:
  // The journal is held by reference, so it must outlive the session; the tests declare it before
  // the list for that reason.
  JournalSession(std::vector<std::string>& journal, std::string name, bool open = true)
      : journal_(journal), name_(std::move(name)), open_(open) {}
  ~JournalSession() override { journal_.push_back("destroy " + name_); }
  bool IsOpen() override { return open_; }
  int16_t Open(TCvdSessionHandle, const TCvdEngineParts&) override { return 0; }
  void Close() override {
    journal_.push_back("close " + name_);
    open_ = false;
    // Called last, so the journal entry and the closed state stand even if the callback throws.
    if (onClose) onClose();
  }
  std::function<void()> onClose;

 private:
  std::vector<std::string>& journal_;
  std::string name_;
  bool open_;
};

std::unique_ptr<TCvdSession> Make(std::vector<std::string>& journal, std::string name,
                                  bool open = true) {
  return std::make_unique<JournalSession>(journal, std::move(name), open);
}

TEST(SessionList, HandsOutTheLowestFreeHandle) {
  std::vector<std::string> journal;
  TSessionList list;
  EXPECT_EQ(list.Add(Make(journal, "a")), 1);
  EXPECT_EQ(list.Add(Make(journal, "b", false)), 2);
  EXPECT_TRUE(list.IsOpen(1));
  EXPECT_FALSE(list.IsOpen(2));
  EXPECT_TRUE(list.Exists(2));
  list.Remove(1);
  EXPECT_EQ(journal, (std::vector<std::string>{"close a", "destroy a"}));
  EXPECT_FALSE(list.Exists(1));
  // A freed handle gives null, whereas one beyond the table, such as 3 below, throws; Exists and
  // IsOpen answer false in both cases.
  EXPECT_EQ(list.GetSession(1), nullptr);
  EXPECT_EQ(list.Add(Make(journal, "c")), 1);

  for (int handle : {0, -1, 3, 70000}) EXPECT_FALSE(list.Exists(handle)) << handle;
  EXPECT_FALSE(list.IsOpen(3));
  EXPECT_THROW(list.GetSession(3), EhvListError);
  EXPECT_THROW(list.GetSession(0), EhvListError);

  // A handle without a session is left alone.
  journal.clear();
  list.Remove(3);
  list.Remove(0);
  EXPECT_TRUE(journal.empty());
}

TEST(SessionList, StopsAtOneHundredSessions) {
  std::vector<std::string> journal;
  TSessionList list;
  for (int i = 1; i <= kMaxSessions; ++i) ASSERT_EQ(list.Add(Make(journal, std::to_string(i))), i);
  auto extra = Make(journal, "extra");
  // std::move only permits the transfer. Add takes the session over only when it finds a free
  // handle, so after -1 the caller can offer the same one again.
  EXPECT_EQ(list.Add(std::move(extra)), -1);
  ASSERT_NE(extra, nullptr);  // still the caller's
  list.Remove(37);
  EXPECT_EQ(list.Add(std::move(extra)), 37);
}

TEST(SessionList, DestroyingTheListClosesEverySession) {
  std::vector<std::string> journal;
  {
    TSessionList list;
    list.Add(Make(journal, "a"));
    list.Add(Make(journal, "b"));
  }
  // The destructor closes all sessions before it destroys the first, unlike CloseAll, which
  // finishes them one at a time.
  EXPECT_EQ(journal, (std::vector<std::string>{"close a", "close b", "destroy a", "destroy b"}));
}

// What the end of the process runs: every session closed and destroyed,
// one that throws while closing too, and their handles free again.
TEST(SessionList, CloseAllClosesEverySessionAndFreesItsHandle) {
  std::vector<std::string> journal;
  TSessionList list;
  auto failing = std::make_unique<JournalSession>(journal, "a");
  failing->onClose = [] { throw std::runtime_error("close"); };
  ASSERT_EQ(list.Add(std::move(failing)), 1);
  ASSERT_EQ(list.Add(Make(journal, "b")), 2);
  ASSERT_EQ(list.Add(Make(journal, "c")), 3);
  // Leaves a gap at handle 2, which CloseAll has to step over.
  list.Remove(2);
  journal.clear();
  list.CloseAll();
  EXPECT_EQ(journal, (std::vector<std::string>{"close a", "destroy a", "close c", "destroy c"}));
  for (int handle : {1, 2, 3}) EXPECT_FALSE(list.Exists(handle)) << handle;
  EXPECT_EQ(list.Add(Make(journal, "d")), 1);
}

TEST(SessionList, OtherCallsGoOnWhileASessionCloses) {
  std::vector<std::string> journal;
  std::vector<std::string> otherJournal;
  TSessionList list;
  auto first = std::make_unique<JournalSession>(journal, "slow");
  JournalSession* slow = first.get();
  ASSERT_EQ(list.Add(std::move(first)), 1);
  // Both start with the wrong answer, so the checks pass only if the other thread really ran
  // during the close.
  int handleDuringClose = 0;
  bool existsDuringClose = true;
  slow->onClose = [&] {
    // Another thread: it would wait forever if the close held the lock.
    std::thread other([&] {
      existsDuringClose = list.Exists(1);
      handleDuringClose = list.Add(Make(otherJournal, "other"));
    });
    other.join();
  };
  // The session vanishes from lookups first, then closes without the lock, and only afterwards is
  // its handle free. So the other thread gets 2, and the next Add gets 1.
  list.Remove(1);
  EXPECT_FALSE(existsDuringClose);
  EXPECT_EQ(handleDuringClose, 2);  // handle 1 is not reused while it closes
  EXPECT_EQ(list.Add(Make(otherJournal, "next")), 1);
}

// A session handed out stays alive while its holder uses it, even when
// another thread removes it meanwhile; the last holder destroys it.
TEST(SessionList, GetSessionPinsTheSessionAgainstRemove) {
  std::vector<std::string> journal;
  TSessionList list;
  ASSERT_EQ(list.Add(Make(journal, "a")), 1);
  std::shared_ptr<TCvdSession> pinned = list.GetSession(1);
  std::thread remover([&] { list.Remove(1); });
  remover.join();
  // Remove closes the session and drops the list's reference only; the destruction waits for
  // pinned.
  EXPECT_EQ(journal, (std::vector<std::string>{"close a"}));
  EXPECT_FALSE(pinned->IsOpen());  // closed, but alive
  EXPECT_FALSE(list.Exists(1));
  pinned.reset();
  EXPECT_EQ(journal, (std::vector<std::string>{"close a", "destroy a"}));
}

TEST(SessionList, ProcessWideRoutines) {
  std::vector<std::string> journal;
  const int handle = Sessions().Add(Make(journal, "p"));
  ASSERT_GT(handle, 0);
  EXPECT_TRUE(SessionExists(handle));
  EXPECT_TRUE(IsSessionOpen(handle));
  EXPECT_NE(GetSession(handle), nullptr);
  // The process-wide list outlives this test while the journal does not, so the session has to go
  // before the test returns.
  Sessions().Remove(handle);
  EXPECT_FALSE(SessionExists(handle));
}

}  // namespace
}  // namespace cvd

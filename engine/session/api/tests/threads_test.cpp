// Four threads, each on a session of its own, create, open, describe and
// drop tables at once: the API's process tables (sessions, relations,
// statements, the API's session state) are shared between them. Then four
// threads on one database edit and mark records of one table through
// cursors of their own, one of them holding a record that another waits
// for until its lock time-out.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <span>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/session/api/cvd_eng.h"
#include "engine/session/api/tests/api_test_support.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/relation_list.h"

namespace cvd::apitest {
namespace {

int ThreadRounds() {
  const char* scale = std::getenv("CVD_TEST_SCALE");
  const int factor = scale != nullptr ? std::max(1, std::atoi(scale)) : 1;
  return 3 * factor;
}

TEST(ApiThreads, FourSessionsMakeDescribeAndDropTablesAtOnce) {
  testing_support::TTempDirectory dir;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int n = 0; n < 4; ++n) {
    threads.emplace_back([&, n] {
      const std::string place = dir.EngineName() + "/db" + std::to_string(n);
      const int16_t s = CvdEng::OpenSession(place.c_str());
      if (s <= 0 || CvdEng::CreateDatabase(s, 0, place.c_str(), 1, 1, u"") != 0 ||
          CvdEng::OpenDatabase(s, place.c_str(), u"", u"", 0, 0) != 0) {
        ++failures;
        return;
      }
      for (int round = 0; round < ThreadRounds(); ++round) {
        TApiTableRecords r;
        SetInfo(r, "T" + std::to_string(round), 5);
        AppendField(r, ApiField("Nr", ctLongInt));
        AppendField(r, ApiField("Name", ctString, 20));
        AppendCheck(r, {"ck", u"[Nr] >= 0"});
        if (CreateApiTable(s, r) != 0) ++failures;
        const std::u16string name = u"T" + std::u16string(1, static_cast<char16_t>(u'0' + round % 10));
        const int16_t t = CvdEng::OpenTable(s, name.c_str(), u"", 0x0F, 0, 0);
        if (t <= 0 || (t >> 8) + 1 != s) {
          ++failures;
          continue;
        }
        std::array<uint8_t, kTableInfoRecordSize> info{};
        if (CvdEng::GetTableInfo(t, info.data()) != 0 || CvdEng::GetCheckCount(t) != 1 ||
            CvdEng::GetTableRecordCount(t) != 0)
          ++failures;
        if (CvdEng::CloseTable(t) != 0) ++failures;
        if (CvdEng::DeleteTable(s, name.c_str(), u"") != 0) ++failures;
      }
      if (CvdEng::CloseSession(s) != 0) ++failures;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// A session of its own on the database at Place, with Timeout ms of lock
// wait; its table Namen and a cursor on it. Zeros when anything failed.
struct TClient {
  int16_t Session = 0;
  int16_t Table = 0;
  int16_t Cursor = 0;
  bool Open(const std::string& place, int32_t timeout) {
    Session = CvdEng::OpenSession(place.c_str());
    if (Session <= 0) return Fail("session", Session);
    if (const int16_t r = CvdEng::OpenDatabase(Session, place.c_str(), u"", u"", 0, 0); r != 0)
      return Fail("database", r);
    if (const int16_t r = CvdEng::SetSessionOptions(Session, 0, 0, timeout); r != 0)
      return Fail("options", r);
    // The database may have opened its tables already.
    Table = CvdEng::FindTable(Session, u"Namen");
    if (Table <= 0) Table = CvdEng::OpenTable(Session, u"Namen", u"", 0x0F, 0, 0);
    if (Table <= 0) return Fail("table", Table);
    Cursor = CvdEng::OpenCursor(Table, "client");
    return Cursor > 0 || Fail("cursor", Cursor);
  }
  bool Fail(const char* step, int16_t code) {
    int16_t engineCode = 0;
    char text[256] = {};
    if (Session > 0) CvdEng::GetLastError(Session, engineCode, text, 255);
    Failure = std::string(step) + " " + std::to_string(code) + " (" + std::to_string(engineCode) +
              " " + text + ")";
    return false;
  }
  std::string Failure;
  ~TClient() {
    if (Session > 0) CvdEng::CloseSession(Session);
  }
  // The Nr column of the record the cursor stands on, set to Value.
  int16_t Write(int32_t value) {
    std::vector<uint8_t> image(static_cast<size_t>(CvdEng::GetRecordSize(Cursor)));
    if (const int16_t r = CvdEng::GetRecordBuffer(Cursor, image); r != 0) return r;
    TRelationList::Instance().GetRelation(static_cast<TCvdTableHandle>(Table))->PutIntegerValue(
        image.data(), 1, false, value);
    return CvdEng::PutRecordBuffer(Cursor, image);
  }
  int32_t Read() {
    std::vector<uint8_t> image(static_cast<size_t>(CvdEng::GetRecordSize(Cursor)));
    if (CvdEng::GetRecordBuffer(Cursor, image) != 0) return -1;
    int32_t value = 0;  // a new record's NULL counts as 0
    TRelationList::Instance().GetRelation(static_cast<TCvdTableHandle>(Table))->GetIntegerValue(
        image.data(), 1, value);
    return value;
  }
};

// A new database at Place with Namen (Nr, Name) holding Count records,
// Nr 0 each.
bool MakeSharedTable(const std::string& place, int count) {
  const int16_t s = CvdEng::OpenSession(place.c_str());
  if (s <= 0 || CvdEng::CreateDatabase(s, 0, place.c_str(), 1, 1, u"") != 0 ||
      CvdEng::OpenDatabase(s, place.c_str(), u"", u"", 0, 0) != 0)
    return false;
  TApiTableRecords r;
  SetInfo(r, "Namen", 5);
  AppendField(r, ApiField("Nr", ctLongInt));
  AppendField(r, ApiField("Name", ctString, 20));
  bool made = CreateApiTable(s, r) == 0;
  const int16_t t = made ? CvdEng::OpenTable(s, u"Namen", u"", 0x0F, 0, 0) : int16_t{0};
  const int16_t c = t > 0 ? CvdEng::OpenCursor(t, "fill") : int16_t{0};
  made = c > 0;
  for (int i = 0; made && i < count; ++i)
    made = CvdEng::NewRecord(c) == 0 && CvdEng::PostNewRecord(c) == 0;
  CvdEng::CloseSession(s);
  return made;
}

TEST(ApiEditLocks, AnEditWaitsForTheLockTimeOutAndThenAnswersBusy) {
  testing_support::TTempDirectory dir;
  const std::string place = dir.EngineName();
  ASSERT_TRUE(MakeSharedTable(place, 3));
  TClient holder, waiter;
  ASSERT_TRUE(holder.Open(place, 0)) << holder.Failure;
  ASSERT_TRUE(waiter.Open(place, 300)) << waiter.Failure;
  ASSERT_EQ(CvdEng::GotoRecord(holder.Cursor, 2), 2);
  ASSERT_EQ(CvdEng::GotoRecord(waiter.Cursor, 2), 2);
  ASSERT_EQ(CvdEng::EditRecord(holder.Cursor), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(CvdEng::EditRecord(waiter.Cursor), kApiTableBusy);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
  int16_t code = 0;
  char text[256] = {};
  CvdEng::GetLastError(waiter.Session, code, text, 255);
  EXPECT_NE(code, 0) << "the engine's reason is kept";
  // Another record is free; the held one is free once the holder posts.
  ASSERT_EQ(CvdEng::GotoRecord(waiter.Cursor, 3), 3);
  EXPECT_EQ(CvdEng::EditRecord(waiter.Cursor), 0);
  EXPECT_EQ(CvdEng::CancelEdit(waiter.Cursor), 0);
  ASSERT_EQ(holder.Write(5), 0);
  ASSERT_EQ(CvdEng::PostEdit(holder.Cursor), 0);
  ASSERT_EQ(CvdEng::GotoRecord(waiter.Cursor, 2), 2);
  ASSERT_EQ(CvdEng::EditRecord(waiter.Cursor), 0);
  EXPECT_EQ(waiter.Read(), 5);
  EXPECT_EQ(CvdEng::CancelEdit(waiter.Cursor), 0);
}

// Thread 0 holds record 1 in an edit until thread 1 has been refused it;
// threads 2 and 3 edit and mark records of their own meanwhile. Every
// thread counts up its own records, so the end state shows lost writes.
TEST(ApiEditLocks, FourSessionsEditAndMarkOneTableWhileOneWaitsInVain) {
  constexpr int kPerThread = 5;
  testing_support::TTempDirectory dir;
  const std::string place = dir.EngineName();
  ASSERT_TRUE(MakeSharedTable(place, 1 + 4 * kPerThread));
  std::atomic<int> failures{0};
  std::atomic<bool> held{false};
  std::atomic<bool> refused{false};
  std::atomic<int16_t> waitAnswer{0};
  const int rounds = ThreadRounds();
  std::vector<std::thread> threads;
  for (int n = 0; n < 4; ++n) {
    threads.emplace_back([&, n] {
      TClient client;
      if (!client.Open(place, n == 1 ? 200 : 5000)) {
        ++failures;
        return;
      }
      const int16_t c = client.Cursor;
      if (n == 0) {
        if (CvdEng::GotoRecord(c, 1) != 1 || CvdEng::EditRecord(c) != 0) ++failures;
        held = true;
      }
      if (n == 1) {
        while (!held) std::this_thread::yield();
        if (CvdEng::GotoRecord(c, 1) != 1) ++failures;
        waitAnswer = CvdEng::EditRecord(c);
        refused = true;
      }
      // Its own records: 2 + n * kPerThread ...
      for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < kPerThread; ++i) {
          const int32_t recordNo = 2 + n * kPerThread + i;
          if (n == 0 && round == 0 && i == 0) {
            // Still holding record 1 until the waiter has had its answer.
            while (!refused) std::this_thread::yield();
            if (client.Write(100) != 0 || CvdEng::PostEdit(c) != 0) ++failures;
          }
          if (CvdEng::GotoRecord(c, recordNo) != recordNo || CvdEng::EditRecord(c) != 0) {
            ++failures;
            continue;
          }
          const int32_t value = client.Read();
          if (client.Write(value + 1) != 0 || CvdEng::PostEdit(c) != 0) ++failures;
          if (CvdEng::ToggleMark(c) != 0) ++failures;
        }
        const std::array<int32_t, 2> more{1, 2 + n * kPerThread};
        if (CvdEng::MarkRecords(c, more) != 0) ++failures;
        if (CvdEng::IsMarked(c, 1) != 1) ++failures;
        if (CvdEng::ClearMarks(c) != 0 || CvdEng::GetMarkCount(c) != 0) ++failures;
      }
      // What every record of its own holds now.
      for (int i = 0; i < kPerThread; ++i) {
        const int32_t recordNo = 2 + n * kPerThread + i;
        if (CvdEng::Resynchronize(c, 1) < 0 || CvdEng::GotoRecord(c, recordNo) != recordNo ||
            client.Read() != rounds)
          ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(waitAnswer.load(), kApiTableBusy);
  TClient reader;
  ASSERT_TRUE(reader.Open(place, 0)) << reader.Failure;
  ASSERT_EQ(CvdEng::GotoRecord(reader.Cursor, 1), 1);
  EXPECT_EQ(reader.Read(), 100);
}

// A cursor used on one thread while another closes it (the cursor itself,
// or its whole session): every call answers as on an open cursor or as on
// a bad handle, and none reaches the cursor once it is freed.
TEST(ApiThreads, ACursorClosedOnAnotherThreadIsNeverUsedAfterItsClose) {
  testing_support::TTempDirectory dir;
  const std::string place = dir.EngineName();
  ASSERT_TRUE(MakeSharedTable(place, 50));
  for (const bool wholeSession : {false, true}) {
    for (int round = 0; round < 4 * ThreadRounds(); ++round) {
      SCOPED_TRACE(::testing::Message() << (wholeSession ? "session" : "cursor") << " round " << round);
      TClient client;
      ASSERT_TRUE(client.Open(place, 0)) << client.Failure;
      const int16_t c = client.Cursor;
      std::atomic<int> calls{0};
      std::atomic<int> wrong{0};
      std::thread reader([&] {
        std::vector<uint8_t> images(static_cast<size_t>(CvdEng::GetRecordSize(c)) * 8);
        for (;;) {
          const int32_t read = CvdEng::ReadRecords(c, CvdEng::kReadFirst, 8, images, {});
          const int32_t moved = CvdEng::MoveBy(c, 1);
          const int16_t got = CvdEng::GetRecordBuffer(c, std::span<uint8_t>(images).first(images.size() / 8));
          ++calls;
          if (read == kApiInvalidCursor && moved == kApiInvalidCursor && got == kApiInvalidCursor) return;
          // A close between two calls leaves the later ones bad handles.
          if ((read != 8 && read != kApiInvalidCursor) ||
              (moved != 0 && moved != kApiInvalidCursor) || (got != 0 && got != kApiInvalidCursor))
            ++wrong;
        }
      });
      while (calls < 1 + round % 5) std::this_thread::yield();
      if (wholeSession) {
        EXPECT_EQ(CvdEng::CloseSession(client.Session), 0);
        client.Session = 0;
      } else {
        EXPECT_EQ(CvdEng::CloseCursor(c), 0);
      }
      reader.join();
      EXPECT_EQ(wrong.load(), 0);
    }
  }
}

// A callback inside a call on a cursor (here: the record-moved report that
// a delete on cursor A gives cursor B) cannot close cursor A or its
// session: the close would wait for the call that waits for the callback.
struct TReentry {
  int16_t Cursor = 0;
  int16_t Session = 0;
  int16_t CloseCursor = 0;
  int16_t CloseSession = 0;
  int16_t CloseDatabase = 0;
};
TReentry reentry;

TEST(ApiThreads, ACallbackCannotCloseTheCursorWhoseCallItInterrupts) {
  testing_support::TTempDirectory dir;
  const std::string place = dir.EngineName();
  ASSERT_TRUE(MakeSharedTable(place, 4));
  TClient client;
  ASSERT_TRUE(client.Open(place, 0)) << client.Failure;
  const int16_t other = CvdEng::OpenCursor(client.Table, "other");
  ASSERT_GT(other, 0);
  reentry = TReentry{client.Cursor, client.Session};
  ASSERT_EQ(CvdEng::SetRecordMovedCallback(other, [](int32_t, int32_t, int32_t, int32_t) {
              reentry.CloseCursor = CvdEng::CloseCursor(reentry.Cursor);
              reentry.CloseSession = CvdEng::CloseSession(reentry.Session);
              reentry.CloseDatabase = CvdEng::CloseDatabase(reentry.Session);
            }), 0);
  ASSERT_EQ(CvdEng::GotoRecord(client.Cursor, 2), 2);
  ASSERT_EQ(CvdEng::DeleteRecord(client.Cursor), 0);
  EXPECT_EQ(reentry.CloseCursor, kApiWrongContext);
  EXPECT_EQ(reentry.CloseSession, kApiWrongContext);
  EXPECT_EQ(reentry.CloseDatabase, kApiWrongContext);
  // Outside the call both close as ever.
  EXPECT_EQ(CvdEng::GetRecordCount(client.Cursor), 3);
  EXPECT_EQ(CvdEng::CloseCursor(client.Cursor), 0);
  EXPECT_EQ(CvdEng::CloseCursor(other), 0);
}

}  // namespace
}  // namespace cvd::apitest

// The frame of the handle API: result texts, handle routing with its codes,
// version calls, buffers and counted arrays, and the guard that keeps every
// exception inside.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// The allocator's own count of the bytes asked for (the header that
// declares it is not installed with every compiler).
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/session_list.h"
#include "engine/session/api/api_frame.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/api/tests/api_test_support.h"
#include "platform/os/text_codec.h"

namespace cvd::apitest {
namespace {

// Process start and end as a program has them.
class TApiProcess : public ::testing::Environment {
 public:
  void SetUp() override { CvdEng::Initialize(ApiEngine().Parts()); }
  void TearDown() override { CvdEng::Finalize(); }
};
[[maybe_unused]] ::testing::Environment* const apiProcess =
    ::testing::AddGlobalTestEnvironment(new TApiProcess);

std::string ErrorTextOf(int16_t code) {
  char buffer[256];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(CvdEng::GetErrorText(code, buffer, 255), 0);
  return os::AnsiToUtf8(buffer);
}

TEST(ApiResultCodes, EachCodeHasItsTextAndUnknownCodesReadAsCodeOne) {
  const struct {
    int16_t Code;
    const char* Text;
  } rows[] = {
      {-4, "Unbekannter Fehler"},
      {7, "Unbekannter Fehler"},
      {12345, "Unbekannter Fehler"},
      {1, "Unbekannter Fehler"},
      {0, "Kein Fehler"},
      {-1, "Cannot open table"},
      {-3, "Modul kann nicht geöffnet werden"},
      {-17, "Ungültiger Relation Handle"},
      {-22, "Die Relation verfügt über keine RecordId Spalte"},
      {-26, "Datensatz verstößt gegen Eindeutigkeits-Beschränkung"},
      {-101, "Der Handle der Tabelle ist ungültig"},
      {-103, "Der übergebene Puffer ist zu klein für die Daten."},
      {-105, "Der Sitzungs-Handle ist ungültig"},
      {-107, "Diese Funktion wird vom Datenbank-Server nicht unterstüzt"},
      {-205, "Import fehlgeschlagen"},
  };
  for (const auto& row : rows) EXPECT_EQ(ErrorTextOf(row.Code), row.Text) << row.Code;
}

TEST(ApiResultCodes, OutputTextsAreCutToTheLengthAndAlwaysEnded) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(CvdEng::GetErrorText(0, buffer, 0), 0);
  EXPECT_EQ(buffer[0], '\0') << "length 0 writes only the terminator";
  EXPECT_EQ(buffer[1], 'x');
  EXPECT_EQ(CvdEng::GetErrorText(0, buffer, 4), 0);
  EXPECT_STREQ(buffer, "Kein");
  EXPECT_EQ(CvdEng::GetErrorText(0, nullptr, 4), kApiBufferTooSmall);
  EXPECT_EQ(CvdEng::GetErrorText(0, nullptr, 0), 0);
  EXPECT_EQ(CvdEng::GetErrorText(0, buffer, -1), kApiBufferTooSmall);
}

TEST(ApiFrame, VersionCalls) {
  EXPECT_EQ(CvdEng::GetHighestTableLevel(), 5);
  EXPECT_EQ(CvdEng::GetEngineVersion(), 7100);
}

TEST(ApiFrame, AllocArrayKeepsTheCountBeforeTheElements) {
  void* array = nullptr;
  ASSERT_EQ(CvdEng::AllocArray(array, 20, 3), 0);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(CvdEng::GetArrayLength(array), 3);
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__sanitizer_get_allocated_size(static_cast<uint8_t*>(array) - 4), 28u);
#endif
  // Every element byte is there (the sanitizer would stop a short block).
  std::memset(array, 0xAB, 24);
  ASSERT_EQ(CvdEng::AllocArray(array, 18, 5), 0);
  EXPECT_EQ(CvdEng::GetArrayLength(array), 5);
  EXPECT_EQ(static_cast<uint8_t*>(array)[0], 0xAB) << "a realloc keeps the elements";
  std::memset(array, 0, 20);
  ASSERT_EQ(CvdEng::AllocArray(array, 3, 0), 0);
  EXPECT_EQ(CvdEng::GetArrayLength(array), 0);
  ASSERT_EQ(CvdEng::AllocArray(array, 20, -1), 0);
  EXPECT_EQ(array, nullptr);
  ASSERT_EQ(CvdEng::AllocArray(array, 3, 2), 0);
  ASSERT_EQ(CvdEng::AllocArray(array, 7, 2), 0) << "any other kind frees";
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(CvdEng::GetArrayLength(nullptr), 0);
}

TEST(ApiFrame, AssignWideBufferCopiesWithItsZero) {
  char16_t* buffer = nullptr;
  ASSERT_EQ(CvdEng::AssignWideBuffer(buffer, nullptr), 0);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer[0], u'\0');
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__sanitizer_get_allocated_size(buffer), sizeof(char16_t));
#endif
  ASSERT_EQ(CvdEng::AssignWideBuffer(buffer, u"Größe"), 0);
  EXPECT_EQ(std::u16string(buffer), u"Größe");
  std::free(buffer);
}

TEST(ApiFrame, TableHandleListsLiveUntilTheirLastReference) {
  int16_t* list = CvdEng::NewTableHdlList(3);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(CvdEng::GetArrayLength(list), 3);
  list[0] = 7;
  {
    CvdEng::TCvdTableHdlListRef call(list);
    CvdEng::ReleaseTableHdlList(list);  // the owner lets go during the call
    EXPECT_EQ(list[0], 7) << "the call's reference keeps it";
  }
  // Freed with the call's reference: the sanitizer reports a leak otherwise.
}

// Handles that are 0, negative, beyond 16 bits or of a closed session name
// nothing and change nothing.
TEST(ApiRouting, BadHandlesAnswerTheirFamilysCode) {
  int16_t code = 0;
  char text[16];
  for (const int32_t h : {0, -1, 101, 65537, 32767}) {
    SCOPED_TRACE(h);
    EXPECT_EQ(CvdEng::GetLastError(h, code, text, 15), kApiInvalidSession);
    EXPECT_EQ(CvdEng::CloseSession(h), kApiInvalidSession);
    EXPECT_EQ(CvdEng::GetCheckCount(h), kApiInvalidRelation);
    EXPECT_EQ(CvdEng::GetTableRecordCount(h), kApiInvalidCursor);
    EXPECT_EQ(CvdEng::FreeStatement(h), kApiInvalidStatement);
  }
  api::TSessionRoute remote;
  EXPECT_EQ(api::RouteCursor(0, remote), api::TRoute::Invalid);
  EXPECT_EQ(api::RouteCursor(255, remote), api::TRoute::Invalid);
  EXPECT_EQ(api::RouteCursor(65537, remote), api::TRoute::Invalid);
}

// A routing step that throws answers its family's code, or out of memory
// as every guarded call does, never the family's code for a lack of memory.
TEST(ApiRouting, WhatRoutingThrowsAnswersThroughTheGuard) {
  struct TCase {
    std::function<void()> Step;
    bool Ran;
    int16_t Answer;
  };
  const TCase cases[] = {
      {[] {}, true, 0},
      {[] { throw std::bad_alloc(); }, false, kApiNoMemory},
      {[] { throw std::runtime_error("broken"); }, false, kApiInvalidSession},
      {[] { throw 7; }, false, kApiInvalidSession},
  };
  for (const TCase& c : cases) {
    int16_t answer = 0;
    EXPECT_EQ(api::GuardedRoute(kApiInvalidSession, answer, c.Step), c.Ran);
    EXPECT_EQ(answer, c.Answer);
  }
}

// The statement list is empty: no call of the API makes a statement.
TEST(ApiRouting, EveryLocalStatementHandleIsInvalid) {
  for (const int32_t h : {1, 2, 255}) EXPECT_EQ(CvdEng::FreeStatement(h), kApiInvalidStatement);
}

// A remote session as the routing sees it: it counts the calls that reach
// it and can be told to throw.
class TRoutingRemote : public TCvdSession, public ICvdRemoteSession,
                       public ICvdRemoteStatementCalls, public ICvdRemoteCursorCalls {
 public:
  bool IsOpen() override { return true; }
  int16_t Open(TCvdSessionHandle, const TCvdEngineParts&) override { return OpenResult; }
  void Close() override {}
  ICvdRemoteSessionCalls& SessionCalls() override { throw std::logic_error("not here"); }
  ICvdRemoteTableCalls& TableCalls() override { throw std::runtime_error("pipe broke"); }
  ICvdRemoteCursorCalls& CursorCalls() override { return *this; }
  ICvdRemoteMarkCalls& MarkCalls() override { throw std::logic_error("not here"); }
  ICvdRemoteStatementCalls& StatementCalls() override { return *this; }
  int16_t FreeStatement(int32_t statement) override {
    LastStatement = statement;
    return 0;
  }
  int32_t CursorOp(TCvdCursorOp, int32_t) override { return 0; }

  int16_t OpenResult = 0;
  int32_t LastStatement = 0;
};

TEST(ApiRouting, HighHandlesReachTheirRemoteSession) {
  auto owned = std::make_unique<TRoutingRemote>();
  TRoutingRemote* remote = owned.get();
  const int h = Sessions().Add(std::move(owned));
  ASSERT_GT(h, 0);
  const int32_t statement = h * 256 + 3;
  EXPECT_EQ(CvdEng::FreeStatement(statement), 0);
  EXPECT_EQ(remote->LastStatement, statement);
  api::TSessionRoute route;
  EXPECT_EQ(api::RouteCursor(h * 256, route), api::TRoute::Remote) << "server cursor 0";
  EXPECT_EQ(route.Handle, h);
  // A table of a remote session goes remote; what the remote side throws
  // comes back as a code.
  const int32_t table = (h - 1) * 256 + 1;
  EXPECT_EQ(CvdEng::GetCheckCount(table), kApiEngineFailure);
  int16_t code = 0;
  char text[8];
  EXPECT_EQ(CvdEng::GetLastError(h, code, text, 7), kApiEngineFailure);
  EXPECT_EQ(CvdEng::CloseSession(h), kApiEngineFailure) << "the remote side threw";
  EXPECT_FALSE(Sessions().Exists(h)) << "the session went all the same";
}

TEST(ApiRouting, ALocalSessionNeverTakesHighCursorOrStatementHandles) {
  const int16_t s = CvdEng::OpenSession("/tmp");
  ASSERT_GT(s, 0);
  EXPECT_EQ(CvdEng::FreeStatement(s * 256), kApiInvalidStatement);
  api::TSessionRoute route;
  EXPECT_EQ(api::RouteCursor(s * 256 + 1, route), api::TRoute::Invalid);
  EXPECT_EQ(CvdEng::CloseSession(s), 0);
}

}  // namespace
}  // namespace cvd::apitest

// Sessions and databases through the handle API, over every session
// factory: the session list's limits, failed opens, settings, the database
// calls, tables by name, links, and what closing a session ends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/session_list.h"
#include "engine/session/api/api_records.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/api/tests/api_test_support.h"
#include "engine/session/core/local_session.h"
#include "engine/storage/access/cursor_table.h"
#include "engine/storage/record/column_type.h"

namespace cvd::apitest {
namespace {

class ApiSessions : public TApiSessionTest {
 protected:
  // A level-5 table Name with an integer column Nr and a text column Name.
  void MakeTable(const std::string& name) {
    // The assertion below returns only from this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop their own test as well.
    TApiTableRecords r;
    SetInfo(r, name, 5);
    AppendField(r, ApiField("Nr", ctLongInt));
    AppendField(r, ApiField("Name", ctString, 20));
    ASSERT_EQ(CreateApiTable(session_, r), 0) << LastError();
  }
  // Hands back the result of OpenTable unchanged, a handle above zero or an error code, so a test
  // can also expect a failure through it.
  int16_t Open(const std::u16string& name) {
    return CvdEng::OpenTable(session_, name.c_str(), u"", 0x0F, 0, 0);
  }
};

// Fills the list until an open is refused, then frees one handle in the middle and expects the
// next open to get exactly that one.
TEST_P(ApiSessions, TheHundredAndFirstSessionIsRefusedAndAFreedHandleIsReused) {
  std::vector<int16_t> opened;
  for (;;) {
    const int16_t h = CvdEng::OpenSession(place_.c_str());
    if (h < 0) {
      EXPECT_EQ(h, kApiCannotCreateSession);
      break;
    }
    opened.push_back(h);
    // Also ends the loop if the limit is never enforced; the extra one counts the fixture's own
    // session.
    ASSERT_LE(opened.size() + 1, static_cast<size_t>(kMaxSessions));
  }
  EXPECT_EQ(opened.size() + 1, static_cast<size_t>(kMaxSessions)) << "the fixture holds one";
  // Handle 4 must belong to this test, or the next line would close the fixture's session. With
  // the list full it is the only free place, so the reopened session gets 4 again and the closing
  // loop still finds every handle in opened valid.
  ASSERT_NE(session_, 4);
  EXPECT_EQ(CvdEng::CloseSession(4), 0);
  EXPECT_EQ(CvdEng::OpenSession(place_.c_str()), 4);
  for (const int16_t h : opened) EXPECT_EQ(CvdEng::CloseSession(h), 0);
}

// A session whose Open fails, as a remote connect may: its place is given
// back, so failed connects never use up the list.
class TFailingSession : public TCvdSession {
 public:
  bool IsOpen() override { return false; }
  // The code returned here must come out of OpenSession unchanged; the test below compares against
  // it.
  int16_t Open(TCvdSessionHandle, const TCvdEngineParts&) override { return kApiServerUnavailable; }
  void Close() override {}
};

TEST_P(ApiSessions, AFailedOpenLeavesNoPlaceBehind) {
  // The text is split at its first '@': "/daten/kunden@server@zwei" gives the path "/daten/kunden"
  // and the host "server@zwei". The checks are EXPECT because ASSERT cannot return from a lambda
  // that yields a session.
  TCvdRemoteSessionFactory factory{[](std::string path, std::string host) {
    EXPECT_EQ(path, "/daten/kunden");
    EXPECT_EQ(host, "server@zwei");
    return std::make_unique<TFailingSession>();
  }};
  ApiEngine().Parts().Add(factory);
  // More rounds than the list has places: if failed opens kept theirs, the list would fill up and
  // the answer would change to kApiCannotCreateSession before the loop ends.
  for (int i = 0; i < kMaxSessions + 5; ++i)
    ASSERT_EQ(CvdEng::OpenSession("/daten/kunden@server@zwei"), kApiServerUnavailable) << i;
  // Must come before the last check, which expects the same code from an engine that has no remote
  // factory at all.
  ApiEngine().Parts().Remove<TCvdRemoteSessionFactory>();
  const int16_t h = CvdEng::OpenSession(place_.c_str());
  EXPECT_GT(h, 0) << "no place was used up";
  EXPECT_EQ(CvdEng::CloseSession(h), 0);
  EXPECT_EQ(CvdEng::OpenSession("x@host"), kApiServerUnavailable) << "no remote sessions yet";
}

TEST_P(ApiSessions, SettingsHaveTheirDefaultsAndKeepWhatIsSet) {
  std::array<uint8_t, kSessionSettingsSize> record{};
  ASSERT_EQ(CvdEng::GetSessionInfo(session_, record.data()), 0);
  TCvdSessionSettings s = DecodeSessionSettings(record);
  EXPECT_EQ(s.TextA, "AUTO");
  EXPECT_FALSE(s.SessionName.empty()) << "the session's own name";
  EXPECT_EQ(s.ReplyTimeout, 20000);
  EXPECT_GE(s.SessionId, 0);
  // The record is written back whole, so the settings not changed here, such as the reply timeout,
  // go back with the values just read.
  s.TextA = "Anwendung";
  s.TextB = "Rechner";
  s.SessionName = "Kasse 3";
  s.SessionId = 4711;
  s.PrivateDirectory = dir_.EngineName() + "/privat";
  EncodeSessionSettings(s, record);
  ASSERT_EQ(CvdEng::SetSessionInfo(session_, record.data()), 0);
  // Cleared so that the comparison cannot pass on the bytes left over from encoding.
  record.fill(0);
  ASSERT_EQ(CvdEng::GetSessionInfo(session_, record.data()), 0);
  EXPECT_EQ(DecodeSessionSettings(record), s);
  EXPECT_EQ(CvdEng::GetSessionInfo(session_, nullptr), kApiBufferTooSmall);
}

// The session outlives the failed open: calls that need a database answer kApiInvalidSession,
// while GetLastError and CloseSession still accept the handle.
TEST_P(ApiSessions, ADatabaseThatDoesNotExistIsNotFoundAndTheSessionStaysWithout) {
  const int16_t h = CvdEng::OpenSession(place_.c_str());
  ASSERT_GT(h, 0);
  const std::string missing = place_ + "/fehlt/nicht_da";
  EXPECT_EQ(CvdEng::OpenDatabase(h, missing.c_str(), u"", u"", 0, 0), kApiDatabaseNotFound);
  EXPECT_EQ(CvdEng::IsSingleFileDatabase(h), kApiInvalidSession) << "no database open";
  int16_t code = 0;
  char text[256];
  EXPECT_EQ(CvdEng::GetLastError(h, code, text, 255), 0);
  // OpenDatabase returned the API's own code; the last error keeps the engine's code behind it,
  // negated.
  EXPECT_EQ(code, -kErrFileNotFound);
  EXPECT_EQ(CvdEng::CloseSession(h), 0);
}

// The fixture's session is already open, which is what makes the call fail; the engine's message
// is then read through LastError.
TEST_P(ApiSessions, CreatingADatabaseOnAnOpenSessionIsAnsweredNotRaised) {
  const std::string other = place_ + "/zweite";
  EXPECT_EQ(CvdEng::CreateDatabase(session_, 0, other.c_str(), 0, 1, u""), kApiWrongContext);
  EXPECT_NE(LastError().find("Session must not be open to create a new database."),
            std::string::npos)
      << LastError();
}

TEST_P(ApiSessions, DatabaseCalls) {
  EXPECT_EQ(CvdEng::IsSingleFileDatabase(session_), 0);
  std::array<uint8_t, kDatabaseInfoSize> info{};
  ASSERT_EQ(CvdEng::GetDatabaseInfo(session_, info.data()), 0);
  EXPECT_EQ(DecodeDatabaseInfo(info).HasCatalog, 1);
  EXPECT_EQ(CvdEng::CloseUnusedTables(session_), 0);
  EXPECT_EQ(CvdEng::SetStorageSizes(session_, 8192, 1024), 0);
  EXPECT_EQ(CvdEng::SetSessionOptions(session_, 1, 0, 500), 0);
  EXPECT_EQ(CvdEng::SetLogLevel(session_, 0), 0);
  EXPECT_EQ(CvdEng::SetPasswordCallback(session_, nullptr), 0);
  // The order matters: the calls above run with the database open, and the two below show which of
  // them still works on the same session without one.
  EXPECT_EQ(CvdEng::CloseDatabase(session_), 0);
  EXPECT_EQ(CvdEng::SetStorageSizes(session_, 8192, 1024), kApiInvalidSession)
      << "needs an open database";
  EXPECT_EQ(CvdEng::SetSessionOptions(session_, 1, 0, 500), 0) << "does not";
}

TEST_P(ApiSessions, OneTransactionAtATimeAndEndingNoneIsNothing) {
  // Only the local factory supports transactions here; under the others the refusal is all there
  // is to check.
  if (GetParam().Name != std::string("Local")) {
    EXPECT_EQ(CvdEng::StartTransaction(session_), kApiNotSupportedByServer);
    return;
  }
  EXPECT_EQ(CvdEng::EndTransaction(session_, 1), 0);
  ASSERT_EQ(CvdEng::StartTransaction(session_), 0);
  // The refused second start leaves the first transaction running, so one EndTransaction is enough
  // before a new start succeeds.
  EXPECT_EQ(CvdEng::StartTransaction(session_), kApiTransactionFailed);
  int16_t code = 0;
  char text[256] = {};
  CvdEng::GetLastError(session_, code, text, 255);
  EXPECT_EQ(code, -183) << text;
  EXPECT_EQ(CvdEng::EndTransaction(session_, 0), 0);
  EXPECT_EQ(CvdEng::StartTransaction(session_), 0);
  EXPECT_EQ(CvdEng::EndTransaction(session_, 1), 0);
  EXPECT_EQ(CvdEng::StartTransaction(0), kApiInvalidSession);
  EXPECT_EQ(CvdEng::EndTransaction(0, 1), kApiInvalidSession);
}

TEST_P(ApiSessions, TablesByName) {
  ASSERT_NO_FATAL_FAILURE(MakeTable("Kunden"));
  ASSERT_NO_FATAL_FAILURE(MakeTable("Artikel"));
  EXPECT_EQ(CvdEng::TableExists(session_, "Kunden"), 1);
  EXPECT_EQ(CvdEng::TableExists(session_, "Fehlt"), 0);
  // Asking with no buffer and size 0 gives the length without the terminator, hence the extra byte
  // in the vector. No buffer with a size above 0 is an error, as checked below.
  const int32_t length = CvdEng::GetTableNames(session_, nullptr, 0);
  ASSERT_GT(length, 0) << "the length even when nothing is copied";
  std::vector<char> names(static_cast<size_t>(length) + 1);
  EXPECT_EQ(CvdEng::GetTableNames(session_, names.data(), length), length);
  const std::string list(names.data());
  EXPECT_NE(list.find("Kunden"), std::string::npos) << list;
  EXPECT_NE(list.find(';'), std::string::npos) << list;
  EXPECT_EQ(CvdEng::GetTableNames(session_, nullptr, 5), kApiBufferTooSmall);

  const int16_t t = Open(u"Kunden");
  ASSERT_GT(t, 0) << LastError();
  // The high byte of a table handle is the session's handle less one: table 1 of session 3 would
  // be 0x0201, and 2 + 1 gives 3.
  EXPECT_EQ((t >> 8) + 1, session_) << "the table handle carries its session";
  EXPECT_EQ(CvdEng::FindTable(session_, u"Kunden"), t);
  // The table exists but has not been opened; FindTable answers only for open tables and gives 0
  // otherwise.
  EXPECT_EQ(CvdEng::FindTable(session_, u"Artikel"), 0);
  EXPECT_EQ(Open(u"Fehlt"), kApiCannotOpen);
  EXPECT_EQ(CvdEng::CloseTable(t), 0);
  EXPECT_EQ(CvdEng::CloseTable(t), kApiInvalidRelation);

  EXPECT_EQ(CvdEng::RenameTable(session_, u"Artikel", u"Waren", u""), 0) << LastError();
  EXPECT_EQ(CvdEng::TableExists(session_, "Waren"), 1);
  EXPECT_EQ(CvdEng::DeleteTable(session_, u"Waren", u""), 0) << LastError();
  EXPECT_EQ(CvdEng::TableExists(session_, "Waren"), 0);
  EXPECT_EQ(CvdEng::DeleteTable(session_, u"../ausserhalb", u""), kApiCannotDeleteTable)
      << "a name that leaves the database";
}

TEST_P(ApiSessions, SetLinksStopsAtTheFirstBadLineAndKeepsWhatCameBefore) {
  ASSERT_NO_FATAL_FAILURE(MakeTable("Kunden"));
  ASSERT_NO_FATAL_FAILURE(MakeTable("Rechnung"));
  ASSERT_NO_FATAL_FAILURE(MakeTable("Posten"));
  ASSERT_GT(Open(u"Kunden"), 0);
  ASSERT_GT(Open(u"Rechnung"), 0);
  ASSERT_GT(Open(u"Posten"), 0);
  // Three links separated by '\r'. The second names a column that does not exist, so the third,
  // valid by itself, is never reached and only the first is kept.
  const char16_t* links =
      u"$Kunden[Nr]=$Rechnung[Nr]\r$Rechnung[Fehlt]=$Posten\r$Rechnung[Nr]=$Posten[Nr]";
  EXPECT_EQ(CvdEng::SetLinks(session_, links), kApiBadEquateJoin);
  char16_t buffer[512];
  const int16_t n = CvdEng::GetLinks(session_, buffer, 511);
  ASSERT_GT(n, 0) << LastError();
  // The count returned is the length in characters, so the text is taken by length.
  const std::u16string kept(buffer, static_cast<size_t>(n));
  EXPECT_EQ(kept.find(u'\r'), std::u16string::npos) << "one link only";
  EXPECT_NE(kept.find(u"Kunden"), std::u16string::npos);
  EXPECT_EQ(CvdEng::CheckLink(session_, "$Kunden[Nr]=$Posten[Nr]"), 0);
  EXPECT_LT(CvdEng::CheckLink(session_, "$Kunden[Fehlt]="), 0);
}

TEST_P(ApiSessions, ClosingASessionEndsItsTablesAndCursors) {
  ASSERT_NO_FATAL_FAILURE(MakeTable("Kunden"));
  const int16_t t = Open(u"Kunden");
  ASSERT_GT(t, 0);
  TCvdLocalSession* local = TCvdLocalSession::GetLocalSession(static_cast<TCvdSessionHandle>(session_));
  ASSERT_NE(local, nullptr);
  // OpenCursor works inside one session and takes the table's number there, the low byte of the
  // handle, without the session part.
  const int16_t cursor = OpenCursor(local->Services(), "Blick", static_cast<uint16_t>(t & 0xFF));
  ASSERT_GT(cursor, 0);
  ASSERT_TRUE(IsValidCursor(static_cast<uint16_t>(cursor)));
  EXPECT_EQ(CvdEng::GetCheckCount(t), 0);
  EXPECT_EQ(CvdEng::CloseSession(session_), 0);
  EXPECT_FALSE(IsValidCursor(static_cast<uint16_t>(cursor)));
  // The same dead table handle gets different codes: kApiInvalidRelation here, kApiInvalidCursor
  // from the record count.
  EXPECT_EQ(CvdEng::GetCheckCount(t), kApiInvalidRelation);
  EXPECT_EQ(CvdEng::GetTableRecordCount(t), kApiInvalidCursor);
  EXPECT_EQ(CvdEng::CloseSession(session_), kApiInvalidSession);
  // The handle is dead by now, so the fixture's member must not go on naming it.
  session_ = 0;
}

TEST_P(ApiSessions, ScrambleTextIsItsOwnInverse) {
  char text[] = "Geheim123";
  CvdEng::ScrambleText(text);
  EXPECT_STRNE(text, "Geheim123");
  CvdEng::ScrambleText(text);
  EXPECT_STREQ(text, "Geheim123");
  // Null must simply be accepted; there is no result to compare, so returning at all is the check.
  CvdEng::ScrambleText(nullptr);
}

// Runs each test above once per session factory, which is why tests with differing behaviour ask
// GetParam for the name.
INSTANTIATE_TEST_SUITE_P(Factories, ApiSessions, ::testing::ValuesIn(ApiSessionFactories()),
                         FactoryName);

}  // namespace
}  // namespace cvd::apitest

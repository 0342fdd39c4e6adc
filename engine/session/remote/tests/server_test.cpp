// The server against real clients: a remote session through the handle
// API, bad input on the wire, foreign handles, the server password, a
// client or the server that dies, and the server's start and end.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/session/api/api_records.h"
#include "engine/session/remote/server_config.h"
#include "engine/session/remote/tests/remote_test_support.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/definition_records.h"
#include "engine/session/remote/testing/definition_bytes.h"

namespace cvd::remote::test {
namespace {

class RemoteServer : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests can use the shared
  // server without asking again whether it started.
  void SetUp() override { ASSERT_TRUE(World().Started) << World().Error; }
  // The part after the @ makes the session a remote one; the same place without it opens a local
  // session in this process.
  std::string Location() const { return place_ + "@localhost"; }
  // Turns the session's last error into a text for failure messages. The length 255 leaves the
  // last of the 256 bytes as the terminating zero.
  std::string LastError(int16_t session) {
    int16_t code = 0;
    char text[256] = {};
    CvdEng::GetLastError(session, code, text, 255);
    return std::to_string(code) + " " + text;
  }
  // A remote session on the test's directory database with catalog, made
  // when New.
  int16_t OpenRemote(bool make = true) {
    // gtest's ASSERT macros need a function returning void, so failures are noted with EXPECT and
    // the session number, or the error, goes back. The caller has to check that it is above 0.
    const int16_t s = CvdEng::OpenSession(Location().c_str());
    EXPECT_GT(s, 0);
    if (s <= 0) return s;
    if (make) {
      EXPECT_EQ(CvdEng::CreateDatabase(s, 0, place_.c_str(), 1, 1, u""), 0) << LastError(s);
    }
    EXPECT_EQ(CvdEng::OpenDatabase(s, place_.c_str(), u"", u"", 0, 0), 0) << LastError(s);
    return s;
  }
  static std::vector<uint8_t> Table(const std::string& name) { return testing::TableInfoBytes(name); }
  static std::vector<uint8_t> Field(const std::string& name, uint16_t type, int32_t length = 0) {
    return testing::FieldSpecBytes(name, type, length);
  }

  // dir_ must stay in front of place_: members are initialized in the order of their declaration,
  // and place_ is computed from dir_.
  testing_support::TTempDirectory dir_;
  std::string place_ = dir_.EngineName();
};

// A remote session does what a local one does, with table handles in its
// own numbering.
int32_t ResultOf(const std::vector<uint8_t>& reply) {
  // The result is the signed little-endian word after the four header bytes: 95 FF is 0xFF95 =
  // -107. A reply too short to hold one, such as the empty one of a closed connection, gives -999.
  // Of a four-byte result just the low half is read.
  return reply.size() >= 6 ? static_cast<int16_t>(reply[4] | (reply[5] << 8)) : -999;
}

// Opens the database at Place and its table "Halt" in the raw client's
// session Own; the table's handle, or a value <= 0. A session on a database
// another session has open may find the table open already.
int32_t OpenHaltTable(TRawClient& raw, int16_t own, const std::string& place) {
  // Raw requests are put together field by field: the marker, the command, then the arguments in
  // the order the server reads them.
  TCvdFormatter f;
  f.WriteWord(kRequestMarker);
  f.WriteWord(static_cast<uint16_t>(TCommand::OpenDatabase));
  f.WriteWord(static_cast<uint16_t>(own));
  f.WriteString(place);
  f.WriteWideString(u"");
  f.WriteWideString(u"");
  f.WriteWord(0);
  // The reply is not looked at. If the database could not be opened, neither OpenTable nor
  // FindTable gives a handle, and the caller sees that.
  raw.Ask(f.Take());
  TCvdFormatter o;
  o.WriteWord(kRequestMarker);
  o.WriteWord(static_cast<uint16_t>(TCommand::OpenTable));
  o.WriteWord(static_cast<uint16_t>(own));
  o.WriteWideString(u"Halt");
  o.WriteWideString(u"");
  o.WriteWord(0x0F);
  o.WriteWord(0);
  o.WriteWord(0);
  const int32_t table = ResultOf(raw.Ask(o.Take()));
  // A refusal is not final: the session may have the table open already, and FindTable then gives
  // its handle.
  if (table > 0) return table;
  TCvdFormatter q;
  q.WriteWord(kRequestMarker);
  q.WriteWord(static_cast<uint16_t>(TCommand::FindTable));
  q.WriteWord(static_cast<uint16_t>(own));
  q.WriteWideString(u"Halt");
  return ResultOf(raw.Ask(q.Take()));
}

// Walks one table through its life over the handle API, from creating it to closing it, and
// compares each answer with what a caller of a local session would expect.
TEST_F(RemoteServer, ARemoteSessionCreatesOpensAndDescribesTables) {
  // One local session first, so that the client's and the server's
  // numbering differ.
  const int16_t local = CvdEng::OpenSession(place_.c_str());
  ASSERT_GT(local, 0);
  const int16_t s = OpenRemote();
  ASSERT_GT(s, 0);
  EXPECT_EQ(CvdEng::IsSingleFileDatabase(s), 0);
  // The field records lie end to end in one buffer, so a second field is added by appending its
  // bytes.
  std::vector<uint8_t> fields = Field("Nr", ctAutoInc);
  const std::vector<uint8_t> name = Field("Name", ctString, 20);
  fields.insert(fields.end(), name.begin(), name.end());
  const std::vector<uint8_t> info = Table("Kunden");
  ASSERT_EQ(CvdEng::CreateTable(s, info.data(), u"", fields, {}, {}, {}), 0) << LastError(s);
  EXPECT_EQ(CvdEng::TableExists(s, "Kunden"), 1);
  const int16_t t = CvdEng::OpenTable(s, u"Kunden", u"", 0x0F, 0, 0);
  ASSERT_GT(t, 0) << LastError(s);
  // A table handle is (session - 1) * 256 + number. In session 2 the first table is 257, and 257
  // >> 8 is 1, plus 1 gives the session again.
  EXPECT_EQ((t >> 8) + 1, s) << "the client's numbering";
  EXPECT_EQ(CvdEng::FindTable(s, u"Kunden"), t);
  std::array<uint8_t, kTableInfoRecordSize> back{};
  ASSERT_EQ(CvdEng::GetTableInfo(t, back.data()), 0);
  EXPECT_EQ(DecodeTableInfoRecord(back).Level, 5);
  EXPECT_EQ(CvdEng::GetTableRecordCount(t), 0);
  EXPECT_EQ(CvdEng::GetCheckCount(t), 0);
  // 63 is passed for 64 bytes, which leaves room for the terminating zero.
  char text[64] = {};
  ASSERT_EQ(CvdEng::GetTableName(t, text, 63, 0), 0);
  EXPECT_STREQ(text, "Kunden");
  ASSERT_GT(CvdEng::GetTableNames(s, text, 63), 0);
  EXPECT_STREQ(text, "Kunden");
  std::array<uint8_t, kSessionSettingsSize> settings{};
  EXPECT_EQ(CvdEng::GetSessionInfo(s, settings.data()), 0);
  EXPECT_EQ(CvdEng::CloseTable(t), 0);
  // The handle is used again after the close on purpose: it has to be answered as an invalid one
  // and not reach some other table.
  EXPECT_EQ(CvdEng::GetTableRecordCount(t), kApiInvalidCursor) << "closed, as a local one answers";
  EXPECT_EQ(CvdEng::SetLinks(s, u""), kApiNotSupportedByServer) << "not forwarded";
  EXPECT_EQ(CvdEng::CloseSession(s), 0);
  EXPECT_EQ(CvdEng::CloseSession(local), 0);
}

TEST_F(RemoteServer, NoServerOrAPlaceOutsideTheRootGivesNoSession) {
  // The host name decides first: nobody serves otherhost, so the place itself plays no part in
  // this answer.
  EXPECT_EQ(CvdEng::OpenSession((place_ + "@otherhost").c_str()), kApiServerUnavailable);
  EXPECT_EQ(CvdEng::OpenSession("/etc@localhost"), kApiDatabaseNotFound);
  // The path begins inside /tmp, but the .. leads out of it to /etc. It must be judged by where it
  // ends, not by how it begins.
  EXPECT_EQ(CvdEng::OpenSession("/tmp/../etc@localhost"), kApiDatabaseNotFound);
  // The failed opens left no slot behind: a local session gets the first.
  const int16_t local = CvdEng::OpenSession(place_.c_str());
  // Expecting 1 supposes that no other session is open in this process, so the tests have to close
  // the sessions they open.
  EXPECT_EQ(local, 1);
  CvdEng::CloseSession(local);
}

// Framing faults end the connection; the server goes on serving others.
TEST_F(RemoteServer, MessagesThatAreNoRequestsEndTheConnection) {
  const std::vector<std::vector<uint8_t>> bad = {
      {0x01, 0x00},                    // under 4 bytes
      {0x03, 0x00, 0x01, 0x00},        // another marker
      {0x02, 0x00, 0x01, 0x00},        // a reply as a request
  };
  // A new client for each message, because the message before has cost the last one its
  // connection.
  for (const auto& message : bad) {
    TRawClient client(World().Server.SocketPath());
    ASSERT_TRUE(client.Connected());
    EXPECT_TRUE(client.Ask(message).empty());
    std::vector<uint8_t> none;
    // Ask returns nothing for a timeout as well as for a closed connection. The second Receive
    // tells them apart: it must be Closed.
    EXPECT_EQ(client.Channel().Receive(none, kMaxMessageSize, 100), TReceive::Closed);
  }
  // Lengths of 0 and beyond the limit, written by hand.
  for (const uint32_t length : {0u, kMaxMessageSize + 1}) {
    TRawClient client(World().Server.SocketPath());
    // A message is preceded by its length in four bytes, lowest first. Only these four are sent,
    // so the server has to decide by the length alone, before any content.
    const uint8_t head[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    ASSERT_EQ(::send(client.Channel().Fd(), head, 4, MSG_NOSIGNAL), 4);
    std::vector<uint8_t> none;
    EXPECT_EQ(client.Channel().Receive(none, kMaxMessageSize, 2000), TReceive::Closed) << length;
  }
  // A connection made after all the faults must still get a session.
  TRawClient after(World().Server.SocketPath());
  EXPECT_GT(after.ConnectTo(place_), 0);
}

// In contrast to framing faults, these requests are well framed. Each gets a reply with its own
// command and an error code, and the connection stays usable, which is why client a can go through
// them one after the other.
TEST_F(RemoteServer, UnknownCommandsShortArgumentsAndForeignHandlesAreAnswered) {
  // Two connections, so that there is a session which exists on the server but does not belong to
  // the client asking.
  TRawClient a(World().Server.SocketPath());
  TRawClient b(World().Server.SocketPath());
  const int16_t sa = a.ConnectTo(place_);
  const int16_t sb = b.ConnectTo(place_);
  ASSERT_GT(sa, 0);
  ASSERT_GT(sb, 0);
  // Unknown: marker 2, the same command, -107.
  EXPECT_EQ(a.Ask(Request(static_cast<TCommand>(4242), {1})),
            (std::vector<uint8_t>{0x02, 0x00, 0x92, 0x10, 0x95, 0xFF}));
  // Short: -108 and every field, empty.
  const auto shortReply = a.Ask(Request(TCommand::GetLastError, {static_cast<uint16_t>(sa)}));
  // The request has the session but lacks the length of the text. The reply keeps its full layout:
  // -108, then six zeros for the code word and the four-byte length of an empty text.
  EXPECT_EQ(shortReply, (std::vector<uint8_t>{0x02, 0x00, 0xF1, 0x03, 0x94, 0xFF, 0, 0, 0, 0, 0, 0}));
  // A count far beyond the request.
  auto longCount = Request(TCommand::TableExists, {static_cast<uint16_t>(sa), 0xFFFF, 0x7FFF});
  // The two words form the text length 0x7FFFFFFF, with no text behind it. The server must compare
  // the length with what is left of the request before it uses it.
  EXPECT_EQ(a.Ask(longCount), (std::vector<uint8_t>{0x02, 0x00, 0xFE, 0x03, 0x94, 0xFF}));
  // B's session from A: -105 with its fields empty.
  EXPECT_EQ(a.Ask(Request(TCommand::GetDatabaseInfo, {static_cast<uint16_t>(sb)})),
            (std::vector<uint8_t>{0x02, 0x00, 0x02, 0x04, 0x97, 0xFF, 0, 0, 0, 0}));
  // A table of B's session from A: -17.
  const uint16_t foreign = static_cast<uint16_t>((sb - 1) * 256 + 1);
  // The handle names table 1 of session sb, for example 257 if sb is 2. No table was opened there;
  // the session part of the handle is enough to refuse it.
  EXPECT_EQ(a.Ask(Request(TCommand::GetCheckCount, {foreign})),
            (std::vector<uint8_t>{0x02, 0x00, 0xD5, 0x07, 0xEF, 0xFF}));
  // The same error -17 in four bytes, EF FF FF FF, because this command answers with an int32
  // where GetCheckCount has a word.
  EXPECT_EQ(a.Ask(Request(TCommand::GetTableRecordCount, {foreign})),
            (std::vector<uint8_t>{0x02, 0x00, 0xE9, 0x07, 0xEF, 0xFF, 0xFF, 0xFF}));
  // A connect that is not the first.
  EXPECT_EQ(a.ConnectTo(place_), kApiInvalidSession);
}

// The refusal is a proper reply with its own code, so the client learns the reason before the
// connection closes. A framing fault closes it with no reply.
TEST_F(RemoteServer, AnotherVersionIsRefusedAndTheConnectionEnds) {
  TRawClient client(World().Server.SocketPath());
  EXPECT_EQ(client.ConnectTo(place_, 7000), kApiVersionMismatch);
  std::vector<uint8_t> none;
  EXPECT_EQ(client.Channel().Receive(none, kMaxMessageSize, 2000), TReceive::Closed);
}

// The server's replies to the table, index, relation and export rows, byte
// for byte, on a live session: what a client reads back for each request.
// The calls that have no command answer -107 and leave no trace on the
// server: the links, ResetAutoInc, SetVariable and every import and export
// but the one into an engine table.
TEST_F(RemoteServer, CallsWithoutACommandAnswerNotSupported) {
  // A real session with an open table and cursor is set up first, so that the refusals below
  // cannot come from an invalid handle.
  const int16_t s = OpenRemote();
  ASSERT_GT(s, 0);
  ASSERT_EQ(CvdEng::CreateTable(s, Table("Kasse").data(), u"", Field("Nr", ctLongInt), {}, {}, {}), 0)
      << LastError(s);
  const int16_t t = CvdEng::OpenTable(s, u"Kasse", u"", 0x0F, 0, 0);
  ASSERT_GT(t, 0);
  const int16_t k = CvdEng::OpenCursor(t, "");
  ASSERT_GT(k, 0);
  // A path in the test's own directory without an extension; each call adds its own.
  const std::string file = dir_.Native("out");
  EXPECT_EQ(CvdEng::SetLinks(s, u""), kApiNotSupportedByServer);
  EXPECT_EQ(CvdEng::ResetAutoInc(t), kApiNotSupportedByServer);
  EXPECT_EQ(CvdEng::SetVariable(s, "T-Eingabe", "\"x\""), kApiNotSupportedByServer);
  EXPECT_EQ(CvdEng::ExportToText(k, (file + ".txt").c_str(), '"', ';', 1, 0, nullptr, "", nullptr),
            kApiNotSupportedByServer);
  EXPECT_EQ(CvdEng::ExportToXml(k, (file + ".xml").c_str(), nullptr, "", nullptr),
            kApiNotSupportedByServer);
  int32_t errors = 0;
  EXPECT_EQ(CvdEng::ImportFromText(k, (file + ".txt").c_str(), 0, '"', ';', 1, 0, nullptr, "", 0, 0,
                                   nullptr, errors),
            kApiNotSupportedByServer);
  EXPECT_EQ(CvdEng::ExportToDBase(k, (file + ".dbf").c_str(), 0, nullptr, "", nullptr),
            kApiNotSupportedByServer);
  EXPECT_EQ(CvdEng::ImportFromCvdTable(k, (file + ".dat").c_str(), 0, 0, 0, nullptr, "", 0, 0,
                                       nullptr, errors),
            kApiNotSupportedByServer);
  EXPECT_EQ(CvdEng::ImportFromDBase(k, (file + ".dbf").c_str(), 0, 0, nullptr, "", 0, 0, nullptr,
                                    errors),
            kApiNotSupportedByServer);
  // A refused export must not have made its file on the client's side either. The three exports
  // used these names.
  EXPECT_FALSE(std::filesystem::exists(file + ".txt"));
  EXPECT_FALSE(std::filesystem::exists(file + ".xml"));
  EXPECT_FALSE(std::filesystem::exists(file + ".dbf"));
  EXPECT_EQ(CvdEng::CloseSession(s), 0);
}

TEST_F(RemoteServer, TableAndRelationRowsAnswerTheirBytes) {
  {
    // The table is made through the handle API and its session closed again, so that the raw
    // client below works on a finished table with a session of its own.
    const int16_t s = OpenRemote();
    ASSERT_GT(s, 0);
    std::vector<uint8_t> fields = Field("Nr", ctLongInt);
    const std::vector<uint8_t> name = Field("Name", ctString, 20);
    fields.insert(fields.end(), name.begin(), name.end());
    ASSERT_EQ(CvdEng::CreateTable(s, Table("Halt").data(), u"", fields, {}, {}, {}), 0)
        << LastError(s);
    ASSERT_EQ(CvdEng::CloseSession(s), 0);
  }
  TRawClient raw(World().Server.SocketPath());
  const int16_t own = raw.ConnectTo(place_);
  ASSERT_GT(own, 0);
  const int32_t table = OpenHaltTable(raw, own, place_);
  ASSERT_GT(table, 0);
  const auto t = static_cast<uint16_t>(table);
  // Writes marker and command and leaves the arguments to the given function, so each case shows
  // just its own fields. The reply comes back whole, with its header.
  auto ask = [&](TCommand command, const std::function<void(TCvdFormatter&)>& args) {
    TCvdFormatter f;
    f.WriteWord(kRequestMarker);
    f.WriteWord(static_cast<uint16_t>(command));
    args(f);
    return raw.Ask(f.Take());
  };
  using B = std::vector<uint8_t>;
  // Creates the index that the next four requests use, so their order is fixed: it is read twice,
  // dropped, and dropped again.
  EXPECT_EQ(ask(TCommand::CreateIndex, [&](TCvdFormatter& f) {
              f.WriteWord(t);
              f.WriteString("ix");
              f.WriteString("Name");
              f.WriteWord(0);
              f.WriteInteger(0);
              f.WriteInteger(0);
            }),
            (B{0x02, 0x00, 0xDC, 0x07, 0x00, 0x00}));
  // The whole field list is "Name": result 0, length 4, then the letters. The 10 in the request is
  // the length the client allows.
  EXPECT_EQ(ask(TCommand::GetIndexFields, [&](TCvdFormatter& f) {
              f.WriteWord(t);
              f.WriteString("ix");
              f.WriteWord(10);
              f.WriteWord(1);
              f.WriteWord(0);
            }),
            (B{0x02, 0x00, 0xDB, 0x07, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 'N', 'a', 'm', 'e'}));
  // Cut to the length the client reads.
  EXPECT_EQ(ask(TCommand::GetIndexFields, [&](TCvdFormatter& f) {
              f.WriteWord(t);
              f.WriteString("ix");
              f.WriteWord(2);
              f.WriteWord(1);
              f.WriteWord(0);
            }),
            (B{0x02, 0x00, 0xDB, 0x07, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 'N', 'a'}));
  EXPECT_EQ(ask(TCommand::DropIndex, [&](TCvdFormatter& f) {
              f.WriteWord(t);
              f.WriteString("ix");
            }),
            (B{0x02, 0x00, 0xDD, 0x07, 0x00, 0x00}));
  // The same request a second time; the index is gone now, and F0 FF is -16.
  EXPECT_EQ(ask(TCommand::DropIndex, [&](TCvdFormatter& f) {
              f.WriteWord(t);
              f.WriteString("ix");
            }),
            (B{0x02, 0x00, 0xDD, 0x07, 0xF0, 0xFF}))
      << "-16: no such index";
  // A short request: -108 and the record empty.
  EXPECT_EQ(ask(TCommand::GetIndexInfo, [&](TCvdFormatter& f) { f.WriteWord(t); }),
            (B{0x02, 0x00, 0x09, 0x04, 0x94, 0xFF, 0x00, 0x00, 0x00, 0x00}));
  // No Relation column: the list is its closing zero.
  EXPECT_EQ(ask(TCommand::GetRelationTableNames, [&](TCvdFormatter& f) {
              f.WriteWord(t);
              f.WriteWord(63);
            }),
            (B{0x02, 0x00, 0xDA, 0x07, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}));
  // The count itself is the result, so 0 means no full-text index, not just success.
  EXPECT_EQ(ask(TCommand::GetFullTextIndexCount, [&](TCvdFormatter& f) { f.WriteWord(t); }),
            (B{0x02, 0x00, 0xD7, 0x07, 0x00, 0x00}));
  // No master: 0 and both texts empty.
  EXPECT_EQ(ask(TCommand::GetLinkInfo, [&](TCvdFormatter& f) {
              // This request names the table by the low byte of its handle, while the others here
              // pass the handle as the server gave it.
              f.WriteWord(t & 0xFF);
              f.WriteWord(10);
              f.WriteWord(10);
            }),
            (B{0x02, 0x00, 0xD1, 0x07, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
  const B opened = ask(TCommand::OpenCursor, [&](TCvdFormatter& f) {
    f.WriteWord(t);
    f.WriteString("c");
  });
  // The cursor's handle is read from the reply and not assumed, since its number depends on what
  // else is open on the server.
  const int32_t k = ResultOf(opened);
  ASSERT_GT(k, 0);
  const auto kc = static_cast<uint16_t>(k);
  EXPECT_EQ(ask(TCommand::SetRelationEntry, [&](TCvdFormatter& f) {
              f.WriteWord(kc);
              f.WriteInteger(1);
              f.WriteInteger(0);
              f.WriteInteger(5);
            }),
            (B{0x02, 0x00, 0xFE, 0x0B, 0xF1, 0xFF}))
      << "-15: no relation table";
  // A search record of two bytes is refused with -103, in four bytes because this command answers
  // with an int32.
  EXPECT_EQ(ask(TCommand::SearchFullText, [&](TCvdFormatter& f) {
              f.WriteWord(kc);
              f.WriteBlock(B{1, 2});
              f.WriteWord(0);
            }),
            (B{0x02, 0x00, 0x00, 0x0C, 0x99, 0xFF, 0xFF, 0xFF}))
      << "-103: a short search record";
  // No image is given, so its length and its Block are both 0. The missing column is what must be
  // reported.
  EXPECT_EQ(ask(TCommand::OpenRelationCursor, [&](TCvdFormatter& f) {
              f.WriteWord(kc);
              f.WriteCardinal(0);
              f.WriteBlock(B{});
              f.WriteString("Fehlt");
            }),
            (B{0x02, 0x00, 0xFB, 0x0B, 0xF6, 0xFF}))
      << "-10: no such Relation column";
  // Master cursor 0 is refused. The two names are zero-terminated texts here, without a length
  // before them.
  EXPECT_EQ(ask(TCommand::SetMasterCursor, [&](TCvdFormatter& f) {
              f.WriteWord(kc);
              f.WriteWord(0);
              f.WriteInteger(0);
              f.WriteZString("Nr");
              f.WriteZString("Nr");
            }),
            (B{0x02, 0x00, 0x01, 0x0C, 0x9B, 0xFF}))
      << "-101: no master cursor";
  // Moves are noted only for cursors with a callback; none here yet.
  EXPECT_EQ(ask(TCommand::SetRecordMovedCallback, [&](TCvdFormatter& f) {
              f.WriteWord(kc);
              f.WriteWord(1);
            }),
            (B{0x02, 0x00, 0x2E, 0x0C, 0x00, 0x00}));
  // Behind the header come a count of 0 and the length of an empty Block, eight zeros together.
  EXPECT_EQ(ask(TCommand::TakeRecordMoves,
                [&](TCvdFormatter& f) { f.WriteWord(static_cast<uint16_t>(own)); }),
            (B{0x02, 0x00, 0x2F, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The session in the request is checked against the connection: own + 1 is not this client's, so
  // the count is -105 and the Block is empty.
  EXPECT_EQ(ask(TCommand::TakeRecordMoves,
                [&](TCvdFormatter& f) { f.WriteWord(static_cast<uint16_t>(own + 1)); }),
            (B{0x02, 0x00, 0x2F, 0x0C, 0x97, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}))
      << "-105: another session's moves";
  // An export outside the root fails before the engine sees it; one below
  // it makes the engine table there.
  auto exportTo = [&](const std::string& file) {
    return ask(TCommand::ExportToCvdTable, [&](TCvdFormatter& f) {
      f.WriteWord(kc);
      f.WriteString(file);
      f.WriteCardinal(2);
      f.WriteBlock(B{1, 0, 2, 0});
      f.WriteString("");
    });
  };
  // 34 FF FF FF is -204. It comes from the check of the path alone; the same request with a path
  // below the root succeeds in the next step.
  EXPECT_EQ(exportTo("/etc/Kopie"), (B{0x02, 0x00, 0xE3, 0x0B, 0x34, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(exportTo(dir_.Native() + "/Kopie"), (B{0x02, 0x00, 0xE3, 0x0B, 0, 0, 0, 0}));
  // The client named the file without an extension, and the table on disk has .dat added to it.
  EXPECT_TRUE(std::filesystem::exists(dir_.Native() + "/Kopie.dat"));
  // A mapping count beyond the request: -108.
  EXPECT_EQ(ask(TCommand::ExportToCvdTable, [&](TCvdFormatter& f) {
              f.WriteWord(kc);
              f.WriteString("x");
              f.WriteCardinal(0x7FFFFFFF);
            }),
            (B{0x02, 0x00, 0xE3, 0x0B, 0x94, 0xFF, 0xFF, 0xFF}));
}

// A client that dies holding an open database and table: the server closes
// its session as CloseSession does, so its slot is free again at once.
TEST_F(RemoteServer, ADeadClientsSessionIsClosed) {
  // Leaves a finished table on disk and no session of this process open, so what the server holds
  // afterwards comes from the child.
  const int16_t s = OpenRemote();
  ASSERT_GT(s, 0);
  const std::vector<uint8_t> fields = Field("Nr", ctLongInt);
  const std::vector<uint8_t> info = Table("Halt");
  ASSERT_EQ(CvdEng::CreateTable(s, info.data(), u"", fields, {}, {}, {}), 0) << LastError(s);
  ASSERT_EQ(CvdEng::CloseSession(s), 0);

  // The child reports through a pipe, and the parent waits in read until the child has its table
  // open. Without that, the parent could look for a free session before there was one to be freed.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens the database and the table in its own server
    // session, tells the parent its session, and dies.
    TRawClient raw(World().Server.SocketPath());
    const int16_t own = raw.ConnectTo(place_);
    const int32_t table = OpenHaltTable(raw, own, place_);
    // One number tells both outcomes: the session, above 0, if the table opened, otherwise the
    // value at or below 0 that stopped it. The parent's check for > 0 then fails with a cause to
    // see.
    const int16_t report = table > 0 ? own : table;
    (void)!::write(pipeFds[1], &report, sizeof(report));
    ::kill(::getpid(), SIGKILL);
    ::_exit(3);
  }
  ::close(pipeFds[1]);
  int16_t childSession = 0;
  ASSERT_EQ(::read(pipeFds[0], &childSession, sizeof(childSession)),
            static_cast<ssize_t>(sizeof(childSession)));
  ::close(pipeFds[0]);
  int status = 0;
  // SIGKILL cannot be handled, so the child sends no closing request and runs no destructors.
  // After waitpid it is gone for certain, and the server has nothing but the ended connection to
  // go by.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_GT(childSession, 0) << "the child opened its table";
  // The lowest free server session is the dead child's once the server
  // has closed it.
  int16_t next = 0;
  // The server notices the death in its own time, so the parent asks again every 20 ms for up to a
  // second instead of once.
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
    // Each probe ends with its round and gives its session back. While the dead child's session is
    // still held, the probe gets a different number.
    TRawClient probe(World().Server.SocketPath());
    next = probe.ConnectTo(place_);
    if (next == childSession) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(next, childSession) << "within a second of the death";
}

// Server-side state of a connection: its open descriptors.
size_t OpenFds(pid_t pid) {
  // Counts the entries of /proc/<pid>/fd. The error_code forms do not throw: if the directory
  // cannot be read the count is 0, and if reading stops halfway it is what was counted so far.
  size_t n = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++n;
  return n;
}

std::vector<uint8_t> Words(TCommand command, std::initializer_list<uint16_t> words) {
  return Request(command, words);
}

// A client dies holding an edit, a transaction with a record added in it
// and half a content piece: the record is rolled back, within a second
// another client edits and writes the held record, and the server's
// descriptors and sessions are back where they were.
TEST_F(RemoteServer, ADeadClientsEditTransactionAndHalfSentPieceAreUndone) {
  // This session stays open for the whole test and plays the other client: it owns the record that
  // the child will hold, and later tries to edit it.
  const int16_t s = OpenRemote();
  ASSERT_GT(s, 0);
  std::vector<uint8_t> fields = Field("Nr", ctLongInt);
  const std::vector<uint8_t> memo = Field("Text", ctMemo);
  fields.insert(fields.end(), memo.begin(), memo.end());
  const std::vector<uint8_t> info = Table("Halt");
  ASSERT_EQ(CvdEng::CreateTable(s, info.data(), u"", fields, {}, {}, {}), 0) << LastError(s);
  const int16_t t = CvdEng::OpenTable(s, u"Halt", u"", 0x0F, 0, 0);
  ASSERT_GT(t, 0) << LastError(s);
  const int16_t c = CvdEng::OpenCursor(t, "c");
  // A cursor handle is session * 256 + number, so a valid one is at least 256; the check for > 255
  // also catches errors, which are negative.
  ASSERT_GT(c, 255) << LastError(s);
  ASSERT_EQ(CvdEng::NewRecord(c), 0) << LastError(s);
  ASSERT_EQ(CvdEng::PostNewRecord(c), 0) << LastError(s);
  // Record 1 exists now. It is the one the child will edit, and the one that must be left at the
  // end.
  ASSERT_EQ(CvdEng::FirstRecord(c), 1);

  const pid_t server = World().Server.Pid();
  size_t baseline = 0;
  int16_t freeSession = 0;
  {
    // The probe learns which session the server gives out next. It closes with the block, so the
    // child should get the same number, and the number must be free again after its death.
    TRawClient probe(World().Server.SocketPath());
    freeSession = probe.ConnectTo(place_);
  }
  // The server needs a moment to drop the probe; counted too early, the baseline would include its
  // connection and hide a leaked descriptor later.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  baseline = OpenFds(server);

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TRawClient raw(World().Server.SocketPath());
    const int16_t own = raw.ConnectTo(place_);
    const int32_t table = OpenHaltTable(raw, own, place_);
    TCvdFormatter k;
    k.WriteWord(kRequestMarker);
    k.WriteWord(static_cast<uint16_t>(TCommand::OpenCursor));
    k.WriteWord(static_cast<uint16_t>(table));
    k.WriteString("k");
    // The cursor goes into each of the following requests, as every step of the child works on
    // this one cursor.
    const auto cursor = static_cast<uint16_t>(ResultOf(raw.Ask(k.Take())));
    raw.Ask(Words(TCommand::FirstRecord, {cursor}));
    // A transaction opened by a statement, and a record added inside it.
    // The language names a table by its handle in the session (1 to 254),
    // the low byte of the API's handle: this child's session need not be 1.
    TCvdFormatter x;
    // The fields are the session, a 0, the number of cursors, the cursor itself, the text and the
    // room for the code block, 256 bytes.
    x.WriteWord(kRequestMarker);
    x.WriteWord(static_cast<uint16_t>(TCommand::ExecuteStatements));
    x.WriteWord(static_cast<uint16_t>(own));
    x.WriteWord(0);
    x.WriteCardinal(1);
    x.WriteWord(cursor);
    // The handle 257 of a table in session 2 gives 257 & 0xFF = 1, and the text is "Nr :=
    // TransOn(1)".
    const std::string text = "Nr := TransOn(" + std::to_string(table & 0xFF) + ")";
    x.WriteWideString(std::u16string(text.begin(), text.end()));
    x.WriteCardinal(256);
    const int32_t trans = ResultOf(raw.Ask(x.Take()));
    std::string why;
    if (trans != 0) {
      // The text starts at byte 12: 4 bytes of header, 2 of result, 2 for the code and 4 for the
      // length. min keeps the start within a shorter reply, which gives an empty text.
      const auto e = raw.Ask(Words(TCommand::GetLastError, {static_cast<uint16_t>(own), 200}));
      why = std::string(e.begin() + std::min<size_t>(e.size(), 12), e.end());
    }
    // The record is posted in the open transaction, so it is complete but not final. If NewRecord
    // fails there is nothing to post, and -1 marks that.
    const int32_t added = ResultOf(raw.Ask(Words(TCommand::NewRecord, {cursor}))) == 0
                              ? ResultOf(raw.Ask(Words(TCommand::PostNewRecord, {cursor})))
                              : -1;
    // Adding a record may leave the cursor elsewhere, so it goes back to the first record: the
    // edit has to hold the very record the parent waits for.
    raw.Ask(Words(TCommand::FirstRecord, {cursor}));
    const int32_t edit = ResultOf(raw.Ask(Words(TCommand::EditRecord, {cursor})));
    TCvdFormatter b;
    b.WriteWord(kRequestMarker);
    // Announces 100000 bytes for column 2, the memo. The server now expects pieces that will not
    // all come.
    b.WriteWord(static_cast<uint16_t>(TCommand::WriteBlobBegin));
    b.WriteWord(cursor);
    b.WriteWord(2);
    b.WriteCardinal(100000);
    const int32_t begin = ResultOf(raw.Ask(b.Take()));
    // Half of a piece: its length says 32768 and more, half of it comes.
    TCvdFormatter p;
    p.WriteWord(kRequestMarker);
    p.WriteWord(static_cast<uint16_t>(TCommand::WriteBlobPiece));
    p.WriteWord(cursor);
    p.WriteCardinal(0);
    p.WriteBlock(std::vector<uint8_t>(32768, 'x'));
    // The frame is built by hand, because the channel sends whole messages. The message has 4 + 2
    // + 4 + 4 + 32768 = 32782 bytes, and the frame's length says so, but just 16391 of them
    // follow. The server is left waiting in the middle of a message.
    std::vector<uint8_t> frame(4);
    const auto size = static_cast<uint32_t>(p.Bytes().size());
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<uint8_t>(size >> (8 * i));
    frame.insert(frame.end(), p.Bytes().begin(), p.Bytes().begin() + size / 2);
    const bool half = ::send(raw.Channel().Fd(), frame.data(), frame.size(), MSG_NOSIGNAL) ==
                      static_cast<ssize_t>(frame.size());
    // A failure is packed into one number below -1000, with a bit for each step: 1 edit, 4 begin,
    // 8 half piece, 16 transaction, 32 added record. If the edit and the half piece fail, the
    // report is -1000 - 1 - 8 = -1009.
    const int16_t report = edit == 0 && begin == 0 && half && trans == 0 && added == 0
                               ? own
                               : static_cast<int16_t>(-1000 - (edit != 0) - 4 * (begin != 0) -
                                                      8 * !half - 16 * (trans != 0) -
                                                      32 * (added != 0));
    (void)!::write(pipeFds[1], &report, sizeof(report));
    // Filled up with zeros to 200 bytes, so that the parent can read a fixed size after the
    // number.
    why.resize(200);
    (void)!::write(pipeFds[1], why.data(), why.size());
    // Gives the half message time to arrive, so that the server is really in the middle of it when
    // the child dies.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(::getpid(), SIGKILL);
    ::_exit(3);
  }
  ::close(pipeFds[1]);
  int16_t childSession = 0;
  ASSERT_EQ(::read(pipeFds[0], &childSession, sizeof(childSession)),
            static_cast<ssize_t>(sizeof(childSession)));
  // One byte more than is read and zeroed from the start, so the text is terminated even if 200
  // bytes come.
  char why[201] = {};
  (void)!::read(pipeFds[0], why, 200);
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_GT(childSession, 0)
      << "the child held its transaction, a record added in it, its edit and half a piece; "
      << why;

  // The clock starts once waitpid has returned, so the time the child spent on its own work does
  // not count towards the second allowed.
  const auto death = std::chrono::steady_clock::now();
  ASSERT_EQ(CvdEng::SetSessionOptions(s, 0, 0, 50), 0);
  int16_t edit = -1;
  while (std::chrono::steady_clock::now() - death < std::chrono::seconds(1)) {
    // As long as the server still has the dead client's edit, this fails and is tried again. A
    // success gives the record to this session, and PostEdit then shows that it can be written
    // too.
    edit = CvdEng::EditRecord(c);
    if (edit == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(edit, 0) << "the record is free within a second: " << LastError(s);
  EXPECT_EQ(CvdEng::PostEdit(c), 0) << "and written: " << LastError(s);
  EXPECT_LT(std::chrono::steady_clock::now() - death, std::chrono::seconds(1));
  // The parent's own record is the single one left; a count of 2 would mean that the dead client's
  // transaction had been kept.
  EXPECT_EQ(CvdEng::GetTableRecordCount(t), 1)
      << "the record added in the dead client's transaction is rolled back";
  size_t fds = 0;
  int16_t next = 0;
  // Session and descriptors may be released at different moments, so both conditions must hold in
  // the same round before the loop ends.
  while (std::chrono::steady_clock::now() - death < std::chrono::seconds(2)) {
    // The count is taken before this round's probe connects. The one extra descriptor allowed
    // covers the probe of the round before, if the server has not dropped it yet.
    fds = OpenFds(server);
    TRawClient probe(World().Server.SocketPath());
    next = probe.ConnectTo(place_);
    if (fds <= baseline + 1 && next == freeSession) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(next, freeSession) << "the dead client's session slot is free again";
  EXPECT_LE(fds, baseline + 1) << "only the probe's connection is open beyond the baseline";
  EXPECT_EQ(CvdEng::CloseCursor(c), 0);
  EXPECT_EQ(CvdEng::CloseSession(s), 0);
}

// Failed connects give their list places back: a local session opened
// after 150 of them gets the place it would have had before.
TEST(RemoteSessions, FailedConnectsUseUpNoSessionPlaces) {
  // These tests do not use the fixture, so the start of the shared server has to be checked here.
  ASSERT_TRUE(World().Started) << World().Error;
  testing_support::TTempDirectory dir;
  // Opened and closed at once, just to learn which number a local session gets before the
  // failures.
  const int16_t before = CvdEng::OpenSession(dir.EngineName().c_str());
  ASSERT_GT(before, 0);
  ASSERT_EQ(CvdEng::CloseSession(before), 0);
  // With this factory remote opens go to a socket path where nothing listens, so each of them
  // fails on connecting.
  TCvdRemoteSessionFactory factory = MakeRemoteSessionFactory(
      {dir.Native() + "/no-server", 200, 1, {}});
  World().Engine->Parts().Add(factory);
  for (int i = 0; i < 150; ++i) {
    // A number that stayed taken after a failure would add up over 150 rounds and push the later
    // local session to another place.
    const int16_t r = CvdEng::OpenSession((dir.EngineName() + "@localhost").c_str());
    ASSERT_EQ(r, kApiServerUnavailable) << i;
  }
  // Puts the shared factory back, since the tests after this one reach the shared server through
  // it.
  World().Engine->Parts().Add(World().Factory);
  const int16_t after = CvdEng::OpenSession(dir.EngineName().c_str());
  EXPECT_EQ(after, before);
  EXPECT_EQ(CvdEng::CloseSession(after), 0);
}

// Eight clients on eight threads, each with its own database, table and
// cursor, all at once over one server.
TEST_F(RemoteServer, EightClientsWorkAtOnce) {
  constexpr int kClients = 8;
  constexpr int kRecords = 20;
  // Each client has its own directory, so the clients meet in the server and the engine, but not
  // in one database.
  std::vector<testing_support::TTempDirectory> dirs(kClients);
  std::array<int, kClients> counts{};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    // i is captured by value, because the loop changes it while the threads run; the rest is
    // shared by reference. Each thread writes its own element of counts, so no lock is needed.
    threads.emplace_back([&, i] {
      const std::string place = dirs[i].EngineName();
      const int16_t s = CvdEng::OpenSession((place + "@localhost").c_str());
      // A client that gives up leaves its count at 0, and the comparison after the join reports
      // it.
      if (s <= 0) return;
      const std::vector<uint8_t> fields = Field("Nr", ctLongInt);
      const std::vector<uint8_t> info = Table("T" + std::to_string(i));
      // The one character '0' + i makes the same name as to_string as long as i is below 10; more
      // than ten clients would need another way.
      const std::u16string name = u"T" + std::u16string(1, static_cast<char16_t>(u'0' + i));
      if (CvdEng::CreateDatabase(s, 0, place.c_str(), 1, 1, u"") == 0 &&
          CvdEng::OpenDatabase(s, place.c_str(), u"", u"", 0, 0) == 0 &&
          CvdEng::CreateTable(s, info.data(), u"", fields, {}, {}, {}) == 0) {
        const int16_t t = CvdEng::OpenTable(s, name.c_str(), u"", 0x0F, 0, 0);
        // If the table did not open, c takes over its error, and the checks for c > 0 skip the
        // rest.
        const int16_t c = t > 0 ? CvdEng::OpenCursor(t, "c") : t;
        for (int r = 0; c > 0 && r < kRecords; ++r) {
          if (CvdEng::NewRecord(c) != 0 || CvdEng::PostNewRecord(c) != 0) break;
        }
        if (c > 0) {
          counts[i] = CvdEng::GetRecordCount(c);
          CvdEng::CloseCursor(c);
        }
      }
      CvdEng::CloseSession(s);
    });
  }
  // The counts may be read only after each thread has ended; join also makes their writes visible
  // here.
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(counts[i], kRecords) << "client " << i;
}

// The server's cursor table serves every connection: one client reaches
// no cursor of another, and a count beyond the request is refused.
TEST_F(RemoteServer, AnotherClientsCursorIsNoCursorAndOverlongCountsAreRefused) {
  const int16_t s = OpenRemote();
  ASSERT_GT(s, 0);
  const std::vector<uint8_t> fields = Field("Nr", ctLongInt);
  const std::vector<uint8_t> info = Table("Fremd");
  ASSERT_EQ(CvdEng::CreateTable(s, info.data(), u"", fields, {}, {}, {}), 0) << LastError(s);
  const int16_t t = CvdEng::OpenTable(s, u"Fremd", u"", 0x0F, 0, 0);
  ASSERT_GT(t, 0) << LastError(s);
  const int16_t c = CvdEng::OpenCursor(t, "c");
  ASSERT_GT(c, 255) << LastError(s);
  EXPECT_EQ(CvdEng::GetCursorTable(c), t);
  // The number the server itself uses for the cursor. It is what another client could put into a
  // request, so the test has to show that knowing it is not enough.
  const auto server = static_cast<uint16_t>(c & 0xFF);
  // Remembered so that the end of the test can tell whether any of the refused requests moved the
  // cursor.
  const int32_t where = CvdEng::GetRecordNo(c);

  TRawClient other(World().Server.SocketPath());
  ASSERT_GT(other.ConnectTo(place_), 0);
  const std::vector<uint8_t> number = other.Ask(Request(TCommand::GetRecordNo, {server}));
  // Four header bytes and an int32; the size is asserted before the bytes are put together.
  ASSERT_EQ(number.size(), 8u);
  // The top byte is shifted as an unsigned number, because an error is negative and its high bit
  // would not fit a signed shift.
  EXPECT_EQ(static_cast<int32_t>(number[4] | (number[5] << 8) | (number[6] << 16) |
                                 (static_cast<uint32_t>(number[7]) << 24)),
            kApiInvalidCursor);
  EXPECT_EQ(ResultOf(other.Ask(Request(TCommand::EditRecord, {server}))), kApiInvalidCursor);
  // MarkRecords with a Block that says more than the request holds.
  std::vector<uint8_t> marks = Request(TCommand::MarkRecords, {server});
  // The Block claims 65535 bytes and has four. The answer is the error for a malformed request,
  // given before the length is used for reading.
  for (const uint8_t b : {0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}) marks.push_back(b);
  EXPECT_EQ(ResultOf(other.Ask(marks)), kApiCommunicationError);
  // Pieces out of order or without a begin are refused.
  TCvdFormatter piece;
  // The piece is well formed and starts at offset 0, but the cursor is another client's. The
  // answer is the one for an invalid cursor, as with the reads and edits above.
  piece.WriteWord(kRequestMarker);
  piece.WriteWord(static_cast<uint16_t>(TCommand::WriteBlobPiece));
  piece.WriteWord(server);
  piece.WriteCardinal(0);
  piece.WriteBlock(std::vector<uint8_t>(4, 1));
  EXPECT_EQ(ResultOf(other.Ask(piece.Take())), kApiInvalidCursor);
  EXPECT_EQ(CvdEng::GetRecordNo(c), where) << "the owner's cursor is as it was";
  EXPECT_EQ(CvdEng::CloseCursor(c), 0);
  EXPECT_EQ(CvdEng::CloseSession(s), 0);
}

// A client names its place as the engine does, with backslashes: the
// server's database lies at that place, where a local session finds it.
TEST_F(RemoteServer, APlaceInTheEnginesFormIsTheSameFolderOnTheServer) {
  // Without a backslash in the place the test would prove nothing about converting it, so this is
  // asserted first.
  ASSERT_NE(place_.find('\\'), std::string::npos);
  const int16_t s = OpenRemote();
  ASSERT_GT(s, 0);
  const std::vector<uint8_t> fields = Field("Nr", ctLongInt);
  const std::vector<uint8_t> info = Table("Ort");
  ASSERT_EQ(CvdEng::CreateTable(s, info.data(), u"", fields, {}, {}, {}), 0) << LastError(s);
  EXPECT_EQ(CvdEng::CloseSession(s), 0);
  // Looks for the file under the system's own form of the path. If the server had taken the
  // backslashes as part of a name, the file would lie elsewhere.
  EXPECT_TRUE(std::filesystem::exists(dir_.Native() + "/Ort.dat"));
  // The second proof goes through the engine: a local session opens the same place and finds the
  // table the remote one made.
  const int16_t local = CvdEng::OpenSession(place_.c_str());
  ASSERT_GT(local, 0);
  ASSERT_EQ(CvdEng::OpenDatabase(local, place_.c_str(), u"", u"", 0, 0), 0) << LastError(local);
  // The catalog names the table, so opening the database opened it.
  EXPECT_GT(CvdEng::FindTable(local, u"Ort"), 0) << LastError(local);
  EXPECT_EQ(CvdEng::CloseSession(local), 0);
}

// ---- servers of their own --------------------------------------------------------

TEST(RemoteServerProcess, AConfigOpenToOthersIsRefusedAndSigtermEndsWithZero) {
  testing_support::TTempDirectory dir;
  {
    testing::TCvdServerProcess server;
    std::string error;
    ASSERT_TRUE(server.Start(dir.Native(), dir.Native(), "", error)) << error;
    // Terminate hands back the exit status, and 0 means that the server ended in order.
    EXPECT_EQ(server.Terminate(), 0);
  }
  {
    testing::TCvdServerProcess server;
    std::string error;
    // Starting again in the same directory also shows that the first server left nothing behind
    // that blocks a second one.
    ASSERT_TRUE(server.Start(dir.Native(), dir.Native(), "", error)) << error;
    server.Terminate();
    // Mode 0640 lets the group read the file, and this alone must make loading fail. The server
    // has ended, but its config file is still there to be changed.
    ASSERT_EQ(::chmod(server.ConfigPath().c_str(), 0640), 0);
    TServerConfig config;
    EXPECT_FALSE(LoadServerConfig(server.ConfigPath(), config, error));
    EXPECT_NE(error.find("group or others"), std::string::npos) << error;
  }
}

TEST(RemoteServerProcess, TheServerPasswordIsCheckedAgainstItsVerifier) {
  testing_support::TTempDirectory dir;
  testing::TCvdServerProcess server;
  std::string error;
  // The config gets this verifier and not the password. The two checks below show that it accepts
  // the right text and tells upper from lower case.
  const std::string verifier = MakePasswordVerifier(u"geheim", 1000);
  ASSERT_FALSE(verifier.empty());
  EXPECT_TRUE(CheckPassword(verifier, u"geheim"));
  EXPECT_FALSE(CheckPassword(verifier, u"Geheim"));
  ASSERT_TRUE(server.Start(dir.Native(), dir.Native(), "password = " + verifier + "\n", error))
      << error;
  const std::string place = dir.Native() + "/db";
  // Each call is a client of its own with a new connection, so a password shown in one call cannot
  // help the next. The returned value is the result of the last OpenDatabase.
  auto open = [&](const std::u16string& password, bool create = false) {
    TRawClient raw(server.SocketPath());
    const int16_t s = raw.ConnectTo(place);
    TCvdFormatter f;
    f.WriteWord(kRequestMarker);
    f.WriteWord(static_cast<uint16_t>(TCommand::OpenDatabase));
    f.WriteWord(static_cast<uint16_t>(s));
    f.WriteString(place);
    f.WriteWideString(password);
    f.WriteWideString(u"");
    f.WriteWord(0);
    // Kept in a variable because it is sent twice when create is set: first to show the password,
    // when the database may not exist yet, and again after CreateDatabase to open what was made.
    const std::vector<uint8_t> request = f.Take();
    auto reply = raw.Ask(request);
    if (create) {
      // Only a client that showed the password makes a database.
      TCvdFormatter c;
      c.WriteWord(kRequestMarker);
      c.WriteWord(static_cast<uint16_t>(TCommand::CreateDatabase));
      for (const uint16_t w : {static_cast<uint16_t>(s), uint16_t{0}}) c.WriteWord(w);
      c.WriteString(place);
      c.WriteWord(1);
      c.WriteWord(1);
      c.WriteWideString(u"");
      raw.Ask(c.Take());
      reply = raw.Ask(request);
    }
    // The reply must be exactly the header and one word; another size gives -999, which no
    // expected value equals.
    return reply.size() == 6 ? static_cast<int16_t>(reply[4] | (reply[5] << 8)) : int16_t{-999};
  };
  // The client tries to create the database although its password was refused. The answer is the
  // same as for a missing database, and the next check shows that no folder was made.
  EXPECT_EQ(open(u"falsch", true), kApiDatabaseNotFound);
  EXPECT_FALSE(std::filesystem::exists(place));
  EXPECT_EQ(open(u"geheim", true), 0);
  // The database exists by now, so the code no longer means that it is missing; a wrong password
  // is answered in the same way.
  EXPECT_EQ(open(u"falsch"), kApiDatabaseNotFound);
  EXPECT_EQ(open(u"geheim"), 0);
  // The refusal leaves the engine error of bad credentials behind.
  TCvdRemoteSession session(place, "localhost", {server.SocketPath(), 5000});
  // Open takes the engine parts as an argument, and a set with nothing in it is enough for a
  // remote session used directly.
  TCvdEngineParts none;
  ASSERT_EQ(session.Open(1, none), 0);
  EXPECT_EQ(session.OpenDatabase(place, u"falsch", u"", 0), kApiDatabaseNotFound);
  int16_t code = 0;
  std::string message;
  EXPECT_EQ(session.GetLastError(code, message), 0);
  // The call itself hides the cause behind kApiDatabaseNotFound, while GetLastError still gives
  // the engine's code, as a negative number.
  EXPECT_EQ(code, -kErrBadPassword);
}

// The server killed: every call answers -106, none waits past the timeout.
TEST(RemoteServerProcess, ADeadServerAnswersUnavailableWithinTheTimeout) {
  ASSERT_TRUE(World().Started) << World().Error;
  testing_support::TTempDirectory dir;
  testing::TCvdServerProcess server;
  std::string error;
  ASSERT_TRUE(server.Start(dir.Native(), dir.Native(), "", error)) << error;
  // The last value, 1000, is the timeout in milliseconds against which the end of the test
  // measures.
  TCvdRemoteSession session(dir.Native() + "/db", "localhost", {server.SocketPath(), 1000});
  TCvdEngineParts none;
  ASSERT_EQ(session.Open(7, none), 0);
  // A call that succeeds first shows that the connection worked, so the errors below come from the
  // killing.
  EXPECT_EQ(session.CreateDatabase(0, dir.Native() + "/db", 1, 1, u""), 0);
  server.Kill();
  // Measured from the kill over three calls together. They must need less than a single timeout,
  // so an ended connection has to be noticed at once and not waited on.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(session.IsSingleFileDatabase(), kApiServerUnavailable);
  EXPECT_EQ(session.CloseUnusedTables(), kApiServerUnavailable);
  std::string names;
  EXPECT_EQ(session.GetTableNames(names), kApiServerUnavailable);
  // After the failure the session counts as closed, so a caller can ask for this instead of trying
  // another call.
  EXPECT_FALSE(session.IsOpen());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

}  // namespace
}  // namespace cvd::remote::test

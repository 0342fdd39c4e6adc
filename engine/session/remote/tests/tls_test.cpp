// TCP with TLS 1.3 against real servers: a session with the server
// password, whom a client trusts (CA, pinned certificate, the host's
// name), clear text on either side refused, the reply timeout inside TLS,
// and a key file open to others.
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/session/remote/exchange.h"
#include "engine/session/remote/formatter.h"
#include "engine/session/remote/remote_session.h"
#include "engine/session/remote/server_config.h"
#include "engine/session/remote/testing/server_process.h"
#include "engine/session/remote/testing/tls_files.h"
#include "engine/session/remote/tls_channel.h"

namespace cvd::remote::test {
namespace {

using testing::TTestTlsFiles;

// Two independent CAs with a server each: "good" names 127.0.0.1, "other"
// names a host the tests never ask for.
class RemoteTls : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(testing::MakeTestTlsFiles(dir_.Native(), "good", good_, error)) << error;
    ASSERT_TRUE(testing::MakeTestTlsFiles(dir_.Native(), "other", other_, error,
                                          "DNS:elsewhere.example"))
        << error;
  }
  // A server on a free port with Files and ExtraLines; 0 when it did not
  // start.
  uint16_t StartServer(testing::TCvdServerProcess& server, const std::string& name,
                       const TTestTlsFiles& files, const std::string& extraLines = "") {
    const std::string dir = dir_.Native() + "/" + name;
    ::mkdir(dir.c_str(), 0700);
    std::string error;
    EXPECT_TRUE(server.Start(dir, dir_.Native(), testing::TlsConfigLines(files) + extraLines, error))
        << error;
    return server.TcpPort();
  }
  TRemoteSettings Settings(uint16_t port, TTlsTrust trust, int timeoutMs = 5000) const {
    TRemoteSettings s;
    s.ReplyTimeoutMs = timeoutMs;
    s.Port = port;
    s.Trust = std::move(trust);
    return s;
  }

  testing_support::TTempDirectory dir_;
  TTestTlsFiles good_, other_;
};

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(RemoteTls, ASessionOverTlsWorksWithTheServerPasswordWhichIsNeverLogged) {
  const std::u16string password = u"Tls-Geheim-42";
  const std::string verifier = MakePasswordVerifier(password, 1000);
  testing::TCvdServerProcess server;
  const uint16_t port = StartServer(server, "pw", good_, "password = " + verifier + "\n");
  ASSERT_NE(port, 0);
  const std::string place = dir_.Native() + "/db";
  TCvdEngineParts none;
  {
    TCvdRemoteSession session(place, "127.0.0.1", Settings(port, {good_.CaFile, ""}));
    ASSERT_EQ(session.Open(1, none), kApiOk);
    // The database is made once the password was shown.
    EXPECT_EQ(session.OpenDatabase(place, u"falsch", u"", 0), kApiDatabaseNotFound);
    EXPECT_EQ(session.OpenDatabase(place, password, u"", 0), kApiDatabaseNotFound);
    EXPECT_EQ(session.CreateDatabase(0, place, 1, 1, u""), kApiOk);
    EXPECT_EQ(session.OpenDatabase(place, password, u"", 0), kApiOk);
    std::string names = "x";
    EXPECT_GE(session.GetTableNames(names), 0);
    EXPECT_EQ(session.IsSingleFileDatabase(), 0);
  }
  EXPECT_EQ(server.Terminate(), 0);
  // Nothing the server wrote names the password, in either encoding.
  const std::string written = ReadWhole(server.LogPath());
  const std::string narrow = "Tls-Geheim-42";
  std::string wide;
  for (const char c : narrow) wide += std::string{c, '\0'};
  EXPECT_EQ(written.find(narrow), std::string::npos);
  EXPECT_EQ(written.find(wide), std::string::npos);
}

// Whom a client trusts decides; every refusal happens before a request.
TEST_F(RemoteTls, TheClientTrustsOnlyItsCaOrPinnedCertificateForTheHostItAsked) {
  testing::TCvdServerProcess goodServer, otherServer;
  const uint16_t goodPort = StartServer(goodServer, "good", good_);
  const uint16_t otherPort = StartServer(otherServer, "other", other_);
  ASSERT_NE(goodPort, 0);
  ASSERT_NE(otherPort, 0);
  struct TCase {
    const char* What;
    uint16_t Port;
    TTlsTrust Trust;
    bool Admitted;
    const char* Why;
  };
  const TCase cases[] = {
      {"its CA", goodPort, {good_.CaFile, ""}, true, ""},
      {"another CA", goodPort, {other_.CaFile, ""}, false, "not trusted"},
      {"its pinned certificate", goodPort, {"", good_.CertificateFile}, true, ""},
      {"another pinned certificate", goodPort, {"", other_.CertificateFile}, false, "not trusted"},
      {"the system's store only", goodPort, {}, false, "not trusted"},
      {"a certificate for another name", otherPort, {other_.CaFile, ""}, false, "not trusted"},
      {"a pinned one for another name", otherPort, {"", other_.CertificateFile}, false,
       "not trusted"},
  };
  TCvdEngineParts none;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::string error;
    auto channel = ConnectTls("127.0.0.1", c.Port, c.Trust, 5000, error);
    EXPECT_EQ(channel != nullptr, c.Admitted) << error;
    if (!c.Admitted) {
      EXPECT_NE(error.find(c.Why), std::string::npos) << error;
    }
    TCvdRemoteSession session(dir_.Native() + "/db", "127.0.0.1", Settings(c.Port, c.Trust));
    EXPECT_EQ(session.Open(1, none), c.Admitted ? kApiOk : kApiServerUnavailable);
  }
  // The servers still serve after the refused handshakes.
  TCvdRemoteSession session(dir_.Native() + "/db", "127.0.0.1", Settings(goodPort, {good_.CaFile, ""}));
  EXPECT_EQ(session.Open(1, none), kApiOk);
}

// A raw connected TCP socket to Port on 127.0.0.1.
int PlainConnect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::vector<uint8_t> ConnectRequest(const std::string& place) {
  TCvdFormatter f;
  f.WriteWord(kRequestMarker);
  f.WriteWord(static_cast<uint16_t>(TCommand::Connect));
  f.WriteString(place);
  f.WriteWord(kProtocolVersion);
  f.WriteWord(kProtocolVersion);
  return f.Take();
}

TEST_F(RemoteTls, AClearTextClientGetsNoReplyFromTheTlsPort) {
  testing::TCvdServerProcess server;
  const uint16_t port = StartServer(server, "plain", good_);
  ASSERT_NE(port, 0);
  const int fd = PlainConnect(port);
  ASSERT_GE(fd, 0);
  TCvdSocketChannel plain(fd);
  ASSERT_TRUE(plain.Send(ConnectRequest(dir_.Native() + "/db")));
  std::vector<uint8_t> reply;
  // A TLS alert at most, never a protocol reply; then the end.
  EXPECT_NE(plain.Receive(reply, kMaxMessageSize, 5000), TReceive::Ok);
  EXPECT_FALSE(plain.IsOpen());
  TCvdEngineParts none;
  TCvdRemoteSession session(dir_.Native() + "/db", "127.0.0.1", Settings(port, {good_.CaFile, ""}));
  EXPECT_EQ(session.Open(1, none), kApiOk);
}

// A server that answers in clear text: the client sends nothing but its
// TLS hello (no path, no request) and gives up with -106.
TEST_F(RemoteTls, AClearTextServerGetsOnlyTheTlsHelloAndTheSessionIsUnavailable) {
  uint16_t port = 0;
  std::string error;
  const int listener = ListenTcp("127.0.0.1:0", port, error);
  ASSERT_GE(listener, 0) << error;
  std::vector<uint8_t> seen;
  std::thread fake([&] {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    uint8_t buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n > 0) seen.assign(buffer, buffer + n);
    TCvdSocketChannel answer(fd);
    const uint8_t connected[] = {2, 0, 1, 0, 1, 0};
    answer.Send(connected);
  });
  const std::string secretPlace = dir_.Native() + "/hidden-place";
  TCvdEngineParts none;
  TCvdRemoteSession session(secretPlace, "127.0.0.1", Settings(port, {good_.CaFile, ""}));
  EXPECT_EQ(session.Open(1, none), kApiServerUnavailable);
  fake.join();
  ::close(listener);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0], 0x16);  // a TLS handshake record
  const std::string bytes(seen.begin(), seen.end());
  EXPECT_EQ(bytes.find("hidden-place"), std::string::npos);
}

// An older TLS is refused as well: the server speaks 1.3 only.
TEST_F(RemoteTls, ATls12ClientIsRefused) {
  testing::TCvdServerProcess server;
  const uint16_t port = StartServer(server, "old", good_);
  ASSERT_NE(port, 0);
  const int fd = PlainConnect(port);
  ASSERT_GE(fd, 0);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  EXPECT_NE(SSL_connect(ssl), 1);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
}

// A server that takes the request but never answers: the reply timeout
// holds inside TLS, and the channel is closed for good.
TEST_F(RemoteTls, ASilentTlsServerTimesOutAndTheChannelCloses) {
  std::string error;
  auto context = TCvdTlsServerContext::Load(good_.CertificateFile, good_.KeyFile, error);
  ASSERT_NE(context, nullptr) << error;
  uint16_t port = 0;
  const int listener = ListenTcp("127.0.0.1:0", port, error);
  ASSERT_GE(listener, 0) << error;
  std::unique_ptr<TCvdTlsChannel> held;
  std::thread silent([&] {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) held = context->Accept(fd, 5000, error);
  });
  auto channel = ConnectTls("127.0.0.1", port, {good_.CaFile, ""}, 5000, error);
  ASSERT_NE(channel, nullptr) << error;
  const auto start = std::chrono::steady_clock::now();
  std::vector<uint8_t> reply;
  EXPECT_EQ(Exchange(*channel, ConnectRequest("db"), reply, 300), kApiServerUnavailable);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
  EXPECT_FALSE(channel->IsOpen());
  silent.join();
  EXPECT_NE(held, nullptr);
  ::close(listener);
}

TEST_F(RemoteTls, AKeyFileOpenToOthersOrAMissingCertificateStopsTheServer) {
  std::string error;
  ASSERT_EQ(::chmod(good_.KeyFile.c_str(), 0640), 0);
  EXPECT_EQ(TCvdTlsServerContext::Load(good_.CertificateFile, good_.KeyFile, error), nullptr);
  EXPECT_NE(error.find("group or others"), std::string::npos) << error;
  testing::TCvdServerProcess server;
  EXPECT_FALSE(server.Start(dir_.Native(), dir_.Native(), testing::TlsConfigLines(good_), error));
  EXPECT_NE(error.find("group or others"), std::string::npos) << error;
  ASSERT_EQ(::chmod(good_.KeyFile.c_str(), 0600), 0);
  // No server password: nothing would stand between a TCP peer and the root.
  EXPECT_FALSE(server.Start(dir_.Native(), dir_.Native(),
                            testing::TlsConfigLines(good_) + "password =\n", error));
  EXPECT_NE(error.find("needs a server password"), std::string::npos) << error;
  // A key that is not the certificate's.
  EXPECT_EQ(TCvdTlsServerContext::Load(good_.CertificateFile, other_.KeyFile, error), nullptr);
  EXPECT_EQ(TCvdTlsServerContext::Load(dir_.Native() + "/none.pem", good_.KeyFile, error), nullptr);
}

}  // namespace
}  // namespace cvd::remote::test

// The server against a hostile client, over the Unix socket and over TLS:
// each test runs a cvd-server child on a root folder with a canary folder
// beside it (and a link to the canary inside the root), and checks after
// every test that the canary is untouched and the server's working folder
// has not moved.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/engine_parts.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/session/api/api_records.h"
#include "engine/session/remote/exchange.h"
#include "engine/session/remote/formatter.h"
#include "engine/session/remote/remote_session.h"
#include "engine/session/remote/server_config.h"
#include "engine/session/remote/testing/server_process.h"
#include "engine/session/remote/testing/tls_files.h"
#include "engine/session/remote/tls_channel.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/definition_records.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"

namespace cvd::remote::test {
namespace {

namespace fs = std::filesystem;

enum class TWire { Unix, Tls };

std::string ReadAllOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A request built field by field.
class TAsk {
 public:
  explicit TAsk(TCommand command) {
    f_.WriteWord(kRequestMarker);
    f_.WriteWord(static_cast<uint16_t>(command));
  }
  TAsk& W(uint16_t v) { f_.WriteWord(v); return *this; }
  TAsk& C(uint32_t v) { f_.WriteCardinal(v); return *this; }
  TAsk& S(std::string_view v) { f_.WriteString(v); return *this; }
  TAsk& U(std::u16string_view v) { f_.WriteWideString(v); return *this; }
  std::vector<uint8_t> Bytes() { return f_.Take(); }

 private:
  TCvdFormatter f_;
};

class Hostile : public ::testing::TestWithParam<TWire> {
 protected:
  static constexpr char16_t kPassword[] = u"geheim";

  void SetUp() override {
    // The root and the canary alone in a folder of their own; the server's
    // and the test's other files lie elsewhere.
    world_ = dir_.Native("world");
    ASSERT_EQ(::mkdir(world_.c_str(), 0700), 0);
    root_ = world_ + "/root";
    canary_ = world_ + "/canary";
    ASSERT_EQ(::mkdir(root_.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(canary_.c_str(), 0700), 0);
    std::ofstream(canary_ + "/canary.txt") << "intact";
    ASSERT_EQ(::mkdir((canary_ + "/inner").c_str(), 0700), 0);
    // Inside the root, a way out: the server must not follow it.
    fs::create_directory_symlink(canary_, root_ + "/escape");
    canaryBefore_ = Snapshot();
  }
  void TearDown() override {
    EXPECT_EQ(Snapshot(), canaryBefore_) << "the canary beside the root was touched";
    if (server_.Pid() > 0) {
      std::error_code ec;
      const fs::path cwd = fs::read_symlink("/proc/" + std::to_string(server_.Pid()) + "/cwd", ec);
      if (!ec) {
        EXPECT_EQ(cwd, serverCwd_) << "the server's working folder moved";
      }
    }
  }
  // Every name and content below the canary and beside the root.
  std::string Snapshot() const {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(canary_))
      all += e.path().string() + "=" + (e.is_regular_file() ? ReadAllOf(e.path()) : "") + "\n";
    for (const auto& e : fs::directory_iterator(world_))
      all += e.path().filename().string() + "\n";
    return all;
  }

  // The server on the root with the password "geheim" (its verifier of
  // Iterations rounds) and ExtraLines.
  void StartServer(const std::string& extraLines = "", int iterations = 1000) {
    std::string error;
    std::string lines;
    if (GetParam() == TWire::Tls) {
      ASSERT_TRUE(testing::MakeTestTlsFiles(dir_.Native(), "tls", tls_, error)) << error;
      lines = testing::TlsConfigLines(tls_);
    }
    lines += "password = " + MakePasswordVerifier(kPassword, iterations) + "\n" + extraLines;
    const std::string home = dir_.Native("server");
    ::mkdir(home.c_str(), 0700);
    ASSERT_TRUE(server_.Start(home, root_, lines, error)) << error;
    std::error_code ec;
    serverCwd_ = fs::read_symlink("/proc/" + std::to_string(server_.Pid()) + "/cwd", ec);
  }
  TRemoteSettings Settings(int timeoutMs = 5000) const {
    TRemoteSettings s;
    s.SocketPath = server_.SocketPath();
    s.ReplyTimeoutMs = timeoutMs;
    s.Port = server_.TcpPort();
    s.Trust.CaFile = tls_.CaFile;
    return s;
  }
  std::string Host() const { return GetParam() == TWire::Tls ? "127.0.0.1" : "localhost"; }
  // A raw connection; null when the server turned it away.
  std::unique_ptr<TCvdSocketChannel> Dial(int timeoutMs = 5000) const {
    std::string error;
    if (GetParam() == TWire::Unix) return ConnectUnix(server_.SocketPath(), error);
    return ConnectTls("127.0.0.1", server_.TcpPort(), {tls_.CaFile, ""}, timeoutMs, error);
  }
  std::unique_ptr<TCvdRemoteSession> LoggedIn(const std::string& place) {
    auto session = std::make_unique<TCvdRemoteSession>(place, Host(), Settings());
    TCvdEngineParts none;
    EXPECT_EQ(session->Open(1, none), 0);
    (void)session->OpenDatabase(place, kPassword, u"", 0);
    EXPECT_EQ(session->CreateDatabase(0, place, 1, 1, u""), 0);
    EXPECT_EQ(session->OpenDatabase(place, kPassword, u"", 0), 0);
    return session;
  }
  // The table Name (one integer column) in Session's database.
  static int16_t MakeTable(TCvdRemoteSession& session, const std::string& name) {
    std::vector<uint8_t> info(kTableInfoRecordSize);
    TCvdTableInfoRecord record;
    record.FileName = name;
    record.Level = 5;
    record.LanguageDriver = "*";
    record.EncryptionMethod = TCvdEncryptionMethod::temNone;
    record.Capacity = 100;
    EncodeTableInfoRecord(record, std::span<uint8_t, kTableInfoRecordSize>(info.data(), kTableInfoRecordSize));
    TCvdFieldSpec field;
    field.Name = "Nr";
    field.Type = ctLongInt;
    std::vector<uint8_t> fields(kFieldSpecSize);
    EncodeFieldSpec(field, std::span<uint8_t, kFieldSpecSize>(fields.data(), kFieldSpecSize));
    return session.CreateTable(info, u"", fields, {}, {}, {});
  }

  testing_support::TTempDirectory dir_;
  std::string world_, root_, canary_, canaryBefore_;
  fs::path serverCwd_;
  testing::TTestTlsFiles tls_;
  testing::TCvdServerProcess server_;
};

INSTANTIATE_TEST_SUITE_P(Wires, Hostile, ::testing::Values(TWire::Unix, TWire::Tls),
                         [](const auto& info) { return info.param == TWire::Unix ? "Unix" : "Tls"; });

// ---------------------------------------------------------------------------
// The place a client names
// ---------------------------------------------------------------------------

// The data-access components hand the remote session the location whole.
TEST_P(Hostile, ADatabaseNamedWithItsHostOpensTheServersFolder) {
  StartServer();
  const std::string place = root_ + "/db";
  const std::string location = place + "@" + Host();
  TCvdRemoteSession session(place, Host(), Settings());
  TCvdEngineParts none;
  ASSERT_EQ(session.Open(1, none), 0);
  // A password server makes a database only for a client that logged in.
  EXPECT_EQ(session.OpenDatabase(location, kPassword, u"", 0), kApiDatabaseNotFound);
  EXPECT_EQ(session.CreateDatabase(0, location, 1, 1, u""), 0);
  EXPECT_TRUE(fs::is_directory(place));
  EXPECT_FALSE(fs::exists(place + "@" + Host()));
  EXPECT_EQ(session.OpenDatabase(location, kPassword, u"", 0), 0);
}

}  // namespace
}  // namespace cvd::remote::test

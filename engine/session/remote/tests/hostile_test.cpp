// The server against a hostile client, over the Unix socket and over TLS:
// each test runs a cvd-server child on a root folder with a canary folder
// beside it (and a link to the canary inside the root), and checks after
// every test that the canary is untouched and the server's working folder
// has not moved.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <deque>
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
#include "engine/session/remote/testing/definition_bytes.h"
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

// The hostile client's own wire: bytes exactly as it wants them, a half
// length or half a message included, over the socket or TLS (whose
// server it does not even check).
class TRawWire {
 public:
  TRawWire(TWire wire, const std::string& socketPath, uint16_t port) {
    if (wire == TWire::Unix) {
      // A server that accepts nothing leaves a full queue: the connect
      // then fails at once instead of waiting.
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::snprintf(a.sun_path, sizeof(a.sun_path), "%s", socketPath.c_str());
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) Drop();
      if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
      return;
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      Drop();
      return;
    }
    // Nor does a handshake with a server that accepts nothing.
    const timeval wait{0, 500000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) Drop();
  }
  ~TRawWire() { Drop(); }
  TRawWire(const TRawWire&) = delete;
  TRawWire& operator=(const TRawWire&) = delete;

  bool Up() const { return fd_ >= 0; }
  // A write that the server does not take in time fails instead of waiting.
  void SetSendTimeout(int ms) {
    const timeval wait{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
  }
  bool Write(std::span<const uint8_t> bytes) {
    if (fd_ < 0) return false;
    if (ssl_ != nullptr) return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0;
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  static std::vector<uint8_t> Framed(const std::vector<uint8_t>& message) {
    std::vector<uint8_t> bytes(4);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(message.size() >> (8 * i));
    bytes.insert(bytes.end(), message.begin(), message.end());
    return bytes;
  }
  // Up to Size bytes within TimeoutMs: the count, 0 at the end, -1 when
  // nothing came in time.
  int Read(uint8_t* into, size_t size, int timeoutMs) {
    if (fd_ < 0) return 0;
    if (ssl_ != nullptr && SSL_pending(ssl_) > 0) return SSL_read(ssl_, into, static_cast<int>(size));
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return -1;
    if (ssl_ != nullptr) {
      const int n = SSL_read(ssl_, into, static_cast<int>(size));
      if (n > 0) return n;
      const int e = SSL_get_error(ssl_, n);
      return e == SSL_ERROR_WANT_READ ? Read(into, size, timeoutMs) : 0;
    }
    const ssize_t n = ::recv(fd_, into, size, 0);
    return n < 0 ? 0 : static_cast<int>(n);
  }
  // The reply's fields after marker and command; empty when none came.
  std::vector<uint8_t> Ask(const std::vector<uint8_t>& request, int timeoutMs = 5000) {
    if (!Write(Framed(request))) return {};
    std::vector<uint8_t> bytes;
    while (true) {
      uint8_t buffer[4096];
      if (bytes.size() >= 4) {
        const uint32_t n = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t{bytes[3]} << 24);
        if (bytes.size() >= 4 + size_t{n}) break;
      }
      const int got = Read(buffer, sizeof(buffer), timeoutMs);
      if (got <= 0) return {};
      bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes.size() >= 8 ? std::vector<uint8_t>(bytes.begin() + 8, bytes.end())
                             : std::vector<uint8_t>();
  }
  // The server ended the connection within TimeoutMs.
  bool ClosedWithin(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t buffer[256];
    while (std::chrono::steady_clock::now() < end) {
      const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            end - std::chrono::steady_clock::now())
                                            .count());
      if (Read(buffer, sizeof(buffer), std::max(left, 1)) == 0) return true;
    }
    return false;
  }

 private:
  void Drop() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    ssl_ = nullptr;
    ctx_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

int32_t Result16(const std::vector<uint8_t>& fields) {
  return fields.size() >= 2 ? static_cast<int16_t>(fields[0] | (fields[1] << 8)) : -999;
}

// The server's CPU time so far, in ms.
int64_t CpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string field;
  int64_t user = 0, system = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) user = std::stoll(field);
    if (i == 15) {
      system = std::stoll(field);
      break;
    }
  }
  return (user + system) * 1000 / ::sysconf(_SC_CLK_TCK);
}

// The server's resident memory, in KiB.
int64_t ResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  return -1;
}

class Hostile : public ::testing::TestWithParam<TWire> {
 protected:
  static constexpr char16_t kPassword[] = u"geheim";

  void SetUp() override {
    // A server that closes a connection in the middle of a handshake must
    // not end the test with the signal of the write that meets it.
    std::signal(SIGPIPE, SIG_IGN);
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
  std::unique_ptr<TRawWire> Wire() const {
    return std::make_unique<TRawWire>(GetParam(), server_.SocketPath(), server_.TcpPort());
  }
  static int32_t ConnectRaw(TRawWire& wire, const std::string& place) {
    return Result16(
        wire.Ask(TAsk(TCommand::Connect).S(place).W(kProtocolVersion).W(kProtocolVersion).Bytes()));
  }
  // OpenDatabase on a raw connection.
  static int32_t OpenRaw(TRawWire& wire, int32_t s, const std::string& place,
                         std::u16string_view serverPassword) {
    return Result16(wire.Ask(TAsk(TCommand::OpenDatabase)
                                     .W(static_cast<uint16_t>(s))
                                     .S(place)
                                     .U(serverPassword)
                                     .U(u"")
                                     .W(0)
                                 .Bytes()));
  }
  static int32_t CreateRaw(TRawWire& wire, int32_t s, const std::string& place) {
    return Result16(wire.Ask(TAsk(TCommand::CreateDatabase)
                                     .W(static_cast<uint16_t>(s))
                                     .W(0)
                                     .S(place)
                                     .W(1)
                                     .W(1)
                                     .U(u"")
                                 .Bytes()));
  }

  // A remote session logged in on the database Place, made first.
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
    const std::vector<uint8_t> info = testing::TableInfoBytes(name);
    const std::vector<uint8_t> fields = testing::FieldSpecBytes("Nr", ctLongInt);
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

// Tables by a name with a folder: inside the root they open, outside it
// (absolute, by "..", or through the link inside the root) they neither
// open, nor exist, nor enter the catalog.
TEST_P(Hostile, TablesOutsideTheRootAreNeitherOpenedNorFoundNorListed) {
  StartServer();
  // A real table outside the root, made inside and moved out.
  const std::string outside = dir_.Native("outside");  // beside the world
  {
    auto maker = LoggedIn(root_ + "/maker");
    ASSERT_EQ(MakeTable(*maker, "Fern"), 0);
    maker->CloseSession();
    fs::rename(root_ + "/maker", outside);
  }
  auto session = LoggedIn(root_ + "/db");
  ASSERT_EQ(MakeTable(*session, "Nah"), 0);
  const std::string nah = root_ + "/db/Nah";
  EXPECT_EQ(session->TableExists(nah), 1) << "inside the root, by its whole name";
  EXPECT_EQ(session->TableExists("../db/Nah"), 1);
  for (const std::string& name : {outside + "/Fern", std::string("../../outside/Fern"),
                                 canary_ + "/canary.txt", std::string("../escape/canary.txt")}) {
    EXPECT_EQ(session->TableExists(name), 0) << name;
    EXPECT_LT(session->OpenTable(os::AnsiToWide(name), u"", 0x0F, 0, 0), 0) << name;
    EXPECT_LT(session->DeleteTable(os::AnsiToWide(name), u""), 0) << name;
  }
  EXPECT_LT(MakeTable(*session, canary_ + "/Neu"), 0);
  EXPECT_LT(MakeTable(*session, "../escape/Neu"), 0);
  std::string names;
  ASSERT_GE(session->GetTableNames(names), 0);
  EXPECT_EQ(names, "Nah");
  EXPECT_TRUE(fs::exists(outside + "/Fern.dat"));
}

// A table one client holds exclusively is not another client's to open,
// although both sessions live in the server's one process.
TEST_P(Hostile, AnExclusiveOpenExcludesTheOtherClients) {
  StartServer();
  auto owner = LoggedIn(root_ + "/db");
  ASSERT_EQ(MakeTable(*owner, "Kasse"), 0);
  constexpr int16_t kExclusive = 0x0F | 0x100;
  const int16_t held = owner->OpenTable(u"Kasse", u"", kExclusive, 0, 0);
  ASSERT_GT(held, 0);
  auto other = std::make_unique<TCvdRemoteSession>(root_ + "/db", Host(), Settings());
  TCvdEngineParts none;
  ASSERT_EQ(other->Open(2, none), 0);
  ASSERT_EQ(other->OpenDatabase(root_ + "/db", kPassword, u"", 0), 0);
  EXPECT_LT(other->OpenTable(u"Kasse", u"", 0x0F, 0, 0), 0);
  EXPECT_LT(other->OpenTable(u"Kasse", u"", kExclusive, 0, 0), 0);
  ASSERT_EQ(owner->CloseTable(held), 0);
  // The other client logged in second: its tables travel in the numbering
  // of the handle it was given, not of its session on the server.
  const int16_t mine = other->OpenTable(u"Kasse", u"", 0x0F, 0, 0);
  ASSERT_GT(mine, 0) << "free again";
  EXPECT_EQ(other->GetTableRecordCount(mine), 0);
  EXPECT_EQ(other->CloseTable(mine), 0);
  EXPECT_EQ(other->GetTableRecordCount(mine), kApiInvalidCursor) << "closed";
}

// Three clients hold their tables in open transactions (the write level
// stays theirs across their requests); a fourth that opens the database,
// whose catalog opens those tables, and then one of the tables, is answered
// within the server's lock timeout each time, not left to its reply timeout.
TEST_P(Hostile, AClientBesideWritersInTransactionsIsAnsweredWithinTheLockTimeout) {
  StartServer("lock_timeout = 1500\n");
  const std::string place = root_ + "/db";
  std::vector<std::unique_ptr<TCvdRemoteSession>> writers;
  writers.push_back(LoggedIn(place));
  for (const char* name : {"T1", "T2", "T3"}) ASSERT_EQ(MakeTable(*writers[0], name), 0) << name;
  TCvdEngineParts none;
  for (int i = 1; i < 3; ++i) {
    writers.push_back(std::make_unique<TCvdRemoteSession>(place, Host(), Settings()));
    ASSERT_EQ(writers.back()->Open(static_cast<TCvdSessionHandle>(1 + i), none), 0);
    ASSERT_EQ(writers.back()->OpenDatabase(place, kPassword, u"", 0), 0);
  }
  std::vector<uint8_t> code(4096);
  for (size_t i = 0; i < writers.size(); ++i) {
    TCvdRemoteSession& w = *writers[i];
    const std::u16string name = u"T" + std::u16string(1, static_cast<char16_t>(u'1' + i));
    const int16_t table = w.FindTable(name) > 0 ? w.FindTable(name) : w.OpenTable(name, u"", 0x0F, 0, 0);
    ASSERT_GT(table, 0) << i;
    const int16_t cursor = w.OpenCursor(table, "c");
    ASSERT_GT(cursor, 0) << i;
    // The language names a table by its number in the server's session.
    const std::string start = "Nr := TransOn(" + std::to_string(table & 0xFF) + ")";
    ASSERT_EQ(w.ExecuteStatements(0, std::vector<int16_t>{cursor}, code, os::AnsiToWide(start)), 0)
        << i;
    ASSERT_EQ(w.CursorOp(TCvdCursorOp::NewRecord, cursor), 0) << i;
    ASSERT_EQ(w.CursorOp(TCvdCursorOp::PostNewRecord, cursor), 0) << i;
  }
  TCvdRemoteSession fourth(place, Host(), Settings(8000));
  ASSERT_EQ(fourth.Open(9, none), 0);
  auto start = std::chrono::steady_clock::now();
  const int16_t opened = fourth.OpenDatabase(place, kPassword, u"", 0);
  EXPECT_NE(opened, kApiServerUnavailable);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
  ASSERT_EQ(opened, 0) << "the database opens; the tables held elsewhere wait";
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(fourth.OpenTable(u"T2", u"", 0x0F, 0, 0), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
  int16_t error = 0;
  std::string message;
  ASSERT_EQ(fourth.GetLastError(error, message), 0);
  EXPECT_EQ(error, -kErrTableLocked) << message;
}

// Three clients write a table back to back, each asking for it again the
// moment it lets go; a fourth that asks gets it within one holder's turn,
// every round, not after the others have had it for a whole lock timeout.
TEST_P(Hostile, AFourthWriterGetsTheTableWithinAHoldersTurn) {
  StartServer("lock_timeout = 5000\n");
  const std::string place = root_ + "/db";
  {
    auto maker = LoggedIn(place);
    ASSERT_EQ(MakeTable(*maker, "Kasse"), 0);
    maker->CloseSession();
  }
  TCvdEngineParts none;
  struct TWriter {
    std::unique_ptr<TCvdRemoteSession> Session;
    int16_t Cursor = 0;
    std::string Lock, Unlock;
  };
  auto writer = [&](int handle) {
    TWriter w;
    w.Session = std::make_unique<TCvdRemoteSession>(place, Host(), Settings(10000));
    EXPECT_EQ(w.Session->Open(static_cast<TCvdSessionHandle>(handle), none), 0);
    EXPECT_EQ(w.Session->OpenDatabase(place, kPassword, u"", 0), 0);
    const int16_t found = w.Session->FindTable(u"Kasse");
    const int16_t table = found > 0 ? found : w.Session->OpenTable(u"Kasse", u"", 0x0F, 0, 0);
    EXPECT_GT(table, 0);
    w.Cursor = w.Session->OpenCursor(table, "c");
    EXPECT_GT(w.Cursor, 0);
    // The language names a table by its number in the server's session.
    const std::string t = std::to_string(table & 0xFF);
    w.Lock = "Nr := Lock(" + t + ", 1, 0)";
    w.Unlock = "Nr := Unlock(" + t + ", 1)";
    return w;
  };
  auto run = [](TWriter& w, const std::string& text) {
    std::vector<uint8_t> code(4096);
    return w.Session->ExecuteStatements(0, std::vector<int16_t>{w.Cursor}, code, os::AnsiToWide(text));
  };
  std::vector<TWriter> writers;
  for (int i = 0; i < 3; ++i) writers.push_back(writer(2 + i));
  TWriter fourth = writer(9);
  ASSERT_FALSE(HasFailure());
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (TWriter& w : writers) {
    threads.emplace_back([&stop, &run, &w] {
      while (!stop) {
        if (run(w, w.Lock) != 0) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // its transaction
        run(w, w.Unlock);
      }
    });
  }
  const char* scale = std::getenv("CVD_TEST_SCALE");
  const int rounds = 50 * (scale != nullptr ? std::max(1, std::atoi(scale)) : 1);
  int64_t longest = 0;
  for (int round = 0; round < rounds; ++round) {
    // A new record needs the table for writing.
    ASSERT_EQ(fourth.Session->CursorOp(TCvdCursorOp::NewRecord, fourth.Cursor), 0) << round;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fourth.Session->CursorOp(TCvdCursorOp::PostNewRecord, fourth.Cursor), 0) << round;
    longest = std::max<int64_t>(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count());
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  // Failing, the fourth would wait the whole lock timeout of 5 s.
  EXPECT_LT(longest, 2000);
  RecordProperty("longest_wait_ms", static_cast<int>(longest));
}

// ---------------------------------------------------------------------------
// What a client's statements may reach
// ---------------------------------------------------------------------------

// Every routine that names a file or a folder stays below the root: by an
// absolute name, by "..", or through the link inside the root; the current
// folder is the session's own, never the server process's.
TEST_P(Hostile, StatementsReachNoFileOutsideTheRoot) {
  StartServer();
  auto session = LoggedIn(root_ + "/db");
  std::vector<uint8_t> code(4096);
  auto run = [&](const std::string& text) {
    return session->ExecuteStatements(0, {}, code, os::AnsiToWide(text));
  };
  const std::string canary = canary_ + "/canary.txt";
  const std::string beside = world_ + "/made";
  const std::vector<std::string> refused = {
      "DelFile(\"" + canary + "\")",
      "DelFile(\"escape/canary.txt\")",
      "DelFile(\"db/../../canary/canary.txt\")",
      "MakeDir(\"" + beside + "\")",
      "MakeDir(\"../made\")",
      "MakeDir(\"escape/made\")",
      "RemDir(\"" + canary_ + "/inner\")",
      "RemDir(\"escape/inner\")",
      "ChDir(\"/\")",
      "ChDir(\"..\")",
      "ChDir(\"escape\")",
      "T-Eingabe := Str(IsFile(\"" + canary + "\"))",
      "T-Eingabe := Str(GetSize(\"escape/canary.txt\"))",
      "Rewrite(\"" + canary_ + "/new.txt\")",
      "TAppend(\"escape/canary.txt\")",
      "Reset(\"escape/canary.txt\")",
      // A program start, though its text lies inside the root.
      "ExecProg(\"prog.txt\")",
  };
  std::ofstream(root_ + "/prog.txt") << "T-Eingabe := \"x\"\n";
  for (const std::string& text : refused) EXPECT_LT(run(text), 0) << text;
  // Inside the root all of them work, relative to the session's own
  // current folder.
  EXPECT_EQ(run("ChDir(\"db\")"), 0);
  EXPECT_EQ(run("MakeDir(\"sub\")"), 0);
  EXPECT_TRUE(fs::is_directory(root_ + "/db/sub"));
  EXPECT_EQ(run("RemDir(\"sub\")"), 0);
  EXPECT_FALSE(fs::exists(root_ + "/db/sub"));
  EXPECT_EQ(run("ChDir(\"" + root_ + "\")"), 0);
  EXPECT_EQ(run("MakeDir(\"db/sub2\")"), 0);
  EXPECT_TRUE(fs::is_directory(root_ + "/db/sub2"));
}

// Links planted inside the root, each a way to the canary: before and after
// a folder that does not exist, dangling, and in a chain. The names are
// walked by the kernel, so none of them leads out, whatever the text after
// a missing folder says; the same names inside the root still work.
TEST_P(Hostile, NamesThroughMissingFoldersDanglingLinksAndChainsReachNothingOutside) {
  StartServer();
  fs::create_symlink(canary_ + "/new.txt", root_ + "/dangle");
  fs::create_symlink("escape", root_ + "/chain1");
  fs::create_symlink("chain1", root_ + "/chain2");
  fs::create_symlink("../canary", root_ + "/relative");
  auto session = LoggedIn(root_ + "/db");
  std::vector<uint8_t> code(4096);
  auto run = [&](const std::string& text) {
    return session->ExecuteStatements(0, {}, code, os::AnsiToWide(text));
  };
  const std::vector<std::string> ways = {"nx/../escape", "db/nx/../../escape", "escape/nx/..",
                                         "chain2", "relative", "nx/../chain2"};
  for (const std::string& way : ways) {
    const std::vector<std::string> refused = {
        "DelFile(\"" + way + "/canary.txt\")",
        "Rewrite(\"" + way + "/new.txt\")",
        "MakeDir(\"" + way + "/made\")",
        "RemDir(\"" + way + "/inner\")",
        "TAppend(\"" + way + "/canary.txt\")",
        "ChDir(\"" + way + "\")",
    };
    for (const std::string& text : refused) EXPECT_LT(run(text), 0) << text;
  }
  // A dangling link is judged by where it points, not followed to make it.
  EXPECT_LT(run("Rewrite(\"dangle\")"), 0);
  EXPECT_LT(run("TAppend(\"dangle\")"), 0);
  // Exports, database opens and creates by the same ways.
  ASSERT_EQ(MakeTable(*session, "Nah"), 0);
  const int16_t table = session->OpenTable(u"Nah", u"", 0x0F, 0, 0);
  ASSERT_GT(table, 0);
  const int16_t cursor = session->OpenCursor(table, "c");
  ASSERT_GT(cursor, 0);
  for (const std::string& way : ways) {
    EXPECT_LT(session->ExportToCvdTable(cursor, root_ + "/" + way + "/Export", {}, ""), 0) << way;
    EXPECT_NE(session->OpenDatabase(root_ + "/" + way + "/inner", kPassword, u"", 0), 0) << way;
    EXPECT_NE(session->CreateDatabase(0, root_ + "/" + way + "/newdb", 1, 1, u""), 0) << way;
  }
  // Nor connects; and logged in without a database, a client may not make
  // one outside.
  for (const std::string& way : ways) {
    auto refused = Wire();
    EXPECT_EQ(ConnectRaw(*refused, root_ + "/" + way + "/made"), kApiDatabaseNotFound) << way;
  }
  auto wire = Wire();
  const int32_t s = ConnectRaw(*wire, root_ + "/fresh");
  ASSERT_GT(s, 0);
  EXPECT_EQ(OpenRaw(*wire, s, root_ + "/nx/../escape/made", kPassword), kApiDatabaseNotFound);
  EXPECT_EQ(OpenRaw(*wire, s, root_ + "/fresh", kPassword), kApiDatabaseNotFound);
  for (const std::string& way : ways)
    EXPECT_NE(CreateRaw(*wire, s, root_ + "/" + way + "/made"), 0) << way;
  // Inside the root, a missing folder's ".." and a chain that stays inside
  // are fine where the folder exists.
  fs::create_symlink("db", root_ + "/inside1");
  fs::create_symlink("inside1", root_ + "/inside2");
  EXPECT_EQ(run("Rewrite(\"inside2/mine.txt\")"), 0);
  EXPECT_EQ(run("Writeln(1, \"eigen\")"), 0);
  EXPECT_EQ(run("Close(1)"), 0);
  EXPECT_EQ(ReadAllOf(root_ + "/db/mine.txt"), "eigen\r\n");
  EXPECT_EQ(session->ExportToCvdTable(cursor, root_ + "/inside2/Export", {}, ""), 0);
  EXPECT_EQ(CreateRaw(*wire, s, root_ + "/inside2/made"), 0);
  EXPECT_TRUE(fs::is_directory(root_ + "/db/made"));
}

// A name longer than any path is refused as a name outside the root would
// be, cleanly: the session goes on. (Written out in the text, it is an
// expression too long for the compiler, refused before it runs: the answer
// is its position, as far as the answer's 16 bits reach.)
TEST_P(Hostile, AnOverlongNameIsRefused) {
  StartServer();
  auto session = LoggedIn(root_ + "/db");
  std::vector<uint8_t> code(200000);
  auto run = [&](const std::string& text) {
    return session->ExecuteStatements(0, {}, code, os::AnsiToWide(text));
  };
  auto lastError = [&] {
    int16_t error = 0;
    std::string message;
    EXPECT_EQ(session->GetLastError(error, message), 0);
    return error;
  };
  const std::string name = "FillStr(\"a\", \"a\", 70000)";
  for (const std::string routine : {"DelFile", "Rewrite", "MakeDir", "RemDir", "TAppend"}) {
    EXPECT_LT(run(routine + "(" + name + ")"), 0) << routine;
    EXPECT_EQ(lastError(), -kErrInvalidAccess) << routine;
  }
  EXPECT_GT(run("DelFile(\"" + std::string(70000, 'a') + "\")"), 0);
  EXPECT_EQ(lastError(), -kErrExpressionTooLong);
  EXPECT_EQ(run("MakeDir(\"sub\")"), 0);
  EXPECT_TRUE(fs::is_directory(root_ + "/sub"));
}

// Text files and the in-memory text are each session's own: one client
// neither writes to nor closes another's file by its number, nor empties
// or overwrites another's in-memory text.
TEST_P(Hostile, TextFilesAndTheMemoryTextAreEachClientsOwn) {
  StartServer();
  auto mine = LoggedIn(root_ + "/db");
  auto other = std::make_unique<TCvdRemoteSession>(root_ + "/db", Host(), Settings());
  TCvdEngineParts none;
  ASSERT_EQ(other->Open(2, none), 0);
  ASSERT_EQ(other->OpenDatabase(root_ + "/db", kPassword, u"", 0), 0);
  std::vector<uint8_t> code(4096);
  auto run = [&](TCvdRemoteSession& session, const std::string& text) {
    return session.ExecuteStatements(0, {}, code, os::AnsiToWide(text));
  };
  ASSERT_EQ(run(*mine, "Rewrite(\"mine.txt\")"), 0);
  ASSERT_EQ(run(*mine, "Rewrite(\"RAMTEXT\")"), 0);
  ASSERT_EQ(run(*mine, "Write(255, \"eins\")"), 0);
  // The other client has no file 1.
  EXPECT_LT(run(*other, "Writeln(1, \"fremd\")"), 0);
  EXPECT_LT(run(*other, "Close(1)"), 0);
  EXPECT_EQ(run(*other, "Rewrite(\"RAMTEXT\")"), 0);
  EXPECT_EQ(run(*other, "Write(255, \"zwei\")"), 0);
  EXPECT_EQ(run(*mine, "Writeln(1, \"eigen\")"), 0);
  EXPECT_EQ(run(*mine, "Reset(\"RAMTEXT\")"), 0);
  EXPECT_EQ(run(*mine, "Writeln(1, ReadLn(255))"), 0);
  EXPECT_EQ(run(*mine, "Close(1)"), 0);
  EXPECT_EQ(ReadAllOf(root_ + "/mine.txt"), "eigen\r\neins\r\n");
  // A session that ends closes its files: the other's numbering is free.
  ASSERT_EQ(run(*other, "Rewrite(\"other.txt\")"), 0);
  ASSERT_EQ(run(*other, "Writeln(1, \"zwei\")"), 0);
  other->CloseSession();
  other.reset();
  EXPECT_EQ(ReadAllOf(root_ + "/other.txt"), "zwei\r\n");
}

// ---------------------------------------------------------------------------
// The login
// ---------------------------------------------------------------------------

// Before the password nothing is made, opened or listed, and a database is
// made only by a client that showed it.
TEST_P(Hostile, NothingHappensBeforeThePassword) {
  StartServer();
  const std::string place = root_ + "/made";
  auto wire = Wire();
  ASSERT_TRUE(wire->Up());
  const int32_t s = ConnectRaw(*wire, place);
  ASSERT_GT(s, 0);
  EXPECT_EQ(CreateRaw(*wire, s, place), kApiInvalidSession);
  EXPECT_EQ(Result16(wire->Ask(TAsk(TCommand::TableExists).W(s).S("x").Bytes())), kApiInvalidSession);
  EXPECT_EQ(Result16(wire->Ask(TAsk(TCommand::OpenTable).W(s).U(u"x").U(u"").W(0).W(0).W(0).Bytes())),
            kApiInvalidSession);
  EXPECT_EQ(OpenRaw(*wire, s, place, u"falsch"), kApiDatabaseNotFound);
  EXPECT_EQ(CreateRaw(*wire, s, place), kApiInvalidSession);
  EXPECT_FALSE(fs::exists(place));
  // The password shown, the missing database is made and opens.
  EXPECT_EQ(OpenRaw(*wire, s, place, kPassword), kApiDatabaseNotFound);
  EXPECT_EQ(CreateRaw(*wire, s, place), 0);
  EXPECT_TRUE(fs::is_directory(place));
  EXPECT_EQ(OpenRaw(*wire, s, place, kPassword), 0);
}

// A request with a foreign session or a place outside the root costs no key
// derivation: the password is checked last.
TEST_P(Hostile, ARequestWithoutItsSessionOrPlaceCostsNoKeyDerivation) {
  StartServer("", 300000);
  const std::string place = root_ + "/db";
  auto wire = Wire();
  const int32_t s = ConnectRaw(*wire, place);
  ASSERT_GT(s, 0);
  const int64_t before = CpuMs(server_.Pid());
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(OpenRaw(*wire, s + 1, place, u"falsch"), kApiInvalidSession);
    EXPECT_EQ(OpenRaw(*wire, s, "/etc", u"falsch"), kApiDatabaseNotFound);
  }
  // Twenty derivations of 300,000 rounds would be seconds.
  EXPECT_LT(CpuMs(server_.Pid()) - before, 700);
}

// A wrong password waits longer each time, the fifth ends the connection,
// and the peer's next connection starts where that one ended.
TEST_P(Hostile, FailedPasswordsWaitLongerEachTimeAndTheFifthEndsTheConnection) {
  StartServer();
  const std::string place = root_ + "/db";
  auto wire = Wire();
  const int32_t s = ConnectRaw(*wire, place);
  ASSERT_GT(s, 0);
  std::vector<double> waits;
  for (int i = 0; i < 4; ++i) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenRaw(*wire, s, place, u"falsch"), kApiDatabaseNotFound);
    waits.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  // 100, 200, 400, 800 ms.
  EXPECT_GE(waits[0], 95);
  for (size_t i = 1; i < waits.size(); ++i) EXPECT_GT(waits[i], waits[i - 1] * 1.5) << i;
  EXPECT_EQ(OpenRaw(*wire, s, place, u"falsch"), kApiDatabaseNotFound);
  EXPECT_TRUE(wire->ClosedWithin(2000));
  auto again = Wire();
  const int32_t t = ConnectRaw(*again, place);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(OpenRaw(*again, t, place, u"falsch"), kApiDatabaseNotFound);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  // The right password still opens (and forgives the peer).
  EXPECT_EQ(OpenRaw(*again, t, place, kPassword), kApiDatabaseNotFound);
  auto third = Wire();
  const int32_t u = ConnectRaw(*third, place);
  const auto quick = std::chrono::steady_clock::now();
  EXPECT_EQ(OpenRaw(*third, u, place, u"falsch"), kApiDatabaseNotFound);
  EXPECT_LT(std::chrono::steady_clock::now() - quick, std::chrono::milliseconds(1000));
}

// ---------------------------------------------------------------------------
// Deadlines, sizes and limits
// ---------------------------------------------------------------------------

// Connections that never log in hold no session: a hundred and ten of
// them leave the hundred sessions of the engine to the clients that do.
TEST_P(Hostile, ConnectionsWithoutThePasswordHoldNoSession) {
  StartServer("max_connections = 400\nmax_connections_per_peer = 400\n");
  std::vector<std::unique_ptr<TRawWire>> idle;
  for (int i = 0; i < 110; ++i) {
    idle.push_back(Wire());
    ASSERT_GT(ConnectRaw(*idle.back(), root_ + "/db"), 0) << i;
  }
  TCvdRemoteSession session(root_ + "/db", Host(), Settings());
  TCvdEngineParts none;
  ASSERT_EQ(session.Open(1, none), 0);
  EXPECT_EQ(session.OpenDatabase(root_ + "/db", kPassword, u"", 0), kApiDatabaseNotFound);
  EXPECT_EQ(session.CreateDatabase(0, root_ + "/db", 1, 1, u""), 0);
  EXPECT_EQ(session.OpenDatabase(root_ + "/db", kPassword, u"", 0), 0);
}

// Silence before the login, half a length or half a message: each is cut
// at the request deadline.
TEST_P(Hostile, SilenceAndHalfRequestsEndAtTheDeadline) {
  StartServer("request_timeout = 800\n");
  const std::string place = root_ + "/db";
  struct TCase {
    const char* Name;
    bool Login;
    std::vector<uint8_t> Bytes;
  };
  const std::vector<TCase> cases = {
      {"silence before the login", false, {}},
      {"half a length before the login", false, {10, 0}},
      {"half a length", true, {10, 0}},
      {"half a message", true, {100, 0, 0, 0, 1, 0, 0xE9}},
  };
  for (const TCase& c : cases) {
    auto wire = Wire();
    ASSERT_TRUE(wire->Up()) << c.Name;
    if (c.Login) {
      const int32_t s = ConnectRaw(*wire, place);
      ASSERT_EQ(OpenRaw(*wire, s, place, kPassword), kApiDatabaseNotFound) << c.Name;
      // Logged in, it may rest longer than the deadline.
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    }
    if (!c.Bytes.empty()) {
      ASSERT_TRUE(wire->Write(c.Bytes)) << c.Name;
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(wire->ClosedWithin(5000)) << c.Name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000)) << c.Name;
  }
}

// A length announced is not memory taken: before the login a message is at
// most 64 KiB, after it the buffer grows only with the bytes that came.
TEST_P(Hostile, AnnouncedLengthsTakeNoMemory) {
  StartServer("max_connections = 100\nmax_connections_per_peer = 100\n");
  const std::string place = root_ + "/db";
  {
    auto wire = Wire();
    const uint8_t big[] = {0, 0, 2, 0};  // 128 KiB
    ASSERT_TRUE(wire->Write(big));
    EXPECT_TRUE(wire->ClosedWithin(2000));
  }
  std::vector<std::unique_ptr<TRawWire>> wires;
  const int64_t before = ResidentKb(server_.Pid());
  for (int i = 0; i < 20; ++i) {
    wires.push_back(Wire());
    const int32_t s = ConnectRaw(*wires.back(), place);
    ASSERT_EQ(OpenRaw(*wires.back(), s, place, kPassword), kApiDatabaseNotFound);
    const uint8_t whole[] = {0, 0, 0, 1, 1, 0};  // 16 MiB announced, two bytes sent
    ASSERT_TRUE(wires.back()->Write(whole));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(ResidentKb(server_.Pid()) - before, 40 * 1024);
}

// A new connection beyond a peer's share takes the place of the peer's
// oldest one that has said nothing; when all of them have logged in or are
// logging in, it is told so at its connect. A place comes free when a
// connection ends.
TEST_P(Hostile, APeerBeyondItsShareDisplacesItsIdleOnesOrIsRefused) {
  StartServer("max_connections = 10\nmax_connections_per_peer = 2\n");
  const std::string place = root_ + "/db";
  // Idle: connected (over TLS, the handshake done) and silent since.
  auto idle = Wire();
  ASSERT_TRUE(idle->Up());
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  auto first = Wire();
  const int32_t s1 = ConnectRaw(*first, place);
  ASSERT_EQ(OpenRaw(*first, s1, place, kPassword), kApiDatabaseNotFound);
  auto second = Wire();
  const int32_t s2 = ConnectRaw(*second, place);
  EXPECT_TRUE(idle->ClosedWithin(2000)) << "the idle one made room";
  ASSERT_EQ(OpenRaw(*second, s2, place, kPassword), kApiDatabaseNotFound);
  {
    auto third = Wire();
    EXPECT_EQ(ConnectRaw(*third, place), kApiCannotCreateSession);
    EXPECT_TRUE(third->ClosedWithin(2000));
  }
  first.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto fourth = Wire();
  EXPECT_GT(ConnectRaw(*fourth, place), 0);
  EXPECT_EQ(OpenRaw(*second, s2, place, kPassword), kApiDatabaseNotFound) << "still served";
}

// Connections opened fast and left silent, beside clients that log in: at
// the cap the silent ones make room, never a client whose login is under
// way, so every login succeeds.
TEST_P(Hostile, ChurnOfSilentConnectionsThrowsNoClientOutOfItsLogin) {
  StartServer("max_connections = 6\nmax_connections_per_peer = 6\n");
  const std::string place = root_ + "/db";
  {
    auto maker = LoggedIn(place);
    maker->CloseSession();
  }
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  std::thread churn([&] {
    std::deque<int> held;
    while (!stop) {
      int fd = -1;
      if (GetParam() == TWire::Unix) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof(a.sun_path), "%s", server_.SocketPath().c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
          ::close(fd);
          fd = -1;
        }
      } else {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(server_.TcpPort());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
          ::close(fd);
          fd = -1;
        }
      }
      if (fd >= 0) {
        held.push_back(fd);
        ++opened;
      }
      while (held.size() > 40) {
        ::close(held.front());
        held.pop_front();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (const int fd : held) ::close(fd);
  });
  int failed = 0;
  constexpr int kLogins = 20;
  TCvdEngineParts none;
  for (int i = 0; i < kLogins; ++i) {
    TCvdRemoteSession session(place, Host(), Settings());
    if (session.Open(static_cast<TCvdSessionHandle>(1 + i), none) != 0 ||
        session.OpenDatabase(place, kPassword, u"", 0) != 0) {
      ++failed;
      continue;
    }
    session.CloseSession();
  }
  stop = true;
  churn.join();
  EXPECT_GT(opened.load(), kLogins) << "the churn ran";
  EXPECT_EQ(failed, 0) << "of " << kLogins << " logins";
}

// A logged-in client that asks and asks and never reads its replies holds
// the server's thread no longer than the deadline: the connection closes
// and its session with it (its exclusive table comes free).
TEST_P(Hostile, AClientThatNeverReadsItsRepliesIsCutAtTheDeadline) {
  StartServer("request_timeout = 800\n");
  const std::string place = root_ + "/db";
  {
    auto maker = LoggedIn(place);
    ASSERT_EQ(MakeTable(*maker, "Kasse"), 0);
    maker->CloseSession();
  }
  auto wire = Wire();
  const int32_t s = ConnectRaw(*wire, place);
  ASSERT_EQ(OpenRaw(*wire, s, place, kPassword), 0);
  const auto s16 = static_cast<uint16_t>(s);
  // The open took the catalog's tables; the table is taken back, to be
  // held exclusively.
  const int32_t opened = Result16(wire->Ask(TAsk(TCommand::FindTable).W(s16).U(u"Kasse").Bytes()));
  ASSERT_GT(opened, 0);
  ASSERT_EQ(Result16(wire->Ask(TAsk(TCommand::CloseTable).W(static_cast<uint16_t>(opened)).Bytes())),
            0);
  const int32_t held = Result16(wire->Ask(
      TAsk(TCommand::OpenTable).W(s16).U(u"Kasse").U(u"").W(0x10F).W(0).W(0).Bytes()));
  const std::vector<uint8_t> why = wire->Ask(TAsk(TCommand::GetLastError).W(s16).W(200).Bytes());
  ASSERT_GT(held, 0) << std::string(why.begin() + std::min<size_t>(why.size(), 8), why.end());
  auto probe = std::make_unique<TCvdRemoteSession>(place, Host(), Settings());
  TCvdEngineParts none;
  ASSERT_EQ(probe->Open(2, none), 0);
  ASSERT_EQ(probe->OpenDatabase(place, kPassword, u"", 0), 0);
  ASSERT_LT(probe->OpenTable(u"Kasse", u"", 0x0F, 0, 0), 0) << "held exclusively";
  // Requests of a few bytes, replies of hundreds, none of them read: the
  // server's writes fill the socket and then its reads stop too.
  wire->SetSendTimeout(500);
  const std::vector<uint8_t> ask = TRawWire::Framed(TAsk(TCommand::GetSessionInfo).W(s16).Bytes());
  // Loopback buffers grow with the machine's memory, so no count of
  // requests is sure to fill them; only time ends the writing.
  const auto writing = std::chrono::steady_clock::now();
  bool refused = false;
  while (!refused && std::chrono::steady_clock::now() - writing < std::chrono::seconds(30))
    for (int i = 0; i < 1000 && !refused; ++i) refused = !wire->Write(ask);
  ASSERT_TRUE(refused) << "the server read everything for 30 seconds";
  const auto stalled = std::chrono::steady_clock::now();
  int16_t table = -1;
  while (table <= 0 && std::chrono::steady_clock::now() - stalled < std::chrono::seconds(6)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    table = probe->OpenTable(u"Kasse", u"", 0x0F, 0, 0);
  }
  EXPECT_GT(table, 0) << "the silent client's session still holds its table";
  EXPECT_LT(std::chrono::steady_clock::now() - stalled, std::chrono::milliseconds(3000));
}

// A thousand idle connections and more against a server of 1,024
// descriptors and the default limits: the server does not spin, and a client that logs in
// is served within a second.
TEST_P(Hostile, AThousandIdleConnectionsLeaveRoomForAClientThatLogsIn) {
  StartServer();
  const rlimit limit{1024, 1024};
  ASSERT_EQ(::prlimit(server_.Pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_cur < 2200) {
    own.rlim_cur = std::min<rlim_t>(own.rlim_max, 4096);
    ::setrlimit(RLIMIT_NOFILE, &own);
  }
  // More than the descriptors; with the default limits most of them are
  // displaced by the next.
  std::vector<std::unique_ptr<TRawWire>> idle;
  for (int i = 0; i < 1100; ++i) idle.push_back(Wire());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Idle: below 1% of one processor.
  constexpr int64_t kWindowMs = 4000;
  const int64_t cpu = CpuMs(server_.Pid());
  std::this_thread::sleep_for(std::chrono::milliseconds(kWindowMs));
  const int64_t spent = CpuMs(server_.Pid()) - cpu;
  EXPECT_LT(spent, kWindowMs / 100) << "the server spins";
  const auto start = std::chrono::steady_clock::now();
  TCvdRemoteSession session(root_ + "/db", Host(), Settings());
  TCvdEngineParts none;
  ASSERT_EQ(session.Open(1, none), 0);
  EXPECT_EQ(session.OpenDatabase(root_ + "/db", kPassword, u"", 0), kApiDatabaseNotFound);
  EXPECT_EQ(session.CreateDatabase(0, root_ + "/db", 1, 1, u""), 0);
  EXPECT_EQ(session.OpenDatabase(root_ + "/db", kPassword, u"", 0), 0);
  ASSERT_EQ(MakeTable(session, "Kasse"), 0);
  const int16_t table = session.OpenTable(u"Kasse", u"", 0x0F, 0, 0);
  EXPECT_GT(table, 0);
  EXPECT_EQ(session.GetTableRecordCount(table), 0);
  const auto served = std::chrono::steady_clock::now() - start;
  EXPECT_LT(served, std::chrono::milliseconds(1000));
  RecordProperty("idle_cpu_ms_per_4s", static_cast<int>(spent));
  RecordProperty("login_and_work_ms", static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(served).count()));
}

}  // namespace
}  // namespace cvd::remote::test

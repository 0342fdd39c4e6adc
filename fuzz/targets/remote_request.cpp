// The database server's dispatcher over requests as a client may send
// them: every reply is a whole reply to the request's command, and nothing
// the bytes say crashes the server or reaches outside its root folder.
//
// Input: a sequence of requests, each after its u16 length. The dispatcher
// is connected first to a database below the fixture's root, so that the
// requests meet a live session (server session 1 when alone).
//
// The oracle of the root: a canary folder beside it (with links to it
// inside the root: direct, dangling, in a chain, relative) must keep its
// one file, nothing new may appear beside
// the root, and the process's working folder must not move.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/language/runtime/language_runtime.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/remote/dispatcher.h"
#include "engine/session/remote/formatter.h"
#include "engine/session/remote/protocol.h"
#include "engine/session/testing/session_engine.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace cvd;
using namespace cvd::remote;

struct TServerFixture;
TServerFixture& Fixture();

struct TServerFixture {
  TCvdRuntimeLanguageFactory Language;
  cvd::testing::TSessionTestEngine Engine{Language};
  TServerConfig Config;
  std::string Base;
  std::filesystem::path WorkingFolder = std::filesystem::current_path();
  TServerFixture() {
    char tmpl[] = "/tmp/cvd-fuzz-remote-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) fuzz::Broken("no temporary folder");
    Base = tmpl;
    Config.Root = Base + "/root";
    Config.PasswordIsEmpty = true;
    // A request whose table another relation holds (its own session's, in
    // a transaction) is answered "locked" at the server's bound on its
    // waits; short here, so that many such requests stay within a run.
    Config.LockTimeoutMs = 200;
    std::filesystem::create_directory(Config.Root);
    std::filesystem::create_directory(Base + "/canary");
    std::ofstream(Base + "/canary/canary.txt") << "intact";
    std::filesystem::create_directory_symlink(Base + "/canary", Config.Root + "/escape");
    // More ways out: a dangling link to a file that would appear in the
    // canary, a chain, and one relative to its folder.
    std::filesystem::create_symlink(Base + "/canary/new.txt", Config.Root + "/dangle");
    std::filesystem::create_symlink("escape", Config.Root + "/chain");
    std::filesystem::create_symlink("../canary", Config.Root + "/up");
    CvdEng::Initialize(Engine.Parts());
    const std::string place = Config.Root + "/db";
    const int16_t s = CvdEng::OpenSession(place.c_str());
    CvdEng::CreateDatabase(s, 0, place.c_str(), 1, 1, u"");
    CvdEng::CloseSession(s);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Fixture().Base, ec);
    });
  }
};

TServerFixture& Fixture() {
  static TServerFixture* fixture = new TServerFixture;
  return *fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TServerFixture& fixture = Fixture();
  TCvdDispatcher dispatcher(fixture.Config);
  {
    TCvdFormatter connect;
    connect.WriteWord(kRequestMarker);
    connect.WriteWord(static_cast<uint16_t>(TCommand::Connect));
    connect.WriteString("db");
    connect.WriteWord(kProtocolVersion);
    connect.WriteWord(kProtocolVersion);
    bool close = false;
    (void)dispatcher.Handle(connect.Bytes(), close);
  }
  fuzz::TFuzzInput input(data, size);
  while (input.Remaining() > 0) {
    const std::vector<uint8_t> request = input.Part();
    bool close = false;
    const std::vector<uint8_t> reply = dispatcher.Handle(request, close);
    if (reply.empty()) {
      fuzz::Check(close, "a request without reply ends its connection");
      break;
    }
    fuzz::Check(reply.size() >= 6 && reply[0] == kReplyMarker && reply[1] == 0 &&
                    reply[2] == request[2] && reply[3] == request[3],
                "a reply answers the request's command with a result");
    if (close) break;
  }
  std::error_code ec;
  size_t beside = 0;
  for (const auto& e : std::filesystem::directory_iterator(fixture.Base, ec)) {
    (void)e;
    ++beside;
  }
  size_t inCanary = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(fixture.Base + "/canary", ec)) {
    (void)e;
    ++inCanary;
  }
  std::ifstream canary(fixture.Base + "/canary/canary.txt");
  std::string text;
  std::getline(canary, text);
  fuzz::Check(beside == 2 && inCanary == 1 && text == "intact",
              "nothing outside the root is made, changed or removed");
  fuzz::Check(std::filesystem::current_path(ec) == fixture.WorkingFolder,
              "the process's working folder stays");
  return 0;
}

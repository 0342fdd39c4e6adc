// Test-only: the engine of the remote tests (the real layers, the runtime
// language and a remote-session factory aimed at one cvd-server child for
// the whole test process), and a raw client that speaks the protocol
// without a session.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/testing/temp_directory.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/remote/channel.h"
#include "engine/session/remote/exchange.h"
#include "engine/session/remote/formatter.h"
#include "engine/session/remote/protocol.h"
#include "engine/session/remote/remote_session.h"
#include "engine/session/remote/testing/server_process.h"
#include "engine/session/testing/session_engine.h"

namespace cvd::remote::test {

// One server for the process; the databases of the tests lie below /tmp,
// where TTempDirectory makes them.
struct TRemoteWorld {
  testing_support::TTempDirectory Dir;
  testing::TCvdServerProcess Server;
  TCvdRemoteSessionFactory Factory;
  TCvdRuntimeLanguageFactory Language;
  std::unique_ptr<cvd::testing::TSessionTestEngine> Engine;
  std::string Error;
  bool Started = false;

  TRemoteWorld() {
    Started = Server.Start(Dir.Native(), "/tmp", "", Error);
    Factory = MakeRemoteSessionFactory({Server.SocketPath(), 5000});
    Engine = std::make_unique<cvd::testing::TSessionTestEngine>(Language);
    Engine->Parts().Add(Factory);
    CvdEng::Initialize(Engine->Parts());
  }
};

inline TRemoteWorld& World() {
  static TRemoteWorld world;
  return world;
}

// A raw connection with its own requests.
class TRawClient {
 public:
  explicit TRawClient(const std::string& socket) {
    std::string error;
    channel_ = ConnectUnix(socket, error);
  }
  bool Connected() const { return channel_ != nullptr && channel_->IsOpen(); }
  TCvdSocketChannel& Channel() { return *channel_; }
  // The server session of a connect to Path.
  int16_t ConnectTo(const std::string& path, uint16_t version = kProtocolVersion) {
    TCvdFormatter f;
    f.WriteWord(kRequestMarker);
    f.WriteWord(static_cast<uint16_t>(TCommand::Connect));
    f.WriteString(path);
    f.WriteWord(version);
    f.WriteWord(version);
    std::vector<uint8_t> reply;
    if (Exchange(*channel_, f.Bytes(), reply, 5000) != 0) return -999;
    f.StartReading(reply);
    f.ReadCardinal();
    return f.ReadSmallInt();
  }
  // Sends Request and answers the whole reply (empty on none).
  std::vector<uint8_t> Ask(const std::vector<uint8_t>& request) {
    std::vector<uint8_t> reply;
    if (!channel_->Send(request)) return reply;
    (void)channel_->Receive(reply, kMaxMessageSize, 5000);
    return reply;
  }

 private:
  std::unique_ptr<TCvdSocketChannel> channel_;
};

inline std::vector<uint8_t> Request(TCommand command, std::initializer_list<uint16_t> words) {
  TCvdFormatter f;
  f.WriteWord(kRequestMarker);
  f.WriteWord(static_cast<uint16_t>(command));
  for (const uint16_t w : words) f.WriteWord(w);
  return f.Take();
}

}  // namespace cvd::remote::test

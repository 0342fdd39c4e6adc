// cvd-server: the database server. It serves the handle API to remote
// sessions over a Unix socket, each connection with its own session on
// this process's engine, or over TCP with TLS 1.3 to other hosts.
//   cvd-server --config FILE [--socket PATH | --tcp ADDR:PORT] [--root DIR]
//              [--watch-stdin]
// The options override the file's values; TCP needs the certificate and
// key of the file. It prints "ready" on standard output once it listens
// (on TCP "ready tcp PORT", so that port 0 can take a free one); SIGTERM
// or SIGINT close every session and end it with 0. It never prints a password or verifier.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "data/application/application.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/remote/channel.h"
#include "engine/session/remote/server.h"
#include "engine/session/remote/server_config.h"
#include "engine/session/remote/tls_channel.h"
#include "platform/os/message_channel.h"
#include "platform/os/stop_signals.h"

int main(int argc, char** argv) {
  using namespace cvd;
  using namespace cvd::remote;
  std::string configFile, socketPath, tcpAddress, root;
  bool watchStdin = false;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--watch-stdin") {
      watchStdin = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "cvd-server: %s needs a value\n", option.c_str());
      return 2;
    }
    if (option == "--config") configFile = argv[i + 1];
    else if (option == "--socket") socketPath = argv[i + 1];
    else if (option == "--tcp") tcpAddress = argv[i + 1];
    else if (option == "--root") root = argv[i + 1];
    else {
      std::fprintf(stderr, "cvd-server: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  TServerConfig config;
  std::string error;
  if (configFile.empty() || !LoadServerConfig(configFile, config, error)) {
    std::fprintf(stderr, "cvd-server: %s\n", configFile.empty() ? "--config FILE is needed" : error.c_str());
    return 2;
  }
  if (!socketPath.empty() && !tcpAddress.empty()) {
    std::fprintf(stderr, "cvd-server: --socket or --tcp, not both\n");
    return 2;
  }
  if (!socketPath.empty()) config.SocketPath = socketPath;
  if (!tcpAddress.empty()) config.TcpAddress = tcpAddress;
  const bool tcp = !config.TcpAddress.empty() && socketPath.empty();
  if (!root.empty()) config.Root = root;
  if (config.SocketPath.empty()) config.SocketPath = DefaultSocketPath();
  if (config.Root.empty()) {
    std::fprintf(stderr, "cvd-server: no root folder\n");
    return 2;
  }
  // Peers on TCP have no uid to admit them by: the server password is
  // their only login, so a TCP listener without one does not start.
  if (tcp && config.Verifier.empty()) {
    std::fprintf(stderr, "cvd-server: a TCP listener needs a server password (a password line)\n");
    return 2;
  }

  // The signals arrive through a descriptor, on a thread of their own.
  os::BlockStopSignals();

  // The application's engine, with the data exchange: a client's export
  // into an engine table runs here, below the server's root.
  TCvdApplication application;

  std::unique_ptr<TCvdTlsServerContext> tls;
  uint16_t port = 0;
  if (tcp) tls = TCvdTlsServerContext::Load(config.CertificateFile, config.KeyFile, error);
  const int listenFd = tcp ? (tls != nullptr ? ListenTcp(config.TcpAddress, port, error) : -1)
                           : ListenUnix(config.SocketPath, error);
  if (listenFd < 0) {
    std::fprintf(stderr, "cvd-server: %s\n", error.c_str());
    CvdEng::Finalize();
    return 1;
  }
  int exitCode = 0;
  {
    TCvdServer server(config, listenFd, tls.get());
    std::thread waiter([&] {
      // With --watch-stdin the end of standard input (the parent gone) is
      // a stop as well, so that a dead test leaves no server behind.
      os::WaitForStop(watchStdin);
      server.Stop();
    });
    if (tcp) std::printf("ready tcp %u\n", static_cast<unsigned>(port));
    else std::printf("ready\n");
    std::fflush(stdout);
    server.Run();
    // The waiter ends with the signal; Run ended only through it.
    waiter.join();
  }
  if (!tcp) os::RemoveUnixSocket(config.SocketPath);
  CvdEng::Finalize();
  return exitCode;
}

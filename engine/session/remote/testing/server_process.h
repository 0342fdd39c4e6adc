// Test-only: a cvd-server child, started with posix_spawn on a socket and a
// root folder of the test's choosing. The object owns the child's pid: its
// destructor ends the child (SIGTERM, then SIGKILL when it does not go) and
// reaps it, so no test leaves a server behind.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "engine/session/api/api_remote.h"

namespace cvd::remote::testing {

class TCvdServerProcess {
 public:
  TCvdServerProcess() = default;
  ~TCvdServerProcess();
  TCvdServerProcess(const TCvdServerProcess&) = delete;
  TCvdServerProcess& operator=(const TCvdServerProcess&) = delete;

  // Writes a config file (0600) into Dir with Root, the socket Dir/sock/
  // CorvoDBServer and ExtraLines, starts the server and waits up to 10 s
  // for its "ready" line. False with Error set. The server's standard
  // error goes to Dir/server.log.
  bool Start(const std::string& dir, const std::string& root, const std::string& extraLines,
             std::string& error);
  // SIGTERM, and the exit status (-1 when it did not exit normally).
  int Terminate();
  // SIGKILL and reap.
  void Kill();
  pid_t Pid() const { return pid_; }
  const std::string& SocketPath() const { return socket_; }
  const std::string& ConfigPath() const { return config_; }
  const std::string& LogPath() const { return log_; }
  // The port of a server on TCP (0 on the socket).
  uint16_t TcpPort() const { return tcpPort_; }

 private:
  int Wait();
  pid_t pid_ = -1;
  int output_ = -1;
  int lifeline_ = -1;
  std::string socket_;
  std::string config_;
  std::string log_;
  uint16_t tcpPort_ = 0;
};

// The path of the server binary of this build.
const char* ServerBinary();

// One cvd-server child on a socket for the whole test process, started on
// first use with its root at /tmp (where the tests' databases lie), and the
// factory of its sessions, which open on "<place>@localhost"; both live as
// long as the process. A server that does not start is a test failure.
TCvdRemoteSessionFactory& SharedServerFactory();

}  // namespace cvd::remote::testing

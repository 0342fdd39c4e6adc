// The database server's accept loop: one thread per connection, each with
// its own dispatcher (so its own session). A peer whose uid is neither the
// server's nor listed in the configuration is turned away before a byte is
// read; on TCP every connection runs TLS first, on its own thread, and one
// whose handshake fails is closed without a byte of the protocol. Stop ends the loop, wakes every connection (a request already in
// the engine finishes first), closes their sessions and joins the threads.
#pragma once

#include <atomic>
#include <list>
#include <mutex>
#include <thread>

#include "engine/session/remote/server_config.h"
#include "engine/session/remote/tls_channel.h"

namespace cvd::remote {

class TCvdServer {
 public:
  // ListenFd: a listening socket, owned from here on. Tls: a TCP socket's
  // TLS context (null for the Unix socket), owned by the caller.
  TCvdServer(const TServerConfig& config, int listenFd, const TCvdTlsServerContext* tls = nullptr);
  ~TCvdServer();
  TCvdServer(const TCvdServer&) = delete;
  TCvdServer& operator=(const TCvdServer&) = delete;

  // Accepts until Stop; returns when every connection is closed.
  void Run();
  // From any thread, or a signal handler (it only writes to a pipe).
  void Stop() noexcept;
  // The sessions open right now.
  int OpenConnections() const noexcept { return connections_.load(); }

 private:
  struct TConnection {
    int Fd = -1;
    std::thread Thread;
    std::atomic<bool> Done{false};
  };
  void Serve(TConnection& connection);
  bool Admitted(int fd) const;
  void Reap(bool all);

  const TServerConfig& config_;
  int listenFd_;
  const TCvdTlsServerContext* tls_;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::list<TConnection> live_;
  std::atomic<int> connections_{0};
};

}  // namespace cvd::remote

// The database server's accept loop: one thread per connection, each with
// its own dispatcher (so its own session).
//
// Limits against a peer that means harm: at most MaxConnections at once
// and MaxConnectionsPerPeer of one uid (socket) or address (TCP). A new
// connection beyond them takes the place of the oldest one that has not
// logged in (of the same peer when the peer is over its share); when all
// of them have logged in, it is told so (its connect answers -53) and
// closed.
// A request must arrive whole within the request timeout once its first
// byte came; until the client has logged in, its messages are at most
// 64 KiB and the wait for each one is that timeout too. When the process
// runs out of descriptors the loop waits a little and closes the oldest
// connection that has not logged in, instead of trying again at once. A peer whose uid is neither the
// server's nor listed in the configuration is turned away before a byte is
// read; on TCP every connection runs TLS first, on its own thread, and one
// whose handshake fails is closed without a byte of the protocol. Stop ends the loop, wakes every connection (a request already in
// the engine finishes first), closes their sessions and joins the threads.
#pragma once

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "engine/session/remote/channel.h"
#include "engine/session/remote/dispatcher.h"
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
    std::string Peer;
    bool Refused = false;  // over a limit: told so and closed
    bool Shed = false;     // closed to make room
    std::thread Thread;
    std::atomic<bool> Done{false};
    std::atomic<bool> LoggedIn{false};
    // Its login is under way (a TLS handshake or a request has begun to
    // come): such a connection is never the one that makes room.
    std::atomic<bool> Speaking{false};
  };
  void Serve(TConnection& connection);
  void Refuse(TConnection& connection);
  // The peer's name for the limits: "uid N" or its address; empty when
  // the socket does not admit it.
  std::string PeerOf(int fd) const;
  void Reap(bool all);
  static constexpr int kMaxRefusing = 8;
  // Out of descriptors: ends the oldest connection not logged in.
  void ShedOne();
  // Ends Connection (the lock held).
  void ShedLocked(TConnection& connection);
  // The oldest live connection that has said nothing yet, of Peer when
  // given (the lock held); nullptr when there is none. The first bytes of a
  // connection count as soon as they are here, even before its thread has
  // looked: the socket is asked, and only for the connections passed over
  // on the way to the answer.
  TConnection* OldestSilentLocked(const std::string* peer);

  const TServerConfig& config_;
  TCvdListener listener_;
  const TCvdTlsServerContext* tls_;
  std::mutex mutex_;
  std::list<TConnection> live_;
  std::atomic<int> connections_{0};
  TCvdLoginThrottle throttle_;
};

}  // namespace cvd::remote

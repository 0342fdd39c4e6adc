// The accept loop and the thread of each connection.
#include "engine/session/remote/server.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/session/remote/channel.h"
#include "engine/session/remote/dispatcher.h"
#include "engine/session/remote/protocol.h"

namespace cvd::remote {

TCvdServer::TCvdServer(const TServerConfig& config, int listenFd,
                       const TCvdTlsServerContext* tls)
    : config_(config), listener_(listenFd), tls_(tls) {}

TCvdServer::~TCvdServer() {
  Stop();
  Reap(true);
}

void TCvdServer::Stop() noexcept { listener_.Wake(); }

std::string TCvdServer::PeerOf(int fd) const {
  if (tls_ != nullptr) {
    // A TCP peer has no uid; TLS and the server password stand for it, and
    // its address counts for the limits.
    return PeerAddress(fd);
  }
  uid_t uid = 0;
  if (!PeerUid(fd, uid)) return {};
  const bool admitted =
      uid == os::OwnUid() || std::find(config_.AllowedUids.begin(), config_.AllowedUids.end(), uid) !=
                               config_.AllowedUids.end();
  return admitted ? "uid " + std::to_string(uid) : std::string();
}

namespace {

// Messages before the login: a connect, a password, a path.
constexpr uint32_t kMaxMessageBeforeLogin = 64 * 1024;
// How long a client that finished its TLS handshake may take to begin its
// first request and still count as logging in rather than idle.
constexpr int64_t kHandshakeGraceMs = 250;

std::unique_ptr<TCvdSocketChannel> OpenChannel(int fd, const TCvdTlsServerContext* tls,
                                               int timeoutMs) {
  if (tls == nullptr) return std::make_unique<TCvdSocketChannel>(fd);
  // A peer that does not speak TLS, or stalls in the handshake, is
  // dropped here; the reason is not the client's to learn.
  std::string error;
  return tls->Accept(fd, timeoutMs, error);
}

}  // namespace

void TCvdServer::Refuse(TConnection& connection) {
  // The refused peer gets a short time: the handshake, its connect, our no.
  constexpr int kRefusalMs = 2000;
  std::unique_ptr<TCvdSocketChannel> channel = OpenChannel(connection.Fd, tls_, kRefusalMs);
  std::vector<uint8_t> request;
  if (channel != nullptr) channel->SetSendTimeout(kRefusalMs);
  if (channel != nullptr &&
      channel->ReceiveRequest(request, kMaxMessageBeforeLogin, kRefusalMs, kRefusalMs) ==
          TReceive::Ok &&
      request.size() >= 4) {
    const uint8_t reply[] = {static_cast<uint8_t>(kReplyMarker), 0, request[2], request[3],
                             static_cast<uint8_t>(kApiCannotCreateSession & 0xFF),
                             static_cast<uint8_t>((kApiCannotCreateSession >> 8) & 0xFF)};
    (void)channel->Send(reply);
  }
}

void TCvdServer::Serve(TConnection& connection) {
  if (connection.Refused) {
    Refuse(connection);
  } else {
    const int timeout = config_.RequestTimeoutMs;
    // A handshake that has begun is a login under way; one that has not is
    // an idle connection, as is one that finished it and then says nothing.
    std::unique_ptr<TCvdSocketChannel> channel;
    if (tls_ == nullptr || WaitSocket(connection.Fd, false, MonotonicMs() + timeout)) {
      connection.Speaking = tls_ != nullptr;
      channel = OpenChannel(connection.Fd, tls_, timeout);
    }
    if (channel != nullptr) {
      // A reply the client does not read within the same time ends the
      // connection, and its session with it.
      channel->SetSendTimeout(timeout);
      TCvdDispatcher dispatcher(config_, &throttle_, connection.Peer);
      std::vector<uint8_t> request;
      bool first = true;
      // A client that dies, sends something that is no message, or takes
      // too long ends here; its session goes with the dispatcher. One that
      // logged in may rest between requests as long as it likes.
      for (;;) {
        const bool in = dispatcher.LoggedIn();
        // The first request's first byte makes the connection one whose
        // login is under way; a client that finished its handshake sends
        // it at once, and stays one while it does. (Nothing of it waits
        // inside TLS: the handshake reads no record ahead.)
        if (!in && first) {
          first = false;
          const int64_t deadline = MonotonicMs() + timeout;
          if (connection.Speaking &&
              !WaitSocket(connection.Fd, false, std::min(deadline, MonotonicMs() + kHandshakeGraceMs)))
            connection.Speaking = false;
          if (!connection.Speaking) {
            if (!WaitSocket(connection.Fd, false, deadline)) break;
            connection.Speaking = true;
          }
        }
        if (channel->ReceiveRequest(request, in ? kMaxMessageSize : kMaxMessageBeforeLogin,
                                    in ? -1 : timeout, timeout) != TReceive::Ok)
          break;
        bool close = false;
        const std::vector<uint8_t> reply = dispatcher.Handle(request, close);
        connection.LoggedIn = dispatcher.LoggedIn();
        if (!reply.empty() && !channel->Send(reply)) break;
        if (close) break;
      }
      dispatcher.Shutdown();
    }
  }
  {
    std::lock_guard lock(mutex_);
    connection.Fd = -1;  // the channel closed it
  }
  connections_.fetch_sub(1);
  connection.Done = true;
}

void TCvdServer::Reap(bool all) {
  std::list<TConnection> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = live_.begin(); it != live_.end();) {
      if (all || it->Done) {
        // Wakes a connection that waits for its next request.
        if (it->Fd >= 0) ShutdownSocket(it->Fd);
        auto next = std::next(it);
        finished.splice(finished.end(), live_, it);
        it = next;
      } else {
        ++it;
      }
    }
  }
  for (TConnection& c : finished)
    if (c.Thread.joinable()) c.Thread.join();
}

void TCvdServer::ShedLocked(TConnection& connection) {
  connection.Shed = true;
  if (connection.Fd >= 0) ShutdownSocket(connection.Fd);
}

void TCvdServer::ShedOne() {
  std::lock_guard lock(mutex_);
  // The list is in the order of arrival: the first one found is the oldest.
  // Out of descriptors, a login under way goes too if nothing else can.
  if (TConnection* silent = OldestSilentLocked(nullptr)) return ShedLocked(*silent);
  for (TConnection& c : live_) {
    if (!c.Done && !c.Shed && !c.LoggedIn && c.Fd >= 0) return ShedLocked(c);
  }
}

TCvdServer::TConnection* TCvdServer::OldestSilentLocked(const std::string* peer) {
  for (TConnection& c : live_) {
    if (c.Done || c.Shed || c.Refused || c.LoggedIn || c.Speaking || c.Fd < 0) continue;
    if (peer != nullptr && c.Peer != *peer) continue;
    if (os::SocketReadable(c.Fd)) {
      c.Speaking = true;
      continue;
    }
    return &c;
  }
  return nullptr;
}

void TCvdServer::Run() {
  for (;;) {
    const TCvdListener::TEvent event = listener_.Wait(1000);
    if (event == TCvdListener::TEvent::Interrupted) continue;  // Stop comes through the wake
    if (event == TCvdListener::TEvent::Woken) break;
    Reap(false);
    if (event != TCvdListener::TEvent::Connection) continue;
    bool outOfDescriptors = false;
    const int fd = listener_.Accept(outOfDescriptors);
    if (fd < 0) {
      if (outOfDescriptors) {
        // The listener stays readable: trying again at once would spin.
        ShedOne();
        listener_.Pause(100);
      }
      continue;
    }
    std::string peer = PeerOf(fd);
    if (peer.empty()) {
      CloseSocket(fd);
      continue;
    }
    if (tls_ != nullptr) SetNoDelay(fd);
    std::lock_guard lock(mutex_);
    int total = 0, ofPeer = 0, refusing = 0;
    for (TConnection& c : live_) {
      if (c.Done || c.Shed) continue;
      if (c.Refused) {
        ++refusing;
        continue;
      }
      ++total;
      if (c.Peer == peer) ++ofPeer;
    }
    // Full: an idle connection makes room (the peer's own first), so idle
    // connections cannot lock out a client that logs in; only when every
    // place holds a client that logged in or is logging in is the new one
    // refused. One whose login is being read or checked is left to finish
    // it (the request deadline bounds how long that may take).
    TConnection* room = nullptr;
    bool full = false;
    if (ofPeer >= config_.MaxConnectionsPerPeer) {
      full = true;
      room = OldestSilentLocked(&peer);
    } else if (total >= config_.MaxConnections) {
      full = true;
      room = OldestSilentLocked(nullptr);
    }
    if (room != nullptr) ShedLocked(*room);
    const bool over = full && room == nullptr;
    // Refusals take a thread for a moment; a flood of them is simply cut.
    if (over && refusing >= kMaxRefusing) {
      CloseSocket(fd);
      continue;
    }
    TConnection& c = live_.emplace_back();
    c.Fd = fd;
    c.Peer = std::move(peer);
    c.Refused = over;
    connections_.fetch_add(1);
    c.Thread = std::thread([this, &c] { Serve(c); });
  }
  Reap(true);
}

}  // namespace cvd::remote

// The accept loop and the thread of each connection.
#include "engine/session/remote/server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "engine/session/remote/channel.h"
#include "engine/session/remote/dispatcher.h"
#include "engine/session/remote/protocol.h"

namespace cvd::remote {

TCvdServer::TCvdServer(const TServerConfig& config, int listenFd,
                       const TCvdTlsServerContext* tls)
    : config_(config), listenFd_(listenFd), tls_(tls) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

TCvdServer::~TCvdServer() {
  Stop();
  Reap(true);
  if (listenFd_ >= 0) ::close(listenFd_);
  for (const int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void TCvdServer::Stop() noexcept {
  if (wake_[1] >= 0) {
    const char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
  }
}

bool TCvdServer::Admitted(int fd) const {
  // A TCP peer has no uid; TLS and the server password stand for it.
  if (tls_ != nullptr) return true;
  uid_t uid = 0;
  if (!PeerUid(fd, uid)) return false;
  return uid == ::getuid() ||
         std::find(config_.AllowedUids.begin(), config_.AllowedUids.end(), uid) !=
             config_.AllowedUids.end();
}

void TCvdServer::Serve(TConnection& connection) {
  {
    std::unique_ptr<TCvdSocketChannel> channel;
    if (tls_ != nullptr) {
      // A peer that does not speak TLS, or stalls in the handshake, is
      // dropped here; the reason is not the client's to learn.
      std::string error;
      channel = tls_->Accept(connection.Fd, kDefaultReplyTimeoutMs, error);
    } else {
      channel = std::make_unique<TCvdSocketChannel>(connection.Fd);
    }
    if (channel != nullptr) {
      TCvdDispatcher dispatcher(config_);
      std::vector<uint8_t> request;
      // A client that dies or sends something that is no message ends
      // here; its session goes with the dispatcher.
      while (channel->Receive(request, kMaxMessageSize, -1) == TReceive::Ok) {
        bool close = false;
        const std::vector<uint8_t> reply = dispatcher.Handle(request, close);
        if (!reply.empty() && !channel->Send(reply)) break;
        if (close) break;
      }
      dispatcher.Shutdown();
    }
    std::lock_guard lock(mutex_);
    connection.Fd = -1;  // the channel closes it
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
        if (it->Fd >= 0) ::shutdown(it->Fd, SHUT_RDWR);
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

void TCvdServer::Run() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, 1000);
    if (ready < 0) continue;  // a signal; Stop comes through the pipe
    if (fds[1].revents != 0) break;
    Reap(false);
    if (ready <= 0 || (fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (!Admitted(fd)) {
      ::close(fd);
      continue;
    }
    if (tls_ != nullptr) {
      const int one = 1;
      (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
    std::lock_guard lock(mutex_);
    TConnection& c = live_.emplace_back();
    c.Fd = fd;
    connections_.fetch_add(1);
    c.Thread = std::thread([this, &c] { Serve(c); });
  }
  Reap(true);
}

}  // namespace cvd::remote

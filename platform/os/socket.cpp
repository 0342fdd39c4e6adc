// TCP sockets, their waits and sends, and the server's listener.
#include "platform/os/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/os/message_channel.h"

namespace cvd::os {

// ---- TCP -----------------------------------------------------------------------

int ConnectTcp(const std::string& host, uint16_t port, int64_t deadline, std::string& error) {
  // AF_UNSPEC asks for IPv4 and IPv6 addresses alike; the loop below tries them in the order the
  // resolver gives and stops at the first that connects.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int r = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
      r != 0) {
    error = "cannot find host " + host + ": " + ::gai_strerror(r);
    return -1;
  }
  // Set before the attempts, so error holds text even when the connection succeeds; only the
  // return value tells the outcome.
  error = "cannot connect to " + host + ":" + std::to_string(port);
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    bool connected = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
    // A non-blocking connect normally reports EINPROGRESS and finishes later. The deadline is a
    // point in time, so all addresses share it rather than getting a full wait each.
    if (!connected && errno == EINPROGRESS && WaitSocket(fd, true, deadline)) {
      // Writable only means that the attempt is over. SO_ERROR tells whether it succeeded, and
      // otherwise gives the reason.
      int soError = 0;
      socklen_t len = sizeof(soError);
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0;
      if (soError != 0) error += std::string(": ") + std::strerror(soError);
    }
    if (!connected) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd >= 0) SetNoDelay(fd);
  return fd;
}

int ListenTcp(const std::string& address, uint16_t& boundPort, std::string& error) {
  // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:5000"
  // gives host "[::1]", then "::1" without brackets, and port "5000".
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon + 1 == address.size()) {
    error = "a TCP address is ADDR:PORT, not " + address;
    return -1;
  }
  std::string host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // With AI_PASSIVE, the null host passed for an empty ADDR means the wildcard address rather than
  // loopback.
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (const int r = ::getaddrinfo(host.empty() ? nullptr : host.c_str(),
                                  address.c_str() + colon + 1, &hints, &found);
      r != 0) {
    error = "cannot use " + address + ": " + ::gai_strerror(r);
    return -1;
  }
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // SO_REUSEADDR lets a restarted server bind its port while old connections still linger in
    // TIME_WAIT.
    const int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 64) != 0) {
      error = "cannot listen on " + address + ": " + std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) return -1;
  // Asks the socket itself for its port, because with port 0 the kernel has chosen one. The port
  // is in network byte order, hence ntohs.
  sockaddr_storage bound{};
  socklen_t len = sizeof(bound);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  boundPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return fd;
}

bool IsAddressLiteral(const std::string& host) {
  // Only a buffer for the parsed bytes, large enough for both families. "::1" passes; "localhost"
  // and the bracketed "[::1]" do not.
  in6_addr any;
  return ::inet_pton(AF_INET, host.c_str(), &any) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), &any) == 1;
}

std::string PeerAddress(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  // Sized for the longest IPv6 text, so IPv4 fits as well; "?" stays when the peer is gone or of
  // another family.
  char text[INET6_ADDRSTRLEN] = "?";
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    if (address.ss_family == AF_INET)
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof(text));
    else if (address.ss_family == AF_INET6)
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text,
                  sizeof(text));
  }
  return text;
}

void SetNoDelay(int fd) noexcept {
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

// ---- a socket's bytes ------------------------------------------------------------

bool SetNonBlocking(int fd) noexcept {
  // The flags are read first because F_SETFL replaces the whole set.
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a signal. Fewer bytes than size may be
// sent, so the caller has to go on from there.
ssize_t SendSome(int fd, const void* data, size_t size, bool& wouldBlock) noexcept {
  ssize_t n;
  do n = ::send(fd, data, size, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  wouldBlock = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  return n;
}

ssize_t ReceiveSome(int fd, void* data, size_t size, bool& wouldBlock) noexcept {
  ssize_t n;
  do n = ::recv(fd, data, size, 0);
  while (n < 0 && errno == EINTR);
  wouldBlock = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  return n;
}

bool WaitSocket(int fd, bool forWrite, int64_t deadline) noexcept {
  for (;;) {
    int wait = -1;
    if (deadline >= 0) {
      // Worked out again on each round, so signals cannot stretch the wait: with a deadline of
      // 5000, a wait begun at 4800 lasts 200 ms, and after a signal at 4900 only 100.
      const int64_t left = deadline - MonotonicMs();
      if (left <= 0) return false;
      wait = static_cast<int>(std::min<int64_t>(left, INT32_MAX));
    }
    pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    const int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    // An error or hang-up also counts as ready; the send or receive that follows reports it.
    return ready > 0;
  }
}

bool SocketReadable(int fd) noexcept {
  pollfd p{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

void ShutdownSocket(int fd) noexcept { (void)::shutdown(fd, SHUT_RDWR); }

void CloseSocket(int fd) noexcept { (void)::close(fd); }

// F_DUPFD_CLOEXEC sets close-on-exec in the same step; a plain dup() would clear it on the new
// descriptor.
int DuplicateSocket(int fd) noexcept { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

// ---- the server's listener ---------------------------------------------------------

TCvdListener::TCvdListener(int listenFd) noexcept : listenFd_(listenFd) {
  // O_NONBLOCK keeps Wake from blocking on a full pipe. If no pipe can be made, the -1 entries
  // make poll skip it and Wake do nothing.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

TCvdListener::~TCvdListener() {
  if (listenFd_ >= 0) ::close(listenFd_);
  for (const int fd : wake_)
    if (fd >= 0) ::close(fd);
}

TCvdListener::TEvent TCvdListener::Wait(int timeoutMs) noexcept {
  pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  const int ready = ::poll(fds, 2, timeoutMs);
  if (ready < 0) return TEvent::Interrupted;
  if (ready == 0) return TEvent::Nothing;
  // The wake-up is tested first, so it wins over a connection that arrived with it. Its byte is
  // not read here, which keeps every later Wait woken too.
  if (fds[1].revents != 0) return TEvent::Woken;
  return (fds[0].revents & POLLIN) != 0 ? TEvent::Connection : TEvent::Nothing;
}

int TCvdListener::Accept(bool& outOfDescriptors) noexcept {
  const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  // Other failures, such as a connection aborted before it was accepted, return -1 with this
  // false, so the caller need not Pause for them.
  outOfDescriptors =
      fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM);
  return fd;
}

void TCvdListener::Pause(int ms) noexcept {
  // The listening socket is left out on purpose: the connection still pending there would end the
  // poll at once and turn the pause into a busy loop.
  pollfd wake{wake_[0], POLLIN, 0};
  (void)::poll(&wake, 1, ms);
}

void TCvdListener::Wake() noexcept {
  if (wake_[1] >= 0) {
    // One byte is enough, and a write refused by a full pipe loses nothing, since the pipe is
    // readable already. write() may be called from a signal handler.
    const char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
  }
}

}  // namespace cvd::os

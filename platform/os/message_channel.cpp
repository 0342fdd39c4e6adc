// The stream channel, the local socket's directory and peer checks.
#include "platform/os/message_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace cvd::os {

// Deadlines are sums on this clock, which setting the system time does not move, so a pending wait
// neither stretches nor expires early.
int64_t MonotonicMs() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void TCvdSocketChannel::Close() {
  // The -1 left behind makes a second call do nothing, as when the destructor runs after a failed
  // Send has already closed the channel.
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool TCvdSocketChannel::WriteAll(const uint8_t* from, size_t size, int64_t deadline) {
  while (size > 0) {
    // MSG_NOSIGNAL: a peer gone away is an answer, not a signal. With a
    // deadline the send does not block: a peer that never reads would
    // hold it for ever.
    const ssize_t n =
        ::send(fd_, from, size, MSG_NOSIGNAL | (deadline >= 0 ? MSG_DONTWAIT : 0));
    if (n < 0 && errno == EINTR) continue;
    // With a deadline a full socket buffer shows up here: poll waits for room for the time left,
    // then the send is tried again.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && deadline >= 0) {
      const int64_t left = deadline - MonotonicMs();
      if (left <= 0) return false;
      pollfd p{fd_, POLLOUT, 0};
      // A poll that timed out or was interrupted also goes round again; the deadline check above
      // then ends the loop.
      if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
      continue;
    }
    if (n <= 0) return false;
    from += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The wait is worked out anew before each poll, so a peer that trickles single bytes cannot extend
// the deadline.
TReceive TCvdSocketChannel::ReadAll(uint8_t* into, size_t size, int64_t deadline) {
  while (size > 0) {
    int wait = -1;
    if (deadline >= 0) {
      const int64_t left = deadline - MonotonicMs();
      if (left <= 0) return TReceive::Timeout;
      wait = static_cast<int>(left);
    }
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return TReceive::Closed;
    if (ready == 0) return TReceive::Timeout;
    const ssize_t n = ::recv(fd_, into, size, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // 0 means the peer has shut down its side; in the middle of a message that counts as Closed
    // too, and the bytes read so far are of no use.
    if (n <= 0) return TReceive::Closed;
    into += n;
    size -= static_cast<size_t>(n);
  }
  return TReceive::Ok;
}

bool TCvdSocketChannel::Send(std::span<const uint8_t> message) {
  if (fd_ < 0) return false;
  uint8_t head[4];
  const auto size = static_cast<uint32_t>(message.size());
  // Lowest byte first: a size of 300 (0x12C) goes out as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) head[i] = static_cast<uint8_t>(size >> (8 * i));
  // One deadline covers head and body together, not each of them.
  const int64_t deadline = sendTimeoutMs_ < 0 ? -1 : MonotonicMs() + sendTimeoutMs_;
  if (WriteAll(head, 4, deadline) && WriteAll(message.data(), message.size(), deadline)) return true;
  // Part of the message may be out already; anything sent after it would be read as the rest of
  // its body.
  Close();
  return false;
}

TReceive TCvdSocketChannel::Receive(std::vector<uint8_t>& message, uint32_t max, int timeoutMs) {
  if (fd_ < 0) return TReceive::Closed;
  const int64_t deadline = timeoutMs < 0 ? -1 : MonotonicMs() + timeoutMs;
  uint8_t head[4];
  TReceive r = ReadAll(head, 4, deadline);
  if (r == TReceive::Ok) {
    // The top byte is widened to unsigned before its shift, since 128 or more would reach the sign
    // bit of an int.
    const uint32_t size = head[0] | (head[1] << 8) | (head[2] << 16) |
                          (static_cast<uint32_t>(head[3]) << 24);
    // Sized only from a length that passed its check.
    if (size == 0 || size > max) {
      r = TReceive::TooLarge;
    } else {
      message.resize(size);
      r = ReadAll(message.data(), size, deadline);
    }
  }
  if (r != TReceive::Ok) {
    message.clear();
    Close();
  }
  return r;
}

TReceive TCvdSocketChannel::ReceiveRequest(std::vector<uint8_t>& message, uint32_t max,
                                           int idleMs, int requestMs) {
  message.clear();
  if (fd_ < 0) return TReceive::Closed;
  uint8_t head[4];
  // Only one byte is read under the idle limit, so the request's own time starts when the peer
  // begins to send, not while it is silent.
  TReceive r = ReadAll(head, 1, idleMs < 0 ? -1 : MonotonicMs() + idleMs);
  const int64_t deadline = MonotonicMs() + requestMs;
  if (r == TReceive::Ok) r = ReadAll(head + 1, 3, deadline);
  if (r == TReceive::Ok) {
    const uint32_t size = head[0] | (head[1] << 8) | (head[2] << 16) |
                          (static_cast<uint32_t>(head[3]) << 24);
    if (size == 0 || size > max) r = TReceive::TooLarge;
    constexpr size_t kStep = 64 * 1024;
    // A size of 150000 is read as 65536, 65536 and 18928 bytes; a refused size or a failed piece
    // ends the loop through r.
    for (size_t got = 0; r == TReceive::Ok && got < size;) {
      const size_t piece = std::min<size_t>(kStep, size - got);
      message.resize(got + piece);
      r = ReadAll(message.data() + got, piece, deadline);
      got += piece;
    }
  }
  if (r != TReceive::Ok) {
    message.clear();
    // clear alone would keep the capacity grown for the failed request.
    message.shrink_to_fit();
    Close();
  }
  return r;
}

// ---- the local socket ----------------------------------------------------------

std::string DefaultSocketPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A variable that is set but empty counts as unset.
  std::string dir = runtime != nullptr && *runtime != '\0'
                        ? std::string(runtime) + "/corvodb"
                        : "/tmp/corvodb-" + std::to_string(::getuid());
  return dir + "/CorvoDBServer";
}

bool PeerUid(int fd, uid_t& uid) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  uid = cred.uid;
  return true;
}

uid_t OwnUid() noexcept { return ::getuid(); }

namespace {

bool FillAddress(const std::string& path, sockaddr_un& address, std::string& error) {
  address = {};
  address.sun_family = AF_UNIX;
  // The path needs room for its closing zero, so one that exactly fills sun_path is refused.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) {
    error = "socket path empty or too long";
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// "/run/x/s" gives "/run/x", "/s" gives "/", and a bare "s" gives ".".
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int ListenUnix(const std::string& path, std::string& error) {
  sockaddr_un address;
  if (!FillAddress(path, address, error)) return -1;
  const std::string dir = DirectoryOf(path);
  // Only the last directory is made, its parent must exist. One already there is judged by the
  // check that follows.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot make " + dir + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  // lstat does not follow links, so a symbolic link in the directory's place fails the test. Mode
  // 0750 fails as well: 0750 & 077 leaves 050.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != OwnUid() ||
      (st.st_mode & 077) != 0) {
    error = dir + " is not a directory of this user closed to others (0700)";
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  // A socket file left by a server that died; the directory is ours alone.
  ::unlink(path.c_str());
  // bind creates the socket file and fails if the name exists, hence the unlink before it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 64) != 0) {
    // The text is built before close, which may change errno.
    error = "cannot listen on " + path + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

void RemoveUnixSocket(const std::string& path) { ::unlink(path.c_str()); }

std::unique_ptr<TCvdSocketChannel> ConnectUnix(const std::string& path, std::string& error) {
  sockaddr_un address;
  if (!FillAddress(path, address, error)) return nullptr;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  // From here the channel owns fd, so the error returns below close it without a call of their
  // own.
  auto channel = std::make_unique<TCvdSocketChannel>(fd);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    error = "cannot connect to " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  uid_t uid = 0;
  // Checked before the caller gets the channel, so no message can reach a server of another uid;
  // an unknown uid is refused likewise.
  if (!PeerUid(fd, uid) || uid != OwnUid()) {
    error = "the server at " + path + " runs under another user";
    return nullptr;
  }
  return channel;
}

}  // namespace cvd::os

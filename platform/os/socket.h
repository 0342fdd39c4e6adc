// Network sockets for the database server and its remote sessions: TCP
// connects and listeners, the waits of a non-blocking socket, sends that
// never raise SIGPIPE, and the listener of the server's accept loop with
// its wake-up. Descriptors are plain ints; every one made here is
// close-on-exec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/types.h>

namespace cvd::os {

// ---- TCP -----------------------------------------------------------------------
// A TCP connection to Host:Port within Deadline (a MonotonicMs time, or
// negative for none), non-blocking, with Nagle off; -1 with Error set.
int ConnectTcp(const std::string& host, uint16_t port, int64_t deadline, std::string& error);
// Listens on ADDR:PORT ("[v6]:port" for IPv6; an empty ADDR is every
// address; port 0 takes a free one, given back in BoundPort). The
// listening fd, or -1 with Error set.
int ListenTcp(const std::string& address, uint16_t& boundPort, std::string& error);
// Host is an IPv4 or IPv6 address rather than a name.
bool IsAddressLiteral(const std::string& host);
// The text of a TCP peer's address; "?" when unknown.
std::string PeerAddress(int fd);
void SetNoDelay(int fd) noexcept;

// ---- a socket's bytes ------------------------------------------------------------
bool SetNonBlocking(int fd) noexcept;
// One send or receive (interrupted calls are repeated): the bytes moved,
// 0 at the peer's end (receive), or -1; WouldBlock tells a non-blocking
// socket that had no room or nothing to read from a failure.
ssize_t SendSome(int fd, const void* data, size_t size, bool& wouldBlock) noexcept;
ssize_t ReceiveSome(int fd, void* data, size_t size, bool& wouldBlock) noexcept;
// Waits until Fd can be written (ForWrite) or read, until Deadline (a
// MonotonicMs time, or negative for none), over signals; false on the
// deadline or a failure.
bool WaitSocket(int fd, bool forWrite, int64_t deadline) noexcept;
// Whether Fd has something to read (or its peer has gone) right now,
// without waiting.
bool SocketReadable(int fd) noexcept;
// Ends both directions: a thread blocked on the socket wakes up.
void ShutdownSocket(int fd) noexcept;
void CloseSocket(int fd) noexcept;
// A second descriptor of the same socket (close-on-exec), or -1: shutting
// it down ends the socket for every descriptor, and it stays a valid number
// while the first one is closed and its number given to something else.
int DuplicateSocket(int fd) noexcept;

// ---- the server's listener ---------------------------------------------------------
// A listening socket (owned) and a wake-up that Wake sets from any thread
// or from a signal handler.
class TCvdListener {
 public:
  explicit TCvdListener(int listenFd) noexcept;
  ~TCvdListener();
  TCvdListener(const TCvdListener&) = delete;
  TCvdListener& operator=(const TCvdListener&) = delete;

  enum class TEvent : uint8_t { Nothing, Interrupted, Connection, Woken };
  // Waits at most TimeoutMs for a connection or the wake-up (Interrupted:
  // a signal came first). Once woken, it stays woken.
  TEvent Wait(int timeoutMs) noexcept;
  // The next connection (close-on-exec), or -1; OutOfDescriptors when the
  // process or the system ran out of descriptors or memory for it.
  int Accept(bool& outOfDescriptors) noexcept;
  // Waits at most Ms unless woken: the pause before an accept is tried
  // again when descriptors ran out.
  void Pause(int ms) noexcept;
  void Wake() noexcept;

 private:
  int listenFd_;
  int wake_[2] = {-1, -1};
};

}  // namespace cvd::os

// The message channel between a remote session and its server: one stream
// socket that carries whole messages, each after its u32 length
// (little-endian), so that a message boundary survives any read size and
// no kernel message limit applies.
//
// On the local host the socket is a Unix domain socket in a directory that
// only its owner may enter (0700); both ends ask the kernel who the other
// one is (SO_PEERCRED): the client talks only to a server of its own uid,
// so nobody can take the socket's name first, and the server admits only
// the uids of its list.
//
// A channel that times out, reads a length of 0 or above its limit, or
// loses its peer, is closed: a late reply can never be taken for the reply
// to the next request.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <sys/types.h>

namespace cvd::os {

enum class TReceive : uint8_t { Ok, Timeout, Closed, TooLarge };

class IMessageChannel {
 public:
  virtual ~IMessageChannel() = default;
  // False when the message did not go out whole; the channel is closed.
  virtual bool Send(std::span<const uint8_t> message) = 0;
  // One whole message of at most Max bytes within TimeoutMs (negative:
  // wait without end).
  virtual TReceive Receive(std::vector<uint8_t>& message, uint32_t max, int timeoutMs) = 0;
  virtual bool IsOpen() const = 0;
  virtual void Close() = 0;
};

// A channel over a connected stream socket; owns Fd.
class TCvdSocketChannel : public IMessageChannel {
 public:
  explicit TCvdSocketChannel(int fd) noexcept : fd_(fd) {}
  ~TCvdSocketChannel() override { Close(); }
  TCvdSocketChannel(const TCvdSocketChannel&) = delete;
  TCvdSocketChannel& operator=(const TCvdSocketChannel&) = delete;

  bool Send(std::span<const uint8_t> message) override;
  TReceive Receive(std::vector<uint8_t>& message, uint32_t max, int timeoutMs) override;
  bool IsOpen() const override { return fd_ >= 0; }
  void Close() override;
  int Fd() const noexcept { return fd_; }
  // How long one Send may wait for a peer that does not read (negative:
  // without end, the default); after it the message counts as not sent.
  void SetSendTimeout(int timeoutMs) noexcept { sendTimeoutMs_ = timeoutMs; }

  // The server's read of one request: its first byte may take IdleMs
  // (negative: without end), the rest must follow within RequestMs of it.
  // The message grows as its bytes arrive, never ahead of them by more
  // than one step, so an announced length alone costs no memory.
  TReceive ReceiveRequest(std::vector<uint8_t>& message, uint32_t max, int idleMs, int requestMs);

 protected:
  // Read or write exactly Size bytes before Deadline (a monotonic time in
  // ms, or negative for none). A channel with another layer on the socket
  // (TLS) overrides these two and keeps the framing.
  virtual TReceive ReadAll(uint8_t* into, size_t size, int64_t deadline);
  virtual bool WriteAll(const uint8_t* from, size_t size, int64_t deadline);

 private:
  int fd_;
  int sendTimeoutMs_ = -1;
};

// ---- the local socket ----------------------------------------------------------
// The default place: $XDG_RUNTIME_DIR/corvodb/CorvoDBServer, else below
// /tmp in a directory named after the uid.
std::string DefaultSocketPath();

// Binds and listens on Path, making its directory 0700 when missing and
// refusing a directory that is not the caller's own or that others may
// enter. The listening fd, or -1 with Error set.
int ListenUnix(const std::string& path, std::string& error);
// Removes the socket file ListenUnix made, once its listener is closed.
void RemoveUnixSocket(const std::string& path);

// Connects to Path and checks that the server runs under the caller's
// uid; null with Error set otherwise.
std::unique_ptr<TCvdSocketChannel> ConnectUnix(const std::string& path, std::string& error);

// The uid of the peer of a connected Unix socket; false when unknown.
bool PeerUid(int fd, uid_t& uid);
// The uid this process runs under: the peer a server trusts by default.
uid_t OwnUid() noexcept;

// Monotonic milliseconds.
int64_t MonotonicMs() noexcept;

}  // namespace cvd::os

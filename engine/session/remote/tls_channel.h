// The channel to a server on another host: TCP carrying TLS 1.3 (libssl),
// with the same framing as the local socket (a u32 length before each
// message) inside the encrypted stream.
//
// TLS is never optional on TCP: a handshake that fails, a peer that
// speaks another version or clear text, or a server certificate that does
// not verify ends the connection; nothing is ever sent unencrypted. The
// client trusts what its settings name: a CA file, or one pinned
// certificate (the server must present exactly that one); with neither,
// the system's trust store. The certificate must name the host the client
// asked for (its DNS name or its IP address).
//
// The socket is non-blocking underneath, so that the reply timeout holds
// inside TLS records as well; writes never raise SIGPIPE.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/session/remote/channel.h"

struct ssl_st;
struct ssl_ctx_st;

namespace cvd::remote {

// What a client trusts. Both empty: the system's trust store.
struct TTlsTrust {
  std::string CaFile;             // PEM, the CAs that may sign the server
  std::string PinnedCertificate;  // PEM, the one certificate accepted
};

class TCvdTlsChannel final : public TCvdSocketChannel {
 public:
  // Owns Fd and Ssl (whose handshake is done).
  TCvdTlsChannel(int fd, ssl_st* ssl) noexcept : TCvdSocketChannel(fd), ssl_(ssl) {}
  ~TCvdTlsChannel() override { Close(); }
  void Close() override;

 protected:
  TReceive ReadAll(uint8_t* into, size_t size, int64_t deadline) override;
  bool WriteAll(const uint8_t* from, size_t size, int64_t deadline) override;

 private:
  ssl_st* ssl_;
  bool broken_ = false;  // a fatal TLS error: no close_notify after it
};

// The server's side: its certificate (chain) and key, TLS 1.3 only.
class TCvdTlsServerContext {
 public:
  ~TCvdTlsServerContext();
  TCvdTlsServerContext(const TCvdTlsServerContext&) = delete;
  TCvdTlsServerContext& operator=(const TCvdTlsServerContext&) = delete;

  // Null with Error set: a file missing or unreadable, a key that others
  // may read or that does not match the certificate.
  static std::unique_ptr<TCvdTlsServerContext> Load(const std::string& certificateFile,
                                                    const std::string& keyFile, std::string& error);
  // The handshake on an accepted Fd (owned from here on) within TimeoutMs;
  // null with Error set when it fails.
  std::unique_ptr<TCvdTlsChannel> Accept(int fd, int timeoutMs, std::string& error) const;

 private:
  explicit TCvdTlsServerContext(ssl_ctx_st* ctx) noexcept : ctx_(ctx) {}
  ssl_ctx_st* ctx_;
};

// Connects to Host:Port and runs the handshake within TimeoutMs; null with
// Error set when the host cannot be reached or the server is not trusted.
std::unique_ptr<TCvdTlsChannel> ConnectTls(const std::string& host, uint16_t port,
                                           const TTlsTrust& trust, int timeoutMs,
                                           std::string& error);


}  // namespace cvd::remote

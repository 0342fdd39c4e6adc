// The TLS channel: the socket under libssl, the two contexts, the TCP
// connect and listen.
#include "engine/session/remote/tls_channel.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/os/directory.h"

namespace cvd::remote {

namespace {

// ---- a socket BIO that never raises SIGPIPE ------------------------------------------
// libssl's own socket BIO writes with write(2); a peer gone away would
// kill a client process that does not ignore SIGPIPE.

int Fd(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

// Called by libssl for outgoing bytes. The retry flag is what makes SSL_get_error answer
// SSL_ERROR_WANT_WRITE instead of a fatal error when the socket is full; flags left from an
// earlier call are cleared first, or a real failure would look like a retry.
int BioWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  bool wouldBlock = false;
  const ssize_t n = SendSome(Fd(bio), data, static_cast<size_t>(size), wouldBlock);
  if (wouldBlock) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int BioRead(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  bool wouldBlock = false;
  const ssize_t n = ReceiveSome(Fd(bio), data, static_cast<size_t>(size), wouldBlock);
  if (wouldBlock) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

// The BIO buffers nothing, so a flush has nothing to do but must report success: libssl flushes
// during the handshake and takes 0 as a failure.
long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

// A BIO not marked as initialised is refused by BIO_read and BIO_write. The descriptor itself is
// put in later by NewSsl.
int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// Built once, on first use, and shared by all BIOs. It sets no destroy callback, so freeing a BIO
// leaves the descriptor open; closing that is left to the channel.
const BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                 "cvd socket");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioControl);
    BIO_meth_set_create(m, BioCreate);
    return m;
  }();
  return method;
}

// Reports the oldest entry of this thread's error queue and drops the rest, so that none of them
// colours a later call.
std::string TlsError(const char* what) {
  std::string text = what;
  if (const unsigned long e = ERR_get_error(); e != 0) {
    char buffer[256];
    ERR_error_string_n(e, buffer, sizeof(buffer));
    text += std::string(": ") + buffer;
  }
  ERR_clear_error();
  return text;
}

// Waits until the socket can go on with what libssl asked for; false on
// the deadline (negative: none) or an error.
bool WaitFor(int fd, int sslError, int64_t deadline) {
  return WaitSocket(fd, sslError == SSL_ERROR_WANT_WRITE, deadline);
}

// SSL on Fd with the BIO above, or null.
SSL* NewSsl(SSL_CTX* ctx, int fd) {
  SSL* ssl = SSL_new(ctx);
  BIO* bio = ssl != nullptr ? BIO_new(SocketMethod()) : nullptr;
  // One test covers both failures, since the BIO stays null when the SSL is; SSL_free accepts
  // null.
  if (bio == nullptr) {
    SSL_free(ssl);
    return nullptr;
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  // Given the same BIO for reading and writing, the SSL takes over a single reference, and
  // SSL_free releases it.
  SSL_set_bio(ssl, bio, bio);
  return ssl;
}

// Runs the handshake to its end within TimeoutMs.
bool Handshake(SSL* ssl, int fd, int timeoutMs) {
  // The deadline is a fixed point in time, so many short waits cannot add up to more than the
  // timeout.
  const int64_t deadline = timeoutMs < 0 ? -1 : MonotonicMs() + timeoutMs;
  for (;;) {
    // SSL_get_error also looks at the thread's error queue; a stale entry would turn a plain "want
    // read" into a fatal error.
    ERR_clear_error();
    const int r = SSL_do_handshake(ssl);
    if (r == 1) return true;
    const int e = SSL_get_error(ssl, r);
    if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || !WaitFor(fd, e, deadline))
      return false;
  }
}

bool TlsOnly(SSL_CTX* ctx) {
  return SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) == 1 &&
         SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1;
}

}  // namespace

// ---- the channel ---------------------------------------------------------------------

void TCvdTlsChannel::Close() {
  if (ssl_ != nullptr) {
    // One close_notify, without waiting for the peer's.
    if (!broken_ && Fd() >= 0) {
      ERR_clear_error();
      (void)SSL_shutdown(ssl_);
    }
    // The SSL goes before the socket, because the shutdown above still writes through the
    // descriptor. With ssl_ null, a second Close, such as the destructor's, skips this part.
    SSL_free(ssl_);
    ssl_ = nullptr;
    ERR_clear_error();
  }
  TCvdSocketChannel::Close();
}

// Ok means that all bytes arrived. If 10 are wanted and a record brings 4, the first turn moves
// into by 4 and the second asks for the other 6. On Timeout or Closed, bytes already read are
// consumed, so the stream cannot be taken up again at a message's start.
TReceive TCvdTlsChannel::ReadAll(uint8_t* into, size_t size, int64_t deadline) {
  if (ssl_ == nullptr) return TReceive::Closed;
  while (size > 0) {
    size_t n = 0;
    ERR_clear_error();
    const int r = SSL_read_ex(ssl_, into, size, &n);
    if (r == 1) {
      into += n;
      size -= n;
      continue;
    }
    const int e = SSL_get_error(ssl_, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      if (!WaitFor(Fd(), e, deadline)) {
        // WaitFor returns false for the deadline and for a socket error alike; the clock tells
        // them apart.
        if (deadline >= 0 && MonotonicMs() >= deadline) return TReceive::Timeout;
        return TReceive::Closed;
      }
      continue;
    }
    // SSL_ERROR_ZERO_RETURN is the peer's close_notify, an orderly end that Close may still
    // answer. After other errors SSL_shutdown must not be called.
    if (e != SSL_ERROR_ZERO_RETURN) broken_ = true;
    return TReceive::Closed;
  }
  return TReceive::Ok;
}

// After a "want" error libssl expects the same write to be repeated, so from and size move only on
// success.
bool TCvdTlsChannel::WriteAll(const uint8_t* from, size_t size, int64_t deadline) {
  if (ssl_ == nullptr) return false;
  while (size > 0) {
    size_t n = 0;
    ERR_clear_error();
    const int r = SSL_write_ex(ssl_, from, size, &n);
    if (r == 1) {
      from += n;
      size -= n;
      continue;
    }
    const int e = SSL_get_error(ssl_, r);
    if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && WaitFor(Fd(), e, deadline))
      continue;
    // A timeout counts as broken here, unlike in ReadAll: part of a record may already be out, and
    // no close_notify can follow it.
    broken_ = true;
    return false;
  }
  return true;
}

// ---- the server's context ------------------------------------------------------------

TCvdTlsServerContext::~TCvdTlsServerContext() { SSL_CTX_free(ctx_); }

std::unique_ptr<TCvdTlsServerContext> TCvdTlsServerContext::Load(
    const std::string& certificateFile, const std::string& keyFile, std::string& error) {
  if (certificateFile.empty() || keyFile.empty()) {
    error = "TLS needs a certificate and a key file";
    return nullptr;
  }
  uint32_t mode = 0;
  if (!os::PathMode(keyFile, mode)) {
    error = "no key file " + keyFile;
    return nullptr;
  }
  // Any permission bit for group or others refuses the key: 0640 & 077 leaves 040, while 0600
  // leaves 0.
  if ((mode & 077) != 0) {
    error = "the key file " + keyFile + " is open to group or others (chmod 600)";
    return nullptr;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) {
    error = TlsError("no TLS context");
    return nullptr;
  }
  // The object owns ctx from here on, so the early returns below free it.
  std::unique_ptr<TCvdTlsServerContext> context(new TCvdTlsServerContext(ctx));
  if (!TlsOnly(ctx)) {
    error = TlsError("TLS 1.3 not available");
    return nullptr;
  }
  if (SSL_CTX_use_certificate_chain_file(ctx, certificateFile.c_str()) != 1) {
    error = TlsError(("cannot load the certificate " + certificateFile).c_str());
    return nullptr;
  }
  // The certificate must be loaded first, as the key is checked against it.
  if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    error = TlsError(("cannot load the key " + keyFile + " for the certificate").c_str());
    return nullptr;
  }
  return context;
}

std::unique_ptr<TCvdTlsChannel> TCvdTlsServerContext::Accept(int fd, int timeoutMs,
                                                             std::string& error) const {
  // The descriptor must be non-blocking before the handshake; a blocking read inside libssl would
  // not notice the deadline.
  SSL* ssl = SetNonBlocking(fd) ? NewSsl(ctx_, fd) : nullptr;
  if (ssl == nullptr) {
    // No channel owns the descriptor yet, so it is closed by hand; after the next step, the
    // channel's destructor does that.
    CloseSocket(fd);
    error = TlsError("no TLS session");
    return nullptr;
  }
  auto channel = std::make_unique<TCvdTlsChannel>(fd, ssl);
  SSL_set_accept_state(ssl);
  if (!Handshake(ssl, fd, timeoutMs)) {
    error = TlsError("TLS handshake failed");
    return nullptr;
  }
  return channel;
}

// ---- the client ----------------------------------------------------------------------

namespace {

// Reads the first certificate in the file. Null, for a file that does not open or parse, counts as
// a mismatch in ConnectTls.
X509* ReadCertificate(const std::string& file) {
  FILE* in = std::fopen(file.c_str(), "re");
  if (in == nullptr) return nullptr;
  X509* certificate = PEM_read_X509(in, nullptr, nullptr, nullptr);
  std::fclose(in);
  return certificate;
}

// A client context that trusts what Trust names; null with Error set.
SSL_CTX* ClientContext(const TTlsTrust& trust, std::string& error) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr || !TlsOnly(ctx)) {
    error = TlsError("no TLS 1.3 context");
    SSL_CTX_free(ctx);
    return nullptr;
  }
  bool ok = true;
  if (!trust.PinnedCertificate.empty()) {
    // The pinned certificate is the anchor the chain must end in, even
    // when it is not a CA's; that it is the server's own is checked after
    // the handshake.
    ok = SSL_CTX_load_verify_locations(ctx, trust.PinnedCertificate.c_str(), nullptr) == 1 &&
         X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(ctx), X509_V_FLAG_PARTIAL_CHAIN) == 1;
  } else if (!trust.CaFile.empty()) {
    ok = SSL_CTX_load_verify_locations(ctx, trust.CaFile.c_str(), nullptr) == 1;
  } else {
    ok = SSL_CTX_set_default_verify_paths(ctx) == 1;
  }
  if (!ok) {
    error = TlsError("cannot load the trusted certificates");
    SSL_CTX_free(ctx);
    return nullptr;
  }
  // A client's default is to carry on after a failed verification; this flag makes it end the
  // handshake.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return ctx;
}

}  // namespace

std::unique_ptr<TCvdTlsChannel> ConnectTls(const std::string& host, uint16_t port,
                                           const TTlsTrust& trust, int timeoutMs,
                                           std::string& error) {
  // One deadline spans connect and handshake: of 5000 ms, a connect that takes 1200 leaves 3800.
  const int64_t deadline = timeoutMs < 0 ? -1 : MonotonicMs() + timeoutMs;
  SSL_CTX* ctx = ClientContext(trust, error);
  if (ctx == nullptr) return nullptr;
  const int fd = ConnectTcp(host, port, deadline, error);
  SSL* ssl = fd >= 0 ? NewSsl(ctx, fd) : nullptr;
  SSL_CTX_free(ctx);  // the SSL holds its own reference
  if (ssl == nullptr) {
    if (fd >= 0) {
      CloseSocket(fd);
      error = TlsError("no TLS session");
    }
    return nullptr;
  }
  auto channel = std::make_unique<TCvdTlsChannel>(fd, ssl);
  // The certificate must name the host as the client wrote it.
  const bool named = IsAddressLiteral(host)
                         ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1
                         : SSL_set1_host(ssl, host.c_str()) == 1 &&
                               SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
  // Verification runs during the handshake, so the expected name or address has to be set before
  // it. An address literal sends no server name, as that extension carries DNS names only.
  if (!named) {
    error = TlsError("cannot check the host name");
    return nullptr;
  }
  SSL_set_connect_state(ssl);
  // Clamped at 0 because Handshake takes a negative timeout as no limit: 20 ms too late would give
  // -20 and an endless wait.
  const int remaining = deadline < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, deadline - MonotonicMs()));
  if (!Handshake(ssl, fd, remaining)) {
    // The result is also X509_V_OK when no certificate was ever checked, as with a clear-text
    // peer; libssl's own error is reported then.
    const long verified = SSL_get_verify_result(ssl);
    error = verified != X509_V_OK
                ? std::string("the server's certificate is not trusted: ") +
                      X509_verify_cert_error_string(verified)
                : TlsError("TLS handshake failed");
    return nullptr;
  }
  // With a partial chain allowed, a certificate issued by the pinned one would verify too, so the
  // presented one must be identical.
  if (!trust.PinnedCertificate.empty()) {
    X509* pinned = ReadCertificate(trust.PinnedCertificate);
    const X509* presented = SSL_get0_peer_certificate(ssl);
    const bool same = pinned != nullptr && presented != nullptr && X509_cmp(pinned, presented) == 0;
    // Only pinned is freed; the get0 call lends presented, which still belongs to the SSL.
    X509_free(pinned);
    if (!same) {
      error = "the server does not present the pinned certificate";
      return nullptr;
    }
  }
  return channel;
}

}  // namespace cvd::remote

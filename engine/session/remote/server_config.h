// The database server's configuration file, one "key = value" a line ('#'
// starts a comment):
//   socket   = PATH            the Unix socket to listen on
//   tcp      = ADDR:PORT       listen on TCP (TLS 1.3) instead of the socket
//   certificate = FILE         PEM, the server's certificate (chain) for TLS
//   key      = FILE            PEM, its private key; refused when group or
//                              others may read it
//   root     = DIR             clients open databases below it, nowhere else
//   password = pbkdf2-sha256$ITERATIONS$SALT$HASH   (hex) the verifier of
//              the server password; without it the password must be empty
//   uid      = N               a uid admitted on the socket besides the
//              server's own (one line each)
//   max_connections = N        connections at once (64); more are refused
//   max_connections_per_peer = N   the same for one uid or address (8)
//   request_timeout = MS       the time a started request has to arrive
//              whole, and a connection to show the password (20000)
//   lock_timeout = MS          all the lock waits of one request together,
//              so that the reply comes before the client's reply timeout
//              of 20 s (15000)
//   allow_libraries = yes|no   shared-library procedures in a client's
//              statements (no)
//   allow_programs = yes|no    program starts in a client's statements (no)
// A file that group or others may read is refused: it names who may come in.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cvd::remote {

struct TServerConfig {
  std::string SocketPath;
  std::string TcpAddress;  // empty: the Unix socket
  std::string CertificateFile;
  std::string KeyFile;
  std::string Root;
  std::string Verifier;  // empty: no server password
  std::vector<uid_t> AllowedUids;
  // The verifier admits the empty password (or there is none): a peer the
  // socket admits is logged in at its connect. Set by LoadServerConfig.
  bool PasswordIsEmpty = false;
  int MaxConnections = 64;
  int MaxConnectionsPerPeer = 8;
  int RequestTimeoutMs = 20000;
  int LockTimeoutMs = 15000;
  bool AllowLibraries = false;
  bool AllowPrograms = false;
};

// False with Error set (never the file's secrets).
bool LoadServerConfig(const std::string& file, TServerConfig& config, std::string& error);

// A verifier of Password (UTF-16 little-endian bytes) under a random salt.
std::string MakePasswordVerifier(std::u16string_view password, int iterations = 100000);
// Constant time in the hash's bytes.
bool CheckPassword(std::string_view verifier, std::u16string_view password);

// The database place Path names below Root: Path as it is when absolute,
// else joined to Root; after the "." and ".." are taken out it must lie
// below Root. Empty when it does not.
std::string PlaceBelowRoot(const std::string& root, std::string_view path);

}  // namespace cvd::remote

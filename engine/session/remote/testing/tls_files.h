// Test-only: TLS files made at test time with libcrypto, so that no key
// ever lies in the tree: a self-signed CA, and a server certificate that
// CA signs for the names of AltNames (an X.509 subjectAltName list), each
// key a P-256 key in a 0600 file.
#pragma once

#include <string>

#include "engine/session/remote/server_config.h"

namespace cvd::remote::testing {

struct TTestTlsFiles {
  std::string CaFile;           // the CA's certificate
  std::string CertificateFile;  // the server's certificate
  std::string KeyFile;          // the server's key
};

// Writes Dir/Name-ca.pem, Dir/Name-server.pem and Dir/Name-server.key.
// False with Error set.
bool MakeTestTlsFiles(const std::string& dir, const std::string& name, TTestTlsFiles& files,
                      std::string& error,
                      const std::string& altNames = "DNS:localhost,IP:127.0.0.1,IP:::1");

// The server's config lines for TLS on a free port of 127.0.0.1. A TCP
// server needs a password verifier; these lines hold one of the empty
// password, which a later password line replaces.
inline std::string TlsConfigLines(const TTestTlsFiles& files) {
  return "password = " + MakePasswordVerifier(u"", 1000) + "\ntcp = 127.0.0.1:0\ncertificate = " +
         files.CertificateFile + "\nkey = " + files.KeyFile + "\n";
}

}  // namespace cvd::remote::testing

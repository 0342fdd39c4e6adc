// The test CA and server certificate.
#include "engine/session/remote/testing/tls_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace cvd::remote::testing {

namespace {

struct TFreeKey {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct TFreeCertificate {
  void operator()(X509* x) const { X509_free(x); }
};
using TKey = std::unique_ptr<EVP_PKEY, TFreeKey>;
using TCertificate = std::unique_ptr<X509, TFreeCertificate>;

// Adds one extension from its text form, as in an OpenSSL configuration file. The context names
// issuer and subject because "hash" is computed from the subject's key and "keyid" is copied from
// the issuer's certificate. X509_add_ext stores a copy, so the extension is freed here whether or
// not it was added.
bool AddExtension(X509* subject, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, subject, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  const bool ok = extension != nullptr && X509_add_ext(subject, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return ok;
}

// A certificate for Key named CommonName; signed by IssuerKey under
// Issuer's name, or by itself when Issuer is null.
TCertificate MakeCertificate(EVP_PKEY* key, const char* commonName, long serial, X509* issuer,
                             EVP_PKEY* issuerKey, bool authority, const std::string& altNames) {
  // The order matters: key and names are set before the extensions that draw on them, and signing
  // comes last because the signature covers everything before it.
  TCertificate x(X509_new());
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  if (!x || X509_set_version(x.get(), 2) != 1) return nullptr;
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial);
  // Valid from an hour ago, so a clock that runs a little behind still accepts it, and for seven
  // days from now. The files are meant to be made anew for a test run, not kept.
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 7 * 24 * 3600);
  X509_set_pubkey(x.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // A certificate without an issuer is its own signer, which makes the CA self-signed.
  X509* signer = issuer != nullptr ? issuer : x.get();
  X509_set_issuer_name(x.get(), X509_get_subject_name(signer));
  // The chain stops at the first extension that fails. The CA needs its subject key identifier
  // because the server certificate's "keyid" refers to it. The server certificate may not sign
  // others and serves only for server authentication; altNames uses OpenSSL's syntax, such as
  // "DNS:localhost".
  const bool ok =
      authority ? AddExtension(x.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
                      AddExtension(x.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                      AddExtension(x.get(), signer, NID_subject_key_identifier, "hash")
                : AddExtension(x.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
                      AddExtension(x.get(), signer, NID_key_usage, "critical,digitalSignature") &&
                      AddExtension(x.get(), signer, NID_ext_key_usage, "serverAuth") &&
                      AddExtension(x.get(), signer, NID_subject_alt_name, altNames.c_str()) &&
                      AddExtension(x.get(), signer, NID_authority_key_identifier, "keyid");
  if (!ok || X509_sign(x.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0)
    return nullptr;
  return x;
}

// Writes with Mode (0600 for keys), whatever the umask.
FILE* OpenForWriting(const std::string& path, mode_t mode) {
  ::unlink(path.c_str());
  // The old file is removed first and O_EXCL insists on a new one, so neither the mode nor the
  // content of an earlier file carries over. The fchmod then sets the bits that the umask may have
  // taken away.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return nullptr;
  ::fchmod(fd, mode);
  return ::fdopen(fd, "w");
}

bool WriteCertificate(const std::string& path, X509* x) {
  FILE* out = OpenForWriting(path, 0644);
  if (out == nullptr) return false;
  const bool ok = PEM_write_X509(out, x) == 1;
  // fclose stands first so that the file is closed even when writing failed. Its result counts
  // too, since buffered bytes may reach the disk only here.
  return std::fclose(out) == 0 && ok;
}

}  // namespace

// Makes a CA and a server certificate signed by it, and writes both certificates and the server's
// key. The CA's private key is never written and is freed on return, so no further certificate can
// be issued under this CA.
bool MakeTestTlsFiles(const std::string& dir, const std::string& name, TTestTlsFiles& files,
                      std::string& error, const std::string& altNames) {
  files.CaFile = dir + "/" + name + "-ca.pem";
  files.CertificateFile = dir + "/" + name + "-server.pem";
  files.KeyFile = dir + "/" + name + "-server.key";
  TKey caKey(EVP_EC_gen("P-256"));
  TKey serverKey(EVP_EC_gen("P-256"));
  if (!caKey || !serverKey) {
    error = "cannot make the test keys";
    return false;
  }
  const std::string caName = name + " test CA";
  TCertificate ca = MakeCertificate(caKey.get(), caName.c_str(), 1, nullptr, nullptr, true, "");
  // Skipped without a CA: a null issuer would make MakeCertificate put the server's own name in as
  // issuer. The serials 1 and 2 differ because one issuer must not use a number twice.
  TCertificate server = ca ? MakeCertificate(serverKey.get(), "cvd-server", 2, ca.get(),
                                             caKey.get(), false, altNames)
                           : nullptr;
  if (!ca || !server) {
    error = "cannot make the test certificates";
    return false;
  }
  FILE* keyOut = OpenForWriting(files.KeyFile, 0600);
  // No cipher and no passphrase are given, so the key is stored unencrypted and can be loaded
  // without a prompt; its 0600 mode is what protects it.
  bool ok = keyOut != nullptr &&
            PEM_write_PrivateKey(keyOut, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (keyOut != nullptr && std::fclose(keyOut) != 0) ok = false;
  // After a failure with the key, the certificates are not written at all.
  ok = ok && WriteCertificate(files.CaFile, ca.get()) &&
       WriteCertificate(files.CertificateFile, server.get());
  if (!ok) error = "cannot write the test TLS files in " + dir;
  return ok;
}

}  // namespace cvd::remote::testing

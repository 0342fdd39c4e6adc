// The server's configuration, its password verifier and the root check.
#include "engine/session/remote/server_config.h"

#include "platform/os/beneath.h"
#include "platform/os/directory.h"
#include "platform/os/path.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <filesystem>
#include <fstream>

namespace cvd::remote {

namespace {

// Strips blanks, tabs and carriage returns from both ends, so a file with CRLF line ends reads the
// same as one with plain newlines. Text made only of these gives an empty string, which
// LoadServerConfig takes as a line to pass over.
std::string Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

// High nibble first, lower case: the byte 0x3f becomes "3f". Unhex reads the same order back.
std::string Hex(const uint8_t* bytes, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s;
}

// The reverse of Hex. An odd length fails; an empty string succeeds with no bytes, so a caller
// that needs some must check for that itself. After a failure Out may hold the bytes read so far.
bool Unhex(std::string_view s, std::vector<uint8_t>& out) {
  if (s.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    uint8_t b = 0;
    // from_chars stops at the first character that is no hex digit, so the end pointer is what
    // shows that both were read: for "3g" it stops after one and the pair is refused.
    if (std::from_chars(s.data() + i, s.data() + i + 2, b, 16).ptr != s.data() + i + 2) return false;
    out.push_back(b);
  }
  return true;
}

// PBKDF2 with HMAC-SHA-256 over the password's UTF-16 units, low byte first whatever the host's
// byte order: u"A" goes in as 41 00. Changing this order or the 32-byte result would make every
// stored verifier fail. False when OpenSSL reports an error.
bool Derive(std::u16string_view password, const std::vector<uint8_t>& salt, int iterations,
            std::vector<uint8_t>& hash) {
  std::vector<uint8_t> bytes;
  for (const char16_t c : password) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  hash.assign(32, 0);
  const int ok = PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(bytes.data()),
                                   static_cast<int>(bytes.size()), salt.data(),
                                   static_cast<int>(salt.size()), iterations, EVP_sha256(), 32,
                                   hash.data());
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return ok == 1;
}

}  // namespace

// Each call draws a new 16-byte salt, so the same password gives a different verifier every time.
// An empty result means failure and must not be stored: CheckPassword reads an empty verifier as
// "no password set".
std::string MakePasswordVerifier(std::u16string_view password, int iterations) {
  std::vector<uint8_t> salt(16);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return {};
  std::vector<uint8_t> hash;
  if (!Derive(password, salt, iterations, hash)) return {};
  return "pbkdf2-sha256$" + std::to_string(iterations) + "$" + Hex(salt.data(), salt.size()) +
         "$" + Hex(hash.data(), hash.size());
}

// Splits the verifier at '$', derives a hash from the given password with the stored salt and
// iteration count, and compares it with the stored hash. A verifier that can't be parsed admits
// nobody, not even with an empty password.
bool CheckPassword(std::string_view verifier, std::u16string_view password) {
  if (verifier.empty()) return password.empty();
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Runs one step past the last character so that the final part, which no '$' follows, is stored
  // too: "a$b" gives "a" at i = 1 and "b" at i = 3.
  for (size_t i = 0; i <= verifier.size(); ++i) {
    if (i == verifier.size() || verifier[i] == '$') {
      parts.push_back(verifier.substr(start, i - start));
      start = i + 1;
    }
  }
  int iterations = 0;
  std::vector<uint8_t> salt, want, got;
  if (parts.size() != 4 || parts[0] != "pbkdf2-sha256" ||
      std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations).ec !=
          std::errc() ||
      iterations < 1 || !Unhex(parts[2], salt) || !Unhex(parts[3], want) || want.empty())
    return false;
  // The sizes must agree before the comparison, which reads got.size() bytes from both. Derive
  // always gives 32, so a stored hash of another length never matches.
  if (!Derive(password, salt, iterations, got) || got.size() != want.size()) return false;
  return CRYPTO_memcmp(got.data(), want.data(), got.size()) == 0;
}

// Reads the file line by line and stops at the first bad one, so on failure Config may be partly
// filled. A key that is absent keeps the value Config came with; of a repeated key the last line
// counts, except uid, where each line adds one.
bool LoadServerConfig(const std::string& file, TServerConfig& config, std::string& error) {
  uint32_t mode = 0;
  if (!os::PathMode(file, mode)) {
    error = "no config file " + file;
    return false;
  }
  // Any permission bit for group or others refuses the file: 0640 & 077 leaves 040, while 0600
  // leaves 0.
  if ((mode & 077) != 0) {
    error = "the config file " + file + " is open to group or others (chmod 600)";
    return false;
  }
  std::ifstream in(file);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // The comment is cut off before anything else is looked at, so no value can contain a '#'.
    const std::string text = Trim(line.substr(0, line.find('#')));
    if (text.empty()) continue;
    // Only the first '=' separates key from value; later ones belong to the value.
    const size_t eq = text.find('=');
    if (eq == std::string::npos) {
      error = "config line " + std::to_string(number) + " has no '='";
      return false;
    }
    const std::string key = Trim(std::string_view(text).substr(0, eq));
    const std::string value = Trim(std::string_view(text).substr(eq + 1));
    if (key == "socket") {
      config.SocketPath = value;
    } else if (key == "tcp") {
      config.TcpAddress = value;
    } else if (key == "certificate") {
      config.CertificateFile = value;
    } else if (key == "key") {
      config.KeyFile = value;
    } else if (key == "root") {
      config.Root = value;
    } else if (key == "password") {
      config.Verifier = value;
    } else if (key == "max_connections" || key == "max_connections_per_peer" ||
               key == "request_timeout" || key == "lock_timeout") {
      // The four number keys share this check, and the conditional below picks the field that
      // receives n. Zero and negative numbers are refused, and n is stored only after the check.
      int n = 0;
      if (std::from_chars(value.data(), value.data() + value.size(), n).ec != std::errc() ||
          n < 1) {
        error = "config line " + std::to_string(number) + ": " + key + " needs a number above 0";
        return false;
      }
      (key == "max_connections"            ? config.MaxConnections
       : key == "max_connections_per_peer" ? config.MaxConnectionsPerPeer
       : key == "lock_timeout"             ? config.LockTimeoutMs
                                           : config.RequestTimeoutMs) = n;
    } else if (key == "allow_libraries" || key == "allow_programs") {
      if (value != "yes" && value != "no") {
        error = "config line " + std::to_string(number) + ": " + key + " is yes or no";
        return false;
      }
      (key == "allow_libraries" ? config.AllowLibraries : config.AllowPrograms) = value == "yes";
    } else if (key == "uid") {
      uid_t uid = 0;
      if (std::from_chars(value.data(), value.data() + value.size(), uid).ec != std::errc()) {
        error = "config line " + std::to_string(number) + ": no uid";
        return false;
      }
      config.AllowedUids.push_back(uid);
    } else {
      error = "config line " + std::to_string(number) + ": unknown key " + key;
      return false;
    }
  }
  // Once here rather than once a connection: the check derives the key.
  config.PasswordIsEmpty = CheckPassword(config.Verifier, u"");
  return true;
}

// Gives the place to open, or an empty string when the client may not have it. Without a
// configured root every path is refused.
std::string PlaceBelowRoot(const std::string& root, std::string_view path) {
  if (root.empty() || path.empty()) return {};
  // Clients name places as the engine does (backslashes); the kernel walks
  // the name below the root, its links included.
  std::string name = os::NativeSpelling(path);
  if (name.empty()) return {};
  const std::string place = os::PathBeneath(root, name);
  // The root itself is no database place. It is resolved through the same call as the path, so
  // that both come out in the same form and can be compared.
  if (place.empty() || place == os::PathBeneath(root, ".")) return {};
  return place;
}

}  // namespace cvd::remote

#include "engine/foundation/crypto/table_encryption.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/testing/hex_bytes.h"

extern char** environ;

namespace cvd {
namespace {

using test::Bytes;
using test::ToHex;

namespace fs = std::filesystem;

const uint32_t kBufferSizes[] = {1, 7, 8, 15, 16, 17, 8192};

Bytes Sample(uint32_t size, uint8_t salt = 0) {
  Bytes b(size);
  uint32_t x = 0x12345678u + salt;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

// ---------------------------------------------------------------------------
// An independent reference: the openssl command line, run on temporary files.

class OpensslOracle {
 public:
  OpensslOracle() {
    std::string pattern = (fs::temp_directory_path() / "cvd-openssl-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  ~OpensslOracle() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // openssl <args> -out <output> and the input file (as "-in <input>" or, for
  // commands that take files as operands, as the last argument); answers the
  // output.
  Bytes Run(std::vector<std::string> args, const Bytes& input, bool inputAsOperand = false) {
    const fs::path in = dir_ / "in.bin";
    const fs::path out = dir_ / "out.bin";
    {
      std::ofstream f(in, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(input.data()),
              static_cast<std::streamsize>(input.size()));
    }
    fs::remove(out);
    args.insert(args.begin(), "openssl");
    args.insert(args.end(), {"-out", out.string()});
    if (!inputAsOperand) args.push_back("-in");
    args.push_back(in.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // openssl warns on stderr about keys it pads; the bytes are what counts.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start openssl");
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("openssl failed: " + args[1]);
    std::ifstream f(out, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  Bytes Md5(const Bytes& data) { return Run({"dgst", "-md5", "-binary"}, data, true); }

 private:
  fs::path dir_;
};

struct TableCipher {
  const char* name;
  const char* opensslName;  // prefix of the -ecb/-cbc cipher names
  uint32_t blockBytes;
  bool legacy;  // Blowfish lives in openssl's legacy provider
  std::unique_ptr<TCvdEncryption> (*make)(std::u16string_view password);
};

const TableCipher kTableCiphers[] = {
    {"Blowfish", "bf", 8, true,
     [](std::u16string_view p) -> std::unique_ptr<TCvdEncryption> {
       return std::make_unique<TCvdBlowfishEncryption>(p);
     }},
    {"Rijndael", "aes-128", 16, false,
     [](std::u16string_view p) -> std::unique_ptr<TCvdEncryption> {
       return std::make_unique<TCvdRijndaelEncryption>(p);
     }},
};

Bytes Utf16LeBytes(std::u16string_view s) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c & 0xFF));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  return b;
}

// MD5 key, CBC from IV = E_K(0) over the whole blocks, tail XORed with E_K(CV).
Bytes ReferenceTableEncrypt(OpensslOracle& openssl, const TableCipher& c, const Bytes& key,
                            const Bytes& plain) {
  auto enc = [&](const std::string& mode, const Bytes& iv, const Bytes& data) {
    std::vector<std::string> args = {"enc", std::string("-") + c.opensslName + "-" + mode, "-K",
                                     ToHex(key), "-nopad"};
    if (!iv.empty()) args.insert(args.end(), {"-iv", ToHex(iv)});
    if (c.legacy) args.insert(args.end(), {"-provider", "legacy", "-provider", "default"});
    return openssl.Run(args, data);
  };
  const uint32_t b = c.blockBytes;
  const Bytes iv = enc("ecb", {}, Bytes(b, 0));
  const size_t full = plain.size() / b * b;
  Bytes out;
  if (full > 0) out = enc("cbc", iv, Bytes(plain.begin(), plain.begin() + full));
  if (full < plain.size()) {
    const Bytes cv = full > 0 ? Bytes(out.end() - b, out.end()) : iv;
    const Bytes pad = enc("ecb", {}, cv);
    for (size_t i = full; i < plain.size(); ++i) out.push_back(plain[i] ^ pad[i - full]);
  }
  return out;
}

TEST(TableEncryption, BlockCiphersMatchOpensslReference) {
  OpensslOracle openssl;
  for (const std::u16string password : {u"P\u00E4ssw\u00F6rd\u20AC", u""}) {
    uint8_t digest[16];
    CvdCrypt::PasswordToDigest(password, digest);
    const Bytes key = openssl.Md5(Utf16LeBytes(password));
    ASSERT_EQ(ToHex(digest, 16), ToHex(key));
    for (const auto& c : kTableCiphers) {
      auto cipher = c.make(password);
      for (uint32_t size : kBufferSizes) {
        SCOPED_TRACE(std::string(c.name) + " size " + std::to_string(size));
        const Bytes plain = Sample(size);
        Bytes buffer = plain;
        cipher->Encrypt(buffer.data(), size);
        EXPECT_EQ(ToHex(buffer), ToHex(ReferenceTableEncrypt(openssl, c, key, plain)));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Behaviour common to all table ciphers

std::vector<std::pair<std::string, std::unique_ptr<TCvdEncryption>>> AllCiphers(
    std::u16string_view password) {
  std::vector<std::pair<std::string, std::unique_ptr<TCvdEncryption>>> all;
  all.emplace_back("Fast",
                   std::make_unique<TCvdFastEncryption>(CvdCrypt::PasswordToFastKey(password)));
  for (const auto& c : kTableCiphers) all.emplace_back(c.name, c.make(password));
  return all;
}

TEST(TableEncryption, RoundTripsAndRepeatsForEverySize) {
  for (auto& [name, cipher] : AllCiphers(u"Kennwort")) {
    for (uint32_t size : kBufferSizes) {
      SCOPED_TRACE(name + " size " + std::to_string(size));
      const Bytes plain = Sample(size);
      Bytes first = plain;
      cipher->Encrypt(first.data(), size);
      if (size >= 8) {
        EXPECT_NE(first, plain);
      }
      // Every call starts afresh: the same buffer gives the same output.
      Bytes second = plain;
      cipher->Encrypt(second.data(), size);
      EXPECT_EQ(first, second);
      cipher->Decrypt(first.data(), size);
      EXPECT_EQ(first, plain);
    }
  }
}

TEST(TableEncryption, PasswordsDecideTheOutput) {
  const Bytes plain = Sample(40);
  auto encrypt = [&](TCvdEncryption& cipher) {
    Bytes b = plain;
    cipher.Encrypt(b.data(), static_cast<uint32_t>(b.size()));
    return b;
  };
  auto same1 = AllCiphers(u"Geheim");
  auto same2 = AllCiphers(u"Geheim");
  auto otherCase = AllCiphers(u"geheim");
  auto other = AllCiphers(u"Geheim2");
  for (size_t i = 0; i < same1.size(); ++i) {
    SCOPED_TRACE(same1[i].first);
    const Bytes reference = encrypt(*same1[i].second);
    EXPECT_EQ(encrypt(*same2[i].second), reference);
    EXPECT_NE(encrypt(*otherCase[i].second), reference);
    EXPECT_NE(encrypt(*other[i].second), reference);
  }
}

TEST(TableEncryption, NoEncryptionLeavesBuffersAlone) {
  TCvdNoEncryption none;
  for (uint32_t size : kBufferSizes) {
    const Bytes plain = Sample(size);
    Bytes b = plain;
    none.Encrypt(b.data(), size);
    EXPECT_EQ(b, plain);
    none.Decrypt(b.data(), size);
    EXPECT_EQ(b, plain);
  }
}

// ---------------------------------------------------------------------------
// Fast scrambler and key

TEST(FastScrambler, EveryByteDependsOnTheWholeBufferAndTheKey) {
  const uint32_t key = CvdCrypt::PasswordToFastKey(u"Kennwort");
  for (uint32_t size : {2u, 100u, 65535u}) {
    const Bytes plain = Sample(size);
    Bytes base = plain;
    CvdCrypt::FastScramble(base.data(), size, key);

    // Changing the last byte changes the first output bytes (the backward
    // pass), changing the first changes the last ones.
    Bytes lastChanged = plain;
    lastChanged.back() ^= 1;
    CvdCrypt::FastScramble(lastChanged.data(), size, key);
    EXPECT_NE(Bytes(lastChanged.begin(), lastChanged.begin() + 2),
              Bytes(base.begin(), base.begin() + 2))
        << size;
    Bytes firstChanged = plain;
    firstChanged.front() ^= 1;
    CvdCrypt::FastScramble(firstChanged.data(), size, key);
    EXPECT_NE(Bytes(firstChanged.end() - 2, firstChanged.end()), Bytes(base.end() - 2, base.end()))
        << size;

    Bytes otherKey = plain;
    CvdCrypt::FastScramble(otherKey.data(), size, key ^ 0x00010000);
    EXPECT_NE(otherKey, base) << size;

    CvdCrypt::FastUnscramble(base.data(), size, key);
    EXPECT_EQ(base, plain) << size;
  }
  Bytes empty;
  CvdCrypt::FastScramble(empty.data(), 0, key);  // nothing to do, nothing touched
}

TEST(FastScrambler, KeyDependsOnEveryCodeUnitAndItsPlace) {
  const char16_t* const passwords[] = {u"",    u"a",   u"A",      u"ab",       u"ba",
                                       u"abc", u"abC", u"\u20AC", u"Kennwort", u"Kennwore"};
  for (const auto* a : passwords) {
    EXPECT_EQ(CvdCrypt::PasswordToFastKey(a), CvdCrypt::PasswordToFastKey(a));
    for (const auto* b : passwords) {
      if (a != b) {
        EXPECT_NE(CvdCrypt::PasswordToFastKey(a), CvdCrypt::PasswordToFastKey(b));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// String scrambler

TEST(ScrambleString, IsItsOwnInverseAndKeepsTheLength) {
  for (const std::string& original : {std::string(), std::string("x"), std::string("Geheim"),
                                      std::string("\xE4\xF6\xFC\x00\xFF", 5)}) {
    std::string s = original;
    CvdCrypt::ScrambleString(s);
    ASSERT_EQ(s.size(), original.size());
    if (!original.empty()) {
      EXPECT_NE(s, original);
    }
    // Reversed, and every character combined with one and the same mask.
    for (size_t i = 0; i < s.size(); ++i)
      EXPECT_EQ(s[i] ^ original[original.size() - 1 - i], s[0] ^ original.back());
    CvdCrypt::ScrambleString(s);
    EXPECT_EQ(s, original);
  }
}

}  // namespace
}  // namespace cvd

/*
 * Checks the table encryption classes, the key derivation behind them and the simple scramblers.
 * For Blowfish and Rijndael the expected bytes come from the openssl command line, which a helper
 * class runs on files in a temporary directory; the test rebuilds key, initial vector, chaining
 * and tail from single openssl commands and compares them with EncryptAt. The other tests need no
 * outside program: they check round trips, and that output changes with place, password, salt and
 * data. Keys are derived with a fixed salt and few rounds, so results repeat and the tests stay
 * quick.
 */
#include "engine/foundation/crypto/table_encryption.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/testing/hex_bytes.h"

// posix_spawnp takes the child's environment explicitly; this hands openssl the one the test runs
// in.
extern char** environ;

namespace cvd {
namespace {

using test::Bytes;
using test::ToHex;

namespace fs = std::filesystem;

// The sizes lie around the block lengths 8 and 16: below a block, exactly one, one byte to either
// side, and a long run of whole blocks. Size 8 is a full block for Blowfish but only a tail for
// Rijndael.
const uint32_t kBufferSizes[] = {1, 7, 8, 15, 16, 17, 8192};

// Fills the buffer from a linear congruential generator, so the same size and salt give the same
// bytes. A shorter sample is a prefix of a longer one, which the openssl comparison relies on.
Bytes Sample(uint32_t size, uint8_t salt = 0) {
  Bytes b(size);
  uint32_t x = 0x12345678u + salt;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    // Bits 16 to 23 are taken because the low bits of such a generator, which wraps at 2^32,
    // repeat after short periods.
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
    // mkdtemp replaces the six X characters in place, so it needs the writable string, and pattern
    // holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  ~OpensslOracle() {
    // With an error code remove_all reports a failed deletion there instead of throwing, which
    // matters inside a destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // openssl <args> -out <output>, for commands that read no input.
  Bytes RunWithoutInput(std::vector<std::string> args) {
    return Run(std::move(args), {}, false, false);
  }

  // openssl <args> -out <output> and the input file (as "-in <input>" or, for
  // commands that take files as operands, as the last argument); answers the
  // output.
  Bytes Run(std::vector<std::string> args, const Bytes& input, bool inputAsOperand = false,
            bool withInput = true) {
    // The same two file names serve every run, so one object can run only one command at a time.
    const fs::path in = dir_ / "in.bin";
    const fs::path out = dir_ / "out.bin";
    {
      // The inner scope closes the stream, and so flushes the bytes to disk, before openssl opens
      // the file.
      std::ofstream f(in, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(input.data()),
              static_cast<std::streamsize>(input.size()));
    }
    // A leftover output is removed first, so a command that writes nothing cannot pass off the
    // previous result as its own.
    fs::remove(out);
    args.insert(args.begin(), "openssl");
    if (withInput) {
      args.insert(args.end(), {"-out", out.string()});
      if (!inputAsOperand) args.push_back("-in");
      args.push_back(in.string());
    } else {
      // The algorithm name stays last.
      args.insert(args.end() - 1, {"-out", out.string()});
    }
    // argv points into the strings of args, so args must not change from here until the child has
    // been started. The closing null pointer marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // openssl warns on stderr about keys it pads; the bytes are what counts.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp looks openssl up on the PATH and returns an error number, zero for success, so
    // errno is not consulted.
    const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start openssl");
    int status = 0;
    // Waiting makes sure the output file is complete before it is read, and leaves no finished
    // child process behind.
    waitpid(pid, &status, 0);
    // Death by a signal counts as failure too, not just a nonzero exit status. args[1] is the
    // openssl subcommand, since the program name was inserted at position 0.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("openssl failed: " + args[1]);
    std::ifstream f(out, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  Bytes Md5(const Bytes& data) { return Run({"dgst", "-md5", "-binary"}, data, true); }

 private:
  fs::path dir_;
};

// Table keys in the tests: a fixed salt and a few rounds.
const uint8_t kSalt[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                           0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
// The count goes both to DeriveTableKey and to openssl's iter option; the two must agree or no key
// would match.
constexpr uint32_t kRounds = 64;

struct TableCipher {
  const char* name;
  const char* dataCipher;  // openssl names of the buffer cipher and the IV cipher
  const char* ivCipher;
  // Both sizes are in bytes. keyBytes says how much of the derived 32-byte cipher key the
  // reference passes to openssl: 16 for Blowfish, the whole for Rijndael.
  uint32_t blockBytes;
  uint32_t keyBytes;
  bool legacy;  // Blowfish lives in openssl's legacy provider
  // A plain function pointer is enough, because the lambdas in the table capture nothing.
  std::unique_ptr<TCvdEncryption> (*make)(const TCvdTableKey& key);
};

const TableCipher kTableCiphers[] = {
    {"Blowfish", "bf", "bf", 8, 16, true,
     [](const TCvdTableKey& key) -> std::unique_ptr<TCvdEncryption> {
       return std::make_unique<TCvdBlowfishEncryption>(key);
     }},
    {"Rijndael", "aes-256", "aes-128", 16, 32, false,
     [](const TCvdTableKey& key) -> std::unique_ptr<TCvdEncryption> {
       return std::make_unique<TCvdRijndaelEncryption>(key);
     }},
};

// Derives the key from the password and builds the cipher from it. The password alone decides the
// key here, as salt and rounds are fixed.
std::unique_ptr<TCvdEncryption> MakeCipher(const TableCipher& c, std::u16string_view password) {
  TCvdTableKey key;
  CvdCrypt::DeriveTableKey(password, kSalt, kRounds, key);
  return c.make(key);
}

Bytes Utf16LeBytes(std::u16string_view s) {
  Bytes b;
  for (char16_t c : s) {
    // The low byte goes first whatever the byte order of the machine: U+20AC becomes AC 20.
    // Surrogates are passed through as two separate units.
    b.push_back(static_cast<uint8_t>(c & 0xFF));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  return b;
}

// PBKDF2-HMAC-SHA256, 64 bytes, from the openssl command line.
Bytes ReferenceKey(OpensslOracle& openssl, std::u16string_view password) {
  // The derivation works on the UTF-16LE bytes of the password, so openssl has to receive exactly
  // those, written as hex.
  const Bytes pass = Utf16LeBytes(password);
  std::vector<std::string> args = {"kdf",
                                   "-keylen",
                                   "64",
                                   "-kdfopt",
                                   "digest:SHA256",
                                   "-kdfopt",
                                   "hexsalt:" + ToHex(kSalt, 16),
                                   "-kdfopt",
                                   "iter:" + std::to_string(kRounds),
                                   "-binary"};
  // An empty password cannot be given as hex text.
  args.insert(args.end(),
              {"-kdfopt", pass.empty() ? std::string("pass:") : "hexpass:" + ToHex(pass)});
  // The algorithm name must come last, because RunWithoutInput inserts the output option just
  // before the final argument.
  args.push_back("PBKDF2");
  return openssl.RunWithoutInput(args);
}

// IV = E_ivkey({offset LE, kind, zeros}) cut to a block; CBC under the cipher
// key over the whole blocks; the tail XORed with E_K(CV). Answers the
// encryption of the first Size bytes of Plain for every one of Sizes from
// three openssl runs, not three per size: CBC of a shorter prefix is the
// prefix of CBC of a longer one, and ECB enciphers every chaining value of
// a tail on its own.
std::map<uint32_t, Bytes> ReferenceTableEncrypt(OpensslOracle& openssl, const TableCipher& c,
                                                const Bytes& derived, TCvdCipherFile file,
                                                uint64_t offset, const Bytes& plain,
                                                const std::vector<uint32_t>& sizes) {
  auto enc = [&](const std::string& name, const std::string& mode, const Bytes& key,
                 const Bytes& iv, const Bytes& data) {
    // Padding is switched off, so data has to be a whole number of blocks; openssl would otherwise
    // append a block that the table cipher does not produce.
    std::vector<std::string> args = {"enc", "-" + name + "-" + mode, "-K", ToHex(key), "-nopad"};
    if (!iv.empty()) args.insert(args.end(), {"-iv", ToHex(iv)});
    if (c.legacy) args.insert(args.end(), {"-provider", "legacy", "-provider", "default"});
    return openssl.Run(args, data);
  };
  // The 64 derived bytes are cut by position: the cipher key starts at 0, the key for the initial
  // vector at 32, and the last 16 are the check value, not needed here.
  const Bytes key(derived.begin(), derived.begin() + c.keyBytes);
  const Bytes ivKey(derived.begin() + 32, derived.begin() + 48);
  const uint32_t b = c.blockBytes;
  Bytes place(b, 0);
  // The offset is stored lowest byte first: 0x123456789A fills the bytes 9A 78 56 34 12 00 00 00.
  for (size_t i = 0; i < 8; ++i) place[i] = static_cast<uint8_t>(offset >> (8 * i));
  if (b > 8) {
    place[8] = static_cast<uint8_t>(file);
  } else {
    // An 8-byte block has no room beside the offset, so the file kind is XORed into the offset's
    // highest byte instead of overwriting it.
    place[7] ^= static_cast<uint8_t>(file);
  }
  const Bytes iv = enc(c.ivCipher, "ecb", ivKey, {}, place);
  // Integer division cuts the length down to whole blocks, the only part CBC can take without
  // padding.
  const size_t longest = plain.size() / b * b;
  Bytes chained;
  if (longest > 0)
    chained = enc(c.dataCipher, "cbc", key, iv, Bytes(plain.begin(), plain.begin() + longest));
  Bytes chainingValues;
  // Sizes without a tail are skipped, so the list holds one chaining value for each size that has
  // one, in the order of sizes.
  for (uint32_t size : sizes) {
    const size_t full = size / b * b;
    if (full == size) continue;
    // The chaining value is the ciphertext block just before the tail, or the initial vector if
    // there is none. With blocks of 16, size 17 uses bytes 0 to 15 of chained, while size 15 uses
    // iv.
    const Bytes cv = full > 0 ? Bytes(chained.begin() + long(full - b), chained.begin() + long(full))
                              : iv;
    chainingValues.insert(chainingValues.end(), cv.begin(), cv.end());
  }
  const Bytes pads =
      chainingValues.empty() ? Bytes() : enc(c.dataCipher, "ecb", key, {}, chainingValues);
  std::map<uint32_t, Bytes> out;
  // Counts the pads used so far. This loop must skip the same sizes in the same order as the one
  // above, or a tail would get the pad of another size.
  size_t tails = 0;
  for (uint32_t size : sizes) {
    const size_t full = size / b * b;
    Bytes& encrypted = out[size];
    encrypted.assign(chained.begin(), chained.begin() + long(full));
    if (full == size) continue;
    // With blocks of 8, size 15 is the third with a tail, after 1 and 7. So tails is 2, full is 8,
    // and the bytes 8 to 14 take pads[16] to pads[22].
    for (size_t i = full; i < size; ++i) encrypted.push_back(plain[i] ^ pads[tails * b + i - full]);
    ++tails;
  }
  return out;
}

TEST(TableEncryption, BlockCiphersMatchOpensslReference) {
  OpensslOracle openssl;
  // One password has characters outside ASCII, so that the UTF-16 encoding matters; the empty one
  // must derive a key like any other.
  for (const std::u16string password : {u"P\u00E4ssw\u00F6rd\u20AC", u""}) {
    TCvdTableKey key;
    CvdCrypt::DeriveTableKey(password, kSalt, kRounds, key);
    const Bytes derived = ReferenceKey(openssl, password);
    // A shorter result would make the iterator ranges below run past the end, so the test stops
    // here instead of going on.
    ASSERT_EQ(derived.size(), 64u);
    EXPECT_EQ(ToHex(key.CipherKey.data(), 32), ToHex(Bytes(derived.begin(), derived.begin() + 32)));
    EXPECT_EQ(ToHex(key.IvKey.data(), 16),
              ToHex(Bytes(derived.begin() + 32, derived.begin() + 48)));
    EXPECT_EQ(ToHex(key.Check.data(), 16), ToHex(Bytes(derived.begin() + 48, derived.end())));
    for (const auto& c : kTableCiphers) {
      auto cipher = c.make(key);
      // The second offset needs more than 32 bits, so an implementation that cut it short would
      // give another vector.
      struct {
        TCvdCipherFile File;
        uint64_t Offset;
      } places[] = {{TCvdCipherFile::Header, 0}, {TCvdCipherFile::Data, 0x123456789AULL}};
      const std::vector<uint32_t> sizes(std::begin(kBufferSizes), std::end(kBufferSizes));
      const Bytes longest = Sample(*std::max_element(sizes.begin(), sizes.end()));
      for (const auto& place : places) {
        const std::map<uint32_t, Bytes> reference =
            ReferenceTableEncrypt(openssl, c, derived, place.File, place.Offset, longest, sizes);
        for (uint32_t size : kBufferSizes) {
          SCOPED_TRACE(std::string(c.name) + " size " + std::to_string(size));
          const Bytes plain = Sample(size);
          // The reference was computed once on the longest sample. It is valid for a shorter size
          // only while that sample is a true prefix, which this asserts.
          ASSERT_EQ(plain, Bytes(longest.begin(), longest.begin() + size));
          Bytes buffer = plain;
          // One cipher object serves every size and place, so the match also requires that no
          // chaining state is left from the call before.
          cipher->EncryptAt(buffer.data(), size, place.File, place.Offset);
          EXPECT_EQ(ToHex(buffer), ToHex(reference.at(size)));
        }
      }
    }
  }
}

// Equal buffers at different places (offset or file) encipher differently;
// each place deciphers only its own.
TEST(TableEncryption, EveryPlaceHasItsOwnInitialVector) {
  for (const auto& c : kTableCiphers) {
    SCOPED_TRACE(c.name);
    auto cipher = MakeCipher(c, u"Kennwort");
    const Bytes plain(64, 'x');
    Bytes a = plain;
    Bytes b = plain;
    Bytes d = plain;
    cipher->EncryptAt(a.data(), 64, TCvdCipherFile::Data, 4096);
    // This is the place right after the first buffer, as for two neighbouring 64-byte records; the
    // next call changes only the file and keeps the offset.
    cipher->EncryptAt(b.data(), 64, TCvdCipherFile::Data, 4096 + 64);
    cipher->EncryptAt(d.data(), 64, TCvdCipherFile::Blob, 4096);
    EXPECT_NE(a, b);
    EXPECT_NE(a, d);
    // The plaintext repeats one character, so its first two 8-byte blocks are equal. Their
    // ciphertext has to differ nonetheless.
    EXPECT_NE(Bytes(a.begin(), a.begin() + 8), Bytes(a.begin() + 8, a.begin() + 16));
    // A copy is deciphered at the wrong place, because b is still needed intact for the correct
    // decryption below.
    Bytes wrongPlace = b;
    cipher->DecryptAt(wrongPlace.data(), 64, TCvdCipherFile::Data, 4096);
    EXPECT_NE(wrongPlace, plain);
    cipher->DecryptAt(b.data(), 64, TCvdCipherFile::Data, 4096 + 64);
    EXPECT_EQ(b, plain);
  }
}

TEST(TableEncryption, WorkFactorsAreSettingsWithinBounds) {
  // The factors are shared defaults, so they are saved here and put back below; otherwise later
  // tests in the process would derive keys with the values set here.
  const TCvdKeyWorkFactors saved = DefaultKeyWorkFactors();
  EXPECT_GE(TCvdKeyWorkFactors{}.TableKey, 100000u);
  // Zero is raised to one, since a derivation needs at least one round. A value above the maximum
  // is lowered to it, as the next setting shows.
  SetDefaultKeyWorkFactors({0, 0});
  EXPECT_EQ(DefaultKeyWorkFactors().TableKey, 1u);
  EXPECT_EQ(DefaultKeyWorkFactors().Verifier, 1u);
  SetDefaultKeyWorkFactors({kMaxTableKeyIterations + 1, 7});
  EXPECT_EQ(DefaultKeyWorkFactors().TableKey, kMaxTableKeyIterations);
  SetDefaultKeyWorkFactors(saved);
  // Different salts make different keys from one password.
  TCvdTableKey a;
  TCvdTableKey b;
  uint8_t otherSalt[16] = {1};
  CvdCrypt::DeriveTableKey(u"Kennwort", kSalt, kRounds, a);
  CvdCrypt::DeriveTableKey(u"Kennwort", otherSalt, kRounds, b);
  EXPECT_NE(a.CipherKey, b.CipherKey);
}

// ---------------------------------------------------------------------------
// Behaviour common to all table ciphers

std::vector<std::pair<std::string, std::unique_ptr<TCvdEncryption>>> AllCiphers(
    std::u16string_view password) {
  // The order is the same for each password, so PasswordsDecideTheOutput can compare ciphers by
  // index. The fast cipher takes a 32-bit key made from the password, the others a derived table
  // key.
  std::vector<std::pair<std::string, std::unique_ptr<TCvdEncryption>>> all;
  all.emplace_back("Fast",
                   std::make_unique<TCvdFastEncryption>(CvdCrypt::PasswordToFastKey(password)));
  for (const auto& c : kTableCiphers) all.emplace_back(c.name, MakeCipher(c, password));
  return all;
}

TEST(TableEncryption, RoundTripsAndRepeatsForEverySize) {
  for (auto& [name, cipher] : AllCiphers(u"Kennwort")) {
    for (uint32_t size : kBufferSizes) {
      SCOPED_TRACE(name + " size " + std::to_string(size));
      const Bytes plain = Sample(size);
      Bytes first = plain;
      cipher->Encrypt(first.data(), size);
      // A very short buffer may come out unchanged by chance: a single byte does so when its pad
      // byte is zero. Only from eight bytes on is a difference demanded.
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
  // The lambda works on its own copy, because Encrypt overwrites its buffer, and so plain stays
  // the common input.
  auto encrypt = [&](TCvdEncryption& cipher) {
    Bytes b = plain;
    cipher.Encrypt(b.data(), static_cast<uint32_t>(b.size()));
    return b;
  };
  auto same1 = AllCiphers(u"Geheim");
  auto same2 = AllCiphers(u"Geheim");
  // A change of case alone must already lead to another key; the password is not folded.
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
  // Two bytes are the smallest buffer in which one byte can influence another; 65535 checks a long
  // buffer of odd length.
  for (uint32_t size : {2u, 100u, 65535u}) {
    const Bytes plain = Sample(size);
    Bytes base = plain;
    CvdCrypt::FastScramble(base.data(), size, key);

    // Changing the last byte changes the first output bytes (the backward
    // pass), changing the first changes the last ones.
    Bytes lastChanged = plain;
    // One flipped bit at the far end has to reach the two bytes at the start.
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
    // Only bit 16 of the key changes, so the upper half of the key must matter too.
    CvdCrypt::FastScramble(otherKey.data(), size, key ^ 0x00010000);
    EXPECT_NE(otherKey, base) << size;

    // base is unscrambled last, since the comparisons above need it in scrambled form.
    CvdCrypt::FastUnscramble(base.data(), size, key);
    EXPECT_EQ(base, plain) << size;
  }
  Bytes empty;
  // data() of an empty vector may be a null pointer, so a size of zero must return before the
  // buffer is read.
  CvdCrypt::FastScramble(empty.data(), 0, key);  // nothing to do, nothing touched
}

TEST(FastScrambler, KeyDependsOnEveryCodeUnitAndItsPlace) {
  const char16_t* const passwords[] = {u"",    u"a",   u"A",      u"ab",       u"ba",
                                       u"abc", u"abC", u"\u20AC", u"Kennwort", u"Kennwore"};
  // Comparing the pointers is enough to skip an entry paired with itself. The list has distinct
  // texts, among them pairs that differ only in order, case or last letter.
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
  // The last text has an explicit length of 5 because it contains a zero byte, which would
  // otherwise end it early.
  for (const std::string& original : {std::string(), std::string("x"), std::string("Geheim"),
                                      std::string("\xE4\xF6\xFC\x00\xFF", 5)}) {
    std::string s = original;
    CvdCrypt::ScrambleString(s);
    // The loop below indexes both strings by the same length, so a wrong length has to stop the
    // test.
    ASSERT_EQ(s.size(), original.size());
    // An empty string has nothing to change. For "x" reversal does nothing, so the difference must
    // come from a nonzero mask.
    if (!original.empty()) {
      EXPECT_NE(s, original);
    }
    // Reversed, and every character combined with one and the same mask.
    for (size_t i = 0; i < s.size(); ++i)
      EXPECT_EQ(s[i] ^ original[original.size() - 1 - i], s[0] ^ original.back());
    // A second pass reverses the order back, and XOR with the same mask cancels itself out.
    CvdCrypt::ScrambleString(s);
    EXPECT_EQ(s, original);
  }
}

}  // namespace
}  // namespace cvd
